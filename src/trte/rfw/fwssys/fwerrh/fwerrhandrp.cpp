/*
 * Carries an error log from its creation to its consequences for the tasks concerned. A log is
 * created plain or as the entry of a log exception; processing then evaluates its impact on the
 * current task and the framework root, stores that in the log, notifies the task error records
 * and, for a fatal error, yields an exception pointer for the caller to raise. Set-up has to come
 * first, because the evaluation refuses to work until the process-wide target is the root. The
 * application's form of the exception comes from an installable maker with a built-in default.
 */
#include "trte/rfw/fwssys/fwerrh/fwerrhandrp.hpp"

#include <cxxabi.h>

#include <typeinfo>
#include <utility>

#include <fmt/format.h>

#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegatedefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/logxcp.hpp"

namespace trte {

namespace {

using EI = EErrorImpact;
using DXT = FwErrhandRP::EDieExceptionTarget;

void Report(EFwErrorCode code_) { vlogapi::LogOEC(true, code_); }

// --- die-exception target: one per process, none when loaded ---
constexpr int kNoTarget = -1;
// The function-local static is initialised on first use, so the word is ready even for a caller
// that runs during static initialisation. It holds kNoTarget or the integer value of a target.
std::atomic<int>& TargetWord() {
    static std::atomic<int> t{kNoTarget};
    return t;
}

// --- task exception of the API, as made without a gateway ---
class ApiTaskXcp final : public tavrinrte::api::ITaskException, public XTaskXcpFacadeBase {
public:
    // Keeps the value in x_, to which the overrides below forward.
    explicit ApiTaskXcp(std::shared_ptr<const XTaskXcpImpl> v_) : x_(std::move(v_)) {}
    bool isDieException() const override { return x_._isDieXcp(); }
    std::optional<std::int64_t> uniqueID() const override { return x_.uniqueID(); }
    std::optional<std::string> message() const override { return x_.message(); }
    std::optional<std::int64_t> errorCode() const override { return x_.errorCode(); }
    std::optional<std::string> callstack() const override { return x_.callstack(); }
    std::optional<std::string> traceback() const override { return x_.traceback(); }
    std::string ToString() const override { return x_.ToString(); }
    // Made on the first call: the text holds the call stack.
    const char* what() const noexcept override { return x_.what(); }
    const XTaskXcpBase& _xtaskXcp() const override { return x_; }

private:
    XTaskXcpBase x_;
};

// The maker that MakeDieXcp_ falls back on while HMCTXSlot() holds null.
std::exception_ptr DefaultHMCTX(std::shared_ptr<const XTaskXcpImpl> txcp_) {
    return std::make_exception_ptr(ApiTaskXcp(std::move(txcp_)));
}

std::atomic<fwerrhandrp::HMCTXFn>& HMCTXSlot() {
    static std::atomic<fwerrhandrp::HMCTXFn> f{nullptr};
    return f;
}

// --- the class map: fatal log type -> log exception kind ---
using LogXcpMaker = std::shared_ptr<LogXcp> (*)(const LogXcpArgs&, const CreateErrLogArgs&);

// The second argument is there only to fit the LogXcpMaker signature.
template <class K>
std::shared_ptr<LogXcp> MakePlain(const LogXcpArgs& a_, const CreateErrLogArgs&) {
    return K::Create(a_);
}
// Needs the creation arguments as well, since the causing exception and its traceback are not
// among the values _CreateErrLog copies into LogXcpArgs.
std::shared_ptr<LogXcp> MakeSox(const LogXcpArgs& a_, const CreateErrLogArgs& c_) {
    return LogXcpSystemOpXCP::Create(c_.sysOpXcp_, c_.xcpTraceback_, a_);
}

struct ClassMapEntry {
    ELogType logType;
    LogXcpMaker make;
};
// XFTL and XFTL_SOX share the makers of FTL and FTL_SOX. A fatal type without a row has no maker
// and is refused by _CreateErrLog. Keep the array size equal to the number of rows: a larger size
// would append zeroed entries with a null maker.
constexpr std::array<ClassMapEntry, 8> kLogXcpClassMap = {{
    {ELogType::FTL, &MakePlain<LogXcpFatal>},
    {ELogType::FTL_BU, &MakePlain<LogXcpBadUse>},
    {ELogType::FTL_IE, &MakePlain<LogXcpImplError>},
    {ELogType::FTL_NIY, &MakePlain<LogXcpNotImplemented>},
    {ELogType::FTL_SOE, &MakePlain<LogXcpSystemOpERR>},
    {ELogType::FTL_SOX, &MakeSox},
    {ELogType::XFTL, &MakePlain<LogXcpFatal>},
    {ELogType::XFTL_SOX, &MakeSox},
}};

// Constexpr so that the assertion below can check the map at compile time.
constexpr LogXcpMaker FindMaker(ELogType t_) {
    for (const auto& e : kLogXcpClassMap) {
        if (e.logType == t_) return e.make;
    }
    return nullptr;
}
// Keeps FTL_NERR out of the map: adding a row for it breaks the build.
static_assert(FindMaker(ELogType::FTL_NERR) == nullptr);

// Dereferencing inside typeid gives the dynamic type, not TavException. The null test has to come
// first, as typeid on a dereferenced null pointer throws std::bad_typeid.
std::string TypeNameOf(const TavException* x_) {
    return x_ == nullptr ? std::string("None") : tavxcp_detail::ShortTypeName(typeid(*x_).name());
}

// Whether the exception is accepted as a die exception.
bool IsAcceptedDieXcp(const std::exception_ptr& xp_) {
    if (!xp_) return false;
    // The type behind an exception_ptr is found by rethrowing and catching it. Handlers are tried
    // in order, and DieException derives from TavException, so its handler must stand before that
    // one to be reached.
    try {
        std::rethrow_exception(xp_);
    } catch (const tavrinrte::api::ITaskException&) {
        return true;
    } catch (const LogXcp&) {
        return true;
    } catch (const DieException& d_) {
        return d_.isValid();
    } catch (const TavException& t_) {
        // Other framework exceptions count only if they enclose a log exception; a null enclosed
        // pointer stays null through the cast and is refused.
        return dynamic_cast<const LogXcp*>(t_._enclosedLogXcp().get()) != nullptr;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Answers the maker installed before, so that a caller can put it back; passing null returns to
// DefaultHMCTX.
fwerrhandrp::HMCTXFn fwerrhandrp::SetHMCTX(HMCTXFn fn_) { return HMCTXSlot().exchange(fn_); }

// ---------------------------------------------------------------------------
// Die exception

bool DieException::Accept_(const std::shared_ptr<TavException>& x_) {
    // Flag and dynamic type must both say log exception. A null pointer is refused as well and
    // appears as "None" in the message.
    if (x_ && x_->_isLogXcp() && dynamic_cast<const LogXcp*>(x_.get()) != nullptr) return true;
    _RaiseSystemExit(fmt::format("Bad enclosed exception object {}.", TypeNameOf(x_.get())));
    // Reached when _RaiseSystemExit returns, as in release mode; the false makes the constructor
    // leave the object invalid.
    return false;
}

// The pointer is copied, not moved, into the first argument: Accept_ reads the same parameter, and
// the order in which the two arguments are evaluated is unspecified.
DieException::DieException(std::shared_ptr<TavException> enclLogXcp_)
    : DieException(enclLogXcp_, Accept_(enclLogXcp_)) {}

// A refused object gets neither a type nor an enclosed exception, so isValid() is false and the
// accessors below answer none.
DieException::DieException(std::shared_ptr<TavException> enclLogXcp_, bool bAccepted_)
    : TavException(bAccepted_ ? std::optional<ETavXcpType>(ETavXcpType::eDieException) : std::nullopt, std::nullopt,
                   std::nullopt, bAccepted_ ? AnyXcp(std::move(enclLogXcp_)) : AnyXcp()) {}

std::optional<std::string> DieException::shortMessage() const {
    const auto lx = _enclosedLogXcp();
    return lx ? lx->shortMessage() : std::nullopt;
}

std::optional<std::int64_t> DieException::_uniqueID() const {
    const auto lx = _enclosedLogXcp();
    return lx ? lx->uniqueID() : std::nullopt;
}

std::optional<std::int64_t> DieException::_taskID() const {
    const auto lx = _enclosedLogXcp();
    return lx ? lx->dtaskUID() : std::nullopt;
}

// With unique ID 42 the text starts with "DieException[42]", followed by a blank line and the text
// of the log exception. A missing ID or text reads "None".
std::optional<std::string> DieException::_ToString() const {
    const auto lx = _enclosedLogXcp();
    if (!lx) return std::nullopt;
    const auto uid = _uniqueID();
    return fmt::format("DieException[{}]\n\n{}", uid ? fmt::to_string(*uid) : std::string("None"),
                       lx->ToString().value_or("None"));
}

// ---------------------------------------------------------------------------
// Processing base: set-up, creation

std::optional<FwErrhandRP::EDieExceptionTarget> FwErrhandRP::_dieXcpTarget() {
    const int v = TargetWord().load(std::memory_order_acquire);
    // The sentinel -1 is no enumerator and must not reach the cast below.
    if (v == kNoTarget) return std::nullopt;
    return static_cast<EDieExceptionTarget>(v);
}

void FwErrhandRP::_ResetDieXcpTarget(std::optional<EDieExceptionTarget> tgt_) {
    TargetWord().store(tgt_ ? static_cast<int>(*tgt_) : kNoTarget, std::memory_order_release);
}

bool FwErrhandRP::_RPSetUp(std::shared_ptr<LogMngrData> data_) {
    int expected = kNoTarget;
    const int root = static_cast<int>(DXT::eFwRoot);
    // On failure the exchange writes the value it found into expected. A target already at the
    // root (0) therefore counts as success and the set-up can be repeated, whereas eRESERVED (1)
    // is refused with the stored data untouched.
    if (!TargetWord().compare_exchange_strong(expected, root, std::memory_order_acq_rel) && expected != root) {
        Report(EFwErrorCode::VFE_00439);
        return false;
    }
    // Declared before the lock and so destroyed after it: if this is the last reference to the
    // former data, they are destroyed with m_ already released.
    std::shared_ptr<LogMngrData> old;
    HostLock lk(m_);
    old = std::exchange(pd_, std::move(data_));
    return true;
}

std::shared_ptr<LogMngrData> FwErrhandRP::_rpData() const {
    HostLock lk(m_);
    return pd_;
}

void FwErrhandRP::_CleanUp() {
    // The base clean-up runs before m_ is taken, so it is not executed under this lock.
    LcDelegateClient::_CleanUp();
    std::shared_ptr<LogMngrData> old;
    HostLock lk(m_);
    old = std::exchange(pd_, nullptr);
}

std::shared_ptr<ErrLog> FwErrhandRP::_CreateErrLog(std::optional<std::string> taskName_,
                                                   std::optional<std::int64_t> taskID_,
                                                   std::optional<ELogType> logTypeGrpID_, ELogType logType_,
                                                   const CreateErrLogArgs& args_) {
    // The absolute value is compared, so that a type and its mirror meet the same threshold.
    if (absValue(logType_) < toInt(ELogType::ERR)) return nullptr;
    if (!isFatal(logType_)) {
        return ErrLog::Create(logType_, {.errCode_ = args_.errCode_,
                                         .item_ = {.taskName_ = std::move(taskName_),
                                                   .taskID_ = taskID_,
                                                   .shortMsg_ = args_.shortMsg_,
                                                   .longMsg_ = args_.longMsg_,
                                                   .xrn_ = args_.xrn_}});
    }
    const LogXcpMaker make = FindMaker(logType_);
    // A missing group is refused too, since an optional without a value never equals FTL.
    if (logTypeGrpID_ != ELogType::FTL || make == nullptr) {
        Report(EFwErrorCode::VFE_00453);
        return nullptr;
    }
    const LogXcpArgs la{.errCode_ = args_.errCode_,
                        .taskName_ = std::move(taskName_),
                        .taskID_ = taskID_,
                        .shortMsg_ = args_.shortMsg_,
                        .longMsg_ = args_.longMsg_,
                        .xrn_ = args_.xrn_,
                        .bFwApiLog_ = isFwApiLogType(logType_)};
    const std::shared_ptr<LogXcp> lx = make(la, args_);
    if (!lx) return nullptr;
    // Only the entry is handed out; processing later gets back to the log exception through the
    // entry's _logXcpEnclosedBy(). If there is no entry, no caller could reach the exception, so
    // it is cleaned up at once.
    auto fe = lx->_SharedEntry();
    if (!fe) lx->CleanUp();
    return fe;
}

// ---------------------------------------------------------------------------
// Processing

FwErrhandRP::Eval FwErrhandRP::EvaluateImpact_(const std::shared_ptr<ErrLog>& errL_, const ProxyInfo& pxy_) {
    // An empty curTask in the result tells _RPProcessErrLog to stop. When root info exists, both
    // fields must be filled for the evaluation to succeed.
    Eval ev;
    if (_dieXcpTarget() != DXT::eFwRoot) {
        Report(EFwErrorCode::VFE_00454);
        return {};
    }
    const auto& cur = pxy_.curTaskInfo();
    const auto& root = pxy_.fwRootInfo();
    // A task info may come without an identity, so both pointers are tested before a right is
    // asked of them.
    const auto curId = cur ? cur->taskIdentity() : nullptr;
    const auto rootId = root ? root->taskIdentity() : nullptr;
    if (errL_->isFatalError()) {
        // Without root info the current task bears the fatal error alone and needs the target
        // right itself. With root info the right is asked of the root instead, and the current
        // task is affected in either case.
        if (!root) {
            if (curId && curId->hasDieXcpTargetTaskRight()) {
                ev.curTask = EI::eByFatalError;
            } else {
                Report(EFwErrorCode::VFE_00455);
            }
        } else {
            ev.curTask = EI::eByFatalError;
            if (rootId && rootId->hasDieExceptionDelegateTargetTaskRight()) {
                ev.fwRoot = EI::eByFatalError;
            } else {
                Report(EFwErrorCode::VFE_00456);
            }
        }
    } else {
        ev.curTask = EI::eByUserError;
        // If a root exists but lacks the observer right, fwRoot stays empty and the check at the
        // end refuses the request.
        if (root && rootId && rootId->hasErrorObserverTaskRight()) ev.fwRoot = EI::eByUserError;
    }
    // A refused fatal error leaves two codes: VFE_00455 then VFE_00457 without a root, VFE_00456
    // then VFE_00458 with one.
    if (!ev.curTask) {
        Report(EFwErrorCode::VFE_00457);
        return {};
    }
    if (root && !ev.fwRoot) {
        Report(EFwErrorCode::VFE_00458);
        return {};
    }
    return ev;
}

// A missing error record and a record that turns the log down both answer false; the caller treats
// them alike as a failed notification.
bool FwErrhandRP::Notify_(const std::shared_ptr<TaskInfo>& ti_, const std::shared_ptr<ErrLog>& errL_) {
    const auto te = ti_ ? ti_->taskError() : nullptr;
    return te != nullptr && te->_OnErrorNotification(errL_);
}

bool FwErrhandRP::SetImpactAndNotify_(const std::shared_ptr<ErrLog>& errL_, const ProxyInfo& pxy_, const Eval& ev_) {
    // An empty fwRoot means here that there is no root info, because EvaluateImpact_ refuses a
    // root without an impact.
    if (!ev_.fwRoot) {
        errL_->_SetErrorImpact(ev_.curTask);
        return Notify_(pxy_.curTaskInfo(), errL_);
    }
    const auto& root = pxy_.fwRootInfo();
    // The impact is set before any notification, so the notified records find it in the log. The
    // root's value serves both tasks: whenever fwRoot is set, it equals curTask.
    errL_->_SetErrorImpact(ev_.fwRoot, root ? root->_errorImpactSyncMutex() : nullptr);
    const bool res = Notify_(root, errL_);
    if (!res) return res;
    // The impact can be gone after the root was notified. The current task is then not told, yet
    // the answer stays true, so that the caller does not take the failure path.
    if (errL_->hasNoErrorImpact()) return res;
    return Notify_(pxy_.curTaskInfo(), errL_);
}

// Nests a subsequent exception into the log exception, then wraps the result as a DieException for
// a framework task or as a task exception for the application. Owns subSeqXcp_ from the call on,
// so a refusal has to clean it up.
std::exception_ptr FwErrhandRP::MakeDieXcp_(std::shared_ptr<TavException> logXcp_, std::optional<EErrorImpact> eev_,
                                            bool bXtL_, std::shared_ptr<LogXcp> subSeqXcp_) {
    // The cast answers null for a null pointer, so a missing log exception is refused here as
    // well, as is an eev_ without a value.
    if (dynamic_cast<const LogXcp*>(logXcp_.get()) == nullptr || eev_ != EI::eByFatalError) {
        Report(EFwErrorCode::VFE_00459);
        if (subSeqXcp_) subSeqXcp_->CleanUp();
        return nullptr;
    }
    if (subSeqXcp_) {
        auto nx = LogXcpNestedError::Create(logXcp_, subSeqXcp_);
        // If nesting gives nothing, the original log exception goes on alone.
        if (nx) logXcp_ = std::move(nx);
    }
    const auto fe = logXcp_->_enclosedFatalEntry();
    // Either sign is enough: the caller's flag, or a fatal entry made in an execution phase of an
    // application task.
    const bool bApp = bXtL_ || (fe && isXTaskExecution(fe->taskXPhase()));
    std::exception_ptr res;
    if (!bApp) {
        res = std::make_exception_ptr(DieException(logXcp_));
    } else {
        // A log without a code holds the anonymous code: the application reads none.
        auto ec = logXcp_->errorCode();
        if (LogErrorCode::_IsAnonymousErrorCode(ec)) ec.reset();
        auto v = std::make_shared<const XTaskXcpImpl>(XTaskXcpImpl::Args{.uid_ = logXcp_->uniqueID(),
                                                                         .xm_ = logXcp_->message(),
                                                                         .ec_ = ec,
                                                                         .tb_ = logXcp_->traceback(),
                                                                         .csf_ = fe ? fe->_callstackFrames() : nullptr,
                                                                         .bDieXcp_ = true});
        // Loaded once into a local, so that the null test and the call see the same maker even if
        // SetHMCTX swaps it in between.
        const auto fn = HMCTXSlot().load();
        res = (fn != nullptr ? fn : &DefaultHMCTX)(std::move(v));
    }
    // An installed maker can answer null or some other type, so the result is checked before it is
    // handed to a task to raise.
    if (!IsAcceptedDieXcp(res)) {
        Report(EFwErrorCode::VFE_00461);
        return nullptr;
    }
    return res;
}

std::exception_ptr FwErrhandRP::_RPDieXcpOf(const std::shared_ptr<ErrLog>& fatalLog_, bool bXtLog_) {
    // A missing or non-fatal log answers null without a report; a fatal log without a log
    // exception is reported by MakeDieXcp_.
    if (!fatalLog_ || !fatalLog_->isFatalError()) return nullptr;
    return MakeDieXcp_(std::dynamic_pointer_cast<TavException>(fatalLog_->_logXcpEnclosedBy()), EI::eByFatalError,
                       bXtLog_, nullptr);
}

// Runs in a fixed order: evaluate, set the impact and notify, end the request, then print or make
// the exception. Each return is preceded by exactly one call of endRequest.
std::exception_ptr FwErrhandRP::_RPProcessErrLog(const std::shared_ptr<ErrLog>& errLog_,
                                                 std::shared_ptr<ProxyInfo> curPxyInfo_, ApiLock apiLock_,
                                                 bool bXtLog_, bool bUnhandledTavBaseXcp_,
                                                 ELogapiOperationOption logapiOpOption_) {
    // The data that come with the lock go before the stored ones. The local reference is kept
    // because printing takes place after apiLock_ is released.
    const std::shared_ptr<LogMngrData> d = apiLock_.data() ? apiLock_.data() : _rpData();
    // Ends the request state: proxy info, pending task ID, one lock level;
    // answers the subsequent exception taken out of the data.
    auto endRequest = [&]() -> std::shared_ptr<LogXcp> {
        if (curPxyInfo_) curPxyInfo_->CleanUp();
        // The subsequent exception is taken and the pending task ID reset while the lock level is
        // still held; Release() has to stay last.
        std::shared_ptr<LogXcp> sx = d ? d->TakeSubSeqXcp() : nullptr;
        if (d) d->SetPendingTaskID(std::nullopt);
        apiLock_.Release();
        return sx;
    };
    auto cleanUpXcp = [](const std::shared_ptr<LogXcp>& x_) {
        if (x_) x_->CleanUp();
    };
    if (!errLog_ || !curPxyInfo_ || !curPxyInfo_->curTaskInfo()) {
        cleanUpXcp(endRequest());
        return nullptr;
    }
    const auto& cur = curPxyInfo_->curTaskInfo();
    // Refused before the evaluation, so the log's impact is not touched.
    if (cur->isAutoEnclosed() && errLog_->isFatalError()) {
        Report(EFwErrorCode::VFE_00979);
        cleanUpXcp(endRequest());
        return nullptr;
    }
    const Eval ev = EvaluateImpact_(errLog_, *curPxyInfo_);
    if (!ev.curTask) {
        cleanUpXcp(endRequest());
        return nullptr;
    }

    bool res = false;
    AnyXcp caught;
    bool bCaughtXT = false;
    // If the notification throws, res keeps its false and the exceptions caught here lead to the
    // failure path at the end.
    try {
        res = SetImpactAndNotify_(errLog_, *curPxyInfo_, ev);
    } catch (const tavrinrte::api::ITaskException&) {
        // Only noted: caught stays empty, as there is nothing to clean up later.
        bCaughtXT = true;
    } catch (const TavXcpRootBase&) {
        caught = AnyXcp(std::current_exception());
        // The exception is kept, but the flag makes the clean-up at the end leave it alone if it
        // belongs to the application.
        bCaughtXT = IsXTXcp(std::current_exception());
    } catch (const std::exception&) {
        // Wrapped, so that the clean-up at the end can treat a standard exception like one of the
        // framework's own.
        caught = AnyXcp(std::make_shared<TavBaseException>(AnyXcp(std::current_exception()),
                                                           LogUtil::_GetFormattedTraceback(), cur->dtaskUID()));
    }

    // From here on sx belongs to this function: each path must clean it up or pass it on to
    // MakeDieXcp_.
    std::shared_ptr<LogXcp> sx = endRequest();
    // A user error that is not to be printed here for the request's sake.
    const bool bQuiet = logapiOpOption_ == ELogapiOperationOption::eSetErrorOnly || bUnhandledTavBaseXcp_;
    if (res) {
        // Holds for fatal errors too: with eSetErrorOnly the impact is set and the tasks are
        // notified, but no die exception is made.
        if (errLog_->hasNoErrorImpact() || bQuiet) {
            cleanUpXcp(sx);
            // One that lost its impact meanwhile (the root let it go as it
            // ceased) is printed all the same: it is not lost.
            if (ev.curTask == EI::eByUserError && !bQuiet && d) d->LMPrint(std::static_pointer_cast<LogItem>(errLog_));
            return nullptr;
        }
        if (ev.curTask == EI::eByUserError) {
            cleanUpXcp(sx);
            if (d) d->LMPrint(std::static_pointer_cast<LogItem>(errLog_));
            return nullptr;
        }
        // Only a fatal error gets this far, so curTask is eByFatalError, as MakeDieXcp_ demands.
        const auto lx = std::dynamic_pointer_cast<TavException>(errLog_->_logXcpEnclosedBy());
        return MakeDieXcp_(lx, ev.curTask, bXtLog_, std::move(sx));
    }
    cleanUpXcp(sx);
    if (!bCaughtXT) {
        if (const auto& tx = caught.tavXcp()) tx->CleanUp();
    }
    // The impact was set before the notification failed and is withdrawn here. A log that has
    // already lost it keeps its present state.
    if (errLog_->hasErrorImpact()) errLog_->_UpdateErrorImpact(EI::eNIByProcessingFailure);
    // A user error a task or the root turned away (one that began to cease
    // since the request looked) is printed all the same, as it would have
    // been then: it is not lost.
    if (ev.curTask == EI::eByUserError && !bQuiet && d) d->LMPrint(std::static_pointer_cast<LogItem>(errLog_));
    return nullptr;
}

}  // namespace trte
