#include "tavrinrte/api/taskbase.hpp"

#include <utility>

#include "tavrinrte/api/fecall.hpp"
#include "tavrinrte/api/taskcore.hpp"

namespace tavrinrte::api {

namespace taskdetail {

bool TaskCore::Start(const Value& args_, const Value& kwargs_) { return x && x->Start(args_, kwargs_); }
// A task whose failure aborts it has failed and ended, as a callback task's agent answers.
bool TaskCore::isFailed() const { return x && (x->isAborting() || x->isFailed()); }
bool TaskCore::isTerminated() const { return x && (x->isAborting() || x->isTerminated()); }
bool TaskCore::isSyncTask() const { return x && x->isSyncTask(); }
bool TaskCore::isMainTask() const { return x && x->isMainTask(); }
std::int64_t TaskCore::Send(const Receiver& rx_, const MsgId& label_, const MsgId& cluster_,
                            std::shared_ptr<IXPayload> p_) {
    if (!x) return 0;
    return x->SendMessage(fedetail::ToTaskReceiver(rx_), fedetail::ToMsgID(label_), fedetail::ToMsgID(cluster_),
                          std::move(p_));
}
std::int64_t TaskCore::Broadcast(const MsgId& label_, const MsgId& cluster_, std::shared_ptr<IXPayload> p_) {
    if (!x) return 0;
    return x->BroadcastMessage(fedetail::ToMsgID(label_), fedetail::ToMsgID(cluster_), std::move(p_));
}
std::int64_t TaskCore::TriggerExtQueue() { return x ? x->TriggerExternalQueueProcessing() : -1; }

}  // namespace taskdetail

namespace {
trte::UTJoinLimit JoinLimit_(std::optional<std::chrono::milliseconds> limit_) {
    if (!limit_) return std::monostate{};
    return static_cast<std::int64_t>(limit_->count());
}
trte::Value SleepTime_(std::optional<std::int64_t> ms_) { return ms_ ? trte::Value(*ms_) : trte::Value(); }
}  // namespace

TaskBase::TaskBase() = default;
TaskBase::~TaskBase() = default;

// Operations the run-time side answers on its own.
#define TRTE_FE_C(dflt_, expr_) return core_ ? core_->expr_ : dflt_
bool TaskBase::Start() { return Start(Value::array(), Value::object()); }
bool TaskBase::Start(const Value& args) { return Start(args, Value::object()); }
bool TaskBase::Start(const Value& args, const Value& kwargs) {
    if (!fecall::AreStartArgsAccepted(args, kwargs, "task " + taskName().value_or(aliasName().value_or(""))))
        return false;
    TRTE_FE_C(false, Start(args, kwargs));
}
bool TaskBase::isFailed() const { TRTE_FE_C(false, isFailed()); }
bool TaskBase::isTerminated() const { TRTE_FE_C(false, isTerminated()); }
bool TaskBase::isSyncTask() const { TRTE_FE_C(false, isSyncTask()); }
bool TaskBase::isMainTask() const { TRTE_FE_C(false, isMainTask()); }
std::int64_t TaskBase::SendMessage(const Receiver& receiver, MsgId label, MsgId cluster) {
    TRTE_FE_C(0, Send(receiver, label, cluster, nullptr));
}
std::int64_t TaskBase::SendMessage(const Receiver& receiver, MsgId label, MsgId cluster, Payload payload) {
    TRTE_FE_C(0, Send(receiver, label, cluster, fedetail::PayloadToSend(payload)));
}
std::int64_t TaskBase::BroadcastMessage(MsgId label, MsgId cluster) {
    TRTE_FE_C(0, Broadcast(label, cluster, nullptr));
}
std::int64_t TaskBase::BroadcastMessage(MsgId label, MsgId cluster, Payload payload) {
    TRTE_FE_C(0, Broadcast(label, cluster, fedetail::PayloadToSend(payload)));
}
std::int64_t TaskBase::TriggerExternalQueueProcessing() { TRTE_FE_C(-1, TriggerExtQueue()); }
#undef TRTE_FE_C

// The others go to the API task while it takes operations.
#define TRTE_FE_X(dflt_, expr_)                \
    auto* x = core_ ? core_->Live() : nullptr; \
    return x ? x->expr_ : dflt_
#define TRTE_FE_XV(expr_) \
    if (auto* x = core_ ? core_->Live() : nullptr) x->expr_
bool TaskBase::Stop() { TRTE_FE_X(false, Stop()); }
bool TaskBase::Cancel() { TRTE_FE_X(false, Cancel()); }
bool TaskBase::Join(std::optional<std::chrono::milliseconds> limit) { TRTE_FE_X(false, Join(JoinLimit_(limit))); }
void TaskBase::DetachFromFW() { TRTE_FE_XV(DetachFromFW()); }
bool TaskBase::isAttachedToFW() const { TRTE_FE_X(false, isAttachedToFW()); }
bool TaskBase::isStarted() const { TRTE_FE_X(false, isStarted()); }
bool TaskBase::isRunning() const { TRTE_FE_X(false, isRunning()); }
bool TaskBase::isDone() const { TRTE_FE_X(false, isDone()); }
bool TaskBase::isCanceled() const { TRTE_FE_X(false, isCanceled()); }
bool TaskBase::isStopping() const { TRTE_FE_X(false, isStopping()); }
bool TaskBase::isCanceling() const { TRTE_FE_X(false, isCanceling()); }
bool TaskBase::isAborting() const { TRTE_FE_X(false, isAborting()); }
std::optional<std::int64_t> TaskBase::taskUID() const { TRTE_FE_X(std::nullopt, taskUID()); }
std::optional<std::string> TaskBase::taskName() const { TRTE_FE_X(std::nullopt, taskName()); }
std::optional<std::string> TaskBase::aliasName() const { TRTE_FE_X(std::nullopt, aliasName()); }
std::optional<CompoundTUID> TaskBase::taskCompoundUID() const { TRTE_FE_X(std::nullopt, taskCompoundUID()); }
std::int64_t TaskBase::currentRunPhaseIterationNo() const { TRTE_FE_X(-1, currentRunPhaseIterationNo()); }
bool TaskBase::isErrorFree() const { TRTE_FE_X(false, isErrorFree()); }
bool TaskBase::isFatalErrorFree() const { TRTE_FE_X(false, isFatalErrorFree()); }
std::shared_ptr<ITaskError> TaskBase::currentError() const { TRTE_FE_X(nullptr, currentError()); }
std::optional<Value> TaskBase::GetTaskOwnedData(bool bDeserialize) const {
    TRTE_FE_X(std::nullopt, GetTaskOwnedData(bDeserialize));
}
void TaskBase::SetTaskOwnedData(const Value& data, bool bSerialize) { TRTE_FE_XV(SetTaskOwnedData(data, bSerialize)); }
bool TaskBase::ClearCurrentError() { TRTE_FE_X(false, ClearCurrentError()); }
bool TaskBase::SetError(const std::string& msg) { TRTE_FE_X(false, SetError(msg)); }
bool TaskBase::SetErrorEC(const std::string& msg, std::int64_t errCode) { TRTE_FE_X(false, SetErrorEC(msg, errCode)); }
bool TaskBase::SetFatalError(const std::string& msg) { TRTE_FE_X(false, SetFatalError(msg)); }
bool TaskBase::SetFatalErrorEC(const std::string& msg, std::int64_t errCode) {
    TRTE_FE_X(false, SetFatalErrorEC(msg, errCode));
}
bool TaskBase::SelfCheck() { TRTE_FE_X(false, SelfCheck()); }
bool TaskBase::SelfCheckSleep(std::optional<std::int64_t> sleepMS) {
    TRTE_FE_X(false, SelfCheckSleep(SleepTime_(sleepMS)));
}
std::string TaskBase::ToString() const { TRTE_FE_X(std::string(), ToString()); }
#undef TRTE_FE_XV
#undef TRTE_FE_X

}  // namespace tavrinrte::api
