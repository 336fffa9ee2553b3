/*
 * Checks an LcDelegateClient against a fake delegate whose answers are plain fields and whose
 * calls land in a string list. A test hands a delegate from MakeDelegate to a ClientUnderTest,
 * calls the client's _Pc methods, then compares the results with the recorded names. The tests
 * cover a client with no delegate, the rules for taking and dropping one, the choice of delegate
 * for a mode read, and setters racing on threads. Where delegates are used, the client is cleaned
 * up before they are, since it leaves a delegate it held untouched.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;

// A delegate that answers what it is told and records the calls it gets.
struct RecDelegate : ILcDelegate {
    RecDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}

    std::optional<bool> answer = true;
    // The overrides that return shutdown and mode do not record, so a client that reads them while
    // taking a delegate adds nothing to the exact call lists the tests compare.
    std::optional<bool> shutdown = false;
    std::optional<ELcOperationModeID> mode = ELcOperationModeID::eLcNormal;
    LcFailureViewPtr view;
    mutable std::vector<std::string> calls;
    mutable std::optional<ELcCompID> lastCID;
    mutable LcTask lastTask;
    // Mutes Rec_ alone: the view getters and _PxyNotifyLcFailure append whatever it says, so a
    // test that turns it off for threads has to keep away from those.
    bool bRecord = true;

    std::optional<bool> Rec_(const char* n_) const {
        if (bRecord) calls.emplace_back(n_);
        return answer;
    }
    std::optional<bool> _PxyIsLcDelegateModeNormal() const override { return Rec_("ModeNormal"); }
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return shutdown; }
    std::optional<bool> _PxyIsLcMonShutdownEnabled() const override { return Rec_("MonShutdown"); }
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override { return mode; }
    std::optional<bool> _PxyIsLcOperable() const override { return Rec_("Operable"); }
    std::optional<bool> _PxyIsLcCoreOperable() const override { return Rec_("CoreOperable"); }
    std::optional<bool> _PxyIsMainXTaskStarted() const override { return Rec_("MainStarted"); }
    std::optional<bool> _PxyIsMainXTaskStopped() const override { return Rec_("MainStopped"); }
    std::optional<bool> _PxyIsMainXTaskFailed() const override { return Rec_("MainFailed"); }
    std::optional<bool> _PxyIsTaskMngrAvailable() const override { return Rec_("TMgrAvailable"); }
    std::optional<bool> _PxyIsTaskMngrFailed() const override { return Rec_("TMgrFailed"); }
    std::optional<bool> _PxyHasLcAnyFailureState() const override { return Rec_("AnyFailure"); }
    std::optional<bool> _PxyHasLcCompAnyFailureState(ELcCompID lcCID_, const LcTask& atask_) const override {
        lastCID = lcCID_;
        lastTask = atask_;
        return Rec_("CompFailure");
    }
    LcFailureViewPtr _PxyGetLcFailureView() const override {
        calls.emplace_back("FailureView");
        return view;
    }
    LcFailureViewPtr _PxyGetLcCompFrcView(ELcCompID lcCID_, const LcTask& /*atask_*/) const override {
        lastCID = lcCID_;
        calls.emplace_back("CompFrcView");
        return view;
    }
    std::optional<bool> _PxySetLcOperationalState(ELcCompID lcCID_, bool bStartStopFlag_,
                                                  const LcTask& /*atask_*/) override {
        lastCID = lcCID_;
        return Rec_(bStartStopFlag_ ? "SetStarted" : "SetStopped");
    }
    void _PxyNotifyLcFailure(ELcCompID failedCompID_, const std::shared_ptr<FatalLog>& /*frcError_*/,
                             const LcTask& /*atask_*/) override {
        lastCID = failedCompID_;
        calls.emplace_back("NotifyFailure");
    }
};

// The 0 reaches RecDelegate as ppass_, and the tests pass the same 0 to CleanUpByOwnerRequest when
// they end the delegate.
std::shared_ptr<RecDelegate> MakeDelegate() { return ProtAbsSlotsObject::Create<RecDelegate>(0); }

struct ClientUnderTest : LcDelegateClient {
    using LcDelegateClient::_PcLastSeenLcMode;
    using LcDelegateClient::_PcUpdateLastSeenLcMode;
};

TEST(LcDelegateClientTest, NewClientAnswersWithoutDelegate) {
    ClientUnderTest c;
    EXPECT_FALSE(c._PcIsLcDelegateSet());
    EXPECT_EQ(c._PcGetLcDelegate(), nullptr);
    EXPECT_EQ(c._PcLastSeenLcMode(), std::nullopt);
    // Comparing with optional<bool>(false) is stricter than testing for falseness: an empty
    // optional would fail here, so a missing delegate must come out as a definite false.
    for (const auto& v :
         {c._PcIsLcOperable(), c._PcIsLcCoreOperable(), c._PcIsLcDelegateModeNormal(), c._PcIsLcDelegateModeShutdown(),
          c._PcIsLcMonShutdownEnabled(), c._PcIsMainXTaskStarted(), c._PcIsMainXTaskStopped(), c._PcIsMainXTaskFailed(),
          c._PcIsTaskMngrAvailable(), c._PcIsTaskMngrFailed(), c._PcHasLcAnyFailureState(),
          c._PcHasLcCompAnyFailureState(ELcCompID::eTMgr),
          c._PcSetLcOperationalState(ELcCompID::eTMgr, true, nullptr)}) {
        EXPECT_EQ(v, std::optional<bool>(false));
    }
    EXPECT_FALSE(c._PcGetCurProxyInfo() || c._PcGetTaskMngr() || c._PcGetTTaskMngr() || c._PcGetLcFailureView() ||
                 c._PcGetLcCompFrcView(ELcCompID::eTMgr));
    c._PcNotifyLcFailure(ELcCompID::eTMgr, nullptr);
    EXPECT_EQ(c._PcSelfCheck(), ETaskSelfCheckResultID::eScrStop);
    EXPECT_FALSE(c._PcIsMonitoringLcModeChange());
    EXPECT_EQ(c._HMPKME(ELcOperationModeID::eLcNormal), EExecutionCmdID::eStopOrNOK);
    EXPECT_EQ(c._PcClientName(), "ClientUnderTest");
    c.CleanUp();
}

TEST(LcDelegateClientTest, SetRefuseAndForcedUnset) {
    enum class Cand { eNull, eDelegate, eOther, eShutdown, eClientWith, eClientWithout, eClientShutdown };
    struct Case {
        const char* name;
        bool bPreset;  // a first delegate is set already
        Cand cand;
        bool bForce;
        std::optional<EFwErrorCode> report;
        enum { kUnset, kFirst, kCand } after;
    };
    // A client that already holds a delegate silently ignores further candidates, even one it
    // would otherwise refuse: "client ignored while set" expects no VFE_00381. An empty client
    // refuses a shut-down delegate with VFE_00382 and a client that holds none with VFE_00381.
    // Null clears the delegate only when forced.
    const Case cases[] = {
        {"delegate accepted", false, Cand::eDelegate, false, {}, Case::kCand},
        {"second delegate ignored", true, Cand::eOther, false, {}, Case::kFirst},
        {"null keeps delegate", true, Cand::eNull, false, {}, Case::kFirst},
        {"forced unset clears", true, Cand::eNull, true, {}, Case::kUnset},
        {"forced unset of unset client", false, Cand::eNull, true, {}, Case::kUnset},
        {"shut-down delegate refused", false, Cand::eShutdown, false, EFwErrorCode::VFE_00382, Case::kUnset},
        {"client with delegate hands it over", false, Cand::eClientWith, false, {}, Case::kCand},
        {"client without delegate refused", false, Cand::eClientWithout, false, EFwErrorCode::VFE_00381, Case::kUnset},
        {"client with shut-down delegate refused", false, Cand::eClientShutdown, false, EFwErrorCode::VFE_00382,
         Case::kUnset},
        {"client ignored while set", true, Cand::eClientWithout, false, {}, Case::kFirst},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = MakeDelegate();
        // The two delegates differ in mode, so the last-seen mode tells whose was adopted: eIdle
        // for first, eLcNormal for the candidate.
        first->mode = ELcOperationModeID::eIdle;
        auto cand = MakeDelegate();
        cand->mode = ELcOperationModeID::eLcNormal;
        ClientUnderTest cl;
        if (c.bPreset) cl._PcSetLcDelegate(first);
        ASSERT_EQ(cl._PcIsLcDelegateSet(), c.bPreset);
        ClientUnderTest other;

        // Opened after the preset, so reports from that first set do not count. Whatever the
        // switch triggers does, including the step that gives other its delegate.
        vlogapi::ReportCapture cap;
        switch (c.cand) {
            case Cand::eNull:
                cl._PcSetLcDelegate(nullptr, c.bForce);
                break;
            case Cand::eDelegate:
            case Cand::eOther:
                cl._PcSetLcDelegate(cand);
                break;
            case Cand::eShutdown:
                cand->shutdown = true;
                cl._PcSetLcDelegate(cand);
                break;
            case Cand::eClientShutdown:
                // The order matters: other has to take the delegate while it is not yet shut down,
                // since a client refuses one that is. The flag changes only then, so the refusal
                // comes from cl looking at the delegate behind other.
                other._PcSetLcDelegate(cand);
                cand->shutdown = true;
                cl._PcSetLcDelegate(&other);
                break;
            case Cand::eClientWith:
                other._PcSetLcDelegate(cand);
                cl._PcSetLcDelegate(&other);
                break;
            case Cand::eClientWithout:
                cl._PcSetLcDelegate(&other);
                break;
        }
        EXPECT_EQ(testsupport::Codes(cap),
                  c.report ? std::vector<EFwErrorCode>{*c.report} : std::vector<EFwErrorCode>{});
        switch (c.after) {
            case Case::kUnset:
                EXPECT_EQ(cl._PcGetLcDelegate(), nullptr);
                EXPECT_EQ(cl._PcLastSeenLcMode(), std::nullopt);
                break;
            case Case::kFirst:
                EXPECT_EQ(cl._PcGetLcDelegate(), first);
                EXPECT_EQ(cl._PcLastSeenLcMode(), ELcOperationModeID::eIdle);
                break;
            case Case::kCand:
                EXPECT_EQ(cl._PcSelfCheck(), ETaskSelfCheckResultID::eScrOK);
                EXPECT_EQ(cl._PcGetLcDelegate(), cand);
                EXPECT_EQ(cl._PcLastSeenLcMode(), ELcOperationModeID::eLcNormal);
                break;
        }
        cl.CleanUp();
        EXPECT_FALSE(cl._PcIsLcDelegateSet());
        EXPECT_EQ(cl._PcLastSeenLcMode(), std::nullopt);
        other.CleanUp();
        first->CleanUpByOwnerRequest(0);
        cand->CleanUpByOwnerRequest(0);
    }
}

TEST(LcDelegateClientTest, ForwardersAnswerTheDelegateUnchanged) {
    auto dg = MakeDelegate();
    ClientUnderTest c;
    c._PcSetLcDelegate(dg);
    // One pass for each possible answer: a client that turned an empty optional into false would
    // pass the first two and fail the third.
    for (const std::optional<bool> ans :
         {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
        SCOPED_TRACE(ans ? (*ans ? "true" : "false") : "none");
        dg->answer = ans;
        // Restarts the list; otherwise the second pass would compare 24 names with the 12
        // expected.
        dg->calls.clear();
        EXPECT_EQ(c._PcIsLcOperable(), ans);
        EXPECT_EQ(c._PcIsLcCoreOperable(), ans);
        EXPECT_EQ(c._PcIsLcDelegateModeNormal(), ans);
        EXPECT_EQ(c._PcIsLcMonShutdownEnabled(), ans);
        EXPECT_EQ(c._PcIsMainXTaskStarted(), ans);
        EXPECT_EQ(c._PcIsMainXTaskStopped(), ans);
        EXPECT_EQ(c._PcIsMainXTaskFailed(), ans);
        EXPECT_EQ(c._PcIsTaskMngrAvailable(), ans);
        EXPECT_EQ(c._PcIsTaskMngrFailed(), ans);
        EXPECT_EQ(c._PcHasLcAnyFailureState(), ans);
        EXPECT_EQ(c._PcHasLcCompAnyFailureState(ELcCompID::eFwRoot), ans);
        EXPECT_EQ(dg->lastCID, ELcCompID::eFwRoot);
        EXPECT_EQ(c._PcSetLcOperationalState(ELcCompID::eMainXTask, false, nullptr), ans);
        EXPECT_EQ(dg->lastCID, ELcCompID::eMainXTask);
        // The exact list shows one delegate call per client call, in order. A forwarder wired to
        // the wrong query would return the same shared answer and be caught only here.
        EXPECT_EQ(dg->calls, (std::vector<std::string>{"Operable", "CoreOperable", "ModeNormal", "MonShutdown",
                                                       "MainStarted", "MainStopped", "MainFailed", "TMgrAvailable",
                                                       "TMgrFailed", "AnyFailure", "CompFailure", "SetStopped"}));
    }
    dg->shutdown = std::nullopt;
    EXPECT_EQ(c._PcIsLcDelegateModeShutdown(), std::nullopt);

    dg->calls.clear();
    dg->view = std::make_shared<LcFailureView>(LcFailureViewArgs{.cid_ = ELcCompID::eTMgr});
    EXPECT_EQ(c._PcGetLcFailureView(), dg->view);
    EXPECT_EQ(c._PcGetLcCompFrcView(ELcCompID::eFwDspr), dg->view);
    EXPECT_EQ(dg->lastCID, ELcCompID::eFwDspr);
    c._PcNotifyLcFailure(ELcCompID::eXTask, nullptr);
    EXPECT_EQ(dg->lastCID, ELcCompID::eXTask);
    EXPECT_EQ(dg->calls, (std::vector<std::string>{"FailureView", "CompFrcView", "NotifyFailure"}));

    // The delegate's own mode is still eLcNormal, so reading back eLcCeaseMode shows that the
    // client returns the mode it stored and does not ask again.
    c._PcUpdateLastSeenLcMode(ELcOperationModeID::eLcCeaseMode);
    EXPECT_EQ(c._PcLastSeenLcMode(), ELcOperationModeID::eLcCeaseMode);
    c.CleanUp();
    c._PcUpdateLastSeenLcMode(ELcOperationModeID::eLcNormal);  // no delegate: no mode
    EXPECT_EQ(c._PcLastSeenLcMode(), std::nullopt);
    c._PcSetLcDelegate(dg);  // a cleaned-up client can be set again
    EXPECT_TRUE(c._PcIsLcDelegateSet());
    EXPECT_FALSE(dg->isCleanedUp());  // never cleaned up by the client
    c.CleanUp();
    dg->CleanUpByOwnerRequest(0);
}

// The normal-mode read given a delegate the caller keeps alive asks that one
// only while it is the client's delegate, else the client's own (or none).
TEST(LcDelegateClientTest, ModeReadGivenALiveDelegateAsksItOnlyWhileItIsTheClients) {
    auto mine = MakeDelegate();
    auto other = MakeDelegate();
    // Opposite answers show which delegate was asked. In the last row false is also the client's
    // own default, so there the empty call lists settle it.
    mine->answer = true;
    other->answer = false;
    struct Row {
        const char* name;
        bool bSet;           // the client holds mine
        RecDelegate* alive;  // what the caller hands
        std::optional<bool> expected;
        std::vector<std::string> mineCalls, otherCalls;
    };
    const std::vector<Row> rows{
        {"the client's delegate", true, mine.get(), true, {"ModeNormal"}, {}},
        {"another delegate", true, other.get(), true, {"ModeNormal"}, {}},
        {"none handed", true, nullptr, true, {"ModeNormal"}, {}},
        {"client without a delegate", false, other.get(), false, {}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ClientUnderTest c;
        if (r.bSet) c._PcSetLcDelegate(mine);
        mine->calls.clear();
        other->calls.clear();
        // In the row "another delegate" the client holds mine and is handed other: it asks mine,
        // gets true, and the list of other stays empty.
        EXPECT_EQ(c._PcIsLcDelegateModeNormal(r.alive), r.expected);
        EXPECT_EQ(mine->calls, r.mineCalls);
        EXPECT_EQ(other->calls, r.otherCalls);
        c.CleanUp();
        mine->calls.clear();
        EXPECT_EQ(c._PcIsLcDelegateModeNormal(mine.get()), false);  // cleaned up: none
        EXPECT_TRUE(mine->calls.empty());
    }
    // A forced unset and a new delegate: the old one handed is no longer asked.
    ClientUnderTest c;
    c._PcSetLcDelegate(mine);
    // The forced unset is needed: without it the set of other would be ignored and mine would stay
    // in place.
    c._PcSetLcDelegate(nullptr, true);
    c._PcSetLcDelegate(other);
    mine->calls.clear();
    other->calls.clear();
    // The answer of other equals the default of a client without a delegate, so the recorded call
    // is what proves that other was asked.
    EXPECT_EQ(c._PcIsLcDelegateModeNormal(mine.get()), false);
    EXPECT_TRUE(mine->calls.empty());
    EXPECT_EQ(other->calls, std::vector<std::string>{"ModeNormal"});
    c.CleanUp();
    mine->CleanUpByOwnerRequest(0);
    other->CleanUpByOwnerRequest(0);
}

TEST(LcDelegateClientTest, ConcurrentSettersKeepOneDelegateAndForwardersSeeOneSnapshot) {
    testsupport::RunWithTimeLimit(20s, [] {
        auto a = MakeDelegate();
        auto b = MakeDelegate();
        // The call list has no lock, and here the reader and the setters may reach the same
        // delegate at once.
        a->bRecord = b->bRecord = false;
        b->mode = ELcOperationModeID::eIdle;
        ClientUnderTest c;
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            while (!stop.load()) {
                // Both delegates answer true and an empty client answers false, so the value may
                // flip between reads. An empty optional matches none of these states.
                const auto v = c._PcIsLcOperable();
                EXPECT_TRUE(v.has_value());
                (void)c._PcLastSeenLcMode();
            }
        });
        // Each round starts with an empty client and lets two setters race: one takes the slot and
        // the other is ignored, since neither forces.
        for (int i = 0; i < 200; ++i) {
            std::thread ta([&] { c._PcSetLcDelegate(a); });
            std::thread tb([&] { c._PcSetLcDelegate(b); });
            ta.join();
            tb.join();
            const auto dg = c._PcGetLcDelegate();
            ASSERT_TRUE(dg == a || dg == b);
            // Delegate and mode must come from the same setter: with b in place the mode has to be
            // eIdle, and eLcNormal would mean that the mode of a was stored beside b.
            EXPECT_EQ(c._PcLastSeenLcMode(), dg == a ? ELcOperationModeID::eLcNormal : ELcOperationModeID::eIdle);
            // Empties the client for the next round; otherwise the first winner would stay in
            // place and no later round would race for a free slot. The reader keeps reading across
            // this change.
            c._PcSetLcDelegate(nullptr, true);
        }
        // The reader loops until this is set, so it has to come before the join. The delegates are
        // ended only after the join, when no read can reach them any more.
        stop.store(true);
        reader.join();
        c.CleanUp();
        a->CleanUpByOwnerRequest(0);
        b->CleanUpByOwnerRequest(0);
    });
}

}  // namespace
}  // namespace trte
