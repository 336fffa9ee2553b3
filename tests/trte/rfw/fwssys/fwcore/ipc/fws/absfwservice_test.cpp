/*
 * Tests framework services together with the class-wide table that registers them, the marker that
 * tracks their stop, and the slot that holds a singleton service and its task profile. Creating a
 * service derives its ID from the runnable type and enters it in the table, which must already
 * define that ID; cleaning it up takes it out again. Table, slot and subsystem configuration are
 * shared by the tests of a process, so each test sets up what it needs and leaves nothing
 * registered. Failures come back as null pointers plus error codes, which report captures collect.
 */
#include "trte/rfw/fwssys/fwcore/ipc/fws/absfwservice.hpp"

#include <algorithm>
#include <any>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace {

using vlogapi::ReportCapture;
using E = EFwErrorCode;
using S = EFwsID;
using Tbl = AbsFwService::CFwsTable;
using Marker = AbsFwService::HCDRS;

using testsupport::TestRteConfig;

// Installs a configuration and returns the same object that the source hands out, so a test can
// switch messaging or multiprocessing off later by changing its flags.
std::shared_ptr<TestRteConfig> Cfg(bool bNoMsg_, bool bNoMP_) {
    auto cfg = std::make_shared<TestRteConfig>();
    cfg->bNoMsg = bNoMsg_;
    cfg->bNoMP = bNoMP_;
    // Captured by value: the source keeps the configuration alive even if the caller drops its
    // pointer.
    fwsubsysshare::SetRteConfigSource([cfg] { return cfg; });
    // Ejecting and injecting again comes after the new source is set, so the injection runs with
    // that source in place.
    FwSubsysShare::_DepInjection(EDepInjCmd::eDeInject);
    FwSubsysShare::_DepInjection(EDepInjCmd::eInject);
    return cfg;
}

class TestSvc : public AbsFwService {
public:
    explicit TestSvc(FwServiceArgs a_) : AbsFwService(a_) {}
    explicit TestSvc(ERblType t_) : AbsFwService(FwServiceArgs{.rblType_ = t_}) {}

protected:
    RblApiCallbacks _GetApiCallbacks() const override {
        // A single callable that answers true serves all callbacks, as these tests look at
        // registration and not at what a service runs.
        auto f = [](std::vector<std::any>&) -> std::any { return true; };
        RblApiCallbacks c;
        c.runExecutable = f;
        // What the main service's runnable type requires.
        c.prepareCeasing = c.runCeaseIteration = c.procFwcErrorHandlerCallback = f;
        return c;
    }
};

// A service without callbacks: its runnable part is refused.
class NoCb : public AbsFwService {
public:
    explicit NoCb(ERblType t_) : AbsFwService(FwServiceArgs{.rblType_ = t_}) {}
};

// A service class with a singleton slot of its own.
class SlotSvc : public TestSvc {
public:
    using TestSvc::TestSvc;
    // The static local gives one slot for the whole process, so a test has to clean up its
    // singleton or the next one finds the slot taken.
    static FwsSgltnSlot<SlotSvc>& Slot() {
        static FwsSgltnSlot<SlotSvc> s;
        return s;
    }
    template <class C>
    static std::shared_ptr<SlotSvc> Get(bool bCreate_, C&& create_) {
        // The creator runs only if the slot is empty and bCreate_ is true. VFE_00985 is the code
        // for a service that was created but could not be bound to a profile.
        return _GetOrCreateSgltn(Slot(), bCreate_, E::VFE_00985, std::forward<C>(create_));
    }
    // Reports VFE_00984 if the slot already holds a service, even when the new one would have a
    // different ID.
    static std::shared_ptr<SlotSvc> Make(ERblType t_) { return _CreateSgltnFws<SlotSvc>(Slot(), E::VFE_00984, t_); }

protected:
    // Passes this to the slot, which gives up its entry only if this object is the singleton; a
    // service that lost the claim must not remove the winner.
    void _CleanUp() override {
        (void)Slot().Withdraw(this);
        TestSvc::_CleanUp();
    }
};

// Binds a service to a profile by hand. The tests use this to claim the slot directly and to
// occupy a service so that a second binding fails.
std::shared_ptr<CoreTaskProfile> BindProfile(const std::shared_ptr<AbsFwService>& s_) {
    const AbsFwProfile::AttrTable attrs{
        {CoreTaskProfile::_ATTR_KEY_RUNNABLE(), CoreTaskPrfRunnablePtr(s_)},
        {CoreTaskProfile::_ATTR_KEY_TASK_RIGHTS(), CoreTaskRightDefaultMask()},
    };
    return CoreTaskProfile::CreateProfile({.tpAttrs_ = &attrs});
}

// Clears the class-wide table on entry and on leaving the scope, so a test that returns early
// through a failed ASSERT leaves no entries to the next one.
struct TableReset {
    TableReset() { Tbl::_CleanUpTable(); }
    ~TableReset() { Tbl::_CleanUpTable(); }
};

TEST(FwsTable, QueriesWithoutTable) {
    TableReset tr;
    ReportCapture cap;
    EXPECT_FALSE(Tbl::_IsDefinedFws(S::eSvcMain));
    EXPECT_FALSE(Tbl::_IsActiveFws(S::eSvcMain));
    EXPECT_EQ(Tbl::_GetSize(), 0);
    EXPECT_EQ(Tbl::_GetSize(false), 0);
    EXPECT_TRUE(Tbl::_HMDivCC().empty());
    EXPECT_EQ(Tbl::_GetFwsInstance(S::eSvcMain), nullptr);
    EXPECT_EQ(AbsFwService::GetDefinedFwsNum(), 0);
    // The stop of all services has nothing to enter without a table and stays silent.
    AbsFwService::_HMDrsBB(false);
    EXPECT_TRUE(testsupport::Codes(cap).empty());

    // A number that is no service ID is reported, also without table.
    EXPECT_FALSE(Tbl::_IsDefinedFws(static_cast<S>(3)));
    EXPECT_TRUE(cap.Has(E::VFE_00155));
}

TEST(FwsTable, InitTableCases) {
    struct Case {
        const char* name;
        // None and an empty list are different inputs: none defines all five IDs, an empty list
        // defines nothing.
        std::optional<std::vector<S>> ids;
        std::vector<S> defined;
        bool bReported;
    };
    // The list is read in order up to the first bad element. With main, 7, dispatcher only main is
    // defined and VFE_00153 is reported; the dispatcher after the 7 is not reached.
    const std::vector<Case> cases = {
        {"main and dispatcher", std::vector<S>{S::eSvcMain, S::eSvcDisp}, {S::eSvcMain, S::eSvcDisp}, false},
        {"stops at an element that is no ID",
         std::vector<S>{S::eSvcMain, static_cast<S>(7), S::eSvcDisp},
         {S::eSvcMain},
         true},
        {"empty list", std::vector<S>{}, {}, false},
        {"none: every ID",
         std::nullopt,
         {S::eSvcMain, S::eSvcLogRD, S::eSvcDisp, S::eSvcProcMngr, S::eFwsTmrMgr},
         false},
        {"twice keeps the first position",
         std::vector<S>{S::eSvcDisp, S::eSvcMain, S::eSvcDisp},
         {S::eSvcDisp, S::eSvcMain},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableReset tr;
        ReportCapture cap;
        Tbl::_InitTable(c.ids);
        EXPECT_EQ(cap.Has(E::VFE_00153), c.bReported);
        // With false the size counts defined IDs, without an argument only registered services.
        // The list dispatcher, main, dispatcher therefore gives 2 and 0.
        EXPECT_EQ(Tbl::_GetSize(false), static_cast<std::int64_t>(c.defined.size()));
        EXPECT_EQ(Tbl::_GetSize(), 0);
        // One null pointer for each defined ID, since no service has been registered yet.
        EXPECT_EQ(Tbl::_HMDivCC(), std::vector<std::shared_ptr<AbsFwService>>(c.defined.size()));
        for (S s : fwenum::Values<S>()) {
            const bool bDef = std::find(c.defined.begin(), c.defined.end(), s) != c.defined.end();
            EXPECT_EQ(Tbl::_IsDefinedFws(s), bDef);
            EXPECT_FALSE(Tbl::_IsActiveFws(s));
        }
    }
    // An undefined ID is no error for the queries.
    TableReset tr;
    Tbl::_InitTable(std::vector<S>{S::eSvcMain, S::eSvcDisp});
    ReportCapture cap;
    EXPECT_FALSE(Tbl::_IsDefinedFws(S::eSvcLogRD));
    EXPECT_FALSE(Tbl::_IsDefinedFws(S::eSvcLogRD, true));
    EXPECT_TRUE(testsupport::Codes(cap).empty());
    // A second init keeps the first table.
    Tbl::_InitTable(std::vector<S>{S::eSvcLogRD});
    EXPECT_TRUE(Tbl::_IsDefinedFws(S::eSvcMain));
    EXPECT_FALSE(Tbl::_IsDefinedFws(S::eSvcLogRD));
}

TEST(FwsTable, RegistrationRules) {
    auto cfg = Cfg(false, false);
    TableReset tr;
    Tbl::_InitTable(std::vector<S>{S::eSvcMain, S::eSvcDisp, S::eSvcProcMngr});
    // The root runnable type stands for the main service, so creation fills the entry for that ID.
    auto a = AbsFwService::CreateFwService<TestSvc>(ERblType::eFwRootRbl);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Tbl::_GetFwsInstance(S::eSvcMain), a);
    {
        SCOPED_TRACE("a second object for the ID");
        auto b = AbsRunnable::CreateRunnable<TestSvc>(ERblType::eFwRootRbl);
        // Opened after b was built, so the code found can only come from the explicit registration
        // call.
        ReportCapture cap;
        Tbl::_SetFwsInst(S::eSvcMain, b);
        EXPECT_TRUE(cap.Has(E::VFE_00152));
        EXPECT_EQ(Tbl::_GetFwsInstance(S::eSvcMain), a);
        // The next block still finds a registered, so the clean-up of b took nothing out of the
        // table.
        b->CleanUp();
    }
    {
        SCOPED_TRACE("the same object again");
        ReportCapture cap;
        Tbl::_SetFwsInst(S::eSvcMain, a);
        EXPECT_TRUE(cap.Has(E::VFE_00152));
        EXPECT_EQ(Tbl::_GetFwsInstance(S::eSvcMain), a);
    }
    {
        SCOPED_TRACE("removal of an empty entry and of an ID not in the table");
        ReportCapture cap;
        // A null instance means removal. Removing from an empty entry is silent, and so is setting
        // a service for an ID the table does not define.
        Tbl::_SetFwsInst(S::eSvcDisp, nullptr);
        Tbl::_SetFwsInst(S::eSvcLogRD, a);
        EXPECT_TRUE(testsupport::Codes(cap).empty());
        EXPECT_EQ(Tbl::_GetFwsInstance(S::eSvcLogRD), nullptr);
    }
    {
        SCOPED_TRACE("subsystem disabled, removals included");
        // Changes the object the configuration source returns, so it takes effect at once.
        // VFE_00957 belongs to messaging and the dispatcher, VFE_00958 to multiprocessing and the
        // process manager, and both come even for removals.
        cfg->bNoMsg = true;
        cfg->bNoMP = true;
        ReportCapture cap;
        Tbl::_SetFwsInst(S::eSvcDisp, nullptr);
        Tbl::_SetFwsInst(S::eSvcProcMngr, nullptr);
        EXPECT_TRUE(cap.Has(E::VFE_00957));
        EXPECT_TRUE(cap.Has(E::VFE_00958));
        cfg->bNoMsg = false;
        cfg->bNoMP = false;
    }
    {
        SCOPED_TRACE("table removed twice; the service stays alive and registered to nothing");
        Tbl::_CleanUpTable();
        Tbl::_CleanUpTable();
        EXPECT_FALSE(a->_isInvalid());
        // A new table starts empty: the service that is still alive does not get its old entry
        // back.
        Tbl::_InitTable(std::vector<S>{S::eSvcMain});
        EXPECT_EQ(Tbl::_GetSize(), 0);
        EXPECT_FALSE(AbsFwService::IsActiveFws(S::eSvcMain));
    }
    a->CleanUp();
}

TEST(FwsMarker, TransitionTable) {
    // Steps: 'b' enter, 'x' expire, 'a' step, 'c' clean-up.
    struct Case {
        const char* name;
        const char* steps;
        // The counter encodes the state: -1 is idle, 0 is entered, and each step adds one. Expiry
        // sets an entered marker to -2, from where steps count down, so bxa runs 0, -2, -3.
        // Clean-up leaves -2 whatever was counted before, as bac shows with 0, 1, -2.
        std::int64_t counter;
        // In these cases aa holds from entering until clean-up, expiry included; ab holds once the
        // marker is expired or cleaned up; ac holds only while the counter is exactly 0, so the
        // first step after entering ends it.
        bool aa, ab, ac;
    };
    // Entering again never resets the count: aab goes from -1 to 0 to 1 and stays at 1.
    const std::vector<Case> cases = {
        {"new", "", -1, false, false, false},
        {"entered", "b", 0, true, false, true},
        {"entered and stepped", "ba", 1, true, false, false},
        {"entered twice", "bb", 0, true, false, true},
        {"entered after two steps", "aab", 1, true, false, false},
        {"step makes an idle marker entered", "a", 0, true, false, true},
        {"expire while idle changes nothing", "x", -1, false, false, false},
        {"entered then expired", "bx", -2, true, true, false},
        {"expired and stepped", "bxa", -3, true, true, false},
        {"expired stays expired", "bxab", -3, true, true, false},
        {"cleaned up", "bac", -2, false, true, false},
        {"updates after clean-up do nothing", "cabx", -2, false, true, false},
        {"clean-up twice", "cc", -2, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto md = Mutex::Create();
        Marker m(md);
        // Plays the steps one by one on a marker made for this case alone.
        for (const char* p = c.steps; *p; ++p) {
            switch (*p) {
                case 'b': m._HMDrsBB(false); break;
                case 'x': m._HMDrsBB(true); break;
                case 'a': m._HMDrsBA(); break;
                case 'c': m._CleanUp(); break;
            }
        }
        EXPECT_EQ(m._counter(), c.counter);
        EXPECT_EQ(m.hpDrsAA(), c.aa);
        EXPECT_EQ(m.hpDrsAB(), c.ab);
        EXPECT_EQ(m.hpDrsAC(), c.ac);
    }
    // Built without a mutex: invalid from the start, counter -1.
    Marker n(nullptr);
    n._HMDrsBB(false);
    EXPECT_EQ(n._counter(), -1);
    EXPECT_FALSE(n.hpDrsAA());
    // Here ab answers true although the counter still reads -1, so an invalid marker cannot be
    // told from an idle one by its counter.
    EXPECT_TRUE(n.hpDrsAB());
    EXPECT_FALSE(n.hpDrsAC());
}

TEST(FwsMarker, HolderOfTheDataMutexMayQuery) {
    auto md = Mutex::Create();
    Marker m(md);
    // The marker was built on this very mutex. If its calls blocked while their own thread holds
    // the lock, the test would hang here.
    std::lock_guard<Mutex> lk(*md);
    m._HMDrsBB(false);
    m._HMDrsBA();
    EXPECT_TRUE(m.hpDrsAA());
    EXPECT_EQ(m._counter(), 1);
}

TEST(FwsMarker, ConcurrentStepsAreNotLost) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [] {
        auto md = Mutex::Create();
        Marker m(md);
        // Entering first puts the counter at 0, so 4 threads with 500 steps each end at 2000. From
        // idle, the first step would only reach 0 and the sum would be 1999.
        m._HMDrsBB(false);
        std::vector<std::thread> ts;
        for (int i = 0; i < 4; ++i)
            ts.emplace_back([&m] {
                for (int k = 0; k < 500; ++k) {
                    m._HMDrsBA();
                    (void)m.hpDrsAB();
                }
            });
        for (auto& t : ts) t.join();
        EXPECT_EQ(m._counter(), 2000);
    });
}

TEST(FwService, ConstructionFailures) {
    auto cfg = Cfg(false, false);
    struct Case {
        const char* name;
        bool bTable;
        bool bNoMsg;
        ERblType t;
        bool bNoCallbacks;
        // Codes that must appear; others may be reported as well, since each is looked up singly.
        std::vector<E> codes;
    };
    const std::vector<Case> cases = {
        {"no table", false, false, ERblType::eFwDsprRbl, false, {E::VFE_00160, E::VFE_00155}},
        {"type that is no member", true, false, static_cast<ERblType>(9), false, {E::VFE_00158}},
        {"no framework runnable type", true, false, ERblType::eXTaskRbl, false, {E::VFE_00158}},
        {"framework runnable without service ID", true, false, ERblType::eFwRbl, false, {E::VFE_00158}},
        {"runnable part refused", true, false, ERblType::eFwDsprRbl, true, {E::VFE_00130, E::VFE_00159}},
        {"dispatcher while messaging is disabled", true, true, ERblType::eFwDsprRbl, false,
         {E::VFE_00957, E::VFE_00160}},
        {"ID not defined", true, false, ERblType::eFwTmrMgrRbl, false, {E::VFE_00160}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableReset tr;
        // Only these two IDs are defined, which is what makes the timer manager case fail although
        // its runnable type is a proper one.
        if (c.bTable) Tbl::_InitTable(std::vector<S>{S::eSvcMain, S::eSvcDisp});
        cfg->bNoMsg = c.bNoMsg;
        ReportCapture cap;
        std::shared_ptr<AbsFwService> r;
        if (c.bNoCallbacks)
            r = AbsFwService::CreateFwService<NoCb>(c.t);
        else
            r = AbsFwService::CreateFwService<TestSvc>(c.t);
        EXPECT_EQ(r, nullptr);
        for (E code : c.codes) EXPECT_TRUE(cap.Has(code)) << fwenum::Name(code).value_or("?");
        // A failed creation must leave no entry behind, whichever step refused it.
        EXPECT_EQ(Tbl::_GetSize(), 0);
        // The flag lives in the shared configuration and would otherwise reach the next case.
        cfg->bNoMsg = false;
    }
}

TEST(FwService, SecondObjectLeavesTheFirstRegistered) {
    auto cfg = Cfg(false, false);
    TableReset tr;
    Tbl::_InitTable(std::vector<S>{S::eSvcMain});
    auto a = AbsFwService::CreateFwService<TestSvc>(ERblType::eFwRootRbl);
    ASSERT_NE(a, nullptr);
    ReportCapture cap;
    auto b = AbsFwService::CreateFwService<TestSvc>(ERblType::eFwRootRbl);
    EXPECT_EQ(b, nullptr);
    // The table rejects the second object with VFE_00152, and the creation that depends on it then
    // fails with VFE_00160.
    EXPECT_TRUE(cap.Has(E::VFE_00152));
    EXPECT_TRUE(cap.Has(E::VFE_00160));
    // Disposing of the rejected object must not clear the entry, although both have the same ID.
    EXPECT_EQ(AbsFwService::_GetFwsInstance(S::eSvcMain), a);
    EXPECT_EQ(a->_fwSID(), S::eSvcMain);
    EXPECT_FALSE(a->_isInvalid());
    a->CleanUp();
}

TEST(FwService, LifeOfARegisteredService) {
    auto cfg = Cfg(false, false);
    TableReset tr;
    // What an injection does depends on its arguments: a list sets up the table, an ID alone looks
    // up the registered service, and neither of them changes nothing.
    AbsFwService::_ClsDepInjection(EDepInjCmd::eInject, std::nullopt, std::vector<S>{S::eSvcMain, S::eSvcProcMngr});
    EXPECT_EQ(AbsFwService::GetDefinedFwsNum(), 2);
    EXPECT_FALSE(AbsFwService::IsActiveFws(S::eSvcProcMngr));

    auto card = std::make_shared<TaskExecCard>(TaskExecCardArgs{.runPhaseFreqMS_ = 40});
    auto p = AbsFwService::CreateFwService<TestSvc>(FwServiceArgs{.rblType_ = ERblType::eFwProcMgrRbl, .txCard_ = card});
    auto m = AbsFwService::CreateFwService<TestSvc>(ERblType::eFwRootRbl);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(AbsFwService::IsActiveFws(S::eSvcProcMngr));
    EXPECT_EQ(AbsFwService::_ClsDepInjection(EDepInjCmd::eInject, S::eSvcProcMngr), p);
    EXPECT_EQ(p->_fwSID(), S::eSvcProcMngr);
    EXPECT_NE(p->_xcard(), card);  // the runnable's own copy
    EXPECT_EQ(p->_xcard()->runPhaseFreqMS(), 40);
    ASSERT_NE(p->_fwSSM(), nullptr);
    // The marker exists from creation on but is idle, so the service does not count as engaged
    // until the stop below.
    EXPECT_FALSE(p->_fwSSM()->hpDrsAA());
    EXPECT_FALSE(p->_isFwSSMEngaged());

    // The services' stop enters every registered marker.
    AbsFwService::_HMDrsBB(false);
    EXPECT_TRUE(p->_fwSSM()->hpDrsAC());
    EXPECT_TRUE(m->_fwSSM()->hpDrsAC());
    EXPECT_TRUE(p->_isFwSSMEngaged());
    EXPECT_TRUE(m->_isFwSSMEngaged());

    EXPECT_EQ(p->_SvcToString(), p->ToString());
    EXPECT_EQ(p->_SvcToString(true, std::string(" x")), *p->AbsRunnable::_ToString(false) + " x");
    // An empty list rather than none, so the two must not be mixed up by a caller.
    EXPECT_EQ(AbsFwService::_GetMCApiMNL(), std::optional<std::vector<std::string>>(std::vector<std::string>{}));

    // Kept to show that the service holds on to the same marker after its clean-up, now invalid:
    // aa is false and ab true.
    auto ssm = p->_fwSSM();
    p->CleanUp();
    EXPECT_TRUE(p->_isInvalid());
    EXPECT_EQ(p->_fwSID(), std::nullopt);
    EXPECT_FALSE(AbsFwService::IsActiveFws(S::eSvcProcMngr));
    EXPECT_EQ(p->_fwSSM(), ssm);
    EXPECT_FALSE(ssm->hpDrsAA());
    EXPECT_TRUE(ssm->hpDrsAB());
    EXPECT_FALSE(p->_isFwSSMEngaged());
    EXPECT_EQ(p->_SvcToString(), std::nullopt);
    ReportCapture cap;
    // Cleaning up again is allowed and reports nothing.
    p->CleanUp();
    EXPECT_TRUE(testsupport::Codes(cap).empty());

    // Injection with neither ID nor list does nothing; de-inject removes the table.
    EXPECT_EQ(AbsFwService::_ClsDepInjection(EDepInjCmd::eInject), nullptr);
    EXPECT_EQ(AbsFwService::GetDefinedFwsNum(), 2);
    // De-injection drops the whole table even though an ID is given, and the main service itself
    // stays valid.
    EXPECT_EQ(AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject, S::eSvcMain), nullptr);
    EXPECT_EQ(AbsFwService::GetDefinedFwsNum(), 0);
    EXPECT_FALSE(m->_isInvalid());
    m->CleanUp();
}

TEST(FwService, SingletonSlot) {
    auto cfg = Cfg(false, false);
    TableReset tr;
    Tbl::_InitTable(std::vector<S>{S::eSvcMain, S::eSvcProcMngr});
    auto& slot = SlotSvc::Slot();
    // Fails the test if it is called, which proves that a lookup without creation and a lookup
    // with a filled slot both leave the creator alone.
    const auto never = []() -> std::shared_ptr<SlotSvc> {
        ADD_FAILURE() << "creator called";
        return nullptr;
    };

    EXPECT_EQ(SlotSvc::Get(false, never), nullptr);
    auto s = SlotSvc::Get(true, [] { return SlotSvc::Make(ERblType::eFwProcMgrRbl); });
    ASSERT_NE(s, nullptr);
    // The slot made this profile itself while storing the new service, so nobody else has to bind
    // it.
    const auto prf = slot.Profile();
    ASSERT_NE(prf, nullptr);
    EXPECT_EQ(s->_taskProfile(), prf);
    EXPECT_TRUE(prf->isValid());
    EXPECT_EQ(SlotSvc::Get(true, never), s);
    {
        ReportCapture cap;
        // The main ID is defined and free in the table; the refusal comes from the slot, which the
        // process manager already holds.
        EXPECT_EQ(SlotSvc::Make(ERblType::eFwRootRbl), nullptr);
        EXPECT_TRUE(cap.Has(E::VFE_00984));
    }

    // The clean-up withdraws the singleton together with its profile.
    s->CleanUp();
    EXPECT_EQ(slot.Get(), nullptr);
    EXPECT_EQ(slot.Profile(), nullptr);
    EXPECT_FALSE(prf->isValid());

    // A creator that loses the claim leaves the winner's profile in place.
    std::shared_ptr<SlotSvc> winner, loser;
    std::shared_ptr<CoreTaskProfile> winnerPrf;
    // Replays a lost race on one thread: while the creator runs, another service claims the empty
    // slot, and only then does the creator return its own. The caller gets the winner, and the
    // loser is cleaned up and leaves the table.
    auto won = SlotSvc::Get(true, [&] {
        winner = SlotSvc::Make(ERblType::eFwProcMgrRbl);
        winnerPrf = BindProfile(winner);
        EXPECT_EQ(slot.Claim(winner, winnerPrf), winner);
        // Made without Make, which would refuse now that the slot is filled, and with another
        // runnable type, because the winner already has the process manager entry.
        loser = AbsFwService::CreateFwService<SlotSvc>(ERblType::eFwRootRbl);
        return loser;
    });
    ASSERT_NE(winner, nullptr);
    ASSERT_NE(loser, nullptr);
    EXPECT_EQ(won, winner);
    EXPECT_EQ(slot.Profile(), winnerPrf);
    EXPECT_TRUE(winnerPrf->isValid());
    EXPECT_TRUE(loser->_isInvalid());
    EXPECT_FALSE(AbsFwService::IsActiveFws(S::eSvcMain));
    // Clean-up of a service that is not the singleton leaves the slot alone.
    loser->CleanUp();
    EXPECT_EQ(slot.Get(), winner);
    winner->CleanUp();
    EXPECT_EQ(slot.Get(), nullptr);
    EXPECT_FALSE(winnerPrf->isValid());

    // A profile that cannot bind: reported, service cleaned up, nothing stored.
    std::shared_ptr<SlotSvc> bound;
    std::shared_ptr<CoreTaskProfile> first;
    {
        ReportCapture cap;
        auto r = SlotSvc::Get(true, [&] {
            bound = SlotSvc::Make(ERblType::eFwProcMgrRbl);
            // Binding the service here, inside the creator, makes the slot's own attempt to bind
            // it fail afterwards.
            first = BindProfile(bound);
            return bound;
        });
        EXPECT_EQ(r, nullptr);
        EXPECT_TRUE(cap.Has(E::VFE_00985));
    }
    ASSERT_NE(bound, nullptr);
    EXPECT_TRUE(bound->_isInvalid());
    EXPECT_EQ(slot.Get(), nullptr);
    EXPECT_FALSE(AbsFwService::IsActiveFws(S::eSvcProcMngr));
    // The slot never stored this profile, so the test has to clean it up itself.
    first->CleanUp();
}

}  // namespace
}  // namespace trte
