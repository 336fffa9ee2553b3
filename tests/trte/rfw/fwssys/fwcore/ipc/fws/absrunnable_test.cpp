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
#include <vector>

#include <gtest/gtest.h>

#include "support/lctestsupport.hpp"
#include "support/msgtestsupport.hpp"
#include "support/rbltestsupport.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"

namespace trte {
namespace {

using vlogapi::ReportCapture;
using E = EFwErrorCode;
using T = ERblApiFuncTag;
using S = ERblExecStepID;

RblApiFunc Cb() {
    return [](std::vector<std::any>&) -> std::any { return EExecutionCmdID::Continue(); };
}

// The callbacks named by a mask of tags.
RblApiCallbacks CallbacksOf(const std::vector<T>& tags_) {
    RblApiCallbacks c;
    for (auto t : tags_) {
        switch (t) {
            case T::eRFTRunExecutable: c.runExecutable = Cb(); break;
            case T::eRFTSetUpExecutable: c.setUpRunnable = Cb(); break;
            case T::eRFTTearDownExecutable: c.tearDownRunnable = Cb(); break;
            case T::eRFTProcessInternalMsg: c.procInternalMsg = Cb(); break;
            case T::eRFTProcessExternalMsg: c.procExternalMsg = Cb(); break;
            case T::eRFTProcessInternalQueue: c.procInternalQueue = Cb(); break;
            case T::eRFTProcessExternalQueue: c.procExternalQueue = Cb(); break;
            case T::eRFTOnTimeoutExpired: c.onTimeoutExpired = Cb(); break;
            case T::eRFTOnRunProgressNotification: c.onRunProgressNotification = Cb(); break;
            case T::eRFTPrepareCeasing: c.prepareCeasing = Cb(); break;
            case T::eRFTRunCeaseIteration: c.runCeaseIteration = Cb(); break;
            case T::eRFTProcFwcErrorHandlerCallback: c.procFwcErrorHandlerCallback = Cb(); break;
            default: break;
        }
    }
    return c;
}

class TestRbl : public AbsRunnable {
public:
    TestRbl(RblApiCallbacks cbs_, RunnableArgs a_ = {}) : AbsRunnable(std::move(a_)), cbs(std::move(cbs_)) {}
    RblApiCallbacks cbs;

protected:
    RblApiCallbacks _GetApiCallbacks() const override { return cbs; }
};

std::shared_ptr<TestRbl> Make(const std::vector<T>& tags_, RunnableArgs a_ = {}) {
    return AbsRunnable::CreateRunnable<TestRbl>(CallbacksOf(tags_), std::move(a_));
}

struct Agent : IUTAgent {
    bool attached = true;
    bool isAttachedToFW() const override { return attached; }
};
struct Conn : IUTaskConn {
    std::shared_ptr<IUTAgent> ag;
    std::shared_ptr<IUTAgent> _utAgent() const override { return ag; }
};
std::shared_ptr<Conn> ConnWith(bool bAttached_) {
    auto a = std::make_shared<Agent>();
    a->attached = bAttached_;
    auto c = std::make_shared<Conn>();
    c->ag = a;
    return c;
}

// The handles a task's runnable reads for every batch or message it takes
// (connection, card, plan, executors): those its set-up stored, read beside
// the clean-up without the runnable's lock, and none once the clean-up
// dropped them, never one of them again after none.
TEST(AbsRunnable, HandlesReadBesideTheCleanUp) {
    auto c = ConnWith(true);
    auto r = AbsRunnable::CreateRunnable<TestRbl>(CallbacksOf({T::eRFTRunExecutable}),
                                                  RunnableArgs{.rblType_ = ERblType::eXTaskRbl, .utaskConn_ = c});
    ASSERT_FALSE(r->_isInvalid());
    using Read = std::function<const void*(const AbsRunnable&)>;
    const std::vector<std::pair<const char*, Read>> reads = {
        {"connection", [](const AbsRunnable& r_) -> const void* { return r_._utConn().get(); }},
        {"card", [](const AbsRunnable& r_) -> const void* { return r_._xcard().get(); }},
        {"plan", [](const AbsRunnable& r_) -> const void* { return r_._execPlan().get(); }},
        {"executors", [](const AbsRunnable& r_) -> const void* { return r_._execTable().get(); }},
    };
    std::vector<const void*> set;
    for (const auto& [name, read] : reads) {
        set.push_back(read(*r));
        EXPECT_NE(set.back(), nullptr) << name;
    }
    EXPECT_EQ(set[0], c.get());
    std::atomic<bool> bDone{false};
    std::atomic<int> nOther{0}, nBackAfterNone{0};
    std::latch reading(1);
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
        std::thread reader([&] {
            std::vector<bool> bNone(reads.size(), false);
            for (bool bFirst = true; !bDone; bFirst = false) {
                for (std::size_t i = 0; i < reads.size(); ++i) {
                    const void* got = reads[i].second(*r);
                    if (!got) bNone[i] = true;
                    else if (got != set[i]) ++nOther;
                    else if (bNone[i]) ++nBackAfterNone;
                }
                if (bFirst) reading.count_down();
            }
        });
        reading.wait();
        r->CleanUp();
        bDone = true;
        reader.join();
    });
    for (const auto& [name, read] : reads) EXPECT_EQ(read(*r), nullptr) << name;
    EXPECT_EQ(nOther.load(), 0);
    EXPECT_EQ(nBackAfterNone.load(), 0) << "a handle came back after the clean-up";
}

TEST(AbsRunnable, ConstructionRules) {
    auto cleanedCard = std::make_shared<TaskExecCard>();
    cleanedCard->CleanUp();
    struct Case {
        const char* name;
        std::vector<T> tags;
        RunnableArgs args;
        std::optional<E> code;
    };
    const std::vector<Case> cases = {
        {"run callback only", {T::eRFTRunExecutable}, {}, std::nullopt},
        {"external message only", {T::eRFTProcessExternalMsg}, {}, std::nullopt},
        {"no run or external callback", {T::eRFTSetUpExecutable}, {}, E::VFE_00130},
        {"type that is no member", {T::eRFTRunExecutable}, {.rblType_ = static_cast<ERblType>(1)}, E::VFE_00091},
        {"cleaned-up card", {T::eRFTRunExecutable}, {.txCard_ = cleanedCard}, E::VFE_00093},
        {"task runnable without connection", {T::eRFTRunExecutable}, {.rblType_ = ERblType::eXTaskRbl}, E::VFE_00095},
        {"framework runnable with connection",
         {T::eRFTRunExecutable},
         {.rblType_ = ERblType::eFwRbl, .utaskConn_ = ConnWith(true)},
         E::VFE_00095},
        {"detached agent",
         {T::eRFTRunExecutable},
         {.rblType_ = ERblType::eXTaskRbl, .utaskConn_ = ConnWith(false)},
         E::VFE_00096},
        {"task runnable with attached agent",
         {T::eRFTRunExecutable},
         {.rblType_ = ERblType::eMainXTaskRbl, .utaskConn_ = ConnWith(true)},
         std::nullopt},
        {"both internal callbacks win over the others",
         {T::eRFTProcessInternalMsg, T::eRFTProcessInternalQueue, T::eRFTProcessExternalMsg,
          T::eRFTProcessExternalQueue, T::eRFTRunExecutable},
         {},
         E::VFE_00127},
        {"both external callbacks", {T::eRFTProcessExternalMsg, T::eRFTProcessExternalQueue}, {}, E::VFE_00128},
        {"run and external queue", {T::eRFTRunExecutable, T::eRFTProcessExternalQueue}, {}, E::VFE_00129},
        {"excluded run callback", {T::eRFTRunExecutable}, {.rblXM_ = T::eRFTRunExecutable}, E::VFE_00130},
        {"root without cease iteration",
         {T::eRFTRunExecutable, T::eRFTPrepareCeasing, T::eRFTProcFwcErrorHandlerCallback},
         {.rblType_ = ERblType::eFwRootRbl},
         E::VFE_00099},
        {"root with its three callbacks",
         {T::eRFTRunExecutable, T::eRFTPrepareCeasing, T::eRFTProcFwcErrorHandlerCallback, T::eRFTRunCeaseIteration},
         {.rblType_ = ERblType::eFwRootRbl},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture cap;
        auto r = AbsRunnable::CreateRunnable<TestRbl>(CallbacksOf(c.tags), c.args);
        const auto codes = testsupport::Codes(cap);
        if (c.code) {
            EXPECT_NE(std::find(codes.begin(), codes.end(), *c.code), codes.end());
            EXPECT_TRUE(r->_isInvalid());
            EXPECT_TRUE(r->isCleanedUp());
            EXPECT_FALSE(r->_isProvidingRunExecutable());
            EXPECT_EQ(r->_execPlan(), nullptr);
            EXPECT_EQ(r->_execTable(), nullptr);
            EXPECT_EQ(r->_GetDataMutex(), nullptr);
        } else {
            EXPECT_TRUE(codes.empty());
            EXPECT_FALSE(r->_isInvalid());
            EXPECT_NE(r->_GetDataMutex(), nullptr);
            EXPECT_NE(r->_xcard(), nullptr);
            EXPECT_EQ(r->_rblType().value(), c.args.rblType_.value_or(ERblType::eUserRbl));
        }
        r->CleanUp();
    }
}

TEST(AbsRunnable, SkippedSetUpAndDirectConstructionStayInvalidWithoutReport) {
    ReportCapture cap;
    auto skipped = Make({T::eRFTRunExecutable}, {.doSkipSetup_ = true});
    auto direct = std::make_shared<TestRbl>(CallbacksOf({T::eRFTRunExecutable}));
    for (const auto& r : {std::static_pointer_cast<AbsRunnable>(skipped), std::static_pointer_cast<AbsRunnable>(direct)}) {
        EXPECT_TRUE(r->_isInvalid());
        EXPECT_FALSE(r->isCleanedUp());
        EXPECT_EQ(r->_apiGuide(), nullptr);
        EXPECT_EQ(r->_xcard(), nullptr);
    }
    EXPECT_TRUE(testsupport::Codes(cap).empty());
}

TEST(AbsRunnable, OwnCopyOfTheCard) {
    auto card = std::make_shared<TaskExecCard>();
    auto r = Make({T::eRFTRunExecutable}, {.txCard_ = card});
    ASSERT_NE(r->_xcard(), nullptr);
    EXPECT_NE(r->_xcard(), card);
    card->CleanUp();
    EXPECT_TRUE(r->_xcard()->isValid());
    r->CleanUp();
}

TEST(AbsRunnable, PlanAndExecutorsFollowTheCallbacks) {
    struct Case {
        const char* name;
        std::vector<T> tags;
        std::set<S> steps;
        std::vector<T> executors;
    };
    const std::vector<Case> cases = {
        {"external message only",
         {T::eRFTProcessExternalMsg},
         {S::eRunExecutable, S::eAutoManagedExternalQueue},
         {T::eRFTProcessExternalMsg}},
        {"run and internal message",
         {T::eRFTRunExecutable, T::eRFTProcessInternalMsg},
         {S::eRunExecutable, S::eAutoManagedInternalQueue_By_RunExecutable},
         {T::eRFTRunExecutable, T::eRFTProcessInternalMsg}},
        {"external and internal queue",
         {T::eRFTProcessExternalQueue, T::eRFTProcessInternalQueue},
         {S::eCustomManagedExternalQueue, S::eCustomManagedInternalQueue_By_AutoManagedExternalQueue},
         {T::eRFTProcessInternalQueue, T::eRFTProcessExternalQueue}},
        {"external and internal message without run",
         {T::eRFTProcessExternalMsg, T::eRFTProcessInternalMsg},
         {S::eRunExecutable, S::eAutoManagedExternalQueue, S::eAutoManagedInternalQueue_By_AutoManagedExternalQueue},
         {T::eRFTProcessInternalMsg, T::eRFTProcessExternalMsg}},
        {"run with internal queue, set-up, tear-down and cease callbacks",
         {T::eRFTRunExecutable, T::eRFTProcessExternalMsg, T::eRFTProcessInternalQueue, T::eRFTSetUpExecutable,
          T::eRFTTearDownExecutable, T::eRFTPrepareCeasing, T::eRFTOnTimeoutExpired},
         {S::eSetUpExecutable, S::eTeardownExecutable, S::eRunExecutable, S::eAutoManagedExternalQueue_By_RunExecutable,
          S::eCustomManagedInternalQueue_By_RunExecutable},
         {T::eRFTRunExecutable, T::eRFTSetUpExecutable, T::eRFTTearDownExecutable, T::eRFTProcessExternalMsg,
          T::eRFTProcessInternalQueue, T::eRFTOnTimeoutExpired}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Make(c.tags);
        ASSERT_FALSE(r->_isInvalid());
        auto xp = r->_execPlan();
        ASSERT_NE(xp, nullptr);
        for (const auto& m : FwEnumTraits<S>::kMembers) {
            EXPECT_EQ(xp->_IsIncludingExecStep(m.value), c.steps.count(m.value) == 1) << fwenum::Name(m.value).value();
        }
        EXPECT_EQ(r->_execTable()->_tags(), c.executors);
        for (auto t : c.executors) {
            auto x = r->_execTable()->_GetApiExecutor(t);
            ASSERT_NE(x, nullptr);
            EXPECT_EQ(x->fid(), t);
            EXPECT_EQ(x->apiGuide(), r->_apiGuide());
        }
        r->CleanUp();
        EXPECT_EQ(r->_execPlan(), nullptr);
        EXPECT_EQ(xp->_ToString(), std::nullopt);
        EXPECT_FALSE(xp->_isIncludingRunExecutable());
    }
}

TEST(AbsRunnable, ExecutorLookUpsAndTableCleanUp) {
    auto r = Make({T::eRFTRunExecutable, T::eRFTSetUpExecutable});
    auto tbl = r->_execTable();
    auto run = tbl->_GetApiExecutor(T::eRFTRunExecutable);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(tbl->_GetApiExecutor(T::eRFTProcessExternalMsg), nullptr);
    EXPECT_EQ(tbl->_GetApiExecutor(static_cast<T>(fwenum::ToInt(T::eRFTRunExecutable) |
                                                  fwenum::ToInt(T::eRFTSetUpExecutable))),
              nullptr);
    EXPECT_EQ(tbl->_GetApiExecutor(T::eNone), nullptr);
    tbl->CleanUp();
    EXPECT_EQ(tbl->_GetApiExecutor(T::eRFTRunExecutable), nullptr);
    EXPECT_TRUE(run->isCleanedUp());
    EXPECT_EQ(run->fid(), std::nullopt);
    r->CleanUp();
}

TEST(AbsRunnable, PlanLooksUpOnlyTheStepsItHolds) {
    AbsRunnable::RunnableExecutionPlan xp({{S::eSetUpExecutable, true}, {S::eRunExecutable, true}});
    EXPECT_TRUE(xp._isIncludingSetUpExecutable());
    EXPECT_TRUE(xp._isIncludingRunExecutable());
    EXPECT_FALSE(xp._isIncludingTeardownExecutable());
    EXPECT_FALSE(xp._IsIncludingExecStep(static_cast<S>(fwenum::ToInt(S::eSetUpExecutable) - 1)));
    xp.CleanUp();
    EXPECT_FALSE(xp._isIncludingSetUpExecutable());
    EXPECT_EQ(xp._ToString(), std::nullopt);
}

// Each queue is supported by either of its two callbacks. Readers racing the
// clean-up get that answer or no support, and no support from then on.
TEST(AbsRunnable, QueueSupportComesFromEitherCallback) {
    struct Case {
        std::vector<T> tags;
        bool bInternal, bExternal;
    };
    const std::vector<Case> cases{
        {{T::eRFTRunExecutable}, false, false},
        {{T::eRFTProcessExternalMsg}, false, true},
        {{T::eRFTProcessExternalQueue}, false, true},
        {{T::eRFTRunExecutable, T::eRFTProcessInternalMsg}, true, false},
        {{T::eRFTRunExecutable, T::eRFTProcessInternalQueue}, true, false},
        {{T::eRFTProcessExternalMsg, T::eRFTProcessInternalQueue}, true, true},
        {{T::eRFTProcessExternalQueue, T::eRFTProcessInternalMsg}, true, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        auto r = Make(c.tags);
        ASSERT_NE(r, nullptr) << "case " << i;
        EXPECT_EQ(r->_isProvidingInternalQueue(), c.bInternal) << "case " << i;
        EXPECT_EQ(r->_isProvidingExternalQueue(), c.bExternal) << "case " << i;
        testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
            constexpr int kReaders = 3;
            std::atomic<int> started{0};
            std::vector<std::thread> rs;
            for (int n = 0; n < kReaders; ++n) {
                rs.emplace_back([&] {
                    ++started;
                    // Until no support is seen (the clean-up below brings it), then a while on.
                    bool bGone = false;
                    for (int after = 0; after < 200; after += bGone ? 1 : 0) {
                        const bool in = r->_isProvidingInternalQueue(), ex = r->_isProvidingExternalQueue();
                        EXPECT_TRUE((!in || c.bInternal) && (!ex || c.bExternal)) << "case " << i;
                        EXPECT_FALSE(bGone && (in || ex)) << "case " << i;
                        bGone = bGone || !(in || ex);
                    }
                });
            }
            while (started.load() < kReaders) std::this_thread::yield();
            r->CleanUp();
            for (auto& t : rs) t.join();
        });
        EXPECT_FALSE(r->_isProvidingInternalQueue() || r->_isProvidingExternalQueue()) << "case " << i;
    }
}

TEST(AbsRunnable, QueriesBeforeBinding) {
    auto r = Make({T::eRFTProcessExternalMsg});
    EXPECT_FALSE(r->isAttachedToFW());
    EXPECT_TRUE(r->isDetachedFromFW());
    EXPECT_FALSE(r->isStarted());
    EXPECT_FALSE(r->isRunning());
    EXPECT_FALSE(r->isTerminating());
    EXPECT_EQ(r->taskUID(), std::nullopt);
    EXPECT_EQ(r->taskConfig(), nullptr);
    EXPECT_TRUE(r->_isProvidingAutoManagedExternalQueue());
    EXPECT_FALSE(r->_isProvidingCustomManagedExternalQueue());
    EXPECT_TRUE(r->_isProvidingExternalQueue());
    EXPECT_FALSE(r->_isProvidingInternalQueue());
    EXPECT_TRUE(r->SelfCheck());
    EXPECT_FALSE(r->_isStartable());
    r->Stop();
    r->Cancel();
    r->Join();
    r->CleanUp();
    EXPECT_FALSE(r->SelfCheck());
    EXPECT_FALSE(r->_isProvidingAutoManagedExternalQueue());
    EXPECT_EQ(r->_runnableName(), r->_PcClientName());
}

TEST(AbsRunnable, ProfileBindingAttaches) {
    auto r = Make({T::eRFTRunExecutable});
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Worker"});
    ASSERT_TRUE(prf->isValid());
    EXPECT_EQ(r->_taskProfile(), prf);
    EXPECT_TRUE(r->isAttachedToFW());
    EXPECT_FALSE(r->isRunning());
    EXPECT_TRUE(r->_isStartable());
    // A second profile is refused.
    auto prf2 = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Other"});
    EXPECT_FALSE(prf2->isValid());
    EXPECT_EQ(r->_taskProfile(), prf);
    EXPECT_TRUE(r->_RblSetTaskProfile(nullptr));
    EXPECT_FALSE(r->isAttachedToFW());
    prf->CleanUp();
    prf2->CleanUp();
    r->CleanUp();
}

// A run-time configuration with messaging switched off.
constexpr testsupport::RteFlags kMessagingOff{.bNoMsg = true, .bFrozen = true};

TEST(AbsRunnable, ProfileBindingTakesQueuesAndMakesTheOwnRegistry) {
    struct Case {
        const char* name;
        std::vector<T> tags;
        std::optional<ERblType> type;
        bool bMsgOff;
        bool xq, iq, cbr;
    };
    const Case cases[] = {
        {"external queue", {T::eRFTProcessExternalMsg}, std::nullopt, false, true, false, true},
        {"both queues", {T::eRFTProcessExternalMsg, T::eRFTProcessInternalMsg}, std::nullopt, false, true, true, true},
        {"no queue", {T::eRFTRunExecutable}, std::nullopt, false, false, false, false},
        {"dispatcher", {T::eRFTProcessExternalMsg}, ERblType::eFwDsprRbl, false, true, false, false},
        {"messaging off", {T::eRFTProcessExternalMsg}, std::nullopt, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Make(c.tags, {.rblType_ = c.type});
        ASSERT_FALSE(r->_isInvalid());
        // Switched off after construction, which refuses queue callbacks then.
        std::optional<testsupport::RteConfigGuard> off;
        if (c.bMsgOff) off.emplace(kMessagingOff);
        ReportCapture cap;
        auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Worker"});
        ASSERT_TRUE(prf->isValid());
        EXPECT_TRUE(testsupport::Codes(cap).empty());
        EXPECT_EQ(r->_xQueue() != nullptr, c.xq);
        EXPECT_EQ(r->_iQueue() != nullptr, c.iq);
        auto reg = r->_dispRegistry();
        EXPECT_EQ(reg != nullptr, c.cbr);
        if (reg) {
            EXPECT_FALSE(reg->isTaskRegistry());
        }
        // Unbinding keeps the registry.
        EXPECT_TRUE(r->_RblSetTaskProfile(nullptr));
        EXPECT_EQ(r->_xQueue(), nullptr);
        EXPECT_EQ(r->_dispRegistry(), reg);
        r->CleanUp();
        EXPECT_EQ(r->_dispRegistry(), nullptr);
        if (reg) {
            EXPECT_TRUE(reg->isCleanedUp());
        }
        prf->CleanUp();
    }
}

// Every refusal is reported by its code alone and leaves the binding as it was.
TEST(AbsRunnable, BindingRefusals) {
    auto plain = Make({T::eRFTRunExecutable});
    auto plainPrf = CoreTaskProfile::CreateProfile({.rbl_ = plain, .taskName_ = "Plain"});
    ASSERT_TRUE(plainPrf->isValid());
    auto gonePrf = CoreTaskProfile::CreateProfile({.rbl_ = Make({T::eRFTRunExecutable}), .taskName_ = "Gone"});
    gonePrf->CleanUp();

    auto bound = Make({T::eRFTRunExecutable});
    auto task = CoreTask::_CreateTask({.rbl_ = bound, .taskName_ = "Bound"});
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(bound->_dTask(), task);
    auto otherRbl = Make({T::eRFTRunExecutable});
    auto otherTask = CoreTask::_CreateTask({.rbl_ = otherRbl, .taskName_ = "Other"});
    ASSERT_NE(otherTask, nullptr);

    struct Case {
        const char* name;
        std::shared_ptr<AbsRunnable> rbl;
        std::function<void(AbsRunnable&)> call;
        E code;
    };
    auto xRbl = Make({T::eRFTProcessExternalMsg});
    auto fresh = Make({T::eRFTRunExecutable});
    auto withPrf = Make({T::eRFTRunExecutable});
    auto withPrfPrf = CoreTaskProfile::CreateProfile({.rbl_ = withPrf, .taskName_ = "WithPrf"});
    const Case cases[] = {
        {"profile not valid", fresh, [&](AbsRunnable& r_) { (void)r_._RblSetTaskProfile(gonePrf); }, E::VFE_00106},
        {"profile bound", withPrf, [&](AbsRunnable& r_) { (void)r_._RblSetTaskProfile(plainPrf); }, E::VFE_00107},
        {"queues do not match", xRbl, [&](AbsRunnable& r_) { (void)r_._RblSetTaskProfile(plainPrf); }, E::VFE_00109},
        {"task bound", bound, [&](AbsRunnable& r_) { r_._RblSetTask(otherTask); }, E::VFE_00101},
        {"no profile", fresh, [&](AbsRunnable& r_) { r_._RblSetTask(otherTask); }, E::VFE_00102},
        {"another profile object", withPrf, [&](AbsRunnable& r_) { r_._RblSetTask(otherTask); }, E::VFE_00103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tp = c.rbl->_taskProfile();
        const auto tk = c.rbl->_dTask();
        const auto xq = c.rbl->_xQueue();
        ReportCapture cap;
        c.call(*c.rbl);
        EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{c.code});
        EXPECT_EQ(c.rbl->_taskProfile(), tp);
        EXPECT_EQ(c.rbl->_dTask(), tk);
        EXPECT_EQ(c.rbl->_xQueue(), xq);
        EXPECT_EQ(c.rbl->_dispRegistry(), nullptr);
    }
    {
        // A task bound: a new profile is refused even with the old one gone.
        ReportCapture cap;
        EXPECT_TRUE(bound->_RblSetTaskProfile(nullptr));
        EXPECT_FALSE(bound->_RblSetTaskProfile(plainPrf));
        EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::VFE_00108});
        EXPECT_EQ(bound->_dTask(), task);
    }
    task->CleanUp();
    otherTask->CleanUp();
    for (auto& p : {plainPrf, withPrfPrf}) p->CleanUp();
    for (auto& r : {plain, bound, otherRbl, xRbl, fresh, withPrf}) r->CleanUp();
}

TEST(AbsRunnable, TaskBindingStoresStartArgsExceptForApplicationTasks) {
    auto r = Make({T::eRFTRunExecutable});
    auto t = CoreTask::_CreateTask({.rbl_ = r, .taskName_ = "Args", .args_ = Value::array({1, 2}),
                                    .kwargs_ = Value::object({{"k", "v"}})});
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(r->_dTask(), t);
    EXPECT_TRUE(r->_isForeignErrorListener().has_value()) << "error handler set up";
    auto xc = r->_xcard();
    ASSERT_NE(xc, nullptr);
    ASSERT_NE(xc->args(), nullptr);
    EXPECT_EQ(*xc->args(), Value::array({1, 2}));
    ASSERT_NE(xc->kwargs(), nullptr);
    EXPECT_EQ(*xc->kwargs(), Value::object({{"k", "v"}}));
    // Unbinding drops the task only.
    r->_RblSetTask(nullptr);
    EXPECT_EQ(r->_dTask(), nullptr);
    EXPECT_NE(r->_taskProfile(), nullptr);
    t->CleanUp();
    r->CleanUp();
    EXPECT_EQ(r->_GetDataMutex(), nullptr);
}

// Records task-manager requests.
class FakeTM : public TaskManager, public ITTMgr {
public:
    static std::shared_ptr<FakeTM> Publish() {
        auto t = std::shared_ptr<FakeTM>(new FakeTM());
        return _PublishTMgrImpl(t) ? t : nullptr;
    }
    void Withdraw() { (void)_WithdrawTMgrImpl(this); }
    int nCreate = 0, nStart = 0;
    CreateTaskArgs ct;
    std::optional<std::int64_t> createAnswer = 77;
    bool startAnswer = false;
    std::optional<std::int64_t> _CreateTask(const CreateTaskArgs& a_) override {
        ++nCreate;
        ct = a_;
        return createAnswer;
    }
    bool _StartTask(std::int64_t, const PreCheckPtr&, bool) override {
        ++nStart;
        return startAnswer;
    }

private:
    FakeTM() = default;
};

TEST(AbsRunnable, StartFromTheProfileAsksTheTaskManagerOnce) {
    auto tm = FakeTM::Publish();
    ASSERT_NE(tm, nullptr);
    auto r = Make({T::eRFTRunExecutable});
    {
        ReportCapture cap;
        EXPECT_FALSE(r->Start());
        EXPECT_TRUE(cap.Has(E::VUE_00007));
        EXPECT_EQ(tm->nCreate, 0);
    }
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Worker"});
    for (auto answer : {std::optional<std::int64_t>(77), std::optional<std::int64_t>()}) {
        tm->createAnswer = answer;
        const int n = tm->nCreate;
        EXPECT_EQ(r->Start(Value::array({1, 2}), Value::object({{"k", 1}})), answer.has_value());
        EXPECT_EQ(tm->nCreate, n + 1);
        EXPECT_EQ(tm->ct.fwtPrf_, prf);
        EXPECT_TRUE(tm->ct.bStart_);
        EXPECT_EQ(tm->ct.rbl_, nullptr);
        EXPECT_EQ(tm->nStart, 0);
    }
    prf->CleanUp();
    r->CleanUp();
    tm->Withdraw();
}

// Message double whose payload may travel serialised.
struct Pld : tavrinrte::api::IPayload {
    bool marshal = false;
    int* nDetach = nullptr;
    std::optional<bool> isMarshalingRequired() const override { return marshal; }
    std::shared_ptr<nlohmann::ordered_json> DetachContainer() override {
        ++*nDetach;
        return nullptr;
    }
};
struct Msg : IFwMesg {
    std::shared_ptr<Pld> p;
    std::vector<std::string>* log = nullptr;
    PayloadPtr payload() const override { return p; }

protected:
    void _CleanUp() override { log->push_back("msg"); }
};

class Disp : public TestRbl, public IDispMsgDeserializer {
public:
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
const MsgDump kDump = std::make_shared<IFwMesg>();

TEST(ARBackLogItem, SortKeysOrderByMagnitude) {
    std::vector<std::shared_ptr<Item>> items;
    for (std::int64_t id : {7, 3, -5}) items.push_back(std::make_shared<Item>(false, id, kDump));
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a_, const auto& b_) { return a_->_sortKey() < b_->_sortKey(); });
    std::vector<std::int64_t> ids;
    for (const auto& i : items) ids.push_back(*i->_msgUID());
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, -5, 7}));
    Item none(false, std::nullopt, kDump);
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
        auto m1 = it._message();
        auto m2 = it._message();
        ASSERT_NE(m1, nullptr);
        EXPECT_EQ(m1, m2);
        EXPECT_EQ(d->nCalls, 1);
        Item noId(true, std::nullopt, kDump);
        EXPECT_EQ(noId._message(), nullptr);
        EXPECT_EQ(d->nCalls, 1);
        d->bFail = true;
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
    EXPECT_EQ(std::dynamic_pointer_cast<Disp>(Item::_FwDispInst()), d2);
}

TEST(ARBackLogItem, CleanUpDetachesAMarshalledPayloadFirst) {
    auto d = AbsRunnable::CreateRunnable<Disp>();
    for (bool marshal : {true, false}) {
        SCOPED_TRACE(marshal);
        d->bMarshal = marshal;
        d->nDetach = 0;
        d->log.clear();
        Item it(false, 5, kDump);
        ASSERT_NE(it._message(), nullptr);
        it.CleanUp();
        EXPECT_EQ(d->nDetach, marshal ? 1 : 0);
        EXPECT_EQ(d->log, std::vector<std::string>{"msg"});
        EXPECT_EQ(it._msgUID(), std::nullopt);
        EXPECT_EQ(it._message(), nullptr);
    }
    // Without a message dump nothing is touched.
    Item noDump(false, 6, nullptr);
    ASSERT_NE(noDump._message(), nullptr);
    d->log.clear();
    noDump.CleanUp();
    EXPECT_TRUE(d->log.empty());
    EXPECT_EQ(noDump._msgUID(), 6);
}

}  // namespace
}  // namespace trte

namespace trte {
namespace {

struct PushMsg : IFwMesg {
    std::optional<std::int64_t> uniqueID() const override { return 42; }
};

TEST(AbsRunnable, PushAcceptanceFollowsTheTaskState) {
    auto r = Make({T::eRFTProcessExternalMsg});
    auto msg = std::make_shared<PushMsg>();
    const MsgDump dump = std::make_shared<IFwMesg>();
    EXPECT_TRUE(r->_PushMessage(msg, dump).isAbort()) << "unbound";
    EXPECT_FALSE(r->_isOperating());
    EXPECT_EQ(r->_agentTaskID(), std::nullopt);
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
        for (const bool bRace : {false, true}) {
            SCOPED_TRACE(bRace ? "racing" : "after");
            auto r = Make({T::eRFTProcessExternalMsg});
            auto t = CoreTask::_CreateTask({.rbl_ = r, .taskName_ = "Pushed"});
            ASSERT_NE(t, nullptr);
            (void)t->_CheckSetTaskStatus(ETaskState::eRunning, true);
            auto xq = r->_xQueue();
            ASSERT_NE(xq, nullptr);
            std::atomic<std::int64_t> nOK{0};
            if (bRace) {
                testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
                    std::vector<std::thread> ps;
                    for (int i = 0; i < 3; ++i) {
                        ps.emplace_back([&] {
                            for (int k = 0; k < 50; ++k) {
                                if (r->_PushMessage(msg, dump).isOK()) ++nOK;
                            }
                        });
                    }
                    c.change(*r);
                    for (auto& p : ps) p.join();
                });
            } else {
                ASSERT_TRUE(r->_PushMessage(msg, dump).isOK());
                ++nOK;
                c.change(*r);
            }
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
    const auto as = [](const std::shared_ptr<DispRbl>& r_) { return static_cast<IDispMsgDeserializer*>(r_.get()); };
    DispHandle h;
    DispHandle h2;
    EXPECT_EQ(h.DeserializerCached(), nullptr) << "none set";
    auto d1 = make();
    auto d2 = make();
    h.Set(d1);
    h2.Set(d2);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "first read" : "read again");
        EXPECT_EQ(h.DeserializerCached().get(), as(d1));
        EXPECT_EQ(h2.DeserializerCached().get(), as(d2)) << "another handle answers its own";
    }
    std::weak_ptr<DispRbl> w1 = d1;
    d1->CleanUp();
    d1.reset();
    h.Set(d2);
    EXPECT_TRUE(w1.expired()) << "the read before holds no share";
    EXPECT_EQ(h.DeserializerCached().get(), as(d2)) << "a new setting is read";
    auto d3 = make();
    h.Set(d3);
    EXPECT_EQ(h.DeserializerCached().get(), as(d3));
    h.Set(nullptr);
    EXPECT_EQ(h.DeserializerCached(), nullptr) << "cleared";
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
    struct Case {
        const char* name;
        // Between the facts and the push; the facts to push on.
        std::function<Facts(TestRbl& r_, CoreTask& t_, const Facts& f_, TestRbl& other_)> between;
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
             EXPECT_EQ(t_._CheckSetTaskStatus(ETaskState::eDone, true), ETaskState::eDone);
             return other_._targetFacts();
         },
         false},
        {"facts without a look, this task done",
         [](TestRbl&, CoreTask& t_, const Facts& f_, TestRbl&) {
             EXPECT_EQ(t_._CheckSetTaskStatus(ETaskState::eDone, true), ETaskState::eDone);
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
        const Facts f = r->_targetFacts();
        ASSERT_TRUE(f.bOperating);
        const Facts used = c.between(*r, *t, f, *other);
        MsgDump given = dump;
        const auto res = r->_PushMessageOnFacts(used, msg, given, {});
        EXPECT_EQ(res.isOK(), c.bTaken);
        if (!c.bTaken) {
            EXPECT_EQ(given, dump) << "a refused push leaves the dump";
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

}  // namespace
}  // namespace trte

// ===========================================================================
// Control operations, predicates, task status and filter forwarding
// ===========================================================================

#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using ST = ETaskState;

// Task-manager double recording stop and join requests.
class StopJoinTM : public TaskManager, public ITTMgr {
public:
    static std::shared_ptr<StopJoinTM> Publish() {
        auto t = std::shared_ptr<StopJoinTM>(new StopJoinTM());
        return _PublishTMgrImpl(t) ? t : nullptr;
    }
    void Withdraw() { (void)_WithdrawTMgrImpl(this); }
    struct Stop {
        std::int64_t id;
        bool bCancel, bRemove;
    };
    std::vector<Stop> stops;
    std::vector<std::pair<std::int64_t, std::shared_ptr<Timeout>>> joins;
    bool _StopTask(std::int64_t id_, bool bCancel_, bool bRemoveTask_, const PreCheckPtr&) override {
        stops.push_back({id_, bCancel_, bRemoveTask_});
        return true;
    }
    bool _JoinTask(std::int64_t id_, const std::shared_ptr<Timeout>& t_, const PreCheckPtr&, const TaskPtr&) override {
        joins.emplace_back(id_, t_);
        return true;
    }

private:
    StopJoinTM() = default;
};

TEST(AbsRunnableControl, StopCancelAndJoinReachTheTaskManagerOnlyWhenBound) {
    auto tm = StopJoinTM::Publish();
    ASSERT_NE(tm, nullptr);
    auto r = Make({T::eRFTRunExecutable});
    r->Stop();
    r->Cancel();
    r->Join();
    EXPECT_TRUE(tm->stops.empty());
    EXPECT_TRUE(tm->joins.empty());
    auto t = CoreTask::_CreateTask({.rbl_ = r, .taskName_ = "Ctl"});
    ASSERT_NE(t, nullptr);
    const auto uid = t->dtaskUID().value();
    r->Cancel();
    r->Stop();
    (void)r->_Stop(false, false);
    r->Join();
    ASSERT_EQ(tm->stops.size(), 3u);
    EXPECT_TRUE(tm->stops[0].id == uid && tm->stops[0].bCancel && tm->stops[0].bRemove);
    EXPECT_TRUE(tm->stops[1].id == uid && !tm->stops[1].bCancel && tm->stops[1].bRemove);
    EXPECT_TRUE(!tm->stops[2].bCancel && !tm->stops[2].bRemove);
    ASSERT_EQ(tm->joins.size(), 1u);
    EXPECT_EQ(tm->joins[0].first, uid);
    EXPECT_EQ(tm->joins[0].second, nullptr);
    t->CleanUp();
    r->CleanUp();

    // The task enclosing the start-up thread is never joined.
    auto s = Make({T::eRFTRunExecutable});
    auto st = CoreTask::_CreateTask({.rbl_ = s, .enclHThrd_ = PyThread::Current()});
    ASSERT_NE(st, nullptr);
    ASSERT_TRUE(st->isEnclosingStartupThread());
    {
        ReportCapture cap;
        s->Join();
        EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::VUE_00008});
    }
    EXPECT_EQ(tm->joins.size(), 1u);
    st->CleanUp();
    s->CleanUp();
    tm->Withdraw();
}

// A delegate that answers what it is told and records failure notifications.
struct RblDelegate : ILcDelegate {
    RblDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    std::atomic<bool> shutdown{false};
    bool coreOperable = true;
    bool anyFailure = false;
    bool compFailure = false;
    std::shared_ptr<LcFailureView> view;
    ELcOperationModeID mode = ELcOperationModeID::eLcNormal;
    mutable int nCompFrcView = 0;
    int nNotify = 0;
    std::optional<ELcCompID> notifiedCID;
    LcTask notifiedTask;
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return shutdown.load(); }
    std::optional<bool> _PxyIsLcCoreOperable() const override { return coreOperable; }
    std::optional<bool> _PxyHasLcAnyFailureState() const override { return anyFailure; }
    std::optional<bool> _PxyHasLcCompAnyFailureState(ELcCompID, const LcTask&) const override { return compFailure; }
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override { return mode; }
    LcFailureViewPtr _PxyGetLcCompFrcView(ELcCompID, const LcTask&) const override {
        ++nCompFrcView;
        return view;
    }
    void _PxyNotifyLcFailure(ELcCompID cid_, const std::shared_ptr<FatalLog>&, const LcTask& atask_) override {
        ++nNotify;
        notifiedCID = cid_;
        notifiedTask = atask_;
    }
};
std::shared_ptr<RblDelegate> MakeDelegate() { return ProtAbsSlotsObject::Create<RblDelegate>(0); }

TEST(AbsRunnableControl, SelfCheckAndTextForm) {
    auto r = Make({T::eRFTRunExecutable});
    EXPECT_TRUE(r->SelfCheck()) << "never bound";
    EXPECT_EQ(r->_ToString(true), "TestRbl");
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Worker"});
    const std::string prefix = Txt(EFwTxtID::eMisc_TNPrefix_Runnable);
    EXPECT_EQ(r->_ToString(true), prefix + "Worker");
    auto t = CoreTask::_CreateTask({.fwtPrf_ = prf});
    ASSERT_NE(t, nullptr);
    for (bool compact : {true, false}) {
        SCOPED_TRACE(compact);
        EXPECT_EQ(r->_ToString(compact), prefix + t->taskIdentity()->_ToString(compact).value());
    }
    // Without a delegate the task's own check stores a stop; with one it passes.
    auto withDelegate = Make({T::eRFTRunExecutable});
    auto t2 = CoreTask::_CreateTask({.rbl_ = withDelegate, .taskName_ = "Checked"});
    ASSERT_NE(t2, nullptr);
    t2->_PcSetLcDelegate(MakeDelegate());
    EXPECT_TRUE(withDelegate->SelfCheck());
    EXPECT_FALSE(r->SelfCheck());
    r->CleanUp();
    EXPECT_FALSE(r->SelfCheck()) << "cleaned up";
    EXPECT_EQ(r->_ToString(true), "TestRbl") << "cleaned up, task still referenced by the caller";
    t->CleanUp();
    t2->CleanUp();
    withDelegate->CleanUp();
    prf->CleanUp();
}

TEST(AbsRunnableControl, RunStatePredicatesFollowTheTask) {
    auto r = Make({T::eRFTProcessExternalMsg});
    EXPECT_FALSE(r->_isStartable()) << "neither task nor profile";
    EXPECT_FALSE(r->_isAlive() || r->_isPendingStopRequest() || r->_isPendingCancelRequest() ||
                 r->_isInLcCeaseMode());
    EXPECT_EQ(r->_lcCeaseState(), ELcCeaseTLBState::eNone);
    EXPECT_EQ(r->taskIdentity(), nullptr);
    EXPECT_EQ(r->taskError(), nullptr);
    EXPECT_EQ(r->_dtaskName(), std::nullopt);
    EXPECT_EQ(r->_lcDynamicTLB(), nullptr);
    EXPECT_EQ(r->_lcCeaseTLB(), nullptr);
    EXPECT_EQ(r->_xrNumber(), 0);
    EXPECT_EQ(r->xrNumber(), 0);
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Pred"});
    EXPECT_TRUE(r->_isStartable()) << "profile only";
    auto t = CoreTask::_CreateTask({.fwtPrf_ = prf});
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(r->_isStartable()) << "initialized task";
    EXPECT_EQ(r->_dtaskName(), t->dtaskName());
    ASSERT_EQ(t->_CheckSetTaskStatus(ST::eRunning, true), ST::eRunning);
    EXPECT_FALSE(r->_isStartable()) << "started";
    EXPECT_FALSE(r->_isPendingStopRequest());
    (void)t->_CheckSetTaskStatus(ST::ePendingStopRequest, true);
    EXPECT_TRUE(r->_isPendingStopRequest());
    EXPECT_FALSE(r->_isPendingCancelRequest());
    EXPECT_TRUE(r->_PcIsMonitoringLcModeChange()) << "stopping";
    (void)t->_CheckSetTaskStatus(ST::eDone, true);
    EXPECT_FALSE(r->_PcIsMonitoringLcModeChange()) << "done";
    EXPECT_TRUE(r->OnTimeoutExpired(nullptr, {std::any(1), std::any(std::string("x"))}).isStop());
    t->CleanUp();
    r->CleanUp();
    EXPECT_FALSE(r->_isStartable() || r->_isPendingStopRequest());
    prf->CleanUp();
}

TEST(AbsRunnableControl, StateQueriesAnswerAlikeOnAndOffTheTasksOwnRun) {
    // On the task's own run the queries use the task in place; they must
    // answer as anywhere else, and a task that has gone is no task even
    // where its old address is marked as the running task.
    auto r = Make({T::eRFTProcessExternalMsg});
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "OwnRun"});
    auto t = CoreTask::_CreateTask({.fwtPrf_ = prf});
    ASSERT_NE(t, nullptr);
    auto otherRbl = Make({T::eRFTProcessExternalMsg});
    auto otherPrf = CoreTaskProfile::CreateProfile({.rbl_ = otherRbl, .taskName_ = "Other"});
    auto other = CoreTask::_CreateTask({.fwtPrf_ = otherPrf});
    ASSERT_NE(other, nullptr);
    const auto answers = [&] {
        return std::vector<std::int64_t>{r->_isStarted(),
                                         r->_isRunning(),
                                         r->_isStopping(),
                                         r->_isAborting(),
                                         r->_isPendingStopRequest(),
                                         r->_isInLcCeaseMode(),
                                         r->_isOperating(),
                                         r->_PcIsMonitoringLcModeChange(),
                                         r->_taskUID().value_or(-1),
                                         static_cast<std::int64_t>(r->_GetTaskApiContext())};
    };
    const auto uid = t->dtaskUID();
    ASSERT_TRUE(uid.has_value());
    for (const auto st : {ST::eInitialized, ST::eRunning, ST::ePendingStopRequest, ST::eProcessingAborted}) {
        SCOPED_TRACE(static_cast<int>(st));
        if (st != ST::eInitialized) {
            ASSERT_EQ(t->_CheckSetTaskStatus(st, true), st);
        }
        const auto off = answers();
        EXPECT_EQ(off[1], st == ST::eRunning ? 1 : 0);
        EXPECT_EQ(off[8], *uid);
        {
            const RunningTaskMark mark(t.get());
            EXPECT_EQ(answers(), off) << "on the own run";
        }
        {
            const RunningTaskMark mark(other.get());
            EXPECT_EQ(answers(), off) << "on another task's run";
        }
    }
    AbsCoreTask* const gone = t.get();
    t.reset();  // dropped without a clean-up: the runnable stays bound to it
    const RunningTaskMark mark(gone);
    EXPECT_FALSE(r->_isStarted() || r->_isRunning() || r->_isAborting() || r->_isOperating());
    EXPECT_EQ(r->_taskUID(), std::nullopt);
    EXPECT_EQ(r->_dTask(), nullptr);
    other->CleanUp();
    otherRbl->CleanUp();
    otherPrf->CleanUp();
    r->CleanUp();
    prf->CleanUp();
}

TEST(AbsRunnableControl, TargetFactsAnswerAsTheSingleQueries) {
    // The dispatcher reads a target's task ID and operating state in one
    // look; it must answer as the two queries do, on and off the task's run.
    const auto singles = [](const AbsRunnable& r_) {
        const auto tid = r_._agentTaskID();
        return std::pair{tid, tid && r_._isOperating()};
    };
    const auto facts = [](const AbsRunnable& r_) {
        const auto f = r_._targetFacts();
        return std::pair{f.tid, f.bOperating};
    };
    auto unbound = Make({T::eRFTProcessExternalMsg});
    EXPECT_EQ(facts(*unbound), std::pair(std::optional<std::int64_t>{}, false));
    auto r = Make({T::eRFTProcessExternalMsg});
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Facts"});
    auto t = CoreTask::_CreateTask({.fwtPrf_ = prf});
    ASSERT_NE(t, nullptr);
    const auto uid = t->dtaskUID();
    ASSERT_TRUE(uid.has_value());
    const struct {
        ST st;
        bool bOperating;
    } cases[] = {
        {ST::eInitialized, true},
        {ST::eRunning, true},
        {ST::ePendingStopRequest, false},  // terminating
        {ST::eDone, false},                // terminated
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.st));
        if (c.st != ST::eInitialized) {
            ASSERT_EQ(t->_CheckSetTaskStatus(c.st, true), c.st);
        }
        const auto off = facts(*r);
        EXPECT_EQ(off, singles(*r));
        EXPECT_EQ(off, std::pair(std::optional<std::int64_t>(*uid), c.bOperating));
        const RunningTaskMark mark(t.get());
        EXPECT_EQ(facts(*r), off) << "on the own run";
    }
    AbsCoreTask* const gone = t.get();
    t.reset();  // dropped without a clean-up: the runnable stays bound to it
    const RunningTaskMark mark(gone);
    EXPECT_EQ(facts(*r), std::pair(std::optional<std::int64_t>{}, false));
    EXPECT_EQ(facts(*r), singles(*r));
    unbound->CleanUp();
    r->CleanUp();
    prf->CleanUp();
}

TEST(AbsRunnableControl, StateReadsRacingTheStateChangesSeeThemInOrder) {
    // Readers on the task's own run and elsewhere read the state while it
    // steps on: each reader sees the steps in their order, never one it has
    // passed, and each predicate answers as the state it last saw allows.
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [] {
        const ST steps[] = {ST::eInitialized, ST::ePendingRun,         ST::eRunning,
                            ST::ePendingStopRequest, ST::eProcessingStopped, ST::eDone};
        constexpr int kSteps = static_cast<int>(std::size(steps));
        const auto posOf = [&](std::optional<ST> st_) {
            for (int i = 0; i < kSteps; ++i)
                if (st_ == steps[i]) return i;
            return -1;
        };
        auto r = Make({T::eRFTProcessExternalMsg});
        auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Race"});
        auto t = CoreTask::_CreateTask({.fwtPrf_ = prf});
        ASSERT_NE(t, nullptr);
        constexpr int kReaders = 4;
        std::atomic<int> seen[kReaders];
        for (auto& a : seen) a.store(-1);
        std::atomic<bool> bDone{false};
        std::atomic<int> faults{0};
        std::vector<std::thread> readers;
        for (int k = 0; k < kReaders; ++k) {
            readers.emplace_back([&, k] {
                // Half of them read as the task's own run does.
                std::optional<RunningTaskMark> mark;
                if (k % 2 == 0) mark.emplace(t.get());
                int last = -1;
                while (!bDone.load()) {
                    const int pos = posOf(t->dtaskStatusID());
                    const bool bRunning = r->_isRunning();
                    const bool bStopping = r->_isStopping();
                    const bool bOperating = r->_targetFacts().bOperating;
                    const int after = posOf(t->dtaskStatusID());
                    if (pos < last || after < pos) faults.fetch_add(1);
                    // Each predicate read comes between the two state reads:
                    // some step from pos to after answers it so.
                    const auto between = [&](bool ans_, bool (*pred_)(ST)) {
                        for (int i = std::max(pos, 0); i <= after; ++i)
                            if (pred_(steps[i]) == ans_) return true;
                        return false;
                    };
                    if (!between(bRunning, [](ST s_) { return trte::isRunning(s_); })) faults.fetch_add(1);
                    if (!between(bStopping, [](ST s_) { return trte::isStopping(s_); })) faults.fetch_add(1);
                    if (!between(bOperating, [](ST s_) { return !trte::isTerminated(s_) && !trte::isTerminating(s_); }))
                        faults.fetch_add(1);
                    last = after;
                    seen[k].store(after);
                }
            });
        }
        for (int i = 0; i < kSteps; ++i) {
            if (i > 0) {
                const auto got = t->_CheckSetTaskStatus(steps[i], true);
                EXPECT_EQ(got, steps[i]);
                if (got != steps[i]) break;
            }
            // Every reader reads this step before the next one comes.
            for (auto& a : seen)
                while (a.load() < i) std::this_thread::yield();
        }
        bDone.store(true);
        for (auto& th : readers) th.join();
        EXPECT_EQ(faults.load(), 0);
        t->CleanUp();
        r->CleanUp();
        prf->CleanUp();
    });
}

// Dispatcher double recording the filter requests it gets.
class RecDisp : public TestRbl, public IDispMsgDeserializer {
public:
    RecDisp() : TestRbl(CallbacksOf({T::eRFTRunExecutable}), {.rblType_ = ERblType::eFwDsprRbl}) {}
    struct Req {
        bool bAdd;
        std::shared_ptr<DispatchFilter> filter;
        std::shared_ptr<IDispAgent> agent;
        std::shared_ptr<FwInvocable> callback;
    };
    std::vector<Req> reqs;
    bool answer = true;
    std::shared_ptr<IFwMesg> _DeserializeMsg(bool, std::int64_t, const MsgDump&,
                                             const PushMessageArgs&) override {
        return nullptr;
    }
    bool _RegisterAgentDispatchFilter(const std::shared_ptr<DispatchFilter>& f_, const std::shared_ptr<IDispAgent>& a_,
                                      const std::shared_ptr<FwInvocable>& c_) override {
        reqs.push_back({true, f_, a_, c_});
        return answer;
    }
    bool _DeregisterAgentDispatchFilter(const std::shared_ptr<DispatchFilter>& f_,
                                        const std::shared_ptr<IDispAgent>& a_,
                                        const std::shared_ptr<FwInvocable>& c_) override {
        reqs.push_back({false, f_, a_, c_});
        return answer;
    }
};

// A dispatcher whose task runs, and a running runnable with an external queue.
struct DispFixture {
    std::shared_ptr<RecDisp> disp = AbsRunnable::CreateRunnable<RecDisp>();
    std::shared_ptr<AbsCoreTask> dispTask = CoreTask::_CreateTask({.rbl_ = disp, .taskName_ = "Disp"});
    std::vector<std::shared_ptr<AbsCoreTask>> tasks;
    std::vector<std::shared_ptr<AbsRunnable>> rbls;
    DispFixture() { (void)dispTask->_CheckSetTaskStatus(ST::eRunning, true); }
    ~DispFixture() {
        for (auto& t : tasks) t->CleanUp();
        for (auto& r : rbls) r->CleanUp();
        dispTask->CleanUp();
        disp->CleanUp();
    }
    std::shared_ptr<TestRbl> Running(const std::vector<T>& tags_, RunnableArgs a_ = {}) {
        auto r = Make(tags_, std::move(a_));
        auto t = CoreTask::_CreateTask({.rbl_ = r, .taskName_ = "Rcv"});
        EXPECT_NE(t, nullptr);
        (void)t->_CheckSetTaskStatus(ST::eRunning, true);
        rbls.push_back(r);
        tasks.push_back(t);
        return r;
    }
};


TEST(AbsRunnableControl, PropertiesFromTheGuideAndTheConnection) {
    auto r = Make({T::eRFTRunExecutable}, {.rblType_ = ERblType::eFwRbl});
    EXPECT_FALSE(r->_hpKA()) << "nothing recorded";
    auto ag = r->_apiGuide();
    for (auto [cmd, abort] : {std::pair{EExecutionCmdID::Abort(), true}, std::pair{EExecutionCmdID::Continue(), false},
                              std::pair{EExecutionCmdID::Cancel(), false}, std::pair{EExecutionCmdID::Abort(), true},
                              std::pair{EExecutionCmdID::Stop(), false}}) {
        (void)ag->_SetGetReturnedExecCmd(cmd, false);
        EXPECT_EQ(r->_hpKA(), abort) << cmd.compactName();
    }
    EXPECT_EQ(r->_utConn(), nullptr);
    EXPECT_EQ(r->_utAgent(), nullptr);
    EXPECT_FALSE(r->_isSelfManagingInternalQueue() || r->_isSelfManagingExternalQueue());
    r->CleanUp();
    EXPECT_TRUE(r->_isInvalid());
    EXPECT_EQ(r->_rblType(), std::nullopt);
    EXPECT_FALSE(r->_hpKA()) << "no guide";
}


TEST(AbsRunnableControl, BindingRefusesATaskWithAFatalErrorRecord) {
    auto r = Make({T::eRFTRunExecutable});
    auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Fatal"});
    auto t = CoreTask::_CreateTask({.fwtPrf_ = prf});
    ASSERT_NE(t, nullptr);
    r->_RblSetTask(nullptr);
    auto fe = FatalLog::Create(ELogType::FTL, {.errCode_ = -10007, .item_ = {.taskID_ = t->dtaskUID(), .shortMsg_ = "x"}});
    fe->_Adapt({.uniqueID_ = 4711});
    fe->_SetErrorImpact(EErrorImpact::eByFatalError);
    {
        ReportCapture quiet;
        (void)t->taskError()->_OnErrorNotification(fe);
    }
    ASSERT_TRUE(t->taskError()->isFatalError());
    ReportCapture cap;
    r->_RblSetTask(t);
    EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::VFE_00104});
    EXPECT_EQ(r->_dTask(), nullptr);
    t->CleanUp();
    r->CleanUp();
    prf->CleanUp();
    fe->_ForceCleanUp();
}

TEST(AbsRunnableStatus, SetTaskStatusAdmitsOnlyTerminatingStates) {
    struct Case {
        const char* name;
        ST state;
        bool bBound;
        bool bSet;
        std::vector<E> codes;
    };
    const Case cases[] = {
        {"smallest accepted", ST::eProcessingCanceled, true, true, {}},
        {"last member", ST::eTimerProcessingAborted, true, true, {}},
        {"just below", ST::ePendingCancelRequest, true, false, {E::VFE_00110}},
        {"running", ST::eRunning, true, false, {E::VFE_00110}},
        {"no member", static_cast<ST>(99), true, false, {E::FE_00103}},
        {"unbound", ST::eProcessingStopped, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Make({T::eRFTRunExecutable});
        std::shared_ptr<AbsCoreTask> t;
        if (c.bBound) {
            t = CoreTask::_CreateTask({.rbl_ = r, .taskName_ = "St"});
            ASSERT_NE(t, nullptr);
            (void)t->_CheckSetTaskStatus(ST::eRunning, true);
        }
        ReportCapture cap;
        const auto res = r->_SetTaskStatus(c.state);
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        EXPECT_EQ(res.has_value(), c.bSet);
        if (t) {
            EXPECT_EQ(t->dtaskStatusID(), c.bSet ? c.state : ST::eRunning);
            t->CleanUp();
        }
        r->CleanUp();
    }
}

TEST(AbsRunnableStatus, DefaultFilterWithdrawnOnceAtTheFirstAcceptedState) {
    struct Case {
        const char* name;
        std::vector<T> tags;
        std::optional<ERblType> type;
        bool bRegistered;     // the run registered the default filter
        bool bStopPending;    // a stop request before the first state
        bool bDispRunning;
        bool bMsgOff;
        bool bWithdrawn;
    };
    const Case cases[] = {
        {"plain", {T::eRFTProcessExternalMsg}, std::nullopt, true, false, true, false, true},
        {"stop pending", {T::eRFTProcessExternalMsg}, std::nullopt, true, true, true, false, true},
        {"never registered", {T::eRFTProcessExternalMsg}, std::nullopt, false, false, true, false, false},
        {"no external queue", {T::eRFTRunExecutable}, std::nullopt, true, false, true, false, false},
        {"dispatcher not running", {T::eRFTProcessExternalMsg}, std::nullopt, true, false, false, false, false},
        {"messaging off", {T::eRFTProcessExternalMsg}, std::nullopt, true, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DispFixture fx;
        auto r = fx.Running(c.tags, {.rblType_ = c.type});
        auto t = r->_dTask();
        ASSERT_NE(t, nullptr);
        if (!c.bDispRunning) (void)fx.dispTask->_CheckSetTaskStatus(ST::eDone, true);
        if (c.bStopPending) (void)t->_CheckSetTaskStatus(ST::ePendingStopRequest, true);
        r->_SetDefaultFilterRegistered(c.bRegistered);
        std::optional<testsupport::RteConfigGuard> off;
        if (c.bMsgOff) off.emplace(kMessagingOff);
        EXPECT_TRUE(r->_SetTaskStatus(ST::eProcessingStopped).has_value());
        EXPECT_TRUE(r->_SetTaskStatus(ST::eProcessingAborted).has_value());
        EXPECT_FALSE(r->_isDefaultFilterRegistered());
        ASSERT_EQ(fx.disp->reqs.size(), c.bWithdrawn ? 1u : 0u);
        if (c.bWithdrawn) {
            const auto& q = fx.disp->reqs[0];
            EXPECT_FALSE(q.bAdd);
            EXPECT_EQ(q.agent, r);
            EXPECT_EQ(q.callback, nullptr);
            EXPECT_TRUE(q.filter->isCleanedUp()) << "a forwarded removal consumes the filter";
        }
        EXPECT_EQ(t->dtaskStatusID(), ST::eProcessingAborted);
    }
}

TEST(AbsRunnableStatus, DefaultFilterWithdrawnOnceWhenStatesRace) {
    DispFixture fx;
    auto r = fx.Running({T::eRFTProcessExternalMsg});
    r->_SetDefaultFilterRegistered(true);
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
        std::vector<std::thread> ts;
        for (auto st : {ST::eProcessingStopped, ST::eProcessingCanceled, ST::eProcessingAborted, ST::eSetupAborted}) {
            ts.emplace_back([&r, st] { (void)r->_SetTaskStatus(st); });
        }
        for (auto& t : ts) t.join();
    });
    EXPECT_EQ(fx.disp->reqs.size(), 1u);
}

TEST(AbsRunnableStatus, ForwardingRefusalsAndTargets) {
    using Ch = EMessageChannel;
    DispFixture fx;
    auto x = fx.Running({T::eRFTProcessExternalMsg});
    auto xi = fx.Running({T::eRFTProcessExternalMsg, T::eRFTProcessInternalMsg});
    auto plain = fx.Running({T::eRFTRunExecutable});
    auto iOnly = fx.Running({T::eRFTRunExecutable, T::eRFTProcessInternalMsg});
    auto gone = Make({T::eRFTProcessExternalMsg});
    gone->CleanUp();
    const auto uid = x->_taskUID().value();
    auto inter = [&] { return DispatchFilter::CreateDispatchFilter({.receiverID_ = uid}); };
    auto intra = [&] {
        return DispatchFilter::CreateDispatchFilter(
            {.channelID_ = Ch::eChIntraTask, .senderID_ = uid, .receiverID_ = uid});
    };
    auto custom = [&] { return DispatchFilter::CreateDispatchFilter({.channelID_ = Ch::eChCustom, .receiverID_ = uid}); };
    auto badCb = std::make_shared<FwInvocable>(std::function<void()>([] {}));
    struct Case {
        const char* name;
        std::shared_ptr<AbsRunnable> rbl;
        std::function<std::shared_ptr<DispatchFilter>()> filter;
        std::shared_ptr<FwInvocable> cb;
        bool bMsgOff;
        std::vector<E> codes;  // fatal codes of this operation
    };
    const Case cases[] = {
        {"messaging off", x, inter, nullptr, true, {}},
        {"cleaned up", gone, inter, nullptr, false, {}},
        {"dispatcher itself", fx.disp, inter, nullptr, false, {E::VFE_00116}},
        {"no filter", x, [] { return std::shared_ptr<DispatchFilter>(); }, nullptr, false, {E::VFE_00117}},
        {"custom channel", x, custom, nullptr, false, {E::VFE_00118}},
        {"internal without internal queue", x, intra, nullptr, false, {E::VFE_00119}},
        {"inter-task without external queue", plain, inter, nullptr, false, {E::VFE_00120}},
        {"internal without own registry", iOnly, intra, nullptr, false, {E::VFE_00113}},
        {"callback of the wrong kind", x, inter, badCb, false, {}},
    };
    for (const auto& c : cases) {
        for (bool add : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (add ? " / add" : " / remove"));
            auto f = c.filter();
            std::optional<testsupport::RteConfigGuard> off;
            if (c.bMsgOff) off.emplace(kMessagingOff);
            ReportCapture cap;
            EXPECT_FALSE(c.rbl->_ForwardDispatchFilterRequest(f, c.cb, add));
            std::vector<E> vfe;
            for (auto e : testsupport::Codes(cap)) {
                if (fwerrcodes::Name(e).substr(0, 4) == "VFE_") vfe.push_back(e);
            }
            EXPECT_EQ(vfe, c.codes);
            if (f) {
                EXPECT_FALSE(f->isCleanedUp()) << "a refused request leaves the filter alone";
            }
            EXPECT_TRUE(fx.disp->reqs.empty());
        }
    }
    // Inter-task filters go to the dispatcher, intra-task ones to the own registry.
    auto okCb = std::make_shared<FwInvocable>(std::function<void(int)>([](int) {}));
    auto f = inter();
    EXPECT_TRUE(x->_ForwardDispatchFilterRequest(f, okCb, true));
    ASSERT_EQ(fx.disp->reqs.size(), 1u);
    EXPECT_TRUE(fx.disp->reqs[0].bAdd && fx.disp->reqs[0].filter == f && fx.disp->reqs[0].callback == okCb);
    EXPECT_FALSE(f->isCleanedUp());
    fx.disp->answer = false;
    EXPECT_FALSE(x->_ForwardDispatchFilterRequest(f, nullptr, false)) << "the dispatcher's answer";
    EXPECT_TRUE(f->isCleanedUp());
    const auto xiUid = xi->_taskUID().value();
    auto own = DispatchFilter::CreateDispatchFilter(
        {.channelID_ = Ch::eChIntraTask, .senderID_ = xiUid, .receiverID_ = xiUid});
    EXPECT_TRUE(xi->_ForwardDispatchFilterRequest(own, nullptr, true));
    EXPECT_EQ(xi->_dispRegistry()->_size(), 1u);
    EXPECT_EQ(fx.disp->reqs.size(), 2u);
    auto same = DispatchFilter::CreateDispatchFilter(
        {.channelID_ = Ch::eChIntraTask, .senderID_ = xiUid, .receiverID_ = xiUid});
    EXPECT_TRUE(xi->_ForwardDispatchFilterRequest(same, nullptr, false));
    EXPECT_EQ(xi->_dispRegistry()->_size(), 0u);
    EXPECT_TRUE(same->isCleanedUp());
    EXPECT_FALSE(own->isCleanedUp());
}

}  // namespace
}  // namespace trte

// ===========================================================================
// Life-cycle participation, feasibility and the error-handler callback
// ===========================================================================

namespace trte {
namespace {

using CS = ELcCeaseTLBState;
using M = ELcOperationModeID;
using F = EProcessingFeasibilityID;

// A monitor that keeps the records it makes, so that tasks get real cease records.
struct TableMonitor : ILcMonitorImplView {
    std::map<std::int64_t, std::shared_ptr<LcTLB>> table;
    int nCeaseCalls = 0;
    bool isValid() const override { return true; }
    bool _isDummyMonitor() const override { return false; }
    bool _isCsdsEnabled() const override { return false; }
    bool _isCsdsRunning() const override { return false; }
    bool _isCsdsShutdownGateOpened() const override { return false; }
    std::optional<ELcSDRequest> _hpDivAC() const override { return std::nullopt; }
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>& taskInst_,
                                      const std::shared_ptr<TaskIdentity>& ti_,
                                      const std::shared_ptr<TaskExecCard>& xc_, bool bXTask_) override {
        auto r = std::make_shared<LcTLB>(taskInst_, ti_, xc_, bXTask_);
        table[*ti_->dtaskUID()] = r;
        return r;
    }
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t tskID_, const std::shared_ptr<Mutex>& md_,
                                                bool bEnding_) override {
        ++nCeaseCalls;
        auto it = table.find(tskID_);
        if (it == table.end()) return nullptr;
        auto c = std::make_shared<LcCeaseTLB>(it->second->lcStaticTLB(), md_, bEnding_);
        it->second->_SetCeaseTLB(c);
        return c;
    }
};

// Runnable whose self-check wait steps are counted; onStep runs at each step.
class StepRbl : public TestRbl {
public:
    using TestRbl::TestRbl;
    mutable int nSteps = 0;
    std::function<void(int)> onStep;

protected:
    void _SelfCheckSleepStep() const override {
        ++nSteps;
        if (onStep) onStep(nSteps);
    }
};

// A run-state register telling whether a coordinated shut-down runs.
struct RunState : HCSLZ {
    bool bCsd = true;
    bool _HMLZAG() const override { return bCsd; }
};

class AbsRunnableLcTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::SetLcMonitorTables(mon_);
        oldRs_ = FwSubsysShare::_HMDivCE();
    }
    void TearDown() override {
        FwSubsysShare::_HMDivCG(oldRs_);
        for (auto& t : tasks_) t->CleanUp();
        for (auto& r : rbls_) r->CleanUp();
        for (auto& [tid, r] : mon_->table) r->CleanUp();
        for (auto& e : entries_) e->_ForceCleanUp();
        testsupport::ClearLcMonitorTables();
        (void)kbinterrupt::Consume();
    }
    // A running task with its dynamic record and a delegate on the runnable.
    template <class R = TestRbl>
    std::shared_ptr<R> Running(const std::vector<T>& tags_, RunnableArgs a_ = {}) {
        auto r = AbsRunnable::CreateRunnable<R>(CallbacksOf(tags_), std::move(a_));
        auto t = CoreTask::_CreateTask({.rbl_ = r, .taskName_ = "Lc"});
        EXPECT_NE(t, nullptr);
        (void)t->_CheckSetTaskStatus(ST::eRunning, true);
        EXPECT_NE(t->CreateLcTLB(), nullptr);
        r->_PcSetLcDelegate(dg_);
        rbls_.push_back(r);
        tasks_.push_back(t);
        return r;
    }
    static void Abort(AbsRunnable& r_) { (void)r_._dTask()->_CheckSetTaskStatus(ST::eProcessingAborted, true); }
    // Brings the cease record to the state.
    static void Cease(AbsRunnable& r_, CS st_) {
        auto c = r_._CreateCeaseTLB(st_ == CS::eEndingCease);
        ASSERT_NE(c, nullptr);
        while (c->ceaseState() != st_) c->HopToNextCeaseState();
    }
    std::shared_ptr<ErrLog> Entry(std::int64_t tid_, EErrorImpact impact_) {
        auto e = ErrLog::Create(ELogType::ERR, {.errCode_ = -10003, .item_ = {.taskID_ = tid_, .shortMsg_ = "user"}});
        e->_SetErrorImpact(impact_);
        entries_.push_back(e);
        return e;
    }
    std::shared_ptr<TableMonitor> mon_ = std::make_shared<TableMonitor>();
    std::shared_ptr<RblDelegate> dg_ = MakeDelegate();
    std::shared_ptr<HCSLZ> oldRs_;
    std::vector<std::shared_ptr<AbsCoreTask>> tasks_;
    std::vector<std::shared_ptr<AbsRunnable>> rbls_;
    std::vector<std::shared_ptr<ErrLog>> entries_;
};

const std::vector<T> kRootTags = {T::eRFTRunExecutable, T::eRFTPrepareCeasing, T::eRFTProcFwcErrorHandlerCallback,
                                  T::eRFTRunCeaseIteration};

TEST_F(AbsRunnableLcTest, FeasibilityChain) {
    enum class Itm { eNone, eOwnNoImpact, eForeignNoImpact, eOwnImpact };
    struct Case {
        const char* name;
        bool bRoot = false;
        bool bCleanedUp = false;
        bool bShutdown = false;
        bool bCoreInoperable = false;
        bool bAborting = false;
        std::optional<CS> cease = std::nullopt;
        bool bAnyFailure = false;
        bool bOwnView = false;
        Itm item = Itm::eNone;
        F expected = F::eFeasible;
        std::optional<EErrorImpact> impactAfter = std::nullopt;
    };
    const Case cases[] = {
        {.name = "feasible"},
        {.name = "cleaned up, delegate shutting down", .bCleanedUp = true, .bShutdown = true, .expected = F::eUnfeasible},
        {.name = "delegate shutting down", .bShutdown = true, .bCoreInoperable = true,
         .expected = F::eLcDelegateUnavailable},
        {.name = "core inoperable", .bCoreInoperable = true, .bAborting = true, .expected = F::eLcCoreInoperable},
        {.name = "aborting", .bAborting = true, .expected = F::eAborting},
        {.name = "cease mode", .cease = CS::eRFTPrepareCeasing, .expected = F::eInCeaseMode},
        {.name = "root, prepare ceasing", .bRoot = true, .cease = CS::eRFTPrepareCeasing, .expected = F::eInCeaseMode},
        {.name = "root, enter ceasing", .bRoot = true, .cease = CS::eEnterCeasing, .expected = F::eInCeaseMode},
        {.name = "root, pre-shut-down", .bRoot = true, .cease = CS::ePreShutdownPhase},
        {.name = "root, shut-down", .bRoot = true, .cease = CS::eShutdownPhase},
        {.name = "root, deceased", .bRoot = true, .cease = CS::eDeceased, .expected = F::eInCeaseMode},
        {.name = "own component failed", .bAnyFailure = true, .bOwnView = true, .expected = F::eOwnLcCompFailureSet},
        {.name = "another component failed", .bAnyFailure = true},
        {.name = "own item without impact", .item = Itm::eOwnNoImpact, .expected = F::eUnfeasible,
         .impactAfter = EErrorImpact::eNIByOwnerCondition},
        {.name = "foreign item without impact", .item = Itm::eForeignNoImpact, .expected = F::eUnfeasible,
         .impactAfter = EErrorImpact::eNoImpact},
        {.name = "own item, aborting", .bAborting = true, .item = Itm::eOwnImpact, .expected = F::eAborting,
         .impactAfter = EErrorImpact::eNIByOwnerCondition},
        {.name = "own item with impact", .item = Itm::eOwnImpact, .impactAfter = EErrorImpact::eByUserError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dg_->shutdown = false;
        dg_->coreOperable = !c.bCoreInoperable;
        dg_->anyFailure = c.bAnyFailure;
        dg_->view.reset();
        auto r = Running(c.bRoot ? kRootTags : std::vector<T>{T::eRFTRunExecutable},
                         {.rblType_ = c.bRoot ? std::optional<ERblType>(ERblType::eFwRootRbl) : std::nullopt});
        const auto tid = r->_taskUID().value();
        std::shared_ptr<LcFailureView> view;
        if (c.bOwnView) {
            auto fe = FatalLog::Create(ELogType::FTL, {.errCode_ = -10007, .item_ = {.taskID_ = tid, .shortMsg_ = "x"}});
            fe->_SetErrorImpact(EErrorImpact::eByFatalError);
            entries_.push_back(fe);
            view = std::make_shared<LcFailureView>(LcFailureViewArgs{.cid_ = ELcCompID::eXTask, .ferr_ = fe});
            ASSERT_TRUE(view->isValid());
            dg_->view = view;
        }
        if (c.cease) Cease(*r, *c.cease);
        if (c.bAborting) Abort(*r);
        if (c.bCleanedUp) r->CleanUp();
        dg_->shutdown = c.bShutdown;
        std::shared_ptr<ErrLog> item;
        switch (c.item) {
            case Itm::eNone: break;
            case Itm::eOwnNoImpact: item = Entry(tid, EErrorImpact::eNoImpact); break;
            case Itm::eForeignNoImpact: item = Entry(tid + 1, EErrorImpact::eNoImpact); break;
            case Itm::eOwnImpact: item = Entry(tid, EErrorImpact::eByUserError); break;
        }
        EXPECT_EQ(r->_GetProcessingFeasibility(item), c.expected);
        if (item) {
            EXPECT_EQ(item->errorImpact(), c.impactAfter);
        }
        if (view) {
            EXPECT_FALSE(view->isValid()) << "the view asked for is released";
        }
    }
}

TEST_F(AbsRunnableLcTest, ModeReactionTable) {
    enum class Rec { eUntouched, eCreated, eUpdated };
    struct Case {
        const char* name;
        M mode;
        bool bInCease = false;  // a cease record exists before
        bool bAborting = false;
        bool bCoreInoperable = false;
        bool bOwnView = false;     // own-component failure view
        bool bCompFailure = false; // any failure, and one of the own component
        EExecutionCmdID result = EExecutionCmdID::Stop();
        Rec rec = Rec::eCreated;
        bool bEnding = false;
    };
    const Case cases[] = {
        {.name = "normal", .mode = M::eLcNormal, .result = EExecutionCmdID::Continue(), .rec = Rec::eUntouched},
        {.name = "idle", .mode = M::eIdle, .bAborting = true, .result = EExecutionCmdID::Continue(),
         .rec = Rec::eUntouched},
        {.name = "no member", .mode = static_cast<M>(7), .result = EExecutionCmdID::Continue(), .rec = Rec::eUntouched},
        {.name = "cease mode", .mode = M::eLcCeaseMode},
        {.name = "cease mode again", .mode = M::eLcCeaseMode, .bInCease = true, .rec = Rec::eUpdated},
        {.name = "cease mode, aborting", .mode = M::eLcCeaseMode, .bAborting = true,
         .result = EExecutionCmdID::Abort(), .bEnding = true},
        {.name = "shut-down", .mode = M::eLcShutdown, .bEnding = true},
        {.name = "shut-down, aborting", .mode = M::eLcShutdown, .bAborting = true,
         .result = EExecutionCmdID::Abort(), .bEnding = true},
        {.name = "shut-down again", .mode = M::eLcShutdown, .bInCease = true, .rec = Rec::eUpdated},
        {.name = "shut-down again, aborting", .mode = M::eLcShutdown, .bInCease = true, .bAborting = true,
         .result = EExecutionCmdID::Abort(), .rec = Rec::eUpdated, .bEnding = true},
        {.name = "pre-shut-down", .mode = M::eLcPreShutdown},
        {.name = "pre-shut-down, unfeasible", .mode = M::eLcPreShutdown, .bCoreInoperable = true,
         .result = EExecutionCmdID::Abort(), .bEnding = true},
        {.name = "pre-shut-down in cease mode", .mode = M::eLcPreShutdown, .bInCease = true, .rec = Rec::eUpdated},
        {.name = "pre-shut-down in cease mode, own failure", .mode = M::eLcPreShutdown, .bInCease = true,
         .bCompFailure = true, .result = EExecutionCmdID::Abort(), .rec = Rec::eUpdated, .bEnding = true},
        {.name = "pre-shut-down, own failure view", .mode = M::eLcPreShutdown, .bOwnView = true,
         .result = EExecutionCmdID::Abort(), .bEnding = true},
        {.name = "pre-shut-down, own failure recorded", .mode = M::eLcPreShutdown, .bCompFailure = true,
         .result = EExecutionCmdID::Abort(), .bEnding = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dg_->coreOperable = true;
        dg_->anyFailure = c.bOwnView || c.bCompFailure;
        dg_->compFailure = c.bCompFailure;
        dg_->view.reset();
        auto r = Running({T::eRFTRunExecutable});
        if (c.bOwnView) {
            auto fe = FatalLog::Create(ELogType::FTL, {.errCode_ = -10007, .item_ = {.shortMsg_ = "x"}});
            fe->_SetErrorImpact(EErrorImpact::eByFatalError);
            entries_.push_back(fe);
            dg_->view = std::make_shared<LcFailureView>(LcFailureViewArgs{.cid_ = ELcCompID::eXTask, .ferr_ = fe});
        }
        if (c.bInCease) Cease(*r, CS::eRFTPrepareCeasing);
        if (c.bAborting) Abort(*r);
        dg_->coreOperable = !c.bCoreInoperable;
        const int nBefore = mon_->nCeaseCalls;
        EXPECT_EQ(r->_HMPKME(c.mode), c.result);
        const auto rec = r->_lcCeaseTLB();
        switch (c.rec) {
            case Rec::eUntouched:
                EXPECT_EQ(rec, nullptr);
                EXPECT_EQ(mon_->nCeaseCalls, nBefore);
                break;
            case Rec::eCreated:
            case Rec::eUpdated:
                ASSERT_NE(rec, nullptr);
                EXPECT_EQ(mon_->nCeaseCalls, nBefore + (c.rec == Rec::eCreated ? 1 : 0));
                EXPECT_EQ(rec->ceaseState(), c.bEnding ? CS::eEndingCease : CS::eRFTPrepareCeasing);
                EXPECT_TRUE(rec->updateTime().has_value());
                break;
        }
    }
    // A cleaned-up runnable aborts every shut-down mode and creates nothing.
    auto r = Running({T::eRFTRunExecutable});
    r->CleanUp();
    for (auto m : {M::eLcCeaseMode, M::eLcPreShutdown, M::eLcShutdown}) {
        SCOPED_TRACE(fwenum::Name(m).value());
        const int nBefore = mon_->nCeaseCalls;
        EXPECT_TRUE(r->_HMPKME(m).isAbort());
        EXPECT_EQ(mon_->nCeaseCalls, nBefore);
    }
    EXPECT_EQ(r->_PcSelfCheck(), ETaskSelfCheckResultID::eScrStop);
}

TEST_F(AbsRunnableLcTest, SelfCheckWaitsBoundedDuringCoordinatedShutDown) {
    using R = ETaskSelfCheckResultID;
    struct Case {
        const char* name;
        bool bCsd = true;
        int stopAt = 0;  // the step after which the task leaves running (0: never)
        ST leaveTo = ST::eProcessingStopped;
        bool bTeardown = false;
        int sigintAt = -1;  // the step after which SIGINT is raised (0: before the check)
        int steps;
        R result;
    };
    const Case cases[] = {
        {.name = "keeps running", .steps = 11, .result = R::eScrOK},
        {.name = "no coordinated shut-down", .bCsd = false, .steps = 0, .result = R::eScrOK},
        {.name = "stops after the third step", .stopAt = 3, .steps = 3, .result = R::eScrStop},
        {.name = "stops in teardown", .stopAt = 3, .bTeardown = true, .steps = 3, .result = R::eScrOK},
        {.name = "aborts", .stopAt = 3, .leaveTo = ST::eProcessingAborted, .bTeardown = true, .steps = 3,
         .result = R::eScrAbort},
        {.name = "interrupt pending", .sigintAt = 0, .steps = 0, .result = R::eScrOK},
        {.name = "interrupt after the second step", .sigintAt = 2, .steps = 2, .result = R::eScrOK},
    };
    auto rs = std::make_shared<RunState>();
    FwSubsysShare::_HMDivCG(rs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rs->bCsd = c.bCsd;
        auto r = Running<StepRbl>({T::eRFTRunExecutable});
        auto t = r->_dTask();
        if (c.bTeardown) t->_SetTaskApiContext(ETaskApiContextID::eTeardown);
        if (c.sigintAt == 0) kbinterrupt::Raise();
        r->onStep = [&](int n_) {
            if (n_ == c.stopAt) (void)t->_CheckSetTaskStatus(c.leaveTo, true);
            if (n_ == c.sigintAt) kbinterrupt::Raise();
        };
        EXPECT_EQ(r->_PcSelfCheck(), c.result);
        EXPECT_EQ(r->nSteps, c.steps);
        EXPECT_EQ(kbinterrupt::Consume(), c.sigintAt >= 0) << "the interrupt stays pending";
    }
}

TEST_F(AbsRunnableLcTest, SelfCheckStateRules) {
    using R = ETaskSelfCheckResultID;
    FwSubsysShare::_HMDivCG(std::make_shared<RunState>());
    // Not started: the stored result unchanged.
    auto fresh = AbsRunnable::CreateRunnable<StepRbl>(CallbacksOf({T::eRFTRunExecutable}));
    auto ft = CoreTask::_CreateTask({.rbl_ = fresh, .taskName_ = "Fresh"});
    tasks_.push_back(ft);
    rbls_.push_back(fresh);
    EXPECT_EQ(fresh->_PcSelfCheck(), R::eScrNA);
    // A stored stop stays, and no wait happens.
    auto stored = Running<StepRbl>({T::eRFTRunExecutable});
    stored->_PcSetLcDelegate(nullptr, true);
    (void)stored->_dTask()->_SelfCheckTask();  // without the task's delegate: a stop is stored
    ASSERT_EQ(stored->_dTask()->_selfCheckResult(), R::eScrStop);
    EXPECT_EQ(stored->_PcSelfCheck(), R::eScrStop);
    EXPECT_EQ(stored->nSteps, 0);
    // Cease mode: stop without waiting.
    auto ceasing = Running<StepRbl>({T::eRFTRunExecutable});
    Cease(*ceasing, CS::eRFTPrepareCeasing);
    EXPECT_EQ(ceasing->_PcSelfCheck(), R::eScrStop);
    EXPECT_EQ(ceasing->nSteps, 0);
    // Neither running, aborting nor failed: OK in teardown only.
    for (bool teardown : {true, false}) {
        SCOPED_TRACE(teardown);
        auto r = Running<StepRbl>({T::eRFTRunExecutable});
        (void)r->_dTask()->_CheckSetTaskStatus(ST::eProcessingStopped, true);
        if (teardown) r->_dTask()->_SetTaskApiContext(ETaskApiContextID::eTeardown);
        EXPECT_EQ(r->_PcSelfCheck(), teardown ? R::eScrOK : R::eScrStop);
        EXPECT_EQ(r->nSteps, 0);
    }
}

TEST_F(AbsRunnableLcTest, ErrorHandlerCallback) {
    using C = EPcErrorHandlerCBID;
    // A runnable with its own callback gets every request unchanged.
    std::vector<std::vector<std::any>> got;
    auto cbs = CallbacksOf({T::eRFTRunExecutable});
    cbs.procFwcErrorHandlerCallback = [&](std::vector<std::any>& a_) -> std::any {
        got.push_back(a_);
        return EExecutionCmdID::Cancel();
    };
    auto own = AbsRunnable::CreateRunnable<TestRbl>(cbs);
    rbls_.push_back(own);
    auto fe = Entry(1, EErrorImpact::eByUserError);
    for (const auto& m : FwEnumTraits<C>::kMembers) {
        EXPECT_TRUE(own->_ProcErrorHandlerCallback(m.value, fe).isCancel());
    }
    ASSERT_EQ(got.size(), FwEnumTraits<C>::kMembers.size());
    EXPECT_EQ(std::any_cast<C>(got[1][0]), C::eProcessFwRootLcFailure);
    EXPECT_EQ(std::any_cast<std::shared_ptr<ErrLog>>(got[1][1]), fe);
    EXPECT_FALSE(std::any_cast<std::optional<PcErrorHandler::FFEList>>(got[1][2]).has_value());

    struct Case {
        const char* name;
        C cbID;
        bool bAborting = false;
        bool bCease = false;
        bool bPermitted = true;
        bool bCleanedUp = false;
        EExecutionCmdID result;
        int nNotify = 0;
        std::vector<E> codes = {};
    };
    const Case cases[] = {
        {.name = "foreign errors", .cbID = C::eProcessObservedForeignFatalErrors, .result = EExecutionCmdID::Continue()},
        {.name = "foreign errors, aborting", .cbID = C::eProcessObservedForeignFatalErrors, .bAborting = true,
         .result = EExecutionCmdID::Abort()},
        {.name = "root failure", .cbID = C::eProcessFwRootLcFailure, .result = EExecutionCmdID::Continue()},
        {.name = "life-cycle failure, permitted", .cbID = C::eAbortTaskDueToLcFailure,
         .result = EExecutionCmdID::Abort(), .nNotify = 1},
        {.name = "life-cycle failure, not permitted", .cbID = C::eAbortTaskDueToLcFailure, .bPermitted = false,
         .result = EExecutionCmdID::Abort(), .codes = {E::VUE_00009}},
        {.name = "unexpected call in cease mode", .cbID = C::eAbortTaskDueToUnexpectedCall, .bCease = true,
         .result = EExecutionCmdID::Abort()},
        {.name = "unexpected call, aborting", .cbID = C::eAbortTaskDueToUnexpectedCall, .bAborting = true,
         .result = EExecutionCmdID::Abort()},
        {.name = "unfeasible: cleaned up", .cbID = C::eAbortTaskDueToUnexpectedCall, .bCleanedUp = true,
         .result = EExecutionCmdID::Continue()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dg_->nNotify = 0;
        auto r = Running({T::eRFTRunExecutable},
                         {.txCard_ = std::make_shared<TaskExecCard>(TaskExecCardArgs{.bFRPermission_ = c.bPermitted})});
        auto t = r->_dTask();
        if (c.bCease) Cease(*r, CS::eRFTPrepareCeasing);
        if (c.bAborting) Abort(*r);
        if (c.bCleanedUp) r->CleanUp();
        ReportCapture cap;
        EXPECT_EQ(r->_ProcErrorHandlerCallback(c.cbID, Entry(r->_taskUID().value_or(1), EErrorImpact::eByUserError)),
                  c.result);
        EXPECT_EQ(dg_->nNotify, c.nNotify);
        if (c.nNotify) {
            EXPECT_EQ(dg_->notifiedCID, toLcCompID(ERblType::eUserRbl));
            EXPECT_EQ(dg_->notifiedTask, t);
        }
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
    }
}

TEST_F(AbsRunnableLcTest, TaskErrorNotificationFilesOnlyWhenFeasible) {
    auto r = Running({T::eRFTRunExecutable});
    const auto tid = r->_taskUID().value();
    EXPECT_TRUE(r->_OnTENotification(Entry(tid, EErrorImpact::eByUserError)));
    EXPECT_NE(r->_curOwnError(), nullptr);
    auto ceasing = Running({T::eRFTRunExecutable});
    Cease(*ceasing, CS::eRFTPrepareCeasing);
    EXPECT_FALSE(ceasing->_OnTENotification(Entry(ceasing->_taskUID().value(), EErrorImpact::eByUserError)));
    EXPECT_EQ(ceasing->_curOwnError(), nullptr);
    dg_->coreOperable = false;
    auto item = Entry(tid, EErrorImpact::eByUserError);
    auto r2 = Running({T::eRFTRunExecutable});
    EXPECT_FALSE(r2->_OnTENotification(Entry(r2->_taskUID().value(), EErrorImpact::eByUserError)));
    dg_->coreOperable = true;
    r->CleanUp();
    EXPECT_FALSE(r->_OnTENotification(item));
}

TEST_F(AbsRunnableLcTest, HandOverWithoutTaskFollowsTheState) {
    auto r = Make({T::eRFTRunExecutable});
    rbls_.push_back(r);
    const AnyXcp x;
    EXPECT_EQ(r->_HandleXcp(x), EExecutionCmdID::MapExecState2ExecCmdID(r.get()));
}

TEST_F(AbsRunnableLcTest, CeaseRecordOperations) {
    auto r = Running({T::eRFTRunExecutable});
    r->_UpdateCeaseTLB(true);  // no record: nothing
    EXPECT_EQ(r->_lcCeaseTLB(), nullptr);
    auto c = r->_CreateCeaseTLB();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(r->_CreateCeaseTLB(true), c);
    EXPECT_EQ(c->ceaseState(), CS::eRFTPrepareCeasing);
    r->_UpdateCeaseTLB(false);
    EXPECT_EQ(c->ceaseState(), CS::eRFTPrepareCeasing);
    r->_UpdateCeaseTLB(true);
    EXPECT_EQ(c->ceaseState(), CS::eEndingCease);
    auto unbound = Make({T::eRFTRunExecutable});
    rbls_.push_back(unbound);
    EXPECT_EQ(unbound->_CreateCeaseTLB(), nullptr);
    EXPECT_FALSE(unbound->_CheckNotifyLcFailure());
    // In cease mode no filter is forwarded.
    auto x = Running({T::eRFTProcessExternalMsg});
    Cease(*x, CS::eRFTPrepareCeasing);
    ReportCapture cap;
    auto f = DispatchFilter::CreateDispatchFilter({.receiverID_ = x->_taskUID().value()});
    EXPECT_FALSE(x->_ForwardDispatchFilterRequest(f, nullptr, true));
    EXPECT_FALSE(x->_ForwardDispatchFilterRequest(f, nullptr, false));
    EXPECT_FALSE(f->isCleanedUp());
    EXPECT_EQ(cap.Count(), 0u);
}

TEST_F(AbsRunnableLcTest, CleanUpKeepsTheDataMutexOnlyInCeaseMode) {
    for (bool cease : {true, false}) {
        SCOPED_TRACE(cease);
        auto r = Running({T::eRFTRunExecutable});
        auto md = r->_GetDataMutex();
        ASSERT_NE(md, nullptr);
        std::shared_ptr<LcCeaseTLB> c;
        if (cease) c = r->_CreateCeaseTLB();
        r->CleanUp();
        EXPECT_EQ(r->_GetDataMutex(), nullptr);
        EXPECT_EQ(md->isCleanedUp(), !cease);
        if (c) {
            c->HopToNextCeaseState();  // still usable under the kept mutex
            EXPECT_EQ(c->ceaseState(), CS::eEnterCeasing);
        }
    }
}

TEST_F(AbsRunnableLcTest, DelegateOnceSetStaysAndClientNameIsTheRunnableName) {
    auto r = Running({T::eRFTRunExecutable});
    EXPECT_EQ(r->_PcGetLcDelegate(), dg_);
    r->_PcSetLcDelegate(MakeDelegate());
    r->_PcSetLcDelegate(nullptr, true);
    EXPECT_EQ(r->_PcGetLcDelegate(), dg_);
    EXPECT_EQ(r->_PcClientName(), r->_runnableName());
    auto unbound = Make({T::eRFTRunExecutable});
    rbls_.push_back(unbound);
    EXPECT_FALSE(unbound->_PcIsMonitoringLcModeChange());
}

TEST_F(AbsRunnableLcTest, PushAcceptanceTable) {
    struct Case {
        const char* name;
        ST state;
        bool bTeardown = false;
        bool bCease = false;
        bool bFull = false;
        EExecutionCmdID result;
        bool bWarning = false;
    };
    const Case cases[] = {
        {.name = "pending run", .state = ST::ePendingRun, .result = EExecutionCmdID::Abort()},
        {.name = "running", .state = ST::eRunning, .result = EExecutionCmdID::OK()},
        {.name = "running, full queue", .state = ST::eRunning, .bFull = true, .result = EExecutionCmdID::NOK(),
         .bWarning = true},
        {.name = "running in cease mode", .state = ST::eRunning, .bCease = true, .result = EExecutionCmdID::Abort()},
        {.name = "stopping in teardown", .state = ST::ePendingStopRequest, .bTeardown = true,
         .result = EExecutionCmdID::OK()},
        {.name = "stopping in teardown, full queue", .state = ST::ePendingStopRequest, .bTeardown = true,
         .bFull = true, .result = EExecutionCmdID::NOK()},
        {.name = "stopping outside teardown", .state = ST::ePendingStopRequest, .result = EExecutionCmdID::Abort()},
        {.name = "done", .state = ST::eDone, .bTeardown = true, .result = EExecutionCmdID::Abort()},
    };
    AbsFwProfile::AttrTable attrs;
    attrs[CoreTaskProfile::_ATTR_KEY_EXTERNAL_QUEUE_SIZE()] = std::int64_t{2};
    auto msg = std::make_shared<PushMsg>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Make({T::eRFTRunExecutable, T::eRFTProcessExternalMsg});
        auto prf = CoreTaskProfile::CreateProfile({.rbl_ = r, .taskName_ = "Q", .tpAttrs_ = &attrs});
        ASSERT_TRUE(prf->isValid());
        auto t = CoreTask::_CreateTask({.fwtPrf_ = prf});
        ASSERT_NE(t, nullptr);
        rbls_.push_back(r);
        tasks_.push_back(t);
        (void)t->_CheckSetTaskStatus(ST::eRunning, true);
        ASSERT_NE(t->CreateLcTLB(), nullptr);
        auto xq = r->_xQueue();
        ASSERT_EQ(xq->capacity(), 2);
        if (c.bFull) {
            while (xq->qsize() < 2) ASSERT_TRUE(r->_PushMessage(msg, kDump).isOK());
        }
        if (c.bCease) Cease(*r, CS::eRFTPrepareCeasing);
        if (c.state != ST::eRunning) (void)t->_CheckSetTaskStatus(c.state, true);
        if (c.bTeardown) t->_SetTaskApiContext(ETaskApiContextID::eTeardown);
        const auto n = xq->qsize();
        ReportCapture cap;
        EXPECT_EQ(r->_PushMessage(msg, kDump, {.bCustomPL_ = true}), c.result);
        EXPECT_EQ(cap.Count("LogWarning"), c.bWarning ? 1u : 0u);
        if (c.bWarning) {
            const auto m = cap.Records().at(0).msg.value_or("");
            EXPECT_NE(m.find(std::to_string(*t->dtaskUID())), std::string::npos) << m;
            EXPECT_NE(m.find("42"), std::string::npos) << m;
        }
        EXPECT_EQ(xq->qsize(), n + (c.result.isOK() ? 1 : 0));
        if (!c.result.isOK()) {
            // The same push on the facts read now; a refused one gives the dump back.
            MsgDump given = kDump;
            EXPECT_EQ(r->_PushMessageOnFacts(r->_targetFacts(), msg, given, {.bCustomPL_ = true}), c.result);
            EXPECT_EQ(given, kDump);
            EXPECT_EQ(xq->qsize(), n);
        }
        if (c.result.isOK()) {
            decltype(xq->PopNowait()) last;
            while (auto e = xq->PopNowait()) last = e;
            auto it = std::dynamic_pointer_cast<AbsRunnable::ARBackLogItem>(last);
            ASSERT_NE(it, nullptr);
            EXPECT_EQ(it->_msgUID(), 42);
            EXPECT_EQ(it->_callback(), nullptr);
        }
        xq->CleanUp();
        prf->CleanUp();
    }
}

TEST_F(AbsRunnableLcTest, PhaseAndContextForwarders) {
    auto unbound = Make({T::eRFTRunExecutable});
    rbls_.push_back(unbound);
    unbound->_RblSetTaskXPhase(ETaskXPhaseID::eRblRun);
    unbound->_RblSetTaskAContext(ETaskApiContextID::eRun);
    EXPECT_EQ(unbound->_GetTaskXPhase(), ETaskXPhaseID::eNA);
    EXPECT_EQ(unbound->_GetTaskApiContext(), ETaskApiContextID::eDontCare);
    auto r = Running({T::eRFTRunExecutable});
    r->_RblSetTaskXPhase(ETaskXPhaseID::eRblRun);
    r->_RblSetTaskAContext(ETaskApiContextID::eTeardown);
    EXPECT_EQ(r->_GetTaskXPhase(), ETaskXPhaseID::eRblRun);
    EXPECT_EQ(r->_GetTaskApiContext(), ETaskApiContextID::eTeardown);
    EXPECT_EQ(r->_lcDynamicTLB()->taskXPhase(), ETaskXPhaseID::eRblRun);
    r->CleanUp();
    EXPECT_EQ(r->_GetTaskXPhase(), ETaskXPhaseID::eNA) << "cleaned up";
}

}  // namespace
}  // namespace trte

// ===========================================================================
// Run engine
// ===========================================================================

namespace trte {

struct AbsRunnableEngineTestAccess {
    static EExecutionCmdID Eval(AbsRunnable& r_, std::shared_ptr<RunnableApiExecutor> x_,
                                std::optional<EExecutionCmdID> xres_, std::optional<bool> bCheckBefore_,
                                std::optional<ETaskState> abortState_) {
        return r_.EvalXR_(
            {.executor_ = std::move(x_), .xres_ = xres_, .bCheckBefore_ = bCheckBefore_, .abortState_ = abortState_});
    }
    static EExecutionCmdID ExtQueue(AbsRunnable& r_, bool bCombined_) {
        return r_.ExecuteAutoManagedExtQueue_(bCombined_);
    }
    static EExecutionCmdID IntQueue(AbsRunnable& r_) { return r_.ExecuteAutoManagedIntQueue_(); }
    static void DiscardAtEnd(AbsRunnable& r_) { r_.DiscardQueuesAtEnd_(); }
    static void MarkUndelivered(AbsRunnable& r_) { r_._MarkExtMsgUndelivered(); }
    static void SortBatch(std::vector<std::shared_ptr<AOBase>>& b_) { AbsRunnable::SortBatch_(b_); }
    static void CeaseStages(AbsRunnable& r_) {
        r_.EnterCeaseModeIfDue_();
        r_.RunCeaseStages_();
    }
};

namespace {

using namespace std::chrono_literals;
using X = EExecutionCmdID;
using St = ETaskState;
using P = ERunProgressID;
using Access = AbsRunnableEngineTestAccess;

// Runnable whose callbacks and exception hand-off the test decides.
class ERbl : public AbsRunnable {
public:
    using Fns = std::vector<std::pair<T, RblApiFunc>>;
    ERbl(Fns fns_, RunnableArgs a_ = {}) : AbsRunnable(std::move(a_)), fns(std::move(fns_)) {}
    Fns fns;
    std::function<X(const AnyXcp&, bool)> onXcp;
    std::vector<AnyXcp> xcps;

    EExecutionCmdID _HandleXcp(const AnyXcp& x_, bool bBy_) override {
        xcps.push_back(x_);
        return onXcp ? onXcp(x_, bBy_) : AbsRunnable::_HandleXcp(x_, bBy_);
    }

protected:
    RblApiCallbacks _GetApiCallbacks() const override {
        RblApiCallbacks c;
        for (const auto& [t, f] : fns) {
            switch (t) {
                case T::eRFTRunExecutable: c.runExecutable = f; break;
                case T::eRFTSetUpExecutable: c.setUpRunnable = f; break;
                case T::eRFTTearDownExecutable: c.tearDownRunnable = f; break;
                case T::eRFTProcessInternalMsg: c.procInternalMsg = f; break;
                case T::eRFTProcessExternalMsg: c.procExternalMsg = f; break;
                case T::eRFTProcessInternalQueue: c.procInternalQueue = f; break;
                case T::eRFTProcessExternalQueue: c.procExternalQueue = f; break;
                case T::eRFTOnTimeoutExpired: c.onTimeoutExpired = f; break;
                case T::eRFTOnRunProgressNotification: c.onRunProgressNotification = f; break;
                case T::eRFTRunCeaseIteration: c.runCeaseIteration = f; break;
                default: break;
            }
        }
        return c;
    }
};

RblApiFunc Returns(std::any v_) {
    return [v_](std::vector<std::any>&) { return v_; };
}

std::shared_ptr<TaskExecCard> CardWithFreq(std::int64_t freqMS_) {
    auto c = std::make_shared<TaskExecCard>();
    c->SetRunPhaseFreqMS(freqMS_);
    return c;
}

// A runnable bound to a task that is marked running; the test runs the engine
// on its own thread.
struct Bound {
    std::shared_ptr<ERbl> r;
    std::shared_ptr<CoreTask> t;
    Bound(ERbl::Fns fns_, RunnableArgs a_ = {}) {
        r = AbsRunnable::CreateRunnable<ERbl>(std::move(fns_), std::move(a_));
        t = testsupport::CreateOperableTask(r, {.name = "Engine", .queueSize = 16, .bRunning = true});
    }
    ~Bound() {
        if (t) t->CleanUp();
        r->CleanUp();
    }
    std::shared_ptr<RunnableApiExecutor> X_(T t_) const { return r->_execTable()->_GetApiExecutor(t_); }
    std::optional<St> state() const { return t->dtaskStatusID(); }
};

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

TEST(RunEngine, CallbackAnswersConvertToCommands) {
    struct Case {
        const char* name;
        std::any ret;
        X want;
        bool bBadType;
        St state;
    };
    const std::vector<Case> cases = {
        {"command", X::Cancel(), X::Cancel(), false, St::eRunning},
        {"front-end command", tavrinrte::api::EExecutionCmdID::STOP, X::Stop(), false, St::eRunning},
        {"true", true, X::Continue(), false, St::eRunning},
        {"false", false, X::Stop(), false, St::eRunning},
        {"none aborts the task", std::any(), X::Abort(), false, St::eFailedByXCmdReturn},
        {"plain integer 2", 2, X::Stop(), true, St::eRunning},
        {"text", std::string("go"), X::Stop(), true, St::eRunning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b({{T::eRFTRunExecutable, Returns(c.ret)}});
        ReportCapture cap;
        auto x = b.X_(T::eRFTRunExecutable);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->_Execute(), c.want);
        EXPECT_EQ(x->lastResult(), c.want);
        EXPECT_EQ(b.r->_apiGuide()->_xcmdReturn(), c.want);
        EXPECT_EQ(cap.Has(E::UE_00259), c.bBadType);
        EXPECT_EQ(b.state(), c.state);
        EXPECT_EQ(b.t->taskXPhase(), ETaskXPhaseID::eFwHandling);
    }
}

TEST(RunEngine, ExecutorArgumentsAndPhases) {
    std::vector<std::size_t> nArgs;
    std::vector<Value> seenArgs;
    auto rec = [&](std::vector<std::any>& a_) -> std::any {
        nArgs.push_back(a_.size());
        if (!a_.empty()) {
            if (const auto* v = std::any_cast<Value>(&a_[0])) seenArgs.push_back(*v);
        }
        return true;
    };
    Bound b({{T::eRFTRunExecutable, rec}, {T::eRFTTearDownExecutable, rec}});
    b.r->_xcard()->_SetStartArgs({Value(1)}, {{"k", Value(2)}});
    auto run = b.X_(T::eRFTRunExecutable);
    EXPECT_EQ(run->xphase(), ETaskXPhaseID::eRblRun);
    EXPECT_EQ(run->_Execute(), X::Continue());
    ASSERT_EQ(seenArgs.size(), 1u);
    EXPECT_EQ(seenArgs[0], Value::array({1}));
    // The teardown callback runs once; later executions stop without calling it.
    auto td = b.X_(T::eRFTTearDownExecutable);
    EXPECT_EQ(td->_Execute(), X::Continue());
    EXPECT_EQ(td->_Execute(), X::Stop());
    EXPECT_EQ(nArgs, (std::vector<std::size_t>{2, 0}));
    // An application-task runnable's callbacks get no arguments and their own phases.
    auto c = ConnWith(true);
    auto ut = AbsRunnable::CreateRunnable<ERbl>(
        ERbl::Fns{{T::eRFTRunExecutable, rec}, {T::eRFTProcessExternalMsg, rec}},
        RunnableArgs{.rblType_ = ERblType::eXTaskRbl, .utaskConn_ = c});
    ASSERT_FALSE(ut->_isInvalid());
    auto ux = ut->_execTable()->_GetApiExecutor(T::eRFTRunExecutable);
    EXPECT_EQ(ux->xphase(), ETaskXPhaseID::eXTaskRun);
    EXPECT_EQ(ut->_execTable()->_GetApiExecutor(T::eRFTProcessExternalMsg)->xphase(),
              ETaskXPhaseID::eXTaskProcExtMsg);
    EXPECT_EQ(ux->_Execute(), X::Continue());
    EXPECT_EQ(nArgs.back(), 0u);
    ut->CleanUp();
}

// A view that is no runnable of this system.
using ForeignView = testsupport::PlainRunnableView;

TEST(RunEngine, ExecutorConstructionRefusals) {
    auto r = Make({T::eRFTRunExecutable});
    ForeignView fv;
    auto foreign = std::make_shared<ARblApiGuide>(&fv, CallbacksOf({T::eRFTRunExecutable}));
    RblXcpHandler h = [](const AnyXcp&, bool) { return X::Abort(); };
    struct Case {
        const char* name;
        std::shared_ptr<ARblApiGuide> guide;
        ERblApiFuncTag fid;
        bool bHandler;
        E code;
    };
    const std::vector<Case> cases = {
        {"no handler", r->_apiGuide(), T::eRFTRunExecutable, false, E::VFE_00136},
        {"no guide", nullptr, T::eRFTRunExecutable, true, E::VFE_00137},
        {"guide of a foreign view", foreign, T::eRFTRunExecutable, true, E::VFE_00138},
        {"no tag", r->_apiGuide(), T::eNone, true, E::VFE_00139},
        {"cease tag", r->_apiGuide(), T::eRFTPrepareCeasing, true, E::VFE_00139},
        {"two tags", r->_apiGuide(), static_cast<ERblApiFuncTag>(3), true, E::VFE_00146},
        {"callback not provided", r->_apiGuide(), T::eRFTSetUpExecutable, true, E::VFE_00147},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture cap;
        auto x = std::make_shared<RunnableApiExecutor>(false, c.guide, c.fid, c.bHandler ? h : nullptr);
        EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{c.code});
        EXPECT_FALSE(x->isValid());
        EXPECT_EQ(x->_Execute(), std::nullopt);
        x->_SetExecutorParams(std::any(1));
        EXPECT_FALSE(x->hasParam1());
        EXPECT_EQ(x->_ToString(), std::nullopt);
    }
    r->CleanUp();
}

TEST(RunEngine, MissingCallParametersAbortWithoutCall) {
    int nCalls = 0;
    auto cb = [&](std::vector<std::any>&) -> std::any {
        ++nCalls;
        return true;
    };
    struct Case {
        const char* name;
        T tag;
        std::any p1, p2;
        E code;
    };
    const std::vector<Case> cases = {
        {"message without message", T::eRFTProcessExternalMsg, {}, {}, E::VFE_00143},
        {"message with a plain function as callback", T::eRFTProcessExternalMsg, std::any(1),
         std::any(std::function<void()>()), E::VFE_00144},
        {"run progress without progress", T::eRFTOnRunProgressNotification, {}, {}, E::VFE_00145},
        {"timeout without arguments", T::eRFTOnTimeoutExpired, std::any(1), {}, E::VFE_00142},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b({{T::eRFTRunExecutable, cb}, {c.tag, cb}}, {.rblType_ = ERblType::eFwRbl});
        auto x = b.X_(c.tag);
        ASSERT_NE(x, nullptr);
        x->_SetExecutorParams(c.p1, c.p2);
        ReportCapture cap;
        EXPECT_EQ(x->_Execute(), X::Abort());
        EXPECT_TRUE(cap.Has(c.code));
        EXPECT_EQ(nCalls, 0);
        EXPECT_EQ(b.state(), St::eFailedByXCmdReturn);
        EXPECT_FALSE(x->hasParam1());
    }
}

// A message callback gets the message and its callback as they were set,
// whether it takes them as a list or as they are; a callback of the wrong
// kind is refused before either is called.
TEST(RunEngine, MessageCallablesGetTheMessageAndItsCallback) {
    const auto okCb = std::make_shared<FwInvocable>(std::function<void(int)>([](int) {}));
    struct Seen {
        int n = 0;
        std::optional<int> msg;
        std::shared_ptr<FwInvocable> cb;
    };
    struct Case {
        const char* name;
        std::any p2;
        std::shared_ptr<FwInvocable> want;  // the callback handed over
        bool bRefused;
    };
    const std::vector<Case> cases = {
        {"no callback", {}, nullptr, false},
        {"null callback", std::any(std::shared_ptr<FwInvocable>()), nullptr, false},
        {"valid callback", std::any(okCb), okCb, false},
        {"plain function as callback", std::any(std::function<void()>([] {})), nullptr, true},
    };
    for (const T tag : {T::eRFTProcessExternalMsg, T::eRFTProcessInternalMsg}) {
        for (const bool bList : {true, false}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (bList ? " / list" : " / as they are") +
                             (tag == T::eRFTProcessExternalMsg ? " / external" : " / internal"));
                Seen seen;
                const auto take = [&seen](const std::any& m_, const std::shared_ptr<FwInvocable>& cb_) -> std::any {
                    ++seen.n;
                    if (const auto* v = std::any_cast<int>(&m_)) seen.msg = *v;
                    seen.cb = cb_;
                    return X::Continue();
                };
                RblApiFunc f;
                if (bList) {
                    f = [take](std::vector<std::any>& a_) -> std::any {
                        EXPECT_EQ(a_.size(), 2u);
                        const auto* cb = a_.size() > 1 ? std::any_cast<std::shared_ptr<FwInvocable>>(&a_[1]) : nullptr;
                        EXPECT_NE(cb, nullptr) << "the callback entry holds an invocable handle, null for none";
                        return take(a_.empty() ? std::any() : a_[0], cb != nullptr ? *cb : nullptr);
                    };
                } else {
                    f = RblMsgCall{take};
                }
                Bound b({{T::eRFTRunExecutable, Returns(X::Continue())}, {tag, f}}, {.rblType_ = ERblType::eFwRbl});
                auto x = b.X_(tag);
                ASSERT_NE(x, nullptr);
                ReportCapture cap;
                const auto res = x->_Execute(std::any(7), c.p2);
                if (c.bRefused) {
                    EXPECT_EQ(res, X::Abort());
                    EXPECT_TRUE(cap.Has(E::VFE_00144));
                    EXPECT_EQ(seen.n, 0);
                    continue;
                }
                EXPECT_EQ(res, X::Continue());
                EXPECT_EQ(seen.n, 1);
                EXPECT_EQ(seen.msg, 7);
                EXPECT_EQ(seen.cb, c.want);
                EXPECT_EQ(x->lastResult(), X::Continue());
                EXPECT_EQ(b.r->_GetTaskXPhase(), ETaskXPhaseID::eFwHandling);
            }
        }
    }
}

// A task exception of the front end that is none of the framework's own.
struct AppTaskXcp : tavrinrte::api::ITaskException {
    const char* what() const noexcept override { return "app"; }
    bool isDieException() const override { return false; }
    std::optional<std::int64_t> uniqueID() const override { return std::nullopt; }
    std::optional<std::string> message() const override { return "app"; }
    std::optional<std::int64_t> errorCode() const override { return std::nullopt; }
    std::optional<std::string> callstack() const override { return std::nullopt; }
    std::optional<std::string> traceback() const override { return std::nullopt; }
    std::string ToString() const override { return "app"; }
};

TEST(RunEngine, CallbackExceptionsReachTheHandOffInTheirForm) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        bool bWrapped;
    };
    const std::vector<Case> cases = {
        {"standard exception", [] { throw std::out_of_range("idx"); }, true},
        {"framework exception", [] { throw TavException(ETavXcpType::eInternalErrorException, "fw"); }, false},
        {"task exception of the front end", [] { throw AppTaskXcp(); }, true},
        {"exit request", [] { throw SystemExit("bye"); }, true},
        {"interrupt", [] { throw KeyboardInterrupt(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b({{T::eRFTRunExecutable, [&c](std::vector<std::any>&) -> std::any {
                      c.raise();
                      return true;
                  }}});
        bool bByXtor = false;
        b.r->onXcp = [&](const AnyXcp&, bool by_) {
            bByXtor = by_;
            return X::Cancel();
        };
        auto x = b.X_(T::eRFTRunExecutable);
        EXPECT_EQ(x->_Execute(), X::Cancel());
        ASSERT_EQ(b.r->xcps.size(), 1u);
        const auto& got = b.r->xcps[0];
        ASSERT_NE(got.tavXcp(), nullptr);
        EXPECT_EQ(dynamic_cast<TavBaseException*>(got.tavXcp().get()) != nullptr, c.bWrapped);
        EXPECT_TRUE(bByXtor);
        // The callback's phase stays, the guide records nothing.
        EXPECT_EQ(b.t->taskXPhase(), ETaskXPhaseID::eRblRun);
        EXPECT_EQ(b.r->_apiGuide()->_xcmdReturn(), std::nullopt);
    }
}

TEST(RunEngine, EvaluationOutcomes) {
    struct Case {
        const char* name;
        St before;
        std::optional<X> xres;
        std::optional<St> abortState;
        X want;
        St after;
    };
    const std::vector<Case> cases = {
        {"nothing given aborts", St::eRunning, std::nullopt, St::eSetupAborted, X::Abort(), St::eSetupAborted},
        {"default abort state", St::eRunning, X::Abort(), std::nullopt, X::Abort(), St::eProcessingAborted},
        {"continue", St::eRunning, X::Continue(), std::nullopt, X::Continue(), St::eRunning},
        {"stop while running", St::eRunning, X::Stop(), std::nullopt, X::Stop(), St::eProcessingStopped},
        {"stop while canceling becomes cancel", St::ePendingCancelRequest, X::Stop(), std::nullopt, X::Cancel(),
         St::eProcessingCanceled},
        {"stop with a stop request pending", St::ePendingStopRequest, X::Stop(), std::nullopt, X::Stop(),
         St::eProcessingStopped},
        {"abort while aborting keeps the first state", St::eProcessingAborted, X::Abort(), St::eSetupAborted,
         X::Abort(), St::eProcessingAborted},
        {"stop of a task no longer running", St::ePendingRun, X::Stop(), std::nullopt, X::Stop(), St::ePendingRun},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b({{T::eRFTRunExecutable, Returns(true)}});
        (void)b.t->_CheckSetTaskStatus(c.before, true);
        ASSERT_EQ(b.state(), c.before);
        EXPECT_EQ(Access::Eval(*b.r, nullptr, c.xres, std::nullopt, c.abortState), c.want);
        EXPECT_EQ(b.state(), c.after);
    }
    // An abort returned by the callback keeps the executor's state.
    Bound b({{T::eRFTRunExecutable, Returns(std::any())}});
    EXPECT_EQ(Access::Eval(*b.r, b.X_(T::eRFTRunExecutable), std::nullopt, false, St::eSetupAborted), X::Abort());
    EXPECT_EQ(b.state(), St::eFailedByXCmdReturn);
}

// Message double carrying its unique ID; counts its clean-ups.
struct UidMsg : IFwMesg {
    std::int64_t uid = 0;
    std::atomic<int>* nCleaned = nullptr;
    std::optional<std::int64_t> uniqueID() const override { return uid; }

protected:
    void _CleanUp() override {
        if (nCleaned) ++*nCleaned;
    }
};

// Dispatcher double that rebuilds every item as a UidMsg (its UID plus
// shift); UID 0 fails.
class UidDisp : public TestRbl, public IDispMsgDeserializer {
public:
    UidDisp() : TestRbl(CallbacksOf({T::eRFTRunExecutable}), {.rblType_ = ERblType::eFwDsprRbl}) {}
    std::atomic<int> nCleaned{0};
    std::int64_t shift = 0;
    std::shared_ptr<IFwMesg> _DeserializeMsg(bool, std::int64_t uid_, const MsgDump&,
                                             const PushMessageArgs&) override {
        if (uid_ == 0) return nullptr;
        auto m = std::make_shared<UidMsg>();
        m->uid = uid_ + shift;
        m->nCleaned = &nCleaned;
        return m;
    }
};

std::int64_t UidOf(const std::vector<std::any>& a_) {
    const auto* m = std::any_cast<std::shared_ptr<IFwMesg>>(&a_.at(0));
    return (m && *m) ? (*m)->uniqueID().value_or(-1) : -1;
}

void PushItems(FwFifo& q_, const std::vector<std::int64_t>& uids_) {
    for (auto u : uids_) ASSERT_TRUE(q_.PushNowait(std::make_shared<AbsRunnable::ARBackLogItem>(false, u, kDump)));
}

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
            ReportCapture quiet;
            (void)b.t->taskError()->_OnErrorNotification(e);
        }
        // Without a delegate the runnable lowers the impact; the entry stays current.
        e->_UpdateErrorImpact(c.bFatal ? EErrorImpact::eByFatalError : EErrorImpact::eByUserError);
        ASSERT_FALSE(b.t->taskError()->isErrorFree());
        ASSERT_EQ(b.t->taskError()->isUserError(), !c.bFatal);
        PushItems(*b.r->_xQueue(), {1});
        ReportCapture cap;
        EXPECT_EQ(Access::ExtQueue(*b.r, false), c.want);
        EXPECT_EQ(seen, c.seenFree);
        EXPECT_EQ(cap.Has(E::VFE_00987), c.bFatal);
        EXPECT_EQ(GiveUpsWith(cap, "1 queued entries discarded"), c.bFatal ? 1u : 0u);
        EXPECT_EQ(b.state(), c.after);
        d->CleanUp();
        e->_ForceCleanUp();
    }
}

TEST(RunEngine, StopInMidBatchCleansUpEveryEntry) {
    auto d = AbsRunnable::CreateRunnable<UidDisp>();
    std::vector<std::int64_t> seen;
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
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(d->nCleaned, 2) << "the rebuilt messages";
    EXPECT_EQ(xq->qsize(), 0);
    EXPECT_EQ(GiveUpsWith(cap, "1 queued entries discarded"), 1u);
    EXPECT_EQ(b.state(), St::eProcessingStopped);
    // A non-combined call on a queue that does not block.
    ReportCapture cap2;
    PushItems(*xq, {4});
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
        m->uid = i;
        m->nCleaned = &nCleaned;
        ASSERT_TRUE(iq->PushNowait(std::make_shared<AbsRunnable::ARIntQueueItem>(m)));
    }
    ReportCapture cap;
    EXPECT_EQ(Access::IntQueue(*b.r), X::Stop());
    EXPECT_EQ(n, 1);
    EXPECT_EQ(nCleaned, 3);
    EXPECT_EQ(iq->qsize(), 0);
    EXPECT_EQ(GiveUpsWith(cap, "2 queued entries discarded"), 1u);
}

TEST(RunEngine, UniqueIDsOfDroppedEntriesAsRangeTexts) {
    using Texts = std::vector<std::pair<std::size_t, std::string>>;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> evens;
    std::string first32, next32;
    for (int i = 0; i < 70; ++i) {
        evens.push_back(2 * i);
        auto& t = i < 32 ? first32 : next32;
        if (i < 64) t += (t.empty() ? "" : ", ") + std::to_string(2 * i);
    }
    struct Case {
        const char* name;
        std::vector<std::int64_t> uids;
        Texts want;
    };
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
        std::istringstream in(rec.msg->substr(rec.msg->find("unique IDs: ") + 12));
        std::string run;
        while (std::getline(in, run, ',')) {
            const auto dots = run.find("..");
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
        AbsRunnable* self = nullptr;
        ERbl::Fns fns{{T::eRFTProcessExternalMsg, [&](std::vector<std::any>& a_) -> std::any {
                           const auto uid = UidOf(a_);
                           if (uid == 6) {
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
            b.t->_SetTaskApiContext(ETaskApiContextID::eRun);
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
    EXPECT_EQ(NamedAsDiscarded(cap), (std::vector<std::int64_t>{-3, 8, 9}));
    EXPECT_EQ(xq->qsize(), 0);
}

// Run-progress points a runnable is told of, in order.
struct Progress {
    std::vector<P> seen;
    RblApiFunc Fn() {
        return [this](std::vector<std::any>& a_) -> std::any {
            seen.push_back(std::any_cast<P>(a_.at(0)));
            return true;
        };
    }
};

TEST(RunEngine, RunSequenceProgressAndEndStates) {
    struct Case {
        const char* name;
        ERbl::Fns fns;
        std::optional<ERblType> type;
        std::int64_t freq;
        std::vector<P> progress;
        bool bForced;
        St end;
    };
    const std::vector<Case> cases = {
        {"run stops", {{T::eRFTRunExecutable, Returns(X::Stop())}}, std::nullopt, 5,
         {P::eReadyToRun, P::eRunDone}, false, St::eProcessingStopped},
        {"set-up and teardown planned",
         {{T::eRFTSetUpExecutable, Returns(true)},
          {T::eRFTRunExecutable, Returns(false)},
          {T::eRFTTearDownExecutable, Returns(true)}},
         std::nullopt, 5,
         {P::eReadyToRun, P::eExecuteSetupDone, P::eExecuteTeardownDone, P::eRunDone}, false,
         St::eProcessingStopped},
        {"run aborts", {{T::eRFTRunExecutable, Returns(std::any())}}, std::nullopt, 5, {P::eReadyToRun}, false,
         St::eFailedByXCmdReturn},
        {"set-up aborts",
         {{T::eRFTSetUpExecutable, Returns(X::Abort())}, {T::eRFTRunExecutable, Returns(true)}},
         std::nullopt, 5, {P::eReadyToRun}, false, St::eFailedByXCmdReturn},
        {"frequency 0: one cycle, then stop", {{T::eRFTRunExecutable, Returns(true)}}, std::nullopt, 0,
         {P::eReadyToRun, P::eRunDone}, false, St::eProcessingStopped},
        {"external-queue callback answers continue: forced stop",
         {{T::eRFTProcessExternalQueue, Returns(true)}}, ERblType::eFwRbl, 5,
         {P::eReadyToRun, P::eExecuteRunDone, P::eRunDone}, true, St::eProcessingStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Progress pr;
        auto fns = c.fns;
        fns.emplace_back(T::eRFTOnRunProgressNotification, pr.Fn());
        Bound b(fns, {.rblType_ = c.type, .txCard_ = CardWithFreq(c.freq)});
        ReportCapture cap;
        b.r->_Run(nullptr);
        EXPECT_EQ(pr.seen, c.progress);
        EXPECT_EQ(cap.Has(E::VFE_00565), c.bForced);
        EXPECT_EQ(b.state(), c.end);
    }
}

TEST(RunEngine, EndOfRunSettlesTheStateOnlyWhereNothingElseDid) {
    // The task finished by the callback itself: terminated, nothing forced.
    {
        std::weak_ptr<CoreTask> wt;
        Bound b({{T::eRFTRunExecutable, [&wt](std::vector<std::any>&) -> std::any {
                      if (auto t = wt.lock()) (void)t->_CheckSetTaskStatus(St::eDone, true);
                      return true;
                  }}},
                {.txCard_ = CardWithFreq(5)});
        wt = b.t;
        ReportCapture cap;
        b.r->_Run(nullptr);
        EXPECT_FALSE(cap.Has(E::VFE_00565));
        EXPECT_EQ(b.state(), St::eDone);
    }
    // An exception that reaches the run sequence and leaves the task running.
    Bound b({{T::eRFTRunExecutable, [](std::vector<std::any>&) -> std::any { throw std::runtime_error("x"); }}},
            {.txCard_ = CardWithFreq(5)});
    int nCalls = 0;
    b.r->onXcp = [&](const AnyXcp&, bool) -> X {
        if (++nCalls < 3) throw std::logic_error("hand-off");
        return X::Continue();
    };
    ReportCapture cap;
    b.r->_Run(nullptr);
    EXPECT_EQ(nCalls, 3);
    EXPECT_TRUE(cap.Has(E::VFE_00565));
    EXPECT_EQ(b.state(), St::eProcessingAborted);
}

TEST(RunEngine, CleanedUpRunnableEndsItsRunWithOneReport) {
    auto sem = BinarySemaphore::Create(true);
    auto r = AbsRunnable::CreateRunnable<ERbl>(ERbl::Fns{{T::eRFTRunExecutable, Returns(true)}});
    r->CleanUp();
    ReportCapture cap;
    r->_Run(sem);
    EXPECT_TRUE(sem->TakeNowait()) << "the starter is released";
    EXPECT_TRUE(cap.Has(E::VFE_00114));
    EXPECT_FALSE(cap.Has(E::VFE_00565));
}

TEST(RunEngine, CoreTaskRunsItsRunnableToEachEndState) {
    testsupport::RunWithTimeLimit(60s, [] {
        TaskTools::_DepInjection(EDepInjCmd::eInject);
        enum class Req { eNone, eStop, eCancel };
        struct Case {
            const char* name;
            bool bSetUpAborts;
            std::any runAnswer;
            Req req;
            St end;
        };
        const std::vector<Case> cases = {
            {"done after stop", false, X::Continue(), Req::eStop, St::eDone},
            {"cancelled after cancel", false, X::Continue(), Req::eCancel, St::eCanceled},
            {"failed after an abort return", false, X::Abort(), Req::eNone, St::eFailed},
            {"failed after a set-up abort", true, X::Continue(), Req::eNone, St::eFailed},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto ran = BinarySemaphore::Create(true);
            std::atomic<int> nRuns{0};
            ERbl::Fns fns{{T::eRFTRunExecutable, [&, ans = c.runAnswer](std::vector<std::any>&) -> std::any {
                               if (nRuns++ == 0) (void)ran->Give();
                               return ans;
                           }}};
            if (c.bSetUpAborts) fns.emplace_back(T::eRFTSetUpExecutable, Returns(std::any()));
            auto r = AbsRunnable::CreateRunnable<ERbl>(fns, RunnableArgs{.txCard_ = CardWithFreq(2)});
            auto t = testsupport::CreateOperableTask(r, {.name = "Ends"});
            ASSERT_NE(t, nullptr);
            auto sem = BinarySemaphore::Create(true);
            ASSERT_TRUE(t->StartTask(sem));
            ASSERT_TRUE(sem->TakeWait(Timeout::CreateTimeoutMS(20000)));
            if (c.req != Req::eNone) {
                ASSERT_TRUE(ran->TakeWait(Timeout::CreateTimeoutMS(20000)));
                EXPECT_TRUE(t->StopTask({.bCancel_ = c.req == Req::eCancel}));
            }
            EXPECT_TRUE(t->JoinTask());
            EXPECT_EQ(t->dtaskStatusID(), c.end);
            if (c.bSetUpAborts) {
                EXPECT_EQ(nRuns, 0);
            }
            t->CleanUp();
            r->CleanUp();
        }
        TaskTools::_DepInjection(EDepInjCmd::eDeInject);
    });
}

// Monitor whose coordinated shut-down the test sets; as coordinator it opens
// the chosen gates of every cease record it makes.
struct CeaseMonitor : ILcMonitorImplView {
    std::map<std::int64_t, std::shared_ptr<LcTLB>> table;
    std::atomic<bool> bEnabled{true}, bRunning{true};
    bool bCeasingGate = false, bPreSDGate = false, bSDGate = false;
    std::optional<ELcSDRequest> phase = ELcSDRequest::eRPreShutdown;
    bool isValid() const override { return true; }
    bool _isDummyMonitor() const override { return false; }
    bool _isCsdsEnabled() const override { return bEnabled; }
    bool _isCsdsRunning() const override { return bRunning; }
    bool _isCsdsShutdownGateOpened() const override { return false; }
    std::optional<ELcSDRequest> _hpDivAC() const override { return phase; }
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>& t_, const std::shared_ptr<TaskIdentity>& ti_,
                                      const std::shared_ptr<TaskExecCard>& xc_, bool bXTask_) override {
        auto r = std::make_shared<LcTLB>(t_, ti_, xc_, bXTask_);
        table[*ti_->dtaskUID()] = r;
        return r;
    }
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t tskID_, const std::shared_ptr<Mutex>& md_,
                                                bool bEnding_) override {
        auto it = table.find(tskID_);
        if (it == table.end()) return nullptr;
        auto c = std::make_shared<LcCeaseTLB>(it->second->lcStaticTLB(), md_, bEnding_);
        it->second->_SetCeaseTLB(c);
        if (bCeasingGate) {
            EXPECT_TRUE(c->_OpenCeasingGate());
        }
        if (bPreSDGate) {
            EXPECT_TRUE(c->_OpenPreShutdownGate());
        }
        if (bSDGate) {
            EXPECT_TRUE(c->_OpenShutdownGate());
        }
        return c;
    }
};

TEST(RunEngine, CeaseStagesTakeTheRecordToDeceased) {
    testsupport::RunWithTimeLimit(60s, [] {
        using C = ELcCeaseTLBState;
        struct Case {
            const char* name;
            bool bEnabled, bRunning, bGates, bAborting;
            std::optional<ELcSDRequest> phase;
            std::optional<C> end;
            int nTeardowns;
            bool bIterated;
            std::optional<E> code;
        };
        const std::vector<Case> cases = {
            {"coordinated shut-down not enabled: no record", false, true, false, false, std::nullopt, std::nullopt, 0,
             false, std::nullopt},
            {"shut-down over before the first gate", true, false, false, false, std::nullopt, C::eDeceased, 0, false,
             std::nullopt},
            {"all gates opened: ceasing with teardown", true, true, true, false, std::nullopt, C::eDeceased, 1, true,
             std::nullopt},
            {"aborting task: ending only, monitor in its shut-down phase", true, true, false, true,
             ELcSDRequest::eRShutdown, C::eDeceased, 0, false, std::nullopt},
            {"no gate ever opens: the stage's bound ends it", true, true, false, true, ELcSDRequest::eRPreShutdown,
             C::eDeceased, 0, false, E::VFE_00141},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto mon = std::make_shared<CeaseMonitor>();
            mon->bEnabled = c.bEnabled;
            mon->bRunning = c.bRunning;
            mon->bCeasingGate = mon->bPreSDGate = mon->bSDGate = c.bGates;
            mon->phase = c.phase;
            LcCeaseTLB::_SetLcMonitorImpl(mon);
            LcDynamicTLB::_SetLcMonitorImpl(mon);
            int nTeardowns = 0, nIter = 0;
            {
                auto card = CardWithFreq(5);
                card->SetCyclicCeaseTimespanMS(1);
                Bound b({{T::eRFTRunExecutable, Returns(true)},
                         {T::eRFTTearDownExecutable,
                          [&](std::vector<std::any>&) -> std::any {
                              ++nTeardowns;
                              return true;
                          }},
                         {T::eRFTRunCeaseIteration,
                          [&](std::vector<std::any>&) -> std::any {
                              ++nIter;
                              return true;
                          }}},
                        {.txCard_ = card});
                ASSERT_NE(b.t->CreateLcTLB(), nullptr);
                (void)b.t->_CheckSetTaskStatus(c.bAborting ? St::eProcessingAborted : St::eProcessingStopped, true);
                ReportCapture cap;
                Access::CeaseStages(*b.r);
                if (c.end) {
                    ASSERT_NE(b.t->lcCeaseTLB(), nullptr);
                    EXPECT_EQ(b.t->ceaseTLBState(), *c.end);
                } else {
                    EXPECT_EQ(b.t->lcCeaseTLB(), nullptr);
                }
                EXPECT_EQ(nTeardowns, c.nTeardowns);
                EXPECT_EQ(nIter > 0, c.bIterated);
                for (E e : {E::VFE_00131, E::VFE_00132, E::VFE_00133, E::VFE_00134, E::VFE_00141}) {
                    EXPECT_EQ(cap.Has(e), c.code == e) << fwerrcodes::Name(e);
                }
            }
            for (auto& [id, r] : mon->table) r->CleanUp();
            LcCeaseTLB::_SetLcMonitorImpl(nullptr);
            LcDynamicTLB::_SetLcMonitorImpl(nullptr);
        }
    });
}

TEST(RunEngine, OnDemandQueueProcessing) {
    auto d = AbsRunnable::CreateRunnable<UidDisp>();
    struct Case {
        const char* name;
        ERbl::Fns fns;
        bool bExt;
        St state;
        ETaskApiContextID ctx;
        std::int64_t want;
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
    PushItems(*b.r->_xQueue(), {7, 0, 5, 6, 8});
    ReportCapture cap;
    EXPECT_EQ(b.r->_TriggerQueueProc(true), 3);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{5, 6, 7}));
    EXPECT_EQ(b.r->_xQueue()->qsize(), 0);
    EXPECT_EQ(d->nCleaned, 3);
    EXPECT_EQ(b.t->taskApiContext(), ETaskApiContextID::eRun);
    EXPECT_EQ(b.t->taskXPhase(), ETaskXPhaseID::eRblRun);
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
    ASSERT_TRUE(b.r->_isStarted());
    struct Case {
        const char* name;
        std::shared_ptr<IFwMesg> msg;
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
    EXPECT_EQ(d->got[0], m);
    (void)b.t->_CheckSetTaskStatus(St::eProcessingAborted, true);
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
        const AbsCoreTask* seen = c.seen == Seen::eThis ? b.t.get() : c.seen == Seen::eOther ? other.t.get() : nullptr;
        const MsgSendCheck chk{.msg = static_cast<const IFwMesg*>(m.get()), .sndSeenRunning = seen};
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
        bool bItem = true;  // else an internal-queue entry
        std::optional<std::int64_t> id;
    };
    struct Case {
        std::vector<Entry> in;
        std::vector<std::size_t> order;  // positions in `in`, as sorted
    };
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
        const auto in = batch;
        Access::SortBatch(batch);
        std::vector<std::size_t> order;
        for (const auto& e : batch) order.push_back(static_cast<std::size_t>(std::find(in.begin(), in.end(), e) - in.begin()));
        EXPECT_EQ(order, cases[c].order) << "case " << c;
        for (auto& e : batch) e->CleanUp();
    }
}

}  // namespace
}  // namespace trte
