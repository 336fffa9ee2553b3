#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {
namespace {

TEST(LcDefsTest, Scopes) {
    EXPECT_FALSE(isIPC(ELcScope::eIdle));
    EXPECT_FALSE(isIPC(ELcScope::ePreIPC));
    EXPECT_TRUE(isIPC(ELcScope::eSemiIPC));
    EXPECT_TRUE(isIPC(ELcScope::eFullIPC));
    EXPECT_EQ(lcTransitionalOrder(ELcScope::eIdle), 0);
    EXPECT_EQ(lcTransitionalOrder(ELcScope::eFullIPC), 3);
    EXPECT_GT(lcTransitionalOrder(ELcScope::eSemiIPC), lcTransitionalOrder(ELcScope::ePreIPC));
    EXPECT_EQ(static_cast<int>(ELcScope::eIdle), 0);
    EXPECT_EQ(static_cast<int>(ELcOperationModeID::eIdle), -1);
    EXPECT_EQ(compactName(ELcScope::eFullIPC), "FullIPC");
    EXPECT_EQ(compactName(ELcOperationModeID::eLcCeaseMode), "LcCeaseMode");
}

TEST(LcDefsTest, ComponentGroupsAndPredicates) {
    struct Case {
        ELcCompID id;
        int value;
        ELcCompID group;
    };
    const Case cases[] = {
        {ELcCompID::eLcMngr, -7311, ELcCompID::eLcMngr},   {ELcCompID::eLcDMgr, -7312, ELcCompID::eLcMngr},
        {ELcCompID::eLcPxy, -7313, ELcCompID::eLcMngr},    {ELcCompID::eTMgr, -7411, ELcCompID::eTMgr},
        {ELcCompID::eFwSrv, -7511, ELcCompID::eFwSrv},     {ELcCompID::eFwRoot, -7512, ELcCompID::eFwSrv},
        {ELcCompID::eFwDspr, -7513, ELcCompID::eFwSrv},    {ELcCompID::eProcMgr, -7514, ELcCompID::eFwSrv},
        {ELcCompID::eFwLogRD, -7515, ELcCompID::eFwSrv},   {ELcCompID::eTmrMgr, -7516, ELcCompID::eFwSrv},
        {ELcCompID::eXTask, -7611, ELcCompID::eXTask},     {ELcCompID::eUThrd, -7612, ELcCompID::eXTask},
        {ELcCompID::eMainXTask, -7613, ELcCompID::eXTask}, {ELcCompID::eMiscComp, -7711, ELcCompID::eMiscComp},
        {ELcCompID::eFwRbl, -7712, ELcCompID::eMiscComp},  {ELcCompID::eUserRbl, -7713, ELcCompID::eMiscComp},
        {ELcCompID::eUTRbl, -7714, ELcCompID::eMiscComp},  {ELcCompID::eFwThrd, -7715, ELcCompID::eMiscComp},
    };
    std::set<std::string> names;
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.id), c.value);
        EXPECT_EQ(lcCompGroupID(c.id), c.group) << c.value;
        names.insert(compactName(c.id));
    }
    EXPECT_EQ(names.size(), 18u);
    EXPECT_FALSE(isXtask(ELcCompID::eUThrd));
    EXPECT_TRUE(isXtask(ELcCompID::eXTask));
    EXPECT_TRUE(isXtask(ELcCompID::eMainXTask));
    EXPECT_FALSE(isMainXtask(ELcCompID::eXTask));
    EXPECT_TRUE(isUThread(ELcCompID::eUThrd));
    EXPECT_EQ(compactName(ELcCompID::eMainXTask), FwTxtDbEngine::GetText(EFwTxtID::eELcCompID_XMainTask));
    EXPECT_EQ(compactName(ELcCompID::eUThrd), FwTxtDbEngine::GetText(EFwTxtID::eELcCompID_UserThrd));
    EXPECT_EQ(compactName(static_cast<ELcCompID>(-7450)), "");
}

TEST(LcDefsTest, TargetScopeIsFullIPC) {
    std::vector<std::thread> ts;
    std::vector<ELcScope> seen(4);
    for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { seen[i] = LcConfig::GetTargetScope(); });
    for (auto& t : ts) t.join();
    for (auto s : seen) EXPECT_EQ(s, ELcScope::eFullIPC);
    EXPECT_NE(LcConfig::ToString().find("FullIPC"), std::string::npos);
}

TEST(LcDefsTest, InterfacesAnswerTheirDefaults) {
    const auto st = ProtAbsSlotsObject::Create<ILcStatus>(0);
    const bool flags[] = {st->isLcOperable(),         st->isLcCoreOperable(),     st->isLcStarted(),
                          st->isTaskManagerStarted(), st->isFwRootStarted(),      st->isMainXTaskStarted(),
                          st->isLcStopped(),          st->isTaskManagerStopped(), st->isFwRootStopped(),
                          st->isMainXTaskStopped(),   st->isLcFailed(),           st->isTaskManagerFailed(),
                          st->isFwCompFailed(),       st->isFwRootFailed(),       st->isXTaskFailed(),
                          st->isMainXTaskFailed(),    st->isMiscCompFailed(),     st->hasLcAnyFailureState()};
    for (bool f : flags) EXPECT_FALSE(f);
    EXPECT_EQ(st->lcFailureView(), nullptr);
    for (ELcCompID c : fwenum::Values<ELcCompID>()) {
        EXPECT_FALSE(st->HasLcCompFRC(c));
        EXPECT_EQ(st->GetLcCompFrcView(c), nullptr);
    }

    const auto dg = ProtAbsSlotsObject::Create<ILcDelegate>(0);
    EXPECT_EQ(ILcDelegate::_sgltn.load(), nullptr);
    EXPECT_FALSE(dg->_PxyIsLcOperable().has_value());
    EXPECT_FALSE(dg->_PxyGetLcDelegateOperationMode().has_value());
    EXPECT_FALSE(dg->_PxySetLcOperationalState(ELcCompID::eTMgr, true, nullptr).has_value());
    EXPECT_EQ(dg->_PxyGetTTaskMngr(), nullptr);

    auto w1 = ProtAbsSlotsObject::Create<ILcWarden>(1);
    EXPECT_EQ(ILcWarden::_sgltn.load(), w1.get());
    EXPECT_NE(std::dynamic_pointer_cast<ILcStatus>(w1), nullptr);
    EXPECT_FALSE(w1->isLcStarted());
    EXPECT_EQ(w1->_GGetLcStatus(true), nullptr);
    auto w2 = ProtAbsSlotsObject::Create<ILcWarden>(2);
    EXPECT_EQ(ILcWarden::_sgltn.load(), w2.get());
    // A destroyed warden never stays registered.
    w2.reset();
    EXPECT_EQ(ILcWarden::_sgltn.load(), nullptr);
}

}  // namespace
}  // namespace trte
