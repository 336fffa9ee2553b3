#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/fdcapture.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
using trte::e2e::Occurrences;
using namespace std::chrono_literals;
constexpr std::chrono::seconds kLimit{60};

// Child processes through the front end, each case in a framework run of its
// own; the fork targets start no thread.
class E2eProcesses : public ::testing::Test {
public:
    static void InRun(const std::function<void()>& body_) { e2e::InRun(kLimit, body_); }
};

// Blocks the child until it is ended from outside (bounded).
api::Value Sleeper(const api::Value&, const api::Value&) {
    std::this_thread::sleep_for(30s);
    return api::Value();
}

TEST_F(E2eProcesses, SuccessWithSuppliedData) {
    InRun([] {
        auto p = api::CreateProcess([](const api::Value& a_, const api::Value& k_) {
            return api::Value{{"sum", a_[0].get<int>() + a_[1].get<int>()}, {"tag", k_.value("tag", "")}};
        });
        ASSERT_TRUE(p.isValid());
        ASSERT_TRUE(p.Start(api::Value::array({2, 3}), api::Value{{"tag", "t1"}}));
        ASSERT_TRUE(p.Join(20s));
        EXPECT_TRUE(p.isDone());
        EXPECT_FALSE(p.isFailed());
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_EQ(p.suppliedData(), (api::Value{{"sum", 5}, {"tag", "t1"}}));
        EXPECT_EQ(p.exception(), nullptr);
    });
}

TEST_F(E2eProcesses, ExceptionRecordOfAFailedChild) {
    InRun([] {
        auto p = api::CreateProcess(
            [](const api::Value&, const api::Value&) -> api::Value { throw std::runtime_error("child failed"); });
        ASSERT_TRUE(p.Start());
        ASSERT_TRUE(p.Join(20s));
        EXPECT_TRUE(p.isFailed());
        EXPECT_FALSE(p.isDone());
        EXPECT_FALSE(p.suppliedData());
        const auto x = p.exception();
        ASSERT_NE(x, nullptr);
        EXPECT_NE(x->ToString().find("child failed"), std::string::npos);
    });
}

// The ends of a child without its data: only the end the application asked
// for reads terminated by command, and the exit code is the one the run time
// read.
TEST_F(E2eProcesses, EndsOfAChildWithoutData) {
    enum class EBy : std::int8_t { eTerminate, eSignal, eItself };
    struct Case {
        const char* name;
        api::ProcessTarget target;
        EBy by;
        int signal;
        bool bByCmd;
        std::int64_t xc;
    };
    const Case cases[] = {
        {"Terminate", &Sleeper, EBy::eTerminate, 0, true, -SIGTERM},
        {"SIGTERM from outside", &Sleeper, EBy::eSignal, SIGTERM, false, -SIGTERM},
        {"SIGKILL from outside", &Sleeper, EBy::eSignal, SIGKILL, false, -SIGKILL},
        {"_exit(3)", [](const api::Value&, const api::Value&) -> api::Value { ::_exit(3); }, EBy::eItself, 0, false, 3},
        {"abort", [](const api::Value&, const api::Value&) -> api::Value { std::abort(); }, EBy::eItself, 0, false,
         -SIGABRT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InRun([&] {
            auto p = api::CreateProcess(c.target);
            ASSERT_TRUE(p.Start());
            const auto pid = p.processPID();
            ASSERT_TRUE(pid);
            if (c.by == EBy::eTerminate) {
                EXPECT_TRUE(p.Terminate());
                EXPECT_FALSE(p.Terminate());
            } else if (c.by == EBy::eSignal) {
                ASSERT_EQ(::kill(static_cast<pid_t>(*pid), c.signal), 0);
            }
            ASSERT_TRUE(p.Join(20s));
            EXPECT_TRUE(p.isTerminated());
            EXPECT_EQ(p.isTerminatedByCmd(), c.bByCmd);
            EXPECT_EQ(p.isFailed(), !c.bByCmd);
            EXPECT_FALSE(p.isDone());
            EXPECT_EQ(p.exitCode(), c.xc);
            EXPECT_FALSE(p.suppliedData());
        });
    }
}

// While alive, this process can open no further descriptor: its soft limit
// is lowered to its highest descriptor and the free numbers below are filled.
class NoFreeDescriptor {
public:
    NoFreeDescriptor() {
        (void)::getrlimit(RLIMIT_NOFILE, &old_);
        int top = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            top = std::max(top, std::stoi(e.path().filename().string()));
        rlimit low = old_;
        low.rlim_cur = static_cast<rlim_t>(top) + 1;
        bOk_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fill_.push_back(fd);
        bOk_ = bOk_ && errno == EMFILE;
    }
    ~NoFreeDescriptor() {
        for (const int fd : fill_) ::close(fd);
        (void)::setrlimit(RLIMIT_NOFILE, &old_);
    }
    NoFreeDescriptor(const NoFreeDescriptor&) = delete;
    NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;
    bool ok() const { return bOk_; }

private:
    rlimit old_{};
    std::vector<int> fill_;
    bool bOk_ = false;
};

// A start refused because the child cannot be held (no descriptor left for
// it) gives back all it took: each retry leaves the descriptors as before.
TEST_F(E2eProcesses, RefusedStartGivesBackItsDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the undefined-behaviour sanitizer's vptr check opens a pipe, which a process "
                    "with no free descriptor cannot: it then reports every shared object as invalid";
#endif
    std::string console;
    {
        trte::testsupport::FdCapture out;
        InRun([] {
            const int before = e2e::OpenFdCount();
            for (int i = 0; i < 3; ++i) {
                SCOPED_TRACE(i);
                auto p = api::CreateProcess(&Sleeper);
                ASSERT_TRUE(p.isValid());
                {
                    const NoFreeDescriptor full;
                    ASSERT_TRUE(full.ok());
                    EXPECT_FALSE(p.Start());
                }
                EXPECT_EQ(e2e::OpenFdCount(), before);
                EXPECT_EQ(e2e::ShmBlockCount(), 0);
                EXPECT_FALSE(p.isAttachedToFW());
                EXPECT_FALSE(p.isStarted());
                // Never started: nothing to wait for.
                EXPECT_TRUE(p.Join(1000ms));
                EXPECT_FALSE(p.Start());
                EXPECT_EQ(p.exitCode(), std::nullopt);
            }
        });
        console = out.Text();
    }
    EXPECT_NE(console.find("pidfd_open"), std::string::npos) << console;
}

// An application that ignores SIGCHLD leaves the run time no exit status of
// a child that ends without its result: the child reads failed, its status
// unknown, never done.
TEST_F(E2eProcesses, ChildEndUnreadWhenSigchldIsIgnored) {
    InRun([] {
        struct sigaction ign{}, old{};
        ign.sa_handler = SIG_IGN;
        ::sigemptyset(&ign.sa_mask);
        ASSERT_EQ(::sigaction(SIGCHLD, &ign, &old), 0);
        const api::ProcessTarget targets[] = {
            [](const api::Value&, const api::Value&) -> api::Value { ::_exit(7); },
            [](const api::Value&, const api::Value&) -> api::Value { std::abort(); },
        };
        for (const auto& t : targets) {
            auto p = api::CreateProcess(t);
            ASSERT_TRUE(p.Start());
            ASSERT_TRUE(p.Join(20s));
            EXPECT_TRUE(p.isFailed());
            EXPECT_FALSE(p.isDone());
            EXPECT_EQ(p.exitCode(), 50);
        }
        EXPECT_EQ(::sigaction(SIGCHLD, &old, nullptr), 0);
    });
}

// Once a child was forked, the start method stays: a change is answered
// false, and the next child is made as before.
TEST_F(E2eProcesses, StartMethodStaysAfterTheFirstChild) {
    InRun([] {
        auto p = api::CreateProcess([](const api::Value&, const api::Value&) { return api::Value(1); });
        ASSERT_TRUE(p.Start());
        ASSERT_TRUE(p.Join(20s));
        EXPECT_FALSE(api::SetProcessStartMethod(api::EProcessStartMethodID::Spawn));
        EXPECT_TRUE(api::SetProcessStartMethod(api::EProcessStartMethodID::Fork));
        auto q = api::CreateProcess([](const api::Value&, const api::Value&) { return api::Value(2); });
        ASSERT_TRUE(q.isValid());
        ASSERT_TRUE(q.Start());
        ASSERT_TRUE(q.Join(20s));
        EXPECT_EQ(q.suppliedData(), api::Value(2));
    });
}

// Forked children started while the framework's first lines are logged:
// each ends done, and the sanitizer runs see no report on the forks.
TEST(E2eProcessesForked, ChildrenStartedWhileTheFirstLinesAreLogged) {
    e2e::ChildrenStartedWhileTheFirstLinesAreLogged(5, [] {
        return api::CreateProcess([](const api::Value& a_, const api::Value&) { return a_; });
    });
}

// Forked children that end at once, started back to back on one CPU, each
// have their pid once their Start answered true, also when the run time saw
// their end first.
TEST(E2eProcessesForked, InstantChildrenKeepTheirPids) {
    e2e::InstantChildrenKeepTheirPids(300, [] {
        return api::CreateProcess([](const api::Value&, const api::Value&) { return api::Value(); });
    });
}

// A forked child's start arguments of the wrong kind name it as its other
// lines do; its short joins run out at the limit given.
TEST(E2eProcessesForked, ChildNamedAndItsShortJoinsRunOut) {
    e2e::ExpectAChildNamedAndItsShortJoinsRunOut([] { return api::CreateProcess(&Sleeper); });
}

// A join by pid that meets a Terminate of a forked child waits for the
// child's end, whether the Terminate ends it or lets it go.
TEST(E2eProcessesForked, JoinsMeetingATerminateWaitForTheChild) {
    e2e::ExpectJoinsMeetingATerminateWaitForTheChild([] { return api::CreateProcess(&e2e::WaitsForRelease); });
}

// A child not started yet has nothing to wait for: every accepted limit,
// none included, answers true at once and the child can still be started.
// Once Terminate has let the agent go, the join answers false.
TEST_F(E2eProcesses, JoinOfAChildNotStarted) {
    InRun([] {
        auto p = api::CreateProcess([](const api::Value&, const api::Value&) { return api::Value(3); });
        ASSERT_TRUE(p.isValid());
        const std::optional<std::chrono::milliseconds> limits[] = {std::nullopt, 0ms, 100ms};
        for (const auto& l : limits) {
            SCOPED_TRACE(l ? l->count() : -1);
            EXPECT_TRUE(p.Join(l));
        }
        EXPECT_FALSE(p.isStarted());
        ASSERT_TRUE(p.Start());
        ASSERT_TRUE(p.Join(20s));
        EXPECT_EQ(p.suppliedData(), api::Value(3));

        auto q = api::CreateProcess([](const api::Value&, const api::Value&) { return api::Value(4); });
        EXPECT_FALSE(q.Terminate());
        EXPECT_FALSE(q.Join());
    });
}

// Child agents across two runs in one process: an agent starts its child
// only in the run it was made in. One its run's end found not started reads
// neither started nor let go (no exit code, Join true), and each Start of it
// later is refused with a warning that says why; one whose child ran keeps
// its end; one made between the runs is refused where it is made, with a
// line that says that no run is up. Each row ends with what Start answered,
// the lines and the state read. The rows in which no child runs are taken
// with both start methods (a spawned child would run this program's main,
// which has no entry for it).
TEST(E2eProcessesAcrossRuns, AgentOfAnEndedRunIsRefusedWithALine) {
    enum class When { eRun1, eBetween, eRun2 };
    struct Row {
        const char* name;
        When made;
        bool bRanInRun1;  // started and joined in run 1
        When startAt;
        bool bStarted;     // what Start answered
        std::string line;  // said once by the run time
        bool bIsStarted, bIsTerminated;
        std::optional<std::int64_t> exitCode;
    };
    const auto ended = [](const std::string& alias_) {
        return trte::FmtTxt(trte::EFwTxtID::eLogMsg_XProcessAgent_002, alias_);
    };
    const std::string noRun =
        "A process agent cannot be created while no run of the framework is up; an agent is made in a run, "
        "between StartFramework and JoinFramework.";
    const Row rows[] = {
        {"made in run 1, never started, Start between the runs", When::eRun1, false, When::eBetween, false,
         ended("c1"), false, false, std::nullopt},
        {"made in run 1, never started, Start in run 2", When::eRun1, false, When::eRun2, false, ended("c2"), false,
         false, std::nullopt},
        {"made in run 1, ran there, Start in run 2", When::eRun1, true, When::eRun2, false, ended("c3"), true, true, 0},
        {"made between the runs, Start in run 2", When::eBetween, false, When::eRun2, false, noRun, false, false,
         std::nullopt},
        {"made in run 2, Start in run 2", When::eRun2, false, When::eRun2, true, std::string(), true, true, 0},
    };
    const std::pair<const char*, api::EProcessStartMethodID> methods[] = {
        {"fork", api::EProcessStartMethodID::Fork}, {"spawn", api::EProcessStartMethodID::Spawn}};
    for (const auto& [mname, method] : methods) {
        SCOPED_TRACE(mname);
        const bool bSpawn = method == api::EProcessStartMethodID::Spawn;
        trte::testsupport::RunInFreshProcess([&] {
            // By name, which both methods take.
            (void)api::RegisterProcessTarget("nothing", [](const api::Value&, const api::Value&) { return api::Value(); });
            ASSERT_TRUE(api::SetProcessStartMethod(method));
            int alias = 0;
            for (const auto& r : rows) {
                const std::string name = "c" + std::to_string(++alias);
                if (bSpawn && (r.bRanInRun1 || r.bStarted)) continue;
                SCOPED_TRACE(r.name);
                trte::testsupport::RunWithTimeLimit(kLimit, [&] {
                    api::ProcessAgent p;
                    bool bStarted = true;
                    std::string console;
                    {
                        trte::testsupport::FdCapture out;
                        ASSERT_TRUE(api::StartFramework());
                        if (r.made == When::eRun1) {
                            p = api::CreateProcess("nothing", name);
                            ASSERT_TRUE(p.isValid());
                            if (r.bRanInRun1) {
                                ASSERT_TRUE(p.Start());
                                ASSERT_TRUE(p.Join(20s));
                            }
                        }
                        EXPECT_TRUE(api::StopFramework());
                        EXPECT_TRUE(api::JoinFramework());
                        if (r.made == When::eRun1 && !r.bRanInRun1) {
                            // No child ran: none was let go.
                            EXPECT_FALSE(p.isStarted());
                            EXPECT_FALSE(p.isTerminated());
                            EXPECT_EQ(p.exitCode(), std::nullopt);
                            EXPECT_TRUE(p.Join());
                        }
                        if (r.made == When::eBetween) p = api::CreateProcess("nothing", name);
                        if (r.startAt == When::eBetween) bStarted = p.Start();
                        ASSERT_TRUE(api::StartFramework());
                        if (r.made == When::eRun2) p = api::CreateProcess("nothing", name);
                        if (r.startAt == When::eRun2) bStarted = p.Start();
                        if (bStarted) {
                            EXPECT_TRUE(p.Join(20s));
                        }
                        EXPECT_TRUE(api::StopFramework());
                        EXPECT_TRUE(api::JoinFramework());
                        console = out.Text();
                    }
                    EXPECT_EQ(bStarted, r.bStarted);
                    // The agent by its process name, its alias beside it.
                    const std::string label = p.processName().value_or("?") + " (" + name + ")";
                    const std::string line = r.line == ended(name) ? ended(label) : r.line;
                    if (!line.empty()) {
                        EXPECT_EQ(Occurrences(console, line), 1) << console;
                    }
                    EXPECT_EQ(Occurrences(console, ended(label)), r.line == ended(name) ? 1 : 0) << console;
                    EXPECT_EQ(p.isStarted(), r.bIsStarted);
                    EXPECT_EQ(p.isTerminated(), r.bIsTerminated);
                    EXPECT_EQ(p.exitCode(), r.exitCode);
                    EXPECT_FALSE(p.isRunning());
                });
            }
        });
    }
}

// The pipes of a child left running: it ignores SIGTERM, then says so on
// gReady, and ends when a byte arrives on gRelease.
int gRelease[2] = {-1, -1};
int gReady[2] = {-1, -1};

api::Value AwaitsRelease(const api::Value&, const api::Value&) {
    ::signal(SIGTERM, SIG_IGN);
    ::close(gRelease[1]);
    (void)!::write(gReady[1], "r", 1);
    char c = 0;
    while (::read(gRelease[0], &c, 1) < 0 && errno == EINTR) {
    }
    return api::Value();
}

// A child the stop leaves running, or one still running after Terminate (it
// ignores SIGTERM), is let go with one line at the default log levels that
// names it; its agent answers it as let go, and its end stays unknown. It is
// reaped once it ends, after the join and without another life cycle; a
// child the application forked itself is left to the application. A child
// let go by Terminate is not waited for again by the stop that follows.
TEST(E2eProcessesLeftRunning, LetGoNamedAndReapedOnceItEndsAndOnlyItself) {
    struct Case {
        const char* name;
        bool bTerminate;  // else the stop lets it go
        const char* says;
        bool bStopAfter = false;  // the stop and join follow Terminate while the child runs
    };
    const Case cases[] = {
        {"at the stop", false, "'awaits-release'"},
        {"by Terminate", true, "terminate request"},
        {"by Terminate, then the stop", true, "terminate request", true},
    };
    (void)api::RegisterProcessTarget("awaits-release", &AwaitsRelease);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trte::testsupport::RunWithTimeLimit(kLimit, [&] {
            ASSERT_EQ(::pipe2(gRelease, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(gReady, O_CLOEXEC), 0);
            struct StopAtEnd {
                bool bOn = false;
                ~StopAtEnd() {
                    if (!bOn) return;
                    (void)api::StopFramework();
                    (void)api::JoinFramework();
                }
            } running;
            api::ProcessAgent p;
            std::string console;
            {
                trte::testsupport::FdCapture out;
                ASSERT_TRUE(api::StartFramework());
                running.bOn = true;
                p = api::CreateProcess("awaits-release");
                ASSERT_TRUE(p.Start());
                pollfd ready{gReady[0], POLLIN, 0};
                ASSERT_EQ(::poll(&ready, 1, 20000), 1);
                if (c.bTerminate) {
                    EXPECT_TRUE(p.Terminate());
                } else {
                    running.bOn = false;
                    EXPECT_TRUE(api::StopFramework());
                    (void)api::JoinFramework();
                }
                console = out.Text();
            }
            if (c.bStopAfter) {
                running.bOn = false;
                EXPECT_TRUE(api::StopFramework());
                EXPECT_TRUE(api::JoinFramework());
            }
            const auto pid = p.processPID();
            ASSERT_TRUE(pid);
            const std::string label = "Child process " + p.processName().value_or("?") + " (" +
                                      p.processAliasName().value_or("?") + "):" + std::to_string(*pid);
            const auto at = console.find(label);
            ASSERT_NE(at, std::string::npos) << console;
            const std::string line = console.substr(at, console.find('\n', at) - at);
            EXPECT_NE(line.find(c.says), std::string::npos) << line;
            EXPECT_NE(line.find("let go"), std::string::npos) << line;
            // Still running: let go without ending it.
            EXPECT_EQ(::kill(static_cast<pid_t>(*pid), 0), 0);
            EXPECT_FALSE(p.isAttachedToFW());
            EXPECT_TRUE(p.isStarted());
            EXPECT_TRUE(p.isRunning());
            EXPECT_FALSE(p.isTerminated() || p.isTerminatedByCmd() || p.isDone() || p.isFailed());
            EXPECT_EQ(p.exitCode(), std::nullopt);
            EXPECT_FALSE(p.Join(2s));
            const pid_t own = ::fork();
            ASSERT_GE(own, 0);
            if (own == 0) ::_exit(7);
            ASSERT_EQ(::write(gRelease[1], "x", 1), 1);
            // Reaped: its pid names no process any more (a zombie still would).
            int err = 0;
            EXPECT_TRUE(trte::testsupport::Eventually([&] {
                if (::kill(static_cast<pid_t>(*pid), 0) == 0) return false;
                err = errno;
                return true;
            }));
            EXPECT_EQ(err, ESRCH);
            // Ended, let go: its end was not read.
            EXPECT_TRUE(p.isTerminated());
            EXPECT_FALSE(p.isRunning() || p.isDone() || p.isFailed() || p.isTerminatedByCmd());
            EXPECT_EQ(p.exitCode(), 51);
            EXPECT_FALSE(p.Join(2s));
            int st = 0;
            EXPECT_EQ(::waitpid(own, &st, 0), own);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 7);
            for (int* fds : {gRelease, gReady}) {
                ::close(fds[0]);
                ::close(fds[1]);
            }
            EXPECT_EQ(e2e::ChildCount(), 0);
        });
    }
}

// A block an earlier process with the same ID left in /dev/shm is none of a
// case's own: a case run in a new process whose ID names such a block passes.
// The lines of a child's agent name it by its processName, its alias beside
// it: the agents of two life cycles, which have the same alias, are told
// apart in their lines.
TEST(E2eProcessesAcrossRuns, LinesNameTheAgentByItsProcessName) {
    (void)api::RegisterProcessTarget("awaits-release", &AwaitsRelease);
    std::vector<std::string> names, aliases;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        trte::testsupport::RunWithTimeLimit(kLimit, [&] {
            const int threads = e2e::ThreadCount();
            ASSERT_EQ(::pipe2(gRelease, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(gReady, O_CLOEXEC), 0);
            api::ProcessAgent p;
            bool bTimedOut = false, bJoined = false;
            const std::string console = e2e::ConsoleOfRun([&] {
                p = api::CreateProcess("awaits-release");
                if (!p.Start()) return;
                pollfd ready{gReady[0], POLLIN, 0};
                if (::poll(&ready, 1, 20000) != 1) return;
                // Waits for the release: the join's limit runs out first.
                bTimedOut = !p.Join(1ms);
                bJoined = ::write(gRelease[1], "x", 1) == 1 && p.Join(20s);
            });
            for (int* fds : {gRelease, gReady}) {
                for (int i = 0; i < 2; ++i) {
                    if (fds[i] >= 0) ::close(std::exchange(fds[i], -1));
                }
            }
            EXPECT_TRUE(bTimedOut) << console;
            EXPECT_TRUE(bJoined) << console;
            const auto name = p.processName(), alias = p.processAliasName();
            const auto pid = p.processPID();
            ASSERT_TRUE(name && alias && pid) << console;
            EXPECT_NE(*name, *alias);
            EXPECT_TRUE(e2e::LineWith(console, {"The join of child process " + *name + " (" + *alias +
                                                "):" + std::to_string(*pid) + " timed out"}))
                << console;
            names.push_back(*name);
            aliases.push_back(*alias);
            e2e::ExpectNothingLeft(threads);
        });
    }
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(aliases[0], aliases[1]);
    EXPECT_NE(names[0], names[1]);
}

TEST(E2eLeftovers, ABlockOfAnEarlierProcessWithTheSameIDFailsNoCase) {
    trte::testsupport::RunWithTimeLimit(kLimit, [] {
        int go[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        const pid_t p = ::fork();
        ASSERT_GE(p, 0);
        if (p == 0) {
            // Async-signal-safe calls only until exec: the case starts once
            // the block is there.
            char c = 0;
            if (::read(go[0], &c, 1) != 1) ::_exit(126);
            ::execl("/proc/self/exe", "processes_test", "--gtest_filter=E2eProcesses.SuccessWithSuppliedData",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(go[0]);
        const std::string name = "/trtet_" + std::to_string(p) + "_0__left_by_an_earlier_process";
        const int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        const bool made = fd >= 0;
        if (made) ::close(fd);
        (void)::write(go[1], "g", 1);
        ::close(go[1]);
        int st = 0;
        while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {
        }
        if (made) (void)::shm_unlink(name.c_str());
        ASSERT_TRUE(made);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
    });
}

}  // namespace
