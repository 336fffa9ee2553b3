#include "trte/rfw/fwssys/fwcore/ssdeputysupervisor.hpp"

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartoptionsimpl.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwsubsyscfg.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ssdeputyipc.hpp"

namespace trte {
namespace {

using S = ELcScope;
using T = SSDeputySupervisor::ESingleScopeTransID;
using E = SSDeputyIPC::EEntity;
using testsupport::Codes;
constexpr std::int64_t kPass = 57;
constexpr ESubSysID L = ESubSysID::eLogging, I = ESubSysID::eIPC, P = ESubSysID::eSupervisor;

TEST(SSDeputySupervisor, TransitionsAndVisitingOrder) {
    struct Case {
        const char* name;
        S tgt, src;
        T tr;
        std::vector<ESubSysID> ids;
    };
    const std::vector<Case> cases = {
        {"idle up to pre", S::ePreIPC, S::eIdle, T::eIdle_2_PreIPC, {L, I, P}},
        {"pre up to semi", S::eSemiIPC, S::ePreIPC, T::ePreIPC_2_SemiIPC, {I, P}},
        {"semi up to full", S::eFullIPC, S::eSemiIPC, T::eSemiIPC_2_FullIPC, {I, P}},
        {"re-entry", S::eSemiIPC, S::eSemiIPC, T::eReEnter, {L, I, P}},
        {"pre down to idle", S::eIdle, S::ePreIPC, T::ePreIPC_2_Idle, {L, P}},
        {"semi down to pre", S::ePreIPC, S::eSemiIPC, T::eSemiIPC_2_PreIPC, {I, P}},
        {"full down to semi", S::eSemiIPC, S::eFullIPC, T::eFullIPC_2_SemiIPC, {I, P}},
        {"jump up keys on the target", S::eFullIPC, S::eIdle, T::eSemiIPC_2_FullIPC, {I, P}},
        {"jump down keys on the source", S::eIdle, S::eFullIPC, T::eFullIPC_2_SemiIPC, {I, P}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SSDeputySupervisor::_TransitionOf(c.tgt, c.src), c.tr);
        EXPECT_EQ(SSDeputySupervisor::_SubsystemsOf(c.tr), c.ids);
    }
}

struct Fixture {
    std::shared_ptr<FwStartPolicy> pol = FwStartPolicy::Create(kPass);
    std::shared_ptr<FwStartOptionsImpl> opts = FwStartOptionsImpl::Create(kPass, pol, std::vector<std::string>{});
    std::shared_ptr<FwStartConfig> cfg = FwStartConfig::Create(kPass, pol, opts);
    std::shared_ptr<SSConfigSupervisor> rec = SSConfigSupervisor::Create(kPass, pol, cfg);
    std::shared_ptr<SSDeputySupervisor> sup;
    std::vector<std::pair<E, int>> calls;
    std::optional<E> fail;

    Fixture() {
        for (E e : fwenum::Values<E>())
            SSDeputyIPC::_SetEntityCall(e, [this, e](EDepInjCmd c_, const SSConfigIPC&) {
                calls.emplace_back(e, c_.value());
                return fail != e;
            });
        sup = ProtAbsSlotsObject::Create<SSDeputySupervisor>(kPass, rec);
    }
    ~Fixture() {
        sup->CleanUpByOwnerRequest(kPass);
        for (E e : fwenum::Values<E>()) SSDeputyIPC::_SetEntityCall(e, nullptr);
        rec->CleanUpByOwnerRequest(kPass);
    }
};

TEST(SSDeputySupervisor, ConstructionAndRegistration) {
    {
        Fixture f;
        ASSERT_EQ(f.sup->deputyID(), P);
        EXPECT_EQ(f.sup->numSubsystems(), 2);
        EXPECT_EQ(f.sup->_GetDeputy(L)->deputyID(), L);
        EXPECT_EQ(f.sup->_GetDeputy(I)->deputyID(), I);
        EXPECT_TRUE(SSDeputySupervisor::_HasInstance());

        vlogapi::ReportCapture cap;
        auto second = ProtAbsSlotsObject::Create<SSDeputySupervisor>(kPass, f.rec);
        EXPECT_FALSE(second->deputyID());
        EXPECT_EQ(second->numSubsystems(), 0);
        EXPECT_FALSE(second->SwitchLcScope(S::ePreIPC, S::eIdle));
        // Cleaning up the refused one keeps the live registration.
        second->CleanUpByOwnerRequest(kPass);
        EXPECT_TRUE(SSDeputySupervisor::_HasInstance());
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00001});
    }
    EXPECT_FALSE(SSDeputySupervisor::_HasInstance());

    vlogapi::ReportCapture cap;
    auto noRec = ProtAbsSlotsObject::Create<SSDeputySupervisor>(kPass, nullptr);
    EXPECT_FALSE(noRec->deputyID());
    EXPECT_FALSE(SSDeputySupervisor::_HasInstance());
    EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00002});
    noRec->CleanUpByOwnerRequest(kPass);
}

TEST(SSDeputySupervisor, FailedDeputy) {
    Fixture f;
    auto ipc = f.sup->_GetDeputy(I);
    ASSERT_TRUE(f.sup->SwitchLcScope(S::ePreIPC, S::eIdle));
    EXPECT_FALSE(f.sup->_GetDeputy(L)->isDeputyIdle());
    EXPECT_FALSE(f.sup->isDeputyIdle());

    f.fail = E::eTaskManager_Singleton;
    {
        vlogapi::ReportCapture cap;
        EXPECT_FALSE(f.sup->SwitchLcScope(S::eSemiIPC, S::ePreIPC));
        EXPECT_EQ(Codes(cap), (std::vector<EFwErrorCode>{EFwErrorCode::VFE_00954, EFwErrorCode::VFE_00005}));
        EXPECT_TRUE(ipc->isDeputyFailed());
    }
    f.fail.reset();
    {
        // A failed deputy stops a step up and the walk answers false.
        vlogapi::ReportCapture cap;
        f.calls.clear();
        EXPECT_FALSE(f.sup->SwitchLcScope(S::eSemiIPC, S::ePreIPC));
        EXPECT_TRUE(f.calls.empty());
        EXPECT_EQ(Codes(cap), std::vector<EFwErrorCode>{EFwErrorCode::VFE_00003});
    }
    {
        // It still receives the step down.
        vlogapi::ReportCapture cap;
        f.calls.clear();
        EXPECT_TRUE(f.sup->SwitchLcScope(S::ePreIPC, S::eSemiIPC));
        ASSERT_FALSE(f.calls.empty());
        EXPECT_EQ(f.calls.front().first, E::eTaskManager_Singleton);
        EXPECT_FALSE(ipc->isDeputyFailed());
        EXPECT_TRUE(Codes(cap).empty());
    }
    EXPECT_TRUE(f.sup->SwitchLcScope(S::eIdle, S::ePreIPC));
}

}  // namespace
}  // namespace trte
