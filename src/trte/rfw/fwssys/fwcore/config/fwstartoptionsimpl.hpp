#pragma once

// Start options of the run time: the application's list of option strings,
// filtered and parsed by one argument parser shared by the process, and the
// questions the start-up asks about them (log levels, log switches, start
// preamble). The option table, the shared parser and its usage text are
// class-wide, built once under one class lock that also covers each parse
// with its error read and clear. An instance is immutable after construction
// until its owner cleans it up; any thread may query it.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte {

class FwStartPolicy;

enum class EFwStartOptionID : std::int32_t {
    eUserLogLevel = 0,
    eFwLogLevel,
    eDisableLogTimestamp,
    eDisableLogHighlighting,
    eDisableLogCallstack,
    eSuppressStartPreamble,
};

template <>
struct FwEnumTraits<EFwStartOptionID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(EFwStartOptionID, eUserLogLevel),
                                            TRTE_FWENUM_MEMBER(EFwStartOptionID, eFwLogLevel),
                                            TRTE_FWENUM_MEMBER(EFwStartOptionID, eDisableLogTimestamp),
                                            TRTE_FWENUM_MEMBER(EFwStartOptionID, eDisableLogHighlighting),
                                            TRTE_FWENUM_MEMBER(EFwStartOptionID, eDisableLogCallstack),
                                            TRTE_FWENUM_MEMBER(EFwStartOptionID, eSuppressStartPreamble)};
};
static_assert(fwenum::HasUniqueValues<EFwStartOptionID>());

// Description of one start option. A plain value: one thread at a time.
class FwStartOptionSpec {
public:
    // No choices; checks nothing. A null default is none.
    FwStartOptionSpec(std::string name_, Value default_, std::string help_, bool bSupported_ = true)
        : n_(std::move(name_)), h_(std::move(help_)), d_(std::move(default_)), bS_(bSupported_) {}

    [[nodiscard]] bool isSupported() const { return bS_; }
    void SetIsSupported(bool bSupported_) { bS_ = bSupported_; }
    [[nodiscard]] const std::string& optionName() const { return n_; }
    [[nodiscard]] const std::string& optionHelp() const { return h_; }
    [[nodiscard]] const Value& optionDefault() const { return d_; }
    // None: the value is not restricted.
    [[nodiscard]] const std::optional<std::vector<std::string>>& optionChoices() const { return c_; }
    void SetOptionChoices(std::optional<std::vector<std::string>> choices_) { c_ = std::move(choices_); }

private:
    std::string n_;                              // name registered with the parser
    std::string h_;                              // help text
    Value d_;                                    // default
    bool bS_;                                    // supported
    std::optional<std::vector<std::string>> c_;  // choices
};

class FwStartOptionsImpl : public ProtAbsSlotsObject {
public:
    // Option ID value to its record, in ID order.
    using OptionSpecTable = std::map<std::int32_t, FwStartOptionSpec>;

    // Made by Create. Never throws for bad input: a missing option table or
    // parser, a blank item (UE_00189) or a failed parse (UE_00190, UE_00191)
    // give an invalid instance. startOptions_ none is an empty list; items are
    // stripped, and the first item starting with "#" ends the list.
    // startupPolicy_ is consulted only while the shared parser does not exist.
    FwStartOptionsImpl(CtorKey key_, std::optional<std::int64_t> ppass_,
                       const std::shared_ptr<FwStartPolicy>& startupPolicy_,
                       const std::optional<std::vector<std::string>>& startOptions_);
    [[nodiscard]] static std::shared_ptr<FwStartOptionsImpl> Create(
        std::optional<std::int64_t> ppass_, const std::shared_ptr<FwStartPolicy>& startupPolicy_,
        const std::optional<std::vector<std::string>>& startOptions_);

    // Any thread. Usage text of the shared parser; none until it exists.
    [[nodiscard]] static std::optional<std::string> _GetUsage();
    // Any thread. Names of the unsupported options; none when all are supported.
    [[nodiscard]] static std::optional<std::vector<std::string>> _GetUnsupportedOptionsNameList();

    // Any thread, as every query below; an invalid instance answers false or none.
    [[nodiscard]] bool _isValid() const { return s_.Get() != nullptr; }
    [[nodiscard]] bool _isLogTimestampDisabled() const;
    [[nodiscard]] bool _isLogHighlightingDisabled() const;
    [[nodiscard]] bool _isLogCallstackDisabled() const;
    // True as well whenever the framework level is silent.
    [[nodiscard]] bool _isSuppressStartPreambleEnabled() const;
    [[nodiscard]] bool _isUserSuppressFwWarningsEnabled() const { return false; }
    // Level names as given, not decoded.
    [[nodiscard]] std::optional<std::string> _userLogLevel() const;
    [[nodiscard]] std::optional<std::string> _fwLogLevel() const;
    // True in every state: release mode comes from the start-up policy.
    [[nodiscard]] bool _isReleaseModeEnabled() const { return true; }
    // A copy of the accepted option strings.
    [[nodiscard]] std::optional<std::vector<std::string>> _fwStartOptionsList() const;
    // True when the framework level does not enclose eWarning.
    [[nodiscard]] bool _IsSilentFwLogLevel() const;
    // Why an invalid instance refused the start options, in one line (the
    // options and the parser's message, no usage); none otherwise.
    [[nodiscard]] const std::optional<std::string>& _refusal() const { return why_; }
    // Whether the framework level encloses loglevl_.
    [[nodiscard]] bool _IsFwLogLevelEnabled(ELogLevel loglevl_) const;

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUpByOwnerRequest() override;

private:
    friend struct FwStartOptionsImplTestAccess;

    struct State_ {
        std::vector<std::string> ao;  // accepted items
        std::optional<std::string> userLevel;
        std::optional<std::string> fwLevel;
        bool bNoTimestamp = false;
        bool bNoHighlighting = false;
        bool bNoCallstack = false;
        bool bSuppressPreamble = false;
    };

    // A report to make once the class lock is given back.
    struct Report_ {
        bool bSetupFailure;  // else a user error
        EFwErrorCode code;
        std::optional<std::string> msg;
        std::optional<std::string> why = std::nullopt;  // a user error's cause in one line; none: msg
    };
    using Reports_ = std::vector<Report_>;
    static void Emit_(const Reports_& reps_);

    // The callers of the five functions below hold the class lock (which
    // lives in the source file, so the analysis cannot see it); none of them
    // takes it again. Reports are collected, to be made after the lock.
    // The option table, built on the first call with a valid policy; null on failure.
    static const OptionSpecTable* GetOptionsSpecTable_(const FwStartPolicy* startupPolicy_,
                                                       Reports_& reps_) TRTE_NO_THREAD_SAFETY_ANALYSIS;
    static FwStartOptionSpec* GetOptionSpec_(EFwStartOptionID optID_, Reports_& reps_) TRTE_NO_THREAD_SAFETY_ANALYSIS;
    using DefaultArg_ = std::variant<std::monostate, EFwTxtID, bool>;
    static const OptionSpecTable* AddOption_(EFwStartOptionID optID_, bool bSupported_, EFwTxtID helpID_,
                                             const DefaultArg_& default_,
                                             Reports_& reps_) TRTE_NO_THREAD_SAFETY_ANALYSIS;
    static bool BuildParser_(Reports_& reps_) TRTE_NO_THREAD_SAFETY_ANALYSIS;
    static std::optional<State_> Parse_(const std::vector<std::string>& ao_,
                                        Reports_& reps_) TRTE_NO_THREAD_SAFETY_ANALYSIS;

    // Locked look-ups with their reports made, for the tests.
    static std::optional<OptionSpecTable> OptionsSpecTable_(const FwStartPolicy* startupPolicy_);
    static std::optional<FwStartOptionSpec> OptionSpec_(EFwStartOptionID optID_);
    static std::optional<std::map<std::int32_t, std::string>> OptionNameTable_();

    static std::optional<std::vector<std::string>> Filter_(const std::optional<std::vector<std::string>>& opts_,
                                                           Reports_& reps_);

    SharedSlot<const State_> s_;  // null: invalid
    std::optional<std::string> why_;  // set by the construction only
};

}  // namespace trte
