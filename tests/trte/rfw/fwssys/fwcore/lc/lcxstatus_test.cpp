/*
 * Checks how life cycle state is kept as bit flags, how a history object guards changes to those
 * flags, and how a process-wide failure record combines with that history. The first tests work on
 * plain flag values, the next on a history created with an owner key, the later ones on the static
 * LcFailure state fed by set-up failures and status pushes. Since that static state outlives a
 * test, the fixtures reset it before and after each one and clean up the histories and error
 * entries they created. The last group installs a line sink and compares the printed result block
 * with text built from the same format IDs.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrec.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using X = ELcXStatus;
using testsupport::Codes;
using vlogapi::ReportCapture;
namespace lx = lcxstatus;

// Owner key passed when a history is created and again when it is cleaned up. A clean-up request
// with another value, such as kPass + 1, leaves the history valid.
constexpr std::int64_t kPass = 4711;

// Adds nothing to its base. Passing its address is what entitles a caller to change phase flags in
// the tests below.
struct Driver : LcXStatusDriver {};

// Folds the flags into one value starting from eIdle, so an empty list gives eIdle.
X Or(std::initializer_list<X> l_) {
    X r = X::eIdle;
    for (auto f : l_) r = r | f;
    return r;
}

TEST(ELcXStatus, Predicates) {
    struct Case {
        const char* name;
        X v;
        bool idle, rt, rtEx, setupPassed, failFree, failState, mxtTrans, setupFail, rtFail;
    };
    // The rows that matter are the combinations. Run-time plus set-up passed is still a run-time
    // phase, but no longer exclusively so. A failure flag counts as a failure state only when it
    // stands alone here: with a second failure or a run-time flag beside it, isFailureState turns
    // false while the hasLc...Failure queries still answer true.
    const Case cases[] = {
        {"idle", X::eIdle, true, false, false, false, true, false, false, false, false},
        {"runtime+setup", Or({X::eRuntimePhase, X::eSetupPassed}), false, true, false, true, true, false, false, false,
         false},
        {"runtime failure", X::eLcRuntimeFailure, false, false, false, false, false, true, false, false, true},
        {"both failures", Or({X::eLcSetupFailure, X::eLcRuntimeFailure}), false, false, false, false, false, false,
         false, true, true},
        {"runtime+failure", Or({X::eRuntimePhase, X::eLcRuntimeFailure}), false, true, false, false, false, false,
         false, false, true},
        {"post start", X::eMxtPostStartPhase, false, false, false, false, true, false, true, false, false},
        {"post start+runtime", Or({X::eMxtPostStartPhase, X::eRuntimePhase}), false, true, false, false, true, false,
         false, false, false},
        {"runtime alone", X::eRuntimePhase, false, true, true, false, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lx::IsIdle(c.v), c.idle);
        // The second argument asks for an exclusive match. For idle it makes no difference in
        // these rows, whereas the run-time check below has its own column for it.
        EXPECT_EQ(lx::IsIdle(c.v, true), c.idle);
        EXPECT_EQ(lx::IsRuntimePhase(c.v), c.rt);
        EXPECT_EQ(lx::IsRuntimePhase(c.v, true), c.rtEx);
        EXPECT_EQ(lx::hasPassedSetupPhase(c.v), c.setupPassed);
        EXPECT_EQ(lx::isFailureFree(c.v), c.failFree);
        EXPECT_EQ(lx::isFailureState(c.v), c.failState);
        EXPECT_EQ(lx::isTransitionalMxtStartPhase(c.v), c.mxtTrans);
        EXPECT_EQ(lx::hasLcSetupFailure(c.v), c.setupFail);
        EXPECT_EQ(lx::hasLcRuntimeFailure(c.v), c.rtFail);
    }
    for (const auto& m : fwenum::Members<X>()) {
        SCOPED_TRACE(m.name);
        // Each named member except eIdle has to own exactly one bit. Two members sharing a bit
        // could not be added, removed or queried independently.
        if (m.value != X::eIdle) {
            EXPECT_EQ(std::popcount(static_cast<std::uint32_t>(m.value)), 1);
        }
        // eIdle carries no flag to look for, so asking for it gives false even when the value
        // tested is eIdle itself.
        EXPECT_FALSE(lx::IsLcExecutionStateSet(m.value, X::eIdle));
    }
}

TEST(ELcXStatus, MaskOperationsAndKpiValues) {
    const X m = lx::AddLcExecutionState(X::ePreConfigPhase, X::eConfigPhase);
    // The first two phases take the two lowest bits, so 1 | 2 gives 3. Adding a flag that is
    // present or removing one that is absent returns the mask unchanged, as the checks below show.
    EXPECT_EQ(static_cast<std::uint32_t>(m), 3u);
    EXPECT_EQ(lx::RemoveLcExecutionState(m, X::ePreConfigPhase), X::eConfigPhase);
    EXPECT_EQ(lx::AddLcExecutionState(m, X::eConfigPhase), m);
    EXPECT_EQ(lx::RemoveLcExecutionState(m, X::eJoinPassed), m);
    EXPECT_TRUE(lx::IsLcExecutionStateSet(m, X::eConfigPhase));
    // The count fits a run without gaps between the two values checked next: 2432 - 2411 + 1 = 22.
    // A member added to or taken from the enum needs this number adapted.
    EXPECT_EQ(fwenum::Members<ELcKpiID>().size(), 22u);
    EXPECT_EQ(fwenum::ToInt(ELcKpiID::eFwStartRequest), 2411);
    EXPECT_EQ(fwenum::ToInt(ELcKpiID::eAutoStopEnabledEnd), 2432);
    EXPECT_EQ(KpiID(ELcKpiID::eLcConfigStart).compactName(), "LcConfigStart");
}

// ---------------------------------------------------------------------------

class LcXStatusHistoryTest : public ::testing::Test {
protected:
    // Also runs after tests that have cleaned up h_ themselves, so a second request with the right
    // key has to be harmless.
    void TearDown() override { h_->CleanUpByOwnerRequest(kPass); }
    std::shared_ptr<LcXStatusHistory> h_ = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
    Driver drv_;
};

TEST_F(LcXStatusHistoryTest, NewHistory) {
    EXPECT_TRUE(h_->isValid());
    EXPECT_TRUE(h_->isFailureFree());
    // A new history is not idle: it starts with ePreConfigPhase set, which later tests rely on
    // when they add a combination or remove this flag.
    EXPECT_TRUE(h_->IsLcExecutionStateSet(X::ePreConfigPhase));
    EXPECT_FALSE(h_->hasReachedRuntimePhase() || h_->hasPassedConfigPhase() || h_->hasPassedSetupPhase() ||
                 h_->hasPassedTeardownPhase());
    EXPECT_EQ(h_->ToString(), "");
}

// Phase flags can be changed only with a driver, while a single failure flag may be set by a
// caller without one. A refused change is reported and leaves the flags as they were.
TEST_F(LcXStatusHistoryTest, PhaseFlagsNeedADriverFailureFlagsDoNot) {
    ReportCapture cap;
    h_->_AddExecutionState(X::eConfigPhase);
    h_->_RemoveExecutionState(X::ePreConfigPhase);
    // The failure flag does not exempt the mixed value from the driver rule. The whole call is
    // refused, which is why the history is still failure free below.
    h_->_AddExecutionState(X::eLcSetupFailure | X::eRuntimePhase);  // a combination is a phase flag
    // One code per refused call, in call order: 00325 for an add and 00326 for a removal.
    EXPECT_EQ(Codes(cap), (std::vector{EFwErrorCode::VFE_00325, EFwErrorCode::VFE_00326, EFwErrorCode::VFE_00325}));
    EXPECT_FALSE(h_->IsLcExecutionStateSet(X::eConfigPhase));
    EXPECT_TRUE(h_->IsLcExecutionStateSet(X::ePreConfigPhase));
    EXPECT_TRUE(h_->isFailureFree());

    // Drops the three refusals so that the zero count below speaks for the accepted changes alone.
    cap.Clear();
    h_->_AddExecutionState(X::eConfigPhase, &drv_);
    h_->_AddExecutionState(X::eLcSetupFailure);
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_TRUE(h_->IsLcExecutionStateSet(X::eConfigPhase));
    EXPECT_FALSE(h_->isFailureFree());
    EXPECT_TRUE(h_->hasLcSetupFailure());
    EXPECT_FALSE(h_->hasLcRuntimeFailure());
}

// A combination is tested as set when at least one of its flags is, and both add and remove decide
// by that test whether there is something to do. An add can therefore skip missing flags, and a
// removal can run although part of the combination was absent.
TEST_F(LcXStatusHistoryTest, CombinationsCountAsSetByAnyFlag) {
    // ePreConfigPhase is set from the start, so the pair counts as present and eJoinPassed is not
    // added.
    h_->_AddExecutionState(X::ePreConfigPhase | X::eJoinPassed, &drv_);  // one flag set already: no change
    EXPECT_FALSE(h_->IsLcExecutionStateSet(X::eJoinPassed));
    h_->_AddExecutionState(X::eConfigPhase, &drv_);
    h_->_RemoveExecutionState(X::eConfigPhase | X::eJoinPassed, &drv_);  // one set: all cleared
    EXPECT_FALSE(h_->IsLcExecutionStateSet(X::eConfigPhase));
}

// A phase counts as passed once a later transitional flag is set, so a flag does not pass its own
// phase in these rows. The steps share one history and build on each other; their order is part of
// the test.
TEST_F(LcXStatusHistoryTest, TransitionalRule) {
    struct Step {
        const char* name;
        X flag;
        bool bAdd;
        bool config, boost, custom;
    };
    // With custom setup as the latest flag, config and boost are passed and custom is not. Semi
    // boost and full boost both pass config, yet neither passes boost. Once eRuntimePhase is
    // removed, eSetupPassed alone keeps custom passed; removing that too falls back to the flags
    // that are left.
    const Step steps[] = {
        {"config", X::eConfigPhase, true, false, false, false},
        {"semi boost", X::eSemiBoostPhase, true, true, false, false},
        {"full boost", X::eFullBoostPhase, true, true, false, false},
        {"custom setup", X::eCustomSetupPhase, true, true, true, false},
        {"runtime", X::eRuntimePhase, true, true, true, true},
        {"setup passed", X::eSetupPassed, true, true, true, true},
        {"remove runtime", X::eRuntimePhase, false, true, true, true},
        {"remove setup passed", X::eSetupPassed, false, true, true, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.bAdd) {
            h_->_AddExecutionState(s.flag, &drv_);
        } else {
            h_->_RemoveExecutionState(s.flag, &drv_);
        }
        EXPECT_EQ(h_->hasPassedConfigPhase(), s.config);
        EXPECT_EQ(h_->hasPassedBoostPhase(), s.boost);
        EXPECT_EQ(h_->hasPassedCustomSetupPhase(), s.custom);
    }
    EXPECT_FALSE(h_->_HasPassedTransitionalExecutionState(X::eRuntimePhase));  // removed: not reached
    h_->_AddExecutionState(X::eRuntimePhase, &drv_);
    // The run-time phase is answered differently from the earlier ones: it counts as passed as
    // soon as its own flag is set.
    EXPECT_TRUE(h_->_HasPassedTransitionalExecutionState(X::eRuntimePhase));

    // These values are not accepted as a transitional question. ePreConfigPhase is set at this
    // point and still gets false plus a report, so false here means refused and not merely "not
    // reached".
    for (X bad : {X::eIdle, X::ePreConfigPhase, X::eJoinPhase, X::eSetupPassed}) {
        SCOPED_TRACE(static_cast<std::uint32_t>(bad));
        // A fresh capture for each value, so that the comparison sees exactly one code.
        ReportCapture cap;
        EXPECT_FALSE(h_->_HasPassedTransitionalExecutionState(bad));
        EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::VFE_00327});
    }
}

// With the starting flag removed there is no phase flag to compare with, and eSetupPassed decides:
// false without it, true once it is added.
TEST_F(LcXStatusHistoryTest, NoTransitionalFlagLeftAnswersFromSetupPassed) {
    h_->_RemoveExecutionState(X::ePreConfigPhase, &drv_);
    EXPECT_FALSE(h_->hasPassedConfigPhase());
    h_->_AddExecutionState(X::eSetupPassed, &drv_);
    EXPECT_TRUE(h_->hasPassedConfigPhase());
}

// Leaves out one of the four flags in turn, expects false with the other three, then adds the
// missing one and expects true. This shows that no flag is optional and that the one added last
// does not matter.
TEST_F(LcXStatusHistoryTest, TeardownNeedsAllFourPassedStages) {
    const X all[] = {X::eSetupPassed, X::eStopPassed, X::eShutdownPassed, X::eJoinPassed};
    for (X missing : all) {
        SCOPED_TRACE(static_cast<std::uint32_t>(missing));
        // A history per round is needed because flags accumulate. The fixture knows nothing of
        // these local objects, so the round cleans up its own.
        auto h = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
        for (X f : all)
            if (f != missing) h->_AddExecutionState(f, &drv_);
        EXPECT_FALSE(h->hasPassedTeardownPhase());
        h->_AddExecutionState(missing, &drv_);
        EXPECT_TRUE(h->hasPassedTeardownPhase());
        h->CleanUpByOwnerRequest(kPass);
    }
}

// After clean-up the history gives neutral answers instead of its last state: it reports failure
// free although a run-time failure was set before. Code that needs the failure has to read it
// before the owner cleans up.
TEST_F(LcXStatusHistoryTest, OwnerCleanUp) {
    h_->_AddExecutionState(X::eLcRuntimeFailure);
    h_->CleanUpByOwnerRequest(kPass + 1);
    EXPECT_TRUE(h_->isValid());
    h_->CleanUpByOwnerRequest(kPass);
    EXPECT_FALSE(h_->isValid());
    EXPECT_TRUE(h_->isFailureFree());
    EXPECT_FALSE(h_->hasLcRuntimeFailure() || h_->IsLcExecutionStateSet(X::ePreConfigPhase) ||
                 h_->hasPassedConfigPhase() || h_->hasPassedTeardownPhase());
    ReportCapture cap;
    h_->_AddExecutionState(X::eConfigPhase);  // no driver check once invalid
    h_->_AddExecutionState(X::eConfigPhase, &drv_);
    // Both adds above were dropped without a report, with and without a driver.
    EXPECT_FALSE(h_->IsLcExecutionStateSet(X::eConfigPhase));
    EXPECT_EQ(cap.Count(), 0u);
}

// Runs queries and adds while the owner cleans up. No particular interleaving is expected; the
// test asks that both sides finish within the limit and that the history ends up invalid.
TEST_F(LcXStatusHistoryTest, QueriesAgainstOwnerCleanUp) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
        std::atomic<bool> bGo{false};
        std::thread t([&] {
            // Spins until released, so that the loop and the clean-up start close together instead
            // of one being over before the other begins.
            while (!bGo.load()) {
            }
            for (int i = 0; i < 2000; ++i) {
                (void)h_->hasPassedTeardownPhase();
                (void)h_->hasPassedBoostPhase();
                // May arrive before or after the clean-up. Afterwards it is the silent no-op shown
                // in OwnerCleanUp.
                h_->_AddExecutionState(X::eStopPassed, &drv_);
            }
        });
        bGo.store(true);
        h_->CleanUpByOwnerRequest(kPass);
        // The thread uses h_ and drv_ by reference, so it has to end before the fixture is torn
        // down.
        t.join();
        EXPECT_FALSE(h_->isValid());
    });
}

// ---------------------------------------------------------------------------

TEST(LcSetupFailure, Normalisation) {
    // bMember999 tells whether the stored code is held as an EFwErrorCode. That is expected for
    // the fallback FE_LCSF_999 alone; the accepted member FE_LCSF_104 is expected to answer false
    // as well, with its number -4104 available through errorCodeValue().
    struct Case {
        const char* name;
        LcSFCodeArg code;
        std::optional<std::string> msg;
        std::int64_t wantCode;
        bool bMember999;
        std::string wantMsg;
        std::vector<EFwErrorCode> reports;
    };
    // Obtained at run time because the constructor treats this value like a missing code.
    const std::int64_t anon = LogErrorCode::_GetAnonymousErrorCode();
    // Negative codes pass unchanged, such as -20. Zero, positive, absent and anonymous ones become
    // -4999 with a report. A message left out becomes "-" silently, whereas one given but blank
    // becomes "-" with VFE_00329. Surrounding blanks of a real message stay. When both are bad,
    // the code is reported before the message.
    const Case cases[] = {
        {"member", EFwErrorCode::FE_LCSF_104, "x", -4104, false, "x", {}},
        {"integer alone", std::int64_t{-20}, std::nullopt, -20, false, "-", {}},
        {"zero", std::int64_t{0}, "m", -4999, true, "m", {EFwErrorCode::FE_LCSF_999}},
        {"positive", std::int64_t{5}, "m", -4999, true, "m", {EFwErrorCode::FE_LCSF_999}},
        {"none", std::nullopt, "m", -4999, true, "m", {EFwErrorCode::FE_LCSF_999}},
        {"anonymous", anon, "m", -4999, true, "m", {EFwErrorCode::FE_LCSF_999}},
        {"blank message", std::int64_t{-3}, "   ", -3, false, "-", {EFwErrorCode::VFE_00329}},
        {"empty message", std::int64_t{-3}, "", -3, false, "-", {EFwErrorCode::VFE_00329}},
        {"blanks kept", std::int64_t{-3}, " a ", -3, false, " a ", {}},
        {"both bad", std::int64_t{1}, " ", -4999, true, "-", {EFwErrorCode::FE_LCSF_999, EFwErrorCode::VFE_00329}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to exist before the object below, since the reports come from its constructor.
        ReportCapture cap;
        LcSetupFailure f(c.code, c.msg);
        EXPECT_TRUE(f.isValid());
        EXPECT_EQ(f.errorCodeValue(), c.wantCode);
        EXPECT_EQ(f.errorCode().has_value() && std::holds_alternative<EFwErrorCode>(*f.errorCode()), c.bMember999);
        EXPECT_EQ(f.errorMessage(), c.wantMsg);
        EXPECT_EQ(Codes(cap), c.reports);
    }
}

TEST(LcSetupFailure, TextFormAndClearing) {
    LcSetupFailure f(EFwErrorCode::FE_LCSF_104, "boom");
    EXPECT_EQ(f.ToString(), "[LcSetupFailure][-4104] boom");
    f._ClearLcFailure();
    EXPECT_FALSE(f.isValid());
    // Clearing empties the three optional results together, so a reader has to check them or
    // isValid() first.
    EXPECT_FALSE(f.errorCode() || f.errorMessage() || f.ToString());
    LcFailureIFImpl api("text", "msg", -7);
    EXPECT_EQ(api.ToString(), "text");
    EXPECT_EQ(api.errorMessage(), "msg");
    EXPECT_EQ(api.errorCode(), -7);
}

// ---------------------------------------------------------------------------

class LcFailureTest : public ::testing::Test {
protected:
    void SetUp() override { LcFailure::_ResetForTests(); }
    // The static record is reset first, so it no longer refers to the history and the error
    // entries when these are cleaned up.
    void TearDown() override {
        LcFailure::_ResetForTests();
        if (h_) h_->CleanUpByOwnerRequest(kPass);
        for (auto& e : entries_) e->_ForceCleanUp();
    }
    // Overwrites h_ without cleaning up a history already held there. A test that calls this more
    // than once has to clean up the earlier one itself.
    void WithHistory() {
        h_ = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
        LcFailure::_SetLcXStatusHistory(h_);
    }
    // Wraps a new error entry in a failure view. The entry is also kept in entries_, because
    // TearDown has to force its clean-up.
    std::shared_ptr<LcFailureView> View(std::int64_t code_ = -10005, const char* msg_ = "it broke") {
        auto e = ErrLog::Create(ELogType::ERR, {.errCode_ = code_, .item_ = {.shortMsg_ = msg_}});
        entries_.push_back(e);
        return std::make_shared<LcFailureView>(LcFailureViewArgs{.cid_ = ELcCompID::eMainXTask, .ferr_ = e});
    }
    std::shared_ptr<LcXStatusHistory> h_;
    std::vector<std::shared_ptr<ErrLog>> entries_;
};

TEST_F(LcFailureTest, NothingRecorded) {
    EXPECT_TRUE(LcFailure::IsLcErrorFree());
    EXPECT_FALSE(LcFailure::IsLcNotErrorFree() || LcFailure::IsConfigPhasePassed() || LcFailure::IsSetupPhasePassed());
    EXPECT_EQ(LcFailure::_GetLcFailure(), nullptr);
    EXPECT_EQ(LcFailure::AsStr(), "");
    LcFailure::_SetLcXStatusHistory(nullptr);
    EXPECT_EQ(LcFailure::_GetLcXStatusHistory(), nullptr);
}

// Without a history a set-up failure is still recorded, and its text form is available through
// AsStr().
TEST_F(LcFailureTest, SetupFailureWithoutHistory) {
    ReportCapture cap;
    LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_104, std::string("no config"));
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_FALSE(LcFailure::IsLcErrorFree());
    // Not the negation of IsLcErrorFree(): with a record but no history both queries answer false.
    // Code that tests one of them cannot infer the other.
    EXPECT_FALSE(LcFailure::IsLcNotErrorFree());
    EXPECT_EQ(LcFailure::AsStr(), "[LcSetupFailure][-4104] no config");
}

// The first set-up failure is kept, and a later one replaces it only when forced. The test then
// pushes a run-time status on top and clears the record, to show which parts survive.
TEST_F(LcFailureTest, SetupFailureStates) {
    WithHistory();
    ReportCapture cap;
    LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_104, std::string("first"));
    EXPECT_TRUE(h_->hasLcSetupFailure());
    EXPECT_FALSE(LcFailure::IsLcErrorFree());
    EXPECT_TRUE(LcFailure::IsLcNotErrorFree());
    auto f = LcFailure::_GetLcFailure();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->errorMessage(), "first");
    EXPECT_EQ(f->errorCode(), -4104);
    EXPECT_EQ(f->ToString(), "[LcSetupFailure][-4104] first");  // no status pushed yet

    // Dropped without a report, as the zero count further down confirms.
    LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_999, std::string("second"));
    EXPECT_EQ(LcFailure::_GetLcFailure()->errorMessage(), "first");
    LcFailure::CheckSetLcSetupFailure(std::int64_t{-77}, std::string("forced"), true);
    EXPECT_EQ(LcFailure::_GetLcFailure()->errorMessage(), "forced");
    EXPECT_EQ(LcFailure::_GetLcFailure()->errorCode(), -77);
    LcFailure::CheckSetLcSetupFailure(std::int64_t{-78}, std::nullopt, true);
    EXPECT_EQ(LcFailure::_GetLcFailure()->errorMessage(), "-");
    EXPECT_EQ(cap.Count(), 0u);

    // A push with a view is refused; the status text is kept all the same.
    LcFailure::_SetCurrentLcStatus("status", View(), 2);
    // One refused push reports its code twice, so two entries here stand for a single event.
    EXPECT_EQ(Codes(cap), (std::vector{EFwErrorCode::VFE_00977, EFwErrorCode::VFE_00977}));
    EXPECT_EQ(LcFailure::_GetCurrentLcStatus(), "status");
    EXPECT_EQ(LcFailure::_GetLcFailure()->errorCode(), -78);
    // The record leads the text form, the status text follows.
    EXPECT_EQ(LcFailure::_GetLcFailure()->ToString(), LcFailure::AsStr() + "\nstatus");
    EXPECT_NE(LcFailure::AsStr().find("-78"), std::string::npos);

    LcFailure::_ClearInstance();
    // Clearing the instance removes just the record. The status text and the view from the refused
    // push remain, and so does the failure flag in the history.
    EXPECT_EQ(LcFailure::_GetLcFailure(), nullptr);
    EXPECT_EQ(LcFailure::_GetCurrentLcStatus(), "status");
    EXPECT_NE(LcFailure::_GetCurrentLcFRC(), nullptr);
    EXPECT_FALSE(LcFailure::IsLcErrorFree());  // the history keeps the flag
}

TEST_F(LcFailureTest, SetupFailureMessages) {
    struct Case {
        const char* name;
        LcSFMsgArg msg;
        std::string want;
    };
    // A message can be absent, a text ID or plain text. An absent one is replaced by a default
    // text, an ID is looked up, and text is taken as it is.
    const Case cases[] = {
        {"none", std::nullopt, Txt(EFwTxtID::eLogMsg_LcFailure_TID_001)},
        {"text ID", EFwTxtID::eMisc_LcResultFailed, Txt(EFwTxtID::eMisc_LcResultFailed)},
        {"text", std::string("plain"), "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes each case a first failure; otherwise the unforced calls after the first would be
        // dropped and its message would remain.
        LcFailure::_ClearInstance();
        LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_104, c.msg);
        EXPECT_EQ(LcFailure::_GetLcFailure()->errorMessage(), c.want);
    }
}

// A set-up failure that arrives after set-up has passed is recorded in both rounds. Forcing it
// merely suppresses the report VFE_00338.
TEST_F(LcFailureTest, FirstSetupFailureAfterSetupPassed) {
    WithHistory();
    Driver drv;
    h_->_AddExecutionState(X::eSetupPassed, &drv);
    for (bool bForce : {false, true}) {
        SCOPED_TRACE(bForce);
        // Removes the record of the previous round but not the history, so eSetupPassed still
        // applies.
        LcFailure::_ClearInstance();
        ReportCapture cap;
        LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_104, std::string("late"), bForce);
        EXPECT_EQ(Codes(cap), bForce ? std::vector<EFwErrorCode>{} : std::vector{EFwErrorCode::VFE_00338});
        EXPECT_NE(LcFailure::_GetLcFailure(), nullptr);
    }
}

TEST_F(LcFailureTest, RuntimeFailureStates) {
    WithHistory();
    ReportCapture cap;
    // A view together with a count above zero creates a run-time failure record. Its message and
    // code come from the error entry inside the view, while AsStr() shows the status line.
    LcFailure::_SetCurrentLcStatus("line", View(-10005, "worker died"), 2);
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_TRUE(h_->hasLcRuntimeFailure());
    EXPECT_EQ(LcFailure::AsStr(), "line");
    auto f = LcFailure::_GetLcFailure();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->errorMessage(), "worker died");
    EXPECT_EQ(f->errorCode(), -10005);

    // Refused set-up failure: reported with code and message joined.
    LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_104, std::string("late"));
    EXPECT_EQ(Codes(cap), (std::vector{EFwErrorCode::VFE_00337, EFwErrorCode::VFE_00337}));
    const auto recs = cap.Records();
    ASSERT_FALSE(recs.empty());
    // The inner format joins the code's name and the message, and the outer one places the result
    // in the report text.
    EXPECT_EQ(recs[0].msg, FmtTxt(EFwTxtID::eLogMsg_LcFailure_TID_003,
                                  FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_009, "FE_LCSF_104", "late")));
    cap.Clear();

    LcFailure::_SetCurrentLcStatus("line 2", nullptr, 5);  // no view: text only
    EXPECT_EQ(LcFailure::AsStr(), "line 2");
    // The record still exists after a push without a view, but it no longer has a message of its
    // own.
    EXPECT_EQ(LcFailure::_GetLcFailure()->errorMessage(), std::nullopt);
    LcFailure::_SetCurrentLcStatus("line 3", View(), 3);
    EXPECT_NE(LcFailure::_GetLcFailure(), nullptr);
    LcFailure::_SetCurrentLcStatus("line 4", View(), 0);  // dropped
    EXPECT_EQ(LcFailure::_GetLcFailure(), nullptr);
    // The count of zero removed the record, yet the history still carries the run-time failure,
    // and that flag decides.
    EXPECT_FALSE(LcFailure::IsLcErrorFree());
    EXPECT_EQ(cap.Count(), 0u);
}

// The error-free answer follows each change of the record and of the
// history, step by step: without a history the record alone answers.
TEST_F(LcFailureTest, ErrorFreeFollowsRecordAndHistory) {
    ReportCapture cap;
    // Each change acts on the state left by the steps before it, so the rows cannot be reordered
    // or run singly.
    struct Step {
        const char* name;
        std::function<void()> change;
        bool bErrorFree;
    };
    const std::vector<Step> steps = {
        {"set-up failure, no history",
         [] { LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_104, std::string("no config")); }, false},
        {"record cleared", [] { LcFailure::_ClearInstance(); }, true},
        {"run-time failures counted", [&] { LcFailure::_SetCurrentLcStatus("line", View(), 2); }, false},
        {"count dropped to none", [&] { LcFailure::_SetCurrentLcStatus("line 2", View(), 0); }, true},
        {"a failure-free history", [&] { WithHistory(); }, true},
        {"run-time failure in the history", [&] { LcFailure::_SetCurrentLcStatus("line 3", View(), 1); }, false},
        {"record cleared, the history keeps it", [] { LcFailure::_ClearInstance(); }, false},
        {"a new failure-free history in its place",
         [&] {
             // WithHistory() overwrites h_, so the old pointer is saved first. It is cleaned up
             // only after the new history is in place, so LcFailure does not refer to an invalid
             // one in between.
             auto old = h_;
             WithHistory();
             old->CleanUpByOwnerRequest(kPass);
         },
         true},
        {"reset", [] { LcFailure::_ResetForTests(); }, true},
    };
    testsupport::RunWithTimeLimit(std::chrono::seconds(30), [&] {
        for (const auto& st : steps) {
            SCOPED_TRACE(st.name);
            st.change();
            EXPECT_EQ(LcFailure::IsLcErrorFree(), st.bErrorFree);
            // Another thread's first read answers the same.
            bool bOther = !st.bErrorFree;
            // bOther starts as the opposite of the expected answer, so the check passes only if
            // the thread really stored its result. The immediate join makes that write visible
            // here.
            std::thread([&] { bOther = LcFailure::IsLcErrorFree(); }).join();
            EXPECT_EQ(bOther, st.bErrorFree);
        }
    });
}

// With no record to drop, a count of zero is reported under two codes, each appearing twice, and
// no record is created. The history is marked as failed all the same. In RuntimeFailureStates the
// same count met an existing record and gave no report.
TEST_F(LcFailureTest, PushWithZeroCountWhileNothingRecorded) {
    WithHistory();
    ReportCapture cap;
    LcFailure::_SetCurrentLcStatus("s", View(), 0);
    EXPECT_TRUE(h_->hasLcRuntimeFailure());
    EXPECT_EQ(Codes(cap), (std::vector{EFwErrorCode::VFE_00335, EFwErrorCode::VFE_00335, EFwErrorCode::VFE_00978,
                                       EFwErrorCode::VFE_00978}));
    EXPECT_EQ(LcFailure::_GetLcFailure(), nullptr);
}

TEST_F(LcFailureTest, DepInjectionOnlyByInject) {
    ReportCapture cap;
    // Silent mode is taken over from eInject alone; with eReInject the true argument has no
    // effect.
    LcFailure::_DepInjection(EDepInjCmd::eReInject, true);
    LcFailure::_PrintLcResult();  // not silent: printed
    EXPECT_EQ(cap.Count("PutLR"), 1u);
}

// Lets a set-up failure and a run-time failure compete to be the first. Either may win, but the
// loser must be refused with the code that belongs to its kind. Fifty rounds give both orders a
// chance.
TEST_F(LcFailureTest, FirstFailuresOfBothKindsFromTwoThreads) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(30), [&] {
        for (int round = 0; round < 50; ++round) {
            LcFailure::_ResetForTests();
            WithHistory();
            ReportCapture cap;
            // Built before the threads start, because View() appends to entries_ without a lock.
            auto view = View();
            std::atomic<int> ready{0};
            std::thread a([&] {
                ++ready;
                // Both threads wait until the counter reaches 2, so neither gets a head start from
                // being created earlier.
                while (ready.load() < 2) {
                }
                LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_104, std::string("setup"));
            });
            std::thread b([&] {
                ++ready;
                while (ready.load() < 2) {
                }
                LcFailure::_SetCurrentLcStatus("status", view, 1);
            });
            a.join();
            b.join();
            const auto codes = Codes(cap);
            const bool bSetupFirst = LcFailure::_GetLcFailure()->errorMessage() == "setup";
            // A single refusal gives two equal codes: 00977 when the status push lost, 00337 when
            // the set-up failure lost.
            EXPECT_EQ(codes, std::vector(2, bSetupFirst ? EFwErrorCode::VFE_00977 : EFwErrorCode::VFE_00337));
            h_->CleanUpByOwnerRequest(kPass);
            // Emptied so that TearDown does not clean up the same history again after the last
            // round.
            h_.reset();
        }
    });
}

// ---------------------------------------------------------------------------
// Result report: the lines the line sink receives.

class LcResultTest : public LcFailureTest {
protected:
    struct Line {
        std::string txt;
        EColorCode color;
        ELRType type;
    };
    void SetUp() override {
        LcFailureTest::SetUp();
        (void)vlogapi::SetLineSink([this](const std::string& l_, EColorCode c_, ELRType t_) {
            // Taken because lines_ is guarded by m_, which Blocks() also locks when it reads.
            HostLock lk(m_);
            lines_.push_back({l_, c_, t_});
        });
    }
    // The sink captures this fixture, so it is removed before the rest is torn down.
    void TearDown() override {
        (void)vlogapi::SetLineSink({});
        LcFailureTest::TearDown();
    }
    // The result blocks printed so far.
    std::vector<Line> Blocks() {
        HostLock lk(m_);
        // Searching backwards from position 0 is a starts-with test: a line belongs to the result
        // when it begins with the long dash line.
        std::vector<Line> r;
        for (const auto& l : lines_)
            if (l.txt.rfind(std::string(CommonDefines::_DASH_LINE_LONG), 0) == 0) r.push_back(l);
        return r;
    }
    // Builds the expected block from the format ID, so that a changed wording of the text does not
    // break the comparisons.
    std::string Block(const std::string& body_) {
        return FmtTxt(EFwTxtID::eLogMsg_LcFailure_TID_017, CommonDefines::_DASH_LINE_LONG, body_,
                      CommonDefines::_DASH_LINE_SHORT, CommonDefines::_DASH_LINE_LONG);
    }
    std::string Result(bool bOk_) {
        return FmtTxt(EFwTxtID::eLogMsg_LcFailure_TID_016,
                      Txt(bOk_ ? EFwTxtID::eMisc_LcResultSuccess : EFwTxtID::eMisc_LcResultFailed));
    }
    HostMutex m_;
    std::vector<Line> lines_ TRTE_GUARDED_BY(m_);
};

// The second unforced call prints nothing, while a forced one prints again. Without a failure the
// block is green and of type LR_FREE.
TEST_F(LcResultTest, PrintedOnceUnlessForced) {
    LcFailure::_PrintLcResult();
    LcFailure::_PrintLcResult();
    auto b = Blocks();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].txt, Block(Result(true)));
    EXPECT_EQ(b[0].color, EColorCode::GREEN);
    EXPECT_EQ(b[0].type, ELRType::LR_FREE);
    LcFailure::_PrintLcResult(true);
    EXPECT_EQ(Blocks().size(), 2u);
}

// A new life cycle drops what the one before left: its record, its status
// text and its history (cleaned up); its result is printed once more, with
// nothing of the one before.
TEST_F(LcResultTest, NextLifeCyclePrintsItsOwnResult) {
    WithHistory();
    LcFailure::_SetCurrentLcStatus("earlier status", View(), 1);
    LcFailure::_PrintLcResult();
    ASSERT_EQ(Blocks().size(), 1u);
    // Also makes the result printable again; without that the second _PrintLcResult() below would
    // be suppressed as a repeat.
    LcFailure::_ClearEarlierLifeCycle();
    EXPECT_FALSE(h_->isValid());
    EXPECT_EQ(LcFailure::_GetLcXStatusHistory(), nullptr);
    EXPECT_EQ(LcFailure::_GetLcFailure(), nullptr);
    EXPECT_EQ(LcFailure::_GetCurrentLcStatus(), std::nullopt);
    EXPECT_EQ(LcFailure::_GetCurrentLcFRC(), nullptr);
    EXPECT_TRUE(LcFailure::IsLcErrorFree());
    {
        ReportCapture cap;
        LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_104, std::string("bad"));
        EXPECT_EQ(cap.Count(), 0u);  // not dropped for the earlier failure
    }
    LcFailure::_PrintLcResult();
    const auto b = Blocks();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].txt, Block(Result(false) + "\n----- \t[LcSetupFailure][-4104] bad"));
}

TEST_F(LcResultTest, SilentModeSuppressesOnlyAFailureFreeUnforcedReport) {
    LcFailure::_DepInjection(EDepInjCmd::eInject, true);
    LcFailure::_PrintLcResult();
    EXPECT_TRUE(Blocks().empty());
    LcFailure::_PrintLcResult(true);
    EXPECT_EQ(Blocks().size(), 1u);

    // The reset also ends silent mode, so it is injected again. The collected lines stay, which is
    // why the block of the failure is the second one, at index 1.
    LcFailure::_ResetForTests();
    LcFailure::_DepInjection(EDepInjCmd::eInject, true);
    LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_104, std::string("bad"));
    LcFailure::_PrintLcResult();
    auto b = Blocks();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].txt, Block(Result(false) + "\n----- \t[LcSetupFailure][-4104] bad"));
    EXPECT_EQ(b[1].color, EColorCode::RED);
    EXPECT_EQ(b[1].type, ELRType::LR_FTL);
}

TEST_F(LcResultTest, StatusTextOfThreeLines) {
    WithHistory();
    LcFailure::_SetCurrentLcStatus("one\ntwo\nthree", View(), 1);
    LcFailure::_PrintLcResult();
    auto b = Blocks();
    ASSERT_EQ(b.size(), 1u);
    // Only the first line of the status has a tab after the dashes; the following lines get a
    // blank.
    EXPECT_EQ(b[0].txt, Block(Result(false) + "\n----- \tone\n----- two\n----- three"));
}

TEST_F(LcResultTest, RuntimeFailurePrintsTheBlockWithoutATextDatabase) {
    // Texts come from the built-in table, so the block is printed whatever
    // the database's state.
    WithHistory();
    LcFailure::_SetCurrentLcStatus("rt", View(), 1);
    // Done after the push and before the print, so that just the report runs without the database.
    // The assertion confirms that precondition.
    FwTextDB::_ResetForTests();
    ASSERT_FALSE(FwTextDB::_GetCreateStatus().isTDBCreated());
    LcFailure::_PrintLcResult();
    EXPECT_EQ(Blocks().size(), 1u);
}

// Builds the two states in which the record and IsLcErrorFree() contradict each other. The report
// is still printed, its colour follows the record and not the history, and VFE_00976 tells of the
// mismatch.
TEST_F(LcResultTest, RecordAndErrorFreeStateDisagree) {
    struct Case {
        const char* name;
        bool bRecord;
        bool bGreen;
    };
    const Case cases[] = {{"record, history error free", true, false}, {"no record, history failed", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LcFailure::_ResetForTests();
        {
            HostLock lk(m_);
            // The block count below is meant per case, so lines from the previous one have to go.
            lines_.clear();
        }
        if (c.bRecord) {
            // Recorded before a history is attached, so the failure flag does not reach the
            // history set next, which stays failure free.
            LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_104, std::string("x"));  // no history yet
            WithHistory();
        } else {
            WithHistory();
            // Marks the history directly, without going through LcFailure, so no record comes into
            // being.
            h_->_AddExecutionState(X::eLcRuntimeFailure);
        }
        ReportCapture cap(true);
        LcFailure::_PrintLcResult();
        EXPECT_EQ(Codes(cap), (std::vector{EFwErrorCode::VFE_00976, EFwErrorCode::VFE_00976}));
        EXPECT_EQ(cap.Count("XLogFatalEC"), 1u);
        auto b = Blocks();
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].color, c.bGreen ? EColorCode::GREEN : EColorCode::RED);
        h_->CleanUpByOwnerRequest(kPass);
        h_.reset();
    }
}

}  // namespace
}  // namespace trte
