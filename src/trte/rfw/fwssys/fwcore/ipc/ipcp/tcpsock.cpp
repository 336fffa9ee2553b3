/*
 * Opens, accepts, feeds and closes IPv4 TCP sockets. A listener binds through Open_, which puts
 * the new descriptor into a SockHandle at once; _Listen then polls, accepts one peer and wraps it
 * in a TCPSock that carries the peer's address. That address makes an object a connection: _Send,
 * _Close and _Abort act only when it is present. _Send works against a deadline and resets the
 * connection once a line is cut short. Both closing paths note the unacknowledged byte count
 * before the descriptor goes, because _Unacked cannot ask the system afterwards.
 */
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/tcpsock.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace trte {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMaxPort = 65535;

std::string ErrText(const char* what_, int errNo_) { return fmt::format("{}: {}", what_, std::strerror(errNo_)); }

std::optional<IpAddress> ToIpAddress(const sockaddr_in& sa_) {
    char buf[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &sa_.sin_addr, buf, sizeof buf) == nullptr) return std::nullopt;
    return IpAddress{buf, ntohs(sa_.sin_port)};
}

// Asks the system rather than the caller, so a UDP, IPv6 or already closed descriptor is turned
// down. len is set again before the second query because getsockopt overwrites it.
bool IsIPv4Stream(int fd_) {
    int type = 0;
    int dom = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd_, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
    len = sizeof dom;
    return ::getsockopt(fd_, SOL_SOCKET, SO_DOMAIN, &dom, &len) == 0 && dom == AF_INET;
}

// Waits for events_ on fd_ until deadline_ (none: without limit); true when
// they came.
bool WaitFor(int fd_, short events_, std::optional<Clock::time_point> deadline_) {
    for (;;) {
        int ms = -1;
        if (deadline_) {
            // Rounded up: with 0.4 ms left poll waits 1 ms, where rounding down would give 0 and
            // make the callers' loops spin until the deadline. A deadline already past gives 0,
            // which still polls once.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
            ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd p{fd_, events_, 0};
        const int r = ::poll(&p, 1, ms);
        // Also reached when poll reports only an error or a hang-up, so the caller must still
        // check the result of its own send or accept.
        if (r > 0) return true;
        if (r == 0) return false;
        // An interrupted wait starts over with the time left worked out anew, so signals do not
        // extend the deadline.
        if (errno != EINTR) return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// SockHandle

SockHandle::~SockHandle() { Close(); }

void SockHandle::Close() {
    // The exchange hands the descriptor to exactly one caller; any later one sees -1. A second
    // close could otherwise hit an unrelated descriptor that was given the same number.
    const int fd = fd_.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------------------
// TCPSock

TCPSock::TCPSock(std::shared_ptr<SockHandle> sock_, std::optional<IpAddress> rpeer_) {
    // Leaving here keeps s_ null, which is what _isValid tests. A null result of Open_ takes this
    // path too, so a failed host socket ends up invalid without a throw.
    if (!sock_ || sock_->fd() < 0 || !IsIPv4Stream(sock_->fd())) return;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(sock_->fd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        throw std::system_error(errno, std::generic_category(), "getsockname");
    }
    // Read back from the system, so a socket bound to port 0 shows the port it was really given.
    hp_ = ToIpAddress(sa);
    s_ = std::move(sock_);
    rp_ = std::move(rpeer_);
}

TCPSock::~TCPSock() = default;

bool TCPSock::_isBlocking() const {
    if (!_isValid()) return false;
    const auto& to = s_->timeout();
    return !to || to->count() != 0;
}

bool TCPSock::_isNonBlocking() const { return _isValid() && s_->timeout() && s_->timeout()->count() == 0; }

bool TCPSock::_isInfiniteBlocking() const { return _isValid() && !s_->timeout(); }

bool TCPSock::_isTimeoutBlocking() const { return _isValid() && s_->timeout() && s_->timeout()->count() > 0; }

// Two levels of optional: the outer is empty for an invalid object, while a valid socket without a
// limit gives a filled outer that holds an empty inner.
std::optional<SockTimeout> TCPSock::_timeout() const {
    if (!_isValid()) return std::nullopt;
    return s_->timeout();
}

std::optional<std::string> TCPSock::_ip() const { return hp_ ? std::optional(hp_->ip) : std::nullopt; }
std::optional<std::int64_t> TCPSock::_port() const { return hp_ ? std::optional(hp_->port) : std::nullopt; }
std::optional<std::string> TCPSock::_peerIP() const { return rp_ ? std::optional(rp_->ip) : std::nullopt; }
std::optional<std::int64_t> TCPSock::_peerPort() const { return rp_ ? std::optional(rp_->port) : std::nullopt; }

std::string TCPSock::_Terminated(std::string msg_, const std::optional<std::string>& terminator_) {
    const std::string term = terminator_.value_or(kNOLE);
    if (!term.empty() && !msg_.ends_with(term)) {
        // A lone CR or LF at the end is replaced, not doubled: "abc\n" becomes "abc\r\n". Only one
        // character goes, so "abc\n\n" becomes "abc\n\r\n".
        if (term == kCRLF && !msg_.empty() && (msg_.back() == '\n' || msg_.back() == '\r')) msg_.pop_back();
        msg_ += term;
    }
    return msg_;
}

bool TCPSock::_Send(std::string msg_, const std::optional<std::string>& terminator_, std::size_t* sent_) {
    if (sent_ != nullptr) *sent_ = 0;
    if (!_isConnected() || bClosed_) return false;
    msg_ = _Terminated(std::move(msg_), terminator_);
    const int fd = s_->fd();
    // An empty message without a line ending is refused; with CR LF it is two bytes long and is
    // sent.
    if (msg_.empty() || fd < 0) return false;

    // The system tells a full socket writable only once a third of its buffer
    // is free again: a peer that reads slowly frees less than that within the
    // bound, yet takes bytes all along. So a full socket is tried again every
    // kSendRetry as well.
    constexpr std::chrono::milliseconds kSendRetry{10};
    const auto deadline = Clock::now() + sndTo_;
    std::size_t off = 0;
    while (off < msg_.size()) {
        // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE, which
        // by default ends the process. MSG_DONTWAIT keeps this one call from blocking, whatever
        // mode the descriptor is in, so the deadline holds.
        const ssize_t n = ::send(fd, msg_.data() + off, msg_.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full buffer is tried again until the deadline; past it the loop ends with what went
        // out so far. The result of the wait is dropped because the next send decides.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < deadline) {
            (void)WaitFor(fd, POLLOUT, std::min(deadline, Clock::now() + kSendRetry));
            continue;
        }
        break;
    }
    if (sent_ != nullptr) *sent_ = off;
    if (off == msg_.size()) return true;
    // With 10 of 30 bytes out the peer holds a fragment, so the connection is reset. With 0 out
    // nothing was cut, and the connection is left open for another try.
    if (off > 0) _Abort();
    return false;
}

namespace {

std::optional<std::size_t> OutQueue(int fd_) {
    int n = 0;
    if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &n) != 0 || n < 0) return std::nullopt;
    return static_cast<std::size_t>(n);
}

}  // namespace

std::optional<std::size_t> TCPSock::_Unacked() const {
    if (!_isConnected()) return std::nullopt;
    return bClosed_ ? unackedAtClose_ : OutQueue(s_->fd());
}

void TCPSock::_Abort() {
    if (!_isConnected() || bClosed_) return;
    if (const int fd = s_->fd(); fd >= 0) {
        // Linger switched on with zero seconds makes close drop the unsent data and send a reset
        // instead of the ordinary end of stream.
        const linger lg{1, 0};
        (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        unackedAtClose_ = OutQueue(fd);
    }
    s_->Close();
    bClosed_ = true;
}

void TCPSock::_Close(bool bShutdown_) {
    if (!_isConnected() || bClosed_) return;
    // Must come before the handle is closed: from then on fd() is -1 and the count can no longer
    // be read.
    unackedAtClose_ = OutQueue(s_->fd());
    if (bShutdown_) {
        if (const int fd = s_->fd(); fd >= 0) (void)::shutdown(fd, SHUT_RDWR);
    }
    s_->Close();
    bClosed_ = true;
}

void TCPSock::_CleanUp() {
    if (!_isValid()) return;
    // Does nothing for a host or listener socket, which has no peer. Its descriptor is closed when
    // the last holder of the SockHandle lets go, which may be later than the reset below.
    _Close(true);
    s_.reset();
    hp_.reset();
    rp_.reset();
}

// ---------------------------------------------------------------------------
// TCPHostSocket

TCPHostSocket::TCPHostSocket(const std::string& ip_, std::int64_t port_, SockTimeout timeout_,
                             std::vector<SockError>* xenvl_)
    : TCPSock(Open_(ip_, port_, timeout_, xenvl_)) {}

// Static because it runs while the base class is still being constructed. Each step returns at its
// first failure, so at most one error is appended per call.
std::shared_ptr<SockHandle> TCPHostSocket::Open_(const std::string& ip_, std::int64_t port_, SockTimeout timeout_,
                                                 std::vector<SockError>* xenvl_) {
    auto fail = [xenvl_](int errNo_, std::string text_) -> std::shared_ptr<SockHandle> {
        if (xenvl_ != nullptr) xenvl_->push_back(SockError{errNo_, std::move(text_)});
        return nullptr;
    };
    in_addr addr{};
    if (::inet_pton(AF_INET, ip_.c_str(), &addr) != 1) {
        return fail(0, fmt::format("'{}' does not appear to be an IPv4 address", ip_));
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno, ErrText("socket", errno));
    // From here on the handle owns the descriptor, and every early return below closes it.
    auto h = std::make_shared<SockHandle>(fd);
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        return fail(errno, ErrText("setsockopt", errno));
    }
    // Checked before the narrowing cast: 65536 would turn into 0 and silently bind a port of the
    // system's choosing.
    if (port_ < 0 || port_ > kMaxPort) return fail(0, "bind(): port must be 0-65535.");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port_));
    sa.sin_addr = addr;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        return fail(errno, fmt::format("bind {}:{}: {}", ip_, port_, std::strerror(errno)));
    }
    if (timeout_) {
        if (timeout_->count() < 0) return fail(0, "Timeout value out of range");
        h->SetTimeout_(timeout_);
    }
    return h;
}

// ---------------------------------------------------------------------------
// TCPListenerSocket

std::shared_ptr<TCPSock> TCPListenerSocket::_Listen(int backlog_) {
    if (!_isValid()) return nullptr;
    const int fd = _socket()->fd();
    if (fd < 0) return nullptr;
    if (::listen(fd, backlog_) != 0) throw std::system_error(errno, std::generic_category(), "listen");
    // Never blocks in accept: a peer that gave up after the poll leaves none.
    if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0 && (fl & O_NONBLOCK) == 0) {
        (void)::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    }
    const auto& to = _socket()->timeout();
    std::optional<Clock::time_point> deadline;
    // No timeout leaves the deadline empty and the wait unlimited; zero polls once; 50 ms waits at
    // most that long for a peer.
    if (to) deadline = Clock::now() + *to;
    if (!WaitFor(fd, POLLIN, deadline)) return nullptr;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (c < 0) return nullptr;
    // Owned before the address is converted, so the null return below does not leak the accepted
    // descriptor. The handle gets no timeout of its own; sends on it are bounded by the send
    // timeout of the TCPSock.
    auto h = std::make_shared<SockHandle>(c);
    auto rp = ToIpAddress(peer);
    if (!rp) return nullptr;
    return std::make_shared<TCPSock>(std::move(h), std::move(rp));
}

std::optional<SockError> TCPListenerSocket::_CheckListenerParams(const std::string& ip_, std::int64_t port_,
                                                                 SockTimeout timeout_) {
    // Stricter than Open_, which accepts 0: a port picked by the system would say nothing about
    // the port asked for.
    if (port_ < 1 || port_ > kMaxPort) {
        return SockError{0, fmt::format("Invalid port number {}, expecting positive integer number <= {}.", port_,
                                        kMaxPort)};
    }
    std::vector<SockError> errs;
    TCPListenerSocket l(ip_, port_, timeout_, &errs);
    if (l._isValid()) l._CleanUp();
    if (errs.empty()) return std::nullopt;
    return errs.front();
}

}  // namespace trte
