/*
 * Builds the exceptions that stand for a fatal log and keeps each one tied to its entry. Each kind
 * passes LogXcp::Args to the LogXcp constructor, where SettleEntry takes over a given entry or
 * creates one; _Make then links entry and exception, which needs the finished shared pointer. The
 * getters read through _enclosedFatalEntry and so give nothing once the entry is gone or invalid.
 * In release mode a failed check does not throw but leaves an exception without an entry, or a
 * nested error that was not joined. Clones copy the entry first and build a new exception around
 * the copy.
 */
#include "trte/rfw/fwssys/fwerrh/logs/logxcp.hpp"

#include <typeinfo>

#include <fmt/format.h>

#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

constexpr const char* kDash = "-";
constexpr const char* kNone = "None";

template <class T>
std::string ClassName(const T& x_) {
    return tavxcp_detail::ShortTypeName(typeid(x_).name());
}

// The entry of a log exception, settled before the base part is made.
struct Settled {
    std::shared_ptr<FatalLog> fe;
    std::string msg = kDash;
};

// An entry in initByFE_ is taken over as it is; otherwise FatalLog::Create makes one from the
// other arguments. With initByFE_ set, the error code, texts and task data in a_ go unused, and
// logType_ matters only to the FTL_SOX check.
Settled SettleEntry(const LogXcp::Args& a_) {
    Settled res;
    const ELogType lt = a_.logType_.value_or(ELogType::FTL);

    std::shared_ptr<FatalLog> given;
    bool bCheckFailed = false;
    if (a_.initByFE_) {
        given = std::dynamic_pointer_cast<FatalLog>(a_.initByFE_);
        if (!given) {
            // _RaiseSystemExit returns in release mode, so the flag carries the refusal past it.
            // Without it an invalid entry would be adopted, or one of the wrong class silently
            // replaced by a new one.
            bCheckFailed = true;
            TavException::_RaiseSystemExit(FmtTxt(EFwTxtID::eLogMsg_LogXcp_TID_001, ClassName(*a_.initByFE_)));
        } else if (given->isInvalid()) {
            bCheckFailed = true;
            TavException::_RaiseSystemExit(Txt(EFwTxtID::eLogMsg_LogXcp_TID_002));
        }
    }
    // Runs even when an entry is given, so a request for FTL_SOX around an existing entry must
    // still name the causing exception.
    if (lt == ELogType::FTL_SOX && a_.sysOpXcp_.isNone()) {
        TavException::_RaiseSystemExit(Txt(EFwTxtID::eLogMsg_LogXcp_TID_003));
        return res;
    }
    if (bCheckFailed) return res;

    if (given) {
        res.fe = std::move(given);
    } else {
        std::shared_ptr<IFatalLogCause> cause;
        if (!a_.sysOpXcp_.isNone()) {
            // A cause that is already a TavBaseException is used as it stands and keeps its own
            // unique ID and traceback; only other exceptions are wrapped with xcpTraceback_ and
            // taskID_.
            auto wrapped = std::dynamic_pointer_cast<TavBaseException>(a_.sysOpXcp_.tavXcp());
            if (!wrapped) wrapped = std::make_shared<TavBaseException>(a_.sysOpXcp_, a_.xcpTraceback_, a_.taskID_);
            cause = std::move(wrapped);
        }
        auto fe = FatalLog::Create(lt, FatalLogArgs{.errCode_ = a_.errCode_,
                                                    .item_ = {.taskName_ = a_.taskName_,
                                                              .taskID_ = a_.taskID_,
                                                              .shortMsg_ = a_.shortMsg_,
                                                              .longMsg_ = a_.longMsg_,
                                                              .xrn_ = a_.xrn_},
                                                    .tavBaseXcp_ = std::move(cause)});
        if (!fe || fe->isInvalid()) {
            if (fe) fe->CleanUp();
            return res;
        }
        res.fe = std::move(fe);
    }
    res.msg = res.fe->message().value_or(kDash);
    return res;
}

}  // namespace

// ---------------------------------------------------------------------------
// Log exception base

LogXcp::LogXcp(const Args& args_) : TavException(ETavXcpType::eLogXcp, std::string(kDash)) {
    Settled s = SettleEntry(args_);
    f_ = std::move(s.fe);
    bLinkPending_ = f_ != nullptr;
    // Assigns the TavException part only, so f_ and bLinkPending_ survive. It also overwrites the
    // enclosed exception, so a nested one can be set only after this constructor has finished.
    static_cast<TavException&>(*this) = TavException(ETavXcpType::eLogXcp, std::move(s.msg));
}

std::shared_ptr<LogXcp> LogXcp::Create() { return Create(Args{}); }

std::shared_ptr<LogXcp> LogXcp::Create(const Args& args_) { return _Make<LogXcp>(args_); }

// Called from _Make, since no shared pointer to the exception exists inside its constructor. The
// pending flag makes a second call do nothing, and fKeep_ lets the entry's memory outlast a later
// detach or clean-up of f_.
void LogXcp::_LinkEntry(const std::shared_ptr<LogXcp>& selfp_) {
    if (!bLinkPending_) return;
    bLinkPending_ = false;
    self_ = selfp_;
    fKeep_ = f_;
    if (f_) f_->_SetLogXcp(selfp_);
}

std::shared_ptr<FatalLog> LogXcp::_SharedEntry() const {
    auto fe = _enclosedFatalEntry();
    auto self = self_.lock();
    if (!fe || !self) return fe;
    // The aliasing pointer addresses the entry but owns the exception, whose fKeep_ holds the
    // entry until destruction. An exception that was never linked has no self_ to lock and returns
    // the plain entry pointer above.
    return std::shared_ptr<FatalLog>(std::move(self), fe.get());
}

// The kind must match exactly: an XFTL entry does not count as FTL here, although _ToString folds
// the kinds with absValue. An entry without a kind matches nothing.
bool LogXcp::IsOfType_(ELogType t_) const {
    const auto fe = _enclosedFatalEntry();
    return fe && fe->logType() == t_;
}

std::shared_ptr<FatalLog> LogXcp::_enclosedFatalEntry() const { return (f_ && !f_->isInvalid()) ? f_ : nullptr; }

std::optional<std::int64_t> LogXcp::errorCode() const {
    const auto fe = _enclosedFatalEntry();
    return fe ? fe->errorCode() : std::nullopt;
}

std::optional<std::string> LogXcp::shortMessage() const {
    const auto fe = _enclosedFatalEntry();
    return fe ? fe->shortMessage() : std::nullopt;
}

bool LogXcp::_isClone() const {
    const auto fe = _enclosedFatalEntry();
    return fe && fe->isClone();
}

std::optional<std::int64_t> LogXcp::_uniqueID() const {
    const auto fe = _enclosedFatalEntry();
    return fe ? fe->uniqueID() : std::nullopt;
}

std::optional<std::int64_t> LogXcp::_taskID() const {
    const auto fe = _enclosedFatalEntry();
    return fe ? fe->dtaskUID() : std::nullopt;
}

std::optional<std::string> LogXcp::_taskName() const {
    const auto fe = _enclosedFatalEntry();
    return fe ? fe->dtaskName() : std::nullopt;
}

std::optional<std::string> LogXcp::_callstackHook() const {
    const auto fe = _enclosedFatalEntry();
    return fe ? fe->callstack() : std::nullopt;
}

// Compares the stored entries, so an invalid one still takes part, and two exceptions with a null
// f_ are equal. The result always holds a value, which keeps TavException::IsEqual from falling
// back to comparing addresses.
std::optional<bool> LogXcp::_IsEqual(const TavException* rhs_) const {
    const auto* rhs = dynamic_cast<const LogXcp*>(rhs_);
    if (rhs == nullptr) return false;
    if (rhs == this) return true;
    if (!f_) return rhs->f_ == nullptr;
    return f_->_IsEqual(rhs->f_.get());
}

// Takes f_ directly, so an invalid entry is handed over too. The getters report no entry
// afterwards, while fKeep_ still shares ownership with the caller.
std::shared_ptr<FatalLog> LogXcp::_DetachEnclosedFatalEntry() {
    std::shared_ptr<FatalLog> fe = std::move(f_);
    f_.reset();
    if (fe) fe->_SetLogXcp(nullptr);
    return fe;
}

std::optional<std::string> LogXcp::_ToString() const {
    const auto fe = _enclosedFatalEntry();
    if (!fe || !fe->logType()) return std::nullopt;
    const ELogType lt = *fe->logType();
    EFwTxtID kindTxt;
    // The cases name plain kinds only; absValue is what lets an API kind such as XFTL use the text
    // of FTL.
    switch (static_cast<ELogType>(absValue(lt))) {
        case ELogType::FTL:
            kindTxt = EFwTxtID::eLogXcp_TypeName_Fatal;
            break;
        case ELogType::FTL_BU:
            kindTxt = EFwTxtID::eLogXcp_TypeName_BadUse;
            break;
        case ELogType::FTL_IE:
            kindTxt = EFwTxtID::eLogXcp_TypeName_ImplError;
            break;
        case ELogType::FTL_NIY:
            kindTxt = EFwTxtID::eLogXcp_TypeName_NotImplemented;
            break;
        case ELogType::FTL_SOE:
            kindTxt = EFwTxtID::eLogXcp_TypeName_SystemOpERR;
            break;
        case ELogType::FTL_SOX:
            kindTxt = EFwTxtID::eLogXcp_TypeName_SystemOpXCP;
            break;
        case ELogType::FTL_NERR:
            kindTxt = EFwTxtID::eLogXcp_TypeName_NestedError;
            break;
        default:
            // In release mode this call returns and the caller gets no string, which
            // _LinkedXcpText turns into "None".
            _RaiseSystemExit(FmtTxt(EFwTxtID::eLogMsg_LogXcp_TID_004, fwenum::Name(lt).value_or("")));
            return std::nullopt;
    }
    return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_009, Txt(kindTxt), fe->ToString());
}

void LogXcp::_CleanUp() {
    if (f_) {
        // f_ is emptied before the entry is cleaned up, so a call that comes back to this
        // exception meanwhile finds no entry to clean a second time.
        std::shared_ptr<FatalLog> fe = std::move(f_);
        f_.reset();
        fe->CleanUp();
    }
    TavException::_CleanUp();
}

std::shared_ptr<IFatalLogXcp> LogXcp::_CloneLinkedXcp() { return std::dynamic_pointer_cast<LogXcp>(Clone()); }

std::shared_ptr<IFatalLogXcp> LogXcp::_LinkedNestedXcp() { return std::dynamic_pointer_cast<LogXcp>(_nestedLogXcp()); }

std::string LogXcp::_LinkedXcpText() { return ToString().value_or(kNone); }

std::shared_ptr<FatalLog> LogXcp::_CloneEntry() const {
    const auto fe = _enclosedFatalEntry();
    return fe ? fe->_Clone(true) : nullptr;
}

// fe_ comes separately because a refused exception does not hold it; without its own CleanUp the
// copied entry would be left behind.
std::shared_ptr<TavException> LogXcp::_FinishClone(std::shared_ptr<LogXcp> xcp_, std::shared_ptr<FatalLog> fe_) {
    if (xcp_ && xcp_->_enclosedFatalEntry()) return xcp_;
    if (xcp_) xcp_->CleanUp();
    if (fe_) fe_->CleanUp();
    return nullptr;
}

// ---------------------------------------------------------------------------
// Plain kinds

namespace {

LogXcp::Args BaseArgs(ELogType logType_, const LogXcpArgs& a_) {
    return LogXcp::Args{.logType_ = logType_,
                        .errCode_ = a_.errCode_,
                        .taskName_ = a_.taskName_,
                        .taskID_ = a_.taskID_,
                        .shortMsg_ = a_.shortMsg_,
                        .longMsg_ = a_.longMsg_,
                        .sysOpXcp_ = {},
                        .xcpTraceback_ = std::nullopt,
                        .initByFE_ = a_.initByFE_,
                        .xrn_ = a_.xrn_};
}

}  // namespace

// logTypeExpr is expanded inside Create, where it can read the local bFwApiLog; the cast to void
// avoids an unused-variable warning for kinds that ignore it. _Clone passes only the copied entry,
// so Create falls back to its default kind. That does no harm to an XFTL entry: LogXcpFatal asks
// for FTL, but SettleEntry adopts the entry with the kind it already has.
#define TRTE_LOGXCP_KIND_IMPL(Kind, logTypeExpr)                                                  \
    Kind::Kind(ELogType logType_, const LogXcpArgs& args_) : LogXcp(BaseArgs(logType_, args_)) {} \
    std::shared_ptr<Kind> Kind::Create(const LogXcpArgs& args_) {                                 \
        const bool bFwApiLog = args_.bFwApiLog_;                                                  \
        (void)bFwApiLog;                                                                          \
        return _Make<Kind>(logTypeExpr, args_);                                                   \
    }                                                                                             \
    std::shared_ptr<TavException> Kind::_Clone() const {                                          \
        auto fe = _CloneEntry();                                                                  \
        if (!fe) return nullptr;                                                                  \
        return _FinishClone(Create(LogXcpArgs{.initByFE_ = fe}), fe);                             \
    }

TRTE_LOGXCP_KIND_IMPL(LogXcpFatal, bFwApiLog ? ELogType::XFTL : ELogType::FTL)
TRTE_LOGXCP_KIND_IMPL(LogXcpBadUse, ELogType::FTL_BU)
TRTE_LOGXCP_KIND_IMPL(LogXcpImplError, ELogType::FTL_IE)
TRTE_LOGXCP_KIND_IMPL(LogXcpNotImplemented, ELogType::FTL_NIY)
TRTE_LOGXCP_KIND_IMPL(LogXcpSystemOpERR, ELogType::FTL_SOE)

#undef TRTE_LOGXCP_KIND_IMPL

// ---------------------------------------------------------------------------
// System operation raised an exception

LogXcpSystemOpXCP::LogXcpSystemOpXCP(AnyXcp sysOpXcp_, std::optional<std::string> xcpTraceback_,
                                     const LogXcpArgs& args_)
    : LogXcp([&] {
          LogXcp::Args a = BaseArgs(args_.bFwApiLog_ ? ELogType::XFTL_SOX : ELogType::FTL_SOX, args_);
          a.sysOpXcp_ = std::move(sysOpXcp_);
          a.xcpTraceback_ = std::move(xcpTraceback_);
          return a;
      }()) {}

std::shared_ptr<LogXcpSystemOpXCP> LogXcpSystemOpXCP::Create(AnyXcp sysOpXcp_, std::optional<std::string> xcpTraceback_,
                                                             const LogXcpArgs& args_) {
    return _Make<LogXcpSystemOpXCP>(std::move(sysOpXcp_), std::move(xcpTraceback_), args_);
}

std::shared_ptr<TavBaseException> LogXcpSystemOpXCP::_causedBySystemException() const {
    const auto fe = _enclosedFatalEntry();
    return fe ? std::dynamic_pointer_cast<TavBaseException>(fe->_causedBySystemException()) : nullptr;
}

std::shared_ptr<TavException> LogXcpSystemOpXCP::_Clone() const {
    auto fe = _CloneEntry();
    if (!fe) return nullptr;
    // The copied entry carries its own copy of the cause; the API mirror stays one.
    std::shared_ptr<TavException> cause = std::dynamic_pointer_cast<TavBaseException>(fe->_causedBySystemException());
    // Reading the kind back from the copied entry makes Create ask for XFTL_SOX again when the
    // source was an API log. The cause must go along, because FTL_SOX without one is refused and
    // the clone would end as null. It is not wrapped again, as the entry is given.
    const bool bApi = fe->logType() && isFwApiLogType(*fe->logType());
    return _FinishClone(Create(AnyXcp(cause), std::nullopt, LogXcpArgs{.initByFE_ = fe, .bFwApiLog_ = bApi}), fe);
}

// ---------------------------------------------------------------------------
// Nested error

std::shared_ptr<FatalLog> LogXcpNestedError::CheckedMainEntry_(const std::shared_ptr<TavException>& mainXcp_,
                                                               const std::shared_ptr<TavException>& nestedXcp_) {
    // A failed cast covers a null pointer as well as a framework exception of another class. The
    // first check that fails decides, and the null result tells the constructor not to join.
    const auto* mainLx = dynamic_cast<const LogXcp*>(mainXcp_.get());
    const auto* nestedLx = dynamic_cast<const LogXcp*>(nestedXcp_.get());
    auto name = [](const std::shared_ptr<TavException>& x_) { return x_ ? ClassName(*x_) : std::string(kNone); };
    if (mainLx == nullptr) {
        _RaiseSystemExit(FmtTxt(EFwTxtID::eLogMsg_LogXcp_TID_005, name(mainXcp_)));
        return nullptr;
    }
    auto mainFE = mainLx->_enclosedFatalEntry();
    if (!mainFE) {
        _RaiseSystemExit(FmtTxt(EFwTxtID::eLogMsg_LogXcp_TID_006, name(mainXcp_)));
        return nullptr;
    }
    if (nestedLx == nullptr) {
        _RaiseSystemExit(FmtTxt(EFwTxtID::eLogMsg_LogXcp_TID_007, name(nestedXcp_)));
        return nullptr;
    }
    if (!nestedLx->_enclosedFatalEntry()) {
        _RaiseSystemExit(Txt(EFwTxtID::eLogMsg_LogXcp_TID_008));
        return nullptr;
    }
    return mainFE;
}

// The checks run while the arguments of the delegated constructor are made, before the base takes
// over the entry. If they fail in release mode, the base gets a null initByFE_ and creates its own
// FTL_NERR entry.
LogXcpNestedError::LogXcpNestedError(const std::shared_ptr<TavException>& mainXcp_,
                                     const std::shared_ptr<TavException>& nestedXcp_)
    : LogXcpNestedError(CheckedMainEntry_(mainXcp_, nestedXcp_), nestedXcp_) {}

LogXcpNestedError::LogXcpNestedError(std::shared_ptr<FatalLog> mainFE_, const std::shared_ptr<TavException>& nestedXcp_)
    : LogXcp(LogXcp::Args{.logType_ = ELogType::FTL_NERR, .initByFE_ = mainFE_}) {
    // A refused join ends here, with the entry the base made of its own.
    if (!xcpType() || !mainFE_) return;
    Join_(mainFE_, nestedXcp_);
}

void LogXcpNestedError::Join_(const std::shared_ptr<FatalLog>& mainFE_,
                              const std::shared_ptr<TavException>& nestedXcp_) {
    // Must be read before _Adapt replaces the short message it is built from. The message in the
    // base part was copied from the entry earlier, by the LogXcp constructor, so adapting the
    // entry does not change it.
    const std::string shortMsg =
        FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_009, "LogXcpNestedError", mainFE_->shortMessage().value_or(kNone));
    LogItemAdaptArgs aa;
    aa.logType_ = ELogType::FTL_NERR;
    aa.shortMsg_ = shortMsg;
    aa.bCleanupPermitted_ = mainFE_->_isCleanUpPermitted();
    mainFE_->_Adapt(aa);
    _SetEnclosedLogXcp(nestedXcp_);
    // The entry is the main exception's own entry: its error impact is already
    // the main one's, so it is not set a second time.
}

// Leaves out Join_, because the copied entry stems from one already adapted; joining again would
// prefix its short message twice.
LogXcpNestedError::LogXcpNestedError(CloneTag, std::shared_ptr<FatalLog> fe_)
    : LogXcp(LogXcp::Args{.logType_ = ELogType::FTL_NERR, .initByFE_ = std::move(fe_)}) {}

std::shared_ptr<LogXcpNestedError> LogXcpNestedError::Create(const std::shared_ptr<TavException>& mainXcp_,
                                                             const std::shared_ptr<TavException>& nestedXcp_) {
    return _Make<LogXcpNestedError>(mainXcp_, nestedXcp_);
}

std::shared_ptr<TavException> LogXcpNestedError::_Clone() const {
    auto fe = _CloneEntry();
    if (!fe) return nullptr;
    auto res = _Make<LogXcpNestedError>(CloneTag{}, fe);
    if (res->_enclosedFatalEntry()) {
        if (auto nested = _nestedLogXcp()) {
            // If the nested exception cannot be cloned, the clone is still returned, only without
            // a nested one.
            if (auto nestedClone = nested->Clone()) res->_SetEnclosedLogXcp(std::move(nestedClone));
        }
    }
    return _FinishClone(std::move(res), fe);
}

}  // namespace trte
