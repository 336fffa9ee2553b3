#include "trte/rfw/fwssys/fwcore/ipc/ipcp/tcpsock.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "support/testsupport.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLo = "127.0.0.1";

// A plain client socket connected to a loopback port.
class Client {
public:
    explicit Client(std::int64_t port_) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(port_));
        ::inet_pton(AF_INET, kLo, &sa.sin_addr);
        bOk_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~Client() { Close(); }
    bool ok() const { return bOk_; }
    int fd() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Reads until n_ bytes came, the peer closed or 5 s passed without data.
    std::string Read(std::size_t n_) {
        std::string out;
        char buf[65536];
        while (out.size() < n_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n_ - out.size()), 0);
            if (r <= 0) break;
            out.append(buf, static_cast<std::size_t>(r));
        }
        return out;
    }
    // Everything until the peer closes.
    std::string ReadToEnd() { return Read(std::string::npos / 2); }

private:
    int fd_;
    bool bOk_ = false;
};

// Puts the listener into listening state, so that a client can connect
// before the listener's accept runs.
TCPListenerSocket& PreListen(TCPListenerSocket& l_) {
    EXPECT_EQ(::listen(l_._socket()->fd(), 1), 0);
    return l_;
}

// Small socket buffers: a peer that does not read stalls a send early.
void SmallBuffers(int sendFd_, int recvFd_) {
    const int sz = 4096;
    ::setsockopt(sendFd_, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
    ::setsockopt(recvFd_, SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
}

// A listener on a loopback port chosen by the system, with one accepted peer.
struct Connected {
    Connected() : lst(kLo, 0, 5000ms), cli(*PreListen(lst)._port()) { conn = lst._Listen(); }
    TCPListenerSocket lst;
    Client cli;
    std::shared_ptr<TCPSock> conn;
};

TEST(TCPSockTest, SendAppliesTheLineEnding) {
    testsupport::RunWithTimeLimit(20s, [] {
        Connected c;
        ASSERT_TRUE(c.conn && c.conn->_isConnected());
        struct Case {
            const char* name;
            std::string msg;
            std::optional<std::string> term;
            bool bSent;
            std::string wire;
        };
        const Case cases[] = {
            {"crlf appended", "abc", "\r\n", true, "abc\r\n"},
            {"crlf replaces lf", "abc\n", "\r\n", true, "abc\r\n"},
            {"crlf replaces cr", "abc\r", "\r\n", true, "abc\r\n"},
            {"crlf present", "abc\r\n", "\r\n", true, "abc\r\n"},
            {"crlf replaces only the last lf", "abc\n\n", "\r\n", true, "abc\n\r\n"},
            {"lf after cr", "abc\r", "\n", true, "abc\r\n"},
            {"cr after lf", "abc\n", "\r", true, "abc\n\r"},
            {"no terminator", "abc", std::nullopt, true, "abc"},
            {"empty terminator", "abc\n", "", true, "abc\n"},
            {"empty message, no ending", "", "", false, ""},
            {"empty message, lf", "", "\n", true, "\n"},
            {"utf-8 bytes", "\xc3\xa4\xe2\x82\xac", "\n", true, "\xc3\xa4\xe2\x82\xac\n"},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.name);
            EXPECT_EQ(c.conn->_Send(k.msg, k.term), k.bSent);
            // A marker behind each case shows that nothing else went out.
            ASSERT_TRUE(c.conn->_Send("|"));
            EXPECT_EQ(c.cli.Read(k.wire.size() + 1), k.wire + "|");
        }
    });
}

TEST(TCPSockTest, SendsOneMiBWhole) {
    testsupport::RunWithTimeLimit(30s, [] {
        Connected c;
        ASSERT_TRUE(c.conn);
        std::string big(1 << 20, 'x');
        for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
        // A reader of any speed gets the whole line.
        c.conn->_SetSendTimeout(600s);
        std::string got;
        std::thread reader([&] { got = c.cli.Read(big.size() + 1); });
        const bool bSent = c.conn->_Send(big, "\n");
        reader.join();
        EXPECT_TRUE(bSent);
        EXPECT_TRUE(got == big + "\n") << got.size();
    });
}

TEST(TCPSockTest, StalledPeerFailsTheSendAndClosesTheCutLine) {
    testsupport::RunWithTimeLimit(30s, [] {
        Connected c;
        ASSERT_TRUE(c.conn);
        // The peer reads nothing: far more than the socket buffers can hold.
        SmallBuffers(c.conn->_socket()->fd(), c.cli.fd());
        c.conn->_SetSendTimeout(100ms);
        const std::string huge(16u << 20, 'y');
        EXPECT_FALSE(c.conn->_Send(huge, "\n"));
        // Part of the line went out; the connection is closed, so the peer
        // sees the end of the stream after the cut line, and nothing follows.
        EXPECT_EQ(c.conn->_socket()->fd(), -1);
        EXPECT_FALSE(c.conn->_Send("next", "\n"));
        const std::string got = c.cli.ReadToEnd();
        EXPECT_GT(got.size(), 0u);
        EXPECT_LT(got.size(), huge.size());
    });
}

// A full socket is told writable only once a third of its buffer is free:
// a line that needs the room a slow peer frees while it reads still goes out
// within the send bound, though the peer frees less than that third.
TEST(TCPSockTest, SlowPeerTakesALineLargerThanTheRoomLeft) {
    testsupport::RunWithTimeLimit(30s, [] {
        Connected c;
        ASSERT_TRUE(c.conn);
        const int fd = c.conn->_socket()->fd();
        const int want = 256 * 1024, small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &want, sizeof want);
        ::setsockopt(c.cli.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        int buf = 0;
        socklen_t len = sizeof buf;
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, &len), 0);
        // Fill the socket in small pieces until it takes nothing more.
        const std::string piece(1024, 'f');
        std::size_t filled = 0;
        for (ssize_t n; (n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT)) > 0;)
            filled += static_cast<std::size_t>(n);
        // The peer reads a quarter of the buffer, through its small window;
        // the line takes an eighth, so what is free never reaches a third.
        const std::size_t read = static_cast<std::size_t>(buf) / 4;
        ASSERT_GT(filled, read);
        std::size_t got = 0;
        std::thread reader([&] { got = c.cli.Read(read).size(); });
        c.conn->_SetSendTimeout(10s);
        EXPECT_TRUE(c.conn->_Send(std::string(static_cast<std::size_t>(buf) / 8, 'n'), "\n"));
        reader.join();
        EXPECT_EQ(got, read);
    });
}

TEST(TCPSockTest, PeerGoneFailsTheSend) {
    testsupport::RunWithTimeLimit(20s, [] {
        Connected c;
        ASSERT_TRUE(c.conn);
        linger lg{1, 0};  // reset on close
        ::setsockopt(c.cli.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        c.cli.Close();
        bool bFailed = false;
        for (int i = 0; i < 1000 && !bFailed; ++i) bFailed = !c.conn->_Send("line", "\n");
        EXPECT_TRUE(bFailed);
        // The send leaves the connection to its owner.
        EXPECT_TRUE(c.conn->_isConnected());
    });
}

TEST(TCPSockTest, CloseTwiceTouchesNoOtherSocket) {
    testsupport::RunWithTimeLimit(20s, [] {
        Connected c;
        ASSERT_TRUE(c.conn);
        const int oldFd = c.conn->_socket()->fd();
        c.conn->_Close();
        EXPECT_TRUE(c.conn->_isValid());
        EXPECT_TRUE(c.conn->_isConnected());
        EXPECT_FALSE(c.conn->_Send("x"));
        EXPECT_EQ(c.conn->_socket()->fd(), -1);
        EXPECT_EQ(c.cli.ReadToEnd(), "");

        // The freed descriptor number is likely taken by the next socket; a
        // second close must leave that socket alone.
        Connected other;
        ASSERT_TRUE(other.conn);
        const bool bReused = other.conn->_socket()->fd() == oldFd || other.lst._socket()->fd() == oldFd ||
                             other.cli.fd() == oldFd;
        c.conn->_Close();
        c.conn->_CleanUp();
        EXPECT_TRUE(other.conn->_Send("still here", "\n"));
        EXPECT_EQ(other.cli.Read(11), "still here\n");
        if (!bReused) GTEST_LOG_(INFO) << "descriptor number not reused in this run";
    });
}

TEST(TCPSockTest, ListenerWaitsAtMostItsTimeout) {
    testsupport::RunWithTimeLimit(20s, [] {
        TCPListenerSocket l(kLo, 0, TCPListenerSocket::kDEFAULT_LISTENER_TIMEOUT);
        ASSERT_TRUE(l._isValid());
        EXPECT_EQ(l._Listen(), nullptr);
        TCPListenerSocket nb(kLo, 0, 0ms);
        EXPECT_EQ(nb._Listen(), nullptr);
        l._CleanUp();
        EXPECT_EQ(l._Listen(), nullptr);

        // An accepted peer: its addresses, and a connection that outlives
        // its listener.
        Connected c;
        ASSERT_NE(c.conn, nullptr);
        EXPECT_EQ(c.conn->_peerIP(), kLo);
        EXPECT_EQ(c.conn->_port(), c.lst._port());
        EXPECT_FALSE(c.conn->_isHostSocket());
        EXPECT_FALSE(c.conn->_isListenerSocket());
        EXPECT_TRUE(c.conn->_isInfiniteBlocking());
        EXPECT_FALSE(c.conn->_isTimeoutBlocking());
        c.lst._CleanUp();
        EXPECT_TRUE(c.conn->_Send("ok", "\n"));
        EXPECT_EQ(c.cli.Read(3), "ok\n");
    });
}

TEST(TCPSockTest, QueriesByState) {
    TCPHostSocket host(kLo, 0);
    TCPListenerSocket lst(kLo, 0, TCPListenerSocket::kDEFAULT_LISTENER_TIMEOUT);
    TCPListenerSocket nb(kLo, 0, 0ms);
    std::vector<SockError> errs;
    TCPHostSocket bad("1.2.3", 0, std::nullopt, &errs);
    TCPHostSocket badSilent("not an address", 0);
    ASSERT_TRUE(host._isValid() && lst._isValid() && nb._isValid());

    EXPECT_TRUE(host._isHostSocket());
    EXPECT_FALSE(host._isListenerSocket());
    EXPECT_TRUE(lst._isHostSocket());
    EXPECT_TRUE(lst._isListenerSocket());
    EXPECT_EQ(host._ip(), kLo);
    EXPECT_GT(host._port().value_or(0), 0);
    EXPECT_EQ(host._hostSocket(), host._socket());

    EXPECT_TRUE(host._isInfiniteBlocking());
    EXPECT_FALSE(host._isTimeoutBlocking());
    EXPECT_TRUE(lst._isTimeoutBlocking());
    EXPECT_TRUE(lst._isBlocking());
    EXPECT_EQ(lst._timeout(), SockTimeout(50ms));
    EXPECT_TRUE(nb._isNonBlocking());
    EXPECT_FALSE(nb._isBlocking());

    EXPECT_EQ(errs.size(), 1u);
    for (const TCPSock* inv : {static_cast<const TCPSock*>(&bad), static_cast<const TCPSock*>(&badSilent)}) {
        EXPECT_FALSE(inv->_isValid());
        EXPECT_FALSE(inv->_isBlocking() || inv->_isNonBlocking() || inv->_isInfiniteBlocking() ||
                     inv->_isTimeoutBlocking());
        EXPECT_EQ(inv->_timeout(), std::nullopt);
        EXPECT_EQ(inv->_ip(), std::nullopt);
        EXPECT_TRUE(inv->_isHostSocket());
    }

    // A bound socket has no peer: no send, and close leaves it bound.
    EXPECT_FALSE(host._isConnected());
    EXPECT_FALSE(host._Send("x", "\n"));
    host._Close();
    EXPECT_TRUE(host._isValid());
    EXPECT_EQ(host.ToString(), "");

    host._CleanUp();
    EXPECT_FALSE(host._isValid());
    EXPECT_EQ(host._ip(), std::nullopt);
    EXPECT_EQ(host._port(), std::nullopt);
    EXPECT_EQ(host._socket(), nullptr);
    host._CleanUp();
    EXPECT_FALSE(host._isValid());

    // Only an IPv4 stream socket makes a valid object.
    EXPECT_FALSE(TCPSock(nullptr)._isValid());
    auto udp = std::make_shared<SockHandle>(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    EXPECT_FALSE(TCPSock(udp, IpAddress{kLo, 1})._isValid());
    EXPECT_FALSE(TCPSock(udp, IpAddress{kLo, 1})._isConnected());
}

TEST(TCPSockTest, CheckListenerParams) {
    const std::string portMsg = "expecting positive integer number <= 65535.";
    TCPListenerSocket busy(kLo, 0, 0ms);
    ASSERT_TRUE(busy._isValid());
    ASSERT_EQ(busy._Listen(0), nullptr);  // listening, no peer
    const std::int64_t busyPort = *busy._port();

    std::int64_t freePort = 0;
    {
        TCPHostSocket probe(kLo, 0);
        freePort = *probe._port();
        probe._CleanUp();
    }

    struct Case {
        const char* name;
        std::string ip;
        std::int64_t port;
        SockTimeout timeout;
        std::optional<std::string> text;  // expected text, or a part of it
        int errNo;
    };
    const Case cases[] = {
        {"port 0", kLo, 0, std::nullopt, "Invalid port number 0, " + portMsg, 0},
        {"port 65536", kLo, 65536, std::nullopt, "Invalid port number 65536, " + portMsg, 0},
        {"negative port", kLo, -1, std::nullopt, "Invalid port number -1, " + portMsg, 0},
        {"not an address", "localhost", freePort, std::nullopt, "does not appear to be an IPv4 address", 0},
        {"short address", "10.1.2", freePort, std::nullopt, "does not appear to be an IPv4 address", 0},
        {"port in use", kLo, busyPort, std::nullopt, std::nullopt, EADDRINUSE},
        {"negative timeout", kLo, freePort, -1ms, "Timeout value out of range", 0},
        {"free port", kLo, freePort, TCPListenerSocket::kDEFAULT_LISTENER_TIMEOUT, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto err = TCPListenerSocket::_CheckListenerParams(c.ip, c.port, c.timeout);
        if (!c.text && c.errNo == 0) {
            EXPECT_EQ(err.has_value(), false);
            continue;
        }
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->errNo, c.errNo);
        if (c.text) {
            EXPECT_NE(err->text.find(*c.text), std::string::npos) << err->text;
        }
    }
    // The check left the free port free.
    TCPListenerSocket again(kLo, freePort);
    EXPECT_TRUE(again._isValid());
}

}  // namespace
}  // namespace trte
