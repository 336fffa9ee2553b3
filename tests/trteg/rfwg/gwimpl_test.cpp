#include "trteg/rfwg/gwimpl.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/msgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "support/xcptestsupport.hpp"
#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrhandrp.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmessageimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgheaderimpl.hpp"
#include "trteg/rfwg/gwimplaa.hpp"
#include "trteg/rfwg/gwimplac.hpp"
#include "trteg/rfwg/gwimplad.hpp"

namespace trte {
namespace {

using E = EApiFuncID;

using testsupport::FakeDieXcp;

// What a host exit request looks like: no std::exception.
struct ExitRequest {};

ApiOpTable Table(std::initializer_list<std::pair<E, ApiOp>> ops_) {
    ApiOpTable t;
    for (const auto& [id, op] : ops_) t[apifid::Index(id)] = op;
    return t;
}

std::size_t Count273(const vlogapi::ReportCapture& cap_) {
    std::size_t n = 0;
    for (auto c : testsupport::Codes(cap_)) n += (c == EFwErrorCode::UE_00273);
    return n;
}

ApiRequest Req(E id_, ApiArgList pos_ = {}, ApiKwArgs kw_ = {}) {
    ApiRequest r;
    r.funcID = id_;
    r.posArgs = std::move(pos_);
    r.kwArgs = std::move(kw_);
    return r;
}

TEST(EApiFuncIDTest, GroupsAndNames) {
    std::size_t nFirst = 0;
    for (auto m : FwEnumTraits<E>::kMembers) nFirst += apifid::isFirstGroup(m.value);
    EXPECT_EQ(nFirst, 5u);
    for (E id : {E::eCreatePayload, E::eSendMessage, E::eBroadcastMessage, E::eGetDefaultRunPhaseFrequencyMS,
                 E::eGetDefaultRunPhaseMaxProcessingTimeMS})
        EXPECT_TRUE(apifid::isFirstGroup(id));
    EXPECT_FALSE(apifid::isFirstGroup(E::eStartTavFW));
    EXPECT_EQ(apifid::funcName(E::eSendMessage), "SendMessage");
    EXPECT_EQ(apifid::funcName(static_cast<E>(999)), "?");
    EXPECT_EQ(apifid::Index(static_cast<E>(-1)), kNumApiFuncIDs);
}

// A binder of doubles: a send that takes (rcvID_, lblID_, clrID_, payload_),
// a log that takes msg_, failing operations and two joins.
struct GatewayTest : ::testing::Test {
    std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
    std::any joinAnswer;
    GImpBinder binder{
        [this] {
            return Table({{E::eSendMessage,
                           [s = seen](ApiArgs& a_) -> std::any {
                               auto rcv = a_.Take<std::int64_t>(0, "rcvID_");
                               auto lbl = a_.Take<std::int64_t>(1, "lblID_");
                               auto clr = a_.TakeOr<std::int64_t>(2, "clrID_", -1);
                               auto pl = a_.TakeOr<std::optional<std::string>>(3, "payload_", std::nullopt);
                               a_.Done();
                               s->push_back(fmt::format("{}/{}/{}/{}", rcv, lbl, clr, pl.value_or("-")));
                               return std::int64_t{42};
                           }}});
        },
        [this] {
            return Table({
                {E::eLogInfo,
                 [](ApiArgs& a_) -> std::any {
                     (void)a_.Take<std::string>(0, "msg_");
                     a_.Done();
                     return {};
                 }},
                {E::eStopTavFW, [](ApiArgs&) -> std::any { throw std::out_of_range("bad index"); }},
                {E::eJoinTavFW, [](ApiArgs&) -> std::any { throw FakeDieXcp(); }},
                {E::eTerminateProcesses, [](ApiArgs&) -> std::any { throw ExitRequest(); }},
                {E::eJoinTasks, [this](ApiArgs&) -> std::any { return joinAnswer; }},
                {E::eJoinProcesses, [this](ApiArgs&) -> std::any { return joinAnswer; }},
            });
        }};
};

TEST_F(GatewayTest, ArgumentsByPositionOrKeyword) {
    const std::string lent = "lent";
    const std::string* const kNoText = nullptr;
    struct Case {
        const char* name;
        ApiArgList pos;
        ApiKwArgs kw;
        std::string seen;  // empty: refused
        std::string failText;
    };
    const Case cases[] = {
        {"positional", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::optional<std::string>("p")}, {}, "1/2/3/p", ""},
        {"keywords", {}, {{"lblID_", std::int64_t{2}}, {"rcvID_", std::int64_t{1}}}, "1/2/-1/-", ""},
        {"mixed, none for an optional", {std::int64_t{1}}, {{"lblID_", std::int64_t{2}}, {"payload_", std::any{}}}, "1/2/-1/-", ""},
        {"inner type for an optional", {std::int64_t{1}, std::int64_t{2}}, {{"payload_", std::string("q")}}, "1/2/-1/q", ""},
        {"lent text for an optional", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, &lent}, {}, "1/2/3/lent", ""},
        {"lent null for an optional", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, kNoText}, {}, "1/2/3/-", ""},
        {"mistyped", {std::int64_t{1}, 2}, {}, "", "lblID_"},
        {"missing", {std::int64_t{1}}, {}, "", "missing argument 'lblID_'"},
        {"given twice", {std::int64_t{1}, std::int64_t{2}}, {{"rcvID_", std::int64_t{1}}}, "", "'rcvID_' given twice"},
        {"unexpected keyword", {std::int64_t{1}, std::int64_t{2}}, {{"other_", 1}}, "", "unexpected argument 'other_'"},
        {"too many", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::any{}, 5}, {}, "", "4 positional"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen->clear();
        vlogapi::ReportCapture cap;
        auto r = HMAIFOn(binder, Req(E::eSendMessage, c.pos, c.kw));
        if (c.seen.empty()) {
            EXPECT_TRUE(r.bFailed);
            EXPECT_NE(r.text.find(c.failText), std::string::npos) << r.text;
            EXPECT_FALSE(r.value.has_value());
            EXPECT_TRUE(seen->empty());  // refused before the operation acted
            EXPECT_EQ(Count273(cap), 1u);
        } else {
            EXPECT_FALSE(r.bFailed);
            ASSERT_EQ(seen->size(), 1u);
            EXPECT_EQ(seen->front(), c.seen);
            EXPECT_EQ(std::any_cast<std::int64_t>(r.value), 42);
            EXPECT_EQ(Count273(cap), 0u);
        }
    }
}

TEST_F(GatewayTest, FailuresByKind) {
    vlogapi::ReportCapture cap;
    {
        auto r = HMAIFOn(binder, Req(E::eStopTavFW));
        EXPECT_TRUE(r.bFailed);
        EXPECT_EQ(r.text, "bad index");
        EXPECT_EQ(Count273(cap), 1u);
        const auto recs = cap.Records();
        ASSERT_FALSE(recs.empty());
        const std::string msg = recs.back().msg.value_or("");
        EXPECT_NE(msg.find("out_of_range"), std::string::npos) << msg;
        EXPECT_NE(msg.find("StopTavFW"), std::string::npos) << msg;
        EXPECT_NE(msg.find("bad index"), std::string::npos) << msg;
    }
    cap.Clear();
    try {
        (void)HMAIFOn(binder, Req(E::eJoinTavFW));
        ADD_FAILURE() << "task exception swallowed";
    } catch (const tavrinrte::api::ITaskException& x) {
        EXPECT_TRUE(x.isDieException());
        EXPECT_EQ(x.uniqueID(), 7);
    }
    EXPECT_THROW((void)HMAIFOn(binder, Req(E::eTerminateProcesses)), ExitRequest);
    // No operation for the identifier: none, not failed, nothing logged.
    auto r = HMAIFOn(binder, Req(E::eGetPlatform, {1, 2}));
    EXPECT_FALSE(r.bFailed);
    EXPECT_FALSE(r.value.has_value());
    EXPECT_EQ(cap.Count(), 0u);
}

TEST_F(GatewayTest, JoinFillsTheUnjoinedList) {
    struct Case {
        const char* name;
        std::any answer;
        bool bFailed;
        bool result;
        std::vector<int> after;  // content of the list afterwards
    };
    const Case cases[] = {
        {"all joined", ApiJoinResult{true, {}}, false, true, {}},
        {"two left", ApiJoinResult{false, {1, 2}}, false, false, {1, 2}},
        {"no pair", std::any{true}, true, false, {8, 9}},
    };
    for (E id : {E::eJoinTasks, E::eJoinProcesses}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(apifid::funcName(id)) + ": " + c.name);
            joinAnswer = c.answer;
            std::vector<std::any> lst{8, 9};
            auto req = Req(id);
            req.lstUnjoined = &lst;
            vlogapi::ReportCapture cap;
            auto r = HMAIFOn(binder, std::move(req));
            EXPECT_EQ(r.bFailed, c.bFailed);
            EXPECT_EQ(Count273(cap), c.bFailed ? 1u : 0u);
            if (!c.bFailed) {
                EXPECT_EQ(std::any_cast<bool>(r.value), c.result);
            }
            ASSERT_EQ(lst.size(), c.after.size());
            for (std::size_t i = 0; i < lst.size(); ++i) EXPECT_EQ(std::any_cast<int>(lst[i]), c.after[i]);
        }
    }
    // Without a list the result alone.
    joinAnswer = ApiJoinResult{false, {1}};
    auto r = HMAIFOn(binder, Req(E::eJoinTasks));
    EXPECT_FALSE(std::any_cast<bool>(r.value));
}

TEST_F(GatewayTest, EachSetBindsOnItsFirstUse) {
    EXPECT_FALSE(binder.isFirstSetBound());
    (void)HMAIFOn(binder, Req(E::eSendMessage, {std::int64_t{1}, std::int64_t{2}}));
    EXPECT_TRUE(binder.isFirstSetBound());
    EXPECT_FALSE(binder.isSecondSetBound());
    // A second-group identifier without an operation still binds its set.
    (void)HMAIFOn(binder, Req(E::eGetPlatform));
    EXPECT_TRUE(binder.isSecondSetBound());
}

TEST(GImpBinderTest, FailedBindingIsRetriedThenKept) {
    int nTries = 0;
    GImpBinder b(
        [&nTries]() -> ApiOpTable {
            if (++nTries == 1) throw std::runtime_error("not yet");
            return Table({{E::eCreatePayload, [](ApiArgs&) -> std::any { return 1; }}});
        },
        nullptr);
    vlogapi::ReportCapture cap;
    auto r1 = HMAIFOn(b, Req(E::eCreatePayload));
    EXPECT_TRUE(r1.bFailed);
    EXPECT_FALSE(b.isFirstSetBound());
    auto r2 = HMAIFOn(b, Req(E::eCreatePayload));
    EXPECT_EQ(std::any_cast<int>(r2.value), 1);
    b._Do();
    EXPECT_EQ(nTries, 2);
    EXPECT_EQ(Count273(cap), 1u);
}

TEST(GImpBinderTest, ConcurrentFirstUseBindsOnce) {
    std::atomic<int> nBinds{0};
    GImpBinder b(
        [&nBinds] {
            ++nBinds;
            return Table({{E::eCreatePayload, [](ApiArgs&) -> std::any { return 1; }}});
        },
        nullptr);
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
        std::vector<std::thread> ts;
        std::atomic<int> nOk{0};
        for (int i = 0; i < 4; ++i)
            ts.emplace_back([&] {
                for (int k = 0; k < 50; ++k) nOk += std::any_cast<int>(HMAIFOn(b, Req(E::eCreatePayload)).value);
            });
        for (auto& t : ts) t.join();
        EXPECT_EQ(nOk.load(), 200);
    });
    EXPECT_EQ(nBinds.load(), 1);
}

// The anchor's executor and the process-wide binder are bound once and never
// unbound, and the factories stay installed: each case below runs in a fresh
// process, where they are as at the program's start.
TEST(HCAAFHTest, ExecutorBoundOnFirstUse) {
    testsupport::RunInFreshProcess([] {
        EXPECT_FALSE(HCAAFH::_isBound());
        EXPECT_EQ(HCAAFH::_HMAI(), &HMAIF);
        EXPECT_TRUE(HCAAFH::_isBound());
        EXPECT_FALSE(GImpDpy::_Binder().isFirstSetBound());  // the executor alone
        EXPECT_EQ(HCAAFH::_HMAI(), &HMAIF);
    });
}

TEST(HCAAFHTest, OnlyFinalizeBinds) {
    testsupport::RunInFreshProcess([] {
        for (EDepInjCmd c :
             {EDepInjCmd::eInject, EDepInjCmd::eReInject, EDepInjCmd::eDeInject, EDepInjCmd::eDontCare}) {
            SCOPED_TRACE(std::string(c.compactName()));
            EXPECT_FALSE(HCAAFH::_DepInjection(c));
            EXPECT_FALSE(HCAAFH::_isBound());
            EXPECT_FALSE(GImpDpy::_Binder().isFirstSetBound());
        }
        EXPECT_TRUE(HCAAFH::_DepInjection(EDepInjCmd::eFinalize));
        EXPECT_TRUE(HCAAFH::_isBound());
        EXPECT_TRUE(GImpDpy::_Binder().isFirstSetBound());
        EXPECT_FALSE(GImpDpy::_Binder().isSecondSetBound());
        EXPECT_TRUE(HCAAFH::_DepInjection(EDepInjCmd::eFinalize));
        // A later de-inject unbinds nothing.
        EXPECT_FALSE(HCAAFH::_DepInjection(EDepInjCmd::eDeInject));
        EXPECT_TRUE(HCAAFH::_isBound());
        EXPECT_TRUE(GImpDpy::_Binder().isFirstSetBound());
    });
}

// The hooks that wait for the factories are filled by the finalize command:
// the log manager's task-exception maker is one.
TEST(HCAAFHTest, FinalizeInstallsTheFactories) {
    testsupport::RunInFreshProcess([] {
        ASSERT_EQ(fwerrhandrp::SetHMCTX(nullptr), nullptr);
        ASSERT_TRUE(HCAAFH::_DepInjection(EDepInjCmd::eFinalize));
        const auto mk = fwerrhandrp::SetHMCTX(nullptr);
        ASSERT_NE(mk, nullptr);
        (void)fwerrhandrp::SetHMCTX(mk);
        const auto xp = mk(std::make_shared<const XTaskXcpImpl>(XTaskXcpImpl::Args{.uid_ = 3, .bDieXcp_ = true}));
        try {
            std::rethrow_exception(xp);
        } catch (const XTskXcp& x) {
            EXPECT_TRUE(x.isDieException());
            EXPECT_EQ(x.uniqueID(), 3);
        } catch (...) {
            ADD_FAILURE() << "not the task exception view";
        }
    });
}

struct CauseA : std::runtime_error {
    CauseA() : std::runtime_error("a") {}
};

// A record whose cause was kept as its text only.
std::shared_ptr<const PxsException> TextReason(const std::string& rsn_) {
    return PxsException::FromValue(
        Value{{"_t", "PxsException"}, {"msg", "m"}, {"code", 4}, {"rsn", rsn_}, {"rsnt", "CauseA"}});
}

TEST(FactoriesTest, ChildExceptionViewFollowsTheReason) {
    const struct {
        const char* name;
        std::shared_ptr<const PxsException> rec;
        bool bWrapped;
    } cases[] = {
        {"text reason", TextReason("cut text"), true},
        {"empty text reason", TextReason(""), true},
        {"the cause itself", std::make_shared<const PxsException>("f", 12, PxsCause::Of(CauseA()), 10240), false},
        {"no cause", std::make_shared<const PxsException>("m2"), false},
        {"no record", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bWrapped) {
            ASSERT_TRUE(c.rec->reason() && std::holds_alternative<std::string>(*c.rec->reason()));
        }
        const auto v = HMCPTX(c.rec);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->isWrappedException(), c.bWrapped);
        EXPECT_EQ(dynamic_cast<const tavrinrte::api::IPTWrappedException*>(v.get()) != nullptr, c.bWrapped);
        EXPECT_EQ(v->message(), c.rec ? c.rec->message() : std::nullopt);
    }
    // A new view per call over the one record.
    const auto rec = TextReason("t");
    EXPECT_NE(HMCPTX(rec), HMCPTX(rec));
}

// The runnable detaches the message view through its own interface.
TEST(FactoriesTest, MessageViewIsDetachedThroughTheRunnableInterface) {
    testsupport::MsgEnvGuard env;
    const auto m = XMessageImpl::Create(11, XMsgHeaderImpl::Create(tavrinrte::api::EXmsgPredefinedID::DontCare, 7,
                                                                   1006, 1005));
    ASSERT_NE(m, nullptr);
    const auto v = HMCM(m);
    ASSERT_NE(v, nullptr);
    EXPECT_NE(HMCM(m), v);
    EXPECT_EQ(v->msgUniqueID(), 11);
    const auto rv = std::dynamic_pointer_cast<IApiMsgView>(v);
    ASSERT_NE(rv, nullptr);
    rv->_Detach();
    EXPECT_EQ(v->msgUniqueID(), std::nullopt);
    EXPECT_EQ(v->msgHeader(), nullptr);
    EXPECT_TRUE(m->isValid());
    m->CleanUp();
}

TEST(FactoriesTest, TaskErrorTaskExceptionAndPayload) {
    const auto te = HMCTE(XTaskErrorImpl(5, true, "bad", 3));
    EXPECT_TRUE(te->isFatalError());
    EXPECT_EQ(te->uniqueID(), 5);
    EXPECT_EQ(te->errorCode(), 3);

    const auto tx = HMCTX(std::make_shared<const XTaskXcpImpl>(XTaskXcpImpl::Args{.uid_ = 8, .bDieXcp_ = true}));
    EXPECT_TRUE(tx->isDieException());
    EXPECT_TRUE(HMETA(*tx));
    EXPECT_EQ(HMCTX(nullptr)->message(), "None");

    EXPECT_TRUE(HMCP()->isValidPayload());
    EXPECT_EQ(HMCP()->numParameters(), 0);
    EXPECT_EQ(HMCP()->isMarshalingRequired(), true);
    auto cont = std::make_shared<Value>(Value{{"a", 1}});
    const auto p = HMCP(cont, true);
    (*cont)["b"] = 2;  // copied: the payload keeps its own container
    EXPECT_EQ(p->numParameters(), 1);
    EXPECT_EQ(p->isMarshalingRequired(), false);
    EXPECT_NE(HMCP(cont), HMCP(cont));
}

}  // namespace
}  // namespace trte
