#include "trte/rfw/fwssys/fwcore/lc/lcdepmngr.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartoptionsimpl.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwsubsyscfg.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ssdeputyipc.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/ssdeputylogging.hpp"
#include "trte/rfw/fwssys/fwcore/ssdeputysupervisor.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"
#include "trte/rfw/fwtdb/fwtxtdef.hpp"

namespace trte {
namespace {

namespace fs = std::filesystem;
using S = ELcScope;
using E = EFwErrorCode;
using testsupport::Codes;
constexpr std::int64_t kPass = 57;

struct FakeStatus : ILcStatus {
    using ILcStatus::ILcStatus;
    bool stopped = false, failed = false, anyFailure = false;
    bool isLcStopped() const override { return stopped; }
    bool isLcFailed() const override { return failed; }
    bool hasLcAnyFailureState() const override { return anyFailure; }
};

struct FakeWarden : ILcWarden {
    using ILcWarden::ILcWarden;
    std::shared_ptr<FakeStatus> st;
    std::shared_ptr<ILcStatus> _GGetLcStatus(bool) override { return st; }
};

struct Driver : LcXStatusDriver {};

// The layout texts as a table with its own directory names.
std::vector<FwTxtEntry>& LayoutTable() {
    static std::vector<FwTxtEntry> t = [] {
        auto b = fwtxtdef::GetTextTable();
        std::vector<FwTxtEntry> v(b.begin(), b.end());
        for (auto& e : v) {
            if (e.id == EFwTxtID::eFwConfig_TID_001) e.text = "core";
            if (e.id == EFwTxtID::eFwConfig_TID_002) e.text = "cfg";
        }
        return v;
    }();
    return t;
}
FwTxtTable LayoutSource() { return LayoutTable(); }

std::optional<std::int64_t> RecordedCode() {
    const auto f = LcFailure::_GetLcFailure();
    return f ? f->errorCode() : std::nullopt;
}
std::optional<std::int64_t> CodeOf(E e_) { return toSInt(e_); }

class LcDepManagerTest : public ::testing::Test {
public:
    void SetUp() override {
        LcFailure::_ResetForTests();
        hist_ = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
        LcFailure::_SetLcXStatusHistory(hist_);
        for (auto e : fwenum::Values<SSDeputyIPC::EEntity>())
            SSDeputyIPC::_SetEntityCall(e, [](EDepInjCmd, const SSConfigIPC&) { return true; });
        SSDeputyLogging::_SetLogMngrInjection([](EDepInjCmd) {});
        root_ = fs::temp_directory_path() / ("lcdepmngr_test_" + std::to_string(::getpid()));
        fs::create_directories(root_);
        FwTxtDbEngine::_SetTavrinRootAbsPath(root_.string());
        warden_ = ProtAbsSlotsObject::Create<FakeWarden>(kPass);
        warden_->st = ProtAbsSlotsObject::Create<FakeStatus>(kPass);
    }
    void TearDown() override {
        for (auto& m : mngrs_) m->CleanUpByOwnerRequest(kPass);
        for (auto& p : pols_) p->CleanUpByOwnerRequest(kPass);
        LcDepManager::_SetScopeSwitchForTests(nullptr);
        for (auto e : fwenum::Values<SSDeputyIPC::EEntity>()) SSDeputyIPC::_SetEntityCall(e, nullptr);
        SSDeputyLogging::_SetLogMngrInjection(nullptr);
        warden_->st->CleanUpByOwnerRequest(kPass);
        warden_->CleanUpByOwnerRequest(kPass);
        LcFailure::_ResetForTests();
        hist_->CleanUpByOwnerRequest(kPass);
        LogConfig()._RestoreDefault();
        FwTxtDbEngine::_SetTavrinRootAbsPath(std::nullopt);
        FwTextDB::_SetTableSource(nullptr);
        FwTxtDbEngine::_ResetForTests();
        fs::remove_all(root_);
    }
    std::shared_ptr<FwStartPolicy> Policy() {
        pols_.push_back(FwStartPolicy::Create(kPass));
        return pols_.back();
    }
    std::shared_ptr<LcDepManager> Make(std::vector<std::string> opts_ = {}, std::shared_ptr<FwStartPolicy> pol_ = {},
                                       bool bNullWarden_ = false) {
        auto m = LcDepManager::Create(kPass, pol_ ? pol_ : Policy(), bNullWarden_ ? nullptr : warden_, opts_);
        mngrs_.push_back(m);
        return m;
    }
    void UseLayoutTexts() {
        FwTxtDbEngine::_ResetForTests();
        FwTextDB::_SetTableSource(&LayoutSource);
        FwTxtDbEngine::_SetTavrinRootAbsPath(root_.string());
    }
    void DefaultTexts() {
        FwTextDB::_SetTableSource(nullptr);
        FwTxtDbEngine::_ResetForTests();
        FwTxtDbEngine::_SetTavrinRootAbsPath(root_.string());
    }
    // A fresh failure record and history.
    void ResetFailure() {
        LcFailure::_ResetForTests();
        hist_->CleanUpByOwnerRequest(kPass);
        hist_ = ProtAbsSlotsObject::Create<LcXStatusHistory>(kPass);
        LcFailure::_SetLcXStatusHistory(hist_);
    }
    void PassSetup() {
        Driver d;
        hist_->_AddExecutionState(ELcXStatus::eConfigPhase, &d);
        hist_->_AddExecutionState(ELcXStatus::eSemiBoostPhase, &d);
        hist_->_AddExecutionState(ELcXStatus::eSetupPassed, &d);
    }

    fs::path root_;
    std::shared_ptr<LcXStatusHistory> hist_;
    std::shared_ptr<FakeWarden> warden_;
    std::vector<std::shared_ptr<LcDepManager>> mngrs_;
    std::vector<std::shared_ptr<FwStartPolicy>> pols_;
    testsupport::LogItemSwitchesGuard lis_;
};

TEST_F(LcDepManagerTest, FwConfigLayoutAndOptions) {
    struct Case {
        const char* name;
        bool bLayoutTexts, bCore, bCfg, bValidOpts;
        std::vector<E> codes;
        bool bValid;
    };
    const std::vector<Case> cases = {
        {"default layout: the package root itself", false, false, false, true, {}, true},
        {"core directory missing", true, false, false, true, {E::FE_00903, E::FE_00902}, false},
        {"configuration directory missing", true, true, false, true, {E::FE_00904, E::FE_00902}, false},
        {"options invalid", true, true, true, false, {}, false},
        {"both present", true, true, true, true, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bLayoutTexts) UseLayoutTexts();
        fs::remove_all(root_ / "core");
        if (c.bCore) fs::create_directories(root_ / "core");
        if (c.bCfg) fs::create_directories(root_ / "core" / "cfg");
        auto pol = Policy();
        ASSERT_TRUE(pol->isValid());
        auto opts = FwStartOptionsImpl::Create(kPass, pol, std::vector<std::string>{});
        if (!c.bValidOpts) opts->CleanUpByOwnerRequest(kPass);
        vlogapi::ReportCapture cap;
        auto cfg = FwConfig::Create(kPass, pol, opts);
        EXPECT_EQ(Codes(cap), c.codes);
        EXPECT_EQ(cfg->isValid(), c.bValid);
        EXPECT_EQ(FwConfig::_CfgDirRelPath(), c.bLayoutTexts ? "cfg" : ".");
        if (!c.bValid) {
            EXPECT_EQ(cfg->fwCoreDirPath(), std::nullopt);
            EXPECT_EQ(cfg->fwStartConfig(), nullptr);
            EXPECT_EQ(cfg->fwStartOptions(), nullptr);
            EXPECT_EQ(cfg->ToString(), "");
            opts->CleanUpByOwnerRequest(kPass);
            continue;
        }
        const fs::path core = c.bLayoutTexts ? root_ / "core" : root_;
        EXPECT_EQ(cfg->fwCoreDirPath(), core.lexically_normal().string());
        ASSERT_NE(cfg->fwStartConfig(), nullptr);
        EXPECT_TRUE(cfg->fwStartConfig()->_isValid());
        EXPECT_EQ(cfg->fwStartOptions(), opts);

        // Only the owner's pass cleans up; the record releases what it took over.
        cfg->CleanUpByOwnerRequest(kPass + 1);
        EXPECT_TRUE(cfg->isValid());
        auto suc = cfg->fwStartConfig();
        cfg->CleanUpByOwnerRequest(kPass);
        EXPECT_FALSE(cfg->isValid());
        EXPECT_EQ(cfg->fwCoreDirPath(), std::nullopt);
        EXPECT_EQ(cfg->fwStartConfig(), nullptr);
        EXPECT_FALSE(opts->_isValid());
        EXPECT_FALSE(suc->_isValid());
    }
}

TEST_F(LcDepManagerTest, StartPreambleArguments) {
    const std::string p = LcDepManager::_StartPreamble();
    EXPECT_EQ(p, LcDepManager::_StartPreamble());
    std::vector<std::string> lines;
    for (std::size_t b = 0, e; b <= p.size(); b = e + 1) {
        e = p.find('\n', b);
        if (e == std::string::npos) e = p.size();
        lines.push_back(p.substr(b, e - b));
    }
    ASSERT_GE(lines.size(), 6u);
    const std::string dl(CommonDefines::_DASH_LINE_LONG), ds(CommonDefines::_DASH_LINE_SHORT);
    EXPECT_EQ(lines.front(), dl);
    EXPECT_EQ(lines.back(), dl);
    EXPECT_EQ(lines[lines.size() - 2], ds);
    for (std::size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(ds, 0), 0u) << lines[i];
    EXPECT_NE(p.find(FwVersion::_GetRteVersionInfo(false)), std::string::npos);
    EXPECT_NE(p.find(FwVersion::_GetFeVersionInfo(false)), std::string::npos);
    const std::string host = fmt::format(
        fmt::runtime(FwTxtDbEngine::GetText(EFwTxtID::eFwApiBase_StartPreamble_Python_Version)),
        SystemInfo::_GetPythonVer());
    EXPECT_NE(p.find(host), std::string::npos);
}

TEST_F(LcDepManagerTest, BannerPrintRule) {
    struct Case {
        const char* name;
        std::vector<std::string> opts;
        bool bInvalidPolicy;
        bool bPrinted;
        std::optional<E> code;
        bool bBuilt;
    };
    const std::vector<Case> cases = {
        {"defaults: the framework level is silent", {}, false, false, std::nullopt, true},
        {"warning level", {"--fw-log-level=warning"}, false, true, std::nullopt, true},
        {"silent level", {"--fw-log-level=error"}, false, false, std::nullopt, true},
        {"suppress option", {"--suppress-start-preamble"}, false, false, std::nullopt, true},
        {"invalid policy", {"--suppress-start-preamble"}, true, true, E::FE_LCSF_037, false},
        {"bad option list", {"--no-such-option", "--suppress-start-preamble"}, false, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFailure();
        auto pol = Policy();
        if (c.bInvalidPolicy) pol->CleanUpByOwnerRequest(kPass);
        std::shared_ptr<LcDepManager> m;
        vlogapi::ReportCapture cap;
        m = Make(c.opts, pol);
        const auto recs = cap.Records();
        std::vector<std::string> lrs;
        for (const auto& r : recs)
            if (r.func == "PutLR") lrs.push_back(r.msg.value_or(""));
        if (c.bPrinted) {
            ASSERT_EQ(lrs.size(), 2u);
            EXPECT_EQ(lrs[0], LcDepManager::_StartPreamble());
            EXPECT_FALSE(lrs[1].empty());
        } else {
            EXPECT_TRUE(lrs.empty());
        }
        EXPECT_EQ(RecordedCode(), c.code ? CodeOf(*c.code) : std::nullopt);
        EXPECT_EQ(cap.Has(E::FE_LCSF_037), c.code == E::FE_LCSF_037);
        EXPECT_EQ(m->lcScope(), c.bBuilt ? std::optional<S>(S::ePreIPC) : std::nullopt);
        m->CleanUpByOwnerRequest(kPass);
    }
}

TEST_F(LcDepManagerTest, ConstructionFailures) {
    struct Case {
        const char* name;
        std::function<void(LcDepManagerTest&)> arrange;
        std::function<std::shared_ptr<LcDepManager>(LcDepManagerTest&)> make;
        std::optional<E> code;
        std::vector<E> reported;  // framework codes among the reports
        bool bPrinted;
    };
    std::shared_ptr<SSConfigSupervisor> foreignRec;
    std::shared_ptr<SSDeputySupervisor> foreignSup;
    std::shared_ptr<LcDepManager> first;
    std::vector<std::pair<S, S>> steps;
    const auto plain = [](LcDepManagerTest& t_) { return t_.Make({"--fw-log-level=warning"}); };
    const std::vector<Case> cases = {
        {"a manager exists already", [&](LcDepManagerTest& t_) { first = t_.Make(); }, plain, E::FE_LCSF_025, {},
         false},
        {"null policy and null warden: policy first", nullptr,
         [](LcDepManagerTest& t_) {
             auto m = LcDepManager::Create(kPass, nullptr, nullptr, {});
             t_.mngrs_.push_back(m);
             return m;
         },
         E::FE_LCSF_026, {}, false},
        {"null warden", nullptr, [](LcDepManagerTest& t_) { return t_.Make({}, nullptr, true); }, E::FE_LCSF_027, {},
         false},
        {"core directory missing", [](LcDepManagerTest& t_) { t_.UseLayoutTexts(); }, plain, E::FE_LCSF_089,
         {E::FE_00903, E::FE_00902, E::FE_LCSF_089}, true},
        {"core directory missing after a recorded failure",
         [](LcDepManagerTest& t_) {
             t_.UseLayoutTexts();
             LcFailure::CheckSetLcSetupFailure(E::FE_LCSF_001);
         },
         plain, E::FE_LCSF_001, {E::FE_00903, E::FE_00902}, true},
        {"root subsystem configuration refused",
         [&](LcDepManagerTest& t_) {
             auto pol = t_.Policy();
             auto o = FwStartOptionsImpl::Create(kPass, pol, std::vector<std::string>{});
             foreignRec = SSConfigSupervisor::Create(kPass, pol, FwStartConfig::Create(kPass, pol, o));
         },
         plain, E::FE_LCSF_028, {E::VFE_00934}, true},
        {"deputy supervisor refused",
         [&](LcDepManagerTest& t_) {
             auto pol = t_.Policy();
             auto o = FwStartOptionsImpl::Create(kPass, pol, std::vector<std::string>{});
             auto r = SSConfigSupervisor::Create(kPass, pol, FwStartConfig::Create(kPass, pol, o));
             foreignSup = ProtAbsSlotsObject::Create<SSDeputySupervisor>(kPass, r);
             r->CleanUpByOwnerRequest(kPass);
         },
         plain, E::FE_LCSF_029, {E::VFE_00001}, true},
        {"first step refused by the supervisor",
         [](LcDepManagerTest&) {
             LcDepManager::_SetScopeSwitchForTests([](S, S, bool, bool) { return false; });
         },
         plain, E::FE_LCSF_090, {E::FE_LCSF_090}, true},
        {"release mode differs, policy on",
         [&](LcDepManagerTest&) {
             LcDepManager::_SetScopeSwitchForTests([&steps](S t_, S s_, bool, bool) {
                 steps.emplace_back(s_, t_);
                 LogConfig::_DepInjection(EDepInjCmd::eInject, {.bRelMode_ = false});
                 return true;
             });
         },
         plain, E::FE_LCSF_030, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFailure();
        if (c.arrange) c.arrange(*this);
        vlogapi::ReportCapture cap;
        auto m = c.make(*this);
        std::size_t printed = 0;
        std::vector<E> fw;
        for (const auto& r : cap.Records()) {
            if (r.func == "PutLR") ++printed;
            if (r.errCode) fw.push_back(*r.errCode);
        }
        EXPECT_EQ(RecordedCode(), c.code ? CodeOf(*c.code) : std::nullopt);
        EXPECT_EQ(fw, c.reported);
        EXPECT_EQ(printed, c.bPrinted ? 2u : 0u);
        EXPECT_EQ(m->lcScope(), std::nullopt);
        EXPECT_EQ(m->fwConfig(), nullptr);
        EXPECT_EQ(m->subsystemConfigSupervisor(), nullptr);
        EXPECT_FALSE(m->ToString().size());
        EXPECT_EQ(LcDepManager::_GetInstance(), first);
        if (c.code == E::FE_LCSF_030) {
            // The first step was taken and is undone.
            EXPECT_EQ(steps, (std::vector<std::pair<S, S>>{{S::eIdle, S::ePreIPC}, {S::ePreIPC, S::eIdle}}));
        }
        if (first) {
            EXPECT_EQ(first->lcScope(), S::ePreIPC);
            first->CleanUpByOwnerRequest(kPass);
            first.reset();
        }
        if (foreignRec) foreignRec->CleanUpByOwnerRequest(kPass);
        if (foreignSup) foreignSup->CleanUpByOwnerRequest(kPass);
        foreignRec.reset();
        foreignSup.reset();
        LcDepManager::_SetScopeSwitchForTests(nullptr);
        DefaultTexts();
        LogConfig()._RestoreDefault();
        EXPECT_EQ(LcDepManager::_GetInstance(), nullptr);
    }
}

// An exception inside the sequence (here from the banner's print) is recorded, not raised.
std::atomic<int> gThrowOnPrint{0};
bool ThrowingHook(vlogapi::ReportRecord&& r_) {
    if (r_.func == "PutLR" && gThrowOnPrint.load()) throw std::runtime_error("print failed");
    return false;
}

TEST_F(LcDepManagerTest, ExceptionInTheSequenceIsRecorded) {
    vlogapi::ReportCapture cap;
    const auto prev = vlogapi::SetReportHook(&ThrowingHook);
    gThrowOnPrint = 1;
    std::shared_ptr<LcDepManager> m;
    EXPECT_NO_THROW(m = Make({"--fw-log-level=warning"}));
    gThrowOnPrint = 0;
    vlogapi::SetReportHook(prev);
    EXPECT_EQ(RecordedCode(), CodeOf(E::FE_LCSF_088));
    EXPECT_EQ(m->lcScope(), std::nullopt);
    EXPECT_EQ(LcDepManager::_GetInstance(), nullptr);
}

TEST_F(LcDepManagerTest, ErrorFreeConstruction) {
    vlogapi::ReportCapture cap;
    auto m = Make({"--suppress-start-preamble"});
    EXPECT_TRUE(Codes(cap).empty());
    EXPECT_EQ(m->lcScope(), S::ePreIPC);
    ASSERT_NE(m->fwConfig(), nullptr);
    EXPECT_TRUE(m->fwConfig()->isValid());
    ASSERT_NE(m->subsystemConfigSupervisor(), nullptr);
    EXPECT_EQ(LcDepManager::_GetInstance(), m);
    EXPECT_TRUE(LcFailure::IsLcErrorFree());
    EXPECT_NE(m->ToString().find("PreIPC"), std::string::npos);

    // Owner clean-up: only with the owner's pass; releases what the manager owns.
    auto cfg = m->fwConfig();
    auto sc = m->subsystemConfigSupervisor();
    m->CleanUpByOwnerRequest(kPass + 1);
    EXPECT_EQ(LcDepManager::_GetInstance(), m);
    m->CleanUpByOwnerRequest(kPass);
    EXPECT_EQ(LcDepManager::_GetInstance(), nullptr);
    EXPECT_FALSE(cfg->isValid());
    EXPECT_FALSE(sc->subsystemID());
    EXPECT_FALSE(SSDeputySupervisor::_HasInstance());
    EXPECT_EQ(m->lcScope(), std::nullopt);
    EXPECT_EQ(m->ToString(), "");
    EXPECT_TRUE(m->UpdateLcScope(S::eSemiIPC).isNOK());
}

TEST_F(LcDepManagerTest, CleanUpOfAnotherManagerKeepsTheRegistration) {
    auto m = Make({"--suppress-start-preamble"});
    auto other = Make({"--suppress-start-preamble"});
    ASSERT_EQ(LcDepManager::_GetInstance(), m);
    other->CleanUpByOwnerRequest(kPass);
    EXPECT_EQ(LcDepManager::_GetInstance(), m);
}

TEST_F(LcDepManagerTest, UpdateLcScopeOutcomes) {
    struct Call {
        S tgt, src;
        bool bForce, bFin;
        bool operator==(const Call&) const = default;
    };
    struct Case {
        const char* name;
        S tgt;
        bool bForce = false, bFin = false;
        std::function<void(LcDepManagerTest&)> arrange = nullptr;
        enum { kTrue, kFalse, kThrow } sw = kTrue;
        bool bOK = true;
        bool bCalled = true;
        std::optional<E> recorded = std::nullopt;
        bool bLogged = false;  // fatal report of the recorded code
        S after = S::ePreIPC;
        std::optional<int> rawTgt = std::nullopt;
    };
    const std::vector<Case> cases = {
        {.name = "same scope, no flag", .tgt = S::ePreIPC, .bCalled = false},
        {.name = "same scope, re-inject", .tgt = S::ePreIPC, .bForce = true},
        {.name = "same scope, finalize", .tgt = S::ePreIPC, .bFin = true},
        {.name = "one step up", .tgt = S::eSemiIPC, .after = S::eSemiIPC},
        {.name = "one step down", .tgt = S::eIdle, .after = S::eIdle},
        {.name = "not a scope",
         .tgt = S::eIdle,
         .bOK = false,
         .bCalled = false,
         .recorded = E::FE_LCSF_032,
         .rawTgt = 9},
        {.name = "stopped",
         .tgt = S::eSemiIPC,
         .arrange = [](LcDepManagerTest& t_) { t_.warden_->st->stopped = true; },
         .bOK = false,
         .bCalled = false,
         .recorded = E::FE_LCSF_033},
        {.name = "warden without status",
         .tgt = S::eSemiIPC,
         .bOK = false,
         .bCalled = false,
         .recorded = E::FE_LCSF_033},
        {.name = "two steps", .tgt = S::eFullIPC, .bOK = false, .bCalled = false, .recorded = E::FE_LCSF_034},
        {.name = "failure recorded before the configuration phase passed",
         .tgt = S::eSemiIPC,
         .arrange = [](LcDepManagerTest&) { LcFailure::CheckSetLcSetupFailure(E::FE_LCSF_001); },
         .bCalled = false,
         .recorded = E::FE_LCSF_001},
        {.name = "failure recorded before the configuration phase passed, step down",
         .tgt = S::eIdle,
         .arrange = [](LcDepManagerTest&) { LcFailure::CheckSetLcSetupFailure(E::FE_LCSF_001); },
         .recorded = E::FE_LCSF_001,
         .after = S::eIdle},
        {.name = "life cycle failed",
         .tgt = S::eIdle,
         .arrange =
             [](LcDepManagerTest& t_) {
                 t_.warden_->st->failed = true;
                 t_.warden_->st->anyFailure = true;
             },
         .bOK = false,
         .bCalled = false,
         .recorded = E::FE_LCSF_035},
        {.name = "failure state, step up",
         .tgt = S::eSemiIPC,
         .arrange = [](LcDepManagerTest& t_) { t_.warden_->st->anyFailure = true; },
         .bOK = false,
         .bCalled = false,
         .recorded = E::FE_LCSF_036},
        {.name = "failure state, step down",
         .tgt = S::eIdle,
         .arrange = [](LcDepManagerTest& t_) { t_.warden_->st->anyFailure = true; },
         .after = S::eIdle},
        {.name = "supervisor refuses",
         .tgt = S::eSemiIPC,
         .sw = Case::kFalse,
         .bOK = false,
         .recorded = E::FE_LCSF_090,
         .bLogged = true},
        {.name = "supervisor throws",
         .tgt = S::eSemiIPC,
         .sw = Case::kThrow,
         .bOK = false,
         .recorded = E::FE_LCSF_091,
         .bLogged = true},
        {.name = "supervisor refuses after the set-up phase",
         .tgt = S::eSemiIPC,
         .arrange = [](LcDepManagerTest& t_) { t_.PassSetup(); },
         .sw = Case::kFalse,
         .bOK = false,
         .bLogged = true},
        {.name = "two steps after the set-up phase",
         .tgt = S::eFullIPC,
         .arrange = [](LcDepManagerTest& t_) { t_.PassSetup(); },
         .bOK = false,
         .bCalled = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFailure();
        warden_->st->stopped = warden_->st->failed = warden_->st->anyFailure = false;
        LcDepManager::_SetScopeSwitchForTests(nullptr);
        auto m = Make({"--suppress-start-preamble"});
        ASSERT_EQ(m->lcScope(), S::ePreIPC);
        if (c.arrange) c.arrange(*this);
        auto savedSt = warden_->st;
        if (std::string(c.name) == "warden without status") warden_->st = nullptr;
        std::vector<Call> calls;
        const auto sw = c.sw;
        LcDepManager::_SetScopeSwitchForTests([&calls, sw](S t_, S s_, bool f_, bool n_) {
            calls.push_back({t_, s_, f_, n_});
            if (sw == Case::kThrow) throw std::runtime_error("deputy broke");
            return sw == Case::kTrue;
        });
        const S tgt = c.rawTgt ? static_cast<S>(*c.rawTgt) : c.tgt;
        vlogapi::ReportCapture cap;
        const auto res = m->UpdateLcScope(tgt, c.bForce, c.bFin);
        warden_->st = savedSt;
        EXPECT_EQ(res.isOK(), c.bOK);
        EXPECT_TRUE(c.bOK ? res.isOK() : res.isStop());
        EXPECT_EQ(calls.size(), c.bCalled ? 1u : 0u);
        if (c.bCalled && !calls.empty()) {
            EXPECT_TRUE((calls[0] == Call{tgt, S::ePreIPC, c.bForce, c.bFin}));
        }
        EXPECT_EQ(RecordedCode(), c.recorded ? CodeOf(*c.recorded) : std::nullopt);
        const bool bFatal = cap.Has(E::FE_LCSF_090) || cap.Has(E::FE_LCSF_091);
        EXPECT_EQ(bFatal, c.bLogged);
        EXPECT_EQ(m->lcScope(), c.after);
        if (c.recorded == E::FE_LCSF_091) {
            const auto f = LcFailure::_GetLcFailure();
            ASSERT_NE(f, nullptr);
            EXPECT_NE(f->errorMessage().value_or("").find("deputy broke"), std::string::npos);
        }
        LcDepManager::_SetScopeSwitchForTests(nullptr);
        m->CleanUpByOwnerRequest(kPass);
    }
}

}  // namespace
}  // namespace trte
