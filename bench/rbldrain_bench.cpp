// Drain of a runnable's external queue beside a plain condition-variable queue
// with a consumer thread, measured in the same run: pushes through the
// dispatch-agent side into a running task whose whole run phase is the
// blocking external-queue pass, one callback per message. Messages per second
// over batches of 64, and push-to-callback latency of one message. A push the
// queue turns down for now (full, or its consumer's pop holding it at that
// moment) is tried again, as the dispatcher does; a refused one ends the run.

#include <benchmark/benchmark.h>

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/rbltestsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"

namespace {

using namespace trte;
constexpr int kBatch = 64;

enum class EPushed { eTaken, eNotNow, eRefused };

// Counts delivered messages; the producer waits for a target count.
class Counter {
public:
    void Add() {
        {
            std::lock_guard lk(m_);
            ++n_;
        }
        cv_.notify_one();
    }
    void WaitFor(std::int64_t n_target_) {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return n_ >= n_target_; });
    }
    std::int64_t Get() {
        std::lock_guard lk(m_);
        return n_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::int64_t n_ = 0;
};

struct BenchMsg : IFwMesg {
    std::optional<std::int64_t> uniqueID() const override { return 1; }
};

// Rebuilds every delivery as a fresh message.
class BenchDisp : public AbsRunnable, public IDispMsgDeserializer {
public:
    BenchDisp() : AbsRunnable({.rblType_ = ERblType::eFwDsprRbl}) {}
    std::shared_ptr<IFwMesg> _DeserializeMsg(bool, std::int64_t, const MsgDump&, const PushMessageArgs&) override {
        return std::make_shared<BenchMsg>();
    }

protected:
    RblApiCallbacks _GetApiCallbacks() const override {
        RblApiCallbacks c;
        c.runExecutable = [](std::vector<std::any>&) -> std::any { return true; };
        return c;
    }
};

// Runnable whose run phase is the blocking external-queue pass.
class DrainRbl : public AbsRunnable {
public:
    DrainRbl(Counter& c_, std::shared_ptr<TaskExecCard> xc_)
        : AbsRunnable({.rblType_ = ERblType::eFwRbl, .txCard_ = std::move(xc_)}), c(c_) {}
    Counter& c;

protected:
    RblApiCallbacks _GetApiCallbacks() const override {
        RblApiCallbacks cb;
        cb.procExternalMsg = [this](std::vector<std::any>&) -> std::any {
            c.Add();
            return true;
        };
        return cb;
    }
};

// A running task draining its runnable's queue.
struct Engine {
    Counter c;
    std::shared_ptr<BenchDisp> d;
    std::shared_ptr<DrainRbl> r;
    std::shared_ptr<CoreTask> t;
    std::shared_ptr<IFwMesg> msg = std::make_shared<BenchMsg>();
    const MsgDump dump = std::make_shared<BenchMsg>();

    Engine() {
        TaskTools::_DepInjection(EDepInjCmd::eInject);
        d = AbsRunnable::CreateRunnable<BenchDisp>();
        auto xc = std::make_shared<TaskExecCard>();
        xc->SetRunPhaseFreqMS(50);
        r = AbsRunnable::CreateRunnable<DrainRbl>(c, xc);
        t = testsupport::CreateOperableTask(r, {.name = "Drain", .queueSize = 4 * kBatch});
        if (!t) std::abort();
        auto sem = BinarySemaphore::Create(true);
        if (!t->StartTask(sem) || !sem->TakeWait(Timeout::CreateTimeoutMS(20000))) std::abort();
    }
    ~Engine() {
        (void)t->StopTask();
        (void)t->JoinTask();
        t->CleanUp();
        r->CleanUp();
        d->CleanUp();
    }
    EPushed Push() {
        const auto res = r->_PushMessage(msg, dump);
        if (res.isOK()) return EPushed::eTaken;
        return res.isNOK() ? EPushed::eNotNow : EPushed::eRefused;
    }
};

// The baseline: a hand-written queue drained by one thread calling a callback.
struct Plain {
    Counter c;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::shared_ptr<IFwMesg>> q;
    bool bStop = false;
    std::function<void(const std::shared_ptr<IFwMesg>&)> cb = [this](const std::shared_ptr<IFwMesg>&) { c.Add(); };
    std::thread th;
    std::shared_ptr<IFwMesg> msg = std::make_shared<BenchMsg>();

    Plain() {
        th = std::thread([this] {
            for (;;) {
                std::deque<std::shared_ptr<IFwMesg>> batch;
                {
                    std::unique_lock lk(m);
                    cv.wait(lk, [this] { return bStop || !q.empty(); });
                    if (bStop) return;
                    batch.swap(q);
                }
                for (auto& e : batch) cb(e);
            }
        });
    }
    ~Plain() {
        {
            std::lock_guard lk(m);
            bStop = true;
        }
        cv.notify_one();
        th.join();
    }
    EPushed Push() {
        {
            std::lock_guard lk(m);
            q.push_back(std::make_shared<BenchMsg>());
        }
        cv.notify_one();
        return EPushed::eTaken;
    }
};

// False when the push was refused; a push turned down for now is tried again.
template <class Q>
bool PushTaken(Q& q_) {
    for (;;) {
        const EPushed p = q_.Push();
        if (p == EPushed::eTaken) return true;
        if (p == EPushed::eRefused) return false;
        std::this_thread::yield();
    }
}

template <class Q>
void BM_Throughput(benchmark::State& state_) {
    Q q;
    std::int64_t sent = 0;
    for (auto _ : state_) {
        int i = 0;
        while (i < kBatch && PushTaken(q)) ++i;
        sent += i;
        if (i < kBatch) {
            state_.SkipWithError("refused");  // what was taken is not waited for
            break;
        }
        q.c.WaitFor(sent);
    }
    state_.SetItemsProcessed(sent);
}
BENCHMARK(BM_Throughput<Engine>)->Name("DrainBatch64/Runnable")->UseRealTime();
BENCHMARK(BM_Throughput<Plain>)->Name("DrainBatch64/Plain")->UseRealTime();

template <class Q>
void BM_Latency(benchmark::State& state_) {
    Q q;
    std::int64_t sent = 0;
    for (auto _ : state_) {
        if (!PushTaken(q)) {
            state_.SkipWithError("refused");  // nothing to wait for
            break;
        }
        q.c.WaitFor(++sent);
    }
    state_.SetItemsProcessed(sent);
}
BENCHMARK(BM_Latency<Engine>)->Name("PushToCallback/Runnable")->UseRealTime();
BENCHMARK(BM_Latency<Plain>)->Name("PushToCallback/Plain")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
