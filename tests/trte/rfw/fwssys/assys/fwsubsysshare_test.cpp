/*
 * Checks the state that all subsystems share: the policy queries, the main task, the run-state
 * register, the interrupt booking count, the warnings for disabled subsystems and the shut-down
 * gate. That state outlives a single test, so most tests start with Cfg(), which installs one
 * shared configuration again, clears its policies and de-injects, then injects. A test then sets
 * fields of that configuration directly and expects the next query to follow. Warnings are counted
 * with a ReportCapture, which has to exist before the calls it is to observe.
 */
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

namespace ss = fwsubsysshare;

using testsupport::TestRteConfig;

// The test configuration, installed as the source and with no policy set.
std::shared_ptr<TestRteConfig> Cfg() {
    // One object serves every call, so a policy set by an earlier test would still be set here;
    // that is why the fields are cleared on each call.
    static const auto cfg = std::make_shared<TestRteConfig>();
    ss::SetRteConfigSource([c = cfg] { return c; });
    cfg->bNoMsg = cfg->bNoMP = cfg->bNoXcpTrack = cfg->bNoConsole = cfg->bActive = cfg->bFrozen = false;
    // Both commands are needed: de-injection forgets the main task and lets warnings go out again,
    // while injection resets the booking count.
    FwSubsysShare::_DepInjection(EDepInjCmd::eDeInject);
    FwSubsysShare::_DepInjection(EDepInjCmd::eInject);
    return cfg;
}

// The form of the second argument decides the meaning: a list asks for all of its flags, flags
// joined with | ask for at least one.
TEST(SSC, FlagTests) {
    using F = ESSCF;
    const F m = F::eAutoCreateCluster;
    EXPECT_TRUE(SSC::_IsSubsysFlagSet(m, F::eAutoCreateCluster));
    EXPECT_FALSE(SSC::_IsSubsysFlagSet(m, F::eNone));
    EXPECT_FALSE(SSC::_IsSubsysFlagSet(m, F::eIntQueueSupport));
    // An empty list asks for nothing, so it is met.
    EXPECT_TRUE(SSC::_IsSubsysFlagSet(m, std::vector<F>{}));
    // The same two flags fail as a list, since eIntQueueSupport is not in the mask, and pass below
    // when joined, since eAutoCreateCluster is.
    EXPECT_FALSE(SSC::_IsSubsysFlagSet(m, std::vector<F>{F::eAutoCreateCluster, F::eIntQueueSupport}));
    EXPECT_TRUE(SSC::_IsSubsysFlagSet(m, F::eAutoCreateCluster | F::eIntQueueSupport));
    EXPECT_FALSE(SSC::_IsSubsysFlagSet(m, 16));
    EXPECT_FALSE(SSC::_IsSubsysFlagSet(16, F::eAutoCreateCluster));
    // The compact name is the enumerator without its leading e.
    EXPECT_EQ(compactName(F::eMandatorySenderExtQueue), "MandatorySenderExtQueue");
}

TEST(SSC, QueriesFollowPoliciesAndTheFixedMask) {
    auto cfg = Cfg();
    // Pairs the messaging policy with the expected answer, which is its opposite as the policy is
    // a negative one.
    struct Row {
        bool bNoMsg;
        bool xmsg;
    };
    for (const Row r : {Row{false, true}, Row{true, false}}) {
        SCOPED_TRACE(r.bNoMsg);
        cfg->bNoMsg = r.bNoMsg;
        EXPECT_EQ(SSC::_IsSubsysXMsgEnabled(), r.xmsg);
        // From here on the answers are the same for both rows, so a query that followed bNoMsg by
        // mistake would fail in the second one.
        EXPECT_TRUE(SSC::_IsSubsysXmpEnabled());
        EXPECT_FALSE(SSC::_IsSubsysXmpXcpTrackingDisabled());
        EXPECT_FALSE(SSC::_IsSubsysTmrConfigured());
        EXPECT_TRUE(ss::IsAutoCreateClusterEnabled());
        // The mask enables none of the other features.
        EXPECT_FALSE(ss::IsInternalQueueSupportEnabled());
        EXPECT_FALSE(ss::IsSelfExternalMessagingEnabled());
        EXPECT_FALSE(ss::IsAnonymousAddressingEnabled());
        EXPECT_FALSE(ss::IsNegativeDispatchFiltersEnabled());
        EXPECT_FALSE(ss::IsCustomPayloadSerDesEnabled());
        EXPECT_FALSE(ss::IsSenderExternalQueueSupportMandatory());
    }
    cfg->bNoMP = true;
    cfg->bNoXcpTrack = true;
    EXPECT_FALSE(SSC::_IsSubsysXmpEnabled());
    EXPECT_TRUE(ss::IsSubsysMPXcpTrackingDisabled());

    EXPECT_TRUE(ss::IsLogRDConsoleSinkEnabled());
    // bNoConsole switches a feature off, while bActive and bFrozen below switch one on, so the
    // answers change in opposite directions.
    cfg->bNoConsole = true;
    EXPECT_FALSE(ss::IsLogRDConsoleSinkEnabled());
    EXPECT_FALSE(ss::IsLogRDActiveServiceRequired());
    cfg->bActive = true;
    EXPECT_TRUE(ss::IsLogRDActiveServiceRequired());
    EXPECT_FALSE(ss::IsRteCfgFrozen());
    cfg->bFrozen = true;
    EXPECT_TRUE(ss::IsRteCfgFrozen());
    EXPECT_EQ(ss::GetRteConfig(), ss::GetRteConfig());
    // The query hands out the installed object itself, not a copy; only therefore do the field
    // changes above reach the queries.
    EXPECT_EQ(ss::GetRteConfig().get(), cfg.get());
}

// A main task whose attachment the test can switch, as _GetMainXTask depends on it.
struct TestXTask : IMainXTask {
    std::atomic<bool> bAttached{true};
    bool isAttachedToFW() const override { return bAttached; }
};

// Queries made before a source is installed keep nothing: the policies of a
// source installed (or replaced) later are seen by every query at once.
TEST(SSC, QueriesFollowTheInstalledSource) {
    // Without a source the queries answer from a placeholder that disables nothing and is not
    // frozen.
    ss::SetRteConfigSource(nullptr);
    EXPECT_TRUE(SSC::_IsSubsysXMsgEnabled());
    EXPECT_TRUE(SSC::_IsSubsysXmpEnabled());
    EXPECT_FALSE(ss::IsSubsysMsgDisabled());
    EXPECT_FALSE(ss::IsRteCfgFrozen());

    // Each field set here is the opposite of the placeholder's answer, so a remembered earlier
    // answer would show.
    auto other = std::make_shared<TestRteConfig>();
    other->bNoMsg = true;
    other->bNoMP = true;
    other->bFrozen = true;
    ss::SetRteConfigSource([other] { return other; });
    EXPECT_FALSE(SSC::_IsSubsysXMsgEnabled());
    EXPECT_FALSE(SSC::_IsSubsysXmpEnabled());
    EXPECT_TRUE(ss::IsSubsysMsgDisabled());
    EXPECT_TRUE(ss::IsSubsysMPDisabled());
    EXPECT_TRUE(ss::IsRteCfgFrozen());
    EXPECT_EQ(ss::GetRteConfig(), other);

    // A source that answers null gives the placeholder again.
    ss::SetRteConfigSource([] { return std::shared_ptr<IFwRuntimeConfigView>(); });
    EXPECT_TRUE(SSC::_IsSubsysXMsgEnabled());
    EXPECT_FALSE(ss::IsSubsysMPDisabled());
    EXPECT_NE(ss::GetRteConfig(), nullptr);

    // Brings back the shared configuration, which also shows that a source can be replaced after
    // one that answered null.
    auto cfg = Cfg();
    EXPECT_EQ(ss::GetRteConfig(), cfg);
    EXPECT_TRUE(SSC::_IsSubsysXMsgEnabled());
}

TEST(FwSubsysShare, SharedState) {
    Cfg();
    // The run-state register: a plain one until one is installed.
    auto rs = ss::HMDivCF();
    ASSERT_NE(rs, nullptr);
    EXPECT_FALSE(rs->_HMLZAC());
    EXPECT_FALSE(rs->_HMLZAK().has_value());
    auto other = std::make_shared<HCSLZ>();
    FwSubsysShare::_HMDivCG(other);
    EXPECT_EQ(ss::HMDivCF(), other);

    // Main task.
    EXPECT_EQ(FwSubsysShare::_GetMainXTask(), nullptr);
    auto a = std::make_shared<TestXTask>();
    auto b = std::make_shared<TestXTask>();
    // The second call replaces the first task; no unset is needed in between.
    FwSubsysShare::_SetMainXTask(a);
    FwSubsysShare::_SetMainXTask(b);
    EXPECT_EQ(FwSubsysShare::_GetMainXTask(), b);
    // A getter call that finds the task detached drops it for good: attaching b again does not
    // bring it back, and only a new _SetMainXTask does.
    b->bAttached = false;
    EXPECT_EQ(FwSubsysShare::_GetMainXTask(), nullptr);
    b->bAttached = true;
    EXPECT_EQ(FwSubsysShare::_GetMainXTask(), nullptr);
    FwSubsysShare::_SetMainXTask(a);
    EXPECT_EQ(FwSubsysShare::_GetMainXTask(), a);
    FwSubsysShare::_SetMainXTask(nullptr);
    EXPECT_EQ(FwSubsysShare::_GetMainXTask(), nullptr);

    // Interrupt bookings.
    vlogapi::ReportCapture cap;
    // Each booking returns the running count and warns; with true as second argument it still
    // counts, here to 4, but the warnings stay at 3.
    EXPECT_EQ(ss::BookKBI("kbi"), 1);
    EXPECT_EQ(ss::BookKBI("kbi"), 2);
    EXPECT_EQ(ss::BookKBI("kbi"), 3);
    EXPECT_EQ(cap.Count("LogUrgentWarning"), 3u);
    EXPECT_EQ(ss::BookKBI("kbi", true), 4);
    EXPECT_EQ(cap.Count("LogUrgentWarning"), 3u);

    // De-injection keeps the count and forgets the main task; injection resets the count.
    FwSubsysShare::_SetMainXTask(a);
    FwSubsysShare::_DepInjection(EDepInjCmd::eDeInject);
    EXPECT_EQ(FwSubsysShare::_GetMainXTask(), nullptr);
    // The count goes on from 4 to 5, so de-injection did not touch it.
    EXPECT_EQ(ss::BookKBI("kbi", true), 5);
    FwSubsysShare::_SetMainXTask(a);
    // Each of these commands must reset the count by itself; if one did not, its booking would
    // return 2 instead of 1.
    for (EDepInjCmd c : {EDepInjCmd::eInject, EDepInjCmd::eReInject, EDepInjCmd::eFinalize, EDepInjCmd::eDontCare}) {
        FwSubsysShare::_DepInjection(c);
        EXPECT_EQ(ss::BookKBI("kbi", true), 1);
        EXPECT_EQ(FwSubsysShare::_GetMainXTask(), a);
    }
}

TEST(FwSubsysShare, DisabledSubsystemWarnings) {
    auto cfg = Cfg();
    vlogapi::ReportCapture cap;
    // Counts the reports of one error code, since the function name alone does not tell the
    // subsystems apart.
    auto xerrs = [&cap](EFwErrorCode ec_) {
        std::size_t n = 0;
        for (const auto& r : cap.Records()) n += (r.func == "XLogErrorEC" && r.errCode == ec_) ? 1 : 0;
        return n;
    };

    // Not a subsystem ID: disabled, nothing logged. Core subsystems: never disabled.
    EXPECT_TRUE(ss::IsSubsysDisabled(std::nullopt));
    EXPECT_TRUE(ss::WarnOnDisabledSubsys(static_cast<ESubSysID::Enum>(7)));
    for (auto id : {ESubSysID::eCore, ESubSysID::eLogging, ESubSysID::eIPC, ESubSysID::eSupervisor, ESubSysID::eErrH}) {
        EXPECT_FALSE(ss::WarnOnDisabledSubsys(id));
    }
    EXPECT_EQ(cap.Count(), 0u);

    // The timer is never configured: warned once, again when forced.
    EXPECT_TRUE(ss::IsSubsysTmrDisabled());
    // Asking with IsSubsysTmrDisabled neither warns nor uses up the one warning that the next call
    // gives.
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_TRUE(ss::WarnOnDisabledSubsysTmr());
    // The result stays true although the repeated warning is held back; callers can rely on it
    // whether or not something was logged.
    EXPECT_TRUE(ss::WarnOnDisabledSubsysTmr());
    EXPECT_EQ(xerrs(EFwErrorCode::UE_00239), 1u);
    EXPECT_TRUE(ss::WarnOnDisabledSubsysTmr(true));
    EXPECT_EQ(xerrs(EFwErrorCode::UE_00239), 2u);
    EXPECT_EQ(cap.Records().front().msg, FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_FwSubsysShare_TID_001));

    // Enabled messaging: no warning, nothing recorded; disabled: the first warning
    // (with an annex) goes out, a later one with another annex does not.
    EXPECT_FALSE(ss::WarnOnDisabledSubsysMsg());
    cfg->bNoMsg = true;
    EXPECT_TRUE(ss::IsSubsysMsgDisabled());
    EXPECT_TRUE(ss::WarnOnDisabledSubsysMsg(false, EFwTxtID::eMisc_Shared_FmtStr_005));
    // The warning is remembered per subsystem, not per text, so another annex does not make it
    // new.
    EXPECT_TRUE(ss::WarnOnDisabledSubsysMsg(false, EFwTxtID::eLogMsg_FwSubsysShare_TID_002));
    ASSERT_EQ(xerrs(EFwErrorCode::UE_00241), 1u);
    // Rebuilds the message with annex: the base text loses its last character, then a colon and
    // the formatted annex follow. The base text must not be empty, or pop_back is undefined.
    std::string expected = FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_FwSubsysShare_TID_003);
    expected.pop_back();
    expected += ":" + fmt::format(fmt::runtime(FwTxtDbEngine::GetText(EFwTxtID::eMisc_Shared_FmtStr_012)),
                                  FwTxtDbEngine::GetText(EFwTxtID::eMisc_Shared_FmtStr_005));
    EXPECT_EQ(cap.Records().back().msg, expected);

    // After a de-injection every disabled subsystem is warned about once more.
    FwSubsysShare::_DepInjection(EDepInjCmd::eDeInject);
    EXPECT_TRUE(ss::WarnOnDisabledSubsysMsg());
    EXPECT_TRUE(ss::WarnOnDisabledSubsysTmr());
    // Totals since the capture began: messaging goes from 1 to 2, the timer from 2 to 3.
    EXPECT_EQ(xerrs(EFwErrorCode::UE_00241), 2u);
    EXPECT_EQ(xerrs(EFwErrorCode::UE_00239), 3u);

    cfg->bNoMP = true;
    EXPECT_TRUE(ss::WarnOnDisabledSubsysMP());
    EXPECT_EQ(xerrs(EFwErrorCode::UE_00240), 1u);
}

TEST(FwSubsysShare, ConcurrentWarningsAndInjections) {
    Cfg();
    vlogapi::ReportCapture cap;
    // The limit matters because a deadlock between warnings, bookings and injections would
    // otherwise block the joins forever.
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] {
        std::atomic<bool> bGo{false};
        std::vector<std::thread> ts;
        for (int i = 0; i < 4; ++i) {
            ts.emplace_back([&] {
                // The threads spin until all are started, so that their loops overlap with the
                // injections.
                while (!bGo.load()) {
                }
                // The results are dropped: the count is reset at unknown moments, so no single
                // value can be expected.
                for (int k = 0; k < 200; ++k) {
                    (void)ss::WarnOnDisabledSubsysTmr();
                    (void)ss::BookKBI("kbi", true);
                    (void)FwSubsysShare::_GetMainXTask();
                }
            });
        }
        bGo.store(true);
        // Only eInject is used, as it leaves the warned mark alone; thus 4 times 200 calls give
        // one report.
        for (int k = 0; k < 200; ++k) FwSubsysShare::_DepInjection(EDepInjCmd::eInject);
        // Joined inside the lambda because the threads hold a reference to its local bGo.
        for (auto& t : ts) t.join();
    });
    // Without de-injection the timer warning went out once among all threads.
    EXPECT_EQ(cap.Count("XLogErrorEC"), 1u);
}

// The lock-free gate follows the installed register: a double answers on
// installation, the real register after each update.
TEST(FwSubsysShare, ShutDownGateMirrorsTheRegister) {
    struct ClosedRS : HCSLZ {
        bool _HMLZAC() const override { return true; }
    };
    // Relies on no earlier test having left a closed register installed.
    EXPECT_FALSE(ss::IsShutDownGateClosed());
    FwSubsysShare::_HMDivCG(std::make_shared<ClosedRS>());
    EXPECT_TRUE(ss::IsShutDownGateClosed());
    FwSubsysShare::_HMDivCG(std::make_shared<HCSLZ>());
    EXPECT_FALSE(ss::IsShutDownGateClosed());

    auto reg = HCLZ::Create();
    FwSubsysShare::_HMDivCG(reg);
    // The register is already installed, so each update must reach the gate by itself, without
    // another _HMDivCG call.
    reg->_HMLZBC();
    EXPECT_FALSE(ss::IsShutDownGateClosed());
    reg->_HMLZBC({.bFwssmEnabled_ = true});
    EXPECT_TRUE(ss::IsShutDownGateClosed());
    reg->_HMLZBC({.bFwssmExpired_ = true});
    EXPECT_TRUE(ss::IsShutDownGateClosed());
    EXPECT_EQ(ss::IsShutDownGateClosed(), ss::HMDivCF()->_HMLZAC());
}

}  // namespace
}  // namespace trte
