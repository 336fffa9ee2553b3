#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartoptionsimpl.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"

namespace trte {
namespace {

using Items = std::vector<std::string>;
constexpr std::int64_t kPass = 5;

void ExpectInvalid(const FwStartConfig& c_) {
    EXPECT_FALSE(c_._isValid());
    EXPECT_FALSE(c_._isReleaseModeEnabled());
    EXPECT_FALSE(c_._isSilentFwLogLevel());
    EXPECT_FALSE(c_._isLogTimestampEnabled());
    EXPECT_FALSE(c_._isLogHighlightingEnabled());
    EXPECT_FALSE(c_._isLogCallstackEnabled());
    EXPECT_FALSE(c_._isUserSuppressFwWarningsEnabled());
    EXPECT_FALSE(c_._userLogLevel().has_value());
    EXPECT_FALSE(c_._fwLogLevel().has_value());
    EXPECT_EQ(c_.ToString(), "");
}

TEST(FwStartConfig, ForwardsToPolicyAndOptions) {
    struct Case {
        const char* name;
        Items opts;
        bool bTs, bHl, bCs, bSilent;
        std::optional<ELogLevel> user, fw;
    };
    const Case cases[] = {
        {"defaults", {}, true, true, true, true, ELogLevel::eInfo, ELogLevel::eError},
        {"no time stamp", {"--disable-log-timestamp"}, false, true, true, true, ELogLevel::eInfo, ELogLevel::eError},
        {"no highlighting",
         {"--disable-log-highlighting"},
         true,
         false,
         true,
         true,
         ELogLevel::eInfo,
         ELogLevel::eError},
        {"no call stack", {"--disable-log-callstack"}, true, true, false, true, ELogLevel::eInfo, ELogLevel::eError},
        {"levels in upper case",
         {"--log-level", "DEBUG", "--fw-log-level", "WARNING"},
         true,
         true,
         true,
         false,
         ELogLevel::eDebug,
         ELogLevel::eWarning},
        {"levels in lower case",
         {"--log-level", "trace", "--fw-log-level", "fatal"},
         true,
         true,
         true,
         true,
         ELogLevel::eTrace,
         ELogLevel::eFatal},
    };
    vlogapi::ReportCapture cap;
    auto pol = FwStartPolicy::Create(kPass);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = FwStartConfig::Create(kPass, pol, FwStartOptionsImpl::Create(kPass, pol, c.opts));
        ASSERT_TRUE(cfg->_isValid());
        EXPECT_TRUE(cfg->_isReleaseModeEnabled());
        EXPECT_EQ(cfg->_isLogTimestampEnabled(), c.bTs);
        EXPECT_EQ(cfg->_isLogHighlightingEnabled(), c.bHl);
        EXPECT_EQ(cfg->_isLogCallstackEnabled(), c.bCs);
        EXPECT_EQ(cfg->_isSilentFwLogLevel(), c.bSilent);
        EXPECT_FALSE(cfg->_isUserSuppressFwWarningsEnabled());
        EXPECT_EQ(cfg->_userLogLevel(), c.user);
        EXPECT_EQ(cfg->_fwLogLevel(), c.fw);
        EXPECT_EQ(cfg->ToString(), "");
        const IFwStartConfig& view = *cfg;
        EXPECT_TRUE(view._isValid());
        EXPECT_TRUE(view._isReleaseModeEnabled());
        EXPECT_EQ(view._fwLogLevel(), c.fw);
        EXPECT_EQ(view._userLogLevel(), c.user);
    }
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(FwStartConfig, InvalidPolicyOrOptionsGiveAnInvalidObject) {
    vlogapi::ReportCapture cap;
    auto pol = FwStartPolicy::Create(kPass);
    auto opts = FwStartOptionsImpl::Create(kPass, pol, Items{});
    auto badOpts = FwStartOptionsImpl::Create(kPass, pol, Items{"--bogus"});
    auto badPol = FwStartPolicy::Create(kPass);
    badPol->CleanUpByOwnerRequest(kPass);
    cap.Clear();

    const struct {
        const char* name;
        std::shared_ptr<FwStartPolicy> p;
        std::shared_ptr<FwStartOptionsImpl> o;
    } cases[] = {
        {"invalid policy", badPol, opts},
        {"invalid options", pol, badOpts},
        {"no policy", nullptr, opts},
        {"no options", pol, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = FwStartConfig::Create(kPass, c.p, c.o);
        ExpectInvalid(*cfg);
        cfg->CleanUpByOwnerRequest(kPass);  // spent already: nothing happens
        ExpectInvalid(*cfg);
    }
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(FwStartConfig, OwnerCleanUpLetsGoOfPolicyAndOptions) {
    auto pol = FwStartPolicy::Create(kPass);
    auto opts = FwStartOptionsImpl::Create(kPass, pol, Items{"--disable-log-timestamp"});
    auto cfg = FwStartConfig::Create(kPass, pol, opts);
    cfg->CleanUp();
    cfg->CleanUpByOwnerRequest(kPass + 1);
    EXPECT_TRUE(cfg->_isValid());
    cfg->CleanUpByOwnerRequest(kPass);
    ExpectInvalid(*cfg);
    EXPECT_TRUE(pol->isValid());
    EXPECT_TRUE(opts->_isValid());

    // Validity is decided once: a later clean-up of the policy or the options
    // shows through as their invalid answers.
    auto cfg2 = FwStartConfig::Create(kPass, pol, opts);
    EXPECT_FALSE(cfg2->_isLogTimestampEnabled());
    opts->CleanUpByOwnerRequest(kPass);
    pol->CleanUpByOwnerRequest(kPass);
    EXPECT_TRUE(cfg2->_isValid());
    EXPECT_FALSE(cfg2->_isReleaseModeEnabled());
    EXPECT_TRUE(cfg2->_isLogTimestampEnabled());
    EXPECT_FALSE(cfg2->_fwLogLevel().has_value());
}

}  // namespace
}  // namespace trte
