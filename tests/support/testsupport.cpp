/*
 * Runs test bodies under a time limit or in a fresh process, waits on counters, and saves and
 * restores the log items' switches. RunWithTimeLimit shares a RunState with its worker thread: the
 * worker stores its outcome under the mutex, and the caller waits for it, joins, notes the time
 * and rethrows. RunInFreshProcess rests on GoogleTest's death tests: the child collects its
 * failures, prints them to stderr and turns them into the exit status the parent checks.
 */
#include "support/testsupport.hpp"

#include <chrono>
#include <condition_variable>
#include <cxxabi.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace trte::testsupport {

namespace {

// Shared by the caller and the worker of one limited run. error and bDone are written together
// under m, so a caller that sees bDone set also sees the final error.
struct RunState {
    std::mutex m;
    std::condition_variable cv;
    bool bDone = false;
    std::exception_ptr error;
};

std::string CurrentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return "(no test case)";
    return std::string(info->test_suite_name()) + "." + info->name();
}

// With TRTE_TIME_LIMIT_LOG set, each limited run appends "case elapsed-ms
// limit-ms" to that file, so that a sweep can list the cases that come near
// their limits.
void NoteElapsed(std::chrono::steady_clock::duration elapsed_, std::chrono::milliseconds limit_) {
    const char* path = std::getenv("TRTE_TIME_LIMIT_LOG");
    if (path == nullptr || *path == '\0') return;
    // Append mode keeps the lines of earlier cases. A file that cannot be opened is passed over,
    // so the log never fails a case.
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %lld %lld\n", CurrentTestName().c_str(),
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count()),
                     static_cast<long long>(limit_.count()));
        std::fclose(f);
    }
}

}  // namespace

void RunWithTimeLimit(std::chrono::milliseconds limit_, const std::function<void()>& fn_) {
    const auto t0 = std::chrono::steady_clock::now();
    auto st = std::make_shared<RunState>();
    // The worker shares ownership of the state but takes fn_ by reference; that is enough because
    // the caller leaves only after the join or by ending the process.
    std::thread worker([st, &fn_] {
        std::exception_ptr err;
        try {
            fn_();
        } catch (...) {
            // An exception leaving a thread's function would call std::terminate, so it is carried
            // to the caller instead.
            err = std::current_exception();
        }
        // Locked only after fn_ has ended: wait_for must get the mutex back before it can return
        // at the limit.
        std::lock_guard lk(st->m);
        st->error = err;
        st->bDone = true;
        st->cv.notify_all();
    });
    std::unique_lock lk(st->m);
    // The predicate covers spurious wake-ups and a worker that finished before the wait began.
    if (!st->cv.wait_for(lk, limit_, [&] { return st->bDone; })) {
        std::fprintf(stderr, "FAILED: %s did not finish within %lld ms\n", CurrentTestName().c_str(),
                     static_cast<long long>(limit_.count()));
        std::fflush(stderr);
        // _Exit runs no destructors or exit handlers, which could otherwise clash with the worker
        // still inside fn_. It need not flush streams either, hence the flush before it.
        std::_Exit(EXIT_FAILURE);
    }
    lk.unlock();
    worker.join();
    // Noted before the rethrow, so that runs ending in an exception are logged too; a run past its
    // limit is not.
    NoteElapsed(std::chrono::steady_clock::now() - t0, limit_);
    if (st->error) std::rethrow_exception(st->error);
}

void AwaitAtLeast(const std::atomic<int>& v_, int want_) {
    constexpr int kSpins = 64;
    for (int i = 0; i < kSpins; ++i)
        if (v_.load() >= want_) return;
    // wait(seen) blocks only while the value still equals seen, so a raise between the load and
    // the wait is not lost. With want_ 3 and seen 1, a raise to 2 wakes the loop, which then waits
    // on 2.
    for (int seen = v_.load(); seen < want_; seen = v_.load()) v_.wait(seen);
}

void RunInFreshProcess(const std::function<void()>& body_) {
    // The thread-safe style runs the case again in a new process image
    // instead of forking this one, whose state the earlier cases changed.
    // The new process keeps its failures and writes them to its stderr, which
    // the failure here shows.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::testing::TestPartResultArray results;
            {
                ::testing::ScopedFakeTestPartResultReporter keep(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
                try {
                    body_();
                } catch (abi::__forced_unwind&) {
                    // The C++ runtime's forced unwinding of a thread must go on; swallowing it in
                    // the last handler would abort the process.
                    throw;
                } catch (const std::exception& x) {
                    ADD_FAILURE() << "exception: " << x.what();
                } catch (...) {
                    ADD_FAILURE() << "exception of another kind";
                }
            }
            bool bFailed = false;
            for (int i = 0; i < results.size(); ++i) {
                const auto& r = results.GetTestPartResult(i);
                if (!r.failed()) continue;
                bFailed = true;
                std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                             r.message());
            }
            std::fflush(nullptr);
            std::_Exit(bFailed ? EXIT_FAILURE : EXIT_SUCCESS);
        },
        ::testing::ExitedWithCode(EXIT_SUCCESS), "")
        << "the case failed in its fresh process";
    // The style is a process-wide flag. EXPECT_EXIT does not leave the function on a failure, so
    // the former value comes back either way.
    GTEST_FLAG_SET(death_test_style, style);
}

std::vector<EFwErrorCode> Codes(const vlogapi::ReportCapture& cap_) {
    std::vector<EFwErrorCode> out;
    for (const auto& r : cap_.Records()) {
        if (r.errCode) out.push_back(*r.errCode);
    }
    return out;
}

namespace {

// Writes one whole switch set. bUserFmt_ selects it as the argument of _GetHeaderSwitches does:
// false for fw_, true for user_.
void RestoreSwitches(bool bUserFmt_, const LogHeaderSwitches& s_) {
    LogItem::_ClsDepInjection(EDepInjCmd::eReInject, {.bUserFmt_ = bUserFmt_,
                                                      .includeUniqueID_ = s_.uniqueID,
                                                      .includeTimestamp_ = s_.timestamp,
                                                      .includeTaskName_ = s_.taskName,
                                                      .includeTaskID_ = s_.taskID,
                                                      .includeFuncName_ = s_.funcName,
                                                      .includeFileName_ = s_.fileName,
                                                      .includeLineNo_ = s_.lineNo,
                                                      .includeCallstack_ = s_.callstack,
                                                      .includeRaisedByInfo_ = s_.raisedByInfo,
                                                      .includeEuNum_ = s_.euNum,
                                                      .includeErrImp_ = s_.errorImpact,
                                                      .includeExecPhase_ = s_.execPhase});
}

}  // namespace

LogItemSwitchesGuard::LogItemSwitchesGuard()
    : fw_(LogItem::_GetHeaderSwitches(false)),
      user_(LogItem::_GetHeaderSwitches(true)),
      bHighlight_(LogItem::_IsLogHighlightingEnabled()) {}

LogItemSwitchesGuard::~LogItemSwitchesGuard() {
    RestoreSwitches(false, fw_);
    RestoreSwitches(true, user_);
    LogItem::_ClsDepInjection(EDepInjCmd::eReInject, {.bHLMode_ = bHighlight_});
}

}  // namespace trte::testsupport
