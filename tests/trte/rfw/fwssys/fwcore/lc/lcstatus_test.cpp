/*
 * Exercises the life-cycle status LcStatus together with its flag-mask helpers, the conversion of
 * components to requests, and FrcRecMgr, the list of failure records. Most status tests send
 * requests through _SetLcStatus, often as a Step given to Apply, and then compare the queries, the
 * mask in the text form, the records and the state pushed to LcFailure. LcFailure, the log
 * configuration and the VSystemExit switch are shared by all tests, so the fixture sets them
 * before a test and puts them back afterwards. That switch decides how a refusal shows: as an
 * error code caught by ReportCapture, or as a thrown VSystemExit that carries the text. Task
 * doubles and extra threads settle which reporter a record belongs to.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcstatus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/deferredstacks.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using F = ELcStatusFlag;
using Q = ELcStatusTransReq;
using C = ELcCompID;
using testsupport::Codes;
using vlogapi::ReportCapture;

// Given to Create and again to CleanUpByOwnerRequest. A clean-up with another value leaves the
// status as it is, which CleanedUpStatusAnswersFixedValues checks with kPass + 1.
constexpr std::int64_t kPass = 4711;
constexpr std::int64_t kCode = -10123;

// Takes raw bits on the right, so that expected masks can be written with numbers, as in m |
// 524288.
F operator|(F a_, std::uint32_t b_) { return static_cast<F>(static_cast<std::uint32_t>(a_) | b_); }
F Val(std::uint32_t v_) { return static_cast<F>(v_); }

// A task double: valid until `validCalls` answers of its validity are used up
// (-1: always valid).
class TaskDouble : public AbsCoreTask {
public:
    static std::shared_ptr<TaskDouble> Make(ETaskType type_, PyThreadPtr thr_, std::int64_t tid_ = 1005,
                                            int validCalls_ = -1) {
        auto t = std::make_shared<TaskDouble>();
        t->validLeft = validCalls_;
        // The host thread set here is what records are matched by, so tests pass either the
        // current thread or one created under another name.
        t->_dHThrd(std::move(thr_));
        t->_tskBadge(std::make_shared<TaskIdentity>(TaskIdentityArgs{
            .taskName_ = "Worker_" + std::to_string(tid_), .taskID_ = tid_, .taskType_ = type_, .threadNID_ = 4242}));
        return t;
    }
    // Each call uses up one valid answer. With validCalls_ 1, the first call reads 1, stores 0 and
    // returns false, since left still holds 1; the second reads 0 and returns true. A failed
    // exchange reloads left, so two threads cannot spend the same answer. A negative count returns
    // early and is not counted down.
    bool _isInvalid() const override {
        int left = validLeft.load();
        if (left < 0) return false;
        while (left > 0 && !validLeft.compare_exchange_weak(left, left - 1)) {
        }
        return left <= 0;
    }
    // Mutable because the const _isInvalid counts it down, and atomic because tests hand tasks to
    // other threads.
    mutable std::atomic<int> validLeft{-1};
};

// Opens the pre-check for the mapping table.
class TestStatus : public LcStatus {
public:
    using LcStatus::HelperD_;
    using LcStatus::LcStatus;
    using LcStatus::Req_;
};

// The foreign-error flag of a view, read through a member pointer.
struct FfePeek : LcFailureView {
    // The pointer has the type of a member of the base that declares _isFFE, so it can be applied
    // to any LcFailureView without a cast to FfePeek. Forming it through the derived name is what
    // the language asks for when a base member is protected.
    static bool Of(const LcFailureView* v_) { return (v_->*(&FfePeek::_isFFE))(); }
};

class LcStatusTest : public ::testing::Test {
protected:
    // LcFailure is reset before it gets the new history, so nothing pushed by an earlier test is
    // left in it. Release mode must be off because Mask reads the mask from the text form, and the
    // release form does not show it.
    void SetUp() override {
        LcFailure::_ResetForTests();
        hist_ = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
        LcFailure::_SetLcXStatusHistory(hist_);
        vlogapi::SetVSystemExitStatus(false);
        ReleaseMode(false);
        st_ = ProtAbsSlotsObject::Create<TestStatus>(kPass);
    }
    // The switch goes back first, since a test that stopped at a failed ASSERT may have left it on
    // and a refusal would then throw here. The history is cleaned up only after LcFailure, which
    // was given it in SetUp, has been reset. The errors come last, after the status that recorded
    // them.
    void TearDown() override {
        vlogapi::SetVSystemExitStatus(false);
        st_->CleanUpByOwnerRequest(kPass);
        LcFailure::_ResetForTests();
        hist_->CleanUpByOwnerRequest(kPass);
        for (auto& e : entries_) e->_ForceCleanUp();
        LogConfig()._RestoreDefault();
    }
    // Constructing the LogConfig is what applies the value; the object itself is dropped at once.
    // TearDown undoes the change with _RestoreDefault.
    static void ReleaseMode(bool b_) { LogConfig cfg(LogConfig::Values{.bRelMode_ = b_}); }

    // A fatal error that is no clone, with an impact (none: without).
    std::shared_ptr<FatalLog> Fatal(std::optional<EErrorImpact> impact_ = EErrorImpact::eByFatalError,
                                    std::optional<std::int64_t> code_ = kCode) {
        // Every error made here is kept in entries_, so that TearDown can force its clean-up even
        // if the code under test refused it.
        auto e = FatalLog::Create(ELogType::FTL, {.errCode_ = code_, .item_ = {.shortMsg_ = "it broke"}});
        if (impact_) e->_SetErrorImpact(*impact_);
        entries_.push_back(e);
        return e;
    }
    // AddFrcRecord refuses an error that is no clone, so the list tests wrap their errors with
    // this. _SetLcStatus accepts both kinds.
    std::shared_ptr<FatalLog> CloneOf(const std::shared_ptr<FatalLog>& e_) {
        auto c = std::dynamic_pointer_cast<FatalLog>(e_->Clone());
        entries_.push_back(c);
        return c;
    }
    // The mask as the text form outside release mode shows it.
    static std::string Mask(const LcStatus& st_) {
        // Cuts out what stands between the first '[' and the first ']'. With no text at all both
        // searches give npos, b + 1 wraps to 0, and the result is an empty string rather than an
        // exception.
        const std::string t = st_._ToString(true).value_or("");
        const auto b = t.find('[');
        return t.substr(b + 1, t.find(']') - b - 1);
    }
    static std::string Hex(std::uint32_t v_) { return fmt::format("{:#x}", v_); }

    // One request as a case step.
    struct Step {
        C cid;
        // True asks for a start, false for a stop and no value for a failure. A failure also needs
        // bFatal, because the pre-check refuses one without an error and refuses a start that has
        // one.
        std::optional<bool> flag;
        bool bFatal = false;
        std::shared_ptr<AbsCoreTask> task = nullptr;
    };
    // Each fatal step gets an error of its own, so two equal steps differ in their entry but not
    // in component or reporter. The cases on repeated failures rely on that.
    bool Apply(const Step& s_) { return st_->_SetLcStatus(s_.cid, s_.flag, s_.bFatal ? Fatal() : nullptr, s_.task); }
    // A failed ASSERT_TRUE leaves this function only, so the calling test goes on after a refused
    // step. The message names the component whose step was refused.
    void ApplyAll(const std::vector<Step>& steps_) {
        for (const auto& s : steps_) ASSERT_TRUE(Apply(s)) << compactName(s.cid);
    }

    std::shared_ptr<LcXStatusHistory> hist_;
    std::shared_ptr<TestStatus> st_;
    std::vector<std::shared_ptr<FatalLog>> entries_;
};

// ---------------------------------------------------------------------------
// Flags and requests
// ---------------------------------------------------------------------------

TEST(LcStatusFlagTest, MaskOperations) {
    using namespace lcstatusflag;
    EXPECT_TRUE(IsLcIdle(LcDefaultMask()));
    EXPECT_TRUE(IsLcIdle(Val(0)));
    EXPECT_FALSE(IsLcIdle(F::ebfLcStarted));

    // One known flag alone is exclusive, and so is idle. Bit 24 is a single bit as well, yet it is
    // not accepted.
    EXPECT_TRUE(IsLcBitMaskExclusive(F::ebfIdle));
    EXPECT_TRUE(IsLcBitMaskExclusive(F::ebfLcStarted));
    EXPECT_TRUE(IsLcBitMaskExclusive(F::ebfMiscCompFailed));
    EXPECT_FALSE(IsLcBitMaskExclusive(F::ebfLcStarted | F::ebfTMgrStarted));
    EXPECT_FALSE(IsLcBitMaskExclusive(Val(1u << 24)));

    // 65535 sets bits 0 to 15 and holds no failure, while 65536 is bit 16 and does. Bit 24 counts
    // as a failure here although the exclusive check above turns it down.
    EXPECT_FALSE(IsAnyFailedBitFlagSet(Val(65535)));
    EXPECT_TRUE(IsAnyFailedBitFlagSet(F::ebfLcFailed));
    EXPECT_TRUE(IsAnyFailedBitFlagSet(F::ebfMiscCompFailed));
    EXPECT_TRUE(IsAnyFailedBitFlagSet(Val(1u << 24)));
    EXPECT_TRUE(IsAnyFailedBitFlagSet(Val(65536) | 65535));

    // Idle cannot be asked for as a flag: the answer is false even for the mask 0. IsLcIdle is the
    // call for that.
    for (auto m : {Val(0), Val(65535), Val(0xFFFFFF)}) EXPECT_FALSE(IsLcBitFlagSet(m, F::ebfIdle));
    // With several flags in the second argument one match is enough: the mask holds ebfLcStarted
    // alone, not the other two.
    EXPECT_TRUE(IsLcBitFlagSet(F::ebfLcStarted, F::ebfLcStarted | F::ebfTMgrStarted | F::ebfFwRootStarted));

    const F m = F::ebfLcStarted | F::ebfTMgrStopped;
    // Adding a flag that is set, or removing one that is not, returns the mask unchanged.
    EXPECT_EQ(AddLcBitFlag(m, F::ebfLcStarted), m);
    EXPECT_EQ(RemoveLcBitFlag(m, F::ebfFwRootStarted), m);
    // 524288 is 1 << 19. Written as a number, it pins the bit of ebfFwRootFailed, so moving the
    // flag in the enum fails here.
    EXPECT_EQ(AddLcBitFlag(m, F::ebfFwRootFailed), m | 524288);
    EXPECT_EQ(RemoveLcBitFlag(m, F::ebfLcStarted), F::ebfTMgrStopped);

    // 32768 is bit 15 and counts as Lc stopped; 256 is bit 8 and does not.
    EXPECT_TRUE(IsLcStopped(Val(32768)));
    EXPECT_FALSE(IsLcStopped(Val(256)));
    EXPECT_FALSE(IsFwCompFailed(F::ebfFwRootFailed));
    // 65537 is 65536 + 1, printed in decimal, whereas the mask inside the status text is
    // hexadecimal.
    EXPECT_EQ(ToString(Val(65537)), "65537");
}

TEST(LcStatusTransReqTest, KindsAndNames) {
    for (const auto& mem : fwenum::Members<Q>()) {
        SCOPED_TRACE(std::string(mem.name));
        // Each bool adds 0 or 1, so a sum of 1 proves that the request is of exactly one kind. A
        // sum of 0 would mean an unclassified request, and 2 an overlap.
        const int kinds = int(isStartTransitionRequest(mem.value)) + int(isStopTransitionRequest(mem.value)) +
                          int(isFailureTransitionRequest(mem.value));
        EXPECT_EQ(kinds, 1);
        EXPECT_FALSE(compactName(mem.value).empty());
    }
    EXPECT_EQ(fwenum::ToInt(Q::eLcStarted), 7311);
    EXPECT_TRUE(isStopTransitionRequest(Q::eLcStopped));
    EXPECT_EQ(fwenum::ToInt(Q::eLcStopped), 7310);
    // The text form replaces these names inside the request names.
    for (auto q : {Q::eFwSrvFailed, Q::eFwSrvStarted, Q::eFwSrvStopped}) {
        // The fwMain helper in TextForms replaces this part at the position find returns. Without
        // the part, that position would be npos and replace would throw.
        EXPECT_NE(compactName(q).find(Txt(EFwTxtID::eMisc_Shared_Name_Srv)), std::string::npos);
    }
    for (auto q : {Q::eXTaskFailed, Q::eXTaskStarted, Q::eXTaskStopped}) {
        EXPECT_NE(compactName(q).find(Txt(EFwTxtID::eMisc_Shared_Name_XTask)), std::string::npos);
    }
    for (auto id : {EFwTxtID::eMisc_Shared_Name_Main, EFwTxtID::eMisc_Shared_Name_MainXTask,
                    EFwTxtID::eMisc_Shared_Name_UThread}) {
        EXPECT_FALSE(Txt(id).empty());
    }
}

TEST(LcStatusTransReqTest, ConversionOfEveryComponent) {
    struct Case {
        std::vector<C> cids;
        Q failed, started, stopped;
    };
    const std::vector<Case> cases = {
        {{C::eLcMngr, C::eLcDMgr, C::eLcPxy}, Q::eLcFailed, Q::eLcStarted, Q::eLcStopped},
        {{C::eTMgr}, Q::eTMgrFailed, Q::eTMgrStarted, Q::eTMgrStopped},
        {{C::eFwSrv, C::eFwRoot, C::eFwDspr, C::eProcMgr, C::eFwLogRD, C::eTmrMgr},
         Q::eFwSrvFailed,
         Q::eFwSrvStarted,
         Q::eFwSrvStopped},
        {{C::eXTask, C::eUThrd, C::eMainXTask}, Q::eXTaskFailed, Q::eXTaskStarted, Q::eXTaskStopped},
        {{C::eMiscComp, C::eFwRbl, C::eUserRbl, C::eUTRbl, C::eFwThrd},
         Q::eMiscCompFailed,
         Q::eMiscCompStarted,
         Q::eMiscCompStopped},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        for (C cid : c.cids) {
            SCOPED_TRACE(compactName(cid));
            // Counts the table entries, so that a component added to the enum but not to this
            // table fails the comparison with Members below.
            ++n;
            EXPECT_EQ(ConvertFromLcCompID(cid, std::nullopt), c.failed);
            EXPECT_EQ(ConvertFromLcCompID(cid, true), c.started);
            EXPECT_EQ(ConvertFromLcCompID(cid, false), c.stopped);
        }
    }
    EXPECT_EQ(n, fwenum::Members<C>().size());
    // -7310 is the value of no component, and the conversion answers with no request instead of
    // falling back to some group.
    EXPECT_EQ(ConvertFromLcCompID(static_cast<C>(-7311 + 1), true), std::nullopt);
}

TEST(LcStatusRefusalTest, ReportByCodeOrVSystemExit) {
    vlogapi::SetVSystemExitStatus(false);
    {
        ReportCapture cap;
        // With the switch off the call returns normally. The report is fatal, but its message does
        // not contain the text handed in; that text can be checked only in the exception below.
        LcStatus::_RaiseException("the refused request");
        ASSERT_EQ(Codes(cap), std::vector{EFwErrorCode::VFE_00413});
        const auto recs = cap.Records();
        EXPECT_TRUE(recs.front().bFatal);
        EXPECT_EQ(recs.front().msg.value_or("").find("the refused request"), std::string::npos);
    }
    vlogapi::SetVSystemExitStatus(true);
    // Stays false only if the call left by an exception. Without it, a call that returned normally
    // would skip the catch block and the test would pass unnoticed.
    bool bAfter = false;
    try {
        LcStatus::_RaiseException("the refused request");
        bAfter = true;
    } catch (const VSystemExit& x) {
        EXPECT_EQ(x.message(), "the refused request");
    }
    vlogapi::SetVSystemExitStatus(false);
    EXPECT_FALSE(bAfter);
}

// ---------------------------------------------------------------------------
// Records and list
// ---------------------------------------------------------------------------

class FrcRecMgrTest : public LcStatusTest {
protected:
    // The list goes first, because the base class then forces the clean-up of the very clones its
    // records were made from.
    void TearDown() override {
        lst_.CleanUp();
        LcStatusTest::TearDown();
    }
    FrcRecMgr lst_;
};

// Runs fn_ on a thread of its own (a host thread other than the test's).
void OnOtherThread(const std::function<void()>& fn_) {
    // Joining before return lets callers capture their locals by reference. The time limit is
    // there so that a lock never released shows as a failure and not as a test that hangs.
    testsupport::RunWithTimeLimit(20s, [&] {
        std::thread t(fn_);
        t.join();
    });
}

TEST_F(FrcRecMgrTest, OwnThreadAgainstAnother) {
    const auto me = PyThread::Current();
    ASSERT_TRUE(lst_.AddFrcRecord(C::eFwRoot, CloneOf(Fatal())));
    FrcRecord* r = lst_.firstFrcRecord();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->hostThreadID(), me->uid());
    EXPECT_EQ(r->hostThreadName(), me->name());
    EXPECT_TRUE(r->isReportedByPyThread());
    EXPECT_FALSE(FfePeek::Of(r));
    // Without a task the calling thread is the reporter searched for. Component and reporter both
    // have to match, so the same thread finds nothing for eTMgr.
    EXPECT_EQ(lst_.FindFrcRecord(C::eFwRoot), r);
    EXPECT_EQ(lst_.FindFrcRecord(C::eTMgr), nullptr);

    const auto onMe = TaskDouble::Make(ETaskType::eCoreTask, me);
    OnOtherThread([&] {
        const auto other = TaskDouble::Make(ETaskType::eCoreTask, PyThread::Current());
        EXPECT_EQ(lst_.FindFrcRecord(C::eFwRoot), nullptr);
        EXPECT_EQ(lst_.FindFrcRecord(C::eFwRoot, other.get()), nullptr);
        EXPECT_TRUE(r->isReportedByPyThread());  // unchanged by a task of another thread
        // The task's host thread decides, not the thread that asks, so this search succeeds from
        // elsewhere. The match also makes the record take on the task, which is why it counts as
        // reported by a core task afterwards.
        EXPECT_EQ(lst_.FindFrcRecord(C::eFwRoot, onMe.get()), r);
    });
    EXPECT_TRUE(r->isReportedByCoreTask());
}

TEST_F(FrcRecMgrTest, CompletionByTheTaskOfTheRecordsThread) {
    const auto me = PyThread::Current();
    struct Case {
        const char* name;
        ETaskType type;
        bool bCore;
    };
    for (const Case& c :
         {Case{"core task", ETaskType::eCoreTask, true}, Case{"framework thread", ETaskType::eFwThread, false}}) {
        SCOPED_TRACE(c.name);
        // The list is shared by both cases. A record left from the first would already have its
        // task and would not start as one reported by a plain thread.
        lst_.CleanUp();
        ASSERT_TRUE(lst_.AddFrcRecord(C::eXTask, CloneOf(Fatal())));
        const auto before = lst_.firstFrcRecord()->_CloneFrcView();
        EXPECT_TRUE(before->isReportedByPyThread());

        const auto task = TaskDouble::Make(c.type, me, 77);
        // The search itself completes the record: it was added without a task, and finding it
        // through a valid task on the same host thread fills in the task's name, id and kind.
        FrcRecord* r = lst_.FindFrcRecord(C::eXTask, task.get());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->isReportedByCoreTask(), c.bCore);
        EXPECT_EQ(r->isReportedByFwThread(), !c.bCore);
        EXPECT_EQ(r->dtaskName(), "Worker_77");
        EXPECT_EQ(r->dtaskUID(), 77);
        const auto after = r->_CloneFrcView();
        EXPECT_EQ(after->isReportedByCoreTask(), c.bCore);
        EXPECT_EQ(after->dtaskUID(), 77);
        EXPECT_TRUE(before->isReportedByPyThread());  // a view is a copy
        // Cleaning up the views must leave the record alone, as the last check of the loop shows.
        before->CleanUp();
        after->CleanUp();
        EXPECT_TRUE(r->isValid());
    }
}

// The list's text of a record, made once, reads as the record's own text
// each time: its call stack put in where no deferral scope is open, left as
// a mark with its frames to each scope that takes the text; a task the
// record takes on later shows.
TEST_F(FrcRecMgrTest, ListTextMadeOnceReadsAsTheRecord) {
    const auto fe = CloneOf(Fatal());
    ASSERT_TRUE(lst_.AddFrcRecord(C::eXTask, fe));
    const FrcRecord* r = lst_.firstFrcRecord();
    const std::string own = *r->ToString();
    const std::string stack = fe->callstack().value_or("");
    // The first line of the call stack serves as a probe: present in a text, the stack was written
    // out; absent, a mark stands in its place.
    const std::string top = stack.substr(0, stack.find('\n'));
    ASSERT_FALSE(top.empty());
    ASSERT_NE(own.find(top), std::string::npos) << own;
    // The first round makes the list's text and the second reads the kept one. Both have to give
    // the same result.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lst_.ToString(), own);
        deferredstacks::Scope scope;
        const std::string text = *lst_.ToString();
        const auto marks = scope.Take();
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(text.find(top), std::string::npos) << text;
        // Putting the taken marks back into the text yields the record's own text again, so
        // deferring the stack loses nothing.
        EXPECT_EQ(deferredstacks::Resolve(text, marks), own);
        // Inside another item's text: the call stack in place, no mark.
        const deferredstacks::Level inner;
        EXPECT_EQ(lst_.ToString(), own);
        EXPECT_TRUE(scope.Take().empty());
    }
    const auto task = TaskDouble::Make(ETaskType::eCoreTask, PyThread::Current(), 77);
    ASSERT_EQ(lst_.FindFrcRecord(C::eXTask, task.get()), r);
    // The kept text was made before the record had a task, so it has to be made anew here.
    // Otherwise the task's name would be missing.
    EXPECT_NE(lst_.ToString()->find("Worker_77"), std::string::npos) << *lst_.ToString();
    EXPECT_EQ(lst_.ToString(), r->ToString());
}

// The list's text is kept for the next one: a record in the middle that a
// task completes later reads anew there, the records around it as before,
// and a list text taken earlier stays as it was taken.
TEST_F(FrcRecMgrTest, ListTextFollowsARecordCompletedInTheMiddle) {
    // Three records of one component, of which only the middle one belongs to the test's thread. A
    // task on this thread can therefore complete that one and no other.
    OnOtherThread([&] { EXPECT_TRUE(lst_.AddFrcRecord(C::eXTask, CloneOf(Fatal()))); });
    ASSERT_TRUE(lst_.AddFrcRecord(C::eXTask, CloneOf(Fatal(EErrorImpact::eByFatalError, -2))));
    OnOtherThread([&] { EXPECT_TRUE(lst_.AddFrcRecord(C::eXTask, CloneOf(Fatal(EErrorImpact::eByFatalError, -3)))); });
    const std::string before = lst_.ToString().value_or("");
    // Holds the pieces as they are now, before the task is known. The last check resolves them
    // after the change and expects the old text.
    const LcStatusText taken(std::string(), {}, lst_.Pieces());
    const auto task = TaskDouble::Make(ETaskType::eCoreTask, PyThread::Current(), 77);
    const FrcRecord* mid = lst_.FindFrcRecord(C::eXTask, task.get());
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(mid->dtaskUID(), 77);
    const FrcRecord* first = lst_.firstFrcRecord();
    // A search without a match between the change and the next text must not disturb what the list
    // keeps.
    OnOtherThread([&] { EXPECT_EQ(lst_.FindFrcRecord(C::eXTask), nullptr); });  // a thread without a record
    const std::string after = lst_.ToString().value_or("");
    EXPECT_EQ(before.find("Worker_77"), std::string::npos) << before;
    // Rebuilds the start of the list text: the first record, the separator, then the heading with
    // number 1, after which the middle record follows.
    const std::string lead = *first->ToString() + Txt(EFwTxtID::eLcStatusImpl_FrcList_ToString_001) +
                             FmtTxt(EFwTxtID::eLcStatusImpl_FrcList_ToString_002, 1);
    const std::string second = FmtTxt(EFwTxtID::eLcStatusImpl_FrcList_ToString_002, 2);
    // rfind with position 0 looks at the start only, so a result of 0 means that the text begins
    // with this string.
    ASSERT_EQ(after.rfind(lead + *mid->ToString() + second, 0), 0u) << after;
    // Compares everything from the last heading on, which is the third record. Completing the
    // middle record must not alter it.
    EXPECT_EQ(after.substr(after.rfind(second)), before.substr(before.rfind(second)));
    EXPECT_EQ(taken.Resolved(), before);
}

TEST_F(FrcRecMgrTest, ReporterKindsAtConstruction) {
    const auto me = PyThread::Current();
    // The thread is not started here. It only lends a uid and a name that differ from those of the
    // test's thread.
    const auto elsewhere = PyThread::Create([] {}, "elsewhere");

    // An invalid task counts as none: the calling thread is the reporter.
    const auto invalid = TaskDouble::Make(ETaskType::eCoreTask, elsewhere, 5, 0);
    ASSERT_TRUE(lst_.AddFrcRecord(C::eFwDspr, CloneOf(Fatal()), invalid.get()));
    FrcRecord* r = lst_.firstFrcRecord();
    EXPECT_TRUE(r->isReportedByPyThread());
    EXPECT_EQ(r->hostThreadID(), me->uid());
    // An invalid task finds nothing, not even the record that was added with it. That record
    // belongs to the calling thread and is found without a task.
    EXPECT_EQ(lst_.FindFrcRecord(C::eFwDspr, invalid.get()), nullptr);
    EXPECT_EQ(lst_.FindFrcRecord(C::eFwDspr), r);

    // A valid framework thread on another host thread.
    const auto fwThread = TaskDouble::Make(ETaskType::eFwThread, elsewhere, 6);
    ASSERT_TRUE(lst_.AddFrcRecord(C::eFwDspr, CloneOf(Fatal()), fwThread.get()));
    ASSERT_EQ(lst_.size(), 2u);
    FrcRecord* r2 = lst_.FindFrcRecord(C::eFwDspr, fwThread.get());
    ASSERT_NE(r2, nullptr);
    EXPECT_NE(r2, r);
    EXPECT_TRUE(r2->isReportedByFwThread());
    EXPECT_EQ(r2->hostThreadID(), elsewhere->uid());
    EXPECT_EQ(r2->hostThreadName(), "elsewhere");
    EXPECT_TRUE(FfePeek::Of(r2));  // the entry is no error of that task
    // The search without a task still gives the older record, though r2 was added later for the
    // same component, because r2 belongs to another host thread.
    EXPECT_EQ(lst_.FindFrcRecord(C::eFwDspr), r);
}

TEST_F(FrcRecMgrTest, HashMatchAndCleanedUpRecord) {
    ASSERT_TRUE(lst_.AddFrcRecord(C::eTMgr, CloneOf(Fatal())));
    ASSERT_TRUE(lst_.AddFrcRecord(C::eTMgr, CloneOf(Fatal())));
    ASSERT_TRUE(lst_.AddFrcRecord(C::eLcMngr, CloneOf(Fatal())));
    ASSERT_EQ(lst_.size(), 3u);
    FrcRecord* first = lst_.firstFrcRecord();
    FrcRecord* second = lst_.FindFrcRecord(C::eTMgr);
    EXPECT_NE(first, second);  // the last match
    ASSERT_TRUE(first->hash().has_value());
    // Same component and same reporter give the same hash, even though the records hold different
    // entries. Another component gives another hash.
    EXPECT_EQ(first->hash(), second->hash());
    EXPECT_NE(first->hash(), lst_.FindFrcRecord(C::eLcMngr)->hash());

    // A cleaned-up record stays in the list but has no hash and matches nothing, so the search for
    // the last match falls back to the first record.
    second->CleanUp();
    EXPECT_EQ(second->hash(), std::nullopt);
    EXPECT_FALSE(second->_IsMatching(C::eTMgr));
    EXPECT_EQ(lst_.FindFrcRecord(C::eTMgr), first);
}

TEST_F(FrcRecMgrTest, EmptyListAndTextLayout) {
    EXPECT_EQ(lst_.size(), 0u);
    EXPECT_EQ(lst_.firstFrcRecord(), nullptr);
    EXPECT_EQ(lst_.ToString(), std::nullopt);
    EXPECT_EQ(lst_.FindFrcRecord(C::eTMgr), nullptr);

    ASSERT_TRUE(lst_.AddFrcRecord(C::eTMgr, CloneOf(Fatal())));
    // A single record is shown as it is, without separator or numbered heading. These appear from
    // the second record on.
    EXPECT_EQ(lst_.ToString(), lst_.firstFrcRecord()->ToString());

    ASSERT_TRUE(lst_.AddFrcRecord(C::eFwRoot, CloneOf(Fatal(EErrorImpact::eByFatalError, -2)))) ;
    ASSERT_TRUE(lst_.AddFrcRecord(C::eMiscComp, CloneOf(Fatal(EErrorImpact::eByFatalError, -3))));
    const std::string r0 = *lst_.firstFrcRecord()->ToString();
    const std::string r1 = *lst_.FindFrcRecord(C::eFwRoot)->ToString();
    const std::string r2 = *lst_.FindFrcRecord(C::eMiscComp)->ToString();
    // The headings count the records after the first: the second record gets number 1 and the
    // third gets number 2.
    EXPECT_EQ(lst_.ToString(), r0 + Txt(EFwTxtID::eLcStatusImpl_FrcList_ToString_001) +
                                   FmtTxt(EFwTxtID::eLcStatusImpl_FrcList_ToString_002, 1) + r1 +
                                   FmtTxt(EFwTxtID::eLcStatusImpl_FrcList_ToString_002, 2) + r2);

    lst_.CleanUp();
    EXPECT_EQ(lst_.size(), 0u);
    EXPECT_EQ(lst_.firstFrcRecord(), nullptr);
    EXPECT_EQ(lst_.ToString(), std::nullopt);
}

TEST_F(FrcRecMgrTest, RefusedAddsAndSearch) {
    const auto task = TaskDouble::Make(ETaskType::eCoreTask, PyThread::Current());
    auto ofTask = CloneOf(Fatal());
    ofTask->_SetTaskInstance(task);
    struct Case {
        const char* name;
        C cid;
        std::shared_ptr<FatalLog> e;
        // A bad argument gives two reports, the list's own code followed by VFE_00413. An entry
        // bound to a task but added without one gives VFE_00409 alone.
        std::vector<EFwErrorCode> codes;
    };
    const std::vector<Case> cases = {
        {"no clone", C::eTMgr, Fatal(), {EFwErrorCode::VFE_00408, EFwErrorCode::VFE_00413}},
        {"no entry", C::eTMgr, nullptr, {EFwErrorCode::VFE_00408, EFwErrorCode::VFE_00413}},
        {"no component", static_cast<C>(5), CloneOf(Fatal()), {EFwErrorCode::VFE_00408, EFwErrorCode::VFE_00413}},
        {"entry of a task, no task", C::eTMgr, ofTask, {EFwErrorCode::VFE_00409}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture cap;
        EXPECT_FALSE(lst_.AddFrcRecord(c.cid, c.e));
        EXPECT_EQ(Codes(cap), c.codes);
        EXPECT_EQ(lst_.size(), 0u);
        EXPECT_EQ(lst_.firstFrcRecord(), nullptr);
    }
    // The entry refused in the last case is accepted once its task comes with it, so the refusal
    // was due to the missing task and left the entry usable.
    EXPECT_TRUE(lst_.AddFrcRecord(C::eTMgr, ofTask, task.get()));

    ReportCapture cap;
    EXPECT_EQ(lst_.FindFrcRecord(static_cast<C>(5)), nullptr);
    EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::VFE_00413});

    // In VSystemExit mode the text goes out with the exception.
    vlogapi::SetVSystemExitStatus(true);
    // This line's search is the same as the one above, which returned null and reported a code.
    // With the switch on it must throw, so reaching the line after it is a failure.
    try {
        (void)lst_.FindFrcRecord(static_cast<C>(5));
        ADD_FAILURE() << "no exception";
    } catch (const VSystemExit& x) {
        EXPECT_EQ(x.message(), Txt(EFwTxtID::eLogMsg_LcStatusImpl_TID_001));
    }
}

// ---------------------------------------------------------------------------
// Status queries
// ---------------------------------------------------------------------------

using QFn = bool (LcStatus::*)() const;
struct NamedQuery {
    const char* name;
    QFn fn;
};
const std::vector<NamedQuery>& Queries() {
    static const std::vector<NamedQuery> q = {
        {"isLcOperable", &LcStatus::isLcOperable},
        {"isLcCoreOperable", &LcStatus::isLcCoreOperable},
        {"isLcStarted", &LcStatus::isLcStarted},
        {"isTaskManagerStarted", &LcStatus::isTaskManagerStarted},
        {"isFwRootStarted", &LcStatus::isFwRootStarted},
        {"isMainXTaskStarted", &LcStatus::isMainXTaskStarted},
        {"isLcStopped", &LcStatus::isLcStopped},
        {"isTaskManagerStopped", &LcStatus::isTaskManagerStopped},
        {"isFwRootStopped", &LcStatus::isFwRootStopped},
        {"isMainXTaskStopped", &LcStatus::isMainXTaskStopped},
        {"isLcFailed", &LcStatus::isLcFailed},
        {"isTaskManagerFailed", &LcStatus::isTaskManagerFailed},
        {"isFwCompFailed", &LcStatus::isFwCompFailed},
        {"isFwRootFailed", &LcStatus::isFwRootFailed},
        {"isUThreadFailed", &LcStatus::isUThreadFailed},
        {"isXTaskFailed", &LcStatus::isXTaskFailed},
        {"isMainXTaskFailed", &LcStatus::isMainXTaskFailed},
        {"isMiscCompFailed", &LcStatus::isMiscCompFailed},
        {"isLcStartedExclusive", &LcStatus::isLcStartedExclusive},
        {"hasLcAnyFailureState", &LcStatus::hasLcAnyFailureState},
        {"_isLcIdle", &LcStatus::_isLcIdle},
    };
    return q;
}
// Returns the names of all queries that hold. Comparing the whole set also catches a query that is
// true when it should not be, which single checks would miss, and a mismatch prints readable
// names.
std::set<std::string> TrueQueries(const LcStatus& st_) {
    std::set<std::string> res;
    for (const auto& q : Queries()) {
        if ((st_.*q.fn)()) res.insert(q.name);
    }
    return res;
}

TEST_F(LcStatusTest, QueriesOnMasks) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Has to name every query that is true after the steps. For example, when Lc fails after
        // Lc, TMgr and FwRoot have started, isLcStarted and isLcOperable drop out, while
        // isLcCoreOperable stays along with the other two started queries.
        std::set<std::string> trueOnes;
    };
    const std::vector<Case> cases = {
        {"idle", {}, {"_isLcIdle"}},
        {"Lc started", {{C::eLcMngr, true}}, {"isLcStartedExclusive", "isLcStarted", "isLcCoreOperable", "isLcOperable"}},
        {"Lc and TMgr started",
         {{C::eLcMngr, true}, {C::eTMgr, true}},
         {"isLcStarted", "isTaskManagerStarted", "isLcCoreOperable", "isLcOperable"}},
        {"TMgr started", {{C::eTMgr, true}}, {"isTaskManagerStarted", "isLcCoreOperable", "isLcOperable"}},
        {"core started, Lc failed",
         {{C::eLcMngr, true}, {C::eTMgr, true}, {C::eFwRoot, true}, {C::eLcMngr, std::nullopt, true}},
         {"isTaskManagerStarted", "isFwRootStarted", "isLcCoreOperable", "isLcFailed", "hasLcAnyFailureState"}},
        {"FwRoot failed", {{C::eFwRoot, std::nullopt, true}}, {"isFwRootFailed", "hasLcAnyFailureState"}},
        {"misc failed", {{C::eFwThrd, std::nullopt, true}}, {"isMiscCompFailed", "hasLcAnyFailureState"}},
        {"user thread failed", {{C::eUThrd, std::nullopt, true}}, {"isUThreadFailed", "hasLcAnyFailureState"}},
        {"main xtask started, stopped",
         {{C::eMainXTask, true}, {C::eMainXTask, false}},
         {"isMainXTaskStopped"}},
        {"Lc and TMgr stopped",
         {{C::eTMgr, true}, {C::eTMgr, false}, {C::eLcMngr, true}, {C::eLcMngr, false}},
         {"isTaskManagerStopped", "isLcStopped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = ProtAbsSlotsObject::Create<LcStatus>(kPass);
        for (const auto& s : c.steps) {
            ASSERT_TRUE(st->_SetLcStatus(s.cid, s.flag, s.bFatal ? Fatal() : nullptr));
        }
        EXPECT_EQ(TrueQueries(*st), c.trueOnes);
        st->CleanUpByOwnerRequest(kPass);
    }
}

TEST_F(LcStatusTest, CleanedUpStatusAnswersFixedValues) {
    ApplyAll({{C::eTMgr, true}, {C::eFwRoot, std::nullopt, true}});
    st_->CleanUpByOwnerRequest(kPass + 1);  // not the owner's pass
    EXPECT_TRUE(st_->isTaskManagerStarted());
    EXPECT_TRUE(st_->HasLcCompFRC(C::eFwRoot));

    st_->CleanUpByOwnerRequest(kPass);
    // A second clean-up by the owner must change nothing. TearDown depends on this too, as it
    // cleans up the same status once more.
    st_->CleanUpByOwnerRequest(kPass);
    // After clean-up the answers no longer depend on the mask: the task manager had been started,
    // yet its query is false now. A caller that still holds the status sees Lc as both stopped and
    // failed.
    const std::set<std::string> fixed = {"isLcStopped", "isFwRootStopped", "isMainXTaskStopped", "isLcFailed",
                                         "isFwCompFailed", "isFwRootFailed", "hasLcAnyFailureState"};
    EXPECT_EQ(TrueQueries(*st_), fixed);
    ReportCapture cap;
    EXPECT_EQ(st_->lcFailureView(), nullptr);
    EXPECT_FALSE(st_->HasLcCompFRC(C::eFwRoot));
    EXPECT_EQ(st_->GetLcCompFrcView(C::eFwRoot), nullptr);
    EXPECT_EQ(st_->_ToString(false), std::nullopt);
    EXPECT_EQ(st_->ToString(), "");
    // Refused without a report, unlike a refusal on a live status, which the last check of the
    // test confirms.
    EXPECT_FALSE(st_->_SetLcStatus(C::eLcMngr, true));
    EXPECT_EQ(cap.Count(), 0u);
}

TEST_F(LcStatusTest, FailureViewsAreCopies) {
    ApplyAll({{C::eFwRoot, std::nullopt, true}, {C::eTMgr, std::nullopt, true}});
    auto v1 = st_->lcFailureView();
    auto v2 = st_->lcFailureView();
    ASSERT_NE(v1, nullptr);
    EXPECT_NE(v1, v2);
    // Two failures are recorded, and the view shows the one that came first.
    EXPECT_EQ(v1->lcCompID(), C::eFwRoot);
    v1->CleanUp();
    auto v3 = st_->lcFailureView();
    ASSERT_NE(v3, nullptr);
    EXPECT_TRUE(v3->isValid());
    EXPECT_EQ(v3->errorCode(), kCode);
    auto tv = st_->GetLcCompFrcView(C::eTMgr);
    ASSERT_NE(tv, nullptr);
    EXPECT_EQ(tv->lcCompID(), C::eTMgr);
    EXPECT_EQ(st_->GetLcCompFrcView(C::eXTask), nullptr);

    // Thread and task of the question decide.
    const auto onMe = TaskDouble::Make(ETaskType::eCoreTask, PyThread::Current());
    const auto invalid = TaskDouble::Make(ETaskType::eCoreTask, PyThread::Current(), 9, 0);
    // The record belongs to this thread, but a task given with the question replaces the thread as
    // reporter, and an invalid one matches nothing.
    EXPECT_FALSE(st_->HasLcCompFRC(C::eFwRoot, invalid));
    OnOtherThread([&] {
        EXPECT_FALSE(st_->HasLcCompFRC(C::eFwRoot));
        EXPECT_TRUE(st_->HasLcCompFRC(C::eFwRoot, onMe));
    });
    // v1 is absent because it was cleaned up above, to show that doing so does not touch the
    // record.
    for (auto& v : {v2, v3, tv}) v->CleanUp();
}

// ---------------------------------------------------------------------------
// Pre-check, rules and engine
// ---------------------------------------------------------------------------

TEST_F(LcStatusTest, PreCheckMapping) {
    struct Case {
        const char* name;
        std::vector<Step> setup;
        Step req;
        Q trans;
        // request is the bit asked for and inv the started bit that a stop or failure replaces; a
        // start has no inv. requestSeeded tells whether the requested bit was already in the mask:
        // a second FwRoot stop finds ebfFwRootStopped set, while a TMgr start on an idle status
        // finds nothing.
        F request;
        std::optional<F> inv;
        F cpFailed, cpStopped;
        bool stopSeeded, failSeeded, requestSeeded;
    };
    const std::vector<Case> cases = {
        {"TMgr start on idle", {}, {C::eTMgr, true}, Q::eTMgrStarted, F::ebfTMgrStarted, std::nullopt,
         F::ebfTMgrFailed, F::ebfTMgrStopped, false, false, false},
        {"FwRoot stop, stopped already", {{C::eFwRoot, true}, {C::eFwRoot, false}}, {C::eFwRoot, false},
         Q::eFwSrvStopped, F::ebfFwRootStopped, F::ebfFwRootStarted, F::ebfFwRootFailed, F::ebfFwRootStopped, false,
         true, true},
        {"user thread failure, failed already", {{C::eUThrd, std::nullopt, true}}, {C::eUThrd, std::nullopt, true},
         Q::eXTaskFailed, F::ebfUThreadFailed, F::ebfUThreadStarted, F::ebfUThreadFailed, F::ebfUThreadStopped, true,
         false, true},
        {"dispatcher start", {}, {C::eFwDspr, true}, Q::eFwSrvStarted, F::ebfFwCompStarted, std::nullopt,
         F::ebfFwCompFailed, F::ebfFwCompStopped, false, false, false},
        {"main xtask stop", {}, {C::eMainXTask, false}, Q::eXTaskStopped, F::ebfMainXTaskStopped,
         F::ebfMainXTaskStarted, F::ebfMainXTaskFailed, F::ebfMainXTaskStopped, false, false, false},
        {"xtask start", {}, {C::eXTask, true}, Q::eXTaskStarted, F::ebfXTaskStarted, std::nullopt, F::ebfXTaskFailed,
         F::ebfXTaskStopped, false, false, false},
        {"fw thread failure", {}, {C::eFwThrd, std::nullopt, true}, Q::eMiscCompFailed, F::ebfMiscCompFailed,
         F::ebfMiscCompStarted, F::ebfMiscCompFailed, F::ebfMiscCompStopped, false, false, false},
        {"Lc failure", {}, {C::eLcMngr, std::nullopt, true}, Q::eLcFailed, F::ebfLcFailed, F::ebfLcStarted,
         F::ebfLcFailed, F::ebfLcStopped, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        st_ = ProtAbsSlotsObject::Create<TestStatus>(kPass);
        ApplyAll(c.setup);
        // Runs the pre-check alone. It does not change the mask, so the parameter text below can
        // be compared with the mask read afterwards.
        const auto pcr = st_->HelperD_({c.req.cid, c.req.flag, c.req.bFatal ? Fatal() : nullptr, c.req.task});
        ASSERT_TRUE(pcr.has_value());
        EXPECT_EQ(pcr->lcTrans(), c.trans);
        EXPECT_EQ(pcr->lcCompID(), c.req.cid);
        EXPECT_EQ(pcr->ebfRequest(), c.request);
        EXPECT_EQ(pcr->ebfRequestInv(), c.inv);
        EXPECT_EQ(pcr->ebfCpFailed(), c.cpFailed);
        EXPECT_EQ(pcr->ebfCpStopped(), c.cpStopped);
        EXPECT_EQ(pcr->bStopSeeded(), c.stopSeeded);
        EXPECT_EQ(pcr->bFailSeeded(), c.failSeeded);
        EXPECT_EQ(pcr->bRequestSeeded(), c.requestSeeded);
        EXPECT_EQ(pcr->paramsStr().rfind("mask:" + Mask(*st_) + " comp:" + compactName(c.req.cid), 0), 0u);
        EXPECT_EQ(pcr->paramsCurStateStr(), pcr->paramsStr() + " " + st_->ToString());
    }
    // With a failure recorded, the status in the text holds the record's call
    // stack, put in where the text is read.
    st_ = ProtAbsSlotsObject::Create<TestStatus>(kPass);
    ApplyAll({{C::eFwRoot, true}, {C::eFwRoot, std::nullopt, true}});
    const auto pcr = st_->HelperD_({C::eTMgr, true, nullptr, nullptr});
    ASSERT_TRUE(pcr.has_value());
    const std::string txt = pcr->paramsCurStateStr();
    EXPECT_EQ(txt, pcr->paramsStr() + " " + st_->ToString());
    EXPECT_NE(txt.find("Call stack"), std::string::npos) << txt;
    EXPECT_EQ(txt.find('\x1e'), std::string::npos) << txt;
}

TEST_F(LcStatusTest, PreCheckRefusals) {
    // With 0 valid answers the task is invalid from the first question on.
    const auto invalid = TaskDouble::Make(ETaskType::eCoreTask, PyThread::Current(), 9, 0);
    struct Case {
        const char* name;
        C cid;
        std::optional<bool> flag;
        std::shared_ptr<FatalLog> fe;
        LcTask task;
        // The start of the expected text tells which check refused. The case with an invalid task
        // also carries an error with a start request, and the number 1 instead of 3 shows that the
        // task is checked first.
        std::string textStart;
    };
    const std::vector<Case> cases = {
        {"no component", static_cast<C>(1), true, nullptr, nullptr,
         FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_013, "ELcCompID")},
        {"task before flag", C::eTMgr, true, Fatal(), invalid, FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_014, 1, "")},
        {"failure without error", C::eTMgr, std::nullopt, nullptr, nullptr,
         FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_014, 2, "")},
        {"failure without impact", C::eTMgr, std::nullopt, Fatal(std::nullopt), nullptr,
         FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_014, 2, "")},
        {"start with error", C::eTMgr, true, Fatal(), nullptr, FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_014, 3, "")},
        {"delegate manager", C::eLcDMgr, true, nullptr, nullptr,
         FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_009, 1, compactName(Q::eLcStarted), compactName(C::eLcDMgr))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The codes are compared before _SetLcStatus runs, so the single VFE_00413 comes from
            // the pre-check alone.
            ReportCapture cap;
            EXPECT_FALSE(st_->HelperD_({c.cid, c.flag, c.fe, c.task}).has_value());
            EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::VFE_00413});
            EXPECT_FALSE(st_->_SetLcStatus(c.cid, c.flag, c.fe, c.task));
            EXPECT_TRUE(st_->_isLcIdle());
        }
        // The same request once more with the switch on, since the refusal text can only be read
        // from the exception. Either way the status has to stay idle.
        vlogapi::SetVSystemExitStatus(true);
        try {
            (void)st_->_SetLcStatus(c.cid, c.flag, c.fe, c.task);
            ADD_FAILURE() << "no exception";
        } catch (const VSystemExit& x) {
            EXPECT_EQ(x.message().value_or("").rfind(c.textStart, 0), 0u) << x.message().value_or("");
        }
        vlogapi::SetVSystemExitStatus(false);
        EXPECT_TRUE(st_->_isLcIdle());
    }
}

TEST_F(LcStatusTest, RuleDecisions) {
    // Lives on another host thread, so a failure reported with this task comes from a different
    // reporter than one sent by the test's thread.
    const auto elsewhere = TaskDouble::Make(ETaskType::eXTaskTask, PyThread::Create([] {}, "elsewhere"));
    struct Case {
        const char* name;
        std::vector<Step> setup;
        Step req;
        bool result;
        // The result alone does not tell what happened. A first start of a group such as eXTask is
        // accepted without changing the mask, and a repeated group failure from the same reporter
        // is refused without a report. The number in a case name is that of the rule expected to
        // decide.
        bool bMaskChanges;
        bool bReported;
    };
    const std::vector<Case> cases = {
        {"1: Lc stopped, any request", {{C::eLcMngr, true}, {C::eLcMngr, false}}, {C::eTMgr, std::nullopt, true},
         false, false, true},
        {"2: start of a stopped component", {{C::eTMgr, true}, {C::eTMgr, false}}, {C::eTMgr, true}, false, false,
         true},
        {"2: start of a failed component", {{C::eTMgr, std::nullopt, true}}, {C::eTMgr, true}, false, false, true},
        {"2: group failed bit before rule 4", {{C::eXTask, std::nullopt, true}}, {C::eXTask, true}, false, false,
         true},
        {"3: second stop", {{C::eTMgr, true}, {C::eTMgr, false}}, {C::eTMgr, false}, false, false, true},
        {"4: group start, first time", {}, {C::eXTask, true}, true, false, false},
        {"4: group stop", {}, {C::eFwDspr, false}, true, false, false},
        {"5: repeated group failure, same thread", {{C::eXTask, std::nullopt, true}}, {C::eXTask, std::nullopt, true},
         false, false, false},
        {"6: group failure, another reporter", {{C::eXTask, std::nullopt, true}},
         {C::eXTask, std::nullopt, true, elsewhere}, true, false, false},
        {"7: second FwRoot start", {{C::eFwRoot, true}}, {C::eFwRoot, true}, true, false, false},
        {"7: second Lc failure", {{C::eLcMngr, std::nullopt, true}}, {C::eLcMngr, std::nullopt, true}, true, false,
         false},
        {"8: TMgr start", {}, {C::eTMgr, true}, true, true, false},
        {"8: stop of a failed component", {{C::eTMgr, std::nullopt, true}}, {C::eTMgr, false}, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh status, because a stopped Lc refuses every later request and
        // failed bits would carry over.
        st_ = ProtAbsSlotsObject::Create<TestStatus>(kPass);
        ApplyAll(c.setup);
        const std::string before = Mask(*st_);
        ReportCapture cap;
        EXPECT_EQ(Apply(c.req), c.result);
        EXPECT_EQ(Mask(*st_) != before, c.bMaskChanges);
        EXPECT_EQ(cap.Has(EFwErrorCode::VFE_00413), c.bReported);
    }
}

TEST_F(LcStatusTest, ApplyOfFailures) {
    struct Case {
        const char* name;
        EErrorImpact impact;
        bool bClone;
        EErrorImpact after;
    };
    const std::vector<Case> cases = {
        {"no clone", EErrorImpact::eByFatalError, false, EErrorImpact::eNIByFrcLinkage},
        {"no clone, abort", EErrorImpact::eByAbortCmd, false, EErrorImpact::eNIByFrcLinkageDueAbortCmd},
        {"clone", EErrorImpact::eByFatalError, true, EErrorImpact::eByFatalError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // LcFailure is shared and holds on to the first failure, so without this reset the second
        // case would still see the error of the first.
        LcFailure::_ResetForTests();
        LcFailure::_SetLcXStatusHistory(hist_);
        st_ = ProtAbsSlotsObject::Create<TestStatus>(kPass);
        ApplyAll({{C::eFwRoot, true}});
        // A start pushes the status text but no failure record.
        EXPECT_EQ(LcFailure::_GetCurrentLcFRC(), nullptr);
        EXPECT_EQ(LcFailure::_GetCurrentLcStatus(), st_->ToString());

        auto fe = Fatal(c.impact);
        if (c.bClone) fe = CloneOf(fe);
        ReportCapture cap;
        ASSERT_TRUE(st_->_SetLcStatus(C::eFwRoot, std::nullopt, fe));
        EXPECT_EQ(cap.Count(), 0u);
        // The failure has replaced the started bit, so isFwRootStarted is gone from the set.
        EXPECT_EQ(TrueQueries(*st_), (std::set<std::string>{"isFwRootFailed", "hasLcAnyFailureState"}));
        // An original error has its impact changed once it is recorded, with a separate value for
        // an abort. A clone handed in keeps the impact it came with.
        EXPECT_EQ(fe->errorImpact(), c.after);
        auto v = st_->GetLcCompFrcView(C::eFwRoot);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->errorCode(), kCode);
        EXPECT_EQ(v->errorImpact(), c.impact);  // the record keeps a clone as reported

        auto pushed = LcFailure::_GetCurrentLcFRC();
        ASSERT_NE(pushed, nullptr);
        EXPECT_EQ(pushed->lcCompID(), C::eFwRoot);
        EXPECT_EQ(LcFailure::_GetCurrentLcStatus(), st_->ToString());
        ASSERT_NE(LcFailure::_GetLcFailure(), nullptr);
        EXPECT_EQ(LcFailure::_GetLcFailure()->errorCode(), kCode);
        v->CleanUp();
    }
}

TEST_F(LcStatusTest, ApplyRefusals) {
    const auto task = TaskDouble::Make(ETaskType::eCoreTask, PyThread::Current());
    auto ofTask = Fatal();
    ofTask->_SetTaskInstance(task);

    ReportCapture cap;
    EXPECT_FALSE(st_->_SetLcStatus(C::eFwRoot, std::nullopt, ofTask));
    // The list refuses the record first and reports VFE_00409, then the status reports its own
    // refusal.
    EXPECT_EQ(Codes(cap), (std::vector{EFwErrorCode::VFE_00409, EFwErrorCode::VFE_00413}));
    EXPECT_TRUE(st_->_isLcIdle());
    EXPECT_FALSE(st_->HasLcCompFRC(C::eFwRoot));
    // A refused failure must leave no trace: the error keeps its impact, the mask stays idle and
    // nothing is pushed to LcFailure.
    EXPECT_EQ(ofTask->errorImpact(), EErrorImpact::eByFatalError);
    EXPECT_EQ(LcFailure::_GetCurrentLcStatus(), std::nullopt);

    // With its task the same error is recorded.
    EXPECT_TRUE(st_->_SetLcStatus(C::eFwRoot, std::nullopt, ofTask, task));
    EXPECT_TRUE(st_->HasLcCompFRC(C::eFwRoot, task));
}

// A fatal error whose clone cannot be made.
class NoCloneFatal : public FatalLog {
public:
    static std::shared_ptr<NoCloneFatal> Make() {
        std::shared_ptr<NoCloneFatal> e(new NoCloneFatal());
        // Create would build a plain FatalLog, so the object is made directly and has to be
        // initialised by hand before it gets an impact.
        e->InitFatalLog_(ELogType::FTL, {.errCode_ = kCode});
        e->_SetErrorImpact(EErrorImpact::eByFatalError);
        return e;
    }
    // Makes the cloning step inside _SetLcStatus fail, since an original error is recorded through
    // a clone.
    std::shared_ptr<LogItem> _Clone() override { return nullptr; }
};

TEST_F(LcStatusTest, ErrorThatCannotBeCloned) {
    auto fe = NoCloneFatal::Make();
    entries_.push_back(fe);
    ReportCapture cap;
    EXPECT_FALSE(st_->_SetLcStatus(C::eTMgr, std::nullopt, fe));
    EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::VFE_00413});
    // The error passes the pre-check and fails only when applied, so this shows that the mask does
    // not keep the failed bit.
    EXPECT_TRUE(st_->_isLcIdle());
    EXPECT_EQ(st_->lcFailureView(), nullptr);

    vlogapi::SetVSystemExitStatus(true);
    try {
        (void)st_->_SetLcStatus(C::eTMgr, std::nullopt, fe);
        ADD_FAILURE() << "no exception";
    } catch (const VSystemExit& x) {
        // Only the part before the first colon is compared, as the values that follow it are left
        // empty in the expected text.
        const std::string pfx = FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_010, "NoCloneFatal", "", "");
        EXPECT_EQ(x.message().value_or("").rfind(pfx.substr(0, pfx.find(':')), 0), 0u);
    }
    vlogapi::SetVSystemExitStatus(false);
    EXPECT_TRUE(st_->_isLcIdle());
}

TEST_F(LcStatusTest, SecondXTaskFailureIsRecorded) {
    // Two tasks on two host threads count as two reporters, so each gets a record of its own under
    // the same component.
    const auto t1 = TaskDouble::Make(ETaskType::eXTaskTask, PyThread::Create([] {}, "x1"), 11);
    const auto t2 = TaskDouble::Make(ETaskType::eXTaskTask, PyThread::Create([] {}, "x2"), 12);
    ReportCapture cap;
    ASSERT_TRUE(st_->_SetLcStatus(C::eXTask, std::nullopt, Fatal(EErrorImpact::eByFatalError, -1), t1));
    const std::string mask = Mask(*st_);
    const auto pushed = LcFailure::_GetCurrentLcFRC();
    ASSERT_NE(pushed, nullptr);
    ASSERT_TRUE(st_->_SetLcStatus(C::eXTask, std::nullopt, Fatal(EErrorImpact::eByFatalError, -2), t2));
    EXPECT_EQ(cap.Count(), 0u);
    // The further failure pushes the first record's view again, not a view of its own.
    EXPECT_EQ(LcFailure::_GetCurrentLcFRC(), pushed);
    EXPECT_EQ(pushed->errorCode(), -1);
    // The failed bit of the group was set by the first failure. The second adds a record but
    // leaves the mask as it was.
    EXPECT_EQ(Mask(*st_), mask);
    EXPECT_TRUE(st_->HasLcCompFRC(C::eXTask, t1));
    EXPECT_TRUE(st_->HasLcCompFRC(C::eXTask, t2));
    EXPECT_EQ(st_->lcFailureView()->errorCode(), -1);  // the first failure stays the result
    EXPECT_EQ(LcFailure::_GetLcFailure()->errorCode(), -1);
    const std::string txt = st_->ToString();
    // The heading with number 1 belongs to the second record, so finding it shows that both
    // records are in the text.
    EXPECT_NE(txt.find(FmtTxt(EFwTxtID::eLcStatusImpl_FrcList_ToString_002, 1)), std::string::npos);
    EXPECT_EQ(LcFailure::_GetCurrentLcStatus(), txt);

    // The same reporter again: refused without a report.
    EXPECT_FALSE(st_->_SetLcStatus(C::eXTask, std::nullopt, Fatal(), t2));
    EXPECT_EQ(cap.Count(), 0u);
}

TEST_F(LcStatusTest, RecordOfATaskThatTurnsInvalidIsTakenOut) {
    // Valid for the pre-check, invalid from the record on.
    const auto task = TaskDouble::Make(ETaskType::eCoreTask, PyThread::Current(), 21, 1);
    ReportCapture cap;
    // The pre-check uses up the one valid answer, so the failure can no longer be recorded for
    // this task. The request is refused with a single report, and no record stays behind, not even
    // one for the calling thread.
    EXPECT_FALSE(st_->_SetLcStatus(C::eFwRoot, std::nullopt, Fatal(), task));
    EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::VFE_00413});
    EXPECT_TRUE(st_->_isLcIdle());
    EXPECT_FALSE(st_->HasLcCompFRC(C::eFwRoot));
    EXPECT_EQ(st_->lcFailureView(), nullptr);
    // Not stuck: later requests still apply.
    EXPECT_TRUE(st_->_SetLcStatus(C::eTMgr, true));
    EXPECT_TRUE(st_->_SetLcStatus(C::eFwRoot, std::nullopt, Fatal()));
    // The capture still holds just the one code from the refused request, so the two later
    // requests were accepted without a report.
    EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::VFE_00413});
}

TEST_F(LcStatusTest, VSystemExitRestoresTheMaskAndFreesTheLock) {
    // Leaves TMgr stopped, which allows a failure but not a new start. The first request below
    // thus gets as far as the apply step, while the second is refused by a rule.
    ApplyAll({{C::eTMgr, true}, {C::eTMgr, false}});
    ReportCapture cap;
    const std::string mask = Mask(*st_);
    auto ofTask = Fatal();
    const auto task = TaskDouble::Make(ETaskType::eCoreTask, PyThread::Current());
    ofTask->_SetTaskInstance(task);
    vlogapi::SetVSystemExitStatus(true);
    EXPECT_THROW((void)st_->_SetLcStatus(C::eTMgr, std::nullopt, ofTask), VSystemExit);  // in the apply step
    try {
        (void)st_->_SetLcStatus(C::eTMgr, true);
        ADD_FAILURE() << "no exception";
    } catch (const VSystemExit& x) {
        EXPECT_EQ(x.message().value_or("").rfind(FmtTxt(EFwTxtID::eLogMsg_LcStatusImpl_TID_005, ""), 0), 0u);
    }
    vlogapi::SetVSystemExitStatus(false);
    // The first exception came from the middle of a failure being applied, so an equal mask shows
    // that the stopped state is back in place.
    EXPECT_EQ(Mask(*st_), mask);
    // Has to ask from another thread: if the lock were still held, its owner might be let in
    // again, whereas a different thread would wait until the time limit.
    OnOtherThread([&] { EXPECT_TRUE(st_->isTaskManagerStopped()); });
}

// ---------------------------------------------------------------------------
// Text form
// ---------------------------------------------------------------------------

TEST_F(LcStatusTest, TextForms) {
    const std::string idle = Txt(EFwTxtID::eLcStatusImpl_ToString_01);
    ReleaseMode(true);
    // The release form carries the state text only. The other form puts the mask in front of it,
    // which is 0x0 when idle.
    EXPECT_EQ(st_->ToString(), FmtTxt(EFwTxtID::eLcStatusImpl_ToString_03, idle));
    ReleaseMode(false);
    EXPECT_EQ(st_->ToString(), FmtTxt(EFwTxtID::eLcStatusImpl_ToString_02, "0x0", idle));

    const std::string sep = Txt(EFwTxtID::eMisc_Shared_FmtStr_027);
    // The status text names FwRoot by the main thread's name, while the request name has the
    // general one. The helper swaps the two to build the expected text.
    const auto fwMain = [](Q q_) {
        std::string n = compactName(q_);
        const std::string o = Txt(EFwTxtID::eMisc_Shared_Name_Srv);
        return n.replace(n.find(o), o.size(), Txt(EFwTxtID::eMisc_Shared_Name_Main));
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Lc follows a space, while other entries have the separator in front even when they come
        // first. The start of a user thread adds nothing, and a failed component is shown as
        // failed only, without its earlier start.
        std::string body;
    };
    const std::vector<Case> cases = {
        {"core started",
         {{C::eLcMngr, true}, {C::eTMgr, true}, {C::eFwRoot, true}},
         " " + compactName(Q::eLcStarted) + sep + compactName(Q::eTMgrStarted) + sep + fwMain(Q::eFwSrvStarted)},
        {"TMgr only", {{C::eTMgr, true}}, sep + compactName(Q::eTMgrStarted)},
        {"user thread only", {{C::eUThrd, true}}, ""},
        {"failed before started",
         {{C::eTMgr, true}, {C::eTMgr, std::nullopt, true}},
         sep + compactName(Q::eTMgrFailed)},
        {"component and root failed",
         {{C::eFwDspr, std::nullopt, true}, {C::eFwRoot, std::nullopt, true}},
         sep + compactName(Q::eFwSrvFailed) + sep + fwMain(Q::eFwSrvFailed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        st_ = ProtAbsSlotsObject::Create<TestStatus>(kPass);
        ApplyAll(c.steps);
        const std::string head = FmtTxt(EFwTxtID::eLcStatusImpl_ToString_02, Mask(*st_), c.body);
        // Only the beginning is compared, because with a failure recorded the text goes on after
        // the body with the code and the records.
        EXPECT_EQ(st_->_ToString(true).value_or("").rfind(head, 0), 0u) << *st_->_ToString(true);
    }
}

TEST_F(LcStatusTest, TextFormOfFailures) {
    ApplyAll({{C::eTMgr, true}});
    EXPECT_EQ(st_->_ToString(true), st_->_ToString(false));  // no records yet
    // An error without a code, so the text shows "-" in its place. As the oldest record it
    // supplies the code for the whole status, although the second one has -5.
    ASSERT_TRUE(st_->_SetLcStatus(C::eFwRoot, std::nullopt, Fatal(EErrorImpact::eByFatalError, std::nullopt)));
    ASSERT_TRUE(st_->_SetLcStatus(C::eTMgr, std::nullopt, Fatal(EErrorImpact::eByFatalError, -5)));
    const std::string code = FmtTxt(EFwTxtID::eLcStatusImpl_ToString_04, "-");  // the oldest, anonymous
    const std::string full = *st_->_ToString(false);
    // The records follow the code directly, on a new line with a tab, beginning with the first
    // record's own text.
    const std::string list = "\n\t" + *st_->lcFailureView()->ToString();
    EXPECT_NE(full.find(code + list), std::string::npos);
    EXPECT_NE(full.find(FmtTxt(EFwTxtID::eLcStatusImpl_FrcList_ToString_002, 1)), std::string::npos);
    EXPECT_EQ(st_->_ToString(true), full);  // failure state: the list stays
    EXPECT_EQ(st_->ToString(), full);
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

TEST_F(LcStatusTest, QueriesAgainstTransitionsAndCleanUp) {
    testsupport::RunWithTimeLimit(60s, [&] {
        std::atomic<bool> done{false};
        std::atomic<int> started{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back([&] {
                ++started;
                int n = 0;
                // Each reader makes at least 50 rounds and does not stop before the clean-up is
                // over, so the queries also meet a status that is being cleaned up.
                while (!done.load() || n < 50) {
                    (void)st_->isLcOperable();
                    (void)st_->hasLcAnyFailureState();
                    (void)st_->isLcStartedExclusive();
                    (void)st_->HasLcCompFRC(C::eFwRoot);
                    // There is no view before the first failure or after the clean-up, so null is
                    // a normal answer here. Each view is the reader's own copy to clean up.
                    if (auto v = st_->lcFailureView()) v->CleanUp();
                    (void)st_->_ToString(n % 2 == 0);
                    ++n;
                }
                // done is set after the clean-up returns, so a reader that has left the loop must
                // get the fixed answers of a cleaned-up status.
                EXPECT_TRUE(st_->isLcStopped());
                EXPECT_FALSE(st_->isLcOperable());
            });
        }
        while (started.load() < 4) std::this_thread::yield();
        // Each step is one the rules accept after those before it. A stop of Lc is not among them,
        // since every later request would then be refused.
        const std::vector<Step> steps = {{C::eLcMngr, true},  {C::eTMgr, true},
                                         {C::eFwRoot, true},  {C::eFwRoot, std::nullopt, true},
                                         {C::eTMgr, false},   {C::eXTask, std::nullopt, true}};
        // EXPECT and not ASSERT: leaving early would skip done and the joins, and destroying a
        // thread that can still be joined ends the program.
        for (const auto& s : steps) EXPECT_TRUE(Apply(s));
        st_->CleanUpByOwnerRequest(kPass);
        done = true;
        for (auto& t : readers) t.join();
    });
}

}  // namespace
}  // namespace trte
