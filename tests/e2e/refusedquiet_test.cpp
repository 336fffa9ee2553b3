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
// standard error, whatever refused it; its failure record still tells why.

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
    };
    const Case cases[] = {
        {"missing package root, console on", true, [] { api::SetPackageRoot("/no/such/dir"); },
         [] { api::SetPackageRoot(std::nullopt); }, {}, "Non-existing tav root path: /no/such/dir"},
        {"missing package root, console off", false, [] { api::SetPackageRoot("/no/such/dir"); },
         [] { api::SetPackageRoot(std::nullopt); }, {}, ""},
        {"bad option, console on", true, [] {}, [] {}, {"--no-such-option"}, "Invalid start options"},
        {"bad option, console off", false, [] {}, [] {}, {"--no-such-option"}, ""},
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
