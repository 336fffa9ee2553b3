#pragma once

// Helpers of the end-to-end tests: the after-case checks (no thread, child
// process or shared-memory block left behind), one framework run around a
// case's body, readers of log files and drop reports, and a task that runs
// once. Test threads only (the task's callback runs on the task's thread).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/task.hpp"

namespace trte::e2e {

// Threads of this process, as the kernel counts them.
[[nodiscard]] int ThreadCount();
// Descriptors of this process open now.
[[nodiscard]] int OpenFdCount();
// IDs of this process's threads that the kernel still lists.
[[nodiscard]] std::set<std::string> ThreadIDs();
// The thread count once it is back at n_ at most, or the count after 10 s. A
// thread that ended leaves the kernel's list a moment after its join, so n_
// itself may have counted one that was on its way out.
[[nodiscard]] int ThreadCountBackTo(int n_);
// Child processes of this process that have not been reaped.
[[nodiscard]] int ChildCount();
// Shared-memory blocks in /dev/shm made by this process (not those an earlier
// process with the same ID left).
[[nodiscard]] int ShmBlockCount();

// Kernel ID of the framework dispatcher's thread, none without a running
// framework.
[[nodiscard]] std::optional<std::int64_t> DispatcherThreadID();

// Expects the thread count back at threads_, no child process and no
// shared-memory block.
void ExpectNothingLeft(int threads_);

// Tasks the stop leaves running. HoldListsOnce, put in as the life-cycle
// monitor's step sleep, holds the cease lists' wait for tasks not yet in
// their cease stages at its first step while gListsHeld holds (gListsEntered
// tells it is held), keeping the main record's alive count going as its
// steps do; the steps after it pass at once and are counted, so its bound
// then runs out at once.
extern std::atomic<bool> gListsHeld, gListsEntered;
void HoldListsOnce(std::int64_t step_, std::int64_t spanMS_);
// Whether a framework task waits in its first cease stage.
[[nodiscard]] bool FwTaskPreparesCeasing();
// Stops and joins the life cycle while tasks held in their callbacks are left
// running: the cease lists' wait is held until the framework tasks prepare
// to cease, then its bound runs out at once. Whether the wait was held and
// the join answered false.
[[nodiscard]] bool StopLeavingTasksRunning();

// Inside limit_: counts the threads, runs beforeStart_ (when given), starts
// the framework, runs body_, stops and joins the framework, and expects
// nothing left behind. A fatal failure before the start skips the run.
void InRun(std::chrono::milliseconds limit_, const std::function<void()>& body_,
           const std::function<void()>& beforeStart_ = {});

// Every unique ID the drop reports in text_ name: "(unique ID n)" for one
// message, "unique IDs: a..b, c." for a list.
[[nodiscard]] std::set<std::int64_t> NamedAsDropped(const std::string& text_);
// Per receiver task ID, the unique IDs that the drop reports in text_ name
// for it (the task or the tasks a line names, with the messages it names);
// those of a line that names no task are kept under none.
[[nodiscard]] std::map<std::optional<std::int64_t>, std::set<std::int64_t>> NamedForTasks(const std::string& text_);
// The whole file; empty when it cannot be read.
[[nodiscard]] std::string ReadAll(const std::filesystem::path& p_);
// Whether one line of text_ holds every part.
[[nodiscard]] bool LineWith(const std::string& text_, const std::vector<std::string>& parts_);
// How often what_ stands in text_ (occurrences that do not overlap).
[[nodiscard]] int Occurrences(const std::string& text_, const std::string& what_);
// What the process wrote to its standard output while it started the
// framework at the default log levels, ran body_, stopped and joined it.
[[nodiscard]] std::string ConsoleOfRun(const std::function<void()>& body_);

// What one start showed and recorded: standard output and standard error
// while StartFramework ran, the failure record's message and text (empty
// without a record), and whether it started.
struct StartSeen {
    std::string out;
    std::string err;
    std::string msg;
    std::string txt;
    bool bStarted = false;
};
// StartFramework() in a child process whose user may have at most limit_
// threads, with the console sink as asked. A root parent's child turns into
// a user of its own first, who has this one process alone (the limit does
// not bind root, and counts the user's threads machine-wide); it works in /
// and takes it as its package root, since that user may not read the
// checkout. The thread sanitizer starts no thread in such a child.
[[nodiscard]] StartSeen StartWithThreadLimit(unsigned long limit_, bool bConsoleSink_);

// The framework started and at once, while its first lines are still being
// logged, n_ children of make_ started (each one's target ends by itself);
// every child ends done and the run ends failure-free. Run as a case of its
// own (a fresh process), so that the run time's first use of each part
// falls in the run: the sanitizer runs see the forks beside it.
void ChildrenStartedWhileTheFirstLinesAreLogged(int n_, const std::function<tavrinrte::api::ProcessAgent()>& make_);

// With every thread of this process on one CPU (the first it may run on,
// until the end of the call), one framework run of rounds_ rounds, each of
// three children of make_ (each one's target ends at once) started back to
// back and joined by their pids: every child whose Start answered true has
// its pid, all three are counted as joined and each ends done.
void InstantChildrenKeepTheirPids(int rounds_, const std::function<tavrinrte::api::ProcessAgent()>& make_);

// In a framework run of its own, on a child of make_ whose target runs until
// it is ended: start arguments of the wrong kind are refused with a line
// that names the child as its other lines do, processName (alias); started,
// its join of 1 ms and a JoinProcesses of 1 ms run out while it runs, the
// join's line naming it with its pid and the limit given. Then it is ended.
void ExpectAChildNamedAndItsShortJoinsRunOut(const std::function<tavrinrte::api::ProcessAgent()>& make_);

// The target of a child that waits for the test's release (SIGUSR1, which it
// blocks first), then ends done; with the keyword argument "ignoreTerm" true
// it ignores SIGTERM before that.
tavrinrte::api::Value WaitsForRelease(const tavrinrte::api::Value& args_, const tavrinrte::api::Value& kwargs_);

// In a framework run of its own, a table of joins that meet a Terminate (or
// a TerminateProcesses) of a child of make_ (whose target is
// WaitsForRelease): a JoinProcesses by its pid waiting before the Terminate,
// or made while the Terminate holds the child, of a child that ends at
// SIGTERM or one that ignores it. While the Terminate holds the child it
// reads as running and no join counts it; the join counts it only once it
// has ended (by the Terminate, or after its release once let go), and
// leaves it in unjoined while it runs. The agent's own Join made meanwhile
// answers as the Terminate decided: true for the end it read, false for a
// child let go.
void ExpectJoinsMeetingATerminateWaitForTheChild(const std::function<tavrinrte::api::ProcessAgent()>& make_);

// What a receiver task took, kept apart from it so that it outlives the
// task: the unique IDs in order, guarded by m; a waiter is woken on each, and
// a receiver held inside a message waits until released.
struct TakenRecord {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::int64_t> uids;
    bool bRelease = false;
    // Until pred_ holds (under m), at most limit_.
    bool WaitFor(const std::function<bool()>& pred_, std::chrono::milliseconds limit_) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit_, pred_);
    }
    void Release() {
        {
            std::lock_guard lk(m);
            bRelease = true;
        }
        cv.notify_all();
    }
};

// The clock refused sends are said again by, while the object lives: it
// stands still until the test moves it on. One at a time.
class RefusalClock {
public:
    RefusalClock();
    ~RefusalClock();
    RefusalClock(const RefusalClock&) = delete;
    RefusalClock& operator=(const RefusalClock&) = delete;
    void Advance(std::chrono::milliseconds by_);
};

// How many lines of text_ hold every part.
[[nodiscard]] int LinesWith(const std::string& text_, const std::vector<std::string>& parts_);
// The refusals the lines of text_ that hold every part count: one for a line
// said once, n for "(the same refusal n times ...)", n + 1 for a fold line
// "(and n other refusals ...)".
[[nodiscard]] std::int64_t RefusalsCounted(const std::string& text_, const std::vector<std::string>& parts_);

// A task whose run phase runs once, then ends; counts its runs.
struct RunsOnce : tavrinrte::api::Task {
    tavrinrte::api::ExecCmd RunXTask(const tavrinrte::api::Value&, const tavrinrte::api::Value&) override {
        ++runs;
        return false;
    }
    std::atomic<int> runs{0};
};

}  // namespace trte::e2e
