// Messages per second through the dispatcher: one and four senders to one
// and eight receivers (each receiver queues what it is handed, as a
// runnable's external queue does), beside a plain mutex-and-deque hand-over
// of a message dump's bytes to the same number of receivers in the same run; and
// the back-log re-delivery to a receiver that answers NOK every other push,
// beside the same retry over a plain locked deque.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "benchsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/iftaskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/fwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/fwmesghdr.hpp"

namespace {

using namespace trte;

constexpr std::int64_t kFirstReceiver = 2001;

// The sender 1005 and receivers from 2001 on, all with external queues.
void InstallEnv() {
    static const auto tm = std::make_shared<benchsupport::BenchTaskMngr>(std::vector<std::int64_t>{1005}, true);
    benchsupport::InstallMsgHeaderEnv(tm);
}

// A receiver that keeps a copy of the dump in a locked queue (drained when
// it grows), optionally refusing every other push.
struct Receiver : IDispAgent {
    explicit Receiver(std::int64_t tid_, bool bFlaky_ = false) : tid(tid_), bFlaky(bFlaky_) {}
    std::int64_t tid;
    bool bFlaky;
    std::mutex m;
    std::deque<MsgDump> q;
    std::atomic<std::uint64_t> n{0};
    std::atomic<std::uint64_t> got{0};
    bool _isOperating() const override { return true; }
    bool _isXTaskAgent() const override { return true; }
    std::optional<std::int64_t> _agentTaskID() const override { return tid; }
    EExecutionCmdID _PushMessage(const std::shared_ptr<IFwMesg>&, const MsgDump& d_, const PushMessageArgs&) override {
        if (bFlaky && (n.fetch_add(1) % 2 == 0)) return EExecutionCmdID::NOK();
        got.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lk(m);
        q.push_back(d_);
        if (q.size() > 1024) q.clear();
        return EExecutionCmdID::OK();
    }
};

class BenchDisp : public SvcDispatcher {
public:
    explicit BenchDisp(CtorKey_ key_) : SvcDispatcher(key_) {}
    bool _isRunning() const override { return true; }
    static std::shared_ptr<BenchDisp> Make() { return _CreateSvc<BenchDisp>(); }
};

struct World {
    std::shared_ptr<BenchDisp> d;
    std::vector<std::shared_ptr<Receiver>> rcv;
    World(int nReceivers_, bool bFlaky_) {
        InstallEnv();
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        AbsFwService::_ClsDepInjection(EDepInjCmd::eInject, std::nullopt,
                                       std::vector<EFwsID>{EFwsID::eSvcMain, EFwsID::eSvcDisp});
        d = BenchDisp::Make();
        // One receiver: addressed to it by label; several: reached by a
        // broadcast through their default filters.
        for (int i = 0; i < nReceivers_; ++i) {
            auto r = std::make_shared<Receiver>(kFirstReceiver + i, bFlaky_);
            const bool bOk = d->_RegisterAgentDispatchFilter(
                nReceivers_ == 1 ? DispatchFilter::CreateDispatchFilter({.labelID_ = 7, .receiverID_ = r->tid})
                                 : DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = r->tid}),
                r);
            if (!bOk) std::abort();
            rcv.push_back(r);
        }
    }
    // Deliveries per dispatched message.
    double Delivered(std::int64_t nMsgs_) const {
        std::uint64_t n = 0;
        for (const auto& r : rcv) n += r->got.load();
        return nMsgs_ > 0 ? static_cast<double>(n) / static_cast<double>(nMsgs_) : 0.0;
    }
    ~World() {
        d->CleanUp();
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
    }
    std::shared_ptr<FwMesg> Msg() const {
        return rcv.size() == 1 ? FwMesg::CreateMessage(EMessagePeer::ePDontCare, kFirstReceiver, 7)
                               : FwMesg::CreateMessage(EMessagePeer::ePDontCare, EMessagePeer::ePXTaskBroadcast, 7);
    }
};

std::atomic<World*> gWorld{nullptr};
std::atomic<std::int64_t> gSent{0};
std::atomic<int> gDone{0};

void BM_Dispatch(benchmark::State& st_) {
    if (st_.thread_index() == 0) gWorld = new World(static_cast<int>(st_.range(0)), false);
    World* w = nullptr;
    while (!(w = gWorld.load())) {
    }
    const auto m = w->Msg();
    for (auto _ : st_) benchmark::DoNotOptimize(w->d->_DispatchMessage(m));
    st_.SetItemsProcessed(st_.iterations());
    gSent.fetch_add(static_cast<std::int64_t>(st_.iterations()));
    gDone.fetch_add(1);
    // Every thread has left its loop: the first one reports the deliveries
    // per message and removes the world.
    if (st_.thread_index() == 0) {
        while (gDone.load() < st_.threads()) {
        }
        gDone = 0;
        st_.counters["delivered"] = w->Delivered(gSent.exchange(0));
        delete gWorld.exchange(nullptr);
    }
}
BENCHMARK(BM_Dispatch)->Arg(1)->Arg(8)->Threads(1)->Threads(4)->UseRealTime();

// Baseline: the dump's bytes pushed into each receiver's locked deque.
struct PlainQueues {
    std::vector<std::mutex> m;
    std::vector<std::deque<std::vector<std::uint8_t>>> q;
    explicit PlainQueues(std::size_t n_) : m(n_), q(n_) {}
};
std::atomic<PlainQueues*> gPlain{nullptr};

void BM_PlainHandOver(benchmark::State& st_) {
    const auto n = static_cast<std::size_t>(st_.range(0));
    if (st_.thread_index() == 0) gPlain = new PlainQueues(n);
    static const std::vector<std::uint8_t> dump = [] {
        InstallEnv();
        auto m = FwMesg::CreateMessage(EMessagePeer::ePDontCare, kFirstReceiver, 7);
        auto d = FwMesg::SerializeFwMsg(m.get());
        m->CleanUp();
        return d.value_or(std::vector<std::uint8_t>(160, 0x5a));
    }();
    PlainQueues* p = nullptr;
    while (!(p = gPlain.load())) {
    }
    for (auto _ : st_) {
        for (std::size_t i = 0; i < n; ++i) {
            std::lock_guard lk(p->m[i]);
            p->q[i].push_back(dump);
            if (p->q[i].size() > 1024) p->q[i].clear();
        }
    }
    st_.SetItemsProcessed(st_.iterations());
    if (st_.thread_index() == 0) delete gPlain.exchange(nullptr);
}
BENCHMARK(BM_PlainHandOver)->Arg(1)->Arg(8)->Threads(1)->Threads(4)->UseRealTime();

// Every other push refused: each message goes through routing and one cycle.
void BM_BackLogRedelivery(benchmark::State& st_) {
    World w(1, true);
    for (auto _ : st_) {
        auto m = w.Msg();
        (void)w.d->_DispatchMessage(m);
        (void)w.d->_RunExecutable();
        m->CleanUp();
    }
    st_.SetItemsProcessed(st_.iterations());
    st_.counters["delivered"] = w.Delivered(static_cast<std::int64_t>(st_.iterations()));
}
BENCHMARK(BM_BackLogRedelivery);

// Baseline: the dump pushed into a locked deque that refuses every other
// push; a refused dump waits in a pending list and is pushed again once.
void BM_PlainRetryHandOver(benchmark::State& st_) {
    const std::vector<std::uint8_t> dump(160, 0x5a);
    std::mutex m;
    std::deque<std::vector<std::uint8_t>> q;
    std::vector<std::vector<std::uint8_t>> pending;
    std::uint64_t n = 0;
    auto push = [&](const std::vector<std::uint8_t>& d_) {
        if (n++ % 2 == 0) return false;
        std::lock_guard lk(m);
        q.push_back(d_);
        if (q.size() > 1024) q.clear();
        return true;
    };
    for (auto _ : st_) {
        if (!push(dump)) pending.push_back(dump);
        for (auto it = pending.begin(); it != pending.end();) it = push(*it) ? pending.erase(it) : it + 1;
    }
    st_.SetItemsProcessed(st_.iterations());
}
BENCHMARK(BM_PlainRetryHandOver);

}  // namespace

BENCHMARK_MAIN();
