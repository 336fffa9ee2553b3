/*
 * Checks a register of state flags in which an earlier step cannot undo a later one. The tests
 * feed it partial updates through _HMLZBC, each naming just the fields it sets, and then read the
 * getters one by one or together as a Snap. HCSLZ is the view type it can be read through, and a
 * plain HCSLZ answers like a register without updates. Separate cases cover the shared instance
 * and a writer working against reading threads.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace trte {
// Stand-in values for the shut-down phases the monitor passes.
enum class ELcSDRequest : std::int32_t { eRLcFailure = 40, eRPreShutdown = 51, eRShutdown = 52 };
}  // namespace trte

namespace trte {
namespace {

// Read fills the members by position, so their order must follow the order of the getters there.
struct Snap {
    bool aa, ab, ac, ad, ae, af, ag, ah, aj, bb;
};

Snap Read(const HCLZ& r_) {
    return {r_._HMLZAA(), r_._HMLZAB(), r_._HMLZAC(), r_._HMLZAD(), r_._HMLZAE(),
            r_._HMLZAF(), r_._HMLZAG(), r_._HMLZAH(), r_._HMLZAJ(), r_._HMLZBB()};
}

TEST(HCLZTest, PlainViewAndNewRegisterReportNothing) {
    HCSLZ plain;
    const auto reg = HCLZ::Create();
    for (const HCSLZ* v : {static_cast<const HCSLZ*>(&plain), static_cast<const HCSLZ*>(reg.get())}) {
        EXPECT_FALSE(v->_HMLZAA() || v->_HMLZAB() || v->_HMLZAC() || v->_HMLZAD() || v->_HMLZAE() || v->_HMLZAF() ||
                     v->_HMLZAG() || v->_HMLZAH() || v->_HMLZAJ());
        EXPECT_FALSE(v->_HMLZAK().has_value());
    }
    EXPECT_FALSE(reg->_HMLZBB());
    EXPECT_EQ(reg->ToString(), "");
}

TEST(HCLZTest, OutcomeMovesForwardOnly) {
    const auto reg = HCLZ::Create();
    reg->_HMLZBC();
    EXPECT_TRUE(reg->_HMLZAA());
    EXPECT_FALSE(reg->_HMLZAC());
    reg->_HMLZBC({.bFailure_ = true});
    EXPECT_FALSE(reg->_HMLZAA());
    EXPECT_TRUE(reg->_HMLZAB());
    // The same call set _HMLZAA on the new register above. After a failure it must leave _HMLZAA
    // false and _HMLZAB true.
    reg->_HMLZBC();
    EXPECT_FALSE(reg->_HMLZAA());
    EXPECT_TRUE(reg->_HMLZAB());

    const auto idle = HCLZ::Create();
    idle->_HMLZBC({.bFailure_ = true});
    EXPECT_TRUE(idle->_HMLZAB());
    EXPECT_FALSE(idle->_HMLZAA());
}

TEST(HCLZTest, ShutdownPairsMoveForwardOnly) {
    const auto reg = HCLZ::Create();
    // Hand-over and stop before their start change nothing.
    reg->_HMLZBC({.bFwssmExpired_ = true, .bCsdsStopped_ = true});
    EXPECT_FALSE(reg->_HMLZAD());
    EXPECT_FALSE(reg->_HMLZAG());

    reg->_HMLZBC({.bFwssmEnabled_ = true});
    Snap s = Read(*reg);
    EXPECT_TRUE(s.ae && s.ad && s.ac && s.bb);
    EXPECT_FALSE(s.ag);

    // Ends the first pair and begins the second in a single update, so _HMLZBB stays true: _HMLZAE
    // is gone, but _HMLZAH has taken over.
    reg->_HMLZBC(
        {.bFwssmExpired_ = true, .bCsdsEnabled_ = true, .sdPhase_ = ELcSDRequest::eRPreShutdown, .bSDByMR = false});
    s = Read(*reg);
    EXPECT_FALSE(s.ae);
    EXPECT_TRUE(s.af && s.ah && s.bb && s.ad && s.ag && s.ac);
    EXPECT_EQ(reg->_HMLZAK(), ELcSDRequest::eRPreShutdown);

    // Running again after expiry is refused.
    reg->_HMLZBC({.bFwssmEnabled_ = true});
    EXPECT_FALSE(reg->_HMLZAE());

    reg->_HMLZBC({.bCsdsStopped_ = true});
    s = Read(*reg);
    EXPECT_FALSE(s.ah || s.bb);
    EXPECT_TRUE(s.aj && s.ag && s.ad && s.ac);
    reg->_HMLZBC({.bCsdsEnabled_ = true});
    EXPECT_FALSE(reg->_HMLZAH());
    // A phase is kept when none is given.
    EXPECT_EQ(reg->_HMLZAK(), ELcSDRequest::eRPreShutdown);
    EXPECT_TRUE(reg->_HMLZAA());
}

TEST(HCLZTest, OneUpdateAppliesStepsInOrder) {
    const auto reg = HCLZ::Create();
    // All four steps come in one update. Were the expiry applied before the enabling, it would
    // change nothing, as in the test above, and _HMLZAF would stay false.
    reg->_HMLZBC({.bFwssmEnabled_ = true, .bFwssmExpired_ = true, .bCsdsEnabled_ = true, .bCsdsStopped_ = true});
    EXPECT_TRUE(reg->_HMLZAF());
    EXPECT_FALSE(reg->_HMLZAE());
    EXPECT_TRUE(reg->_HMLZAJ());
    EXPECT_FALSE(reg->_HMLZAH());
}

TEST(HCLZTest, SingletonIsFirstRegister) {
    const auto a = HCLZ::_HMLZBA();
    EXPECT_EQ(HCLZ::_HMLZBA(), a);
    const auto b = HCLZ::Create();
    EXPECT_NE(b, a);
    EXPECT_EQ(HCLZ::_HMLZBA(), a);
}

TEST(HCLZTest, ConcurrentReadersAndWriter) {
    const auto reg = HCLZ::Create();
    std::vector<std::thread> readers;
    std::atomic<int> backwards{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            // A shut-down once seen begun stays begun: the take-over step
            // clears the running flag and sets its successors in one update.
            bool bSeen = false;
            for (int n = 0; n < 2000; ++n) {
                const bool ac = reg->_HMLZAC();
                if (bSeen && !ac) ++backwards;
                bSeen = bSeen || ac;
                (void)reg->_HMLZBB();
            }
        });
    }
    // The updates run while the readers loop, so a reader may see the state at any point in
    // between. What counts is that _HMLZAC, once seen true, is not seen false again.
    reg->_HMLZBC({.bFwssmEnabled_ = true});
    reg->_HMLZBC({.bFwssmExpired_ = true, .bCsdsEnabled_ = true});
    reg->_HMLZBC({.bCsdsStopped_ = true});
    for (auto& t : readers) t.join();
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_TRUE(reg->_HMLZAF() && reg->_HMLZAJ());
    EXPECT_FALSE(reg->_HMLZBB());
}

}  // namespace
}  // namespace trte
