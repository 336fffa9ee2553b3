// The TCP sink: its sender, the peers it drops and what the next one gets.

#include "trte/rfw/fwssys/fwcore/logrd/rdoutputs.hpp"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "support/eventually.hpp"
#include "support/holdpoint.hpp"
#include "support/loopbackpeer.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/tcpsock.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<LogRec> Rec(const std::string& t_, ELRType type_ = ELRType::LR_INF) {
    return std::make_shared<LogRec>(t_, EColorCode::NONE, type_);
}

// A loopback peer of a TCP sink; rcvBuf_ (when not 0) is its receive
// buffer from before the connection, so the sink sees a small window.
struct Peer {
    explicit Peer(int rcvBuf_ = 0) : lst("127.0.0.1", 0, 5000ms) {
        EXPECT_EQ(::listen(lst._socket()->fd(), 1), 0);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (rcvBuf_ > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf_, sizeof rcvBuf_);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(*lst._port()));
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        conn = lst._Listen();
    }
    ~Peer() { ::close(fd); }
    // Reads until n_ bytes came or the stream ended.
    std::string Read(std::size_t n_) {
        std::string out;
        (void)testsupport::ReadUntil(
            fd, out, [n_](const std::string& s_) { return s_.size() >= n_; }, 50s, n_);
        return out;
    }
    TCPListenerSocket lst;
    int fd = -1;
    std::shared_ptr<TCPSock> conn;
};

// The sender drops a peer that does not take a batch within the send bound;
// the lines it did not get wait, in order, for the next peer, and the sink
// takes no new peer until the stall pause is over. The write itself never
// waits on the peer.
TEST(TCPSinkTest, StalledPeerIsDroppedAndTheNextGetsTheRest) {
    testsupport::RunWithTimeLimit(60s, [] {
        TCPSink s("\n");
        EXPECT_FALSE(s.isActiveSink());
        EXPECT_TRUE(s._IsAcceptingPeer());
        // Without a peer every record stays queued.
        const std::string huge(16u << 20, 'h');  // more than a peer that does not read can take
        s.AddLR(*Rec("one"));
        s.AddLR(*Rec("two", ELRType::LR_ERR));
        s.AddLR(*Rec(huge));
        s.AddLR(*Rec("four", ELRType::LR_FTL));
        s.AddLR(*Rec("five"));
        EXPECT_EQ(s.Flush(), ELRType::LR_FREE);

        Peer stalled;
        ASSERT_NE(stalled.conn, nullptr);
        const int sz = 4096;
        ::setsockopt(stalled.conn->_socket()->fd(), SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
        ::setsockopt(stalled.fd, SOL_SOCKET, SO_RCVBUF, &sz, sizeof sz);
        stalled.conn->_SetSendTimeout(100ms);
        s._SetSocket(stalled.conn);
        EXPECT_TRUE(s.isActiveSink());
        EXPECT_FALSE(s._IsAcceptingPeer());
        EXPECT_EQ(s._peerIP(), "127.0.0.1");
        // Every record is handed to the sender at once.
        EXPECT_EQ(s.Flush(), ELRType::LR_FTL);
        ASSERT_TRUE(testsupport::Eventually([&] { return !s.isActiveSink(); }));
        EXPECT_EQ(s._ip(), std::nullopt);
        const std::string got = stalled.Read(huge.size());
        EXPECT_EQ(got.substr(0, 8), "one\ntwo\n");
        EXPECT_LT(got.size(), 8 + huge.size() + 1);
        // A stalled peer is not followed by a new one at once.
        EXPECT_FALSE(s._IsAcceptingPeer());
        EXPECT_EQ(s.Flush(), ELRType::LR_FREE);  // nothing is written meanwhile
        EXPECT_EQ(s._droppedCount(), 0);

        // A new peer gets the three records the stalled one did not, in order.
        Peer next;
        ASSERT_NE(next.conn, nullptr);
        next.conn->_SetSendTimeout(600s);  // a reader of any speed gets it all
        s._SetSocket(next.conn);
        std::string rest;
        std::thread reader([&] { rest = next.Read(huge.size() + 1 + 10); });
        EXPECT_EQ(s.Flush(), ELRType::LR_FTL);
        reader.join();
        EXPECT_TRUE(rest == huge + "\nfour\nfive\n") << rest.size();
    });
}

// A peer dropped in the middle of a batch keeps the lines it got whole; the
// next peer gets the line it got in part, whole, and every later one, so
// between them each line arrives once and none counts as dropped.
TEST(TCPSinkTest, PeerDroppedInABatchKeepsTheLinesItGotWhole) {
    testsupport::RunWithTimeLimit(60s, [] {
        logsinkdrops::Reset();
        TCPSink s("\n");
        std::vector<std::string> all;
        constexpr std::size_t kLines = 1000, kLen = 401;  // several batches, more than the socket takes
        for (std::size_t i = 0; i < kLines; ++i) {
            all.push_back(fmt::format("{:04} {}", i, std::string(kLen - 6, 'x')));
            s.AddLR(*Rec(all.back()));
        }
        // A small window and buffer: the sends of a batch stop part-way.
        const int sz = 4096;
        Peer stalled(sz);
        ASSERT_NE(stalled.conn, nullptr);
        ::setsockopt(stalled.conn->_socket()->fd(), SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
        stalled.conn->_SetSendTimeout(100ms);
        s._SetSocket(stalled.conn);
        (void)s.Flush();
        ASSERT_TRUE(testsupport::Eventually([&] { return !s.isActiveSink(); }));
        const std::string first = stalled.Read(std::string::npos);  // up to the close
        ASSERT_FALSE(first.empty());
        ASSERT_LT(first.size(), kLines * kLen);

        Peer next;
        ASSERT_NE(next.conn, nullptr);
        s._SetSocket(next.conn);
        (void)s.Flush();
        const std::size_t whole = first.rfind('\n') + 1;
        const std::size_t cut = first.size() - whole;  // bytes of a line the stalled peer got in part
        const std::string rest = next.Read(kLines * kLen - whole);
        EXPECT_EQ(rest.substr(0, cut), first.substr(whole));
        std::string want;
        for (const auto& l : all) want += l + "\n";
        EXPECT_TRUE(first.substr(0, whole) + rest == want) << whole << " + " << rest.size();
        EXPECT_EQ(s._droppedCount(), 0);
        EXPECT_EQ(logsinkdrops::Get().tcp, 0);
        s._CleanUp();
    });
}

// What waits for a peer is bounded: a sink without a peer keeps the newest
// records up to its capacity and counts the older ones as dropped.
TEST(TCPSinkTest, WithoutPeerKeepsTheNewestAndCountsTheDropped) {
    testsupport::RunWithTimeLimit(20s, [] {
        logsinkdrops::Reset();
        TCPSink s("\n");
        const std::size_t cap = LogSinkBase::kDEFAULT_CAPACITY;
        for (std::size_t i = 0; i < cap + 5; ++i) s.AddLR(*Rec("r" + std::to_string(i)));
        EXPECT_EQ(s._droppedCount(), 5);
        EXPECT_EQ(logsinkdrops::Get().tcp, 5);
        EXPECT_EQ(logsinkdrops::Get().total(), 5);
        Peer p;
        ASSERT_NE(p.conn, nullptr);
        s._SetSocket(p.conn);
        (void)s.Flush();
        std::string want;
        for (std::size_t i = 5; i < cap + 5; ++i) want += "r" + std::to_string(i) + "\n";
        EXPECT_EQ(p.Read(want.size()), want);
        s._CleanUp();
    });
}

// The sender's stop is the end of the sink's peers: the lines no peer got,
// and those written afterwards, count as dropped, and no peer is taken.
TEST(TCPSinkTest, StoppedSenderCountsWhatNoPeerGot) {
    testsupport::RunWithTimeLimit(20s, [] {
        logsinkdrops::Reset();
        TCPSink s("\n");
        Peer p;
        ASSERT_NE(p.conn, nullptr);
        s._SetSocket(p.conn);
        s.AddLR(*Rec("sent"));
        (void)s.Flush();
        s._StopSender();  // what it holds goes out first
        EXPECT_EQ(p.Read(5), "sent\n");
        for (const char* t : {"a", "b", "c"}) s.AddLR(*Rec(t));
        (void)s.Flush();
        EXPECT_FALSE(s._IsAcceptingPeer());
        EXPECT_EQ(s._droppedCount(), 3);
        EXPECT_EQ(logsinkdrops::Get().tcp, 3);
        s._CleanUp();
    });
}

TEST(TCPSinkTest, SocketReplacementAndCleanUp) {
    testsupport::RunWithTimeLimit(20s, [] {
        TCPSink s("\r\n");
        // A single record without a peer is dropped; its type still counts.
        EXPECT_EQ(s.Flush(*Rec("lost", ELRType::LR_ERR)), ELRType::LR_ERR);
        Peer a;
        Peer b;
        s._SetSocket(a.conn);
        s._SetSocket(b.conn);
        EXPECT_FALSE(a.conn->_isValid());
        (void)s.Flush(*Rec("to b"));
        EXPECT_EQ(b.Read(6), "to b\r\n");
        s._CleanUp();
        EXPECT_FALSE(b.conn->_isValid());
        EXPECT_FALSE(s.isValidSink());
        EXPECT_FALSE(s.isActiveSink());
        EXPECT_EQ(s._peerPort(), std::nullopt);
        EXPECT_EQ(s._port(), std::nullopt);
    });
}

// The hold point of the sender's second send while installed (before or
// after it), and the sends counted so far.
std::atomic<testsupport::HoldPoint*> gHold{nullptr};
std::atomic<int> gSends{0};
void HoldSecondSend() {
    if (auto* h = gHold.load(); h && ++gSends == 2) (void)h->Hold(50s);
}

// Bytes the connection's system sent that its peer has not acknowledged.
int Unacked(const TCPSock& conn_) {
    int n = -1;
    return ::ioctl(conn_._socket()->fd(), SIOCOUTQ, &n) == 0 ? n : -1;
}

// The whole lines of got_, by their count.
std::map<std::string, int> WholeLines(const std::string& got_) {
    std::map<std::string, int> m;
    std::istringstream in(got_.substr(0, got_.rfind('\n') + 1));
    for (std::string l; std::getline(in, l);) ++m[l];
    return m;
}

// A peer that closes its end while the sender is held with a line it took,
// before the send or after it (the peer has read that line then, and its
// system acknowledged it), and before the sender asks what the peer
// acknowledged: the lines the peer acknowledged are its own and go to no one
// else; the later ones, and those written while the sender is held, wait for
// the next peer, which gets the newest 1,000, in order. Each line reaches one
// peer whole, once, or counts as dropped, and the count is what the peers
// missed. One line per send before the hold: the first, then the held one.
TEST(TCPSinkTest, PeerClosedAtAHeldSendLosesNoLineUncounted) {
    enum class EEnd { eClose, eReset, eShutdown };
    struct Case {
        const char* name;
        bool bAfterSend;
        EEnd end;
    };
    const Case cases[] = {
        {"close before the send", false, EEnd::eClose},
        {"reset before the send", false, EEnd::eReset},
        {"shutdown before the send", false, EEnd::eShutdown},
        {"close after the send", true, EEnd::eClose},
        {"reset after the send", true, EEnd::eReset},
        {"shutdown after the send", true, EEnd::eShutdown},
    };
    const auto line = [](int i_) { return fmt::format("line {:05}", i_); };
    constexpr int kLater = 1500, kChunk = 500;
    constexpr int kAll = 2 + kLater;  // the first line, the held one, the later ones
    const int kKept = static_cast<int>(LogSinkBase::kDEFAULT_CAPACITY);
    const std::size_t kLen = line(0).size() + 1;
    // One per case, outliving the sender's last look at it whatever happens.
    testsupport::HoldPoint holds[std::size(cases)];
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        testsupport::HoldPoint& hold = holds[k];
        testsupport::RunWithTimeLimit(60s, [&] {
            logsinkdrops::Reset();
            TCPSink s("\n");
            gSends.store(0);
            gHold.store(&hold);
            if (c.bAfterSend) {
                TCPSink::_SetSentHookForTests(&HoldSecondSend);
            } else {
                TCPSink::_SetSendHookForTests(&HoldSecondSend);
            }
            Peer a;
            ASSERT_NE(a.conn, nullptr);
            s._SetSocket(a.conn);
            s.AddLR(*Rec(line(0)));
            (void)s.Flush();
            std::string got = a.Read(kLen);
            // Acknowledged: the sender may know these lines are the peer's.
            ASSERT_TRUE(testsupport::Eventually([&] { return Unacked(*a.conn) == 0; }));

            s.AddLR(*Rec(line(1)));
            (void)s.Flush();
            ASSERT_TRUE(hold.WaitHeld());
            TCPSink::_SetSendHookForTests(nullptr);
            TCPSink::_SetSentHookForTests(nullptr);
            if (c.bAfterSend) {
                got += a.Read(kLen);
                ASSERT_TRUE(testsupport::Eventually([&] { return Unacked(*a.conn) == 0; }));
            }
            switch (c.end) {
                case EEnd::eClose:
                    break;
                case EEnd::eReset: {
                    const linger lg{1, 0};
                    ASSERT_EQ(::setsockopt(a.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg), 0);
                    break;
                }
                case EEnd::eShutdown:
                    // What comes from now on is refused; what came is read below.
                    ASSERT_EQ(::shutdown(a.fd, SHUT_RDWR), 0);
                    break;
            }
            if (c.end != EEnd::eShutdown) {
                ::close(a.fd);
                a.fd = -1;
            }
            // Handed as the log writer hands them, while the sender is held:
            // its queue takes 1,000, the sink's own the rest.
            for (int i = 2; i < kAll; i += kChunk) {
                for (int j = i; j < i + kChunk; ++j) s.AddLR(*Rec(line(j)));
                (void)s.Flush();
            }
            EXPECT_TRUE(s.isActiveSink());
            EXPECT_EQ(s._droppedCount(), 0);
            hold.Release();
            ASSERT_TRUE(testsupport::Eventually([&] { return !s.isActiveSink(); }));
            if (c.end == EEnd::eShutdown) got += a.Read(std::string::npos);  // up to the end of the stream

            ASSERT_TRUE(s._IsAcceptingPeer());  // a peer that closed is no stalled one
            Peer b;
            ASSERT_NE(b.conn, nullptr);
            s._SetSocket(b.conn);
            (void)s.Flush();
            std::string want;
            for (int i = kAll - kKept; i < kAll; ++i) want += line(i) + "\n";
            const std::string next = b.Read(want.size());
            EXPECT_TRUE(next == want) << next.substr(0, 40) << "... (" << next.size() << " bytes)";
            got += next;

            int missed = 0;
            auto lines = WholeLines(got);
            for (int i = 0; i < kAll; ++i) {
                const auto it = lines.find(line(i));
                if (it == lines.end()) {
                    ++missed;
                    continue;
                }
                EXPECT_EQ(it->second, 1) << line(i);
                lines.erase(it);
            }
            EXPECT_TRUE(lines.empty()) << lines.begin()->first;  // no cut line
            EXPECT_EQ(missed, kAll - kKept - (c.bAfterSend ? 2 : 1));
            EXPECT_EQ(s._droppedCount(), missed);
            EXPECT_EQ(logsinkdrops::Get().tcp, missed);
            s._CleanUp();
        });
        TCPSink::_SetSendHookForTests(nullptr);
        TCPSink::_SetSentHookForTests(nullptr);
        hold.Release();
    }
    gHold.store(nullptr);
}

}  // namespace
}  // namespace trte
