#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"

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
    std::mutex m;
    std::vector<M> seen;
    bool _PcIsMonitoringLcModeChange() const override { return watch; }
    EExecutionCmdID _HMPKME(M nm_) override {
        std::lock_guard lk(m);
        seen.push_back(nm_);
        return EExecutionCmdID::Cancel();
    }
    using LcDelegateClient::_PcLastSeenLcMode;
};

// Normal until armed. Then it answers one slow thread pre-shut-down once the
// test lets it go; every other thread sees shut-down.
struct SteppedDelegate : ILcDelegate {
    SteppedDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    bool armed = false;
    std::thread::id slow;
    std::promise<void> asked;
    std::shared_future<void> go;
    bool IsSlow_() const { return std::this_thread::get_id() == slow; }
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return armed && !IsSlow_(); }
    std::optional<M> _PxyGetLcDelegateOperationMode() const override {
        if (!armed) return M::eLcNormal;
        if (!IsSlow_()) return M::eLcShutdown;
        const_cast<std::promise<void>&>(asked).set_value();
        go.wait();
        return M::eLcPreShutdown;
    }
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

// A check that reports nothing tells the delegate it read and whether that one
// answered it is not in shut-down mode; a check that reports tells nothing.
TEST(LcDelegateHooksTest, SeenRecordTellsWhatAQuietCheckRead) {
    struct Case {
        const char* name;
        bool bDelegate, bWatch, bShutdownSeen, bShutdown;
        EExecutionCmdID res;
        bool bDgSeen, bNotShutdown;
    };
    const Case cases[] = {
        {"no delegate", false, true, false, false, EExecutionCmdID::Continue(), false, false},
        {"not watching", true, false, false, false, EExecutionCmdID::Continue(), true, false},
        {"watching, no change", true, true, false, false, EExecutionCmdID::Continue(), true, true},
        {"shut-down seen before", true, true, true, true, EExecutionCmdID::Continue(), true, false},
        {"shut-down reported", true, true, false, true, EExecutionCmdID::Cancel(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dg = ProtAbsSlotsObject::Create<ModeDelegate>(0);
        Watcher w;
        if (c.bDelegate) w._PcSetLcDelegate(dg);
        if (c.bShutdownSeen) {
            dg->shutdown = true;
            ASSERT_EQ(w._HMPKMU(), EExecutionCmdID::Cancel());
        }
        w.watch = c.bWatch;
        dg->shutdown = c.bShutdown;
        LcDelegateClient::LcModeSeen seen;
        EXPECT_EQ(w._HMPKMU(&seen), c.res);
        EXPECT_EQ(seen.dg != nullptr, c.bDgSeen);
        if (seen.dg) {
            EXPECT_EQ(seen.dg.get(), dg.get());
        }
        EXPECT_EQ(seen.bNotShutdown, c.bNotShutdown);
        w.CleanUp();
    }
}

// A share the caller holds stands for the delegate only while it is the one
// set; otherwise the delegate set (if any) answers, as without a held share.
TEST(LcDelegateHooksTest, HeldShareIsUsedOnlyWhileItIsTheDelegateSet) {
    enum class Held { eTheOneSet, eAnother, eEmpty };
    struct Case {
        const char* name;
        Held held;
        bool bUnset;          // the client's delegate was unset after the share was taken
        bool bSetShutdown;    // the delegate set is in shut-down mode
        bool bHeldShutdown;   // the held one is in shut-down mode
        EExecutionCmdID res;
        bool bSeenHeld;       // the record names the held share
        bool bSeenSet;        // the record names the delegate set
    };
    const Case cases[] = {
        {"held is the one set", Held::eTheOneSet, false, false, false, EExecutionCmdID::Continue(), true, false},
        {"held is the one set, shut-down", Held::eTheOneSet, false, true, true, EExecutionCmdID::Cancel(), false,
         false},
        {"held is another", Held::eAnother, false, false, true, EExecutionCmdID::Continue(), false, true},
        {"held is another, set one shut-down", Held::eAnother, false, true, false, EExecutionCmdID::Cancel(), false,
         false},
        {"held but unset since", Held::eTheOneSet, true, false, true, EExecutionCmdID::Continue(), false, false},
        {"empty share", Held::eEmpty, false, false, false, EExecutionCmdID::Continue(), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dg = ProtAbsSlotsObject::Create<ModeDelegate>(0);
        auto other = ProtAbsSlotsObject::Create<ModeDelegate>(0);
        Watcher w;
        w._PcSetLcDelegate(dg);
        LcDelegateClient::DelegatePtr held = c.held == Held::eTheOneSet ? LcDelegateClient::DelegatePtr(dg)
                                             : c.held == Held::eAnother ? LcDelegateClient::DelegatePtr(other)
                                                                        : nullptr;
        if (c.bUnset) w._PcSetLcDelegate(nullptr, true);
        dg->shutdown = c.bSetShutdown;
        if (c.held == Held::eAnother) other->shutdown = c.bHeldShutdown;
        if (c.held == Held::eTheOneSet) dg->shutdown = c.bHeldShutdown;
        LcDelegateClient::LcModeSeen seen;
        EXPECT_EQ(w._HMPKMU(&seen, &held), c.res);
        EXPECT_EQ(seen.pHeld == &held, c.bSeenHeld);
        EXPECT_EQ(seen.dg != nullptr && seen.dg.get() == dg.get(), c.bSeenSet);
        if (c.bSeenHeld) {
            EXPECT_EQ(seen.Delegate().get(), dg.get());
        }
        // A mode is reported only for the delegate set, once.
        EXPECT_EQ(w.seen, c.res.isCancel() ? std::vector<M>{M::eLcShutdown} : std::vector<M>{});
        w.CleanUp();
    }
}

// A caller whose answer was overtaken by a later mode another caller stored
// neither rolls the mode back nor reports the later mode a second time.
TEST(LcDelegateHooksTest, OvertakenModeAnswerIsNoChange) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [] {
        auto dg = ProtAbsSlotsObject::Create<SteppedDelegate>(0);
        Watcher w;
        w._PcSetLcDelegate(dg);
        ASSERT_EQ(w._PcLastSeenLcMode(), M::eLcNormal);
        std::promise<void> release;
        dg->go = release.get_future().share();
        auto asked = dg->asked.get_future();
        std::promise<void> idSet;
        std::thread slow([&w, idKnown = idSet.get_future()] {
            idKnown.wait();
            (void)w._HMPKMU();
        });
        dg->slow = slow.get_id();
        dg->armed = true;
        idSet.set_value();
        asked.wait();  // the slow caller holds its pre-shut-down answer
        EXPECT_EQ(w._HMPKMU(), EExecutionCmdID::Cancel());
        release.set_value();
        slow.join();
        EXPECT_EQ(w._PcLastSeenLcMode(), M::eLcShutdown);
        EXPECT_EQ(w._HMPKMU(), EExecutionCmdID::Continue());
        EXPECT_EQ(w.seen, (std::vector<M>{M::eLcShutdown}));
        w.CleanUp();
    });
}

// The mode last seen can be set back (refreshed, or cleared with the
// delegate); a mode after the one stored then is a change again.
TEST(LcDelegateHooksTest, ModeSetBackIsReportedAgain) {
    struct Watch : Watcher {
        using LcDelegateClient::_PcUpdateLastSeenLcMode;
    };
    auto dg = ProtAbsSlotsObject::Create<ModeDelegate>(0);
    Watch w;
    w._PcSetLcDelegate(dg);
    dg->mode = M::eLcCeaseMode;
    EXPECT_EQ(w._HMPKMU(), EExecutionCmdID::Cancel());
    w._PcUpdateLastSeenLcMode(M::eLcNormal);
    EXPECT_EQ(w._HMPKMU(), EExecutionCmdID::Cancel());
    EXPECT_EQ(w._HMPKMU(), EExecutionCmdID::Continue());

    w._PcSetLcDelegate(nullptr, true);
    EXPECT_EQ(w._PcLastSeenLcMode(), std::nullopt);
    auto dg2 = ProtAbsSlotsObject::Create<ModeDelegate>(0);
    w._PcSetLcDelegate(dg2);
    EXPECT_EQ(w._PcLastSeenLcMode(), M::eLcNormal);
    dg2->mode = M::eLcCeaseMode;
    EXPECT_EQ(w._HMPKMU(), EExecutionCmdID::Cancel());
    EXPECT_EQ(w.seen, (std::vector<M>{M::eLcCeaseMode, M::eLcCeaseMode, M::eLcCeaseMode}));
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
