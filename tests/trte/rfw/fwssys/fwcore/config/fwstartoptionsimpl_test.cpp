#include "trte/rfw/fwssys/fwcore/config/fwstartoptionsimpl.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"

namespace trte {

struct FwStartOptionsImplTestAccess {
    static auto Table(const FwStartPolicy* p_) { return FwStartOptionsImpl::OptionsSpecTable_(p_); }
    static auto Spec(EFwStartOptionID id_) { return FwStartOptionsImpl::OptionSpec_(id_); }
    static auto Names() { return FwStartOptionsImpl::OptionNameTable_(); }
};

namespace {

using Access = FwStartOptionsImplTestAccess;
using Items = std::vector<std::string>;
constexpr std::int64_t kPass = 77;

std::size_t CountOf(const vlogapi::ReportCapture& cap_, EFwErrorCode c_) {
    const auto codes = testsupport::Codes(cap_);
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), c_));
}

std::optional<std::string> MessageOf(const vlogapi::ReportCapture& cap_, EFwErrorCode c_) {
    for (const auto& r : cap_.Records())
        if (r.errCode == c_) return r.msg;
    return std::nullopt;
}

void ExpectInvalid(const FwStartOptionsImpl& o_) {
    EXPECT_FALSE(o_._isValid());
    EXPECT_TRUE(o_._isReleaseModeEnabled());
    EXPECT_FALSE(o_._isUserSuppressFwWarningsEnabled());
    EXPECT_FALSE(o_._isLogTimestampDisabled());
    EXPECT_FALSE(o_._isLogHighlightingDisabled());
    EXPECT_FALSE(o_._isLogCallstackDisabled());
    EXPECT_FALSE(o_._isSuppressStartPreambleEnabled());
    EXPECT_FALSE(o_._IsSilentFwLogLevel());
    EXPECT_FALSE(o_._IsFwLogLevelEnabled(ELogLevel::eFatal));
    EXPECT_FALSE(o_._userLogLevel().has_value());
    EXPECT_FALSE(o_._fwLogLevel().has_value());
    EXPECT_FALSE(o_._fwStartOptionsList().has_value());
    EXPECT_EQ(o_.ToString(), "");  // the hook answers none
}

TEST(FwStartOptionsImpl, OptionTableIsBuiltOnceFromAValidPolicy) {
    vlogapi::ReportCapture cap;
    ASSERT_TRUE(LcFailure::IsLcErrorFree());
    auto bad = FwStartPolicy::Create(kPass);
    bad->CleanUpByOwnerRequest(kPass);

    // No policy, then an invalid one: a set-up failure each time, nothing cached.
    EXPECT_FALSE(Access::Table(nullptr).has_value());
    EXPECT_FALSE(Access::Table(bad.get()).has_value());
    EXPECT_FALSE(Access::Names().has_value());
    EXPECT_FALSE(FwStartOptionsImpl::_GetUnsupportedOptionsNameList().has_value());
    EXPECT_FALSE(Access::Spec(EFwStartOptionID::eUserLogLevel).has_value());
    auto opts = FwStartOptionsImpl::Create(kPass, bad, Items{});
    ExpectInvalid(*opts);
    EXPECT_FALSE(FwStartOptionsImpl::_GetUsage().has_value());
    const std::vector<EFwErrorCode> four(4, EFwErrorCode::FE_LCSF_009);
    EXPECT_EQ(testsupport::Codes(cap), four);
    // The first one is the set-up failure of the process.
    EXPECT_FALSE(LcFailure::IsLcErrorFree());
    const auto frc = LcFailure::_GetLcFailure();
    ASSERT_NE(frc, nullptr);
    EXPECT_EQ(std::abs(frc->errorCode().value_or(0)), 4009);
    cap.Clear();

    auto good = FwStartPolicy::Create(kPass);
    const auto t = Access::Table(good.get());
    ASSERT_TRUE(t.has_value());
    struct Row {
        EFwStartOptionID id;
        const char* name;
        Value def;
        bool bChoices;
    };
    const Row rows[] = {
        {EFwStartOptionID::eUserLogLevel, "--log-level", "info", true},
        {EFwStartOptionID::eFwLogLevel, "--fw-log-level", "error", true},
        {EFwStartOptionID::eDisableLogTimestamp, "--disable-log-timestamp", false, false},
        {EFwStartOptionID::eDisableLogHighlighting, "--disable-log-highlighting", false, false},
        {EFwStartOptionID::eDisableLogCallstack, "--disable-log-callstack", false, false},
        {EFwStartOptionID::eSuppressStartPreamble, "--suppress-start-preamble", false, false},
    };
    ASSERT_EQ(t->size(), std::size(rows));
    auto it = t->begin();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(it->first, static_cast<std::int32_t>(r.id));
        const FwStartOptionSpec& s = it->second;
        EXPECT_EQ(s.optionName(), r.name);
        EXPECT_EQ(s.optionDefault(), r.def);
        EXPECT_TRUE(s.isSupported());
        EXPECT_FALSE(s.optionHelp().empty());
        EXPECT_EQ(s.optionChoices().has_value(), r.bChoices);
        if (s.optionChoices()) {
            EXPECT_FALSE(s.optionChoices()->empty());
            for (const auto& w : *s.optionChoices()) {
                EXPECT_FALSE(w.empty());
                EXPECT_TRUE(DecodeLogLevel(w).has_value()) << w;
            }
        }
        EXPECT_EQ(Access::Spec(r.id)->optionName(), r.name);
        EXPECT_EQ(Access::Names()->at(static_cast<std::int32_t>(r.id)), r.name);
        ++it;
    }
    EXPECT_FALSE(FwStartOptionsImpl::_GetUnsupportedOptionsNameList().has_value());

    // Built: later requests answer the same table, with or without a policy.
    EXPECT_EQ(Access::Table(nullptr)->size(), t->size());
    EXPECT_EQ(Access::Table(bad.get())->begin()->second.optionName(), "--log-level");
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(FwStartOptionsImpl, OptionRecordKeepsWhatItIsGiven) {
    FwStartOptionSpec s("--x", Value(), "help");
    EXPECT_TRUE(s.isSupported());
    EXPECT_FALSE(s.optionChoices().has_value());
    EXPECT_TRUE(s.optionDefault().is_null());
    s.SetOptionChoices(Items{"a", "b"});
    EXPECT_EQ(s.optionChoices(), (Items{"a", "b"}));
    EXPECT_EQ(s.optionName(), "--x");
    EXPECT_EQ(s.optionHelp(), "help");
    s.SetIsSupported(false);
    EXPECT_FALSE(s.isSupported());
}

struct OptCase {
    const char* name;
    std::optional<Items> opts;
    std::vector<EFwErrorCode> codes;  // empty: valid
    Items accepted{};
    const char* userLevel = "info";
    const char* fwLevel = "error";
    bool bNoTs = false;
    bool bNoHl = false;
    bool bNoCs = false;
    bool bSilent = true;
    bool bPreamble = true;
};

TEST(FwStartOptionsImpl, ListsAreFilteredParsedAndAnswered) {
    using EC = EFwErrorCode;
    const OptCase cases[] = {
        {"none", std::nullopt, {}},
        {"empty list", Items{}, {}},
        {"framework level info",
         Items{"--fw-log-level", "info"},
         {},
         {"--fw-log-level", "info"},
         "info",
         "info",
         false,
         false,
         false,
         false,
         false},
        {"info level and preamble switch",
         Items{"--fw-log-level=info", "--suppress-start-preamble"},
         {},
         {"--fw-log-level=info", "--suppress-start-preamble"},
         "info",
         "info",
         false,
         false,
         false,
         false,
         true},
        {"switches",
         Items{"--disable-log-timestamp", "--disable-log-highlighting", "--disable-log-callstack"},
         {},
         {"--disable-log-timestamp", "--disable-log-highlighting", "--disable-log-callstack"},
         "info",
         "error",
         true,
         true,
         true},
        {"stripped items", Items{"  --log-level ", " DEBUG\t"}, {}, {"--log-level", "DEBUG"}, "DEBUG"},
        {"stripped switch", Items{"--disable-log-timestamp "}, {}, {"--disable-log-timestamp"}, "info", "error", true},
        {"blank inside an item", Items{"--log-level info"}, {EC::UE_00191}},
        {"double dash ends the options", Items{"--log-level", "debug", "--"}, {}, {"--log-level", "debug", "--"},
         "debug"},
        {"option after the double dash", Items{"--", "--disable-log-timestamp"}, {EC::UE_00191}},
        {"value after the double dash", Items{"--", "info"}, {EC::UE_00191}},
        {"hash item ends the list",
         Items{"--log-level", "trace", "  # rest", "  ", "--bogus"},
         {},
         {"--log-level", "trace"},
         "trace"},
        {"hash item first", Items{"#", "--bogus"}, {}},
        {"blank item", Items{"--log-level", " \t "}, {EC::UE_00189}},
        {"empty item", Items{""}, {EC::UE_00189}},
        {"bad level", Items{"--log-level", "loud"}, {EC::UE_00191}},
        {"missing value", Items{"--fw-log-level"}, {EC::UE_00191}},
        {"unknown option", Items{"--bogus"}, {EC::UE_00191}},
        {"abbreviated option", Items{"--log", "info"}, {EC::UE_00191}},
        {"after the failures", Items{"--log-level", "kpi"}, {}, {"--log-level", "kpi"}, "kpi"},
    };
    auto pol = FwStartPolicy::Create(kPass);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        auto o = FwStartOptionsImpl::Create(kPass, pol, c.opts);
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        if (!c.codes.empty()) {
            ExpectInvalid(*o);
            continue;
        }
        ASSERT_TRUE(o->_isValid());
        EXPECT_EQ(o->_fwStartOptionsList(), c.accepted);
        EXPECT_EQ(o->_userLogLevel(), c.userLevel);
        EXPECT_EQ(o->_fwLogLevel(), c.fwLevel);
        EXPECT_EQ(o->_isLogTimestampDisabled(), c.bNoTs);
        EXPECT_EQ(o->_isLogHighlightingDisabled(), c.bNoHl);
        EXPECT_EQ(o->_isLogCallstackDisabled(), c.bNoCs);
        EXPECT_EQ(o->_IsSilentFwLogLevel(), c.bSilent);
        EXPECT_EQ(o->_isSuppressStartPreambleEnabled(), c.bPreamble);
        EXPECT_TRUE(o->_isReleaseModeEnabled());
        EXPECT_FALSE(o->_isUserSuppressFwWarningsEnabled());
        EXPECT_EQ(o->ToString(), "");
    }
}

TEST(FwStartOptionsImpl, ReportsCarryTheParserMessageAndUsage) {
    auto pol = FwStartPolicy::Create(kPass);
    vlogapi::ReportCapture cap;
    ExpectInvalid(*FwStartOptionsImpl::Create(kPass, pol, Items{"--log-level", "loud"}));
    const auto usage = FwStartOptionsImpl::_GetUsage();
    ASSERT_TRUE(usage.has_value());
    // Every start option the README lists.
    for (const char* o : {"--log-level", "--fw-log-level", "--disable-log-timestamp", "--disable-log-highlighting",
                          "--disable-log-callstack", "--suppress-start-preamble"}) {
        EXPECT_NE(usage->find(std::string("[") + o), std::string::npos) << o << " in " << *usage;
    }
    auto msg = MessageOf(cap, EFwErrorCode::UE_00191);
    ASSERT_TRUE(msg.has_value());
    EXPECT_NE(msg->find("--log-level loud"), std::string::npos);
    EXPECT_NE(msg->find("invalid choice: 'loud'"), std::string::npos);
    // The parser's message ends its line; the usage starts the next one.
    EXPECT_NE(msg->find(")\n" + *usage), std::string::npos) << *msg;

    // An option the parser throws for is reported once, in the same form.
    cap.Clear();
    ExpectInvalid(*FwStartOptionsImpl::Create(kPass, pol, Items{"--bogus"}));
    EXPECT_EQ(testsupport::Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::UE_00191});
    msg = MessageOf(cap, EFwErrorCode::UE_00191);
    ASSERT_TRUE(msg.has_value());
    EXPECT_NE(msg->find("unrecognized arguments: --bogus\n" + *usage), std::string::npos) << *msg;

    cap.Clear();
    ExpectInvalid(*FwStartOptionsImpl::Create(kPass, pol, Items{"ok", "  "}));
    msg = MessageOf(cap, EFwErrorCode::UE_00189);
    ASSERT_TRUE(msg.has_value());
    EXPECT_NE(msg->find(R"(["ok", "  "])"), std::string::npos);
}

TEST(FwStartOptionsImpl, FrameworkLevelEnclosesTheMoreSevereLevels) {
    auto pol = FwStartPolicy::Create(kPass);
    auto def = FwStartOptionsImpl::Create(kPass, pol, std::nullopt);
    EXPECT_TRUE(def->_IsFwLogLevelEnabled(ELogLevel::eFatal));
    EXPECT_TRUE(def->_IsFwLogLevelEnabled(ELogLevel::eError));
    EXPECT_FALSE(def->_IsFwLogLevelEnabled(ELogLevel::eWarning));
    auto info = FwStartOptionsImpl::Create(kPass, pol, Items{"--fw-log-level", "INFO"});
    EXPECT_TRUE(info->_IsFwLogLevelEnabled(ELogLevel::eInfo));
    EXPECT_FALSE(info->_IsFwLogLevelEnabled(ELogLevel::eDebug));
}

TEST(FwStartOptionsImpl, LaterConstructionsReuseTheParser) {
    vlogapi::ReportCapture cap;
    auto pol = FwStartPolicy::Create(kPass);
    auto first = FwStartOptionsImpl::Create(kPass, pol, Items{});
    ASSERT_TRUE(first->_isValid());
    const auto usage = FwStartOptionsImpl::_GetUsage();

    // The policy no longer matters once the parser exists.
    pol->CleanUpByOwnerRequest(kPass);
    auto second = FwStartOptionsImpl::Create(kPass, pol, Items{"--disable-log-callstack"});
    EXPECT_TRUE(second->_isValid());
    EXPECT_TRUE(FwStartOptionsImpl::Create(kPass, nullptr, Items{})->_isValid());
    EXPECT_EQ(FwStartOptionsImpl::_GetUsage(), usage);
    EXPECT_EQ(cap.Count(), 0u);

    // Owner clean-up: a list handed out before is a copy and stays as it was.
    const auto list = second->_fwStartOptionsList();
    second->CleanUpByOwnerRequest(kPass + 1);
    EXPECT_TRUE(second->_isValid());
    second->CleanUpByOwnerRequest(kPass);
    ExpectInvalid(*second);
    EXPECT_EQ(list, Items{"--disable-log-callstack"});
    second->CleanUpByOwnerRequest(kPass);
    EXPECT_TRUE(first->_isValid());
}

TEST(FwStartOptionsImpl, ConstructionsOnTwoThreadsKeepTheirOwnErrors) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [] {
        vlogapi::ReportCapture cap;
        auto pol = FwStartPolicy::Create(kPass);
        constexpr int kRounds = 200;
        std::thread bad([&] {
            for (int i = 0; i < kRounds; ++i) {
                auto o = FwStartOptionsImpl::Create(kPass, pol, Items{"--log-level", "loud"});
                EXPECT_FALSE(o->_isValid());
            }
        });
        for (int i = 0; i < kRounds; ++i) {
            auto o = FwStartOptionsImpl::Create(kPass, pol, Items{"--log-level", "debug"});
            EXPECT_TRUE(o->_isValid());
            EXPECT_EQ(o->_userLogLevel(), "debug");
        }
        bad.join();
        EXPECT_EQ(CountOf(cap, EFwErrorCode::UE_00191), static_cast<std::size_t>(kRounds));
        EXPECT_EQ(cap.Count(), static_cast<std::size_t>(kRounds));
    });
}

}  // namespace
}  // namespace trte
