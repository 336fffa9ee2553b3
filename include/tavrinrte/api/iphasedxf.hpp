#pragma once

// Bases of an application object whose methods serve as the phases of a
// callback-driven task. A class overrides the methods its task uses; a method
// left as the base's counts as not given. IPhasedXF's methods take the
// framework's arguments only; IPhasedXFRef's take the task's callback-task
// object first. The run time calls them on the task's own thread.

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "tavrinrte/api/apiif.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/irctask.hpp"

namespace tavrinrte::api {

// Common base of the two forms.
class PhasedXFBase {
public:
    PhasedXFBase() = default;
    virtual ~PhasedXFBase() = default;
};

class IPhasedXF : public PhasedXFBase {
public:
    using Args = nlohmann::ordered_json;

    // args_: positional start arguments (an array), kwargs_: keyword ones (an object).
    virtual EExecutionCmdID RunXTask(const Args& /*args_*/, const Args& /*kwargs_*/) { return EExecutionCmdID::STOP; }
    virtual EExecutionCmdID SetUpXTask(const Args& /*args_*/, const Args& /*kwargs_*/) {
        return EExecutionCmdID::CONTINUE;
    }
    virtual EExecutionCmdID TearDownXTask() { return EExecutionCmdID::STOP; }
    virtual EExecutionCmdID ProcessExternalMessage(std::shared_ptr<IMessage> /*xmsg_*/) {
        return EExecutionCmdID::CONTINUE;
    }
    virtual EExecutionCmdID ProcessInternalMessage(std::shared_ptr<IMessage> /*xmsg_*/) {
        return EExecutionCmdID::CONTINUE;
    }
};

class IPhasedXFRef : public PhasedXFBase {
public:
    using Args = nlohmann::ordered_json;
    using RCTask = std::shared_ptr<IRCTask>;

    virtual EExecutionCmdID RunXTask(RCTask /*rct_*/, const Args& /*args_*/, const Args& /*kwargs_*/) {
        return EExecutionCmdID::STOP;
    }
    virtual EExecutionCmdID SetUpXTask(RCTask /*rct_*/, const Args& /*args_*/, const Args& /*kwargs_*/) {
        return EExecutionCmdID::CONTINUE;
    }
    virtual EExecutionCmdID TearDownXTask(RCTask /*rct_*/) { return EExecutionCmdID::STOP; }
    virtual EExecutionCmdID ProcessExternalMessage(RCTask /*rct_*/, std::shared_ptr<IMessage> /*xmsg_*/) {
        return EExecutionCmdID::CONTINUE;
    }
    virtual EExecutionCmdID ProcessInternalMessage(RCTask /*rct_*/, std::shared_ptr<IMessage> /*xmsg_*/) {
        return EExecutionCmdID::CONTINUE;
    }
};

}  // namespace tavrinrte::api
