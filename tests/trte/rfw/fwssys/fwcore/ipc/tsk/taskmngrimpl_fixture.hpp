#pragma once

// Doubles and the fixture shared by the task manager's tests: a task double
// with the records of a real task, a delegate in normal mode, an application
// task's connection, a runnable that is never run, and the injection of the
// task manager for each case.

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"

namespace trte {
// Names in failure messages.
inline void PrintTo(EFwErrorCode c_, std::ostream* os_) { *os_ << fwenum::Name(c_).value_or("?"); }
}  // namespace trte

namespace trte::taskmngrimpltest {

using namespace std::chrono_literals;
using S = ETaskState;
using B = EFwApiBookmarkID;
using testsupport::Codes;
using testsupport::RunWithTimeLimit;

// A task double with the records of a real task.
class TestTask : public AbsCoreTask {
public:
    struct Opts {
        std::int64_t id = 1100;
        std::string name = "Worker";
        ETaskType type = ETaskType::eFwThread;
        S st = S::eInitialized;
        PyThreadPtr thr = nullptr;
        std::optional<EFwsID> sid = std::nullopt;
        bool bEncl = false;
        bool bAutoEncl = false;
    };

    template <class T = TestTask>
    static std::shared_ptr<T> Make(const Opts& o_) {
        auto t = std::make_shared<T>();
        const PyThreadPtr thr = o_.thr ? o_.thr : PyThread::Create([] {}, o_.name);
        auto tb = std::make_shared<TaskIdentity>(TaskIdentityArgs{.taskName_ = o_.name,
                                                                  .taskID_ = o_.id,
                                                                  .threadUID_ = thr->uid(),
                                                                  .taskType_ = o_.type,
                                                                  .trMask_ = ETaskRightFlag::eCoreTask,
                                                                  .threadNID_ = 4242,
                                                                  .fwsID_ = o_.sid,
                                                                  .bEnclHThrd_ = o_.bEncl || o_.bAutoEncl,
                                                                  .bAEnclHThrd_ = o_.bAutoEncl});
        t->_tstMtx(Mutex::Create());
        t->_dHThrd(thr);
        t->_tskBadge(tb);
        t->_tskError(std::make_shared<CoreTaskError>(t->md, tb));
        t->_tskState(std::make_shared<TaskStatus>(t.get(), t->_tstMtx(), o_.st));
        return t;
    }

    using AbsCoreTask::_lcCeaseTLB;
    using AbsCoreTask::_lcDynTLB;
    using AbsCoreTask::_tskBadge;
    using AbsCoreTask::_utConn;
    std::atomic<bool> invalid{false};
    const std::shared_ptr<Mutex> md = Mutex::Create();
    bool _isInvalid() const override { return invalid.load(); }
    std::shared_ptr<Mutex> _tdMtx() const override { return invalid.load() ? nullptr : md; }

protected:
    void _CleanUp() override {
        invalid = true;
        AbsCoreTask::_CleanUp();
    }
};

// A delegate in normal mode that records the failures reported to it.
struct RecDelegate : ILcDelegate {
    RecDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    std::atomic<bool> tmFailed{false};
    std::atomic<int> notified{0};
    std::optional<bool> _PxyIsLcDelegateModeNormal() const override { return true; }
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return false; }
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override {
        return ELcOperationModeID::eLcNormal;
    }
    std::optional<bool> _PxyIsTaskMngrFailed() const override { return tmFailed.load(); }
    void _PxyNotifyLcFailure(ELcCompID, const std::shared_ptr<FatalLog>&, const LcTask&) override { ++notified; }
};

// An application task's connection whose agent serves the API task xt.
struct XtAgent : IUTAgent {
    std::shared_ptr<IXTask> xt;
    std::shared_ptr<IXTask> _xtInst() const override { return xt; }
};
struct XtConn : IUTaskConn {
    std::shared_ptr<IUTAgent> ag;
    std::shared_ptr<IUTAgent> _utAgent() const override { return ag; }
};

struct FwXcp : TavXcpRootBase {
    FwXcp() : TavXcpRootBase(std::string("fw")) {}
};

inline std::shared_ptr<TaskMngrImpl> Impl() {
    return std::dynamic_pointer_cast<TaskMngrImpl>(taskmngr::TaskMngr());
}

// Injects the task manager (and what it needs) for each case, and takes it out again.
class TaskMngrImplTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskTools::_DepInjection(EDepInjCmd::eInject);
        AutoEnclosedThreadsBag::_DepInjection(EDepInjCmd::eInject);
        ASSERT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eInject));
        tm = Impl();
        ASSERT_NE(tm, nullptr);
    }
    void TearDown() override {
        (void)TaskMngrImpl::_SetEnclosingFactory(nullptr);
        (void)TaskMngrImpl::_SetCoreTaskFactory(nullptr);
        (void)TaskMngrImpl::_SetAppTaskRblFactory(nullptr);
        tm.reset();
        EXPECT_TRUE(TaskMngrImpl::_ClsDepInjection(EDepInjCmd::eDeInject));
        AutoEnclosedThreadsBag::_DepInjection(EDepInjCmd::eDeInject);
        TaskTools::_DepInjection(EDepInjCmd::eDeInject);
    }
    // Makes the API available.
    std::shared_ptr<RecDelegate> Delegate() {
        auto dg = ProtAbsSlotsObject::Create<RecDelegate>(0);
        EXPECT_TRUE(tm->_InjectLcDelegate(dg));
        return dg;
    }
    // Runs fn_ on a new host thread the run time did not start as a task.
    static void OnThread(const std::function<void()>& fn_) {
        auto h = PyThread::Create(fn_, "helper");
        h->Start();
        EXPECT_TRUE(h->Join());
    }
    std::shared_ptr<TaskMngrImpl> tm;
};

// True when another thread can take the API mutex (it is not left held).
inline bool ApiMutexFree(TaskMngrImpl& t_) {
    bool free = false;
    auto h = PyThread::Create([&] {
        free = t_._ma()->TakeNowait();
        if (free) (void)t_._ma()->Give();
    });
    h->Start();
    EXPECT_TRUE(h->Join());
    return free;
}

// A runnable that is set up and never run by these tests.
class IdleRbl : public AbsRunnable {
public:
    explicit IdleRbl(RunnableArgs a_ = {}) : AbsRunnable(std::move(a_)) {}

protected:
    RblApiCallbacks _GetApiCallbacks() const override {
        RblApiCallbacks c;
        c.runExecutable = [](std::vector<std::any>&) -> std::any { return EExecutionCmdID::Continue(); };
        return c;
    }
};

inline std::shared_ptr<CoreTaskProfile> CorePrf(const PyThreadPtr& encl_ = nullptr) {
    return CoreTaskProfile::CreateProfile({.rbl_ = AbsRunnable::CreateRunnable<IdleRbl>(RunnableArgs{}), .enclHThrd_ = encl_});
}

}  // namespace trte::taskmngrimpltest
