#pragma once

// Tasks given as callbacks: the callables of their phases and queues, their
// options, and MakeCallbackTask.
//
//     auto w = api::MakeCallbackTask({.run = [](const api::Value& args, const api::Value& kwargs) { return true; },
//                                     .alias = "w1"});
//
// A callback takes the framework's arguments, or the task's CallbackTask
// first (the generic form). It answers an ExecCmd (an EExecutionCmdID or a
// bool). The callbacks run on the task's own thread; any thread may call the
// task's other members. The application owns the task object: once the last
// owner lets go of it, its callbacks are no longer called.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "tavrinrte/api/apiif.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/irctask.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/task.hpp"
#include "tavrinrte/api/taskbase.hpp"

namespace tavrinrte::api {

class CallbackTask;

namespace taskdetail {
struct CallbackAgent;
}  // namespace taskdetail

// One callback taking P...: a callable of (P...) or of (CallbackTask&, P...),
// answering something an ExecCmd is made of. Empty: not given.
template <class... P>
class TaskCallback {
public:
    TaskCallback() = default;
    TaskCallback(std::nullptr_t) {}  // NOLINT: not given
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TaskCallback> &&
             (std::is_invocable_v<std::decay_t<F>&, CallbackTask&, P...> ||
              std::is_invocable_v<std::decay_t<F>&, P...>)) TaskCallback(F&& f_)  // NOLINT: implicit on purpose
    {
        using D = std::decay_t<F>;
        if constexpr (std::is_pointer_v<D> || std::is_member_pointer_v<D>) {
            if (f_ == nullptr) return;
        }
        if constexpr (std::is_invocable_v<D&, CallbackTask&, P...>) {
            static_assert(std::is_constructible_v<ExecCmd, std::invoke_result_t<D&, CallbackTask&, P...>>,
                          "a callback answers an EExecutionCmdID or a bool");
            fn_ = [f = D(std::forward<F>(f_))](CallbackTask& t_, P... p_) mutable -> ExecCmd {
                return ExecCmd(std::invoke(f, t_, std::forward<P>(p_)...));
            };
        } else {
            static_assert(std::is_constructible_v<ExecCmd, std::invoke_result_t<D&, P...>>,
                          "a callback answers an EExecutionCmdID or a bool");
            fn_ = [f = D(std::forward<F>(f_))](CallbackTask&, P... p_) mutable -> ExecCmd {
                return ExecCmd(std::invoke(f, std::forward<P>(p_)...));
            };
        }
    }

    explicit operator bool() const noexcept { return static_cast<bool>(fn_); }
    ExecCmd operator()(CallbackTask& t_, P... p_) const { return fn_(t_, std::forward<P>(p_)...); }

private:
    std::function<ExecCmd(CallbackTask&, P...)> fn_;
};

using PhaseCallback = TaskCallback<const Value&, const Value&>;  // set-up, run: (args, kwargs)
using TeardownCallback = TaskCallback<>;
using MessageCallback = TaskCallback<const Message&>;

// What MakeCallbackTask makes. The phases and queues follow the callbacks
// given: set-up and teardown run when given; with messaging enabled, an
// external queue serves procExtMsg. A task needs a run callback unless it
// asks for bBlockingExtQueue: that makes it a message task whose external
// queue blocks; it then needs procExtMsg and takes no run callback.
struct CallbackTaskSpec {
    PhaseCallback run = {};
    PhaseCallback setUp = {};
    TeardownCallback tearDown = {};
    MessageCallback procExtMsg = {};
    MessageCallback procIntMsg = {};
    std::optional<std::string> alias = std::nullopt;
    bool bMainTask = false;
    bool bSyncTask = false;
    // A task with a message queue.
    bool bMsgTask = false;
    // The task waits on its external queue instead of running a run phase;
    // the only way to a task without a run callback. Not with bSyncTask.
    bool bBlockingExtQueue = false;
    // 0: a single run cycle.
    std::int64_t runPhaseFrequencyMS = 0;
};

class CallbackTask final : public IRCCommTask, public TaskBase {
    struct Key {};

public:
    explicit CallbackTask(Key);
    ~CallbackTask() override;
    CallbackTask(const CallbackTask&) = delete;
    CallbackTask& operator=(const CallbackTask&) = delete;

    // Whether the run time accepted the task (its callbacks and options).
    [[nodiscard]] bool isValid() const;
    [[nodiscard]] std::optional<std::int64_t> taskUID() const override { return TaskBase::taskUID(); }

    // The run time's agent of the task; null when it made none.
    [[nodiscard]] std::shared_ptr<taskdetail::CallbackAgent> _agent() const noexcept;

private:
    friend std::shared_ptr<CallbackTask> MakeCallbackTask(CallbackTaskSpec spec);
};

// Makes a task of the callbacks. What the run time refuses is reported and
// leaves a task that is not valid and answers false and none; so does a
// task made while a life cycle shuts down (after a failure, or while its
// JoinFramework ends it): its start says why. A task made while no life
// cycle is up starts in a later one (see TaskBase::Start). Throws ApiError
// when the run time cannot carry the request out.
[[nodiscard]] std::shared_ptr<CallbackTask> MakeCallbackTask(CallbackTaskSpec spec);

}  // namespace tavrinrte::api
