/*
 * Lets tests run a connection without a real framework behind it. States go in through Drive,
 * which sets them on the driving task and pushes each one by _UpdateUTD; requests come out through
 * the delegate to the task manager double, which records them and returns preset results. SetUp
 * installs the environment before it creates the connection, then registers the connection in the
 * mirror and gives it the delegate. The environment's callbacks refer to the fixture but are
 * installed through a static function, so TearDown has to remove them.
 */
#pragma once

// Doubles of the application-task connection's neighbours for its tests: the
// driving framework task with its profile and send operator, a task manager
// and a life-cycle delegate, and the fixture of one connection over a mirror
// and a configuration (ConnFx).

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/msgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"
#include "trte/rfw/fwssys/fwmt/api/xtaskerrorimpl.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

// Sets the delegate provider as the IPC deputy does.
struct AppTaskConnTestAccess {
    // TearDown passes nullptr, so that a provider set by one test does not reach the next.
    static void SetPRFC(AppTaskConn::LcDelegateProvider p_) { (void)AppTaskConn::_SetPRFC({}, p_); }
};

namespace apptaskconntest {

using S = ETaskState;
using X = EUTaskXState;
using SCR = ETaskSelfCheckResultID;
using E = EFwErrorCode;
using testsupport::Codes;

// The task id of every DrvTask and the only one for which FakeTM::_IsCurTask can answer true.
constexpr std::int64_t kUID = 501007;

// With bDrv false the profile does not count as that of a driving task, and the connection's data
// refuse it with VFE_00010.
struct DrvPrf : AbsFwProfile {
    DrvPrf(CtorKey key_, bool bDrv_) : AbsFwProfile(key_, EProfileType::eTask, nullptr), bDrv(bDrv_) {}
    bool _isDrivingXTaskTaskProfile() const override { return bDrv; }
    static bool Register() { return _SetProfileHandlersList(ClassNameOf<DrvPrf>(), {}); }
    bool bDrv;
};

inline std::shared_ptr<DrvPrf> Profile(bool bFrozen_ = true, bool bDrv_ = true) {
    // A static local is initialised once, on the first call, so the class is registered before the
    // first profile is created and not again later.
    static const bool bReg = DrvPrf::Register();
    (void)bReg;
    auto p = AbsFwProfile::Create<DrvPrf>(bDrv_);
    // An unfrozen profile stays at eValid, which the connection's data refuse with VFE_00009.
    p->SetProfileStatus(bFrozen_ ? AbsFwProfile::EValidationStatus::eFrozen : AbsFwProfile::EValidationStatus::eValid);
    return p;
}

// The driving framework task: identity, profile, host thread, status.
class DrvTask : public AbsCoreTask {
public:
    // Fills the task after constructing it, because the status record needs both the finished
    // object's address and the state mutex, which is therefore set first. Without thr_ the calling
    // thread becomes the host thread.
    static std::shared_ptr<DrvTask> Make(ETaskType type_ = ETaskType::eXTaskTask, PyThreadPtr thr_ = nullptr) {
        auto t = std::make_shared<DrvTask>();
        t->_tstMtx(Mutex::Create());
        t->_dHThrd(thr_ ? thr_ : PyThread::Current());
        t->_tskBadge(std::make_shared<TaskIdentity>(
            TaskIdentityArgs{.taskName_ = "MyTask", .taskID_ = kUID, .taskType_ = type_, .bXQ_ = true}));
        t->_tskState(std::make_shared<TaskStatus>(t.get(), t->_tstMtx(), S::eInitialized));
        t->prf = Profile();
        return t;
    }
    // Switches the answer of _isInvalid, so that a test can make the driver fail at a chosen
    // moment.
    std::atomic<bool> invalid{false};
    std::shared_ptr<AbsFwProfile> prf;
    std::shared_ptr<AbsRunnable> rbl;  // its send operator
    std::shared_ptr<AbsRunnable> sendOperator() const override { return rbl; }
    void SetThread(PyThreadPtr t_) { _dHThrd(std::move(t_)); }
    bool _isInvalid() const override { return invalid.load(); }
    std::shared_ptr<AbsFwProfile> _daprofile() const override { return prf; }
    // Sets the state as the checked status change does: under the state mutex,
    // then the connection's update.
    bool Set(S st_, const std::shared_ptr<AppTaskConn>& c_) {
        // Held until the connection has been updated, so no other state change made under this
        // mutex can come between the two steps.
        std::lock_guard g(*_tstMtx());
        (void)_tskState()->_SetGetStateID(st_);
        // shared_from_this needs an object that is already owned by a shared_ptr, as the one
        // returned by Make is.
        return c_->_UpdateUTD(std::static_pointer_cast<AbsCoreTask>(shared_from_this()));
    }
};

// Counts the calls and returns whatever the test has preset. The members are atomic because a test
// may send from several threads.
struct FakeSendOp : IUTSendOperator {
    std::atomic<int> nSend{0}, nTrig{0};
    std::atomic<bool> bSendRes{true};
    std::atomic<std::int64_t> trigRes{3};
    bool _SendMessage(const std::shared_ptr<IFwMesg>&, const MsgSendCheck*) override {
        ++nSend;
        return bSendRes;
    }
    std::int64_t _TriggerQueueProc(bool) override {
        ++nTrig;
        return trigRes;
    }
};

using FakeMsg = testsupport::FakeFwMesg;

// Whether a report carries the text.
inline bool HasText(const vlogapi::ReportCapture& cap_, const std::string& txt_) {
    // Looks for a part of the message, so surrounding text does not matter. Records without a
    // message are skipped, and an empty text would match any record that has one.
    for (const auto& r : cap_.Records())
        if (r.msg && r.msg->find(txt_) != std::string::npos) return true;
    return false;
}

// Runs no task itself. The flags can be changed while another thread is inside a call; the last
// values, the error record and the hooks are plain members without a lock.
class FakeTM : public TaskManager {
public:
    FakeTM() = default;
    std::atomic<bool> bAvail{true};
    std::atomic<bool> bCur{true};  // the caller is the task's own thread
    std::atomic<SCR> scr{SCR::eScrOK};
    std::atomic<int> nStart{0}, nStop{0}, nJoin{0}, nSelf{0};
    std::atomic<bool> bStartRes{true}, bStopRes{true}, bJoinRes{true};
    bool lastCancel = false, lastCleanup = true;
    std::shared_ptr<Timeout> lastTimeout;
    std::optional<std::int64_t> lastMS;  // -1: infinite

    std::shared_ptr<CoreTaskError> err;
    std::vector<std::optional<std::int64_t>> errAsked;
    // Called after the counter has gone up and before the result is returned, so a test can hold
    // the caller inside the task manager.
    std::function<void()> onStart, onStop;

    bool _isTMgrAvailable() const override { return bAvail; }
    bool _IsCurTask(std::int64_t id_) const override { return bCur && id_ == kUID; }
    std::shared_ptr<CoreTaskError> _GetTaskError(std::optional<std::int64_t> id_) override {
        // Notes the id of each request. The answer is the same record for every id, or null once
        // the test has cleared err.
        errAsked.push_back(id_);
        return err;
    }
    ETaskSelfCheckResultID _SelfCheckTask(std::int64_t) override {
        ++nSelf;
        return scr;
    }
    bool _StartUTask(const UTConnPtr& c_, const PreCheckPtr&) override {
        EXPECT_NE(c_, nullptr);
        ++nStart;
        if (onStart) onStart();
        return bStartRes;
    }
    bool _StopUTask(const UTConnPtr&, bool bCancel_, bool bCleanup_, const PreCheckPtr&) override {
        ++nStop;
        lastCancel = bCancel_;
        lastCleanup = bCleanup_;
        if (onStop) onStop();
        return bStopRes;
    }
    bool _JoinUTask(const UTConnPtr&, const std::shared_ptr<Timeout>& to_, const PreCheckPtr&) override {
        ++nJoin;
        lastTimeout = to_;
        // Converted during the call, because the connection cleans up a timeout of its own after
        // the join. A null timeout gives no value, an infinite one -1, and one of 1.5 s gives
        // 1500.
        lastMS = !to_ ? std::nullopt : std::optional<std::int64_t>(Timeout::IsInfiniteTimeout(to_, false) ? -1 : to_->toMSec());
        return bJoinRes;
    }
};

struct FakeDelegate : ILcDelegate {
    FakeDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    std::atomic<bool> bNormal{true}, bShutdown{false}, bTMFailed{false}, bMonShutdown{false};
    std::shared_ptr<FakeTM> tm;
    std::optional<bool> _PxyIsLcDelegateModeNormal() const override { return bNormal.load(); }
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return bShutdown.load(); }
    std::optional<bool> _PxyIsLcMonShutdownEnabled() const override { return bMonShutdown.load(); }
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override {
        return ELcOperationModeID::eLcNormal;
    }
    // Without a task manager the answer is false, and the null pointer is not followed.
    std::optional<bool> _PxyIsTaskMngrAvailable() const override { return tm && tm->bAvail; }
    std::optional<bool> _PxyIsTaskMngrFailed() const override { return bTMFailed.load(); }
    std::shared_ptr<TaskManager> _PxyGetTaskMngr() override { return tm; }
};

// One connection over a mirror and a configuration, with its neighbours.
struct ConnFx : ::testing::Test {
    std::atomic<bool> bGate{true};
    std::shared_ptr<FakeSendOp> op = std::make_shared<FakeSendOp>();
    std::shared_ptr<FakeTM> tm = std::make_shared<FakeTM>();
    std::shared_ptr<FakeDelegate> dg = ProtAbsSlotsObject::Create<FakeDelegate>(0);
    std::shared_ptr<XTaskErrorImpl> lastErr;
    std::shared_ptr<XTaskConfExt> cfg = std::make_shared<XTaskConfExt>();
    // Built from cfg, which is therefore declared above it. The alias names the task until a
    // driver has reported.
    std::shared_ptr<UTaskMirrorImpl> utm = UTaskMirrorImpl::Create(nullptr, cfg, std::string("alias"));
    std::shared_ptr<AppTaskConn> c;
    std::shared_ptr<DrvTask> drv = DrvTask::Make();

    void SetUp() override {
        dg->tm = tm;
        // The callbacks read bGate, lastErr and op at the time of the call, so a test can change
        // the gate or the operator later on.
        AppTaskConn::_SetEnv({
            .isFwGateConnected = [this] { return bGate.load(); },
            .hmcte = [this](const std::shared_ptr<XTaskErrorImpl>& e_) -> std::shared_ptr<tavrinrte::api::ITaskError> {
                lastErr = e_;
                return nullptr;
            },
            .sendOperator = [this](const AbsCoreTask&) -> std::shared_ptr<IUTSendOperator> { return op; },
        });
        c = Make(utm, cfg);
        utm->_MrUpdateConn(c, nullptr, false);
        c->_PcSetLcDelegate(dg);
    }
    void TearDown() override {
        // The connection and the driver are cleaned up while the environment is still in place;
        // only then is it reset. The check covers a test that has given its connection up.
        if (c) c->CleanUp();
        drv->CleanUp();
        AppTaskConn::_SetEnv({});
        AppTaskConnTestAccess::SetPRFC(nullptr);
    }
    static std::shared_ptr<AppTaskConn> Make(std::shared_ptr<UTaskMirror> m_, std::shared_ptr<ITaskConfig> x_) {
        return AppTaskConn::Create(std::move(m_), std::move(x_));
    }
    // A connection over a new mirror of its own (put into m_), with the
    // fixture's delegate.
    std::shared_ptr<AppTaskConn> Fresh(std::shared_ptr<UTaskMirrorImpl>& m_) const {
        // Written to the caller's pointer, so the caller keeps the mirror alive. TearDown cleans
        // up c alone and does not reach this second connection.
        m_ = UTaskMirrorImpl::Create(nullptr, nullptr, std::string("alias"));
        auto x = Make(m_, std::make_shared<XTaskConfExt>());
        m_->_MrUpdateConn(x, nullptr, false);
        x->_PcSetLcDelegate(dg);
        return x;
    }
    // Runs the driving task through the states, each pushed into the connection.
    void Drive(std::initializer_list<S> states_) {
        // The results are dropped, so an update refused by the connection does not show here; a
        // test that cares calls Set itself.
        for (S s : states_) (void)drv->Set(s, c);
    }
    // The label as it reads once the driver has reported: its task name takes the place of the
    // alias.
    std::string Label() const { return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_001, Txt(EFwTxtID::eMisc_Task), "MyTask"); }
};

}  // namespace apptaskconntest
}  // namespace trte
