#pragma once

// Child processes: the target a child runs, the agent the parent keeps of
// one child, and the registry of named targets for children started by
// re-running the program (the spawn start method).
//
//     int main(int argc, char** argv) {
//         api::RegisterProcessTarget("work", &Work);  // every target first
//         api::EnterChildIfSpawned(argc, argv);         // then, before the rest
//         ...
//         auto p = api::CreateProcess(&Work);
//
// Any thread may call a ProcessAgent's members; copies share one agent.
//
// At the stop of the framework a child still running is waited for up to
// 300 ms, then let go: it is not signalled and runs on, the run time reaps it
// once it ends, and one warning at the default log levels names it (process
// name, alias and pid, target). Its agent is detached from then on: while the
// child runs, isRunning is true and exitCode none; once it has ended,
// isTerminated is true and exitCode 51 (let go, its end not read); during
// the 300 ms it reads as running too. Its end
// stays unknown: isDone, isFailed and isTerminatedByCmd stay false, and Join
// answers false, also a Join that was waiting when the stop let it go.
// A child never started by then was not let go, since none ran: its agent is
// detached and reads neither started nor terminated, exitCode none, and Join
// answers true (nothing to wait for).
//
// An agent starts its child only in the life cycle it was made in: once that
// one has ended, each Start is refused with false after a warning that says
// so, between the runs and in a later one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/iptexception.hpp"

namespace tavrinrte::api {

// Dynamic values: start arguments and supplied data (as in message.hpp).
using Value = nlohmann::ordered_json;

// What a child runs: called with the positional (an array) and the keyword
// (an object) start arguments; answers the data it supplies to the parent
// (null: none). An exception ends the child as failed; the parent reads it
// as the child's exception record.
using ProcessTarget = std::function<Value(const Value& args, const Value& kwargs)>;

class ProcessAgent {
public:
    struct Impl;
    ProcessAgent() = default;
    explicit ProcessAgent(std::shared_ptr<Impl> impl_) : i_(std::move(impl_)) {}

    // False when the run time refused the child (reported there).
    [[nodiscard]] bool isValid() const;
    // args: the positional start arguments (an array; null or none: empty),
    // kwargs: the keyword ones (an object; null or none: empty). Arguments of
    // another kind are refused with the user error "Invalid start arguments
    // for process Process-2 (Process_1): ..." (-20276), the child named as
    // its lines name it; the agent can still be started.
    // A child that cannot be made (no fork, no descriptor left to hold it)
    // is refused after an error log that says why ("Child process Process-1
    // (Process_1) cannot be started: fork: ...", no pid, since none ran); the
    // agent then gives back all it took and is detached (it cannot be started
    // again), and its Join answers true at once.
    // An agent whose life cycle has ended is refused with a warning (above).
    [[nodiscard]] bool Start();
    [[nodiscard]] bool Start(const Value& args);
    [[nodiscard]] bool Start(const Value& args, const Value& kwargs);
    // True once the child's end is known; waits within limit (none or 0 ms:
    // no bound, until the child ends or is detached). True at once for a
    // child not started yet, whatever the accepted limit, and for one whose
    // start was refused: there is nothing to wait for. False for a child let go (at the stop or by Terminate), whose
    // end is never known. A Join that meets a Terminate (or the stop's wait
    // for a running child) answers once that has decided, within limit: true
    // for the end it read, false for a child it let go. A negative limit, or
    // one past the largest timeout, is refused with false after an error log
    // that says which ("Invalid join limit ..."). A limit that runs out
    // before the child ended answers
    // false and logs the user error "The join of child process ... timed
    // out: the process did not end within N ms." by its code (-8018,
    // "Auto-generated user error"), as Task::Join reports its own time-out.
    [[nodiscard]] bool Join(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Asks the child to end (SIGTERM) and waits up to 300 ms for its end; the
    // agent is detached from the call on. Meanwhile the child reads as
    // running (isRunning true, isTerminated false, exitCode none), and a join
    // that waits for it, or one made meanwhile, counts it only once it has
    // ended. A child that ended within that time reads terminated by
    // command, its exitCode how it ended (minus 15 when the signal ended it). A child still running then (one that ignores or
    // handles SIGTERM) is let go after an urgent warning that names it, and
    // its agent answers as for a child the stop let go (above): it is not
    // signalled again and runs on, isRunning while it runs, then isTerminated
    // with exitCode 51; its end stays unknown (isDone, isFailed and
    // isTerminatedByCmd false, Join false). True when the child had been
    // started.
    bool Terminate();

    [[nodiscard]] bool isAttachedToFW() const;
    [[nodiscard]] bool isStarted() const;
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] bool isDone() const;
    [[nodiscard]] bool isFailed() const;
    [[nodiscard]] bool isTerminated() const;
    // True only for an end the application asked for (Terminate, or
    // TerminateProcesses); a child ended by a signal from elsewhere, SIGTERM
    // included, reads failed, its exit code minus the signal number.
    [[nodiscard]] bool isTerminatedByCmd() const;
    [[nodiscard]] std::optional<std::int64_t> processPID() const;
    // The name the run time's lines give the child, its alias beside it
    // ("Child process Process-1 (Process_1):4711: ...").
    [[nodiscard]] std::optional<std::string> processName() const;
    [[nodiscard]] std::optional<std::string> processAliasName() const;
    // None while the child has not ended. A child whose end the run time
    // could not read (other code reaped it first: the application ignores
    // SIGCHLD or waits for any child) is never a success: unless its own
    // result says how it ended, it reads failed with exit code 50, the exit
    // status unknown.
    [[nodiscard]] std::optional<std::int64_t> exitCode() const;
    // What the child supplied on its end; none without it.
    [[nodiscard]] std::optional<Value> suppliedData() const;
    // The child's exception record; null when it ended without one.
    [[nodiscard]] std::shared_ptr<const IPTException> exception() const;
    [[nodiscard]] std::string ToString() const;

private:
    std::shared_ptr<Impl> i_;
};

// An agent of a new child that will run target (the start method's copy of
// this process), with its alias and process name and the largest size in
// bytes of the data it may supply (none: the default). A refused child
// gives an agent that is not valid (reported by the run time): one asked
// while no run of the framework is up (before the first start, between
// runs) is refused with a warning that says so; under the
// spawn start method a target given as a function is refused so, since a
// spawned child finds its target by its registered name only.
[[nodiscard]] ProcessAgent CreateProcess(ProcessTarget target, std::optional<std::string> alias = std::nullopt,
                                         std::optional<std::string> name = std::nullopt,
                                         std::optional<std::int64_t> maxSuppliedDataSize = std::nullopt);
// The same for the target registered under targetName; needed for the spawn
// start method, where the child finds its target by that name.
[[nodiscard]] ProcessAgent CreateProcess(const std::string& targetName, std::optional<std::string> alias = std::nullopt,
                                         std::optional<std::string> name = std::nullopt,
                                         std::optional<std::int64_t> maxSuppliedDataSize = std::nullopt);

// Registers target under name, before any child is started; false for an
// empty name or target, or a name taken already.
bool RegisterProcessTarget(const std::string& name, ProcessTarget target);
// The start method of the children started from now on (the process-wide
// choice the host leaves to the application); false for a value that names
// none, and false (the method unchanged) once a child of this process was
// started with another method. Make it before the first child.
bool SetProcessStartMethod(EProcessStartMethodID method);
// Call in main after registering every target, before anything else (the
// framework's start, any thread): in a spawned child it runs the child's
// registered target and ends the process; otherwise it returns at once.
// Under the spawn start method each child runs the program's main again, so
// a spawned child must reach this call, with its target registered. One
// whose target is not registered by then ends as failed (exit code 42) after
// a line that names the target. One that never calls it is refused where it
// starts the framework or a spawned child of its own: a line names the
// missing call and the child ends as failed (exit code 42), so it starts no
// child of its own.
void EnterChildIfSpawned(int argc, char** argv);

}  // namespace tavrinrte::api
