#pragma once

// Framework configuration record and life-cycle dependency manager. The
// dependency manager is built once per start by the life-cycle set-up (on the
// thread running it): start options, start banner, configuration record,
// subsystem configuration and deputy supervisor, first scope step. Scope steps
// and the owner clean-up run on that thread too; the queries may be asked from
// any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class FwStartPolicy;
class FwStartOptionsImpl;
class FwStartConfig;
class SSConfigSupervisor;
class SSDeputySupervisor;

// The framework configuration of one run: core directory, start options and
// start configuration. Read-only once built; any thread may query it.
class FwConfig : public ProtAbsSlotsObject {
public:
    // Made by Create. Never throws for a failed check: a missing core or
    // configuration directory (FE_00903 / FE_00904, then FE_00902) or invalid
    // start options give an invalid, cleaned-up record.
    FwConfig(CtorKey key_, std::optional<std::int64_t> ppass_);
    [[nodiscard]] static std::shared_ptr<FwConfig> Create(std::optional<std::int64_t> ppass_,
                                                          const std::shared_ptr<FwStartPolicy>& suPolicy_,
                                                          const std::shared_ptr<FwStartOptionsImpl>& fwSOpt_);

    // Any thread, as the queries below.
    [[nodiscard]] bool isValid() const { return s_.Get() != nullptr; }
    [[nodiscard]] std::optional<std::string> fwCoreDirPath() const;
    [[nodiscard]] std::shared_ptr<FwStartOptionsImpl> fwStartOptions() const;
    [[nodiscard]] std::shared_ptr<FwStartConfig> fwStartConfig() const;
    // Relative path of the configuration directory below the core directory,
    // as fetched by the latest construction; none before the first one.
    [[nodiscard]] static std::optional<std::string> _CfgDirRelPath();

protected:
    // The empty text while valid, none otherwise.
    std::optional<std::string> _ToString() const override;
    // Cleans up the start options and the start configuration.
    void _CleanUpByOwnerRequest() override;

private:
    void Init_(const std::shared_ptr<FwStartPolicy>& suPolicy_, const std::shared_ptr<FwStartOptionsImpl>& fwSOpt_);
    std::optional<std::string> FindCoreDir_(const std::shared_ptr<FwStartPolicy>& suPolicy_) const;

    struct State_ {
        std::string cdp;                         // core directory path
        std::shared_ptr<FwStartOptionsImpl> so;  // start options
        std::shared_ptr<FwStartConfig> suc;      // start configuration
    };
    SharedSlot<const State_> s_;  // null: invalid
};

// The life-cycle dependency manager, one registered per process.
class LcDepManager : public ProtAbsSlotsObject {
public:
    // Replaces the deputy supervisor's scope switch (null: the supervisor's
    // own). Tests only, while no life cycle runs.
    using ScopeSwitch = std::function<bool(ELcScope tgtScope_, ELcScope srcScope_, bool bForceReinject_,
                                           bool bFinalize_)>;

    // Made by Create. Never throws for a failed step: the failure is recorded
    // as a set-up failure and the manager is invalid (lcScope none). A null
    // policy or warden counts as one of the wrong type (FE_LCSF_026 / 027).
    LcDepManager(CtorKey key_, std::optional<std::int64_t> ppass_);
    [[nodiscard]] static std::shared_ptr<LcDepManager> Create(std::optional<std::int64_t> ppass_,
                                                              const std::shared_ptr<FwStartPolicy>& suPolicy_,
                                                              const std::shared_ptr<ILcWarden>& lcWarden_,
                                                              const std::vector<std::string>& startOptions_);

    // Any thread. The registered manager, or null.
    [[nodiscard]] static std::shared_ptr<LcDepManager> _GetInstance();
    // Any thread. The start preamble, built afresh.
    [[nodiscard]] static std::string _StartPreamble();
    static void _SetScopeSwitchForTests(ScopeSwitch fn_);

    // Any thread, as the queries below.
    [[nodiscard]] std::optional<ELcScope> lcScope() const;
    [[nodiscard]] std::shared_ptr<FwConfig> fwConfig() const;
    [[nodiscard]] std::shared_ptr<SSConfigSupervisor> subsystemConfigSupervisor() const;
    // Why the start options were refused, when they failed the construction.
    [[nodiscard]] const std::optional<std::string>& _optionsRefusal() const { return why_; }

    // Life-cycle thread. One step up or down, or a re-entry with one of the
    // flags; OK or NOK, never throws.
    [[nodiscard]] EExecutionCmdID UpdateLcScope(ELcScope tgtScope_, bool bForceReinject_ = false,
                                                bool bFinalize_ = false);

protected:
    // None when invalid.
    std::optional<std::string> _ToString() const override;
    // Withdraws the registration of this very manager, then cleans up what it owns.
    void _CleanUpByOwnerRequest() override;

private:
    struct State_ {
        std::int64_t h = 0;  // own pass key
        std::weak_ptr<ILcWarden> g;  // used, not owned
        std::shared_ptr<FwConfig> c;             // framework configuration
        std::shared_ptr<SSConfigSupervisor> sc;  // supervisor subsystem's configuration
        std::shared_ptr<SSDeputySupervisor> sd;  // supervisor subsystem's deputy
    };
    static constexpr std::int32_t kNoScope = -1;

    void Init_(const std::shared_ptr<LcDepManager>& self_, const std::shared_ptr<FwStartPolicy>& suPolicy_,
               const std::shared_ptr<ILcWarden>& lcWarden_, const std::vector<std::string>& startOptions_);
    void Sequence_(const std::shared_ptr<LcDepManager>& self_, const std::shared_ptr<FwStartPolicy>& suPolicy_,
                   const std::shared_ptr<ILcWarden>& lcWarden_, const std::vector<std::string>& startOptions_);
    std::shared_ptr<FwStartOptionsImpl> StartOptions_(std::int64_t lcDMH_, const std::shared_ptr<FwStartPolicy>& sup_,
                                                      const std::vector<std::string>& startOptions_);
    std::shared_ptr<FwConfig> Config_(std::int64_t lcDMH_, const std::shared_ptr<FwStartPolicy>& sup_,
                                      const std::shared_ptr<FwStartOptionsImpl>& fwSOpt_);
    std::shared_ptr<ILcStatus> Status_(const State_& st_) const;

    SharedSlot<const State_> s_;                // null: invalid
    std::atomic<std::int32_t> sc_{kNoScope};    // current scope, kNoScope: none
    std::optional<std::string> why_;            // set by the construction only
};

}  // namespace trte
