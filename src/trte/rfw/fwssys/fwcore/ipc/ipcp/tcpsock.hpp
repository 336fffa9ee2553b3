#pragma once

// IPv4 stream sockets of the log output to one TCP peer: an address value,
// a connection that sends text lines, a bound host socket and a listener that
// accepts one peer per call within its timeout. No object takes a lock: its
// owner serialises every call (one thread at a time per object). Refusals
// answer false or none; nothing here logs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trte {

// An address pair: IPv4 text in dotted-decimal form and a TCP port.
struct IpAddress {
    std::string ip;
    std::int64_t port = 0;

    bool operator==(const IpAddress&) const = default;
};

// Error of a socket call or of a value check: the errno of the failed call
// (0 for a refused value) and its text.
struct SockError {
    int errNo = 0;
    std::string text;
};

// Timeout of a socket: none blocks without limit, zero does not block, a
// positive span bounds each blocking call.
using SockTimeout = std::optional<std::chrono::milliseconds>;

// Owner of one operating-system socket, shared by the object and the callers
// of its socket() query. The descriptor is closed once: by Close() or by the
// last holder letting go.
class SockHandle {
public:
    // Takes over fdOwned_ (a negative one gives an empty handle).
    explicit SockHandle(int fdOwned_, SockTimeout timeout_ = std::nullopt) : fd_(fdOwned_), to_(timeout_) {}
    ~SockHandle();
    SockHandle(const SockHandle&) = delete;
    SockHandle& operator=(const SockHandle&) = delete;

    // The descriptor, or -1 once closed.
    int fd() const { return fd_.load(std::memory_order_acquire); }
    const SockTimeout& timeout() const { return to_; }
    // Closes the descriptor unless that happened already.
    void Close();

private:
    friend class TCPHostSocket;
    // Only while the socket is being made, before anyone else holds it.
    void SetTimeout_(SockTimeout timeout_) { to_ = timeout_; }

    std::atomic<int> fd_;
    SockTimeout to_;
};

// A stream socket with its local address and, for a connection accepted by a
// listener, the peer's address.
class TCPSock {
public:
    // Line ending "none" and CR LF.
    static constexpr const char* kNOLE = "";
    static constexpr const char* kCRLF = "\r\n";
    // Longest wait of one _Send for the peer to take the bytes, unless set
    // otherwise for the object; past it the send has failed.
    static constexpr std::chrono::milliseconds kSEND_TIMEOUT{1000};

    // sock_: an IPv4 stream socket; anything else (null included) gives an
    // invalid object. Throws std::system_error when the local address of a
    // valid socket cannot be read.
    explicit TCPSock(std::shared_ptr<SockHandle> sock_, std::optional<IpAddress> rpeer_ = std::nullopt);
    virtual ~TCPSock();
    TCPSock(const TCPSock&) = delete;
    TCPSock& operator=(const TCPSock&) = delete;

    bool _isValid() const { return s_ != nullptr; }
    virtual bool _isHostSocket() const { return false; }
    virtual bool _isListenerSocket() const { return false; }
    // Valid and with a peer; stays true after _Close.
    bool _isConnected() const { return _isValid() && rp_.has_value(); }
    bool _isBlocking() const;
    bool _isNonBlocking() const;
    bool _isInfiniteBlocking() const;
    bool _isTimeoutBlocking() const;
    // None when invalid; else the socket's timeout (none, zero or a span).
    std::optional<SockTimeout> _timeout() const;
    std::optional<std::string> _ip() const;
    std::optional<std::int64_t> _port() const;
    std::optional<std::string> _peerIP() const;
    std::optional<std::int64_t> _peerPort() const;
    std::shared_ptr<SockHandle> _socket() const { return s_; }

    // Sends msg_ with the line ending terminator_ (none: no ending) as UTF-8
    // bytes; true once every byte went out, within the send bound. A line that
    // could be sent only in part resets the connection (_Abort), so no later
    // line is glued to its rest. sent_ (when given) gets the number of bytes
    // the system took.
    [[nodiscard]] bool _Send(std::string msg_, const std::optional<std::string>& terminator_ = std::nullopt,
                             std::size_t* sent_ = nullptr);
    // msg_ as _Send puts it on the wire: with the line ending terminator_
    // unless it ends with it already (a CR or LF before a CR LF ending is
    // replaced).
    [[nodiscard]] static std::string _Terminated(std::string msg_, const std::optional<std::string>& terminator_);
    // Connections only: shuts the socket down (bShutdown_) and closes it; a
    // second call does nothing. What the system holds still goes out.
    void _Close(bool bShutdown_ = true);
    // Connections only: closes at once with a reset; what the system had not
    // sent yet is dropped, so no more of it reaches the peer. A second call,
    // or one after _Close, does nothing.
    void _Abort();
    // Bytes the system took for the peer that the peer has not acknowledged:
    // now while open, as at the close afterwards; none when unknown.
    [[nodiscard]] std::optional<std::size_t> _Unacked() const;
    // Closes a connection, lets go of the socket; the object is invalid from
    // now on. Idempotent.
    virtual void _CleanUp();
    // Bound of each later _Send (kSEND_TIMEOUT until set).
    void _SetSendTimeout(std::chrono::milliseconds timeout_) { sndTo_ = timeout_; }
    std::chrono::milliseconds _sendTimeout() const { return sndTo_; }
    std::string _ToString() const { return {}; }
    std::string ToString() const { return _ToString(); }

private:
    std::shared_ptr<SockHandle> s_;
    std::optional<IpAddress> hp_;  // local address
    std::optional<IpAddress> rp_;  // peer address
    bool bClosed_ = false;
    std::optional<std::size_t> unackedAtClose_;
    std::chrono::milliseconds sndTo_ = kSEND_TIMEOUT;
};

// A socket that creates, configures and binds itself.
class TCPHostSocket : public TCPSock {
public:
    // ip_ must be an IPv4 address in dotted-decimal form; port_ 0 lets the
    // system choose. A failed step leaves the object invalid and, with
    // xenvl_, appends that step's error to it; nothing is raised.
    TCPHostSocket(const std::string& ip_, std::int64_t port_, SockTimeout timeout_ = std::nullopt,
                  std::vector<SockError>* xenvl_ = nullptr);

    bool _isHostSocket() const override { return true; }
    std::shared_ptr<SockHandle> _hostSocket() const { return _socket(); }
    void _CleanUp() override { TCPSock::_CleanUp(); }

protected:
    static std::shared_ptr<SockHandle> Open_(const std::string& ip_, std::int64_t port_, SockTimeout timeout_,
                                             std::vector<SockError>* xenvl_);
};

// A host socket that listens and accepts one connection per call.
class TCPListenerSocket : public TCPHostSocket {
public:
    static constexpr std::chrono::milliseconds kDEFAULT_LISTENER_TIMEOUT{50};

    TCPListenerSocket(const std::string& ip_, std::int64_t port_, SockTimeout timeout_ = std::nullopt,
                      std::vector<SockError>* xenvl_ = nullptr)
        : TCPHostSocket(ip_, port_, timeout_, xenvl_) {}

    bool _isListenerSocket() const override { return true; }
    void _CleanUp() override { TCPHostSocket::_CleanUp(); }

    // Listens (again) and waits for one peer as the timeout allows: the
    // connection, or null on timeout, on a failed accept or when invalid.
    // Throws std::system_error when listen() fails.
    [[nodiscard]] std::shared_ptr<TCPSock> _Listen(int backlog_ = 1);

    // None when a listener on ip_ and port_ (1 to 65535) can be bound with
    // timeout_ now; else the error. The test socket is released at once.
    [[nodiscard]] static std::optional<SockError> _CheckListenerParams(const std::string& ip_, std::int64_t port_,
                                                                      SockTimeout timeout_ = std::nullopt);
};

}  // namespace trte
