#pragma once

// Run-time configuration: the policy flags, the log-redirection sink records
// and the one process-wide configuration the application sets up before it
// starts the framework. Requests and queries may come from any thread; the
// configuration serialises them with its one re-entrant lock.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrinrte/api/rtepolicy.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

namespace trte {

using tavrinrte::api::ELineEnding;
using tavrinrte::api::ERtePolicyID;

template <>
struct FwEnumTraits<ERtePolicyID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ERtePolicyID, eEnableAutoStop),
        TRTE_FWENUM_MEMBER(ERtePolicyID, eEnableForcedAutoStop),
        TRTE_FWENUM_MEMBER(ERtePolicyID, eEnableTerminalMode),
        TRTE_FWENUM_MEMBER(ERtePolicyID, eDisableSubSystemMessaging),
        TRTE_FWENUM_MEMBER(ERtePolicyID, eDisableSubSystemMultiProcessing),
        TRTE_FWENUM_MEMBER(ERtePolicyID, eDisableExceptionTrackingOfChildProcesses),
        TRTE_FWENUM_MEMBER(ERtePolicyID, eDisableLogRDConsoleSink),
        TRTE_FWENUM_MEMBER(ERtePolicyID, eEnableLogRDFileSink),
        TRTE_FWENUM_MEMBER(ERtePolicyID, eEnableLogRDTcpSink),
    };
};
static_assert(fwenum::HasUniqueValues<ERtePolicyID>());

template <>
struct FwEnumTraits<ELineEnding> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ELineEnding, NOLE),
        TRTE_FWENUM_MEMBER(ELineEnding, LF),
        TRTE_FWENUM_MEMBER(ELineEnding, CR),
        TRTE_FWENUM_MEMBER(ELineEnding, CRLF),
    };
};
static_assert(fwenum::HasUniqueValues<ELineEnding>());

// Bits of the run-time policy mask: one per public policy, plus the internal
// default auto-stop bit.
enum class EFwRtePolicyID : std::uint32_t {
    bfEnableAutoStopByDefault = 0x80000000u,
#define TRTE_RTE_BIT(m) (std::uint32_t{1} << static_cast<unsigned>(ERtePolicyID::m))
    bfEnableAutoStop = TRTE_RTE_BIT(eEnableAutoStop),
    bfEnableForcedAutoStop = TRTE_RTE_BIT(eEnableForcedAutoStop),
    bfEnableTerminalMode = TRTE_RTE_BIT(eEnableTerminalMode),
    bfDisableSubSysXMsg = TRTE_RTE_BIT(eDisableSubSystemMessaging),
    bfDisableSubSysXMP = TRTE_RTE_BIT(eDisableSubSystemMultiProcessing),
    bfDisableSubSysXMPXcpTracking = TRTE_RTE_BIT(eDisableExceptionTrackingOfChildProcesses),
    bfDisableLogRDConsoleSink = TRTE_RTE_BIT(eDisableLogRDConsoleSink),
    bfEnableLogRDFileSink = TRTE_RTE_BIT(eEnableLogRDFileSink),
    bfEnableLogRDTcpSink = TRTE_RTE_BIT(eEnableLogRDTcpSink),
#undef TRTE_RTE_BIT
};

template <>
struct FwEnumTraits<EFwRtePolicyID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EFwRtePolicyID, bfEnableAutoStopByDefault),
        TRTE_FWENUM_MEMBER(EFwRtePolicyID, bfEnableAutoStop),
        TRTE_FWENUM_MEMBER(EFwRtePolicyID, bfEnableForcedAutoStop),
        TRTE_FWENUM_MEMBER(EFwRtePolicyID, bfEnableTerminalMode),
        TRTE_FWENUM_MEMBER(EFwRtePolicyID, bfDisableSubSysXMsg),
        TRTE_FWENUM_MEMBER(EFwRtePolicyID, bfDisableSubSysXMP),
        TRTE_FWENUM_MEMBER(EFwRtePolicyID, bfDisableSubSysXMPXcpTracking),
        TRTE_FWENUM_MEMBER(EFwRtePolicyID, bfDisableLogRDConsoleSink),
        TRTE_FWENUM_MEMBER(EFwRtePolicyID, bfEnableLogRDFileSink),
        TRTE_FWENUM_MEMBER(EFwRtePolicyID, bfEnableLogRDTcpSink),
    };
};
static_assert(fwenum::HasUniqueValues<EFwRtePolicyID>());
static_assert([] {
    for (const auto& m : FwEnumTraits<ERtePolicyID>::kMembers) {
        if (fwenum::ToInt(m.value) >= 31) return false;
    }
    return true;
}());

// The single-bit flag of a public policy; none for a value that is no member.
[[nodiscard]] std::optional<EFwRtePolicyID> FromFwRtePolicyID(ERtePolicyID policyID_) noexcept;

// Log file of the file sink: drops one trailing line feed of each message
// before the logger adds its own. Any thread.
class RDFileHandler {
public:
    explicit RDFileHandler(std::shared_ptr<FileLogger> logger_);
    void emit(std::string_view msg_);
    bool Flush();
    void Close();
    [[nodiscard]] const std::string& filePath() const;
    // The file logger it writes through (the log-delivery service's file sink writes to it directly).
    [[nodiscard]] const std::shared_ptr<FileLogger>& logger() const noexcept { return lg_; }

private:
    const std::shared_ptr<FileLogger> lg_;
};

// Settings of one log-redirection sink, file or TCP; immutable. The file
// sink's record owns its log file (closed when the last holder lets go).
class RDSinkConfig {
public:
    explicit RDSinkConfig(bool bFileSink_, std::optional<std::string> filePath_ = std::nullopt,
                          std::optional<std::string> fileMode_ = std::nullopt,
                          std::shared_ptr<RDFileHandler> pyLogger_ = nullptr,
                          std::optional<std::string> ipAddr_ = std::nullopt,
                          std::optional<std::int64_t> port_ = std::nullopt,
                          std::optional<std::string> lineEnding_ = std::nullopt);

    bool isTcpSinkConfig() const noexcept { return !bF_; }
    bool isFileSinkConfig() const noexcept { return bF_; }
    const std::optional<std::string>& filePath() const noexcept { return fp_; }
    const std::optional<std::string>& fileMode() const noexcept { return fm_; }
    const std::shared_ptr<RDFileHandler>& pyLogger() const noexcept { return pl_; }
    const std::optional<std::string>& ip() const noexcept { return ip_; }
    const std::optional<std::int64_t>& port() const noexcept { return pt_; }
    const std::optional<std::string>& lineEnding() const noexcept { return le_; }

private:
    const bool bF_;
    const std::optional<std::string> fp_;
    const std::optional<std::string> fm_;
    const std::shared_ptr<RDFileHandler> pl_;
    const std::optional<std::string> ip_;
    const std::optional<std::int64_t> pt_;
    const std::optional<std::string> le_;
};

// Read-only view of the run-time configuration. Any thread.
class IFwRuntimeConfig : public IFwRuntimeConfigView {
public:
    virtual std::string str() const = 0;
    virtual bool _isAutoStopEnabled() const = 0;
    virtual bool _isForcedAutoStopEnabled() const = 0;
    virtual bool _isTerminalModeEnabled() const = 0;
    virtual bool _isLogRDFileSinkEnabled() const = 0;
    virtual bool _isLogRDTcpSinkEnabled() const = 0;
};

// What the log-record delivery service reads of its sinks. Any thread.
class IRDSinkSettingsView {
public:
    virtual ~IRDSinkSettingsView() = default;
    virtual bool _isLogRDConsoleSinkDisabled() const = 0;
    virtual bool _isLogRDFileSinkEnabled() const = 0;
    virtual bool _isLogRDTcpSinkEnabled() const = 0;
    virtual std::shared_ptr<const RDSinkConfig> _rdFileSinkConfig() const = 0;
    virtual std::shared_ptr<const RDSinkConfig> _rdTcpSinkConfig() const = 0;
};

// Sink parameters of a policy request (used by the two sink policies only).
struct RDSinkArgs {
    std::optional<std::string> fwrdFileSinkPath_ = std::nullopt;
    std::string fwrdFileSinkEncoding_ = "utf-8";
    bool fwrdFileSinkAppend_ = false;
    std::optional<std::string> fwrdTcpSinkIpAddr_ = std::nullopt;
    std::optional<std::int64_t> fwrdTcpSinkPort_ = std::nullopt;
    ELineEnding fwrdTcpSinkLineEnding_ = ELineEnding::NOLE;
};

// The policies of one request: none, one identifier, or a list.
class RtePolicyArg {
public:
    RtePolicyArg(std::nullopt_t = std::nullopt) {}
    RtePolicyArg(ERtePolicyID policy_) : l_{policy_}, bSingle_(true) {}
    RtePolicyArg(std::vector<ERtePolicyID> list_) : l_(std::move(list_)) {}
    RtePolicyArg(std::initializer_list<ERtePolicyID> list_) : l_(list_) {}
    const std::vector<ERtePolicyID>& items() const noexcept { return l_; }
    // A single identifier that is a member, or a list with an element.
    bool namesPolicy() const noexcept;

private:
    std::vector<ERtePolicyID> l_;
    bool bSingle_ = false;
};

class FwRuntimeConfig final : public AbsSlotsObject, public IFwRuntimeConfig, public IRDSinkSettingsView {
    struct Key {};

public:
    explicit FwRuntimeConfig(Key);

    // Any thread. The one registered configuration, made on first use; with
    // bFreeze_ it is frozen (no later request changes it).
    static std::shared_ptr<FwRuntimeConfig> _GetInstance(bool bFreeze_ = false);
    // Any thread. Opens a frozen configuration again, for the start that froze
    // it and was then refused: the application may correct it and start again.
    // From then on a sink request for a sink that is set is taken: one with
    // the same settings leaves the sink as it is, one with others replaces it
    // (a log file the replaced sink's request made is removed while empty).
    // The same file under another name, and a new name made up in the same
    // directory while the file made there still has its name, are the same
    // settings.
    void _Unfreeze();
    // Any thread; the start, before the run's first line reaches the file
    // sink. When the sink's file no longer has its name (deleted since its
    // request), makes it again: a named file at its name, a made-up one under
    // a new made-up name. Answers the line that says so, none when the file
    // has its name (or there is no file sink).
    static std::optional<std::string> _RenewGoneLogFile();
    // Tests only: fn_ runs in each file sink request, under the
    // configuration's lock, before the log file is opened; null removes it.
    static void _SetFileOpenHookForTests(void (*fn_)());

    // Any thread. Apply the policies to the configuration; answers it on every
    // path. A refusal records its message (the configuration turns invalid)
    // and reports it with a code; nothing is committed, sinks opened by the
    // request are closed again.
    static std::shared_ptr<FwRuntimeConfig> _ConfigureRtePolicy(const RtePolicyArg& fwrtePolicy_,
                                                                const RDSinkArgs& sinkArgs_ = {});
    // Any thread. Configures one sink alone (no policy bit is set).
    static std::shared_ptr<FwRuntimeConfig> _ConfigureRDSink(ERtePolicyID fwrtePolicy_,
                                                             const RDSinkArgs& sinkArgs_ = {});

    // Any thread; every query answers false once cleaned up.
    std::string str() const override { return ToString(); }
    bool _isValid() const override;
    bool _isFrozen() const;
    bool _isRteCfgFrozen() const override { return _isFrozen(); }
    bool _isAutoStopEnabled() const override;
    bool _isAutoStopEnabledByDefault() const;
    bool _isForcedAutoStopEnabled() const override;
    bool _isTerminalModeEnabled() const override;
    bool _isSubSystemMessagingDisabled() const override;
    bool _isSubSystemMultiProcessingDisabled() const override;
    bool _isExceptionTrackingOfChildProcessesDisabled() const override;
    bool _isLogRDConsoleSinkDisabled() const override;
    bool _isLogRDFileSinkEnabled() const override;
    bool _isLogRDTcpSinkEnabled() const override;
    bool _isLogRDActiveServiceRequired() const override;
    std::shared_ptr<const RDSinkConfig> _rdFileSinkConfig() const override;
    std::shared_ptr<const RDSinkConfig> _rdTcpSinkConfig() const override;
    // The recorded message of the last refusal, if any.
    std::optional<std::string> _lastError() const override;

    // A public identifier is converted first; a cast value that is no member is false.
    bool IsRtePolicySet(ERtePolicyID rtePolicyID_) const;
    bool IsRtePolicySet(EFwRtePolicyID rtePolicyID_) const;

protected:
    void _CleanUp() override;
    std::optional<std::string> _ToString() const override;

private:
    struct Request_;
    void ConfigureRDSink_(Request_& rq_, ERtePolicyID policy_, const RDSinkArgs& args_);  // l_ held
    void SetUpFileSink_(Request_& rq_, const RDSinkArgs& args_);                          // l_ held
    void SetUpTcpSink_(Request_& rq_, const RDSinkArgs& args_);                           // l_ held
    // The set sink of policy_ has the settings of args_.
    bool IsSameSink_(bool bFile_, const RDSinkArgs& args_) const;                         // l_ held
    // Stores the sinks of a request that is taken.
    void CommitSinks_(Request_& rq_);                                                     // l_ held
    void Refuse_(Request_& rq_, EFwErrorCode code_, std::string msg_);                    // l_ held
    bool IsFrozen_() const;                                                               // l_ held
    void MirrorMask_();                                                                   // l_ held

    // Lives as long as the object, so a late holder may still take it.
    mutable std::recursive_mutex l_;
    std::optional<EFwRtePolicyID> bm_;                   // policy mask, none once cleaned up; guarded by l_
    std::atomic<std::int64_t> bmA_{-1};                  // bm_ for readers without l_ (-1: none); stored under l_
    std::atomic<bool> bF_{false};                        // frozen flag
    bool bXMsgOffSet_ = false;                           // a request stored the messaging mirror; guarded by l_
    std::shared_ptr<const RDSinkConfig> fc_;             // file sink; guarded by l_
    std::shared_ptr<const RDSinkConfig> tc_;             // TCP sink; guarded by l_
    std::optional<std::string> m_;                       // last refusal; guarded by l_
    bool bCorrecting_ = false;                           // a start was refused: set sinks may be replaced; guarded by l_
    // Where the file sink's log file came from.
    struct FileOrigin_ {
        FileId file;                // the open log file
        std::optional<FileId> dir;  // the directory its name was made up in; none for a named file
        bool bMade = false;         // its request created the file at the sink's path
    };
    std::optional<FileOrigin_> fo_;  // of fc_; guarded by l_
};

}  // namespace trte
