// A refused send tried again in a tight loop, through the front end of a
// started framework, beside a plain bounded queue that refuses a push when
// full, in the same run:
// - to a receiver that has ended, given by its UID and as its task object:
//   refused by the request's check;
// - to a receiver held in its callback, whose queue and back-log are full:
//   refused by the hand-over (a few that the back-log takes in later while
//   it is measured are counted as accepted).
// Only the first refusal of each is logged; the others are held back by the
// once-a-second rule, so the figures are what a refusal that is not logged
// costs. The benchmarks run inside the main task's run cycle (a synchronous
// main task runs on the thread that starts it), so that the benchmark thread
// sends as a task.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "support/holdpoint.hpp"
#include "taskbench.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/task.hpp"

namespace {

namespace api = tavrinrte::api;
using trte::benchsupport::StopJoin;

constexpr std::int64_t kLbl = 4;

api::TaskConfig Receiving() { return api::TaskConfig{}.SetExternalQueue(true).SetExternalQueueBlocking(true); }

struct Takes : api::Task {
    api::ExecCmd ProcessExternalMessage(const api::Message&) override { return true; }
};

// Held in its first message until released.
struct HeldInMessage : api::Task {
    api::ExecCmd ProcessExternalMessage(const api::Message&) override {
        (void)held.Hold(std::chrono::seconds(120));
        return true;
    }
    trte::testsupport::HoldPoint held;
};

// Tries send_ in a tight loop; the tries accepted are counted (none for a
// receiver that has ended).
template <class Send>
void RetryRefused(benchmark::State& st_, Send&& send_) {
    std::int64_t accepted = 0;
    for (auto _ : st_) {
        const std::int64_t id = send_();
        accepted += id != 0;
        benchmark::DoNotOptimize(id);
    }
    st_.SetItemsProcessed(st_.iterations());
    st_.counters["accepted"] = static_cast<double>(accepted);
}

std::shared_ptr<Takes> EndedReceiver(benchmark::State& st_) {
    if (!api::IsFrameworkAvailable()) {
        st_.SkipWithError("the framework did not start");
        return nullptr;
    }
    auto rx = api::MakeTask<Takes>(Receiving());
    if (!rx->Start() || !rx->Stop() || !rx->Join(std::chrono::seconds(20)) || !rx->taskUID()) {
        st_.SkipWithError("the receiver did not run");
        return nullptr;
    }
    return rx;
}

void BM_RefusedSend_EndedByUID(benchmark::State& st_) {
    const auto rx = EndedReceiver(st_);
    if (!rx) return;
    const std::int64_t uid = *rx->taskUID();
    RetryRefused(st_, [&] { return api::SendMessage(uid, kLbl); });
}

void BM_RefusedSend_EndedObject(benchmark::State& st_) {
    const auto rx = EndedReceiver(st_);
    if (!rx) return;
    RetryRefused(st_, [&] { return api::SendMessage(rx, kLbl); });
}

void BM_RefusedSend_FullQueue(benchmark::State& st_) {
    if (!api::IsFrameworkAvailable()) {
        st_.SkipWithError("the framework did not start");
        return;
    }
    auto rx = api::MakeTask<HeldInMessage>(Receiving());
    if (!rx->Start()) {
        st_.SkipWithError("the receiver did not start");
        return;
    }
    // Held in its first message, its queue and its share of the back-log
    // filled: sends are refused, 1,000 in a row.
    const bool bHeld = api::SendMessage(rx, kLbl) != 0 && rx->held.WaitHeld();
    int nRefused = 0;
    for (int i = 0; i < 100000 && bHeld && nRefused < 1000; ++i)
        nRefused = api::SendMessage(rx, kLbl) == 0 ? nRefused + 1 : 0;
    if (nRefused < 1000) {
        st_.SkipWithError("the receiver's queue did not fill");
    } else {
        RetryRefused(st_, [&] { return api::SendMessage(rx, kLbl); });
    }
    rx->held.Release();
    StopJoin(rx);
}

// A queue of 200 entries under a mutex whose push fails when it is full.
class TryQueue {
public:
    static constexpr std::size_t kBound = 200;
    bool TryPush(std::int64_t v_) {
        const std::lock_guard lk(m_);
        if (q_.size() >= kBound) return false;
        q_.push_back(v_);
        return true;
    }

private:
    std::mutex m_;
    std::deque<std::int64_t> q_;
};

void BM_RefusedTryPush_BoundedQueue(benchmark::State& st_) {
    TryQueue q;
    while (q.TryPush(kLbl)) {
    }
    std::int64_t accepted = 0;
    for (auto _ : st_) {
        const bool b = q.TryPush(kLbl);
        accepted += b;
        benchmark::DoNotOptimize(b);
    }
    st_.SetItemsProcessed(st_.iterations());
    if (accepted != 0) st_.SkipWithError("a push was accepted");
}

BENCHMARK(BM_RefusedSend_EndedByUID)->UseRealTime();
BENCHMARK(BM_RefusedSend_EndedObject)->UseRealTime();
BENCHMARK(BM_RefusedSend_FullQueue)->UseRealTime();
BENCHMARK(BM_RefusedTryPush_BoundedQueue)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return trte::benchsupport::RunBenchmarksInMainTask(argc, argv); }
