// Messages between application tasks through the front end and the
// dispatcher of a started framework, beside two plain threads with
// condition-variable queues, in the same run:
// - round trip: a driver task sends a request to an echo task, whose reply
//   makes the driver send the next one; 64 round trips per iteration;
// - one-way throughput: the main task sends 64 messages to a counting task,
//   without payload and with one of 10 entries, and without payload while 64
//   idle tasks (each with its default filter registered) are started;
// - one send to a counting task beside one broadcast to 8 of them.
// Both receiving tasks have a blocking external queue (an event wait). The
// round trip and the one-way throughput are also measured between actors of
// an actor library (CAF) with two scheduler threads.
// The one-way benchmarks also count the heap allocations per message of the
// sending and of the receiving thread (the operator new of this program
// counts them per thread).
// The benchmarks run inside the main task's run cycle (a synchronous main
// task runs on the thread that starts it), so that the benchmark thread
// sends as a task.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <caf/all.hpp>
#include <nlohmann/json.hpp>

#include "benchsupport.hpp"
#include "taskbench.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"

namespace {
// Heap allocations made by this thread.
thread_local std::int64_t tAllocs = 0;

void* CountedAlloc(std::size_t n_, std::size_t align_) {
    ++tAllocs;
    n_ = n_ == 0 ? 1 : n_;
    void* p = align_ > alignof(std::max_align_t) ? std::aligned_alloc(align_, (n_ + align_ - 1) / align_ * align_)
                                                 : std::malloc(n_);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(std::size_t n_) { return CountedAlloc(n_, 0); }
void* operator new[](std::size_t n_) { return CountedAlloc(n_, 0); }
void* operator new(std::size_t n_, std::align_val_t a_) { return CountedAlloc(n_, static_cast<std::size_t>(a_)); }
void* operator new[](std::size_t n_, std::align_val_t a_) { return CountedAlloc(n_, static_cast<std::size_t>(a_)); }
void operator delete(void* p_) noexcept { std::free(p_); }
void operator delete[](void* p_) noexcept { std::free(p_); }
void operator delete(void* p_, std::size_t) noexcept { std::free(p_); }
void operator delete[](void* p_, std::size_t) noexcept { std::free(p_); }
void operator delete(void* p_, std::align_val_t) noexcept { std::free(p_); }
void operator delete[](void* p_, std::align_val_t) noexcept { std::free(p_); }
void operator delete(void* p_, std::size_t, std::align_val_t) noexcept { std::free(p_); }
void operator delete[](void* p_, std::size_t, std::align_val_t) noexcept { std::free(p_); }

namespace {

namespace api = tavrinrte::api;
constexpr std::int64_t kBatch = 64;
constexpr std::int64_t kLblGo = 1, kLblPing = 2, kLblPong = 3, kLblData = 4;

using trte::benchsupport::Counter;
using trte::benchsupport::StopJoin;

class Echo : public api::Task {
public:
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        if (msg.label() == kLblPing) (void)SendMessage(msg.sender().value_or(0), kLblPong);
        return true;
    }
};

// On the go label: kBatch pings to the echo task, one after each pong.
class Driver : public api::Task {
public:
    explicit Driver(Counter& c) : c_(c) {}
    std::atomic<std::int64_t> echoUID{0};  // set before the first go

    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        const auto lbl = msg.label();
        if (lbl == kLblGo) {
            left_ = kBatch;
            (void)SendMessage(echoUID.load(), kLblPing);
        } else if (lbl == kLblPong) {
            if (--left_ > 0)
                (void)SendMessage(echoUID.load(), kLblPing);
            else
                c_.Add();
        }
        return true;
    }

private:
    Counter& c_;
    std::int64_t left_ = 0;  // driver's thread only
};

class Sink : public api::Task {
public:
    explicit Sink(Counter& c) : c_(c) {}
    api::ExecCmd ProcessExternalMessage(const api::Message& msg) override {
        if (msg.label() == kLblData) {
            allocs.store(tAllocs, std::memory_order_relaxed);
            c_.Add();
        }
        return true;
    }
    // The receiving thread's allocations up to its last data message.
    std::atomic<std::int64_t> allocs{0};

private:
    Counter& c_;
};

api::TaskConfig Receiving() { return api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true); }

void BM_RoundTrip_Tasks(benchmark::State& st_) {
    if (!api::IsFrameworkAvailable()) {
        st_.SkipWithError("the framework did not start");
        return;
    }
    Counter done;
    auto echo = api::MakeTask<Echo>(Receiving());
    auto drv = api::MakeTask<Driver>(Receiving(), done);
    if (!echo->Start() || !drv->Start() || !echo->taskUID()) {
        st_.SkipWithError("tasks did not start");
        return;
    }
    drv->echoUID = *echo->taskUID();
    std::int64_t n = 0;
    for (auto _ : st_) {
        if (api::SendMessage(drv, kLblGo) == 0 || !done.WaitFor(++n)) {
            st_.SkipWithError("a message was lost or refused");
            break;
        }
    }
    StopJoin(drv);
    StopJoin(echo);
}

// nIdle_ started tasks that are sent nothing, stopped and joined at the end.
class IdleTasks {
public:
    explicit IdleTasks(std::int64_t nIdle_) {
        for (std::int64_t i = 0; i < nIdle_ && bStarted; ++i) {
            ts_.push_back(api::MakeTask<Sink>(Receiving(), got_));
            bStarted = ts_.back()->Start();
        }
    }
    IdleTasks(const IdleTasks&) = delete;
    IdleTasks& operator=(const IdleTasks&) = delete;
    ~IdleTasks() {
        for (auto& t : ts_) StopJoin(t);
    }
    bool bStarted = true;

private:
    Counter got_;
    std::vector<std::shared_ptr<Sink>> ts_;
};

// kBatch messages per iteration to a counting task, with a payload of the
// entries of payload_ (none: label only), while nIdle_ other tasks are started.
void OneWay(benchmark::State& st_, const std::optional<api::Value>& payload_, std::int64_t nIdle_ = 0) {
    if (!api::IsFrameworkAvailable()) {
        st_.SkipWithError("the framework did not start");
        return;
    }
    const IdleTasks idle(nIdle_);
    if (!idle.bStarted) {
        st_.SkipWithError("idle tasks did not start");
        return;
    }
    Counter got;
    auto sink = api::MakeTask<Sink>(Receiving(), got);
    if (!sink->Start()) {
        st_.SkipWithError("task did not start");
        return;
    }
    std::int64_t n = 0;
    std::int64_t sndAllocs = 0, rcvAllocs0 = -1;
    for (auto _ : st_) {
        const auto a0 = tAllocs;
        bool bSent = true;
        for (std::int64_t i = 0; i < kBatch && bSent; ++i)
            bSent = (payload_ ? api::SendMessage(sink, kLblData, api::EXmsgPredefinedID::DontCare, api::Payload(*payload_))
                              : api::SendMessage(sink, kLblData)) != 0;
        sndAllocs += tAllocs - a0;
        n += kBatch;
        if (!bSent || !got.WaitFor(n)) {
            st_.SkipWithError("a message was refused or lost");
            break;
        }
        // From the end of the first batch on.
        if (rcvAllocs0 < 0) rcvAllocs0 = sink->allocs.load(std::memory_order_relaxed);
    }
    st_.SetItemsProcessed(n);
    if (n > kBatch) {
        st_.counters["sndAllocsPerMsg"] = static_cast<double>(sndAllocs) / static_cast<double>(n);
        st_.counters["rcvAllocsPerMsg"] =
            static_cast<double>(sink->allocs.load(std::memory_order_relaxed) - rcvAllocs0) / static_cast<double>(n - kBatch);
    }
    StopJoin(sink);
}

void BM_OneWay_Tasks(benchmark::State& st_) { OneWay(st_, std::nullopt); }
void BM_OneWay_64Idle_Tasks(benchmark::State& st_) { OneWay(st_, std::nullopt, 64); }

void BM_OneWay_Payload10_Tasks(benchmark::State& st_) {
    api::Value entries = api::Value::object();
    for (int k = 0; k < 10; ++k) entries["p" + std::to_string(k)] = k % 2 ? api::Value(k) : api::Value("value");
    OneWay(st_, entries);
}

// One message to a counting task, or one broadcast to 8 of them, each
// waited for until every receiver has it.
void SendAndWait(benchmark::State& st_, std::int64_t nReceivers_) {
    if (!api::IsFrameworkAvailable()) {
        st_.SkipWithError("the framework did not start");
        return;
    }
    Counter got;
    std::vector<std::shared_ptr<Sink>> sinks;
    for (std::int64_t i = 0; i < nReceivers_; ++i) {
        sinks.push_back(api::MakeTask<Sink>(Receiving(), got));
        if (!sinks.back()->Start()) {
            st_.SkipWithError("task did not start");
            return;
        }
    }
    std::int64_t n = 0;
    for (auto _ : st_) {
        const auto id = nReceivers_ == 1 ? api::SendMessage(sinks[0], kLblData) : api::BroadcastMessage(kLblData);
        n += nReceivers_;
        if (id == 0 || !got.WaitFor(n)) {
            st_.SkipWithError("a message was refused or lost");
            break;
        }
    }
    for (auto& s : sinks) StopJoin(s);
}

void BM_OneSend_Tasks(benchmark::State& st_) { SendAndWait(st_, 1); }
void BM_Broadcast8_Tasks(benchmark::State& st_) { SendAndWait(st_, 8); }

// Plain baseline: a condition-variable queue per thread.
class PlainQueue {
public:
    void Push(std::int64_t v_) {
        {
            std::lock_guard lk(m_);
            q_.push_back(v_);
        }
        cv_.notify_one();
    }
    std::int64_t Pop() {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return !q_.empty(); });
        const auto v = q_.front();
        q_.pop_front();
        return v;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::int64_t> q_;
};

constexpr std::int64_t kQuit = -1;

void BM_RoundTrip_PlainThreads(benchmark::State& st_) {
    Counter done;
    PlainQueue qd, qe;
    std::thread echo([&] {
        for (std::int64_t v; (v = qe.Pop()) != kQuit;) qd.Push(kLblPong);
    });
    std::thread drv([&] {
        std::int64_t left = 0;
        for (std::int64_t v; (v = qd.Pop()) != kQuit;) {
            if (v == kLblGo) {
                left = kBatch;
                qe.Push(kLblPing);
            } else if (--left > 0) {
                qe.Push(kLblPing);
            } else {
                done.Add();
            }
        }
    });
    std::int64_t n = 0;
    for (auto _ : st_) {
        qd.Push(kLblGo);
        if (!done.WaitFor(++n)) {
            st_.SkipWithError("lost");
            break;
        }
    }
    qe.Push(kQuit);
    qd.Push(kQuit);
    echo.join();
    drv.join();
}

void BM_OneWay_PlainThreads(benchmark::State& st_) {
    Counter got;
    PlainQueue q;
    std::thread sink([&] {
        for (std::int64_t v; (v = q.Pop()) != kQuit;) got.Add();
    });
    std::int64_t n = 0;
    for (auto _ : st_) {
        for (std::int64_t i = 0; i < kBatch; ++i) q.Push(kLblData);
        n += kBatch;
        if (!got.WaitFor(n)) {
            st_.SkipWithError("lost");
            break;
        }
    }
    st_.SetItemsProcessed(n);
    q.Push(kQuit);
    sink.join();
}

// Actor-library baseline: an actor system with two scheduler threads.
struct ActorSystem {
    static caf::actor_system_config Config() {
        caf::actor_system_config cfg;
        cfg.set("scheduler.max-threads", 2);
        return cfg;
    }
    caf::actor_system_config cfg = Config();
    caf::actor_system sys{cfg};
};

void BM_RoundTrip_Actors(benchmark::State& st_) {
    Counter done;
    ActorSystem as;
    auto echo = as.sys.spawn([](caf::event_based_actor* self_) -> caf::behavior {
        return {[self_](std::int64_t) { self_->send(caf::actor_cast<caf::actor>(self_->current_sender()), kLblPong); }};
    });
    auto drv = as.sys.spawn(
        [&done](caf::event_based_actor* self_, const caf::actor& echo_) -> caf::behavior {
            auto left = std::make_shared<std::int64_t>(0);
            return {[self_, echo_, left, &done](std::int64_t v_) {
                if (v_ == kLblGo) {
                    *left = kBatch;
                    self_->send(echo_, kLblPing);
                } else if (--*left > 0) {
                    self_->send(echo_, kLblPing);
                } else {
                    done.Add();
                }
            }};
        },
        echo);
    std::int64_t n = 0;
    for (auto _ : st_) {
        caf::anon_send(drv, kLblGo);
        if (!done.WaitFor(++n)) {
            st_.SkipWithError("lost");
            break;
        }
    }
    caf::anon_send_exit(drv, caf::exit_reason::user_shutdown);
    caf::anon_send_exit(echo, caf::exit_reason::user_shutdown);
}

void BM_OneWay_Actors(benchmark::State& st_) {
    Counter got;
    ActorSystem as;
    auto sink = as.sys.spawn([&got](caf::event_based_actor*) -> caf::behavior {
        return {[&got](std::int64_t) { got.Add(); }};
    });
    std::int64_t n = 0;
    for (auto _ : st_) {
        for (std::int64_t i = 0; i < kBatch; ++i) caf::anon_send(sink, kLblData);
        n += kBatch;
        if (!got.WaitFor(n)) {
            st_.SkipWithError("lost");
            break;
        }
    }
    st_.SetItemsProcessed(n);
    caf::anon_send_exit(sink, caf::exit_reason::user_shutdown);
}

BENCHMARK(BM_RoundTrip_Tasks)->UseRealTime();
BENCHMARK(BM_RoundTrip_PlainThreads)->UseRealTime();
BENCHMARK(BM_OneWay_Tasks)->UseRealTime();
BENCHMARK(BM_OneWay_PlainThreads)->UseRealTime();
BENCHMARK(BM_RoundTrip_Actors)->UseRealTime();
BENCHMARK(BM_OneWay_Actors)->UseRealTime();
BENCHMARK(BM_OneWay_64Idle_Tasks)->UseRealTime();
BENCHMARK(BM_OneSend_Tasks)->UseRealTime();
BENCHMARK(BM_Broadcast8_Tasks)->UseRealTime();
BENCHMARK(BM_OneWay_Payload10_Tasks)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trte::benchsupport::RunBenchmarksInMainTask(argc, argv); }
