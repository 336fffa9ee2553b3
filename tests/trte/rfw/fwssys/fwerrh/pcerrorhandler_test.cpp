/*
 * Tests two layers of error bookkeeping: the bins that hold one current error entry each, with the
 * table of such bins for errors of other tasks, and the handler that files entries into them and
 * picks a reaction. A fixture makes log entries with known task, impact and unique ID; a stub
 * component then supplies identity, error record, delegate and stored list to the handler and
 * records the hook calls. Most tests walk a table of cases, set up the object, file entries, let
 * the handler process, and compare the returned command, the recorded calls and the captured
 * report codes. Two further tests race filing and processing against clean-up. One delegate and
 * one mutex are shared by the components of a test, so flags set on the delegate have to be reset
 * between cases.
 */
#include "trte/rfw/fwssys/fwerrh/pcerrorhandler.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/rbltestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/logxcp.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using I = EErrorImpact;
using R = EErrBinOpResult;
using C = EFwErrorCode;

// Task 1 owns the bins and tables here; the expected texts "owner:1", "PcErrorBin[1]" and "1:0"
// contain this number.
constexpr std::int64_t kOwner = 1;

class PcErrorBinTest : public ::testing::Test {
protected:
    // Each entry made by a test is released here, including those a bin or handler has already
    // cleaned up, so a test need not track which of its entries survived.
    void TearDown() override {
        for (auto& e : entries_) e->_ForceCleanUp();
    }
    // The log class follows bFatal_ while the impact is set separately, so a test can combine them
    // freely, for example a user-level log with a linkage impact. The entry is also kept in
    // entries_, so it outlives the bin it is filed in and can still be asked whether it became
    // invalid.
    std::shared_ptr<ErrLog> Entry(std::int64_t tid_, bool bFatal_, I impact_) {
        std::shared_ptr<ErrLog> e;
        if (bFatal_) {
            e = FatalLog::Create(ELogType::FTL, {.errCode_ = -10007, .item_ = {.taskID_ = tid_, .shortMsg_ = "fatal"}});
        } else {
            e = ErrLog::Create(ELogType::ERR, {.errCode_ = -10003, .item_ = {.taskID_ = tid_, .shortMsg_ = "user"}});
        }
        // Unique IDs run 100, 101, 102 and so on within one test. They have to differ, because the
        // handler tells entries apart by this number when it compares lists or matches a log
        // exception with the own error.
        e->_Adapt({.uniqueID_ = nextUID_++});
        e->_SetErrorImpact(impact_);
        entries_.push_back(e);
        return e;
    }
    // One mutex serves the bins, tables and handlers of a test, as they share the API mutex of
    // their component.
    std::shared_ptr<Mutex> ma_ = Mutex::Create();
    std::int64_t nextUID_ = 100;
    std::vector<std::shared_ptr<ErrLog>> entries_;
};

TEST_F(PcErrorBinTest, ResultPredicates) {
    // Walking the whole enumeration means that a result value added later counts as a failure here
    // until it is named in bOk.
    for (auto r : fwenum::Values<R>()) {
        SCOPED_TRACE(static_cast<int>(r));
        const bool bOk = r == R::eErrBinOpResultSuccess || r == R::eErrBinOpResultEntryAdded;
        EXPECT_EQ(isErrBinOpResultSuccess(r), bOk);
        EXPECT_EQ(isErrBinOpResultFailed(r), !bOk);
        EXPECT_EQ(isErrBinOpResultDuplicateInsertionError(r), r == R::eErrBinOpResultDuplicateInsertion);
    }
}

TEST_F(PcErrorBinTest, ConstructionChecksTheEntry) {
    auto own = Entry(kOwner, false, I::eByUserError);
    // Cloning a valid fatal entry isolates the reason for the refusal: the source would be
    // accepted, the clone is not. The cast is needed because Clone() does not return the type the
    // bin takes.
    auto clone = std::dynamic_pointer_cast<ErrLog>(Entry(kOwner, true, I::eByFatalError)->Clone());
    entries_.push_back(clone);
    struct Case {
        const char* name;
        std::optional<std::int64_t> owner, bin;
        std::shared_ptr<ErrLog> ee;
        std::optional<C> code;
    };
    // The first two rows construct a usable bin, the others break one precondition each. In "other
    // bin task" the bin is meant for task 3 but the entry belongs to task 2, giving VFE_00509; in
    // "foreign resolved" the entry of task 2 is no longer pending when the bin is made.
    const Case cases[] = {
        {"own entry", kOwner, std::nullopt, own, {}},
        {"foreign pending", kOwner, 2, Entry(2, true, I::eByFatalError), {}},
        {"null entry", kOwner, {}, nullptr, C::VFE_00507},
        {"clone", kOwner, {}, clone, C::VFE_00507},
        {"no impact", kOwner, {}, Entry(kOwner, false, I::eNoImpact), C::VFE_00507},
        {"no owner", std::nullopt, {}, Entry(kOwner, false, I::eByUserError), C::VFE_00508},
        {"other bin task", kOwner, 3, Entry(2, false, I::eByUserError), C::VFE_00509},
        {"foreign resolved", kOwner, {}, Entry(2, false, I::eNIByOwnerCondition), C::VFE_00507},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        PcErrorBin bin(c.owner, c.bin, ma_, c.ee);
        // A refused construction does not throw. It makes exactly one report and leaves a bin
        // without owner, which afterwards turns down even the valid entry own and gives an empty
        // text.
        if (c.code) {
            EXPECT_EQ(testsupport::Codes(cap), std::vector<C>{*c.code});
            EXPECT_EQ(bin.ownerTaskID(), std::nullopt);
            EXPECT_FALSE(bin.isForeignBin());
            EXPECT_EQ(bin.currentError(), nullptr);
            EXPECT_EQ(bin.SetCurrentError(own), R::eErrBinOpResultInvalidObject);
            EXPECT_EQ(bin.ToString(), "");
        } else {
            EXPECT_TRUE(testsupport::Codes(cap).empty());
            EXPECT_EQ(bin.ownerTaskID(), c.owner);
            EXPECT_EQ(bin.currentError(), c.ee);
            // This comparison works because the one accepted row with a bin task names task 2,
            // which is not the owner. A new accepted row that names the owner as bin task would
            // need its own expectation.
            EXPECT_EQ(bin.isForeignBin(), c.bin.has_value());
        }
        bin.CleanUp();
    }
}

// Runs each decision on a fresh bin holding first, so no row depends on the one before it. The
// outcome depends on whether the current entry is still pending, whether the new one is the same
// object, and whether overwriting is forced.
TEST_F(PcErrorBinTest, SetCurrentErrorDecisions) {
    struct Case {
        const char* name;
        bool bResolveFirst;
        bool bSameEntry;
        bool bForce;
        R res;
        bool bNewCurrent;
    };
    // The duplicate check goes before the force flag: filing the same pending entry again is
    // refused even when forced. Force matters only for a different entry meeting a pending one,
    // and a resolved current entry gives way without it.
    const Case cases[] = {
        {"resolved current", true, false, false, R::eErrBinOpResultEntryAdded, true},
        {"duplicate", false, true, false, R::eErrBinOpResultDuplicateInsertion, false},
        {"duplicate forced", false, true, true, R::eErrBinOpResultDuplicateInsertion, false},
        {"overwrite refused", false, false, false, R::eErrBinOpResultOverwriteError, false},
        {"overwrite forced", false, false, true, R::eErrBinOpResultEntryAdded, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = Entry(kOwner, false, I::eByUserError);
        PcErrorBin bin(kOwner, kOwner, ma_, first);
        ASSERT_EQ(bin.currentError(), first);
        // This impact marks the entry as resolved while the bin still holds it, which frees the
        // slot for the next entry.
        if (c.bResolveFirst) first->_UpdateErrorImpact(I::eNIByOwnerCondition);
        // The replacement is fatal while first is a user error, so a first fatal error found in
        // the bin afterwards can only stem from the replacement.
        auto next = c.bSameEntry ? first : Entry(kOwner, true, I::eByFatalError);
        EXPECT_EQ(bin.SetCurrentError(next, c.bForce), c.res);
        EXPECT_EQ(bin.currentError(), c.bNewCurrent ? next : first);
        if (c.bNewCurrent) {
            EXPECT_TRUE(first->isInvalid());  // the old entry was cleaned up
            ASSERT_NE(bin.firstFatalError(), nullptr);
            // The bin remembers the first fatal error as a clone, so the record does not depend on
            // how long the original entry stays valid.
            EXPECT_TRUE(bin.firstFatalError()->isClone());
        }
        bin.CleanUp();
    }
    vlogapi::ReportCapture cap;
    PcErrorBin bin(kOwner, kOwner, ma_, Entry(kOwner, false, I::eByUserError));
    // Task 2 has no place in a bin of task 1. After construction the mismatch brings a result
    // value as well as the report VFE_00509.
    EXPECT_EQ(bin.SetCurrentError(Entry(2, false, I::eByUserError)), R::eErrBinOpResultImplError);
    EXPECT_EQ(testsupport::Codes(cap), std::vector<C>{C::VFE_00509});
    bin.CleanUp();
}

// Which current entries a bin keeps, in an own and in a foreign bin.
TEST_F(PcErrorBinTest, PendingResolution) {
    struct Case {
        const char* name;
        std::int64_t tid;
        I later;
        bool bKept;
    };
    // Linkage impacts count as pending in a bin although they are not error impacts of their own;
    // only eNIByOwnerCondition releases the entry in these rows.
    const Case cases[] = {
        {"own pending", kOwner, I::eByAbortCmd, true},
        {"own resolved", kOwner, I::eNIByOwnerCondition, false},
        {"own linkage", kOwner, I::eNIByFrcLinkage, true},
        {"foreign resolved", 2, I::eNIByOwnerCondition, false},
        {"foreign linkage", 2, I::eNIByFrcLinkageDueAbortCmd, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = Entry(c.tid, true, I::eByFatalError);
        PcErrorBin bin(kOwner, c.tid, ma_, e);
        // The impact changes only after the bin has accepted the entry, since a foreign entry that
        // is already resolved would be refused by the constructor.
        e->_UpdateErrorImpact(c.later);
        bin.ClearCurError();
        EXPECT_EQ(bin.currentError(), c.bKept ? e : nullptr);
        // An entry the bin lets go is also cleaned up, so other holders of the pointer see it
        // become invalid. A kept entry must stay valid.
        EXPECT_EQ(e->isInvalid(), !c.bKept);
        EXPECT_NE(bin.firstFatalError(), nullptr);  // the clone stays
        bin.CleanUp();
    }
    auto e = Entry(kOwner, false, I::eByUserError);
    PcErrorBin bin(kOwner, kOwner, ma_, e);
    // Cleaning up the entry behind the back of the bin must not leave the bin handing out a dead
    // entry: currentError() gives null and the slot takes a new entry without force.
    e->CleanUp();  // elsewhere
    EXPECT_EQ(bin.currentError(), nullptr);
    EXPECT_EQ(bin.SetCurrentError(Entry(kOwner, false, I::eByUserError)), R::eErrBinOpResultEntryAdded);
    bin.CleanUp();
    // The second call has to be harmless, as clean-up may be reached more than once.
    bin.CleanUp();
    EXPECT_EQ(bin.ownerTaskID(), std::nullopt);
    EXPECT_EQ(bin.binTaskID(), std::nullopt);
}

// Checks the order of the text parts rather than the whole string. The entry is the first of this
// test and has ID 100, so the foreign bin must show "pfe:100", then "ffe:", then "cee:100".
TEST_F(PcErrorBinTest, TextPieces) {
    auto e = Entry(2, true, I::eByFatalError);
    PcErrorBin foreign(kOwner, 2, ma_, e);
    const std::string t = foreign.ToString();
    const std::string uid = std::to_string(*e->uniqueID());
    const auto p01 = t.find("PcErrorBin(owner:1)");
    const auto p3 = t.find("pfe:" + uid), p4 = t.find("ffe:"), p5 = t.find("cee:" + uid);
    EXPECT_EQ(p01, 0u);
    ASSERT_NE(p3, std::string::npos);
    ASSERT_NE(p4, std::string::npos);
    ASSERT_NE(p5, std::string::npos);
    EXPECT_LT(p3, p4);
    EXPECT_LT(p4, p5);
    PcErrorBin own(kOwner, kOwner, ma_, Entry(kOwner, false, I::eByUserError));
    // Calling rfind with position 0 is a prefix test: it tries only the start of the string and
    // returns 0 on a match. The bin of the owner uses another prefix and has no "pfe:" part.
    EXPECT_EQ(own.ToString().rfind("PcErrorBin[1]", 0), 0u);
    EXPECT_EQ(own.ToString().find("pfe:"), std::string::npos);
    foreign.CleanUp();
    own.CleanUp();
}

TEST_F(PcErrorBinTest, TableConstructionAndOwnEntry) {
    {
        vlogapi::ReportCapture cap;
        // Both tables are refused, each with one report, and the code order 00511, 00512 follows
        // the order of construction. A refused table is an object that can still be called, not a
        // null.
        PcFEBinTable noOwner(std::nullopt, ma_);
        PcFEBinTable noMutex(kOwner, nullptr);
        EXPECT_EQ(testsupport::Codes(cap), (std::vector<C>{C::VFE_00511, C::VFE_00512}));
        for (auto* t : {&noOwner, &noMutex}) {
            // Clearing first drops the construction reports, and in the second pass the report of
            // the first table, so the check below sees only the one refused filing.
            cap.Clear();
            EXPECT_TRUE(t->isEmpty());
            EXPECT_EQ(t->ownerTaskID(), std::nullopt);
            // A fatal, pending entry of another task is what a working table would take, so the
            // refusal comes from the state of the table alone.
            EXPECT_EQ(t->AddForeginErrorEntry(Entry(2, true, I::eByFatalError)), R::eErrBinOpResultInvalidObject);
            EXPECT_EQ(testsupport::Codes(cap), std::vector<C>{C::VFE_00514});
            EXPECT_EQ(t->GetAllPending(), std::nullopt);
            EXPECT_EQ(t->ToString(), "");
        }
    }
    PcFEBinTable t(kOwner, ma_);
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.GetAllPending(), std::nullopt);
    vlogapi::ReportCapture cap;
    // The table is for other tasks only. An entry of the owner brings two reports, 00513 for the
    // reason and 00514 for the failed filing, and creates no bin.
    EXPECT_EQ(t.AddForeginErrorEntry(Entry(kOwner, true, I::eByFatalError)), R::eErrBinOpResultImplError);
    EXPECT_EQ(testsupport::Codes(cap), (std::vector<C>{C::VFE_00513, C::VFE_00514}));
    EXPECT_TRUE(t.isEmpty());
    // The text is the owner task, a colon and the number of bins: "1:0" here, and "1:1" once a
    // single foreign entry is filed.
    EXPECT_EQ(t.ToString(), "1:0");
    t.CleanUp();
}

// Follows one table through filing, collecting, replacing a stale bin and emptying. The task IDs
// 7, 3, 5, 9 are deliberately unsorted, so a table ordered by task ID instead of by filing would
// fail.
TEST_F(PcErrorBinTest, TableFilingAndCollectionOrder) {
    PcFEBinTable t(kOwner, ma_);
    auto e7 = Entry(7, true, I::eByFatalError);
    auto e3 = Entry(3, true, I::eByFatalError);
    auto e5 = Entry(5, false, I::eByUserError);
    auto e9 = Entry(9, false, I::eNIByFrcLinkage);
    // A linkage entry is accepted only while pending: file it pending, then change it.
    e9->_UpdateErrorImpact(I::eByUserError);
    for (auto& e : {e7, e3, e5, e9}) EXPECT_EQ(t.AddForeginErrorEntry(e), R::eErrBinOpResultEntryAdded);
    e9->_UpdateErrorImpact(I::eNIByFrcLinkage);
    EXPECT_EQ(t.feeBinTableSize(), 4u);
    {
        // The capture is limited to this block: a duplicate leaves the table as it was but is
        // still reported with VFE_00514.
        vlogapi::ReportCapture cap;
        EXPECT_EQ(t.AddForeginErrorEntry(e7), R::eErrBinOpResultDuplicateInsertion);
        EXPECT_EQ(testsupport::Codes(cap), std::vector<C>{C::VFE_00514});
    }
    // Four bins exist, yet the default call returns two entries: e5 is not fatal and e9 has only a
    // linkage impact. Passing false adds e9, in filing order, while e5 stays out in both cases.
    EXPECT_EQ(t.GetAllPending(), (std::vector<std::shared_ptr<ErrLog>>{e7, e3}));
    EXPECT_EQ(t.GetAllPending(false), (std::vector<std::shared_ptr<ErrLog>>{e7, e3, e9}));

    // A stale bin is dropped on the next filing for its task, which moves last.
    e7->_UpdateErrorImpact(I::eNIByOwnerCondition);
    // The old entry of task 7 is resolved by now, so this filing needs no force. The new bin goes
    // to the end, turning the order 7, 3 into 3, 7.
    auto e7b = Entry(7, true, I::eByFatalError);
    EXPECT_EQ(t.AddForeginErrorEntry(e7b), R::eErrBinOpResultEntryAdded);
    EXPECT_EQ(t.GetAllPending(), (std::vector<std::shared_ptr<ErrLog>>{e3, e7b}));

    // Nothing pending: every bin dropped, no value.
    for (auto& e : {e3, e5, e7b, e9}) e->_UpdateErrorImpact(I::eNIByOwnerCondition);
    EXPECT_EQ(t.GetAllPending(false), std::nullopt);
    EXPECT_TRUE(t.isEmpty());
    t.CleanUp();
    t.CleanUp();
    EXPECT_EQ(t.ownerTaskID(), std::nullopt);
}

TEST_F(PcErrorBinTest, TableCleanUpCleansBins) {
    PcFEBinTable t(kOwner, ma_);
    // A non-fatal entry shows the difference between collected and held: GetAllPending() finds
    // nothing to return, but the bin stays and must still be cleaned up with the table.
    auto e = Entry(2, false, I::eByUserError);
    EXPECT_EQ(t.AddForeginErrorEntry(e), R::eErrBinOpResultEntryAdded);
    EXPECT_EQ(t.GetAllPending(), std::nullopt);  // non-fatal: not collected, but kept
    EXPECT_EQ(t.feeBinTableSize(), 1u);
    t.CleanUp();
    // The table cleans up the entries it holds, not only its own list, even though the test still
    // shares ownership of them.
    EXPECT_TRUE(e->isInvalid());
    EXPECT_TRUE(t.isEmpty());
}

TEST_F(PcErrorBinTest, FilingAgainstTableCleanUp) {
    // The time limit makes the test fail instead of hanging if the two threads block each other.
    testsupport::RunWithTimeLimit(30s, [&] {
        std::vector<std::shared_ptr<ErrLog>> es;
        // The entries cycle through tasks 2 to 6, so 40 of the 200 meet in each bin and the filer
        // keeps hitting bins that already exist.
        for (int i = 0; i < 200; ++i) es.push_back(Entry(2 + i % 5, false, I::eByUserError));
        auto t = std::make_shared<PcFEBinTable>(kOwner, ma_);
        vlogapi::ReportCapture cap;
        // Atomic, because the cleaner polls it while the filer counts. The filer always reaches
        // 200, so the wait for 100 ends.
        std::atomic<int> filed{0};
        std::thread filer([&] {
            for (auto& e : es) {
                (void)t->AddForeginErrorEntry(e, true);
                (void)t->GetAllPending(false);
                ++filed;
            }
        });
        std::thread cleaner([&] {
            while (filed.load() < 100) std::this_thread::yield();
            // Clean-up starts once half of the entries are filed, so it normally lands between or
            // inside calls of the filer.
            t->CleanUp();
        });
        filer.join();
        cleaner.join();
        // Checked after both joins: filings that arrive after the clean-up must not bring bins
        // back into the table.
        EXPECT_TRUE(t->isEmpty());
        EXPECT_EQ(t->GetAllPending(), std::nullopt);
    });
}

// ---------------------------------------------------------------------------
// Error handler base
// ---------------------------------------------------------------------------

using CB = EPcErrorHandlerCBID;
using X = EExecutionCmdID;
using FFEList = PcErrorHandler::FFEList;

// A delegate whose two life-cycle answers are set by the test and which counts how often each is
// asked. The counters let tests prove that a question was skipped, which the returned command
// alone would not show.
struct Delegate : ILcDelegate {
    Delegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    std::atomic<bool> bShutdown{false};
    std::atomic<bool> bFailure{false};
    // Mutable, because the overridden queries are const but still have to count.
    mutable std::atomic<int> nShutdownAsks{0};
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override {
        ++nShutdownAsks;
        return bShutdown.load();
    }
    mutable std::atomic<int> nFailureAsks{0};
    std::optional<bool> _PxyHasLcAnyFailureState() const override {
        ++nFailureAsks;
        return bFailure.load();
    }
};

// Stands for a running component: with this view the state command is X::Continue(), the answer
// the tests expect whenever no hook is called.
struct RunningView : testsupport::PlainRunnableView {
    RunningView() : PlainRunnableView(true) {}
};

// A component: what it supplies is set by the test; hook calls are recorded.
class Component : public PcErrorHandler {
public:
    // Records one hook call with its arguments, so a test can check both that the hook ran and
    // what it was given. A lst without a value means that no list was handed over, which differs
    // from an empty list.
    struct Call {
        CB id;
        std::shared_ptr<ErrLog> cur;
        std::optional<FFEList> lst;
        std::shared_ptr<ErrLog> ownInHook;  // read back through the handler, on the same thread
    };

    std::shared_ptr<TaskIdentity> ti;
    std::shared_ptr<CoreTaskError> te;
    // Run number 0 is a valid value; only nullopt counts as missing at set-up.
    std::optional<std::int64_t> xrn = 0;
    bool bAborting = false;
    bool bThrow = false;
    bool bThrowExit = false;
    bool bBaseHook = false;
    // Null until a test provides a list. Processing foreign errors with no list object at all ends
    // in X::Abort() with VFE_00490, so tests that expect a hand-over assign at least an empty one.
    std::shared_ptr<FFEList> stored;
    std::function<void()> onUpdate;
    std::function<void()> onHook;  // run in the hook, after the call is recorded
    std::vector<Call> calls;
    RunningView view;

    // Can fail in two ways: a std::runtime_error, which the handler catches and reports, and
    // SystemExit, which it must let through.
    std::shared_ptr<TaskIdentity> taskIdentity() const override {
        if (bThrow) throw std::runtime_error("identity lost");
        if (bThrowExit) throw SystemExit("exit");
        return ti;
    }
    std::optional<bool> hasTi;  // none: as taskIdentity() answers
    // Lets the presence check disagree with taskIdentity(). With hasTi true and ti null the
    // identity seems present when checked and is gone when fetched.
    bool _pcHasTaskIdentity() const override { return hasTi ? *hasTi : PcErrorHandler::_pcHasTaskIdentity(); }
    std::shared_ptr<CoreTaskError> taskError() const override { return te; }
    std::optional<std::int64_t> xrNumber() const override { return xrn; }
    mutable int nAbortingAsks = 0;
    bool isAborting() const override {
        ++nAbortingAsks;
        return bAborting;
    }
    // The view is a member, so the pointer stays valid as long as the component does.
    const IAbsRunnableView* _pcExecStateView() const override { return &view; }
    // Hands out the shared list itself, not a copy, so a test sees through stored whether the
    // handler emptied it.
    std::shared_ptr<FFEList> _GetStoredFFEsList() override { return stored; }
    void _UpdateSFFEsPS() override {
        if (onUpdate) onUpdate();
    }
    X _ProcErrorHandlerCallback(CB cbID_, const std::shared_ptr<ErrLog>& curFE_,
                                const std::optional<FFEList>& lstFFE_) override {
        // Forwards to the base implementation before anything is recorded, so calls stays empty in
        // this mode.
        if (bBaseHook) return PcErrorHandler::_ProcErrorHandlerCallback(cbID_, curFE_, lstFFE_);
        // Reading the own error back from inside the hook also shows that the handler can be
        // called again from there on the same thread.
        calls.push_back({cbID_, curFE_, lstFFE_, _curOwnError()});
        if (onHook) onHook();
        // Cancel marks the hook path: the view yields Continue and refused processing yields
        // Abort, so the returned command alone tells which way the handler went.
        return X::Cancel();
    }
};

// The same task number as kOwner, so entries made for either constant count as own entries of the
// component.
constexpr std::int64_t kMe = 1;

class PcErrorHandlerTest : public PcErrorBinTest {
protected:
    // Components go first, as they still refer to identities and entries; the identities follow,
    // and the base fixture releases the entries last.
    void TearDown() override {
        for (auto& c : comps_) c->CleanUp();
        for (auto& t : ids_) t->CleanUp();
        PcErrorBinTest::TearDown();
    }
    std::shared_ptr<TaskIdentity> Identity(bool bListener_, ETaskType type_ = ETaskType::eCoreTask) {
        // The eDieXcpTarget right is what makes the handler listen to foreign errors; without it
        // set-up creates no table for them.
        const ETaskRightFlag r =
            bListener_ ? (ETaskRightFlag::eCoreTask | ETaskRightFlag::eDieXcpTarget) : ETaskRightFlag::eCoreTask;
        auto t = std::make_shared<TaskIdentity>(
            TaskIdentityArgs{.taskName_ = "Worker_1", .taskID_ = kMe, .taskType_ = type_, .trMask_ = r});
        ids_.push_back(t);
        return t;
    }
    // A component with identity, error record and delegate, not yet set up.
    std::shared_ptr<Component> Make(bool bListener_, ETaskType type_ = ETaskType::eCoreTask) {
        auto c = std::make_shared<Component>();
        c->ti = Identity(bListener_, type_);
        // The error record gets an identity and a mutex of its own. Make() therefore adds two
        // identities to ids_, first that of the component, then that of the record.
        c->te = std::make_shared<CoreTaskError>(Mutex::Create(), Identity(false));
        // All components share this one delegate, so a flag set for one case affects the next
        // unless the test resets it.
        c->_PcSetLcDelegate(delegate_);
        comps_.push_back(c);
        return c;
    }
    std::shared_ptr<Component> MakeComponent(bool bListener_, ETaskType type_ = ETaskType::eCoreTask) {
        auto c = Make(bListener_, type_);
        c->_SetUpPcEH(ma_);
        // Checked in the helper so that a failed set-up shows up here and not as a puzzling result
        // later in the test.
        EXPECT_EQ(c->_isForeignErrorListener(), bListener_);
        return c;
    }
    std::shared_ptr<Delegate> delegate_ = ProtAbsSlotsObject::Create<Delegate>(0);
    std::vector<std::shared_ptr<Component>> comps_;
    std::vector<std::shared_ptr<TaskIdentity>> ids_;
};

// Identity, error record and delegate are all present, so the only thing lacking is the set-up
// call. The handler then refuses quietly: false or X::Abort() comes back, without a report and
// without a hook call.
TEST_F(PcErrorHandlerTest, BeforeSetUpEverythingIsNeutral) {
    auto c = Make(true);
    vlogapi::ReportCapture cap;
    EXPECT_EQ(c->_isForeignErrorListener(), std::nullopt);
    EXPECT_EQ(c->_curOwnError(), nullptr);
    EXPECT_EQ(c->ToString(), "");
    EXPECT_FALSE(c->_AddError(Entry(kMe, false, I::eByUserError)));
    EXPECT_EQ(c->_ProcErrors(), X::Abort());
    EXPECT_FALSE(c->_ProcUnhandledXcp(std::runtime_error("x")));
    EXPECT_TRUE(c->calls.empty());
    EXPECT_TRUE(testsupport::Codes(cap).empty());
}

TEST_F(PcErrorHandlerTest, SetUpOutcomes) {
    struct Case {
        const char* name;
        bool bNoMutex, bNoIdentity, bNoError, bNoXrn;
        std::optional<C> code;  // none: set up
    };
    // The rows fix the order of the checks. With identity, error record and run number all
    // missing, only VFE_00499 for the identity is reported; the next rows supply one more item
    // each and move on to 00500 and 00501.
    const Case cases[] = {
        {"all given", false, false, false, false, {}},
        {"no mutex", true, false, false, false, C::FE_00103},
        {"identity missing, others too", false, true, true, true, C::VFE_00499},
        {"error record missing", false, false, true, true, C::VFE_00500},
        {"run number missing", false, false, false, true, C::VFE_00501},
    };
    for (bool bListener : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bListener ? ", listener" : ""));
            auto comp = Make(bListener);
            if (c.bNoIdentity) comp->ti = nullptr;
            if (c.bNoError) comp->te = nullptr;
            if (c.bNoXrn) comp->xrn = std::nullopt;
            vlogapi::ReportCapture cap;
            comp->_SetUpPcEH(c.bNoMutex ? nullptr : ma_);
            if (c.code) {
                const auto codes = testsupport::Codes(cap);
                ASSERT_EQ(codes.size(), 1u);
                EXPECT_EQ(codes[0], *c.code);
                // A failed set-up leaves the handler in the state it had before, where nullopt
                // means that it is not set up, as opposed to false for a handler that does not
                // listen.
                EXPECT_EQ(comp->_isForeignErrorListener(), std::nullopt);
                continue;
            }
            EXPECT_TRUE(testsupport::Codes(cap).empty());
            EXPECT_EQ(comp->_isForeignErrorListener(), bListener);
            const std::string t = comp->ToString();
            // The dash after "own=" stands for no own error. The foreign part depends on the
            // table, so it appears for listeners only, even while the table is empty.
            EXPECT_EQ(t.rfind("PcErrorHandler(Worker_1): own=-", 0), 0u) << t;
            EXPECT_EQ(t.find(", foreign=") != std::string::npos, bListener) << t;
        }
    }
}

// The first set-up stays: its table keeps the pending foreign entry.
TEST_F(PcErrorHandlerTest, SecondSetUpIsRefused) {
    auto c = MakeComponent(true);
    auto fe = Entry(2, true, I::eByFatalError);
    ASSERT_TRUE(c->_AddError(fe));
    // The swapped identity does not listen, so if the second set-up took effect, the handler would
    // lose its table and the entry filed above.
    c->ti = Identity(false);
    {
        vlogapi::ReportCapture cap;
        c->_SetUpPcEH(Mutex::Create());
        EXPECT_EQ(testsupport::Codes(cap), std::vector<C>{C::VFE_00498});
    }
    // Puts back the first identity; ids_.front() is the one Make() created for this component,
    // ahead of that of its error record.
    c->ti = ids_.front();
    c->stored = std::make_shared<FFEList>();
    EXPECT_EQ(c->_ProcErrors(), X::Cancel());
    ASSERT_EQ(c->calls.size(), 1u);
    EXPECT_EQ(c->calls[0].id, CB::eProcessObservedForeignFatalErrors);
    // The entry filed before the refused set-up is still handed over, which proves that the table
    // was neither replaced nor emptied.
    EXPECT_EQ(c->calls[0].lst, FFEList{fe});
    EXPECT_FALSE(fe->isInvalid());
}

TEST_F(PcErrorHandlerTest, FilingOutcomes) {
    auto own = MakeComponent(false);
    auto lsn = MakeComponent(true);
    auto first = Entry(kMe, false, I::eByUserError);
    auto invalid = Entry(kMe, false, I::eByUserError);
    // Cleaned up before filing, so the handler meets an entry that is already invalid.
    invalid->CleanUp();
    auto linked = Entry(kMe, false, I::eNIByFrcLinkage);
    auto plain = LogItem::Create(ELogType::INF, {.taskID_ = kMe, .shortMsg_ = "info"});
    auto foreign = Entry(2, true, I::eByFatalError);
    struct Case {
        const char* name;
        std::shared_ptr<Component> comp;
        std::shared_ptr<LogItem> item;
        bool bRes;
        std::vector<C> codes;
    };
    // The rows build on each other and must keep their order: "same entry again" and "other entry
    // while pending" need first to be held already. True means that nothing is left to do, so it
    // also covers invalid entries, entries without error impact and duplicates. A foreign
    // duplicate returns true as well, but the table still reports it.
    const Case cases[] = {
        {"no error log", own, plain, false, {}},
        {"null", own, nullptr, false, {}},
        {"invalid", own, invalid, true, {}},
        {"no error impact (linkage)", own, linked, true, {}},
        {"first own entry", own, first, true, {}},
        {"same entry again", own, first, true, {}},
        {"other entry while pending", own, Entry(kMe, true, I::eByFatalError), false, {}},
        {"foreign without table", own, foreign, false, {C::VFE_00502}},
        {"foreign with table", lsn, foreign, true, {}},
        {"foreign duplicate", lsn, foreign, true, {C::VFE_00514}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        EXPECT_EQ(c.comp->_AddError(c.item), c.bRes);
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
    }
    EXPECT_EQ(own->_curOwnError(), first);
    // With a linkage impact the entry no longer shows as the own current error of the handler,
    // although nobody removed it.
    first->_UpdateErrorImpact(I::eNIByFrcLinkageDueAbortCmd);
    EXPECT_EQ(own->_curOwnError(), nullptr);

    // An ordinary exception of a filing step is reported; a host request passes.
    own->bThrow = true;
    {
        vlogapi::ReportCapture cap;
        // The exception comes out of taskIdentity() during filing. The handler turns it into false
        // and one report, so the filing caller never sees it.
        EXPECT_FALSE(own->_AddError(Entry(kMe, false, I::eByUserError)));
        EXPECT_EQ(testsupport::Codes(cap), std::vector<C>{C::VFE_00968});
    }
    own->bThrow = false;
    own->bThrowExit = true;
    EXPECT_THROW((void)own->_AddError(Entry(kMe, false, I::eByUserError)), SystemExit);
    // Reset before the test ends, because TearDown() still calls CleanUp() on this component.
    own->bThrowExit = false;
    // Made directly and not through Entry(), so TearDown() does not know about it.
    plain->CleanUp();
}

TEST_F(PcErrorHandlerTest, TextAndCleanUp) {
    auto c = MakeComponent(true);
    auto mine = Entry(kMe, false, I::eByUserError);
    auto fe = Entry(2, true, I::eByFatalError);
    ASSERT_TRUE(c->_AddError(mine));
    ASSERT_TRUE(c->_AddError(fe));
    const std::string t = c->ToString();
    EXPECT_EQ(t.find("own=-"), std::string::npos) << t;
    EXPECT_NE(t.find("own=PcErrorBin[1]"), std::string::npos) << t;
    EXPECT_NE(t.find(", foreign=1:1"), std::string::npos) << t;

    c->CleanUp();
    // Cleaning up the handler also invalidates the entries in its bin and its table, although the
    // test still holds pointers to them.
    EXPECT_TRUE(mine->isInvalid());
    EXPECT_TRUE(fe->isInvalid());
    EXPECT_EQ(c->_isForeignErrorListener(), std::nullopt);
    EXPECT_FALSE(c->_PcIsLcDelegateSet());
    EXPECT_EQ(c->ToString(), "");
    EXPECT_FALSE(c->_AddError(Entry(kMe, false, I::eByUserError)));
    // Taking the mutex without waiting works only if the clean-up has neither kept it locked nor
    // cleaned it up. It belongs to the component, not to the handler.
    ASSERT_TRUE(ma_->TakeNowait());  // the component's mutex is untouched
    EXPECT_TRUE(ma_->Give());
    c->CleanUp();
}

TEST_F(PcErrorHandlerTest, UnexpectedCall) {
    struct Case {
        const char* name;
        bool bNoDelegate, bAborting, bShutdown;
        const char* line;
    };
    // Each row raises one flag of the printed line. The text is compared exactly, including the
    // spelling True and False and the final newline.
    const Case cases[] = {
        {"no delegate", true, false, false,
         "[EHdl][Worker_1] _bInvalidBadge=False, _bInvalidPxy=True, _bAborting=False, _bPxyUnavailable=False\n"},
        {"aborting", false, true, false,
         "[EHdl][Worker_1] _bInvalidBadge=False, _bInvalidPxy=False, _bAborting=True, _bPxyUnavailable=False\n"},
        {"delegate shutting down", false, false, true,
         "[EHdl][Worker_1] _bInvalidBadge=False, _bInvalidPxy=False, _bAborting=False, _bPxyUnavailable=True\n"},
    };
    for (bool bBase : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bBase ? ", base hook" : ""));
            auto comp = MakeComponent(false);
            comp->bBaseHook = bBase;
            if (c.bNoDelegate) comp->_PcSetLcDelegate(nullptr, true);
            comp->bAborting = c.bAborting;
            delegate_->bShutdown = c.bShutdown;
            vlogapi::ReportCapture cap;
            // The diagnostic line goes to standard output, so it is captured around the call.
            // GoogleTest allows one capture at a time, so it has to be fetched before anything can
            // leave the test.
            testing::internal::CaptureStdout();
            const X res = comp->_ProcErrors();
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
            // Reset right after the call, since the following cases use the same delegate.
            delegate_->bShutdown = false;
            const auto codes = testsupport::Codes(cap);
            ASSERT_GE(codes.size(), 1u);
            EXPECT_EQ(codes.front(), C::VFE_00488);
            EXPECT_TRUE(cap.Has(C::FE_00025));  // no log manager: reported instead of created
            // The hook of the component decides the result. The base hook answers X::Abort() and
            // adds VFE_00487 as the last report, after the VFE_00488 that opens the sequence in
            // both modes.
            if (bBase) {
                EXPECT_EQ(res, X::Abort());
                EXPECT_EQ(codes.back(), C::VFE_00487);
            } else {
                EXPECT_EQ(res, X::Cancel());
                ASSERT_EQ(comp->calls.size(), 1u);
                EXPECT_EQ(comp->calls[0].id, CB::eAbortTaskDueToUnexpectedCall);
                // The cause is the call itself and not an error, and nothing was filed, so no
                // entry is passed.
                EXPECT_EQ(comp->calls[0].cur, nullptr);
            }
        }
    }
}

TEST_F(PcErrorHandlerTest, OwnErrors) {
    struct Case {
        const char* name;
        ETaskType type;
        bool bFatal;
        I impact;
        bool bLcFailure;
        std::optional<CB> cb;  // none: the state command
    };
    // A user error alone does not interrupt the task. A fatal or abort impact calls a hook that
    // depends on the task type, unless the delegate already reports a life-cycle failure; then the
    // same fatal error gives only the state command.
    const Case cases[] = {
        {"nothing filed", ETaskType::eCoreTask, false, I::eNoImpact, false, {}},
        {"user error", ETaskType::eCoreTask, false, I::eByUserError, false, {}},
        {"fatal, other task", ETaskType::eCoreTask, true, I::eByFatalError, false, CB::eAbortTaskDueToLcFailure},
        {"abort cmd, other task", ETaskType::eCoreTask, true, I::eByAbortCmd, false, CB::eAbortTaskDueToLcFailure},
        {"fatal, root", ETaskType::eFwRootTask, true, I::eByFatalError, false, CB::eProcessFwRootLcFailure},
        {"life-cycle failure", ETaskType::eCoreTask, true, I::eByFatalError, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto comp = MakeComponent(false, c.type);
        auto e = Entry(kMe, c.bFatal, c.impact);
        // In the "nothing filed" row the entry exists but is not filed, which keeps the handler
        // empty.
        if (c.impact != I::eNoImpact) {
            ASSERT_TRUE(comp->_AddError(e));
        }
        delegate_->bFailure = c.bLcFailure;
        vlogapi::ReportCapture cap;
        const X res = comp->_ProcErrors();
        delegate_->bFailure = false;
        EXPECT_TRUE(testsupport::Codes(cap).empty());
        if (!c.cb) {
            EXPECT_EQ(res, X::Continue());
            EXPECT_TRUE(comp->calls.empty());
        } else {
            EXPECT_EQ(res, X::Cancel());
            ASSERT_EQ(comp->calls.size(), 1u);
            EXPECT_EQ(comp->calls[0].id, *c.cb);
            EXPECT_EQ(comp->calls[0].cur, e);
            EXPECT_EQ(comp->calls[0].ownInHook, e);
        }
        if (c.impact != I::eNoImpact) {
            // Processing only reads the own error and does not use it up, so the entry is still
            // there for the next call.
            EXPECT_EQ(comp->_curOwnError(), e);  // still pending
        }
    }
}

// The life-cycle failure state is asked only where its answer decides: with
// an error held and an expected call; the answers stay those of a full look.
TEST_F(PcErrorHandlerTest, FailureStateAskedOnlyWithAnErrorHeld) {
    struct Case {
        const char* name;
        bool bFatal;
        bool bAborting;
        bool bLcFailure;
        int nAsks;
        bool bHook;
    };
    // In the "nothing held" rows bLcFailure is true, yet the delegate is not asked. An unexpected
    // call, here through aborting, also ends before the question, even with a fatal error held;
    // that leaves one ask in the two rows with an error and an expected call.
    const Case cases[] = {
        {"nothing held", false, false, true, 0, false},
        {"nothing held, aborting", false, true, true, 0, true},
        {"fatal held, aborting", true, true, false, 0, true},
        {"fatal held", true, false, false, 1, true},
        {"fatal held, life-cycle failure", true, false, true, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto comp = MakeComponent(false);
        if (c.bFatal) {
            ASSERT_TRUE(comp->_AddError(Entry(kMe, true, I::eByFatalError)));
        }
        comp->bAborting = c.bAborting;
        delegate_->bFailure = c.bLcFailure;
        // Zeroed just before processing, because the delegate is shared and its count would carry
        // over from earlier rows.
        delegate_->nFailureAsks = 0;
        vlogapi::ReportCapture cap;
        // The aborting rows print the diagnostic line; it is captured only to keep it out of the
        // test output.
        testing::internal::CaptureStdout();
        const X res = comp->_ProcErrors();
        (void)testing::internal::GetCapturedStdout();
        delegate_->bFailure = false;
        EXPECT_EQ(delegate_->nFailureAsks.load(), c.nAsks);
        EXPECT_EQ(res, c.bHook ? X::Cancel() : X::Continue());
        EXPECT_EQ(comp->calls.size(), c.bHook ? 1u : 0u);
    }
}

// What the caller's step proved just before is not asked again: the facts'
// delegate is used, also when the component has lost its own since.
TEST_F(PcErrorHandlerTest, StepFactsAreNotAskedAgain) {
    struct Case {
        const char* name;
        bool bNotAborting, bDg, bNotShutdown, bUnsetOwn;
        int nAborting, nShutdown;
        bool bUnexpected;
        bool bHeld = false;  // the delegate is named as a share the caller holds
    };
    // Each fact saves exactly its own question. Naming the delegate without bNotShutdown still
    // asks it once. With the own delegate unset and no facts there is no one to ask about
    // shutdown, so the count is 0 and the call is unexpected.
    const Case cases[] = {
        {"no facts", false, false, false, false, 1, 1, false},
        {"not aborting", true, false, false, false, 0, 1, false},
        {"delegate only", false, true, false, false, 1, 1, false},
        {"all", true, true, true, false, 0, 0, false},
        {"all, own delegate unset since", true, true, true, true, 0, 0, false},
        {"no facts, own delegate unset", false, false, false, true, 1, 0, true},
        {"all, as the caller's held share", true, true, true, true, 0, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto comp = MakeComponent(false);
        if (c.bUnsetOwn) comp->_PcSetLcDelegate(nullptr, true);
        // Must be a named variable that outlives the call, since pHeld stores its address and not
        // a share of its own.
        const LcDelegateClient::DelegatePtr held = delegate_;
        PcErrorHandler::StepFacts f{.bNotAborting = c.bNotAborting,
                                    .lc = {.dg = c.bDg && !c.bHeld ? delegate_ : nullptr,
                                           .pHeld = c.bDg && c.bHeld ? &held : nullptr,
                                           .bNotShutdown = c.bNotShutdown},
                                    .stateCmd = std::nullopt};
        delegate_->nShutdownAsks = 0;
        vlogapi::ReportCapture cap;
        testing::internal::CaptureStdout();
        const X res = comp->_ProcErrors(false, &f);
        const std::string out = testing::internal::GetCapturedStdout();
        // The component is new in each row, so its counter starts at 0 and needs no reset, unlike
        // that of the shared delegate.
        EXPECT_EQ(comp->nAbortingAsks, c.nAborting);
        EXPECT_EQ(delegate_->nShutdownAsks.load(), c.nShutdown);
        EXPECT_EQ(!out.empty(), c.bUnexpected);
        EXPECT_EQ(res, c.bUnexpected ? X::Cancel() : X::Continue());
    }
}

// With nothing held or filed, the state command the caller's reads found is
// the answer (the component's state is not read again); without one, the state's.
TEST_F(PcErrorHandlerTest, StepFactsStateCommandAnswersWhenNothingIsHeld) {
    struct Case {
        const char* name;
        std::optional<X> stateCmd;
        X want;
    };
    // X::Stop() is chosen because the running view would give Continue, so a Stop in the result
    // can only come from the facts.
    const std::vector<Case> cases = {
        {"handed over", X::Stop(), X::Stop()},
        {"none handed over", std::nullopt, X::Continue()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto comp = MakeComponent(false);
        PcErrorHandler::StepFacts f{.bNotAborting = true, .lc = {}, .stateCmd = c.stateCmd};
        EXPECT_EQ(comp->_ProcErrors(false, &f), c.want);
    }
}

// Without an identity the call is unexpected, whether or not an error is held,
// also when the identity went away after its presence was seen.
TEST_F(PcErrorHandlerTest, IdentityMissingIsAnUnexpectedCall) {
    struct Case {
        const char* name;
        std::optional<bool> hasTi;  // what the presence check answers
        bool bTi;                   // what taskIdentity() gives
        bool bHeld;                 // an own fatal error is held
        bool bUnexpected;
    };
    // The third row is the subtle one: the presence check says yes, the fetch then gives null, and
    // the handler must still treat the call as unexpected instead of handling the held fatal
    // error.
    const Case cases[] = {
        {"no identity, nothing held", std::nullopt, false, false, true},
        {"no identity, error held", std::nullopt, false, true, true},
        {"identity gone after the check, error held", true, false, true, true},
        {"identity, error held", std::nullopt, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto comp = MakeComponent(false);
        if (c.bHeld) {
            ASSERT_TRUE(comp->_AddError(Entry(kMe, true, I::eByFatalError)));
        }
        // Removed only now, because set-up needs the identity and filing reads it too.
        if (!c.bTi) comp->ti = nullptr;
        comp->hasTi = c.hasTi;
        vlogapi::ReportCapture cap;
        testing::internal::CaptureStdout();
        const X res = comp->_ProcErrors();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("_bInvalidBadge=True") != std::string::npos, c.bUnexpected);
        // The condition is the whole "or": a held error or an unexpected call each lead to a hook
        // and so to Cancel. Which hook it was is told by the recorded ID below.
        EXPECT_EQ(res, c.bHeld || c.bUnexpected ? X::Cancel() : X::Continue());
        ASSERT_EQ(comp->calls.size(), c.bHeld || c.bUnexpected ? 1u : 0u);
        if (!comp->calls.empty()) {
            EXPECT_EQ(comp->calls[0].id,
                      c.bUnexpected ? CB::eAbortTaskDueToUnexpectedCall : CB::eAbortTaskDueToLcFailure);
        }
    }
}

TEST_F(PcErrorHandlerTest, ForeignErrors) {
    // Own fatal error and pending foreign ones: only the own one is handled.
    {
        auto comp = MakeComponent(true);
        // An empty list object is needed for the second half, where foreign processing would
        // otherwise be refused for lack of a list.
        comp->stored = std::make_shared<FFEList>();
        auto mine = Entry(kMe, true, I::eByFatalError);
        auto fe = Entry(2, true, I::eByFatalError);
        ASSERT_TRUE(comp->_AddError(mine));
        ASSERT_TRUE(comp->_AddError(fe));
        EXPECT_EQ(comp->_ProcErrors(), X::Cancel());
        ASSERT_EQ(comp->calls.size(), 1u);
        EXPECT_EQ(comp->calls[0].id, CB::eAbortTaskDueToLcFailure);
        comp->calls.clear();
        // Passing true asks for the foreign errors, so the own fatal error, still pending, is
        // passed over and the list with fe is handed to the hook.
        EXPECT_EQ(comp->_ProcErrors(true), X::Cancel());
        ASSERT_EQ(comp->calls.size(), 1u);
        EXPECT_EQ(comp->calls[0].id, CB::eProcessObservedForeignFatalErrors);
        EXPECT_EQ(comp->calls[0].lst, FFEList{fe});
    }
    // Foreign processing refused.
    {
        auto comp = MakeComponent(false);
        // This component does not listen and has no table. Asking it for foreign processing is
        // refused with VFE_00489, even though an own error is held.
        ASSERT_TRUE(comp->_AddError(Entry(kMe, false, I::eByUserError)));
        vlogapi::ReportCapture cap;
        EXPECT_EQ(comp->_ProcErrors(true), X::Abort());
        EXPECT_EQ(testsupport::Codes(cap), std::vector<C>{C::VFE_00489});
    }
    {
        // The stored list is left null here. The pending foreign entry leads into foreign
        // processing without any own error, and this stops with VFE_00490 before the hook.
        auto comp = MakeComponent(true);
        ASSERT_TRUE(comp->_AddError(Entry(2, true, I::eByFatalError)));
        vlogapi::ReportCapture cap;
        EXPECT_EQ(comp->_ProcErrors(), X::Abort());
        EXPECT_EQ(testsupport::Codes(cap), std::vector<C>{C::VFE_00490});
        EXPECT_TRUE(comp->calls.empty());
    }
}

// The hand-over and its same-set test: pending entries P (filed foreign
// entries) against the component's stored list S.
TEST_F(PcErrorHandlerTest, ForeignHandOver) {
    struct Case {
        const char* name;
        int nPending;         // foreign entries filed (tasks 2, 3, ...)
        std::vector<int> st;  // stored: index into the filed entries, -1 another entry
        int resolveStored;    // index into st resolved before processing, -1 none
        bool bUpdateEmpties;  // the component's update empties S
        bool bHook;           // else the state command
        bool bStoredCleared;
        bool bListNone;  // hook without a list
    };
    // The hook is skipped when stored and pending entries are the same set. Order does not count:
    // stored {1, 0} equals filed {0, 1}. A differing count, a differing unique ID or a stored
    // entry that is resolved makes the sets differ; the stored list is then emptied and the
    // pending list handed over.
    const Case cases[] = {
        {"same set", 2, {1, 0}, -1, false, false, false, false},
        {"stored entry resolved", 2, {0, 1}, 1, false, true, true, false},
        {"other unique ID", 2, {0, -1}, -1, false, true, true, false},
        {"other count", 2, {0}, -1, false, true, true, false},
        {"stored list empty", 1, {}, -1, false, true, false, false},
        {"nothing pending, stored kept", 0, {-1}, -1, false, true, true, true},
        {"nothing pending, update empties", 0, {-1}, -1, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto comp = MakeComponent(true);
        std::vector<std::shared_ptr<ErrLog>> filed;
        for (int i = 0; i < c.nPending; ++i) {
            filed.push_back(Entry(2 + i, true, I::eByFatalError));
            ASSERT_TRUE(comp->_AddError(filed.back()));
        }
        comp->stored = std::make_shared<FFEList>();
        // Index -1 gives a new entry of task 9. It has a unique ID that none of the filed entries
        // has, so the lists differ even when their lengths agree.
        for (int i : c.st) comp->stored->push_back(i < 0 ? Entry(9, true, I::eByFatalError) : filed[i]);
        if (c.resolveStored >= 0) {
            // Still pending for the table, resolved for the stored copy: a clone stands in.
            auto clone = std::dynamic_pointer_cast<ErrLog>((*comp->stored)[c.resolveStored]->Clone());
            entries_.push_back(clone);
            clone->_UpdateErrorImpact(I::eNIByOwnerCondition);
            (*comp->stored)[c.resolveStored] = clone;
        }
        // Captures a raw pointer, because a shared one stored inside the component would keep the
        // component alive through itself.
        if (c.bUpdateEmpties) comp->onUpdate = [p = comp.get()] { p->stored->clear(); };
        // A copy taken beforehand, as the handler may empty the shared list during processing.
        const FFEList storedBefore = *comp->stored;
        // With nothing pending, foreign processing is reached through an own error.
        if (c.nPending == 0) {
            ASSERT_TRUE(comp->_AddError(Entry(kMe, false, I::eByUserError)));
        }
        // With nothing pending the foreign processing is requested explicitly; in the other rows
        // the pending entries lead there by themselves.
        const X res = comp->_ProcErrors(c.nPending == 0);
        if (!c.bHook) {
            EXPECT_EQ(res, X::Continue());
            EXPECT_TRUE(comp->calls.empty());
        } else {
            EXPECT_EQ(res, X::Cancel());
            ASSERT_EQ(comp->calls.size(), 1u);
            EXPECT_EQ(comp->calls[0].id, CB::eProcessObservedForeignFatalErrors);
            // With nothing pending but something stored, the hook still runs, without a list, so
            // the component learns that its stored errors are gone. If the update has already
            // emptied the store, both sides are empty and no hook is needed.
            if (c.bListNone) {
                EXPECT_EQ(comp->calls[0].lst, std::nullopt);
            } else {
                EXPECT_EQ(comp->calls[0].lst, filed);
            }
        }
        // The row with an empty stored list falls to the comparison below, since it has nothing to
        // clear. The row whose update empties the list checks neither, as the change there comes
        // from the component.
        if (c.bStoredCleared) {
            EXPECT_TRUE(comp->stored->empty());
        } else if (!c.bUpdateEmpties) {
            EXPECT_EQ(*comp->stored, storedBefore);
        }
    }
}

// The hook runs with the API mutex given back: another thread takes it and
// processes meanwhile. That processing leaves the hand-over under way alone.
TEST_F(PcErrorHandlerTest, HookRunsOutsideTheApiMutex) {
    testsupport::RunWithTimeLimit(20s, [&] {
        auto comp = MakeComponent(true);
        comp->stored = std::make_shared<FFEList>();
        auto fe = Entry(2, true, I::eByFatalError);
        ASSERT_TRUE(comp->_AddError(fe));
        std::optional<X> other;
        bool bFirst = true;
        comp->onHook = [&] {
            // std::exchange gives true once and false afterwards, so only the first hook call
            // starts a thread. The later processing on the main thread runs the hook too and must
            // return at once.
            if (!std::exchange(bFirst, false)) return;
            // A separate thread is needed, because only another thread can show that the mutex was
            // really given back and not just taken again by its holder.
            std::thread th([&] {
                { std::lock_guard lk(*ma_); }
                other = comp->_ProcErrors(true);
            });
            // Joined inside the hook, so the nested processing ends while the first hand-over is
            // still under way. If the mutex were held, this would block until the time limit
            // strikes.
            th.join();
        };
        EXPECT_EQ(comp->_ProcErrors(true), X::Cancel());
        // The nested call finds the hand-over running, calls no hook and returns the state
        // command; the single recorded call confirms it.
        EXPECT_EQ(other, X::Continue());
        ASSERT_EQ(comp->calls.size(), 1u);
        EXPECT_EQ(comp->calls[0].lst, FFEList{fe});
        // Once through the hook, the next processing hands over again.
        EXPECT_EQ(comp->_ProcErrors(true), X::Cancel());
        // This hook never puts the entries into the stored list, so the pending entry still
        // differs from it and is handed over a second time.
        EXPECT_EQ(comp->calls.size(), 2u);
    });
}

// A framework exception raised in the given task.
struct TaskXcp : TavException {
    TaskXcp(ETavXcpType t_, std::optional<std::int64_t> tid_) : TavException(t_, "x"), tid(tid_) {}
    std::optional<std::int64_t> _taskID() const override { return tid; }
    std::optional<std::int64_t> tid;
};

TEST_F(PcErrorHandlerTest, UnhandledExceptions) {
    auto logXcp = [&](std::int64_t tid_, std::int64_t uid_) {
        auto x = LogXcpFatal::Create({.errCode_ = -10007, .taskID_ = tid_, .shortMsg_ = "fatal"});
        // The unique ID is forced on the enclosed entry, so a case can make it equal to or
        // different from that of the filed own error.
        x->_enclosedFatalEntry()->_Adapt({.uniqueID_ = uid_});
        return x;
    };
    const TavXcpRootBase root("root only");
    const TavException internal(ETavXcpType::eInternalErrorException, "internal");
    const XTaskXcpBase task(std::make_shared<XTaskXcpImpl>(XTaskXcpImpl::Args{.uid_ = 77}));
    const TavBaseException wrapped(AnyXcp(std::make_exception_ptr(std::runtime_error("caught"))), std::nullopt, kMe);
    const TaskXcp dieOwn(ETavXcpType::eDieException, kMe);
    auto logOther = logXcp(2, 500);

    struct Case {
        const char* name;
        const std::exception* xcp;
        std::shared_ptr<ErrLog> own;  // own current error filed first
        std::int64_t ownUID;          // set on the log exception of the own task, when used
        bool bRes;
        std::vector<C> codes;
    };
    auto user = Entry(kMe, false, I::eByUserError);
    auto fatal = Entry(kMe, true, I::eByFatalError);
    // Carries the unique ID of user, so the handler recognises it as the error it already holds;
    // the next one, with 999, matches neither user nor fatal.
    auto logOwnSame = logXcp(kMe, *user->uniqueID());
    auto logOwnOther = logXcp(kMe, 999);
    // Only the wrapped base exception of the own task is taken over and returns true. False does
    // not always mean a problem: an exception of the error already held, or one that arrives when
    // a fatal error is held, is turned down without a report. Only a non-fatal own error that does
    // not match brings VFE_00497.
    const Case cases[] = {
        {"no framework exception", nullptr, nullptr, 0, false, {C::VFE_00491}},
        {"root only", &root, nullptr, 0, false, {C::VFE_00492}},
        {"other framework exception", &internal, nullptr, 0, false, {C::VFE_00493}},
        {"task exception without entry", &task, nullptr, 0, false, {C::VFE_00494}},
        {"wrapped base exception", &wrapped, nullptr, 0, true, {}},
        {"log exception of another task", logOther.get(), nullptr, 0, false, {C::VFE_00495}},
        {"die exception, no own error", &dieOwn, nullptr, 0, false, {C::VFE_00496}},
        {"log exception of the own error", logOwnSame.get(), user, 0, false, {}},
        {"own error is another, not fatal", logOwnOther.get(), user, 0, false, {C::VFE_00497}},
        {"own error is another, fatal", logOwnOther.get(), fatal, 0, false, {}},
    };
    const std::runtime_error plain("plain");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The components are not cleaned up within the loop, and must not be: user is filed in two
        // rows, and cleaning up the first component would invalidate it before the second.
        auto comp = MakeComponent(false);
        if (c.own) {
            ASSERT_TRUE(comp->_AddError(c.own));
        }
        vlogapi::ReportCapture cap;
        EXPECT_EQ(comp->_ProcUnhandledXcp(c.xcp ? *c.xcp : plain), c.bRes);
        if (c.bRes) {
            // Other reports are allowed when the exception is taken over, but VFE_00436 must not
            // be among them.
            for (auto code : testsupport::Codes(cap)) EXPECT_NE(code, C::VFE_00436);
        } else {
            EXPECT_EQ(testsupport::Codes(cap), c.codes);
        }
        // Handling an exception at most files an entry; reacting to it is left to a later
        // processing call, so no hook may run here.
        EXPECT_TRUE(comp->calls.empty());
    }
    // These are not made through Entry(), so the fixture does not release them.
    for (auto& x : {logOther, logOwnSame, logOwnOther}) x->CleanUp();
}

// Filing, processing and text form on other threads while the handler is cleaned up.
TEST_F(PcErrorHandlerTest, FilingAgainstCleanUp) {
    testsupport::RunWithTimeLimit(60s, [&] {
        for (int round = 0; round < 20; ++round) {
            auto comp = MakeComponent(true);
            comp->stored = std::make_shared<FFEList>();
            std::vector<std::shared_ptr<ErrLog>> es;
            // Odd indices give own entries, even ones entries of tasks 2 to 4, and each fourth is
            // a fatal log: 0 is task 2 and fatal, 1 is own, 2 is task 4 and not fatal, 4 is task 3
            // and fatal. All have the fatal impact.
            for (int i = 0; i < 40; ++i) es.push_back(Entry(i % 2 ? kMe : 2 + i % 3, i % 4 == 0, I::eByFatalError));
            vlogapi::ReportCapture cap;
            // The filer and the reader add 40 steps each, so the 30 the cleaner waits for are
            // always reached, with much of the work still to come.
            std::atomic<int> done{0};
            std::thread filer([&] {
                for (auto& e : es) {
                    (void)comp->_AddError(e);
                    ++done;
                }
            });
            std::thread reader([&] {
                for (int i = 0; i < 40; ++i) {
                    (void)comp->ToString();
                    (void)comp->_curOwnError();
                    ++done;
                }
            });
            std::thread processor([&] {
                // Alternates between foreign and normal processing. This is the only thread that
                // runs the hook, which matters because the component appends to calls without a
                // lock.
                for (int i = 0; i < 20; ++i) (void)comp->_ProcErrors(i % 2 == 0);
            });
            std::thread cleaner([&] {
                while (done.load() < 30) std::this_thread::yield();
                comp->CleanUp();
            });
            filer.join();
            reader.join();
            processor.join();
            cleaner.join();
            // Whatever the interleaving was, the handler ends as if never set up: no listener
            // state, and processing answers X::Abort().
            EXPECT_EQ(comp->_isForeignErrorListener(), std::nullopt);
            EXPECT_EQ(comp->_ProcErrors(), X::Abort());
        }
    });
}

}  // namespace
}  // namespace trte
