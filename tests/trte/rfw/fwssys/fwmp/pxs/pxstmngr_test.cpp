/*
 * Exercises the shared memory token through which a child hands its exit data to the parent. The
 * parent creates a named block with a header and a stored size, the child opens it by name, writes
 * and closes, and the parent checks readiness, reads and unlinks. Outcomes are compared by message
 * text and error ID, with RawToken and RawView supplying odd sizes and damaged bytes. The sizes
 * and the tracking switch come from one master guide per process, which the fixture injects and
 * which stays in place afterwards.
 */
#include "trte/rfw/fwssys/fwmp/pxs/pxstmngr.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <set>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsshm.hpp"
#include "trte/rfw/fwssys/fwmp/xproctestutil.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using E = EPxsTXErrorID;
// The header's size, confirmed against the guide in GuideAndInjection. The payload starts at this
// offset.
constexpr std::int64_t kH = 16;

std::string Without(const std::string& text_) {
    // A text's fixed part: up to its first placeholder.
    return text_.substr(0, text_.find("{}"));
}
bool Has(const std::optional<std::string>& m_, EFwTxtID id_) {
    return m_ && m_->find(Without(Txt(id_))) != std::string::npos;
}

std::string Unique(const char* tag_) {
    // Block names are shared by the whole system: the process ID keeps test processes apart, and
    // the counter keeps the calls within one process apart.
    static int n = 0;
    return "trtet_" + std::to_string(::getpid()) + "_t" + tag_ + std::to_string(++n);
}

// Makes a block of a size the manager would not choose. The header is written just where it fits,
// so a 10-byte block stays without one.
std::unique_ptr<FwPxsToken> RawToken(std::size_t size_, bool bHeader_ = true) {
    auto blk = ShmBlock::Create(Unique("raw"), size_);
    if (bHeader_ && size_ >= static_cast<std::size_t>(kH)) {
        EXPECT_TRUE(blk->WriteAt(0, PxsTokenGuide::_mstr()->_initialPayload().data(), kH));
    }
    return std::make_unique<FwPxsToken>(std::move(blk), true);
}

// The child's view of a parent's token.
std::unique_ptr<FwPxsToken> Peer(const FwPxsToken& t_) { return FwPxsTokenMgr::OpenToken(t_._tokenName()); }

ChildProcExitData ExitData(Value v_) {
    ChildProcExitData d;
    d.SetErrorID(E::eSuccess);
    d.SetExitData(std::move(v_));
    return d;
}

// Exit data whose serialised form is exactly n_ bytes.
ChildProcExitData ExitDataOfSize(std::size_t n_) {
    std::string s;
    auto d = ExitData(Value(s));
    while (pxsserial::Encode(d.ToValue()).size() < n_) {
        s += 'x';
        d = ExitData(Value(s));
    }
    EXPECT_EQ(pxsserial::Encode(d.ToValue()).size(), n_);
    return d;
}

class TokenTest : public ::testing::Test {
protected:
    // The false leaves tracking on. Injecting again with the same setting succeeds, so each test
    // can do it although the guide outlives the test.
    void SetUp() override { ASSERT_TRUE(FwPxsTokenMgr::_DepInjection(EDepInjCmd::eInject, false)); }
    // A shared memory block left behind would outlive the process, so failed writes and reads have
    // to remove theirs too.
    void TearDown() override { EXPECT_TRUE(xproctest::OwnBlocks().empty()); }
    const PxsTokenGuide& G() const { return *PxsTokenGuide::_mstr(); }
};

TEST_F(TokenTest, WriteOutcomes) {
    auto off = PxsTokenGuide::Create(true, true);
    struct Case {
        const char* name;
        std::int64_t maxSD;       // block sized for it, and granted
        std::int64_t blockSize;   // 0: as the guide sizes it
        bool bTracking;
        std::optional<ChildProcExitData> pld;
        std::optional<EFwTxtID> failure;  // none: written unchanged
        int readKind;  // 0 nothing written, 1 exit data, 2 child exception, 3 failure payload
    };
    // The grant and the room are separate limits. With 100 granted, 100 bytes pass and 101 do not;
    // with 1 MiB granted but 200 bytes behind the header, 300 bytes fail for want of room. With
    // one byte of room not even the failure record fits, so the parent sees a block that was never
    // written.
    const Case cases[] = {
        {"fits", 4096, 0, true, ExitData(5), std::nullopt, 1},
        {"no exit data", 4096, 0, true, std::nullopt, EFwTxtID::eLogMsg_PxsException_TID_014, 0},
        {"block below the minimum", 4096, kH, true, ExitData(5), EFwTxtID::eLogMsg_PxsException_TID_014, -1},
        {"exactly the granted size", 100, 0, true, ExitDataOfSize(100), std::nullopt, 1},
        {"one byte over, tracking", 100, 0, true, ExitDataOfSize(101), EFwTxtID::eLogMsg_PxsException_TID_015, 2},
        {"one byte over, no tracking", 100, 0, false, ExitDataOfSize(101), EFwTxtID::eLogMsg_PxsException_TID_015, 3},
        {"beyond the room", 1 << 20, kH + 200, false, ExitDataOfSize(300), EFwTxtID::eLogMsg_PxsException_TID_004, 3},
        {"not serialisable", 4096, 0, true, ExitData(Value("\xff")), EFwTxtID::eLogMsg_PxsException_TID_005, 2},
        {"failure record beyond the block", 1 << 20, kH + 1, true, ExitDataOfSize(300),
         EFwTxtID::eLogMsg_PxsException_TID_008, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PxsTokenGuide& g = c.bTracking ? G() : *off;
        std::unique_ptr<FwPxsToken> parent = c.blockSize == 0 ? FwPxsTokenMgr::CreateToken(7, c.maxSD)
                                                              : RawToken(static_cast<std::size_t>(c.blockSize));
        auto child = Peer(*parent);
        EXPECT_EQ(parent->_IsReadyToLoad(), E::eDontCare);
        const auto f = child->_WriteClose(c.pld ? &*c.pld : nullptr, g, c.maxSD);
        EXPECT_FALSE(child->isOpen());
        if (c.failure) {
            ASSERT_TRUE(f);
            // A guide without tracking gives its records no budget: they record nothing.
            const bool bBudget = c.bTracking || *c.failure == EFwTxtID::eLogMsg_PxsException_TID_014;
            EXPECT_EQ(Has(f->message(), *c.failure), bBudget);
            if (*c.failure == EFwTxtID::eLogMsg_PxsException_TID_014) {
                EXPECT_EQ(f->message()->find(Txt(EFwTxtID::eLogMsg_PxsException_TID_009).substr(0, 4)), std::string::npos);
            }
            if (c.bTracking) {
                EXPECT_EQ(f->code(), fwenum::ToInt(E::eWriteRteToken));
            }
        } else {
            EXPECT_FALSE(f);
        }
        if (c.readKind < 0) {
            parent->_CloseUnlink();
            continue;
        }
        // Ready means that something was written, not that the child succeeded: a failure record
        // gives eSuccess too.
        EXPECT_EQ(parent->_IsReadyToLoad(), c.readKind == 0 ? E::eDontCare : E::eSuccess);
        const PxsTokenContent r = parent->_ReadUnlink();
        EXPECT_TRUE(parent->isUnlinked());
        switch (c.readKind) {
            case 0: {
                const auto* x = std::get_if<std::shared_ptr<PxsException>>(&r);
                ASSERT_TRUE(x);
                EXPECT_TRUE(Has((*x)->message(), EFwTxtID::eLogMsg_PxsException_TID_012));
                break;
            }
            case 1: {
                const auto* d = std::get_if<std::shared_ptr<ChildProcExitData>>(&r);
                ASSERT_TRUE(d);
                EXPECT_EQ((*d)->ToValue(), c.pld->ToValue());
                break;
            }
            case 2: {
                const auto* x = std::get_if<std::shared_ptr<PxsException>>(&r);
                ASSERT_TRUE(x);
                EXPECT_STREQ((*x)->className(), "PxsTSException");
                EXPECT_EQ((*x)->message(), f->message());
                break;
            }
            case 3:
                // Without tracking the parent learns that the write failed but gets no details.
                EXPECT_TRUE(std::holds_alternative<std::monostate>(r));
                break;
        }
    }
}

// Raw access to a block, as a damaged or hostile writer would have it.
struct RawView {
    int fd = -1;
    std::uint8_t* p = nullptr;
    std::size_t n = 0;
    // The block must exist, as shm_open is not told to create it. The view maps 64 bytes whatever
    // the block's size: bytes past a short block's end can be touched up to the end of its page,
    // but in a block cut to nothing they would raise SIGBUS.
    explicit RawView(const std::string& name_) {
        fd = ::shm_open(("/" + name_).c_str(), O_RDWR, 0);
        n = 64;
        p = static_cast<std::uint8_t*>(::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    }
    ~RawView() {
        ::munmap(p, n);
        ::close(fd);
    }
    // The size sits in the second half of the header as eight bytes in the machine's own order.
    // The stored number is the payload size plus kHeaderOffset, which callers add themselves.
    void SetSize(std::uint64_t v_) { std::memcpy(p + 8, &v_, 8); }
};

TEST_F(TokenTest, ReadOutcomes) {
    const std::uint64_t ho = PxsTokenGuide::kHeaderOffset;
    // 5 serialises to one byte, which the case of a block with a single byte of room relies on.
    const auto five = pxsserial::Encode(Value(5));
    struct Case {
        const char* name;
        std::size_t blockSize;  // raw block with a fresh header
        std::function<void(FwPxsToken&, RawView&)> damage;
        std::optional<EFwTxtID> failure;
        bool bValue;  // an undecoded-kind value comes back
    };
    const Case cases[] = {
        {"never written", 64, [](FwPxsToken&, RawView&) {}, EFwTxtID::eLogMsg_PxsException_TID_012, false},
        {"block below the minimum", 10, [](FwPxsToken&, RawView&) {}, EFwTxtID::eLogMsg_PxsException_TID_010, false},
        {"header without its mark", 64, [](FwPxsToken&, RawView& v_) { v_.p[0] ^= 0xFF; },
         EFwTxtID::eLogMsg_PxsException_TID_011, false},
        {"one byte beyond the block", 64,
         [&](FwPxsToken&, RawView& v_) {
             std::memcpy(v_.p + kH, five.data(), five.size());
             // 64 - 16 leaves 48 bytes of room and the size claims 49, so the read is refused
             // although the payload itself would decode.
             v_.SetSize(ho + 64 - kH + 1);
         },
         EFwTxtID::eLogMsg_PxsException_TID_012, false},
        {"payload up to the last byte", static_cast<std::size_t>(kH) + 1,
         [&](FwPxsToken&, RawView& v_) {
             v_.p[kH] = five[0];
             v_.SetSize(ho + 1);
         },
         std::nullopt, true},
        {"payload not decodable", 64,
         [](FwPxsToken&, RawView& v_) {
             v_.p[kH] = 0x9F;  // an array that never ends
             v_.SetSize(ho + 4);
         },
         EFwTxtID::eLogMsg_PxsException_TID_013, false},
        {"block shrunk by the writer", 64,
         [&](FwPxsToken&, RawView& v_) {
             std::memcpy(v_.p + kH, five.data(), five.size());
             v_.SetSize(ho + five.size());
             // The cut to 8 bytes comes after the token was made and is reported like a lost mark,
             // not like a block that was too small from the start.
             ASSERT_EQ(::ftruncate(v_.fd, 8), 0);
         },
         EFwTxtID::eLogMsg_PxsException_TID_011, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = RawToken(c.blockSize);
        {
            RawView v(t->_tokenName());
            c.damage(*t, v);
        }
        // Whatever the damage, the read must unlink and close, so that a bad payload does not
        // leave the block behind.
        const PxsTokenContent r = t->_ReadUnlink();
        EXPECT_TRUE(t->isUnlinked());
        EXPECT_FALSE(t->isOpen());
        if (c.failure) {
            const auto* x = std::get_if<std::shared_ptr<PxsException>>(&r);
            ASSERT_TRUE(x);
            EXPECT_STREQ((*x)->className(), "PxsPSException");
            EXPECT_EQ((*x)->code(), fwenum::ToInt(E::eUnlinkRteToken));
            EXPECT_TRUE(Has((*x)->message(), *c.failure)) << *(*x)->message();
        } else {
            // A decodable value that is neither exit data nor an exception is handed back as it
            // is.
            ASSERT_TRUE(std::holds_alternative<Value>(r));
            EXPECT_EQ(std::get<Value>(r), Value(5));
        }
    }
}

TEST_F(TokenTest, ReadinessAndRelease) {
    auto t = FwPxsTokenMgr::CreateToken(8);
    EXPECT_EQ(t->_IsReadyToLoad(), E::eDontCare);
    {
        RawView v(t->_tokenName());
        v.p[0] = 0;
        // The check reads the block anew on each call, so damage done after creation shows. The
        // mark is put back before the cut to 4 bytes, so that the second error comes from the size
        // alone.
        EXPECT_EQ(t->_IsReadyToLoad(), E::eLowLevelTokenError);
        v.p[0] = PxsTokenGuide::_mstr()->_initialPayload()[0];
        ASSERT_EQ(::ftruncate(v.fd, 4), 0);
        EXPECT_EQ(t->_IsReadyToLoad(), E::eLowLevelTokenError);
    }
    t->_Close();
    EXPECT_EQ(t->_IsReadyToLoad(), E::eLowLevelTokenError);
    const std::string name = t->_tokenName();
    // With the name already gone, _CloseUnlink must still finish, and the repeated calls after it
    // must do no harm.
    ShmBlock::Unlink(name);  // removed elsewhere first
    t->_CloseUnlink();
    t->_CloseUnlink();
    t->_Close();
    // A parent token still named when it goes removes its block.
    { auto u = FwPxsTokenMgr::CreateToken(9); }
}

// Another process shrinks the block to nothing and back, its header written
// again each time, while this one checks and reads it: no read faults.
TEST_F(TokenTest, BlockShrunkByAnotherProcess) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [] {
        auto t = FwPxsTokenMgr::CreateToken(10);
        const std::string name = t->_tokenName();
        const std::size_t size = t->size();
        std::vector<std::uint8_t> hdr = PxsTokenGuide::_mstr()->_initialPayload();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = ::shm_open(("/" + name).c_str(), O_RDWR, 0);
            if (fd < 0) ::_exit(9);
            for (;;) {
                // Growing back from 0 gives zero bytes, so until the pwrite the block has its full
                // size but no header mark. That is why the parent may see both eDontCare and
                // eLowLevelTokenError, but not eSuccess, as the header written is that of an
                // unused block.
                if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
                    ::pwrite(fd, hdr.data(), hdr.size(), 0) != static_cast<ssize_t>(hdr.size()))
                    ::_exit(9);
            }
        }
        std::set<E> seen;
        for (int i = 0; i < 200000; ++i) seen.insert(t->_IsReadyToLoad());
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(st));  // it churned until killed
        for (const E e : seen) EXPECT_TRUE(e == E::eDontCare || e == E::eLowLevelTokenError) << fwenum::ToInt(e);
        // A short block reads as a failure record, and the block goes.
        {
            RawView v(name);
            // The kill can strike at any point of the loop, even at size 0. Setting 20 bytes gives
            // the view a page to write to, and as the header mark may be missing, just the code is
            // checked afterwards and not the text.
            ASSERT_EQ(::ftruncate(v.fd, 20), 0);
            v.SetSize(PxsTokenGuide::kHeaderOffset + 100);
        }
        const PxsTokenContent r = t->_ReadUnlink();
        const auto* x = std::get_if<std::shared_ptr<PxsException>>(&r);
        ASSERT_TRUE(x);
        EXPECT_EQ((*x)->code(), fwenum::ToInt(E::eUnlinkRteToken));
        EXPECT_TRUE(t->isUnlinked());
    });
}

TEST_F(TokenTest, Manager) {
    const auto& g = G();
    struct SizeCase {
        std::optional<std::int64_t> in;
        bool bOk;
    };
    const SizeCase sizes[] = {{std::nullopt, true},
                              {g._minProcessSDataSize(), true},
                              {PxsTokenGuide::kMaxProcessSDataSize, true},
                              {g._minProcessSDataSize() - 1, false},
                              {PxsTokenGuide::kMaxProcessSDataSize + 1, false}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.in ? std::to_string(*c.in) : "none");
        const auto [v, msg] = FwPxsTokenMgr::CheckSuppliedDataSize(c.in);
        // The supplied size comes back even if it is out of range; the message alone tells that it
        // was refused. Both bounds are themselves allowed.
        EXPECT_EQ(v, c.in.value_or(g._defaultProcessSDataSize()));
        EXPECT_EQ(!msg.has_value(), c.bOk);
    }

    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 0;
    tm.tm_mday = 10;
    tm.tm_hour = 13;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    // mktime works in local time and -1 lets it work out daylight saving, so the name is expected
    // to show local time.
    tm.tm_isdst = -1;
    const auto base = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    EXPECT_EQ(FwPxsTokenMgr::_TokenName(4242, 7, base + std::chrono::microseconds(42817)),
              "trtet_4242_7__13_05_09__042");
    // Microseconds are cut to milliseconds, not rounded: 42817 gives 042 and 999 gives 000.
    EXPECT_EQ(FwPxsTokenMgr::_TokenName(4242, 7, base + std::chrono::microseconds(999)), "trtet_4242_7__13_05_09__000");

    auto a = FwPxsTokenMgr::_CreateToken(7, std::nullopt, base);
    EXPECT_EQ(static_cast<std::int64_t>(a->size()), g._GetProcessPayloadSize());
    {
        RawView v(a->_tokenName());
        EXPECT_EQ(std::vector<std::uint8_t>(v.p, v.p + kH), g._initialPayload());
    }
    try {
        (void)FwPxsTokenMgr::_CreateToken(7, std::nullopt, base);
        FAIL() << "a second block of the same name";
    } catch (const PxsPSException& x) {
        EXPECT_EQ(x.code(), fwenum::ToInt(E::eCreateRteToken));
        EXPECT_TRUE(Has(x.message(), EFwTxtID::eLogMsg_PxsTokenMgr_TID_002));
    }
    EXPECT_EQ(a->_IsReadyToLoad(), E::eDontCare);  // the existing block is untouched
    {
        auto b = FwPxsTokenMgr::OpenToken("  " + a->_tokenName() + " ");
        EXPECT_EQ(b->_tokenName(), a->_tokenName());
    }
    // Names are trimmed before use, so blanks alone count as no name and get the same text as an
    // absent one; an unknown name gets another.
    for (const std::optional<std::string>& n : {std::optional<std::string>("   "), std::optional<std::string>(""),
                                                 std::optional<std::string>()}) {
        try {
            (void)FwPxsTokenMgr::OpenToken(n);
            FAIL();
        } catch (const PxsTSException& x) {
            EXPECT_EQ(x.code(), fwenum::ToInt(E::eOpenRteToken));
            EXPECT_TRUE(Has(x.message(), EFwTxtID::eLogMsg_PxsTokenMgr_TID_003));
        }
    }
    try {
        (void)FwPxsTokenMgr::OpenToken("trtet_no_such_block");
        FAIL();
    } catch (const PxsTSException& x) {
        EXPECT_TRUE(Has(x.message(), EFwTxtID::eLogMsg_PxsTokenMgr_TID_004));
    }
    // A token made beforehand opens its block by name only when opened, as
    // OpenToken does: a block removed meanwhile cannot be opened.
    EXPECT_EQ(FwPxsTokenMgr::_PrepareOpenToken("  "), nullptr);
    {
        auto early = FwPxsTokenMgr::_PrepareOpenToken(" " + a->_tokenName());
        ASSERT_NE(early, nullptr);
        EXPECT_FALSE(early->isOpen());
        early->_Open();
        EXPECT_TRUE(early->isOpen());
        EXPECT_EQ(early->size(), a->size());
        EXPECT_EQ(early->_IsReadyToLoad(), E::eDontCare);
    }
    // Preparing does not open the block, so its removal goes unnoticed until _Open, which throws
    // and leaves the token closed.
    auto c = FwPxsTokenMgr::_CreateToken(8, std::nullopt, base);
    auto late = FwPxsTokenMgr::_PrepareOpenToken(c->_tokenName());
    c->_CloseUnlink();
    try {
        late->_Open();
        FAIL() << "the block was removed before the open";
    } catch (const PxsTSException& x) {
        EXPECT_EQ(x.code(), fwenum::ToInt(E::eOpenRteToken));
        EXPECT_TRUE(Has(x.message(), EFwTxtID::eLogMsg_PxsTokenMgr_TID_004));
    }
    EXPECT_FALSE(late->isOpen());
}

TEST_F(TokenTest, GuideAndInjection) {
    const auto& g = G();
    EXPECT_TRUE(FwPxsTokenMgr::IsXcpTrackingEnabled());
    EXPECT_EQ(PxsException::_ClassLimit(), PxsTokenGuide::kMaxXcpPayloadSize);
    EXPECT_TRUE(FwPxsTokenMgr::_DepInjection(EDepInjCmd::eReInject, false));  // same setting
    EXPECT_FALSE(FwPxsTokenMgr::_DepInjection(EDepInjCmd::eInject, true));   // another setting
    // De-injecting reports success, yet the next line finds the same guide in place.
    EXPECT_TRUE(FwPxsTokenMgr::_DepInjection(EDepInjCmd::eDeInject));
    EXPECT_EQ(PxsTokenGuide::_mstr(), &g);
    // With a master in place, a false first argument throws, while true gives a separate guide and
    // leaves the master alone.
    EXPECT_THROW((void)PxsTokenGuide::Create(false, false), PxsPSException);
    auto off = PxsTokenGuide::Create(true, true);
    EXPECT_EQ(PxsTokenGuide::_mstr(), &g);
    EXPECT_FALSE(off->_isTrackingProcessXcp());
    EXPECT_EQ(off->_maxXcpPayloadSize(), 0);

    EXPECT_EQ(g._headerSize(), kH);
    EXPECT_EQ(g._minTokenPldSize(), kH + g._minProcessSDataSize());
    EXPECT_EQ(g._maxTokenPldSize(), kH + 512 + PxsTokenGuide::kMaxProcessSDataSize);
    EXPECT_EQ(g._GetProcessPayloadSize(), kH + 512 + 10240);
    // With tracking on, the 4096 asked for are raised to 9728; with it off they stay, giving 16 +
    // 512 + 4096 = 4624 bytes.
    EXPECT_EQ(g._GetProcessPayloadSize(4096), kH + 512 + 9728);
    EXPECT_EQ(off->_GetProcessPayloadSize(4096), kH + 512 + 4096);

    struct Case {
        std::optional<std::int64_t> v;
        std::int64_t want;
    };
    // Zero, negative and absent values give 10240, 1 is raised to the minimum, and 2^31 is lowered
    // to 0x7FF00000.
    const Case cases[] = {{0, 10240},
                          {-5, 10240},
                          {std::nullopt, 10240},
                          {1, g._minProcessSDataSize()},
                          {0x80000000LL, 0x7FF00000},
                          {0x7FF00000, 0x7FF00000}};
    for (const auto& c : cases) EXPECT_EQ(PxsTokenGuide::_DefaultSDSizeFor(c.v), c.want);
}

TEST(TokenGuideless, NoMasterGuide) {
    // De-injecting does not take a guide away again, so this can run just where no other test has
    // injected one, and it has to do without the fixture, whose SetUp injects.
    if (PxsTokenGuide::_mstr() != nullptr) GTEST_SKIP() << "needs a process of its own";
    EXPECT_THROW((void)FwPxsTokenMgr::IsXcpTrackingEnabled(), std::logic_error);
    EXPECT_THROW((void)FwPxsTokenMgr::CreateToken(1), std::logic_error);
    EXPECT_TRUE(FwPxsTokenMgr::_DepInjection(EDepInjCmd::eDeInject));
    EXPECT_EQ(PxsTokenGuide::_mstr(), nullptr);
    // Leaves a guide with tracking off in the process; a later injection with tracking on would be
    // refused as another setting.
    EXPECT_TRUE(FwPxsTokenMgr::_DepInjection(EDepInjCmd::eInject, true));
    EXPECT_FALSE(FwPxsTokenMgr::IsXcpTrackingEnabled());
    EXPECT_FALSE(PxsException::_ClassLimit());  // tracking off: the limit is not touched
}

}  // namespace
}  // namespace trte
