#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp.hpp"

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/msgtestsupport.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmessageimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgheaderimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/fwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"
#include "trteg/rfwg/gwimplad.hpp"
#include "svcdisp_fixture.hpp"

namespace trte {
namespace {

using namespace svcdisptest;

// ---------------------------------------------------------------------------
// Construction, registration, entry
// ---------------------------------------------------------------------------

TEST_F(SvcDispTest, SingletonAndPublication) {
    EXPECT_EQ(SvcDispatcher::_GetInstance(), nullptr);
    auto s = SvcDispatcher::_GetInstance(true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SvcDispatcher::_GetInstance(true), s);
    EXPECT_EQ(AbsRunnable::_FwDispRbl(), s);
    EXPECT_EQ(AbsRunnable::ARBackLogItem::_FwDispInst(), s);
    EXPECT_TRUE(s->_isSelfManagingInternalQueue());
    EXPECT_EQ(s->_xcard()->runPhaseFreqMS(), SvcDispatcher::kFreqMS);
    {
        ReportCapture cap;
        EXPECT_EQ(TestDisp::Make(), nullptr);
        EXPECT_TRUE(cap.Has(E::VFE_00061));
    }
    // Not running: no registrations, the text reports 0.
    auto a = std::make_shared<Agent>(1006);
    EXPECT_FALSE(s->_RegisterAgentDispatchFilter(DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = 1006}), a));
    EXPECT_EQ(s->_numRegisterations(), 0);
    const auto txt = s->_ToString();
    ASSERT_TRUE(txt.has_value());
    EXPECT_NE(txt->find(", registrations: 0"), std::string::npos);
    s->CleanUp();
    EXPECT_EQ(s->_ToString(), std::nullopt);
    EXPECT_EQ(SvcDispatcher::_GetInstance(), nullptr);
}

TEST_F(SvcDispTest, RegistrationRules) {
    MakeDisp();
    auto a = std::make_shared<Agent>(1006);
    auto f = DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = 1006});
    auto dead = DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = 1007});
    dead->CleanUp();
    EXPECT_TRUE(d->_RegisterAgentDispatchFilter(f, a));
    EXPECT_FALSE(d->_RegisterAgentDispatchFilter(f, a));  // the registry refuses a duplicate
    EXPECT_FALSE(d->_RegisterAgentDispatchFilter(dead, a));
    EXPECT_FALSE(d->_RegisterAgentDispatchFilter(nullptr, a));
    EXPECT_EQ(d->_numRegisterations(), 1);
    EXPECT_NE(d->_ToString()->find(", registrations: 1"), std::string::npos);
    // Cease mode still accepts registrations; the services' stop does not.
    d->cease = true;
    EXPECT_TRUE(d->_DeregisterAgentDispatchFilter(f, a));
    EXPECT_TRUE(d->_RegisterAgentDispatchFilter(f, a));
    d->cease = false;
    d->_fwSSM()->_HMDrsBB(false);
    EXPECT_FALSE(d->_DeregisterAgentDispatchFilter(f, a));
    EXPECT_EQ(d->_numRegisterations(), 0);
}

TEST_F(SvcDispTest, EntryRefusals) {
    MakeDisp();
    AddAgent(1006);
    auto cleaned = Msg();
    cleaned->CleanUp();
    struct Case {
        const char* name;
        std::function<void(SvcDispTest&)> set;
        std::shared_ptr<IFwMesg> msg;
        std::optional<E> code;
    };
    const std::vector<Case> cases = {
        {"messaging disabled", [](SvcDispTest& t_) { t_.cfg->bNoMsg = true; }, Msg(), std::nullopt},
        {"not running", [](SvcDispTest& t_) { t_.d->running = false; }, Msg(), E::VFE_00063},
        {"cease mode", [](SvcDispTest& t_) { t_.d->cease = true; }, Msg(), E::VFE_00063},
        {"message cleaned up", [](SvcDispTest&) {}, cleaned, E::VFE_00064},
        {"no message", [](SvcDispTest&) {}, nullptr, E::VFE_00064},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(*this);
        FwSubsysShare::_DepInjection(EDepInjCmd::eDeInject);
        FwSubsysShare::_DepInjection(EDepInjCmd::eInject);
        ReportCapture cap;
        EXPECT_FALSE(d->_DispatchMessage(c.msg));
        if (c.code) {
            EXPECT_TRUE(cap.Has(*c.code));
        } else {
            EXPECT_FALSE(cap.Has(E::VFE_00063));
            EXPECT_FALSE(cap.Has(E::VFE_00064));
        }
        EXPECT_EQ(agents[0]->NumPushes(), 0u);
        cfg->bNoMsg = false;
        d->running = true;
        d->cease = false;
    }
    FwSubsysShare::_DepInjection(EDepInjCmd::eDeInject);
    FwSubsysShare::_DepInjection(EDepInjCmd::eInject);
    {
        SCOPED_TRACE("services' stop begun");
        d->_fwSSM()->_HMDrsBB(false);
        ReportCapture cap;
        EXPECT_FALSE(d->_DispatchMessage(Msg()));
        EXPECT_TRUE(cap.Has(E::VFE_00063));
    }
}

// An API message is judged by one read of its header: a cleaned-up or
// internal one is refused, a valid one goes to the receivers its header
// selects, each push told that it is an API message.
TEST_F(SvcDispTest, ApiMessagesAreJudgedAndRoutedByTheirHeader) {
    MakeDisp();
    AddAgent(1006);
    const auto api = [](MsgID rcv_, MsgID snd_, bool bInternal_, bool bCleanUp_) {
        auto h = XMsgHeaderImpl::Create(tavrinrte::api::EXmsgPredefinedID::DontCare, 7, rcv_, snd_, bInternal_);
        EXPECT_NE(h, nullptr);
        auto m = h ? XMessageImpl::Create(31, h) : nullptr;
        EXPECT_NE(m, nullptr);
        if (m && bCleanUp_) m->CleanUp();
        return m;
    };
    struct Case {
        const char* name;
        std::shared_ptr<XMessageImpl> msg;
        bool bResult;
        std::size_t pushes;
        std::optional<E> code;
    };
    const std::vector<Case> cases = {
        {"delivered", api(1006, 1005, false, false), true, 1, std::nullopt},
        {"no receiver registered", api(1005, 1005, false, false), false, 0, std::nullopt},
        {"cleaned up", api(1006, 1005, false, true), false, 0, E::VFE_00064},
        {"internal", api(1005, 1005, true, false), false, 0, E::VFE_00064},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.msg, nullptr);
        const auto before = agents[0]->NumPushes();
        ReportCapture cap;
        EXPECT_EQ(d->_DispatchMessage(c.msg), c.bResult);
        EXPECT_EQ(agents[0]->NumPushes() - before, c.pushes);
        if (c.code) {
            EXPECT_TRUE(cap.Has(*c.code));
        } else {
            EXPECT_FALSE(cap.Has(E::VFE_00064));
        }
        if (c.pushes == 1) {
            const auto& p = agents[0]->pushes.back();
            EXPECT_EQ(p.args.bXMsg_, std::optional<bool>(true));
            ASSERT_NE(p.dump, nullptr);
            EXPECT_NE(p.dump, p.msg);
            EXPECT_TRUE(p.dump->isTavMsg());
            EXPECT_EQ(p.dump->uniqueID(), 31);
            p.dump->CleanUp();
        }
        c.msg->CleanUp();
    }
}

// A send's record spares the checks it proved only for its own inter-task
// message; the dispatcher's own state is checked whatever it says.
TEST_F(SvcDispTest, SendRecordSparesOnlyTheChecksOfItsOwnInterTaskMessage) {
    MakeDisp();
    AddAgent(1006);
    const auto of = [](const std::shared_ptr<FwMesg>& m_, bool bInternal_ = false) {
        return MsgSendCheck{.msg = static_cast<const IFwMesg*>(m_.get()), .bInternal = bInternal_};
    };
    auto cleaned = Msg();
    cleaned->CleanUp();
    const auto valid = Msg();
    struct Case {
        const char* name;
        std::shared_ptr<FwMesg> msg;
        MsgSendCheck chk;
        bool bRunning;
        bool bResult;
        std::optional<E> code;
    };
    const std::vector<Case> cases = {
        {"its own message", valid, of(valid), true, true, std::nullopt},
        {"another message", cleaned, of(valid), true, false, E::VFE_00064},
        {"an intra-task send", cleaned, of(cleaned, true), true, false, E::VFE_00064},
        {"dispatcher not running", valid, of(valid), false, false, E::VFE_00063},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d->running = c.bRunning;
        const auto before = agents[0]->NumPushes();
        ReportCapture cap;
        EXPECT_EQ(d->_DispatchMessage(c.msg, &c.chk), c.bResult);
        EXPECT_EQ(agents[0]->NumPushes() - before, c.bResult ? 1u : 0u);
        if (c.code) {
            EXPECT_TRUE(cap.Has(*c.code));
        } else {
            EXPECT_FALSE(cap.Has(E::VFE_00063));
            EXPECT_FALSE(cap.Has(E::VFE_00064));
        }
        d->running = true;
    }
}

// ---------------------------------------------------------------------------
// Restoration
// ---------------------------------------------------------------------------

TEST(SvcDispRestore, Table) {
    MsgEnvGuard env;
    auto fm = FwMesg::CreateMessage(P::ePDontCare, 1006);
    ASSERT_NE(fm, nullptr);
    auto hdr = XMsgHeaderImpl::Create(tavrinrte::api::EXmsgPredefinedID::DontCare, 7, 1006, MsgID(1005));
    ASSERT_NE(hdr, nullptr);
    auto xm = XMessageImpl::Create(5, hdr);
    ASSERT_NE(xm, nullptr);
    // A dump per case: the rebuilt message is the dump itself.
    const auto fdump = [&fm] { return FwMesg::DumpFwMsg(fm.get()); };
    const auto xdump = [&xm] { return xm->_LocalDump(); };
    const auto nodump = [] { return MsgDump(); };
    const auto cleaned = [](std::function<MsgDump()> f_) {
        return [f_] {
            auto d = f_();
            if (d) d->CleanUp();
            return d;
        };
    };
    auto obj = Payload({{"k", 1}}, true);
    auto good = Payload({{"c", 2}});

    int calls = 0;
    auto cb = [&](std::function<std::any()> f_) {
        return std::make_shared<FwInvocable>([&calls, f_](const std::vector<std::uint8_t>&) {
            ++calls;
            return f_();
        });
    };
    auto raising = cb([]() -> std::any { throw std::runtime_error("boom"); });
    auto none = cb([]() -> std::any { return std::shared_ptr<tavrinrte::api::IPayload>(); });
    auto valid = cb([good]() -> std::any { return std::shared_ptr<tavrinrte::api::IPayload>(good); });

    auto pa = [](std::optional<SvcDispatcher::ByteString> d_, std::optional<bool> bC_,
                 std::shared_ptr<FwInvocable> cb_, std::shared_ptr<tavrinrte::api::IPayload> o_) {
        PushMessageArgs a;
        a.pldDump_ = std::move(d_);
        a.bCustomPL_ = bC_;
        a.customDesCB_ = std::move(cb_);
        a.pldObj_ = std::move(o_);
        return a;
    };
    const SvcDispatcher::ByteString one{1};
    struct Case {
        const char* name;
        bool bX;
        std::function<MsgDump()> dump;
        PushMessageArgs pa;
        bool bMsg;
        std::optional<E> code;
        std::shared_ptr<tavrinrte::api::IPayload> payload;
    };
    const std::vector<Case> cases = {
        {"framework message", false, fdump, {}, true, std::nullopt, nullptr},
        {"API message", true, xdump, {}, true, std::nullopt, nullptr},
        {"unused callback without payload dump", false, fdump, pa({}, true, raising, nullptr), true,
         std::nullopt, nullptr},
        {"payload object handed on unchanged", false, fdump, pa({}, false, nullptr, obj), true, std::nullopt,
         obj},
        {"custom deserialiser raises", false, fdump, pa(one, true, raising, nullptr),
         false, E::UE_00056, nullptr},
        {"custom flag without deserialiser", false, fdump, pa(one, true, nullptr, nullptr),
         false, E::UE_00056, nullptr},
        {"custom deserialiser gives none", false, fdump, pa(one, true, none, nullptr),
         false, E::UE_00057, nullptr},
        {"custom payload rebuilt", false, fdump, pa(one, true, valid, nullptr),
         true, std::nullopt, good},
        {"no dump", false, nodump, {}, false, E::UE_00058, nullptr},
        {"framework dump read as API message", true, fdump, {}, false, E::UE_00058, nullptr},
        {"API dump read as framework message", false, xdump, {}, false, E::UE_00058, nullptr},
        {"cleaned-up API dump", true, cleaned(xdump), {}, false, E::UE_00058, nullptr},
        {"cleaned-up framework dump", false, cleaned(fdump), {}, false, E::UE_00058, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture cap;
        const auto dump = c.dump();
        auto m = SvcDispatcher::_RebuildMsg(c.bX, 9, dump, c.pa);
        EXPECT_EQ(m != nullptr, c.bMsg);
        if (m) {
            EXPECT_EQ(m, dump);
        }
        if (c.code) {
            EXPECT_TRUE(cap.Has(*c.code));
        }
        if (m && c.payload) {
            EXPECT_EQ(m->payload(), c.payload);
        }
        if (m) m->CleanUp();
    }
    EXPECT_EQ(calls, 3);  // never for a payload dump that is absent or without deserialiser
    // Every dump is a message of its own with the original's values.
    auto m1 = SvcDispatcher::_RebuildMsg(false, 9, fdump());
    auto m2 = SvcDispatcher::_RebuildMsg(false, 9, fdump());
    ASSERT_NE(m1, nullptr);
    EXPECT_NE(m1, m2);
    EXPECT_NE(m1, fm);
    EXPECT_EQ(*FwMesg::SerializeFwMsg(m1.get()), *FwMesg::SerializeFwMsg(fm.get()));
}

// ---------------------------------------------------------------------------
// Routing
// ---------------------------------------------------------------------------

TEST_F(SvcDispTest, RoutingTable) {
    struct Case {
        const char* name;
        std::vector<X> scriptA;  // answers of the receiver 1006
        bool bOperatingA;
        bool bPendingA;   // 1006 already has deliveries waiting
        bool bResult;
        std::size_t pushesA;
        std::int64_t backLog;
        std::optional<E> code;
    };
    const std::vector<Case> cases = {
        {"delivered", {}, true, false, true, 1, 0, std::nullopt},
        {"NOK is back-logged", {X::NOK()}, true, false, true, 1, 1, std::nullopt},
        {"abort", {X::Abort()}, true, false, false, 1, 0, E::UE_00152},
        {"agent not operating", {}, false, false, false, 0, 0, E::UE_00151},
        {"pending: queued behind the waiting ones", {}, true, true, true, 0, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDisp();
        auto a = AddAgent(1006);
        a->operating = c.bOperatingA;
        if (c.bPendingA) {
            // An earlier message waits in the back-log.
            a->script.push_front(X::NOK());
            ASSERT_TRUE(d->_DispatchMessage(Msg()));
            ASSERT_FALSE(d->_pendingTasks().empty());
            a->pushes.clear();
        }
        a->script.insert(a->script.end(), c.scriptA.begin(), c.scriptA.end());
        const auto before = d->_backLogSize();
        ReportCapture cap;
        auto m = Msg();
        EXPECT_EQ(d->_DispatchMessage(m), c.bResult);
        EXPECT_EQ(a->NumPushes(), c.pushesA);
        EXPECT_EQ(d->_backLogSize() - before, c.backLog);
        if (c.code) {
            EXPECT_TRUE(cap.Has(*c.code));
        }
        if (c.backLog) {
            EXPECT_EQ(d->_pendingTasks(), (std::vector<std::int64_t>{1006}));
        }
        if (a->NumPushes()) {
            const auto& p = a->pushes.back();
            ASSERT_NE(p.dump, nullptr);
            EXPECT_NE(p.dump, m);
            EXPECT_EQ(*FwMesg::SerializeFwMsg(p.dump.get()), *FwMesg::SerializeFwMsg(m.get()));
            EXPECT_EQ(p.args.pldDump_, std::nullopt);
            EXPECT_EQ(p.args.bCustomPL_, std::nullopt);
            EXPECT_EQ(p.args.pldObj_, nullptr);
        }
        d->CleanUp();
        d.reset();
        agents.clear();
    }
}

// A message with more targets than a send has room for in place reaches each
// once, in the order of registration, send after send.
TEST_F(SvcDispTest, ManyTargetsAreEachReachedOnceInRegistrationOrder) {
    MakeDisp();
    std::vector<std::shared_ptr<Agent>> rcv{AddAgent(1006)};
    for (std::int64_t tid = 1011; tid < 1019; ++tid) {
        env.tm->byID[tid] = testsupport::FakeTaskMngr::Identity(tid, true, false);
        auto a = std::make_shared<Agent>(tid);
        ASSERT_TRUE(
            d->_RegisterAgentDispatchFilter(DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = 1006}), a));
        rcv.push_back(a);
    }
    std::vector<std::int64_t> order, want;
    for (const auto& a : rcv) a->onPush = [&order, t = a->tid] { order.push_back(t); };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(d->_DispatchMessage(Msg()));
        for (const auto& a : rcv) want.push_back(a->tid);
    }
    EXPECT_EQ(order, want);
    EXPECT_EQ(d->_backLogSize(), 0);
}

// Receivers whose queues stay full and that take nothing keep their shares
// of the back-log, which together fill it: a send to them answers false
// while a receiver with room still gets its messages. A broadcast waits for
// them (answers false) until they count as stalled, nine cycles on; then it
// goes on without them, named, and nothing that waits for them is given up.
TEST_F(SvcDispTest, StalledReceiver) {
    env.tm->byID[1008] = testsupport::FakeTaskMngr::Identity(1008, true, false);
    MakeDisp();
    auto a = AddAgent(1006), b = AddAgent(1007), c = AddAgent(1008);
    auto bc = [] { return FwMesg::CreateMessage(P::ePDontCare, P::ePXTaskBroadcast, 7); };
    std::vector<std::vector<std::int64_t>> sent(2);
    for (std::size_t k = 0; k < 2; ++k) {
        auto& s = k == 0 ? *a : *c;
        s.script.push_back(X::NOK());
        s.room = false;
        for (std::int64_t i = 0; i < SvcDispatcher::kBackLogShare; ++i) {
            auto m = Msg(MsgID(s.tid));
            ASSERT_TRUE(d->_DispatchMessage(m)) << i;
            sent[k].push_back(*m->uniqueID());
        }
    }
    ASSERT_EQ(d->_backLogSize(), 2 * SvcDispatcher::kBackLogShare);
    ReportCapture cap;
    EXPECT_FALSE(d->_DispatchMessage(Msg(1006)));
    EXPECT_EQ(ReportsWith(cap, "The tasks 1006 have their share of the dispatch back-log (100 entries) full"), 1u);
    for (int k = 1; k < SvcDispatcher::kIRRESP_THRESHOLD; ++k) {
        EXPECT_TRUE(d->_RunExecutable());
        EXPECT_FALSE(d->_DispatchMessage(bc())) << k;
    }
    EXPECT_EQ(b->NumPushes(), 0u);
    EXPECT_TRUE(d->_RunExecutable());
    EXPECT_EQ(ReportsWith(cap, "Delivery retry threshold 9 reached for the agent of task 1006."), 1u);
    EXPECT_EQ(ReportsWith(cap, "Delivery retry threshold 9 reached for the agent of task 1008."), 1u);
    auto m = bc();
    EXPECT_TRUE(d->_DispatchMessage(m));
    EXPECT_EQ(b->uids, (std::vector<std::int64_t>{*m->uniqueID()}));
    EXPECT_EQ(ReportsWith(cap, "do not take message"), 1u);
    EXPECT_EQ(ReportsWith(cap, UidPart(m)), 1u);
    EXPECT_FALSE(d->_DispatchMessage(Msg(1008)));  // still no room in its share
    EXPECT_EQ(d->_backLogSize(), 2 * SvcDispatcher::kBackLogShare);
    EXPECT_EQ(a->NumPushes() + c->NumPushes(), 2u);
    // Once they have room they take all that waited, in order.
    a->room = c->room = true;
    EXPECT_TRUE(d->_RunExecutable());
    EXPECT_EQ(a->uids, sent[0]);
    EXPECT_EQ(c->uids, sent[1]);
    EXPECT_EQ(d->_backLogSize(), 0);
    auto m2 = bc();
    EXPECT_TRUE(d->_DispatchMessage(m2));
    for (const auto& r : {a, b, c}) EXPECT_EQ(r->uids.back(), *m2->uniqueID());
}

TEST_F(SvcDispTest, RegistryAnswers) {
    MakeDisp();
    auto a = AddAgent(1006);
    {
        SCOPED_TRACE("no filter selects the message");
        auto other = std::make_shared<Agent>(1006);
        ASSERT_TRUE(d->_RegisterAgentDispatchFilter(
            DispatchFilter::CreateDispatchFilter({.labelID_ = 8, .receiverID_ = 1006}), other));
        ASSERT_TRUE(d->_DeregisterAgentDispatchFilter(DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = 1006}), a));
        ReportCapture cap;
        EXPECT_FALSE(d->_DispatchMessage(FwMesg::CreateMessage(P::ePDontCare, 1006, 7)));
        ASSERT_TRUE(d->_RegisterAgentDispatchFilter(DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = 1006}), a));
        EXPECT_TRUE(testsupport::Codes(cap).empty());
    }
    {
        SCOPED_TRACE("two receivers of one broadcast, sender left out");
        auto b = AddAgent(1007);
        auto self = AddAgent(1005);  // the sender's own task
        auto fw = AddAgent(1010, true);
        auto m = FwMesg::CreateMessage(P::ePDontCare, P::ePXTaskBroadcast, 7);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(d->_DispatchMessage(m));
        EXPECT_EQ(a->NumPushes(), 1u);
        EXPECT_EQ(b->NumPushes(), 1u);
        EXPECT_EQ(self->NumPushes(), 0u);
        EXPECT_EQ(fw->NumPushes(), 0u);
        // Each receiver its own message, with the same values.
        EXPECT_NE(a->pushes[0].dump, b->pushes[0].dump);
        EXPECT_EQ(*FwMesg::SerializeFwMsg(a->pushes[0].dump.get()), *FwMesg::SerializeFwMsg(b->pushes[0].dump.get()));
        auto g = FwMesg::CreateMessage(P::ePDontCare, P::ePGlobalBroadcast, 7);
        EXPECT_TRUE(d->_DispatchMessage(g));
        EXPECT_EQ(fw->NumPushes(), 1u);
        EXPECT_EQ(self->NumPushes(), 0u);
    }
}

// A target the cycle drops (its agent no longer operating) is no longer
// selected: a send to it finds no target, as the registry answers now.
TEST_F(SvcDispTest, TargetsTheCycleDropsAreNoLongerSelected) {
    MakeDisp();
    auto a = AddAgent(1006);
    a->operating = false;
    (void)d->_RunExecutable();
    EXPECT_EQ(d->_numRegisterations(), 0);
    ReportCapture cap;
    EXPECT_FALSE(d->_DispatchMessage(Msg()));
    EXPECT_TRUE(testsupport::Codes(cap).empty());
    EXPECT_EQ(a->NumPushes(), 0u);
}

// Registrations and sends on other threads: a filter registered (answered
// true) takes the next send that it selects, one deregistered takes none,
// and the sends of other receivers keep their targets meanwhile.
TEST_F(SvcDispTest, RegistrationsBesideSendsKeepEachSendsTargets) {
    env.tm->byID[1008] = testsupport::FakeTaskMngr::Identity(1008, true, false);
    MakeDisp();
    auto a = AddAgent(1006);
    auto c = std::make_shared<Agent>(1008);
    constexpr int kRounds = 300;
    std::atomic<int> nRefusedA{0};
    int nTakenC = 0, nAfterDeregC = 0;
    // Messages are made on this thread, the one the message set-up is for.
    std::vector<std::shared_ptr<FwMesg>> toA;
    for (int k = 0; k < kRounds; ++k) toA.push_back(Msg(1006));
    testsupport::RunWithTimeLimit(60s, [&] {
        std::thread sender([&] {
            for (const auto& m : toA) nRefusedA += d->_DispatchMessage(m) ? 0 : 1;
        });
        for (int k = 0; k < kRounds; ++k) {
            auto f = DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = 1008});
            ASSERT_TRUE(d->_RegisterAgentDispatchFilter(f, c));
            nTakenC += d->_DispatchMessage(Msg(1008)) ? 1 : 0;
            ASSERT_TRUE(d->_DeregisterAgentDispatchFilter(f, c));
            nAfterDeregC += d->_DispatchMessage(Msg(1008)) ? 1 : 0;
        }
        sender.join();
    });
    EXPECT_EQ(nRefusedA.load(), 0);
    EXPECT_EQ(a->NumPushes(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(nTakenC, kRounds);
    EXPECT_EQ(nAfterDeregC, 0);
    EXPECT_EQ(c->NumPushes(), static_cast<std::size_t>(kRounds));
}

// The restorer read on every send and every message taken is the dispatcher
// set last, also while dispatchers are replaced and the earlier ones go.
TEST_F(SvcDispTest, RestorerReadIsTheDispatcherSetLast) {
    auto s = SvcDispatcher::_GetInstance(true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(AbsRunnable::ARBackLogItem::_FwDispInst(), s);
    std::atomic<bool> stop{false};
    std::atomic<int> nNone{0};
    testsupport::RunWithTimeLimit(60s, [&] {
        std::thread reader([&] {
            while (!stop) nNone += AbsRunnable::ARBackLogItem::_FwDispInst() ? 0 : 1;
        });
        for (int k = 0; k < 50; ++k) {
            s->CleanUp();
            auto next = SvcDispatcher::_GetInstance(true);
            ASSERT_NE(next, nullptr);
            // The one before is released here; the next read names the new one.
            s = std::move(next);
            EXPECT_EQ(AbsRunnable::ARBackLogItem::_FwDispInst(), s);
        }
        stop = true;
        reader.join();
    });
    EXPECT_EQ(nNone.load(), 0);
    s->CleanUp();
}

// A dispatcher replaced keeps no memory once it is released: a program that
// starts its framework again and again does not grow by one each time.
TEST_F(SvcDispTest, ReplacedDispatchersLeaveNoMemoryBehind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator keeps no malloc statistics";
#else
    auto s = SvcDispatcher::_GetInstance(true);
    ASSERT_NE(s, nullptr);
    const auto cycle = [&s] {
        s->CleanUp();
        auto next = SvcDispatcher::_GetInstance(true);
        ASSERT_NE(next, nullptr);
        s = std::move(next);
    };
    for (int k = 0; k < 20; ++k) cycle();  // caches and slot lists settle
    constexpr int kCycles = 400;
    const auto before = ::mallinfo2().uordblks;
    for (int k = 0; k < kCycles; ++k) cycle();
    const auto after = ::mallinfo2().uordblks;
    const std::size_t grown = after > before ? after - before : 0;
    // Far less than one dispatcher object a cycle.
    EXPECT_LT(grown, kCycles * sizeof(SvcDispatcher) / 4) << grown / kCycles << " bytes a cycle";
    s->CleanUp();
#endif
}

// A payload that runs a step of the test when the dispatcher first asks it
// how it is carried: after the entry's checks, before any lock of the routing.
struct HookPayload : MsgPayload {
    using MsgPayload::MsgPayload;
    mutable std::function<void()> hook;
    std::optional<bool> isMarshalingRequired() const override {
        if (auto h = std::exchange(hook, nullptr)) h();
        return MsgPayload::isMarshalingRequired();
    }
};

// The stop's last cycle gives the back-log up; a send whose routing comes
// after it puts nothing into the back-log, which no cycle serves any more.
TEST_F(SvcDispTest, ASendRoutedAfterTheStopsGiveUpBackLogsNothing) {
    MakeDisp();
    auto a = AddAgent(1006);
    a->script.push_back(X::NOK());
    ASSERT_TRUE(d->_DispatchMessage(Msg()));
    ASSERT_EQ(d->_pendingTasks(), (std::vector<std::int64_t>{1006}));
    auto m = Msg();
    auto p = std::make_shared<HookPayload>(std::make_shared<Value>(Value{{"n", 0}}), true, false);
    (void)m->AttachPayload(p);
    ReportCapture cap;
    p->hook = [&] {
        d->_fwSSM()->_HMDrsBB(false);
        EXPECT_FALSE(d->_RunExecutable());
        EXPECT_EQ(d->_backLogSize(), 0);
    };
    EXPECT_FALSE(d->_DispatchMessage(m));
    EXPECT_EQ(d->_backLogSize(), 0);
}

// The routing reads the task's state again once payload code has run since
// the entry's check: a payload that stops the dispatcher's task there gets
// its message delivered to no one, as one that enters the state marker.
TEST_F(SvcDispTest, PayloadCodeThatStopsTheDispatcherLeavesTheMessageUndelivered) {
    struct Case {
        const char* name;
        std::function<void(SvcDispTest&)> stop;
    };
    const std::vector<Case> cases = {
        {"task no longer running", [](SvcDispTest& t_) { t_.d->running = false; }},
        {"state marker entered", [](SvcDispTest& t_) { t_.d->_fwSSM()->_HMDrsBB(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDisp();
        auto a = AddAgent(1006);
        auto m = Msg();
        auto p = std::make_shared<HookPayload>(std::make_shared<Value>(Value{{"n", 0}}), true, false);
        (void)m->AttachPayload(p);
        p->hook = [&] { c.stop(*this); };
        EXPECT_FALSE(d->_DispatchMessage(m));
        EXPECT_EQ(a->NumPushes(), 0u);
        EXPECT_EQ(d->_backLogSize(), 0);
        d->CleanUp();
        d.reset();
        agents.clear();
    }
}

TEST_F(SvcDispTest, UnserialisedPayloadReachesEachReceiverAsItsOwnCopy) {
    MakeDisp();
    auto a = AddAgent(1006), b = AddAgent(1007);
    auto m = FwMesg::CreateMessage(P::ePDontCare, P::ePXTaskBroadcast, 7);
    auto p = Payload({{"n", 0}}, true);
    (void)m->AttachPayload(p);
    ASSERT_TRUE(d->_DispatchMessage(m));
    EXPECT_EQ(m->payload(), p);  // attached back
    ASSERT_EQ(a->NumPushes(), 1u);
    ASSERT_EQ(b->NumPushes(), 1u);
    auto pa = std::dynamic_pointer_cast<MsgPayload>(a->pushes[0].args.pldObj_);
    auto pb = std::dynamic_pointer_cast<MsgPayload>(b->pushes[0].args.pldObj_);
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pb, nullptr);
    EXPECT_NE(pa, pb);
    EXPECT_NE(pa, p);
    EXPECT_EQ(a->pushes[0].args.bCustomPL_, false);
    EXPECT_EQ(*pa->GetParameter("n"), 0);
    // Receivers on two threads change their payloads without sharing one.
    testsupport::RunWithTimeLimit(20s, [&] {
        std::thread ta([&] {
            for (int i = 0; i < 200; ++i) (void)pa->AddParameter("n", i);
        });
        std::thread tb([&] {
            for (int i = 0; i < 200; ++i) (void)pb->AddParameter("n", -i);
        });
        ta.join();
        tb.join();
    });
    EXPECT_EQ(*p->GetParameter("n"), 0);
}

// An API message reaches each receiver as a message of its own: the sender's
// number and header values, and a payload with the sender's values, types
// included (nothing was encoded), that it shares with no one. A payload the
// byte form could not hold is refused all the same.
TEST_F(SvcDispTest, EachReceiverGetsAMessageOfItsOwn) {
    MakeDisp();
    auto a = AddAgent(1006), b = AddAgent(1007);
    const Value sent = {{"i", 5}, {"f", 1.5}, {"s", "x"}, {"a", {1, -2}}, {"bin", Value::binary({1, 2}, 7)}};
    auto hdr = XMsgHeaderImpl::Create(tavrinrte::api::EXmsgPredefinedID::DontCare, 7,
                                      tavrinrte::api::EXmsgPredefinedID::Broadcast, MsgID(1005));
    ASSERT_NE(hdr, nullptr);
    auto m = XMessageImpl::Create(5, hdr, Payload(sent));
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(d->_DispatchMessage(m));
    ASSERT_EQ(a->NumPushes(), 1u);
    ASSERT_EQ(b->NumPushes(), 1u);
    const auto sameTypes = [](const Value& l_, const Value& r_) {
        if (l_.size() != r_.size()) return false;
        for (auto it = l_.begin(); it != l_.end(); ++it) {
            if (!r_.contains(it.key()) || r_[it.key()].type() != it->type()) return false;
        }
        return true;
    };
    std::vector<std::shared_ptr<MsgPayload>> got;
    for (const auto& r : {a, b}) {
        const auto& dump = r->pushes[0].dump;
        ASSERT_NE(dump, nullptr);
        EXPECT_NE(dump, m);
        EXPECT_EQ(dump->uniqueID(), 5);
        const auto h = std::dynamic_pointer_cast<XMsgHeaderImpl>(dump->header());
        ASSERT_NE(h, nullptr);
        EXPECT_NE(h, hdr);
        EXPECT_TRUE(*h == *hdr);
        const auto p = std::dynamic_pointer_cast<MsgPayload>(dump->payload());
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->container(), nullptr);
        EXPECT_EQ(*p->container(), sent);
        EXPECT_TRUE(sameTypes(*p->container(), sent)) << p->container()->dump();
        got.push_back(p);
    }
    EXPECT_NE(got[0]->container(), got[1]->container());
    (void)got[0]->AddParameter("i", 6);
    EXPECT_EQ(*got[1]->GetParameter("i"), 5);
    EXPECT_EQ(*std::dynamic_pointer_cast<MsgPayload>(m->payload())->GetParameter("i"), 5);

    ReportCapture cap;
    auto bad = XMessageImpl::Create(6, hdr->Clone(), Payload({{"s", std::string("\xff")}}));
    ASSERT_NE(bad, nullptr);
    EXPECT_FALSE(d->_DispatchMessage(bad));
    EXPECT_TRUE(cap.Has(E::UE_00111));
    EXPECT_EQ(a->NumPushes(), 1u);
}

// An application payload of a class of the application's own.
struct PlainXPayload : tavrinrte::api::IXPayload {
    explicit PlainXPayload(std::shared_ptr<Value> c_) : c(std::move(c_)) {}
    std::shared_ptr<Value> c;
    bool isValidPayload() const override { return c != nullptr; }
    std::optional<bool> isMarshalingRequired() const override { return true; }
    std::int64_t numParameters() const override { return c ? static_cast<std::int64_t>(c->size()) : 0; }
    std::shared_ptr<Value> payloadContainer() const override { return c; }
    std::shared_ptr<Value> DetachContainer() override { return std::exchange(c, nullptr); }
};

// A message its sender gave up goes itself to its last receiver (or into the
// back-log), its application payload's values moved into a payload of the
// message's own; a receiver before the last gets a copy. Every receiver gets
// the sender's values whole, types included, in a container no one else
// holds; the application payload is left detached, as the sender's clean-up
// leaves it. A message the sender keeps, or whose payload the byte form
// could not hold, goes as before: copies, or nothing.
TEST_F(SvcDispTest, AGivenUpMessageCarriesItsPayloadToItsLastReceiver) {
    MakeDisp();
    auto a = AddAgent(1006), b = AddAgent(1007);
    const Value sent = {{"i", 5}, {"f", 1.5}, {"s", "x"}, {"a", {1, -2}}, {"bin", Value::binary({1, 2}, 7)}};
    const auto bcast = MsgID(tavrinrte::api::EXmsgPredefinedID::Broadcast);
    struct Case {
        const char* name;
        MsgID rcv;
        bool bGivenUp;
        bool bSenderKeepsValues;  // the sender holds the payload's container too
        std::optional<X> firstAnswer;  // a's answer to its first push
        Value values;
        bool bDispatched;
        bool bHandedOn;
        std::size_t nA, nB;  // pushes a and b see, the back-log cycle included
        bool bOwnToA, bOwnToB;  // the message itself went to a / b first
        bool bPlainClass = false;  // the payload of the application's own class
    };
    const Value bad = {{"s", std::string("\xff")}};
    const std::vector<Case> cases = {
        {"one receiver", 1006, true, false, std::nullopt, sent, true, true, 1, 0, true, false},
        {"one receiver, values also the sender's", 1006, true, true, std::nullopt, sent, true, true, 1, 0, true, false},
        {"broadcast", bcast, true, false, std::nullopt, sent, true, true, 1, 1, false, true},
        {"broadcast, values also the sender's", bcast, true, true, std::nullopt, sent, true, true, 1, 1, false, true},
        {"refused, back-logged, then delivered", 1006, true, false, X::NOK(), sent, true, true, 2, 0, true, false},
        {"kept by the sender", 1006, false, false, std::nullopt, sent, true, false, 1, 0, false, false},
        {"not serialisable", 1006, true, false, std::nullopt, bad, false, false, 0, 0, false, false},
        {"a payload class of its own", 1006, true, false, std::nullopt, sent, true, true, 1, 0, true, false, true},
        {"a payload class of its own, values also the sender's", bcast, true, true, std::nullopt, sent, true, true, 1, 1,
         false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        a->pushes.clear();
        b->pushes.clear();
        if (c.firstAnswer) a->script.push_back(*c.firstAnswer);
        auto hdr = XMsgHeaderImpl::Create(tavrinrte::api::EXmsgPredefinedID::DontCare, 7, c.rcv, MsgID(1005));
        ASSERT_NE(hdr, nullptr);
        std::shared_ptr<tavrinrte::api::IXPayload> xp;
        if (c.bPlainClass) {
            xp = std::make_shared<PlainXPayload>(std::make_shared<Value>(c.values));
        } else {
            xp = std::make_shared<XPayload>(std::make_shared<Value>(c.values));
        }
        ASSERT_TRUE(xp->isValidPayload());
        std::shared_ptr<Value> kept = c.bSenderKeepsValues ? xp->payloadContainer() : nullptr;
        std::shared_ptr<IFwMesg> m = XMessageImpl::Create(9, hdr, xp);
        ASSERT_NE(m, nullptr);
        bool bHandedOn = false;
        MsgSendCheck chk{.msg = static_cast<const IFwMesg*>(m.get())};
        if (c.bGivenUp) chk.handedOn = &bHandedOn;
        ReportCapture cap;
        EXPECT_EQ(d->_DispatchMessage(m, &chk), c.bDispatched);
        EXPECT_EQ(bHandedOn, c.bHandedOn);
        EXPECT_EQ(cap.Has(E::UE_00111), !c.bDispatched);
        if (c.firstAnswer) {
            EXPECT_EQ(d->_backLogSize(), 1);
            EXPECT_TRUE(d->_RunExecutable());
            EXPECT_EQ(d->_backLogSize(), 0);
        }
        ASSERT_EQ(a->pushes.size(), c.nA);
        ASSERT_EQ(b->pushes.size(), c.nB);
        if (c.nA > 0) {
            EXPECT_EQ(a->pushes[0].dump == m, c.bOwnToA);
        }
        if (c.nB > 0) {
            EXPECT_EQ(b->pushes[0].dump == m, c.bOwnToB);
        }
        std::vector<std::shared_ptr<Value>> got;
        for (const auto* r : {a.get(), b.get()}) {
            if (r->pushes.empty()) continue;
            // What the last push took, restored as the receiver restores it.
            const auto& last = r->pushes.back();
            const auto msg = SvcDispatcher::_RebuildMsg(true, 9, last.dump, last.args);
            ASSERT_NE(msg, nullptr);
            EXPECT_EQ(msg->uniqueID(), 9);
            const auto p = std::dynamic_pointer_cast<MsgPayload>(msg->payload());
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->isMarshalingRequired(), true);
            ASSERT_NE(p->container(), nullptr);
            EXPECT_EQ(*p->container(), sent);
            for (auto it = sent.begin(); it != sent.end(); ++it)
                EXPECT_EQ((*p->container())[it.key()].type(), it->type()) << it.key();
            got.push_back(p->container());
        }
        for (const auto& g : got) {
            EXPECT_NE(g, kept);
            EXPECT_EQ(std::count(got.begin(), got.end(), g), 1);
        }
        if (!c.bDispatched || !c.bGivenUp) {
            // The payload stays as sent, for the sender's clean-up.
            EXPECT_EQ(m->payload(), xp);
            EXPECT_TRUE(xp->isValidPayload());
            EXPECT_EQ(*xp->payloadContainer(), c.values);
        } else {
            EXPECT_FALSE(xp->isValidPayload());
            if (kept) {
                EXPECT_TRUE(kept->empty());
            }
        }
    }
}

TEST_F(SvcDispTest, StopDuringDeliveryKeepsWhatWasTaken) {
    MakeDisp();
    auto a = AddAgent(1006), b = AddAgent(1007);
    a->onPush = [this] { d->running = false; };
    auto m = FwMesg::CreateMessage(P::ePDontCare, P::ePXTaskBroadcast, 7);
    ReportCapture cap;
    EXPECT_TRUE(d->_DispatchMessage(m));
    EXPECT_EQ(a->NumPushes(), 1u);
    EXPECT_EQ(b->NumPushes(), 0u);
    EXPECT_EQ(d->_backLogSize(), 0);
    // The receiver the stop left out is named with the message.
    EXPECT_EQ(ReportsWith(cap, UidPart(m) + " is not delivered to the tasks 1007."), 1u);
}

// The data mutex is held across each push: a push that calls back into the
// dispatcher (a dispatch to another receiver, a registration) re-enters it on
// its own thread, with no lock taken in two orders (deadlock detection of the
// thread sanitizer), while another thread dispatches too.
TEST_F(SvcDispTest, PushThatCallsBackIntoTheDispatcherReEntersIt) {
    testsupport::RunWithTimeLimit(20s, [&] {
        env.tm->byID[1008] = testsupport::FakeTaskMngr::Identity(1008, true, false);
        env.tm->byID[1009] = testsupport::FakeTaskMngr::Identity(1009, true, false);
        MakeDisp();
        auto a = AddAgent(1006), b = AddAgent(1008);
        auto c = std::make_shared<Agent>(1009);
        std::atomic<int> inner{0};
        a->onPush = [&] {
            if (inner.fetch_add(1) != 0) return;
            EXPECT_TRUE(d->_DispatchMessage(Msg(1008)));
            EXPECT_TRUE(
                d->_RegisterAgentDispatchFilter(DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = 1009}), c));
        };
        // Messages are made on this thread, the one the message set-up is for.
        std::vector<std::shared_ptr<FwMesg>> more;
        for (int i = 0; i < 50; ++i) more.push_back(Msg(1008));
        std::thread other([&] {
            for (const auto& m : more) EXPECT_TRUE(d->_DispatchMessage(m));
        });
        EXPECT_TRUE(d->_DispatchMessage(Msg(1006)));
        other.join();
        EXPECT_EQ(a->NumPushes(), 1u);
        EXPECT_EQ(b->NumPushes(), 51u);
        EXPECT_TRUE(d->_DispatchMessage(Msg(1009)));
        EXPECT_EQ(c->NumPushes(), 1u);
    });
}

// A registration change made from inside a push leaves the dispatch's own
// selection as it was: the later targets of the message still get it, the
// filter registered meanwhile reaches the next message, the one withdrawn
// no longer does.
TEST_F(SvcDispTest, RegistryChangedFromAPushKeepsTheRunningSelection) {
    testsupport::RunWithTimeLimit(20s, [&] {
        env.tm->byID[1008] = testsupport::FakeTaskMngr::Identity(1008, true, false);
        env.tm->byID[1009] = testsupport::FakeTaskMngr::Identity(1009, true, false);
        MakeDisp();
        auto a = AddAgent(1006);
        auto fb = DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = 1006});
        auto b = std::make_shared<Agent>(1008);
        ASSERT_TRUE(d->_RegisterAgentDispatchFilter(fb, b));
        auto c = std::make_shared<Agent>(1009);
        std::atomic<int> n{0};
        a->onPush = [&] {
            if (n.fetch_add(1) != 0) return;
            EXPECT_TRUE(
                d->_RegisterAgentDispatchFilter(DispatchFilter::_CreateDefaultDispatchFilter({.receiverID_ = 1006}), c));
            EXPECT_TRUE(d->_DeregisterAgentDispatchFilter(fb, b));
        };
        EXPECT_TRUE(d->_DispatchMessage(Msg(1006)));
        EXPECT_EQ(a->NumPushes(), 1u);
        EXPECT_EQ(b->NumPushes(), 1u);
        EXPECT_EQ(c->NumPushes(), 0u);
        EXPECT_TRUE(d->_DispatchMessage(Msg(1006)));
        EXPECT_EQ(a->NumPushes(), 2u);
        EXPECT_EQ(b->NumPushes(), 1u);
        EXPECT_EQ(c->NumPushes(), 1u);
    });
}

// A dispatch that answers true while some receiver misses the message names
// the message's unique ID in the report of that receiver.
TEST_F(SvcDispTest, ReceiversThatMissAnAcceptedMessageAreNamedWithIt) {
    struct Case {
        const char* name;
        std::function<void(Agent& a_)> prepare;
        std::string report;  // besides the unique ID
        std::int64_t backLog = 0;  // what waits for the receiver, kept
    };
    const std::vector<Case> cases = {
        {"not operating", [](Agent& a_) { a_.operating = false; }, "The agent of task 1006 does not operate"},
        {"aborts", [](Agent& a_) { a_.script.push_back(X::Abort()); }, "The agent of task 1006 refused message"},
        {"stalled with its share full",
         [this](Agent& a_) {
             // Its share filled, then nine cycles without room or a message handled.
             a_.script.push_back(X::NOK());
             a_.room = false;
             for (std::int64_t i = 0; i < SvcDispatcher::kBackLogShare; ++i) ASSERT_TRUE(d->_DispatchMessage(Msg()));
             for (int k = 0; k < SvcDispatcher::kIRRESP_THRESHOLD; ++k) (void)d->_RunExecutable();
         },
         "The tasks 1006 do not take message", SvcDispatcher::kBackLogShare},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDisp();
        auto a = AddAgent(1006), b = AddAgent(1007);
        c.prepare(*a);
        auto m = FwMesg::CreateMessage(P::ePDontCare, P::ePXTaskBroadcast, 7);
        ReportCapture cap;
        EXPECT_TRUE(d->_DispatchMessage(m));
        EXPECT_EQ(b->uids, (std::vector<std::int64_t>{*m->uniqueID()}));
        EXPECT_EQ(d->_backLogSize(), c.backLog);
        EXPECT_EQ(ReportsWith(cap, c.report), 1u);
        EXPECT_EQ(ReportsWith(cap, UidPart(m)), 1u);
        d->CleanUp();
        d.reset();
        agents.clear();
    }
}


}  // namespace
}  // namespace trte
