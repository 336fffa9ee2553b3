#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trte {
namespace {

// Records the last forwarded call and its arguments.
class RecordingTMgr : public TaskManager, public ITTMgr {
public:
    static std::shared_ptr<RecordingTMgr> Make() { return std::shared_ptr<RecordingTMgr>(new RecordingTMgr()); }
    static bool Publish(const std::shared_ptr<RecordingTMgr>& impl_) { return _PublishTMgrImpl(impl_); }
    static bool Withdraw(const TaskManager* impl_) { return _WithdrawTMgrImpl(impl_); }

    mutable std::string op;
    std::optional<std::int64_t> tid;
    bool bCancel = false, bRemove = false, bCleanupDriver = false, bDoWarn = false;
    PreCheckPtr pc;
    std::shared_ptr<Timeout> to;
    UTConnPtr conn;
    CreateTaskArgs ct;
    CreateThreadArgs cth;
    bool avail = false;

    bool _isTMgrAvailable() const override {
        op = "_isTMgrAvailable";
        return avail;
    }
    bool _IsCurTask(std::int64_t taskID_) const override {
        op = "_IsCurTask";
        return taskID_ == 3;
    }
    std::optional<std::int64_t> _CreateTask(const CreateTaskArgs& a_) override {
        op = "_CreateTask";
        ct = a_;
        return 11;
    }
    std::optional<std::int64_t> _CreateThread(const CreateThreadArgs& a_) override {
        op = "_CreateThread";
        cth = a_;
        return 12;
    }
    std::shared_ptr<TaskIdentity> _GetCurTaskIdentity() override {
        op = "_GetCurTaskIdentity";
        return nullptr;
    }
    TaskPtr _GetTask(std::int64_t taskID_, bool bDoWarn_) override {
        Rec("_GetTask", taskID_);
        bDoWarn = bDoWarn_;
        return nullptr;
    }
    std::optional<std::int64_t> _GetTaskID(const std::string& taskName_) override {
        op = "_GetTaskID:" + taskName_;
        return 5;
    }
    std::shared_ptr<TaskIdentity> _GetTaskIdentity(std::int64_t taskID_, bool bDoWarn_) override {
        Rec("_GetTaskIdentity", taskID_);
        bDoWarn = bDoWarn_;
        return nullptr;
    }
    std::shared_ptr<CoreTaskError> _GetTaskError(std::optional<std::int64_t> taskID_) override {
        op = "_GetTaskError";
        tid = taskID_;
        return nullptr;
    }
    bool _StartTask(std::int64_t taskID_, const PreCheckPtr& p_, bool bSkip_) override {
        Rec("_StartTask", taskID_);
        pc = p_;
        EXPECT_FALSE(bSkip_);
        return true;
    }
    bool _StopTask(std::int64_t taskID_, bool bCancel_, bool bRemoveTask_, const PreCheckPtr& p_) override {
        Rec("_StopTask", taskID_);
        bCancel = bCancel_;
        bRemove = bRemoveTask_;
        pc = p_;
        return true;
    }
    bool _JoinTask(std::int64_t taskID_, const std::shared_ptr<Timeout>& t_, const PreCheckPtr& p_,
                   const TaskPtr& curTask_) override {
        Rec("_JoinTask", taskID_);
        to = t_;
        pc = p_;
        EXPECT_EQ(curTask_, nullptr);
        return true;
    }
    ETaskSelfCheckResultID _SelfCheckTask(std::int64_t taskID_) override {
        Rec("_SelfCheckTask", taskID_);
        return ETaskSelfCheckResultID::eScrOK;
    }
    bool _StartUTask(const UTConnPtr& c_, const PreCheckPtr& p_) override {
        op = "_StartUTask";
        conn = c_;
        pc = p_;
        return true;
    }
    bool _StopUTask(const UTConnPtr& c_, bool bCancel_, bool bCleanupDriver_, const PreCheckPtr& p_) override {
        op = "_StopUTask";
        conn = c_;
        bCancel = bCancel_;
        bCleanupDriver = bCleanupDriver_;
        pc = p_;
        return true;
    }
    bool _JoinUTask(const UTConnPtr& c_, const std::shared_ptr<Timeout>& t_, const PreCheckPtr& p_) override {
        op = "_JoinUTask";
        conn = c_;
        to = t_;
        pc = p_;
        return true;
    }

private:
    RecordingTMgr() = default;
    void Rec(const char* op_, std::int64_t tid_) {
        op = op_;
        tid = tid_;
    }
};

struct Conn : IUTaskConn {};

TEST(TaskManagerTest, ForwardsEveryOperationWithItsDefaults) {
    auto m = RecordingTMgr::Make();
    TaskManager& fe = *m;

    m->avail = true;
    EXPECT_TRUE(fe.isTMgrAvailable());
    EXPECT_EQ(m->op, "_isTMgrAvailable");
    m->avail = false;
    EXPECT_FALSE(fe.isTMgrAvailable());
    EXPECT_TRUE(fe.IsCurTask(3));
    EXPECT_EQ(m->op, "_IsCurTask");

    EXPECT_EQ(fe.CreateTask(), 11);
    EXPECT_EQ(m->op, "_CreateTask");
    EXPECT_EQ(m->ct.fwtPrf_, nullptr);
    EXPECT_EQ(m->ct.rbl_, nullptr);
    EXPECT_FALSE(m->ct.taskName_);
    EXPECT_EQ(m->ct.enclHThrd_, nullptr);
    EXPECT_FALSE(m->ct.rmask_);
    EXPECT_FALSE(m->ct.delayedStartMS_);
    EXPECT_TRUE(m->ct.args_.is_null());
    EXPECT_TRUE(m->ct.kwargs_.is_null());
    EXPECT_EQ(m->ct.tpAttrs_, nullptr);
    EXPECT_FALSE(m->ct.bStart_);
    EXPECT_EQ(m->ct.tskOpPCheck_, nullptr);

    EXPECT_EQ(fe.CreateThread(), 12);
    EXPECT_EQ(m->op, "_CreateThread");
    EXPECT_EQ(m->cth.fwthrdPrf_, nullptr);
    EXPECT_EQ(m->cth.utConn_, nullptr);
    EXPECT_FALSE(m->cth.taskName_);
    EXPECT_EQ(m->cth.enclHThrd_, nullptr);
    EXPECT_FALSE(m->cth.bStart_.has_value());
    EXPECT_EQ(m->cth.thrdTgtCIF_, nullptr);
    EXPECT_TRUE(m->cth.args_.is_null());
    EXPECT_TRUE(m->cth.kwargs_.is_null());
    EXPECT_EQ(m->cth.tpAttrs_, nullptr);
    EXPECT_EQ(m->cth.tskOpPCheck_, nullptr);

    auto conn = std::make_shared<Conn>();
    EXPECT_EQ(fe.CreateThread({.utaskConn_ = conn, .taskName_ = "t", .bStart_ = true, .args_ = Value::array({1})}),
              12);
    EXPECT_EQ(m->cth.utConn_, conn);
    EXPECT_EQ(m->cth.taskName_, "t");
    EXPECT_EQ(m->cth.bStart_, true);
    EXPECT_EQ(m->cth.args_, Value::array({1}));

    EXPECT_EQ(fe.GetCurTaskIdentity(), nullptr);
    EXPECT_EQ(m->op, "_GetCurTaskIdentity");
    fe.GetTask(7);
    EXPECT_EQ(m->op, "_GetTask");
    EXPECT_EQ(m->tid, 7);
    EXPECT_TRUE(m->bDoWarn);
    fe.GetTaskIdentity(7);
    EXPECT_EQ(m->op, "_GetTaskIdentity");
    EXPECT_TRUE(m->bDoWarn);
    fe.GetTaskIdentity(8, false);
    EXPECT_EQ(m->tid, 8);
    EXPECT_FALSE(m->bDoWarn);
    EXPECT_EQ(fe.GetTaskID("x"), 5);
    EXPECT_EQ(m->op, "_GetTaskID:x");
    m->tid = 1;
    fe.GetTaskError();
    EXPECT_EQ(m->op, "_GetTaskError");
    EXPECT_FALSE(m->tid);

    EXPECT_TRUE(fe.StartTask(7));
    EXPECT_EQ(m->op, "_StartTask");
    EXPECT_EQ(m->pc, nullptr);

    EXPECT_TRUE(fe.StopTask(7));
    EXPECT_EQ(m->op, "_StopTask");
    EXPECT_EQ(m->tid, 7);
    EXPECT_FALSE(m->bCancel);
    EXPECT_TRUE(m->bRemove);
    EXPECT_EQ(m->pc, nullptr);
    EXPECT_TRUE(fe.CancelTask(7));
    EXPECT_EQ(m->op, "_StopTask");
    EXPECT_EQ(m->tid, 7);
    EXPECT_TRUE(m->bCancel);
    EXPECT_TRUE(m->bRemove);
    EXPECT_TRUE(fe.CancelTask(9, false));
    EXPECT_EQ(m->tid, 9);
    EXPECT_TRUE(m->bCancel);
    EXPECT_FALSE(m->bRemove);

    EXPECT_TRUE(fe.JoinTask(7));
    EXPECT_EQ(m->op, "_JoinTask");
    EXPECT_EQ(m->to, nullptr);
    EXPECT_EQ(fe.SelfCheckTask(4), ETaskSelfCheckResultID::eScrOK);
    EXPECT_EQ(m->op, "_SelfCheckTask");
    EXPECT_EQ(m->tid, 4);

    EXPECT_TRUE(fe.StartUTask(conn));
    EXPECT_EQ(m->op, "_StartUTask");
    EXPECT_EQ(m->conn, conn);
    EXPECT_TRUE(fe.StopUTask(conn));
    EXPECT_EQ(m->op, "_StopUTask");
    EXPECT_FALSE(m->bCancel);
    EXPECT_TRUE(m->bCleanupDriver);
    EXPECT_TRUE(fe.JoinUTask(conn));
    EXPECT_EQ(m->op, "_JoinUTask");
    EXPECT_EQ(m->to, nullptr);
}

TEST(TaskManagerTest, AccessorsFollowPublishingAndWithdrawal) {
    EXPECT_EQ(taskmngr::TaskMngr(), nullptr);
    EXPECT_EQ(taskmngr::TTaskMngr(), nullptr);

    auto first = RecordingTMgr::Make();
    ASSERT_TRUE(RecordingTMgr::Publish(first));
    EXPECT_EQ(taskmngr::TaskMngr().get(), static_cast<TaskManager*>(first.get()));
    EXPECT_EQ(taskmngr::TTaskMngr().get(), static_cast<ITTMgr*>(first.get()));
    // The record's casts are those of its task-side view.
    const auto rec = taskmngr::PublishedTaskMngr();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->tt.get(), static_cast<ITTMgr*>(first.get()));
    EXPECT_EQ(rec->impl, dynamic_cast<ITMgrImpl*>(rec->tt.get()));
    EXPECT_EQ(rec->addr, static_cast<const void*>(first.get()));
    EXPECT_TRUE(taskmngr::IsPublishedTaskMngr(rec.get()));
    EXPECT_FALSE(taskmngr::IsPublishedTaskMngr(nullptr));

    // A second implementation neither replaces the first nor withdraws it.
    auto second = RecordingTMgr::Make();
    EXPECT_FALSE(RecordingTMgr::Publish(second));
    EXPECT_FALSE(RecordingTMgr::Withdraw(second.get()));
    EXPECT_EQ(taskmngr::TaskMngr().get(), static_cast<TaskManager*>(first.get()));
    EXPECT_TRUE(taskmngr::IsPublishedTaskMngr(rec.get()));

    // A caller keeps what it got across the withdrawal.
    auto kept = taskmngr::TaskMngr();
    EXPECT_TRUE(RecordingTMgr::Withdraw(first.get()));
    EXPECT_EQ(taskmngr::TaskMngr(), nullptr);
    EXPECT_EQ(taskmngr::TTaskMngr(), nullptr);
    EXPECT_EQ(taskmngr::PublishedTaskMngr(), nullptr);
    EXPECT_FALSE(taskmngr::IsPublishedTaskMngr(rec.get()));
    EXPECT_FALSE(RecordingTMgr::Withdraw(first.get()));
    EXPECT_TRUE(kept->StartTask(1));

    ASSERT_TRUE(RecordingTMgr::Publish(second));
    EXPECT_EQ(taskmngr::TaskMngr().get(), static_cast<TaskManager*>(second.get()));
    // A held record of the manager withdrawn before is not the new one's.
    const auto rec2 = taskmngr::PublishedTaskMngr();
    EXPECT_TRUE(taskmngr::IsPublishedTaskMngr(rec2.get()));
    EXPECT_FALSE(taskmngr::IsPublishedTaskMngr(rec.get()));
    EXPECT_TRUE(RecordingTMgr::Withdraw(second.get()));
    EXPECT_FALSE(taskmngr::IsPublishedTaskMngr(rec2.get()));
}

}  // namespace
}  // namespace trte
