#pragma once

// Tasks written as classes: the task configuration, the task base class the
// application derives from, and MakeTask / MakeMainTask, which make a task
// and hand the run time the callbacks its class overrides.
//
//     class Worker : public api::Task {
//     public:
//         explicit Worker(int id);
//         api::ExecCmd RunXTask(const api::Value& args, const api::Value& kwargs) override;
//     };
//     auto w = api::MakeTask<Worker>(api::TaskConfig{}.SetExternalQueue(true), 1);
//     // The constructor's arguments follow the configuration; without one,
//     // std::nullopt or {} stands first:
//     auto d = api::MakeTask<Worker>(std::nullopt, 2);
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

template <class T, class... A>
std::shared_ptr<T> Make(const std::optional<TaskConfig>& cfg_, bool bMainTask_, A&&... a_);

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
    // Through TaskAccess, which also calls a constructor that a friend
    // declaration of U reaches.
    template <class... A>
    void construct(U* p_, A&&... a_);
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
    // private or protected (TaskAccess says what MakeTask needs then).
    // TearDownXTask runs after the run phase only: a task that a stop of the
    // framework reaches before its run phase, also one still in SetUpXTask,
    // runs no TearDownXTask (see Start). ---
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

// Reads which callbacks a task class overrides, and calls its constructor,
// for MakeTask. Public and protected overrides read as they are, and a public
// constructor is called. A private override, one that is not public in a
// final class, and a private or protected constructor are reached where the
// class that declares them makes this class a friend:
//
//     class Worker : public api::Task {
//         friend api::TaskAccess;
//         explicit Worker(int id);  // made by a factory of its own
//         api::ExecCmd RunXTask(const api::Value& args, const api::Value& kwargs) override;
//     public:
//         static std::shared_ptr<Worker> Create(int id) { return api::MakeTask<Worker>(std::nullopt, id); }
//     };
//
// A friend declaration reaches the members of its own class only: a private
// override inherited from a base class reads where that base class declares
// the friend. A callback whose name another base class, or a member of the
// class that is no override, has too reads through a using-declaration,
// public or protected, of the class that holds the callback
// (`using api::Task::TearDownXTask;`). A class MakeTask cannot make (an
// abstract one, one whose constructor it cannot call with the arguments
// given) or whose callback it cannot read (of several, the first) stops the
// build with one static_assert that says what to change; after an override
// the compiler rejects (another signature declared `override`), the
// static_assert gives the signature to declare.
class TaskAccess {
    template <class T>
    friend constexpr std::uint8_t taskdetail::Overridden();
    template <class T, class... A>
    friend std::shared_ptr<T> taskdetail::Make(const std::optional<TaskConfig>&, bool, A&&...);
    template <class U>
    friend class taskdetail::CountsApart;

    // Whether new T(a...) with arguments of types A is well-formed here, where
    // a friend declaration of T reaches.
    template <class T, class... A>
    static constexpr bool Constructible_() {
        return requires(void* p_) { ::new (p_) T(std::declval<A>()...); };
    }
    template <class T, class... A>
    static void Construct_(T* p_, A&&... a_) {
        ::new (static_cast<void*>(p_)) T(std::forward<A>(a_)...);
    }
    // Whether T, or a base class of T derived from the task base, makes this
    // class a friend: a friend of such a class reaches the task base's
    // protected members through T.
    template <class T>
    static constexpr bool FriendOf_() {
        return requires(T& t_) { t_.TaskBase::core_; };
    }

    // eOtherSignature: a member of the callback's name, none of the callback's
    // type, hides the callback.
    enum class ERead : std::uint8_t { eInherited, eOverridden, eOtherSignature, eUnreadable };
    // Why a callback of T read as r_ stops the build; eReads: it does not.
    enum class EStop : std::uint8_t { eReads, eOtherSignature, eFriendElsewhere, eFinal, eNotAccessible };
    template <class T>
    static constexpr EStop Stop_(ERead r_) {
        if (r_ == ERead::eOtherSignature) return EStop::eOtherSignature;
        if (r_ != ERead::eUnreadable) return EStop::eReads;
        if (FriendOf_<T>()) return EStop::eFriendElsewhere;
        return std::is_final_v<T> ? EStop::eFinal : EStop::eNotAccessible;
    }

    // The class that declares the member a pointer of type F C::* names; of
    // a set of overloads, the one of type F. Declared only.
    template <class F, class C>
    static C* DeclaringClass_(F C::*);
    using PhaseFn_ = ExecCmd(const Value&, const Value&);
    using TearDownFn_ = ExecCmd();
    using MessageFn_ = ExecCmd(const Message&);

// How callback name_ of type fn_, called with args_, reads in the scope of
// U: as an override, as the base's, hidden by a member of that name of
// another type (one the call or the member pointer reaches), or not at all
// (not accessible, or a name that another base class has too). The call
// tells whether the callback is accessible, also where overloads share its
// name; the member pointer which class declares it.
#define TRTE_TASK_READ_IN_(name_, fn_, args_)                                                             \
    template <class U>                                                                                    \
    static constexpr ERead In##name_() {                                                                  \
        if constexpr (requires(U& u_, const Value& v_, const Message& m_) {                               \
                          u_.name_ args_;                                                                 \
                          DeclaringClass_<fn_>(&U::name_);                                                \
                      })                                                                                  \
            return std::is_same_v<decltype(DeclaringClass_<fn_>(&U::name_)), Task*> ? ERead::eInherited   \
                                                                                    : ERead::eOverridden; \
        else if constexpr (requires(U& u_, const Value& v_, const Message& m_) { u_.name_ args_; } ||     \
                           requires { &U::name_; })                                                       \
            return ERead::eOtherSignature;                                                                \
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
template <class U>
template <class... A>
void CountsApart<U>::construct(U* p_, A&&... a_) {
    TaskAccess::Construct_(p_, std::forward<A>(a_)...);
}

// The texts of the static_asserts of a callback name_ (declared as sig_)
// that cannot be read, one for each cause (TaskAccess::EStop). A member of
// the callback's name declared with `override` that overrides nothing is one
// the compiler rejects already; g++ keeps it as a member of another
// signature, clang as one that cannot be read: the texts of a callback that
// cannot be read open with their own fix and end with the signature, for
// the case where the compiler's error before them says so.
#define TRTE_TASK_SIG_LAST_(sig_)                                                                      \
    "; where the compiler reports that its member marked override does not override or hides the "    \
    "callback, that member has another signature instead: declare it as `" sig_ " override`"
#define TRTE_TASK_OTHER_SIGNATURE_(name_, sig_)                                                        \
    #name_ " of the task class is hidden by a member " #name_ " of another signature, which does not " \
    "override it: declare it as `" sig_ " override`; where that member is a function of its own, "     \
    "declare `using tavrinrte::api::Task::" #name_ ";` public in the class beside it"
#define TRTE_TASK_FRIEND_ELSEWHERE_(name_, sig_)                                                       \
    #name_ " of the task class cannot be read, although the class or a base class of it declares "     \
    "`friend tavrinrte::api::TaskAccess;`: a friend declaration reaches the private members of its "   \
    "own class only. Declare it in the class that declares the private override of " #name_ " (a "     \
    "base class, where the task class inherits the override), or make that override protected "       \
    "(public in a final class); where another base class has a member named " #name_ ", declare "      \
    "`using tavrinrte::api::Task::" #name_ ";` (or that of the base class that overrides it) public "  \
    "in the class" TRTE_TASK_SIG_LAST_(sig_)
#define TRTE_TASK_FINAL_(name_, sig_)                                                                  \
    #name_ " of the task class cannot be read: the class is final, where an override reads only if "   \
    "public: make its override public, or declare `friend tavrinrte::api::TaskAccess;` in the class "  \
    "that declares it; where another base class or a member that is no override has that name, "       \
    "declare `using tavrinrte::api::Task::" #name_ ";` (or that of the base class that overrides it) " \
    "public in the class" TRTE_TASK_SIG_LAST_(sig_)
#define TRTE_TASK_NOT_ACCESSIBLE_(name_, sig_)                                                         \
    #name_ " of the task class cannot be read: make its override public or protected, or declare "     \
    "`friend tavrinrte::api::TaskAccess;` in the class that declares it; where another base class or " \
    "a member that is no override has that name, declare `using tavrinrte::api::Task::" #name_ ";` "   \
    "(or that of the base class that overrides it) public in the class" TRTE_TASK_SIG_LAST_(sig_)
#define TRTE_TASK_PHASE_SIG_(name_) \
    "tavrinrte::api::ExecCmd " #name_ "(const tavrinrte::api::Value& args, const tavrinrte::api::Value& kwargs)"

// A callback T leaves as the base's counts as not overridden. One that
// cannot be read stops the build with what to change in T; the first such
// callback only, so that a class stops at one error.
template <class T>
constexpr std::uint8_t Overridden() {
    using A = TaskAccess;
    using R = A::ERead;
    using S = A::EStop;
    constexpr S setUp = A::Stop_<T>(A::ReadSetUpXTask<T>());
    static_assert(setUp != S::eOtherSignature,
                  TRTE_TASK_OTHER_SIGNATURE_(SetUpXTask, TRTE_TASK_PHASE_SIG_(SetUpXTask)));
    static_assert(setUp != S::eFriendElsewhere,
                  TRTE_TASK_FRIEND_ELSEWHERE_(SetUpXTask, TRTE_TASK_PHASE_SIG_(SetUpXTask)));
    static_assert(setUp != S::eFinal, TRTE_TASK_FINAL_(SetUpXTask, TRTE_TASK_PHASE_SIG_(SetUpXTask)));
    static_assert(setUp != S::eNotAccessible,
                  TRTE_TASK_NOT_ACCESSIBLE_(SetUpXTask, TRTE_TASK_PHASE_SIG_(SetUpXTask)));
    constexpr S run = setUp != S::eReads ? S::eReads : A::Stop_<T>(A::ReadRunXTask<T>());
    static_assert(run != S::eOtherSignature, TRTE_TASK_OTHER_SIGNATURE_(RunXTask, TRTE_TASK_PHASE_SIG_(RunXTask)));
    static_assert(run != S::eFriendElsewhere, TRTE_TASK_FRIEND_ELSEWHERE_(RunXTask, TRTE_TASK_PHASE_SIG_(RunXTask)));
    static_assert(run != S::eFinal, TRTE_TASK_FINAL_(RunXTask, TRTE_TASK_PHASE_SIG_(RunXTask)));
    static_assert(run != S::eNotAccessible, TRTE_TASK_NOT_ACCESSIBLE_(RunXTask, TRTE_TASK_PHASE_SIG_(RunXTask)));
#define TRTE_TASK_TEARDOWN_SIG_ "tavrinrte::api::ExecCmd TearDownXTask()"
    constexpr S tearDown =
        setUp != S::eReads || run != S::eReads ? S::eReads : A::Stop_<T>(A::ReadTearDownXTask<T>());
    static_assert(tearDown != S::eOtherSignature, TRTE_TASK_OTHER_SIGNATURE_(TearDownXTask, TRTE_TASK_TEARDOWN_SIG_));
    static_assert(tearDown != S::eFriendElsewhere,
                  TRTE_TASK_FRIEND_ELSEWHERE_(TearDownXTask, TRTE_TASK_TEARDOWN_SIG_));
    static_assert(tearDown != S::eFinal, TRTE_TASK_FINAL_(TearDownXTask, TRTE_TASK_TEARDOWN_SIG_));
    static_assert(tearDown != S::eNotAccessible, TRTE_TASK_NOT_ACCESSIBLE_(TearDownXTask, TRTE_TASK_TEARDOWN_SIG_));
#undef TRTE_TASK_TEARDOWN_SIG_
#define TRTE_TASK_MESSAGE_SIG_ "tavrinrte::api::ExecCmd ProcessExternalMessage(const tavrinrte::api::Message& msg)"
    constexpr S procExtMsg = setUp != S::eReads || run != S::eReads || tearDown != S::eReads
                                 ? S::eReads
                                 : A::Stop_<T>(A::ReadProcessExternalMessage<T>());
    static_assert(procExtMsg != S::eOtherSignature,
                  TRTE_TASK_OTHER_SIGNATURE_(ProcessExternalMessage, TRTE_TASK_MESSAGE_SIG_));
    static_assert(procExtMsg != S::eFriendElsewhere,
                  TRTE_TASK_FRIEND_ELSEWHERE_(ProcessExternalMessage, TRTE_TASK_MESSAGE_SIG_));
    static_assert(procExtMsg != S::eFinal, TRTE_TASK_FINAL_(ProcessExternalMessage, TRTE_TASK_MESSAGE_SIG_));
    static_assert(procExtMsg != S::eNotAccessible,
                  TRTE_TASK_NOT_ACCESSIBLE_(ProcessExternalMessage, TRTE_TASK_MESSAGE_SIG_));
#undef TRTE_TASK_MESSAGE_SIG_
    std::uint8_t m = 0;
    if (A::ReadSetUpXTask<T>() == R::eOverridden) m |= kSetUp;
    if (A::ReadRunXTask<T>() == R::eOverridden) m |= kRun;
    if (A::ReadTearDownXTask<T>() == R::eOverridden) m |= kTearDown;
    if (A::ReadProcessExternalMessage<T>() == R::eOverridden) m |= kProcExtMsg;
    return m;
}
#undef TRTE_TASK_PHASE_SIG_
#undef TRTE_TASK_NOT_ACCESSIBLE_
#undef TRTE_TASK_FINAL_
#undef TRTE_TASK_FRIEND_ELSEWHERE_
#undef TRTE_TASK_OTHER_SIGNATURE_
#undef TRTE_TASK_SIG_LAST_

// MakeTask and MakeMainTask. A class that cannot be made stops the build at
// one static_assert, before the shared block would be built.
template <class T, class... A>
std::shared_ptr<T> Make(const std::optional<TaskConfig>& cfg_, bool bMainTask_, A&&... a_) {
    constexpr bool bAbstract = std::is_abstract_v<T>;
    constexpr bool bConstructible = !bAbstract && TaskAccess::Constructible_<T, A...>();
    static_assert(!bAbstract,
                  "MakeTask: the task class is abstract: it leaves a pure virtual function of its own or of a base "
                  "class without an override; override each in the class (or make a class derived from it that "
                  "does)");
    static_assert(bAbstract || bConstructible,
                  "MakeTask cannot call a constructor of the task class with the arguments given after the "
                  "configuration: give the class a public constructor that takes them, or declare "
                  "`friend tavrinrte::api::TaskAccess;` in the class to let MakeTask call its private or protected "
                  "one; without a configuration, std::nullopt or {} stands before the arguments "
                  "(`MakeTask<T>(std::nullopt, args...)`)");
    if constexpr (bConstructible) {
        auto t = std::allocate_shared<T>(CountsApart<T>{}, std::forward<A>(a_)...);
        Attach(t, cfg_, Overridden<T>(), bMainTask_);
        return t;
    } else {
        return nullptr;
    }
}
}  // namespace taskdetail

// Makes T from a (no callback of T runs in its constructor) and its run-time
// task with cfg; a stands after cfg, which std::nullopt or {} leaves to the
// defaults (`MakeTask<Worker>(std::nullopt, 2)`). What the run time refuses
// is reported and leaves a task that answers false and none; so does a task
// made while a life cycle shuts down (after a failure, or while its
// JoinFramework ends it): its start says why. A task made while no life
// cycle is up starts in a later one (see TaskBase::Start). An exception of
// T's constructor passes on.
template <class T, class... A>
requires std::derived_from<T, Task>
[[nodiscard]] std::shared_ptr<T> MakeTask(std::optional<TaskConfig> cfg = std::nullopt, A&&... a) {
    return taskdetail::Make<T>(cfg, false, std::forward<A>(a)...);
}

// The same for the application's main task. There is at most one at a time:
// a main task holds its place from its making until it is detached from the
// framework (DetachFromFW, or the JoinFramework that ends its run); its end
// and its Join do not give the place up. One made meanwhile, also after the
// first ended and was joined, is refused with the user error "A main task
// exists already: ..." (-20167) and answers false and none; the next run
// makes its own. Without a configuration it is synchronous with a single run
// cycle.
template <class T, class... A>
requires std::derived_from<T, Task>
[[nodiscard]] std::shared_ptr<T> MakeMainTask(std::optional<TaskConfig> cfg = std::nullopt, A&&... a) {
    return taskdetail::Make<T>(cfg, true, std::forward<A>(a)...);
}

// A first argument that is no configuration (the configuration left out)
// stops the build with one static_assert that says so, for MakeTask and
// MakeMainTask alike.
namespace taskdetail {
template <class C>
inline constexpr bool kIsConfig = std::is_convertible_v<C, std::optional<TaskConfig>>;
#define TRTE_TASK_NO_CONFIG_(maker_)                                                                   \
    maker_ " takes the task's configuration first, then the arguments of the task class's "            \
    "constructor: the first argument given is no configuration. Without one, std::nullopt or {} "      \
    "stands before the arguments (`" maker_ "<T>(std::nullopt, args...)`); else a "                    \
    "tavrinrte::api::TaskConfig (`" maker_ "<T>(tavrinrte::api::TaskConfig{}.SetExternalQueue(true), " \
    "args...)`)"
}  // namespace taskdetail

template <class T, class C, class... A>
requires std::derived_from<T, Task> && (!taskdetail::kIsConfig<C>)
[[nodiscard]] std::shared_ptr<T> MakeTask(C&&, A&&...) {
    static_assert(taskdetail::kIsConfig<C>, TRTE_TASK_NO_CONFIG_("MakeTask"));
    return nullptr;
}

template <class T, class C, class... A>
requires std::derived_from<T, Task> && (!taskdetail::kIsConfig<C>)
[[nodiscard]] std::shared_ptr<T> MakeMainTask(C&&, A&&...) {
    static_assert(taskdetail::kIsConfig<C>, TRTE_TASK_NO_CONFIG_("MakeMainTask"));
    return nullptr;
}
#undef TRTE_TASK_NO_CONFIG_

}  // namespace tavrinrte::api
