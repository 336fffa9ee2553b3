// A send request through the API gateway's executor beside the direct call of
// the same send operation, in one run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trteg/rfwg/gwimplaa.hpp"

namespace {

using trte::Value;

// Stand-in of the message manager's send: consumes the payload.
__attribute__((noinline)) bool SendXMsg(std::int64_t rcv_, std::int64_t lbl_, std::int64_t clr_, Value payload_) {
    // Keeps the payload in use, so the compiler cannot drop it as unread.
    benchmark::DoNotOptimize(payload_);
    // The result depends on all three numbers; the benchmarks pass 1, 2 and 3, whose sum of 6
    // gives true.
    return rcv_ + lbl_ + clr_ != 0;
}

// Builds a new value on each call. Both benchmarks call it inside their loops, so its cost is part
// of both timings.
Value MakePayload() { return Value{{"k", 1}, {"text", std::string(64, 'x')}}; }

trte::GImpBinder& Binder() {
    static trte::GImpBinder b(
        [] {
            trte::ApiOpTable t;
            // The one slot this table fills, so a request with another function ID finds no
            // operation set here.
            t[trte::apifid::Index(trte::EApiFuncID::eSendMessage)] = [](trte::ApiArgs& a_) -> std::any {
                // Positions and types match posArgs in BM_SendThroughGateway: three 64-bit
                // integers at 0 to 2, then the payload at 3. Change both together.
                auto rcv = a_.Take<std::int64_t>(0, "rcvID_");
                auto lbl = a_.Take<std::int64_t>(1, "lblID_");
                auto clr = a_.Take<std::int64_t>(2, "clrID_");
                auto pl = a_.Take<Value>(3, "payload_");
                a_.Done();
                return SendXMsg(rcv, lbl, clr, std::move(pl));
            };
            return t;
        },
        nullptr);
    return b;
}

void BM_SendDirect(benchmark::State& st_) {
    for (auto _ : st_) benchmark::DoNotOptimize(SendXMsg(1, 2, 3, MakePayload()));
}
BENCHMARK(BM_SendDirect);

void BM_SendThroughGateway(benchmark::State& st_) {
    // Fetched ahead of the loop, so building the table is not timed.
    auto& b = Binder();
    for (auto _ : st_) {
        // The request is moved into the executor, so every iteration needs a new one, and filling
        // it counts towards the gateway's time.
        trte::ApiRequest r;
        r.funcID = trte::EApiFuncID::eSendMessage;
        r.posArgs = {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, MakePayload()};
        benchmark::DoNotOptimize(trte::HMAIFOn(b, std::move(r)));
    }
}
BENCHMARK(BM_SendThroughGateway);

}  // namespace

BENCHMARK_MAIN();
