/*
 * Checks how SvcMainBase creates, starts, stops and cleans up its services from the table of
 * service IDs injected into AbsFwService. TestMain overrides the creation step, so the services
 * are TestFws objects that write their IDs to a shared Journal and start as the test case
 * dictates. A test first injects the table, then builds the main service with Make, then calls
 * _StartFWCs, and compares the journal and the set-up state with what it expects. The class-wide
 * injections outlive an object, so the fixture withdraws them before and after each test.
 */
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcmainbase.hpp"

#include <algorithm>
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svcdisp.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace {

using vlogapi::ReportCapture;
using E = EFwErrorCode;
using S = EFwsID;

// Answers true whatever the arguments are, because the tests need only a filled callback slot and
// not a callback that does work.
RblApiFunc Cb() {
    return [](std::vector<std::any>&) -> std::any { return true; };
}

// What the services did, in order.
struct Journal {
    std::vector<std::int16_t> starts, stops, cleanUps;
};

// A service whose start answers as the test says.
class TestFws : public AbsFwService {
public:
    // eRefused returns false from the start. eNotRunning returns true but leaves running false, so
    // a caller that looks only at the result would miss it. eThrows leaves running false as well.
    enum class EStart { eOK, eRefused, eNotRunning, eThrows };
    TestFws(ERblType t_, Journal* j_, EStart s_) : AbsFwService(FwServiceArgs{.rblType_ = t_}), j(j_), how(s_) {}
    Journal* j;
    EStart how;
    bool running = false;
    bool _Start(const Value&, const Value&) override {
        // The entry is written before the throw, so a start that raises still shows up in the
        // journal as attempted.
        j->starts.push_back(fwenum::ToInt(*_fwSID()));
        if (how == EStart::eThrows) throw std::runtime_error("start failed");
        running = how == EStart::eOK;
        return how != EStart::eRefused;
    }
    std::optional<bool> _Stop(bool, bool) override {
        j->stops.push_back(fwenum::ToInt(*_fwSID()));
        running = false;
        return true;
    }
    bool _isRunning() const override { return running; }

protected:
    RblApiCallbacks _GetApiCallbacks() const override {
        RblApiCallbacks c;
        c.runExecutable = Cb();
        return c;
    }
    void _CleanUp() override {
        // The ID is read before the base clean-up runs, and a service that has no ID at this point
        // leaves no entry.
        if (auto sid = _fwSID()) j->cleanUps.push_back(fwenum::ToInt(*sid));
        AbsFwService::_CleanUp();
    }
};

// A main service whose services are test services.
class TestMain : public SvcMainBase {
public:
    struct Setup {
        // Not owned: it must outlive the services, which write to it as late as their clean-up.
        // Make puts the fixture's journal here when it is null.
        Journal* j = nullptr;
        std::map<S, TestFws::EStart> starts = {};
        std::optional<S> noInstance = std::nullopt;  // creation leaves no instance
        // Leaves onRunProgressNotification unset while the other callbacks are filled, which makes
        // the construction fail with VFE_00068.
        bool bNoProgressCb = false;
        bool bRealServices = false;
    };
    explicit TestMain(Setup s_) : su(std::move(s_)) {}
    Setup su;
    // Keeps the concrete type at hand, so a test can flip a service's running flag behind the main
    // service's back.
    std::map<S, std::shared_ptr<TestFws>> made;

protected:
    RblApiCallbacks _GetApiCallbacks() const override {
        RblApiCallbacks c;
        c.runExecutable = c.prepareCeasing = c.runCeaseIteration = c.procFwcErrorHandlerCallback = Cb();
        if (!su.bNoProgressCb) c.onRunProgressNotification = Cb();
        return c;
    }
    void _CreateFws(S fwSID_) override {
        if (su.bRealServices) {
            SvcMainBase::_CreateFws(fwSID_);
            return;
        }
        // Returning without creating anything is how the base class comes to find no instance for
        // this ID.
        if (su.noInstance == fwSID_) return;
        const auto it = su.starts.find(fwSID_);
        // The service ID is turned into the ERblType by its number, so the two enumerations have
        // to agree on the values used here.
        made[fwSID_] = AbsFwService::CreateFwService<TestFws>(static_cast<ERblType>(fwenum::ToInt(fwSID_)), su.j,
                                                             it == su.starts.end() ? TestFws::EStart::eOK : it->second);
    }
};

class SvcMainBaseTest : public ::testing::Test {
public:
    void SetUp() override {
        (void)TaskExecCard::_ClsDepInjection(EDepInjCmd::eDeInject);
        (void)TaskExecCard::_ClsDepInjection(EDepInjCmd::eInject, 50);
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
    }
    void TearDown() override {
        // A test that has cleaned up but kept m, such as CreatesTheRealServices, gets a second
        // CleanUp here, so repeating it must do no harm.
        if (m) m->CleanUp();
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        (void)TaskExecCard::_ClsDepInjection(EDepInjCmd::eDeInject);
    }
    static void Define(std::vector<S> ids_) {
        AbsFwService::_ClsDepInjection(EDepInjCmd::eInject, std::nullopt, std::move(ids_));
    }
    std::shared_ptr<TestMain> Make(TestMain::Setup s_ = {}) {
        if (!s_.j) s_.j = &j;
        m = AbsFwService::CreateFwService<TestMain>(std::move(s_));
        return m;
    }
    Journal j;
    std::shared_ptr<TestMain> m;
};

TEST_F(SvcMainBaseTest, ConstructionTable) {
    struct Case {
        const char* name;
        // Without a value Define is not called at all, while an empty vector is injected as a
        // table with no IDs. Both have to end in VFE_00067.
        std::optional<std::vector<S>> table;
        std::optional<S> noInstance;
        bool bNoProgressCb;
        bool bMade;
        std::vector<E> codes;
        std::vector<S> created;
        std::vector<std::int16_t> cleanedUp;
    };
    const std::vector<Case> cases = {
        {"no table", std::nullopt, std::nullopt, false, false, {E::VFE_00067}, {}, {}},
        {"table without the main service", std::vector<S>{S::eSvcDisp}, std::nullopt, false, false, {E::VFE_00067},
         {}, {}},
        {"empty table", std::vector<S>{}, std::nullopt, false, false, {E::VFE_00067}, {}, {}},
        {"main service alone", std::vector<S>{S::eSvcMain}, std::nullopt, false, true, {}, {}, {}},
        {"a callback missing", std::vector<S>{S::eSvcMain}, std::nullopt, true, false, {E::VFE_00068}, {}, {}},
        {"three services in ascending order", std::vector<S>{S::eSvcMain, S::eSvcLogRD, S::eSvcDisp, S::eSvcProcMngr},
         std::nullopt, false, true, {}, {S::eSvcLogRD, S::eSvcDisp, S::eSvcProcMngr}, {}},
        {"a service without instance: the others are cleaned up, highest first",
         std::vector<S>{S::eSvcMain, S::eSvcLogRD, S::eSvcDisp, S::eSvcProcMngr},
         S::eSvcProcMngr,
         false,
         false,
         {E::VFE_00069},
         {},
         {3752, 3751}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        if (c.table) Define(*c.table);
        j = {};
        // Opened before Make, since the reports of interest are raised during construction.
        ReportCapture cap;
        TestMain::Setup su;
        su.noInstance = c.noInstance;
        su.bNoProgressCb = c.bNoProgressCb;
        auto made = Make(su);
        EXPECT_EQ(made != nullptr, c.bMade);
        // Only the presence of the listed codes is checked, so further reports would pass. A case
        // without codes is stricter and tolerates no report.
        for (E code : c.codes) EXPECT_TRUE(cap.Has(code)) << fwenum::Name(code).value_or("?");
        if (c.codes.empty()) {
            EXPECT_TRUE(testsupport::Codes(cap).empty());
        }
        // Compared before the CleanUp below, so it holds only what a failed construction undid by
        // itself. With 3753 lacking its instance, 3752 and 3751 are taken back in that order.
        EXPECT_EQ(j.cleanUps, c.cleanedUp);
        if (made) {
            EXPECT_EQ(made->_createdFws(), c.created);
            EXPECT_TRUE(made->_isAwaitingCustomSetup());
            EXPECT_FALSE(made->_isCustomSetupDone());
            EXPECT_FALSE(made->_isCustomSetupFailed());
            EXPECT_EQ(AbsFwService::_GetFwsInstance(S::eSvcMain), made);
            made->CleanUp();
        }
        // Construction only creates the services; starting them is left to _StartFWCs.
        EXPECT_TRUE(j.starts.empty());
        m.reset();
    }
}

// The code tells whether anything had to be undone: VFE_00075 when the very first start fails,
// VFE_00076 when a later one does. If 3751 raises, 3753 and 3752 are already running and are
// stopped in the order they were started, while 3751 itself gets no stop.
TEST_F(SvcMainBaseTest, StartTable) {
    using H = TestFws::EStart;
    struct Case {
        const char* name;
        std::map<S, H> starts;
        bool bResult;
        std::optional<E> code;
        std::vector<std::int16_t> started, stopped;
    };
    const std::vector<Case> cases = {
        {"all start, highest ID first", {}, true, std::nullopt, {3753, 3752, 3751}, {}},
        {"the first start refused", {{S::eSvcProcMngr, H::eRefused}}, false, E::VFE_00075, {3753}, {}},
        {"the first start raises", {{S::eSvcProcMngr, H::eThrows}}, false, E::VFE_00075, {3753}, {}},
        {"the second does not run: the first is stopped", {{S::eSvcDisp, H::eNotRunning}}, false, E::VFE_00076,
         {3753, 3752}, {3753}},
        {"a later start raises but the service does not run", {{S::eSvcLogRD, H::eThrows}}, false, E::VFE_00076,
         {3753, 3752, 3751}, {3753, 3752}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        Define({S::eSvcMain, S::eSvcLogRD, S::eSvcDisp, S::eSvcProcMngr});
        j = {};
        TestMain::Setup su;
        su.starts = c.starts;
        ASSERT_NE(Make(su), nullptr);
        // Opened after Make, so only reports from the start are counted.
        ReportCapture cap;
        EXPECT_EQ(m->_StartFWCs(), c.bResult);
        if (c.code) {
            EXPECT_TRUE(cap.Has(*c.code));
        }
        EXPECT_EQ(j.starts, c.started);
        EXPECT_EQ(j.stops, c.stopped);
        // A failed start ends the waiting just as a successful one does; the two differ only in
        // done and failed.
        EXPECT_FALSE(m->_isAwaitingCustomSetup());
        EXPECT_EQ(m->_isCustomSetupDone(), c.bResult);
        EXPECT_EQ(m->_isCustomSetupFailed(), !c.bResult);
        m->CleanUp();
        // Clean-up ends the created services, highest ID first.
        EXPECT_EQ(j.cleanUps, (std::vector<std::int16_t>{3753, 3752, 3751}));
        EXPECT_FALSE(m->_isAwaitingCustomSetup());
        // After the clean-up the outcome of the start no longer shows: even the refused and
        // raising cases read as done and not failed.
        EXPECT_TRUE(m->_isCustomSetupDone());
        EXPECT_FALSE(m->_isCustomSetupFailed());
        m.reset();
    }
}

// A waiter for the end of the custom set-up returns once the start has
// finished on another thread, whatever its span; the clean-up counts as an end.
TEST_F(SvcMainBaseTest, WaiterWokenByTheEndOfTheStart) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
        Define({S::eSvcMain, S::eSvcLogRD, S::eSvcDisp, S::eSvcProcMngr});
        ASSERT_NE(Make(), nullptr);
        // The count is taken before the thread exists. If the start ends before the wait below
        // begins, the count already differs from n and the end is not missed.
        const std::uint64_t n = m->_customSetupEnds();
        // Nothing has ended since n was read, so a wait with a span of zero gives up with false.
        EXPECT_FALSE(m->_AwaitCustomSetupEnd(n, 0));
        std::thread t([&] { EXPECT_TRUE(m->_StartFWCs()); });
        // The span is one hour and the time limit 20 seconds, so the test can pass only if the end
        // of the start wakes the waiter.
        EXPECT_TRUE(m->_AwaitCustomSetupEnd(n, 3600 * 1000));
        t.join();
        EXPECT_FALSE(m->_isAwaitingCustomSetup());
        EXPECT_EQ(m->_customSetupEnds(), n + 1);
        m->CleanUp();
        EXPECT_EQ(m->_customSetupEnds(), n + 2);
        m.reset();
    });
}

TEST_F(SvcMainBaseTest, MainServiceAloneAndLaterStop) {
    Define({S::eSvcMain});
    ASSERT_NE(Make(), nullptr);
    EXPECT_TRUE(m->_StartFWCs());
    EXPECT_FALSE(m->_isAwaitingCustomSetup());
    EXPECT_TRUE(m->_isCustomSetupDone());
    EXPECT_FALSE(m->_isCustomSetupFailed());
    m->CleanUp();

    // Done follows the services' running state.
    AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
    Define({S::eSvcMain, S::eSvcDisp});
    ASSERT_NE(Make(), nullptr);
    ASSERT_TRUE(m->_StartFWCs());
    EXPECT_TRUE(m->_isCustomSetupDone());
    // No stop is called and nobody is notified, so the changed answers below show that the state
    // is worked out from the services when asked.
    m->made[S::eSvcDisp]->running = false;
    EXPECT_FALSE(m->_isCustomSetupDone());
    EXPECT_TRUE(m->_isCustomSetupFailed());
}

TEST_F(SvcMainBaseTest, CreatesTheRealServices) {
    Define({S::eSvcMain, S::eSvcDisp, S::eSvcProcMngr});
    TestMain::Setup su;
    su.bRealServices = true;
    ASSERT_NE(Make(su), nullptr);
    EXPECT_EQ(m->_createdFws(), (std::vector<S>{S::eSvcDisp, S::eSvcProcMngr}));
    // This reference keeps the dispatcher alive past the clean-up, so that its invalid state can
    // still be queried.
    auto d = SvcDispatcher::_GetInstance();
    ASSERT_NE(d, nullptr);
    m->CleanUp();
    EXPECT_TRUE(d->_isInvalid());
    EXPECT_EQ(SvcDispatcher::_GetInstance(), nullptr);
    EXPECT_EQ(AbsFwService::_GetFwsInstance(S::eSvcProcMngr), nullptr);
}

TEST_F(SvcMainBaseTest, CallbackNames) {
    auto a = SvcMainBase::_GetMCApiMNL();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, (std::vector<std::string>{"_PrepareCeasing", "_RunCeaseIteration", "_ProcFwcErrorHandlerCallback",
                                           "_OnRunProgressNotification"}));
    // Emptying the returned list must not reach the next caller, who still gets four names.
    a->clear();
    EXPECT_EQ(SvcMainBase::_GetMCApiMNL()->size(), 4u);
}

}  // namespace
}  // namespace trte
