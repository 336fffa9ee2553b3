/*
 * Checks which command a subsystem deputy passes to its hook when the lifecycle scope moves, what
 * the request returns and which state follows. A recording subclass overrides the hook and gives
 * the answer the test chose, so refused commands can be played as well. Steps run in order on one
 * deputy because its state carries over, and the pass given at creation is handed back at
 * clean-up.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcsubsysdeputy.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/testsupport.hpp"

namespace trte {
namespace {

using S = ELcScope;
using St = LcSubSysDeputy::ELcSubSysDeputyState;
using testsupport::Codes;
constexpr std::int64_t kPass = 99;

// Records every command its hook receives and answers as told.
struct RecDeputy : LcSubSysDeputy {
    RecDeputy(CtorKey key_, std::optional<std::int64_t> ppass_, ESubSysID id_, ELcScope high_)
        : LcSubSysDeputy(key_, ppass_, id_, high_) {}
    // The command is stored before the answer is given, so a refused command is recorded too. The
    // configuration is ignored, which lets the tests pass nullptr for it.
    bool _ProcDeputyCmd(ELcScope tgt_, EDepInjCmd cmd_, FwSSysConfigBase*) override {
        cmds.push_back({tgt_, cmd_});
        return bAnswer;
    }
    struct Rec {
        ELcScope tgt;
        EDepInjCmd::Enum cmd;
    };
    std::vector<Rec> cmds;
    bool bAnswer = true;
};

std::shared_ptr<RecDeputy> Make(ELcScope hs_, ESubSysID id_ = ESubSysID::eIPC) {
    return ProtAbsSlotsObject::Create<RecDeputy>(kPass, id_, hs_);
}

TEST(LcSubSysDeputy, ConstructionChecks) {
    {
        vlogapi::ReportCapture cap;
        // The id 152 is forced in by a cast. Construction still hands back an object, but one
        // without id, scope or state, which is neither idle nor failed and refuses a request.
        auto d = Make(S::ePreIPC, ESubSysID(static_cast<ESubSysID::Enum>(102 + 50)));
        EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::VFE_00405});
        EXPECT_FALSE(d->deputyID() || d->highestScope() || d->_deputyState());
        EXPECT_FALSE(d->isDeputyIdle() || d->isDeputyFailed());
        EXPECT_FALSE(d->ProcLcScopeUpdateRequest(S::ePreIPC, S::eIdle, nullptr));
        d->CleanUpByOwnerRequest(kPass);
    }
    // A highest scope has to lie above idle, so eIdle is refused with the same code as the cast
    // value 9.
    for (auto hs : {S::eIdle, static_cast<S>(9)}) {
        vlogapi::ReportCapture cap;
        auto d = Make(hs);
        EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::VFE_00406});
        EXPECT_FALSE(d->deputyID());
        d->CleanUpByOwnerRequest(kPass);
    }
    auto d = Make(S::eSemiIPC);
    EXPECT_TRUE(d->isDeputyIdle());
    EXPECT_EQ(d->deputyID(), ESubSysID::eIPC);
    EXPECT_EQ(d->ToString(), "");
    vlogapi::ReportCapture cap;
    // The refused target must leave the state alone: the deputy is still idle afterwards.
    EXPECT_FALSE(d->ProcLcScopeUpdateRequest(static_cast<S>(7), S::eIdle, nullptr));
    EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::VFE_00407});
    EXPECT_TRUE(d->isDeputyIdle());
    d->CleanUpByOwnerRequest(kPass);
    EXPECT_FALSE(d->ProcLcScopeUpdateRequest(S::ePreIPC, S::eIdle, nullptr));
}

// One step after another on one deputy: the command the hook gets (none when
// the step does not concern it) and the state after it.
TEST(LcSubSysDeputy, MappingTable) {
    struct Step {
        S tgt, src;
        bool bForce, bFin, bAnswer;
        // Empty means the hook must not be called; the request then has to return true.
        std::optional<EDepInjCmd::Enum> cmd;
        St after;
    };
    struct Case {
        const char* name;
        S hs;
        std::vector<Step> steps;
    };
    using C = EDepInjCmd;
    // A target above the highest scope sends nothing: with ePreIPC as highest, moving up to
    // eSemiIPC is silent, while coming back down to ePreIPC sends eDeInject and eIdle sends it
    // again. Force and finalize get past that limit; finalize counts only if target and source are
    // equal, and it leaves the state as it was. A failed deputy takes commands again, eInject on
    // the way up and eDeInject on the way down.
    const std::vector<Case> cases = {
        {"highest PreIPC up and down", S::ePreIPC,
         {{S::ePreIPC, S::eIdle, false, false, true, C::eInject, St::eInjected},
          {S::eSemiIPC, S::ePreIPC, false, false, true, std::nullopt, St::eInjected},
          {S::eFullIPC, S::eSemiIPC, false, false, true, std::nullopt, St::eInjected},
          {S::eSemiIPC, S::eFullIPC, false, false, true, std::nullopt, St::eInjected},
          {S::ePreIPC, S::eSemiIPC, false, false, true, C::eDeInject, St::eDeInjected},
          {S::eIdle, S::ePreIPC, false, false, true, C::eDeInject, St::eDeInjected}}},
        {"idle deputy stepped down", S::eFullIPC,
         {{S::ePreIPC, S::eSemiIPC, false, false, true, std::nullopt, St::eIdle}}},
        {"skipping step injects once", S::eFullIPC,
         {{S::eSemiIPC, S::eIdle, false, false, true, C::eInject, St::eInjected}}},
        {"re-entry: force wins over finalize", S::ePreIPC,
         {{S::ePreIPC, S::eIdle, false, false, true, C::eInject, St::eInjected},
          {S::ePreIPC, S::ePreIPC, true, true, true, C::eReInject, St::eReInjected},
          {S::ePreIPC, S::ePreIPC, false, true, true, C::eFinalize, St::eReInjected},
          {S::ePreIPC, S::ePreIPC, false, false, true, std::nullopt, St::eReInjected}}},
        {"finalize above the highest scope", S::ePreIPC,
         {{S::eFullIPC, S::eFullIPC, false, true, true, C::eFinalize, St::eIdle}}},
        {"forced re-inject above the highest scope", S::ePreIPC,
         {{S::eFullIPC, S::eSemiIPC, true, false, true, C::eReInject, St::eReInjected}}},
        {"finalize flag on a real step is ignored", S::eFullIPC,
         {{S::ePreIPC, S::eIdle, false, true, true, C::eInject, St::eInjected}}},
        {"failed, then within range again", S::eFullIPC,
         {{S::ePreIPC, S::eIdle, false, false, false, C::eInject, St::eSSysDFailed},
          {S::eSemiIPC, S::ePreIPC, false, false, true, C::eInject, St::eInjected},
          {S::eFullIPC, S::eSemiIPC, false, false, false, C::eInject, St::eSSysDFailed},
          {S::eSemiIPC, S::eFullIPC, false, false, true, C::eDeInject, St::eDeInjected}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = Make(c.hs);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& s = c.steps[i];
            d->bAnswer = s.bAnswer;
            // Cleared per step, so the size check below counts this step's commands alone.
            d->cmds.clear();
            const bool res = d->ProcLcScopeUpdateRequest(s.tgt, s.src, nullptr, s.bForce, s.bFin);
            if (s.cmd) {
                ASSERT_EQ(d->cmds.size(), 1u);
                EXPECT_EQ(d->cmds[0].cmd, *s.cmd);
                EXPECT_EQ(d->cmds[0].tgt, s.tgt);
                EXPECT_EQ(res, s.bAnswer);
            } else {
                EXPECT_TRUE(d->cmds.empty());
                EXPECT_TRUE(res);
            }
            EXPECT_EQ(d->_deputyState(), s.after);
        }
        d->CleanUpByOwnerRequest(kPass);
    }
}

// With eFullIPC as highest scope all six moves reach the hook. The list is not cleared in between,
// so indexes 0 to 2 are the way up and 3 to 5 the way down. An already injected deputy gets
// eInject again on the next step up, not eReInject.
TEST(LcSubSysDeputy, HighestFullIPCGetsEveryStep) {
    auto d = Make(S::eFullIPC);
    const std::vector<std::pair<S, S>> steps = {{S::ePreIPC, S::eIdle},    {S::eSemiIPC, S::ePreIPC},
                                                {S::eFullIPC, S::eSemiIPC}, {S::eSemiIPC, S::eFullIPC},
                                                {S::ePreIPC, S::eSemiIPC},  {S::eIdle, S::ePreIPC}};
    for (const auto& [t, s] : steps) EXPECT_TRUE(d->ProcLcScopeUpdateRequest(t, s, nullptr));
    ASSERT_EQ(d->cmds.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(d->cmds[i].cmd, i < 3 ? EDepInjCmd::eInject : EDepInjCmd::eDeInject);
    d->CleanUpByOwnerRequest(kPass);
}

}  // namespace
}  // namespace trte
