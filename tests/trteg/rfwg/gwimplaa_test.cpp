#include "trteg/rfwg/gwimplaa.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "support/xcptestsupport.hpp"
#include "tavrinrte/api/apiif.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/irteconfig.hpp"
#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/assys/ifs/iffwgateconn.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl.hpp"
#include "trte/rfw/fwssys/fwmt/api/rctagent.hpp"
#include "trte/rfw/fwssys/fwmt/utask/apptaskconn.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"

namespace trte {
namespace {

using E = EApiFuncID;
namespace api = tavrinrte::api;

ApiRequest Req(E id_, ApiArgList pos_ = {}, ApiKwArgs kw_ = {}) {
    ApiRequest r;
    r.funcID = id_;
    r.posArgs = std::move(pos_);
    r.kwArgs = std::move(kw_);
    return r;
}

using Msg = std::optional<std::string>;
using EC = std::optional<std::int64_t>;

// Each second-group operation of the run time, called with arguments that
// fit it, carries the request out (no framework runs: the answers are the
// refusals and neutral values of the operations themselves).
TEST(GImpDpyTest, SecondSetOperationsTakeTheirArguments) {
    static const std::runtime_error xcp("boom");
    struct Case {
        E id;
        ApiArgList pos;
        ApiKwArgs kw;
    };
    const Case cases[] = {
        {E::eStopTavFW, {}, {}},
        {E::eJoinTavFW, {}, {}},
        {E::eJoinTasks, {std::optional<std::vector<XTaskUID>>(std::vector<XTaskUID>{std::int64_t{501001}})}, {}},
        {E::eJoinProcesses, {}, {{"timeout_", Timeout::CreateTimeoutMS(10)}}},
        {E::eTerminateProcesses, {}, {}},
        {E::eIsFwAvailable, {}, {}},
        {E::eIsLcFailureFree, {}, {}},
        {E::eIsTaskRunning, {XTaskUID{std::int64_t{501001}}}, {}},
        {E::eIsFTPythonVersion, {}, {}},
        {E::eGetLcFailure, {}, {}},
        {E::eGetTavrinFeVersion, {}, {}},
        {E::eGetTavrinRteVersion, {true}, {}},
        {E::eGetPythonVersion, {}, {}},
        {E::eGetPlatform, {}, {}},
        {E::eGetAvailableCpuCoresCount, {}, {}},
        {E::eIsCurTaskErrorFree, {}, {}},
        {E::eIsCurTaskFatalErrorFree, {}, {}},
        {E::eGetCurTaskError, {}, {}},
        {E::eClearCurTaskError, {}, {}},
        {E::eSetCurTaskError, {Msg("m")}, {}},
        {E::eSetCurTaskErrorEC, {Msg("m"), EC(3)}, {}},
        {E::eSetCurTaskFatalError, {}, {{"msg_", Msg("m")}}},
        {E::eSetCurTaskFatalErrorEC, {Msg("m")}, {{"errCode_", std::int64_t{3}}}},
        {E::eLogTrace, {Msg("t")}, {}},
        {E::eLogDebug, {Msg("d")}, {}},
        {E::eLogInfo, {Msg("i")}, {}},
        {E::eLogWarning, {std::string("w")}, {}},
        {E::eLogError, {Msg("e")}, {}},
        {E::eLogErrorEC, {Msg("e")}, {}},
        {E::eLogXcp, {Msg("x"), static_cast<const std::exception*>(&xcp)}, {}},
        {E::eLogXcpEC, {Msg("x"), static_cast<const std::exception*>(&xcp), EC(4)}, {}},
        {E::eIsCurrentStartMethod, {api::EProcessStartMethodID::Fork}, {}},
        {E::eGetSystemDefaultStartMethodID, {}, {}},
        {E::eIsValidStartMethodName, {std::optional<std::string>("fork")}, {}},
        {E::eGetDefinedStartMethdsNameList, {}, {}},
        {E::eGetCurrentStartMethodID, {}, {}},
        {E::eGetCurrentStartMethodName, {}, {}},
        {E::eMapStartMethodToID, {}, {}},
        {E::eCurrentProcessStartMethodAsString, {}, {}},
        {E::eGetCTask, {1, 2}, {{"ignored", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(apifid::funcName(c.id)));
        vlogapi::ReportCapture cap;
        auto r = HMAIF(Req(c.id, c.pos, c.kw));
        EXPECT_FALSE(r.bFailed) << r.text;
        EXPECT_FALSE(cap.Has(EFwErrorCode::UE_00273));
    }
    EXPECT_TRUE(GImpDpy::_Binder().isSecondSetBound());
    // Typed answers reach the caller as they are.
    EXPECT_TRUE(std::any_cast<bool>(HMAIF(Req(E::eIsCurTaskErrorFree)).value));
    EXPECT_EQ(std::any_cast<std::string>(HMAIF(Req(E::eGetTavrinRteVersion)).value), "v1.0");
    std::vector<std::any> lst{1};
    auto jr = Req(E::eJoinTasks);
    jr.lstUnjoined = &lst;
    EXPECT_EQ(std::any_cast<std::int64_t>(HMAIF(std::move(jr)).value), 0);
    EXPECT_TRUE(lst.empty());
}

// Send and broadcast reach the message manager, which refuses them without
// a framework: 0 sent, reported by the manager, not a gateway failure.
TEST(GImpDpyTest, SendAndBroadcastReachTheMessageManager) {
    for (E id : {E::eSendMessage, E::eBroadcastMessage}) {
        SCOPED_TRACE(std::string(apifid::funcName(id)));
        vlogapi::ReportCapture cap;
        ApiArgList pos{std::int64_t{501001}};
        if (id == E::eSendMessage) pos.push_back(std::int64_t{5});
        auto r = HMAIF(Req(id, std::move(pos)));
        EXPECT_FALSE(r.bFailed) << r.text;
        EXPECT_EQ(std::any_cast<std::int64_t>(r.value), 0);
        EXPECT_FALSE(cap.Has(EFwErrorCode::UE_00273));
    }
    // A wrong count is the manager's argument error: logged once, failed.
    vlogapi::ReportCapture cap;
    ApiArgList many(6, std::any{std::int64_t{1}});
    auto r = HMAIF(Req(E::eSendMessage, std::move(many)));
    EXPECT_TRUE(r.bFailed);
    EXPECT_TRUE(cap.Has(EFwErrorCode::UE_00273));
}

// The typed send is the request's send without the argument list: the same
// answer, failure, text and reports, also when the manager raises.
TEST(GImpDpyTest, TypedSendAnswersAsTheRequest) {
    const struct {
        const char* name;
        std::function<bool()> isMsgDisabled;  // none: the framework's own
        bool bTaskXcp;
    } rows[] = {
        {"no framework: refused by the manager", nullptr, false},
        {"messaging disabled", [] { return true; }, false},
        {"the manager raises", []() -> bool { throw std::runtime_error("env gone"); }, false},
        {"a task exception passes", []() -> bool { throw testsupport::FakeDieXcp(); }, true},
    };
    struct Out {
        bool bThrown = false;
        ApiResult r;
        std::vector<vlogapi::ReportRecord> recs;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.isMsgDisabled) {
            XMsgMngrImpl::Env env;
            env.isMsgDisabled = row.isMsgDisabled;
            XMsgMngrImpl::_SetEnv(std::move(env));
        }
        const auto run = [](bool bTyped_) {
            Out o;
            vlogapi::ReportCapture cap;
            try {
                o.r = bTyped_ ? HMAIFSend(MsgID(501001), MsgID(5), MsgID(api::EXmsgPredefinedID::DontCare), nullptr)
                              : HMAIF(Req(E::eSendMessage, {MsgID(501001), MsgID(5),
                                                            MsgID(api::EXmsgPredefinedID::DontCare)}));
            } catch (const api::ITaskException&) {
                o.bThrown = true;
            }
            o.recs = cap.Records();
            return o;
        };
        const Out req = run(false);
        const Out typed = run(true);
        XMsgMngrImpl::_SetEnv({});
        EXPECT_EQ(typed.bThrown, row.bTaskXcp);
        EXPECT_EQ(typed.bThrown, req.bThrown);
        EXPECT_EQ(typed.r.bFailed, req.r.bFailed);
        EXPECT_EQ(typed.r.text, req.r.text);
        if (!row.bTaskXcp && !req.r.bFailed) {
            EXPECT_EQ(std::any_cast<std::int64_t>(typed.r.value), 0);
            EXPECT_EQ(std::any_cast<std::int64_t>(req.r.value), 0);
        }
        ASSERT_EQ(typed.recs.size(), req.recs.size());
        for (std::size_t i = 0; i < req.recs.size(); ++i) {
            EXPECT_EQ(typed.recs[i].errCode, req.recs[i].errCode);
            EXPECT_EQ(typed.recs[i].msg, req.recs[i].msg);
        }
    }
}

TEST(GImpDpyTest, MismatchedArgumentIsLoggedOnceAndFails) {
    vlogapi::ReportCapture cap;
    auto r = HMAIF(Req(E::eIsCurrentStartMethod, {std::string("fork")}));
    EXPECT_TRUE(r.bFailed);
    EXPECT_NE(r.text.find("smID_"), std::string::npos) << r.text;
    EXPECT_EQ(testsupport::Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::UE_00273});
}

// A first-group request before the finalize command binds the first set
// itself; its failure log is written. The process-wide sets are never
// unbound, so the case runs in a fresh process.
TEST(GImpDpyTest, FirstGroupBeforeFinalizeBindsItsSet) {
    testsupport::RunInFreshProcess([] {
        ASSERT_FALSE(GImpDpy::_Binder().isFirstSetBound());
        vlogapi::ReportCapture cap;
        auto r = HMAIF(Req(E::eGetDefaultRunPhaseFrequencyMS));
        EXPECT_TRUE(GImpDpy::_Binder().isFirstSetBound());
        EXPECT_EQ(std::any_cast<std::int64_t>(r.value), 100);
        EXPECT_EQ(std::any_cast<std::int64_t>(HMAIF(Req(E::eGetDefaultRunPhaseMaxProcessingTimeMS)).value), 50);
        // The operation takes no argument.
        EXPECT_TRUE(HMAIF(Req(E::eGetDefaultRunPhaseFrequencyMS, {1})).bFailed);
        EXPECT_EQ(testsupport::Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::UE_00273});
        EXPECT_FALSE(GImpDpy::_Binder().isSecondSetBound());
    });
}

// The run time's operations in a binder of the test's own.
struct OwnBinderTest : ::testing::Test {
    GImpBinder b{&GImpDpy::_FirstSetOps, &GImpDpy::_SecondSetOps};
    void SetUp() override { FwRuntimeConfig::_GetInstance()->CleanUp(); }
    void TearDown() override { FwRuntimeConfig::_GetInstance()->CleanUp(); }
};

// A run-time configuration with messaging switched off.
constexpr testsupport::RteFlags kMessagingOff{.bNoMsg = true};

TEST_F(OwnBinderTest, CreatePayload) {
    using C = EFwErrorCode;
    const struct {
        const char* name;
        ApiArgList pos;
        ApiKwArgs kw;
        bool bMsgOff;
        std::optional<std::int64_t> nParams;  // none: no payload answered
        bool bMarshal;
        bool bFailed;
        std::vector<C> codes;
    } cases[] = {
        {"no container", {}, {}, false, 0, true, false, {}},
        {"a dictionary", {Value{{"a", 1}, {"b", 2}}}, {}, false, 2, true, false, {}},
        {"a shared dictionary by keyword", {}, {{"cont_", std::make_shared<Value>(Value{{"a", 1}})}}, false, 1, true,
         false, {}},
        {"none and no serialisation", {std::any{}, true}, {}, false, 0, false, false, {}},
        {"skip serialisation by keyword", {Value::object()}, {{"bSkipSerDes_", true}}, false, 0, false, false, {}},
        {"not a dictionary", {Value::array({1})}, {}, false, std::nullopt, false, false, {C::UE_00136}},
        {"messaging disabled", {Value{{"a", 1}}}, {}, true, std::nullopt, false, false, {}},
        {"a container of no accepted type", {std::int64_t{3}}, {}, false, std::nullopt, false, true, {C::UE_00273}},
        {"a superfluous argument", {std::any{}, false, 1}, {}, false, std::nullopt, false, true, {C::UE_00273}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<testsupport::RteConfigGuard> off;
        if (c.bMsgOff) off.emplace(kMessagingOff);
        vlogapi::ReportCapture cap;
        auto r = HMAIFOn(b, Req(E::eCreatePayload, c.pos, c.kw));
        EXPECT_EQ(r.bFailed, c.bFailed) << r.text;
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        if (!c.nParams) {
            EXPECT_FALSE(r.value.has_value());
            continue;
        }
        const auto* p = std::any_cast<std::shared_ptr<api::IXPayload>>(&r.value);
        ASSERT_TRUE(p != nullptr && *p != nullptr);
        EXPECT_TRUE((*p)->isValidPayload());
        EXPECT_EQ((*p)->numParameters(), *c.nParams);
        EXPECT_EQ((*p)->isMarshalingRequired(), c.bMarshal);
    }
    EXPECT_FALSE(b.isSecondSetBound());
}

// A container only the request holds becomes the payload's own, uncopied;
// one its caller still holds is copied, so later changes stay apart.
TEST_F(OwnBinderTest, CreatePayloadTakesOverOnlyAContainerNoOneElseHolds) {
    const auto made = [this](std::shared_ptr<Value> c_) {
        ApiArgList pos;  // built in place: a braced list would copy the handle
        pos.emplace_back(std::move(c_));
        auto r = HMAIFOn(b, Req(E::eCreatePayload, std::move(pos)));
        const auto* p = std::any_cast<std::shared_ptr<api::IXPayload>>(&r.value);
        return p != nullptr ? *p : nullptr;
    };
    auto own = std::make_shared<Value>(Value{{"a", 1}});
    const Value* ownAt = own.get();
    const auto p1 = made(std::move(own));
    ASSERT_TRUE(p1 && p1->isValidPayload());
    EXPECT_EQ(p1->payloadContainer().get(), ownAt);
    EXPECT_EQ(p1->GetParameter("a"), std::optional<Value>(1));

    const auto held = std::make_shared<Value>(Value{{"a", 1}});
    const auto p2 = made(held);
    ASSERT_TRUE(p2 && p2->isValidPayload());
    EXPECT_NE(p2->payloadContainer().get(), held.get());
    (*held)["a"] = 2;
    EXPECT_EQ(p2->GetParameter("a"), std::optional<Value>(1));
    EXPECT_TRUE(p2->SetParameter("b", 3));
    EXPECT_FALSE(held->contains("b"));
}

// The typed payload creation is the request's without the argument list: the
// same answer, text and reports; the container is the payload's own.
TEST_F(OwnBinderTest, TypedPayloadCreationAnswersAsTheRequest) {
    const struct {
        const char* name;
        Value cont;
        bool bMsgOff;
    } rows[] = {
        {"a dictionary", Value{{"a", 1}, {"b", "x"}}, false},
        {"an empty dictionary", Value::object(), false},
        {"not a dictionary", Value::array({1}), false},
        {"messaging disabled", Value{{"a", 1}}, true},
    };
    struct Out {
        ApiResult r;
        std::vector<vlogapi::ReportRecord> recs;
        std::shared_ptr<api::IXPayload> p;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<testsupport::RteConfigGuard> off;
        if (row.bMsgOff) off.emplace(kMessagingOff);
        const auto run = [&](bool bTyped_) {
            Out o;
            auto c = std::make_shared<Value>(row.cont);
            const Value* at = c.get();
            vlogapi::ReportCapture cap;
            if (bTyped_) {
                o.r = HMAIFCreatePayload(std::move(c));
            } else {
                ApiArgList pos;  // built in place: a braced list would copy the handle
                pos.emplace_back(std::move(c));
                o.r = HMAIF(Req(E::eCreatePayload, std::move(pos)));
            }
            o.recs = cap.Records();
            if (const auto* p = std::any_cast<std::shared_ptr<api::IXPayload>>(&o.r.value)) o.p = *p;
            if (o.p) {
                EXPECT_EQ(o.p->payloadContainer().get(), at);
            }
            return o;
        };
        const Out req = run(false);
        const Out typed = run(true);
        EXPECT_EQ(typed.r.bFailed, req.r.bFailed);
        EXPECT_EQ(typed.r.text, req.r.text);
        EXPECT_EQ(typed.r.value.has_value(), req.r.value.has_value());
        ASSERT_EQ(typed.p != nullptr, req.p != nullptr);
        if (req.p) {
            EXPECT_TRUE(typed.p->isValidPayload());
            EXPECT_EQ(*typed.p->payloadContainer(), row.cont);
            EXPECT_EQ(typed.p->isMarshalingRequired(), req.p->isMarshalingRequired());
        }
        ASSERT_EQ(typed.recs.size(), req.recs.size());
        for (std::size_t i = 0; i < req.recs.size(); ++i) {
            EXPECT_EQ(typed.recs[i].errCode, req.recs[i].errCode);
            EXPECT_EQ(typed.recs[i].msg, req.recs[i].msg);
        }
    }
}

TEST_F(OwnBinderTest, RunTimeConfigurationViews) {
    using P = api::ERtePolicyID;
    const auto view = [](const ApiResult& r_) {
        const auto* v = std::any_cast<std::shared_ptr<api::IRteConfig>>(&r_.value);
        return v != nullptr ? *v : nullptr;
    };
    // Arguments are ignored; the view shows the defaults.
    auto g = view(HMAIFOn(b, Req(E::eRtePolicyGetConfig, {1}, {{"x", 2}})));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->isValid());
    EXPECT_FALSE(g->isSubSystemMessagingDisabled());

    auto c1 = view(HMAIFOn(b, Req(E::eRtePolicyConfigure, {P::eDisableSubSystemMessaging})));
    ASSERT_NE(c1, nullptr);
    EXPECT_TRUE(c1->isSubSystemMessagingDisabled());
    EXPECT_TRUE(g->isSubSystemMessagingDisabled());  // views read the configuration live
    auto c2 = view(HMAIFOn(b, Req(E::eRtePolicyConfigure, {},
                                  {{"fwrtePolicy_", std::vector<P>{P::eEnableTerminalMode}}})));
    ASSERT_NE(c2, nullptr);
    EXPECT_TRUE(c2->isTerminalModeEnabled());

    {
        vlogapi::ReportCapture cap;
        auto r = HMAIFOn(b, Req(E::eRtePolicyConfigure, {std::string("eEnableAutoStop")}));
        EXPECT_TRUE(r.bFailed);
        EXPECT_NE(r.text.find("fwrtePolicy_"), std::string::npos) << r.text;
        EXPECT_EQ(testsupport::Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::UE_00273});
    }
    // Once frozen the policy is refused by the configuration, yet a view is answered.
    (void)FwRuntimeConfig::_GetInstance(true);
    vlogapi::ReportCapture cap;
    auto r = HMAIFOn(b, Req(E::eRtePolicyConfigure, {P::eEnableForcedAutoStop}));
    EXPECT_FALSE(r.bFailed) << r.text;
    ASSERT_NE(view(r), nullptr);
    EXPECT_FALSE(view(r)->isForcedAutoStopEnabled());
    EXPECT_FALSE(cap.Has(EFwErrorCode::UE_00273));
}

struct RcTask : api::IRCTask {
    std::optional<std::int64_t> taskUID() const override { return std::nullopt; }
};

// A run callback, held as a std::function (a lambda source trips a false
// uninitialised-use warning of g++ 12 at -O1).
XCallbackSource RunOnce() {
    std::function<api::EExecutionCmdID(const Value&, const Value&)> f = [](const Value&, const Value&) {
        return api::EExecutionCmdID::STOP;
    };
    return XCallbackSource(std::move(f));
}

// The agent selector picks the agent class; only positional arguments reach
// it. Without a callback-task object the agent is refused by its own code.
TEST_F(OwnBinderTest, CreateCallbackTaskAgent) {
    using C = EFwErrorCode;
    AppTaskConn::_SetEnv({.isFwGateConnected = [] { return true; }, .hmcte = nullptr, .sendOperator = nullptr});
    const XCallbackSource run = RunOnce();
    const std::shared_ptr<api::IRCTask> inst = std::make_shared<RcTask>();
    const std::any mainAlias = std::make_optional<std::string>("m");
    const struct {
        const char* name;
        ApiArgList pos;
        ApiKwArgs kw;
        bool bMain, bValid;
        std::optional<C> code;
    } cases[] = {
        {"main-task agent", {true, inst, mainAlias, run}, {}, true, true, std::nullopt},
        {"plain agent, keywords not looked at", {false, inst, std::string("w1"), run}, {{"bMsgTask_", 1}}, false, true,
         std::nullopt},
        {"a zero selects the plain agent", {std::int64_t{0}, std::any{}, std::any{}, run}, {}, false, false,
         C::VFE_00933},
        {"main task without object", {true}, {}, true, false, C::VFE_00938},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        auto r = HMAIFOn(b, Req(E::eCreateRCTA, c.pos, c.kw));
        ASSERT_FALSE(r.bFailed) << r.text;
        const auto* ag = std::any_cast<std::shared_ptr<XTask>>(&r.value);
        ASSERT_TRUE(ag != nullptr && *ag != nullptr);
        EXPECT_EQ(dynamic_cast<RCMTAgent*>(ag->get()) != nullptr, c.bMain);
        auto* base = dynamic_cast<RCTAgentBase*>(ag->get());
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->_isInvalid(), !c.bValid);
        if (c.code) {
            EXPECT_TRUE(cap.Has(*c.code));
        }
        (*ag)->DetachFromFW();
    }
    const struct {
        const char* name;
        ApiArgList pos;
        const char* inText;
    } refused[] = {
        {"no argument", {}, "justIgnore_"},
        {"an object of no accepted type", {false, std::int64_t{3}}, "rctInst_"},
        {"a callback of no accepted type", {false, inst, std::any{}, 5}, "cbRun_"},
        {"too many", ApiArgList(15, std::any{}), "15"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        auto r = HMAIFOn(b, Req(E::eCreateRCTA, c.pos));
        EXPECT_TRUE(r.bFailed);
        EXPECT_NE(r.text.find(c.inText), std::string::npos) << r.text;
        EXPECT_EQ(testsupport::Codes(cap), std::vector<C>{C::UE_00273});
    }
    AppTaskConn::_SetEnv({});
}

}  // namespace
}  // namespace trte
