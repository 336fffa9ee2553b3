#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace {

using T = ETaskType;
using R = ETaskRightFlag;

// Bits of the information predicates: rc, encl, startup, auto, ext, int.
unsigned InfoBits(const TaskIdentity& ti_) {
    return (ti_.isRcTask() ? 1u : 0u) | (ti_.isEnclosingPyThread() ? 2u : 0u) |
           (ti_.isEnclosingStartupThread() ? 4u : 0u) | (ti_.isAutoEnclosed() ? 8u : 0u) |
           (ti_.isSupportingExternalQueue() ? 16u : 0u) | (ti_.isSupportingInternalQueue() ? 32u : 0u);
}

TaskIdentityArgs Base(T t_ = T::eCoreTask) { return {.taskName_ = "Worker_1", .taskID_ = 1005, .taskType_ = t_}; }

TEST(TaskIdentityTest, ConstructionTable) {
    enum : unsigned { kRc = 1, kEncl = 2, kStartup = 4, kAuto = 8, kExt = 16, kInt = 32 };
    struct Case {
        const char* name;
        T type;
        void (*tweak)(TaskIdentityArgs&);
        bool valid;
        unsigned bits;
        std::optional<EFwErrorCode> report;
    };
    using A = TaskIdentityArgs;
    const Case cases[] = {
        {"defaults", T::eCoreTask, [](A&) {}, true, 0, {}},
        {"no task ID", T::eCoreTask, [](A& a) { a.taskID_.reset(); }, false, 0, EFwErrorCode::FE_00103},
        {"name with a blank", T::eCoreTask, [](A& a) { a.taskName_ = "my task"; }, false, 0, EFwErrorCode::FE_00089},
        {"no name", T::eCoreTask, [](A& a) { a.taskName_.reset(); }, false, 0, EFwErrorCode::FE_00089},
        {"no type", T::eCoreTask, [](A& a) { a.taskType_.reset(); }, false, 0, EFwErrorCode::FE_00103},
        {"enclosing with native ID",
         T::eCoreTask,
         [](A& a) {
             a.bEnclHThrd_ = true;
             a.threadNID_ = 77;
         },
         true,
         kEncl,
         {}},
        {"enclosing without native ID", T::eCoreTask, [](A& a) { a.bEnclHThrd_ = true; }, false, 0,
         EFwErrorCode::VFE_00252},
        {"startup and auto with enclosing",
         T::eCoreTask,
         [](A& a) {
             a.bEnclHThrd_ = a.bEnclSThrd_ = a.bAEnclHThrd_ = true;
             a.threadNID_ = 7;
         },
         true,
         kEncl | kStartup | kAuto,
         {}},
        {"startup without enclosing", T::eCoreTask, [](A& a) { a.bEnclSThrd_ = true; }, false, 0,
         EFwErrorCode::VFE_00253},
        {"auto without enclosing", T::eCoreTask, [](A& a) { a.bAEnclHThrd_ = true; }, false, 0,
         EFwErrorCode::VFE_00253},
        {"external queue of a thread type", T::eXTaskThread, [](A& a) { a.bXQ_ = true; }, false, 0,
         EFwErrorCode::VFE_00254},
        {"external queue of an enclosing thread type",
         T::eXTaskThread,
         [](A& a) {
             a.bXQ_ = a.bEnclHThrd_ = true;
             a.threadNID_ = 9;
         },
         true,
         kEncl | kExt,
         {}},
        {"internal queue of a core task", T::eCoreTask, [](A& a) { a.bIQ_ = true; }, true, kInt, {}},
        {"rc flag of a core task ignored", T::eCoreTask, [](A& a) { a.bRcTask_ = true; }, true, 0, {}},
        {"rc flag of an application task", T::eXTaskTask, [](A& a) { a.bRcTask_ = true; }, true, kRc, {}},
        {"rc flag of the main application thread", T::eMainXTaskThread, [](A& a) { a.bRcTask_ = true; }, true, kRc, {}},
        {"first failure only", T::eCoreTask,
         [](A& a) {
             a.taskID_.reset();
             a.bEnclSThrd_ = true;
         },
         false, 0, EFwErrorCode::FE_00103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        auto a = Base(c.type);
        c.tweak(a);
        TaskIdentity ti(a);
        EXPECT_EQ(ti.isValid(), c.valid);
        EXPECT_EQ(InfoBits(ti), c.bits);
        EXPECT_EQ(testsupport::Codes(cap),
                  c.report ? std::vector<EFwErrorCode>{*c.report} : std::vector<EFwErrorCode>{});
        if (c.valid) {
            EXPECT_EQ(ti.dtaskUID(), 1005);
            EXPECT_EQ(ti.dtaskName(), a.taskName_);
            EXPECT_EQ(ti.threadNID(), a.threadNID_);
            EXPECT_TRUE(ti.hasAppTaskRight());
            EXPECT_FALSE(ti.hasCoreTaskRight());
            EXPECT_EQ(ti.fwSID(), std::nullopt);
        } else {
            EXPECT_FALSE(ti.dtaskUID() || ti.dtaskName() || ti.threadNID() || ti.threadUID() || ti.fwSID());
            EXPECT_FALSE(ti.isCoreTask() || ti.hasAppTaskRight() || ti._ToString() || ti._Clone());
        }
        ti.CleanUp();
    }
}

TEST(TaskIdentityTest, TypeAndRightPredicates) {
    // cfw, fw, core, root, rootThr, rootTask, xThr, mainXThr, xTask, mainXTask, drivingX
    const struct {
        T t;
        unsigned bits;
    } types[] = {
        {T::eCFwThread, 0b00000000001},   {T::eFwThread, 0b00000000010},        {T::eFwRootThread, 0b00000011010},
        {T::eXTaskThread, 0b10001000010}, {T::eMainXTaskThread, 0b10011000010}, {T::eCoreTask, 0b00000000100},
        {T::eFwRootTask, 0b00000101100},  {T::eXTaskTask, 0b10100000100},       {T::eMainXTaskTask, 0b11100000100},
    };
    for (const auto& r : types) {
        SCOPED_TRACE(fwenum::ToInt(r.t));
        TaskIdentity ti(Base(r.t));
        const bool v[] = {ti.isCFwThread(),    ti.isFwThread(),      ti.isCoreTask(),    ti.isFwRoot(),
                          ti.isFwRootThread(), ti.isFwRootTask(),    ti.isXTaskThread(), ti.isMainXTaskThread(),
                          ti.isXTaskTask(),    ti.isMainXTaskTask(), ti.isDrivingXTask()};
        unsigned b = 0;
        for (unsigned i = 0; i < 11; ++i)
            if (v[i]) b |= 1u << i;
        EXPECT_EQ(b, r.bits);
        ti.CleanUp();
    }
    // core, app, xtask, observer, dieXcp, dieDelegate, foreign listener
    const struct {
        R m;
        unsigned bits;
    } masks[] = {
        {R::eNone, 0b0000010},
        {R::eCoreTask | R::eErrorObserver, 0b0001001},
        {R::eAppTask | R::eXTaskTask, 0b0000110},
        {R::eCoreTask | R::eDieXcpTarget, 0b1010001},
        {R::eAppTask | R::eDieXcpDelegateTarget, 0b1100010},
    };
    for (const auto& r : masks) {
        SCOPED_TRACE(fwenum::ToInt(r.m));
        auto a = Base();
        a.trMask_ = r.m;
        TaskIdentity ti(a);
        const bool v[] = {ti.hasCoreTaskRight(),
                          ti.hasAppTaskRight(),
                          ti.hasXTaskTaskRight(),
                          ti.hasErrorObserverTaskRight(),
                          ti.hasDieXcpTargetTaskRight(),
                          ti.hasDieExceptionDelegateTargetTaskRight(),
                          ti.hasForeignErrorListnerTaskRight()};
        unsigned b = 0;
        for (unsigned i = 0; i < 7; ++i)
            if (v[i]) b |= 1u << i;
        EXPECT_EQ(b, r.bits);
        ti.CleanUp();
    }
}

TEST(TaskIdentityTest, TextForms) {
    auto a = Base();
    a.bIQ_ = a.bXQ_ = true;
    a.threadUID_ = 12;
    TaskIdentity ti(a);
    const std::string compact = "TaskIdentity[Worker_1] type:311 info:0x30 rights:0x4000";
    EXPECT_EQ(ti._ToString(), compact);
    EXPECT_EQ(ti.ToString(), compact);
    EXPECT_EQ(ti._ToString(true, false), compact);
    EXPECT_EQ(ti._ToString(false), compact + "|xrn:-");
    EXPECT_EQ(ti._ToString(false, false), compact + "|xrn:-|xrn:12");
    ti._UpdateRuntimeIDs(std::nullopt, 4711);
    EXPECT_EQ(ti._ToString(false), compact + "|xrn:4711");
    TaskIdentity plain(Base());
    EXPECT_EQ(plain._ToString(), "TaskIdentity[Worker_1] type:311 info:0x0 rights:0x4000");
    ti.CleanUp();
    plain.CleanUp();
}

TEST(TaskIdentityTest, RuntimeIDsAndClone) {
    auto a = Base(T::eXTaskTask);
    a.fwsID_ = EFwsID::eSvcDisp;
    a.trMask_ = R::eAppTask | R::eDieXcpTarget;
    a.bRcTask_ = true;
    TaskIdentity ti(a);
    ti._UpdateRuntimeIDs();
    EXPECT_EQ(ti.threadUID(), std::nullopt);
    ti._UpdateRuntimeIDs(std::nullopt, 10);
    EXPECT_EQ(ti.threadUID(), std::nullopt);
    EXPECT_EQ(ti.threadNID(), 10);
    ti._UpdateRuntimeIDs(5, 11);
    EXPECT_EQ(ti.threadUID(), 5);
    EXPECT_EQ(ti.threadNID(), 11);

    auto cl = ti._Clone();
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->_ToString(false, false), ti._ToString(false, false));
    EXPECT_EQ(cl->fwSID(), EFwsID::eSvcDisp);
    EXPECT_TRUE(cl->isRcTask() && cl->hasForeignErrorListnerTaskRight() && cl->isXTaskTask());
    cl->_UpdateRuntimeIDs(6, 12);  // independent records
    EXPECT_EQ(ti.threadNID(), 11);
    ti.CleanUp();
    ti.CleanUp();
    EXPECT_TRUE(cl->isValid());
    EXPECT_EQ(ti._Clone(), nullptr);
    vlogapi::ReportCapture cap;
    ti._UpdateRuntimeIDs(1, 1);
    EXPECT_EQ(ti.threadNID(), std::nullopt);
    EXPECT_EQ(cap.Count(), 0u);
    cl->CleanUp();
}

// The host-thread IDs are written while other threads read them, copy the
// record and format it; a reader never sees an ID go back (clean under the
// thread sanitizer).
TEST(TaskIdentityTest, RuntimeIDsWrittenWhileOthersRead) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(30), [] {
        TaskIdentity ti(Base(T::eXTaskTask));
        constexpr std::int64_t kLast = 20000;
        std::atomic<bool> done{false};
        std::atomic<int> wentBack{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < 3; ++r) {
            readers.emplace_back([&] {
                std::int64_t lastUID = 0, lastNID = 0;
                while (!done.load()) {
                    const auto uid = ti.threadUID().value_or(0);
                    const auto nid = ti.threadNID().value_or(0);
                    if (uid < lastUID || nid < lastNID) ++wentBack;
                    lastUID = uid;
                    lastNID = nid;
                    const auto cl = ti._Clone();
                    if (!cl || cl->threadNID().value_or(0) < nid) ++wentBack;
                    (void)ti._ToString(false, false);
                }
            });
        }
        for (std::int64_t i = 1; i <= kLast; ++i) ti._UpdateRuntimeIDs(i, i);
        done = true;
        for (auto& t : readers) t.join();
        EXPECT_EQ(wentBack.load(), 0);
        EXPECT_EQ(ti.threadUID(), kLast);
        EXPECT_EQ(ti.threadNID(), kLast);
        ti.CleanUp();
    });
}

}  // namespace
}  // namespace trte
