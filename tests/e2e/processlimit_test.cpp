#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "e2e/e2esupport.hpp"
#include "support/eventually.hpp"
#include "support/fdcapture.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/process.hpp"
#include "tavrinrte/api/rteapi.hpp"

namespace {

namespace api = tavrinrte::api;
using namespace std::chrono_literals;

// What the child of the test saw: the start's and the join's answers, the
// lines of the run.
struct Seen {
    bool bStarted = true;
    bool bJoined = false;
    bool bStartedRead = true;
    std::string console;
};

void PutText(int fd_, const std::string& s_) {
    const std::uint64_t n = s_.size();
    (void)!::write(fd_, &n, sizeof n);
    (void)!::write(fd_, s_.data(), s_.size());
}

std::string TakeText(const std::string& in_, std::size_t& pos_) {
    std::uint64_t n = 0;
    if (pos_ + sizeof n > in_.size()) return {};
    std::memcpy(&n, in_.data() + pos_, sizeof n);
    pos_ += sizeof n;
    const std::size_t k = std::min<std::size_t>(n, in_.size() - pos_);
    std::string s = in_.substr(pos_, k);
    pos_ += k;
    return s;
}

// In a child process of this one whose user may have no further process: the
// framework started, then a child of the run time started and joined. A
// root parent's child turns into a user of its own first (the limit does not
// bind root); that user has this one process alone, works in / and takes it
// as its package root.
Seen StartUnderProcessLimit() {
    Seen r;
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return r;
    }
    const bool bOwnUser = ::geteuid() == 0;
    const auto uid = static_cast<uid_t>(0x3e000000U + static_cast<unsigned>(::getpid()));
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == -1) {
        ADD_FAILURE() << "fork";
        return r;
    }
    if (pid == 0) {
        (void)::close(fds[0]);
        if (::chdir("/") != 0) ::_exit(6);
        api::SetPackageRoot("/");
        if (bOwnUser && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
        std::string console;
        bool bStarted = true, bJoined = false, bStartedRead = true;
        {
            trte::testsupport::FdCapture out;
            if (!api::StartFramework()) ::_exit(4);
            auto p = api::CreateProcess([](const api::Value&, const api::Value&) { return api::Value(); });
            // The threads the run has are kept; no process is added.
            rlimit lim{};
            if (::getrlimit(RLIMIT_NPROC, &lim) != 0) ::_exit(5);
            lim.rlim_cur = 1;
            if (::setrlimit(RLIMIT_NPROC, &lim) != 0) ::_exit(5);
            bStarted = p.Start();
            bJoined = p.Join(1000ms);
            bStartedRead = p.isStarted();
            (void)api::StopFramework();
            (void)api::JoinFramework();
            console = out.Text();
        }
        PutText(fds[1], bStarted ? "1" : "0");
        PutText(fds[1], bJoined ? "1" : "0");
        PutText(fds[1], bStartedRead ? "1" : "0");
        PutText(fds[1], console);
        ::_exit(0);
    }
    (void)::close(fds[1]);
    std::string in;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) in.append(buf, static_cast<std::size_t>(n));
    (void)::close(fds[0]);
    int st = 0;
    EXPECT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    std::size_t pos = 0;
    r.bStarted = TakeText(in, pos) == "1";
    r.bJoined = TakeText(in, pos) == "1";
    r.bStartedRead = TakeText(in, pos) == "1";
    r.console = TakeText(in, pos);
    return r;
}

// A child refused for want of processes was never started: its Join answers
// true at once, as for any child not started, and the refusal's line names
// it with no pid, since it has none.
TEST(E2eProcessLimit, ChildRefusedForWantOfProcessesJoinsAtOnce) {
    trte::testsupport::RunWithTimeLimit(60s, [] {
        const Seen s = StartUnderProcessLimit();
        EXPECT_FALSE(s.bStarted) << s.console;
        EXPECT_TRUE(s.bJoined) << s.console;
        EXPECT_FALSE(s.bStartedRead);
        // Named by its alias, the run time's name not given yet.
        EXPECT_TRUE(trte::e2e::LineWith(s.console, {"ERR(-20258)", "Child process Process-", " (Process_",
                                                    ") cannot be started: fork: "}))
            << s.console;
        EXPECT_EQ(s.console.find(":None"), std::string::npos) << s.console;
    });
}

}  // namespace
