#pragma once

// The receiving side of message routing as the dispatcher sees it: whether
// the agent takes messages now, which task it belongs to, and the push of one
// message into its queue. No object base of its own: an agent gets its base
// from its other bases. Holds no state and takes no lock; called while the
// dispatcher holds its data mutex, never on the receiving task's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace tavrinrte::api {
class IPayload;
}

namespace trte {

class AbsCoreTask;
class FwInvocable;
class IFwMesg;
enum class ETaskState : std::int8_t;

// A message's dump for a receiver in this process: a message of the
// receiver's own with the sender's header values and its own copy of the
// payload; the receiver's message is built from it without decoding.
using MsgDump = std::shared_ptr<IFwMesg>;

// Optional arguments of a push; none for each that does not apply.
struct PushMessageArgs {
    std::optional<std::vector<std::uint8_t>> pldDump_ = std::nullopt;
    std::optional<bool> bCustomPL_ = std::nullopt;
    std::shared_ptr<FwInvocable> customDesCB_ = nullptr;
    std::shared_ptr<FwInvocable> callback_ = nullptr;
    // A payload that travels as the object itself (not serialised).
    std::shared_ptr<tavrinrte::api::IPayload> pldObj_ = nullptr;
    // Whether the message is an API message, as the caller has just read it
    // on this thread; none: the push reads it.
    std::optional<bool> bXMsg_ = std::nullopt;
};

class IDispAgent {
public:
    IDispAgent() = default;
    virtual ~IDispAgent();

    virtual bool _isOperating() const { return false; }
    virtual bool _isFwAgent() const { return false; }
    virtual bool _isXTaskAgent() const { return false; }
    virtual std::optional<std::int64_t> _agentTaskID() const { return std::nullopt; }
    virtual std::optional<std::string> _agentName() const { return std::nullopt; }
    // The name of the agent's task, as the application knows it (any thread).
    virtual std::optional<std::string> _agentTaskName() const { return std::nullopt; }
    // The agent's task ID and, when it has one, whether it is operating, as
    // _agentTaskID() and _isOperating() answer them with nothing changing in
    // between: an agent may read both in one look.
    struct TargetFacts {
        std::optional<std::int64_t> tid;
        bool bOperating = false;
        // The agent's own: the task and its state the two were read from,
        // for the agent's _PushMessageOnFacts of them. pin keeps task alive
        // (none on the task's own run); empty from agents that keep none.
        std::shared_ptr<AbsCoreTask> pin;
        AbsCoreTask* task = nullptr;
        std::optional<ETaskState> st;
    };
    virtual TargetFacts _targetFacts() const {
        TargetFacts f;
        f.tid = _agentTaskID();
        f.bOperating = f.tid && _isOperating();
        return f;
    }
    // Messages the agent has handled so far (any thread). A count that does
    // not move between two looks at a full queue shows a receiver that took
    // nothing.
    virtual std::uint64_t _handledCount() const { return 0; }
    // Whether the agent's queue has room for one more message now (any
    // thread); true from an agent that cannot tell, whose push answers.
    virtual bool _hasQueueRoom() const { return true; }
    // The dispatcher's count of its back-log entries that wait for the agent,
    // told under the dispatcher's data mutex on each change; an agent that
    // takes from its queue asks for them once the count is above 0. A count
    // that rises from 0 ends its queue's wait, so that the take that follows
    // sees it.
    virtual void _SetBackLogged(std::int64_t n_) { (void)n_; }
    // OK when queued, NOK when refused now, Abort when the agent takes no
    // messages (and here). A queued entry holds msgDump_, which the caller
    // then hands to no other receiver; a refused push leaves it untouched.
    virtual EExecutionCmdID _PushMessage(const std::shared_ptr<IFwMesg>& /*msg_*/, const MsgDump& /*msgDump_*/,
                                         const PushMessageArgs& /*args_*/ = {}) {
        return EExecutionCmdID::Abort();
    }
    // _PushMessage for a caller that read facts_ (this agent's _targetFacts,
    // operating) just before and changed nothing of the agent since: the
    // agent may answer from the task state they were read from, as a push
    // made at that instant would. A queued entry may take msgDump_ over
    // (left null); a refused push leaves it as it was.
    virtual EExecutionCmdID _PushMessageOnFacts(const TargetFacts& /*facts_*/, const std::shared_ptr<IFwMesg>& msg_,
                                                MsgDump& msgDump_, const PushMessageArgs& args_) {
        return _PushMessage(msg_, msgDump_, args_);
    }
};

}  // namespace trte
