#pragma once

// Error-log processing of the log manager: the die exception, the creation
// of error and fatal logs, and the processing that sets an error log's
// impact, notifies the task error records concerned and yields the die
// exception for a fatal error. Any thread; a processing runs on the thread
// of the request that holds the API lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logmngrdata.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"

namespace trte {

class ErrLog;
class LogXcp;
class ProxyInfo;
class TaskInfo;

// Exception that makes the requesting task die of a shared fatal error: it
// encloses the log exception of the fatal log and answers for it. Valid while
// it encloses a log exception. Copies share the log exception.
class DieException : public TavException {
public:
    // Anything but a log exception is refused through _RaiseSystemExit (the
    // host's exit outside release mode); in release mode the object stays
    // invalid.
    explicit DieException(std::shared_ptr<TavException> enclLogXcp_ = nullptr);

    [[nodiscard]] bool isValid() const { return _enclosedLogXcp() != nullptr; }
    std::optional<std::string> shortMessage() const override;
    std::optional<std::int64_t> _uniqueID() const override;
    std::optional<std::int64_t> _taskID() const override;

    [[noreturn]] void Raise() const override { throw *this; }

protected:
    std::optional<std::string> _ToString() const override;

private:
    DieException(std::shared_ptr<TavException> enclLogXcp_, bool bAccepted_);
    static bool Accept_(const std::shared_ptr<TavException>& x_);
};

// Values of one error or fatal log to create, besides task and type.
struct CreateErrLogArgs {
    std::optional<std::string> shortMsg_ = std::nullopt;
    std::optional<std::string> longMsg_ = std::nullopt;
    std::optional<std::int64_t> errCode_ = std::nullopt;
    AnyXcp sysOpXcp_ = {};  // FTL_SOX and XFTL_SOX only
    std::optional<std::string> xcpTraceback_ = std::nullopt;
    std::optional<std::int64_t> xrn_ = std::nullopt;
};

namespace fwerrhandrp {
// Makes the application's task exception (with the die flag) of a value; the
// gateway installs its own. Without one a plain task exception of the API is
// made. Any thread.
using HMCTXFn = std::exception_ptr (*)(std::shared_ptr<const XTaskXcpImpl> txcp_);
HMCTXFn SetHMCTX(HMCTXFn fn_);
}  // namespace fwerrhandrp

// Base of the log manager: a life-cycle delegate client that refers to the
// log manager's data and fixes the process-wide die-exception target.
class FwErrhandRP : public LcDelegateClient {
public:
    enum class EDieExceptionTarget : std::int32_t { eFwRoot = 0, eRESERVED = 1 };

    FwErrhandRP() = default;
    ~FwErrhandRP() override = default;

    // Any thread. The die-exception target; none until the first set-up.
    [[nodiscard]] static std::optional<EDieExceptionTarget> _dieXcpTarget();

    // Any thread. An error log for ERR, ERR_NSY and their mirrors; for the
    // fatal types the fatal log of a new log exception of the mapped kind,
    // which owns it and stays alive while the fatal log is held. None below
    // ERR (nothing reported), or for a fatal type whose group is not FTL or
    // that has no kind (VFE_00453). Construction failures pass unchanged.
    [[nodiscard]] static std::shared_ptr<ErrLog> _CreateErrLog(std::optional<std::string> taskName_,
                                                               std::optional<std::int64_t> taskID_,
                                                               std::optional<ELogType> logTypeGrpID_,
                                                               ELogType logType_, const CreateErrLogArgs& args_ = {});

    // Any thread. Stores the data and fixes the target; false (VFE_00439)
    // when another target is fixed.
    [[nodiscard]] bool _RPSetUp(std::shared_ptr<LogMngrData> data_);

    // Requesting thread, holding the API lock level apiLock_. Processes one
    // error or fatal log; owns curPxyInfo_ and apiLock_ from the call on and
    // gives both back on every path before a die exception is made or a user
    // error printed. Answers the die exception, or null.
    [[nodiscard]] std::exception_ptr _RPProcessErrLog(
        const std::shared_ptr<ErrLog>& errLog_, std::shared_ptr<ProxyInfo> curPxyInfo_, ApiLock apiLock_,
        bool bXtLog_, bool bUnhandledTavBaseXcp_ = false,
        ELogapiOperationOption logapiOpOption_ = ELogapiOperationOption::eDontCare);

    // Any thread. The data stored by the set-up, or null.
    [[nodiscard]] std::shared_ptr<LogMngrData> _rpData() const;

    // Test support: the target as loaded (none), so that a set-up sees an
    // unset target again; or another target.
    static void _ResetDieXcpTarget(std::optional<EDieExceptionTarget> tgt_ = std::nullopt);

protected:
    void _CleanUp() override;
    // The die exception of a fatal log completed without error-log
    // processing, for the task that made it to raise; null when none can be
    // made (reported).
    [[nodiscard]] static std::exception_ptr _RPDieXcpOf(const std::shared_ptr<ErrLog>& fatalLog_, bool bXtLog_);

private:
    struct Eval {
        std::optional<EErrorImpact> curTask;
        std::optional<EErrorImpact> fwRoot;
    };
    static Eval EvaluateImpact_(const std::shared_ptr<ErrLog>& errL_, const ProxyInfo& pxy_);
    static bool Notify_(const std::shared_ptr<TaskInfo>& ti_, const std::shared_ptr<ErrLog>& errL_);
    static bool SetImpactAndNotify_(const std::shared_ptr<ErrLog>& errL_, const ProxyInfo& pxy_, const Eval& ev_);
    static std::exception_ptr MakeDieXcp_(std::shared_ptr<TavException> logXcp_, std::optional<EErrorImpact> eev_,
                                          bool bXtL_, std::shared_ptr<LogXcp> subSeqXcp_);

    mutable HostMutex m_;
    std::shared_ptr<LogMngrData> pd_ TRTE_GUARDED_BY(m_);
};

template <>
struct FwEnumTraits<FwErrhandRP::EDieExceptionTarget> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(FwErrhandRP::EDieExceptionTarget, eFwRoot),
                                            TRTE_FWENUM_MEMBER(FwErrhandRP::EDieExceptionTarget, eRESERVED)};
};
static_assert(fwenum::HasUniqueValues<FwErrhandRP::EDieExceptionTarget>());

}  // namespace trte
