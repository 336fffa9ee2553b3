#pragma once

// The run-time objects behind the front end's task classes, and the forms
// in which the front end hands receivers, IDs and payloads to the run time.
// Front-end sources and their tests only; any thread.

#include <any>
#include <memory>

#include "tavrinrte/api/callbacktask.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "trte/rfw/fwssys/fwmt/api/rctagent.hpp"
#include "trteg/rfwg/gwimpl.hpp"
#include "trteg/rfwg/gwimplae.hpp"

namespace tavrinrte::api {

namespace taskdetail {
// The run-time side of one task object; fixed once made. x is the API task
// the operations go to (null when the run time made none). A class task's
// side hands the operations to x as they are; a callback task's agent
// overrides what its agent answers on its own.
class TaskCore {
public:
    explicit TaskCore(std::shared_ptr<trte::XTask> x_) : x(std::move(x_)) {}
    virtual ~TaskCore() = default;
    TaskCore(const TaskCore&) = delete;
    TaskCore& operator=(const TaskCore&) = delete;

    // x while it takes operations, else null.
    [[nodiscard]] virtual trte::XTask* Live() const { return x.get(); }

    [[nodiscard]] virtual bool Start(const Value& args_, const Value& kwargs_);
    [[nodiscard]] virtual bool isFailed() const;
    [[nodiscard]] virtual bool isTerminated() const;
    [[nodiscard]] virtual bool isSyncTask() const;
    [[nodiscard]] virtual bool isMainTask() const;
    // p_ null: a message without payload.
    [[nodiscard]] virtual std::int64_t Send(const Receiver& rx_, const MsgId& label_, const MsgId& cluster_,
                                            std::shared_ptr<IXPayload> p_);
    [[nodiscard]] virtual std::int64_t Broadcast(const MsgId& label_, const MsgId& cluster_,
                                                 std::shared_ptr<IXPayload> p_);
    [[nodiscard]] virtual std::int64_t TriggerExtQueue();

    const std::shared_ptr<trte::XTask> x;
};

// The agent of one CallbackTask: x is the agent as its API task. The
// operations go to x only while the agent is valid; failure, termination,
// the task's kind and messaging are the agent's own answers.
struct CallbackAgent final : TaskCore {
    CallbackAgent(std::shared_ptr<trte::XTask> x_, std::shared_ptr<IRCTask> rcInst_);

    [[nodiscard]] trte::XTask* Live() const override;
    [[nodiscard]] bool Start(const Value& args_, const Value& kwargs_) override;
    [[nodiscard]] bool isFailed() const override;
    [[nodiscard]] bool isTerminated() const override;
    [[nodiscard]] bool isSyncTask() const override;
    [[nodiscard]] bool isMainTask() const override;
    [[nodiscard]] std::int64_t Send(const Receiver& rx_, const MsgId& label_, const MsgId& cluster_,
                                    std::shared_ptr<IXPayload> p_) override;
    [[nodiscard]] std::int64_t Broadcast(const MsgId& label_, const MsgId& cluster_,
                                         std::shared_ptr<IXPayload> p_) override;
    [[nodiscard]] std::int64_t TriggerExtQueue() override;

    // The agent's own operations (x itself); null when x is no callback-task agent.
    trte::RCTAgentBase* const rc;
    // What the agent holds of the application's task object.
    const std::shared_ptr<IRCTask> rcInst;
};
}  // namespace taskdetail

namespace fedetail {
[[nodiscard]] trte::MsgID ToMsgID(const MsgId& id_);
// The receiver as the gateway's send takes it.
[[nodiscard]] std::any ToGwReceiver(const Receiver& rx_);
// The same receiver in the gateway's typed form.
[[nodiscard]] trte::ApiSendReceiver ToGwReceiverForm(const Receiver& rx_);
// The receiver as a task's own send takes it.
[[nodiscard]] trte::XMsgReceiver ToTaskReceiver(const Receiver& rx_);
// The payload a send takes over from p_: for one an earlier send consumed
// (moved from, sent or released), the run time's mark, which the send
// refuses as such instead of sending without payload.
[[nodiscard]] std::shared_ptr<IXPayload> PayloadToSend(Payload& p_) noexcept;
}  // namespace fedetail

}  // namespace tavrinrte::api
