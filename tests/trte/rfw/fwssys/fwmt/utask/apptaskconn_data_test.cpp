// The connection's snapshot of the driving task's data (AppTaskConn::UTConnData).

#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwmt/utask/apptaskconn_fixture.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using namespace apptaskconntest;

// --- snapshot ----------------------------------------------------------------

TEST(UTConnData, WithoutMutexInvalidFromBirth) {
    vlogapi::ReportCapture cap;
    // The null mutex is reported once, here. The later calls do nothing and stay silent, which is
    // why the count is still 1 after _SetData and _UpdateXState.
    AppTaskConn::UTConnData d(nullptr);
    EXPECT_EQ(Codes(cap), std::vector<E>{E::VFE_00007});
    EXPECT_TRUE(d.isCleanedUp());
    auto t = DrvTask::Make();
    d._SetData(t->taskIdentity(), t->prf, t->dHThrd(), std::make_shared<FakeSendOp>());
    EXPECT_FALSE(d._UpdateXState(t->_tskState()));
    EXPECT_EQ(cap.Count(), 1u);
    EXPECT_EQ(d.dtaskPyThread(), nullptr);
    EXPECT_EQ(d._dtaskStatus(), nullptr);
    EXPECT_EQ(d._msgOperator(), nullptr);
    EXPECT_EQ(d.dtaskUID(), std::nullopt);
    t->CleanUp();
}

TEST(UTConnData, SetDataRefusalsInOrder) {
    auto t = DrvTask::Make();
    auto op = std::make_shared<FakeSendOp>();
    // An identity built from empty arguments exists but is not valid, which differs from passing
    // none.
    auto bad = std::make_shared<TaskIdentity>(TaskIdentityArgs{});
    struct Case {
        const char* name;
        std::shared_ptr<TaskIdentity> ti;
        PyThreadPtr th;
        std::shared_ptr<AbsFwProfile> prf;
        std::shared_ptr<IUTSendOperator> op;
        E code;
    };
    // Several rows lack the later arguments too, so the single code expected shows the order of
    // the checks: identity, thread, profile, the profile's task, send operator. The row "no
    // thread", for example, has neither profile nor operator and still reports only VFE_00008.
    const Case cases[] = {
        {"no identity", nullptr, nullptr, nullptr, nullptr, E::VFE_00007},
        {"invalid identity", bad, t->dHThrd(), t->prf, op, E::VFE_00007},
        {"no thread", t->taskIdentity(), nullptr, nullptr, nullptr, E::VFE_00008},
        {"no profile", t->taskIdentity(), t->dHThrd(), nullptr, nullptr, E::VFE_00009},
        {"profile not frozen", t->taskIdentity(), t->dHThrd(), Profile(false), nullptr, E::VFE_00009},
        {"profile of another task", t->taskIdentity(), t->dHThrd(), Profile(true, false), nullptr, E::VFE_00010},
        {"no send operator", t->taskIdentity(), t->dHThrd(), t->prf, nullptr, E::VFE_00946},
    };
    auto mx = std::make_shared<std::recursive_mutex>();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        vlogapi::ReportCapture cap;
        AppTaskConn::UTConnData d(mx);
        d._SetData(k.ti, k.prf, k.th, k.op);
        EXPECT_EQ(Codes(cap), std::vector<E>{k.code});
        // A refused call leaves the snapshot empty, not partly filled.
        EXPECT_EQ(d.dtaskUID(), std::nullopt);
        d.CleanUp();
    }
    vlogapi::ReportCapture cap;
    AppTaskConn::UTConnData d(mx);
    d._SetData(t->taskIdentity(), t->prf, t->dHThrd(), op);
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_EQ(d.dtaskUID(), kUID);
    EXPECT_EQ(d.dtaskName(), "MyTask");
    EXPECT_EQ(d.isMsgXTask(), true);
    EXPECT_EQ(d._msgOperator(), op);
    // _SetData brings no state; that arrives with the first _UpdateXState.
    EXPECT_EQ(d.utaskXState(), std::nullopt);
    EXPECT_EQ(d._dtaskStatus(), nullptr);
    // Taken over once.
    d._SetData(t->taskIdentity(), Profile(), t->dHThrd(), std::make_shared<FakeSendOp>());
    EXPECT_EQ(Codes(cap), std::vector<E>{E::VFE_00947});
    // The second call was refused as a whole, so the first operator is still in place.
    EXPECT_EQ(d._msgOperator(), op);

    // The clean-up cleans the profile up; a second one does nothing.
    auto prf = t->prf;
    d.CleanUp();
    // The local prf keeps the profile alive, so its clean-up can still be observed.
    EXPECT_TRUE(prf->isCleanedUp());
    EXPECT_EQ(d.dtaskUID(), std::nullopt);
    d.CleanUp();
    bad->CleanUp();
    t->CleanUp();
}

TEST(UTConnData, StateUpdates) {
    auto t = DrvTask::Make();
    vlogapi::ReportCapture cap;
    AppTaskConn::UTConnData d(std::make_shared<std::recursive_mutex>());
    // A state is refused as long as _SetData has not run.
    EXPECT_FALSE(d._UpdateXState(t->_tskState()));
    EXPECT_EQ(Codes(cap), std::vector<E>{E::VFE_00012});
    d._SetData(t->taskIdentity(), t->prf, t->dHThrd(), std::make_shared<FakeSendOp>());
    (void)t->_tskState()->_SetGetStateID(S::eRunning);
    EXPECT_TRUE(d._UpdateXState(t->_tskState()));
    EXPECT_EQ(d.utaskXState(), X::eUTRunning);
    EXPECT_FALSE(d._UpdateXState(nullptr));
    EXPECT_EQ(Codes(cap), (std::vector<E>{E::VFE_00012, E::VFE_00013}));
    // The refused null left both the record and the state of the last good update in place.
    EXPECT_EQ(d._dtaskStatus(), t->_tskState());
    EXPECT_EQ(d.utaskXState(), X::eUTRunning);
    // A status record cleaned up reads as initialised.
    auto st = std::make_shared<TaskStatus>(t.get(), t->_tstMtx(), S::eDone);
    st->CleanUp();
    // The record was made with eDone, but after its clean-up the result is eUTInitialized, the
    // same as the mapping gives for no state.
    EXPECT_TRUE(d._UpdateXState(st));
    EXPECT_EQ(d.utaskXState(), X::eUTInitialized);
    d.CleanUp();
    t->CleanUp();
}

TEST(UTConnData, SendFactsAnswerAsTheSingleQueries) {
    auto t = DrvTask::Make();
    auto op = std::make_shared<FakeSendOp>();
    auto mx = std::make_shared<std::recursive_mutex>();
    // Compares the combined answer with the separate queries. The caller takes the mutex for
    // sendFactsHeld, so all three fields stem from one moment; the separate queries run after it
    // has been released.
    const auto check = [&mx](const AppTaskConn::UTConnData& d_) {
        AppTaskConn::UTConnData::SendFacts f;
        {
            std::lock_guard lk(*mx);
            f = d_.sendFactsHeld();
        }
        EXPECT_EQ(f.state, d_.utaskXState());
        EXPECT_EQ(f.bMsgXTask, d_.isMsgXTask());
        EXPECT_EQ(f.op, d_._msgOperator());
        return f;
    };
    AppTaskConn::UTConnData d(mx);
    auto f = check(d);  // no data yet
    EXPECT_EQ(f.bMsgXTask, std::nullopt);
    EXPECT_EQ(f.op, nullptr);
    d._SetData(t->taskIdentity(), t->prf, t->dHThrd(), op);
    // Covers waiting, running, aborting and ended. The expected value comes from TS2UTS, so
    // eRunProgressAborted, for instance, has to read as eUTAborting.
    for (S s : {S::ePendingRun, S::eRunning, S::eRunProgressAborted, S::eDone}) {
        SCOPED_TRACE(compactName(s));
        (void)t->_tskState()->_SetGetStateID(s);
        ASSERT_TRUE(d._UpdateXState(t->_tskState()));
        f = check(d);
        EXPECT_EQ(f.state, AppTaskConn::UTConnData::TS2UTS(s));
        EXPECT_EQ(f.bMsgXTask, true);
        EXPECT_EQ(f.op, op);
    }
    d.CleanUp();  // invalid: nothing
    // The clean-up drops the state and the operator, although both were set a moment ago.
    f = check(d);
    EXPECT_EQ(f.state, std::nullopt);
    EXPECT_EQ(f.op, nullptr);
    t->CleanUp();
}

TEST(UTConnData, StateMapping) {
    const std::pair<std::optional<S>, X> cases[] = {
        {std::nullopt, X::eUTInitialized},
        {S::eInitialized, X::eUTInitialized},
        {S::ePendingRun, X::eUTPendingRun},
        {S::eRunning, X::eUTRunning},
        {S::eDone, X::eUTDone},
        {S::eCanceled, X::eUTCanceled},
        {S::eFailed, X::eUTFailed},
        {S::ePendingStopRequest, X::eUTStopping},
        {S::ePendingCancelRequest, X::eUTCanceling},
        {S::eProcessingCanceled, X::eUTCanceling},
        {S::eProcessingStopped, X::eUTStopping},
        {S::eFailedByXCmdReturn, X::eUTAborting},
        {S::eRunProgressAborted, X::eUTAborting},
        {S::ePreRunAborted, X::eUTAborting},
        {S::eSetupAborted, X::eUTAborting},
        {S::eProcessingAborted, X::eUTAborting},
        {S::eTeardownAborted, X::eUTAborting},
        {S::eTimerProcessingAborted, X::eUTAborting},
    };
    // One row for each value of S plus one for no state: 18 rows for 17 values. A state added to
    // the enumeration without a row here stops the test before the loop.
    ASSERT_EQ(std::size(cases), fwenum::Values<S>().size() + 1);
    for (const auto& [s, x] : cases) {
        SCOPED_TRACE(s ? std::string(compactName(*s)) : std::string("none"));
        // The mapping is many-to-one: a pending stop request and a processed one both read as
        // eUTStopping, and all the aborted phases read as eUTAborting.
        EXPECT_EQ(AppTaskConn::UTConnData::TS2UTS(s), x);
    }
}

}  // namespace
}  // namespace trte
