#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "e2e/e2esupport.hpp"
#include "support/fdcapture.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/rteapi.hpp"

namespace {

namespace api = tavrinrte::api;
using namespace std::chrono_literals;

// A child refused for want of processes was never started: its Join answers
// true at once, as for any child not started, and the refusal's line names
// it with no pid, since it has none. Run in a fresh process of its own whose
// user may have no further process: a root one turns into a user of its own
// first (the limit does not bind root); that user has this one process
// alone, works in / and takes it as its package root.
TEST(E2eProcessLimit, ChildRefusedForWantOfProcessesJoinsAtOnce) {
    trte::testsupport::RunInFreshProcess([] {
        if (::chdir("/") != 0) {
            ADD_FAILURE() << "chdir";
            return;
        }
        api::SetPackageRoot("/");
        if (::geteuid() == 0) {
            const auto uid = static_cast<uid_t>(0x3e000000U + static_cast<unsigned>(::getpid()));
            if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
                ADD_FAILURE() << "setuid";
                return;
            }
        }
        trte::testsupport::RunWithTimeLimit(60s, [] {
            bool bStarted = true, bJoined = false, bStartedRead = true;
            std::string console;
            {
                trte::testsupport::FdCapture out;
                ASSERT_TRUE(api::StartFramework());
                auto p = api::CreateProcess([](const api::Value&, const api::Value&) { return api::Value(); });
                // The threads the run has are kept; no process is added.
                rlimit lim{};
                ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &lim), 0);
                lim.rlim_cur = 1;
                ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &lim), 0);
                bStarted = p.Start();
                bJoined = p.Join(1000ms);
                bStartedRead = p.isStarted();
                (void)api::StopFramework();
                (void)api::JoinFramework();
                console = out.Text();
            }
            EXPECT_FALSE(bStarted) << console;
            EXPECT_TRUE(bJoined) << console;
            EXPECT_FALSE(bStartedRead);
            // Named by its alias, the run time's name not given yet.
            EXPECT_TRUE(trte::e2e::LineWith(console, {"ERR(-20258)", "Child process Process-", " (Process_",
                                                      ") cannot be started: fork: "}))
                << console;
            EXPECT_EQ(console.find(":None"), std::string::npos) << console;
        });
    });
}

}  // namespace
