#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "support/eventually.hpp"
#include "support/holdpoint.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FileLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("trte_filelogger_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

constexpr int kLines = 50;
constexpr std::size_t kLineBytes = 21;  // with its line feed

std::string Line(int i_) {
    std::string t = "line " + std::to_string(i_);
    t.resize(kLineBytes - 1, '.');
    return t;
}

// A FIFO made at p_ and its read end, which never waits; -1 when either fails.
int FifoReader(const fs::path& p_) {
    if (::mkfifo(p_.c_str(), 0600) != 0) return -1;
    return ::open(p_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Takes n_ bytes that wait in the pipe.
std::string Take(int fd_, std::size_t n_) {
    std::string got(n_, '\0');
    std::size_t at = 0;
    while (at < n_) {
        const ssize_t r = ::read(fd_, got.data() + at, n_ - at);
        if (r <= 0) break;
        at += static_cast<std::size_t>(r);
    }
    got.resize(at);
    return got;
}

// Lines written to a FIFO that its reader did not take (it closed the FIFO
// with them in its pipe, or still holds it when the stop's end has come)
// count as dropped, each once, a line it took in part among them; lines it
// took count as none.
TEST_F(FileLoggerTest, LinesAReaderLeavesInItsPipeAreCountedOnce) {
    struct Case {
        const char* name;
        int read;          // whole lines the reader takes
        std::size_t part;  // and bytes of the next one
        bool bClose;       // then it closes the FIFO, or holds it
        std::int64_t want;
        int error;
    };
    const Case cases[] = {
        {"the reader closes with lines in its pipe", 10, 7, true, kLines - 10, EPIPE},
        {"the reader closes without taking a line", 0, 0, true, kLines, EPIPE},
        {"the reader closes after a line's end", 10, 0, true, kLines - 10, EPIPE},
        {"the reader takes every line, then closes", kLines, 0, true, 0, 0},
        {"the reader holds it at the stop's end", 10, 7, false, kLines - 10, EAGAIN},
        {"the reader takes every line and holds it", kLines, 0, false, 0, 0},
    };
    testsupport::RunWithTimeLimit(30s, [&] {
        int n = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const fs::path p = dir_ / ("case" + std::to_string(n++) + ".fifo");
            int rd = FifoReader(p);
            ASSERT_GE(rd, 0);
            auto lg = FileLogger::Create(p.string());
            ASSERT_NE(lg, nullptr);
            for (int i = 0; i < kLines; ++i) lg->info(Line(i));
            const auto wrote = lg->FlushLines();
            ASSERT_EQ(wrote.lines, 0);
            ASSERT_EQ(wrote.written, kLines);
            const std::string got = Take(rd, static_cast<std::size_t>(c.read) * kLineBytes + c.part);
            ASSERT_EQ(got.size(), static_cast<std::size_t>(c.read) * kLineBytes + c.part);
            if (c.bClose) {
                ::close(rd);
                rd = -1;
            } else {
                lg->EndWaitsBy(std::chrono::steady_clock::now());
            }
            lg->AwaitTaken();
            const auto left = lg->FlushLines();
            EXPECT_EQ(left.lines, c.want);
            if (c.want > 0) {
                EXPECT_EQ(left.error, c.error);
            }
            EXPECT_EQ(left.atStop, c.want > 0 && !c.bClose);
            // Counted once: neither a second wait nor the reader's later reads count them again.
            lg->AwaitTaken();
            if (rd >= 0) (void)Take(rd, kLines * kLineBytes);
            EXPECT_EQ(lg->FlushLines().lines, 0);
            lg->Close();
            if (rd >= 0) ::close(rd);
        }
        // No pipe, nothing to count.
        auto lg = FileLogger::Create((dir_ / "plain.log").string());
        ASSERT_NE(lg, nullptr);
        lg->info(Line(0));
        EXPECT_EQ(lg->FlushLines().written, 1);
        lg->AwaitTaken();
        EXPECT_EQ(lg->FlushLines().lines, 0);
        lg->Close();
    });
}

// A reader that closes the FIFO while a line longer than an atomic pipe
// write is cut in it (its head in the pipe, its rest waiting): the cut line
// counts with the lines it left, and no later line is written after it.
TEST_F(FileLoggerTest, LineCutWhenTheReaderClosesCountsWithTheLinesItLeft) {
    testsupport::RunWithTimeLimit(30s, [&] {
        const fs::path p = dir_ / "cut.fifo";
        const int rd = FifoReader(p);
        ASSERT_GE(rd, 0);
        auto lg = FileLogger::Create(p.string());
        ASSERT_NE(lg, nullptr);
        const int cap = ::fcntl(rd, F_GETPIPE_SZ);
        ASSERT_GT(cap, 4096);
        // 10 bytes left in the pipe's last page: the pipe takes the cut
        // line's head of 5 bytes, and the write waits for room.
        lg->info(std::string(static_cast<std::size_t>(cap) - 11, 'a'));
        ASSERT_EQ(lg->FlushLines().lines, 0);
        lg->info(std::string(4096 + 4, 'b'));
        FileLogger::Loss cut;
        std::thread writer([&] { cut = lg->FlushLines(); });
        EXPECT_TRUE(testsupport::Eventually([&] {
            int n = 0;
            return ::ioctl(rd, FIONREAD, &n) == 0 && n == cap - 10 + 5;
        }));
        ::close(rd);
        writer.join();
        EXPECT_EQ(cut.lines, 0);  // its rest waits for the next write
        lg->AwaitTaken();
        const auto left = lg->FlushLines();
        EXPECT_EQ(left.lines, 2);
        EXPECT_EQ(left.error, EPIPE);
        lg->info("after");
        EXPECT_EQ(lg->FlushLines().lines, 1);
        lg->Close();
    });
}

// With the writer thread, a reader that holds the FIFO without reading
// while a long line is cut in its pipe, a line handed after it: once the
// stop's end has come, the cut line and the one after it are dropped, and
// the whole lines left in the pipe count as dropped with them, each once.
TEST_F(FileLoggerTest, LineCutAtTheStopByTheWriterThreadCountsTheLinesLeftInThePipe) {
    testsupport::RunWithTimeLimit(30s, [&] {
        const fs::path p = dir_ / "stopcut.fifo";
        const int rd = FifoReader(p);
        ASSERT_GE(rd, 0);
        auto lg = FileLogger::Create(p.string());
        ASSERT_NE(lg, nullptr);
        ASSERT_TRUE(lg->StartThread([] {}));
        const int cap = ::fcntl(rd, F_GETPIPE_SZ);
        ASSERT_GT(cap, 4096);
        constexpr int kWhole = 3;
        std::int64_t dropped = 0;
        for (int i = 0; i < kWhole; ++i) lg->info(std::string(100, 'a'));
        lg->info(std::string(static_cast<std::size_t>(cap) - kWhole * 101 - 11, 'a'));
        dropped += lg->FlushLines().lines;
        ASSERT_EQ(dropped, 0);
        // The pipe takes the head of this one; its rest, and the line after
        // it, go to the thread, which waits for room.
        lg->info(std::string(4096 + 4, 'b'));
        dropped += lg->FlushLines().lines;
        EXPECT_TRUE(testsupport::Eventually([&] {
            int n = 0;
            return ::ioctl(rd, FIONREAD, &n) == 0 && n > cap - 10;
        }));
        lg->info("c");
        dropped += lg->FlushLines().lines;
        lg->EndWaitsBy(std::chrono::steady_clock::now());
        lg->EndThread(true);
        dropped += lg->FlushLines().lines;
        EXPECT_EQ(dropped, kWhole + 3);
        EXPECT_EQ(lg->FlushLines().lines, 0);
        lg->Close();
        ::close(rd);
    });
}

// Numbered line n: its number and a filler whose length varies from line to line, so
// that a pipe with little room left takes a batch only up to inside a line.
std::string NumberedLine(int n_) { return std::to_string(n_) + " " + std::string(static_cast<std::size_t>(n_ * 37 % 1500), 'l'); }

// With the writer thread started, flushes of numbered lines to a regular
// file and to a FIFO whose reader starts only after a sixth of the flushes
// and reads slowly at first (the pipe fills, so writes that would wait go to
// the thread, and the flushes after them too until the thread wrote them),
// then reads to the end: the file holds every line once, whole and in order,
// and the flushes' counts add up to the lines, none dropped.
TEST_F(FileLoggerTest, FlushesAndTheWriterThreadKeepTheLinesInOrder) {
    testsupport::RunWithTimeLimit(60s, [&] {
        for (const bool bFifo : {false, true}) {
            SCOPED_TRACE(bFifo ? "FIFO" : "regular file");
            const fs::path p = dir_ / (bFifo ? "order.fifo" : "order.log");
            int rd = -1;
            if (bFifo) {
                rd = FifoReader(p);
                ASSERT_GE(rd, 0);
            }
            auto lg = FileLogger::Create(p.string(), bFifo);
            ASSERT_NE(lg, nullptr);
            ASSERT_TRUE(lg->StartThread([] {}));
            std::string got;
            std::atomic<bool> bRead{false};
            std::thread reader;
            if (bFifo) {
                ASSERT_EQ(::fcntl(rd, F_SETFL, 0), 0);
                // Slow for its first megabyte, then as fast as it can, until the close.
                reader = std::thread([&] {
                    while (!bRead.load()) std::this_thread::sleep_for(1ms);
                    char buf[65536];
                    for (ssize_t n; (n = ::read(rd, buf, got.size() < (1U << 20) ? 4096 : sizeof buf)) > 0;) {
                        got.append(buf, static_cast<std::size_t>(n));
                        if (got.size() < (1U << 20)) std::this_thread::sleep_for(1ms);
                    }
                });
            }
            constexpr int kFlushes = 300;
            constexpr int kEach = 10;
            std::int64_t written = 0;
            std::int64_t dropped = 0;
            std::int64_t heldMost = 0;
            std::string want;
            for (int f = 0; f < kFlushes; ++f) {
                if (f == kFlushes / 6) bRead = true;
                for (int i = 0; i < kEach; ++i) {
                    const std::string l = NumberedLine(f * kEach + i);
                    lg->info(l);
                    want += l + '\n';
                }
                const auto loss = lg->FlushLines();
                written += loss.written;
                dropped += loss.lines;
                heldMost = std::max(heldMost, lg->held());
            }
            EXPECT_TRUE(lg->AwaitWritten(30s));
            EXPECT_EQ(lg->held(), 0);
            const auto last = lg->FlushLines();
            written += last.written;
            dropped += last.lines;
            lg->Close();
            if (bFifo) {
                reader.join();
                ::close(rd);
            } else {
                std::ifstream in(p);
                std::stringstream ss;
                ss << in.rdbuf();
                got = ss.str();
            }
            // The full pipe's lines went to the thread.
            if (bFifo) {
                EXPECT_GT(heldMost, 0);
            }
            EXPECT_EQ(dropped, 0);
            EXPECT_EQ(written, kFlushes * kEach);
            EXPECT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);
        }
    });
}

// The hold point a write that may block waits at while one is set.
std::atomic<testsupport::HoldPoint*> gWrite{nullptr};
void HoldWrite() {
    if (auto* h = gWrite.load()) (void)h->Hold(60s);
}

// A logger on p_ with its writer thread, whose writes wait at hold_ from now.
std::shared_ptr<FileLogger> HeldLogger(const fs::path& p_, testsupport::HoldPoint& hold_) {
    auto lg = FileLogger::Create(p_.string());
    if (!lg || !lg->StartThread([] {})) return nullptr;
    gWrite.store(&hold_);
    FileLogger::WriteHook().Install(&HoldWrite);
    return lg;
}

std::string ReadFile(const fs::path& p_) {
    std::ifstream in(p_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// With its writer thread, a regular file's write, which a frozen file system
// may hold, is the thread's alone: while that write is held every flush
// returns, its lines held, both when each hand-over wakes the thread and
// when the flushes hand more soon (the thread sleeps until Wake); once the
// write goes on the file holds every line once, in order.
TEST_F(FileLoggerTest, HeldWriteOfARegularFileHoldsNoFlush) {
    testsupport::RunWithTimeLimit(60s, [&] {
        for (const bool bSoon : {false, true}) {
            SCOPED_TRACE(bSoon ? "hands soon" : "each hand-over wakes");
            const fs::path p = dir_ / (bSoon ? "soon.log" : "held.log");
            testsupport::HoldPoint hold;
            auto lg = HeldLogger(p, hold);
            ASSERT_NE(lg, nullptr);
            constexpr int kFlushes = 100;
            constexpr int kEach = 10;
            static_assert(kFlushes * kEach * kLineBytes < FileLogger::kWAKE_BYTES);
            std::string want;
            int returned = 0;
            std::int64_t dropped = 0;
            // A bound no run reaches: only the wake-up below wakes the thread.
            FileLogger::HandsSoon(bSoon ? std::chrono::microseconds(std::chrono::hours(1)) : 0us);
            for (int f = 0; f < kFlushes; ++f) {
                for (int i = 0; i < kEach; ++i) {
                    const std::string l = Line(f * kEach + i);
                    lg->info(l);
                    want += l + '\n';
                }
                dropped += lg->FlushLines().lines;
                ++returned;
            }
            FileLogger::HandsSoon(0us);
            // Handed soon: no write began before the wake-up.
            if (bSoon) {
                EXPECT_FALSE(hold.WaitHeld(0ms));
                lg->Wake();
            }
            ASSERT_TRUE(hold.WaitHeld());
            EXPECT_EQ(returned, kFlushes);
            EXPECT_EQ(lg->held(), kFlushes * kEach);
            EXPECT_EQ(fs::file_size(p), 0U);
            hold.Release();
            EXPECT_TRUE(lg->AwaitWritten(30s));
            FileLogger::WriteHook().Install(nullptr);
            gWrite.store(nullptr);
            EXPECT_EQ(lg->held(), 0);
            dropped += lg->FlushLines().lines;
            lg->Close();
            EXPECT_EQ(dropped, 0);
            EXPECT_TRUE(ReadFile(p) == want);
        }
    });
    FileLogger::WriteHook().Install(nullptr);
}

// Handed soon, the lines wait for a wake-up no longer than the bound: the
// first hand-over after the oldest of them has waited it wakes the thread,
// and owedDue tells its owner when to wake it otherwise.
TEST_F(FileLoggerTest, LinesHandedSoonWakeTheThreadOnceTheOldestWaitedTheBound) {
    testsupport::RunWithTimeLimit(60s, [&] {
        const fs::path p = dir_ / "owed.log";
        testsupport::HoldPoint hold;
        auto lg = HeldLogger(p, hold);
        ASSERT_NE(lg, nullptr);
        constexpr auto kBound = 1ms;
        FileLogger::HandsSoon(kBound);
        EXPECT_EQ(lg->owedDue(kBound), std::nullopt);
        lg->info(Line(0));
        EXPECT_EQ(lg->FlushLines().lines, 0);
        const auto due = lg->owedDue(kBound);
        ASSERT_TRUE(due.has_value());
        EXPECT_EQ(lg->writer(), FileLogger::EWriter::eOwed);
        // Not a wait for the outcome: only for the bound to have passed.
        while (std::chrono::steady_clock::now() < *due) std::this_thread::yield();
        lg->info(Line(1));
        EXPECT_EQ(lg->FlushLines().lines, 0);
        FileLogger::HandsSoon(0us);
        EXPECT_EQ(lg->owedDue(kBound), std::nullopt);
        ASSERT_TRUE(hold.WaitHeld());
        hold.Release();
        EXPECT_TRUE(lg->AwaitWritten(30s));
        FileLogger::WriteHook().Install(nullptr);
        gWrite.store(nullptr);
        lg->Close();
        EXPECT_EQ(ReadFile(p), Line(0) + "\n" + Line(1) + "\n");
    });
    FileLogger::WriteHook().Install(nullptr);
}

// Numbered lines logged and flushed a run at a time; want has the kept ones.
struct LineRuns {
    explicit LineRuns(FileLogger& lg_) : lg(lg_) {}
    FileLogger& lg;
    std::string want;
    int n = 0;
    FileLogger::Loss Log(int count_, bool bKept_) {
        for (int i = 0; i < count_; ++i, ++n) {
            lg.info(Line(n));
            if (bKept_) want += Line(n) + '\n';
        }
        return lg.FlushLines();
    }
};

// A regular file's write that has not returned within the stall bound while
// a logging call waits gives the file up: the room counts none of its lines,
// the lines handed meanwhile are dropped and counted, once, and those handed
// before are kept; once the write returns the file has the kept lines in
// order, then the lines handed after, and none of the dropped ones.
TEST_F(FileLoggerTest, WriteHeldPastTheBoundWhileACallWaitsGivesTheFileUp) {
    testsupport::RunWithTimeLimit(60s, [&] {
        const fs::path p = dir_ / "given_up.log";
        testsupport::HoldPoint hold;
        auto lg = HeldLogger(p, hold);
        ASSERT_NE(lg, nullptr);
        LineRuns runs{*lg};
        EXPECT_EQ(runs.Log(kLines, true).lines, 0);
        ASSERT_TRUE(hold.WaitHeld());
        EXPECT_EQ(runs.Log(kLines, true).lines, 0);
        // No logging call waits: the file is not given up, however long it is held.
        EXPECT_EQ(lg->roomHeld(), 2 * kLines);
        lg->Press(true);
        EXPECT_TRUE(testsupport::Eventually([&] { return lg->roomHeld() == 0; }, 30s));
        const FileLogger::Loss l = runs.Log(kLines, false);
        EXPECT_EQ(l.lines, kLines);
        EXPECT_EQ(l.error, EAGAIN);
        EXPECT_TRUE(l.held);
        EXPECT_TRUE(l.stalled);
        EXPECT_EQ(runs.Log(0, false).lines, 0);  // counted once
        EXPECT_EQ(lg->held(), 2 * kLines);
        lg->Press(false);
        hold.Release();
        EXPECT_TRUE(lg->AwaitWritten(30s));
        FileLogger::WriteHook().Install(nullptr);
        gWrite.store(nullptr);
        EXPECT_EQ(lg->roomHeld(), 0);
        const FileLogger::Loss after = runs.Log(kLines, true);
        EXPECT_EQ(after.lines, 0);
        EXPECT_TRUE(lg->AwaitWritten(30s));
        lg->Close();
        EXPECT_TRUE(ReadFile(p) == runs.want);
    });
    FileLogger::WriteHook().Install(nullptr);
}

// A file given up stays given up through the end of its thread, and a write
// held past the bound while the end waits for it gives the file up as well:
// until the write returns the room counts none of its lines and the lines
// handed are dropped and counted, so no logging call at the stop waits for
// it; once it returns the thread writes the lines it held and ends.
TEST_F(FileLoggerTest, GivenUpFileStaysGivenUpThroughTheEnd) {
    testsupport::RunWithTimeLimit(60s, [&] {
        for (const bool bBeforeTheEnd : {true, false}) {
            SCOPED_TRACE(bBeforeTheEnd ? "given up, then the end" : "the end, then given up");
            const fs::path p = dir_ / (bBeforeTheEnd ? "before.log" : "after.log");
            testsupport::HoldPoint hold;
            auto lg = HeldLogger(p, hold);
            ASSERT_NE(lg, nullptr);
            LineRuns runs{*lg};
            EXPECT_EQ(runs.Log(kLines, true).lines, 0);
            ASSERT_TRUE(hold.WaitHeld());
            const auto giveUp = [&] {
                lg->Press(true);
                EXPECT_TRUE(testsupport::Eventually([&] { return lg->roomHeld() == 0; }, 30s));
                lg->Press(false);
            };
            if (bBeforeTheEnd) giveUp();
            std::thread end([&] { lg->EndThread(); });
            EXPECT_TRUE(testsupport::Eventually([&] {
                const auto w = lg->writer();
                return w == FileLogger::EWriter::eEnding || w == FileLogger::EWriter::eHeldOffEnding;
            }));
            if (!bBeforeTheEnd) giveUp();
            EXPECT_EQ(lg->writer(), FileLogger::EWriter::eHeldOffEnding);
            EXPECT_EQ(lg->roomHeld(), 0);
            const FileLogger::Loss l = runs.Log(kLines, false);
            EXPECT_EQ(l.lines, kLines);
            EXPECT_TRUE(l.held);
            hold.Release();
            end.join();
            FileLogger::WriteHook().Install(nullptr);
            gWrite.store(nullptr);
            EXPECT_EQ(lg->writer(), FileLogger::EWriter::eEnded);
            EXPECT_EQ(runs.Log(kLines, true).lines, 0);
            lg->Close();
            EXPECT_TRUE(ReadFile(p) == runs.want);
        }
    });
    FileLogger::WriteHook().Install(nullptr);
}

}  // namespace
}  // namespace trte
