/*
 * Drives SSDeputyIPC through scope changes and compares the exact sequence of entity calls with an
 * expected list. The fixture swaps the entities for recorders, so the order of injection,
 * de-injection, finalisation and roll-back becomes a plain vector. The last two tests leave the
 * scope requests aside: one reads the service list, which follows the configuration view, and the
 * other calls the connection step directly. Entity calls and the configuration source are static,
 * so the fixture has to undo both when it goes, or they would carry over into the next test.
 */
#include "trte/rfw/fwssys/fwcore/ipc/ssdeputyipc.hpp"

#include <gtest/gtest.h>

#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartoptionsimpl.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwmp/xprocconn.hpp"

namespace trte {
namespace {

using S = ELcScope;
using E = SSDeputyIPC::EEntity;
using C = EDepInjCmd;
using testsupport::Codes;
// Handed to the Create calls and again to CleanUpByOwnerRequest, so creation and clean-up present
// the same value.
constexpr std::int64_t kPass = 57;


using Call = std::pair<E, C::Enum>;

// Every entity replaced by a recording double; `fail` answers false.
struct Fixture {
    // Members are built in declaration order, and these depend on each other: opts needs pol, cfg
    // needs pol and opts, rec needs pol and cfg. Moving one above its inputs would pass it an
    // unset pointer.
    std::shared_ptr<FwStartPolicy> pol = FwStartPolicy::Create(kPass);
    std::shared_ptr<FwStartOptionsImpl> opts = FwStartOptionsImpl::Create(kPass, pol, std::vector<std::string>{});
    std::shared_ptr<FwStartConfig> cfg = FwStartConfig::Create(kPass, pol, opts);
    std::shared_ptr<SSConfigIPC> rec = ProtAbsSlotsObject::Create<SSConfigIPC>(kPass, pol, cfg);
    std::shared_ptr<SSDeputyIPC> dep = ProtAbsSlotsObject::Create<SSDeputyIPC>(kPass);
    std::shared_ptr<testsupport::TestRteConfig> view = std::make_shared<testsupport::TestRteConfig>();
    std::vector<Call> calls;
    std::optional<E> fail;

    Fixture() {
        // The source hands out the shared view itself and not a copy of its values, so a test that
        // sets view->bNoMP after construction still changes what is read.
        fwsubsysshare::SetRteConfigSource([v = view] { return v; });
        for (E e : fwenum::Values<E>())
            SSDeputyIPC::_SetEntityCall(e, [this, e](C c_, const SSConfigIPC&) {
                // Recorded before the answer is given, so a refused call is in the list too.
                calls.emplace_back(e, static_cast<C::Enum>(c_.value()));
                // An empty optional compares unequal to any entity, so with `fail` unset the
                // recorders answer true.
                return fail != e;
            });
    }
    ~Fixture() {
        // The recorders hold this, which is about to end. They are taken out before dep and rec
        // are cleaned up, so the clean-up cannot reach them.
        for (E e : fwenum::Values<E>()) SSDeputyIPC::_SetEntityCall(e, nullptr);
        fwsubsysshare::SetRteConfigSource(nullptr);
        dep->CleanUpByOwnerRequest(kPass);
        rec->CleanUpByOwnerRequest(kPass);
    }
};

// A row is one request and the calls it must cause, in order. A higher target injects, a lower one
// de-injects, and equal scopes with bFin finalise. The way down is not the mirror of the way up:
// from semi to pre the task manager goes first although it was injected seventh, the lock guard
// and those after it keep their upward order, and eFwApiImplShare_AccessLock goes last although it
// came with the step to pre.
TEST(SSDeputyIPC, EntitiesPerStep) {
    struct Case {
        const char* name;
        S tgt, src;
        bool bForce, bFin, bMPOff;
        std::vector<Call> calls;
    };
    const std::vector<Case> cases = {
        {"idle up to pre", S::ePreIPC, S::eIdle, false, false, false,
         {{E::eFwApi_ConnAccessLock, C::eInject},
          {E::eFwApiImplShare_AccessLock, C::eInject},
          {E::eLcFailure_LcResultSilentMode, C::eInject}}},
        {"pre up to semi", S::eSemiIPC, S::ePreIPC, false, false, false,
         {{E::eAbsFwService_DefineFwsTable, C::eInject},
          {E::eLockResourcesGuard_Singleton, C::eInject},
          {E::eTaskID_Defines, C::eInject},
          {E::eExecutionProfile_LcMonitorRunCycle, C::eInject},
          {E::eAutoEnclosedThreadsBag, C::eInject},
          {E::eStartupThread_Singleton, C::eInject},
          {E::eTaskManager_Singleton, C::eInject},
          {E::eXTaskConn_PRFC, C::eInject}}},
        {"semi up to full acts on nothing", S::eFullIPC, S::eSemiIPC, false, false, false, {}},
        {"finalize at full", S::eFullIPC, S::eFullIPC, false, true, false,
         {{E::eXProcConn_PMI, C::eFinalize}, {E::eApiXtorHelper_SetUp, C::eFinalize}}},
        {"finalize at full, multiprocessing off", S::eFullIPC, S::eFullIPC, false, true, true,
         {{E::eApiXtorHelper_SetUp, C::eFinalize}}},
        {"finalize at semi", S::eSemiIPC, S::eSemiIPC, false, true, false,
         {{E::eXTaskConn_PRFC, C::eFinalize}, {E::eApiXtorHelper_SetUp, C::eFinalize}}},
        {"finalize at pre", S::ePreIPC, S::ePreIPC, false, true, false, {{E::eApiXtorHelper_SetUp, C::eFinalize}}},
        {"forced re-entry", S::eFullIPC, S::eFullIPC, true, false, false, {}},
        {"full down to semi", S::eSemiIPC, S::eFullIPC, false, false, false,
         {{E::eAbsFwService_CleanFwsTable, C::eDeInject},
          {E::eMessageClusterMap_CleanMap, C::eDeInject},
          {E::eXProcConn_PMI, C::eDeInject}}},
        {"full down to semi, multiprocessing off", S::eSemiIPC, S::eFullIPC, false, false, true,
         {{E::eAbsFwService_CleanFwsTable, C::eDeInject}, {E::eMessageClusterMap_CleanMap, C::eDeInject}}},
        // The task manager's clean-up runs first.
        {"semi down to pre", S::ePreIPC, S::eSemiIPC, false, false, false,
         {{E::eTaskManager_Singleton, C::eDeInject},
          {E::eLockResourcesGuard_Singleton, C::eDeInject},
          {E::eTaskID_Defines, C::eDeInject},
          {E::eExecutionProfile_LcMonitorRunCycle, C::eDeInject},
          {E::eAutoEnclosedThreadsBag, C::eDeInject},
          {E::eStartupThread_Singleton, C::eDeInject},
          {E::eXTaskConn_PRFC, C::eDeInject},
          {E::eFwApiImplShare_AccessLock, C::eDeInject}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.view->bNoMP = c.bMPOff;
        // A step down needs a deputy that is not idle.
        ASSERT_TRUE(f.dep->ProcLcScopeUpdateRequest(S::ePreIPC, S::eIdle, f.rec.get()));
        // Drops the three calls of the step to pre made above, so the row is compared with its own
        // calls. The first row repeats that same step and gets all three again.
        f.calls.clear();
        // Starts after the preparing step, so the codes checked below belong to the request under
        // test.
        vlogapi::ReportCapture cap;
        EXPECT_TRUE(f.dep->ProcLcScopeUpdateRequest(c.tgt, c.src, f.rec.get(), c.bForce, c.bFin));
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_TRUE(Codes(cap).empty());
        EXPECT_FALSE(f.dep->isDeputyFailed());
    }
}

// The seventh of eight injections is refused. The six before it are undone in reverse, the refused
// entity itself is not de-injected, and eXTaskConn_PRFC, which would have been eighth, does not
// appear.
TEST(SSDeputyIPC, FailedInjectionStopsAndRollsBack) {
    Fixture f;
    f.fail = E::eTaskManager_Singleton;
    vlogapi::ReportCapture cap;
    EXPECT_FALSE(f.dep->ProcLcScopeUpdateRequest(S::eSemiIPC, S::ePreIPC, f.rec.get()));
    const std::vector<Call> want = {
        {E::eAbsFwService_DefineFwsTable, C::eInject},
        {E::eLockResourcesGuard_Singleton, C::eInject},
        {E::eTaskID_Defines, C::eInject},
        {E::eExecutionProfile_LcMonitorRunCycle, C::eInject},
        {E::eAutoEnclosedThreadsBag, C::eInject},
        {E::eStartupThread_Singleton, C::eInject},
        {E::eTaskManager_Singleton, C::eInject},
        // roll-back, last first; the table through its clean-up entity
        {E::eStartupThread_Singleton, C::eDeInject},
        {E::eAutoEnclosedThreadsBag, C::eDeInject},
        {E::eExecutionProfile_LcMonitorRunCycle, C::eDeInject},
        {E::eTaskID_Defines, C::eDeInject},
        {E::eLockResourcesGuard_Singleton, C::eDeInject},
        {E::eAbsFwService_CleanFwsTable, C::eDeInject},
    };
    EXPECT_EQ(f.calls, want);
    // One report covers the whole failure; the roll-back adds none.
    EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00954});
    EXPECT_TRUE(f.dep->isDeputyFailed());

    // A failed deputy still receives the step down.
    f.fail.reset();
    f.calls.clear();
    EXPECT_TRUE(f.dep->ProcLcScopeUpdateRequest(S::ePreIPC, S::eSemiIPC, f.rec.get()));
    // Has to stop the test when the list is empty, as front() on an empty vector is undefined.
    ASSERT_FALSE(f.calls.empty());
    EXPECT_EQ(f.calls.front(), Call(E::eTaskManager_Singleton, C::eDeInject));
}

// Going down, a refusal ends the step at once. The task manager is first in that order, so a
// single call is recorded, and nothing is injected again to restore the semi scope.
TEST(SSDeputyIPC, FailedDeInjectionIsNotReInjected) {
    Fixture f;
    ASSERT_TRUE(f.dep->ProcLcScopeUpdateRequest(S::ePreIPC, S::eIdle, f.rec.get()));
    f.fail = E::eTaskManager_Singleton;
    f.calls.clear();
    vlogapi::ReportCapture cap;
    EXPECT_FALSE(f.dep->ProcLcScopeUpdateRequest(S::ePreIPC, S::eSemiIPC, f.rec.get()));
    EXPECT_EQ(f.calls, (std::vector<Call>{{E::eTaskManager_Singleton, C::eDeInject}}));
    EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00954});
}

// A configuration of another type and a null one are turned away alike: the answer is false, no
// entity is called, and each request leaves one VFE_00058, hence two codes.
TEST(SSDeputyIPC, RefusedArguments) {
    Fixture f;
    auto other = ProtAbsSlotsObject::Create<SSConfigLogging>(kPass, f.pol, f.cfg);
    vlogapi::ReportCapture cap;
    EXPECT_FALSE(f.dep->ProcLcScopeUpdateRequest(S::ePreIPC, S::eIdle, other.get()));
    EXPECT_FALSE(f.dep->ProcLcScopeUpdateRequest(S::ePreIPC, S::eIdle, nullptr));
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00058, EFwErrorCode::VFE_00058}));
    // The fixture cleans up dep and rec but does not know this object.
    other->CleanUpByOwnerRequest(kPass);
}

// The list is worked out anew at each call: with bNoMP set between the two calls, the three
// services shrink to two as eSvcProcMngr drops out.
TEST(SSDeputyIPC, ServiceList) {
    Fixture f;
    EXPECT_EQ(SSDeputyIPC::_FwsIDList(),
              (std::vector<EFwsID>{EFwsID::eSvcMain, EFwsID::eSvcDisp, EFwsID::eSvcProcMngr}));
    f.view->bNoMP = true;
    EXPECT_EQ(SSDeputyIPC::_FwsIDList(), (std::vector<EFwsID>{EFwsID::eSvcMain, EFwsID::eSvcDisp}));
}

// Without a process-manager service in the service table the connections
// are not armed; the step down after such a refused finalisation has nothing
// to disarm and reports nothing more.
TEST(SSDeputyIPC, ChildProcessConnectionsNeedTheProcessManager) {
    Fixture f;
    vlogapi::ReportCapture cap;
    EXPECT_FALSE(SSDeputyIPC::_InjectXProcConnPMI(C::eFinalize));
    EXPECT_FALSE(XProcConn::_IsAvailable());
    EXPECT_TRUE(SSDeputyIPC::_InjectXProcConnPMI(C::eDeInject));
    // Two calls but one code, so it stems from the refused finalisation and the de-injection was
    // silent.
    EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00955}));
}

}  // namespace
}  // namespace trte
