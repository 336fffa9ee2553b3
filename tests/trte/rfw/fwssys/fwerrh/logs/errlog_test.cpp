/*
 * Checks how error logs and fatal logs are built, cloned, compared, turned into text and released.
 * Logs made in a fixture test pass through Keep, so that teardown can force-clean them even where
 * an ordinary clean-up would be refused. Invalid input is expected to yield a report, and often an
 * invalid log, which a ReportCapture opened before the call picks up. Fatal logs add a cause, a
 * call stack and a link to an enclosing log exception, and the later tests follow these through
 * cloning, text and clean-up. Two tests use several threads, on a shared lock and on call stacks.
 */
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/deferredstacks.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

// Clearing valid takes the name and the UID away together, which shows what a log does with a task
// that has ended.
struct FakeTask : IErrLogTask {
    bool valid = true;
    bool isValid() const override { return valid; }
    std::optional<std::string> dtaskName() const override {
        return valid ? std::optional<std::string>("Task9") : std::nullopt;
    }
    std::optional<std::int64_t> dtaskUID() const override {
        return valid ? std::optional<std::int64_t>(9) : std::nullopt;
    }
};

struct FakeCause : IFatalLogCause {
    std::string txt;
    int* cleanUps = nullptr;
    explicit FakeCause(std::string t_, int* c_ = nullptr) : txt(std::move(t_)), cleanUps(c_) {}
    // Makes a new object with the same text, so a cloned cause has another address but still
    // compares equal.
    std::shared_ptr<IFatalLogCause> _CloneCause() override { return std::make_shared<FakeCause>(txt, cleanUps); }
    void _CleanUpCause() override {
        if (cleanUps) ++*cleanUps;
    }
    bool _IsEqualCause(const IFatalLogCause* rhs_) const override {
        // The cast gives null for a null argument and for a cause of another type, and both count
        // as unequal.
        const auto* r = dynamic_cast<const FakeCause*>(rhs_);
        return r && r->txt == txt;
    }
    std::string _CauseText() const override { return txt; }
};

// A minimal log exception owning its fatal log.
struct FakeXcp : IFatalLogXcp, std::enable_shared_from_this<FakeXcp> {
    std::shared_ptr<FatalLog> f;
    // Links both ways: the exception owns the log, and the log is told which exception encloses
    // it. The exception must already be held by a shared_ptr, since that is what the log receives.
    static std::shared_ptr<FakeXcp> Enclose(std::shared_ptr<FatalLog> f_) {
        auto x = std::make_shared<FakeXcp>();
        x->f = std::move(f_);
        x->f->_SetLogXcp(x);
        return x;
    }
    // Hands out the log only while it is valid, so a cleaned-up log looks like none at all.
    std::shared_ptr<FatalLog> _LinkedFatalEntry() override { return f && f->isValid() ? f : nullptr; }
    std::shared_ptr<IFatalLogXcp> _CloneLinkedXcp() override {
        // The argument true clones the log alone. A plain Clone of an enclosed log asks its
        // exception for a clone, which would lead straight back here.
        auto c = f ? f->_Clone(true) : nullptr;
        return c ? Enclose(c) : nullptr;
    }
    std::shared_ptr<IFatalLogXcp> _LinkedNestedXcp() override { return nullptr; }
    std::string _LinkedXcpText() override { return "LogXcp\nline2\n"; }
    // Unlinks the log before cleaning it up, then drops it; the test on f makes a second call do
    // nothing.
    void Release() {
        if (f) {
            f->_SetLogXcp(nullptr);
            f->_ForceCleanUp();
            f.reset();
        }
    }
};

class ErrLogTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Exceptions go first, so their logs are already unlinked when the items are cleaned. A
        // log held in both lists is cleaned twice.
        for (auto& x : xcps_) x->Release();
        for (auto& it : items_) it->_ForceCleanUp();
    }
    template <typename T>
    std::shared_ptr<T> Keep(std::shared_ptr<T> it_) {
        // A null is handed back but not stored, since teardown calls into each stored item.
        if (it_) items_.push_back(it_);
        return it_;
    }
    std::shared_ptr<FakeXcp> KeepX(std::shared_ptr<FakeXcp> x_) {
        xcps_.push_back(x_);
        return x_;
    }
    std::vector<std::shared_ptr<LogItem>> items_;
    std::vector<std::shared_ptr<FakeXcp>> xcps_;
    testsupport::LogItemSwitchesGuard switches_;  // the cases change the class-wide switches
};

TEST_F(ErrLogTest, ConstructionTable) {
    constexpr auto anon = LogErrorCode::_GetAnonymousErrorCode();
    // The field code is what errorCode() must return afterwards, and report is the single error
    // expected during construction, empty if there must be none.
    struct Row {
        const char* what;
        std::optional<ELogType> t;
        ErrLogArgs a;
        bool valid;
        std::optional<std::int64_t> code;
        std::optional<EFwErrorCode> report;
    };
    // A code of 0 is reported and dropped, yet the log stays valid; which error is reported
    // depends on whether the type is a framework or an API one. A type that is no error type makes
    // the log invalid. The last row has both faults but skips the setup, so nothing is reported,
    // and the log is still invalid.
    const Row rows[] = {
        {"no code -> anonymous", ELogType::ERR, {}, true, anon, {}},
        {"negative stored", ELogType::ERR_NSY, {.errCode_ = -5}, true, -5, {}},
        {"positive stored", ELogType::XERR, {.errCode_ = 123}, true, 123, {}},
        {"non-error type", ELogType::INF, {.errCode_ = 1}, false, {}, EFwErrorCode::VFE_00429},
        {"not a member", static_cast<ELogType>(65), {}, false, {}, EFwErrorCode::VFE_00429},
        {"code 0, framework", ELogType::ERR, {.errCode_ = 0}, true, {}, EFwErrorCode::VFE_00430},
        {"code 0, API", ELogType::XERR, {.errCode_ = 0}, true, {}, EFwErrorCode::UE_00260},
        {"skip", ELogType::INF, {.errCode_ = 0, .item_ = {.doSkipSetup_ = true}}, false, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Opened anew for each row and ahead of Create, because the reports come from the
        // construction itself and the count must cover this row alone.
        vlogapi::ReportCapture cap;
        auto el = Keep(ErrLog::Create(r.t, r.a));
        EXPECT_EQ(el->isValid(), r.valid);
        EXPECT_EQ(el->errorCode(), r.code);
        EXPECT_EQ(cap.Count(), r.report ? 1u : 0u);
        if (r.report) {
            EXPECT_TRUE(cap.Has(*r.report));
        }
        EXPECT_FALSE(el->errorImpact() || el->_isShared() || el->_isClone() || el->_taskInstance());
    }
    EXPECT_TRUE(Keep(ErrLog::Create(ELogType::ERR))->isAnonymousError());
    // An anonymous error has a number in errorCode() but no text form, whereas a stored -10042 is
    // written as "-10042".
    EXPECT_FALSE(Keep(ErrLog::Create(ELogType::ERR))->_errorCode2String());
    EXPECT_EQ(Keep(ErrLog::Create(ELogType::ERR, {.errCode_ = -10042}))->_errorCode2String(), "-10042");
}

TEST_F(ErrLogTest, CloneSourceMustBeAnErrorLog) {
    vlogapi::ReportCapture cap;
    auto plain = Keep(LogItem::Create(ELogType::INF));
    // The type asked for is a proper error type, yet the log is invalid: the source, a plain item
    // of type INF, decides.
    auto el = Keep(ErrLog::Create(ELogType::ERR, {.item_ = {.cloneby_ = plain}}));
    EXPECT_TRUE(el->isInvalid());  // no error log of a non-error type
    EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00422));

    auto fl = Keep(FatalLog::Create(ELogType::FTL, {.errCode_ = -10007}));
    auto fromFatal = Keep(ErrLog::Create(ELogType::ERR, {.item_ = {.cloneby_ = fl}}));
    EXPECT_TRUE(fromFatal->isValid());
    EXPECT_EQ(fromFatal->errorCode(), -10007);
    // The source's type wins over the one passed in: ERR was asked for, FTL is the result.
    EXPECT_EQ(fromFatal->logType(), ELogType::FTL);
}

TEST_F(ErrLogTest, ImpactSetOnceAndUpdated) {
    // One call on the log: op picks the setter or the updater, after is the impact expected once
    // the call has returned, whether it was accepted or refused.
    struct Step {
        enum { kSet, kUpd } op;
        std::optional<EErrorImpact> arg;
        std::optional<EErrorImpact> after;
        std::optional<EFwErrorCode> report;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    using E = EErrorImpact;
    // An impact can be set once and must be set before it can be updated; a refused call reports
    // and leaves the old value. Linkage depends on what was there before: after eByAbortCmd the
    // update to eNIByFrcLinkage is stored as eNIByFrcLinkageDueAbortCmd, after eByFatalError it is
    // stored as given. An update may also lead from a no-impact value back to a real impact.
    const Case cases[] = {
        {"set once",
         {{Step::kSet, E::eByUserError, E::eByUserError, {}},
          {Step::kSet, E::eByFatalError, E::eByUserError, EFwErrorCode::VFE_00425}}},
        {"none refused", {{Step::kSet, std::nullopt, std::nullopt, EFwErrorCode::VFE_00424}}},
        {"update unset", {{Step::kUpd, E::eNIByOwnerCondition, std::nullopt, EFwErrorCode::VFE_00428}}},
        {"abort linkage",
         {{Step::kSet, E::eByAbortCmd, E::eByAbortCmd, {}},
          {Step::kUpd, E::eNIByFrcLinkage, E::eNIByFrcLinkageDueAbortCmd, {}}}},
        {"fatal linkage",
         {{Step::kSet, E::eByFatalError, E::eByFatalError, {}},
          {Step::kUpd, E::eNIByFrcLinkage, E::eNIByFrcLinkage, {}},
          {Step::kUpd, std::nullopt, E::eNIByFrcLinkage, EFwErrorCode::VFE_00427},
          {Step::kUpd, E::eByUserError, E::eByUserError, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto el = Keep(ErrLog::Create(ELogType::ERR));
        for (const Step& s : c.steps) {
            // A capture per step keeps an earlier step's report out of this step's count.
            vlogapi::ReportCapture cap;
            if (s.op == Step::kSet)
                el->_SetErrorImpact(s.arg);
            else
                el->_UpdateErrorImpact(s.arg);
            EXPECT_EQ(el->errorImpact(), s.after);
            EXPECT_EQ(cap.Count(), s.report ? 1u : 0u);
            if (s.report) {
                EXPECT_TRUE(cap.Has(*s.report));
            }
        }
    }
    // Predicates around the boundary of eByUserError.
    struct P {
        E e;
        bool has, pending, frc;
    };
    // Of these four, eByUserError and eByAbortCmd count as an impact and as pending; the other two
    // do not. Only the linkage value answers to hasNoImpactByFrcLinkage.
    for (const P& p : {P{E::eByUserError, true, true, false}, P{E::eNIByFrcLinkageDueAbortCmd, false, false, true},
                       P{E::eNoImpact, false, false, false}, P{E::eByAbortCmd, true, true, false}}) {
        auto el = Keep(ErrLog::Create(ELogType::ERR));
        el->_SetErrorImpact(p.e);
        EXPECT_EQ(el->hasErrorImpact(), p.has);
        EXPECT_EQ(el->hasNoErrorImpact(), !p.has);
        EXPECT_EQ(el->isPendingResolution(), p.pending);
        EXPECT_EQ(el->hasNoImpactByFrcLinkage(), p.frc);
    }
    // A second mutex is refused.
    auto m = Mutex::Create();
    auto el = Keep(ErrLog::Create(ELogType::ERR));
    vlogapi::ReportCapture cap;
    // A mutex is taken over only together with an accepted impact: this call has none and leaves
    // the log unshared, the next one brings eByFatalError and makes it shared.
    el->_SetErrorImpact(std::nullopt, m);
    EXPECT_FALSE(el->_isShared());
    el->_SetErrorImpact(E::eByFatalError, m);
    EXPECT_TRUE(el->_isShared());
}

TEST_F(ErrLogTest, SharedImpactAcrossThreads) {
    auto m = Mutex::Create();
    auto a = Keep(ErrLog::Create(ELogType::ERR));
    auto b = Keep(ErrLog::Create(ELogType::XERR, {.errCode_ = 5}));
    // Both logs get the same mutex, so holding the lock of one also keeps other threads from
    // changing the other.
    a->_SetErrorImpact(EErrorImpact::eByUserError, m);
    b->_SetErrorImpact(EErrorImpact::eByUserError, m);
    auto priv = Keep(ErrLog::Create(ELogType::ERR));
    priv->_SetErrorImpact(EErrorImpact::eByUserError);
    // A log that was given no mutex has no lock to hand out.
    EXPECT_EQ(priv->_LockInstance(), nullptr);

    // A holder of the instance lock decides on both logs atomically; the same
    // thread re-enters the mutex inside the queries and updates.
    constexpr int kRounds = 200;
    std::atomic<int> bothSeen{0};
    auto worker = [&](EErrorImpact mine_) {
        for (int i = 0; i < kRounds; ++i) {
            // The lock spans both updates and both reads; without it the other thread could write
            // between them and the two impacts could differ. Each lock taken is given back in the
            // same round, or the other thread would wait for ever.
            auto held = a->_LockInstance();
            ASSERT_EQ(held, m);
            a->_UpdateErrorImpact(mine_);
            b->_UpdateErrorImpact(mine_);
            if (a->errorImpact() == b->errorImpact()) ++bothSeen;
            (void)held->Give();
            (void)priv->errorImpact();
        }
    };
    std::thread t1(worker, EErrorImpact::eNIByOwnerCondition);
    std::thread t2(worker, EErrorImpact::eByFatalError);
    t1.join();
    t2.join();
    // Two threads with 200 rounds each must have seen equal impacts 400 times.
    EXPECT_EQ(bothSeen.load(), 2 * kRounds);
    // Which thread came last is open, but it wrote the same value to both logs.
    EXPECT_EQ(a->errorImpact(), b->errorImpact());

    // A cleaned-up shared log drops its lock.
    a->CleanUp();
    // One CleanUp is enough to release a shared plain error log; a shared fatal log needs two.
    EXPECT_EQ(a->_LockInstance(), nullptr);
    EXPECT_FALSE(a->_isShared() || a->errorImpact() || a->_errorCode2String());
}

TEST_F(ErrLogTest, TaskInstanceAndClone) {
    auto task = std::make_shared<FakeTask>();
    auto m = Mutex::Create();
    auto el = Keep(ErrLog::Create(ELogType::ERR, {.errCode_ = -10011, .item_ = {.taskName_ = "x"}}));
    // Without the second argument the task is stored, but the log keeps the name "x" it was made
    // with. With true, name and UID are taken from the task.
    el->_SetTaskInstance(task);
    EXPECT_EQ(el->dtaskName(), "x");
    el->_SetTaskInstance(task, true);
    EXPECT_EQ(el->dtaskName(), "Task9");
    EXPECT_EQ(el->dtaskUID(), 9);
    // Shared before cloning, to show that a clone takes over the impact but not the mutex.
    el->_SetErrorImpact(EErrorImpact::eByFatalError, m);

    auto cl = std::dynamic_pointer_cast<ErrLog>(Keep(el->Clone()));
    ASSERT_TRUE(cl);
    EXPECT_TRUE(cl->isClone());
    EXPECT_FALSE(cl->_isShared());
    EXPECT_EQ(cl->errorCode(), -10011);
    EXPECT_EQ(cl->logType(), ELogType::ERR);
    EXPECT_EQ(cl->_taskInstance(), task);
    EXPECT_EQ(cl->errorImpact(), EErrorImpact::eByFatalError);
    // The clone's impact is its own, so this update must not reach the source.
    cl->_UpdateErrorImpact(EErrorImpact::eNIByOwnerCondition);
    EXPECT_EQ(el->errorImpact(), EErrorImpact::eByFatalError);

    // Cloning a log without an impact does not use up the one permitted set: the clone accepts its
    // first impact with no report.
    auto unset = Keep(ErrLog::Create(ELogType::ERR));
    auto ucl = std::dynamic_pointer_cast<ErrLog>(Keep(unset->Clone()));
    vlogapi::ReportCapture cap;
    ucl->_SetErrorImpact(EErrorImpact::eByUserError);
    EXPECT_EQ(cap.Count(), 0u);

    // An invalid task gives neither name nor UID, and the log then keeps the name it had instead
    // of losing it.
    task->valid = false;
    auto el2 = Keep(ErrLog::Create(ELogType::ERR, {.item_ = {.taskName_ = "keep"}}));
    el2->_SetTaskInstance(task, true);
    EXPECT_EQ(el2->dtaskName(), "keep");
}

// Entries run from the outermost call to the innermost. A match keeps everything up to and
// including the matching entry, drops what lies further in and adds a note.
TEST(FatalLogCallStack, CutTable) {
    const std::vector<std::string> pats = {"entry::", "api::"};
    const std::string note = FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_ErrLog_TID_006);
    std::vector<std::string> e;
    for (int i = 0; i < 12; ++i) e.push_back("f" + std::to_string(i) + "\n");
    auto join = [&](int n_) {
        std::string s;
        for (int i = 0; i < n_; ++i) s += e[static_cast<std::size_t>(i)];
        // Drops the last newline, as the cut text ends without one.
        return s.substr(0, s.size() - 1);
    };
    struct Row {
        const char* what;
        int matchAt;
        std::string expect;
    };
    // With a match at index 4, entries 0 to 4 stay, hence join(5), and the note follows. A match
    // on entry 0 cuts nothing, and one on entry 11 has nothing after it to cut; both give the full
    // text without a note.
    const Row rows[] = {
        {"no match", -1, join(12)},
        {"outermost", 0, join(12)},
        {"innermost", 11, join(12)},
        {"index 4 of 12", 4, join(5) + note},
        {"index 10 of 12", 10, join(11) + note},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto ent = e;
        // Puts a pattern into the one entry meant to match.
        if (r.matchAt >= 0) ent[static_cast<std::size_t>(r.matchAt)] = "f" + std::to_string(r.matchAt) + " api::x\n";
        std::string exp = r.expect;
        // Makes the same change in the expected text. For index 4, "f4" becomes "f4 api::x"; the
        // length is one less than that of "f4\n", so the newline is left alone.
        if (r.matchAt >= 0) {
            const std::string from = "f" + std::to_string(r.matchAt) + "\n";
            const auto p = exp.find("f" + std::to_string(r.matchAt));
            exp.replace(p, from.size() - 1, "f" + std::to_string(r.matchAt) + " api::x");
        }
        EXPECT_EQ(FatalLog::_CutCallStack(ent, pats), exp);
    }
    // Blank entries are dropped; a second pattern also matches.
    EXPECT_EQ(FatalLog::_CutCallStack({"a\n", "  \n", "b entry::\n", "c\n"}, pats), "a\nb entry::" + note);
}

TEST_F(ErrLogTest, FatalLogConstructionAndText) {
    vlogapi::ReportCapture cap;
    // This type stands for a caught exception and is refused without a cause; so is its API mirror
    // below.
    EXPECT_TRUE(Keep(FatalLog::Create(ELogType::FTL_SOX))->isInvalid());
    EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00432));
    EXPECT_TRUE(Keep(FatalLog::Create(ELogType::XFTL_SOX))->isInvalid());
    auto el = Keep(ErrLog::Create(ELogType::ERR));
    // Forgets the reports made so far, so the next check can be met only by the creation that
    // follows.
    cap.Clear();
    // A plain error log cannot serve as the source of a fatal log, though the reverse is accepted.
    EXPECT_TRUE(Keep(FatalLog::Create(ELogType::FTL, {.item_ = {.cloneby_ = el}}))->isInvalid());
    EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00431));

    // The text has two lines and a final newline: in the log's text each line is indented by a tab
    // and the final newline is gone, so the last character is 'x'.
    auto cause = std::make_shared<FakeCause>("Boom\nat x\n");
    auto sox = Keep(FatalLog::Create(ELogType::FTL_SOX, {.item_ = {.shortMsg_ = "caught"}, .tavBaseXcp_ = cause}));
    ASSERT_TRUE(sox->isValid());
    EXPECT_EQ(sox->_causedBySystemException(), cause);
    EXPECT_EQ(sox->_isCleanUpPermitted(), true);
    // A caught exception's log has no call stack (that of the catch is the
    // run time's own): its cause follows its message.
    EXPECT_FALSE(sox->callstack());
    // A type other than the caught-exception ones does not keep a cause it is given.
    EXPECT_FALSE(Keep(FatalLog::Create(ELogType::FTL_IE, {.tavBaseXcp_ = cause}))->_causedBySystemException());

    const std::string txt = sox->ToString();
    EXPECT_EQ(txt.find("Call stack"), std::string::npos) << txt;
    EXPECT_NE(txt.find(" caught\n\tRaised by:\n\tBoom\n\tat x"), std::string::npos) << txt;
    EXPECT_EQ(txt.back(), 'x');

    // The switches are read when the text is made, not when the log is: sox existed before this
    // call and still loses its "Raised by" part.
    LogItem::_ClsDepInjection(EDepInjCmd::eInject, {.includeCallstack_ = false, .includeRaisedByInfo_ = false});
    const std::string bare = sox->ToString();
    EXPECT_EQ(bare.find("Call stack"), std::string::npos);
    EXPECT_EQ(bare.find("Raised by"), std::string::npos);
    // The API mirror reads the user switches, which are still on.
    auto xsox = Keep(FatalLog::Create(ELogType::XFTL_SOX, {.tavBaseXcp_ = cause}));
    EXPECT_NE(xsox->ToString().find("Raised by"), std::string::npos);

    // A nested log exception always shows.
    auto x = KeepX(FakeXcp::Enclose(Keep(FatalLog::Create(ELogType::FTL_NERR))));
    // Names itself as its nested exception. shared_from_this works because the object is made with
    // make_shared.
    struct Nesting : FakeXcp {
        std::shared_ptr<IFatalLogXcp> _LinkedNestedXcp() override { return shared_from_this(); }
    };
    auto nx = std::make_shared<Nesting>();
    // Both exceptions now hold the same log; moving the log's link to nx makes its text ask nx for
    // a nested exception. It appears although the framework switches are still off.
    nx->f = x->f;
    x->f->_SetLogXcp(nx);
    EXPECT_NE(x->f->ToString().find("\n\tNested log exception:\n\tLogXcp\n\tline2"), std::string::npos);
    // Links the log back to the exception the fixture keeps, as nx ends with this test.
    x->f->_SetLogXcp(x);
}

// Call stacks are taken and symbolised in this process: making and rendering
// fatal logs leaves no child, and no child has ended meanwhile (SIGCHLD is
// blocked on this, the program's only thread, so it would stay pending).
TEST_F(ErrLogTest, CallStacksStartNoProcess) {
    // SIGCHLD is blocked before the first log is made. The threads started below inherit the mask,
    // so none of them can take the signal unseen.
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &chld, &old), 0);

    auto f = Keep(FatalLog::Create(ELogType::FTL, {.item_ = {.shortMsg_ = "m"}}));
    auto c = std::dynamic_pointer_cast<FatalLog>(Keep(f->Clone()));
    ASSERT_TRUE(c);
    // Each thread writes to its own slot and the vector is not resized meanwhile, so the slots
    // need no lock.
    std::vector<std::optional<std::string>> seen(4);
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] {
        std::vector<std::thread> ths;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // Even slots ask the log and odd ones its clone, so two threads at a time want the
            // same object's call stack.
            ths.emplace_back([&, i] { seen[i] = (i % 2 ? c : f)->callstack(); });
        }
        for (auto& t : ths) t.join();
    });
    for (const auto& cs : seen) {
        ASSERT_TRUE(cs);
        EXPECT_FALSE(cs->empty());
        // The clone's stack must read the same as the source's, whichever thread asked first.
        EXPECT_EQ(cs, f->callstack());
    }
    EXPECT_NE(f->ToString().find("Call stack"), std::string::npos);

    // Clears an older error, because ECHILD is the proof here: the process has no child at all. A
    // running child would give 0, and one that ended without being waited for would give its
    // process ID.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    // Catches what waitpid cannot see, namely a child that has ended and was already waited for:
    // its signal would still be pending.
    EXPECT_FALSE(sigismember(&pending, SIGCHLD));
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);
}

// A fatal log's text made while a deferral scope is open holds a mark where
// its call stack goes, and the frames to put in where the text is read (on
// any thread, after the log's clean-up too): the same text as one made
// without the scope. An inner level of text, and a text made with no scope,
// keep their call stacks in place.
TEST_F(ErrLogTest, CallStackLeftOutOfATextUntilRead) {
    auto f = Keep(FatalLog::Create(ELogType::FTL, {.item_ = {.shortMsg_ = "m"}}));
    auto other = Keep(FatalLog::Create(ELogType::FTL, {.item_ = {.shortMsg_ = "n"}}));
    // The reference text is made before any scope is open, so it has its call stack in place.
    const std::string plain = f->ToString();
    const std::string stack = *f->callstack();
    ASSERT_NE(plain.find("Call stack"), std::string::npos) << plain;
    std::string text;
    deferredstacks::Marks marks;
    {
        deferredstacks::Scope scope;
        text = f->ToString() + "|" + other->ToString();
        // Take hands over the marks gathered so far and leaves the scope empty, so a second call
        // returns nothing.
        marks = scope.Take();
        EXPECT_TRUE(scope.Take().empty());
        // While this level is alive, the text comes out in full and adds no mark to the scope,
        // though the scope is still open.
        const deferredstacks::Level inner;
        EXPECT_EQ(f->ToString(), plain);
        EXPECT_TRUE(scope.Take().empty());
    }
    // One mark for each of the two logs in the text.
    ASSERT_EQ(marks.size(), 2u);
    // Looks for the first line of the stack alone, which is enough to show that the frames are not
    // in the text yet.
    EXPECT_EQ(text.find(stack.substr(0, stack.find('\n'))), std::string::npos) << text;
    const std::string expected = plain + "|" + other->ToString();
    // From here on the marks must do without the log, as resolving happens after its clean-up and
    // on another thread.
    f->_ForceCleanUp();
    std::string resolved;
    testsupport::RunWithTimeLimit(std::chrono::seconds(60),
                                  [&] { std::thread([&] { resolved = deferredstacks::Resolve(text, marks); }).join(); });
    EXPECT_EQ(resolved, expected);
    // A text that holds no mark comes back unchanged, whatever marks are passed with it.
    EXPECT_EQ(deferredstacks::Resolve("no mark", marks), "no mark");
    // Skips the first log's text and the "|" to reach the second log's part.
    EXPECT_EQ(other->ToString(), expected.substr(plain.size() + 1));
}

TEST_F(ErrLogTest, FatalLogCloneEqualityAndCleanUp) {
    int cleanUps = 0;
    auto task = std::make_shared<FakeTask>();
    auto cause = std::make_shared<FakeCause>("c1", &cleanUps);
    auto a = Keep(FatalLog::Create(ELogType::FTL_SOX, {.errCode_ = -10001, .tavBaseXcp_ = cause}));
    a->_SetErrorImpact(EErrorImpact::eByFatalError);
    a->_SetTaskInstance(task);
    // Withholds the permission before cloning: the clone must have it all the same, and the
    // clean-up of this log is tested against it further down.
    a->_Adapt({.bCleanupPermitted_ = false});

    // Plain clone: shared call stack, cloned cause, permission granted, no log exception.
    auto c = std::dynamic_pointer_cast<FatalLog>(Keep(a->Clone()));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->callstack(), a->callstack());
    ASSERT_TRUE(c->_causedBySystemException());
    EXPECT_NE(c->_causedBySystemException(), cause);
    EXPECT_EQ(c->_isCleanUpPermitted(), true);
    EXPECT_FALSE(c->_logXcpEnclosedBy());
    EXPECT_TRUE(c->isClone());
    EXPECT_EQ(c->errorImpact(), EErrorImpact::eByFatalError);
    EXPECT_EQ(c->_taskInstance(), task);

    // Equality: ID-less logs are told apart by their causes.
    auto other = Keep(FatalLog::Create(ELogType::FTL_SOX, {.tavBaseXcp_ = std::make_shared<FakeCause>("c2")}));
    EXPECT_EQ(a->uniqueID(), -1);
    EXPECT_EQ(other->uniqueID(), -1);
    // Both IDs are -1, so the causes decide: "c1" against "c2" is unequal.
    EXPECT_FALSE(a->_IsEqual(other.get()));
    EXPECT_TRUE(a->_IsEqual(c.get()));  // equal causes, neither enclosed
    // Once both logs have the ID 5 they count as equal, although their causes still differ.
    a->_Adapt({.uniqueID_ = 5});
    other->_Adapt({.uniqueID_ = 5});
    EXPECT_TRUE(a->_IsEqual(other.get()));
    EXPECT_TRUE(a->_IsEqual(a.get()));
    EXPECT_FALSE(a->_IsEqual(Keep(ErrLog::Create(ELogType::ERR)).get()));
    // Enclosure makes the relation one-sided.
    auto p = Keep(FatalLog::Create(ELogType::FTL));
    auto q = Keep(FatalLog::Create(ELogType::FTL));
    p->_Adapt({.uniqueID_ = 1});
    q->_Adapt({.uniqueID_ = 2});
    auto px = KeepX(FakeXcp::Enclose(p));
    // The IDs 1 and 2 differ, so the answer comes from the enclosure of p: asked through p the two
    // are equal, asked through q they are not.
    EXPECT_TRUE(p->_IsEqual(q.get()));
    EXPECT_FALSE(q->_IsEqual(p.get()));

    // Cloning an enclosed log goes through its log exception.
    auto pc = std::dynamic_pointer_cast<FatalLog>(Keep(p->Clone()));
    ASSERT_TRUE(pc);
    auto pcx = pc->_logXcpEnclosedBy();
    ASSERT_TRUE(pcx);
    // The clone gets a new exception, which in turn holds the clone and not p.
    EXPECT_NE(pcx, std::static_pointer_cast<IFatalLogXcp>(px));
    EXPECT_EQ(pcx->_LinkedFatalEntry(), pc);
    // The argument true goes round the exception and gives a log that is not enclosed.
    EXPECT_FALSE(Keep(p->_Clone(true))->_logXcpEnclosedBy());
    pc->_ForceCleanUp();
    EXPECT_FALSE(pc->_logXcpEnclosedBy());

    // Withheld permission: CleanUp releases nothing, twice; forced clean-up does.
    a->CleanUp();
    a->CleanUp();
    EXPECT_TRUE(a->isValid());
    EXPECT_EQ(cleanUps, 0);
    a->_ForceCleanUp();
    EXPECT_TRUE(a->isInvalid());
    // The cause is released with the log, and just once: the two refused calls before left the
    // count at 0.
    EXPECT_EQ(cleanUps, 1);
    EXPECT_FALSE(a->callstack() || a->_causedBySystemException() || a->_logXcpEnclosedBy());

    // A shared log is marked on the first clean-up and released on the second.
    auto s = Keep(FatalLog::Create(ELogType::FTL));
    // Passing a mutex makes the log shared. The first CleanUp then only changes the impact from
    // eByFatalError to eNIBySharedCleanup and the log stays usable for its other holders; the
    // second one releases it.
    s->_SetErrorImpact(EErrorImpact::eByFatalError, Mutex::Create());
    s->CleanUp();
    EXPECT_TRUE(s->isValid());
    EXPECT_EQ(s->errorImpact(), EErrorImpact::eNIBySharedCleanup);
    s->CleanUp();
    EXPECT_TRUE(s->isInvalid());
}

}  // namespace
}  // namespace trte
