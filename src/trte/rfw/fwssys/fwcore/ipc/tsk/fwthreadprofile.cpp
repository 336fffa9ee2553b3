/*
 * Turns loosely typed attributes into one checked thread binding. Construction merely collects:
 * named parameters and the attribute table are merged into a dictionary that the constructor parks
 * in the object, and the first _Validate run takes it out and hands it to the handlers. The
 * handlers call the private binding setters, and the typed public setters wrap their arguments in
 * std::any to reach the same ones, so both ways pass the same checks. A binding setter goes ahead
 * only from status eNone and leaves the profile eValid or eInvalid, which makes the binding a
 * one-time step. Freeze comes last and checks the stored binding again before it hands over to the
 * base.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthreadprofile.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/logging/rlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

using EStatus = AbsFwProfile::EValidationStatus;
using ConnPtr = std::shared_ptr<IUTaskConn>;
using TargetPtr = std::shared_ptr<FwInvocable>;

void Report(EFwErrorCode code_) { rlogapi::LogOEC(true, code_); }

// The pointer form of any_cast answers null on a type mismatch instead of throwing. The match is
// exact: a table entry holding a const char* is not a std::string here and is refused later.
template <class T>
const T* As(const std::any& a_) {
    return std::any_cast<T>(&a_);
}

// Null pointers stored in a table count as none.
bool IsNone(const std::any& a_) {
    if (!a_.has_value()) return true;
    if (const auto* p = As<ConnPtr>(a_)) return *p == nullptr;
    if (const auto* p = As<TargetPtr>(a_)) return *p == nullptr;
    if (const auto* p = As<PyThreadPtr>(a_)) return *p == nullptr;
    // A value of another type counts as given, even false or an empty string, so that the type
    // check of the setter can refuse it rather than have it pass as missing.
    return false;
}

// Shared by the handler table and the public SetArgs and SetKwargs, so a refusal carries the same
// codes whichever way the value came in.
const AbsFwProfile::StartArgsCodes kArgsCodes{EFwErrorCode::FE_00347, EFwErrorCode::FE_00348, EFwErrorCode::FE_00349};
const AbsFwProfile::StartArgsCodes kKwargsCodes{EFwErrorCode::FE_00350, EFwErrorCode::FE_00351, EFwErrorCode::FE_00352};

// A given rights mask of the right type that passes the general check; the
// type refusal is reported, stray bits are not.
const ETaskRightFlag* TakeMask(const std::any& trMask_) {
    // The result points into trMask_ and lives no longer than the caller's any; the setters copy
    // the mask before they return.
    const auto* m = As<ETaskRightFlag>(trMask_);
    if (m == nullptr) {
        Report(EFwErrorCode::FE_00103);
        return nullptr;
    }
    return IsValidTaskRightMask(*m) ? m : nullptr;
}

// Core-task or application-task mask holding the XTask right.
bool IsXTaskConnMask(ETaskRightFlag m_) {
    return (IsValidCoreTaskRightMask(m_) || IsValidAppTaskRightMask(m_)) && hasXTaskTaskRight(m_);
}

// An unset optional becomes an empty any, which the setters read as "not given" and answer with a
// default where they have one.
template <class T>
std::any AnyOf(const std::optional<T>& v_) {
    return v_ ? std::any(*v_) : std::any{};
}
// A null pointer becomes an empty any as well. Otherwise the any holds the shared_ptr type itself,
// the exact type that As asks for later.
template <class T>
std::any AnyOf(const std::shared_ptr<T>& p_) {
    return p_ ? std::any(p_) : std::any{};
}

}  // namespace

// The string is made on the first call, once even when threads race for it, and is never deleted,
// so the returned reference stays usable during static destruction too.
#define TRTE_THP_KEY(fn, id)                                                 \
    const std::string& FwThreadProfile::fn() {                               \
        static const auto& txt = *new std::string(FwTxtDbEngine::GetText(EFwTxtID::id)); \
        return txt;                                                          \
    }
TRTE_THP_KEY(_ATTR_KEY_XTASK_CONN, eThrdP_AN_ATTR_KEY_UTASK_CONN)
TRTE_THP_KEY(_ATTR_KEY_THREAD_TARGET, eThrdP_AN_ATTR_KEY_THREAD_TARGET)
#undef TRTE_THP_KEY

// ---------------------------------------------------------------------------
// Construction and validation
// ---------------------------------------------------------------------------

const AbsFwProfile::HandlerList& FwThreadProfile::HandlerTable_() {
    static const auto& tbl = *new HandlerList([] {
        // The downcast is unchecked, so this table may only ever be run on an FwThreadProfile.
        auto self = [](AbsFwProfile& p_) -> FwThreadProfile& { return static_cast<FwThreadProfile&>(p_); };
        HandlerList l;
        // The indexes into o_ follow the key list that closes the entry: 0 connection, 1 name, 2
        // rights, 3 auto-start flag. Change the list and the indexes together, or a value reaches
        // the wrong parameter.
        l.emplace_back(
            _ATTR_KEY_ENCLOSED_PYTHREAD(),
            [=](AbsFwProfile& p_, const std::any& v_, const std::vector<std::any>& o_) {
                (void)self(p_).SetEnclosedPyThread_(v_, _OptArgAt(o_, 0), _OptArgAt(o_, 1), _OptArgAt(o_, 2),
                                                    _OptArgAt(o_, 3));
            },
            std::vector<std::string>{_ATTR_KEY_XTASK_CONN(), _ATTR_KEY_TASK_NAME(), _ATTR_KEY_TASK_RIGHTS(),
                                     _ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD()});
        l.emplace_back(
            _ATTR_KEY_XTASK_CONN(),
            [=](AbsFwProfile& p_, const std::any& v_, const std::vector<std::any>& o_) {
                (void)self(p_).SetXTaskConn_(v_, _OptArgAt(o_, 0), _OptArgAt(o_, 1));
            },
            std::vector<std::string>{_ATTR_KEY_TASK_NAME(), _ATTR_KEY_TASK_RIGHTS()});
        l.emplace_back(
            _ATTR_KEY_THREAD_TARGET(),
            [=](AbsFwProfile& p_, const std::any& v_, const std::vector<std::any>& o_) {
                (void)self(p_).SetThreadTarget_(v_, _OptArgAt(o_, 0), _OptArgAt(o_, 1));
            },
            std::vector<std::string>{_ATTR_KEY_TASK_NAME(), _ATTR_KEY_TASK_RIGHTS()});
        _AddStartArgsHandlers(l, kArgsCodes, kKwargsCodes);
        return l;
    }());
    return tbl;
}

bool FwThreadProfile::RegisterHandlers_() { return _RegisterProfileHandlersOnce<FwThreadProfile>(&HandlerTable_); }

std::shared_ptr<FwThreadProfile> FwThreadProfile::CreateProfile(const Params& params_) {
    return AbsFwProfile::Create<FwThreadProfile>(params_);
}

// Collect_ is static and finishes before the base is constructed, so it cannot touch the object; a
// refusal travels as a flag in the CtorState.
FwThreadProfile::FwThreadProfile(CtorKey key_, const Params& params_) : FwThreadProfile(key_, Collect_(params_)) {}

// Parks the collected state and validates nothing yet. The handlers work on the profile's status
// and attributes, so they have to wait until the object is complete.
FwThreadProfile::FwThreadProfile(CtorKey key_, CtorState&& st_)
    : AbsFwProfile(key_, EProfileType::eThread, nullptr), bCtorInvalid_(st_.bInvalid), ctorDict_(std::move(st_.dict)) {}

FwThreadProfile::CtorState FwThreadProfile::Collect_(const Params& p_) {
    auto invalid = []() { return CtorState{std::nullopt, true}; };
    if (!RegisterHandlers_()) return invalid();

    // Null pointers and unset optionals get no entry. A key found in the dictionary therefore
    // means a value was given, which the count checks further down and in _Validate rely on.
    AttrTable d;
    if (p_.utaskConn_) d.emplace(_ATTR_KEY_XTASK_CONN(), p_.utaskConn_);
    if (p_.taskName_) d.emplace(_ATTR_KEY_TASK_NAME(), *p_.taskName_);
    if (p_.enclHThrd_) d.emplace(_ATTR_KEY_ENCLOSED_PYTHREAD(), p_.enclHThrd_);
    if (p_.bASEnclHThrd_) d.emplace(_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD(), *p_.bASEnclHThrd_);
    if (p_.thrdTgtCIF_) d.emplace(_ATTR_KEY_THREAD_TARGET(), p_.thrdTgtCIF_);
    if (p_.args_) d.emplace(_ATTR_KEY_ARGS(), *p_.args_);
    if (p_.kwargs_) d.emplace(_ATTR_KEY_KWARGS(), *p_.kwargs_);

    // IsNone is passed along so that table entries without a value are left out here too and the
    // dictionary keeps that rule.
    if (!_MergeCtorAttrs(d, p_.tpAttrs_, &IsNone, EFwErrorCode::FE_00328)) return invalid();

    const std::any rights = _AttrAt(d, _ATTR_KEY_TASK_RIGHTS());
    if (!_CheckCtorRights(rights, EFwErrorCode::FE_00329)) return invalid();
    const std::any tgt = _AttrAt(d, _ATTR_KEY_THREAD_TARGET());
    if (tgt.has_value()) {
        const auto* t = As<TargetPtr>(tgt);
        if (t == nullptr) {
            Report(EFwErrorCode::FE_00103);
            return invalid();
        }
        if (!(*t)->isValid()) return invalid();
        // A target excludes both other bindings: target plus connection ends with FE_00330. Thread
        // plus connection is a legal pair and passes, since the enclosed-thread setter takes both.
        if (d.count(_ATTR_KEY_XTASK_CONN()) != 0 || d.count(_ATTR_KEY_ENCLOSED_PYTHREAD()) != 0) {
            Report(EFwErrorCode::FE_00330);
            return invalid();
        }
    }
    return CtorState{std::move(d), false};
}

void FwThreadProfile::_Validate(const AttrTable* dictAttrs_) {
    // The first run comes from Create, with the construction dictionary.
    const bool bCtorRun = bCtorRun_;
    const bool bInvalidEnding = bCtorInvalid_;
    // The construction state is taken over and cleared before anything can return, so a later run
    // cannot apply it a second time.
    std::optional<AttrTable> ctor = std::move(ctorDict_);
    bCtorRun_ = false;
    bCtorInvalid_ = false;
    // Moving from an optional leaves it engaged with a moved-from table; the reset is what really
    // empties it.
    ctorDict_.reset();
    // A dictionary passed by the caller takes precedence. The local ctor must live to the end of
    // the function, because dictAttrs_ may point into it.
    if (bCtorRun && dictAttrs_ == nullptr && ctor.has_value()) dictAttrs_ = &*ctor;

    const HandlerList* hl = _HandlersToValidate(bInvalidEnding, EFwErrorCode::FE_00353, EFwErrorCode::FE_00716);
    // Without handlers the run ends here, so the closing user error below is not logged either.
    if (hl == nullptr) return;
    if (dictAttrs_ != nullptr && !dictAttrs_->empty()) {
        // The enclosed-thread handler takes the connection along.
        const bool bHasThread = dictAttrs_->count(_ATTR_KEY_ENCLOSED_PYTHREAD()) != 0;
        // The connection's own handler must not run as well: after the enclosed-thread setter has
        // made the profile eValid, SetXTaskConn_ would stop at StatusGate_, report FE_00336 and
        // turn the profile eInvalid.
        _RunProfileHandlers(*hl, *dictAttrs_, bHasThread ? &_ATTR_KEY_XTASK_CONN() : nullptr);
    }
    if (bCtorRun && !isValid())
        rlogapi::LogErrorEC(EFwErrorCode::UE_00098, FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_ThreadProfile_TID_004));
}

// ---------------------------------------------------------------------------
// Connection, thread target and enclosed thread
// ---------------------------------------------------------------------------

bool FwThreadProfile::StatusGate_(EFwErrorCode frozen_, EFwErrorCode valid_, EFwErrorCode invalid_) {
    const auto st = profileStatus();
    if (st == EStatus::eNone) return true;
    if (st == EStatus::eFrozen) Report(frozen_);
    // A second binding costs the profile its validity. For example, SetThreadTarget after a
    // successful SetXTaskConn reports FE_00340, leaves eInvalid and returns false. On an already
    // invalid profile the attempt is only reported.
    if (st == EStatus::eValid || st == EStatus::eFrozen) {
        SetProfileStatus(EStatus::eInvalid);
        Report(valid_);
    } else {
        Report(invalid_);
    }
    return false;
}

// SetXTaskConn_ passes an empty thread, SetEnclosedPyThread_ the thread it is to enclose; whether
// there is a thread decides which kind of task is accepted at the end.
bool FwThreadProfile::ValidateUTaskConn_(const std::any& enclHThrd_, const std::any& utConn_) {
    const bool bThread = !IsNone(enclHThrd_);
    if (!bThread && IsNone(utConn_)) return true;
    // Checked before the return for a missing connection, so a thread value of the wrong type is
    // refused even when it comes alone. SetEnclosedPyThread_ depends on this when it dereferences
    // the pointer afterwards.
    if (bThread && As<PyThreadPtr>(enclHThrd_) == nullptr) {
        Report(EFwErrorCode::FE_00103);
        return false;
    }
    if (IsNone(utConn_)) return true;
    const auto* conn = As<ConnPtr>(utConn_);
    if (conn == nullptr) {
        Report(EFwErrorCode::FE_00103);
        return false;
    }
    // The agent's type is fixed by the interface: it is always an agent.
    const std::shared_ptr<IUTAgent> agent = (*conn)->_utAgent();
    if (agent == nullptr) {
        Report(EFwErrorCode::FE_00354);
        return false;
    }
    if (!agent->isAttachedToFW()) {
        Report(EFwErrorCode::FE_00355);
        return false;
    }
    // Only an invalid agent has no configuration.
    const std::shared_ptr<ITaskConfig> cfg = agent->taskConfig();
    if (cfg == nullptr) {
        Report(EFwErrorCode::FE_00355);
        return false;
    }
    if (cfg->isExternalQueueEnabled() || cfg->isInternalQueueEnabled()) {
        Report(EFwErrorCode::FE_00357);
        return false;
    }
    // An enclosed thread goes with a sync task, a connection alone with a task that is not sync. A
    // sync task without a thread compares true with false and is refused with FE_00358.
    if (cfg->isSyncTask() != bThread) {
        Report(EFwErrorCode::FE_00358);
        return false;
    }
    return true;
}

bool FwThreadProfile::SetXTaskConn_(const std::any& utaskConn_, const std::any& taskName_, const std::any& trMask_) {
    if (!StatusGate_(EFwErrorCode::FE_00335, EFwErrorCode::FE_00336, EFwErrorCode::FE_00337)) return false;
    bool bOk = true;
    // A missing connection would make a valid profile that drives nothing.
    if (IsNone(utaskConn_)) {
        Report(EFwErrorCode::FE_00103);
        bOk = false;
    }
    if (bOk) bOk = ValidateUTaskConn_({}, utaskConn_);
    // Name and mask are held in locals and stored only after the checks have passed, so a refused
    // call writes no attribute and changes nothing but the status.
    std::optional<std::string> name;
    if (bOk && taskName_.has_value()) {
        std::string n;
        bOk = _TakeTaskName(taskName_, n);
        if (bOk) name = std::move(n);
    }
    std::optional<ETaskRightFlag> mask;
    if (bOk) {
        if (!trMask_.has_value()) {
            // The default rights of an application task lack nothing but the XTask right for this
            // binding, so it is added; an empty result refuses the call.
            mask = AddXTaskTaskRight(AppTaskRightDefaultMask());
            bOk = mask.has_value();
        } else if (const auto* m = TakeMask(trMask_); m == nullptr) {
            bOk = false;
        } else if (!IsXTaskConnMask(*m)) {
            // A mask given by the caller is not completed: without the XTask right it is refused,
            // not extended.
            Report(EFwErrorCode::FE_00338);
            bOk = false;
        } else {
            mask = *m;
        }
    }
    if (!bOk) {
        SetProfileStatus(EStatus::eInvalid);
        return false;
    }
    (void)_SetProfileAttr(_ATTR_KEY_XTASK_CONN(), *As<ConnPtr>(utaskConn_));
    if (name) (void)_SetProfileAttr(_ATTR_KEY_TASK_NAME(), *name);
    (void)_SetProfileAttr(_ATTR_KEY_TASK_RIGHTS(), *mask);
    SetProfileStatus(EStatus::eValid);
    return isValid();
}

bool FwThreadProfile::SetThreadTarget_(const std::any& thrdTgtCIF_, const std::any& taskName_,
                                       const std::any& trMask_) {
    if (!StatusGate_(EFwErrorCode::FE_00339, EFwErrorCode::FE_00340, EFwErrorCode::FE_00341)) return false;
    bool bOk = true;
    // Points into thrdTgtCIF_ and is dereferenced again when the target is stored; by then bOk has
    // ruled out null.
    const auto* tgt = As<TargetPtr>(thrdTgtCIF_);
    if (tgt == nullptr || *tgt == nullptr) {
        Report(EFwErrorCode::FE_00103);
        bOk = false;
    } else if (!(*tgt)->isValid()) {
        bOk = false;
    }
    std::optional<std::string> name;
    if (bOk && taskName_.has_value()) {
        std::string n;
        bOk = _TakeTaskName(taskName_, n);
        if (bOk) name = std::move(n);
    }
    std::optional<ETaskRightFlag> mask;
    if (bOk) {
        if (!trMask_.has_value()) {
            mask = AppTaskRightDefaultMask();
        } else if (const auto* m = TakeMask(trMask_); m == nullptr) {
            bOk = false;
        } else if (!IsValidAppTaskRightMask(*m)) {
            // Stricter than for a connection: a mask that is valid for core tasks only is refused
            // here, while SetXTaskConn_ takes it if it holds the XTask right.
            Report(EFwErrorCode::FE_00342);
            bOk = false;
        } else {
            mask = *m;
        }
    }
    if (!bOk) {
        SetProfileStatus(EStatus::eInvalid);
        return false;
    }
    (void)_SetProfileAttr(_ATTR_KEY_THREAD_TARGET(), *tgt);
    if (name) (void)_SetProfileAttr(_ATTR_KEY_TASK_NAME(), *name);
    (void)_SetProfileAttr(_ATTR_KEY_TASK_RIGHTS(), *mask);
    SetProfileStatus(EStatus::eValid);
    return isValid();
}

bool FwThreadProfile::SetEnclosedPyThread_(const std::any& enclHThrd_, const std::any& utaskConn_,
                                           const std::any& taskName_, const std::any& trMask_,
                                           const std::any& bASEnclHThrd_) {
    if (!StatusGate_(EFwErrorCode::FE_00343, EFwErrorCode::FE_00344, EFwErrorCode::FE_00345)) return false;
    bool bOk = true;
    // No thread: nothing to enclose and no name to take.
    if (IsNone(enclHThrd_)) {
        Report(EFwErrorCode::FE_00103);
        bOk = false;
    }
    if (bOk) bOk = ValidateUTaskConn_(enclHThrd_, utaskConn_);
    const bool bConn = !IsNone(utaskConn_);
    std::string name;
    if (bOk) {
        // Without a given name the profile takes the host thread's own. The dereference is sound
        // because a missing thread and a wrong type have both cleared bOk by now.
        if (!taskName_.has_value())
            name = (*As<PyThreadPtr>(enclHThrd_))->name();
        else
            bOk = _TakeTaskName(taskName_, name);
    }
    std::optional<ETaskRightFlag> mask;
    if (bOk) {
        if (!trMask_.has_value()) {
            // The XTask right belongs to the connection: it is added to the default, and demanded
            // of a given mask, only when a connection comes along.
            mask = bConn ? AddXTaskTaskRight(AppTaskRightDefaultMask()) : AppTaskRightDefaultMask();
            bOk = mask.has_value();
        } else if (const auto* m = TakeMask(trMask_); m == nullptr) {
            bOk = false;
        } else if (bConn && !IsXTaskConnMask(*m)) {
            Report(EFwErrorCode::FE_00346);
            bOk = false;
        } else {
            mask = *m;
        }
    }
    bool bAS = false;
    if (bOk) bOk = _TakeAutoStartFlag(bASEnclHThrd_, bAS);
    if (!bOk) {
        SetProfileStatus(EStatus::eInvalid);
        return false;
    }
    if (bConn) (void)_SetProfileAttr(_ATTR_KEY_XTASK_CONN(), *As<ConnPtr>(utaskConn_));
    (void)_SetProfileAttr(_ATTR_KEY_ENCLOSED_PYTHREAD(), *As<PyThreadPtr>(enclHThrd_));
    (void)_SetProfileAttr(_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD(), bAS);
    (void)_SetProfileAttr(_ATTR_KEY_TASK_RIGHTS(), *mask);
    SetProfileStatus(EStatus::eValid);
    (void)_SetProfileAttr(_ATTR_KEY_TASK_NAME(), name);
    return isValid();
}

// A null connection arrives as an empty any, so it is refused with FE_00103 and makes the profile
// eInvalid; it is not ignored. The two setters below treat a null target or thread alike.
bool FwThreadProfile::SetXTaskConn(const std::shared_ptr<IUTaskConn>& utaskConn_,
                                   const std::optional<std::string>& taskName_, std::optional<ETaskRightFlag> trMask_) {
    return SetXTaskConn_(AnyOf(utaskConn_), AnyOf(taskName_), AnyOf(trMask_));
}

bool FwThreadProfile::SetThreadTarget(const std::shared_ptr<FwInvocable>& thrdTgtCIF_,
                                      const std::optional<std::string>& taskName_,
                                      std::optional<ETaskRightFlag> trMask_) {
    return SetThreadTarget_(AnyOf(thrdTgtCIF_), AnyOf(taskName_), AnyOf(trMask_));
}

bool FwThreadProfile::SetEnclosedPyThread(const PyThreadPtr& enclHThrd_, const std::shared_ptr<IUTaskConn>& utaskConn_,
                                          const std::optional<std::string>& taskName_,
                                          std::optional<ETaskRightFlag> trMask_, std::optional<bool> bASEnclHThrd_) {
    return SetEnclosedPyThread_(AnyOf(enclHThrd_), AnyOf(utaskConn_), AnyOf(taskName_), AnyOf(trMask_),
                                AnyOf(bASEnclHThrd_));
}

// ---------------------------------------------------------------------------
// Start arguments and clean-up
// ---------------------------------------------------------------------------

bool FwThreadProfile::SetArgs(const Value& args_) { return _SetStartArgs(std::any(args_), false, kArgsCodes); }
// The flag tells the shared base routine which of the two is meant: true for the keyword
// arguments, false for the positional ones.
bool FwThreadProfile::SetKwargs(const Value& kwargs_) { return _SetStartArgs(std::any(kwargs_), true, kKwargsCodes); }

void FwThreadProfile::_CleanUp() {
    _ReleaseStartArgs();
    AbsFwProfile::_CleanUp();
}

// ---------------------------------------------------------------------------
// Freeze and queries
// ---------------------------------------------------------------------------

bool FwThreadProfile::Freeze(std::int64_t thrdID_, const std::optional<std::string>& thrdName_) {
    // Asked first so that a repeated freeze gets its own code. This refusal and the next leave the
    // status as it is, unlike the binding check below.
    if (isFrozen()) {
        Report(EFwErrorCode::FE_00331);
        return false;
    }
    if (!isValid()) {
        Report(EFwErrorCode::FE_00332);
        return false;
    }
    // The agent is read anew: the task may have been disconnected since.
    const ConnPtr conn = utConn();
    const bool bAgent = conn != nullptr && conn->_utAgent() != nullptr;
    const bool bTarget = threadTarget() != nullptr;
    const bool bThread = enclosedPyThread() != nullptr;
    // Passes for a target alone, or for a thread, an agent or both without a target. If a
    // connection-only profile has lost its agent, all three flags are false, and the profile
    // becomes eInvalid with FE_00333.
    if ((!bThread && !bAgent && !bTarget) || ((bThread || bAgent) && bTarget)) {
        SetProfileStatus(EStatus::eInvalid);
        Report(EFwErrorCode::FE_00333);
        return false;
    }
    return _FreezeTaskProfile(thrdID_, thrdName_, EFwTxtID::eLogMsg_ThreadProfile_TID_008, EFwErrorCode::FE_00334,
                              EFwErrorCode::FE_00715);
}

std::shared_ptr<FwInvocable> FwThreadProfile::threadTarget() const {
    // An absent attribute gives an empty optional, which value_or turns into a null pointer;
    // Freeze counts on that for its three flags.
    return _GetProfileAttrAs<TargetPtr>(_ATTR_KEY_THREAD_TARGET()).value_or(nullptr);
}
std::shared_ptr<IUTaskConn> FwThreadProfile::utConn() const {
    return _GetProfileAttrAs<ConnPtr>(_ATTR_KEY_XTASK_CONN()).value_or(nullptr);
}

std::optional<std::string> FwThreadProfile::_ToString() const { return ClassNameOf(typeid(*this)); }

}  // namespace trte
