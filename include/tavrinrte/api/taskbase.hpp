#pragma once

// What every task object of the front end has, whether written as a class
// (Task) or given as callbacks (CallbackTask): life cycle, queries,
// task-owned data, messages, errors, self-check and text. Any thread may
// call these members. A task object the run time has no task for answers
// false, none, 0 (-1 for counts) and does nothing. A task detached by
// DetachFromFW answers Stop, Cancel and Join with true, as nothing is left
// to stop or wait for, and its queries with its last known state.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/compoundtuid.hpp"
#include "tavrinrte/api/itaskerror.hpp"
#include "tavrinrte/api/message.hpp"

namespace tavrinrte::api {

namespace taskdetail {
class TaskCore;
}  // namespace taskdetail

class TaskBase {
public:
    TaskBase(const TaskBase&) = delete;
    TaskBase& operator=(const TaskBase&) = delete;

    // --- life cycle; false when refused (the run time reports why) ---
    // args: the positional start arguments (an array; null or none: empty),
    // kwargs: the keyword ones (an object; null or none: empty). Arguments of
    // another kind are refused with the user error "Invalid start arguments
    // ..." (-20276). A task made in a life cycle starts in that one only:
    // once it has ended, each start is refused with a warning that says so.
    // A task made while no life cycle is up (before the framework's first
    // start, after a JoinFramework, after a refused start, during a start
    // until the framework is available) is bound to none:
    // it starts in the next life cycle or a later one, and its start while
    // none is up is refused with a warning. Its taskUID, drawn when it was
    // made (taskCompoundUID reads it from then on, taskUID once the task has
    // started), stays its own: no other task of the life cycle it
    // starts in reads it (the numbering of that life cycle passes it by).
    // True once the task has started, which does not promise a run phase: a
    // stop of the framework that reaches the task before it (a task started
    // right before the stop, or one still in SetUpXTask) ends the task
    // without its run phase, RunXTask never called, nor TearDownXTask, which
    // runs only after a run phase; the task then reads as one that ended by
    // itself (see the queries).
    [[nodiscard]] bool Start();
    [[nodiscard]] bool Start(const Value& args);
    [[nodiscard]] bool Start(const Value& args, const Value& kwargs);
    bool Stop();
    bool Cancel();
    // Waits until the task has ended, within limit (none or 0 ms: no bound,
    // the wait lasts until the task ends); true once it has ended. False:
    // - when the task failed (an exception left one of its callbacks, or it
    //   had a fatal error such as a LogFatal), as soon as the failure is
    //   recorded: at once when it was before the call. The failed task then
    //   ends with the framework's stop, which JoinFramework awaits;
    // - for a limit it refuses, a negative one or one past the largest
    //   timeout: the user error "Invalid join limit ..." says which;
    // - when the limit ran out before the task ended: the user error
    //   "The join of task ... timed out: the task did not end within N ms."
    //   is logged by its code (-8018, "Auto-generated user error"), as
    //   ProcessAgent::Join reports its own time-out;
    // - on the task's own thread (from one of its callbacks), which cannot
    //   wait for the task's end: the user error "The task N cannot join
    //   itself." (-20244), as JoinTasks refuses it;
    // - at once, without a wait, for a task the framework's stop left running
    //   (one that did not end within the stop's bounds) until it has ended,
    //   also while a later life cycle runs: with the warning "...: not
    //   joined, the framework is not available.". Once it has ended, Join
    //   answers as above;
    // - at once for a task whose start was refused, as the stop after a
    //   failure or the want of a thread refuses it: it never ran.
    // The first failure of a task stops the life cycle: the framework stops
    // every other task then, whatever work it had left, and a task so stopped
    // reads, once it has ended, as one that ended by itself (Join true,
    // isDone, not isCanceled, not isFailed, no currentError);
    // IsLcFailureFree and JoinFramework answer false.
    bool Join(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    void DetachFromFW();

    // --- queries ---
    // A task the framework's stop left running (see Join) reads, from the end
    // of JoinFramework until it has ended, as the stop left it: isStarted and
    // isStopping true, isRunning, isDone and isTerminated false, although its
    // callback still runs (also while a later life cycle runs); once it has
    // ended, as a task that ended by itself.
    // A task that a stop of the framework ended before its run phase (see
    // Start) reads as one that ended by itself: isStarted, isDone and
    // isTerminated true, isRunning, isCanceled and isFailed false,
    // currentRunPhaseIterationNo -1; its Join answers true.
    // A task whose start was refused, by the stop after a failure or for
    // want of a thread, never started: isStarted, isFailed and isTerminated
    // false, taskUID none; a refusal for want of a thread is its
    // currentError ("The application task could not be started. ...",
    // -20274, naming the task and the system's reason).
    [[nodiscard]] bool isAttachedToFW() const;
    [[nodiscard]] bool isStarted() const;
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] bool isDone() const;
    [[nodiscard]] bool isCanceled() const;
    // True once the task failed, also while its failure is still processed
    // (isAborting); such a task counts as terminated.
    [[nodiscard]] bool isFailed() const;
    [[nodiscard]] bool isTerminated() const;
    [[nodiscard]] bool isStopping() const;
    [[nodiscard]] bool isCanceling() const;
    [[nodiscard]] bool isAborting() const;
    [[nodiscard]] bool isSyncTask() const;
    [[nodiscard]] bool isMainTask() const;
    // None until the task has started, as for every task; its number is
    // drawn when the task is made (taskCompoundUID's id) and kept once it has
    // ended.
    [[nodiscard]] std::optional<std::int64_t> taskUID() const;
    // Before the start the alias (aliasName), from the start on the run-time
    // name that the run time's lines give the task, kept once it has ended.
    [[nodiscard]] std::optional<std::string> taskName() const;
    // The alias set in the configuration, else one the run time gives.
    [[nodiscard]] std::optional<std::string> aliasName() const;
    [[nodiscard]] std::optional<CompoundTUID> taskCompoundUID() const;
    // -1 before the run phase.
    [[nodiscard]] std::int64_t currentRunPhaseIterationNo() const;
    [[nodiscard]] bool isErrorFree() const;
    [[nodiscard]] bool isFatalErrorFree() const;
    // A snapshot of the task's current error; null when there is none. A task
    // that failed keeps the error it failed with, also once it has ended.
    [[nodiscard]] std::shared_ptr<ITaskError> currentError() const;

    // --- task-owned data ---
    [[nodiscard]] std::optional<Value> GetTaskOwnedData(bool bDeserialize = true) const;
    void SetTaskOwnedData(const Value& data, bool bSerialize = false);

    // --- messages: unique ID of the sent message, 0 when none was sent ---
    [[nodiscard]] std::int64_t SendMessage(const Receiver& receiver, MsgId label = EXmsgPredefinedID::DontCare,
                                           MsgId cluster = EXmsgPredefinedID::DontCare);
    [[nodiscard]] std::int64_t SendMessage(const Receiver& receiver, MsgId label, MsgId cluster, Payload payload);
    [[nodiscard]] std::int64_t BroadcastMessage(MsgId label, MsgId cluster = EXmsgPredefinedID::DontCare);
    [[nodiscard]] std::int64_t BroadcastMessage(MsgId label, MsgId cluster, Payload payload);
    // Processes the queued external messages now; their number, -1 when
    // refused. With none queued, what waits for the task in the dispatcher's
    // back-log is queued first and counts with them: 0 tells that neither
    // held one the task could take then.
    std::int64_t TriggerExternalQueueProcessing();

    // --- errors: the task's own thread only ---
    // Whether the error was cleared or set. From any other thread the change
    // is refused and the answer is false. A task that is not attached sets
    // nothing (false) and has nothing to clear (true).
    // ClearCurrentError from any other thread during a run (another task's,
    // the main thread, a plain thread) prints the user error (-20004) `Only
    // task N itself can clear its current error.`, the task named as below;
    // while no framework runs it prints nothing.
    bool ClearCurrentError();
    // SetError, SetErrorEC on the task's own thread while it runs: true. With
    // no current error the message becomes it, without a line; while the
    // task holds one (its own, or the one a refused send left) the first
    // stays and each new one is printed as not made the current error (`Not
    // made the task's current error: a user error while the task's current
    // user error [1] is pending. Error [2]: msg`). Where the run time can no
    // longer make it the current error (the task or the framework ceasing,
    // the run's log manager being taken down) it is printed as the task's
    // error line instead, and the answer is true as well.
    // False, with no line: a task object the run time has no task for, a
    // task detached from the framework, and any thread but the task's own
    // while no framework runs (before the first start, between two runs).
    // False, with a line that names the task as the run time's lines
    // do (`XTask_501002 (Alias)`; before its start its alias) and says why:
    // - from any other thread during a run, the user error (-20005) `Only
    //   task N itself can set its error.` (`... its fatal error.`), and
    //   before the task is started `Only task N itself can set its error,
    //   and it has not been started.`;
    // - from the task's own thread once the stop no longer waits for it
    //   (held in a callback past the stop's first bound, and let go of by
    //   the stop, between the runs too; see the README), the warning `Task
    //   N can no longer set its error: the framework's stop no longer waits
    //   for it.`
    // The fatal setters answer and print alike, with "fatal error".
    bool SetError(const std::string& msg);
    bool SetErrorEC(const std::string& msg, std::int64_t errCode);
    bool SetFatalError(const std::string& msg);
    bool SetFatalErrorEC(const std::string& msg, std::int64_t errCode);

    // --- self-check, text ---
    // Whether the task may go on (not asked to stop or cancel).
    bool SelfCheck();
    // The same after a sleep of sleepMS (none: the run time's default).
    bool SelfCheckSleep(std::optional<std::int64_t> sleepMS = std::nullopt);
    [[nodiscard]] std::string ToString() const;

    // The run time's side of the task; null until the task is made.
    [[nodiscard]] const std::shared_ptr<taskdetail::TaskCore>& _core() const noexcept { return core_; }

protected:
    TaskBase();
    ~TaskBase();

    std::shared_ptr<taskdetail::TaskCore> core_;  // set once, before the task object is handed out
};

}  // namespace tavrinrte::api
