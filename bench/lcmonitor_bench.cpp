// Life-cycle monitor beside its plain baseline: one cycle update and one
// look-up of the calling thread's record over 10, 100 and 1000 task records,
// against a walk of a vector of small records under a std::mutex.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/ifcoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitorimpl.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"

namespace {

using namespace trte;

constexpr std::int64_t kPass = 77;

// One instance serves as the task of every record; the records differ in identity and card.
struct BenchTask : AbsSlotsObject, ICoreTask {
    bool _isInvalid() const override { return false; }
    std::string ToString() const override { return "BenchTask"; }
    std::optional<std::string> _ToString() const override { return "BenchTask"; }
};

// A monitor holding n running task records (none of them the caller's).
class MonitorSetup {
public:
    // For n_ = 10 this makes task IDs 1 to 10 and thread IDs 1000000 to 1000009, all in the
    // running state.
    explicit MonitorSetup(std::int64_t n_) {
        rs_ = HCLZ::Create();
        h_ = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
        mon_ = LcMonitorImpl::Create(kPass, rs_, h_);
        for (std::int64_t i = 0; i < n_; ++i) {
            ids_.push_back(std::make_shared<TaskIdentity>(TaskIdentityArgs{
                .taskName_ = "T" + std::to_string(i), .taskID_ = i + 1, .threadUID_ = 1000000 + i,
                .taskType_ = ETaskType::eCoreTask}));
            cards_.push_back(std::make_shared<TaskExecCard>(TaskExecCardArgs{.runPhaseFreqMS_ = 50}));
            // The last argument is true for even i, so half the records have it set, or one more
            // than half when n_ is odd.
            auto r = mon_->_CreateTLB(task_, ids_.back(), cards_.back(), i % 2 == 0);
            // The state is set on the record after its creation; it is not among the arguments of
            // _CreateTLB.
            r->lcDynamicTLB()->_UpdateDynTLB({.tskState_ = ETaskState::eRunning});
        }
    }
    // Takes things down against the order of their making: the monitor first, then the history it
    // was given, and last the identities and cards its records were created from.
    ~MonitorSetup() {
        mon_->CleanUpByOwnerRequest(kPass);
        h_->CleanUpByOwnerRequest(kPass);
        for (auto& t : ids_) t->CleanUp();
        for (auto& c : cards_) c->CleanUp();
    }
    LcMonitorImpl& mon() { return *mon_; }

private:
    std::shared_ptr<HCLZ> rs_;
    std::shared_ptr<LcXStatusHistory> h_;
    std::shared_ptr<LcMonitorImpl> mon_;
    // Initialised before the constructor's body runs, so the loop there can already pass it on.
    std::shared_ptr<BenchTask> task_ = std::make_shared<BenchTask>();
    std::vector<std::shared_ptr<TaskIdentity>> ids_;
    std::vector<std::shared_ptr<TaskExecCard>> cards_;
};

void BM_LcMonitor_Update(benchmark::State& st_) {
    MonitorSetup s(st_.range(0));
    // One summary is reused for all iterations and read once after the loop.
    TlbSummary sum;
    for (auto _ : st_) {
        s.mon()._Update(&sum);
    }
    benchmark::DoNotOptimize(sum.numTasks());
    // Counts records, not cycles: 1000 iterations over 100 records give 100000 items, which makes
    // the rates comparable across sizes.
    st_.SetItemsProcessed(st_.iterations() * st_.range(0));
}
BENCHMARK(BM_LcMonitor_Update)->Arg(10)->Arg(100)->Arg(1000);

void BM_LcMonitor_GetCurrentTLB(benchmark::State& st_) {
    MonitorSetup s(st_.range(0));
    for (auto _ : st_) {
        benchmark::DoNotOptimize(s.mon()._GetCurrentTLB());  // no match: a full scan
    }
    st_.SetItemsProcessed(st_.iterations() * st_.range(0));
}
BENCHMARK(BM_LcMonitor_GetCurrentTLB)->Arg(10)->Arg(100)->Arg(1000);

// Baseline: the same number of small records behind shared pointers, walked
// under one std::mutex, counting the running ones.
struct PlainRec {
    // The walk below counts 2 as running, so with this default every record matches and running
    // ends up equal to the number of records.
    std::atomic<int> state{2};
    std::atomic<bool> bXTask{false};
    std::int64_t threadUID = 0;
};

void BM_Plain_VectorWalk(benchmark::State& st_) {
    std::mutex m;
    std::vector<std::shared_ptr<PlainRec>> recs;
    for (std::int64_t i = 0; i < st_.range(0); ++i) {
        recs.push_back(std::make_shared<PlainRec>());
        recs.back()->threadUID = 1000000 + i;
        // The same even and odd split as in MonitorSetup: of 10 records, 5 are marked.
        recs.back()->bXTask = i % 2 == 0;
    }
    for (auto _ : st_) {
        // Both counts start again in each iteration, so a walk does not depend on the one before.
        std::int64_t running = 0;
        std::int64_t xt = 0;
        {
            std::lock_guard lk(m);
            // Taken by reference, so the walk does not touch the reference counts.
            for (const auto& r : recs) {
                if (r->state.load() == 2) ++running;
                if (r->bXTask.load()) ++xt;
            }
        }
        // Without these two uses the compiler could discard the counts.
        benchmark::DoNotOptimize(running);
        benchmark::DoNotOptimize(xt);
    }
    st_.SetItemsProcessed(st_.iterations() * st_.range(0));
}
BENCHMARK(BM_Plain_VectorWalk)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
