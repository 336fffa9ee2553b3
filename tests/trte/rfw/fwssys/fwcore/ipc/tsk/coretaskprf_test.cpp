/*
 * Checks how a task profile takes its runnable, rights, queues and start arguments, mostly by
 * tables whose rows build a profile through CreateProfile and compare status, reported codes and
 * stored values. FakeRbl plays the runnable: its fields decide the task kind and the queues the
 * profile creates, and it records the profile that binds to it. A profile is built first, may then
 * be frozen with an ID and a name, and loses status and attributes on clean-up. A double bound to
 * a live profile refuses another one, so a reused double has to be released first.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/prftestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using vlogapi::ReportCapture;
using EStatus = AbsFwProfile::EValidationStatus;
using AttrTable = AbsFwProfile::AttrTable;
using E = EFwErrorCode;

// Runnable double: answers what the test sets, records bindings.
struct FakeRbl : ICoreTaskPrfRunnable {
    std::optional<ERblType> type = ERblType::eFwRbl;
    std::shared_ptr<IUTAgent> agent;
    // For an XTask runnable an empty value means that there is no task configuration; the binding
    // then fails with FE_00313.
    std::optional<bool> bSync;
    std::optional<bool> bExtBlocking;
    // These answers drive the resources step. bIntQ and bExtQ ask for the queues, and bAutoQ
    // together with bRun turns the external queue from blocking to non-blocking.
    bool bIntQ = false, bExtQ = false, bAutoQ = false, bRun = false;
    bool bRefuseBind = false;
    // Weak, so the double does not keep its profile alive. The profile hands this double out again
    // through runnable(), and a strong pointer back could leave both undestroyed.
    std::weak_ptr<CoreTaskProfile> bound;
    int nBinds = 0;

    std::optional<ERblType> _rblType() const override { return type; }
    std::shared_ptr<IUTAgent> _utAgent() const override { return agent; }
    std::optional<bool> _utIsSyncTask() const override { return bSync; }
    std::optional<bool> _utIsExternalQueueBlocking() const override { return bExtBlocking; }
    bool _isProvidingInternalQueue() const override { return bIntQ; }
    bool _isProvidingExternalQueue() const override { return bExtQ; }
    bool _isProvidingAutoManagedExternalQueue() const override { return bAutoQ; }
    bool _isProvidingRunExecutable() const override { return bRun; }
    bool _RblSetTaskProfile(const std::shared_ptr<CoreTaskProfile>& p_) override {
        // Binds one profile at a time. An empty or expired pointer counts as unbound, so the
        // double is free again once the profile is destroyed or a test resets bound. nBinds counts
        // successful binds alone and stays 0 after a refusal.
        if (bRefuseBind || !bound.expired()) return false;
        bound = p_;
        ++nBinds;
        return true;
    }
};

// An agent handle the profile only tests for presence; never dereferenced.
std::shared_ptr<IUTAgent> SomeAgent() {
    static auto owner = std::make_shared<int>(0);
    // The aliasing constructor shares ownership of the int but points at it as an IUTAgent. On
    // release the int is destroyed, not an agent, so no agent destructor runs on this memory.
    return std::shared_ptr<IUTAgent>(owner, reinterpret_cast<IUTAgent*>(owner.get()));
}

std::shared_ptr<FakeRbl> XTaskRbl(bool bSync_ = false) {
    auto r = std::make_shared<FakeRbl>();
    r->type = ERblType::eXTaskRbl;
    r->bSync = bSync_;
    return r;
}

using prftestsupport::HasAnyOf;

using CTP = CoreTaskProfile;

// Two first constructions at once: both register-or-find the table.
TEST(CoreTaskProfile, FirstConstructionsOnTwoThreadsAreBothValid) {
    // Stands first in the suite, since googletest runs tests in definition order by default and a
    // profile built earlier in the process would have registered the table already.
    prftestsupport::ExpectFirstConstructionsOnTwoThreadsValid<CTP>(
        [] { return CTP::CreateProfile({.rbl_ = std::make_shared<FakeRbl>()}); });
}

// All these keys index the same attribute table, the task ID key from the base class included. Two
// equal keys would let one value overwrite the other.
TEST(CoreTaskProfile, KeysAreDistinctIdentifiers) {
    const std::vector<std::string> keys = {CTP::_ATTR_KEY_ARGS(),
                                           CTP::_ATTR_KEY_KWARGS(),
                                           AbsFwProfile::_ATTR_KEY_TASK_ID(),
                                           CTP::_ATTR_KEY_TASK_NAME(),
                                           CTP::_ATTR_KEY_TASK_RIGHTS(),
                                           CTP::_ATTR_KEY_ENCLOSED_PYTHREAD(),
                                           CTP::_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD(),
                                           CTP::_ATTR_KEY_TIMER(),
                                           CTP::_ATTR_KEY_RUNNABLE(),
                                           CTP::_ATTR_KEY_TIMER_PROFILE(),
                                           CTP::_ATTR_KEY_RESOURCES_MASK(),
                                           CTP::_ATTR_KEY_EXTERNAL_QUEUE_SIZE(),
                                           CTP::_ATTR_KEY_DELAYED_START_TIME_SPAN(),
                                           CTP::_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE()};
    prftestsupport::ExpectDistinctIdentifiers(keys);
}

TEST(CoreTaskProfile, ConstructionTable) {
    struct Case {
        const char* name;
        // Fills the caller's table and points tpAttrs_ at it. The table has to live outside the
        // lambda, as the pointer is still read by CreateProfile after the lambda has returned.
        std::function<CTP::Params(AttrTable&)> make;
        std::optional<EStatus> status;
        std::vector<E> codes;
    };
    const auto fw = std::make_shared<FakeRbl>();
    auto noType = std::make_shared<FakeRbl>();
    noType->type.reset();
    auto xAgent = XTaskRbl();
    xAgent->agent = SomeAgent();
    const auto xNoAgent = XTaskRbl();
    const auto thrd = PyThread::Create([] {}, "T1");
    const std::vector<Case> cases = {
        {"runnable only", [&](AttrTable&) { return CTP::Params{.rbl_ = fw}; }, EStatus::eValid, {}},
        {"runnable in tpAttrs",
         [&](AttrTable& t_) {
             // std::any matches the exact stored type. Without the conversion it would hold a
             // shared pointer to FakeRbl, which a cast to CoreTaskPrfRunnablePtr does not find.
             t_[CTP::_ATTR_KEY_RUNNABLE()] = CoreTaskPrfRunnablePtr(fw);
             return CTP::Params{.tpAttrs_ = &t_};
         },
         EStatus::eValid,
         {}},
        {"key twice",
         [&](AttrTable& t_) {
             t_[CTP::_ATTR_KEY_TASK_NAME()] = std::string("B");
             return CTP::Params{.rbl_ = fw, .taskName_ = "A", .tpAttrs_ = &t_};
         },
         EStatus::eInvalid,
         {E::FE_00289}},
        {"key twice, none in tpAttrs",
         [&](AttrTable& t_) {
             // An empty any counts as not given, so the name "A" from the parameters stands alone.
             // With the string "B" in its place, as in the row above, the name is given twice and
             // the profile is refused with FE_00289.
             t_[CTP::_ATTR_KEY_TASK_NAME()] = std::any{};
             return CTP::Params{.rbl_ = fw, .taskName_ = "A", .tpAttrs_ = &t_};
         },
         EStatus::eValid,
         {}},
        {"no runnable, a thread",
         [&](AttrTable&) { return CTP::Params{.enclHThrd_ = thrd}; },
         EStatus::eInvalid,
         {E::FE_00290}},
        {"runnable without type",
         [&](AttrTable&) { return CTP::Params{.rbl_ = noType}; },
         EStatus::eInvalid,
         {E::FE_00291}},
        {"runnable of a wrong type",
         [&](AttrTable& t_) {
             t_[CTP::_ATTR_KEY_RUNNABLE()] = std::string("rbl");
             return CTP::Params{.tpAttrs_ = &t_};
         },
         EStatus::eInvalid,
         {E::FE_00103}},
        {"stray rights bits",
         [&](AttrTable& t_) {
             t_[CTP::_ATTR_KEY_TASK_RIGHTS()] = static_cast<ETaskRightFlag>(0x0020);
             return CTP::Params{.rbl_ = fw, .tpAttrs_ = &t_};
         },
         EStatus::eInvalid,
         {E::FE_00292}},
        {"rights of a wrong type",
         [&](AttrTable& t_) {
             // An int instead of ETaskRightFlag. The type mismatch gives FE_00103 and the rights
             // step adds FE_00292, whereas the stray bits above have the right type and give
             // FE_00292 alone.
             t_[CTP::_ATTR_KEY_TASK_RIGHTS()] = 0x8000;
             return CTP::Params{.rbl_ = fw, .tpAttrs_ = &t_};
         },
         EStatus::eInvalid,
         {E::FE_00103, E::FE_00292}},
        {"resources mask of a wrong type",
         [&](AttrTable& t_) {
             t_[CTP::_ATTR_KEY_RESOURCES_MASK()] = 1;
             return CTP::Params{.rbl_ = fw, .tpAttrs_ = &t_};
         },
         EStatus::eInvalid,
         {E::FE_00293}},
        {"agent and resources mask",
         [&](AttrTable&) { return CTP::Params{.rbl_ = xAgent, .rmask_ = ETaskResFlag::eNone}; },
         EStatus::eInvalid,
         {E::FE_00294}},
        {"agent and blocking flag",
         [&](AttrTable& t_) {
             t_[CTP::_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE()] = true;
             return CTP::Params{.rbl_ = xAgent, .tpAttrs_ = &t_};
         },
         EStatus::eInvalid,
         {E::FE_00295}},
        {"agent, mask and flag",
         [&](AttrTable& t_) {
             // Both parameters are forbidden beside an agent, but the mask is checked first and
             // ends the validation, so FE_00295 does not appear. The next row passes the same two
             // with a runnable that has no agent and is valid.
             t_[CTP::_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE()] = true;
             return CTP::Params{.rbl_ = xAgent, .rmask_ = ETaskResFlag::eNone, .tpAttrs_ = &t_};
         },
         EStatus::eInvalid,
         {E::FE_00294}},
        {"no agent, mask and flag",
         [&](AttrTable& t_) {
             t_[CTP::_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE()] = true;
             return CTP::Params{.rbl_ = xNoAgent, .rmask_ = ETaskResFlag::eNone, .tpAttrs_ = &t_};
         },
         EStatus::eValid,
         {}},
        {"timer and timer profile",
         [&](AttrTable& t_) {
             // Giving both timers is reported but leaves the status at eNone, not eInvalid, unlike
             // the other refused rows of this table.
             t_[CTP::_ATTR_KEY_TIMER()] = 1;
             t_[CTP::_ATTR_KEY_TIMER_PROFILE()] = 2;
             return CTP::Params{.rbl_ = fw, .tpAttrs_ = &t_};
         },
         EStatus::eNone,
         {E::FE_00418}},
        {"unknown key",
         [&](AttrTable& t_) {
             t_["someKey"] = 1;
             return CTP::Params{.rbl_ = fw, .tpAttrs_ = &t_};
         },
         EStatus::eValid,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // fw serves many rows. If an earlier profile were still alive, the double would refuse the
        // next bind and a row would fail for the wrong reason, so the pointer is cleared
        // explicitly.
        fw->bound.reset();
        xNoAgent->bound.reset();
        ReportCapture cap;
        AttrTable t;
        auto p = CTP::CreateProfile(c.make(t));
        const AttrTable before = t;
        EXPECT_EQ(p->profileStatus(), c.status);
        EXPECT_TRUE(p->isTaskProfile());
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        EXPECT_EQ(t.size(), before.size());
        EXPECT_FALSE(HasAnyOf(cap, {E::FE_00709, E::FE_00826, E::FE_00325}));
        p->CleanUp();
    }
}

TEST(CoreTaskProfile, ValidateAgainReportsAndChangesNothing) {
    auto p = CTP::CreateProfile({.rbl_ = std::make_shared<FakeRbl>()});
    ASSERT_TRUE(p->isValid());
    ReportCapture cap;
    const AttrTable attrs{{CTP::_ATTR_KEY_TASK_NAME(), std::string("x")}};
    // Validation belongs to creation and runs once. The repeated call reports FE_00709 and must
    // leave both status and attributes alone, which the missing name shows: "x" was offered but
    // not taken.
    p->_Validate(&attrs);
    EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::FE_00709});
    EXPECT_EQ(p->profileStatus(), EStatus::eValid);
    EXPECT_EQ(p->dtaskName(), std::nullopt);
}

TEST(CoreTaskProfile, BindingTable) {
    struct Case {
        const char* name;
        // A factory, so that every row starts with an unbound double of its own.
        std::function<std::shared_ptr<FakeRbl>()> rbl;
        std::optional<std::string> taskName;
        std::optional<ETaskRightFlag> rights;
        std::optional<std::int64_t> delayed;
        bool bThread;
        std::optional<bool> bAutoStart;
        std::optional<EStatus> status;
        std::vector<E> codes;
        std::optional<ETaskRightFlag> storedRights;
        std::optional<std::string> storedName;
    };
    auto fw = [] { return std::make_shared<FakeRbl>(); };
    const auto fwMask = ETaskRightFlag::eCoreTask;
    const auto xMask = ETaskRightFlag::eAppTask | ETaskRightFlag::eXTaskTask;
    // An XTask runnable needs the XTask right: the default xMask has it, eAppTask alone gives
    // FE_00300. A synchronous XTask needs an enclosed thread and an asynchronous one must not have
    // it; both mistakes give FE_00313, but the asynchronous one leaves eNone instead of eInvalid.
    // A delayed start is refused for an XTask with FE_00314. For a framework runnable 1 is
    // accepted and 0 gives FE_00111, unless a thread is enclosed, where the value is not looked
    // at.
    const std::vector<Case> cases = {
        {"framework runnable, defaults", fw, {}, {}, {}, false, {}, EStatus::eValid, {}, ETaskRightFlag::eAppTask, {}},
        {"framework mask kept", fw, {}, fwMask, {}, false, {}, EStatus::eValid, {}, fwMask, {}},
        {"xtask default mask", [] { return XTaskRbl(); }, {}, {}, {}, false, {}, EStatus::eValid, {}, xMask, {}},
        {"xtask mask without xtask right",
         [] { return XTaskRbl(); },
         {},
         ETaskRightFlag::eAppTask,
         {},
         false,
         {},
         EStatus::eInvalid,
         {E::FE_00300},
         {},
         {}},
        {"xtask mask with stray bits",
         [] { return XTaskRbl(); },
         {},
         xMask | static_cast<ETaskRightFlag>(0x0100),
         {},
         false,
         {},
         EStatus::eInvalid,
         {E::FE_00292},
         {},
         {}},
        {"xtask delayed start",
         [] { return XTaskRbl(); },
         {},
         {},
         5,
         false,
         {},
         EStatus::eInvalid,
         {E::FE_00314},
         {},
         {}},
        {"synchronous xtask without thread",
         [] { return XTaskRbl(true); },
         {},
         {},
         {},
         false,
         {},
         EStatus::eInvalid,
         {E::FE_00313},
         {},
         {}},
        {"xtask without configuration",
         [] {
             auto r = XTaskRbl();
             r->bSync.reset();
             return r;
         },
         {},
         {},
         {},
         false,
         {},
         EStatus::eInvalid,
         {E::FE_00313},
         {},
         {}},
        {"asynchronous xtask with thread",
         [] { return XTaskRbl(false); },
         {},
         {},
         {},
         true,
         {},
         EStatus::eNone,
         {E::FE_00313},
         {},
         {}},
        {"synchronous xtask with thread",
         [] { return XTaskRbl(true); },
         {},
         {},
         {},
         true,
         {},
         EStatus::eValid,
         {},
         xMask,
         "Encl"},
        {"delayed start 0", fw, {}, {}, 0, false, {}, EStatus::eInvalid, {E::FE_00111}, {}, {}},
        {"delayed start 1", fw, {}, {}, 1, false, {}, EStatus::eValid, {}, ETaskRightFlag::eAppTask, {}},
        {"name stripped",
         fw,
         "  Worker \t",
         {},
         {},
         false,
         {},
         EStatus::eValid,
         {},
         ETaskRightFlag::eAppTask,
         "Worker"},
        {"blank name", fw, "   ", {}, {}, false, {}, EStatus::eInvalid, {E::FE_00034}, {}, {}},
        {"thread name taken", fw, {}, {}, {}, true, {}, EStatus::eValid, {}, ETaskRightFlag::eAppTask, "Encl"},
        {"thread, given name wins", fw, " N ", {}, {}, true, true, EStatus::eValid, {}, ETaskRightFlag::eAppTask, "N"},
        {"thread and delayed start: not used",
         fw,
         {},
         {},
         0,
         true,
         {},
         EStatus::eValid,
         {},
         ETaskRightFlag::eAppTask,
         "Encl"},
        {"bind refused",
         [] {
             auto r = std::make_shared<FakeRbl>();
             r->bRefuseBind = true;
             // The internal queue is made before the bind is tried, so a refused bind leaves a
             // profile that still owns a queue. The refusal itself reports no code.
             r->bIntQ = true;
             return r;
         },
         {},
         {},
         {},
         false,
         {},
         EStatus::eInvalid,
         {},
         {},
         {}},
    };
    // Its name becomes the task name when the row gives none. A given name wins and is stripped: "
    // N " is stored as "N".
    const auto thrd = PyThread::Create([] {}, "Encl");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rbl = c.rbl();
        ReportCapture cap;
        // Rights come through tpAttrs_ only.
        AttrTable t;
        if (c.rights) t[CTP::_ATTR_KEY_TASK_RIGHTS()] = *c.rights;
        auto p = CTP::CreateProfile({.rbl_ = rbl,
                                     .taskName_ = c.taskName,
                                     .delayedStartMS_ = c.delayed,
                                     .enclHThrd_ = c.bThread ? thrd : nullptr,
                                     .bASEnclHThrd_ = c.bAutoStart,
                                     .tpAttrs_ = &t});
        EXPECT_EQ(p->profileStatus(), c.status);
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        const auto* aa = p->profileAttributes();
        ASSERT_NE(aa, nullptr);
        if (c.status == EStatus::eValid) {
            EXPECT_EQ(p->taskRightsMask(), c.storedRights);
            EXPECT_EQ(p->dtaskName(), c.storedName);
            EXPECT_EQ(p->runnable(), rbl);
            EXPECT_EQ(rbl->bound.lock(), p);
            EXPECT_EQ(p->enclosedPyThread(), c.bThread ? thrd : nullptr);
            EXPECT_EQ(p->isEnclosingPyThread(), c.bThread);
            // With an enclosed thread the delay reads 0; without one a given 1 reads 1 and a
            // missing value reads 0.
            EXPECT_EQ(p->delayedStartTimeSpanMS(), c.bThread ? 0 : c.delayed.value_or(0));
            // The flag has three answers: empty without a thread, false for a thread with no flag
            // given, otherwise the given value.
            EXPECT_EQ(p->isAutoStartEnclHThrdEnabled(),
                      c.bThread ? std::optional<bool>(c.bAutoStart.value_or(false)) : std::nullopt);
        } else if (rbl->bRefuseBind) {
            // The refusal comes after attributes have been written, so unlike the branch below
            // this one makes no claim about them and checks the missing bind alone.
            EXPECT_EQ(rbl->nBinds, 0);
        } else {
            // Nothing of the binding is written.
            EXPECT_EQ(aa->count(CTP::_ATTR_KEY_RUNNABLE()), 0u);
            EXPECT_EQ(aa->count(CTP::_ATTR_KEY_TASK_RIGHTS()), 0u);
            EXPECT_EQ(rbl->nBinds, 0);
        }
        p->CleanUp();
    }
}

TEST(CoreTaskProfile, AutoStartFlagOfAnotherTypeIsRefused) {
    ReportCapture cap;
    const auto thrd = PyThread::Create([] {}, "Encl");
    // The int 1 is not accepted as true; the attribute must hold a bool.
    AttrTable t{{CTP::_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD(), 1}};
    auto p = CTP::CreateProfile({.rbl_ = std::make_shared<FakeRbl>(), .enclHThrd_ = thrd, .tpAttrs_ = &t});
    EXPECT_EQ(p->profileStatus(), EStatus::eInvalid);
    EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::FE_00103});
}

TEST(CoreTaskProfile, StatusGateOfTheSetters) {
    struct Case {
        const char* name;
        bool bFreeze;
        bool bEnclosed;
        std::vector<E> codes;
        EStatus after;
    };
    // The second call meets the state the first one left. On a valid profile the first call gives
    // FE_00310 and invalidates it, so the second gives FE_00311. On a frozen profile SetRunnable
    // likewise invalidates after FE_00309, while SetEnclosedPyThread repeats FE_00309 and leaves
    // the profile frozen.
    const std::vector<Case> cases = {
        {"valid, runnable", false, false, {E::FE_00310, E::FE_00311}, EStatus::eInvalid},
        {"valid, thread", false, true, {E::FE_00310, E::FE_00311}, EStatus::eInvalid},
        {"frozen, runnable", true, false, {E::FE_00309, E::FE_00311}, EStatus::eInvalid},
        {"frozen, thread", true, true, {E::FE_00309, E::FE_00309}, EStatus::eFrozen},
    };
    const auto thrd = PyThread::Create([] {}, "Encl");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rbl = std::make_shared<FakeRbl>();
        auto p = CTP::CreateProfile({.rbl_ = rbl});
        if (c.bFreeze) {
            ASSERT_TRUE(p->Freeze(3, "T"));
        }
        ReportCapture cap;
        // Fresh and unbound, so a bind count of 0 is the work of the status gate and not of the
        // double's own refusal.
        auto other = std::make_shared<FakeRbl>();
        for (int i = 0; i < 2; ++i) {
            const bool res = c.bEnclosed ? p->SetEnclosedPyThread(thrd, other) : p->SetRunnable(other);
            EXPECT_FALSE(res);
        }
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        EXPECT_EQ(p->profileStatus(), c.after);
        EXPECT_EQ(other->nBinds, 0);
        p->CleanUp();
    }
}

TEST(CoreTaskProfile, ResourcesTable) {
    struct Case {
        const char* name;
        bool bXTask, bIntQ, bExtQ, bAuto, bRun;
        std::optional<bool> flag;  // task configuration (XTask) or construction value
        std::optional<std::int64_t> size;
        EStatus status;
        std::vector<E> codes;
        bool bBlocking;
        std::optional<std::int64_t> storedSize;
    };
    // The external queue is non-blocking when it is auto-managed and the runnable has a run
    // executable; otherwise it is blocking. A given flag cannot change this, it has to agree:
    // false on a blocking kind or true on a non-blocking one gives FE_00324. Without a given size
    // an XTask profile stores 200 and a framework profile stores none; a size of -1 gives
    // FE_00111.
    const std::vector<Case> cases = {
        {"fw, both queues, blocking kind", false, true, true, false, false, {}, {}, EStatus::eValid, {}, true, {}},
        {"fw, auto-managed with run: non-blocking",
         false,
         false,
         true,
         true,
         true,
         {},
         {},
         EStatus::eValid,
         {},
         false,
         {}},
        {"fw, auto-managed without run: blocking",
         false,
         false,
         true,
         true,
         false,
         {},
         {},
         EStatus::eValid,
         {},
         true,
         {}},
        {"fw, given size used", false, false, true, false, false, {}, 7, EStatus::eValid, {}, true, 7},
        {"fw, negative size", false, false, true, false, false, {}, -1, EStatus::eInvalid, {E::FE_00111}, false, {}},
        {"fw, flag false on blocking kind",
         false,
         false,
         true,
         false,
         false,
         false,
         {},
         EStatus::eInvalid,
         {E::FE_00324},
         false,
         {}},
        {"fw, flag false on non-blocking kind",
         false,
         false,
         true,
         true,
         true,
         false,
         {},
         EStatus::eValid,
         {},
         false,
         {}},
        {"fw, flag true on non-blocking kind",
         false,
         false,
         true,
         true,
         true,
         true,
         {},
         EStatus::eInvalid,
         {E::FE_00324},
         false,
         {}},
        {"xtask, default size", true, true, true, false, false, true, {}, EStatus::eValid, {}, true, 200},
        {"xtask, blocking config on non-blocking kind",
         true,
         false,
         true,
         true,
         true,
         true,
         {},
         EStatus::eInvalid,
         {E::FE_00324},
         false,
         {}},
        {"xtask, non-blocking config on blocking kind",
         true,
         false,
         true,
         true,
         false,
         false,
         {},
         EStatus::eInvalid,
         {E::FE_00324},
         false,
         {}},
        {"xtask, given size", true, false, true, true, true, false, 9, EStatus::eValid, {}, false, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rbl = c.bXTask ? XTaskRbl() : std::make_shared<FakeRbl>();
        rbl->bIntQ = c.bIntQ;
        rbl->bExtQ = c.bExtQ;
        rbl->bAutoQ = c.bAuto;
        rbl->bRun = c.bRun;
        AttrTable t;
        // The flag reaches the profile in two ways: an XTask brings it in its own configuration,
        // while for a framework runnable it comes in as a construction attribute.
        if (c.bXTask)
            rbl->bExtBlocking = c.flag;
        else if (c.flag)
            t[CTP::_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE()] = *c.flag;
        if (c.size) t[CTP::_ATTR_KEY_EXTERNAL_QUEUE_SIZE()] = *c.size;
        ReportCapture cap;
        auto p = CTP::CreateProfile({.rbl_ = rbl, .tpAttrs_ = &t});
        EXPECT_EQ(p->profileStatus(), c.status);
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        if (c.status == EStatus::eValid) {
            EXPECT_EQ(p->isInternalQueueEnabled(), c.bIntQ);
            ASSERT_TRUE(p->isExternalQueueEnabled());
            EXPECT_EQ(p->isExternalQueueOnSizeBlocking(), c.bBlocking);
            EXPECT_EQ(p->externalQueue()->isBlockingOnQueueSize(), c.bBlocking);
            EXPECT_EQ(p->externalQueueSize(), c.storedSize);
            if (c.storedSize) {
                EXPECT_EQ(p->externalQueue()->capacity(), c.storedSize);
            }
            // A later resources step keeps the queues.
            const auto q = p->externalQueue();
            cap.Clear();
            // SetResources may be called again on a valid profile. It must keep the existing queue
            // object, since others may already hold the pointer and would otherwise use a queue
            // the profile no longer knows.
            EXPECT_TRUE(p->SetResources(ETaskResFlag::eTimer));
            EXPECT_EQ(p->externalQueue(), q);
            EXPECT_TRUE(testsupport::Codes(cap).empty());
        }
        p->CleanUp();
    }
}

TEST(CoreTaskProfile, SetResourcesRefusals) {
    ReportCapture quiet;
    auto frozen = CTP::CreateProfile({.rbl_ = std::make_shared<FakeRbl>()});
    ASSERT_TRUE(frozen->Freeze(1, "T"));
    auto invalid = CTP::CreateProfile({.rbl_ = std::make_shared<FakeRbl>(), .taskName_ = " "});
    ASSERT_EQ(invalid->profileStatus(), EStatus::eInvalid);
    // Opened after the setup, so that the blank name's FE_00034 is not among the codes compared
    // below.
    ReportCapture cap;
    EXPECT_FALSE(frozen->SetResources());
    EXPECT_FALSE(invalid->SetResources());
    // Frozen and invalid profiles get different codes, and both keep their status. SetRunnable
    // differs here, as it turns a frozen profile invalid.
    EXPECT_EQ(testsupport::Codes(cap), (std::vector<E>{E::FE_00315, E::FE_00302}));
    EXPECT_EQ(frozen->profileStatus(), EStatus::eFrozen);
    EXPECT_EQ(invalid->profileStatus(), EStatus::eInvalid);
}

TEST(CoreTaskProfile, StartArguments) {
    ReportCapture cap;
    const Value args = Value::array({1, "a"});
    const Value kwargs = Value::object({{"k", 2}});
    auto p = CTP::CreateProfile({.rbl_ = std::make_shared<FakeRbl>(), .args_ = args, .kwargs_ = kwargs});
    ASSERT_TRUE(p->isValid());
    EXPECT_EQ(p->args(), args);
    EXPECT_EQ(p->kwargs(), kwargs);
    // Arguments can be set once. Since CreateProfile already stored some, this gives FE_00305 and
    // invalidates the profile, so the SetKwargs call below meets a profile that is no longer
    // valid.
    EXPECT_FALSE(p->SetArgs(Value::array({3})));
    EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::FE_00305});
    EXPECT_EQ(p->profileStatus(), EStatus::eInvalid);
    cap.Clear();
    EXPECT_FALSE(p->SetKwargs(Value::object()));
    EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::FE_00307});

    for (const auto& c : prftestsupport::StartArgsCases()) {
        SCOPED_TRACE(c.name);
        // A new profile per case, because a refused value invalidates the profile and would spoil
        // the next case.
        auto q = CTP::CreateProfile({.rbl_ = std::make_shared<FakeRbl>()});
        EXPECT_EQ(c.bKw ? q->SetKwargs(c.v) : q->SetArgs(c.v), c.bOk);
        EXPECT_EQ(q->isValid(), c.bOk);
        q->CleanUp();
    }
    auto f = CTP::CreateProfile({.rbl_ = std::make_shared<FakeRbl>()});
    ASSERT_TRUE(f->Freeze(1, "T"));
    cap.Clear();
    EXPECT_FALSE(f->SetArgs(Value::array()));
    EXPECT_FALSE(f->SetKwargs(Value::object()));
    // On a frozen profile both attempts are refused with codes of their own and the status stays
    // frozen, whereas setting arguments twice before freezing invalidates the profile.
    EXPECT_EQ(testsupport::Codes(cap), (std::vector<E>{E::FE_00303, E::FE_00306}));
    EXPECT_TRUE(f->isFrozen());
}

TEST(CoreTaskProfile, FreezeTable) {
    struct Case {
        const char* name;
        std::optional<std::string> ctorName;
        int before;  // 0 valid, 1 frozen, 2 invalid, 3 cleaned up
        std::optional<std::string> tskName;
        bool res;
        std::vector<E> codes;
        std::size_t nWarnings;
        std::optional<EStatus> after;
    };
    // The name has to come with the Freeze call. "Old" from construction is no substitute: without
    // a name FE_00299 is reported and the profile becomes invalid, and with "T1" the old name is
    // replaced. Both cases warn about it. A refused call on an already frozen profile leaves it
    // frozen.
    const std::vector<Case> cases = {
        {"name given", {}, 0, "T1", true, {}, 0, EStatus::eFrozen},
        {"name replaces the built one", "Old", 0, "T1", true, {}, 1, EStatus::eFrozen},
        {"no name", {}, 0, {}, false, {E::FE_00299}, 0, EStatus::eInvalid},
        {"no name, built name warned", "Old", 0, {}, false, {E::FE_00299}, 1, EStatus::eInvalid},
        {"frozen", {}, 1, "T2", false, {E::FE_00296}, 0, EStatus::eFrozen},
        {"invalid", {}, 2, "T2", false, {E::FE_00297}, 0, EStatus::eInvalid},
        {"cleaned up", {}, 3, "T2", false, {E::FE_00297}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = CTP::CreateProfile({.rbl_ = std::make_shared<FakeRbl>(), .taskName_ = c.ctorName});
        if (c.before == 1) {
            ASSERT_TRUE(p->Freeze(5, "T1"));
        }
        // Forces the status directly; the profile is otherwise complete, so the refusal rests on
        // the status alone.
        if (c.before == 2) p->SetProfileStatus(EStatus::eInvalid);
        if (c.before == 3) p->CleanUp();
        ReportCapture cap;
        EXPECT_EQ(p->Freeze(5, c.tskName), c.res);
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        std::size_t nWarn = 0;
        // The warnings carry no code, so they are found by the construction name in their text.
        // The check of ctorName must come before its dereference, as there are rows without one.
        for (const auto& r : cap.Records())
            if (r.msg && c.ctorName && r.msg->find(*c.ctorName) != std::string::npos) ++nWarn;
        EXPECT_EQ(nWarn, c.nWarnings);
        EXPECT_EQ(p->profileStatus(), c.after);
        if (c.res) {
            EXPECT_EQ(p->dtaskUID(), 5);
            EXPECT_EQ(p->dtaskName(), c.tskName);
            // No arguments were given, so a frozen profile reads them as an empty array and an
            // empty object instead of no value.
            EXPECT_EQ(p->args(), Value::array());
            EXPECT_EQ(p->kwargs(), Value::object());
        }
        p->CleanUp();
    }
}

TEST(CoreTaskProfile, QueriesOfProfilesNotValid) {
    ReportCapture quiet;
    const auto thrd = PyThread::Create([] {}, "Encl");
    auto rbl = std::make_shared<FakeRbl>();
    rbl->bIntQ = rbl->bExtQ = true;
    auto invalid = CTP::CreateProfile({.rbl_ = rbl, .enclHThrd_ = thrd});
    // Built complete with thread, queues and runnable, then made invalid by a Freeze without a
    // name. The empty answers below therefore come from the status, not from missing data.
    ASSERT_TRUE(invalid->Freeze(2, {}) == false);
    auto cleaned = CTP::CreateProfile({.rbl_ = std::make_shared<FakeRbl>(), .enclHThrd_ = thrd});
    cleaned->CleanUp();
    for (const auto& p : {invalid, cleaned}) {
        EXPECT_FALSE(p->isValid());
        EXPECT_FALSE(p->isEnclosingPyThread());
        EXPECT_FALSE(p->isEnclosingStartupThread());
        EXPECT_EQ(p->isAutoStartEnclHThrdEnabled(), std::nullopt);
        EXPECT_FALSE(p->isExternalQueueEnabled());
        EXPECT_FALSE(p->isInternalQueueEnabled());
        EXPECT_FALSE(p->isExternalQueueOnSizeBlocking());
        EXPECT_EQ(p->dtaskUID(), std::nullopt);
        EXPECT_EQ(p->dtaskName(), std::nullopt);
        EXPECT_EQ(p->taskRightsMask(), std::nullopt);
        EXPECT_EQ(p->runnable(), nullptr);
        EXPECT_EQ(p->delayedStartTimeSpanMS(), 0);
        EXPECT_EQ(p->enclosedPyThread(), nullptr);
        EXPECT_EQ(p->args(), std::nullopt);
        EXPECT_FALSE(p->timerResource().has_value());
        EXPECT_FALSE(p->timerProfile().has_value());
        // The value form keeps unknown apart from false by answering empty; the bool form below
        // folds both into false.
        EXPECT_EQ(p->isDrivingXTaskTaskProfileValue(), std::nullopt);
        EXPECT_FALSE(p->isDrivingXTaskTaskProfile());
    }
    invalid->CleanUp();
}

TEST(CoreTaskProfile, CleanUpReleasesTheQueuesItMade) {
    struct Case {
        const char* name;
        bool bRefuseBind;
    };
    for (const auto& c : {Case{"bound", false}, Case{"bind refused", true}}) {
        SCOPED_TRACE(c.name);
        auto rbl = std::make_shared<FakeRbl>();
        rbl->bIntQ = rbl->bExtQ = true;
        rbl->bRefuseBind = c.bRefuseBind;
        auto p = CTP::CreateProfile({.rbl_ = rbl, .args_ = Value::array({1})});
        EXPECT_EQ(p->isValid(), !c.bRefuseBind);
        // Reach the queues with the status ignored: a refused profile still owns them.
        std::vector<std::shared_ptr<FwFifo>> qs;
        // The pointer form of any_cast answers null for attributes of another type instead of
        // throwing, so the whole table can be scanned. The copies in qs keep the queues alive
        // after CleanUp, which is needed to ask them whether they were cleaned up.
        for (const auto& [k, v] : *p->profileAttributes())
            if (const auto* f = std::any_cast<std::shared_ptr<FwFifo>>(&v)) qs.push_back(*f);
        ASSERT_EQ(qs.size(), 2u);
        p->CleanUp();
        for (const auto& f : qs) EXPECT_TRUE(f->isCleanedUp());
        EXPECT_EQ(p->profileStatus(), std::nullopt);
        EXPECT_EQ(p->profileAttributes(), nullptr);
    }
}

TEST(CoreTaskProfile, DrivingXTaskAndText) {
    auto x = CTP::CreateProfile({.rbl_ = XTaskRbl()});
    auto f = CTP::CreateProfile({.rbl_ = std::make_shared<FakeRbl>()});
    EXPECT_EQ(x->isDrivingXTaskTaskProfileValue(), true);
    EXPECT_TRUE(x->isDrivingXTaskTaskProfile());
    EXPECT_EQ(f->isDrivingXTaskTaskProfileValue(), false);
    EXPECT_EQ(f->ToString(), "CoreTaskProfile");
}

TEST(CoreTaskProfile, QueriesDuringCleanUpSeeValidOrNotValidAnswers) {
    prftestsupport::RaceQueriesWithCleanUp<CTP>(
        [](int) {
            auto rbl = std::make_shared<FakeRbl>();
            rbl->bIntQ = rbl->bExtQ = true;
            return CTP::CreateProfile({.rbl_ = rbl, .taskName_ = "W"});
        },
        [](const CTP& p_) {
            const auto n = p_.dtaskName();
            // The copy of the shared pointer keeps the queue object alive in the reader even if
            // the clean-up drops it at the same moment.
            const auto q = p_.externalQueue();
            (void)p_.isExternalQueueOnSizeBlocking();
            (void)q;
            // Either no name or "W" is right; a different value would be a mixed state seen during
            // clean-up.
            return !(n.has_value() && *n != "W");
        },
        [](const CTP& p_) { EXPECT_EQ(p_.dtaskName(), std::nullopt); });
}

}  // namespace
}  // namespace trte
