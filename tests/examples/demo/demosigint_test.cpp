#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/testsupport.hpp"

// Ctrl-C on a running demo: the demo is started as a child process, SIGINT
// reaches it once it has said that its tasks run, and it ends its run with
// a coordinated shut-down and a summary line.

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A demo process whose standard output and error come through one pipe.
class DemoProcess {
public:
    DemoProcess(const fs::path& dir_, std::vector<std::string> args_) {
        std::vector<std::string> all{TRTE_DEMO_EXE};
        all.insert(all.end(), args_.begin(), args_.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        const std::string cwd = dir_.string();
        pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls until the exec.
            if (::dup2(fds[1], STDOUT_FILENO) < 0 || ::dup2(fds[1], STDERR_FILENO) < 0 || ::chdir(cwd.c_str()) != 0)
                ::_exit(127);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        fd = fds[0];
    }
    ~DemoProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            (void)::waitpid(pid, nullptr, 0);
        }
        if (fd >= 0) ::close(fd);
    }
    DemoProcess(const DemoProcess&) = delete;
    DemoProcess& operator=(const DemoProcess&) = delete;

    [[nodiscard]] bool isRunning() const { return pid > 0 && fd >= 0; }

    // Reads until text_ has arrived (true), the output ends or end_ passes.
    bool ReadUntil(const std::string& text_, Clock::time_point end_) {
        while (out.find(text_) == std::string::npos) {
            if (!Read_(end_)) return false;
        }
        return true;
    }
    // Reads to the end of the output and reaps the process: its exit status,
    // or none when it did not end by end_.
    std::optional<int> Finish(Clock::time_point end_) {
        while (Read_(end_)) {
        }
        if (fd >= 0 || pid <= 0) return std::nullopt;
        // The output has ended; the process's end is awaited within the same bound.
        const int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pfd < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        pollfd p{pfd, POLLIN, 0};
        const bool bEnded = left > 0 && ::poll(&p, 1, static_cast<int>(left)) == 1;
        ::close(pfd);
        int st = 0;
        if (!bEnded || ::waitpid(pid, &st, 0) != pid) return std::nullopt;
        pid = -1;
        if (!WIFEXITED(st)) return 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        return WEXITSTATUS(st);
    }
    [[nodiscard]] bool Interrupt() const { return pid > 0 && ::kill(pid, SIGINT) == 0; }

    std::string out;

private:
    // One read; false at the end of the output or once end_ has passed.
    bool Read_(Clock::time_point end_) {
        if (fd < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) return true;
        if (r <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) {
            ::close(fd);
            fd = -1;
            return false;
        }
        out.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid = -1;
    int fd = -1;
};

// Ctrl-C while the workers answer requests: the run ends well before the
// work is done, tear-downs included, with the summary line, and the
// interrupt is no failure (exit status 0).
TEST(DemoSigInt, CtrlCEndsTheRunWithACoordinatedShutDown) {
    const fs::path dir = fs::temp_directory_path() / ("trte_demo_sigint_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    trte::testsupport::RunWithTimeLimit(120s, [&] {
        // Far more work than the run gets to do before the interrupt.
        DemoProcess demo(dir, {"--workers", "2", "--messages", "100000", "--max-seconds", "600"});
        ASSERT_TRUE(demo.isRunning());
        ASSERT_TRUE(demo.ReadUntil("demo: started", Clock::now() + 60s)) << demo.out;
        ASSERT_TRUE(demo.Interrupt());
        const auto status = demo.Finish(Clock::now() + 60s);
        ASSERT_TRUE(status.has_value()) << "no end within 60 s of the interrupt\n" << demo.out;
        EXPECT_EQ(*status, 0) << demo.out;
        EXPECT_NE(demo.out.find("demo: interrupted, shutting down"), std::string::npos) << demo.out;
        const auto summary = demo.out.find("demo: messages sent ");
        ASSERT_NE(summary, std::string::npos) << demo.out;
        const std::string line = demo.out.substr(summary, demo.out.find('\n', summary) - summary);
        EXPECT_NE(line.find("interrupted"), std::string::npos) << line;
        EXPECT_NE(line.find("life cycle failure-free"), std::string::npos) << line;
        EXPECT_EQ(line.find("messages sent 200000, answered 200000"), std::string::npos) << line;
    });
    fs::remove_all(dir);
}

}  // namespace
