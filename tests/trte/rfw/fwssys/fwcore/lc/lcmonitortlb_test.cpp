#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"

#include <gtest/gtest.h>

namespace trte {
namespace {

using S = ELcCeaseTLBState;
using G = ELcCeaseGateFlag;

TEST(LcCeaseTLBState, Predicates) {
    struct Case {
        S s;
        bool none, prepare, enter, ceasing, deceased, ending;
    };
    const Case cases[] = {
        {S::eNone, true, false, false, false, false, false},
        {S::eEndingCease, false, false, false, false, false, true},
        {S::eRFTPrepareCeasing, false, true, false, false, false, false},
        {S::eEnterCeasing, false, false, true, false, false, false},
        {S::ePreShutdownPhase, false, false, false, true, false, false},
        {S::eShutdownPhase, false, false, false, true, false, false},
        {S::eDeceased, false, false, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(compactName(c.s));
        EXPECT_EQ(_isNone(c.s), c.none);
        EXPECT_EQ(_isPrepareCeasing(c.s), c.prepare);
        EXPECT_EQ(_isEnterCeasing(c.s), c.enter);
        EXPECT_EQ(_isCeasing(c.s), c.ceasing);
        EXPECT_EQ(_isDeceased(c.s), c.deceased);
        EXPECT_EQ(_isEndingCease(c.s), c.ending);
    }
    EXPECT_EQ(fwenum::FromValue<S>(static_cast<std::int64_t>(S::eShutdownPhase) + 1), S::eDeceased);
    EXPECT_EQ(fwenum::FromValue<S>(static_cast<std::int64_t>(S::eRFTPrepareCeasing) + 1), S::eEnterCeasing);
    EXPECT_EQ(compactName(S::eDeceased), "Deceased");
    EXPECT_EQ(compactName(S::eRFTPrepareCeasing), "RFTPrepareCeasing");
}

TEST(LcCeaseGateFlag, MemberQueriesAndBitTests) {
    using namespace lcceasegate;
    const G m3 = G::ebfCeasingGate | G::ebfPreShutdownGate;
    const G m7 = m3 | G::ebfShutdownGate;
    struct Case {
        const char* name;
        G g;
        bool isCeasing, isPre, ceasingSet, preSet, shutdownSet;
    };
    const Case cases[] = {
        {"none", G::ebfNone, false, false, false, false, false},
        {"ceasing", G::ebfCeasingGate, true, false, true, false, false},
        {"pre", G::ebfPreShutdownGate, false, true, false, true, false},
        {"3", m3, false, false, true, true, false},
        {"7", m7, false, false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_isCeasingGate(c.g), c.isCeasing);
        EXPECT_EQ(_isPreShutdownGate(c.g), c.isPre);
        EXPECT_EQ(_IsCeasingGateSet(c.g), c.ceasingSet);
        EXPECT_EQ(_IsPreShutdownGateSet(c.g), c.preSet);
        EXPECT_EQ(_IsShutdownGateSet(c.g), c.shutdownSet);
    }
    EXPECT_TRUE(_isNone(G::ebfNone));
    EXPECT_EQ(AddLcCeaseGateFlag(G::ebfCeasingGate, G::ebfCeasingGate), G::ebfCeasingGate);
    EXPECT_EQ(AddLcCeaseGateFlag(G::ebfNone, G::ebfShutdownGate), G::ebfShutdownGate);
    EXPECT_EQ(AddLcCeaseGateFlag(m3, G::ebfShutdownGate), m7);
    EXPECT_EQ(compactName(G::ebfPreShutdownGate), "PreShutdownGate");
    EXPECT_EQ(compactName(G::ebfNone), "None");
    EXPECT_EQ(compactName(m3), "CeasingGate|PreShutdownGate");
}

}  // namespace
}  // namespace trte
