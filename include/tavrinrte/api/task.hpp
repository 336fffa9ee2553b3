#pragma once

// Tasks written as classes: the task configuration, the task base class the
// application derives from, and MakeTask / MakeMainTask, which make a task
// and hand the run time the callbacks its class overrides.
//
//     class Worker : public api::Task {
//         api::ExecCmd RunXTask(const api::Value& args, const api::Value& kwargs) override;
//     };
//     auto w = api::MakeTask<Worker>(api::TaskConfig{}.SetExternalQueue(true));
//
// The callbacks run on the task's own thread; any thread may call the other
// members. The application owns the task object: once the last owner lets go
// of it, its callbacks are no longer called.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "tavrinrte/api/apiif.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/taskbase.hpp"

namespace tavrinrte::api {

// Answer of a task callback: an execution command; true stands for CONTINUE,
// false for STOP.
class ExecCmd {
public:
    ExecCmd(EExecutionCmdID cmd_) : c_(cmd_) {}  // NOLINT: implicit on purpose
    template <class B>
    requires std::same_as<B, bool> ExecCmd(B b_)  // NOLINT: implicit on purpose
        : c_(b_ ? EExecutionCmdID::CONTINUE : EExecutionCmdID::STOP) {}

    [[nodiscard]] EExecutionCmdID cmd() const noexcept { return c_; }
    operator EExecutionCmdID() const noexcept { return c_; }  // NOLINT: implicit on purpose

private:
    EExecutionCmdID c_;
};

// Settings of a task; what is left unset keeps the run time's default. The
// run time checks the settings when the task is made (a refused setting is
// reported there and leaves a task that does not run). Plain value.
class TaskConfig {
public:
    // The task's alias (Task::aliasName()): printable characters in valid
    // UTF-8, of any length, letters beyond ASCII included. Refused, with a
    // user error that names the rule broken: an empty alias, a space, a tab,
    // a line break or other white space, a control, format, private-use or
    // unassigned character, invalid UTF-8.
    TaskConfig& SetAliasName(std::string alias_) {
        alias = std::move(alias_);
        return *this;
    }
    TaskConfig& SetPrivileged(bool b_) {
        bPrivileged = b_;
        return *this;
    }
    TaskConfig& SetSyncTask(bool b_) {
        bSyncTask = b_;
        return *this;
    }
    // The set-up and tear-down phases are off unless turned on here:
    // SetUpXTask and TearDownXTask run only in their phase. An overridden one
    // whose phase is off is named in a warning when the task is made.
    TaskConfig& SetSetupPhase(bool b_) {
        bSetupPhase = b_;
        return *this;
    }
    TaskConfig& SetTeardownPhase(bool b_) {
        bTeardownPhase = b_;
        return *this;
    }
    // The external queue holds 200 messages; its size is fixed, not set
    // here. A send to a task whose queue is full is back-logged by the run
    // time's dispatcher, and so is each later send to it while some wait
    // there: they reach the task in the order sent, however long it pauses.
    // The task takes them on itself: each time it takes messages from its
    // queue, the room made is filled with its oldest back-logged ones, before
    // it waits for more; the dispatcher's cycle (every 20 ms) also hands on
    // what still waits to each task with room. The back-log holds 200,
    // at most 100 of them for one task. When there is no room the
    // send answers 0 (try it again later). A message that was accepted but
    // could not be delivered in the end (the task stopped, detached, was let
    // go of or no longer operates, or the framework stopped) is named by its
    // unique ID in a logged user error, one line per batch, shown at the
    // default log levels. Without the queue an overridden
    // ProcessExternalMessage does not run; a warning names it when the task
    // is made.
    TaskConfig& SetExternalQueue(bool b_) {
        bExternalQueue = b_;
        return *this;
    }
    // A blocking external queue: the task runs its callbacks only for
    // messages; it has no run phase, and an overridden RunXTask is named in
    // a warning when the task is made. It is an external queue: beside
    // SetExternalQueue(false) it is refused when the task is made, with a
    // user error that names both settings.
    TaskConfig& SetExternalQueueBlocking(bool b_) {
        bExternalQueueBlocking = b_;
        return *this;
    }
    // 0: a single run cycle.
    TaskConfig& SetRunPhaseFrequencyMS(std::int64_t ms_) {
        runPhaseFrequencyMS = ms_;
        return *this;
    }
    TaskConfig& SetRunPhaseMaxProcessingTimeMS(std::int64_t ms_) {
        runPhaseMaxProcessingTimeMS = ms_;
        return *this;
    }

    // The run time's defaults.
    [[nodiscard]] static std::int64_t DefaultRunPhaseFrequencyMS();
    [[nodiscard]] static std::int64_t DefaultRunPhaseMaxProcessingTimeMS();

    std::optional<std::string> alias;
    std::optional<bool> bPrivileged;
    std::optional<bool> bSyncTask;
    std::optional<bool> bSetupPhase;
    std::optional<bool> bTeardownPhase;
    std::optional<bool> bExternalQueue;
    std::optional<bool> bExternalQueueBlocking;
    std::optional<std::int64_t> runPhaseFrequencyMS;
    std::optional<std::int64_t> runPhaseMaxProcessingTimeMS;
};

class Task;

namespace taskdetail {
class TaskCore;

// Callbacks a class overrides.
enum : std::uint8_t { kSetUp = 1, kRun = 2, kTearDown = 4, kProcExtMsg = 8 };

// Gives t_ its run-time task; a configuration of none takes the defaults
// (for a main task: synchronous, a single run cycle).
void Attach(const std::shared_ptr<Task>& t_, const std::optional<TaskConfig>& cfg_, std::uint8_t overridden_,
            bool bMainTask_);

template <class T>
constexpr std::uint8_t Overridden();

// Allocator of a task's shared block that puts the counts at the end of a
// cache line of their own and the task on the lines after them: a thread
// that copies the handle (a sender) then writes no line the task's own
// thread reads for its calls.
template <class U>
class CountsApart {
public:
    using value_type = U;
    CountsApart() noexcept = default;
    template <class V>
    CountsApart(const CountsApart<V>&) noexcept {}  // NOLINT: rebinding converts implicitly

    [[nodiscard]] U* allocate(std::size_t n_) {
        if (n_ > (std::numeric_limits<std::size_t>::max() - kLead) / sizeof(U)) throw std::bad_array_new_length();
        void* raw = ::operator new(kLead + n_ * sizeof(U), std::align_val_t{Align_()});
        return reinterpret_cast<U*>(static_cast<unsigned char*>(raw) + kLead);
    }
    // Unsized: a compiler without sized deallocation declares no sized form.
    void deallocate(U* p_, std::size_t) noexcept {
        ::operator delete(reinterpret_cast<unsigned char*>(p_) - kLead, std::align_val_t{Align_()});
    }
    friend bool operator==(const CountsApart&, const CountsApart&) noexcept { return true; }

private:
    static constexpr std::size_t kLine = 64;
    // The counts before the object: a virtual table pointer and two counts.
    static constexpr std::size_t kCounts = sizeof(void*) + 2 * sizeof(int);
    static constexpr std::size_t kLead = alignof(U) <= kCounts ? kLine - kCounts : 0;
    static constexpr std::size_t Align_() { return alignof(U) > kLine ? alignof(U) : kLine; }
};
}  // namespace taskdetail

class Task : public ITask, public TaskBase {
public:
    ~Task() override;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // --- callbacks, on the task's own thread. The base versions log that
    // nothing is done and answer CONTINUE (set-up) or STOP. Each runs only
    // where the configuration gives it a phase or queue: SetUpXTask with
    // SetSetupPhase(true), TearDownXTask with SetTeardownPhase(true),
    // ProcessExternalMessage with SetExternalQueue(true), RunXTask unless
    // the external queue blocks. An overridden one left out so does not run:
    // a warning, shown at the default log levels, names the task, the
    // callback and the setting when the task is made. An override may be
    // private or protected (TaskAccess says what MakeTask needs then). ---
    // args: the positional start arguments (an array), kwargs: the keyword ones (an object).
    virtual ExecCmd SetUpXTask(const Value& args, const Value& kwargs);
    virtual ExecCmd RunXTask(const Value& args, const Value& kwargs);
    virtual ExecCmd TearDownXTask();
    // The message is readable during the call; a kept copy answers as detached.
    virtual ExecCmd ProcessExternalMessage(const Message& msg);

    // --- queries besides those of every task ---
    [[nodiscard]] bool isPendingRun() const;
    [[nodiscard]] bool isTerminating() const;
    [[nodiscard]] bool isFirstRunPhaseIteration() const;

protected:
    Task() = default;

private:
    friend void taskdetail::Attach(const std::shared_ptr<Task>&, const std::optional<TaskConfig>&, std::uint8_t,
                                   bool);
};

// Reads which callbacks a task class overrides, for MakeTask. Public and
// protected overrides read as they are. A private one, or one that is not
// public in a final class, reads where the class makes this class a friend:
//
//     class Worker : public api::Task {
//         friend api::TaskAccess;
//         api::ExecCmd RunXTask(const api::Value& args, const api::Value& kwargs) override;
//     };
//
// A callback whose name another base class, or a member of the class that is
// no override, has too reads through a using-declaration, public or
// protected, of the class that holds the callback
// (`using api::Task::TearDownXTask;`). A callback that cannot be read stops
// the build with a static_assert that says so.
class TaskAccess {
    template <class T>
    friend constexpr std::uint8_t taskdetail::Overridden();

    enum class ERead : std::uint8_t { eInherited, eOverridden, eUnreadable };

    // The class that declares the member a pointer of type F C::* names; of
    // a set of overloads, the one of type F. Declared only.
    template <class F, class C>
    static C* DeclaringClass_(F C::*);
    using PhaseFn_ = ExecCmd(const Value&, const Value&);
    using TearDownFn_ = ExecCmd();
    using MessageFn_ = ExecCmd(const Message&);

// How callback name_ of type fn_, called with args_, reads in the scope of
// U: as an override, as the base's, or not at all (not accessible, or a
// name that another base class or a member that is no override has too).
// The call tells whether the callback is accessible, also where overloads
// share its name; the member pointer which class declares it.
#define TRTE_TASK_READ_IN_(name_, fn_, args_)                                                             \
    template <class U>                                                                                    \
    static constexpr ERead In##name_() {                                                                  \
        if constexpr (requires(U& u_, const Value& v_, const Message& m_) {                               \
                          u_.name_ args_;                                                                 \
                          DeclaringClass_<fn_>(&U::name_);                                                \
                      })                                                                                  \
            return std::is_same_v<decltype(DeclaringClass_<fn_>(&U::name_)), Task*> ? ERead::eInherited   \
                                                                                    : ERead::eOverridden; \
        else                                                                                              \
            return ERead::eUnreadable;                                                                    \
    }
#define TRTE_TASK_READ_ALL_                                 \
    TRTE_TASK_READ_IN_(SetUpXTask, PhaseFn_, (v_, v_))      \
    TRTE_TASK_READ_IN_(RunXTask, PhaseFn_, (v_, v_))        \
    TRTE_TASK_READ_IN_(TearDownXTask, TearDownFn_, ())      \
    TRTE_TASK_READ_IN_(ProcessExternalMessage, MessageFn_, (m_))

    TRTE_TASK_READ_ALL_

    // A class derived from T reads T's protected members too.
    template <class T>
    struct Derived_ : T {
        TRTE_TASK_READ_ALL_
    };

// In T's scope, else in a class derived from T (none of a final class).
#define TRTE_TASK_READ_(name_)                                                    \
    template <class T>                                                            \
    static constexpr ERead Read##name_() {                                        \
        if constexpr (In##name_<T>() != ERead::eUnreadable || std::is_final_v<T>) \
            return In##name_<T>();                                                \
        else                                                                      \
            return Derived_<T>::template In##name_<Derived_<T>>();                \
    }
    TRTE_TASK_READ_(SetUpXTask)
    TRTE_TASK_READ_(RunXTask)
    TRTE_TASK_READ_(TearDownXTask)
    TRTE_TASK_READ_(ProcessExternalMessage)
#undef TRTE_TASK_READ_
#undef TRTE_TASK_READ_ALL_
#undef TRTE_TASK_READ_IN_
};

namespace taskdetail {
// A callback T leaves as the base's counts as not overridden. One that
// cannot be read stops the build with what to change in T.
template <class T>
constexpr std::uint8_t Overridden() {
    using A = TaskAccess;
    using R = A::ERead;
    static_assert(A::ReadSetUpXTask<T>() != R::eUnreadable,
                  "SetUpXTask of the task class cannot be read: make its override public or protected, or declare "
                  "`friend tavrinrte::api::TaskAccess;` in the class; where another base class or a member that is "
                  "no override has that name, declare `using tavrinrte::api::Task::SetUpXTask;` (or that of the base "
                  "class that overrides it) public in the class");
    static_assert(A::ReadRunXTask<T>() != R::eUnreadable,
                  "RunXTask of the task class cannot be read: make its override public or protected, or declare "
                  "`friend tavrinrte::api::TaskAccess;` in the class; where another base class or a member that is "
                  "no override has that name, declare `using tavrinrte::api::Task::RunXTask;` (or that of the base "
                  "class that overrides it) public in the class");
    static_assert(
        A::ReadTearDownXTask<T>() != R::eUnreadable,
        "TearDownXTask of the task class cannot be read: make its override public or protected, or declare "
        "`friend tavrinrte::api::TaskAccess;` in the class; where another base class or a member that is "
        "no override has that name, declare `using tavrinrte::api::Task::TearDownXTask;` (or that of the base "
        "class that overrides it) public in the class");
    static_assert(
        A::ReadProcessExternalMessage<T>() != R::eUnreadable,
        "ProcessExternalMessage of the task class cannot be read: make its override public or protected, or declare "
        "`friend tavrinrte::api::TaskAccess;` in the class; where another base class or a member that is "
        "no override has that name, declare `using tavrinrte::api::Task::ProcessExternalMessage;` (or that of the base "
        "class that overrides it) public in the class");
    std::uint8_t m = 0;
    if (A::ReadSetUpXTask<T>() == R::eOverridden) m |= kSetUp;
    if (A::ReadRunXTask<T>() == R::eOverridden) m |= kRun;
    if (A::ReadTearDownXTask<T>() == R::eOverridden) m |= kTearDown;
    if (A::ReadProcessExternalMessage<T>() == R::eOverridden) m |= kProcExtMsg;
    return m;
}
}  // namespace taskdetail

// Makes T from a (no callback of T runs in its constructor) and its run-time
// task with cfg. What the run time refuses is reported and leaves a task that
// answers false and none; so does a task made while a life cycle shuts down
// (after a failure, or while its JoinFramework ends it): its start says why.
// A task made while no life cycle is up starts in a later one (see
// TaskBase::Start). An exception of T's constructor passes on.
template <class T, class... A>
requires std::derived_from<T, Task>
[[nodiscard]] std::shared_ptr<T> MakeTask(std::optional<TaskConfig> cfg = std::nullopt, A&&... a) {
    auto t = std::allocate_shared<T>(taskdetail::CountsApart<T>{}, std::forward<A>(a)...);
    taskdetail::Attach(t, cfg, taskdetail::Overridden<T>(), false);
    return t;
}

// The same for the application's main task (at most one at a time). Without
// a configuration it is synchronous with a single run cycle.
template <class T, class... A>
requires std::derived_from<T, Task>
[[nodiscard]] std::shared_ptr<T> MakeMainTask(std::optional<TaskConfig> cfg = std::nullopt, A&&... a) {
    auto t = std::allocate_shared<T>(taskdetail::CountsApart<T>{}, std::forward<A>(a)...);
    taskdetail::Attach(t, cfg, taskdetail::Overridden<T>(), true);
    return t;
}

}  // namespace tavrinrte::api
