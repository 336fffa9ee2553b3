/*
 * Checks the predicates over EPState and the life of an XProcessStatus through setting, reading,
 * clean-up and use after clean-up. One convention runs through the tests: a status that is cleaned
 * up, or was built with a value that is no state, answers std::nullopt, so a caller can tell it
 * from one in a real state. The last test holds that convention under concurrent use.
 */
#include "trte/rfw/fwssys/fwmp/xprocessstatus.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"

namespace trte {
namespace {

using S = EPState;

TEST(EPState, Predicates) {
    struct Case {
        S s;
        bool started, running, terminated, byCmd;
    };
    const Case cases[] = {
        {S::ePInitialized, false, false, false, false}, {S::ePRunning, true, true, false, false},
        {S::ePDone, true, false, true, false},          {S::ePFailed, true, false, true, false},
        {S::ePTermByCmd, true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(compactName(c.s));
        EXPECT_EQ(isPStarted(c.s), c.started);
        EXPECT_EQ(isPRunning(c.s), c.running);
        EXPECT_EQ(isPTerminated(c.s), c.terminated);
        EXPECT_EQ(isPTerminatedByCmd(c.s), c.byCmd);
    }
}

TEST(XProcessStatus, AnyTransitionAndCleanUp) {
    XProcessStatus st;
    ASSERT_TRUE(st.isValid());
    EXPECT_EQ(st.GetPStateID(), S::ePInitialized);
    EXPECT_EQ(st.SetGetPStateID(S::ePDone), S::ePDone);
    // Stepping back from ePDone is accepted, and so is setting the current state again: the setter
    // imposes no order of states.
    EXPECT_EQ(st.SetGetPStateID(S::ePInitialized), S::ePInitialized);
    EXPECT_EQ(st.SetGetPStateID(S::ePInitialized), S::ePInitialized);
    st._UnsetHostProcess();
    EXPECT_EQ(st.GetPStateID(), S::ePInitialized);
    st.CleanUp();
    st.CleanUp();
    EXPECT_FALSE(st.isValid());
    EXPECT_EQ(st.GetPStateID(), std::nullopt);
    EXPECT_EQ(st.SetGetPStateID(S::ePDone), std::nullopt);
}

TEST(XProcessStatus, GivenMutexStaysTheCallers) {
    auto m = Mutex::Create();
    XProcessStatus st(S::ePRunning, nullptr, m);
    EXPECT_EQ(st.GetPStateID(), S::ePRunning);
    st.CleanUp();
    // The mutex was passed in, so the status's clean-up must leave it usable; the test cleans it
    // up itself.
    EXPECT_TRUE(m->_isValid());
    EXPECT_TRUE(m->Take());
    EXPECT_TRUE(m->Give());
    m->CleanUp();
}

TEST(XProcessStatus, NoMemberIsBadUse) {
    vlogapi::ReportCapture cap;
    XProcessStatus bad(static_cast<S>(3));
    EXPECT_FALSE(bad.isValid());
    EXPECT_EQ(bad.GetPStateID(), std::nullopt);
    XProcessStatus st;
    EXPECT_EQ(st.SetGetPStateID(static_cast<S>(33 - 30)), std::nullopt);
    // The refused set has left the stored state untouched.
    EXPECT_EQ(st.GetPStateID(), S::ePInitialized);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00103));
    st.CleanUp();
}

TEST(XProcessStatus, CleanUpWhileOthersReadAndWrite) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(30), [] {
        for (int round = 0; round < 20; ++round) {
            auto st = std::make_shared<XProcessStatus>();
            std::atomic<bool> go{false};
            std::vector<std::thread> ts;
            for (int i = 0; i < 4; ++i) {
                ts.emplace_back([&, i] {
                    while (!go.load()) std::this_thread::yield();
                    for (int k = 0; k < 200; ++k) {
                        // Odd threads write and even ones read. The clean-up can land before,
                        // between or after these calls, so an empty result is fine, but a value
                        // must be one of the two states this round can hold.
                        const auto r = (i % 2) ? st->SetGetPStateID(S::ePRunning) : st->GetPStateID();
                        if (r) {
                            EXPECT_TRUE(*r == S::ePRunning || *r == S::ePInitialized);
                        }
                        st->_UnsetHostProcess();
                    }
                });
            }
            go.store(true);
            st->CleanUp();
            for (auto& t : ts) t.join();
            EXPECT_EQ(st->GetPStateID(), std::nullopt);
        }
    });
}

}  // namespace
}  // namespace trte
