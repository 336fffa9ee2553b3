// Framework messages beside plain baselines: creating a message with a
// ten-parameter payload against building the same values in plain objects,
// and the message's dump and restore against raw CBOR of its value form.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "benchsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/iftaskmngrimpl.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/fwmesg.hpp"

namespace {

using namespace trte;

// Two tasks with external queues; the calling thread is the first.
void InstallEnv() {
    static const auto tm = std::make_shared<benchsupport::BenchTaskMngr>(std::vector<std::int64_t>{1005, 1006});
    benchsupport::InstallMsgHeaderEnv(tm);
}

Value TenParams() {
    Value v = Value::object();
    for (int i = 0; i < 10; ++i) v["param" + std::to_string(i)] = i * 1000;
    return v;
}

std::shared_ptr<FwMesg> NewMessage() {
    auto m = FwMesg::CreateMessage(EMessagePeer::ePDontCare, 1006, 7);
    (void)m->AttachPayload(std::make_shared<MsgPayload>(std::make_shared<Value>(TenParams())));
    return m;
}

void BM_CreateMessage(benchmark::State& st_) {
    InstallEnv();
    for (auto _ : st_) {
        auto m = NewMessage();
        benchmark::DoNotOptimize(m);
        m->CleanUp();
    }
}
BENCHMARK(BM_CreateMessage);

// Baseline: the same IDs, number and parameters in plain objects.
struct PlainMsg {
    std::int64_t ids[6];
    std::int64_t uid;
    std::shared_ptr<Value> params;
};
void BM_CreatePlain(benchmark::State& st_) {
    static std::atomic<std::int64_t> next{0};
    for (auto _ : st_) {
        auto m = std::make_shared<PlainMsg>(PlainMsg{
            {-101, -202, -300, 7, 1005, 1006}, -(next.fetch_add(1) + 1), std::make_shared<Value>(TenParams())});
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_CreatePlain);

void BM_SerializeFwMsg(benchmark::State& st_) {
    InstallEnv();
    const auto m = NewMessage();
    for (auto _ : st_) benchmark::DoNotOptimize(FwMesg::SerializeFwMsg(m.get()));
    m->CleanUp();
}
BENCHMARK(BM_SerializeFwMsg);

// Baseline: CBOR of the message's value form, built once.
void BM_SerializePlainCbor(benchmark::State& st_) {
    InstallEnv();
    const auto m = NewMessage();
    const Value v = m->_ToValue();
    for (auto _ : st_) benchmark::DoNotOptimize(Value::to_cbor(v));
    m->CleanUp();
}
BENCHMARK(BM_SerializePlainCbor);

void BM_DeserializeFwMsg(benchmark::State& st_) {
    InstallEnv();
    const auto m = NewMessage();
    const auto dump = *FwMesg::SerializeFwMsg(m.get());
    for (auto _ : st_) {
        auto back = FwMesg::DeserializeFwMsg(dump);
        benchmark::DoNotOptimize(back);
        back->CleanUp();
    }
    m->CleanUp();
}
BENCHMARK(BM_DeserializeFwMsg);

// Baseline: decoding the same bytes into a plain value.
void BM_DeserializePlainCbor(benchmark::State& st_) {
    InstallEnv();
    const auto m = NewMessage();
    const auto dump = *FwMesg::SerializeFwMsg(m.get());
    for (auto _ : st_) benchmark::DoNotOptimize(Value::from_cbor(dump));
    m->CleanUp();
}
BENCHMARK(BM_DeserializePlainCbor);

}  // namespace

BENCHMARK_MAIN();
