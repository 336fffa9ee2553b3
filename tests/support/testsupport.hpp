#pragma once

// Helpers shared by the test programs: capture of reports
// (vlogapi::ReportCapture), a time limit for cases that start threads, a run
// of a case in a fresh process, the codes of captured reports, and a guard of the class-wide log-item switches.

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

// A pause for a loop of a test's own thread that waits for another thread:
// a few spins, then a yield each round, so that on one or two CPUs the thread
// it waits for gets the CPU instead of losing it to the waiting loop.
class Backoff {
public:
    void Pause();

private:
    unsigned n_ = 0;
};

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
