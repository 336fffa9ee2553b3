#pragma once

// Helpers shared by the benchmarks: a task manager that answers task
// identities with external queues and the message-header environment over
// it, temporary file paths, the raw write(2) baseline of log lines, standard
// output kept quiet, the raw fork, _exit and waitpid baseline of a child, and
// a count the benchmark thread waits for. Benchmark threads; the task
// manager is read-only once made.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/iftaskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/fwmesghdr.hpp"

namespace trte::benchsupport {

// Tasks with external queues: the calling thread is the first of ids_; an
// ID not in ids_ is null, or a fresh identity with bAnyID_.
class BenchTaskMngr : public ITMgrImpl {
public:
    explicit BenchTaskMngr(const std::vector<std::int64_t>& ids_, bool bAnyID_ = false) : bAnyID(bAnyID_) {
        for (auto id : ids_) known.emplace_back(id, Identity(id));
    }
    static std::shared_ptr<TaskIdentity> Identity(std::int64_t id_) {
        return std::make_shared<TaskIdentity>(TaskIdentityArgs{
            .taskName_ = "T" + std::to_string(id_), .taskID_ = id_, .taskType_ = ETaskType::eCoreTask, .bXQ_ = true});
    }
    std::shared_ptr<TaskIdentity> _GetCurTaskIdentity() override { return known.front().second; }
    std::shared_ptr<TaskIdentity> _GetTaskIdentity(std::int64_t id_, bool) override {
        for (const auto& [id, ti] : known) {
            if (id == id_) return ti;
        }
        return bAnyID ? Identity(id_) : nullptr;
    }

private:
    std::vector<std::pair<std::int64_t, std::shared_ptr<TaskIdentity>>> known;
    const bool bAnyID;
};

// Makes tm_ the task manager of the message-header rules, with anonymous
// addressing off and no mandatory sender queue.
inline void InstallMsgHeaderEnv(std::shared_ptr<ITMgrImpl> tm_) {
    fwmesghdr::SetEnv(std::make_shared<const MsgHeaderEnv>(MsgHeaderEnv{
        .taskMngr = [tm = std::move(tm_)]() -> std::shared_ptr<ITMgrImpl> { return tm; },
        .isAnonymousAddressingEnabled = [] { return false; },
        .isSenderExternalQueueSupportMandatory = [] { return false; },
    }));
}

// A path in the temporary directory, named name_ and this process's ID.
inline std::string TempPath(const char* name_) {
    return (std::filesystem::temp_directory_path() / (std::string(name_) + std::to_string(::getpid()))).string();
}

// The baseline of the file sinks: line_ and a newline appended to a new file
// with one write(2) a line; the file is removed afterwards.
inline void RawWriteLines(benchmark::State& st_, const char* name_, const std::string& line_) {
    const std::string p = TempPath(name_);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const std::string line = line_ + "\n";
    for (auto _ : st_) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    st_.SetItemsProcessed(st_.iterations());
    ::close(fd);
    std::filesystem::remove(p);
}

// Page faults of this process and of its waited-for children per iteration,
// counted from construction to Report (children of a fork: their copies of
// the pages they write).
class FaultCounts {
public:
    FaultCounts() : self0_(Of(RUSAGE_SELF)), kids0_(Of(RUSAGE_CHILDREN)) {}
    void Report(benchmark::State& st_) const {
        const auto n = static_cast<double>(st_.iterations() > 0 ? st_.iterations() : 1);
        st_.counters["faults"] = static_cast<double>(Of(RUSAGE_SELF) - self0_) / n;
        st_.counters["child_faults"] = static_cast<double>(Of(RUSAGE_CHILDREN) - kids0_) / n;
    }

private:
    static long Of(int who_) {
        rusage u{};
        (void)::getrusage(who_, &u);
        return u.ru_minflt + u.ru_majflt;
    }
    long self0_;
    long kids0_;
};

// Standard output sent to /dev/null for the object's life, so that what the
// run time prints at each iteration does not bury the benchmark's table.
class QuietStdout {
public:
    QuietStdout() : saved_(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            (void)::dup2(null, STDOUT_FILENO);
            (void)::close(null);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            (void)::dup2(saved_, STDOUT_FILENO);
            (void)::close(saved_);
        }
    }

private:
    const int saved_;
};

// A child that ends at once, forked and waited for, once per iteration.
inline void RawForkWaitpid(benchmark::State& st_) {
    const FaultCounts fc;
    for (auto _ : st_) {
        const pid_t p = ::fork();
        if (p == 0) ::_exit(0);
        int s = 0;
        (void)::waitpid(p, &s, 0);
    }
    fc.Report(st_);
}

// A count that tasks raise and the benchmark thread waits for. Any thread.
class Counter {
public:
    // Wakes the waiter only once its target is reached, so that counting
    // costs the counting thread no wake-up per call.
    void Add() {
        if (n_.fetch_add(1) + 1 < target_.load()) return;
        { std::lock_guard lk(m_); }
        cv_.notify_all();
    }
    // False when the count did not reach goal_ within limit_.
    bool WaitFor(std::int64_t goal_, std::chrono::seconds limit_ = std::chrono::seconds(20)) {
        std::unique_lock lk(m_);
        target_.store(goal_);
        return cv_.wait_for(lk, limit_, [&] { return n_.load() >= goal_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<std::int64_t> n_{0};
    std::atomic<std::int64_t> target_{0};
};

// The plain form of a task's bounded external queue: a blocking queue of
// 200 entries (mutex and condition variables) whose producers wait for room.
// A push that finds it full notes the instant in full_ when given one.
template <class T>
class BoundedQueueOf {
public:
    static constexpr std::size_t kBound = 200;
    void Push(T v_, std::vector<std::chrono::steady_clock::time_point>* full_ = nullptr) {
        {
            std::unique_lock lk(m_);
            if (full_ != nullptr && q_.size() >= kBound) full_->push_back(std::chrono::steady_clock::now());
            room_.wait(lk, [&] { return q_.size() < kBound; });
            q_.push_back(std::move(v_));
        }
        items_.notify_one();
    }
    T Pop() {
        T v{};
        {
            std::unique_lock lk(m_);
            items_.wait(lk, [&] { return !q_.empty(); });
            v = std::move(q_.front());
            q_.pop_front();
        }
        room_.notify_one();
        return v;
    }

private:
    std::mutex m_;
    std::condition_variable items_, room_;
    std::deque<T> q_;
};
using BoundedQueue = BoundedQueueOf<std::int64_t>;

}  // namespace trte::benchsupport
