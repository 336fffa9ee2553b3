#pragma once

// Helpers shared by the test programs: capture of reports
// (vlogapi::ReportCapture), a time limit for cases that start threads, a run
// of a case in a fresh process, the codes of captured reports, and a guard of the class-wide log-item switches.

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "trte/rfw/fwssys/fwcore/logging/logitem.hpp"
#include "support/reportcapture.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte::testsupport {

// Runs fn_ on a thread of its own and waits at most limit_ for it. Past the
// limit the test program ends at once with a failure naming the running test
// case, instead of hanging until CTest kills it. An exception of fn_ is
// rethrown on the caller's thread.
void RunWithTimeLimit(std::chrono::milliseconds limit_, const std::function<void()>& fn_);

// Waits until v_ reads at least want_: a few spins, then a blocking wait, so
// that the waiting thread neither takes the CPU from the thread it waits for
// nor depends on the scheduler handing a yielded CPU back soon. The thread
// that raises v_ calls notify_all() on it.
void AwaitAtLeast(const std::atomic<int>& v_, int want_);

// Runs body_ in a new run of this test program that runs the current case
// alone, so that process-wide state which is set once and never undone is as
// at the program's start; a failure or an exception in body_ fails the case
// and is shown in its message.
// Call it once per case, from the case's own thread.
void RunInFreshProcess(const std::function<void()>& body_);

// Codes of the captured reports, in report order (reports without a member
// code are left out).
std::vector<EFwErrorCode> Codes(const vlogapi::ReportCapture& cap_);

// Takes the class-wide output switches of the log items (both switch sets and
// highlighting) and puts them back when it goes, so that a test changing them
// leaves none of it to the next one.
class LogItemSwitchesGuard {
public:
    LogItemSwitchesGuard();
    ~LogItemSwitchesGuard();
    LogItemSwitchesGuard(const LogItemSwitchesGuard&) = delete;
    LogItemSwitchesGuard& operator=(const LogItemSwitchesGuard&) = delete;

private:
    LogHeaderSwitches fw_;
    LogHeaderSwitches user_;
    bool bHighlight_;
};

}  // namespace trte::testsupport
