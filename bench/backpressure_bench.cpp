// Pipelines whose consumers are slower than their producer, through the
// front end and the dispatcher of a started framework, beside the plain form
// of each with the same work and the same threads, in the same run:
// - one sender, one receiver: the main task sends kMsgs messages per
//   iteration to a receiving task (a blocking external queue) that works W µs
//   on each (W = 0, 2, 10); a send that answers 0 is tried again after a
//   yield. Plain form: a bounded blocking queue of 200 entries (mutex and
//   condition variable) whose producer waits for room;
// - four workers and a collector: the main task hands kMsgs messages in
//   turn to four worker tasks, each works W µs and sends it on to a
//   collecting task (refused sends again tried after a yield). Plain form:
//   four worker threads and a collector thread, each with a bounded
//   blocking queue of 200 entries.
// Each framework figure reports the refused sends per accepted message.
// The benchmarks run inside the main task's run cycle (a synchronous main
// task runs on the thread that starts it), so that the benchmark thread
// sends as a task.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "benchsupport.hpp"
#include "taskbench.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"

namespace {

namespace api = tavrinrte::api;
using trte::benchsupport::BoundedQueue;
using trte::benchsupport::Counter;
using trte::benchsupport::StopJoin;

constexpr std::int64_t kMsgs = 20000;  // per iteration
constexpr std::int64_t kWorkers = 4;
constexpr std::int64_t kLblData = 4;

// W µs of work on this thread, kept busy.
void Work(std::int64_t us_) {
    if (us_ <= 0) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us_);
    while (std::chrono::steady_clock::now() < end) {
    }
}

api::TaskConfig Receiving() { return api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true); }

// A send tried again after a yield while it answers 0; the refusals counted.
template <class F>
void SendUntilTaken(F&& send_, std::int64_t& refused_) {
    while (send_() == 0) {
        ++refused_;
        std::this_thread::yield();
    }
}

// Works on each data message, then counts it.
class Consumer : public api::Task {
public:
    Consumer(Counter& c, std::int64_t us) : c_(c), us_(us) {}
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        if (msg.label() == kLblData) {
            Work(us_);
            c_.Add();
        }
        return true;
    }

private:
    Counter& c_;
    const std::int64_t us_;
};

// Works on each data message, then sends it on to the collector.
class Worker : public api::Task {
public:
    explicit Worker(std::int64_t us) : us_(us) {}
    std::atomic<std::int64_t> collector{0};  // set before the first message
    std::atomic<std::int64_t> refused{0};
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        if (msg.label() != kLblData) return true;
        Work(us_);
        std::int64_t r = 0;
        const auto to = collector.load(std::memory_order_relaxed);
        SendUntilTaken([&] { return SendMessage(to, kLblData); }, r);
        if (r > 0) refused.fetch_add(r, std::memory_order_relaxed);
        return true;
    }

private:
    const std::int64_t us_;
};

class Collector : public api::Task {
public:
    explicit Collector(Counter& c) : c_(c) {}
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        if (msg.label() == kLblData) c_.Add();
        return true;
    }

private:
    Counter& c_;
};

void Report(benchmark::State& st_, std::int64_t n_, std::int64_t refused_) {
    st_.SetItemsProcessed(n_);
    st_.counters["refusedPerMsg"] = n_ > 0 ? static_cast<double>(refused_) / static_cast<double>(n_) : 0.0;
}

void BM_Pipeline_Tasks(benchmark::State& st_) {
    if (!api::IsFrameworkAvailable()) {
        st_.SkipWithError("the framework did not start");
        return;
    }
    Counter got;
    auto sink = api::MakeTask<Consumer>(Receiving(), got, st_.range(0));
    if (!sink->Start()) {
        st_.SkipWithError("task did not start");
        return;
    }
    std::int64_t n = 0, refused = 0;
    for (auto _ : st_) {
        for (std::int64_t i = 0; i < kMsgs; ++i) SendUntilTaken([&] { return api::SendMessage(sink, kLblData); }, refused);
        n += kMsgs;
        if (!got.WaitFor(n, std::chrono::seconds(60))) {
            st_.SkipWithError("a message was lost");
            break;
        }
    }
    Report(st_, n, refused);
    StopJoin(sink);
}


constexpr std::int64_t kQuit = -1;

void BM_Pipeline_BoundedQueue(benchmark::State& st_) {
    const std::int64_t us = st_.range(0);
    Counter got;
    BoundedQueue q;
    std::thread sink([&] {
        for (std::int64_t v; (v = q.Pop()) != kQuit;) {
            Work(us);
            got.Add();
        }
    });
    std::int64_t n = 0;
    for (auto _ : st_) {
        for (std::int64_t i = 0; i < kMsgs; ++i) q.Push(kLblData);
        n += kMsgs;
        if (!got.WaitFor(n, std::chrono::seconds(60))) {
            st_.SkipWithError("lost");
            break;
        }
    }
    st_.SetItemsProcessed(n);
    q.Push(kQuit);
    sink.join();
}

void BM_Workers4_Tasks(benchmark::State& st_) {
    if (!api::IsFrameworkAvailable()) {
        st_.SkipWithError("the framework did not start");
        return;
    }
    Counter got;
    auto coll = api::MakeTask<Collector>(Receiving(), got);
    std::vector<std::shared_ptr<Worker>> ws;
    bool bStarted = coll->Start() && coll->taskUID();
    for (std::int64_t k = 0; k < kWorkers && bStarted; ++k) {
        ws.push_back(api::MakeTask<Worker>(Receiving(), st_.range(0)));
        ws.back()->collector = *coll->taskUID();
        bStarted = ws.back()->Start();
    }
    std::int64_t n = 0, refused = 0;
    if (!bStarted) st_.SkipWithError("tasks did not start");
    for (auto _ : st_) {
        if (!bStarted) break;
        for (std::int64_t i = 0; i < kMsgs; ++i) {
            const auto& w = ws[static_cast<std::size_t>(i % kWorkers)];
            SendUntilTaken([&] { return api::SendMessage(w, kLblData); }, refused);
        }
        n += kMsgs;
        if (!got.WaitFor(n, std::chrono::seconds(60))) {
            st_.SkipWithError("a message was lost");
            break;
        }
    }
    for (const auto& w : ws) refused += w->refused.load();
    Report(st_, n, refused);
    for (auto& w : ws) StopJoin(w);
    StopJoin(coll);
}

void BM_Workers4_BoundedQueues(benchmark::State& st_) {
    const std::int64_t us = st_.range(0);
    Counter got;
    std::array<BoundedQueue, kWorkers> wq;
    BoundedQueue cq;
    std::vector<std::thread> ts;
    for (auto& q : wq) {
        ts.emplace_back([&q, &cq, us] {
            for (std::int64_t v; (v = q.Pop()) != kQuit;) {
                Work(us);
                cq.Push(v);
            }
        });
    }
    std::thread coll([&] {
        for (std::int64_t v; (v = cq.Pop()) != kQuit;) got.Add();
    });
    std::int64_t n = 0;
    for (auto _ : st_) {
        for (std::int64_t i = 0; i < kMsgs; ++i) wq[static_cast<std::size_t>(i % kWorkers)].Push(kLblData);
        n += kMsgs;
        if (!got.WaitFor(n, std::chrono::seconds(60))) {
            st_.SkipWithError("lost");
            break;
        }
    }
    st_.SetItemsProcessed(n);
    for (auto& q : wq) q.Push(kQuit);
    for (auto& t : ts) t.join();
    cq.Push(kQuit);
    coll.join();
}

BENCHMARK(BM_Pipeline_Tasks)->Arg(0)->Arg(2)->Arg(10)->UseRealTime();
BENCHMARK(BM_Pipeline_BoundedQueue)->Arg(0)->Arg(2)->Arg(10)->UseRealTime();
BENCHMARK(BM_Workers4_Tasks)->Arg(2)->UseRealTime();
BENCHMARK(BM_Workers4_BoundedQueues)->Arg(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trte::benchsupport::RunBenchmarksInMainTask(argc, argv); }
