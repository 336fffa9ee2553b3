#include "trte/rfw/fwssys/fwmt/utask/apptaskrbl.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/rbltestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegate.hpp"
#include "trte/rfw/fwssys/fwmt/api/xtaskconfimpl.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"

namespace trte {
namespace {

using E = EFwErrorCode;
using T = ERblApiFuncTag;
using Cmd = tavrinrte::api::EExecutionCmdID;
using testsupport::Codes;

struct Cfg : ITaskConfig {
    bool valid = true, main = false, xq = false, xqb = false, iq = false, su = true, td = true;
    bool isValid() const override { return valid; }
    bool isMainTask() const override { return main; }
    bool isExternalQueueEnabled() const override { return xq; }
    bool isExternalQueueBlocking() const override { return xqb; }
    bool isInternalQueueEnabled() const override { return iq; }
    bool isSetupPhaseEnabled() const override { return su; }
    bool isTeardownPhaseEnabled() const override { return td; }
};

struct XT : IXTask {
    std::vector<std::string> calls;
    std::vector<Value> args;  // positional then keyword arguments of each phase call
    std::shared_ptr<tavrinrte::api::IMessage> view;
    std::optional<Cmd> _CallSetUpXTask(const Value& a_, const Value& k_) override {
        calls.push_back("setup");
        args.push_back(Value::array({a_, k_}));
        return Cmd::CONTINUE;
    }
    std::optional<Cmd> _CallRunXTask(const Value& a_, const Value& k_) override {
        calls.push_back("run");
        args.push_back(Value::array({a_, k_}));
        return Cmd::STOP;
    }
    std::optional<Cmd> _CallProcessExternalMessageView(const std::shared_ptr<tavrinrte::api::IMessage>& m_) override {
        calls.push_back("view");
        view = m_;
        return Cmd::CONTINUE;
    }
    std::optional<Cmd> _CallTearDownXTask() override {
        calls.push_back("teardown");
        return Cmd::STOP;
    }
    std::optional<Cmd> _CallProcessExternalMessage(const std::shared_ptr<IFwMesg>&) override {
        calls.push_back("xmsg");
        return Cmd::CONTINUE;
    }
};

struct Agent : IUTAgent {
    std::shared_ptr<Cfg> cfg;
    std::shared_ptr<XT> xt = std::make_shared<XT>();
    std::shared_ptr<ITaskConfig> taskConfig() const override { return cfg; }
    std::shared_ptr<IXTask> _xtInst() const override { return xt; }
    bool isAttachedToFW() const override { return true; }
};

struct Conn : IUTaskConn {
    std::shared_ptr<Cfg> cfg = std::make_shared<Cfg>();
    std::shared_ptr<Agent> ag = std::make_shared<Agent>();
    std::shared_ptr<TaskExecCard> card = std::make_shared<TaskExecCard>();
    std::shared_ptr<XTaskConfExt> ext;  // the driving task's ID is booked here
    bool bAgent = true;
    Conn() { ag->cfg = cfg; }
    std::shared_ptr<ITaskConfig> _taskConfig() const override {
        if (ext) return ext;
        return cfg;
    }
    std::shared_ptr<TaskExecCard> _xCard() const override { return card; }
    std::shared_ptr<IUTAgent> _utAgent() const override { return bAgent ? ag : nullptr; }
    bool _UpdateUTD(const std::shared_ptr<AbsCoreTask>&) override { return true; }
};

// Construction refusals: each reported once by its code, the runnable invalid.
TEST(AppTaskRblTest, ConstructionRefusals) {
    const struct {
        const char* name;
        std::function<void(Conn&)> setup;
        bool bNoConn;
        std::vector<E> codes;
    } rows[] = {
        {"no connection", nullptr, true, {E::VFE_00161}},
        {"no agent", [](Conn& c) { c.bAgent = false; }, false, {E::VFE_00162}},
        {"no card", [](Conn& c) { c.card = nullptr; }, false, {E::VFE_00164}},
        {"invalid configuration", [](Conn& c) { c.cfg->valid = false; }, false, {E::VFE_00165}},
        {"no configuration", [](Conn& c) { c.ag->cfg = nullptr; }, false, {E::VFE_00165}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto c = std::make_shared<Conn>();
        if (r.setup) r.setup(*c);
        vlogapi::ReportCapture cap;
        auto rbl = AppTaskRbl::Create(r.bNoConn ? nullptr : c);
        ASSERT_NE(rbl, nullptr);
        EXPECT_EQ(Codes(cap), r.codes);
        EXPECT_FALSE(rbl->_rblType().has_value());
        EXPECT_EQ(rbl->_flags(), std::nullopt);
        cap.Clear();
        // every callback refuses without a call or a report
        EXPECT_FALSE(rbl->_RunExecutable().has_value());
        EXPECT_FALSE(rbl->_ProcessExternalMsg(std::any()).has_value());
        rbl->CleanUp();
        EXPECT_FALSE(rbl->_SetUpExecutable().has_value());
        EXPECT_TRUE(cap.Records().empty());
        EXPECT_TRUE(c->ag->xt->calls.empty());
    }
}

// The exclusion mask and the flags by configuration; the runnable type.
TEST(AppTaskRblTest, MaskAndFlags) {
    const T base[] = {T::eRFTProcessInternalQueue, T::eRFTOnRunProgressNotification, T::eRFTProcessExternalQueue};
    const struct {
        const char* name;
        bool xq, xqb, su, td, main;
        std::vector<T> extra;
        bool bR;
    } rows[] = {
        {"external queue, set-up and teardown", true, false, true, true, false, {T::eRFTProcessInternalMsg}, true},
        {"blocking external queue", true, true, true, true, false,
         {T::eRFTProcessInternalMsg, T::eRFTRunExecutable}, false},
        {"no external queue", false, false, true, true, false,
         {T::eRFTProcessInternalMsg, T::eRFTProcessExternalMsg}, true},
        {"blocking flag without queue", false, true, true, true, false,
         {T::eRFTProcessInternalMsg, T::eRFTProcessExternalMsg}, true},
        {"no set-up, no teardown, main task", true, false, false, false, true,
         {T::eRFTProcessInternalMsg, T::eRFTSetUpExecutable, T::eRFTTearDownExecutable}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto c = std::make_shared<Conn>();
        c->cfg->xq = r.xq;
        c->cfg->xqb = r.xqb;
        c->cfg->su = r.su;
        c->cfg->td = r.td;
        c->cfg->main = r.main;
        vlogapi::ReportCapture cap;
        auto rbl = AppTaskRbl::Create(c);
        EXPECT_TRUE(Codes(cap).empty());
        ASSERT_TRUE(rbl->_rblType().has_value());
        EXPECT_EQ(*rbl->_rblType(), r.main ? ERblType::eMainXTaskRbl : ERblType::eXTaskRbl);
        auto expect = T::eNone;
        for (auto t : base) expect = *AddApiFuncTag(expect, t);
        for (auto t : r.extra) expect = *AddApiFuncTag(expect, t);
        EXPECT_EQ(rbl->_exclusionMask(), std::optional<T>(expect));
        const auto f = rbl->_flags();
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->bR, r.bR);
        EXPECT_EQ(f->bS, r.su);
        EXPECT_EQ(f->bT, r.td);
        EXPECT_EQ(f->bPXM, r.xq);
        EXPECT_FALSE(f->bPIM);
        EXPECT_EQ(rbl->_isProvidingSetUpRunnable(), r.su);
        EXPECT_EQ(rbl->_isProvidingTearDownRunnable(), r.td);
        EXPECT_EQ(rbl->_isProvidingRunExecutable(), !(r.xq && r.xqb));
        EXPECT_EQ(rbl->_isProvidingProcessExternalMsg(), r.xq);
        EXPECT_FALSE(rbl->_isProvidingProcessExternalQueue() || rbl->_isProvidingProcessInternalQueue() ||
                     rbl->_isProvidingOnRunProgressNotification());
        rbl->CleanUp();
        EXPECT_EQ(rbl->_flags(), std::nullopt);
        rbl->CleanUp();
    }
    EXPECT_EQ(AppTaskRbl::_GetMCApiMNL(), std::optional<std::vector<std::string>>(std::vector<std::string>{}));
}

// Dispatch without a running task: the disabled callbacks report first and
// refuse; the enabled ones answer false (stop) without calling the task
// object; a missing agent and a clean-up answer false without a report.
TEST(AppTaskRblTest, DispatchOutsideTheRun) {
    const struct {
        const char* name;
        std::function<void(Conn&)> setup;
        std::function<std::any(AppTaskRbl&)> call;
        std::vector<E> codes;
        bool bRefused;  // empty answer, else false
    } rows[] = {
        {"external message disabled", nullptr, [](AppTaskRbl& r) { return r._ProcessExternalMsg(std::any()); },
         {E::VFE_00166}, true},
        {"set-up disabled", [](Conn& c) { c.cfg->su = false; }, [](AppTaskRbl& r) { return r._SetUpExecutable(); },
         {E::VFE_00167}, true},
        {"teardown disabled", [](Conn& c) { c.cfg->td = false; }, [](AppTaskRbl& r) { return r._TearDownExecutable(); },
         {E::VFE_00168}, true},
        {"run with a blocking queue", [](Conn& c) { c.cfg->xq = c.cfg->xqb = true; },
         [](AppTaskRbl& r) { return r._RunExecutable(); }, {E::VFE_00169}, true},
        {"internal message", [](Conn& c) { c.cfg->iq = true; },
         [](AppTaskRbl& r) { return r._ProcessInternalMsg(std::any()); }, {E::VFE_00170}, true},
        {"external message, not running", [](Conn& c) { c.cfg->xq = true; },
         [](AppTaskRbl& r) { return r._ProcessExternalMsg(std::any()); }, {}, false},
        {"set-up, not running", nullptr, [](AppTaskRbl& r) { return r._SetUpExecutable(); }, {}, false},
        {"run, not running", nullptr, [](AppTaskRbl& r) { return r._RunExecutable(); }, {}, false},
        {"teardown, not terminating", nullptr, [](AppTaskRbl& r) { return r._TearDownExecutable(); }, {}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto c = std::make_shared<Conn>();
        if (r.setup) r.setup(*c);
        auto rbl = AppTaskRbl::Create(c);
        ASSERT_TRUE(rbl->_rblType().has_value());
        vlogapi::ReportCapture cap;
        const auto res = r.call(*rbl);
        EXPECT_EQ(Codes(cap), r.codes);
        if (r.bRefused) {
            EXPECT_FALSE(res.has_value());
        } else {
            ASSERT_TRUE(res.has_value());
            EXPECT_FALSE(std::any_cast<bool>(res));
        }
        EXPECT_TRUE(c->ag->xt->calls.empty());
        rbl->CleanUp();
    }
    // Detached (no agent) and cleaned up: stop, nothing called, nothing reported.
    auto c = std::make_shared<Conn>();
    auto rbl = AppTaskRbl::Create(c);
    c->bAgent = false;
    vlogapi::ReportCapture cap;
    for (auto res : {rbl->_RunExecutable(), rbl->_TearDownExecutable()}) {
        ASSERT_TRUE(res.has_value());
        EXPECT_FALSE(std::any_cast<bool>(res));
    }
    c->bAgent = true;
    rbl->CleanUp();
    const auto res = rbl->_SetUpExecutable();
    ASSERT_TRUE(res.has_value());
    EXPECT_FALSE(std::any_cast<bool>(res));
    EXPECT_TRUE(cap.Records().empty());
    EXPECT_TRUE(c->ag->xt->calls.empty());
}

// A message view as the run engine hands it over.
struct View : IApiMsgView, tavrinrte::api::IMessage {
    void _Detach() override {}
    std::optional<std::int64_t> msgUniqueID() const override { return 7; }
    std::shared_ptr<tavrinrte::api::IMessageHeader> msgHeader() const override { return nullptr; }
    std::shared_ptr<tavrinrte::api::IPayload> msgPayload() const override { return nullptr; }
    std::string ToString() const override { return "view"; }
};

// Dispatch while the driving task runs: which task callback is called, with
// which start arguments, and what an external message reaches it as.
TEST(AppTaskRblTest, DispatchWhileRunning) {
    const Value args = Value::array({1, "a"});
    const Value kwargs = Value::object({{"k", 2}});
    const auto view = std::make_shared<View>();
    const struct {
        const char* name;
        bool su, xq;
        std::function<std::any(AppTaskRbl&)> call;
        std::vector<std::string> calls;
        std::vector<Value> args;
        std::optional<Cmd> res;  // none: the answer is the message callback's
    } rows[] = {
        {"set-up gets the start arguments", true, false, [](AppTaskRbl& r) { return r._SetUpExecutable(); },
         {"setup"}, {Value::array({args, kwargs})}, Cmd::CONTINUE},
        {"run after a set-up phase gets none", true, false, [](AppTaskRbl& r) { return r._RunExecutable(); },
         {"run"}, {Value::array({Value::array(), Value::object()})}, Cmd::STOP},
        {"run without a set-up phase gets the start arguments", false, false,
         [](AppTaskRbl& r) { return r._RunExecutable(); }, {"run"}, {Value::array({args, kwargs})}, Cmd::STOP},
        {"an API message view reaches the task as its message", true, true,
         [view](AppTaskRbl& r) { return r._ProcessExternalMsg(std::any(std::shared_ptr<IApiMsgView>(view))); },
         {"view"}, {}, Cmd::CONTINUE},
        {"a framework message goes to the message callback", true, true,
         [](AppTaskRbl& r) { return r._ProcessExternalMsg(std::any(std::shared_ptr<IFwMesg>())); }, {"xmsg"}, {},
         Cmd::CONTINUE},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto c = std::make_shared<Conn>();
        c->cfg->su = r.su;
        c->cfg->xq = r.xq;
        c->card->_SetStartArgs({Value(1), Value("a")}, {{"k", Value(2)}});
        c->ext = std::make_shared<XTaskConfExt>();
        c->ext->_BookTaskID();
        auto rbl = AppTaskRbl::Create(c);
        ASSERT_TRUE(rbl->_rblType().has_value());
        auto t = testsupport::CreateOperableTask(rbl, {.name = "AppRbl", .bRunning = true});
        ASSERT_NE(t, nullptr);
        vlogapi::ReportCapture cap;
        const auto res = r.call(*rbl);
        EXPECT_TRUE(Codes(cap).empty());
        EXPECT_EQ(c->ag->xt->calls, r.calls);
        EXPECT_EQ(c->ag->xt->args, r.args);
        ASSERT_TRUE(res.has_value());
        EXPECT_EQ(std::any_cast<Cmd>(res), *r.res);
        if (r.calls == std::vector<std::string>{"view"}) {
            EXPECT_EQ(c->ag->xt->view, view);
        }
        t->CleanUp();
        rbl->CleanUp();
    }
}

}  // namespace
}  // namespace trte
