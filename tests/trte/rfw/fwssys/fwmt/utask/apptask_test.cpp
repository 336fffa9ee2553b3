#include "trte/rfw/fwssys/fwmt/utask/apptask.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwmt/api/xtaskconfimpl.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using testsupport::Codes;
using SCR = ETaskSelfCheckResultID;
using E = EFwErrorCode;

constexpr std::uint8_t Bit(EUTaskApiID id_) { return std::uint8_t(1u << unsigned(id_)); }
constexpr std::uint8_t kAll = 0x1f;

// --- doubles ---------------------------------------------------------------

struct FakeXTask : IXTask {
    UTaskCallbackMask mask{Bit(EUTaskApiID::eRunXTask), kAll};
    UTaskCallbackMask _UTaskCallbackMask() const override { return mask; }
};

struct FakeAgent : IUTAgent {
    std::shared_ptr<IXTask> xt = std::make_shared<FakeXTask>();
    std::shared_ptr<IXTask> _xtInst() const override { return xt; }
};

class FakeMirror;

struct FakeConn : IAppTaskConn {
    std::weak_ptr<FakeMirror> m;
    std::shared_ptr<ITaskConfig> cfg;
    std::atomic<bool> bConn{true}, bStarted{false}, bCanceling{false};
    std::atomic<SCR> scr{SCR::eScrOK};
    std::atomic<int> nStart{0}, nStop{0}, nJoin{0}, nSelf{0}, nClear{0}, nSet{0}, nTrig{0}, nSend{0}, nDisc{0};
    std::atomic<bool> bSendOk{true};
    std::mutex mx;
    Value args, kwargs;
    bool bCancel = false, bCleanup = false;
    std::shared_ptr<tavrinrte::api::ITaskError> err;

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
    bool _JoinUTask(const std::shared_ptr<Timeout>&) override { return ++nJoin > 0; }
    SCR _PcSelfCheck() override {
        ++nSelf;
        return scr;
    }
    bool _ClearCurrentError() override { return ++nClear > 0; }
    void _SetTaskError(bool, const std::string&, std::optional<std::int64_t>) override { ++nSet; }
    std::int64_t _TriggerQueueProcessing(bool) override { return 10 + ++nTrig; }
    bool _SendXMsg(const std::shared_ptr<IFwMesg>&) override {
        ++nSend;
        return bSendOk;
    }
    void _DisconnectUTask(bool) override;
};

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

    bool mrIsConnected() const override {
        std::lock_guard lk(mx);
        return conn && conn->_isUTConnected();
    }
    std::shared_ptr<IAppTaskConn> mrUTConn() const override {
        std::lock_guard lk(mx);
        return conn;
    }
    bool mrIsStarted() const override { return Get_(bDone); }
    bool mrIsDone() const override { return Get_(bDone); }
    bool mrIsCanceled() const override { return false; }
    bool mrIsFailed() const override { return false; }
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
        if (!cuid) cuid = v_;
    }
    std::shared_ptr<ITaskConfig> mrUTaskProfile() const override { return prf; }
    SCR _mrSelfCheckResult() const override {
        std::lock_guard lk(mx);
        return scr;
    }
    SCR _MrStoreSelfCheckResult(SCR r_) override {
        std::lock_guard lk(mx);
        if (!isScrNOK(scr)) scr = r_;
        return scr;
    }
    std::optional<std::string> _mrUTaskXStateAsStr() const override { return std::string("Ready"); }
    void _MrUpdateConn(const std::shared_ptr<IAppTaskConn>& cc_, const std::shared_ptr<IUTAgent>&, bool) override {
        std::lock_guard lk(mx);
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
    void Disconnect() {
        std::lock_guard lk(mx);
        conn.reset();
    }

private:
    bool Get_(const bool& b_) const {
        std::lock_guard lk(mx);
        return b_;
    }
};

void FakeConn::_DisconnectUTask(bool) {
    ++nDisc;
    bConn = false;
    if (auto mm = m.lock()) mm->Disconnect();
}

// An extension whose answers the case sets.
struct ExtDouble : XTaskConfExt {
    explicit ExtDouble(std::shared_ptr<tavrinrte::api::IRCTask> rc_ = nullptr)
        : XTaskConfExt(std::make_shared<XTaskConfImpl>(), false, std::move(rc_)) {}
    std::optional<bool> main, iq, eq, blk, run, setup, teardown, valid;
    std::optional<std::int64_t> freq, maxp;
    std::optional<std::string> alias;  // answered instead of the record's when set
    std::optional<std::string> aliasName() const override { return alias ? alias : XTaskConfExt::aliasName(); }
    bool isValid() const override { return valid.value_or(XTaskConfExt::isValid()); }
    bool isMainTask() const override { return main.value_or(false); }
    bool isInternalQueueEnabled() const override { return iq.value_or(false); }
    bool isExternalQueueEnabled() const override { return eq.value_or(false); }
    bool isExternalQueueBlocking() const override { return blk.value_or(false); }
    bool isRunPhaseEnabled() const override { return run.value_or(true); }
    bool isSetupPhaseEnabled() const override { return setup.value_or(false); }
    bool isTeardownPhaseEnabled() const override { return teardown.value_or(false); }
    std::optional<std::int64_t> runPhaseFrequencyMS() const override { return freq ? freq : XTaskConfExt::runPhaseFrequencyMS(); }
    std::optional<std::int64_t> runPhaseMaxProcessingTimeMS() const override {
        return maxp ? maxp : XTaskConfExt::runPhaseMaxProcessingTimeMS();
    }
};

struct RunState : HCSLZ {
    mutable std::atomic<int> asked{0};
    int trueFrom = 0;  // 1: every answer true; 2: from the second on
    bool _HMLZAC() const override { return trueFrom != 0 && ++asked >= trueFrom; }
};

// Installs the factories and the environment for one test.
class AppTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        UTaskMirror::SetFactory([this](const std::shared_ptr<IUTAgent>&, const std::shared_ptr<ITaskConfig>& c_,
                                       const std::optional<std::string>& a_, bool) {
            auto m = std::make_shared<FakeMirror>(c_, a_);
            std::lock_guard lk(mx);
            lastMirror = m;
            return m;
        });
        IAppTaskConn::SetFactory([this](const std::shared_ptr<UTaskMirror>& m_, const std::shared_ptr<ITaskConfig>& c_)
                                     -> std::shared_ptr<IAppTaskConn> {
            if (!bConnOk) return nullptr;
            auto c = std::make_shared<FakeConn>();
            c->m = std::dynamic_pointer_cast<FakeMirror>(m_);
            c->cfg = c_;
            std::lock_guard lk(mx);
            lastConn = c;
            return c;
        });
        AppTaskEnv::Set({.isLcErrorFree = [this] { return bLcFree.load(); },
                         .curXTask = [this]() -> std::optional<AppTaskEnv::CurXTask> {
                             std::lock_guard lk(mx);
                             return cur;
                         },
                         .runningTaskConn = [this](std::int64_t id_) -> std::shared_ptr<IUTaskConn> {
                             std::lock_guard lk(mx);
                             return id_ == runningID ? runningConn : nullptr;
                         }});
    }
    void TearDown() override {
        UTaskMirror::SetFactory(nullptr);
        IAppTaskConn::SetFactory(nullptr);
        AppTaskEnv::Set({});
        FwSubsysShare::_HMDivCG(nullptr);
        FwSubsysShare::_SetMainXTask(nullptr);
    }

    std::shared_ptr<AppTask> Make(std::shared_ptr<ITaskConfig> cfg_ = std::make_shared<XTaskConfImpl>(),
                                  std::shared_ptr<IUTAgent> ag_ = std::make_shared<FakeAgent>()) {
        return std::make_shared<AppTask>(ag_, cfg_);
    }
    std::shared_ptr<FakeConn> Conn() {
        std::lock_guard lk(mx);
        return lastConn;
    }
    std::shared_ptr<FakeMirror> Mirror() {
        std::lock_guard lk(mx);
        return lastMirror;
    }
    void SetCur(std::optional<std::int64_t> uid_, bool bNone_ = false) {
        std::lock_guard lk(mx);
        cur = bNone_ ? std::nullopt : std::optional<AppTaskEnv::CurXTask>(AppTaskEnv::CurXTask{uid_});
    }

    std::mutex mx;
    std::atomic<bool> bConnOk{true}, bLcFree{true};
    std::shared_ptr<FakeConn> lastConn;
    std::shared_ptr<FakeMirror> lastMirror;
    std::optional<AppTaskEnv::CurXTask> cur;
    std::int64_t runningID = -1;
    std::shared_ptr<IUTaskConn> runningConn;
};

// --- construction ------------------------------------------------------------

TEST_F(AppTaskTest, ConstructionStops) {
    struct Row {
        const char* name;
        std::function<std::shared_ptr<AppTask>()> make;
        std::vector<E> codes;
    };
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
             rs->asked = 0;
             rs->trueFrom = 1;
             FwSubsysShare::_HMDivCG(rs);
             auto t = Make();
             FwSubsysShare::_HMDivCG(nullptr);
             return t;
         }, {}},
        {"N4 shut-down at second reading", [&] {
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
             std::static_pointer_cast<FakeXTask>(a->xt)->mask = {Bit(EUTaskApiID::eRunXTask), 0};
             return Make(ext([](ExtDouble& x) { x.iq = true; }), a);
         }, {E::UE_00170}},
        {"M5 G blocking without external queue", [&] { return Make(ext([](ExtDouble& x) { x.blk = true; })); },
         {E::UE_00171}},
        {"M5 H run callback absent", [&] {
             auto a = std::make_shared<FakeAgent>();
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
        vlogapi::ReportCapture cap;
        auto t = r.make();
        EXPECT_FALSE(t->_isAttachedToFW());
        EXPECT_EQ(t->_taskUID(), std::nullopt);
        EXPECT_EQ(Codes(cap), r.codes);
    }
    // M1 for an invalid configuration names its type.
    {
        vlogapi::ReportCapture cap;
        (void)Make(ext([](ExtDouble& x) { x.valid = false; }));
        EXPECT_EQ(cap.Records().at(0).msg, FmtTxt(EFwTxtID::eLogMsg_AppTask_TID_003, "ExtDouble"));
    }
}

TEST_F(AppTaskTest, ConnectionRefusedCleansUp) {
    bConnOk = false;
    auto cfg = std::make_shared<XTaskConfImpl>();
    vlogapi::ReportCapture cap;
    auto t = Make(cfg);
    EXPECT_FALSE(t->_isAttachedToFW());
    // The extension made here was cleaned up: the caller's configuration
    // took nothing over.
    EXPECT_EQ(cfg->aliasName(), std::nullopt);
    EXPECT_EQ(AppTask::_mainTaskClaim(), std::nullopt);
}

TEST_F(AppTaskTest, AliasAndIndex) {
    struct Row {
        const char* name;
        bool eq, iq, rc;
        EFwTxtID prefix;
    };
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
    EXPECT_EQ(t3->_taskCompUID()->index.value(), i1 + 3);
}

}  // namespace
}  // namespace trte
