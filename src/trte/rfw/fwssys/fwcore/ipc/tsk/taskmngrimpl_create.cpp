// Task manager: the creation of tasks and threads, and the start, stop and join
// of application tasks by their connection.

#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <tuple>
#include <utility>

#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthreadprofile.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl_detail.hpp"

namespace trte {

using namespace taskmngrimpl_detail;

namespace {

std::shared_ptr<AbsCoreTask> CreateCoreTask(const CoreTaskCreateArgs& args_) {
    if (const auto f = InstalledFactory(&FactorySlot::c)) return f(args_);
    return CoreTask::_CreateTask(args_);
}

CoreTaskPrfRunnablePtr CreateAppTaskRbl(const std::shared_ptr<IUTaskConn>& conn_) {
    const auto f = InstalledFactory(&FactorySlot::r);
    return f ? f(conn_) : nullptr;
}

// The entry an enclosing creation replaces: the calling thread's auto-enclosed
// one (repl_; null for none). False, lk_ released and refused_ reported, when
// the thread's entry is a task of its own.
bool EntryToReplace(TaskMngrImpl::ApiLock& lk_, bool bEncl_, const std::shared_ptr<TaskEntry>& cur_,
                    EFwErrorCode refused_, std::shared_ptr<TaskEntry>& repl_) {
    if (!bEncl_ || !cur_) return true;
    if (!cur_->teIsAutoEnclosedEntry()) {
        lk_.Release();
        vlogapi::LogOEC(true, refused_);
        return false;
    }
    repl_ = cur_;
    return true;
}

// Whether a creation under lk_ made a task to table: a kept exception is raised
// again (lk_ released first); after any other one, or without a task, lk_ is
// released, the task cleaned up, a wrapped exception handed on, and false.
bool CreatedUnderLock(TaskMngrImpl& tm_, TaskMngrImpl::ApiLock& lk_, const TMgrCaughtXcp& x_,
                      const std::shared_ptr<AbsCoreTask>& t_, const std::shared_ptr<TaskEntry>& cur_) {
    if (x_.reraise_ && TaskMngrImpl::CheckForReraiseTavException_(x_.reraise_)) {
        lk_.Release();
        std::rethrow_exception(x_.reraise_);
    }
    if (!x_.any() && t_) return true;
    lk_.Release();
    if (t_) t_->CleanUp();
    if (x_.wrapped_) tm_.HandleTavBaseXcp_(x_.wrapped_, std::nullopt, cur_ ? cur_->teTaskInst() : nullptr);
    return false;
}

// The enclosed thread named by the attributes; false for a value that is no thread.
bool AttrThread(const TMgrProfileAttrs* attrs_, PyThreadPtr& thr_) {
    if (!attrs_) return true;
    const auto it = attrs_->find(AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD());
    if (it == attrs_->end() || !it->second.has_value()) return true;
    const auto* p = std::any_cast<PyThreadPtr>(&it->second);
    if (!p) return false;
    thr_ = *p;
    return true;
}

std::optional<Value> OptValue(const Value& v_) { return v_.is_null() ? std::nullopt : std::optional<Value>(v_); }

// Sets the request bookmark back to eNA when it goes out of scope.
class BookmarkReset {
public:
    explicit BookmarkReset(std::shared_ptr<AbsCoreTask>& task_) : t_(task_) {}
    ~BookmarkReset() {
        if (t_) t_->_SetFwApiBookmark(EFwApiBookmarkID::eNA);
    }
    BookmarkReset(const BookmarkReset&) = delete;
    BookmarkReset& operator=(const BookmarkReset&) = delete;

private:
    std::shared_ptr<AbsCoreTask>& t_;
};

}  // namespace

// ===========================================================================
// Creation of tasks and threads
// ===========================================================================

std::optional<std::int64_t> TaskMngrImpl::_CreateTask(const CreateTaskArgs& args_) {
    if (isApiNotAvailable()) return std::nullopt;
    PyThreadPtr thr = args_.enclHThrd_;
    if (!thr && !AttrThread(args_.tpAttrs_, thr)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00291);
        return std::nullopt;
    }
    if (!PrecheckExecutableRequest_(std::nullopt, args_.fwtPrf_, thr)) return std::nullopt;

    std::shared_ptr<CoreTaskProfile> prf = args_.fwtPrf_;
    const bool bMade = prf == nullptr;
    {
        ApiLock lk(ma_);
        if (!lk.held() || isInvalid()) return std::nullopt;
        if (bMade) {
            // The rights mask travels as an attribute: the profile's own mask argument is the resources mask.
            AbsFwProfile::AttrTable attrs = args_.tpAttrs_ ? *args_.tpAttrs_ : AbsFwProfile::AttrTable{};
            if (args_.rmask_ && attrs.count(AbsFwProfile::_ATTR_KEY_TASK_RIGHTS()) == 0)
                attrs[AbsFwProfile::_ATTR_KEY_TASK_RIGHTS()] = *args_.rmask_;
            prf = CoreTaskProfile::CreateProfile({.rbl_ = args_.rbl_,
                                                  .taskName_ = args_.taskName_,
                                                  .delayedStartMS_ = args_.delayedStartMS_,
                                                  .enclHThrd_ = args_.enclHThrd_,
                                                  .args_ = OptValue(args_.args_),
                                                  .kwargs_ = OptValue(args_.kwargs_),
                                                  .tpAttrs_ = &attrs});
        }
        std::optional<EFwErrorCode> bad;
        if (!prf || !prf->isValid() || !prf->runnable()) {
            bad = EFwErrorCode::VFE_00305;
        } else if (const auto h = prf->enclosedPyThread()) {
            if (!h->isAlive()) {
                bad = EFwErrorCode::VFE_00306;
            } else if (GetTableEntry_(std::nullopt, h, false)) {
                bad = EFwErrorCode::VFE_00307;
            } else if (!TaskTools::IsCurPyThread(h)) {
                bad = EFwErrorCode::VFE_00308;
            }
        }
        if (bad) {
            lk.Release();
            vlogapi::LogOEC(true, *bad);
            if (bMade && prf) prf->CleanUp();
            return std::nullopt;
        }
    }
    const auto t = CreateStartProfiledTask_(prf, args_.bStart_, args_.tskOpPCheck_);
    if (!t) {
        if (bMade) prf->CleanUp();
        return std::nullopt;
    }
    return t->dtaskUID();
}

std::shared_ptr<AbsCoreTask> TaskMngrImpl::CreateStartProfiledTask_(const std::shared_ptr<CoreTaskProfile>& fwtPrf_,
                                                                    std::optional<bool> bStart_,
                                                                    const PreCheckPtr& tskOpPCheck_) {
    if (!fwtPrf_ || !fwtPrf_->isValid()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00301);
        return nullptr;
    }
    ApiLock lk(ma_);
    if (!lk.held() || isInvalid()) return nullptr;
    const auto cur = GetCurTableEntry_(false);
    std::shared_ptr<TaskEntry> repl;
    if (!EntryToReplace(lk, fwtPrf_->isEnclosingPyThread(), cur, EFwErrorCode::VFE_00302, repl)) return nullptr;
    // Constructed without the auto-start of an enclosed thread: a task that
    // ran inside its constructor would be tabled and started after its end.
    std::shared_ptr<AbsCoreTask> t;
    const auto x = RunGuarded_([&] { t = CreateCoreTask({.fwtPrf_ = fwtPrf_, .bNoAutoStart_ = true}); });
    if (!CreatedUnderLock(*this, lk, x, t, cur)) return nullptr;
    return TableStartNew_(std::move(lk), t, repl, bStart_, tskOpPCheck_, EFwErrorCode::VFE_00303);
}

std::shared_ptr<AbsCoreTask> TaskMngrImpl::TableStartNew_(ApiLock lk_, const std::shared_ptr<AbsCoreTask>& task_,
                                                          const std::shared_ptr<TaskEntry>& repl_,
                                                          std::optional<bool> bStart_, const PreCheckPtr& tskOpPCheck_,
                                                          EFwErrorCode replFailed_) {
    ApiLock lk = std::move(lk_);
    if (repl_) {
        const auto ae = repl_->teTaskInst();
        if (!ae || !RemoveFromTable_(ae)) {
            lk.Release();
            vlogapi::LogOEC(true, replFailed_);
            // Neither tabled nor started: nothing else holds it.
            task_->CleanUp();
            return nullptr;
        }
        ae->CleanUp();
    }
    if (!AddToTable_(task_)) {
        task_->CleanUp();
        lk.Release();
        return nullptr;
    }
    const bool bDo = task_->isEnclosingPyThread() ? bStart_.value_or(task_->isAutoStartEnclHThrdEnabled())
                                                  : bStart_.value_or(false);
    if (!bDo) {
        lk.Release();
        return task_;
    }
    return StartTaskInst_(std::move(lk), task_, tskOpPCheck_, true) ? task_ : nullptr;
}

std::optional<std::int64_t> TaskMngrImpl::_CreateThread(const CreateThreadArgs& args_) {
    if (isApiNotAvailable()) return std::nullopt;
    PyThreadPtr thr = args_.enclHThrd_;
    if (!thr && !AttrThread(args_.tpAttrs_, thr)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00291);
        return std::nullopt;
    }
    if (!PrecheckExecutableRequest_(std::nullopt, args_.fwthrdPrf_, thr)) return std::nullopt;
    const auto t = CreateStartThread_(args_);
    return t ? t->dtaskUID() : std::nullopt;
}

std::shared_ptr<AbsCoreTask> TaskMngrImpl::CreateStartThread_(const CreateThreadArgs& args_) {
    ApiLock lk(ma_);
    if (!lk.held() || isInvalid()) return nullptr;
    const auto cur = GetCurTableEntry_(false);
    // Without a profile the thread factory builds one from the arguments.
    const bool bEncl = args_.fwthrdPrf_ ? args_.fwthrdPrf_->isEnclosingPyThread() : args_.enclHThrd_ != nullptr;
    std::shared_ptr<TaskEntry> repl;
    if (!EntryToReplace(lk, bEncl, cur, EFwErrorCode::VFE_00309, repl)) return nullptr;
    std::shared_ptr<AbsCoreTask> t;
    const auto x = RunGuarded_([&] {
        t = CreateEnclosingTask({.fwthrdPrf_ = args_.fwthrdPrf_,
                                 .utaskConn_ = args_.utConn_,
                                 .taskName_ = args_.taskName_,
                                 .enclHThrd_ = args_.enclHThrd_,
                                 .bAEnclHThrd_ = false,
                                 .bASEnclHThrd_ = false,
                                 .thrdTgtCIF_ = args_.thrdTgtCIF_,
                                 .args_ = OptValue(args_.args_),
                                 .kwargs_ = OptValue(args_.kwargs_),
                                 .tpAttrs_ = args_.tpAttrs_});
    });
    if (!CreatedUnderLock(*this, lk, x, t, cur)) return nullptr;
    return TableStartNew_(std::move(lk), t, repl, args_.bStart_, args_.tskOpPCheck_, EFwErrorCode::VFE_00310);
}

std::shared_ptr<AbsFwProfile> TaskMngrImpl::CreateXTaskProfile_(const std::shared_ptr<IUTaskConn>& utConn_,
                                                                const PyThreadPtr& enclHThrd_,
                                                                AbsFwProfile::AttrTable* profileAttrs_) {
    if (!utConn_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00276);
        return nullptr;
    }
    const auto ag = utConn_->_utAgent();
    if (!ag) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00277);
        return nullptr;
    }
    AbsFwProfile::AttrTable local;
    AbsFwProfile::AttrTable& attrs = profileAttrs_ ? *profileAttrs_ : local;
    const std::string& rkey = FwThreadProfile::_ATTR_KEY_TASK_RIGHTS();
    std::optional<ETaskRightFlag> mask = AppTaskRightDefaultMask();
    if (const auto it = attrs.find(rkey); it != attrs.end()) {
        const auto* m = std::any_cast<ETaskRightFlag>(&it->second);
        if (!m) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00278);
            return nullptr;
        }
        mask = *m;
    }
    const std::string agText = utConn_->ToString();
    // A mask the rights helpers refuse (reported by them) leaves no profile.
    if (!hasAppTaskRight(*mask)) mask = AddAppTaskRightFlag(*mask, ETaskRightFlag::eUTTask);
    if (mask && !hasXTaskTaskRight(*mask)) mask = AddXTaskTaskRight(*mask);
    std::shared_ptr<AbsFwProfile> prf;
    if (mask) {
        attrs[rkey] = *mask;
        try {
            // Every application task runs its callbacks through its runnable,
            // also one without queues.
            const auto rbl = CreateAppTaskRbl(utConn_);
            if (!rbl || !rbl->_rblType()) {
                vlogapi::LogOEC(true, EFwErrorCode::VFE_00279);
            } else {
                prf = CoreTaskProfile::CreateProfile({.rbl_ = rbl, .enclHThrd_ = enclHThrd_, .tpAttrs_ = &attrs});
            }
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            if (!logapi::IsReleaseModeEnabled()) throw;
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00280);
            prf = nullptr;
        }
        if (prf && (!prf->isValid() || !prf->isDrivingXTaskTaskProfile())) {
            logapi::LogImplErrorEC(EFwErrorCode::FE_00689, FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_010, agText));
            prf->CleanUp();
            prf = nullptr;
        }
    }
    if (!prf) {
        logapi::LogErrorEC(EFwErrorCode::UE_00092, FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_002, agText));
        return nullptr;
    }
    return prf;
}

// ===========================================================================
// Application tasks
// ===========================================================================

bool TaskMngrImpl::_StartUTask(const UTConnPtr& utConn_, const PreCheckPtr& tskOpPCheck_) {
    if (isApiNotAvailable()) return false;
    if (!utConn_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00266);
        return false;
    }
    if (!utConn_->_isUTConnected()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00267);
        return false;
    }
    bool res = false;
    std::shared_ptr<AbsCoreTask> bm;
    const BookmarkReset reset(bm);
    const auto x = RunGuarded_([&] {
        bm = BookmarkCurTask_(EFwApiBookmarkID::eXTaskApiRequestStart);
        const auto uid = utConn_->_taskUID();
        const auto cfg = utConn_->_taskConfig();
        const PyThreadPtr thr = !uid && cfg && cfg->isSyncTask() ? TaskTools::GetCurPyThread() : nullptr;
        if (!PrecheckExecutableRequest_(uid, nullptr, thr)) return;
        if (uid) {
            res = _StartTask(*uid, tskOpPCheck_, true);
            return;
        }
        const auto prf = CreateXTaskProfile_(utConn_, thr, nullptr);
        (void)CoreTask::_TakeThreadStartFailure();
        std::shared_ptr<AbsCoreTask> t;
        if (const auto cp = std::dynamic_pointer_cast<CoreTaskProfile>(prf); cp && prf->isTaskProfile()) {
            t = CreateStartProfiledTask_(cp, true, tskOpPCheck_);
        } else if (const auto tp = std::dynamic_pointer_cast<FwThreadProfile>(prf)) {
            t = CreateStartThread_({.fwthrdPrf_ = tp, .bStart_ = true, .tskOpPCheck_ = tskOpPCheck_});
        }
        // The profile stays with a created task only.
        if (!t && prf) prf->CleanUp();
        res = t != nullptr;
        if (_HMDivCH()) return;
        if (!res) {
            // A thread that could not be created is named with its task and
            // the system's reason; the starter keeps the record for the
            // task's own error.
            const auto tf = CoreTask::_PeekThreadStartFailure();
            logapi::LogErrorEC(EFwErrorCode::UE_00274,
                               tf ? tf->Message() : FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_018, std::string()));
        } else if (t->isFailed()) {
            logapi::LogErrorEC(EFwErrorCode::UE_00275, FmtTxt(EFwTxtID::eLogMsg_TaskMngr_TID_019, std::string()));
        }
    });
    if (x.reraise_ && CheckForReraiseTavException_(x.reraise_)) std::rethrow_exception(x.reraise_);
    if (x.wrapped_) HandleTavBaseXcp_(x.wrapped_, std::nullopt, bm);
    return res;
}

bool TaskMngrImpl::_StopUTask(const UTConnPtr& utConn_, bool bCancel_, bool bCleanupDriver_,
                              const PreCheckPtr& tskOpPCheck_) {
    if (isApiNotAvailable()) return false;
    if (!utConn_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00271);
        return false;
    }
    if (!utConn_->_isUTConnected()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00272);
        return false;
    }
    std::optional<std::int64_t> uid, ans;
    std::shared_ptr<AbsCoreTask> bm;
    const BookmarkReset reset(bm);
    const auto x = RunGuarded_([&] {
        bm = BookmarkCurTask_(EFwApiBookmarkID::eXTaskApiRequestStop);
        const auto cfg = utConn_->_taskConfig();
        const bool bTeardown = cfg && cfg->isTeardownPhaseEnabled();
        uid = utConn_->_taskUID();
        if (!uid) return;
        // With a tear-down phase the driving task stays tabled after the stop.
        const bool bClean = bCleanupDriver_ && !bTeardown;
        ans = StopTaskByID_(*uid, bCancel_, bClean, tskOpPCheck_, bm, true);
    });
    if (x.reraise_ && CheckForReraiseTavException_(x.reraise_)) std::rethrow_exception(x.reraise_);
    if (x.wrapped_) HandleTavBaseXcp_(x.wrapped_, std::nullopt, bm);
    // A handled exception is a failed stop, whenever it came.
    if (x.any()) return false;
    return !uid || ans.has_value();
}

bool TaskMngrImpl::_JoinUTask(const UTConnPtr& utConn_, const std::shared_ptr<Timeout>& timeout_,
                              const PreCheckPtr& tskOpPCheck_) {
    if (isApiNotAvailable()) return false;
    if (!utConn_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00273);
        return false;
    }
    if (!utConn_->_isUTConnected()) return false;
    bool res = false;
    std::shared_ptr<AbsCoreTask> bm;
    const BookmarkReset reset(bm);
    const auto x = RunGuarded_([&] {
        bm = BookmarkCurTask_(EFwApiBookmarkID::eXTaskApiRequestJoin);
        const auto uid = utConn_->_taskUID();
        // An application task's join ends with its failure.
        res = !uid || JoinTaskByID_(*uid, timeout_, tskOpPCheck_, bm, true);
    });
    if (x.reraise_ && CheckForReraiseTavException_(x.reraise_)) std::rethrow_exception(x.reraise_);
    if (x.wrapped_) HandleTavBaseXcp_(x.wrapped_, std::nullopt, bm);
    return x.any() ? false : res;
}

}  // namespace trte
