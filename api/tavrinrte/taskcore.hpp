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
#include "trteg/rfwg/gwimplae.hpp"

namespace tavrinrte::api {

namespace taskdetail {
// The API task standing for one Task; fixed once made.
class TaskCore {
public:
    explicit TaskCore(std::shared_ptr<trte::XTask> x_) : x(std::move(x_)) {}
    const std::shared_ptr<trte::XTask> x;
};
}  // namespace taskdetail

// The agent of one CallbackTask; fixed once made. x is null when the run
// time refused the task.
struct CallbackTask::Agent {
    std::shared_ptr<trte::XTask> x;
    // The agent's own operations (x itself); null when x is no callback-task agent.
    trte::RCTAgentBase* rc = nullptr;
    // What the agent holds of the application's task object.
    std::shared_ptr<IRCTask> rcInst;
};

namespace fedetail {
[[nodiscard]] trte::MsgID ToMsgID(const MsgId& id_);
// The receiver as the gateway's send takes it.
[[nodiscard]] std::any ToGwReceiver(const Receiver& rx_);
// The receiver as a task's own send takes it.
[[nodiscard]] trte::XMsgReceiver ToTaskReceiver(const Receiver& rx_);
}  // namespace fedetail

}  // namespace tavrinrte::api
