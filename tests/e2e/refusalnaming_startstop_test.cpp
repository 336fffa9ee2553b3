#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "e2e/refusalnaming_fixture.hpp"
#include "support/fdcapture.hpp"
#include "support/eventually.hpp"
#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/ilcfailure.hpp"
#include "tavrinrte/api/message.hpp"
#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"
#include "tavrinrte/api/task.hpp"

// What the console shows of a refused start, whatever the run before it did,
// and of a sender the stop lets go of while it sends.

namespace {

namespace e2e = trte::e2e;
using trte::e2e::LineWith;
using trte::testsupport::FdCapture;
using trte::testsupport::Eventually;
using trte::testsupport::RunWithTimeLimit;
using namespace std::chrono_literals;
using namespace trte::refusalnamingtest;

// Sends 1000 times in its first run callback once released from late, and
// with bEarly_ once before that, as soon as released from early.
class SendsLate : public api::Task {
public:
    SendsLate(std::shared_ptr<Holder> rx_, bool bEarly_) : rx(std::move(rx_)), bEarly(bEarly_) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        const auto uid = *rx->taskUID();
        if (bEarly) {
            early.HoldUntilReleased();
            nAccepted += api::SendMessage(uid, 1) != 0;
        }
        late.HoldUntilReleased();
        for (int i = 0; i < 1000; ++i) nAccepted += api::SendMessage(uid, 1) != 0;
        return false;
    }
    const std::shared_ptr<Holder> rx;
    const bool bEarly;
    trte::testsupport::HoldPoint early, late;
    std::atomic<int> nAccepted{0};
};

}  // namespace

// A refused start: what makes it fail (asked before the start, with the
// console captured), what puts things right again, and what its record and
// its result block show.
struct RefusedStart {
    std::string name;
    std::function<void()> ask;
    std::function<void()> undo;
    std::int64_t code;
    std::string text;                // in the record's message
    std::vector<std::string> block;  // in the block's failure line, after the code
    std::vector<std::string> also;   // parts of another line of the console, if any
};

void PrintTo(const RefusedStart& r_, std::ostream* os_) { *os_ << r_.name; }

class E2eRefusedStart : public ::testing::TestWithParam<RefusedStart> {};

// A refused start reports its own result, whatever the run before it did: the
// record names the refusal, and the console shows the result block with it
// and nothing of the run before (none of that run's status lines, no refusal
// dropped for its failure). The orders run one after the other in the test's
// own process, the first life cycle first.
TEST_P(E2eRefusedStart, ReportsItsOwnResultWhateverTheRunBefore) {
    const RefusedStart& r = GetParam();
    const std::string code = std::to_string(r.code);
    const struct {
        const char* name;
        std::function<void()> before;  // the run before the refused start, if any
    } orders[] = {
        {"first life cycle", {}},
        {"after a good run",
         [] {
             ASSERT_TRUE(api::StartFramework());
             EXPECT_TRUE(api::StopFramework());
             EXPECT_TRUE(api::JoinFramework());
         }},
        {"after a failed run",
         [] {
             ASSERT_TRUE(api::StartFramework());
             auto failing = api::MakeTask<Throws>();
             ASSERT_TRUE(failing->Start());
             EXPECT_FALSE(failing->Join(30s));
             (void)api::StopFramework();
             EXPECT_FALSE(api::JoinFramework());
         }},
    };
    for (const auto& o : orders) {
        SCOPED_TRACE(o.name);
        std::string console;
        RunWithTimeLimit(60s, [&] {
            const int threads = e2e::ThreadCount();
            if (o.before) o.before();
            if (HasFatalFailure()) return;
            std::shared_ptr<api::ILcFailure> f;
            bool bStarted = true;
            {
                // The refused start's own lines only; read after it, since a
                // failure report of the test goes to the same output.
                FdCapture out;
                r.ask();
                bStarted = api::StartFramework();
                f = api::GetLcFailure();
                (void)api::JoinFramework();
                console = out.Text();
            }
            EXPECT_FALSE(bStarted);
            r.undo();
            e2e::ExpectNothingLeft(threads);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->errorCode(), r.code);
            EXPECT_NE(f->errorMessage().value_or("").find(r.text), std::string::npos);
            EXPECT_NE(f->ToString().find("[LcSetupFailure][" + code + "]"), std::string::npos) << f->ToString();
            EXPECT_NE(f->ToString().find(r.text), std::string::npos) << f->ToString();
            EXPECT_EQ(f->ToString().find("LcStatus:"), std::string::npos) << f->ToString();
        });
        EXPECT_TRUE(LineWith(console, {"Life-cycle result: The life cycle ended with a failure."})) << console;
        auto block = r.block;
        block.insert(block.begin(), "[LcSetupFailure][" + code + "]");
        EXPECT_TRUE(LineWith(console, block)) << console;
        if (!r.also.empty()) {
            EXPECT_TRUE(LineWith(console, r.also)) << console;
        }
        std::size_t blocks = 0;  // one, the refused start's
        for (std::size_t at = 0; (at = console.find("Life-cycle result:", at)) != std::string::npos; ++at) ++blocks;
        EXPECT_EQ(blocks, 1u) << console;
        for (const char* stray : {"LcStatus:", "Set-up failure dropped", "-6337"})
            EXPECT_EQ(console.find(stray), std::string::npos) << stray << " in:\n" << console;
    }
}

const std::string kBadSinkPath = "/no/such/dir/trte_refused_start.log";
const std::string kBadRoot = "/no/such/dir";

INSTANTIATE_TEST_SUITE_P(
    E2eRefusalNaming, E2eRefusedStart,
    ::testing::Values(
        // A file-sink setting that was refused keeps the configuration open.
        RefusedStart{"FileSink",
                     [] {
                         EXPECT_FALSE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink},
                                                              {.fileSinkPath = kBadSinkPath})
                                          ->isValid());
                     },
                     [] { EXPECT_TRUE(api::ConfigureRtePolicy({})->isValid()); },
                     -4110,
                     kBadSinkPath,
                     {"The log file sink cannot be set up", kBadSinkPath},
                     {}},
        // A package root that is not there fails the start-up policy.
        RefusedStart{"StartupPolicy",
                     [] { api::SetPackageRoot(kBadRoot); },
                     [] { api::SetPackageRoot(std::nullopt); },
                     -4098,
                     "Encountered severe error while preparing for startup.",
                     {"Encountered severe error while preparing for startup."},
                     {"Non-existing tav root path: " + kBadRoot}}),
    [](const ::testing::TestParamInfo<RefusedStart>& i_) { return i_.param.name; });

// A sender the stop's drive lets go of (its wait for the task ran out) while
// it sends: the 1000 sends it tries after that, in the same callback, are one
// line with those before, whether its first refusal came before (its current
// error then) or after the let-go.
TEST(E2eRefusalNaming, SenderLetGoOfByTheStopSaysItsRefusalOncePerCallback) {
    // Stands still: the let-go comes 11 s after the first refusal.
    const e2e::RefusalClock frozen;
    RunWithTimeLimit(90s, [&] {
        const int threads = e2e::ThreadCount();
        std::string console;
        bool bLetGo = false, bJoined = false;
        std::shared_ptr<SendsLate> before, after;
        {
            // Read after the run: a failure report of the test itself goes
            // to the same standard output.
            FdCapture out;
            ASSERT_TRUE(api::StartFramework());
            auto rx = MakeHolder(false);
            ASSERT_TRUE(rx->Start());
            const auto cfg = api::TaskConfig{}.SetRunPhaseFrequencyMS(10);
            before = api::MakeTask<SendsLate>(cfg, rx, true);
            after = api::MakeTask<SendsLate>(cfg, rx, false);
            // Its tear-down, in the stop, lets the early send go.
            auto releaser = api::MakeTask<ReleasesInTearDown>(
                api::TaskConfig{}.SetTeardownPhase(true).SetRunPhaseFrequencyMS(10), before->early);
            ASSERT_TRUE(releaser->Start());
            ASSERT_TRUE(before->Start());
            ASSERT_TRUE(after->Start());
            const bool bHeld = before->early.WaitHeld() && after->late.WaitHeld();
            std::thread stopper([&] {
                (void)api::StopFramework();
                bJoined = api::JoinFramework();
            });
            if (bHeld)
                bLetGo = Eventually([&] { return out.Text().find("ran out after 11000 ms") != std::string::npos; }, 30s);
            before->early.Release();
            before->late.Release();
            after->late.Release();
            stopper.join();
            console = out.Text();
        }
        EXPECT_TRUE(bLetGo) << console;
        EXPECT_TRUE(bJoined) << console;
        EXPECT_EQ(before->nAccepted.load() + after->nAccepted.load(), 0);
        for (const auto& t : {before, after}) {
            SCOPED_TRACE(t->bEarly ? "first refusal before the let-go" : "first refusal after the let-go");
            const std::string tag = "[" + t->taskName().value_or("?") + "]";
            EXPECT_EQ(e2e::LinesWith(console, {tag, "the framework is stopping"}) -
                          e2e::LinesWith(console, {tag, "the framework is stopping", kFolded}),
                      1)
                << console.substr(0, 2000);
        }
        // A sender let go of says the rest in its last line only when its
        // run ends while its life cycle can still print it.
        EXPECT_LE(e2e::LinesWith(console, {"the framework is stopping", kFolded}), 2) << console.substr(0, 2000);
        before.reset();
        after.reset();
        e2e::ExpectNothingLeft(threads);
    });
}

// A start refused because a thread could not be created names the system's
// reason in its failure record, whichever of the start's threads it was (the
// warden's, the root's, each service's): the limit goes up one thread at a
// time until the start goes through. With the console sink on the console
// names it too; with it off the start prints nothing. No abort of the root or
// custom set-up left undone stands in for it, and the one fatal line, the
// refused service's, carries its text.
TEST(E2eRefusalNaming, StartRefusedForLackOfThreadsNamesThreadCreation) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer starts no thread in the child of a process with threads";
#endif
    const std::string reason = std::generic_category().message(EAGAIN);
    const std::string refused = "StartFramework refused: a thread could not be created";
    constexpr rlim_t kMaxLimit = 40;
    for (const bool bSink : {false, true}) {
        rlim_t limit = 1;
        for (; limit <= kMaxLimit; ++limit) {
            SCOPED_TRACE(std::string(bSink ? "console sink, " : "no console sink, ") + std::to_string(limit));
            e2e::StartSeen r;
            RunWithTimeLimit(60s, [&] { r = e2e::StartWithThreadLimit(limit, bSink); });
            if (r.bStarted) break;
            const std::string shown = r.out + r.err;
            if (bSink) {
                EXPECT_TRUE(LineWith(r.out, {"](ERR) " + refused, reason})) << shown;
            } else {
                EXPECT_EQ(shown, "");
            }
            EXPECT_TRUE(LineWith(r.txt, {"[LcSetupFailure]", refused, reason})) << r.txt;
            EXPECT_TRUE(LineWith(r.msg, {refused, reason})) << r.msg;
            if (limit == 1) {
                EXPECT_TRUE(LineWith(r.txt, {"warden thread could not be started", refused})) << r.txt;
            }
            for (const char* stray : {"reported without a message", "abort command", "did not complete", "FwRoot"}) {
                EXPECT_EQ(shown.find(stray), std::string::npos) << stray << " in:\n" << shown;
                EXPECT_EQ(r.txt.find(stray), std::string::npos) << stray << " in:\n" << r.txt;
            }
            // The scope steps down cleanly: no fatal line but the refused service's.
            std::istringstream lines(shown);
            for (std::string l; std::getline(lines, l);) {
                if (l.find("(FTL)") == std::string::npos) continue;
                EXPECT_NE(l.find("error code: -6075: " + refused), std::string::npos) << l;
            }
        }
        // The warden and the root at least, and each thread the start makes.
        EXPECT_GT(limit, rlim_t{2});
        EXPECT_LE(limit, kMaxLimit) << "the start did not go through with " << kMaxLimit << " threads";
    }
}
