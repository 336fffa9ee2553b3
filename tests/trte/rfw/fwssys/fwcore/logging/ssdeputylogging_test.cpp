/*
 * Drives a logging deputy through changes of lifecycle scope and checks what it passes on: the
 * command for the log manager, caught by an injected callback, and the settings that LogConfig and
 * TavException show afterwards. Fixture builds the policy, options, configuration, record and
 * deputy, and cleans up the last two. The table test runs its rows on a single deputy, so a row
 * starts from the state that the row before it left.
 */
#include "trte/rfw/fwssys/fwcore/logging/ssdeputylogging.hpp"

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartoptionsimpl.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwsubsyscfg.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"

namespace trte {
namespace {

using S = ELcScope;
using testsupport::Codes;
constexpr std::int64_t kPass = 57;

// Members are built in the order of declaration, and later ones take earlier ones as arguments, so
// pol, opts and cfg must stay above rec.
struct Fixture {
    std::shared_ptr<FwStartPolicy> pol = FwStartPolicy::Create(kPass);
    std::shared_ptr<FwStartOptionsImpl> opts = FwStartOptionsImpl::Create(kPass, pol, std::vector<std::string>{});
    std::shared_ptr<FwStartConfig> cfg = FwStartConfig::Create(kPass, pol, opts);
    std::shared_ptr<SSConfigLogging> rec = ProtAbsSlotsObject::Create<SSConfigLogging>(kPass, pol, cfg);
    std::shared_ptr<SSDeputyLogging> dep = ProtAbsSlotsObject::Create<SSDeputyLogging>(kPass);
    std::vector<EDepInjCmd::Enum> lmCmds;

    Fixture() {
        SSDeputyLogging::_SetLogMngrInjection([this](EDepInjCmd c_) { lmCmds.push_back(c_); });
    }
    ~Fixture() {
        // The callback is static and holds this, so it is removed before the fixture goes; a later
        // call would otherwise write to a destroyed lmCmds.
        SSDeputyLogging::_SetLogMngrInjection(nullptr);
        dep->CleanUpByOwnerRequest(kPass);
        rec->CleanUpByOwnerRequest(kPass);
    }
};

TEST(SSDeputyLogging, CallsPerCommand) {
    struct Case {
        const char* name;
        S tgt, src;
        bool bForce, bFin;
        std::vector<EDepInjCmd::Enum> lm;  // log manager's commands
        bool bHandsOver;                   // the other eight entities were handed over
    };
    // The order matters: eIdle to ePreIPC injects, the same scope with bForce injects again, the
    // same scope with bFin finalizes without a log manager command, and going back to eIdle
    // de-injects.
    const std::vector<Case> cases = {
        {"inject", S::ePreIPC, S::eIdle, false, false, {EDepInjCmd::eInject}, true},
        {"re-inject", S::ePreIPC, S::ePreIPC, true, false, {EDepInjCmd::eReInject}, true},
        {"finalize", S::ePreIPC, S::ePreIPC, false, true, {}, false},
        {"de-inject", S::eIdle, S::ePreIPC, false, false, {EDepInjCmd::eDeInject}, false},
    };
    Fixture f;
    ASSERT_EQ(f.dep->deputyID(), ESubSysID::eLogging);
    ASSERT_EQ(f.dep->highestScope(), S::ePreIPC);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.lmCmds.clear();
        (void)LogUniqueID::_GetNextUniqueID();
        (void)LogUniqueID::_GetNextUniqueID();
        vlogapi::ReportCapture cap;
        EXPECT_TRUE(f.dep->ProcLcScopeUpdateRequest(c.tgt, c.src, f.rec.get(), c.bForce, c.bFin));
        EXPECT_TRUE(Codes(cap).empty());
        EXPECT_EQ(f.lmCmds, c.lm);
        // Two IDs were drawn above, so the next one is 1 only if the hand-over restarted the
        // count.
        EXPECT_EQ(LogUniqueID::_GetNextUniqueID() == 1, c.bHandsOver);
        if (c.bHandsOver) {
            const bool bR = f.pol->_isReleaseModeEnabled();
            const LogConfig lc;
            EXPECT_EQ(lc.isReleaseModeEnabled(), bR);
            EXPECT_EQ(lc.isVSystemExistEnabled(), !bR);
            EXPECT_EQ(lc.logLevel(), f.rec->fwLogLevel());
            EXPECT_EQ(lc.userLogLevel(), f.rec->userLogLevel());
            EXPECT_EQ(TavException::_IsReleaseMode(), f.rec->isTavExceptionReleaseModeEnabled());
        }
    }
    EXPECT_EQ(f.dep->_deputyState(), LcSubSysDeputy::ELcSubSysDeputyState::eDeInjected);
}

TEST(SSDeputyLogging, RefusesBadCommandAndForeignRecord) {
    Fixture f;
    auto ipc = ProtAbsSlotsObject::Create<SSConfigIPC>(kPass, f.pol, f.cfg);
    {
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(f.dep->ProcLcScopeUpdateRequest(S::ePreIPC, S::ePreIPC, ipc.get(), false, true));
        EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::VFE_00469});
        EXPECT_TRUE(f.dep->isDeputyFailed());
    }
    {
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(f.dep->ProcLcScopeUpdateRequest(S::ePreIPC, S::eIdle, nullptr));
        EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::VFE_00469});
        // The list is not cleared between the two calls, so this covers both refusals.
        EXPECT_TRUE(f.lmCmds.empty());
    }
    ipc->CleanUpByOwnerRequest(kPass);
}

}  // namespace
}  // namespace trte
