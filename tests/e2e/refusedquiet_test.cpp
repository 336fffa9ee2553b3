#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/fdcapture.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/ilcfailure.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"

// A start refused before its run begins writes its lines to the console
// only: with the console sink off, none of them shows on standard output or
// standard error, whatever refused it; its failure record still tells why,
// naming the cause (the missing root and its path, the refused option, the
// refused policy request, the thread that could not be made).

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using trte::testsupport::FdCapture;
using trte::testsupport::RunWithTimeLimit;
using namespace std::chrono_literals;

TEST(E2eRefusedQuiet, RefusedStartShowsNothingWithTheConsoleSinkOff) {
    struct Case {
        const char* name;
        bool bConsole;
        std::function<void()> ask;
        std::function<void()> undo;
        std::vector<std::string> options;
        std::string shown;  // on standard output with the console sink on
        std::vector<std::string> record;  // on one line of the failure record's message and of its text
        unsigned long threads = 0;  // not 0: the start runs in a child whose user may have this many threads
    };
    const std::vector<std::string> noRoot{"Encountered severe error while preparing for startup.",
                                          "Non-existing tav root path: /no/such/dir"};
    const std::vector<std::string> badOption{"The configuration phase of the asynchronous set-up failed.",
                                             "Invalid start options: --no-such-option",
                                             "unrecognized arguments: --no-such-option"};
    const std::vector<std::string> badValue{"The configuration phase of the asynchronous set-up failed.",
                                            "Invalid start options: --log-level nonsense",
                                            "invalid choice: 'nonsense'"};
    const std::vector<std::string> badPolicy{"The run-time configuration is not frozen for the start",
                                             "Auto-stop and forced auto-stop exclude each other."};
    const std::string noThread = "StartFramework refused: a thread could not be created";
    const std::string reason = std::generic_category().message(EAGAIN);
    const auto refusePolicy = [] {
        using P = api::ERtePolicyID;
        ASSERT_FALSE(api::ConfigureRtePolicy({P::eEnableAutoStop, P::eEnableForcedAutoStop})->isValid());
    };
    // The children first: they fork a process that has not run a start yet.
    const Case cases[] = {
        {"warden thread not made, console off", false, {}, {}, {}, "",
         {"The life-cycle warden thread could not be started.", noThread, reason}, 1},
        {"set-up thread not made, console off", false, {}, {}, {}, "", {noThread, reason}, 2},
        {"missing package root, console on", true, [] { api::SetPackageRoot("/no/such/dir"); },
         [] { api::SetPackageRoot(std::nullopt); }, {}, "Non-existing tav root path: /no/such/dir", noRoot},
        {"missing package root, console off", false, [] { api::SetPackageRoot("/no/such/dir"); },
         [] { api::SetPackageRoot(std::nullopt); }, {}, "", noRoot},
        {"bad option, console on", true, [] {}, [] {}, {"--no-such-option"}, "Invalid start options", badOption},
        {"bad option, console off", false, [] {}, [] {}, {"--no-such-option"}, "", badOption},
        {"bad option value, console off", false, [] {}, [] {}, {"--log-level", "nonsense"}, "", badValue},
        {"refused policy request, console on", true, refusePolicy, [] {}, {},
         "Auto-stop and forced auto-stop exclude each other.", badPolicy},
        {"refused policy request, console off", false, refusePolicy, [] {}, {}, "", badPolicy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::StartSeen seen;
        if (c.threads != 0) {
#if defined(__SANITIZE_THREAD__)
            continue;  // the thread sanitizer starts no thread in the child of a process with threads
#endif
            RunWithTimeLimit(60s, [&] { seen = e2e::StartWithThreadLimit(c.threads, c.bConsole); });
        } else {
            RunWithTimeLimit(60s, [&] {
                if (!c.bConsole) {
                    ASSERT_TRUE(api::ConfigureRtePolicy({api::ERtePolicyID::eDisableLogRDConsoleSink})->isValid());
                }
                c.ask();
                {
                    // Read after the start: a failure report of the test goes to the same outputs.
                    FdCapture errCap(STDERR_FILENO);
                    FdCapture outCap(STDOUT_FILENO);
                    seen.bStarted = api::StartFramework(c.options);
                    seen.out = outCap.Text();
                    seen.err = errCap.Text();
                }
                if (const auto f = api::GetLcFailure()) {
                    seen.msg = f->errorMessage().value_or("");
                    seen.txt = f->ToString();
                }
                c.undo();
                // The next start of the process runs.
                ASSERT_TRUE(api::ConfigureRtePolicy({})->isValid());
                ASSERT_TRUE(api::StartFramework());
                EXPECT_TRUE(api::StopFramework());
                EXPECT_TRUE(api::JoinFramework());
            });
        }
        EXPECT_FALSE(seen.bStarted);
        // The record names the cause after the failure's own text, on one line.
        EXPECT_TRUE(e2e::LineWith(seen.msg, c.record)) << seen.msg;
        EXPECT_TRUE(e2e::LineWith(seen.txt, c.record)) << seen.txt;
        EXPECT_EQ(seen.msg.find('\n'), std::string::npos) << seen.msg;
        if (c.bConsole) {
            EXPECT_TRUE(e2e::LineWith(seen.out, {c.shown})) << seen.out;
            EXPECT_TRUE(e2e::LineWith(seen.out, {"Life-cycle result: The life cycle ended with a failure."}))
                << seen.out;
        } else {
            EXPECT_EQ(seen.out, "");
            EXPECT_EQ(seen.err, "");
        }
    }
}

}  // namespace
