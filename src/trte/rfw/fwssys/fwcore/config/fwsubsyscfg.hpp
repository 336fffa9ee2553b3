#pragma once

// Subsystem configuration records: the log header format, the records of the
// logging and IPC subsystems, and the supervisor that builds, hands out and
// cleans up both records. All are built in the configuration phase by their
// owner and only read afterwards: any thread may query them; after the
// owner's clean-up every query gives its invalid answer (false or none),
// never freed memory. One supervisor is registered per process at a time.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class FwStartPolicy;
class FwStartConfig;

// ---------------------------------------------------------------------------
// Log header format
// ---------------------------------------------------------------------------

// Switches to change; none keeps a switch as it is.
struct LogHeaderFormatUpdate {
    std::optional<bool> uniqueID_{};
    std::optional<bool> timestamp_{};
    std::optional<bool> taskName_{};
    std::optional<bool> taskID_{};
    std::optional<bool> funcName_{};
    std::optional<bool> fileName_{};
    std::optional<bool> lineNo_{};
    std::optional<bool> callstack_{};  // also the raised-by part, unless rbyinfo_ is given
    std::optional<bool> rbyinfo_{};
    std::optional<bool> xrn_{};
    std::optional<bool> errImp_{};
    std::optional<bool> xphaseID_{};
};

// Twelve switches saying which fields a log line shows.
class LogHeaderFormat : public ProtAbsSlotsObject {
public:
    // Made by CreateLogHeaderFormat. Framework (bFW_) or user format, in
    // release mode or not.
    LogHeaderFormat(CtorKey key_, std::optional<std::int64_t> ppass_, bool bFW_, bool bRelMode_);
    // The new format, or null when it is not valid.
    [[nodiscard]] static std::shared_ptr<LogHeaderFormat> CreateLogHeaderFormat(std::optional<std::int64_t> ppass_,
                                                                                bool bFW_, bool bRelMode_);

    // Any thread, as every member below. None after the owner's clean-up.
    [[nodiscard]] std::optional<bool> isUniqueIDEnabled() const { return Get_(kUid_); }
    [[nodiscard]] std::optional<bool> isTimestampEnabled() const { return Get_(kTs_); }
    [[nodiscard]] std::optional<bool> isTaskNameEnabled() const { return Get_(kTn_); }
    [[nodiscard]] std::optional<bool> isTaskIDEnabled() const { return Get_(kTid_); }
    [[nodiscard]] std::optional<bool> isFuncNameEnabled() const { return Get_(kFcn_); }
    [[nodiscard]] std::optional<bool> isFileNameEnabled() const { return Get_(kFn_); }
    [[nodiscard]] std::optional<bool> isLineNoEnabled() const { return Get_(kNo_); }
    [[nodiscard]] std::optional<bool> isCallstackEnabled() const { return Get_(kCs_); }
    [[nodiscard]] std::optional<bool> isRaisedByInfoEnabled() const { return Get_(kRi_); }
    [[nodiscard]] std::optional<bool> isExecUnitNumEnabled() const { return Get_(kXrn_); }
    [[nodiscard]] std::optional<bool> isErrorImpactEnabled() const { return Get_(kEi_); }
    [[nodiscard]] std::optional<bool> isTaskExecutionPhaseEnabled() const { return Get_(kXph_); }
    [[nodiscard]] bool _isValid() const { return (w_.load() & kValidBit_) != 0; }

    // Stores the given switches at once; does nothing after the owner's clean-up.
    void _Update(const LogHeaderFormatUpdate& upd_ = {});

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUpByOwnerRequest() override;

private:
    enum Bit_ : int { kUid_ = 0, kTs_, kTn_, kTid_, kFcn_, kFn_, kNo_, kCs_, kRi_, kXrn_, kEi_, kXph_ };
    static constexpr std::uint32_t kValidBit_ = 1u << 31;

    [[nodiscard]] std::optional<bool> Get_(Bit_ b_) const;

    std::atomic<std::uint32_t> w_{0};  // one bit per switch, kValidBit_ while not cleaned up
};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Common base of the records: subsystem ID, start-up policy, start
// configuration. The policy and the configuration are only referred to.
class FwSSysConfigBase : public ProtAbsSlotsObject {
public:
    // Any thread, as every query below.
    [[nodiscard]] bool isValid() const { return s_.Get() != nullptr; }
    [[nodiscard]] std::optional<ESubSysID> subsystemID() const;
    [[nodiscard]] std::shared_ptr<FwStartPolicy> fwStartPolicy() const;
    [[nodiscard]] std::shared_ptr<FwStartConfig> fwStartConfig() const;

protected:
    // Checks, in this order, that eSSysID_ is a member, the policy is valid and
    // the configuration is valid; on the first failure the record cleans
    // itself up and reports VFE_00056 once.
    FwSSysConfigBase(CtorKey key_, std::optional<std::int64_t> ppass_, ESubSysID eSSysID_,
                     std::shared_ptr<FwStartPolicy> suPolicy_, std::shared_ptr<FwStartConfig> startupCfg_);

    // None when invalid, else the shared one-argument text with the class name.
    std::optional<std::string> _ToString() const override;
    void _CleanUpByOwnerRequest() override;

private:
    struct State_ {
        std::shared_ptr<FwStartPolicy> sp;
        std::shared_ptr<FwStartConfig> sc;
        ESubSysID sid;
    };
    SharedSlot<const State_> s_;  // null: rejected or cleaned up
};

// Record of the logging subsystem; owns its two header formats.
class SSConfigLogging : public FwSSysConfigBase {
public:
    enum class ELoggingConfigEntityID : std::int32_t {
        eLogConfig_CI = 200,
        eTavException_ReleaseModeStatus,
        eLogItemHighlighting_Set,
        eFwLogItemHeaderFormat_Set,
        eUserLogItemHeaderFormat_Set,
        eLogAPI_CleanUp,
        eVLoggingImpl_CleanUp,
        eLogUniqueID_Reset,
        eLogConfig_Setup,
    };

    SSConfigLogging(CtorKey key_, std::optional<std::int64_t> ppass_, std::shared_ptr<FwStartPolicy> suPolicy_,
                    std::shared_ptr<FwStartConfig> startupCfg_);

    // Any thread, as every query below; read from the start configuration at
    // each call, false or none on a rejected or cleaned-up record.
    [[nodiscard]] bool isTavExceptionReleaseModeEnabled() const;
    [[nodiscard]] bool isLogHighlightingEnabled() const;
    [[nodiscard]] std::optional<ELogLevel> fwLogLevel() const;
    [[nodiscard]] std::optional<ELogLevel> userLogLevel() const;
    // Null when not built or cleaned up.
    [[nodiscard]] std::shared_ptr<LogHeaderFormat> fwLogHeaderFormat() const;
    [[nodiscard]] std::shared_ptr<LogHeaderFormat> userLogHeaderFormat() const;

protected:
    std::optional<std::string> _ToString() const override;
    // Cleans up the user format, then the framework format, then the base.
    void _CleanUpByOwnerRequest() override;

private:
    struct Formats_ {
        std::shared_ptr<LogHeaderFormat> hf;   // framework
        std::shared_ptr<LogHeaderFormat> hfu;  // user
    };
    SharedSlot<const Formats_> f_;
};

// Record of the IPC subsystem: the lock-resource guard switch and three fixed spans.
class SSConfigIPC : public FwSSysConfigBase {
public:
    enum class EIpcConfigEntityID : std::int32_t {
        eAbsFwService_CleanFwsTable = 100,
        eMessageClusterMap_CleanMap,
        eAbsFwService_DefineFwsTable,
        eLockResourcesGuard_Singleton,
        eTaskID_Defines,
        eExecutionProfile_LcMonitorRunCycle,
        eAutoEnclosedThreadsBag,
        eStartupThread_Singleton,
        eTaskManager_Singleton,
        eXTaskConn_PRFC,
        eXProcConn_PMI,
        eFwApi_ConnAccessLock,
        eFwApiImplShare_AccessLock,
        eLcFailure_LcResultSilentMode,
        eApiXtorHelper_SetUp,
    };

    SSConfigIPC(CtorKey key_, std::optional<std::int64_t> ppass_, std::shared_ptr<FwStartPolicy> suPolicy_,
                std::shared_ptr<FwStartConfig> startupCfg_);

    // Any thread, as every query below. The start configuration's answer;
    // false on a rejected or cleaned-up record.
    [[nodiscard]] bool isSilentFwLogLevel() const;
    // Fixed values; none on a rejected or cleaned-up record.
    [[nodiscard]] std::optional<bool> isLockResourceGuardEnabled() const;
    [[nodiscard]] std::optional<std::int64_t> lcMonCyclicRunPauseTimespanMS() const;
    [[nodiscard]] std::optional<std::int64_t> lcWardenRunCycleLoopTimespanMS() const;
    [[nodiscard]] std::optional<std::int64_t> fwGateConnectorOnDisconnectTimespanMS() const;

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUpByOwnerRequest() override;

private:
    std::atomic<bool> bV_{false};  // the fixed values are there
};

template <>
struct FwEnumTraits<SSConfigLogging::ELoggingConfigEntityID> {
    using E = SSConfigLogging::ELoggingConfigEntityID;
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(E, eLogConfig_CI),
        TRTE_FWENUM_MEMBER(E, eTavException_ReleaseModeStatus),
        TRTE_FWENUM_MEMBER(E, eLogItemHighlighting_Set),
        TRTE_FWENUM_MEMBER(E, eFwLogItemHeaderFormat_Set),
        TRTE_FWENUM_MEMBER(E, eUserLogItemHeaderFormat_Set),
        TRTE_FWENUM_MEMBER(E, eLogAPI_CleanUp),
        TRTE_FWENUM_MEMBER(E, eVLoggingImpl_CleanUp),
        TRTE_FWENUM_MEMBER(E, eLogUniqueID_Reset),
        TRTE_FWENUM_MEMBER(E, eLogConfig_Setup),
    };
};
static_assert(fwenum::HasUniqueValues<SSConfigLogging::ELoggingConfigEntityID>());

template <>
struct FwEnumTraits<SSConfigIPC::EIpcConfigEntityID> {
    using E = SSConfigIPC::EIpcConfigEntityID;
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(E, eAbsFwService_CleanFwsTable),
        TRTE_FWENUM_MEMBER(E, eMessageClusterMap_CleanMap),
        TRTE_FWENUM_MEMBER(E, eAbsFwService_DefineFwsTable),
        TRTE_FWENUM_MEMBER(E, eLockResourcesGuard_Singleton),
        TRTE_FWENUM_MEMBER(E, eTaskID_Defines),
        TRTE_FWENUM_MEMBER(E, eExecutionProfile_LcMonitorRunCycle),
        TRTE_FWENUM_MEMBER(E, eAutoEnclosedThreadsBag),
        TRTE_FWENUM_MEMBER(E, eStartupThread_Singleton),
        TRTE_FWENUM_MEMBER(E, eTaskManager_Singleton),
        TRTE_FWENUM_MEMBER(E, eXTaskConn_PRFC),
        TRTE_FWENUM_MEMBER(E, eXProcConn_PMI),
        TRTE_FWENUM_MEMBER(E, eFwApi_ConnAccessLock),
        TRTE_FWENUM_MEMBER(E, eFwApiImplShare_AccessLock),
        TRTE_FWENUM_MEMBER(E, eLcFailure_LcResultSilentMode),
        TRTE_FWENUM_MEMBER(E, eApiXtorHelper_SetUp),
    };
};
static_assert(fwenum::HasUniqueValues<SSConfigIPC::EIpcConfigEntityID>());

// ---------------------------------------------------------------------------
// Supervisor
// ---------------------------------------------------------------------------

// Root of the records: builds the logging and the IPC record with its own
// pass, hands them out by subsystem ID and cleans them up with itself. A
// construction is refused (VFE_00934) while another supervisor is registered.
class SSConfigSupervisor : public FwSSysConfigBase, public std::enable_shared_from_this<SSConfigSupervisor> {
public:
    // Made by Create; success shows as a subsystemID that is not none.
    SSConfigSupervisor(CtorKey key_, std::optional<std::int64_t> ppass_, std::shared_ptr<FwStartPolicy> suPolicy_,
                       std::shared_ptr<FwStartConfig> startupCfg_);
    [[nodiscard]] static std::shared_ptr<SSConfigSupervisor> Create(std::optional<std::int64_t> ppass_,
                                                                    std::shared_ptr<FwStartPolicy> suPolicy_,
                                                                    std::shared_ptr<FwStartConfig> startupCfg_);

    // Any thread, as every query below. 0 when refused or cleaned up.
    [[nodiscard]] std::int64_t numSubsystems() const;
    [[nodiscard]] std::shared_ptr<SSConfigLogging> subsystemConfigLogging() const;
    [[nodiscard]] std::shared_ptr<SSConfigIPC> subsystemConfigIPC() const;
    // The supervisor itself.
    [[nodiscard]] std::shared_ptr<SSConfigSupervisor> subsystemConfigSupervisor() const;
    // The owned record, the supervisor itself, or null; a value that is no
    // member is reported (VFE_00936).
    [[nodiscard]] std::shared_ptr<FwSSysConfigBase> GetSubSystemConfig(ESubSysID eSSysID_) const;

protected:
    std::optional<std::string> _ToString() const override;
    // Withdraws its registration when it holds it, cleans up the records in
    // table order, then the base.
    void _CleanUpByOwnerRequest() override;

private:
    // Subsystem value to its record, in insertion order.
    using Table_ = std::vector<std::pair<std::int16_t, std::shared_ptr<FwSSysConfigBase>>>;
    SharedSlot<const Table_> ac_;
};

}  // namespace trte
