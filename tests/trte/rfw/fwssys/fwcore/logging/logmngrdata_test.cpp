/*
 * Exercises LogMngrData through its public calls: creation from a start configuration, the
 * numbered error history, the API lock, printing, the first fatal log, and the two ways of
 * emptying it, _ClearLogHistory and CleanUp. A typical test builds the data with MakeData, feeds
 * it log items, and reads the result back through its getters. Errors that the data reports rather
 * than returns are collected by a ReportCapture, which has to exist before the call under test.
 * _ClearLogHistory leaves the data valid and usable, while CleanUp ends it, so CleanUp comes last
 * or is followed by checks on the dead object. Tests that start threads or take the API lock run
 * inside RunWithTimeLimit.
 */
#include "trte/rfw/fwssys/fwcore/logging/logmngrdata.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/lmtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logitem.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrhandrp.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/logxcp.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeStartConfig;

// The configuration is a local that dies on return, while the tests go on using the data. Create
// may therefore read the pointer during the call but must not keep it.
std::shared_ptr<LogMngrData> MakeData() {
    FakeStartConfig cfg;
    return LogMngrData::Create(&cfg);
}

// Builds a fatal entry through the error handler's own factory and narrows it to FatalLog. The
// cast gives null if the factory returns another type, and callers use the result without a check.
std::shared_ptr<FatalLog> Fatal(const char* msg_) {
    return std::dynamic_pointer_cast<FatalLog>(
        FwErrhandRP::_CreateErrLog("T", 7, ELogType::FTL, ELogType::FTL, {.shortMsg_ = msg_}));
}

TEST(LogMngrData, CreationAcceptsOnlyTheInjectedConfiguration) {
    // One row per configuration: change edits a fresh FakeStartConfig, bNull passes no
    // configuration at all, and bValid is the expected outcome. An untouched FakeStartConfig is
    // the matching one, so each failing row with a configuration differs in a single setting.
    struct Case {
        const char* name;
        std::function<void(FakeStartConfig&)> change;
        bool bNull;
        bool bValid;
    };
    const std::vector<Case> cases = {
        {"matching", [](FakeStartConfig&) {}, false, true},
        {"user level differs", [](FakeStartConfig& c_) { c_.user = ELogLevel::eTrace; }, false, false},
        {"framework level differs", [](FakeStartConfig& c_) { c_.fw = ELogLevel::eTrace; }, false, false},
        {"release mode differs", [](FakeStartConfig& c_) { c_.rm = !c_.rm; }, false, false},
        {"no start configuration", [](FakeStartConfig&) {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStartConfig cfg;
        c.change(cfg);
        vlogapi::ReportCapture cap;
        // Create returns an object even when it refuses the configuration, so the outcome is read
        // from isValid() and not from a null pointer.
        auto d = LogMngrData::Create(c.bNull ? nullptr : &cfg);
        EXPECT_EQ(d->isValid(), c.bValid);
        if (c.bValid) {
            EXPECT_TRUE(testsupport::Codes(cap).empty());
            const auto cnt = d->counter();
            ASSERT_TRUE(cnt);
            EXPECT_EQ(cnt->size(), 16u);
            // The key is streamed so that a failure names the counter that did not start at zero.
            for (const auto& [k, v] : *cnt) EXPECT_EQ(v, 0) << k;
            EXPECT_EQ(d->maxLogTime(), 0);
            EXPECT_FALSE(d->pendingTaskID());
            EXPECT_FALSE(d->firstFatalLog());
            EXPECT_FALSE(d->subSeqXcp());
            EXPECT_TRUE(d->history().empty());
            d->CleanUp();
        } else {
            // The whole list of codes is compared, so a second report fails the test just as a
            // missing one does.
            EXPECT_EQ(testsupport::Codes(cap), std::vector{EFwErrorCode::VFE_00462});
            EXPECT_FALSE(d->counter());
            EXPECT_FALSE(d->logLevel());
        }
    }
}

TEST(LogMngrData, HistoryNumbersAndKeepsErrorItemsOnly) {
    auto d = MakeData();
    vlogapi::ReportCapture cap;
    auto info = LogItem::Create(ELogType::INF, {.shortMsg_ = "i"});
    // Drawing an ID here uses it up, which gives a fixed point: if the info item takes none, e1
    // must get exactly the next number.
    const auto idBefore = LogUniqueID::_GetNextUniqueID();
    d->AddLogItem(info);
    auto e1 = ErrLog::Create(ELogType::ERR, {.item_ = {.shortMsg_ = "e1"}});
    auto e2 = ErrLog::Create(ELogType::XERR, {.item_ = {.shortMsg_ = "e2"}});
    d->AddLogItem(e1);
    d->AddLogItem(e2);
    ASSERT_TRUE(e1->uniqueID() && e2->uniqueID());
    EXPECT_EQ(*e1->uniqueID(), idBefore + 1);  // the info item took no ID
    EXPECT_EQ(*e2->uniqueID(), *e1->uniqueID() + 1);
    auto e3 = ErrLog::Create(ELogType::ERR, {.item_ = {.shortMsg_ = "e3"}});
    // This item already carries a number when it is added. With true as the second argument
    // AddLogItem keeps 4242 instead of assigning the next one.
    e3->_Adapt({.uniqueID_ = 4242});
    d->AddLogItem(e3, true);
    EXPECT_EQ(e3->uniqueID(), 4242);
    const auto h = d->history();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0], e1);
    EXPECT_EQ(h[2], e3);

    // A null item is reported and leaves the history as it was. As the capture has been open since
    // before the first add, the single code also shows that the earlier adds reported nothing.
    d->AddLogItem(nullptr);
    EXPECT_EQ(testsupport::Codes(cap), std::vector{EFwErrorCode::VFE_00466});
    EXPECT_EQ(d->history().size(), 3u);
    info->CleanUp();
    d->CleanUp();
    EXPECT_FALSE(e1->isValid());  // the history forced it
}

// However many errors a run logs, the history holds the first ones and the
// newest; an item let go in between is freed unless someone else holds it.
TEST(LogMngrData, HistoryKeepsTheFirstAndTheNewestItems) {
    auto d = MakeData();
    constexpr std::size_t kFirst = LogMngrData::kHistoryFirst, kNewest = LogMngrData::kHistoryNewest;
    // Fifty items more than the history can hold, so those at index kFirst up to kFirst + 49 have
    // to be let go.
    constexpr std::size_t kBetween = 50, kAll = kFirst + kNewest + kBetween;
    // Weak pointers, because owning ones would keep every item alive and the expiry check below
    // could not succeed.
    std::vector<std::weak_ptr<LogItem>> added;
    std::shared_ptr<LogItem> held;  // an item let go by the history that its task still holds
    for (std::size_t i = 0; i < kAll; ++i) {
        auto e = ErrLog::Create(ELogType::ERR, {.item_ = {.shortMsg_ = "e"}});
        d->AddLogItem(e);
        if (i == kFirst) held = e;
        added.push_back(e);
    }
    const auto h = d->history();
    ASSERT_EQ(h.size(), kFirst + kNewest);
    EXPECT_EQ(d->historyLeftOut(), static_cast<std::int64_t>(kBetween));
    for (std::size_t i = 0; i < kFirst; ++i) EXPECT_EQ(h[i], added[i].lock()) << i;
    // kAll - kNewest equals kFirst + 50, so h[kFirst] is the item added at index kFirst + 50: the
    // history closes up over the gap.
    for (std::size_t i = 0; i < kNewest; ++i) EXPECT_EQ(h[kFirst + i], added[kAll - kNewest + i].lock()) << i;
    // Starts one past kFirst, since held still owns the item at that index. The others had no
    // owner left but the history once their loop pass ended.
    for (std::size_t i = kFirst + 1; i < kFirst + kBetween; ++i) EXPECT_TRUE(added[i].expired()) << i;
    ASSERT_TRUE(held->isValid());
    // The items keep their numbers in order, across the gap as well.
    EXPECT_EQ(*h[kFirst]->uniqueID(), *h[kFirst - 1]->uniqueID() + 1 + static_cast<std::int64_t>(kBetween));

    d->_ClearLogHistory();
    EXPECT_TRUE(d->history().empty());
    EXPECT_EQ(d->historyLeftOut(), 0);
    EXPECT_TRUE(held->isValid());  // not the history's any more
    // Adding after a clear starts a new history in the same object, with no trace of the earlier
    // gap.
    d->AddLogItem(ErrLog::Create(ELogType::ERR, {.item_ = {.shortMsg_ = "after"}}));
    EXPECT_EQ(d->history().size(), 1u);
    d->CleanUp();
    held->CleanUp();
}

TEST(LogMngrData, ApiLockNestsPerHolderAndRefusesOtherThreads) {
    testsupport::RunWithTimeLimit(20s, [] {
        auto d = MakeData();
        vlogapi::ReportCapture cap;
        ASSERT_TRUE(d->LockApi());
        ASSERT_TRUE(d->LockApi());
        EXPECT_EQ(d->apiLockDepth(), 2);
        // Depth is seen from the calling thread: the holder reads 2 while this thread reads 0.
        // Joining at once keeps the steps in sequence, so the checks after it don't race.
        std::thread([&] {
            EXPECT_EQ(d->apiLockDepth(), 0);
            d->UnlockApi(true);  // not the holder: refused
        }).join();
        EXPECT_EQ(testsupport::Codes(cap), std::vector{EFwErrorCode::VFE_00448});
        EXPECT_EQ(d->apiLockDepth(), 2);
        d->UnlockApi();
        EXPECT_EQ(d->apiLockDepth(), 1);
        d->UnlockApi(true);
        EXPECT_EQ(d->apiLockDepth(), 0);
        std::thread([&] {
            ApiLock l = ApiLock::Take(d);
            EXPECT_TRUE(l.held());
            // Moving hands over the one level taken, so the depth stays at 1 and the source no
            // longer has anything to release.
            ApiLock moved = std::move(l);
            EXPECT_FALSE(l.held());
            EXPECT_EQ(d->apiLockDepth(), 1);
            moved.Release();
            moved.Release();  // once only
            EXPECT_EQ(d->apiLockDepth(), 0);
        }).join();
        ApiLock l = ApiLock::Take(d);  // free again
        EXPECT_TRUE(l.held());
        l.Release();
        d->CleanUp();
        // After clean-up the lock can't be had any more. Take answers with an ApiLock that isn't
        // held, and LockApi with false.
        EXPECT_FALSE(ApiLock::Take(d).held());
        EXPECT_FALSE(d->LockApi());
    });
}

TEST(LogMngrData, CleanUpReleasesOwnLevelsAndForcesTheHistory) {
    testsupport::RunWithTimeLimit(20s, [] {
        auto d = MakeData();
        auto f = Fatal("kept");
        // The entry refuses an ordinary clean-up, so its being invalid afterwards shows that the
        // history forces its items.
        f->_Adapt({.bCleanupPermitted_ = false});
        d->AddLogItem(f);
        // Two levels are open at clean-up, one taken directly and one through an ApiLock. CleanUp
        // has to drop both, and the ApiLock must then cope with its level being gone.
        ASSERT_TRUE(d->LockApi());
        ApiLock l = ApiLock::Take(d);
        d->CleanUp();
        EXPECT_FALSE(d->isValid());
        EXPECT_FALSE(f->isValid());
        EXPECT_EQ(d->apiLockDepth(), 0);
        l.Release();  // nothing left to give back
        d->CleanUp();  // a second clean-up does nothing
        EXPECT_FALSE(d->counter());
    });
}

TEST(LogMngrData, CleanUpLeavesADataHeldByAnotherThreadToItsOwner) {
    testsupport::RunWithTimeLimit(20s, [] {
        auto d = MakeData();
        std::mutex m;
        std::condition_variable cv;
        bool bHeld = false, bGo = false;
        std::thread holder([&] {
            // Declared outside the inner block, so the level is held during the whole wait and
            // given back when the thread function ends.
            ApiLock l = ApiLock::Take(d);
            {
                std::unique_lock lk(m);
                bHeld = true;
                cv.notify_all();
                // Waiting on a flag rather than on the bare notification covers spurious wake-ups
                // and a notify that comes before the wait.
                cv.wait(lk, [&] { return bGo; });
            }
        });
        {
            std::unique_lock lk(m);
            cv.wait(lk, [&] { return bHeld; });
        }
        vlogapi::ReportCapture cap;
        // With the lock held elsewhere, the attempt gives up after its time limit, returns false,
        // reports, and leaves the data valid, so that it can be repeated.
        EXPECT_FALSE(d->_CleanUpWithin(10ms));
        EXPECT_EQ(testsupport::Codes(cap), std::vector{EFwErrorCode::VFE_00448});
        EXPECT_TRUE(d->isValid());
        {
            std::lock_guard lk(m);
            bGo = true;
        }
        cv.notify_all();
        // The join guarantees that the holder's ApiLock has been destroyed, so the second attempt
        // meets a free lock.
        holder.join();
        EXPECT_TRUE(d->_CleanUpWithin(10s));
        EXPECT_FALSE(d->isValid());
    });
}

TEST(LogMngrData, PrintHandsItemsEntriesAndTexts) {
    auto d = MakeData();
    testsupport::LMPrintCapture cap;
    auto info = LogItem::Create(ELogType::INF, {.shortMsg_ = "hello"});
    auto f = Fatal("boom");
    auto lx = std::dynamic_pointer_cast<LogXcp>(f->_logXcpEnclosedBy());
    ASSERT_TRUE(lx);
    auto emptyXcp = LogXcpFatal::Create({.shortMsg_ = "gone"});
    // Cleaned up before printing, this exception has no entry left to show. It still counts as a
    // print, with empty text, as does the null item.
    emptyXcp->CleanUp();
    d->LMPrint(info);
    d->LMPrint(lx);
    d->LMPrint(emptyXcp);
    d->LMPrint(std::shared_ptr<LogItem>());
    d->LMPrint(std::optional<std::string>("red"), EColorCode::RED);
    const auto p = cap.Prints();
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0].item, info);
    EXPECT_NE(p[0].text.find("hello"), std::string::npos);
    EXPECT_EQ(p[1].item.get(), f.get());  // the log exception's entry
    EXPECT_EQ(p[2].text, "");
    EXPECT_EQ(p[3].text, "");
    EXPECT_EQ(p[4].text, "red");
    EXPECT_EQ(p[4].color, EColorCode::RED);
    info->CleanUp();
    d->CleanUp();
    // Once cleaned up, a print still leaves: through vanilla logging.
    d->LMPrint(std::optional<std::string>("late"));
    EXPECT_EQ(cap.Count(), 6u);
}

TEST(LogMngrData, PrintOnceCleanedUpGoesThroughVanillaLogging) {
    auto d = MakeData();
    d->CleanUp();
    std::vector<std::string> lines;
    // The sink writes into a local vector, so the former sink is put back before the first ASSERT,
    // which could leave the test early.
    const auto old = vlogapi::SetLineSink([&](const std::string& l_, EColorCode, ELRType) { lines.push_back(l_); });
    d->LMPrint(std::optional<std::string>("late text"), EColorCode::RED);
    d->LMPrint(LogItem::Create(ELogType::WNG, {.shortMsg_ = "late item"}));
    (void)vlogapi::SetLineSink(old);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "late text");
    EXPECT_NE(lines[1].find("late item"), std::string::npos) << lines[1];
}

// Several threads file fatal logs as the log manager does (drop a stale first
// fatal log, then store one if none): a valid first fatal log is never
// replaced, and a stale one is replaced by exactly one of them.
TEST(LogMngrData, FirstFatalLogReplacedOnlyWhenStale) {
    testsupport::RunWithTimeLimit(60s, [] {
        auto d = MakeData();
        constexpr int kThreads = 4;
        std::vector<std::shared_ptr<FatalLog>> mine;
        // The same four entries are offered in every round. This works because the data hands out
        // an object of its own, so invalidating the stored one leaves these untouched.
        for (int i = 0; i < kThreads; ++i) mine.push_back(Fatal("racer"));
        auto first = Fatal("first");
        ASSERT_TRUE(d->SetFirstFatalLogIfNone(first));
        for (int round = 0; round < 200; ++round) {
            SCOPED_TRACE(round);
            // Odd rounds start with an invalidated first fatal log, even rounds with a valid one.
            // Of 200 rounds, 100 test each case.
            const bool bStale = round % 2 == 1;
            const auto before = d->firstFatalLog();
            ASSERT_TRUE(before);
            if (bStale) before->_ForceCleanUp();
            // A latch can't be reused, so each round has its own. It releases the threads together
            // to make their calls overlap.
            std::latch go(kThreads);
            std::atomic<int> stored{0};
            std::vector<std::thread> ts;
            for (int i = 0; i < kThreads; ++i) {
                ts.emplace_back([&, i] {
                    go.arrive_and_wait();
                    // Dropping and storing are two separate calls, so another thread may store in
                    // between. A late drop must then spare the new valid log, or a second thread
                    // could store as well and the count would exceed 1.
                    d->DropStaleFirstFatalLog();
                    if (d->SetFirstFatalLogIfNone(mine[i])) ++stored;
                });
            }
            for (auto& t : ts) t.join();
            const auto after = d->firstFatalLog();
            ASSERT_TRUE(after);
            EXPECT_TRUE(after->isValid());
            EXPECT_EQ(stored.load(), bStale ? 1 : 0);
            if (!bStale) {
                // Compares pointers: an equal but newly made object would fail too.
                EXPECT_EQ(after, before);
            }
        }
        for (auto& f : mine) f->_ForceCleanUp();
        first->_ForceCleanUp();
        d->CleanUp();
    });
}

TEST(LogMngrData, ClearLogHistoryForgetsTheRunSoFar) {
    auto d = MakeData();
    auto f = Fatal("first");
    d->AddLogItem(f);
    d->RaiseCount(ELogType::FTL);
    d->RaiseCount(ELogType::XINF);
    EXPECT_EQ(d->count(30), 1);
    ASSERT_TRUE(d->SetFirstFatalLogIfNone(f));
    EXPECT_FALSE(d->SetFirstFatalLogIfNone(f));  // one first fatal log
    // The getter returns a different object from the one passed in. Clearing must invalidate that
    // object as well, even though this test still holds a pointer to it.
    auto clone = d->firstFatalLog();
    ASSERT_TRUE(clone);
    EXPECT_NE(clone.get(), f.get());
    d->SetSubSeqXcp(LogXcpFatal::Create({.shortMsg_ = "sub"}));
    d->SetPendingTaskID(9);
    d->_ClearLogHistory();
    EXPECT_FALSE(d->firstFatalLog());
    EXPECT_FALSE(clone->isValid());
    EXPECT_FALSE(d->subSeqXcp());
    EXPECT_FALSE(d->pendingTaskID());
    EXPECT_EQ(d->count(70), 0);
    EXPECT_TRUE(d->history().empty());
    EXPECT_TRUE(d->isValid());
    // Clearing again with nothing left to forget must be harmless and must not end the data.
    d->_ClearLogHistory();
    EXPECT_TRUE(d->isValid());
    d->CleanUp();
}

}  // namespace
}  // namespace trte
