// The life-cycle manager's task look-ups: the connector's send gate and its
// hold of the API lock, and the look-ups' warnings after the lock.

#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"

#include <gtest/gtest.h>

#include <future>

#include "lcmngr_fixture.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"

namespace trte {
namespace {

using namespace lcmngrtest;

struct LookCountingTTMgr : FakeTTMgr {
    std::atomic<int> looks{0};
    std::shared_ptr<AbsCoreTask> _GetCurTask(bool) override {
        ++looks;
        return nullptr;
    }
};

// The connector's send gate looks the sender up only while it is published;
// withdrawn, it answers the failure record's answer and no task.
TEST_F(LcManagerTest, SendGateOfAWithdrawnConnectorLooksNothingUp) {
    auto tm = std::make_shared<LookCountingTTMgr>();
    tm_ = tm;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        ASSERT_NE(m, nullptr);
        CurTaskIdentityFinding found;
        auto a = m->FwCNGetSendGateAnswer(&found);
        EXPECT_TRUE(a.bErrorFree);
        EXPECT_EQ(tm->looks.load(), 1);
        m->_FwCNPublishFwGateConnector(true);
        EXPECT_FALSE(m->_FwCNIsFwApiAvailable());
        a = m->FwCNGetSendGateAnswer(&found);
        EXPECT_EQ(a.bErrorFree, LcFailure::IsLcErrorFree());
        EXPECT_EQ(a.xt, nullptr);
        EXPECT_EQ(found.id, nullptr);
        EXPECT_EQ(tm->looks.load(), 1);
        m->_FwCNPublishFwGateConnector();
        EXPECT_EQ(m->FwCNGetSendGateAnswer(&found).xt, nullptr);
        EXPECT_EQ(tm->looks.load(), 2);
        EXPECT_TRUE(FwGateConnectorAP::_APJoinFW());
        ExpectNothingLeft();
    });
}

// While a report is made, another thread tries the manager's API lock.
std::shared_ptr<std::recursive_mutex> gProbeLock;
std::atomic<int> gReports{0}, gLockFree{0};
bool ProbeLockHook(vlogapi::ReportRecord&&) {
    ++gReports;
    std::thread t([] {
        if (gProbeLock->try_lock()) {
            ++gLockFree;
            gProbeLock->unlock();
        }
    });
    t.join();
    return false;
}

// The look-ups log their warnings once the API lock is released.
TEST_F(LcManagerTest, LookUpWarningsComeAfterTheLockIsReleased) {
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        gProbeLock = A::La(*m);
        ASSERT_NE(gProbeLock, nullptr);
        const auto prev = vlogapi::SetReportHook(&ProbeLockHook);
        EXPECT_EQ(m->_GetXTask(std::int64_t{424242}), nullptr);
        EXPECT_EQ(m->_GetCurXTask().first, nullptr);
        EXPECT_EQ(m->_GetSendGateAnswer(nullptr).xt, nullptr);
        (void)vlogapi::SetReportHook(prev);
        gProbeLock.reset();
        EXPECT_GE(gReports.load(), 1);
        EXPECT_EQ(gLockFree.load(), gReports.load());
        A::TearDown(*m);
    });
}

// While it is published and the look-ups are served, the connector's send
// gate answers without the API lock, which another thread holds until then;
// refused, it answers in a hold of the lock and warns once, after it.
TEST_F(LcManagerTest, SendGateAnswersWithoutTheApiLockWhileServed) {
    auto tm = std::make_shared<LookCountingTTMgr>();
    tm_ = tm;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(Start().has_value());
        auto m = LcManager::_GetInstance();
        ASSERT_NE(m, nullptr);
        const auto la = A::La(*m);
        ASSERT_NE(la, nullptr);
        std::promise<void> held, answered;
        std::thread holder([&] {
            std::lock_guard lk(*la);
            held.set_value();
            answered.get_future().wait();
        });
        held.get_future().wait();
        CurTaskIdentityFinding found;
        const auto a = m->FwCNGetSendGateAnswer(&found);
        answered.set_value();
        holder.join();
        EXPECT_TRUE(a.bErrorFree);
        EXPECT_EQ(a.xt, nullptr);
        EXPECT_EQ(tm->looks.load(), 1);

        gProbeLock = la;
        gReports = 0;
        gLockFree = 0;
        dlg_->bShutdown = true;
        const auto prev = vlogapi::SetReportHook(&ProbeLockHook);
        const auto r = m->FwCNGetSendGateAnswer(&found);
        (void)vlogapi::SetReportHook(prev);
        dlg_->bShutdown = false;
        gProbeLock.reset();
        EXPECT_TRUE(r.bErrorFree);
        EXPECT_EQ(r.xt, nullptr);
        EXPECT_EQ(tm->looks.load(), 1);
        EXPECT_EQ(gReports.load(), 1);
        EXPECT_EQ(gLockFree.load(), 1);
        EXPECT_TRUE(FwGateConnectorAP::_APJoinFW());
        ExpectNothingLeft();
    });
}

}  // namespace
}  // namespace trte
