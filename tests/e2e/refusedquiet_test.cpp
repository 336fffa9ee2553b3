#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/fdcapture.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"

// A start refused before its run begins writes its lines to the console
// only: with the console sink off, none of them shows on standard output or
// standard error, whatever refused it; its failure record still tells why,
// naming the cause (the missing root and its path, the refused option).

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
    };
    const std::vector<std::string> noRoot{"Encountered severe error while preparing for startup.",
                                          "Non-existing tav root path: /no/such/dir"};
    const std::vector<std::string> badOption{"The configuration phase of the asynchronous set-up failed.",
                                             "Invalid start options: --no-such-option",
                                             "unrecognized arguments: --no-such-option"};
    const std::vector<std::string> badValue{"The configuration phase of the asynchronous set-up failed.",
                                            "Invalid start options: --log-level nonsense",
                                            "invalid choice: 'nonsense'"};
    const Case cases[] = {
        {"missing package root, console on", true, [] { api::SetPackageRoot("/no/such/dir"); },
         [] { api::SetPackageRoot(std::nullopt); }, {}, "Non-existing tav root path: /no/such/dir", noRoot},
        {"missing package root, console off", false, [] { api::SetPackageRoot("/no/such/dir"); },
         [] { api::SetPackageRoot(std::nullopt); }, {}, "", noRoot},
        {"bad option, console on", true, [] {}, [] {}, {"--no-such-option"}, "Invalid start options", badOption},
        {"bad option, console off", false, [] {}, [] {}, {"--no-such-option"}, "", badOption},
        {"bad option value, console off", false, [] {}, [] {}, {"--log-level", "nonsense"}, "", badValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out, err;
        std::shared_ptr<api::ILcFailure> f;
        RunWithTimeLimit(60s, [&] {
            if (!c.bConsole) {
                ASSERT_TRUE(api::ConfigureRtePolicy({api::ERtePolicyID::eDisableLogRDConsoleSink})->isValid());
            }
            c.ask();
            bool bStarted = true;
            {
                // Read after the start: a failure report of the test goes to the same outputs.
                FdCapture errCap(STDERR_FILENO);
                FdCapture outCap(STDOUT_FILENO);
                bStarted = api::StartFramework(c.options);
                f = api::GetLcFailure();
                out = outCap.Text();
                err = errCap.Text();
            }
            c.undo();
            EXPECT_FALSE(bStarted);
            // The next start of the process runs.
            ASSERT_TRUE(api::ConfigureRtePolicy({})->isValid());
            ASSERT_TRUE(api::StartFramework());
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
        });
        ASSERT_NE(f, nullptr);
        // The record names the cause after the failure's own text, on one line.
        const std::string msg = f->errorMessage().value_or("");
        const std::string txt = f->ToString();
        EXPECT_TRUE(e2e::LineWith(msg, c.record)) << msg;
        EXPECT_TRUE(e2e::LineWith(txt, c.record)) << txt;
        EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
        if (c.bConsole) {
            EXPECT_TRUE(e2e::LineWith(out, {c.shown})) << out;
            EXPECT_TRUE(e2e::LineWith(out, {"Life-cycle result: The life cycle ended with a failure."})) << out;
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(err, "");
        }
    }
}

}  // namespace
