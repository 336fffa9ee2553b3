/*
 * Drives AppTask through construction, queries, operations and detaching, with doubles in place of
 * its agent, mirror and connection. The fixture installs factories that hand FakeMirror and
 * FakeConn to the task under construction, and an environment whose answers come from fixture
 * fields, so a test steers the task by changing those fields or the doubles. While connected, a
 * task answers mostly from the connection; after detaching it answers from the mirror, which keeps
 * its data. The main task claim, the ID counters and the installed hooks are process-wide, so
 * tests detach, restart or reset them before others rely on them.
 */
#include "trte/rfw/fwssys/fwmt/utask/apptask.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/testsupport.hpp"
#include "support/utasktestsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"
#include "trte/rfw/fwssys/fwmt/api/xtaskconfimpl.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using testsupport::Codes;
using SCR = ETaskSelfCheckResultID;
using E = EFwErrorCode;

using testsupport::utaskbits::Bit;
// Used as the mask of defaults, it makes the callbacks named in these tests count as present; a
// case that needs an absent callback has to clear its bit.
constexpr std::uint8_t kAll = 0x1f;

// --- doubles ---------------------------------------------------------------

struct FakeXTask : IXTask {
    // The first mask names overridden callbacks, the second those present as defaults. The run
    // callback is overridden here because a plain configuration is refused when it is merely a
    // default.
    UTaskCallbackMask mask{Bit(EUTaskApiID::eRunXTask), kAll};
    UTaskCallbackMask _UTaskCallbackMask() const override { return mask; }
};

// Holds its IXTask by shared pointer, so a test can change the mask or swap the whole object
// before it builds the task from this agent.
struct FakeAgent : IUTAgent {
    std::shared_ptr<IXTask> xt = std::make_shared<FakeXTask>();
    std::shared_ptr<IXTask> _xtInst() const override { return xt; }
    bool isAttachedToFW() const override { return true; }
};

// Needed ahead of its definition because connection and mirror refer to each other.
class FakeMirror;

// Counts the calls that reach it and answers with values the test sets. Flags and counters are
// atomic, while arguments and stop flags are written under mx, since a group of values has to
// change together.
struct FakeConn : IAppTaskConn {
    // Weak, because the mirror owns the connection; a shared pointer back would keep both alive
    // for good.
    std::weak_ptr<FakeMirror> m;
    // Filled by the connection factory. A test may replace it after construction to see whether an
    // answer came from the connection or from the mirror's profile.
    std::shared_ptr<ITaskConfig> cfg;
    std::atomic<bool> bConn{true}, bStarted{false}, bCanceling{false};
    std::atomic<SCR> scr{SCR::eScrOK};
    std::atomic<int> nStart{0}, nStop{0}, nJoin{0}, nSelf{0}, nClear{0}, nSet{0}, nTrig{0}, nSend{0}, nDisc{0};
    std::atomic<bool> bSendOk{true};
    std::mutex mx;
    Value args, kwargs;
    bool bCancel = false, bCleanup = false;
    std::shared_ptr<tavrinrte::api::ITaskError> err;

    std::atomic<bool> bCleaned{false};
    void CleanUp() override { bCleaned = true; }
    bool _isUTConnected() const override { return bConn; }
    std::shared_ptr<ITaskConfig> _taskConfig() const override { return cfg; }
    bool _isStarted() const override { return bStarted; }
    bool _isCanceling() const override { return bCanceling; }
    std::int64_t _xrNumber() const override { return 7; }
    std::shared_ptr<tavrinrte::api::ITaskError> _currentError() const override { return err; }
    bool _StartUTask(const Value& a_, const Value& k_) override {
        std::lock_guard lk(mx);
        args = a_;
        kwargs = k_;
        ++nStart;
        return true;
    }
    bool _StopUTask(bool c_, bool d_) override {
        std::lock_guard lk(mx);
        bCancel = c_;
        bCleanup = d_;
        ++nStop;
        return true;
    }
    // Counts the call and yields true in one expression, as the count is at least 1 after the
    // increment.
    bool _JoinUTask(const std::shared_ptr<Timeout>&) override { return ++nJoin > 0; }
    SCR _PcSelfCheck() override {
        ++nSelf;
        return scr;
    }
    bool _ClearCurrentError() override { return ++nClear > 0; }
    bool _SetTaskError(bool, const std::string&, std::optional<std::int64_t>) override {
        ++nSet;
        return true;
    }
    // The first trigger gives 11, the second 12, so a forwarded result can't be mistaken for the
    // -1 of a refusal.
    std::int64_t _TriggerQueueProcessing(bool) override { return 10 + ++nTrig; }
    bool _SendXMsg(const std::shared_ptr<IFwMesg>&, const MsgSendCheck*) override {
        ++nSend;
        return bSendOk;
    }
    // Defined after FakeMirror, because the body calls a member of that class and needs its full
    // definition.
    void _DisconnectUTask(bool) override;
};

// Keeps alias, compound UID, user data and self-check result beyond the connection, which is what
// a detached task still answers from. The mutex guards the plain members, as the task and a test
// may touch them from different threads.
class FakeMirror : public UTaskMirror {
public:
    FakeMirror(std::shared_ptr<ITaskConfig> prf_, std::optional<std::string> alias_)
        : prf(std::move(prf_)), alias(std::move(alias_)) {}
    std::shared_ptr<ITaskConfig> prf;
    mutable std::mutex mx;
    std::optional<std::string> alias;
    std::optional<tavrinrte::api::CompoundTUID> cuid;
    std::shared_ptr<FakeConn> conn;
    SCR scr = SCR::eScrNA;
    std::optional<Value> data;
    bool bDone = false, bCanceling = false;
    std::atomic<bool> bCleaned{false};
    void CleanUp() override { bCleaned = true; }

    bool mrIsConnected() const override {
        // The lock is held while the connection is asked. That can't deadlock with the
        // connection's own mutex, because the fake's answer reads an atomic and takes no lock.
        std::lock_guard lk(mx);
        return conn && conn->_isUTConnected();
    }
    std::shared_ptr<IAppTaskConn> mrUTConn() const override {
        std::lock_guard lk(mx);
        return conn;
    }
    // Shares the flag with mrIsDone, so a finished task also counts as started.
    bool mrIsStarted() const override { return Get_(bDone); }
    bool mrIsDone() const override { return Get_(bDone); }
    bool mrIsCanceled() const override { return false; }
    bool mrIsFailed() const override { return false; }
    // Stopping and canceling read the same flag: once the mirror is asked, a canceled task reports
    // both, unlike the connection, which tells them apart.
    bool mrIsStopping() const override { return Get_(bCanceling); }
    bool mrIsCanceling() const override { return Get_(bCanceling); }
    bool mrIsAborting() const override { return false; }
    std::optional<std::int64_t> mrUTaskUID() const override {
        std::lock_guard lk(mx);
        return cuid ? std::optional<std::int64_t>(cuid->id) : std::nullopt;
    }
    std::optional<std::string> mrUTaskName() const override { return mrAliasName(); }
    std::optional<std::string> mrAliasName() const override {
        std::lock_guard lk(mx);
        return alias;
    }
    void SetMrAliasName(const std::optional<std::string>& v_) override {
        std::lock_guard lk(mx);
        alias = v_;
    }
    std::optional<tavrinrte::api::CompoundTUID> _mrTaskCompUID() const override {
        std::lock_guard lk(mx);
        return cuid;
    }
    void _SetMrTaskCompUID(const tavrinrte::api::CompoundTUID& v_) override {
        std::lock_guard lk(mx);
        // The first compound UID stays; later ones are dropped, so a task's identity can't change
        // once it is set.
        if (!cuid) cuid = v_;
    }
    std::shared_ptr<ITaskConfig> mrUTaskProfile() const override { return prf; }
    SCR _mrSelfCheckResult() const override {
        std::lock_guard lk(mx);
        return scr;
    }
    SCR _MrStoreSelfCheckResult(SCR r_) override {
        std::lock_guard lk(mx);
        // A negative result sticks. After eScrStop is stored, storing eScrOK leaves eScrStop in
        // place and returns it, so the caller learns the deciding result and not the one it passed
        // in.
        if (!isScrNOK(scr)) scr = r_;
        return scr;
    }
    std::optional<std::string> _mrUTaskXStateAsStr() const override { return std::string("Ready"); }
    void _MrUpdateConn(const std::shared_ptr<IAppTaskConn>& cc_, const std::shared_ptr<IUTAgent>&, bool) override {
        std::lock_guard lk(mx);
        // The cast gives null for a null connection as well as for one of another type, so passing
        // null here also clears the stored connection.
        conn = std::dynamic_pointer_cast<FakeConn>(cc_);
    }
    std::optional<Value> _MrGetUData(bool) const override {
        std::lock_guard lk(mx);
        return data;
    }
    void _MrSetUData(const Value& v_, bool) override {
        std::lock_guard lk(mx);
        data = v_;
    }
    // Drops the mirror's reference only. A connection that a test fetched earlier stays alive, so
    // its counters can be read after the task has detached.
    void Disconnect() {
        std::lock_guard lk(mx);
        conn.reset();
    }

private:
    // Takes the flag by reference so that it is read after the lock is taken. Passed by value, it
    // would be copied at the call, before the mutex is held.
    bool Get_(const bool& b_) const {
        std::lock_guard lk(mx);
        return b_;
    }
};

void FakeConn::_DisconnectUTask(bool) {
    ++nDisc;
    // The flag falls before the mirror lets go, so whoever still gets the connection from the
    // mirror in between already finds it not connected.
    bConn = false;
    // The mirror may be gone, hence the lock on the weak pointer. Resetting the mirror's reference
    // may also release an owner of this connection, so it comes last and no member is used after
    // it.
    if (auto mm = m.lock()) mm->Disconnect();
}

// An extension whose answers the case sets.
struct ExtDouble : XTaskConfExt {
    // Each double wraps a fresh XTaskConfImpl of its own. A non-null rc_ is what makes the alias
    // test see a callback task.
    explicit ExtDouble(std::shared_ptr<tavrinrte::api::IRCTask> rc_ = nullptr)
        : XTaskConfExt(std::make_shared<XTaskConfImpl>(), false, std::move(rc_)) {}
    // Unset means the case has no opinion. The getters then fall back either to the base class
    // (validity, alias, frequency, processing time) or to a fixed answer (the switches).
    std::optional<bool> main, iq, eq, blk, run, setup, teardown, valid;
    std::optional<std::int64_t> freq, maxp;
    std::optional<std::string> alias;  // answered instead of the record's when set
    std::optional<std::string> aliasName() const override { return alias ? alias : XTaskConfExt::aliasName(); }
    bool isValid() const override { return valid.value_or(XTaskConfExt::isValid()); }
    bool isMainTask() const override { return main.value_or(false); }
    bool isInternalQueueEnabled() const override { return iq.value_or(false); }
    bool isExternalQueueEnabled() const override { return eq.value_or(false); }
    bool isExternalQueueBlocking() const override { return blk.value_or(false); }
    // The one switch that is on by default. With the others off, an untouched double passes the
    // checks as long as the run callback is overridden.
    bool isRunPhaseEnabled() const override { return run.value_or(true); }
    bool isSetupPhaseEnabled() const override { return setup.value_or(false); }
    bool isTeardownPhaseEnabled() const override { return teardown.value_or(false); }
    // Tests whether a value is present, not whether it is nonzero, so a frequency of 0 or -1
    // reaches the check as set.
    std::optional<std::int64_t> runPhaseFrequencyMS() const override { return freq ? freq : XTaskConfExt::runPhaseFrequencyMS(); }
    std::optional<std::int64_t> runPhaseMaxProcessingTimeMS() const override {
        return maxp ? maxp : XTaskConfExt::runPhaseMaxProcessingTimeMS();
    }
};

struct RunState : HCSLZ {
    // Mutable because the const query has to count its own calls.
    mutable std::atomic<int> asked{0};
    int trueFrom = 0;  // 1: every answer true; 2: from the second on
    // With trueFrom 2 the first query counts to 1 and answers false, the second counts to 2 and
    // answers true. With 0 the left side already decides, so the query isn't counted.
    bool _HMLZAC() const override { return trueFrom != 0 && ++asked >= trueFrom; }
};

// Installs the factories and the environment for one test.
class AppTaskTest : public ::testing::Test {
protected:
    // The installed lambdas capture this fixture, so they must not outlive it; TearDown takes them
    // out again.
    void SetUp() override {
        UTaskMirror::SetFactory([this](const std::shared_ptr<IUTAgent>&, const std::shared_ptr<ITaskConfig>& c_,
                                       const std::optional<std::string>& a_, bool) {
            auto m = std::make_shared<FakeMirror>(c_, a_);
            // Factories can run on two threads at once, so the pointer to the newest mirror
            // changes under the fixture's mutex.
            std::lock_guard lk(mx);
            lastMirror = m;
            return m;
        });
        IAppTaskConn::SetFactory([this](const std::shared_ptr<UTaskMirror>& m_, const std::shared_ptr<ITaskConfig>& c_)
                                     -> std::shared_ptr<IAppTaskConn> {
            // A null result stands for a refused connection, as opposed to a connection that
            // exists but reports itself not connected.
            if (!bConnOk) return nullptr;
            auto c = std::make_shared<FakeConn>();
            // Copied when the connection is made, so changing bConnLive later affects new
            // connections and leaves existing ones as they are.
            c->bConn = bConnLive.load();
            c->m = std::dynamic_pointer_cast<FakeMirror>(m_);
            c->cfg = c_;
            std::lock_guard lk(mx);
            lastConn = c;
            return c;
        });
        // The lambdas read the fixture at each call, so a test can change the run state, life
        // cycle or current task in the middle and the existing tasks see it.
        AppTaskEnv::Set({.isLcErrorFree = [this] { return bLcFree.load(); },
                         .curXTask = [this]() -> std::optional<AppTaskEnv::CurXTask> {
                             std::lock_guard lk(mx);
                             return cur;
                         },
                         .isRunUp = [this] { return bRunUp.load(); },
                         .runningTaskConn = [this](std::int64_t id_) -> std::shared_ptr<IUTaskConn> {
                             std::lock_guard lk(mx);
                             // An ID other than runningID gets a null connection, which stands for
                             // a task that isn't running.
                             return id_ == runningID ? runningConn : nullptr;
                         }});
    }
    // Runs even when an ASSERT has left the test body early, so a hook such as a simulated
    // shut-down can't leak into the next test. The ID counters are not restarted here; tests that
    // need absolute numbers do that themselves.
    void TearDown() override {
        UTaskMirror::SetFactory(nullptr);
        IAppTaskConn::SetFactory(nullptr);
        AppTaskEnv::Set({});
        FwSubsysShare::_HMDivCG(nullptr);
        FwSubsysShare::_SetMainXTask(nullptr);
    }

    // Returns an object even when construction is refused; the caller has to ask _isAttachedToFW.
    // A test that needs the agent after construction passes one it holds itself, as the main task
    // tests do.
    std::shared_ptr<AppTask> Make(std::shared_ptr<ITaskConfig> cfg_ = std::make_shared<XTaskConfImpl>(),
                                  std::shared_ptr<IUTAgent> ag_ = std::make_shared<FakeAgent>()) {
        return std::make_shared<AppTask>(ag_, cfg_);
    }
    // Gives the connection made last, or null before the first one. Fetch it right after the Make
    // it belongs to, since a later successful factory call replaces it.
    std::shared_ptr<FakeConn> Conn() {
        std::lock_guard lk(mx);
        return lastConn;
    }
    std::shared_ptr<FakeMirror> Mirror() {
        std::lock_guard lk(mx);
        return lastMirror;
    }
    // Separates two kinds of absence: bNone_ means that no application task is current, whatever
    // uid_ says, while an empty uid_ alone means a current task without a UID.
    void SetCur(std::optional<std::int64_t> uid_, bool bNone_ = false) {
        std::lock_guard lk(mx);
        cur = bNone_ ? std::nullopt : std::optional<AppTaskEnv::CurXTask>(AppTaskEnv::CurXTask{uid_});
    }

    // Guards the non-atomic members below, which the factories and environment lambdas share with
    // the test body.
    std::mutex mx;
    std::atomic<bool> bConnOk{true}, bConnLive{true}, bLcFree{true}, bRunUp{true};
    std::shared_ptr<FakeConn> lastConn;
    std::shared_ptr<FakeMirror> lastMirror;
    std::optional<AppTaskEnv::CurXTask> cur;
    std::int64_t runningID = -1;
    std::shared_ptr<IUTaskConn> runningConn;
};

// --- construction ------------------------------------------------------------

TEST_F(AppTaskTest, ConstructionStops) {
    // The rows share one fixture, so each make puts back the hooks and flags it changed. An empty
    // list of codes still means refusal, just without a coded report.
    struct Row {
        const char* name;
        std::function<std::shared_ptr<AppTask>()> make;
        std::vector<E> codes;
    };
    // Builds a fresh extension and lets the case change it before the task sees it.
    auto ext = [](auto f) {
        auto x = std::make_shared<ExtDouble>();
        f(*x);
        return x;
    };
    auto rs = std::make_shared<RunState>();
    std::vector<Row> rows = {
        {"N1 no agent", [&] { return std::make_shared<AppTask>(nullptr, std::make_shared<XTaskConfImpl>()); },
         {E::VFE_00970}},
        {"N2 shut-down", [&] {
             // True from the first reading on, so construction stops at its first look at the
             // shut-down state and reports no code.
             rs->asked = 0;
             rs->trueFrom = 1;
             FwSubsysShare::_HMDivCG(rs);
             auto t = Make();
             FwSubsysShare::_HMDivCG(nullptr);
             return t;
         }, {}},
        {"N4 shut-down at second reading", [&] {
             // While trueFrom is 0 no query is counted. The hook is installed in that state and
             // the count cleared afterwards, so the two readings that matter are those made by the
             // constructor: the first false, the second true.
             rs->trueFrom = 0;
             FwSubsysShare::_HMDivCG(rs);
             rs->asked = 0;
             rs->trueFrom = 2;
             auto t = Make();
             FwSubsysShare::_HMDivCG(nullptr);
             return t;
         }, {E::UE_00164}},
        {"N4 life cycle not error free", [&] {
             bLcFree = false;
             auto t = Make();
             bLcFree = true;
             return t;
         }, {E::UE_00163}},
        {"M1 no configuration", [&] { return Make(nullptr); }, {E::UE_00165}},
        {"M3 invalid extension", [&] { return Make(ext([](ExtDouble& x) { x.valid = false; })); }, {E::UE_00165}},
        {"M5 E invalid alias", [&] { return Make(ext([](ExtDouble& x) { x.alias = " two words "; })); },
         {E::UE_00268}},
        {"M5 F internal queue without callback", [&] {
             auto a = std::make_shared<FakeAgent>();
             // Overrides the run callback and leaves no defaults, so the run check would pass and
             // the internal message callback is the one found absent.
             std::static_pointer_cast<FakeXTask>(a->xt)->mask = {Bit(EUTaskApiID::eRunXTask), 0};
             return Make(ext([](ExtDouble& x) { x.iq = true; }), a);
         }, {E::UE_00170}},
        {"M5 G blocking without external queue", [&] { return Make(ext([](ExtDouble& x) { x.blk = true; })); },
         {E::UE_00171}},
        {"M5 H run callback absent", [&] {
             auto a = std::make_shared<FakeAgent>();
             // Here the run callback exists as a default but isn't overridden, which is not enough
             // for a task with a run phase and no blocking queue.
             std::static_pointer_cast<FakeXTask>(a->xt)->mask = {0, kAll};
             return Make(std::make_shared<XTaskConfImpl>(), a);
         }, {E::UE_00173}},
        {"M5 K negative frequency", [&] { return Make(ext([](ExtDouble& x) { x.freq = -1; })); }, {E::UE_00176}},
        {"M5 L zero processing time", [&] { return Make(ext([](ExtDouble& x) { x.maxp = 0; })); }, {E::UE_00177}},
        {"N11 connection refused", [&] {
             bConnOk = false;
             auto t = Make();
             bConnOk = true;
             return t;
         }, {E::FE_00921}},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new capture for each row keeps the reports of earlier rows out of the comparison.
        vlogapi::ReportCapture cap;
        auto t = r.make();
        EXPECT_FALSE(t->_isAttachedToFW());
        // A refused task shows no UID, even when the refusal came after an ID had been booked for
        // it.
        EXPECT_EQ(t->_taskUID(), std::nullopt);
        EXPECT_EQ(Codes(cap), r.codes);
    }
    // M1 for an invalid configuration names its type.
    {
        vlogapi::ReportCapture cap;
        (void)Make(ext([](ExtDouble& x) { x.valid = false; }));
        // The text carries the type of the rejected configuration, here the derived class and not
        // the base it was passed as.
        EXPECT_EQ(cap.Records().at(0).msg, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_003, "ExtDouble"));
    }
}

// Made while no run is up, a task is not refused for what the last run or a
// refused start left (a shut-down over, a failure), and it holds its ID: the
// counter of the next run, made afresh, starts above it until the task has
// started or is gone.
TEST_F(AppTaskTest, MadeWhileNoRunIsUpHoldsItsID) {
    // Takes the task tools down and up again, which makes new ID counters as a new run would. IDs
    // still held push the new start upwards.
    const auto restartIDs = [] {
        TaskTools::_DepInjection(EDepInjCmd::eDeInject);
        TaskTools::_DepInjection(EDepInjCmd::eInject);
    };
    const auto id = [](const std::shared_ptr<AppTask>& t_) { return t_->_taskCompUID().value().id; };
    // The first ID given out after a restart is one above the base.
    constexpr std::int64_t kFirst = TaskIDDefines::_UTASK_ID_BASE + 1;
    restartIDs();
    auto rs = std::make_shared<RunState>();
    // A shut-down in progress and a failed life cycle each refuse a construction while a run is
    // up. Setting both shows that they are ignored when bRunUp is false.
    rs->trueFrom = 1;
    FwSubsysShare::_HMDivCG(rs);
    bLcFree = false;
    bRunUp = false;
    std::shared_ptr<AppTask> started, dropped;
    {
        vlogapi::ReportCapture cap;
        started = Make();
        dropped = Make();
        // Counts reports of any kind, so even a warning without a code would fail here.
        EXPECT_EQ(cap.Count(), 0u);
    }
    FwSubsysShare::_HMDivCG(nullptr);
    bLcFree = true;
    ASSERT_TRUE(started->_isAttachedToFW());
    ASSERT_TRUE(dropped->_isAttachedToFW());
    // Two constructions after a restart take consecutive numbers, kFirst and kFirst + 1; the later
    // expectations are measured from these.
    EXPECT_EQ(id(started), kFirst);
    EXPECT_EQ(id(dropped), kFirst + 1);
    // A run: its counter starts above both.
    bRunUp = true;
    restartIDs();
    // Both IDs are still held, so the fresh counter skips them and gives kFirst + 2.
    EXPECT_EQ(id(Make()), kFirst + 2);
    // Starting ends the hold of the first task and destroying the second ends the other. Both must
    // have happened before the restart, or the counter would again begin above them.
    ASSERT_TRUE(started->_Start());
    dropped.reset();
    // The next run numbers from the base again.
    restartIDs();
    // The number is given out again although the started task still carries it; a started task no
    // longer reserves its ID for a following run.
    EXPECT_EQ(id(Make()), kFirst);
    // A construction refused after the booking gives its hold back.
    bRunUp = false;
    restartIDs();
    auto bad = std::make_shared<ExtDouble>();
    // The negative frequency is found after the ID has been booked, so this reaches the path that
    // must release it. A hold left behind would make the last ID kFirst + 1.
    bad->freq = -1;
    EXPECT_FALSE(Make(bad)->_isAttachedToFW());
    bRunUp = true;
    restartIDs();
    EXPECT_EQ(id(Make()), kFirst);
    started->_DetachFromFW();
}

// Covers a connection that the factory delivers but that isn't live, unlike the null connection of
// the construction table. It then retries with the same extension to see what survived the
// failure.
TEST_F(AppTaskTest, ConnectionRefusedCleansUp) {
    // A connection made but not connected: it, the mirror and the extension
    // made here are cleaned up before the fatal report.
    bConnLive = false;
    auto cfg = std::make_shared<XTaskConfImpl>();
    auto x = std::make_shared<ExtDouble>();
    // Made a main task so that the failed construction also has a claim to release.
    x->main = true;
    {
        vlogapi::ReportCapture cap;
        auto t = Make(cfg);
        EXPECT_FALSE(t->_isAttachedToFW());
        EXPECT_EQ(Codes(cap), std::vector<E>{E::FE_00921});
        auto c = Conn();
        // Stops the test if the factory made nothing, because the next lines dereference the
        // connection.
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->bCleaned);
        EXPECT_TRUE(Mirror()->bCleaned);
        EXPECT_FALSE(c->_taskConfig()->isValid());  // the extension made from cfg
        EXPECT_EQ(cfg->aliasName(), std::nullopt);  // nothing taken over
        // An extension given by the caller is not cleaned up; the claim is released.
        (void)Make(x);
        // The extension belongs to the caller, who may use it again, as the retry below does.
        EXPECT_TRUE(x->isValid());
        EXPECT_EQ(AppTask::_mainTaskClaim(), std::nullopt);
    }
    bConnLive = true;
    // The given extension keeps its booked ID; a mirror it carries is reused.
    const auto id = x->_bookedTaskID();
    auto m = std::make_shared<FakeMirror>(cfg, std::string("Keep"));
    // The alias tells this mirror from one the factory would make, so finding it on the task
    // proves the reuse.
    x->_SetUTaskMirror(m);
    auto t = Make(x);
    ASSERT_TRUE(t->_isAttachedToFW());
    // The retry takes the ID booked by the failed attempt instead of drawing another.
    EXPECT_EQ(t->_taskUID(), id);
    EXPECT_EQ(t->_taskAliasName(), "Keep");
    // The extension is a main task's, so detaching also frees the claim for later tests.
    t->_DetachFromFW();
}

TEST_F(AppTaskTest, AliasAndIndex) {
    struct Row {
        const char* name;
        bool eq, iq, rc;
        EFwTxtID prefix;
    };
    // Either queue alone selects the prefix for tasks with a queue, and a callback task has its
    // own pair of prefixes.
    const Row rows[] = {
        {"no queue", false, false, false, EFwTxtID::eMisc_TNPrefix_XTask},
        {"external queue", true, false, false, EFwTxtID::eMisc_TNPrefix_CXTask},
        {"internal queue alone", false, true, false, EFwTxtID::eMisc_TNPrefix_CXTask},
        {"callback task", false, false, true, EFwTxtID::eMisc_TNPrefix_RCTask},
        {"callback task with queue", false, true, true, EFwTxtID::eMisc_TNPrefix_CRCTask},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto x = std::make_shared<ExtDouble>(r.rc ? std::make_shared<tavrinrte::api::IRCTask>() : nullptr);
        x->eq = r.eq;
        x->iq = r.iq;
        auto t = Make(x);
        ASSERT_TRUE(t->_isAttachedToFW());
        const auto idx = t->_taskCompUID()->index.value();
        EXPECT_EQ(t->_taskAliasName(), Txt(r.prefix) + std::to_string(idx));
        // ID and index advance together: index 3 belongs to ID 501003.
        EXPECT_EQ(t->_taskCompUID()->id, 501000 + idx);
    }
    // Underscore alias gets the index; another alias stays; a blank one gets the default.
    auto c1 = std::make_shared<XTaskConfImpl>();
    c1->SetAliasName("Worker_");
    auto t1 = Make(c1);
    const auto i1 = t1->_taskCompUID()->index.value();
    EXPECT_EQ(t1->_taskAliasName(), "Worker_" + std::to_string(i1));
    // The caller's own configuration shows the effective alias.
    EXPECT_EQ(c1->aliasName(), "Worker_" + std::to_string(i1));
    auto c2 = std::make_shared<XTaskConfImpl>();
    c2->SetAliasName("Worker");
    EXPECT_EQ(Make(c2)->_taskAliasName(), "Worker");

    // A refused construction consumes an index: the next one has a gap.
    auto bad = std::make_shared<ExtDouble>();
    bad->freq = -1;
    (void)Make(bad);
    auto t3 = Make();
    // Counted from i1, the task named Worker took i1 + 1 and the refused one i1 + 2, which leaves
    // i1 + 3 for this task.
    EXPECT_EQ(t3->_taskCompUID()->index.value(), i1 + 3);
}

// --- checks F to L ------------------------------------------------------------

enum class CB { eAbsent, eDefault, eOverridden };

// Each row puts one callback into one of three states and sets the switches that go with it, while
// the other callbacks keep their defaults. The letters in the row names are those of the checks in
// the construction table.
TEST_F(AppTaskTest, CallbackDecisionTables) {
    struct Row {
        const char* name;
        EUTaskApiID cb;
        CB state;
        std::function<void(ExtDouble&)> cfg;
        std::vector<E> codes;
        std::size_t nDebugOrWarn;
        bool ok;
    };
    using U = EUTaskApiID;
    // In the H rows a blocking external queue and the run phase exclude each other: with both on,
    // the task is refused even when the callback is overridden. Without blocking, the callback
    // must be overridden and the run phase on; a default callback gives UE_00173, a run phase
    // switched off gives FE_00922.
    const std::vector<Row> rows = {
        // F, I, J: switch off passes (overridden: a debug report for F, a warning for I and J); switch on needs
        // the callback.
        {"F off absent", U::eProcessInternalMessage, CB::eAbsent, [](ExtDouble&) {}, {}, 0, true},
        {"F off overridden", U::eProcessInternalMessage, CB::eOverridden, [](ExtDouble&) {}, {}, 1, true},
        {"F on absent", U::eProcessInternalMessage, CB::eAbsent, [](ExtDouble& x) { x.iq = true; }, {E::UE_00170}, 0,
         false},
        {"F on default", U::eProcessInternalMessage, CB::eDefault, [](ExtDouble& x) { x.iq = true; }, {}, 0, true},
        {"I on absent", U::eSetUpXTask, CB::eAbsent, [](ExtDouble& x) { x.setup = true; }, {E::UE_00174}, 0, false},
        {"I off overridden", U::eSetUpXTask, CB::eOverridden, [](ExtDouble&) {}, {}, 1, true},
        {"J on absent", U::eTearDownXTask, CB::eAbsent, [](ExtDouble& x) { x.teardown = true; }, {E::UE_00175}, 0,
         false},
        {"J on default", U::eTearDownXTask, CB::eDefault, [](ExtDouble& x) { x.teardown = true; }, {}, 0, true},
        // G.
        {"G off default", U::eProcessExternalMessage, CB::eDefault, [](ExtDouble&) {}, {}, 0, true},
        {"G off overridden", U::eProcessExternalMessage, CB::eOverridden, [](ExtDouble&) {}, {}, 1, true},
        {"G off blocking", U::eProcessExternalMessage, CB::eDefault, [](ExtDouble& x) { x.blk = true; },
         {E::UE_00171}, 0, false},
        {"G off overridden blocking", U::eProcessExternalMessage, CB::eOverridden,
         [](ExtDouble& x) { x.blk = true; }, {E::UE_00171}, 1, false},
        {"G on absent", U::eProcessExternalMessage, CB::eAbsent, [](ExtDouble& x) { x.eq = true; }, {E::UE_00172},
         0, false},
        {"G on default", U::eProcessExternalMessage, CB::eDefault, [](ExtDouble& x) { x.eq = true; }, {}, 0, true},
        // H.
        {"H blocking default, run off", U::eRunXTask, CB::eDefault,
         [](ExtDouble& x) { x.eq = x.blk = true, x.run = false; }, {}, 0, true},
        {"H blocking overridden, run off", U::eRunXTask, CB::eOverridden,
         [](ExtDouble& x) { x.eq = x.blk = true, x.run = false; }, {}, 1, true},
        {"H blocking default, run on", U::eRunXTask, CB::eDefault, [](ExtDouble& x) { x.eq = x.blk = true; },
         {E::FE_00922}, 0, false},
        {"H blocking overridden, run on", U::eRunXTask, CB::eOverridden, [](ExtDouble& x) { x.eq = x.blk = true; },
         {E::FE_00922}, 1, false},
        {"H not blocking default", U::eRunXTask, CB::eDefault, [](ExtDouble&) {}, {E::UE_00173}, 0, false},
        {"H not blocking absent", U::eRunXTask, CB::eAbsent, [](ExtDouble&) {}, {E::UE_00173}, 0, false},
        {"H not blocking overridden, run off", U::eRunXTask, CB::eOverridden,
         [](ExtDouble& x) { x.run = false; }, {E::FE_00922}, 0, false},
        {"K zero frequency", U::eRunXTask, CB::eOverridden, [](ExtDouble& x) { x.freq = 0; }, {}, 0, true},
        {"L one ms", U::eRunXTask, CB::eOverridden, [](ExtDouble& x) { x.maxp = 1; }, {}, 0, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto x = std::make_shared<ExtDouble>();
        r.cfg(*x);
        auto a = std::make_shared<FakeAgent>();
        auto xt = std::static_pointer_cast<FakeXTask>(a->xt);
        // The run callback is overridden unless the row says otherwise.
        xt->mask = {Bit(U::eRunXTask), kAll};
        const auto b = Bit(r.cb);
        // First clears the row's bit and then sets it again in at most one of the two masks:
        // neither for absent, defaults for default, overridden for overridden. For a run callback
        // in state eDefault this also removes the overridden bit set just above.
        xt->mask.overridden = std::uint8_t((xt->mask.overridden & ~b) | (r.state == CB::eOverridden ? b : 0));
        xt->mask.defaults = std::uint8_t((xt->mask.defaults & ~b) | (r.state == CB::eDefault ? b : 0));
        vlogapi::ReportCapture cap;
        auto t = Make(x, a);
        EXPECT_EQ(t->_isAttachedToFW(), r.ok);
        EXPECT_EQ(Codes(cap), r.codes);
        // Reports without an error code are what remains after the coded ones. Row "G off
        // overridden blocking" expects one of each, so 2 - 1 = 1.
        EXPECT_EQ(cap.Count() - Codes(cap).size(), r.nDebugOrWarn);
    }
    // A phase callback given through the phase slots counts as overridden.
    auto a = std::make_shared<FakeAgent>();
    // Leaves the callback mask function alone and offers the run callback through a phase slot, so
    // the check must look there too.
    struct PhaseXTask : IXTask {
        UTaskPhaseCallbacks _UTaskPhaseCallbacks() const override {
            UTaskPhaseCallbacks p;
            p.runXTask = [](const Value&, const Value&) { return tavrinrte::api::EExecutionCmdID::STOP; };
            return p;
        }
    };
    a->xt = std::make_shared<PhaseXTask>();
    EXPECT_TRUE(Make(std::make_shared<XTaskConfImpl>(), a)->_isAttachedToFW());
}

// --- main task -------------------------------------------------------------------

TEST_F(AppTaskTest, MainTaskOnceAtATime) {
    // Gives a new extension at each call, because an extension keeps its booked ID and would carry
    // it into the next task.
    auto mainCfg = [] {
        auto x = std::make_shared<ExtDouble>();
        x->main = true;
        return x;
    };
    auto ag = std::make_shared<FakeAgent>();  // the share asks the agent, which the task does not own
    auto t1 = Make(mainCfg(), ag);
    ASSERT_TRUE(t1->_isAttachedToFW());
    EXPECT_NE(FwSubsysShare::_GetMainXTask(), nullptr);
    {
        vlogapi::ReportCapture cap;
        // The refusal comes from the claim held by the first task, which is still attached at this
        // point.
        EXPECT_FALSE(Make(mainCfg())->_isAttachedToFW());
        EXPECT_EQ(Codes(cap), std::vector<E>{E::UE_00167});
    }
    EXPECT_TRUE(Make()->_isAttachedToFW());  // not a main task
    t1->_DetachFromFW();
    EXPECT_EQ(AppTask::_mainTaskClaim(), std::nullopt);
    // Detaching a second time must change nothing; the next main task can still claim afterwards.
    t1->_DetachFromFW();
    // A new main task after the first detached.
    auto t2 = Make(mainCfg());
    EXPECT_TRUE(t2->_isAttachedToFW());
    t2->_DetachFromFW();
    // A main task refused later in its construction gives the claim back.
    auto bad = mainCfg();
    // The zero processing time is found after the claim has been taken, so the failing
    // construction has something to give back.
    bad->maxp = 0;
    (void)Make(bad);
    EXPECT_EQ(AppTask::_mainTaskClaim(), std::nullopt);
    // Same expectation for a refusal at the very end, when the connection isn't made.
    bConnOk = false;
    (void)Make(mainCfg());
    bConnOk = true;
    EXPECT_EQ(AppTask::_mainTaskClaim(), std::nullopt);
}

// The end of a run frees the claim. A main task of the ended run that detaches
// later, its booked ID coinciding with the new one's (the counters start
// again), leaves the next run's main task alone.
TEST_F(AppTaskTest, MainTaskClaimEndsWithTheRun) {
    auto mainCfg = [] {
        auto x = std::make_shared<ExtDouble>();
        x->main = true;
        return x;
    };
    const auto restartIDs = [] {
        TaskTools::_DepInjection(EDepInjCmd::eDeInject);
        TaskTools::_DepInjection(EDepInjCmd::eInject);
    };
    // Starting from fresh counters here and again after the simulated end of the run is what makes
    // both main tasks get the same ID.
    restartIDs();
    auto ag1 = std::make_shared<FakeAgent>();
    auto t1 = Make(mainCfg(), ag1);
    ASSERT_TRUE(t1->_isAttachedToFW());
    const auto id1 = AppTask::_mainTaskClaim();
    // Stands for the end of the run: the class drops its claim and the share its main task, while
    // the first task still exists and believes itself attached.
    AppTask::_ClsDepInjection(EDepInjCmd::eDeInject);
    FwSubsysShare::_DepInjection(EDepInjCmd::eDeInject);
    restartIDs();
    EXPECT_EQ(AppTask::_mainTaskClaim(), std::nullopt);

    auto ag2 = std::make_shared<FakeAgent>();
    auto t2 = Make(mainCfg(), ag2);
    ASSERT_TRUE(t2->_isAttachedToFW());
    // Confirms the collision the test depends on. With different IDs the late detach below would
    // prove nothing.
    EXPECT_EQ(AppTask::_mainTaskClaim(), id1);
    t1->_DetachFromFW();
    // A release that compared nothing but IDs would have freed the claim of the second task here.
    EXPECT_EQ(AppTask::_mainTaskClaim(), id1);
    EXPECT_NE(FwSubsysShare::_GetMainXTask(), nullptr);
    {
        vlogapi::ReportCapture cap;
        // The claim must still work as a lock, not just show the right number.
        EXPECT_FALSE(Make(mainCfg())->_isAttachedToFW());
        EXPECT_EQ(Codes(cap), std::vector<E>{E::UE_00167});
    }
    t2->_DetachFromFW();
    EXPECT_EQ(AppTask::_mainTaskClaim(), std::nullopt);
}

TEST_F(AppTaskTest, TwoMainTasksAtOnce) {
    // Bounds the test, so a deadlock between the two constructions ends as a failure and not as a
    // hang.
    testsupport::RunWithTimeLimit(20s, [&] {
        // A race doesn't show itself in a single attempt, so the meeting is repeated.
        for (int round = 0; round < 20; ++round) {
            std::shared_ptr<AppTask> t[2];
            std::atomic<int> ready{0};
            auto make = [&](int k_) {
                auto x = std::make_shared<ExtDouble>();
                x->main = true;
                // Both threads announce themselves and then spin until the count is 2, after the
                // extensions are built, so the two constructions start as close together as
                // possible.
                ++ready;
                while (ready.load() < 2) std::this_thread::yield();
                // Each thread writes its own slot, so the array needs no lock; the joins make both
                // results visible to the test thread.
                t[k_] = Make(x);
            };
            vlogapi::ReportCapture cap;
            std::thread a(make, 0), b(make, 1);
            a.join();
            b.join();
            // Exactly one may win. A sum of 2 would mean a doubled claim, a sum of 0 that the two
            // refused each other.
            ASSERT_EQ(int(t[0]->_isAttachedToFW()) + int(t[1]->_isAttachedToFW()), 1);
            EXPECT_EQ(Codes(cap), std::vector<E>{E::UE_00167});
            // Detaches winner and loser alike, so the next round begins with a free claim.
            for (auto& p : t) p->_DetachFromFW();
        }
    });
}

// --- queries, operations -----------------------------------------------------------

TEST_F(AppTaskTest, QueriesConnectedDetachedInvalid) {
    // Without an agent the task has neither connection nor mirror, so the queries below must
    // answer neutrally and not reach through a null pointer.
    auto inv = std::make_shared<AppTask>(nullptr, nullptr);
    EXPECT_FALSE(inv->_isAttachedToFW() || inv->_isStarted() || inv->_isTerminated() || inv->_isTerminating());
    // An invalid task does not count as error free, whereas a properly detached one does further
    // down.
    EXPECT_FALSE(inv->_isErrorFree() || inv->_isFatalErrorFree() || inv->_isSyncTask());
    EXPECT_EQ(inv->_taskConfig(), nullptr);
    EXPECT_EQ(inv->_taskName(), std::nullopt);
    EXPECT_EQ(inv->_curRunPhaseIterationNo(), -1);
    EXPECT_EQ(inv->_currentError(), nullptr);
    EXPECT_EQ(inv->_GetTaskOwnedData(), std::nullopt);
    EXPECT_EQ(inv->ToString(), FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_013, "AppTask", Txt(EFwTxtID::eMisc_Detached)));
    // The long form has no configuration to add here, so it equals the short one.
    EXPECT_EQ(inv->_ToString(false), inv->ToString());

    auto cfg = std::make_shared<XTaskConfImpl>();
    auto t = Make(cfg);
    auto c = Conn();
    auto m = Mirror();
    ASSERT_TRUE(t->_isAttachedToFW());
    EXPECT_FALSE(t->_isStarted());
    c->bStarted = true;
    c->bCanceling = true;
    EXPECT_TRUE(t->_isStarted());
    EXPECT_FALSE(t->_isStopping());  // the connection tells canceling from stopping
    EXPECT_TRUE(t->_isCanceling() && t->_isTerminating());
    // The fixed number FakeConn answers; seeing it shows that the query reached the connection.
    EXPECT_EQ(t->_curRunPhaseIterationNo(), 7);
    EXPECT_TRUE(t->_isErrorFree() && t->_isFatalErrorFree());
    // Varies nothing but the fatal flag, the property that separates the two error queries.
    struct Err : tavrinrte::api::ITaskError {
        bool fatal;
        explicit Err(bool f_) : fatal(f_) {}
        bool isFatalError() const override { return fatal; }
        std::optional<std::int64_t> uniqueID() const override { return 1; }
        std::optional<std::string> message() const override { return "m"; }
        std::optional<std::int64_t> errorCode() const override { return std::nullopt; }
        std::string ToString() const override { return "e"; }
    };
    c->err = std::make_shared<Err>(false);
    // A non-fatal error ends the first state but not the second, a fatal one ends both.
    EXPECT_FALSE(t->_isErrorFree());
    EXPECT_TRUE(t->_isFatalErrorFree());
    c->err = std::make_shared<Err>(true);
    EXPECT_FALSE(t->_isFatalErrorFree());
    c->err = nullptr;
    EXPECT_EQ(t->_taskConfig(), c->_taskConfig());
    EXPECT_EQ(t->_taskName(), m->mrAliasName());
    const std::string name = *t->_taskName();
    const std::string uid = std::to_string(*t->_taskUID());
    // The state text "Ready" comes from the mirror even while the connection is up, and stands
    // nested inside the bracketed UID.
    EXPECT_EQ(t->ToString(), name + FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010,
                                           uid + FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_018, "Ready")));
    EXPECT_EQ(*t->_ToString(false),
              t->ToString() + FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_031, *c->_taskConfig()->ToString()));

    // Stored before detaching, so that the later read shows the data lives in the mirror and not
    // in the connection.
    t->_SetTaskOwnedData(Value{{"k", 1}});
    t->_DetachFromFW();
    EXPECT_EQ(c->nDisc.load(), 1);
    EXPECT_EQ(c->nStop.load(), 0);  // the stop on detach is the connection's
    EXPECT_FALSE(t->_isAttachedToFW());
    {
        // The members are set directly, so the lock that the mirror's getters use has to be taken
        // here by hand.
        std::lock_guard lk(m->mx);
        m->bDone = true;
        m->bCanceling = true;
    }
    EXPECT_TRUE(t->_isDone() && t->_isStarted() && t->_isTerminated());
    EXPECT_TRUE(t->_isStopping());  // the mirror's stopping covers canceling
    EXPECT_FALSE(t->_isRunning() || t->_isPendingRun());
    EXPECT_EQ(t->_curRunPhaseIterationNo(), -1);
    EXPECT_TRUE(t->_isErrorFree() && t->_isFatalErrorFree());
    EXPECT_EQ(t->_taskConfig(), cfg);  // the mirror's profile: the caller's configuration
    EXPECT_EQ(t->_GetTaskOwnedData(), (Value{{"k", 1}}));
    EXPECT_EQ(t->ToString(),
              FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_014, name, Txt(EFwTxtID::eMisc_Detached), "Ready"));
    EXPECT_FALSE(t->_Start());
    // With nothing left to stop or wait for, both calls count as done and give true, while a start
    // is refused. The zero counters below show that none of them reached the old connection.
    EXPECT_EQ(t->_Stop(), true);
    EXPECT_EQ(t->_Join(), true);
    EXPECT_EQ(c->nStart.load() + c->nStop.load() + c->nJoin.load(), 0);
}

// A send reads its receiver in one look; each answer is the one the single
// query gives in the same state.
TEST_F(AppTaskTest, SendFactsAnswerAsTheSingleQueries) {
    // The rows combine where the facts have to come from, connection or mirror, with what each of
    // the two would say about canceling.
    struct Row {
        const char* name;
        bool bLive;        // the connection answers _isUTConnected
        bool bConnCanceling;
        bool bDetach;      // the mirror drops its connection
        bool bMirrorCanceling;
    };
    const std::vector<Row> rows = {
        {"connected, idle", true, false, false, false},
        {"connected, canceling", true, true, false, false},
        {"connection not live, mirror canceling", false, true, false, true},
        {"detached, mirror idle", true, false, true, false},
        {"detached, mirror canceling", true, true, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto cfg = std::make_shared<XTaskConfImpl>();
        auto t = Make(cfg);
        auto c = Conn();
        auto m = Mirror();
        ASSERT_TRUE(c && m);
        // Tells the connection's from the mirror's.
        auto own = std::make_shared<XTaskConfImpl>();
        // The opposite setting makes the two sources distinguishable; with equal settings the
        // queue answer could come from either unnoticed.
        own->SetIsExternalQueueEnabled(!cfg->isExternalQueueEnabled());
        ASSERT_NE(own->isExternalQueueEnabled(), cfg->isExternalQueueEnabled());
        // Replaced after construction, so the checks made while building the task never see this
        // configuration.
        c->cfg = own;
        c->bCanceling = r.bConnCanceling;
        c->bConn = r.bLive;
        if (r.bDetach) m->Disconnect();
        {
            std::lock_guard lk(m->mx);
            m->bCanceling = r.bMirrorCanceling;
        }
        const auto f = t->_sendFacts();
        EXPECT_EQ(f.uid, t->_taskUID());
        EXPECT_TRUE(f.uid.has_value());
        EXPECT_EQ(f.bDetached, !t->_isAttachedToFW());
        EXPECT_EQ(f.bLive, t->_isRunning() || t->_isStopping() || t->_isCanceling());
        // A live, attached connection decides alone; otherwise the mirror does. In the third row
        // the mirror still holds its connection, but that one isn't live, so the mirror's
        // canceling flag counts.
        EXPECT_EQ(f.bLive, r.bLive && !r.bDetach ? r.bConnCanceling : r.bMirrorCanceling);
        EXPECT_EQ(f.bExtQueue, t->_taskConfig()->isExternalQueueEnabled());
        EXPECT_EQ(f.bExtQueue, (r.bLive && !r.bDetach ? own : cfg)->isExternalQueueEnabled());
    }
    const auto inv = std::make_shared<AppTask>(nullptr, nullptr)->_sendFacts();
    EXPECT_TRUE(inv.bDetached);
    // A task without connection and mirror gives empty facts, so a sender sees a detached receiver
    // without a UID.
    EXPECT_FALSE(inv.bLive || inv.uid || inv.bExtQueue);
}

TEST_F(AppTaskTest, Forwarding) {
    auto t = Make();
    auto c = Conn();
    EXPECT_TRUE(t->_Start(Value::array({1, 2}), Value{{"a", 3}}));
    EXPECT_EQ(c->args, Value::array({1, 2}));
    EXPECT_EQ(c->kwargs, (Value{{"a", 3}}));
    struct Row {
        bool bCancel, bCleanup;
    };
    // The pair of false and true is the one that would expose exchanged arguments; equal values
    // alone would pass either way.
    for (auto r : {Row{false, true}, Row{true, true}, Row{false, false}}) {
        EXPECT_EQ(t->_Stop(r.bCancel, r.bCleanup), true);
        EXPECT_EQ(c->bCancel, r.bCancel);
        EXPECT_EQ(c->bCleanup, r.bCleanup);
    }
    EXPECT_EQ(t->_Join(), true);
    EXPECT_EQ(c->nJoin.load(), 1);
    t->_SetTaskOwnedData(Value(5), true);
    // The fake ignores the flags of both calls, so this checks the value's way to the mirror and
    // back.
    EXPECT_EQ(t->_GetTaskOwnedData(false), Value(5));
}

TEST_F(AppTaskTest, SelfCheck) {
    struct Row {
        const char* name;
        bool bStarted;
        SCR conn;
        bool result;
        // Number of times the connection's own self-check must have been asked: 0 before the
        // start, where the task answers true by itself.
        int asked;
    };
    const Row rows[] = {
        {"not started", false, SCR::eScrOK, true, 0},
        {"started ok", true, SCR::eScrOK, true, 1},
        {"started stop", true, SCR::eScrStop, false, 1},
        {"started abort", true, SCR::eScrAbort, false, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto t = Make();
        auto c = Conn();
        c->bStarted = r.bStarted;
        c->scr = r.conn;
        EXPECT_EQ(t->_SelfCheck(), r.result);
        // Read before the next check, which may ask the connection again and raise the count.
        EXPECT_EQ(c->nSelf.load(), r.asked);
        // A stored stop or abort decides every later check, also once an OK comes.
        c->scr = SCR::eScrOK;
        EXPECT_EQ(t->_SelfCheck(), r.result);
        t->_DetachFromFW();
        // No connection is left to ask, so the answer rests on what the mirror stored: a stop
        // stays false, an OK or no result at all stays true.
        EXPECT_EQ(t->_SelfCheck(), r.result);
    }
    EXPECT_FALSE(std::make_shared<AppTask>(nullptr, nullptr)->_SelfCheck());
    // Two checks at once: an OK never replaces a stored stop.
    auto t = Make();
    auto c = Conn();
    c->bStarted = true;
    auto m = Mirror();
    // Plays the second checker by storing its stop directly. The connection still answers eScrOK,
    // so a task that trusted that answer over the stored one would return true.
    EXPECT_EQ(m->_MrStoreSelfCheckResult(SCR::eScrStop), SCR::eScrStop);
    EXPECT_FALSE(t->_SelfCheck());
}

TEST_F(AppTaskTest, ErrorsTriggerAndSend) {
    auto t = Make(std::make_shared<ExtDouble>());
    auto c = Conn();
    const auto uid = t->_taskUID();
    // Both operations, clearing and setting an error, run in each row. They are meant for the
    // task's own thread, which cur and bNoCur simulate.
    struct Row {
        const char* name;
        std::optional<std::int64_t> cur;
        bool bNoCur;
        bool bRunUp;
        bool bStarted;
        bool clear;
        std::vector<E> codes;
        int nClear, nSet;
        EFwTxtID setText;  // of the set's refusal, when it has one
    };
    // Serves as a filler in the rows that expect no codes, since the text is compared only after a
    // refusal with a code.
    const auto T025 = EFwTxtID::eLogMsg_AppTask_TID_025;
    const Row rows[] = {
        {"own thread", uid, false, true, true, true, {}, 1, 1, T025},
        {"another task", 1, false, true, true, false, {E::UE_00004, E::UE_00005}, 0, 0,
         EFwTxtID::eLogMsg_AppTask_TID_026},
        {"no application task", std::nullopt, true, true, true, false, {E::UE_00004, E::UE_00005}, 0, 0,
         EFwTxtID::eLogMsg_AppTask_TID_026},
        {"no application task, not started", std::nullopt, true, true, false, false, {E::UE_00004, E::UE_00005}, 0,
         0, EFwTxtID::eLogMsg_AppTask_TID_040},
        {"no application task, no run up", std::nullopt, true, false, true, false, {}, 0, 0, T025},
    };
    // Named as the run time's lines name it, never by a missing UID.
    const std::string name = TaskTools::NameWithAlias(t->_taskName().value_or("?"), t->_taskAliasName());
    const bool bWasStarted = c->bStarted;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        c->nClear = 0;
        c->nSet = 0;
        c->bStarted = r.bStarted;
        bRunUp = r.bRunUp;
        SetCur(r.cur, r.bNoCur);
        vlogapi::ReportCapture cap;
        // Clearing goes first and setting second, which fixes the order of the expected codes and
        // makes the last record the one from setting.
        EXPECT_EQ(t->_ClearCurrentError(), r.clear);
        EXPECT_EQ(t->_SetTaskError(true, "boom"), r.nSet == 1);
        EXPECT_EQ(Codes(cap), r.codes);
        EXPECT_EQ(c->nClear.load(), r.nClear);
        EXPECT_EQ(c->nSet.load(), r.nSet);
        if (!r.codes.empty()) {
            EXPECT_EQ(cap.Records().back().msg, FmtTxt(r.setText, name));
        }
    }
    // Later parts of this test rely on a run being up, so the row values must not stay behind.
    bRunUp = true;
    c->bStarted = bWasStarted;

    // Trigger: queue checks come before the own-task check.
    struct TRow {
        const char* name;
        std::function<void(ExtDouble&)> cfg;
        bool bExt;
        // Empty means the task's own UID, which isn't known until the row has built its task.
        std::optional<std::int64_t> cur;
        // 11 is what the fake returns for a first trigger; each row has its own connection, so the
        // count starts at zero.
        std::int64_t res;
        std::vector<E> codes;
    };
    // The blocking row and the one without an internal queue run as foreign task 1 and still
    // expect the queue's code, which shows that the queue is examined first.
    const std::vector<TRow> trows = {
        {"no external queue", [](ExtDouble&) {}, true, uid, -1, {E::UE_00007}},
        {"blocking", [](ExtDouble& x) { x.eq = x.blk = true, x.run = false; }, true, 1, -1, {E::UE_00008}},
        {"no internal queue", [](ExtDouble&) {}, false, 1, -1, {E::UE_00006}},
        {"another task", [](ExtDouble& x) { x.eq = x.iq = true; }, true, 1, -1, {E::UE_00009}},
        {"own task", [](ExtDouble& x) { x.eq = x.iq = true; }, false, std::nullopt, 11, {}},
    };
    for (const auto& r : trows) {
        SCOPED_TRACE(r.name);
        auto x = std::make_shared<ExtDouble>();
        r.cfg(*x);
        auto a = std::make_shared<FakeAgent>();
        // With everything overridden, construction passes for whichever switches a row turns on,
        // so the row tests the trigger and nothing else.
        std::static_pointer_cast<FakeXTask>(a->xt)->mask = {kAll, kAll};
        auto tt = Make(x, a);
        ASSERT_TRUE(tt->_isAttachedToFW());
        SetCur(r.cur ? r.cur : tt->_taskUID());
        // Opened after construction, because overridden callbacks whose switches are off produce
        // reports of their own there.
        vlogapi::ReportCapture cap;
        EXPECT_EQ(tt->_TriggerQueueProcessing(r.bExt), r.res);
        EXPECT_EQ(Codes(cap), r.codes);
    }
    SetCur(std::nullopt, true);
    EXPECT_EQ(std::make_shared<AppTask>(nullptr, nullptr)->_TriggerQueueProcessing(true), -1);

    // Send.
    struct Sender : IXTaskSender {
        bool det = false;
        std::optional<std::int64_t> uid;
        bool isDetachedFromFW() const override { return det; }
        std::optional<std::int64_t> taskUID() const override { return uid; }
    };
    struct Msg : IFwMesg {
        bool ok = true;
        bool isValid() const override { return ok; }
    };
    auto msg = std::make_shared<Msg>();
    auto bad = std::make_shared<Msg>();
    bad->ok = false;
    Sender s;
    s.uid = 42;
    // Made by hand without mirror or configuration, since sending finds it through the
    // environment's lookup by the sender's ID.
    auto conn = std::make_shared<FakeConn>();
    {
        std::lock_guard lk(mx);
        runningID = 42;
        runningConn = conn;
    }
    // False stands for a call with unusable arguments or a refused send, an empty result for a
    // sender that can't send at all in the present state.
    EXPECT_EQ(AppTask::_SendXMsg(nullptr, msg), false);
    EXPECT_EQ(AppTask::_SendXMsg(&s, nullptr), false);
    EXPECT_EQ(AppTask::_SendXMsg(&s, bad), false);
    EXPECT_EQ(AppTask::_SendXMsg(&s, msg), true);
    // The sender's check stands for the validity of the message it proves only.
    const MsgSendCheck ofOther{.msg = static_cast<const IFwMesg*>(msg.get())};
    // The check names another message, so it proves nothing about this one and the message's own
    // validity is asked.
    EXPECT_EQ(AppTask::_SendXMsg(&s, bad, &ofOther), false);
    const MsgSendCheck ofBad{.msg = static_cast<const IFwMesg*>(bad.get())};
    // The check names this very message and replaces the question, so the send succeeds although
    // the message would call itself invalid.
    EXPECT_EQ(AppTask::_SendXMsg(&s, bad, &ofBad), true);
    conn->bSendOk = false;
    // The connection was reached and refused, and its false is passed on as it is.
    EXPECT_EQ(AppTask::_SendXMsg(&s, msg), false);
    bLcFree = false;
    EXPECT_EQ(AppTask::_SendXMsg(&s, msg), std::nullopt);
    bLcFree = true;
    s.uid = 43;  // no such running task
    EXPECT_EQ(AppTask::_SendXMsg(&s, msg), std::nullopt);
    s.det = true;
    EXPECT_EQ(AppTask::_SendXMsg(&s, msg), std::nullopt);
    // The calls with ID 43 can't be among these, as the lookup gives them no connection.
    EXPECT_EQ(conn->nSend.load(), 4);
}

}  // namespace
}  // namespace trte
