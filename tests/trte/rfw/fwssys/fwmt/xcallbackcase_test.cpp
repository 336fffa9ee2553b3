#include "trte/rfw/fwssys/fwmt/xcallbackcase.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/testsupport.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using testsupport::Codes;
using ID = EXCallbackID;
using tavrinrte::api::EExecutionCmdID;

int calls = 0;
int F0() { return ++calls; }
int G0() { return 2; }
int F1(int a) { return a; }
int F1o(std::optional<int> a) { return a.value_or(-1); }
int FV(FwVarArgs) { return 0; }
int FKw(FwVarKwArgs) { return 0; }
int F2(int a, int b) { return a + b; }
int F2o(int a, std::optional<int>) { return a; }
int F3(int a, int b, int c) { return a + b + c; }
int F21o(int, int, std::optional<int>) { return 0; }
struct Functor {
    int operator()(int a) const { return a; }
};

std::shared_ptr<XCallback> Cb(ID id_, std::optional<FwInvocable> inv_, bool bGen_ = false) {
    return std::make_shared<XCallback>(id_, inv_ ? std::make_shared<FwInvocable>(std::move(*inv_)) : nullptr, bGen_);
}

TEST(XCallbackCase, CallbackIDs) {
    const auto& m = FwEnumTraits<ID>::kMembers;
    ASSERT_EQ(m.size(), 5u);
    const char* names[] = {"Setup", "Run", "Teardown", "ProcExtMsg", "ProcIntMsg"};
    bool (*preds[])(ID) noexcept = {isSetup, isRun, isTeardown, isProcExtMsg, isProcIntMsg};
    for (std::size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_EQ(static_cast<int>(m[k].value), static_cast<int>(k));
        EXPECT_EQ(compactName(m[k].value), names[k]);
        for (std::size_t p = 0; p < 5; ++p) EXPECT_EQ(preds[p](m[k].value), p == k);
    }
}

TEST(XCallbackCase, CallbackValidAndInvalid) {
    calls = 0;
    auto cb = Cb(ID::eTeardown, FwInvocable::CreateInstance(&F2, std::nullopt, false), false);
    EXPECT_TRUE(cb->isValid());
    EXPECT_TRUE(cb->isTeardown());
    EXPECT_FALSE(cb->isRun() || cb->isSetup() || cb->isProcExtMsg() || cb->isProcIntMsg());
    EXPECT_FALSE(cb->isGeneric());
    EXPECT_EQ(cb->callbackID(), ID::eTeardown);
    EXPECT_EQ(std::any_cast<int>((*cb)(2, 3)), 5);
    EXPECT_EQ(cb->ToString(), FmtTxt(EFwTxtID::eXCallbackCase_XCallback_ToString_002, "", "Teardown",
                                     *cb->callbackName()));

    auto gen = Cb(ID::eRun, FwInvocable::CreateInstance(&F1, std::nullopt, false), true);
    EXPECT_TRUE(gen->isGeneric());
    EXPECT_EQ(gen->ToString(), FmtTxt(EFwTxtID::eXCallbackCase_XCallback_ToString_002,
                                      Txt(EFwTxtID::eXCallbackCase_XCallback_ToString_001), "Run",
                                      *gen->callbackName()));

    // An exception of the callable reaches the caller.
    auto thr = Cb(ID::eRun, FwInvocable::CreateInstance(+[]() -> int { throw std::runtime_error("x"); },
                                                         std::nullopt, false));
    EXPECT_THROW((*thr)(), std::runtime_error);

    auto inv = std::make_shared<FwInvocable>(*FwInvocable::CreateInstance(&F0, std::nullopt, false));
    XCallback none(std::nullopt, inv, true);
    EXPECT_FALSE(none.isValid());
    EXPECT_FALSE(none.isGeneric() || none.isRun() || none.isSetup());
    EXPECT_EQ(none.callbackID(), std::nullopt);
    EXPECT_EQ(none.callbackName(), std::nullopt);
    EXPECT_EQ(none.ifSpecType(), std::nullopt);
    EXPECT_EQ(none._callbackFunction(), nullptr);
    EXPECT_FALSE(none().has_value());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(none.ToString(), "");

    // Clean-up cleans the invocable up and makes the callback invalid.
    XCallback held(ID::eRun, inv, false);
    held.CleanUp();
    EXPECT_TRUE(inv->isCleanedUp());
    EXPECT_FALSE(held.isValid());
    EXPECT_FALSE(held().has_value());
    held.CleanUp();
    EXPECT_EQ(calls, 0);
}

TEST(XCallbackCase, SignatureTable) {
    struct Row {
        const char* name;
        ID id;
        bool bGen;
        std::optional<FwInvocable> inv;
        bool ok;
        std::optional<EFwErrorCode> code;
    };
    auto I = [](auto f) { return FwInvocable::CreateInstance(f, std::nullopt, false); };
    std::vector<Row> rows;
    rows.push_back({"run plain none", ID::eRun, false, I(&F0), true, {}});
    rows.push_back({"run plain three", ID::eRun, false, I(&F3), true, {}});
    rows.push_back({"setup plain none", ID::eSetup, false, I(&F0), true, {}});
    rows.push_back({"run generic none", ID::eRun, true, I(&F0), false, EFwErrorCode::UE_00228});
    rows.push_back({"run generic one", ID::eRun, true, I(&F1), true, {}});
    rows.push_back({"run generic three", ID::eRun, true, I(&F3), true, {}});
    rows.push_back({"teardown plain none", ID::eTeardown, false, I(&F0), true, {}});
    rows.push_back({"teardown plain one", ID::eTeardown, false, I(&F1), false, EFwErrorCode::UE_00228});
    rows.push_back({"teardown plain variadic", ID::eTeardown, false, I(&FV), true, {}});
    rows.push_back({"teardown plain optional", ID::eTeardown, false, I(&F1o), true, {}});
    rows.push_back({"teardown generic one", ID::eTeardown, true, I(&F1), true, {}});
    rows.push_back({"teardown generic two", ID::eTeardown, true, I(&F2), false, EFwErrorCode::UE_00228});
    rows.push_back({"ext plain one", ID::eProcExtMsg, false, I(&F1), true, {}});
    rows.push_back({"ext plain two", ID::eProcExtMsg, false, I(&F2), false, EFwErrorCode::UE_00228});
    rows.push_back({"ext plain second optional", ID::eProcExtMsg, false, I(&F2o), true, {}});
    rows.push_back({"ext plain required second", ID::eProcExtMsg, false, I(&F21o), false, EFwErrorCode::UE_00228});
    rows.push_back({"ext plain kwargs only", ID::eProcExtMsg, false, I(&FKw), true, {}});
    rows.push_back({"int generic two", ID::eProcIntMsg, true, I(&F2), true, {}});
    rows.push_back({"int generic one", ID::eProcIntMsg, true, I(&F1), false, EFwErrorCode::UE_00228});
    rows.push_back({"ext functor", ID::eProcExtMsg, false, I(Functor{}), true, {}});
    rows.push_back({"callable class", ID::eRun, false, I(FwClass<Functor>{}), false, EFwErrorCode::UE_00227});
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(r.inv.has_value());
        auto cb = Cb(r.id, std::move(r.inv), r.bGen);
        vlogapi::ReportCapture cap;
        EXPECT_EQ(cb->CheckCallbackSignature("T"), r.ok);
        if (r.code) {
            EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{*r.code});
        } else {
            EXPECT_EQ(cap.Count(), 0u);
        }
    }

    // The texts of a refusal.
    {
        auto cb = Cb(ID::eRun, I(&F0), true);
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(cb->CheckCallbackSignature("T"));
        const auto n = *cb->callbackName();
        EXPECT_EQ(cap.Records().at(0).msg, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_013, "T", n, 1, n) +
                                                Txt(EFwTxtID::eLogMsg_XCallbackCase_TID_014));
    }
    {
        auto cb = Cb(ID::eTeardown, I(&F1), false);
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(cb->CheckCallbackSignature("T"));
        const auto n = *cb->callbackName();
        EXPECT_EQ(cap.Records().at(0).msg, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_015, "T", n, n));
    }
    // Invalid: false, nothing logged; invocable cleaned up underneath: fatal report.
    {
        vlogapi::ReportCapture cap;
        XCallback none(std::nullopt, nullptr, false);
        EXPECT_FALSE(none.CheckCallbackSignature("T"));
        EXPECT_EQ(cap.Count(), 0u);
        auto inv = std::make_shared<FwInvocable>(*I(&F0));
        XCallback cb(ID::eRun, inv, false);
        inv->CleanUp();
        EXPECT_FALSE(cb.CheckCallbackSignature("T"));
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00567});
    }
}

// Phased-execution classes.
struct PhRun : tavrinrte::api::IPhasedXF {
    EExecutionCmdID RunXTask(const Args&, const Args&) override { return EExecutionCmdID::CONTINUE; }
};
struct PhSetupOnly : tavrinrte::api::IPhasedXF {
    EExecutionCmdID SetUpXTask(const Args&, const Args&) override { return EExecutionCmdID::CONTINUE; }
};
struct PhNone : tavrinrte::api::IPhasedXF {};
struct PhExt : tavrinrte::api::IPhasedXF {
    EExecutionCmdID ProcessExternalMessage(std::shared_ptr<tavrinrte::api::IMessage>) override {
        return EExecutionCmdID::STOP;
    }
};
struct PhThrows : tavrinrte::api::IPhasedXF {
    PhThrows() { throw std::runtime_error("no way"); }
    EExecutionCmdID RunXTask(const Args&, const Args&) override { return EExecutionCmdID::CONTINUE; }
};
struct PhRefAll : tavrinrte::api::IPhasedXFRef {
    EExecutionCmdID RunXTask(RCTask, const Args&, const Args&) override { return EExecutionCmdID::CONTINUE; }
    EExecutionCmdID TearDownXTask(RCTask) override { return EExecutionCmdID::STOP; }
};

TEST(XCallbackCase, ConstructionErrorsInCheckOrder) {
    const std::function<int()> emptyFn;
    struct Row {
        const char* name;
        XCallbackCaseArgs args;
        std::optional<EFwErrorCode> code;  // none: valid
    };
    std::vector<Row> rows = {
        {"nothing given", {.rctClassName_ = "T"}, EFwErrorCode::UE_00229},
        {"phased with plain",
         {.rctClassName_ = "T", .cbRun_ = &F0, .cbPhXFInst_ = PhXFSource::Of(std::make_shared<PhRun>())},
         EFwErrorCode::UE_00219},
        {"class raises", {.rctClassName_ = "T", .cbPhXFInst_ = PhXFSource::OfClass<PhThrows>()},
         EFwErrorCode::UE_00225},
        {"plain not callable", {.rctClassName_ = "T", .cbRun_ = emptyFn}, EFwErrorCode::UE_00220},
        {"plain not callable after an accepted one", {.rctClassName_ = "T", .cbRun_ = &F0, .cbTeardown_ = emptyFn},
         EFwErrorCode::UE_00220},
        {"phased overrides nothing", {.rctClassName_ = "T", .cbPhXFInst_ = PhXFSource::Of(std::make_shared<PhNone>())},
         EFwErrorCode::UE_00230},
        {"one callable two roles", {.rctClassName_ = "T", .cbRun_ = &F0, .cbTeardown_ = &F0}, EFwErrorCode::UE_00226},
        {"second signature fails", {.rctClassName_ = "T", .cbRun_ = &F0, .cbTeardown_ = &F1}, EFwErrorCode::UE_00228},
        {"int without queue",
         {.rctClassName_ = "T", .cbProcExtMsg_ = &F1, .cbProcIntMsg_ = &F1o, .bMsgCase_ = true},
         EFwErrorCode::UE_00221},
        {"message case without message callback", {.rctClassName_ = "T", .cbRun_ = &F0, .bMsgCase_ = true},
         EFwErrorCode::UE_00233},
        {"blocking without ext",
         {.rctClassName_ = "T", .cbProcIntMsg_ = &F1, .bBlockingExtQ_ = true, .bIQueueEnabled_ = true},
         EFwErrorCode::UE_00222},
        {"blocking with run", {.rctClassName_ = "T", .cbRun_ = &F0, .cbProcExtMsg_ = &F1, .bBlockingExtQ_ = true},
         EFwErrorCode::UE_00223},
        {"no message case with message callback", {.rctClassName_ = "T", .cbRun_ = &F0, .cbProcIntMsg_ = &F1},
         EFwErrorCode::UE_00234},
        {"no run", {.rctClassName_ = "T", .cbSetup_ = &F0}, EFwErrorCode::UE_00231},
        {"valid plain", {.rctClassName_ = "T", .cbRun_ = &F0, .cbSetup_ = &G0}, std::nullopt},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        vlogapi::ReportCapture cap;
        XCallbackCase c(r.args);
        if (r.code) {
            EXPECT_FALSE(c.isValid());
            EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{*r.code});
            EXPECT_EQ(c.phasedXFInst(), nullptr);
        } else {
            EXPECT_TRUE(c.isValid());
            EXPECT_EQ(cap.Count(), 0u);
        }
        c.CleanUp();
    }
}

TEST(XCallbackCase, MessageTexts) {
    struct Row {
        const char* name;
        XCallbackCaseArgs args;
        std::string msg;
    };
    const std::string P1 = Txt(EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_001);
    const std::string P3 = Txt(EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_003);
    const std::string P4 = Txt(EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_004);
    const std::string P5 = Txt(EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_005);
    const std::string P6 = Txt(EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_006);
    const std::string dflt = Txt(EFwTxtID::eLogMsg_XCallbackCase_TID_018);
    const std::string methods = Txt(EFwTxtID::eLogMsg_XRCTAgent_CB_NAME_RUN) + " " +
                                Txt(EFwTxtID::eLogMsg_XRCTAgent_CB_NAME_SETUP) + " " +
                                Txt(EFwTxtID::eLogMsg_XRCTAgent_CB_NAME_TEARDOWN) + " " +
                                Txt(EFwTxtID::eEUTaskApiID_ProcessExternalMessage);
    std::vector<Row> rows = {
        {"only a name", {.rctClassName_ = "T"}, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_001, "T")},
        {"blank name", {.rctClassName_ = "   "}, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_001, dflt)},
        {"no name", {}, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_001, dflt)},
        {"name kept unstripped", {.rctClassName_ = " T "}, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_001, " T ")},
        {"phased with run and teardown",
         {.rctClassName_ = "T", .cbRun_ = &F0, .cbTeardown_ = &G0, .cbPhXFInst_ = PhXFSource::OfClass<PhRun>()},
         FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_005, "T", P6, P1 + " " + P3)},
        {"no methods, internal queue off",
         {.rctClassName_ = "T", .cbPhXFInst_ = PhXFSource::OfClass<PhNone>()},
         FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_016, "T", P6, methods)},
        {"no methods, internal queue on",
         {.rctClassName_ = "T", .cbPhXFInst_ = PhXFSource::OfClass<PhNone>(), .bIQueueEnabled_ = true},
         FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_016, "T", P6,
                methods + " " + Txt(EFwTxtID::eEUTaskApiID_ProcessInternalMessage))},
        {"message case, queue on",
         {.rctClassName_ = "T", .cbRun_ = &F0, .bMsgCase_ = true, .bIQueueEnabled_ = true},
         FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_019, "T", P5 + " " + P4 + " " + P6)},
        {"message case, queue off", {.rctClassName_ = "T", .cbRun_ = &F0, .bMsgCase_ = true},
         FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_019, "T", P4 + " " + P6)},
        {"plain run not callable", {.rctClassName_ = "T", .cbRun_ = std::function<int()>()},
         FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_006, "T", P1)},
        {"class raises", {.rctClassName_ = "T", .cbPhXFInst_ = PhXFSource::OfClass<PhThrows>()},
         FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_004, "T", "PhThrows", "no way")},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        vlogapi::ReportCapture cap;
        XCallbackCase c(r.args);
        EXPECT_FALSE(c.isValid());
        ASSERT_EQ(cap.Count(), 1u);
        EXPECT_EQ(cap.Records()[0].msg, r.msg);
        c.CleanUp();
    }
    // Joined callback names: run before external, external before internal.
    {
        vlogapi::ReportCapture cap;
        XCallbackCase c({.rctClassName_ = "T", .cbRun_ = &F0, .cbProcExtMsg_ = &F1, .bBlockingExtQ_ = true});
        XCallbackCase probe({.rctClassName_ = "T", .cbRun_ = &F0, .cbProcExtMsg_ = &F1,
                             .bMsgCase_ = true});
        ASSERT_TRUE(probe.isValid());
        const auto nr = *probe.runCallback()->callbackName();
        const auto ne = *probe.procExtMsgCallback()->callbackName();
        EXPECT_EQ(cap.Records().at(0).msg, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_010, "T", nr + " " + ne));
        probe.CleanUp();
    }
}

TEST(XCallbackCase, RoleRules) {
    struct Row {
        const char* name;
        XCallbackCaseArgs args;
        bool valid;
    };
    std::vector<Row> rows = {
        {"run only", {.cbRun_ = &F0}, true},
        {"setup and teardown need run", {.cbSetup_ = &F0, .cbTeardown_ = &G0}, false},
        {"blocking: ext only", {.cbProcExtMsg_ = &F1, .bBlockingExtQ_ = true}, true},
        {"blocking implies message case", {.cbProcExtMsg_ = &F1, .bMsgCase_ = false, .bBlockingExtQ_ = true}, true},
        {"message case without blocking: ext needs run", {.cbProcExtMsg_ = &F1, .bMsgCase_ = true}, false},
        {"message case: run and ext", {.cbRun_ = &F0, .cbProcExtMsg_ = &F1, .bMsgCase_ = true}, true},
        {"message case: run and int, queue on",
         {.cbRun_ = &F0, .cbProcIntMsg_ = &F1, .bMsgCase_ = true, .bIQueueEnabled_ = true}, true},
        {"int with queue off", {.cbRun_ = &F0, .cbProcIntMsg_ = &F1, .bMsgCase_ = true}, false},
        {"ext outside message case", {.cbRun_ = &F0, .cbProcExtMsg_ = &F1}, false},
        {"phased run only", {.cbPhXFInst_ = PhXFSource::Of(std::make_shared<PhRun>())}, true},
        {"phased inherited run", {.cbPhXFInst_ = PhXFSource::Of(std::make_shared<PhSetupOnly>())}, false},
        {"phased blocking ext", {.cbPhXFInst_ = PhXFSource::OfClass<PhExt>(), .bBlockingExtQ_ = true}, true},
        {"phased generic", {.cbPhXFInst_ = PhXFSource::OfClass<PhRefAll>(), .bGenericParam_ = true}, true},
        {"phased plain methods in generic form", {.cbPhXFInst_ = PhXFSource::OfClass<PhExt>(),
                                                  .bBlockingExtQ_ = true, .bGenericParam_ = true}, false},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        vlogapi::ReportCapture cap;
        XCallbackCase c(r.args);
        EXPECT_EQ(c.isValid(), r.valid);
        EXPECT_EQ(cap.Count(), r.valid ? 0u : 1u);
        c.CleanUp();
    }
}

TEST(XCallbackCase, LookUpTextAndCleanUp) {
    XCallbackCase c({.rctClassName_ = "T", .cbRun_ = &F0, .cbSetup_ = &G0, .cbTeardown_ = &F1o});
    ASSERT_TRUE(c.isValid());
    EXPECT_EQ(c.numCallbacks(), 3);
    EXPECT_FALSE(c.isGeneric());
    auto run = c.runCallback();
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(run->isRun());
    EXPECT_TRUE(c.setupCallback()->isSetup());
    EXPECT_TRUE(c.teardownCallback()->isTeardown());
    EXPECT_EQ(c.procExtMsgCallback(), nullptr);
    EXPECT_EQ(c.procIntMsgCallback(), nullptr);
    EXPECT_EQ(c.phasedXFInst(), nullptr);
    EXPECT_EQ(c.ToString(), FmtTxt(EFwTxtID::eXCallbackCase_ToString_001, "False", 3,
                                   run->ToString() + c.setupCallback()->ToString() + c.teardownCallback()->ToString()));

    c.CleanUp();
    EXPECT_FALSE(c.isValid());
    EXPECT_FALSE(c.isGeneric());
    EXPECT_EQ(c.numCallbacks(), 0);
    EXPECT_EQ(c.runCallback(), nullptr);
    EXPECT_EQ(c.ToString(), "");
    // A callback held elsewhere is invalid too.
    EXPECT_FALSE(run->isValid());
    EXPECT_FALSE((*run)().has_value());
    vlogapi::ReportCapture cap;
    c.CleanUp();
    EXPECT_EQ(cap.Count(), 0u);

    // Generic flag; a class given gives its instance; the bound methods call the override.
    XCallbackCase g({.cbPhXFInst_ = PhXFSource::OfClass<PhRefAll>(), .bGenericParam_ = true});
    ASSERT_TRUE(g.isValid());
    EXPECT_TRUE(g.isGeneric());
    EXPECT_EQ(g.numCallbacks(), 2);
    EXPECT_NE(std::dynamic_pointer_cast<PhRefAll>(g.phasedXFInst()), nullptr);
    auto td = g.teardownCallback();
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(std::any_cast<EExecutionCmdID>((*td)(std::shared_ptr<tavrinrte::api::IRCTask>())),
              EExecutionCmdID::STOP);
    g.CleanUp();
    EXPECT_EQ(g.phasedXFInst(), nullptr);
}

// Clean-up on one thread while another looks callbacks up and calls them:
// every late look-up answers none, every late call an empty result.
TEST(XCallbackCase, CleanUpWhileCalled) {
    testsupport::RunWithTimeLimit(20s, [] {
        auto c = std::make_shared<XCallbackCase>(XCallbackCaseArgs{.cbRun_ = &F1, .cbSetup_ = &F2o});
        ASSERT_TRUE(c->isValid());
        std::atomic<bool> bStarted{false};
        std::atomic<int> okCalls{0};
        std::thread reader([&] {
            for (int k = 0; k < 2000; ++k) {
                if (k == 10) bStarted.store(true);
                auto cb = c->runCallback();
                if (cb) {
                    auto r = (*cb)(7);
                    if (r.has_value()) okCalls.fetch_add(1);
                }
                (void)c->numCallbacks();
                (void)c->ToString();
            }
        });
        while (!bStarted.load()) std::this_thread::yield();
        c->CleanUp();
        reader.join();
        EXPECT_FALSE(c->isValid());
        EXPECT_EQ(c->runCallback(), nullptr);
        EXPECT_GE(okCalls.load(), 10);
    });
}

}  // namespace
}  // namespace trte
