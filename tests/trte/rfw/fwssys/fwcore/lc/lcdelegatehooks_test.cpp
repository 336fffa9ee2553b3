#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace trte {
namespace {

using M = ELcOperationModeID;

struct ModeDelegate : ILcDelegate {
    ModeDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    bool shutdown = false;
    std::optional<M> mode = M::eLcNormal;
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return shutdown; }
    std::optional<M> _PxyGetLcDelegateOperationMode() const override { return mode; }
};

// A client that watches mode changes (or not) and records its reactions.
struct Watcher : LcDelegateClient {
    bool watch = true;
    std::vector<M> seen;
    bool _PcIsMonitoringLcModeChange() const override { return watch; }
    EExecutionCmdID _HMPKME(M nm_) override {
        seen.push_back(nm_);
        return EExecutionCmdID::Cancel();
    }
    using LcDelegateClient::_PcLastSeenLcMode;
};

TEST(LcDelegateHooksTest, ModeChangeIsReportedOncePerMode) {
    auto dg = ProtAbsSlotsObject::Create<ModeDelegate>(0);
    Watcher w;
    EXPECT_EQ(w._HMPKMU(), EExecutionCmdID::Continue());  // no delegate
    w._PcSetLcDelegate(dg);
    EXPECT_EQ(w._HMPKMU(), EExecutionCmdID::Continue());  // mode taken over with the delegate

    dg->mode = M::eLcPreShutdown;
    EXPECT_EQ(w._HMPKMU(), EExecutionCmdID::Cancel());
    EXPECT_EQ(w._HMPKMU(), EExecutionCmdID::Continue());
    // Shut-down mode wins over the mode the delegate gives.
    dg->shutdown = true;
    EXPECT_EQ(w._HMPKMU(), EExecutionCmdID::Cancel());
    EXPECT_EQ(w._HMPKMU(), EExecutionCmdID::Continue());
    EXPECT_EQ(w.seen, (std::vector<M>{M::eLcPreShutdown, M::eLcShutdown}));
    EXPECT_EQ(w._PcLastSeenLcMode(), M::eLcShutdown);
    // A delegate answering no mode shows no change.
    dg->shutdown = false;
    dg->mode = std::nullopt;
    EXPECT_EQ(w._HMPKMU(), EExecutionCmdID::Continue());
    EXPECT_EQ(w._PcLastSeenLcMode(), M::eLcShutdown);
    w.CleanUp();
}

TEST(LcDelegateHooksTest, ModeChangeIgnoredWhenNotWatching) {
    auto dg = ProtAbsSlotsObject::Create<ModeDelegate>(0);
    Watcher w;
    w.watch = false;
    w._PcSetLcDelegate(dg);
    dg->mode = M::eLcShutdown;
    EXPECT_EQ(w._HMPKMU(), EExecutionCmdID::Continue());
    EXPECT_TRUE(w.seen.empty());
    EXPECT_EQ(w._PcLastSeenLcMode(), M::eLcNormal);
    w.CleanUp();
}

}  // namespace
}  // namespace trte
