#include "trte/rfw/fwssys/fwcore/ipc/fws/svclogrd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fdcapture.hpp"
#include "support/loopbackpeer.hpp"
#include "support/eventually.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/tcpsock.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/rdoutputs.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"

namespace trte {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::RunWithTimeLimit;
using vlogapi::ReportCapture;
using L = ELRType;

struct Settings : IRDSinkSettingsView {
    bool bNoConsole = true, bFile = false, bTcp = false;
    std::shared_ptr<const RDSinkConfig> fc, tc;
    bool _isLogRDConsoleSinkDisabled() const override { return bNoConsole; }
    bool _isLogRDFileSinkEnabled() const override { return bFile; }
    bool _isLogRDTcpSinkEnabled() const override { return bTcp; }
    std::shared_ptr<const RDSinkConfig> _rdFileSinkConfig() const override { return fc; }
    std::shared_ptr<const RDSinkConfig> _rdTcpSinkConfig() const override { return tc; }
};

class TestRD : public SvcLogRD {
public:
    explicit TestRD(CtorKey_ key_) : SvcLogRD(key_) {}
    std::atomic<bool> running{true};
    bool _isRunning() const override { return running; }
    static std::shared_ptr<TestRD> Make() { return _CreateSvc<TestRD>(); }
};

std::shared_ptr<LogRec> Rec(const std::string& t_, L type_ = L::LR_INF) {
    return std::make_shared<LogRec>(t_, EColorCode::NONE, type_);
}

std::string ReadFile(const fs::path& p_) {
    std::ifstream in(p_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::int64_t FreePort() {
    TCPListenerSocket l("127.0.0.1", 0);
    const auto p = l._port().value_or(0);
    l._CleanUp();
    return p;
}

int Connect(std::int64_t port_) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{.tv_sec = 0, .tv_usec = 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

// Reads until want_ bytes arrived or the bound passed.
std::string Receive(int fd_, std::size_t want_, std::chrono::seconds bound_ = 10s) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + bound_;
    char buf[4096];
    while (got.size() < want_ && std::chrono::steady_clock::now() < end) {
        const auto n = ::recv(fd_, buf, sizeof(buf), 0);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

class SvcLogRDTest : public ::testing::Test {
public:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("trte_svclogrd_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        SvcLogRD::_SetSinkSettingsSource([s = settings] { return s; });
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        AbsFwService::_ClsDepInjection(EDepInjCmd::eInject, std::nullopt,
                                       std::vector<EFwsID>{EFwsID::eSvcMain, EFwsID::eSvcLogRD});
    }
    void TearDown() override {
        if (rd) rd->CleanUp();
        rd.reset();
        AbsFwService::_ClsDepInjection(EDepInjCmd::eDeInject);
        SvcLogRD::_SetSinkSettingsSource(nullptr);
        fs::remove_all(dir);
    }
    void WithFile() {
        settings->bFile = true;
        auto lg = FileLogger::Create(LogPath().string());
        ASSERT_NE(lg, nullptr);
        settings->fc = std::make_shared<RDSinkConfig>(true, LogPath().string(), "a",
                                                      std::make_shared<RDFileHandler>(lg));
    }
    std::int64_t WithTcp() {
        settings->bTcp = true;
        const auto port = FreePort();
        settings->tc = std::make_shared<RDSinkConfig>(false, std::nullopt, std::nullopt, nullptr, "127.0.0.1", port,
                                                      std::string("\r\n"));
        return port;
    }
    void Make() {
        rd = TestRD::Make();
        ASSERT_NE(rd, nullptr);
    }
    fs::path LogPath() const { return dir / "log.txt"; }
    // The file once the file's thread holds no line.
    std::string Log() const {
        if (settings->fc && settings->fc->pyLogger()) {
            const auto lg = settings->fc->pyLogger()->logger();
            (void)trte::testsupport::Eventually([&] { return lg->held() == 0; }, 10s);
        }
        return ReadFile(LogPath());
    }

    fs::path dir;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    std::shared_ptr<TestRD> rd;
};

TEST_F(SvcLogRDTest, SingletonAccessorAndText) {
    EXPECT_EQ(SvcLogRD::_GetInstance(), nullptr);
    auto s = SvcLogRD::_GetInstance(true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SvcLogRD::_GetInstance(true), s);
    EXPECT_EQ(AbsFwService::_GetFwsInstance(EFwsID::eSvcLogRD), s);
    EXPECT_EQ(s->_xcard()->runPhaseFreqMS(), SvcLogRD::kFreqMS);
    EXPECT_EQ(s->_xcard()->runPhaseMaxProcTimeMS(), SvcLogRD::kMaxProcMS);
    EXPECT_EQ(s->_xcard()->cyclicCeaseTimespanMS(), SvcLogRD::kCeaseMS);
    {
        ReportCapture cap;
        EXPECT_EQ(TestRD::Make(), nullptr);
        const auto codes = testsupport::Codes(cap);
        EXPECT_NE(std::find(codes.begin(), codes.end(), EFwErrorCode::VFE_00984), codes.end());
    }
    const auto txt = s->_ToString();
    ASSERT_TRUE(txt.has_value());
    EXPECT_NE(txt->find(", highlighting: True"), std::string::npos);
    s->CleanUp();
    EXPECT_EQ(s->_ToString(), std::nullopt);
    EXPECT_EQ(SvcLogRD::_GetInstance(), nullptr);
    ReportCapture cap;
    s->CleanUp();
    EXPECT_TRUE(testsupport::Codes(cap).empty());
}

TEST_F(SvcLogRDTest, SinksFromTheSettings) {
    RunWithTimeLimit(30s, [&] {
        struct Case {
            const char* name;
            bool bNoConsole, bFile, bTcp;
            std::size_t n;
        };
        const std::vector<Case> cases = {
            {"console and file", false, true, false, 2},
            {"TCP only", true, false, true, 1},
            {"all three", false, true, true, 3},
            {"none", true, false, false, 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            settings->bNoConsole = c.bNoConsole;
            if (c.bFile) WithFile();
            if (c.bTcp) WithTcp();
            Make();
            testsupport::FdCapture out;
            rd->_FlushBacklog({Rec("a"), Rec("b")}, false);
            EXPECT_EQ(rd->_numSinks(), c.n);
            if (c.bFile) {
                EXPECT_EQ(Log(), "a\nb\n");
            }
            if (!c.bNoConsole) {
                EXPECT_NE(out.Text().find("a\nb\n"), std::string::npos);
            }
            EXPECT_FALSE(rd->_isTcpPeerAttached());
            rd->CleanUp();
            rd.reset();
            fs::remove(LogPath());
            *settings = Settings{};
        }
    });
}

TEST_F(SvcLogRDTest, LatchedTypeAndWrites) {
    // Steps: 'i' info, 'e' error, 'f' fatal record; 'c' one run cycle. The
    // writer writes every record without a cycle; a fatal record is in the
    // file when the call that hands it returns, and so is every later one.
    struct Case {
        const char* name;
        const char* steps;
        const char* log;
        L latched;
    };
    const std::vector<Case> cases = {
        {"info", "i", "i\n", L::LR_FREE},
        {"error stays latched until the next cycle", "e", "e\n", L::LR_ERR},
        {"the next cycle ends the error's latch", "iec", "i\ne\n", L::LR_FREE},
        {"fatal, and every later record", "fi", "f\ni\n", L::LR_FTL},
        {"fatal stays latched", "fcic", "f\ni\n", L::LR_FTL},
        {"error then fatal: error stays latched", "ef", "e\nf\n", L::LR_ERR},
        {"error then fatal, a cycle, then info", "efci", "e\nf\ni\n", L::LR_FREE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunWithTimeLimit(20s, [&] {
            WithFile();
            Make();
            rd->_FlushBacklog({}, false);
            EXPECT_EQ(Log(), "");
            bool bFatal = false;
            for (const char* p = c.steps; *p; ++p) {
                switch (*p) {
                    case 'i': rd->_AddLR(*Rec("i")); break;
                    case 'e': rd->_AddLR(*Rec("e", L::LR_ERR)); break;
                    case 'f': rd->_AddLR(*Rec("f", L::LR_FTL)); bFatal = true; break;
                    case 'c': EXPECT_TRUE(rd->_RunExecutable()); break;
                }
                // What a latched fatal record lets through is written at once.
                if (*p != 'c' && bFatal && rd->_latchedType() == L::LR_FTL) {
                    EXPECT_TRUE(Log().ends_with(std::string(1, *p) + "\n")) << Log();
                }
            }
            EXPECT_TRUE(rd->_WaitWritten(10s));
            EXPECT_EQ(Log(), c.log);
            EXPECT_EQ(rd->_latchedType(), c.latched);
            rd->CleanUp();
            rd.reset();
            fs::remove(LogPath());
        });
    }
}

// Records handed over as the agent does, from several threads at once and
// without any cycle: the writer writes all of them, each thread's in order.
TEST_F(SvcLogRDTest, WriterWritesEveryRecordWithoutACycle) {
    RunWithTimeLimit(60s, [&] {
        WithFile();
        Make();
        rd->_FlushBacklog({}, false);
        constexpr int kThreads = 4, kEach = 3000;
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; ++t)
            ts.emplace_back([&, t] {
                for (int k = 0; k < kEach; ++k) rd->_TakeLR(Rec(std::to_string(t) + " " + std::to_string(k)));
            });
        for (auto& t : ts) t.join();
        ASSERT_TRUE(rd->_WaitWritten(30s));
        std::istringstream in(Log());
        std::vector<int> next(kThreads, 0);
        int lines = 0;
        for (std::string l; std::getline(in, l); ++lines) {
            const auto sp = l.find(' ');
            ASSERT_NE(sp, std::string::npos) << l;
            const int t = std::stoi(l.substr(0, sp));
            ASSERT_EQ(std::stoi(l.substr(sp + 1)), next[static_cast<std::size_t>(t)]++) << l;
        }
        EXPECT_EQ(lines, kThreads * kEach);
        EXPECT_EQ(logsinkdrops::Get().total(), 0);
    });
}

TEST_F(SvcLogRDTest, BurstBetweenCyclesLosesNoRecord) {
    RunWithTimeLimit(30s, [&] {
        // More records than a sink's queue holds arrive before the next cycle.
        WithFile();
        Make();
        rd->_FlushBacklog({}, false);
        const std::size_t n = 3 * LogSinkBase::kDEFAULT_CAPACITY + 7;
        std::string expected;
        for (std::size_t i = 0; i < n; ++i) {
            rd->_AddLR(*Rec("r" + std::to_string(i)));
            expected += "r" + std::to_string(i) + "\n";
        }
        EXPECT_TRUE(rd->_RunExecutable());
        rd->_EnablePM();
        EXPECT_EQ(Log(), expected);
    });
}

TEST_F(SvcLogRDTest, BacklogWithAnErrorLatchesIt) {
    RunWithTimeLimit(30s, [&] {
        WithFile();
        Make();
        rd->_FlushBacklog({Rec("x"), Rec("y", L::LR_ERR), Rec("z")}, false);
        EXPECT_EQ(Log(), "x\ny\nz\n");
        EXPECT_EQ(rd->_latchedType(), L::LR_ERR);
    });
}

TEST_F(SvcLogRDTest, PMMode) {
    RunWithTimeLimit(30s, [&] {
        WithFile();
        Make();
        rd->_FlushBacklog({}, false);
        rd->_AddLR(*Rec("q"));
        EXPECT_FALSE(rd->_IsPMEnabled());
        rd->_EnablePM();
        EXPECT_TRUE(rd->_IsPMEnabled());
        EXPECT_EQ(Log(), "q\n");
        rd->_EnablePM();
        rd->_AddLR(*Rec("r"));
        EXPECT_EQ(Log(), "q\nr\n");

        // A cycle that finds the task no longer running switches it on as well.
        rd->CleanUp();
        rd.reset();
        fs::remove(LogPath());
        WithFile();
        Make();
        rd->_FlushBacklog({}, false);
        rd->_AddLR(*Rec("s"));
        rd->running = false;
        EXPECT_FALSE(rd->_RunExecutable());
        EXPECT_TRUE(rd->_IsPMEnabled());
        EXPECT_EQ(Log(), "s\n");
        EXPECT_FALSE(rd->_TearDownExecutable());
    });
}

TEST_F(SvcLogRDTest, CleanedUpServiceKeepsWritingForItsLastOwner) {
    RunWithTimeLimit(30s, [&] {
        WithFile();
        Make();
        rd->_FlushBacklog({}, false);
        rd->_AddLR(*Rec("before"));
        std::shared_ptr<ILogRDService> agentRef = rd;
        rd->CleanUp();
        EXPECT_TRUE(rd->_isInvalid());
        EXPECT_EQ(Log(), "before\n");
        agentRef->_AddLR(*Rec("after"));
        EXPECT_EQ(Log(), "before\nafter\n");
    });
}

TEST_F(SvcLogRDTest, TcpPeerConnectingBetweenCyclesGetsTheQueueInOrder) {
    RunWithTimeLimit(60s, [&] {
        const auto port = WithTcp();
        Make();
        rd->_FlushBacklog({Rec("one"), Rec("two")}, false);
        rd->_AddLR(*Rec("three"));
        // Cycles without a peer keep everything queued.
        EXPECT_TRUE(rd->_RunExecutable());
        EXPECT_FALSE(rd->_isTcpPeerAttached());
        // The peer connects while no cycle runs: the listener stays open.
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(rd->_RunExecutable());
        EXPECT_TRUE(rd->_isTcpPeerAttached());
        const std::string want = "one\r\ntwo\r\nthree\r\n";
        EXPECT_EQ(Receive(fd, want.size()), want);
        rd->_EnablePM();
        rd->_AddLR(*Rec("four"));
        EXPECT_EQ(Receive(fd, 6), "four\r\n");
        ::close(fd);
    });
}

// TCP peers are dropped and new ones taken while records pour in: each new
// peer first gets what waits for it, and the file sink loses none of the
// records on the way.
TEST_F(SvcLogRDTest, FileLosesNoRecordWhileTcpPeersAreDropped) {
    RunWithTimeLimit(120s, [&] {
        WithFile();
        const auto port = WithTcp();
        Make();
        rd->_FlushBacklog({}, false);
        std::atomic<bool> stop{false};
        std::atomic<int> peers{0};
        std::thread cycles([&] {
            while (!stop) (void)rd->_RunExecutable();
        });
        std::thread peer([&] {
            // Each peer reads a little, then goes: its sender fails and the next is taken.
            while (!stop) {
                const int fd = testsupport::ConnectLoopback(static_cast<int>(port), 1s);
                if (fd < 0) continue;
                std::string got;
                (void)testsupport::ReadUntil(fd, got, [](const std::string& s_) { return s_.size() >= 4096; }, 200ms);
                ::close(fd);
                ++peers;
            }
        });
        constexpr int kThreads = 4, kEach = 100000;
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; ++t)
            ts.emplace_back([&, t] {
                for (int k = 0; k < kEach; ++k) rd->_TakeLR(Rec(std::to_string(t) + " " + std::to_string(k)));
            });
        for (auto& t : ts) t.join();
        ASSERT_TRUE(rd->_WaitWritten(60s));
        stop = true;
        cycles.join();
        peer.join();
        EXPECT_GT(peers.load(), 0);
        const std::string log = Log();
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), kThreads * kEach);
        EXPECT_EQ(logsinkdrops::Get().file, 0);
    });
}

TEST_F(SvcLogRDTest, RecordsFromManyThreadsWhileCyclesRun) {
    RunWithTimeLimit(60s, [&] {
        WithFile();
        WithTcp();
        Make();
        rd->_FlushBacklog({}, false);
        std::atomic<bool> stop{false};
        std::thread cycles([&] {
            while (!stop) (void)rd->_RunExecutable();
        });
        std::vector<std::thread> ts;
        for (int t = 0; t < 4; ++t)
            ts.emplace_back([&, t] {
                for (int k = 0; k < 200; ++k) rd->_AddLR(*Rec("t" + std::to_string(t)));
            });
        for (auto& t : ts) t.join();
        stop = true;
        cycles.join();
        rd->_EnablePM();
        const std::string log = Log();
        EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')), 800u);
    });
}

// The service the wake-up hook takes the waiting records of, once.
std::atomic<TestRD*> gTaker{nullptr};
// Between a logging call's queueing and its wake-up of the idle writer, the
// cycle after an error record takes that record, as a cycle's flush may.
void TakeBeforeWake() {
    if (TestRD* r = gTaker.exchange(nullptr)) (void)r->_RunExecutable();
}

// A logging call wakes the sleeping writer for its record, which another
// writer (here the cycle after an error record) takes before the writer
// runs: the writer finds nothing to write and sleeps on. The next logging
// call wakes it again, with no cycle after it to write its line (no flush
// alert: only the writer writes it), without a sink and with a log file
// (whose lines the writer's batches hand to the file's thread).
TEST_F(SvcLogRDTest, WriterWokenForARecordTakenMeanwhileWakesForTheNext) {
    for (const bool bFile : {false, true}) {
        SCOPED_TRACE(bFile ? "log file" : "no sink");
        RunWithTimeLimit(60s, [&] {
            if (bFile) WithFile();
            Make();
            rd->_FlushBacklog({}, false);
            SvcLogRD::WakeHook().Install(&TakeBeforeWake);
            // The hook runs only for a writer that sleeps when the record
            // comes; the pause lets it go to sleep (the set-up only: the
            // outcome does not depend on it).
            bool bTaken = false;
            for (int i = 0; i < 100 && !bTaken; ++i) {
                std::this_thread::sleep_for(5ms);
                gTaker.store(rd.get());
                rd->_AddLR(*Rec("e" + std::to_string(i), L::LR_ERR));
                bTaken = gTaker.exchange(nullptr) == nullptr;
                ASSERT_TRUE(rd->_WaitWritten(10s));
            }
            SvcLogRD::WakeHook().Install(nullptr);
            ASSERT_TRUE(bTaken);
            rd->_AddLR(*Rec("after"));
            EXPECT_TRUE(rd->_WaitWritten(10s));
            if (bFile) {
                EXPECT_TRUE(Log().ends_with("after\n"));
            }
            rd->CleanUp();
            rd.reset();
            fs::remove(LogPath());
            *settings = Settings{};
        });
    }
}

// A steady trickle to a regular file, its lines closer together than any
// pause after which the idle writer wakes the file's thread, and too few to
// fill a page cache write or the room: the file takes them while the
// trickle goes on, without any cycle (no flush alert), long before the room
// would run out. The pace only keeps the trickle steady: the file's thread
// has more than a second to be woken within.
TEST_F(SvcLogRDTest, TrickleReachesARegularFileWithoutACycle) {
    RunWithTimeLimit(60s, [&] {
        WithFile();
        Make();
        rd->_FlushBacklog({}, false);
        constexpr std::uintmax_t kLine = 8;  // "t000000" and its line feed
        constexpr std::uintmax_t kWant = 50;
        constexpr int kCap = static_cast<int>(SvcLogRD::kMaxWaiting / 2);
        static_assert(kCap * kLine < FileLogger::kWAKE_BYTES);
        std::uintmax_t inFile = 0;
        int handed = 0;
        auto next = std::chrono::steady_clock::now();
        for (; inFile < kWant && handed < kCap; ++handed) {
            while (std::chrono::steady_clock::now() < next) std::this_thread::yield();
            next += 400us;
            char t[16];
            std::snprintf(t, sizeof t, "t%06d", handed);
            rd->_TakeLR(Rec(t));
            std::error_code ec;
            inFile = fs::file_size(LogPath(), ec) / kLine;
        }
        EXPECT_GE(inFile, kWant) << handed << " lines handed";
        EXPECT_TRUE(rd->_WaitWritten(10s));
        EXPECT_EQ(logsinkdrops::Get().total(), 0);
    });
}

TEST_F(SvcLogRDTest, StormWaitsForRoomAndLosesNoRecord) {
    RunWithTimeLimit(120s, [&] {
        // The file is a pipe that the test reads only once the logging
        // threads wait for room: until then the writer is stuck on a full
        // pipe, so the lines are made faster than the file takes them.
        const fs::path fifo = dir / "log.fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int rfd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(rfd, 0);
        settings->bFile = true;
        auto lg = FileLogger::Create(fifo.string());
        ASSERT_NE(lg, nullptr);
        settings->fc = std::make_shared<RDSinkConfig>(true, fifo.string(), "a", std::make_shared<RDFileHandler>(lg));
        Make();
        rd->_FlushBacklog({}, false);

        constexpr int kThreads = 4;
        constexpr int kEach = static_cast<int>(SvcLogRD::kMaxWaiting);
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; ++t)
            ts.emplace_back([&, t] {
                for (int k = 0; k < kEach; ++k)
                    rd->_TakeLR(Rec(std::to_string(t) + " " + std::to_string(k) + " " + std::string(80, 'x')));
            });
        while (rd->_roomWaiters() == 0) std::this_thread::yield();
        // Full: the records waiting, for the writer or the file's thread (a
        // chunk being handed to the file counts twice for a moment).
        constexpr std::size_t kTwice = LogSinkBase::kDEFAULT_CAPACITY;
        EXPECT_GE(rd->_waitingHigh() + kTwice, SvcLogRD::kMaxWaiting);

        ASSERT_EQ(::fcntl(rfd, F_SETFL, 0), 0);  // blocking reads from now on
        std::string got;
        char buf[1 << 16];
        const auto want = static_cast<std::size_t>(kThreads * kEach);
        std::size_t lines = 0;
        while (lines < want) {
            const ssize_t n = ::read(rfd, buf, sizeof buf);
            ASSERT_GT(n, 0);
            got.append(buf, static_cast<std::size_t>(n));
            lines += static_cast<std::size_t>(std::count(buf, buf + n, '\n'));
        }
        for (auto& t : ts) t.join();
        ::close(rfd);
        EXPECT_LE(rd->_waitingHigh(), SvcLogRD::kMaxWaiting + kTwice);
        std::istringstream in(got);
        std::vector<int> next(kThreads, 0);
        for (std::string l; std::getline(in, l);) {
            const auto sp = l.find(' ');
            ASSERT_NE(sp, std::string::npos) << l;
            const int t = std::stoi(l.substr(0, sp));
            ASSERT_EQ(std::stoi(l.substr(sp + 1)), next[static_cast<std::size_t>(t)]++) << l;
        }
        EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
        EXPECT_EQ(logsinkdrops::Get().total(), 0);
    });
}

}  // namespace
}  // namespace trte
