#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/fdcapture.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/rteapi.hpp"
#include "tavrinrte/api/rtepolicy.hpp"
#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/svclogrd.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/rdoutputs.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"

// The file a file sink writes, seen from the front end: a made-up name is a
// file of the request's own, a file deleted before the start is made again,
// a FIFO or terminal reader that reads loses no line, one that stops holds
// back no other sink, one that does not read (or takes less than a line in
// the stall bound) holds no stop, and a socket or a special file is no
// sink's target.

namespace {

namespace api = tavrinrte::api;
namespace e2e = trte::e2e;
namespace fs = std::filesystem;
using P = api::ERtePolicyID;
using trte::testsupport::FdCapture;
using trte::testsupport::RunWithTimeLimit;
using namespace std::chrono_literals;
constexpr std::chrono::seconds kLimit{60};

// One fixed time for every made-up name of the process.
std::chrono::system_clock::time_point FixedNameTime() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
}
fs::path NameAt(const fs::path& dir_, int laterMs_) {
    return trte::BaseTools::MadeUpLogFilePath(dir_.string(), FixedNameTime() + std::chrono::milliseconds(laterMs_));
}

std::vector<fs::path> FilesIn(const fs::path& dir_) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The descriptors of this process whose target reads as text_ ("... (deleted)").
int OpenOn(const std::string& text_) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lec;
        n += fs::read_symlink(e.path(), lec).string() == text_;
    }
    return n;
}

// A new FIFO at p_ and the descriptor of a reader that holds it open (reads
// do not wait); -1 when either fails.
int FifoWithReader(const fs::path& p_) {
    fs::remove(p_);
    if (::mkfifo(p_.c_str(), 0600) != 0) return -1;
    return ::open(p_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Appends what fd_ gives to to_ until it ends (or would wait, for a
// descriptor that does not wait).
void ReadToEnd(int fd_, std::string& to_) {
    char buf[65536];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) to_.append(buf, static_cast<std::size_t>(n));
}

// The lines of text_ that hold part_.
int LinesWith(const std::string& text_, const std::string& part_) {
    int n = 0;
    std::istringstream in(text_);
    for (std::string l; std::getline(in, l);) n += l.find(part_) != std::string::npos;
    return n;
}

// The lines of text_ that say a file refuses writes, for failure messages.
std::string Refusals(const std::string& text_) {
    std::string out;
    std::istringstream in(text_);
    for (std::string l; std::getline(in, l);) {
        if (l.find("refuses writes") != std::string::npos) out += l + "\n";
    }
    return out;
}

// Asks for a file sink that appends to the FIFO p_.
bool AskFifoSink(const fs::path& p_) {
    return api::ConfigureRtePolicy({P::eEnableLogRDFileSink}, {.fileSinkPath = p_.string(), .bFileSinkAppend = true})
        ->isValid();
}

// Logs lines_ lines "<text_> N ..." or, with lines_ 0, logs them on a thread
// of its own until a logging call waits for room in the log queue (the
// file's thread waits for the file), and then until until_ holds when
// given. How many it logged, and whether a call waited (checked once the
// console is no longer captured).
struct Logged {
    int lines = 0;
    bool bWaited = false;
};
Logged LogLines(const std::string& text_, int lines_, const std::function<bool()>& until_ = {}) {
    std::atomic<bool> stop{false};
    Logged res;
    const auto log = [&] { api::LogWarning(text_ + " " + std::to_string(res.lines++) + " " + std::string(80, 'x')); };
    if (lines_ > 0) {
        while (res.lines < lines_) log();
        return res;
    }
    std::thread t([&] {
        while (!stop.load()) log();
    });
    res.bWaited = trte::testsupport::Eventually(
        [] {
            const auto s = trte::SvcLogRD::_GetInstance();
            return s && s->_roomWaiters() > 0;
        },
        30s);
    if (res.bWaited && until_) (void)trte::testsupport::Eventually(until_, 30s);
    stop = true;
    t.join();
    return res;
}

// Runs the framework with the configuration as it stands and logs line_.
void RunLogging(const std::string& line_) {
    ASSERT_TRUE(api::StartFramework());
    api::LogWarning(line_);
    EXPECT_TRUE(api::StopFramework());
    EXPECT_TRUE(api::JoinFramework());
}

// Made-up names fall in one millisecond (the tests' clock stands still): a
// name that is taken, by the user's file, a link or an earlier run's file,
// is left as it is, and the sink makes the next free name of the same form,
// its own file, in either mode. Two runs in one directory each write their
// own file.
TEST(E2eFileSinkFiles, MadeUpNameTakenTakesTheNextFreeName) {
    enum class Taken { eUsersFile, eDanglingLink, eEarlierRun };
    struct Case {
        const char* name;
        Taken taken;
        bool bAppend;
    };
    const Case cases[] = {
        {"user's file, write", Taken::eUsersFile, false},   {"user's file, append", Taken::eUsersFile, true},
        {"dangling link, write", Taken::eDanglingLink, false}, {"dangling link, append", Taken::eDanglingLink, true},
        {"earlier run, write", Taken::eEarlierRun, false}, {"earlier run, append", Taken::eEarlierRun, true},
    };
    trte::BaseTools::_SetLogNameClockForTests(&FixedNameTime);
    const fs::path dir = fs::temp_directory_path() / ("trte_e2e_taken_" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path taken = NameAt(dir, 0);
        const fs::path next = NameAt(dir, 1);
        RunWithTimeLimit(kLimit, [&] {
            const auto ask = [&] {
                return api::ConfigureRtePolicy({P::eEnableLogRDFileSink},
                                               {.fileSinkPath = dir.string(), .bFileSinkAppend = c.bAppend});
            };
            switch (c.taken) {
                case Taken::eUsersFile: std::ofstream(taken) << "the user's line\n"; break;
                case Taken::eDanglingLink: fs::create_symlink("nowhere.txt", taken); break;
                case Taken::eEarlierRun:
                    ASSERT_TRUE(ask()->isValid());
                    ASSERT_TRUE(fs::exists(taken));
                    RunLogging("line of the earlier run");
                    break;
            }
            ASSERT_TRUE(ask()->isValid());
            EXPECT_TRUE(fs::exists(next));
            RunLogging("line of the run");
        });
        std::error_code ec;
        switch (c.taken) {
            case Taken::eUsersFile: EXPECT_EQ(e2e::ReadAll(taken), "the user's line\n"); break;
            case Taken::eDanglingLink:
                EXPECT_EQ(fs::read_symlink(taken, ec), "nowhere.txt");
                EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
                break;
            case Taken::eEarlierRun: {
                const std::string t = e2e::ReadAll(taken);
                EXPECT_TRUE(e2e::LineWith(t, {"line of the earlier run"})) << t;
                EXPECT_EQ(t.find("line of the run"), std::string::npos) << t;
                break;
            }
        }
        const std::string n = e2e::ReadAll(next);
        EXPECT_TRUE(e2e::LineWith(n, {"line of the run"})) << n;
        EXPECT_EQ(n.find("earlier run"), std::string::npos) << n;
        EXPECT_EQ(n.find("the user's line"), std::string::npos) << n;
        EXPECT_EQ(FilesIn(dir).size(), 2u);
        if (HasFatalFailure()) break;  // a case cut short leaves its sink set
    }
    trte::BaseTools::_SetLogNameClockForTests(nullptr);
    fs::remove_all(dir);
}

// A sink's file deleted between its request and the start is made again by
// the start, before the run's first line: a named file at its name, a
// made-up one under a new made-up name in its directory. One warning says
// so; no descriptor stays on the deleted file, and the run's lines are in
// the file that has the name. A file of the user's made at the name of an
// appending sink is appended to, and the warning says that; a directory
// renamed with the sink's file in it keeps the run's lines in that file, and
// the warning names it.
TEST(E2eFileSinkFiles, FileDeletedBeforeTheStartIsMadeAgain) {
    enum class Then { eDeleted, eUsersFileAtTheName, eDirectoryRenamed };
    struct Case {
        const char* name;
        std::optional<std::string> path;  // from the directory of the case
        bool bAppend;
        Then then = Then::eDeleted;
    };
    const Case cases[] = {
        {"no path", std::nullopt, false},
        {"directory", "logs", false},
        {"directory, append", "logs", true},
        {"named", "logs/run.log", false},
        {"named, append", "logs/run.log", true},
        {"named, append, the user's file at the name", "logs/run.log", true, Then::eUsersFileAtTheName},
        {"directory renamed", "logs", false, Then::eDirectoryRenamed},
    };
    const fs::path dir = fs::temp_directory_path() / ("trte_e2e_deleted_" + std::to_string(::getpid()));
    const fs::path home = fs::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir / "logs");
        fs::current_path(dir);
        const fs::path in = c.path ? dir / "logs" : dir;
        const fs::path moved = dir / "logs.old";
        std::string console;
        std::string want;
        RunWithTimeLimit(kLimit, [&] {
            ASSERT_TRUE(api::ConfigureRtePolicy({P::eEnableLogRDFileSink},
                                                {.fileSinkPath = c.path, .bFileSinkAppend = c.bAppend})
                            ->isValid());
            auto files = FilesIn(in);
            if (!c.path) std::erase(files, dir / "logs");
            ASSERT_EQ(files.size(), 1u);
            const fs::path first = files.front();
            switch (c.then) {
                case Then::eDeleted: fs::remove(first); break;
                case Then::eUsersFileAtTheName:
                    fs::remove(first);
                    std::ofstream(first) << "the user's line\n";
                    break;
                case Then::eDirectoryRenamed: fs::rename(in, moved); break;
            }
            {
                FdCapture out;
                ASSERT_TRUE(api::StartFramework());
                EXPECT_EQ(OpenOn(first.string() + " (deleted)"), 0);
                api::LogWarning("line of the run");
                EXPECT_TRUE(api::StopFramework());
                EXPECT_TRUE(api::JoinFramework());
                console = out.Text();
            }
            if (c.then == Then::eDirectoryRenamed) {
                EXPECT_FALSE(fs::exists(in));
                const fs::path now = moved / first.filename();
                ASSERT_EQ(FilesIn(moved), std::vector<fs::path>{now});
                want = "(WNG) Log file " + first.string() +
                       " no longer had its name at the start (moved since the sink was asked for: it is " +
                       now.string() + " now) and cannot be made anew: " + std::strerror(ENOENT) +
                       ". The run's lines go to the file the sink opened.";
                const std::string t = e2e::ReadAll(now);
                EXPECT_TRUE(e2e::LineWith(t, {"line of the run"})) << t;
                EXPECT_TRUE(e2e::LineWith(console, {want})) << console;
                return;
            }
            files = FilesIn(in);
            if (!c.path) std::erase(files, dir / "logs");
            ASSERT_EQ(files.size(), 1u);
            if (c.path && c.path->ends_with(".log")) {
                EXPECT_EQ(files.front(), first);
            }
            const std::string t = e2e::ReadAll(files.front());
            EXPECT_TRUE(e2e::LineWith(t, {"line of the run"})) << t;
            const std::string gone =
                "(WNG) Log file " + first.string() + " no longer had its name at the start (deleted since the sink was asked for)";
            if (c.then == Then::eUsersFileAtTheName) {
                EXPECT_EQ(t.rfind("the user's line\n", 0), 0u) << t;
                want = gone + ", and a file has that name now: the run appends to that file.";
            } else {
                want = gone + ": the run logs to " + files.front().string() + ", made anew.";
            }
            EXPECT_TRUE(e2e::LineWith(t, {want})) << t;
        });
        fs::current_path(home);
        // Said once, on the console too.
        std::size_t n = 0;
        for (std::size_t at = 0; (at = console.find("no longer had its name", at)) != std::string::npos; ++at) ++n;
        EXPECT_EQ(n, 1u) << console;
        EXPECT_NE(console.find(want), std::string::npos) << console;
        if (HasFatalFailure()) break;  // a case cut short leaves its sink set
    }
    fs::remove_all(dir);
}

// A FIFO reader that reads, slowly or with pauses, loses no line: while the
// log queue has room no logging call waits and the file's thread waits for
// the reader; once the lines it holds fill the log queue's room the logging
// calls wait for room, and the file's writes go on waiting while the reader
// takes a whole line within the stall bound, though it frees no whole page
// of the pipe. A reader still reading its lines at the stop gets them all:
// the stop waits while it takes lines.
TEST(E2eFileSinkFiles, FifoReaderThatReadsLosesNoLine) {
    enum class Reads { eSlowly, eWithPauses, eAtTheStop };
    struct Case {
        const char* name;
        int lines;  // 0: until a logging call waits for room
        Reads reads;
    };
    const Case cases[] = {
        // A line each 100 ms while logging calls wait for room.
        {"slow reader, logging waits for room", 0, Reads::eSlowly},
        // Two pauses, each longer than the stall bound; the queue takes the lines.
        {"reader that pauses twice", 3000, Reads::eWithPauses},
        // A line each millisecond from the start: most lines wait for the
        // reader at the stop, for longer than the stall bound in all.
        {"slow reader at the stop", 5000, Reads::eAtTheStop},
    };
    const fs::path fifo = fs::temp_directory_path() / ("trte_e2e_slow_" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int rd = FifoWithReader(fifo);
        ASSERT_GE(rd, 0);
        std::string got;
        std::string console;
        trte::LogSinkDrops drops;
        Logged logged;
        bool bFlowing = true;  // the pauses began once lines flowed
        bool bStopped = false;
        bool bJoined = false;
        RunWithTimeLimit(kLimit, [&] {
            ASSERT_TRUE(AskFifoSink(fifo));
            // The sink holds the FIFO open from now on: a read waits for lines
            // and ends at the close of the join.
            ASSERT_EQ(::fcntl(rd, F_SETFL, 0), 0);
            // The stop comes once the reader reads fast: the stop's own bound is another row's.
            std::promise<void> fast;
            std::thread reader([&] {
                const auto readLine = [&] {
                    for (char ch; ::read(rd, &ch, 1) == 1;) {
                        got += ch;
                        if (ch == '\n') return true;
                    }
                    return false;
                };
                const auto pause = trte::FileLogger::kSTALL_BOUND + 1s;
                if (c.reads == Reads::eAtTheStop) {
                    fast.set_value();
                    while (readLine()) std::this_thread::sleep_for(1ms);
                    return;
                }
                if (c.reads == Reads::eSlowly) {
                    for (const auto end = std::chrono::steady_clock::now() + 3 * trte::FileLogger::kSTALL_BOUND;
                         std::chrono::steady_clock::now() < end && readLine();) {
                        std::this_thread::sleep_for(100ms);
                    }
                } else {
                    // The pauses begin once lines flow: the queue holds far more
                    // than the pipe, so the writer fills it and waits through
                    // each pause (a line read frees no page of the pipe).
                    bFlowing = trte::testsupport::Eventually(
                        [&] {
                            int n = 0;
                            return ::ioctl(rd, FIONREAD, &n) == 0 && n > 0;
                        },
                        20s);
                    std::this_thread::sleep_for(pause);
                    (void)readLine();
                    std::this_thread::sleep_for(pause);
                }
                fast.set_value();
                ReadToEnd(rd, got);
            });
            FdCapture out;
            const bool bStarted = api::StartFramework();
            if (bStarted) logged = LogLines("read line", c.lines);
            fast.get_future().wait();
            bStopped = bStarted && api::StopFramework();
            bJoined = api::JoinFramework();
            drops = trte::logsinkdrops::Get();
            console = out.Text();
            reader.join();
        });
        ::close(rd);
        fs::remove(fifo);
        const int ours = LinesWith(got, "read line ");
        EXPECT_TRUE(bStopped);
        EXPECT_TRUE(bJoined);
        EXPECT_TRUE(bFlowing);
        EXPECT_TRUE(c.lines > 0 || logged.bWaited);
        EXPECT_EQ(ours, logged.lines);
        EXPECT_EQ(drops.file, 0);
        EXPECT_EQ(console.find("refuses writes"), std::string::npos) << console.substr(0, 2000);
        if (HasFatalFailure()) break;  // a case cut short leaves its sink set
    }
}

// A FIFO whose reader holds it open and never reads, or takes one byte at a
// time (less than a line in the stall bound): logging goes on, the stop and
// the join return, and every line the FIFO did not take whole is counted
// dropped in the summary, a line it took in part too. While the log queue
// has room the lines wait for the reader until the stop, which gives the
// file up once it took no whole line for the stall bound; once logging
// calls wait for room, the file's writes give up after the stall bound. The
// console says which, once; a reader that takes a byte at a time may finish
// a line meanwhile, and a pass that then goes in whole makes the next
// refusal told again.
TEST(E2eFileSinkFiles, FifoReaderThatNeverReadsHoldsNoStop) {
    struct Case {
        const char* name;
        int lines;  // 0: until a logging call waits for room
        bool bTrickle;  // a byte every 50 ms
        std::string said;
    };
    const std::string stall = "refuses writes: it took no whole line for " +
                              std::to_string(trte::FileLogger::kSTALL_BOUND.count()) + " s while ";
    const Case cases[] = {
        {"the queue takes the lines", 3000, false, stall + "the stop waited for it"},
        {"logging waits for room", 0, false, stall + "logging calls waited for it"},
        {"a byte at a time, the queue takes the lines", 3000, true, stall + "the stop waited for it"},
        {"a byte at a time, logging waits for room", 0, true, stall + "logging calls waited for it"},
    };
    const fs::path fifo = fs::temp_directory_path() / ("trte_e2e_stalled_" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int reader = FifoWithReader(fifo);
        ASSERT_GE(reader, 0);
        std::string console;
        trte::LogSinkDrops drops;
        Logged logged;
        bool bStopped = false;
        std::string took;
        RunWithTimeLimit(kLimit, [&] {
            ASSERT_TRUE(AskFifoSink(fifo));
            std::atomic<bool> joined{false};
            std::thread trickle([&] {
                while (c.bTrickle && !joined.load()) {
                    char ch = 0;
                    if (::read(reader, &ch, 1) == 1) took += ch;
                    std::this_thread::sleep_for(50ms);
                }
            });
            FdCapture out;
            // Logging waits for room until the file is given up.
            const auto said = [&] { return out.Text().find("refuses writes") != std::string::npos; };
            if (api::StartFramework()) logged = LogLines("stalled line", c.lines, said);
            bStopped = api::StopFramework();
            (void)api::JoinFramework();
            joined = true;
            trickle.join();
            drops = trte::logsinkdrops::Get();
            console = out.Text();
        });
        // What the FIFO took: whole lines of the run, then at most the start of one.
        ReadToEnd(reader, took);
        ::close(reader);
        fs::remove(fifo);
        // Whole lines only: a line taken in part counts as dropped.
        const int ours = LinesWith(took.substr(0, took.rfind('\n') + 1), "stalled line ");
        EXPECT_TRUE(bStopped);
        EXPECT_TRUE(c.lines > 0 || logged.bWaited);
        EXPECT_LT(ours, logged.lines);
        EXPECT_GE(ours + drops.file, logged.lines);
        EXPECT_TRUE(e2e::LineWith(console, {"Log file " + fifo.string() + " " + c.said})) << Refusals(console);
        if (c.bTrickle) {
            EXPECT_GE(LinesWith(console, "refuses writes"), 1) << Refusals(console);
        } else {
            EXPECT_EQ(LinesWith(console, "refuses writes"), 1) << Refusals(console);
        }
        // The summary counts every line of the application's the FIFO did not take.
        const auto at = console.find("Log lines dropped by the sinks: ");
        ASSERT_NE(at, std::string::npos) << console.substr(console.size() > 2000 ? console.size() - 2000 : 0);
        const auto file = console.find("file: ", at);
        ASSERT_NE(file, std::string::npos) << console.substr(at, 200);
        EXPECT_GE(ours + std::stoll(console.substr(file + 6)), logged.lines) << console.substr(at, 200);
        if (HasFatalFailure()) break;  // a case cut short leaves its sink set
    }
}

// A FIFO reader that closes the FIFO with lines in its pipe (a pager quit,
// `head`): every line of the application's it did not take whole counts in
// the summary's file count.
TEST(E2eFileSinkFiles, FifoReaderThatClosesWithLinesInItsPipeHasThemCounted) {
    struct Case {
        const char* name;
        int takeOf;  // the reader takes 1 / takeOf of what waits in the pipe; 0: nothing
    };
    const Case cases[] = {{"it takes part of a line's way", 2}, {"it takes nothing", 0}};
    constexpr int kOwn = 200;  // all in the pipe at once
    const fs::path fifo = fs::temp_directory_path() / ("trte_e2e_closed_" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int reader = FifoWithReader(fifo);
        ASSERT_GE(reader, 0);
        std::string console;
        trte::LogSinkDrops drops;
        std::string took;
        RunWithTimeLimit(kLimit, [&] {
            ASSERT_TRUE(AskFifoSink(fifo));
            FdCapture out;
            if (api::StartFramework()) {
                (void)LogLines("left line", kOwn);
                const auto svc = trte::SvcLogRD::_GetInstance();
                EXPECT_TRUE(svc && svc->_WaitWritten(30s));
                int waiting = 0;
                EXPECT_EQ(::ioctl(reader, FIONREAD, &waiting), 0);
                if (c.takeOf > 0) {
                    std::string part(static_cast<std::size_t>(waiting / c.takeOf), '\0');
                    const ssize_t n = ::read(reader, part.data(), part.size());
                    if (n > 0) took.assign(part, 0, static_cast<std::size_t>(n));
                }
                ::close(reader);
                reader = -1;
            }
            (void)api::StopFramework();
            (void)api::JoinFramework();
            drops = trte::logsinkdrops::Get();
            console = out.Text();
        });
        if (reader >= 0) ::close(reader);
        fs::remove(fifo);
        const int ours = LinesWith(took.substr(0, took.rfind('\n') + 1), "left line ");
        EXPECT_LT(ours, kOwn);
        EXPECT_GE(ours + drops.file, kOwn);
        const auto at = console.find("Log lines dropped by the sinks: ");
        ASSERT_NE(at, std::string::npos) << console.substr(console.size() > 2000 ? console.size() - 2000 : 0);
        const auto file = console.find("file: ", at);
        ASSERT_NE(file, std::string::npos) << console.substr(at, 200);
        EXPECT_GE(ours + std::stoll(console.substr(file + 6)), kOwn) << console.substr(at, 200);
        if (HasFatalFailure()) break;  // a case cut short leaves its sink set
    }
}

// A FIFO whose reader stops after a burst the pipe cannot hold holds back no
// other sink: a line logged while the reader is stopped reaches the console
// (nothing is said of the file), and the reader, resumed, gets every line.
TEST(E2eFileSinkFiles, FifoReaderThatStopsHoldsBackNoOtherSink) {
    const fs::path fifo = fs::temp_directory_path() / ("trte_e2e_paused_" + std::to_string(::getpid()));
    const int rd = FifoWithReader(fifo);
    ASSERT_GE(rd, 0);
    constexpr int kBurst = 2000;  // far more than the pipe holds
    const std::string marker = "line logged while the reader is stopped";
    std::string got;
    std::string console;
    std::string early;
    trte::LogSinkDrops drops;
    bool bHeld = false;
    bool bOnConsole = false;
    bool bJoined = false;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(AskFifoSink(fifo));
        FdCapture out;
        ASSERT_TRUE(api::StartFramework());
        for (int i = 0; i < kBurst; ++i) api::LogWarning("burst line " + std::to_string(i) + " " + std::string(80, 'x'));
        api::LogWarning(marker);
        bOnConsole = trte::testsupport::Eventually([&] { return out.Text().find(marker) != std::string::npos; }, 20s);
        early = out.Text();
        // The file still holds lines its reader has not taken.
        const auto cfg = trte::FwRuntimeConfig::_GetInstance();
        const auto fc = cfg ? cfg->_rdFileSinkConfig() : nullptr;
        bHeld = fc && fc->pyLogger() && fc->pyLogger()->logger()->held() > 0;
        // Resumed: blocking reads until the join closes the FIFO.
        ASSERT_EQ(::fcntl(rd, F_SETFL, 0), 0);
        std::thread reader([&] {
            ReadToEnd(rd, got);
        });
        EXPECT_TRUE(api::StopFramework());
        bJoined = api::JoinFramework();
        drops = trte::logsinkdrops::Get();
        console = out.Text();
        reader.join();
    });
    ::close(rd);
    fs::remove(fifo);
    const int ours = LinesWith(got, "burst line ");
    EXPECT_TRUE(bHeld);
    EXPECT_TRUE(bOnConsole) << early.substr(early.size() > 2000 ? early.size() - 2000 : 0);
    EXPECT_EQ(early.find("refuses writes"), std::string::npos);
    EXPECT_TRUE(bJoined);
    EXPECT_EQ(ours, kBurst);
    EXPECT_NE(got.find(marker), std::string::npos);
    EXPECT_EQ(drops.file, 0);
    EXPECT_EQ(console.find("refuses writes"), std::string::npos) << console.substr(0, 2000);
}

// A terminal read slowly loses no line: its reader takes a line at a time,
// slower than the terminal shows progress within the stall bound (it frees
// room in steps of its buffer), while logging calls wait for room; then it
// reads fast, and the stop comes.
TEST(E2eFileSinkFiles, TerminalReadSlowlyLosesNoLine) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    std::string got;
    std::string console;
    trte::LogSinkDrops drops;
    int logged = 0;
    bool bWaited = false;
    bool bJoined = false;
    RunWithTimeLimit(kLimit, [&] {
        ASSERT_TRUE(AskFifoSink(name));
        // The sink holds the terminal open: the reads end once the join closes it.
        ::close(slave);
        std::atomic<bool> slow{true};
        std::thread reader([&] {
            char ch = 0;
            for (const auto end = std::chrono::steady_clock::now() + 4 * trte::FileLogger::kSTALL_BOUND;
                 std::chrono::steady_clock::now() < end;) {
                while (::read(master, &ch, 1) == 1 && (got += ch, ch != '\n')) {
                }
                std::this_thread::sleep_for(700ms);
            }
            slow = false;
            ReadToEnd(master, got);
        });
        FdCapture out;
        if (api::StartFramework()) {
            std::thread logger([&] {
                while (slow.load()) api::LogWarning("tty line " + std::to_string(logged++) + " " + std::string(80, 'x'));
            });
            bWaited = trte::testsupport::Eventually(
                [] {
                    const auto s = trte::SvcLogRD::_GetInstance();
                    return s && s->_roomWaiters() > 0;
                },
                30s);
            logger.join();
            EXPECT_TRUE(api::StopFramework());
        }
        bJoined = api::JoinFramework();
        drops = trte::logsinkdrops::Get();
        console = out.Text();
        reader.join();
    });
    ::close(master);
    const int ours = LinesWith(got, "tty line ");
    EXPECT_TRUE(bWaited);
    EXPECT_TRUE(bJoined);
    EXPECT_EQ(ours, logged);
    EXPECT_EQ(drops.file, 0);
    EXPECT_EQ(console.find("refuses writes"), std::string::npos) << console.substr(0, 2000);
}

// A socket or a special file at a named path is no file sink's target: the
// request is refused in either mode, with advice that names what it is, and
// the object stays as it was.
TEST(E2eFileSinkFiles, SocketOrSpecialFileIsRefusedNamingWhatItIs) {
    const fs::path sock = fs::temp_directory_path() / ("trte_e2e_sock_" + std::to_string(::getpid()));
    fs::remove(sock);
    const int sfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sfd, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, sock.c_str(), sizeof sa.sun_path - 1);
    ASSERT_EQ(::bind(sfd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    struct Case {
        const char* name;
        std::string path;
        bool bAppend;
        const char* what;
    };
    const Case cases[] = {
        {"socket, write", sock.string(), false, "it is a socket, which no file sink writes to"},
        {"socket, append", sock.string(), true, "it is a socket, which no file sink writes to"},
        {"proc file, write", "/proc/self/status", false, "it is a special file"},
        {"proc file, append", "/proc/self/status", true, "it is a special file"},
        {"sys file, append", "/sys/kernel/mm/transparent_hugepage/enabled", true, "it is a special file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!fs::exists(c.path)) continue;
        std::string console;
        RunWithTimeLimit(kLimit, [&] {
            {
                FdCapture out;
                EXPECT_FALSE(api::ConfigureRtePolicy({P::eEnableLogRDFileSink},
                                                     {.fileSinkPath = c.path, .bFileSinkAppend = c.bAppend})
                                 ->isValid());
                console = out.Text();
            }
            ASSERT_TRUE(api::ConfigureRtePolicy({})->isValid());
        });
        EXPECT_TRUE(e2e::LineWith(console, {"The log file sink cannot be set up", c.path, c.what})) << console;
        EXPECT_EQ(console.find("bFileSinkAppend"), std::string::npos) << console;
        EXPECT_EQ(fs::status(sock).type(), fs::file_type::socket);
    }
    ::close(sfd);
    fs::remove(sock);
}

}  // namespace
