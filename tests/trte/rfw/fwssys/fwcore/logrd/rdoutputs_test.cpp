#include "trte/rfw/fwssys/fwcore/logrd/rdoutputs.hpp"

#include <poll.h>
#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/fdcapture.hpp"
#include "support/eventually.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records every write; the write numbered failAt (1-based) fails.
class RecordingSink : public LogSinkBase {
public:
    explicit RecordingSink(std::size_t capacity_ = kDEFAULT_CAPACITY) : LogSinkBase(capacity_) {}
    std::vector<std::string> written;
    int failAt = 0;
    int passes = 0;

protected:
    bool _FlushLR(const LogRec& r_) override {
        if (++calls_ == failAt) return false;
        written.push_back(*r_._recToStr());
        return true;
    }
    void _OnFlushEnd() override { ++passes; }

private:
    int calls_ = 0;
};

std::shared_ptr<LogRec> Rec(const std::string& t_, ELRType type_ = ELRType::LR_INF,
                            EColorCode c_ = EColorCode::NONE) {
    return std::make_shared<LogRec>(t_, c_, type_);
}

LogRecList Recs(const std::string& prefix_, const std::vector<ELRType>& types_) {
    LogRecList l;
    for (std::size_t i = 0; i < types_.size(); ++i) l.push_back(Rec(prefix_ + std::to_string(i + 1), types_[i]));
    return l;
}

std::vector<std::string> Texts(const std::string& prefix_, int from_, int to_) {
    std::vector<std::string> v;
    for (int i = from_; i <= to_; ++i) v.push_back(prefix_ + std::to_string(i));
    return v;
}

TEST(LogSinkTest, QueueKeepsTheNewestRecords) {
    RecordingSink s;
    for (int i = 0; i <= 1000; ++i) s.AddLR(*Rec("r" + std::to_string(i)));
    EXPECT_EQ(s.Flush(), ELRType::LR_FREE);
    EXPECT_EQ(s.written, Texts("r", 1, 1000));
    s.written.clear();
    EXPECT_EQ(s.Flush(), ELRType::LR_FREE);
    EXPECT_TRUE(s.written.empty());
}

TEST(LogSinkTest, AddCopiesTheRecordAtOnce) {
    RecordingSink s;
    auto r = Rec("kept", ELRType::LR_WNG, EColorCode::YELLOW);
    s.AddLR(*r);
    r->_CleanUp();
    EXPECT_EQ(s.Flush(), ELRType::LR_FREE);
    EXPECT_EQ(s.written, std::vector<std::string>{"kept"});
}

TEST(LogSinkTest, FlushAnswersTheLastErrorType) {
    using T = ELRType;
    struct Case {
        const char* name;
        std::vector<T> types;
        T result;
    };
    const Case cases[] = {
        {"fatal among others", {T::LR_INF, T::LR_ERR, T::LR_WNG, T::LR_FTL, T::LR_INF}, T::LR_FTL},
        {"the later one wins", {T::LR_FTL, T::LR_ERR}, T::LR_ERR},
        {"no error", {T::LR_INF, T::LR_WNG, T::LR_FREE}, T::LR_FREE},
        {"empty", {}, T::LR_FREE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink q;
        for (const auto& r : Recs("q", c.types)) q.AddLR(*r);
        EXPECT_EQ(q.Flush(), c.result);
        RecordingSink l;
        EXPECT_EQ(l.Flush(Recs("l", c.types)), c.result);
        EXPECT_EQ(l.written.size(), c.types.size());
        EXPECT_EQ(q.written.size(), c.types.size());
    }
}

TEST(LogSinkTest, FailedWriteKeepsTheRest) {
    using T = ELRType;
    const std::vector<T> five = {T::LR_INF, T::LR_ERR, T::LR_INF, T::LR_FTL, T::LR_INF};

    // Own queue: the failed record and the ones after it stay queued.
    RecordingSink q;
    for (const auto& r : Recs("q", five)) q.AddLR(*r);
    q.failAt = 3;
    EXPECT_EQ(q.Flush(), T::LR_ERR);  // the fatal fourth was not reached
    EXPECT_EQ(q.written, Texts("q", 1, 2));
    q.written.clear();
    EXPECT_EQ(q.Flush(), T::LR_FTL);
    EXPECT_EQ(q.written, Texts("q", 3, 5));

    // A list: written whole, the queue is left alone; a failure replaces the
    // queue by the rest of the list.
    RecordingSink l;
    l.AddLR(*Rec("old1"));
    l.AddLR(*Rec("old2"));
    (void)l.Flush(Recs("a", five));
    EXPECT_EQ(l.written.size(), 5u);
    l.written.clear();
    l.failAt = 8;  // the third record of the next list
    (void)l.Flush(Recs("b", five));
    EXPECT_EQ(l.written, Texts("b", 1, 2));
    l.written.clear();
    (void)l.Flush();
    EXPECT_EQ(l.written, Texts("b", 3, 5));

    // Put back into a small queue: only the newest records stay.
    RecordingSink small(2);
    small.failAt = 1;
    (void)small.Flush(Recs("c", five));
    EXPECT_TRUE(small.written.empty());
    (void)small.Flush();
    EXPECT_EQ(small.written, Texts("c", 4, 5));

    // One record: written once, never queued, its type still answered.
    RecordingSink one;
    one.failAt = 1;
    EXPECT_EQ(one.Flush(*Rec("x", T::LR_FTL)), T::LR_FTL);
    (void)one.Flush();
    EXPECT_TRUE(one.written.empty());
    EXPECT_EQ(one.passes, 2);
}

TEST(LogSinkTest, CleanedUpSinkIgnoresEverything) {
    RecordingSink s;
    s.AddLR(*Rec("a"));
    s._CleanUp();
    EXPECT_FALSE(s.isValidSink());
    EXPECT_FALSE(s.isActiveSink());
    EXPECT_EQ(s.capacity(), std::nullopt);
    s.AddLR(*Rec("b"));
    EXPECT_EQ(s.Flush(), ELRType::LR_FREE);
    EXPECT_EQ(s.Flush(*Rec("c", ELRType::LR_ERR)), ELRType::LR_FREE);
    EXPECT_EQ(s.Flush(Recs("d", {ELRType::LR_FTL})), ELRType::LR_FREE);
    EXPECT_TRUE(s.written.empty());
    EXPECT_EQ(s.passes, 0);
    s._CleanUp();
}

TEST(LogSinkTest, ColorText) {
    struct Case {
        const char* name;
        EColorCode color;
        bool bAddEnd;
        std::string out;
    };
    const Case cases[] = {
        {"red", EColorCode::RED, true, "\x1b[31mabc\x1b[0m"},
        {"red without reset", EColorCode::RED, false, "\x1b[31mabc"},
        {"end", EColorCode::END, true, "\x1b[0mabc"},
        {"none", EColorCode::NONE, true, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogSinkBase::_ColorText("abc", c.color, c.bAddEnd), c.out);
    }
}

// Standard output on a pseudo terminal for the scope: what was written reaches
// the master side.
class PtyStdout {
public:
    PtyStdout() {
        std::fflush(stdout);
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);  // bytes as written, no LF to CR LF
        ::tcsetattr(slave_, TCSANOW, &t);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(slave_, STDOUT_FILENO);
    }
    ~PtyStdout() {
        Restore();
        if (master_ >= 0) ::close(master_);
    }
    bool ok() const { return master_ >= 0; }
    // Restores standard output and answers what reached the terminal.
    std::string Take() {
        Restore();
        std::string out;
        pollfd p{master_, POLLIN, 0};
        char buf[256];
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        ::close(slave_);
        saved_ = -1;
    }
    int master_ = -1, slave_ = -1, saved_ = -1;
};

// Colour codes only on a terminal with highlighting on; redirected output
// gets the plain line.
TEST(ConsoleSinkTest, ColouredOnlyOnATerminal) {
    struct Case {
        const char* name;
        bool bHL;
        bool bTty;
        EColorCode color;
        std::string line;
    };
    const Case cases[] = {
        {"red, terminal", true, true, EColorCode::RED, "\x1b[31mabc\x1b[0m\n"},
        {"green, terminal", true, true, EColorCode::GREEN, "\x1b[32mabc\x1b[0m\n"},
        {"none, terminal", true, true, EColorCode::NONE, "abc\n"},
        {"end, terminal", true, true, EColorCode::END, "abc\n"},
        {"red, terminal, no highlighting", false, true, EColorCode::RED, "abc\n"},
        {"red, redirected", true, false, EColorCode::RED, "abc\n"},
        {"yellow, redirected", true, false, EColorCode::YELLOW, "abc\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleSink s(c.bHL);
        EXPECT_EQ(s.isHighLightingEnabled(), c.bHL);
        std::string out;
        if (c.bTty) {
            PtyStdout pty;
            ASSERT_TRUE(pty.ok());
            (void)s.Flush(*Rec("abc", ELRType::LR_INF, c.color));
            out = pty.Take();
        } else {
            testsupport::FdCapture cap;
            (void)s.Flush(*Rec("abc", ELRType::LR_INF, c.color));
            (void)s.Flush();  // the record was not queued
            out = cap.Text();
        }
        EXPECT_EQ(out, c.line);
    }
    ConsoleSink s;
    s._CleanUp();
    EXPECT_FALSE(s.isHighLightingEnabled());
    EXPECT_FALSE(s.isValidSink());
}

std::string ReadFile(const fs::path& p_) {
    std::ifstream in(p_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class FileSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("trte_filesink_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(FileSinkTest, AppendsToAnExistingFile) {
    const fs::path p = dir_ / "log.txt";
    std::ofstream(p) << "earlier run\n";
    auto lg = FileLogger::Create(p.string());
    ASSERT_NE(lg, nullptr);
    FileSink s(lg);
    EXPECT_TRUE(s.isValidSink());
    s.AddLR(*Rec("one"));
    s.AddLR(*Rec("zwei \xc3\xa4"));
    (void)s.Flush();
    EXPECT_EQ(ReadFile(p), "earlier run\none\nzwei \xc3\xa4\n");
    (void)s.Flush(*Rec("three"));
    EXPECT_EQ(ReadFile(p), "earlier run\none\nzwei \xc3\xa4\nthree\n");
    // The sink leaves the logger to its creator.
    s._CleanUp();
    EXPECT_TRUE(lg->isOpen());
    lg->info("four");
    lg->Close();
    EXPECT_EQ(ReadFile(p), "earlier run\none\nzwei \xc3\xa4\nthree\nfour\n");
}

TEST_F(FileSinkTest, ExclusiveModeRefusesAnExistingFile) {
    const fs::path p = dir_ / "log.txt";
    std::ofstream(p) << "keep me\n";
    vlogapi::ReportCapture cap;
    EXPECT_EQ(FileLogger::Create(p.string(), false), nullptr);
    EXPECT_EQ(cap.Count(), 1u);
    EXPECT_EQ(ReadFile(p), "keep me\n");

    auto lg = FileLogger::Create((dir_ / "new.txt").string(), false);
    ASSERT_NE(lg, nullptr);
    lg->info("fresh");
    lg.reset();  // closes, writing what is buffered
    EXPECT_EQ(ReadFile(dir_ / "new.txt"), "fresh\n");

    EXPECT_EQ(FileLogger::Create((dir_ / "missing" / "x.txt").string()), nullptr);
    EXPECT_EQ(cap.Count(), 2u);
}

// made() holds only for a file the open created at the name itself; the
// identity is the file's, whatever name reached it.
TEST_F(FileSinkTest, MadeOnlyForTheFileTheOpenCreatedAtItsName) {
    struct Case {
        const char* name;
        const char* at;  // "": nothing at the name; "file": a file; "dangling": a link to a missing file
        bool bAppend;
        bool bMade;
    };
    const Case cases[] = {
        {"new file, append", "", true, true},
        {"new file, write", "", false, true},
        {"existing file, append", "file", true, false},
        {"dangling link, append", "dangling", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir_ / "log.txt";
        fs::remove(p);
        fs::remove(dir_ / "target.txt");
        if (std::string(c.at) == "file") std::ofstream(p) << "kept\n";
        if (std::string(c.at) == "dangling") fs::create_symlink("target.txt", p);
        auto lg = FileLogger::Create(p.string(), c.bAppend);
        ASSERT_NE(lg, nullptr);
        EXPECT_EQ(lg->made(), c.bMade);
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_TRUE(lg->fileId() == (FileId{st.st_dev, st.st_ino}));
    }
}

// A FIFO: without a reader the open is refused at once (ENXIO appending, as
// in write mode every object at the name is refused) and the FIFO stays;
// with a reader it is taken, and its writes wait for the reader: more lines
// than the pipe holds reach it, none dropped.
TEST_F(FileSinkTest, FifoIsRefusedWithoutAReaderAndWrittenWithOne) {
    testsupport::RunWithTimeLimit(30s, [&] {
        const fs::path p = dir_ / "log.fifo";
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
        for (const bool bAppend : {true, false}) {
            SCOPED_TRACE(bAppend ? "append" : "write");
            vlogapi::ReportCapture cap;
            int err = 0;
            EXPECT_EQ(FileLogger::Create(p.string(), bAppend, &err), nullptr);
            EXPECT_EQ(err, bAppend ? ENXIO : EEXIST);
            EXPECT_EQ(cap.Count(), 1u);
        }
        EXPECT_EQ(fs::symlink_status(p).type(), fs::file_type::fifo);

        const int rd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(rd, 0);
        auto lg = FileLogger::Create(p.string());
        ASSERT_NE(lg, nullptr);
        EXPECT_FALSE(lg->made());
        constexpr int kLines = 300;
        const std::string line(1000, 'f');
        FileLogger::Loss loss;
        std::thread writer([&] {
            for (int i = 0; i < kLines; ++i) lg->info(line);
            loss = lg->FlushLines();
        });
        std::string got;
        const std::size_t want = kLines * (line.size() + 1);
        char buf[65536];
        while (got.size() < want) {
            pollfd pf{rd, POLLIN, 0};
            if (::poll(&pf, 1, 20000) <= 0) break;
            const ssize_t n = ::read(rd, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            if (n == 0) break;
        }
        writer.join();
        lg->Close();
        ::close(rd);
        EXPECT_EQ(got.size(), want);
        EXPECT_EQ(loss.lines, 0);
        EXPECT_EQ(loss.written, kLines);
    });
}

// A FIFO that takes only the head of a line: the rest is kept, uncounted,
// and finished at the next write the reader makes room for; once the stop's
// end has come it is counted with the lines after it instead, and nothing is
// written after the head, so each line the reader gets whole is one logged.
TEST_F(FileSinkTest, LineCutInAFifoIsFinishedOrCountedAtTheStop) {
    testsupport::RunWithTimeLimit(30s, [&] {
        for (const bool bStop : {false, true}) {
            SCOPED_TRACE(bStop ? "the stop's end came" : "the reader makes room");
            const fs::path p = dir_ / (bStop ? "stop.fifo" : "room.fifo");
            ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
            const int rd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(rd, 0);
            auto lg = FileLogger::Create(p.string());
            ASSERT_NE(lg, nullptr);
            const int cap = ::fcntl(rd, F_GETPIPE_SZ);
            ASSERT_GT(cap, 4096);
            // 10 bytes left in the pipe's last page; the next line is longer than
            // an atomic pipe write, and the pipe takes as much of it as goes
            // beyond whole pages into that space: its head of 5 bytes only.
            const std::string first(static_cast<std::size_t>(cap) - 11, 'a');
            const std::string cut(4096 + 4, 'b');
            lg->info(first);
            ASSERT_EQ(lg->FlushLines().lines, 0);
            if (bStop) lg->EndWaitsBy(std::chrono::steady_clock::now());
            lg->info(cut);
            FileLogger::Loss loss;
            std::thread writer([&] { loss = lg->FlushLines(); });
            std::string got;
            char buf[65536];
            if (!bStop) {
                // Blocking reads from now on, until the logger closes the FIFO.
                ASSERT_EQ(::fcntl(rd, F_SETFL, 0), 0);
                for (ssize_t n; got.size() < first.size() + 1 + cut.size() + 1 &&
                                (n = ::read(rd, buf, sizeof buf)) > 0;) {
                    got.append(buf, static_cast<std::size_t>(n));
                }
            }
            writer.join();
            EXPECT_EQ(loss.lines, bStop ? 1 : 0);
            EXPECT_EQ(loss.atStop, bStop);
            lg->info("after");
            const auto after = lg->FlushLines();
            EXPECT_EQ(after.lines, bStop ? 1 : 0);
            lg->Close();
            for (ssize_t n; (n = ::read(rd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
            ::close(rd);
            const std::string want = bStop ? first + "\n" + cut.substr(0, 5) : first + "\n" + cut + "\nafter\n";
            EXPECT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want) << "ends in: " << got.substr(got.size() > 40 ? got.size() - 40 : 0);
        }
    });
}

// With its writer thread a logger hands its lines over and returns while a
// FIFO's reader reads nothing: the lines wait, held, and the reader gets
// them all once it reads; the owner's hook runs as the file takes lines
// while a logging call waits (Press). After EndThread a flush writes itself.
TEST_F(FileSinkTest, WriterThreadHoldsWhatTheFileHasNotTaken) {
    testsupport::RunWithTimeLimit(30s, [&] {
        const fs::path p = dir_ / "thread.fifo";
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
        const int rd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(rd, 0);
        auto lg = FileLogger::Create(p.string());
        ASSERT_NE(lg, nullptr);
        std::atomic<int> rooms{0};
        ASSERT_TRUE(lg->StartThread([&] { ++rooms; }));
        constexpr int kLines = 2000;  // far more than the pipe holds
        const std::string line(100, 'f');
        for (int i = 0; i < kLines; ++i) lg->info(line);
        const auto first = lg->FlushLines();  // what the thread took up so far
        EXPECT_EQ(first.lines, 0);
        // Full: a write end of its own shows no room (how full the pages are
        // depends on how the thread's writes fell).
        const int probe = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        int unread = 0;
        EXPECT_TRUE(testsupport::Eventually([&] {
            pollfd pf{probe, POLLOUT, 0};
            return ::poll(&pf, 1, 0) == 0 && ::ioctl(rd, FIONREAD, &unread) == 0;
        })) << "unread " << unread << ", held " << lg->held();
        ::close(probe);
        EXPECT_GT(lg->held(), 0);
        lg->Press(true);
        ASSERT_EQ(::fcntl(rd, F_SETFL, 0), 0);
        std::string got;
        const std::size_t want = kLines * (line.size() + 1);
        char buf[65536];
        for (ssize_t n; got.size() < want && (n = ::read(rd, buf, sizeof buf)) > 0;) {
            got.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_TRUE(lg->AwaitWritten(10s));
        EXPECT_EQ(lg->held(), 0);
        EXPECT_GT(rooms.load(), 0);
        lg->Press(false);
        const auto loss = lg->FlushLines();
        EXPECT_EQ(loss.lines, 0);
        EXPECT_EQ(first.written + loss.written, kLines);
        lg->EndThread();
        lg->info("after");
        EXPECT_EQ(lg->FlushLines().written, 1);
        for (ssize_t n; got.size() < want + 6 && (n = ::read(rd, buf, sizeof buf)) > 0;) {
            got.append(buf, static_cast<std::size_t>(n));
        }
        lg->Close();
        ::close(rd);
        EXPECT_EQ(got.size(), want + 6);
        EXPECT_TRUE(got.ends_with("f\nafter\n"));
    });
}

TEST_F(FileSinkTest, SinkWithoutLoggerKeepsItsRecords) {
    FileSink s(nullptr);
    EXPECT_FALSE(s.isValidSink());
    EXPECT_TRUE(s.isActiveSink());
    s.AddLR(*Rec("a"));
    (void)s.Flush();
    s._CleanUp();  // not valid: does nothing
    EXPECT_TRUE(s.isActiveSink());
    EXPECT_EQ(s.capacity(), LogSinkBase::kDEFAULT_CAPACITY);
}

// /dev/full, when it is the device that refuses every write (a character
// device); never made or written as a regular file here.
bool HasDevFull() {
    struct stat st{};
    return ::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode);
}

// A file that refuses every write: each line is counted as the sink's drop,
// and the console is told once, with the path and the system's error text,
// however many passes follow, the empty ones included.
TEST_F(FileSinkTest, FileThatRefusesWritesIsToldOnTheConsoleAndCounted) {
    if (!HasDevFull()) GTEST_SKIP() << "/dev/full is not a character device here";
    logsinkdrops::Reset();
    auto lg = FileLogger::Create("/dev/full");
    ASSERT_NE(lg, nullptr);
    FileSink s(lg);
    std::string txt;
    {
        testsupport::FdCapture out;
        for (const char* t : {"a", "b", "c"}) s.AddLR(*Rec(t));
        (void)s.Flush();
        (void)s.Flush();  // an empty pass, as the service's after each batch
        (void)s.Flush(*Rec("d"));
        (void)s.Flush();
        s.AddLR(*Rec("e"));
        (void)s.Flush();
        txt = out.Text();
    }
    EXPECT_EQ(s._droppedCount(), 5);
    EXPECT_EQ(logsinkdrops::Get().file, 5);
    EXPECT_EQ(logsinkdrops::Get().total(), 5);
    const std::string want = "Log file /dev/full refuses writes: " + std::string(std::strerror(ENOSPC));
    EXPECT_NE(txt.find(want), std::string::npos) << txt;
    EXPECT_NE(txt.find("(ERR) "), std::string::npos) << txt;
    EXPECT_EQ(std::count(txt.begin(), txt.end(), '\n'), 1) << txt;
    s._CleanUp();
}

// Lowers the process's file size limit for its life, so that writes past it
// fail with EFBIG, as on a full disk (a write across it is cut short).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes_) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        sig_ = std::signal(SIGXFSZ, SIG_IGN);
        Set(bytes_);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, sig_);
    }
    void Set(rlim_t bytes_) {
        rlimit l = old_;
        l.rlim_cur = std::min(bytes_, old_.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    void Lift() { ::setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
    void (*sig_)(int) = SIG_DFL;
};

// A write cut short in the middle of a line: the cut line is taken back out
// of the file and counted with the lines after it, so the lines written once
// the file takes them again start on a line of their own.
TEST_F(FileSinkTest, LineCutByAFullFileIsTakenBackOut) {
    const fs::path p = dir_ / "log.txt";
    std::ofstream(p) << "earlier\n";  // 8 bytes
    auto lg = FileLogger::Create(p.string());
    ASSERT_NE(lg, nullptr);
    FileSink s(lg);
    std::string whole = "earlier\n";
    {
        FileSizeLimit limit(8 + 3 * 10 + 4);  // three lines of 10 bytes and 4 of the fourth
        for (int i = 0; i < 6; ++i) s.AddLR(*Rec("line " + std::to_string(100 + i)));
        (void)s.Flush();
        for (int i = 0; i < 3; ++i) whole += "line " + std::to_string(100 + i) + "\n";
        EXPECT_EQ(ReadFile(p), whole);
        EXPECT_EQ(s._droppedCount(), 3);
        limit.Lift();
        s.AddLR(*Rec("later"));
        (void)s.Flush();
    }
    whole += "later\n";
    EXPECT_EQ(ReadFile(p), whole);
    EXPECT_EQ(s._droppedCount(), 3);
    s._CleanUp();
}

// A refusal is told once until a pass writes all its lines again, and once
// more when the file refuses again after that: passes with nothing to write
// and further refused passes tell nothing.
TEST_F(FileSinkTest, RefusalIsToldAgainOnlyAfterLinesWentIn) {
    const fs::path p = dir_ / "log.txt";
    const std::string earlier(8192, 'e');
    std::ofstream(p) << earlier << "\n";
    auto lg = FileLogger::Create(p.string());
    ASSERT_NE(lg, nullptr);
    FileSink s(lg);
    int n = 0;
    const auto pass = [&](int lines_) {
        for (int i = 0; i < lines_; ++i) s.AddLR(*Rec("line " + std::to_string(n++)));
        (void)s.Flush();
        (void)s.Flush();
    };
    std::string txt;
    {
        // Far above what the console capture takes.
        FileSizeLimit limit(earlier.size() + 1);
        testsupport::FdCapture out;
        EXPECT_TRUE(s._WritesLines());
        pass(3);  // refused: told
        EXPECT_FALSE(s._WritesLines());
        pass(2);  // refused again: not told
        const std::string first = out.Text();
        EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
        limit.Lift();
        pass(2);  // in: the next refusal is told
        EXPECT_TRUE(s._WritesLines());
        limit.Set(fs::file_size(p));
        pass(2);  // told
        pass(1);
        txt = out.Text();
    }
    EXPECT_EQ(s._droppedCount(), 8);
    const std::string want = "Log file " + p.string() + " refuses writes: " + std::strerror(EFBIG);
    EXPECT_EQ(std::count(txt.begin(), txt.end(), '\n'), 2) << txt;
    EXPECT_NE(txt.find(want), std::string::npos) << txt;
    EXPECT_EQ(ReadFile(p), earlier + "\nline 5\nline 6\n");
    s._CleanUp();
}

// A FIFO given up on while its reader reads nothing takes a short line into
// the free end of its last page: the line goes in, but the reader took no
// line, so the file stays given up: the next line that does not fit is
// dropped at once (no flush waits for the file again) and the refusal is
// not told a second time, with the writer thread or without, before its end
// and after it (the flushes that write themselves then).
TEST_F(FileSinkTest, FifoGivenUpStaysSoWhileLinesFitItsLastPage) {
    testsupport::RunWithTimeLimit(40s, [&] {
        for (const bool bThread : {false, true}) {
            SCOPED_TRACE(bThread ? "writer thread" : "no writer thread");
            const fs::path p = dir_ / (bThread ? "thread.fifo" : "direct.fifo");
            ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
            const int rd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(rd, 0);
            auto lg = FileLogger::Create(p.string());
            ASSERT_NE(lg, nullptr);
            if (bThread) {
                ASSERT_TRUE(lg->StartThread([] {}));
            }
            FileSink s(lg);
            const int cap = ::fcntl(rd, F_GETPIPE_SZ);
            ASSERT_GT(cap, 4096);
            // A pass as the service makes it; with the thread, its lines
            // written, and (unless the thread's end comes first) the empty
            // pass that tells what the thread did.
            const auto pass = [&](const std::string& line_, bool bTell_ = true) {
                s.AddLR(*Rec(line_));
                (void)s.Flush();
                EXPECT_TRUE(lg->AwaitWritten(10s));
                if (bThread && bTell_) (void)s.Flush();
            };
            // Every page taken, 200 bytes free at the end of the last one.
            const std::string fill(static_cast<std::size_t>(cap) - 201, 'f');
            const std::string wide(300, 'w');
            std::string txt;
            {
                testsupport::FdCapture out;
                pass(fill);
                // Fits no page: given up once a logging call waited the stall bound.
                lg->Press(true);
                pass(wide);
                lg->Press(false);
                EXPECT_EQ(s._droppedCount(), 1);
                // Fits the last page: written, the file still given up.
                pass("short");
                EXPECT_EQ(s._droppedCount(), 1);
                // Nothing waits for the file: a wait now would not end.
                pass(wide);
                EXPECT_EQ(s._droppedCount(), 2);
                // Told by the first pass after the thread's end.
                pass("short", false);
                lg->EndThread();
                (void)s.Flush();
                pass(wide);
                EXPECT_EQ(s._droppedCount(), 3);
                txt = out.Text();
            }
            EXPECT_EQ(std::count(txt.begin(), txt.end(), '\n'), 1) << txt;
            EXPECT_NE(txt.find("took no whole line"), std::string::npos) << txt;
            s._CleanUp();
            lg.reset();
            std::string got;
            char buf[65536];
            for (ssize_t n; (n = ::read(rd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
            ::close(rd);
            EXPECT_TRUE(got == fill + "\nshort\nshort\n") << got.size();
        }
    });
}

// SIGXFSZ and SIGPIPE at their defaults.
class DefaultWriteSignals {
public:
    DefaultWriteSignals() : xfsz_(std::signal(SIGXFSZ, SIG_DFL)), pipe_(std::signal(SIGPIPE, SIG_DFL)) {}
    ~DefaultWriteSignals() {
        std::signal(SIGXFSZ, xfsz_);
        std::signal(SIGPIPE, pipe_);
    }
    DefaultWriteSignals(const DefaultWriteSignals&) = delete;
    DefaultWriteSignals& operator=(const DefaultWriteSignals&) = delete;

private:
    void (*xfsz_)(int);
    void (*pipe_)(int);
};

bool IsPending(int sig_) {
    sigset_t s;
    sigemptyset(&s);
    return ::sigpending(&s) == 0 && sigismember(&s, sig_) == 1;
}

// A write past a file size limit, and one into a pipe whose reader has gone,
// with the signal each raises at its default: the write is refused (EFBIG,
// EPIPE) and counted, the process goes on, the thread's signal mask is as it
// was, the signal of the write is not left pending, and a signal the thread
// had pending itself stays pending.
TEST_F(FileSinkTest, RefusedWriteRaisesNoSignal) {
    struct Case {
        const char* name;
        int sig;
        int err;
        bool bBlocked;  // the thread blocks the signal itself
        bool bOwn;      // and has one pending of its own
    };
    const Case cases[] = {
        {"size limit", SIGXFSZ, EFBIG, false, false},
        {"size limit, blocked by the thread", SIGXFSZ, EFBIG, true, false},
        {"size limit, the thread's own pending", SIGXFSZ, EFBIG, true, true},
        {"pipe without reader", SIGPIPE, EPIPE, false, false},
        {"pipe without reader, blocked by the thread", SIGPIPE, EPIPE, true, false},
        {"pipe without reader, the thread's own pending", SIGPIPE, EPIPE, true, true},
    };
    DefaultWriteSignals dfl;
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir_ / ("refused_" + std::to_string(k++));
        std::optional<FileSizeLimit> limit;
        int reader = -1;
        std::shared_ptr<FileLogger> lg;
        if (c.sig == SIGPIPE) {
            ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
            reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            lg = FileLogger::Create(p.string());
            ::close(reader);
        } else {
            lg = FileLogger::Create(p.string());
            limit.emplace(0);
            std::signal(SIGXFSZ, SIG_DFL);  // the limit's fixture ignores it
        }
        ASSERT_NE(lg, nullptr);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, c.sig);
        sigset_t before;
        ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
        if (c.bBlocked) {
            ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &one, nullptr), 0);
        }
        sigset_t mask;
        ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
        if (c.bOwn) {
            ASSERT_EQ(::pthread_kill(::pthread_self(), c.sig), 0);
        }
        lg->info("refused 1");
        lg->info("refused 2");
        const auto loss = lg->FlushLines();
        EXPECT_EQ(loss.lines, 2);
        EXPECT_EQ(loss.error, c.err);
        EXPECT_EQ(loss.written, 0);
        sigset_t after;
        ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
        for (const int sig : {SIGXFSZ, SIGPIPE}) EXPECT_EQ(sigismember(&after, sig), sigismember(&mask, sig)) << sig;
        EXPECT_EQ(IsPending(c.sig), c.bOwn);
        if (c.bOwn) {
            const timespec zero{};
            EXPECT_EQ(::sigtimedwait(&one, nullptr, &zero), c.sig);
        }
        ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
        lg->Close();
    }
}

}  // namespace
}  // namespace trte
