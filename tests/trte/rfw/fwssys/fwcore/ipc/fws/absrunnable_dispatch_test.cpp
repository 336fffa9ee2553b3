// The runnable's message side: the back-log item, the push, the processing
// of both queues, sending and on-demand queue processing.

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"

#include <algorithm>
#include <any>
#include <atomic>
#include <functional>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "absrunnable_engine_fixture.hpp"
#include "support/lctestsupport.hpp"
#include "support/msgtestsupport.hpp"
#include "support/rbltestsupport.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using namespace absrunnabletest;

// Message double whose payload may travel serialised.
struct Pld : tavrinrte::api::IPayload {
    bool marshal = false;
    // Points at a counter owned by the dispatcher double and is dereferenced without a check, so
    // it has to be set before a clean-up can ask for the container.
    int* nDetach = nullptr;
    std::optional<bool> isMarshalingRequired() const override { return marshal; }
    std::shared_ptr<nlohmann::ordered_json> DetachContainer() override {
        ++*nDetach;
        return nullptr;
    }
};
// Its clean-up leaves a trace in a log that it does not own. The dispatcher that made the message
// holds that log, so the dispatcher has to outlive the clean-up of its messages.
struct Msg : IFwMesg {
    std::shared_ptr<Pld> p;
    std::vector<std::string>* log = nullptr;
    PayloadPtr payload() const override { return p; }

protected:
    void _CleanUp() override { log->push_back("msg"); }
};

// Dispatcher double that can be told to fail at two points: at construction, through bOk_, and at
// each rebuild, through bFail. The messages it makes write back into its own nDetach and log, so
// one object shows both how often it was asked and what became of the results.
class Disp : public TestRbl, public IDispMsgDeserializer {
public:
    // Passing false leaves the callback list empty. The runnable built from it then comes out
    // invalid, which is how the test gets a dispatcher whose creation fails.
    explicit Disp(bool bOk_ = true)
        : TestRbl(CallbacksOf(bOk_ ? std::vector<T>{T::eRFTRunExecutable} : std::vector<T>{}),
                  {.rblType_ = ERblType::eFwDsprRbl}) {}
    int nCalls = 0;
    bool bFail = false;
    bool bMarshal = false;
    int nDetach = 0;
    std::vector<std::string> log;
    std::shared_ptr<IFwMesg> _DeserializeMsg(bool, std::int64_t, const MsgDump&,
                                             const PushMessageArgs&) override {
        // Counted before the failure check, so refused rebuilds show up in the number as well.
        ++nCalls;
        if (bFail) return nullptr;
        auto m = std::make_shared<Msg>();
        m->p = std::make_shared<Pld>();
        m->p->marshal = bMarshal;
        m->p->nDetach = &nDetach;
        m->log = &log;
        return m;
    }
};

using Item = AbsRunnable::ARBackLogItem;

TEST(ARBackLogItem, SortKeysOrderByMagnitude) {
    std::vector<std::shared_ptr<Item>> items;
    // By magnitude the keys are 7, 3 and 5, so the sorted order is 3, -5, 7. A plain signed
    // comparison would have put -5 first.
    for (std::int64_t id : {7, 3, -5}) items.push_back(std::make_shared<Item>(false, id, kDump));
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a_, const auto& b_) { return a_->_sortKey() < b_->_sortKey(); });
    std::vector<std::int64_t> ids;
    for (const auto& i : items) ids.push_back(*i->_msgUID());
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, -5, 7}));
    Item none(false, std::nullopt, kDump);
    // The magnitude of INT64_MIN is 2^63, one more than the largest int64 value. It checks that
    // the key neither overflows nor collides with the key of an item without an ID, which has to
    // sort after every real one.
    Item smallest(false, INT64_MIN, kDump);
    EXPECT_LT(smallest._sortKey(), none._sortKey());
    EXPECT_EQ(none._callback(), nullptr);
    EXPECT_EQ(none._ToString(), std::nullopt);
}

TEST(ARBackLogItem, RebuildsOncePerItemThroughTheDispatcher) {
    auto d = AbsRunnable::CreateRunnable<Disp>();
    ASSERT_FALSE(d->_isInvalid());
    EXPECT_EQ(AbsRunnable::_FwDispRbl(), d);
    {
        Item it(true, 9, kDump);
        // The first read asks the dispatcher and the item keeps the result. The second read has to
        // return the same object with the call count still at 1, otherwise two readers of one item
        // would work on different messages.
        auto m1 = it._message();
        auto m2 = it._message();
        ASSERT_NE(m1, nullptr);
        EXPECT_EQ(m1, m2);
        EXPECT_EQ(d->nCalls, 1);
        // Without a unique ID there is nothing to ask the dispatcher for: the item answers null by
        // itself and the count stays at 1.
        Item noId(true, std::nullopt, kDump);
        EXPECT_EQ(noId._message(), nullptr);
        EXPECT_EQ(d->nCalls, 1);
        d->bFail = true;
        // A failed rebuild is not remembered. Both reads go to the dispatcher again, which takes
        // the count from 1 to 3.
        Item failing(true, 4, kDump);
        EXPECT_EQ(failing._message(), nullptr);
        EXPECT_EQ(failing._message(), nullptr);
        EXPECT_EQ(d->nCalls, 3);
    }
    // A failed dispatcher keeps the one registered; a second one replaces it.
    {
        ReportCapture cap;
        auto bad = AbsRunnable::CreateRunnable<Disp>(false);
        EXPECT_TRUE(bad->_isInvalid());
        EXPECT_EQ(AbsRunnable::_FwDispRbl(), d);
    }
    auto d2 = AbsRunnable::CreateRunnable<Disp>();
    EXPECT_EQ(AbsRunnable::_FwDispRbl(), d2);
    // The item's own way to the dispatcher has to follow the replacement too; the cast checks that
    // both accessors lead to the same object.
    EXPECT_EQ(std::dynamic_pointer_cast<Disp>(Item::_FwDispInst()), d2);
}

TEST(ARBackLogItem, CleanUpDetachesAMarshalledPayloadFirst) {
    auto d = AbsRunnable::CreateRunnable<Disp>();
    for (bool marshal : {true, false}) {
        SCOPED_TRACE(marshal);
        // Both passes share one dispatcher, so its counter and log are reset here; otherwise the
        // second pass would see the detach and the log entry of the first.
        d->bMarshal = marshal;
        d->nDetach = 0;
        d->log.clear();
        // The message has to be rebuilt before the clean-up, because an item that never made its
        // message would have none to detach or clean up.
        Item it(false, 5, kDump);
        ASSERT_NE(it._message(), nullptr);
        it.CleanUp();
        EXPECT_EQ(d->nDetach, marshal ? 1 : 0);
        EXPECT_EQ(d->log, std::vector<std::string>{"msg"});
        // The clean-up drops the ID together with the message. A later read therefore answers null
        // instead of rebuilding a message for an entry that is already done with.
        EXPECT_EQ(it._msgUID(), std::nullopt);
        EXPECT_EQ(it._message(), nullptr);
    }
    // Without a message dump nothing is touched.
    Item noDump(false, 6, nullptr);
    // The double ignores the dump it is given, so a message exists even here. That makes the empty
    // log below meaningful: the clean-up had a message at hand and left it alone, along with the
    // ID 6.
    ASSERT_NE(noDump._message(), nullptr);
    d->log.clear();
    noDump.CleanUp();
    EXPECT_TRUE(d->log.empty());
    EXPECT_EQ(noDump._msgUID(), 6);
}

// Walks one runnable through its states in order: no task, task created, task running, cleaned up.
// The push is accepted in the running state and aborted in the other three, and the queue size is
// checked so that a refusal also leaves no entry behind.
TEST(AbsRunnable, PushAcceptanceFollowsTheTaskState) {
    auto r = Make({T::eRFTProcessExternalMsg});
    auto msg = std::make_shared<PushMsg>();
    const MsgDump dump = std::make_shared<IFwMesg>();
    EXPECT_TRUE(r->_PushMessage(msg, dump).isAbort()) << "unbound";
    EXPECT_FALSE(r->_isOperating());
    EXPECT_EQ(r->_agentTaskID(), std::nullopt);
    // Creating the task binds the runnable to it, and the external queue is read after that. The
    // queue is kept in a local pointer so that its size can still be checked and it can be cleaned
    // up once the runnable has let go of it.
    auto t = CoreTask::_CreateTask({.rbl_ = r, .taskName_ = "Pushed"});
    ASSERT_NE(t, nullptr);
    auto xq = r->_xQueue();
    ASSERT_NE(xq, nullptr);
    EXPECT_TRUE(r->_PushMessage(msg, dump).isAbort()) << "not yet running";
    EXPECT_EQ(xq->qsize(), 0);
    (void)t->_CheckSetTaskStatus(ETaskState::eRunning, true);
    ASSERT_TRUE(t->isRunning());
    EXPECT_TRUE(r->_isOperating());
    EXPECT_TRUE(r->_PushMessage(msg, dump).isOK());
    EXPECT_EQ(xq->qsize(), 1);
    EXPECT_FALSE(r->_isFwAgent());
    EXPECT_FALSE(r->_isXTaskAgent());
    EXPECT_EQ(r->_agentTaskID(), t->dtaskUID());
    // Pushes racing the clean-up see a valid or an invalid runnable, nothing between.
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
        // Four threads make 200 pushes each while this thread cleans up the runnable. How many get
        // in depends on timing, so each answer is merely required to be one of the three defined
        // ones; the fixed answer is checked after the join.
        std::vector<std::thread> ps;
        for (int i = 0; i < 4; ++i) {
            ps.emplace_back([&] {
                for (int k = 0; k < 200; ++k) {
                    auto c = r->_PushMessage(msg, dump);
                    EXPECT_TRUE(c.isOK() || c.isAbort() || c.isNOK());
                }
            });
        }
        r->CleanUp();
        for (auto& p : ps) p.join();
    });
    EXPECT_TRUE(r->_PushMessage(msg, dump).isAbort()) << "cleaned up";
    EXPECT_FALSE(r->_isFwAgent());
    xq->CleanUp();
    t->CleanUp();
}

// A push after a change of the runnable's queue or task sees the change: it
// is refused and the queue it had stays as it was. Pushes racing a change
// answer OK exactly for the entries they left in the queue.
TEST(AbsRunnable, PushSeesEachChangeOfItsQueueAndTask) {
    struct Case {
        const char* name;
        // Run on the test's own thread, in the racing pass while the pushing threads are at work,
        // so it has to be callable without stopping them first.
        std::function<void(TestRbl&)> change;
    };
    const std::vector<Case> cases = {
        {"profile dropped", [](TestRbl& r_) { EXPECT_TRUE(r_._RblSetTaskProfile(nullptr)); }},
        {"cleaned up", [](TestRbl& r_) { r_.CleanUp(); }},
    };
    auto msg = std::make_shared<PushMsg>();
    const MsgDump dump = std::make_shared<IFwMesg>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first pass makes one accepted push and then the change, so the expected size is
        // exactly 1. The racing pass has no fixed number, anything from 0 to 150, and relies on
        // the count of OK answers instead.
        for (const bool bRace : {false, true}) {
            SCOPED_TRACE(bRace ? "racing" : "after");
            auto r = Make({T::eRFTProcessExternalMsg});
            auto t = CoreTask::_CreateTask({.rbl_ = r, .taskName_ = "Pushed"});
            ASSERT_NE(t, nullptr);
            (void)t->_CheckSetTaskStatus(ETaskState::eRunning, true);
            auto xq = r->_xQueue();
            ASSERT_NE(xq, nullptr);
            // Raised by three threads at once in the racing pass, hence atomic.
            std::atomic<std::int64_t> nOK{0};
            if (bRace) {
                testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
                    std::vector<std::thread> ps;
                    for (int i = 0; i < 3; ++i) {
                        ps.emplace_back([&] {
                            for (int k = 0; k < 50; ++k) {
                                // Counting just the OK answers turns each of them into a promise
                                // that can be checked: an OK without an entry, or an entry without
                                // an OK, makes the count differ from the queue size below.
                                if (r->_PushMessage(msg, dump).isOK()) ++nOK;
                            }
                        });
                    }
                    // Started without waiting for the pushing threads, so the change can fall
                    // before, between or in the middle of their pushes.
                    c.change(*r);
                    for (auto& p : ps) p.join();
                });
            } else {
                ASSERT_TRUE(r->_PushMessage(msg, dump).isOK());
                ++nOK;
                c.change(*r);
            }
            // The change must not remove entries already accepted, so the size equals the OK count
            // even after the runnable was cleaned up. The push that follows is refused and must
            // leave that size as it is.
            EXPECT_EQ(xq->qsize(), nOK.load());
            EXPECT_TRUE(r->_PushMessage(msg, dump).isAbort());
            EXPECT_EQ(xq->qsize(), nOK.load());
            xq->CleanUp();
            r->CleanUp();
            t->CleanUp();
        }
    }
}

// A dispatcher runnable as the handle keeps it: a runnable that restores messages.
class DispRbl : public TestRbl, public IDispMsgDeserializer {
public:
    using TestRbl::TestRbl;
    // Restores nothing, because the test compares which dispatcher is answered and does not ask it
    // for a message.
    std::shared_ptr<IFwMesg> _DeserializeMsg(bool, std::int64_t, const MsgDump&, const PushMessageArgs&) override {
        return nullptr;
    }
};

// A sender's read of the dispatcher without the handle's lock answers each
// setting as the locked read does, per handle, and keeps no replaced
// dispatcher alive.
TEST(AbsRunnable, CachedDispatcherReadFollowsEachSetting) {
    using absrunnable_detail::DispHandle;
    const auto make = [] { return AbsRunnable::CreateRunnable<DispRbl>(CallbacksOf({T::eRFTProcessExternalMsg})); };
    // The handle answers a pointer to the interface. With two base classes that address can differ
    // from the address of the object itself, so the expected value is converted in the same way
    // before the comparison.
    const auto as = [](const std::shared_ptr<DispRbl>& r_) { return static_cast<IDispMsgDeserializer*>(r_.get()); };
    // Two handles are read in turn on one thread. A cached answer that was not tied to its handle
    // would make the second one return the dispatcher of the first.
    DispHandle h;
    DispHandle h2;
    EXPECT_EQ(h.DeserializerCached(), nullptr) << "none set";
    auto d1 = make();
    auto d2 = make();
    h.Set(d1);
    h2.Set(d2);
    // The second round repeats the reads with no setting in between, so an answer kept from the
    // first round is checked as well as a fresh one.
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "first read" : "read again");
        EXPECT_EQ(h.DeserializerCached().get(), as(d1));
        EXPECT_EQ(h2.DeserializerCached().get(), as(d2)) << "another handle answers its own";
    }
    // Watches the first dispatcher without owning it. After the local pointer is reset and the
    // handle is set to d2, a share held by the cached read would be the one thing left to keep it
    // alive, and expired() would then be false.
    std::weak_ptr<DispRbl> w1 = d1;
    d1->CleanUp();
    d1.reset();
    h.Set(d2);
    EXPECT_TRUE(w1.expired()) << "the read before holds no share";
    EXPECT_EQ(h.DeserializerCached().get(), as(d2)) << "a new setting is read";
    auto d3 = make();
    h.Set(d3);
    EXPECT_EQ(h.DeserializerCached().get(), as(d3));
    // Clearing counts as a setting like the others: the cached read has to drop d3 and answer
    // null, not the last dispatcher it knew.
    h.Set(nullptr);
    EXPECT_EQ(h.DeserializerCached(), nullptr) << "cleared";
    // This handle still names d2, so it is cleared before d2 is cleaned up.
    h2.Set(nullptr);
    d2->CleanUp();
    d3->CleanUp();
}

// A push on facts read before answers as the push itself would: after a
// change of the runnable's task or queue since, or with facts of another
// runnable or without a look, it is refused where the push is refused; the
// facts' hold of the task they read never lets a push into a queue whose
// runnable no longer has that task.
TEST(AbsRunnable, PushOnFactsAnswersAsThePush) {
    using Facts = IDispAgent::TargetFacts;
    // One way for facts and runnable to drift apart. The callback makes the change and also
    // returns the facts to push with, so a case can keep the facts read earlier or swap them for
    // others.
    struct Case {
        const char* name;
        // Between the facts and the push; the facts to push on.
        std::function<Facts(TestRbl& r_, CoreTask& t_, const Facts& f_, TestRbl& other_)> between;
        // Whether the push is expected to be accepted. This holds for the unchanged case alone; in
        // the others the plain push has to refuse as well.
        bool bTaken;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](TestRbl&, CoreTask&, const Facts& f_, TestRbl&) { return f_; }, true},
        {"profile dropped",
         [](TestRbl& r_, CoreTask&, const Facts& f_, TestRbl&) {
             EXPECT_TRUE(r_._RblSetTaskProfile(nullptr));
             return f_;
         },
         false},
        {"cleaned up",
         [](TestRbl& r_, CoreTask&, const Facts& f_, TestRbl&) {
             r_.CleanUp();
             return f_;
         },
         false},
        {"another runnable's facts, this task done",
         [](TestRbl&, CoreTask& t_, const Facts&, TestRbl& other_) {
             // The other runnable's task is still running, so its facts say operating while this
             // task is done. Accepting them would put an entry into the queue of a finished task.
             EXPECT_EQ(t_._CheckSetTaskStatus(ETaskState::eDone, true), ETaskState::eDone);
             return other_._targetFacts();
         },
         false},
        {"facts without a look, this task done",
         [](TestRbl&, CoreTask& t_, const Facts& f_, TestRbl&) {
             EXPECT_EQ(t_._CheckSetTaskStatus(ETaskState::eDone, true), ETaskState::eDone);
             // Carries over the task ID and the operating flag, which is true at this point, and
             // leaves the rest of the facts at their defaults. The flag by itself must not be
             // enough, since the task has gone to done since it was read.
             Facts bare;
             bare.tid = f_.tid;
             bare.bOperating = f_.bOperating;
             return bare;
         },
         false},
    };
    auto msg = std::make_shared<PushMsg>();
    const MsgDump dump = std::make_shared<IFwMesg>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Make({T::eRFTProcessExternalMsg});
        auto other = Make({T::eRFTProcessExternalMsg});
        auto t = CoreTask::_CreateTask({.rbl_ = r, .taskName_ = "OnFacts"});
        auto to = CoreTask::_CreateTask({.rbl_ = other, .taskName_ = "Other"});
        ASSERT_NE(t, nullptr);
        ASSERT_NE(to, nullptr);
        (void)t->_CheckSetTaskStatus(ETaskState::eRunning, true);
        (void)to->_CheckSetTaskStatus(ETaskState::eRunning, true);
        auto xq = r->_xQueue();
        ASSERT_NE(xq, nullptr);
        // Read while the task runs and before the change, so in the cases that reuse them they
        // describe a state that no longer holds when the push comes.
        const Facts f = r->_targetFacts();
        ASSERT_TRUE(f.bOperating);
        const Facts used = c.between(*r, *t, f, *other);
        // A copy, so that the original stays at hand for the comparison after a refused push. The
        // caller of a refused push has to be left with its dump, for example to try another way.
        MsgDump given = dump;
        const auto res = r->_PushMessageOnFacts(used, msg, given, {});
        EXPECT_EQ(res.isOK(), c.bTaken);
        if (!c.bTaken) {
            EXPECT_EQ(given, dump) << "a refused push leaves the dump";
            // Ties the two ways of pushing together: in each refused case the plain push, which
            // takes no facts, has to abort for the same runnable.
            EXPECT_TRUE(r->_PushMessage(msg, dump).isAbort()) << "the push refuses it too";
        }
        EXPECT_EQ(xq->qsize(), c.bTaken ? 1 : 0);
        xq->CleanUp();
        r->CleanUp();
        other->CleanUp();
        t->CleanUp();
        to->CleanUp();
    }
}

// Matches on the function that logged the record and on a part of its text. The text may be
// absent, so it is tested before it is searched.
std::size_t WarningsWith(const ReportCapture& cap_, const std::string& part_) {
    std::size_t n = 0;
    for (const auto& rec : cap_.Records()) {
        if (rec.func == "LogWarning" && rec.msg && rec.msg->find(part_) != std::string::npos) ++n;
    }
    return n;
}

// The named give-ups (user errors UE_00153) that contain part_.
std::size_t GiveUpsWith(const ReportCapture& cap_, const std::string& part_) {
    std::size_t n = 0;
    for (const auto& rec : cap_.Records()) {
        if (rec.errCode == EFwErrorCode::UE_00153 && rec.msg && rec.msg->find(part_) != std::string::npos) ++n;
    }
    return n;
}

// Message double carrying its unique ID; counts its clean-ups.
struct UidMsg : IFwMesg {
    std::int64_t uid = 0;
    // May stay null for messages whose clean-up is of no interest. When set, it points at a
    // counter that has to outlive the message.
    std::atomic<int>* nCleaned = nullptr;
    std::optional<std::int64_t> uniqueID() const override { return uid; }

protected:
    void _CleanUp() override {
        if (nCleaned) ++*nCleaned;
    }
};

// Declared ahead because the dispatcher double below refills a queue with it from within its own
// class body.
void PushItems(FwFifo& q_, const std::vector<std::int64_t>& uids_);

// Dispatcher double that rebuilds every item as a UidMsg (its UID plus
// shift); UID 0 fails.
class UidDisp : public TestRbl, public IDispMsgDeserializer {
public:
    UidDisp() : TestRbl(CallbacksOf({T::eRFTRunExecutable}), {.rblType_ = ERblType::eFwDsprRbl}) {}
    // Shared by all messages this dispatcher rebuilt, so it tells how many of them were cleaned
    // up. Entries that were never rebuilt do not appear in it.
    std::atomic<int> nCleaned{0};
    // Added to each rebuilt ID. With 100 here, item 2 comes back as 102, which shows which of two
    // dispatchers restored it.
    std::int64_t shift = 0;
    // Handed on to the asking runnable's queue at its next ask.
    std::vector<std::int64_t> backLogged;
    // Moves the listed IDs into the asking runnable's queue and sets its back-logged count to 0.
    // The exchange empties the list in the same step, so a second ask hands on nothing and no ID
    // is delivered twice. The cast throws if the agent is not an AbsRunnable.
    void _HandOnBackLogged(IDispAgent& a_, bool /*bWait_*/) override {
        auto& r = dynamic_cast<AbsRunnable&>(a_);
        PushItems(*r._xQueue(), std::exchange(backLogged, {}));
        r._SetBackLogged(0);
    }
    std::shared_ptr<IFwMesg> _DeserializeMsg(bool, std::int64_t uid_, const MsgDump&,
                                             const PushMessageArgs&) override {
        if (uid_ == 0) return nullptr;
        auto m = std::make_shared<UidMsg>();
        m->uid = uid_ + shift;
        m->nCleaned = &nCleaned;
        return m;
    }
};

// Reads the ID from the first callback argument. A different argument type, a null message and a
// message without an ID all give -1, so a wrong hand-over shows up in the list of seen IDs instead
// of crashing the callback.
std::int64_t UidOf(const std::vector<std::any>& a_) {
    const auto* m = std::any_cast<std::shared_ptr<IFwMesg>>(&a_.at(0));
    return (m && *m) ? (*m)->uniqueID().value_or(-1) : -1;
}

void PushItems(FwFifo& q_, const std::vector<std::int64_t>& uids_) {
    // A fatal assertion returns from the function it stands in, here the helper alone. If a push
    // is refused the remaining IDs are not pushed, and the calling test goes on with the failure
    // recorded.
    for (auto u : uids_) ASSERT_TRUE(q_.PushNowait(std::make_shared<AbsRunnable::ARBackLogItem>(false, u, kDump)));
}

// The runnable has a message callback and no run callback, which makes its queue one that blocks.
// The callback stops the run at the third message, so 7, 5, 6 are queued in one go and have to be
// seen as 5, 6, 7.
TEST(RunEngine, BlockingModeProcessesABatchInUniqueNumberOrder) {
    auto d = AbsRunnable::CreateRunnable<UidDisp>();
    std::vector<std::int64_t> seen;
    Bound b({{T::eRFTProcessExternalMsg, [&](std::vector<std::any>& a_) -> std::any {
                  seen.push_back(UidOf(a_));
                  return seen.size() < 3;
              }}},
            {.txCard_ = CardWithFreq(5)});
    auto xq = b.r->_xQueue();
    ASSERT_NE(xq, nullptr);
    ASSERT_TRUE(xq->isBlockingOnQueueSize());
    PushItems(*xq, {7, 5, 6});
    // Taken as a base, so that the check covers the increase of 3, one for each message, and not
    // the number the task started with.
    const auto n0 = b.t->xrNumber().value_or(0);
    ReportCapture cap;
    EXPECT_EQ(Access::ExtQueue(*b.r, false), X::Stop());
    EXPECT_EQ(seen, (std::vector<std::int64_t>{5, 6, 7}));
    EXPECT_EQ(b.t->xrNumber().value_or(0) - n0, 3);
    EXPECT_EQ(d->nCleaned, 3);
    EXPECT_EQ(xq->qsize(), 0);
    EXPECT_EQ(b.state(), St::eProcessingStopped);
    // Nothing queued and the task stopped meanwhile: the state check ends the wait.
    EXPECT_EQ(Access::ExtQueue(*b.r, false), X::Stop());
    EXPECT_EQ(seen.size(), 3u);
    d->CleanUp();
}

// Each message is restored by the dispatcher set at its turn, also when a
// new one is set between two messages of one batch.
TEST(RunEngine, ADispatcherSetDuringABatchRestoresTheRestOfIt) {
    auto d = AbsRunnable::CreateRunnable<UidDisp>();
    std::shared_ptr<UidDisp> d2;
    std::vector<std::int64_t> seen;
    Bound b({{T::eRFTProcessExternalMsg, [&](std::vector<std::any>& a_) -> std::any {
                  seen.push_back(UidOf(a_));
                  if (!d2) {
                      // Set during the first callback, when message 1 is already restored and 2
                      // and 3 are still waiting in the same batch. They come back as 102 and 103,
                      // which shows that the dispatcher is looked up for each message and not once
                      // for the batch.
                      d2 = AbsRunnable::CreateRunnable<UidDisp>();
                      d2->shift = 100;
                  }
                  return seen.size() < 3;
              }}},
            {.txCard_ = CardWithFreq(5)});
    auto xq = b.r->_xQueue();
    ASSERT_NE(xq, nullptr);
    PushItems(*xq, {1, 2, 3});
    EXPECT_EQ(Access::ExtQueue(*b.r, false), X::Stop());
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 102, 103}));
    // Each message reports to the dispatcher that made it: one clean-up for the first dispatcher
    // and two for its successor.
    EXPECT_EQ(d->nCleaned, 1);
    ASSERT_NE(d2, nullptr);
    EXPECT_EQ(d2->nCleaned, 2);
    d2->CleanUp();
    d->CleanUp();
}

TEST(RunEngine, BlockingModeKeepsTheQueueContextOverEveryPassAndRestoresIt) {
    auto d = AbsRunnable::CreateRunnable<UidDisp>();
    std::vector<std::pair<std::int64_t, ETaskApiContextID>> seen;
    std::shared_ptr<FwFifo> xq;
    // Still null when the callback is built. The lambda holds it by reference and the pointer is
    // filled in once the task exists, before the queue is processed.
    std::shared_ptr<CoreTask> task;
    Bound b({{T::eRFTProcessExternalMsg, [&](std::vector<std::any>& a_) -> std::any {
                  const auto uid = UidOf(a_);
                  seen.emplace_back(uid, task->taskApiContext());
                  if (uid == 1) PushItems(*xq, {2});  // after the drain: the next pass takes it
                  return uid != 2;
              }}},
            {.txCard_ = CardWithFreq(5)});
    task = b.t;
    xq = b.r->_xQueue();
    ASSERT_NE(xq, nullptr);
    // Gives the context a known value before the processing starts, so that the checks at the end
    // can tell a restored context from one left at the queue's value.
    b.r->_RblSetTaskAContext(ETaskApiContextID::eRun);
    PushItems(*xq, {1});
    EXPECT_EQ(Access::ExtQueue(*b.r, false), X::Stop());
    using C = ETaskApiContextID;
    EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, C>>{{1, C::eProcExtQueue}, {2, C::eProcExtQueue}}));
    EXPECT_EQ(b.t->taskApiContext(), C::eRun);
    EXPECT_EQ(b.r->_GetTaskApiContext(), C::eRun);
    d->CleanUp();
}

TEST(RunEngine, EachMessageStepClearsAUserErrorAndAFatalOneAbortsTheRun) {
    struct Case {
        const char* name;
        bool bFatal;
        X want;
        // Empty for the fatal case, because the callback must not run at all. For the user error
        // it holds one true: by the time the callback runs, the error has already been cleared.
        std::vector<bool> seenFree;  // per callback run: the error record free
        St after;
    };
    const Case cases[] = {
        {"user error: cleared before the step", false, X::Stop(), {true}, St::eProcessingStopped},
        {"fatal error: reported, the entry not processed", true, X::Abort(), {}, St::eProcessingAborted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = AbsRunnable::CreateRunnable<UidDisp>();
        std::vector<bool> seen;
        std::shared_ptr<CoreTask> task;
        Bound b({{T::eRFTProcessExternalMsg, [&](std::vector<std::any>&) -> std::any {
                      seen.push_back(task->taskError()->isErrorFree());
                      // Ends the run after one message. In blocking mode the processing would
                      // otherwise wait for more.
                      return false;
                  }}},
                {.txCard_ = CardWithFreq(5)});
        task = b.t;
        std::shared_ptr<ErrLog> e;
        if (c.bFatal) {
            e = FatalLog::Create(ELogType::FTL, {.errCode_ = -10007, .item_ = {.taskID_ = b.t->dtaskUID(), .shortMsg_ = "x"}});
            e->_Adapt({.uniqueID_ = 4711});
            e->_SetErrorImpact(EErrorImpact::eByFatalError);
        } else {
            e = ErrLog::Create(ELogType::ERR, {.errCode_ = -10003, .item_ = {.taskID_ = b.t->dtaskUID(), .shortMsg_ = "u"}});
            e->_SetErrorImpact(EErrorImpact::eByUserError);
        }
        {
            // Keeps the reports of raising the error apart from the capture made later, which is
            // meant for what the queue processing itself reports.
            ReportCapture quiet;
            (void)b.t->taskError()->_OnErrorNotification(e);
        }
        // Without a delegate the runnable lowers the impact; the entry stays current.
        e->_UpdateErrorImpact(c.bFatal ? EErrorImpact::eByFatalError : EErrorImpact::eByUserError);
        // Makes sure the error is really in place, and of the intended kind, before the queue is
        // processed. Without this the user-error case could pass with no error ever having been
        // there to clear.
        ASSERT_FALSE(b.t->taskError()->isErrorFree());
        ASSERT_EQ(b.t->taskError()->isUserError(), !c.bFatal);
        PushItems(*b.r->_xQueue(), {1});
        ReportCapture cap;
        EXPECT_EQ(Access::ExtQueue(*b.r, false), c.want);
        EXPECT_EQ(seen, c.seenFree);
        EXPECT_EQ(cap.Has(E::VFE_00987), c.bFatal);
        // In the fatal case the one queued entry is popped but not processed, so it has to be
        // named as discarded. In the user-error case it was processed and nothing may be named.
        EXPECT_EQ(GiveUpsWith(cap, "1 queued entries discarded"), c.bFatal ? 1u : 0u);
        EXPECT_EQ(b.state(), c.after);
        d->CleanUp();
        e->_ForceCleanUp();
    }
}

TEST(RunEngine, StopInMidBatchCleansUpEveryEntry) {
    auto d = AbsRunnable::CreateRunnable<UidDisp>();
    std::vector<std::int64_t> seen;
    // The additional run callback makes the queue a non-blocking one. That is why the combined
    // call on an empty queue returns at once with the answer to continue.
    Bound b({{T::eRFTRunExecutable, Returns(true)},
             {T::eRFTProcessExternalMsg, [&](std::vector<std::any>& a_) -> std::any {
                  seen.push_back(UidOf(a_));
                  return seen.size() != 2;
              }}});
    auto xq = b.r->_xQueue();
    ASSERT_NE(xq, nullptr);
    EXPECT_EQ(Access::ExtQueue(*b.r, true), X::Continue()) << "empty queue";
    // UID 0 cannot be rebuilt: skipped, cleaned up with the batch.
    PushItems(*xq, {3, 0, 1, 2});
    ReportCapture cap;
    EXPECT_EQ(Access::ExtQueue(*b.r, true), X::Stop());
    // In key order the batch is 0, 1, 2, 3. Item 0 cannot be rebuilt and is skipped, 1 is
    // processed, 2 stops the run and 3 is left. So two messages were rebuilt and cleaned up, and
    // exactly one entry is reported as discarded.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(d->nCleaned, 2) << "the rebuilt messages";
    EXPECT_EQ(xq->qsize(), 0);
    EXPECT_EQ(GiveUpsWith(cap, "1 queued entries discarded"), 1u);
    EXPECT_EQ(b.state(), St::eProcessingStopped);
    // A non-combined call on a queue that does not block.
    ReportCapture cap2;
    PushItems(*xq, {4});
    // The non-combined mode waits on the queue, which this queue does not support. The call aborts
    // with an error before it takes anything, so the entry is still queued afterwards.
    EXPECT_EQ(Access::ExtQueue(*b.r, false), X::Abort());
    EXPECT_TRUE(cap2.Has(E::VFE_00940));
    EXPECT_EQ(xq->qsize(), 1);
    d->CleanUp();
}

TEST(RunEngine, InternalQueueCleansUpProcessedAndDiscardedMessages) {
    int n = 0;
    Bound b({{T::eRFTRunExecutable, Returns(true)}, {T::eRFTProcessInternalMsg, [&](std::vector<std::any>&) -> std::any {
                  ++n;
                  return false;
              }}});
    auto iq = b.r->_iQueue();
    ASSERT_NE(iq, nullptr);
    std::atomic<int> nCleaned{0};
    for (int i = 1; i <= 3; ++i) {
        auto m = std::make_shared<UidMsg>();
        // Internal entries carry the finished message itself, so no dispatcher is set up in this
        // test.
        m->uid = i;
        m->nCleaned = &nCleaned;
        ASSERT_TRUE(iq->PushNowait(std::make_shared<AbsRunnable::ARIntQueueItem>(m)));
    }
    ReportCapture cap;
    EXPECT_EQ(Access::IntQueue(*b.r), X::Stop());
    EXPECT_EQ(n, 1);
    // The first message was processed and stopped the run, the other two were discarded. All three
    // have to be cleaned up, while just the two unprocessed ones are counted in the report.
    EXPECT_EQ(nCleaned, 3);
    EXPECT_EQ(iq->qsize(), 0);
    EXPECT_EQ(GiveUpsWith(cap, "2 queued entries discarded"), 1u);
}

TEST(RunEngine, UniqueIDsOfDroppedEntriesAsRangeTexts) {
    using Texts = std::vector<std::pair<std::size_t, std::string>>;
    // The largest ID has no successor. Building a run that ends there must not compute the next
    // value, which would overflow.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> evens;
    std::string first32, next32;
    for (int i = 0; i < 70; ++i) {
        // The IDs 0, 2, 4 up to 138 have no neighbours, so each is a run of its own: 70 runs,
        // split into texts of 32, 32 and 6. The first two texts are built here and the last six
        // IDs stand written out in the table.
        evens.push_back(2 * i);
        auto& t = i < 32 ? first32 : next32;
        if (i < 64) t += (t.empty() ? "" : ", ") + std::to_string(2 * i);
    }
    struct Case {
        const char* name;
        std::vector<std::int64_t> uids;
        Texts want;
    };
    // The number beside each text counts different IDs, not entries. In the unsorted case eight
    // entries hold 9 twice, so the count is 7: three in -2..0, three in 3..5 and one for 9.
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"one", {7}, {{1, "7"}}},
        {"unsorted runs, duplicates named once", {5, 3, 4, 9, 9, -2, -1, 0}, {{7, "-2..0, 3..5, 9"}}},
        {"largest IDs", {kMax, kMax - 1}, {{2, std::to_string(kMax - 1) + ".." + std::to_string(kMax)}}},
        {"many runs: split, every ID kept", evens, {{32, first32}, {32, next32}, {6, "128, 130, 132, 134, 136, 138"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AbsRunnable::_UidRangeTexts(c.uids), c.want);
    }
}

// The unique IDs the discard reports name, ascending.
std::vector<std::int64_t> NamedAsDiscarded(const ReportCapture& cap_) {
    std::vector<std::int64_t> res;
    for (const auto& rec : cap_.Records()) {
        if (rec.errCode != EFwErrorCode::UE_00153 || !rec.msg || rec.msg->find("discarded") == std::string::npos)
            continue;
        // Skips to just behind the label, whose text is 12 characters long with its closing space.
        std::istringstream in(rec.msg->substr(rec.msg->find("unique IDs: ") + 12));
        std::string run;
        while (std::getline(in, run, ',')) {
            const auto dots = run.find("..");
            // The conversion skips leading blanks and stops at the first character that is not
            // part of the number. So " 20..22" gives 20 here, and the part behind the dots gives
            // 22.
            const std::int64_t lo = std::stoll(run);
            const std::int64_t hi = dots == std::string::npos ? lo : std::stoll(run.substr(dots + 2));
            for (auto u = lo; u <= hi; ++u) res.push_back(u);
        }
    }
    std::sort(res.begin(), res.end());
    return res;
}

// Entries a run leaves behind, in the batch it stopped in and still queued
// at its end, are each named by unique ID; the queues refuse pushes after it.
TEST(RunEngine, EntriesLeftAtTheEndOfTheRunAreNamed) {
    auto d = AbsRunnable::CreateRunnable<UidDisp>();
    std::vector<std::int64_t> seen;
    // Filled in after the runnable exists and captured by reference, so the callback can push into
    // the very queues that are being processed.
    std::shared_ptr<FwFifo> xq, iq;
    Bound b({{T::eRFTRunExecutable, Returns(true)},
             {T::eRFTProcessInternalMsg, Returns(true)},
             {T::eRFTProcessExternalMsg, [&](std::vector<std::any>& a_) -> std::any {
                  seen.push_back(UidOf(a_));
                  // Arrive while the first message is processed.
                  PushItems(*xq, {20, 22, 21, 30});
                  auto m = std::make_shared<UidMsg>();
                  m->uid = 40;
                  EXPECT_TRUE(iq->PushNowait(std::make_shared<AbsRunnable::ARIntQueueItem>(m)));
                  return false;
              }}},
            {.txCard_ = CardWithFreq(5)});
    xq = b.r->_xQueue();
    iq = b.r->_iQueue();
    ASSERT_NE(xq, nullptr);
    ASSERT_NE(iq, nullptr);
    PushItems(*xq, {7, 3, 5, 4});
    ReportCapture cap;
    EXPECT_EQ(Access::ExtQueue(*b.r, true), X::Stop());
    Access::DiscardAtEnd(*b.r);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{3}));
    // Message 3 was handed to the task and is therefore not named. The list holds the rest of the
    // batch (4, 5, 7), the late external entries (20, 21, 22, 30) and the internal one (40).
    EXPECT_EQ(NamedAsDiscarded(cap), (std::vector<std::int64_t>{4, 5, 7, 20, 21, 22, 30, 40}));
    EXPECT_EQ(xq->qsize(), 0);
    EXPECT_EQ(iq->qsize(), 0);
    EXPECT_FALSE(xq->PushNowait(std::make_shared<AbsRunnable::ARBackLogItem>(false, 50, kDump)));
    d->CleanUp();
}

// A message of a batch that its step did not hand to the task (refused at
// the call) ends the batch and is named with the rest, not lost unnamed:
// in the run's queue processing and in one the task triggers.
TEST(RunEngine, AMessageTheStepDidNotHandOverIsNamed) {
    auto d = AbsRunnable::CreateRunnable<UidDisp>();
    for (const bool bTriggered : {false, true}) {
        SCOPED_TRACE(bTriggered ? "triggered" : "run");
        std::vector<std::int64_t> seen;
        // The callback needs the runnable that is calling it, which does not exist yet when the
        // callbacks are put together. It is set after the construction and before any message is
        // processed.
        AbsRunnable* self = nullptr;
        ERbl::Fns fns{{T::eRFTProcessExternalMsg, [&](std::vector<std::any>& a_) -> std::any {
                           const auto uid = UidOf(a_);
                           if (uid == 6) {
                               // Sets message 6 apart from one that stops the run in the normal
                               // way. Both answer false, but a processed message is left out of
                               // the report, while this one has to be named together with the 7
                               // behind it.
                               Access::MarkUndelivered(*self);
                               return false;
                           }
                           seen.push_back(uid);
                           return true;
                       }}};
        // A task that triggers its queue has a run phase to do it from.
        if (bTriggered) fns.emplace_back(T::eRFTRunExecutable, Returns(true));
        Bound b(fns, {.txCard_ = CardWithFreq(5)});
        self = b.r.get();
        auto xq = b.r->_xQueue();
        ASSERT_NE(xq, nullptr);
        PushItems(*xq, {7, 5, 6});
        ReportCapture cap;
        if (bTriggered) {
            // A triggered processing has to come from a callback of the task; outside of one it
            // would be turned down with a warning and nothing would be taken from the queue.
            b.t->_SetTaskApiContext(ETaskApiContextID::eRun);
            // Counts the messages that reached the task: 5 did, 6 was not handed over and 7 was
            // never tried, so the result is 1.
            EXPECT_EQ(b.r->_TriggerQueueProc(true), 1);
        } else {
            EXPECT_EQ(Access::ExtQueue(*b.r, false), X::Stop());
        }
        EXPECT_EQ(seen, (std::vector<std::int64_t>{5}));
        EXPECT_EQ(NamedAsDiscarded(cap), (std::vector<std::int64_t>{6, 7}));
        EXPECT_EQ(xq->qsize(), 0);
    }
    d->CleanUp();
}

// A run that ends before its run phase (its pre-run check or its set-up
// aborts) still names what was queued for it.
TEST(RunEngine, RunEndingBeforeItsRunPhaseNamesItsQueue) {
    // The set-up answers abort, so the run ends with the three entries still waiting and without
    // having reached the queue processing.
    Bound b({{T::eRFTSetUpExecutable, Returns(X::Abort())},
             {T::eRFTRunExecutable, Returns(true)},
             {T::eRFTProcessExternalMsg, Returns(true)}},
            {.txCard_ = CardWithFreq(5)});
    auto xq = b.r->_xQueue();
    ASSERT_NE(xq, nullptr);
    PushItems(*xq, {9, 8, -3});
    ReportCapture cap;
    b.r->_Run(nullptr);
    EXPECT_FALSE(b.t->isRunning());
    // The helper sorts by value, so -3 comes first here, although by sort key it would also lead
    // with its magnitude of 3.
    EXPECT_EQ(NamedAsDiscarded(cap), (std::vector<std::int64_t>{-3, 8, 9}));
    EXPECT_EQ(xq->qsize(), 0);
}

TEST(RunEngine, OnDemandQueueProcessing) {
    auto d = AbsRunnable::CreateRunnable<UidDisp>();
    struct Case {
        const char* name;
        ERbl::Fns fns;
        bool bExt;
        St state;
        ETaskApiContextID ctx;
        // The expected result of the trigger: -1 where the request cannot be served at all, 0
        // where it could be but no message was processed.
        std::int64_t want;
        // Part of the expected warning, or null where no warning may come. In the null cases the
        // check looks for the general words on queue processing instead and requires zero matches.
        const char* warning;
    };
    const ERbl::Fns ext{{T::eRFTRunExecutable, Returns(true)}, {T::eRFTProcessExternalMsg, Returns(true)}};
    const ERbl::Fns intOnly{{T::eRFTRunExecutable, Returns(true)}, {T::eRFTProcessInternalMsg, Returns(true)}};
    const std::vector<Case> cases = {
        {"internal queue asked, none provided", ext, false, St::eRunning, ETaskApiContextID::eRun, -1, nullptr},
        {"internal queue without external queue", intOnly, false, St::eRunning, ETaskApiContextID::eRun, -1,
         nullptr},
        {"not running", ext, true, St::ePendingRun, ETaskApiContextID::eRun, -1, nullptr},
        {"stopping in teardown", ext, true, St::eProcessingStopped, ETaskApiContextID::eTeardown, 0,
         "while stopping in teardown"},
        {"outside any callback", ext, true, St::eRunning, ETaskApiContextID::eDontCare, 0, "outside any callback"},
        {"from within queue processing", ext, true, St::eRunning, ETaskApiContextID::eProcExtQueue, 0,
         "from within queue processing"},
        {"empty queue", ext, true, St::eRunning, ETaskApiContextID::eRun, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new runnable and task for each case, since the state and the context set below would
        // otherwise carry over into the next one.
        Bound b(c.fns);
        (void)b.t->_CheckSetTaskStatus(c.state, true);
        b.t->_SetTaskApiContext(c.ctx);
        ReportCapture cap;
        EXPECT_EQ(b.r->_TriggerQueueProc(c.bExt), c.want);
        EXPECT_EQ(WarningsWith(cap, c.warning ? c.warning : "queue processing"), c.warning ? 1u : 0u);
    }
    // A drain in sending order; a stop ends it, every popped entry is cleaned up.
    std::vector<std::int64_t> seen;
    Bound b({{T::eRFTRunExecutable, Returns(true)},
             {T::eRFTProcessExternalMsg, [&](std::vector<std::any>& a_) -> std::any {
                  seen.push_back(UidOf(a_));
                  return seen.size() < 3;
              }}});
    b.t->_SetTaskApiContext(ETaskApiContextID::eRun);
    b.t->_SetTaskXPhase(ETaskXPhaseID::eRblRun);
    // In key order this is 0, 5, 6, 7, 8. Item 0 cannot be rebuilt, 5 to 7 are processed and the
    // third one stops the drain, so 8 is discarded without being rebuilt. Hence 3 as the result,
    // three cleaned-up messages and an empty queue.
    PushItems(*b.r->_xQueue(), {7, 0, 5, 6, 8});
    ReportCapture cap;
    EXPECT_EQ(b.r->_TriggerQueueProc(true), 3);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{5, 6, 7}));
    EXPECT_EQ(b.r->_xQueue()->qsize(), 0);
    EXPECT_EQ(d->nCleaned, 3);
    // The drain runs in the middle of the task's own callback, so context and phase have to be
    // back at the caller's values when it returns.
    EXPECT_EQ(b.t->taskApiContext(), ETaskApiContextID::eRun);
    EXPECT_EQ(b.t->taskXPhase(), ETaskXPhaseID::eRblRun);
    {
        SCOPED_TRACE("nothing queued, some back-logged: made ready and counted");
        std::vector<std::int64_t> got;
        Bound e({{T::eRFTRunExecutable, Returns(true)},
                 {T::eRFTProcessExternalMsg, [&](std::vector<std::any>& a_) -> std::any {
                      got.push_back(UidOf(a_));
                      return true;
                  }}});
        e.t->_SetTaskApiContext(ETaskApiContextID::eRun);
        d->backLogged = {9, 4};
        // Announces two entries that are not in the queue yet. The trigger then asks the
        // dispatcher, which pushes 9 and 4 and sets the count to 0. They are processed as 4, 9,
        // and a second trigger finds neither queued nor back-logged entries.
        e.r->_SetBackLogged(2);
        EXPECT_EQ(e.r->_TriggerQueueProc(true), 2);
        EXPECT_EQ(got, (std::vector<std::int64_t>{4, 9}));
        EXPECT_EQ(e.r->_TriggerQueueProc(true), 0);
    }
    d->CleanUp();
}

// Messages of the send path.
using testsupport::MsgOn;

class SendDisp : public TestRbl, public testsupport::KeepingDispatcher {
public:
    SendDisp() : TestRbl(CallbacksOf({T::eRFTRunExecutable}), {.rblType_ = ERblType::eFwDsprRbl}) {}
};

TEST(RunEngine, SendTakesTheMessageRoadOrRefuses) {
    using MT = EMessageType;
    using MC = EMessageChannel;
    Bound b({{T::eRFTRunExecutable, Returns(true)}, {T::eRFTProcessExternalMsg, Returns(true)}});
    (void)b.t->_CheckSetTaskStatus(St::eRunning, true);
    // The refusals below have to come from the messages and the dispatcher. A runnable that had
    // not started would refuse as well and hide that.
    ASSERT_TRUE(b.r->_isStarted());
    struct Case {
        const char* name;
        std::shared_ptr<IFwMesg> msg;
        // The error expected in the capture. Without one the refusal has to leave no error code at
        // all, so the comparison covers the whole list and not just one entry.
        std::optional<E> code;
    };
    const std::vector<Case> cases = {
        {"no message", nullptr, std::nullopt},
        {"invalid message", std::make_shared<IFwMesg>(), std::nullopt},
        {"inter-process channel", MsgOn(MT::eTIntraProcess, MC::eChInterProcess), E::VFE_00111},
        {"outgoing type", MsgOn(MT::eTOutgoing, MC::eChInterTask), E::VFE_00111},
        {"intra-task while internal queues are off", MsgOn(MT::eTIntraProcess, MC::eChIntraTask, true),
         std::nullopt},
        {"inter-task without a dispatcher that delivers", MsgOn(MT::eTIntraProcess, MC::eChInterTask),
         std::nullopt},
    };
    // This dispatcher can restore messages but was not built to take them in for delivery, which
    // is what the last case needs. It stays the registered one until the next dispatcher is
    // created.
    auto bad = AbsRunnable::CreateRunnable<UidDisp>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture cap;
        EXPECT_FALSE(b.r->_SendMessage(c.msg));
        EXPECT_EQ(testsupport::Codes(cap), c.code ? std::vector<E>{*c.code} : std::vector<E>{});
    }
    auto d = AbsRunnable::CreateRunnable<SendDisp>();
    auto m = MsgOn(MT::eTIntraProcess, MC::eChInterTask);
    EXPECT_TRUE(b.r->_SendMessage(m));
    ASSERT_EQ(d->got.size(), 1u);
    // The very same message object arrives at the dispatcher, neither copied nor wrapped.
    EXPECT_EQ(d->got[0], m);
    (void)b.t->_CheckSetTaskStatus(St::eProcessingAborted, true);
    // The message and the dispatcher are those of the successful send before, so the changed task
    // state alone causes the refusal. The dispatcher's count stays at 1, so nothing was passed on
    // first.
    EXPECT_FALSE(b.r->_SendMessage(m)) << "aborting";
    EXPECT_EQ(d->got.size(), 1u);
    d->CleanUp();
    bad->CleanUp();
}

TEST(RunEngine, SendTakesTheSendersLookUpOfItsOwnTaskOnly) {
    using MT = EMessageType;
    using MC = EMessageChannel;
    Bound other({{T::eRFTRunExecutable, Returns(true)}, {T::eRFTProcessExternalMsg, Returns(true)}});
    auto d = AbsRunnable::CreateRunnable<SendDisp>();
    const auto m = MsgOn(MT::eTIntraProcess, MC::eChInterTask);
    // The look-up of the send saw a task running; the sending task's state
    // changed after it (as another thread may change it just then).
    enum class Seen { eNone, eOther, eThis };
    struct Case {
        const char* name;
        // Which task the earlier look-up found running. It replaces the check of the state just
        // when it names the sending task itself; another task's entry, or none, leaves the present
        // state to decide.
        Seen seen;
        St state;
        bool want;
    };
    const std::vector<Case> cases = {
        {"none seen, aborting", Seen::eNone, St::eProcessingAborted, false},
        {"another task seen, aborting", Seen::eOther, St::eProcessingAborted, false},
        {"another task seen, not started", Seen::eOther, St::eInitialized, false},
        {"this task seen, aborting since", Seen::eThis, St::eProcessingAborted, true},
        {"none seen, running", Seen::eNone, St::eRunning, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b({{T::eRFTRunExecutable, Returns(true)}, {T::eRFTProcessExternalMsg, Returns(true)}});
        (void)b.t->_CheckSetTaskStatus(c.state, true);
        // Compared by identity, so the raw pointer is enough; both tasks live longer than the
        // send.
        const AbsCoreTask* seen = c.seen == Seen::eThis ? b.t.get() : c.seen == Seen::eOther ? other.t.get() : nullptr;
        const MsgSendCheck chk{.msg = static_cast<const IFwMesg*>(m.get()), .sndSeenRunning = seen};
        // One dispatcher serves all cases and keeps every message, so each case compares with the
        // count before its own send.
        const auto before = d->got.size();
        EXPECT_EQ(b.r->_SendMessage(m, &chk), c.want);
        EXPECT_EQ(d->got.size(), before + (c.want ? 1u : 0u));
    }
    d->CleanUp();
}

// An API message: its header says so.
struct TavHdr : IFwMesgHeader {
    bool isValid() const override { return true; }
    bool isTavMsgHeader() const override { return true; }
};
struct TavMsg : UidMsg {
    bool isValid() const override { return true; }
    // Makes a new header on each call, so the header object must not be used for telling messages
    // apart.
    std::shared_ptr<IFwMesgHeader> header() const override { return std::make_shared<TavHdr>(); }
};
class TavDisp : public TestRbl, public IDispMsgDeserializer {
public:
    TavDisp() : TestRbl(CallbacksOf({T::eRFTRunExecutable}), {.rblType_ = ERblType::eFwDsprRbl}) {}
    std::shared_ptr<IFwMesg> _DeserializeMsg(bool, std::int64_t uid_, const MsgDump&,
                                             const PushMessageArgs&) override {
        auto m = std::make_shared<TavMsg>();
        m->uid = uid_;
        return m;
    }
};
struct View : IApiMsgView {
    std::shared_ptr<IFwMesg> m;
    bool bDetached = false;
    void _Detach() override { bDetached = true; }
};

TEST(RunEngine, ApiMessagesReachTheCallbackAsDetachedViews) {
    auto d = AbsRunnable::CreateRunnable<TavDisp>();
    std::vector<std::shared_ptr<View>> made;
    // The factory is set for the class and not for one runnable, and the lambda refers to a local
    // list. It therefore has to be reset before the test returns.
    AbsRunnable::_SetApiMsgViewFactory([&](const std::shared_ptr<IFwMesg>& m_) {
        auto v = std::make_shared<View>();
        v->m = m_;
        made.push_back(v);
        return v;
    });
    std::vector<bool> detachedInCallback;
    Bound b({{T::eRFTRunExecutable, Returns(true)},
             {T::eRFTProcessExternalMsg, [&](std::vector<std::any>& a_) -> std::any {
                  const auto* v = std::any_cast<std::shared_ptr<IApiMsgView>>(&a_.at(0));
                  EXPECT_NE(v, nullptr);
                  // Recorded from inside the callback, because the view has to be usable there.
                  // After the processing both views are detached, so a view the task kept no
                  // longer counts as attached.
                  if (v && *v) detachedInCallback.push_back(static_cast<View&>(**v).bDetached);
                  return true;
              }}});
    PushItems(*b.r->_xQueue(), {11, 12});
    EXPECT_EQ(Access::ExtQueue(*b.r, true), X::Continue());
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(detachedInCallback, (std::vector<bool>{false, false}));
    for (const auto& v : made) EXPECT_TRUE(v->bDetached);
    AbsRunnable::_SetApiMsgViewFactory(nullptr);
    d->CleanUp();
}

// A batch runs in the order of its back-log items' sort keys; entries of one
// key keep the order they came in, and entries without a key come last, also
// in that order.
TEST(AbsRunnableEngine, BatchSortKeepsArrivalOrderWithinAKey) {
    struct Entry {
        // Internal entries have no sort key, which lets the cases mix them with back-log items
        // that lack an ID. Both kinds go to the end and keep their order among each other.
        bool bItem = true;  // else an internal-queue entry
        std::optional<std::int64_t> id;
    };
    struct Case {
        std::vector<Entry> in;
        std::vector<std::size_t> order;  // positions in `in`, as sorted
    };
    // In the third case the keys by position are 5, 2, 5, none, none, 2. Both 2s come first (1,
    // 5), then both 5s (0, 2), then the two without a key (3, 4). With -3, 3, -3, 1 the three
    // entries of magnitude 3 share one key and stay as they came.
    const std::vector<Case> cases = {
        {{}, {}},
        {{{true, 1}, {true, 2}, {true, 3}}, {0, 1, 2}},
        {{{true, 5}, {true, 2}, {true, 5}, {true, std::nullopt}, {false, std::nullopt}, {true, 2}}, {1, 5, 0, 2, 3, 4}},
        {{{false, std::nullopt}, {true, std::nullopt}, {true, 9}}, {2, 0, 1}},
        {{{true, -3}, {true, 3}, {true, -3}, {true, 1}}, {3, 0, 1, 2}},
        {{{true, 7}}, {0}},
        // In order but for the last entry.
        {{{true, 1}, {true, 2}, {true, 2}, {true, 0}}, {3, 0, 1, 2}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        std::vector<std::shared_ptr<AOBase>> batch;
        for (const auto& e : cases[c].in) {
            if (e.bItem)
                batch.push_back(std::make_shared<Item>(false, e.id, kDump));
            else
                batch.push_back(std::make_shared<AbsRunnable::ARIntQueueItem>(nullptr));
        }
        // Remembers the arrival order before the sort works on the batch in place.
        const auto in = batch;
        Access::SortBatch(batch);
        std::vector<std::size_t> order;
        // Finds each sorted entry in the remembered order by its pointer, which also tells entries
        // with equal IDs apart.
        for (const auto& e : batch) order.push_back(static_cast<std::size_t>(std::find(in.begin(), in.end(), e) - in.begin()));
        EXPECT_EQ(order, cases[c].order) << "case " << c;
        for (auto& e : batch) e->CleanUp();
    }
}

}  // namespace
}  // namespace trte
