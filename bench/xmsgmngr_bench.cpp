// The API message manager beside the framework message it builds on: a send
// with a ten-parameter dictionary through the request check, the payload made
// over the dictionary, header and message construction and the hand-over to
// a recording task, against FwMesg::CreateMessage with the same payload.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "benchsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/iftaskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/fwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"

namespace {

using namespace trte;

struct Cfg : ITaskConfig {
    bool isExternalQueueEnabled() const override { return true; }
};

// Fixed answers in place of a real task: it starts no thread, counts as running from the moment it
// is made and hands out the one config created with it.
struct Task : IXTask {
    explicit Task(std::int64_t uid_) : uid(uid_) {}
    std::int64_t uid;
    std::shared_ptr<Cfg> cfg = std::make_shared<Cfg>();
    std::optional<std::int64_t> taskUID() const override { return uid; }
    bool isRunning() const override { return true; }
    std::shared_ptr<ITaskConfig> taskConfig() const override { return cfg; }
};

// A payload over a copy of the dictionary, as the gateway's maker gives one.
struct DictPayload : tavrinrte::api::IXPayload {
    // Copies the dictionary into an object of its own, so the caller's params stay unchanged from
    // send to send.
    explicit DictPayload(const Value& d_) : d(std::make_shared<Value>(d_)) {}
    std::shared_ptr<Value> d;
    bool isValidPayload() const override { return d != nullptr; }
    std::int64_t numParameters() const override { return d ? static_cast<std::int64_t>(d->size()) : 0; }
    // Moves the container out and leaves d null: from then on isValidPayload() is false,
    // numParameters() is 0 and a second detach gives null.
    std::shared_ptr<nlohmann::ordered_json> DetachContainer() override { return std::exchange(d, nullptr); }
};

std::atomic<std::int64_t> nHandedOver{0};

// The statics are built at the first call and live until the program ends, which is why the
// captureless lambdas can name snd and rcv. Both benchmarks call this first, so either can run
// alone under a filter.
void InstallEnv() {
    static const auto tm = std::make_shared<benchsupport::BenchTaskMngr>(std::vector<std::int64_t>{501005, 501006});
    static const auto snd = std::make_shared<Task>(501005);
    static const auto rcv = std::make_shared<Task>(501006);
    benchsupport::InstallMsgHeaderEnv(tm);
    XMsgMngrImpl::_SetEnv(XMsgMngrImpl::Env{
        .isMsgDisabled = [] { return false; },
        .isFwGateConnected = [] { return true; },
        .isLcErrorFree = [] { return true; },
        .isShutDownRunningOrOver = [] { return false; },
        .curXTask = []() -> std::shared_ptr<IXTask> { return snd; },
        .xTask = [](std::int64_t id_) -> std::shared_ptr<IXTask> { return id_ == 501006 ? rcv : nullptr; },
        .isTaskUIDGiven = nullptr,
        .mainXTask = nullptr,
        .isEnabled = [](ESSCF f_) { return f_ == ESSCF::eAutoCreateCluster; },
        .hmcp = [](const Value& d_) -> std::shared_ptr<tavrinrte::api::IXPayload> {
            return std::make_shared<DictPayload>(d_);
        },
        .handOver =
            [](const std::shared_ptr<IXTask>&, const std::shared_ptr<IFwMesg>& m_) -> std::optional<bool> {
                // Counts the message, keeps nothing and answers true, so no queue and no second
                // thread enters the timing. Relaxed order is enough, as the counter publishes no
                // other data.
                nHandedOver.fetch_add(1, std::memory_order_relaxed);
                benchmark::DoNotOptimize(m_);
                return true;
            },
    });
}

Value TenParams() {
    Value v = Value::object();
    for (int i = 0; i < 10; ++i) v["param" + std::to_string(i)] = i * 1000;
    return v;
}

void BM_XMsgMngrSend(benchmark::State& st_) {
    InstallEnv();
    const Value params = TenParams();
    for (auto _ : st_) {
        // The sender is not passed: curXTask names task 501005. The receiver must stay the ID that
        // xTask resolves, since it gives null for others.
        const auto uid = XMsgMngrImpl::_SendXMsg(MsgID(501006), 7, 3, params);
        benchmark::DoNotOptimize(uid);
    }
}
BENCHMARK(BM_XMsgMngrSend);

// Baseline: the framework message with the same payload.
void BM_FwMesgCreate(benchmark::State& st_) {
    InstallEnv();
    const Value params = TenParams();
    // The dictionary is copied anew in each iteration, as DictPayload does for a send; otherwise
    // the baseline would leave out a cost that the send has.
    for (auto _ : st_) {
        auto m = FwMesg::CreateMessage(EMessagePeer::ePDontCare, 501006, 7);
        (void)m->AttachPayload(std::make_shared<MsgPayload>(std::make_shared<Value>(params)));
        benchmark::DoNotOptimize(m);
        // Inside the timed loop, so the figure covers the clean-up too.
        m->CleanUp();
    }
}
BENCHMARK(BM_FwMesgCreate);

}  // namespace

BENCHMARK_MAIN();
