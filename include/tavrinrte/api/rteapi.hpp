#pragma once

// Framework calls and logging of the public API: run-time policies, start,
// stop and join of the framework, joins of tasks and child processes, life-cycle and platform
// queries, the application's log requests. Any thread; a start from the
// application's main thread.
//
// Refusals are results (false, 0, null) after the run time's own report. A
// request the run time could not carry out at all throws ApiError after one
// error log entry; a task's die exception arrives as ITaskException.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavrinrte/api/ilcfailure.hpp"
#include "tavrinrte/api/irteconfig.hpp"
#include "tavrinrte/api/rtepolicy.hpp"

namespace tavrinrte::api {

// A request the run time could not carry out (wrong arguments, a failing
// operation); the text is the failure's.
class ApiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Settings of the log sinks a policy request switches on.
struct RteSinkOptions {
    // The log file: a path taken from the current directory when relative;
    // none (an empty path is taken as none) or a directory for a new file
    // "tavrin_log__HH_MM_SS_mmm.txt", named by the time of day, in the
    // current directory (or that one): always a file of the request's own,
    // the name a millisecond later (and so on) while a name is taken. A
    // path that ends in a slash names a directory: refused when there is
    // none. A socket or a special file (/proc, /sys, a block device) is
    // refused.
    std::optional<std::string> fileSinkPath = std::nullopt;
    std::string fileSinkEncoding = "utf-8";
    // False: the sink writes a new file only; a file that exists is kept as
    // it is and the sink refused ("File exists"), so a second run with the
    // same path fails its start. True: the lines are appended to the file,
    // which is made when missing. A request never waits for the file: a FIFO
    // is appended to only while a process has it open for reading, one
    // without a reader is refused at once.
    bool bFileSinkAppend = false;
    std::optional<std::string> tcpSinkIpAddr = std::nullopt;
    std::optional<std::int64_t> tcpSinkPort = std::nullopt;
    // By default a TCP peer receives the lines with no line ending, one
    // straight after the other; ELineEnding::LF ends each with a line feed
    // (CR and CRLF as named).
    ELineEnding tcpSinkLineEnding = ELineEnding::NOLE;
};

// Requests the policies (and the sinks' settings) for the coming framework
// start; answers a view of the configuration as it then is. Requests add to
// each other. A refused request (a policy or a combination the configuration
// does not take, a bad sink setting) is logged as a user error and recorded:
// the view answers isValid() false, every later request with a policy is
// turned away (a sink request's user error names the recorded one), and
// StartFramework fails naming the recorded error, until a request with no
// policy (an empty list) clears it. A sink is set once ("The log file sink
// is configured already.", and the same for the TCP sink, refuse a second
// one) until a start is refused: from then on a request for a sink that is
// set is taken, with the same settings as the sink as it is (its file stays
// open; the same file by any name, or a name to be made up in the same
// directory while the file made there still has its name, is the same
// path), with others as its replacement (the replaced
// sink's file is closed, and removed when its request made it and it is
// still empty), so that the application may ask for its whole configuration
// again. A start that succeeds freezes the configuration until its run is
// joined, and the join drops it: every policy and sink setting (a file or
// TCP sink, the console sink off) serves that run only, and a later start
// runs with the defaults (auto-stop, the console sink, no file or TCP sink)
// unless they are asked for again before it; it keeps the package root
// (SetPackageRoot) and nothing else. A refused start leaves the
// configuration as it was, to be corrected before the next start. A request made while it is frozen changes nothing: the view
// answers isValid() true and the policies the run goes by, and the refusal
// is a framework warning ("The run-time configuration is frozen; the policy
// request is ignored."), shown only with --fw-log-level warning or lower
// (not at the default levels).
std::shared_ptr<IRteConfig> ConfigureRtePolicy(const std::vector<ERtePolicyID>& policies,
                                               const RteSinkOptions& sinks = {});
// A read-only view of the run-time configuration; it reads the configuration
// anew at each query.
[[nodiscard]] std::shared_ptr<IRteConfig> GetRteConfig();

// The package root whose directory layout the next start checks: path, or
// none for the directory of the running program (the default). A relative
// path is taken from the current directory when the start reads it.
void SetPackageRoot(std::optional<std::string> path);

// Starts the framework with the given start options; false when the start
// failed (the life-cycle result says why). Starts run one at a time: one
// asked while another is under way waits for it to end (one asked from a
// task of a run does not wait). A start while a run has not been joined yet,
// also while a JoinFramework is ending it, is refused with a warning shown at
// the default log levels; that run goes on as it was. A start that succeeds
// freezes the run-time configuration; a refused one leaves it open, so that
// it may be corrected and the start asked again. One that holds a refused
// policy request cannot be frozen, and the start then fails naming that
// request's error. A start that fails, whatever failed it, leaves nothing
// behind that would fail the next one; neither does a task an ended life
// cycle left that fails while it runs.
[[nodiscard]] bool StartFramework(const std::vector<std::string>& options = {});
// Asks the running framework to stop; false when no framework runs. It stops
// no task itself: the tasks run on until JoinFramework, which stops the
// tasks still running and joins them. In between, a task's Join with a
// limit runs out while the task runs, and one without a limit waits until
// the task ends by itself or JoinFramework has stopped it.
bool StopFramework();
// Ends the run: first it waits as the run-time policy says, then it stops
// the tasks still running and joins them. With auto-stop (the default) it
// waits until no task of the run is running, so a run with no task running
// ends at once, stopped or not; with terminal mode it waits for a stop; with
// forced auto-stop it does not wait (and logs a user error when no stop came
// first). Under every policy a stop, the end of a shut-down after a
// failure or a Ctrl-C ends the wait. A Ctrl-C ends the one wait it meets
// and no other: one that a join of tasks or children met before (JoinTasks,
// JoinProcesses, a task's or a child's Join) does not end this wait; one
// during this wait ends it, and a second one ends the stop's first wait for
// the tasks it then stops (up to 11 s for them to end or reach their cease
// stages), not the cease stages' own wait for a task still in a callback
// (up to 11 s more). True when the life cycle was
// failure-free. Once the framework has ended, the next run is configured
// afresh: no policy or sink setting is kept (see ConfigureRtePolicy).
// False when the life cycle was not failure-free (the life-cycle result the
// ending join prints says why). A refused join answers false at once, after
// a user error that says why: one asked from a task of the run ("The
// framework cannot be joined from the thread ..."); one asked while another
// JoinFramework is under way or after the run has ended, so the one of two
// joins asked at once that does not end the run ("The framework has been
// joined already."); one asked while no start has made a run, or after a
// start that was refused, whatever ran before it ("JoinFramework: there is no
// run to join, ...").
bool JoinFramework();
// True while the framework is up and reachable.
[[nodiscard]] bool IsFrameworkAvailable();
[[nodiscard]] bool IsLcFailureFree();
// The first failure of the life cycle; null when there is none. For a start
// refused before its run, the message names the cause after the failure's
// own text (a missing package root and its path, a refused start option
// with the parser's message, the refused policy request still recorded, the
// thread that could not be created with the system's reason), also with the
// console sink off, when such a start prints nothing.
[[nodiscard]] std::shared_ptr<ILcFailure> GetLcFailure();
// Waits until the given tasks (none or empty: every joinable task) have ended,
// within the limit (none or 0 ms: no bound); answers how many of them have
// ended when it answers and puts the UIDs of those still running into unjoined
// when given: unjoined never names a task that has ended (one that failed while
// the join waited has ended, and is counted). A stop request of the framework
// ends the wait, and so does a Ctrl-C, which ends this join alone (see
// JoinFramework). With tasks named, the answer counts each named ID that is not
// in unjoined: a task that ended while the join waited, one that had ended
// before it looked, and an ID of no current task (one that has ended and was
// let go, or one that never was), which is not waited for; the run time logs a
// framework warning naming it (shown only with --fw-log-level warning or
// lower). A task an earlier run's stop left running, still in its callback, is
// no current task but is waited for when its ID is named and no running task of
// this run has that ID (a later run may give it again), until its thread ends.
// An ID named twice counts twice; a task that names itself among others is
// neither waited for nor counted. With none named, the answer counts the tasks
// of the run that were running when the join looked and have ended since (a
// task that had ended before is not one of them, nor is one a stop left
// running). Refusals answer 0, wait for nothing and leave unjoined empty: an ID
// of 0 or less among those named, whatever the others are (a user error); a
// negative limit or one beyond the longest timeout (a user error, the request
// is not made); a task that names only itself. Tasks that cannot be joined are
// refused with 0 too, unjoined then holding their UIDs.
std::int64_t JoinTasks(const std::optional<std::vector<std::int64_t>>& taskUIDs = std::nullopt,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt,
                       std::vector<std::int64_t>* unjoined = nullptr);
// The same for child processes, by their process IDs; unjoined holds the
// process IDs of the children still running. A named child that had ended
// before the join looked and an ID of no child still running count as joined:
// there is nothing to wait for. A named child let go while it ran (by
// Terminate, when it outlived the request, or by the stop of its run) is waited
// for like any other until it ends, also in a later run; with none named, only
// the children of the running life cycle not let go are. A child that a
// Terminate or TerminateProcesses holds (it waits up to 300 ms for the end)
// still runs for a join that waits for it or names it meanwhile: it counts
// once the Terminate has ended it, or once it has ended after being let go.
// A child not started has no process ID yet (processPID() is none): the join
// cannot name it, and processPID().value_or(-1) names -1, an ID of 0 or less,
// which refuses the whole request as said above, the running children named
// beside it not waited for.
std::int64_t JoinProcesses(const std::optional<std::vector<std::int64_t>>& procUIDs = std::nullopt,
                           std::optional<std::chrono::milliseconds> limit = std::nullopt,
                           std::vector<std::int64_t>* unjoined = nullptr);
// Number of child processes asked to end.
std::int64_t TerminateProcesses(const std::optional<std::vector<std::int64_t>>& procUIDs = std::nullopt);

[[nodiscard]] std::string GetRteVersion(bool bShort = false);
[[nodiscard]] std::string GetFeVersion(bool bShort = false);
[[nodiscard]] std::string GetHostVersion();
[[nodiscard]] std::string GetPlatform();
[[nodiscard]] std::int64_t GetAvailableCpuCoresCount();

// Log requests of the application. The fatal ones may throw the exception
// the framework hands back for a fatal error of the calling task.
void LogTrace(const std::string& msg);
void LogDebug(const std::string& msg);
void LogInfo(const std::string& msg);
void LogWarning(const std::string& msg);
void LogError(const std::string& msg);
void LogErrorEC(const std::string& msg, std::optional<std::int64_t> errCode);
void LogFatal(const std::string& msg);
void LogFatalEC(const std::string& msg, std::optional<std::int64_t> errCode);
// A caught exception, borrowed for the call.
void LogXcp(const std::string& msg, const std::exception& xcp);
void LogXcpEC(const std::string& msg, const std::exception& xcp, std::optional<std::int64_t> errCode);

}  // namespace tavrinrte::api
