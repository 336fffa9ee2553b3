#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifdispatchagent.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"

namespace trte {
namespace {

struct Agent : IDispAgent {
    std::atomic<bool> op{true};
    bool _isOperating() const override { return op.load(); }
};

std::shared_ptr<DispatchFilter> Filter(std::int64_t rcv_) {
    auto f = DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = rcv_});
    EXPECT_NE(f, nullptr);
    return f;
}

TEST(DispatchRegistry, InsertEraseAndRefusals) {
    DispatchRegistry r(false);
    EXPECT_FALSE(r.isTaskRegistry());
    auto a = std::make_shared<Agent>();
    auto b = std::make_shared<Agent>();
    auto f = Filter(1006);
    auto same = Filter(1006);  // equal, distinct object
    auto other = Filter(1007);

    EXPECT_TRUE(r._InsertDispatchFilter(f, a));
    EXPECT_FALSE(r._InsertDispatchFilter(same, a)) << "equal filter for the same agent";
    EXPECT_TRUE(r._InsertDispatchFilter(same, b));
    EXPECT_TRUE(r._InsertDispatchFilter(other, a));
    EXPECT_FALSE(r._InsertDispatchFilter(nullptr, a));
    EXPECT_FALSE(r._InsertDispatchFilter(f, nullptr));
    EXPECT_EQ(r._size(), 3u);

    EXPECT_TRUE(r._EraseDispatchFilter(same, a)) << "erasure compares filters by value";
    EXPECT_FALSE(r._EraseDispatchFilter(f, a));
    EXPECT_FALSE(r._EraseDispatchFilter(nullptr, a));
    EXPECT_EQ(r._size(), 2u);

    auto gone = Filter(1008);
    gone->CleanUp();
    EXPECT_FALSE(r._InsertDispatchFilter(gone, a));

    r.CleanUp();
    EXPECT_EQ(r._size(), 0u);
    EXPECT_FALSE(r._InsertDispatchFilter(f, a)) << "cleaned-up registry";
    EXPECT_FALSE(r._EraseDispatchFilter(other, a));
}

TEST(DispatchRegistry, DropsTargetsOfGoneOrStoppedAgents) {
    DispatchRegistry r(true);
    EXPECT_TRUE(r.isTaskRegistry());
    auto live = std::make_shared<Agent>();
    auto stopped = std::make_shared<Agent>();
    auto gone = std::make_shared<Agent>();
    ASSERT_TRUE(r._InsertDispatchFilter(Filter(1011), live));
    ASSERT_TRUE(r._InsertDispatchFilter(Filter(1012), stopped));
    ASSERT_TRUE(r._InsertDispatchFilter(Filter(1013), gone));
    stopped->op = false;
    gone.reset();
    EXPECT_EQ(r._DropInvalidTargets(), 2u);
    auto ts = r._targets();
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(ts[0].agent.lock(), live);
    EXPECT_EQ(r._DropInvalidTargets(), 0u);
}

// Insertions and erasures on other threads while the owner drops targets.
TEST(DispatchRegistry, ConcurrentChangesAndDrops) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [] {
        DispatchRegistry r;
        std::vector<std::shared_ptr<DispatchFilter>> fs;
        for (int i = 0; i < 4; ++i) fs.push_back(Filter(1100 + i));
        std::atomic<bool> stop{false};
        std::thread dropper([&] {
            while (!stop.load()) (void)r._DropInvalidTargets();
        });
        std::vector<std::thread> ws;
        for (int t = 0; t < 4; ++t) {
            ws.emplace_back([&, t] {
                auto own = std::make_shared<Agent>();
                for (int i = 0; i < 200; ++i) {
                    EXPECT_TRUE(r._InsertDispatchFilter(fs[t], own));
                    EXPECT_TRUE(r._EraseDispatchFilter(fs[t], own));
                }
            });
        }
        for (auto& w : ws) w.join();
        stop = true;
        dropper.join();
        EXPECT_EQ(r._size(), 0u);
        r.CleanUp();
    });
}

}  // namespace
}  // namespace trte
