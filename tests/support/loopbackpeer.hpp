#pragma once

// Loopback peers of a TCP log sink for the tests and the benchmarks: a free
// port, a client connection that retries until the sink listens, and reads
// from a connection. Header only, no test framework. One thread per peer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace trte::testsupport {

// A loopback port free at the time of the call; 0 when none could be had.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// A connection to the loopback port, tried every 10 ms until it is taken or
// within_ passed; -1 then. Each try waits within the same bound: a listener
// whose accept queue is full drops the handshake, and a blocking connect
// would wait out the system's retries (minutes). The socket it answers blocks.
inline int ConnectLoopback(int port_, std::chrono::milliseconds within_) {
    using std::chrono::steady_clock;
    const auto end = steady_clock::now() + within_;
    while (steady_clock::now() < end) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (!ok && errno == EINPROGRESS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steady_clock::now());
            pollfd p{s, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            ok = left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) == 1 &&
                 ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        if (ok && ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) & ~O_NONBLOCK) == 0) return s;
        ::close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Reads from fd_ into got_ until done_(got_) holds; false when the stream
// ended or limit_ passed first. got_ grows to at most max_ bytes, so that
// what follows stays for the next read.
template <class Done>
bool ReadUntil(int fd_, std::string& got_, Done done_, std::chrono::milliseconds limit_,
               std::size_t max_ = std::string::npos) {
    const auto end = std::chrono::steady_clock::now() + limit_;
    char buf[1 << 16];
    while (!done_(got_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || fd_ < 0 || got_.size() >= max_) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const std::size_t want = std::min(sizeof buf, max_ - got_.size());
        const ssize_t n = ::recv(fd_, buf, want, 0);
        if (n <= 0) return false;
        got_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// A log peer on loopback: connects to the sink's port (retrying until the
// framework listens, within 20 s) and reads what arrives, or nothing at all.
class LoopbackPeer {
public:
    explicit LoopbackPeer(int port_) : fd_(ConnectLoopback(port_, std::chrono::seconds(20))) {}
    ~LoopbackPeer() { Close(); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    [[nodiscard]] bool isConnected() const { return fd_ >= 0; }
    // Reads until text_ has arrived, the sink closes or limit_ passes.
    bool ReadUntil(const std::string& text_, std::chrono::milliseconds limit_ = std::chrono::seconds(20)) {
        return testsupport::ReadUntil(
            fd_, got, [&](const std::string& s_) { return s_.find(text_) != std::string::npos; }, limit_);
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::string got;

private:
    int fd_ = -1;
};

}  // namespace trte::testsupport
