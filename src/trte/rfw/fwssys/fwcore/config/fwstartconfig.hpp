#pragma once

// Start configuration: the one object through which the run time asks about
// release mode, log levels and log appearance. It forwards each question to
// the start-up policy or the start options it holds. Built in the
// configuration phase; any thread may query it; only its owner cleans it up,
// after which every query gives its invalid answer.
//
// IFwStartConfig is the part the log manager and the life-cycle delegate
// read (validity, release mode, the two levels); tests stand in for it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class FwStartPolicy;
class FwStartOptionsImpl;

// What the log manager reads of the start configuration. Any thread.
class IFwStartConfig {
public:
    virtual ~IFwStartConfig() = default;
    [[nodiscard]] virtual bool _isValid() const = 0;
    // False when invalid.
    [[nodiscard]] virtual bool _isReleaseModeEnabled() const = 0;
    // None when invalid or when the level name names no level.
    [[nodiscard]] virtual std::optional<ELogLevel> _fwLogLevel() const = 0;
    [[nodiscard]] virtual std::optional<ELogLevel> _userLogLevel() const = 0;
};

class FwStartConfig : public ProtAbsSlotsObject, public IFwStartConfig {
public:
    // Made by Create. Valid exactly when the policy is valid and then the
    // options are valid (a null one counts as invalid); logs nothing.
    FwStartConfig(CtorKey key_, std::optional<std::int64_t> ppass_, std::shared_ptr<FwStartPolicy> fwStartPolicy_,
                  std::shared_ptr<FwStartOptionsImpl> fwSOpt_);
    [[nodiscard]] static std::shared_ptr<FwStartConfig> Create(std::optional<std::int64_t> ppass_,
                                                               std::shared_ptr<FwStartPolicy> fwStartPolicy_,
                                                               std::shared_ptr<FwStartOptionsImpl> fwSOpt_);

    // Any thread, as every query below; an invalid object answers false or none.
    [[nodiscard]] bool _isValid() const override { return s_.Get() != nullptr; }
    // The policy's answer.
    [[nodiscard]] bool _isReleaseModeEnabled() const override;
    // The options' answers from here on.
    [[nodiscard]] bool _isSilentFwLogLevel() const;
    [[nodiscard]] bool _isLogTimestampEnabled() const;
    [[nodiscard]] bool _isLogHighlightingEnabled() const;
    [[nodiscard]] bool _isLogCallstackEnabled() const;
    [[nodiscard]] bool _isUserSuppressFwWarningsEnabled() const;
    // The options' level names decoded in any letter case.
    [[nodiscard]] std::optional<ELogLevel> _userLogLevel() const override;
    [[nodiscard]] std::optional<ELogLevel> _fwLogLevel() const override;

protected:
    std::optional<std::string> _ToString() const override;
    // Lets go of the policy and the options; cleans neither up.
    void _CleanUpByOwnerRequest() override;

private:
    struct State_ {
        std::shared_ptr<FwStartPolicy> sup;
        std::shared_ptr<FwStartOptionsImpl> sopt;
    };
    SharedSlot<const State_> s_;  // null: invalid
};

}  // namespace trte
