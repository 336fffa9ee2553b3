#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/fdcapture.hpp"
#include "support/holdpoint.hpp"
#include "support/loopbackpeer.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svclogrd.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/rdoutputs.hpp"

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
namespace fs = std::filesystem;
using trte::FileLogger;
using trte::testsupport::Eventually;
using trte::testsupport::HoldPoint;
using trte::testsupport::RunWithTimeLimit;
using namespace std::chrono_literals;
constexpr std::chrono::seconds kLimit{60};

fs::path TempPath(const std::string& stem_) {
    return fs::temp_directory_path() / (stem_ + std::to_string(::getpid()));
}

std::string Numbered(const std::string& what_, int i_) { return what_ + " " + std::to_string(i_) + " end"; }

// Whether text_ holds the lines what_ 0 .. n_ - 1, each once, in that order.
bool InOrder(const std::string& text_, const std::string& what_, int n_) {
    std::size_t at = 0;
    for (int i = 0; i < n_; ++i) {
        const std::string l = Numbered(what_, i);
        const auto next = text_.find(l, at);
        if (next == std::string::npos || text_.find(l, next + 1) != std::string::npos) return false;
        at = next + l.size();
    }
    return true;
}

// The numbers of the lines what_ N in text_, in its order.
std::vector<int> NumbersIn(const std::string& text_, const std::string& what_) {
    const std::string head = what_ + " ";
    std::vector<int> got;
    for (std::size_t at = text_.find(head); at != std::string::npos; at = text_.find(head, at + 1)) {
        got.push_back(std::stoi(text_.substr(at + head.size())));
    }
    return got;
}

bool PeerAttached() {
    const auto svc = trte::SvcLogRD::_GetInstance();
    return svc && svc->_isTcpPeerAttached();
}

std::atomic<HoldPoint*> gWrite{nullptr};
void HoldWrite() {
    if (auto* h = gWrite.load()) (void)h->Hold(kLimit);
}

// A log file whose write blocks (a frozen file system, as a held write of
// the file shows it) holds back neither the console nor a TCP peer: while
// the file's first write is held, every line reaches both, in order, and the
// file has none of them; once the write goes on, the file gets every line
// once, in order.
TEST(E2eFileStall, HeldFileWriteHoldsNeitherTheConsoleNorATcpPeer) {
    const int port = trte::testsupport::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const fs::path path = TempPath("trte_e2e_held_write_");
    fs::remove(path);
    constexpr int kLines = 200;
    HoldPoint hold;  // outlives the file thread's last look at it
    std::string console;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_NE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDTcpSink, api::ERtePolicyID::eEnableLogRDFileSink},
                                          {.fileSinkPath = path.string(), .tcpSinkIpAddr = "127.0.0.1",
                                           .tcpSinkPort = port, .tcpSinkLineEnding = api::ELineEnding::LF}),
                  nullptr);
        trte::testsupport::FdCapture out;
        ASSERT_TRUE(api::StartFramework());
        {
            trte::testsupport::LoopbackPeer peer(port);
            ASSERT_TRUE(peer.isConnected());
            ASSERT_TRUE(Eventually(PeerAttached));
            gWrite.store(&hold);
            FileLogger::WriteHook().Install(&HoldWrite);
            api::LogWarning(Numbered("held", 0));
            ASSERT_TRUE(hold.WaitHeld());
            for (int i = 1; i < kLines; ++i) api::LogWarning(Numbered("held", i));
            EXPECT_TRUE(peer.ReadUntil(Numbered("held", kLines - 1))) << peer.got;
            EXPECT_TRUE(InOrder(peer.got, "held", kLines)) << peer.got;
            EXPECT_TRUE(Eventually([&] { return out.Text().find(Numbered("held", kLines - 1)) != std::string::npos; }));
            console = out.Text();
            EXPECT_EQ(e2e::ReadAll(path).find(Numbered("held", 0)), std::string::npos);
            FileLogger::WriteHook().Install(nullptr);
            hold.Release();
        }
        EXPECT_TRUE(api::StopFramework());
        EXPECT_TRUE(api::JoinFramework());
    });
    FileLogger::WriteHook().Install(nullptr);
    EXPECT_TRUE(InOrder(console, "held", kLines)) << console;
    const std::string file = e2e::ReadAll(path);
    EXPECT_TRUE(InOrder(file, "held", kLines)) << file;
    fs::remove(path);
}

// Lines logged by a plain thread while the log file's write is held: with
// more than the log queue's room behind the write, the write is given up
// once it has not returned within the stall bound, every logging call
// returns, the loss is told once and counted, and the file gets the lines
// before the give-up and those its writer delivers once the write returned,
// in order, each once, and none of the dropped ones;
// with fewer, nothing waits for room, and the file gets every line.
TEST(E2eFileStall, HeldFileWriteGivesTheFileUpOnlyWhenLoggingCallsWaitForIt) {
    struct Case {
        const char* name;
        int lines;
        bool bGivenUp;
    };
    constexpr int kRoom = static_cast<int>(trte::SvcLogRD::kMaxWaiting);
    for (const Case c : {Case{"past the room", kRoom + 2000, true}, Case{"within the room", kRoom / 2, false}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = TempPath("trte_e2e_given_up_");
        fs::remove(path);
        HoldPoint hold;
        std::string said;
        std::int64_t drops = 0;
        std::atomic<int> returned{0};
        RunWithTimeLimit(kLimit, [&] {
            ASSERT_NE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink}, {.fileSinkPath = path.string()}),
                      nullptr);
            trte::testsupport::FdCapture out;
            trte::testsupport::FdCapture err(STDERR_FILENO);
            ASSERT_TRUE(api::StartFramework());
            gWrite.store(&hold);
            FileLogger::WriteHook().Install(&HoldWrite);
            api::LogWarning(Numbered("frozen", 0));
            ASSERT_TRUE(hold.WaitHeld());
            std::thread logger([&] {
                for (int i = 1; i < c.lines; ++i) {
                    api::LogWarning(Numbered("frozen", i));
                    ++returned;
                }
            });
            logger.join();
            // The lines behind the last call reach the file's thread on the
            // writer's own time: once given up, the file drops one at least
            // before its write returns.
            if (c.bGivenUp) {
                EXPECT_TRUE(Eventually([] { return trte::logsinkdrops::Get().file > 0; }));
            }
            FileLogger::WriteHook().Install(nullptr);
            hold.Release();
            EXPECT_TRUE(api::StopFramework());
            EXPECT_TRUE(api::JoinFramework());
            drops = trte::logsinkdrops::Get().file;
            said = out.Text() + err.Text();
        });
        FileLogger::WriteHook().Install(nullptr);
        gWrite.store(nullptr);
        EXPECT_EQ(returned.load(), c.lines - 1);
        // The numbers the file has, in its order.
        const std::vector<int> got = NumbersIn(e2e::ReadAll(path), "frozen");
        const int kept = static_cast<int>(got.size());
        // In order, each once, and at most one run dropped: the lines the
        // writer delivers once the write returned are written again.
        int gaps = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const int want = i == 0 ? 0 : got[i - 1] + 1;
            EXPECT_GE(got[i], want) << i;
            if (got[i] != want) ++gaps;
        }
        EXPECT_LE(gaps, 1);
        const std::string told = "refuses writes: a write to it has not returned for";
        if (c.bGivenUp) {
            EXPECT_LT(kept, c.lines);
            EXPECT_GE(drops, c.lines - kept);
            EXPECT_NE(said.find(told), std::string::npos);
            EXPECT_EQ(said.find(told), said.rfind(told));
        } else {
            EXPECT_EQ(kept, c.lines);
            EXPECT_EQ(drops, 0);
            EXPECT_EQ(said.find(told), std::string::npos);
        }
        fs::remove(path);
    }
}

// A log file given up before the stop stays given up through it: while the
// stop's end waits for the file's held write, the logging calls of the stop
// return, their lines dropped and counted, and once the write returns the
// join ends, the file holding no line twice.
TEST(E2eFileStall, GivenUpFileLetsTheStopsLoggingCallsGoOn) {
    constexpr int kPast = static_cast<int>(trte::SvcLogRD::kMaxWaiting) + 2000;
    constexpr int kDuring = 200;
    const fs::path path = TempPath("trte_e2e_given_up_stop_");
    fs::remove(path);
    HoldPoint hold;
    std::atomic<int> returned{0};
    std::int64_t drops = 0;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_NE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink}, {.fileSinkPath = path.string()}),
                  nullptr);
        trte::testsupport::FdCapture out;
        ASSERT_TRUE(api::StartFramework());
        const auto svc = trte::SvcLogRD::_GetInstance();
        ASSERT_NE(svc, nullptr);
        const auto fl = svc->_fileLogger();
        ASSERT_NE(fl, nullptr);
        gWrite.store(&hold);
        FileLogger::WriteHook().Install(&HoldWrite);
        api::LogWarning(Numbered("frozen", 0));
        ASSERT_TRUE(hold.WaitHeld());
        for (int i = 1; i < kPast; ++i) api::LogWarning(Numbered("frozen", i));
        EXPECT_TRUE(api::StopFramework());
        bool bJoined = false;
        std::thread join([&] { bJoined = api::JoinFramework(); });
        // The clean-up has asked the file's thread to end.
        EXPECT_TRUE(Eventually([&] { return fl->writer() == FileLogger::EWriter::eHeldOffEnding; }));
        for (int i = 0; i < kDuring; ++i) {
            api::LogWarning(Numbered("during the stop", i));
            ++returned;
        }
        FileLogger::WriteHook().Install(nullptr);
        hold.Release();
        join.join();
        EXPECT_TRUE(bJoined);
        drops = trte::logsinkdrops::Get().file;
    });
    FileLogger::WriteHook().Install(nullptr);
    gWrite.store(nullptr);
    EXPECT_EQ(returned.load(), kDuring);
    EXPECT_GE(drops, kDuring);
    const std::string file = e2e::ReadAll(path);
    EXPECT_EQ(file.find("during the stop"), std::string::npos);
    // In order, none twice.
    const std::vector<int> got = NumbersIn(file, "frozen");
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(std::adjacent_find(got.begin(), got.end(), std::greater_equal<>()) == got.end());
    fs::remove(path);
}

// A FIFO whose reader holds it open and reads nothing, with the run's lines
// in its pipe, and the stop's wait for that reader to take them.
class StoppedFifoReader : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = TempPath("trte_e2e_stopped_reader_");
        fs::remove(path_);
        ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        rd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(rd_, 0);
        ASSERT_NE(api::ConfigureRtePolicy({api::ERtePolicyID::eEnableLogRDFileSink}, {.fileSinkPath = path_.string(), .bFileSinkAppend = true}),
                  nullptr);
    }
    void TearDown() override {
        FileLogger::TakenPauseHook().Install(nullptr);
        if (rd_ >= 0) ::close(rd_);
        fs::remove(path_);
    }
    // Lines well within a pipe, then the stop.
    static void LogAndStop() {
        for (int i = 0; i < 100; ++i) api::LogWarning(Numbered("in the pipe", i));
        EXPECT_TRUE(api::StopFramework());
    }
    // Takes what waits in the pipe.
    std::string Drain() const {
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(rd_, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        return got;
    }
    fs::path path_;
    int rd_ = -1;
};

HoldPoint* gPause = nullptr;
void HoldPause(int ms_) {
    static std::atomic<bool> bOnce{false};
    if (!bOnce.exchange(true)) (void)gPause->Hold(kLimit);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
}

// A plain thread logs through the join while the stop waits for the FIFO's
// reader, whose wait is held: each of its logging calls returns while the
// wait still holds, and the reader still reads nothing.
TEST_F(StoppedFifoReader, LoggingCallsThroughTheJoinReturnWhileTheStopWaitsForTheReader) {
    constexpr int kCalls = 200;
    HoldPoint pause;
    gPause = &pause;
    std::atomic<int> returned{0};
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(api::StartFramework());
        FileLogger::TakenPauseHook().Install(&HoldPause);
        LogAndStop();
        std::thread logger([&] {
            if (!pause.WaitHeld()) return;
            for (int i = 0; i < kCalls; ++i) {
                api::LogWarning(Numbered("through the join", i));
                ++returned;
            }
            pause.Release();
        });
        EXPECT_TRUE(api::JoinFramework());
        logger.join();
    });
    EXPECT_EQ(returned.load(), kCalls);
    EXPECT_TRUE(InOrder(Drain(), "in the pipe", 100));
}

void InterruptAtPause(int ms_) {
    static std::atomic<bool> bOnce{false};
    if (!bOnce.exchange(true)) trte::kbinterrupt::Raise();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
}

// A Ctrl-C during the stop's wait for the FIFO's reader ends that wait as it
// ends the join's: the file is told to refuse for that cause, the lines left
// in the pipe are counted, and the interrupt is the join's (taken).
TEST_F(StoppedFifoReader, KeyboardInterruptEndsTheStopsWaitForTheReader) {
    std::string said;
    RunWithTimeLimit(kLimit, [&] {
        trte::testsupport::FdCapture out;
        trte::testsupport::FdCapture err(STDERR_FILENO);
        ASSERT_TRUE(api::StartFramework());
        FileLogger::TakenPauseHook().Install(&InterruptAtPause);
        LogAndStop();
        // The reader takes a line: the wait would hold a full stall bound more.
        char some[256];
        ASSERT_GT(::read(rd_, some, sizeof some), 0);
        (void)api::JoinFramework();
        said = out.Text() + err.Text();
    });
    EXPECT_NE(said.find("refuses writes: a keyboard interrupt ended the stop's wait for it."), std::string::npos)
        << said;
    EXPECT_EQ(said.find("while the stop waited for it"), std::string::npos) << said;
    EXPECT_FALSE(trte::kbinterrupt::IsRaised());
}

}  // namespace
