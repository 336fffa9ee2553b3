#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/fdcapture.hpp"
#include "support/holdpoint.hpp"
#include "support/loopbackpeer.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"
#include "tavrinrte/api/task.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svclogrd.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/rdoutputs.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
namespace fs = std::filesystem;
using trte::testsupport::Eventually;
using trte::testsupport::RunWithTimeLimit;
constexpr std::chrono::seconds kLimit{60};
using namespace std::chrono_literals;

// The file sink appends to an existing file: the old content stays first,
// the run's lines follow in the order they were logged.
TEST(E2eSinks, FileSinkAppendsInOrder) {
    const fs::path path = fs::temp_directory_path() / ("trte_e2e_sink_" + std::to_string(::getpid()) + ".log");
    {
        std::ofstream out(path);
        out << "kept line from before\n";
    }
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        const auto cfg = api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink},
                                                 {.fileSinkPath = path.string(), .bFileSinkAppend = true});
        ASSERT_NE(cfg, nullptr);
        EXPECT_TRUE(cfg->isLogRDFileSinkEnabled());
        ASSERT_TRUE(api::StartFramework());
        for (int i = 0; i < 20; ++i) api::LogWarning("sink line " + std::to_string(i));
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        e2e::ExpectNothingLeft(threads);
    });
    const std::string text = e2e::ReadAll(path);
    EXPECT_EQ(text.rfind("kept line from before\n", 0), 0u) << text;
    std::size_t at = 0;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const auto next = text.find("sink line " + std::to_string(i), at);
        ASSERT_NE(next, std::string::npos) << text;
        at = next + 1;
    }
    fs::remove(path);
}

// The descriptors of this process open on path_.
int OpenOn(const fs::path& path_) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lec;
        n += fs::read_symlink(e.path(), lec) == path_;
    }
    return n;
}

// The join closes the log file: once it returned, no descriptor of the
// process is open on it, console sink on or off.
TEST(E2eSinks, JoinClosesTheLogFile) {
    for (const bool bConsole : {true, false}) {
        SCOPED_TRACE(bConsole ? "console on" : "console off");
        const fs::path path =
            fs::temp_directory_path() / ("trte_e2e_closed_" + std::to_string(::getpid()) + (bConsole ? "_c" : "") + ".log");
        fs::remove(path);
        RunWithTimeLimit(kLimit, [&] {
            std::vector<api::ERtePolicyID> pol{api::ERtePolicyID::eEnableLogRDFileSink};
            if (!bConsole) pol.push_back(api::ERtePolicyID::eDisableLogRDConsoleSink);
            const auto cfg = api::ConfigureRtePolicy(pol, {.fileSinkPath = path.string()});
            ASSERT_NE(cfg, nullptr);
            ASSERT_TRUE(cfg->isLogRDFileSinkEnabled());
            EXPECT_EQ(OpenOn(path), 1);
            ASSERT_TRUE(api::StartFramework());
            api::LogWarning("a line before the join");
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
            EXPECT_EQ(OpenOn(path), 0);
        });
        EXPECT_NE(e2e::ReadAll(path).find("a line before the join\n"), std::string::npos);
        fs::remove(path);
    }
}

// With the console sink off and a file that refuses every line, the count
// of the lines the sinks dropped goes to standard error, at the default
// levels (a line of its own) and in the whole summary; with the console on
// it is the console's. A later run without a file sink, whatever it logs,
// counts only its own drops: none. The rows run one after the other in this
// process.
TEST(E2eSinks, DroppedCountNoSinkWritesGoesToStandardError) {
    struct stat st{};
    if (::stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "/dev/full is not a character device here";
    struct Case {
        const char* name;
        bool bConsole;
        bool bFile;  // the file sink on /dev/full
        std::vector<std::string> options;
        bool bOnStderr;
        bool bOnStdout;
        bool bWholeSummary;
    };
    const Case cases[] = {
        {"console off, default levels", false, true, {}, true, false, false},
        {"console off, whole summary", false, true, {"--fw-log-level", "info"}, true, false, true},
        {"console on", true, true, {}, false, true, false},
        {"later run without a file sink, after runs with losses", true, false, {}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err, out;
        RunWithTimeLimit(kLimit, [&] {
            std::vector<api::ERtePolicyID> pol;
            if (c.bFile) pol.push_back(api::ERtePolicyID::eEnableLogRDFileSink);
            if (!c.bConsole) pol.push_back(api::ERtePolicyID::eDisableLogRDConsoleSink);
            ASSERT_NE(api::ConfigureRtePolicy(pol, {.fileSinkPath = "/dev/full", .bFileSinkAppend = true}), nullptr);
            bool bStarted = false;
            {
                // Read after the run: a failure report of the test goes to standard output.
                trte::testsupport::FdCapture errCap(STDERR_FILENO);
                trte::testsupport::FdCapture outCap(STDOUT_FILENO);
                bStarted = api::StartFramework(c.options);
                if (bStarted) {
                    for (int i = 0; i < 50; ++i) api::LogWarning("refused line " + std::to_string(i));
                    (void)api::StopFramework();
                    (void)api::JoinFramework();
                }
                err = errCap.Text();
                out = outCap.Text();
            }
            ASSERT_TRUE(bStarted);
        });
        const std::string drops = "Log lines dropped by the sinks: ";
        EXPECT_EQ(out.find(drops) != std::string::npos, c.bOnStdout) << out;
        const auto at = err.find(drops);
        EXPECT_EQ(at != std::string::npos, c.bOnStderr) << err;
        if (c.bOnStderr && at != std::string::npos) {
            // Every refused line of the application's among them.
            const auto file = err.find("(console: 0, file: ", at);
            ASSERT_NE(file, std::string::npos) << err;
            EXPECT_GE(std::stoll(err.substr(file + 19)), 50) << err;
            EXPECT_EQ(err.find("Log summary:") != std::string::npos, c.bWholeSummary) << err;
        }
    }
}

using Peer = trte::testsupport::LoopbackPeer;

std::shared_ptr<api::IRteConfig> TcpSinkConfig(int port_) {
    return api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDTcpSink, api::ERtePolicyID::eDisableLogRDConsoleSink},
                                   {.tcpSinkIpAddr = "127.0.0.1", .tcpSinkPort = port_, .tcpSinkLineEnding = api::ELineEnding::LF});
}

// The same with a file sink writing to path_ as well.
std::shared_ptr<api::IRteConfig> FileAndTcpSinkConfig(const fs::path& path_, int port_) {
    return api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDTcpSink, api::ERtePolicyID::eEnableLogRDFileSink,
                                    api::ERtePolicyID::eDisableLogRDConsoleSink},
                                   {.fileSinkPath = path_.string(), .tcpSinkIpAddr = "127.0.0.1", .tcpSinkPort = port_,
                                    .tcpSinkLineEnding = api::ELineEnding::LF});
}

// A reading peer on the sink's loopback port gets the run's lines in the
// order they were logged, each ending in LF.
TEST(E2eSinks, TcpSinkToAReadingPeer) {
    const int port = trte::testsupport::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        const auto cfg = TcpSinkConfig(port);
        ASSERT_NE(cfg, nullptr);
        EXPECT_TRUE(cfg->isLogRDTcpSinkEnabled());
        ASSERT_TRUE(api::StartFramework());
        {
            Peer peer(port);
            ASSERT_TRUE(peer.isConnected());
            for (int i = 0; i < 20; ++i) api::LogWarning("tcp line " + std::to_string(i));
            EXPECT_TRUE(peer.ReadUntil("tcp line 19\n")) << peer.got;
            std::size_t at = 0;
            for (int i = 0; i < 20; ++i) {
                SCOPED_TRACE(i);
                const auto next = peer.got.find("tcp line " + std::to_string(i), at);
                ASSERT_NE(next, std::string::npos) << peer.got;
                at = next + 1;
            }
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        e2e::ExpectNothingLeft(threads);
    });
}

// A peer that goes away mid-run blocks neither logging nor the stop; a peer
// connecting afterwards gets the lines logged from then on.
TEST(E2eSinks, TcpPeerGoneMidRunDoesNotBlockLogging) {
    const int port = trte::testsupport::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        ASSERT_NE(TcpSinkConfig(port), nullptr);
        ASSERT_TRUE(api::StartFramework());
        {
            Peer first(port);
            ASSERT_TRUE(first.isConnected());
            api::LogWarning("before the peer left");
            EXPECT_TRUE(first.ReadUntil("before the peer left")) << first.got;
        }
        // Far more than a socket buffer holds, to a peer that reads nothing.
        const std::string pad(1000, 'x');
        for (int i = 0; i < 2000; ++i) api::LogWarning("after the peer left " + std::to_string(i) + " " + pad);
        {
            Peer second(port);
            ASSERT_TRUE(second.isConnected());
            // Lines logged until the sink accepts the new peer may go to none.
            int i = 0;
            EXPECT_TRUE(Eventually([&] {
                api::LogWarning("second peer " + std::to_string(i++));
                return second.ReadUntil("second peer ", 100ms);
            })) << second.got;
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        e2e::ExpectNothingLeft(threads);
    });
}

bool PeerAttached() {
    const auto svc = trte::SvcLogRD::_GetInstance();
    return svc && svc->_isTcpPeerAttached();
}

// The hold point the TCP sink's sender stops at before each send while installed.
std::atomic<trte::testsupport::HoldPoint*> gSends{nullptr};
void HoldSend() {
    if (auto* h = gSends.load()) (void)h->Hold(60s);
}

// A peer that connects and never reads holds no logging call: with the
// sink's sender held before its send (as a send to that peer is held once
// the socket buffers are full), four threads log far more than the sender
// and the socket buffers take, and every call ends; so does the stop, with
// the sender then held in its send to the peer.
TEST(E2eSinks, TcpPeerThatNeverReadsHoldsNoLoggingCall) {
    const int port = trte::testsupport::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    trte::testsupport::HoldPoint hold;  // outlives the sender's last look at it
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        ASSERT_NE(TcpSinkConfig(port), nullptr);
        ASSERT_TRUE(api::StartFramework());
        {
            Peer silent(port);
            ASSERT_TRUE(silent.isConnected());
            ASSERT_TRUE(Eventually(PeerAttached));
            gSends.store(&hold);
            trte::TCPSink::_SetSendHookForTests(&HoldSend);
            api::LogInfo("silent peer: first");
            ASSERT_TRUE(hold.WaitHeld());
            const std::string pad(400, 'x');
            std::vector<std::thread> ts;
            for (int t = 0; t < 4; ++t) {
                ts.emplace_back([&, t] {
                    for (int i = 0; i < 5000; ++i)
                        api::LogInfo("silent peer " + std::to_string(t) + " " + std::to_string(i) + " " + pad);
                });
            }
            for (auto& th : ts) th.join();
            trte::TCPSink::_SetSendHookForTests(nullptr);
            hold.Release();
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        e2e::ExpectNothingLeft(threads);
    });
    trte::TCPSink::_SetSendHookForTests(nullptr);
    gSends.store(nullptr);
}

// A second peer receives the lines no peer got while none was attached: the
// newest 1,000 of them, in the order they were logged, then the later ones;
// the log summary counts the older ones as dropped by the TCP sink, in a line
// of its own at the default levels.
TEST(E2eSinks, SecondPeerReceivesTheNewestWaitingLines) {
    const int port = trte::testsupport::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const fs::path path = fs::temp_directory_path() / ("trte_e2e_second_peer_" + std::to_string(::getpid()) + ".log");
    fs::remove(path);
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        ASSERT_NE(FileAndTcpSinkConfig(path, port), nullptr);
        ASSERT_TRUE(api::StartFramework());
        {
            Peer first(port);
            ASSERT_TRUE(first.isConnected());
            ASSERT_TRUE(Eventually(PeerAttached));
            api::LogWarning("to the first peer");
            EXPECT_TRUE(first.ReadUntil("to the first peer\n")) << first.got;
        }
        // The sink notices the first peer is gone at a send that fails.
        ASSERT_TRUE(Eventually([] {
            api::LogWarning("probe");
            return !PeerAttached();
        }));
        for (int i = 0; i < 1500; ++i) api::LogWarning("waiting " + std::to_string(i));
        {
            Peer second(port);
            ASSERT_TRUE(second.isConnected());
            ASSERT_TRUE(Eventually(PeerAttached));
            api::LogWarning("after the second peer came");
            EXPECT_TRUE(second.ReadUntil("after the second peer came\n")) << second.got.size();
            // Its first line is the oldest kept one, 1,000 lines before the
            // newest (a framework line of the meantime may take a place).
            const auto w = second.got.find("waiting ");
            ASSERT_NE(w, std::string::npos);
            EXPECT_LT(w, second.got.find('\n'));
            const int first = std::stoi(second.got.substr(w + 8));
            EXPECT_GE(first, 500);
            EXPECT_LE(first, 510);
            EXPECT_EQ(second.got.find("probe"), std::string::npos);
            std::size_t at = 0;
            for (int i = first; i < 1500; ++i) {
                const auto next = second.got.find("waiting " + std::to_string(i) + "\n", at);
                ASSERT_NE(next, std::string::npos) << i;
                at = next + 1;
            }
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        // What the log summary names: the older waiting lines the TCP sink dropped.
        const auto drops = trte::logsinkdrops::Get();
        EXPECT_GE(drops.tcp, 490);
        EXPECT_EQ(drops.file, 0);
        e2e::ExpectNothingLeft(threads);
    });
    const std::string text = e2e::ReadAll(path);
    EXPECT_NE(text.find("waiting 0\n"), std::string::npos);  // the file sink has every line
    // At the default levels the summary is left out, but not the drops.
    EXPECT_NE(text.find("\nLog lines dropped by the sinks: "), std::string::npos);
    EXPECT_EQ(text.find("Log summary:"), std::string::npos);
    fs::remove(path);
}

// The texts of the whole lines of got_ whose text starts with prefix_ (the
// header before it left out), by their count.
std::map<std::string, int> LinesWith(const std::string& got_, const std::string& prefix_) {
    std::map<std::string, int> m;
    std::istringstream in(got_.substr(0, got_.rfind('\n') + 1));
    for (std::string l; std::getline(in, l);) {
        if (const auto at = l.find("] " + prefix_); at != std::string::npos) ++m[l.substr(at + 2)];
    }
    return m;
}

// A peer that closes its own end mid-run: the lines sent after it closed
// never reach it, so they count as the peer's only once its system
// acknowledged them, which it does not; they wait for the next peer with the
// rest. Each line reaches one peer whole, once, or counts as dropped, and
// the count is what the two peers missed.
TEST(E2eSinks, PeerThatClosesItsEndLosesNoLineUncounted) {
    const int port = trte::testsupport::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    std::string firstGot, secondGot;
    std::int64_t dropped = -1;
    constexpr int kBefore = 200, kAfter = 3000;
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        ASSERT_NE(TcpSinkConfig(port), nullptr);
        ASSERT_TRUE(api::StartFramework());
        {
            Peer first(port);
            ASSERT_TRUE(first.isConnected());
            ASSERT_TRUE(Eventually(PeerAttached));
            for (int i = 0; i < kBefore; ++i) api::LogWarning("closing peer " + std::to_string(i));
            EXPECT_TRUE(first.ReadUntil("closing peer " + std::to_string(kBefore - 1) + "\n")) << first.got;
            firstGot = first.got;
        }
        // More than the peer's system takes before it answers with a reset.
        const std::string pad(200, 'x');
        for (int i = kBefore; i < kBefore + kAfter; ++i) api::LogWarning("closing peer " + std::to_string(i) + " " + pad);
        // The sink notices the reset without another line.
        ASSERT_TRUE(Eventually([] { return !PeerAttached(); }));
        {
            Peer second(port);
            ASSERT_TRUE(second.isConnected());
            ASSERT_TRUE(Eventually(PeerAttached));
            api::LogWarning("closing peer end");
            EXPECT_TRUE(second.ReadUntil("closing peer end\n")) << second.got.size();
            secondGot = second.got;
            dropped = trte::logsinkdrops::Get().tcp;
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        e2e::ExpectNothingLeft(threads);
    });
    auto got = LinesWith(firstGot, "closing peer ");
    for (const auto& [l, n] : LinesWith(secondGot, "closing peer ")) got[l] += n;
    int missed = 0;
    for (int i = 0; i < kBefore + kAfter; ++i) {
        const std::string l = "closing peer " + std::to_string(i) + (i < kBefore ? "" : " " + std::string(200, 'x'));
        const auto it = got.find(l);
        if (it == got.end()) {
            ++missed;
            continue;
        }
        EXPECT_EQ(it->second, 1) << l;
        got.erase(it);
    }
    got.erase("closing peer end");
    EXPECT_TRUE(got.empty()) << got.begin()->first;  // no cut line
    // The newest 1,000 waited for the second peer; the older ones are counted.
    EXPECT_GE(missed, kAfter - 2 * 1000);
    EXPECT_EQ(dropped, missed);
}

// A main task that logs one line in its single cycle.
class LineMain : public api::Task {
public:
    explicit LineMain(std::string line_) : line(std::move(line_)) {}
    api::ExecCmd RunXTask(const api::Value&, const api::Value&) override {
        api::LogWarning(line);
        return api::EExecutionCmdID::STOP;
    }
    const std::string line;
};

void RunMainTask(const std::string& line_) {
    auto m = api::MakeMainTask<LineMain>(std::nullopt, line_);
    EXPECT_TRUE(m->isMainTask());
    EXPECT_TRUE(m->Start());
    EXPECT_TRUE(m->Join(20s));
}

// A sink set before a refused start is taken again when the application
// repeats its whole configuration: the same settings keep the sink (its file
// stays the one opened first), others replace it (the file the first
// request made, still empty, is closed and removed). A join in between
// changes nothing of it; the next start runs with the sink as last asked.
TEST(E2eSinks, SinkSetBeforeARefusedStartIsTakenAgainOrReplaced) {
    using P = api::ERtePolicyID;
    struct Case {
        const char* name;
        bool bFile;  // else TCP
        bool bSame;  // the repeated request has the same settings
        bool bJoin;  // JoinFramework after the refused start
    };
    const Case cases[] = {
        {"file sink repeated", true, true, false},  {"file sink repeated, joined", true, true, true},
        {"file sink replaced", true, false, false}, {"TCP sink repeated", false, true, false},
        {"TCP sink replaced", false, false, true},
    };
    const auto stem = "trte_e2e_again_" + std::to_string(::getpid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path first = fs::temp_directory_path() / (stem + "_1.log");
        const fs::path second = fs::temp_directory_path() / (stem + "_2.log");
        const int port1 = trte::testsupport::FreeLoopbackPort();
        int port2 = trte::testsupport::FreeLoopbackPort();
        while (port2 == port1) port2 = trte::testsupport::FreeLoopbackPort();
        ASSERT_GT(port1, 0);
        ASSERT_GT(port2, 0);
        fs::remove(first);
        fs::remove(second);
        RunWithTimeLimit(kLimit, [&] {
            const auto ask = [&](bool bFirst_) {
                if (c.bFile)
                    return api::ConfigureRtePolicy({P::eEnableLogRDFileSink},
                                                   {.fileSinkPath = (bFirst_ ? first : second).string()});
                return api::ConfigureRtePolicy({P::eEnableLogRDTcpSink},
                                               {.tcpSinkPort = bFirst_ ? port1 : port2,
                                                .tcpSinkLineEnding = api::ELineEnding::LF});
            };
            ASSERT_TRUE(ask(true)->isValid());
            EXPECT_FALSE(api::StartFramework({"--no-such-option"}));
            if (c.bJoin) (void)api::JoinFramework();
            const auto v = ask(c.bSame);
            EXPECT_TRUE(v->isValid());
            EXPECT_TRUE(c.bFile ? v->isLogRDFileSinkEnabled() : v->isLogRDTcpSinkEnabled());
            if (c.bFile) {
                EXPECT_EQ(OpenOn(first), c.bSame ? 1 : 0);
                EXPECT_EQ(fs::exists(first), c.bSame);
            }
            ASSERT_TRUE(api::StartFramework());
            if (!c.bFile) {
                Peer peer(c.bSame ? port1 : port2);
                ASSERT_TRUE(peer.isConnected());
                api::LogWarning("a line after the repeat");
                EXPECT_TRUE(peer.ReadUntil("a line after the repeat\n")) << peer.got;
            } else {
                api::LogWarning("a line after the repeat");
            }
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
        });
        if (c.bFile) {
            const fs::path used = c.bSame ? first : second;
            EXPECT_TRUE(e2e::LineWith(e2e::ReadAll(used), {"a line after the repeat"})) << e2e::ReadAll(used);
        }
        fs::remove(first);
        fs::remove(second);
    }
}

// What stands at a path, not followed through a link: its kind, a link's
// target, a regular file's content.
struct PathState {
    fs::file_type type = fs::file_type::not_found;
    std::string target;
    std::string text;
    bool operator==(const PathState&) const = default;
};
PathState StateOf(const fs::path& p_) {
    std::error_code ec;
    PathState s{fs::symlink_status(p_, ec).type(), {}, {}};
    if (s.type == fs::file_type::symlink) s.target = fs::read_symlink(p_, ec).string();
    if (s.type == fs::file_type::regular) s.text = e2e::ReadAll(p_);
    return s;
}

// Descriptors of this process open on the file p_ reaches now.
int OpenOnFile(const fs::path& p_) {
    struct stat want{};
    if (::stat(p_.c_str(), &want) != 0) return 0;
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        struct stat st{};
        n += ::stat(e.path().c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino;
    }
    return n;
}

// A file sink asked for at path P, a refused start, then a file sink asked
// for again: at another path Q (a replacement) or at another name of the same
// file (the same sink). Whatever the user has at P stays as it was, not
// removed, not truncated; the first request's own file is removed by a
// replacement only while empty; each other name keeps the run's line in the
// sink's file; the replaced file is closed. P asked again once its file was
// deleted makes a new file there for the run. A FIFO at P without a reader
// refuses the first request at once.
TEST(E2eSinks, RepeatedFileSinkKeepsTheUsersObjectAndTheRunsLine) {
    using P = api::ERtePolicyID;
    enum class At { eNothing, eEmpty, eFull, eLinkToFile, eDanglingLink, eFifo, eFifoNoReader, eInReadOnlyDir };
    enum class Then { eNothing, eUserWrites, eUserPutsOwnFile, eUserLinksHard, eUserDeletes };
    enum class Again { eOtherPath, eSamePath, eDoubleSlash, eLinkedDir, eRelative, eHardLink };
    enum class After { eGone, eAsTheUserLeftIt, eHoldsTheLine };
    struct Case {
        const char* name;
        At at;          // what the user has at P before the first request
        bool bAppend;
        bool bBadTcp;   // the first request also asks for a TCP sink on port 70000
        Then then;      // what the user does after the first request
        Again again;
        bool bFirstTaken;
        After after;    // what stands at P in the end
    };
    const Case cases[] = {
        {"made file, replaced", At::eNothing, true, false, Then::eNothing, Again::eOtherPath, true, After::eGone},
        {"made file, refused request", At::eNothing, true, true, Then::eNothing, Again::eOtherPath, false, After::eGone},
        {"made file written to by the user", At::eNothing, true, false, Then::eUserWrites, Again::eOtherPath, true,
         After::eAsTheUserLeftIt},
        {"made file swapped for the user's own", At::eNothing, true, false, Then::eUserPutsOwnFile, Again::eOtherPath,
         true, After::eAsTheUserLeftIt},
        {"user's empty file, append", At::eEmpty, true, false, Then::eNothing, Again::eOtherPath, true,
         After::eAsTheUserLeftIt},
        {"user's full file, append", At::eFull, true, false, Then::eNothing, Again::eOtherPath, true,
         After::eAsTheUserLeftIt},
        {"user's empty file, write", At::eEmpty, false, false, Then::eNothing, Again::eOtherPath, false,
         After::eAsTheUserLeftIt},
        {"user's full file, write", At::eFull, false, false, Then::eNothing, Again::eOtherPath, false,
         After::eAsTheUserLeftIt},
        {"symlink to the user's file", At::eLinkToFile, true, false, Then::eNothing, Again::eOtherPath, true,
         After::eAsTheUserLeftIt},
        {"dangling symlink, replaced", At::eDanglingLink, true, false, Then::eNothing, Again::eOtherPath, true,
         After::eAsTheUserLeftIt},
        {"dangling symlink, refused request", At::eDanglingLink, true, true, Then::eNothing, Again::eOtherPath, false,
         After::eAsTheUserLeftIt},
        {"dangling symlink, write", At::eDanglingLink, false, false, Then::eNothing, Again::eOtherPath, false,
         After::eAsTheUserLeftIt},
        {"FIFO", At::eFifo, true, false, Then::eNothing, Again::eOtherPath, true, After::eAsTheUserLeftIt},
        {"FIFO, write", At::eFifo, false, false, Then::eNothing, Again::eOtherPath, false, After::eAsTheUserLeftIt},
        {"FIFO without a reader", At::eFifoNoReader, true, false, Then::eNothing, Again::eOtherPath, false,
         After::eAsTheUserLeftIt},
        {"FIFO without a reader, write", At::eFifoNoReader, false, false, Then::eNothing, Again::eOtherPath, false,
         After::eAsTheUserLeftIt},
        {"file in a read-only directory", At::eInReadOnlyDir, true, false, Then::eNothing, Again::eOtherPath, true,
         After::eAsTheUserLeftIt},
        {"same path, append", At::eNothing, true, false, Then::eNothing, Again::eSamePath, true, After::eHoldsTheLine},
        {"alias //", At::eNothing, true, false, Then::eNothing, Again::eDoubleSlash, true, After::eHoldsTheLine},
        {"alias //, write", At::eNothing, false, false, Then::eNothing, Again::eDoubleSlash, true,
         After::eHoldsTheLine},
        {"alias through a symlinked directory", At::eNothing, true, false, Then::eNothing, Again::eLinkedDir, true,
         After::eHoldsTheLine},
        {"alias relative", At::eNothing, true, false, Then::eNothing, Again::eRelative, true, After::eHoldsTheLine},
        {"alias hard link", At::eNothing, true, false, Then::eUserLinksHard, Again::eHardLink, true,
         After::eHoldsTheLine},
        {"made file deleted, same path", At::eNothing, true, false, Then::eUserDeletes, Again::eSamePath, true,
         After::eHoldsTheLine},
        {"made file deleted, same path, write", At::eNothing, false, false, Then::eUserDeletes, Again::eSamePath,
         true, After::eHoldsTheLine},
    };
    const fs::path root = fs::temp_directory_path() / ("trte_e2e_users_" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        const fs::path dir = c.at == At::eInReadOnlyDir ? root / "ro" : root;
        fs::create_directories(dir);
        const fs::path path = dir / "made.log";
        const fs::path other = root / "other.log";
        int reader = -1;  // keeps the FIFO open for reading, so that the sink's open does not wait
        switch (c.at) {
            case At::eNothing: break;
            case At::eEmpty:
            case At::eInReadOnlyDir: std::ofstream(path).flush(); break;
            case At::eFull: std::ofstream(path) << "the user's line\n"; break;
            case At::eLinkToFile:
                std::ofstream(root / "target.log") << "the user's line\n";
                fs::create_symlink("target.log", path);
                break;
            case At::eDanglingLink: fs::create_symlink("target.log", path); break;
            case At::eFifo:
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(reader, 0);
                break;
            case At::eFifoNoReader: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        }
        if (c.at == At::eInReadOnlyDir) fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        fs::path again = other;
        switch (c.again) {
            case Again::eOtherPath: break;
            case Again::eSamePath: again = path; break;
            case Again::eDoubleSlash: again = "/" + path.string(); break;
            case Again::eLinkedDir:
                fs::create_directory_symlink(".", root / "alias");
                again = root / "alias" / "made.log";
                break;
            case Again::eRelative: again = fs::relative(path); break;
            case Again::eHardLink: again = root / "hard.log"; break;
        }
        PathState before = StateOf(path);
        RunWithTimeLimit(kLimit, [&] {
            std::vector<P> pol{P::eEnableLogRDFileSink};
            if (c.bBadTcp) pol.push_back(P::eEnableLogRDTcpSink);
            const auto first = api::ConfigureRtePolicy(
                pol, {.fileSinkPath = path.string(), .bFileSinkAppend = c.bAppend, .tcpSinkPort = 70000});
            ASSERT_EQ(first->isValid(), c.bFirstTaken);
            if (!c.bFirstTaken) {
                ASSERT_TRUE(api::ConfigureRtePolicy({})->isValid());
            }
            switch (c.then) {
                case Then::eNothing: break;
                case Then::eUserWrites: std::ofstream(path, std::ios::app) << "the user's line\n"; break;
                case Then::eUserPutsOwnFile:
                    fs::remove(path);
                    std::ofstream(path).flush();
                    break;
                case Then::eUserLinksHard: fs::create_hard_link(path, again); break;
                case Then::eUserDeletes: fs::remove(path); break;
            }
            if (c.then != Then::eNothing) before = StateOf(path);
            const bool bFirstAtPath = c.then != Then::eUserPutsOwnFile && c.then != Then::eUserDeletes;
            const int onFirst = c.bFirstTaken && bFirstAtPath ? OpenOnFile(path) : 0;
            EXPECT_FALSE(api::StartFramework({"--bogus"}));
            const auto v = api::ConfigureRtePolicy({P::eEnableLogRDFileSink},
                                                   {.fileSinkPath = again.string(), .bFileSinkAppend = c.bAppend});
            ASSERT_TRUE(v->isValid());
            // The first file stays open only as the same sink.
            if (c.bFirstTaken && bFirstAtPath) {
                EXPECT_EQ(OpenOnFile(path), onFirst - (c.after == After::eHoldsTheLine ? 0 : 1));
            }
            if (c.then == Then::eUserDeletes) {
                EXPECT_EQ(OpenOnFile(path), 1);  // the new file
                EXPECT_EQ(OpenOn(path.string() + " (deleted)"), 0);
            }
            ASSERT_TRUE(api::StartFramework());
            api::LogWarning("line of the run");
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
        });
        if (reader >= 0) ::close(reader);
        const PathState now = StateOf(path);
        switch (c.after) {
            case After::eGone: EXPECT_EQ(now.type, fs::file_type::not_found); break;
            case After::eAsTheUserLeftIt: EXPECT_TRUE(now == before) << now.text; break;
            case After::eHoldsTheLine: EXPECT_TRUE(e2e::LineWith(now.text, {"line of the run"})) << now.text; break;
        }
        const fs::path lineIn = c.after == After::eHoldsTheLine ? path : other;
        EXPECT_TRUE(e2e::LineWith(e2e::ReadAll(lineIn), {"line of the run"})) << e2e::ReadAll(lineIn);
        EXPECT_EQ(OpenOnFile(lineIn), 0);
        if (c.at == At::eLinkToFile) {
            EXPECT_EQ(e2e::ReadAll(root / "target.log"), "the user's line\n");
        }
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        if (HasFatalFailure()) break;  // a case cut short leaves its sink set
    }
    fs::remove_all(root);
}

// A file sink asked for without a path, with an empty path or with a
// directory writes a new file named by the time of day. Asked again with the
// same settings after a refused start it keeps that file, also when the
// repeat lands in the same millisecond and so on the same name, or names
// the directory by its new name after a rename; once that file was deleted,
// it makes a new one for the run instead.
TEST(E2eSinks, MadeUpNameAskedAgainKeepsItsFile) {
    struct Case {
        const char* name;
        std::optional<std::string> path;
        const char* in;  // where the file is made, from the working directory
        bool bDeleted = false;           // the made file is deleted before the repeat
        const char* movedTo = nullptr;  // the directory's new name, asked for in the repeat
    };
    const Case cases[] = {{"no path", std::nullopt, "."},
                          {"empty path", "", "."},
                          {"directory", "logs/", "logs"},
                          {"directory, renamed", "logs/", "logs", false, "moved"},
                          {"no path, its file deleted", std::nullopt, ".", true},
                          {"empty path, its file deleted", "", ".", true},
                          {"directory, its file deleted", "logs/", "logs", true},
                          {"directory, renamed, its file deleted", "logs/", "logs", true, "moved"}};
    constexpr int kRounds = 50;
    const fs::path dir = fs::temp_directory_path() / ("trte_e2e_madeup_" + std::to_string(::getpid()));
    const fs::path home = fs::current_path();
    const auto madeUp = [&](const char* in_) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir / in_)) {
            if (e.is_regular_file()) files.push_back(e.path());
        }
        return files;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir / c.in);
        fs::current_path(dir);
        RunWithTimeLimit(kLimit, [&] {
            for (int r = 0; r < kRounds; ++r) {
                SCOPED_TRACE(r);
                const auto ask = [&](const std::optional<std::string>& path_) {
                    return api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink}, {.fileSinkPath = path_});
                };
                ASSERT_TRUE(ask(c.path)->isValid());
                const auto first = madeUp(c.in);
                ASSERT_EQ(first.size(), 1u);
                EXPECT_FALSE(api::StartFramework({"--bogus"}));
                if (c.bDeleted) fs::remove(first.front());
                const char* at = c.in;
                auto again = c.path;
                if (c.movedTo != nullptr) {
                    fs::rename(dir / c.in, dir / c.movedTo);
                    at = c.movedTo;
                    again = std::string(c.movedTo) + "/";
                }
                // Two repeats back to back: the second mostly in the first's millisecond.
                ASSERT_TRUE(ask(again)->isValid());
                ASSERT_TRUE(ask(again)->isValid());
                const auto used = madeUp(at);
                ASSERT_EQ(used.size(), 1u);
                if (!c.bDeleted) {
                    EXPECT_EQ(used.front().filename(), first.front().filename());
                }
                EXPECT_EQ(OpenOnFile(used.front()), 1);
                EXPECT_EQ(OpenOn((dir / at / first.front().filename()).lexically_normal().string() + " (deleted)"), 0);
                ASSERT_TRUE(api::StartFramework());
                api::LogWarning("line of round " + std::to_string(r));
                EXPECT_TRUE(api::StopFramework());
                EXPECT_TRUE(api::JoinFramework());
                EXPECT_TRUE(e2e::LineWith(e2e::ReadAll(used.front()), {"line of round " + std::to_string(r)}));
                fs::remove(used.front());
                if (c.movedTo != nullptr) fs::rename(dir / c.movedTo, dir / c.in);
            }
        });
        fs::current_path(home);
        if (HasFatalFailure()) break;  // a case cut short leaves its sink set
    }
    fs::remove_all(dir);
}

// A TCP sink whose port another socket holds at the start says so once, at
// the default levels, with the port and the system's cause; once the port is
// free it listens, says that once, and a peer gets the run's lines.
TEST(E2eSinks, TcpSinkOnATakenPortSaysSoAndListensOnceFree) {
    struct Case {
        const char* name;
        bool bListen;  // the other socket listens on the port, else it is only bound
    };
    const Case cases[] = {{"bound", false}, {"listening", true}};
    const std::string cause = std::strerror(EADDRINUSE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = trte::testsupport::FreeLoopbackPort();
        ASSERT_GT(port, 0);
        const std::string down = trte::FmtTxt(trte::EFwTxtID::eLogMsg_SvcLogRD_TID_001, "127.0.0.1", port, cause);
        const std::string up = trte::FmtTxt(trte::EFwTxtID::eLogMsg_SvcLogRD_TID_002, "127.0.0.1", port);
        RunWithTimeLimit(kLimit, [&] {
            const int threads = e2e::ThreadCount();
            ASSERT_TRUE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDTcpSink},
                                                {.tcpSinkPort = port, .tcpSinkLineEnding = api::ELineEnding::LF})
                            ->isValid());
            int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(other, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            if (c.bListen) {
                ASSERT_EQ(::listen(other, 1), 0);
            }
            std::string console;
            {
                trte::testsupport::FdCapture out;
                ASSERT_TRUE(api::StartFramework());
                EXPECT_TRUE(Eventually([&] { return out.Text().find(down) != std::string::npos; }));
                ::close(other);
                other = -1;
                EXPECT_TRUE(Eventually([&] { return out.Text().find(up) != std::string::npos; }));
                {
                    Peer peer(port);
                    ASSERT_TRUE(peer.isConnected());
                    api::LogWarning("a line once it listens");
                    EXPECT_TRUE(peer.ReadUntil("a line once it listens\n")) << peer.got;
                    EXPECT_NE(peer.got.find(down), std::string::npos) << peer.got;
                }
                EXPECT_TRUE(api::StopFramework());
                EXPECT_TRUE(api::JoinFramework());
                console = out.Text();
            }
            if (other >= 0) ::close(other);
            const auto times = [&](const std::string& what_) {
                int n = 0;
                for (auto at = console.find(what_); at != std::string::npos; at = console.find(what_, at + 1)) ++n;
                return n;
            };
            EXPECT_EQ(times(down), 1) << console;
            EXPECT_EQ(times(up), 1) << console;
            e2e::ExpectNothingLeft(threads);
        });
    }
}

// A second run in the process starts from a fresh configuration: it sets up
// sinks of its own (a new file and a TCP peer) and has a main task of its own;
// the first run's file keeps only the first run's lines.
TEST(E2eSinks, SecondRunConfiguresItsOwnSinks) {
    const auto stem = "trte_e2e_rerun_" + std::to_string(::getpid());
    const fs::path first = fs::temp_directory_path() / (stem + "_1.log");
    const fs::path second = fs::temp_directory_path() / (stem + "_2.log");
    fs::remove(first);
    fs::remove(second);
    const int port = trte::testsupport::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    RunWithTimeLimit(kLimit, [&] {
        const int threads = e2e::ThreadCount();
        {
            const auto cfg =
                api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink}, {.fileSinkPath = first.string()});
            ASSERT_NE(cfg, nullptr);
            EXPECT_TRUE(cfg->isLogRDFileSinkEnabled());
        }
        ASSERT_TRUE(api::StartFramework());
        RunMainTask("first run line");
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());

        const auto cfg = api::ConfigureRtePolicy(
            {api::ERtePolicyID::eEnableLogRDFileSink, api::ERtePolicyID::eEnableLogRDTcpSink},
            {.fileSinkPath = second.string(), .tcpSinkIpAddr = "127.0.0.1", .tcpSinkPort = port,
             .tcpSinkLineEnding = api::ELineEnding::LF});
        ASSERT_NE(cfg, nullptr);
        EXPECT_TRUE(cfg->isLogRDFileSinkEnabled());
        EXPECT_TRUE(cfg->isLogRDTcpSinkEnabled());
        ASSERT_TRUE(api::StartFramework());
        {
            Peer peer(port);
            ASSERT_TRUE(peer.isConnected());
            RunMainTask("second run line");
            EXPECT_TRUE(peer.ReadUntil("second run line\n")) << peer.got;
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
        EXPECT_TRUE(api::IsLcFailureFree());
        e2e::ExpectNothingLeft(threads);
    });
    const std::string one = e2e::ReadAll(first);
    const std::string two = e2e::ReadAll(second);
    EXPECT_NE(one.find("first run line"), std::string::npos) << one;
    EXPECT_EQ(one.find("second run line"), std::string::npos) << one;
    EXPECT_NE(two.find("second run line"), std::string::npos) << two;
    EXPECT_EQ(two.find("first run line"), std::string::npos) << two;
    fs::remove(first);
    fs::remove(second);
}

// The line starts with "[HH:MM:SS.mmm TYPE][name] ".
bool HasHeaderShape(const std::string& l_) {
    const auto digit = [&](std::size_t i_) { return std::isdigit(static_cast<unsigned char>(l_[i_])) != 0; };
    if (l_.size() < 18 || l_[0] != '[' || l_[3] != ':' || l_[6] != ':' || l_[9] != '.' || l_[13] != ' ') return false;
    for (const std::size_t i : {1, 2, 4, 5, 7, 8, 10, 11, 12}) {
        if (!digit(i)) return false;
    }
    const auto tagEnd = l_.find(']', 14);
    if (tagEnd == std::string::npos || tagEnd == 14 || l_.compare(tagEnd, 2, "][") != 0) return false;
    for (std::size_t i = 14; i < tagEnd; ++i) {
        if (!std::isupper(static_cast<unsigned char>(l_[i]))) return false;
    }
    const auto nameEnd = l_.find(']', tagEnd + 2);
    return nameEnd != std::string::npos && nameEnd > tagEnd + 2 && l_.compare(nameEnd, 2, "] ") == 0;
}

// Every sink writes the one rendered line: what a TCP peer receives stands
// whole, byte for byte, as a line of the log file, a task's line and a line
// of a thread that is no task alike, both in the one header shape
// "[<time> <type>][<name>] <text>".
TEST(E2eSinks, EverySinkWritesTheSameLines) {
    const int port = trte::testsupport::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const fs::path path = fs::temp_directory_path() / ("trte_e2e_same_lines_" + std::to_string(::getpid()) + ".log");
    fs::remove(path);
    std::string got;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_NE(FileAndTcpSinkConfig(path, port), nullptr);
        ASSERT_TRUE(api::StartFramework());
        {
            Peer peer(port);
            ASSERT_TRUE(peer.isConnected());
            ASSERT_TRUE(Eventually(PeerAttached));
            RunMainTask("line of a task");
            api::LogInfo("line of a plain thread");
            EXPECT_TRUE(peer.ReadUntil("line of a plain thread\n")) << peer.got;
            got = peer.got.substr(0, peer.got.rfind('\n') + 1);  // whole lines
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
    });
    const std::string file = "\n" + e2e::ReadAll(path);
    int n = 0;
    std::istringstream lines(got);
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        EXPECT_NE(file.find("\n" + line + "\n"), std::string::npos) << file;
        if (line.find("line of a ") != std::string::npos) {
            ++n;
            EXPECT_TRUE(HasHeaderShape(line));
        }
    }
    EXPECT_EQ(n, 2) << got;
    fs::remove(path);
}

// A join while no framework has run leaves the configuration the application
// has set up for its coming run.
TEST(E2eSinks, JoinBeforeTheRunKeepsTheConfiguration) {
    const fs::path path = fs::temp_directory_path() / ("trte_e2e_early_join_" + std::to_string(::getpid()) + ".log");
    fs::remove(path);
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_NE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink}, {.fileSinkPath = path.string()}),
                  nullptr);
        EXPECT_FALSE(api::JoinFramework());
        EXPECT_TRUE(api::GetRteConfig()->isLogRDFileSinkEnabled());
        ASSERT_TRUE(api::StartFramework());
        api::LogWarning("line of the run");
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
    });
    EXPECT_NE(e2e::ReadAll(path).find("line of the run"), std::string::npos);
    fs::remove(path);
}

}  // namespace
