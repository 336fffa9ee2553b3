#include "tavrinrte/api/task.hpp"

#include <utility>

#include "tavrinrte/api/fecall.hpp"
#include "tavrinrte/api/taskcore.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/rblmsgref.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwmt/utask/utaskviews.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace tavrinrte::api {

using trte::EApiFuncID;
using trte::EUTaskApiID;

namespace taskdetail {

namespace {

constexpr std::uint8_t Bit_(EUTaskApiID id_) { return std::uint8_t(1u << unsigned(id_)); }

// The run-time task of a Task: forwards the callbacks its class overrides and
// gives the base's defaults for the others.
template <class Base>
class Bridge final : public Base {
public:
    Bridge(std::weak_ptr<Task> task_, std::uint8_t overridden_) : t_(std::move(task_)), ov_(overridden_) {}

    EExecutionCmdID SetUpXTask(const trte::Value& args_, const trte::Value& kwargs_) override {
        if (!(ov_ & kSetUp)) return trte::XTask::SetUpXTask(args_, kwargs_);
        const auto t = t_.lock();
        return t ? t->SetUpXTask(args_, kwargs_).cmd() : EExecutionCmdID::STOP;
    }
    EExecutionCmdID RunXTask(const trte::Value& args_, const trte::Value& kwargs_) override {
        if (!(ov_ & kRun)) return trte::XTask::RunXTask(args_, kwargs_);
        const auto t = t_.lock();
        return t ? t->RunXTask(args_, kwargs_).cmd() : EExecutionCmdID::STOP;
    }
    EExecutionCmdID TearDownXTask() override {
        if (!(ov_ & kTearDown)) return trte::XTask::TearDownXTask();
        const auto t = t_.lock();
        return t ? t->TearDownXTask().cmd() : EExecutionCmdID::STOP;
    }
    EExecutionCmdID ProcessExternalMessage(const std::shared_ptr<IMessage>& xmsg_) override {
        if (!(ov_ & kProcExtMsg)) return trte::XTask::ProcessExternalMessage(xmsg_);
        const auto t = t_.lock();
        if (t) {
            // The message the run time lends for this call, when xmsg_ is its view: no new share.
            const Message* lent = trte::LentApiMessage();
            if (lent != nullptr && &lent->view() == &xmsg_) return t->ProcessExternalMessage(*lent).cmd();
            return t->ProcessExternalMessage(Message(xmsg_)).cmd();
        }
        // Not handed to the application: named by the run time with the rest.
        trte::XTask::_RefuseExternalMessage();
        return EExecutionCmdID::STOP;
    }

    // The application's class decides what counts as overridden.
    trte::UTaskCallbackMask _UTaskCallbackMask() const override {
        auto m = Base::_UTaskCallbackMask();
        m.overridden = std::uint8_t(((ov_ & kSetUp) ? Bit_(EUTaskApiID::eSetUpXTask) : 0) |
                                    ((ov_ & kRun) ? Bit_(EUTaskApiID::eRunXTask) : 0) |
                                    ((ov_ & kTearDown) ? Bit_(EUTaskApiID::eTearDownXTask) : 0) |
                                    ((ov_ & kProcExtMsg) ? Bit_(EUTaskApiID::eProcessExternalMessage) : 0));
        return m;
    }
    trte::UTaskPhaseCallbacks _UTaskPhaseCallbacks() const override {
        auto r = Base::_UTaskPhaseCallbacks();
        if (!(ov_ & kRun)) r.runXTask = nullptr;
        if (!(ov_ & kSetUp)) r.setUpXTask = nullptr;
        if (!(ov_ & kTearDown)) r.tearDownXTask = nullptr;
        return r;
    }

private:
    const std::weak_ptr<Task> t_;  // the application's object owns this bridge
    const std::uint8_t ov_;
};

std::shared_ptr<trte::ITaskConfig> ToXConfig_(const TaskConfig& c_) {
    auto x = std::make_shared<trte::XTaskConfig>();
    if (c_.bPrivileged) x->SetIsPrivilegedTask(*c_.bPrivileged);
    if (c_.bSyncTask) x->SetIsSyncTask(*c_.bSyncTask);
    if (c_.alias) x->SetAliasName(c_.alias);
    if (c_.bSetupPhase) x->SetIsSetupPhaseEnabled(*c_.bSetupPhase);
    if (c_.bTeardownPhase) x->SetIsTeardownPhaseEnabled(*c_.bTeardownPhase);
    if (c_.bExternalQueue) x->SetIsExternalQueueEnabled(*c_.bExternalQueue);
    // A blocking queue is an external one: the two stated against each other
    // are refused, as the configuration refuses its own contradictions.
    if (c_.bExternalQueueBlocking && *c_.bExternalQueueBlocking && c_.bExternalQueue == false) {
        if (x->isValid()) {
            trte::logapi::XLogErrorEC(trte::EFwErrorCode::UE_00179,
                                      trte::Txt(trte::EFwTxtID::eLogMsg_XTaskCfgBase_TID_019));
            x->_CleanUp();
        }
    } else if (c_.bExternalQueueBlocking) {
        x->SetIsExternalQueueBlocking(*c_.bExternalQueueBlocking);
    }
    if (c_.runPhaseFrequencyMS) x->SetRunPhaseFrequencyMS(trte::Value(*c_.runPhaseFrequencyMS));
    if (c_.runPhaseMaxProcessingTimeMS) x->SetRunPhaseMaxProcessingTimeMS(trte::Value(*c_.runPhaseMaxProcessingTimeMS));
    return x;
}

}  // namespace

void Attach(const std::shared_ptr<Task>& t_, const std::optional<TaskConfig>& cfg_, std::uint8_t overridden_,
            bool bMainTask_) {
    auto cfg = cfg_ ? ToXConfig_(*cfg_) : nullptr;
    std::weak_ptr<Task> w = t_;
    std::shared_ptr<trte::XTask> x;
    if (bMainTask_)
        x = trte::XTask::Create<Bridge<trte::XMainTask>>(std::move(cfg), std::move(w), overridden_);
    else
        x = trte::XTask::Create<Bridge<trte::XTask>>(std::move(cfg), std::move(w), overridden_);
    t_->core_ = std::make_shared<TaskCore>(std::move(x));
}

}  // namespace taskdetail

// --- TaskConfig ---

std::int64_t TaskConfig::DefaultRunPhaseFrequencyMS() {
    return fecall::As<std::int64_t>(fecall::Call(EApiFuncID::eGetDefaultRunPhaseFrequencyMS), 0);
}
std::int64_t TaskConfig::DefaultRunPhaseMaxProcessingTimeMS() {
    return fecall::As<std::int64_t>(fecall::Call(EApiFuncID::eGetDefaultRunPhaseMaxProcessingTimeMS), 0);
}

// --- Task ---

Task::~Task() = default;

// The base callbacks are the run time's defaults.
ExecCmd Task::SetUpXTask(const Value& args, const Value& kwargs) {
    return core_ ? core_->x->trte::XTask::SetUpXTask(args, kwargs) : EExecutionCmdID::CONTINUE;
}
ExecCmd Task::RunXTask(const Value& args, const Value& kwargs) {
    return core_ ? core_->x->trte::XTask::RunXTask(args, kwargs) : EExecutionCmdID::STOP;
}
ExecCmd Task::TearDownXTask() { return core_ ? core_->x->trte::XTask::TearDownXTask() : EExecutionCmdID::STOP; }
ExecCmd Task::ProcessExternalMessage(const Message& msg) {
    return core_ ? core_->x->trte::XTask::ProcessExternalMessage(msg.view()) : EExecutionCmdID::STOP;
}

#define TRTE_FE_X(dflt_, expr_) return core_ ? core_->x->expr_ : dflt_
bool Task::isPendingRun() const { TRTE_FE_X(false, isPendingRun()); }
bool Task::isTerminating() const { TRTE_FE_X(false, isTerminating()); }
bool Task::isFirstRunPhaseIteration() const { TRTE_FE_X(false, isFirstRunPhaseIteration()); }
#undef TRTE_FE_X

}  // namespace tavrinrte::api
