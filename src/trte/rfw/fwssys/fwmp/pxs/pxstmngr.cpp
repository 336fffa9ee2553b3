/*
 * Creates, fills and reads the shared-memory block through which a child process hands one result
 * to its parent. The parent creates a block sized by the master guide and stamps an initial
 * header; the child opens it by name, writes its payload and closes it; the parent polls the
 * header, then reads the payload and removes the block. The size word is the only signal between
 * the two sides, so it has to be written last. The master guide must be in place before a token is
 * created, polled or read. Creating and opening report failures by throwing, while reading and
 * writing return them as exception objects.
 */
#include "trte/rfw/fwssys/fwmp/pxs/pxstmngr.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "tavrinrte/api/cdefs.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwcallable.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsshm.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

constexpr std::size_t kH = 16;  // header: mark, size word

// Goes from null to a guide once, by the compare-exchange in Create, and is neither replaced nor
// deleted after that. Raw pointers handed out by _mstr therefore stay valid in every thread.
std::atomic<const PxsTokenGuide*> gMaster{nullptr};

// The byte order is fixed by shifts and does not depend on the host: 0x80000005 is stored as 05 00
// 00 80 00 00 00 00. LoadLE is the exact inverse.
void StoreLE(std::uint8_t* p_, std::uint64_t v_) {
    for (int i = 0; i < 8; ++i) p_[i] = static_cast<std::uint8_t>(v_ >> (8 * i));
}
std::uint64_t LoadLE(const std::uint8_t* p_) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
    return v;
}

struct Header {
    std::uint64_t mark = 0;
    std::uint64_t sz = 0;
    bool operator==(const Header&) const = default;
};

// The header as the block holds it now; none when the block is closed or
// ends inside it. A read racing the writer's one store of the size word may
// see it torn, and a read after that store sees it whole, so two reads that
// agree give the header as written.
std::optional<Header> ReadHeader(const ShmBlock& blk_) noexcept {
    // Empty before the first pass, so the first read can never match and at least two reads are
    // made.
    std::optional<Header> last;
    for (int i = 0; i < 8; ++i) {
        std::uint8_t b[kH];
        const auto got = blk_.ReadAt(0, b, kH);
        // A short read means that the block now ends inside the header; trying again would not
        // help, so this gives up at once.
        if (!got || *got < kH) return std::nullopt;
        const Header h{LoadLE(b), LoadLE(b + 8)};
        if (last == h) return h;
        last = h;
    }
    // Eight reads without two equal neighbours count as unreadable. The bound keeps a poll from
    // spinning on a block whose header keeps changing.
    return std::nullopt;
}

// Start of a failure text, made only when one is reported.
std::string Prefix() { return FmtTxt(EFwTxtID::eLogMsg_PxsException_TID_009, ::getpid()); }

// Turns a missing guide into std::logic_error, so that callers can work with a reference. Noexcept
// code such as _IsReadyToLoad must test the pointer itself instead.
const PxsTokenGuide& MasterOrThrow() {
    const PxsTokenGuide* g = PxsTokenGuide::_mstr();
    if (g == nullptr) throw std::logic_error("no master token guide in this process");
    return *g;
}

}  // namespace

// ---------------------------------------------------------------------------
// Guide

PxsTokenGuide::PxsTokenGuide(bool bXcpTrackingDisabled_) {
    // 0 doubles as the flag for tracking being off: _isTrackingProcessXcp only tests whether this
    // is above 0.
    mxps_ = bXcpTrackingDisabled_ ? 0 : kMaxXcpPayloadSize;
    // The encoded null serves twice: it is the payload written when no failure record can be, and
    // its length is the smallest supplied-data size accepted.
    fp_ = pxsserial::Encode(Value());
    ip_.resize(kH);
    StoreLE(ip_.data(), kMark);
    // The bare offset stands for a payload length of 0, which _IsReadyToLoad reports as not yet
    // written.
    StoreLE(ip_.data() + 8, kHeaderOffset);
    d_ = _DefaultSDSizeFor(static_cast<std::int64_t>(tavrinrte::api::EXmpPredefinedID::DefaultSuppliedDataMaxSize));
}

// None, 0 and negative values give 10240. Anything else is clamped, so 0x80000000 becomes
// 0x7FF00000, and a value below the length of an encoded null is raised to that length.
std::int64_t PxsTokenGuide::_DefaultSDSizeFor(std::optional<std::int64_t> v_) {
    if (!v_ || *v_ <= 0) return kFallbackDefaultSDSize;
    const auto mn = static_cast<std::int64_t>(pxsserial::Encode(Value()).size());
    if (*v_ < mn) return mn;
    if (*v_ > kMaxProcessSDataSize) return kMaxProcessSDataSize;
    return *v_;
}

// The early load only saves building a guide in vain; the compare-exchange decides between threads
// that both saw null. The loser deletes its own guide and throws just as a late caller does.
std::shared_ptr<const PxsTokenGuide> PxsTokenGuide::Create(bool bXcpTrackingDisabled_, bool bForce_) {
    if (bForce_) return std::shared_ptr<const PxsTokenGuide>(new PxsTokenGuide(bXcpTrackingDisabled_));
    if (gMaster.load() != nullptr) throw PxsPSException();
    auto* g = new PxsTokenGuide(bXcpTrackingDisabled_);
    const PxsTokenGuide* none = nullptr;
    if (!gMaster.compare_exchange_strong(none, g)) {
        delete g;
        throw PxsPSException();
    }
    // The master lives as long as the process.
    return std::shared_ptr<const PxsTokenGuide>(g, [](const PxsTokenGuide*) {});
}

[[gnu::hot]] const PxsTokenGuide* PxsTokenGuide::_mstr() noexcept { return gMaster.load(); }

// Room is kept for the larger of the supplied data and a tracked exception, so that a failure
// record fits even when little data is allowed. For a limit of 100 bytes this gives 16 + 512 +
// 9728 = 10256 with tracking and 16 + 512 + 100 = 628 without.
std::int64_t PxsTokenGuide::_GetProcessPayloadSize(std::optional<std::int64_t> maxSDSize_) const {
    const std::int64_t m = maxSDSize_.value_or(d_);
    return _headerSize() + kExitDataReserve + std::max(m, mxps_);
}

// ---------------------------------------------------------------------------
// Token

[[gnu::hot]] FwPxsToken::FwPxsToken(std::unique_ptr<ShmBlock> blk_arg, bool bOwner_arg)
    : blk_(std::move(blk_arg)), bOwner_(bOwner_arg) {}

// Only the parent's token removes the name. The child's merely closes, because the parent still
// has to read the block after the child has gone.
[[gnu::hot]] FwPxsToken::~FwPxsToken() {
    if (bOwner_)
        _CloseUnlink();
    else
        _Close();
}

const std::string& FwPxsToken::_tokenName() const { return blk_->name(); }
std::size_t FwPxsToken::size() const { return blk_->size(); }
bool FwPxsToken::isOpen() const { return blk_->isOpen(); }

// Only std::system_error is translated. The child's process target catches the resulting
// PxsTSException and turns its code into an exit status.
[[gnu::hot]] void FwPxsToken::_Open() {
    try {
        blk_->OpenNamed();
    } catch (const std::system_error& x) {
        throw PxsTSException(
            FmtTxt(EFwTxtID::eLogMsg_PxsTokenMgr_TID_004, blk_->name(), FwTypeName(typeid(x)), x.what()),
            fwenum::ToInt(EPxsTXErrorID::eOpenRteToken));
    }
}

[[gnu::hot]] void FwPxsToken::_Close() noexcept { blk_->Close(); }

void FwPxsToken::_CloseUnlink() noexcept {
    _Close();
    if (bUnlinked_) return;
    // Set before the attempt, so a failed removal is not tried again, and the destructor's call
    // after _ReadUnlink does nothing more.
    bUnlinked_ = true;
    try {
        ShmBlock::Unlink(blk_->name());
    } catch (const std::exception&) {
        // Removed by another process already, or never to be removed: nothing to do.
    }
}

EPxsTXErrorID FwPxsToken::_IsReadyToLoad() const noexcept {
    const PxsTokenGuide* g = _GetTokenGuide();
    if (g == nullptr) return EPxsTXErrorID::eLowLevelTokenError;
    const auto h = ReadHeader(*blk_);
    if (!h || h->mark != PxsTokenGuide::kMark) return EPxsTXErrorID::eLowLevelTokenError;
    // The comparison is strict: 0x80000000 is the initial word, while 0x80000001 announces a
    // payload of one byte. Whether the length fits the block is checked by _ReadUnlink, not here.
    return h->sz > g->_headerOffset() ? EPxsTXErrorID::eSuccess : EPxsTXErrorID::eDontCare;
}

// Checks size, header and length in that order before anything is allocated or decoded. Once the
// guide is found, each ordinary return closes and unlinks the block, so a token can be read only
// once.
PxsTokenContent FwPxsToken::_ReadUnlink() {
    const auto E = fwenum::ToInt(EPxsTXErrorID::eUnlinkRteToken);
    const PxsTokenGuide& g = MasterOrThrow();
    // Releases the block first, then wraps the reason as a returned PxsPSException; nothing is
    // thrown to the caller.
    auto fail = [&](std::string msg_, std::optional<PxsCause> xcp_ = std::nullopt) -> PxsTokenContent {
        _CloseUnlink();
        return std::shared_ptr<PxsException>(std::make_shared<PxsPSException>(Prefix() + msg_, E, std::move(xcp_)));
    };
    // The size the block had when it was created; a block shrunk since
    // shows as a short read below.
    const auto S = static_cast<std::int64_t>(blk_->size());
    // size() keeps its value after a close, so it cannot show that the block is gone; isOpen has
    // to be asked as well.
    if (!blk_->isOpen() || S < g._minTokenPldSize() || S > g._maxTokenPldSize())
        return fail(FmtTxt(EFwTxtID::eLogMsg_PxsException_TID_010, S));
    const std::int64_t H = g._headerSize();
    const auto h = ReadHeader(*blk_);
    if (!h || h->mark != PxsTokenGuide::kMark)
        return fail(FmtTxt(EFwTxtID::eLogMsg_PxsException_TID_011, S),
                    PxsCause{"runtime_error", h ? "token header without its mark" : "token header cut short"});
    // A word below the offset would wrap in unsigned arithmetic and is mapped to -1. The cap of
    // 2^62 keeps the cast and the sum H + L below from overflowing. For example 0x80000005 gives
    // 5, and a word of all ones gives 2^62, which the next check refuses.
    const std::int64_t L = h->sz < g._headerOffset()
                               ? -1
                               : static_cast<std::int64_t>(std::min<std::uint64_t>(h->sz - g._headerOffset(), 1ULL << 62));
    // Bounding L by the block's size also bounds the allocation below, whatever length the header
    // claims.
    if (L < 1 || S < H + L) return fail(FmtTxt(EFwTxtID::eLogMsg_PxsException_TID_012, S, H, L));
    Value v;
    std::shared_ptr<ChildProcExitData> quick;
    try {
        // A small payload is read onto the stack.
        std::array<std::uint8_t, ChildProcExitData::kInPlaceSize> small;
        std::vector<std::uint8_t> big;
        const auto n = static_cast<std::size_t>(L);
        if (n > small.size()) big.resize(n);
        std::uint8_t* d = n > small.size() ? big.data() : small.data();
        const auto got = blk_->ReadAt(static_cast<std::size_t>(H), d, n);
        if (!got || *got < n) throw std::runtime_error("token payload cut short");
        // A record in the child's in-place form needs no value in between.
        quick = ChildProcExitData::FromEncodedInPlace(d, n);
        if (!quick) v = pxsserial::Decode(d, n);
    } catch (abi::__forced_unwind&) {
        // A forced unwind, as thread cancellation raises it, must go on; swallowing it in the
        // handler below would abort the process.
        throw;
    } catch (...) {
        return fail(FmtTxt(EFwTxtID::eLogMsg_PxsException_TID_013, S, H, L), PxsCause::OfCurrent());
    }
    // The payload has been copied out by now, so the block can go before its content is
    // interpreted.
    _CloseUnlink();
    if (quick) return quick;
    // An encoded null is the failure payload: the child wrote, but had no record to give.
    if (v.is_null()) return std::monostate{};
    // A tagged value that cannot be rebuilt falls through and is returned as a plain value, which
    // XProcConn::ReadToken_ reports as an unexpected payload.
    if (ChildProcExitData::IsTagged(v)) {
        if (auto xd = ChildProcExitData::FromValue(v)) return xd;
    } else if (PxsException::IsTagged(v)) {
        if (auto x = PxsException::FromValue(v)) return x;
    }
    return v;
}

// Tries the exit data first, then a failure record, then the bare failure payload, and closes the
// block in each case. A returned exception means that the exit data did not arrive, even if its
// replacement was written; _HelperA makes its code the exit status.
[[gnu::hot]] std::shared_ptr<PxsTSException> FwPxsToken::_WriteClose(const ChildProcExitData* tknPld_,
                                                                     const PxsTokenGuide& g_, std::int64_t maxSDSize_) {
    const auto E = fwenum::ToInt(EPxsTXErrorID::eWriteRteToken);
    const auto S = static_cast<std::int64_t>(blk_->size());
    // The minimum is the header plus the failure payload, so from here on the bare failure payload
    // is certain to fit.
    if (tknPld_ == nullptr || S < g_._minTokenPldSize() || !blk_->isOpen()) {
        auto f = std::make_shared<PxsTSException>(
            FmtTxt(EFwTxtID::eLogMsg_PxsException_TID_014, blk_->name(), S, g_._minTokenPldSize()), E);
        _Close();
        return f;
    }
    const std::int64_t R = S - g_._headerSize();
    std::shared_ptr<PxsTSException> F;
    // A small form is written from here, with nothing allocated.
    std::array<std::uint8_t, ChildProcExitData::kInPlaceSize> small;
    std::size_t nSmall = 0;
    std::vector<std::uint8_t> D;
    try {
        nSmall = tknPld_->EncodedInPlace(small);
        // A count of 0 says that there is no in-place form, and the allocated encoding is used
        // instead.
        if (nSmall == 0) D = tknPld_->Encoded();
        const auto L = static_cast<std::int64_t>(nSmall > 0 ? nSmall : D.size());
        // Two separate limits: the caller's and the room in the block. With a limit of 100 in a
        // tracked block of 10256 bytes, a payload of 200 would fit the room of 10240 but is still
        // refused.
        if (L > maxSDSize_ || L > R) {
            const std::string msg = L > maxSDSize_ ? FmtTxt(EFwTxtID::eLogMsg_PxsException_TID_015, L, maxSDSize_)
                                                   : FmtTxt(EFwTxtID::eLogMsg_PxsException_TID_004, L, R);
            F = std::make_shared<PxsTSException>(Prefix() + msg, E, std::nullopt, g_._maxXcpPayloadSize());
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        F = std::make_shared<PxsTSException>(Prefix() + Txt(EFwTxtID::eLogMsg_PxsException_TID_005), E,
                                             PxsCause::OfCurrent(), g_._maxXcpPayloadSize());
    }
    if (F) {
        std::optional<std::vector<std::uint8_t>> fd;
        if (g_._isTrackingProcessXcp()) fd = F->_Serialize();
        // Without tracking, or when the record cannot be serialized, the parent gets the encoded
        // null and learns only that the write failed.
        D = fd ? std::move(*fd) : g_._processFailurePayload();
        // Makes the selection below take D; otherwise the refused small form would still be
        // written.
        nSmall = 0;
    }
    const std::uint8_t* P = nSmall > 0 ? small.data() : D.data();
    const auto L = static_cast<std::int64_t>(nSmall > 0 ? nSmall : D.size());
    const std::int64_t N = g_._headerSize() + L;
    // Needed although L was checked above, since D may now hold a failure record that was never
    // measured against this block.
    if (N > S) {
        // Nothing is copied: the header still says that nothing is written.
        F = std::make_shared<PxsTSException>(Prefix() + FmtTxt(EFwTxtID::eLogMsg_PxsException_TID_008, N), E,
                                             PxsCause{"out_of_range", "payload beyond the end of the token"});
    } else {
        // The payload first, then the size word that says it is there.
        std::uint8_t w[8];
        StoreLE(w, g_._headerOffset() + static_cast<std::uint64_t>(L));
        // If the payload write fails, the second write is skipped and the header keeps saying that
        // nothing is written. Offset 8 is the size word; the mark before it stays as the parent
        // wrote it.
        if (!blk_->WriteAt(static_cast<std::size_t>(g_._headerSize()), P, static_cast<std::size_t>(L)) ||
            !blk_->WriteAt(8, w, sizeof w)) {
            F = std::make_shared<PxsTSException>(Prefix() + FmtTxt(EFwTxtID::eLogMsg_PxsException_TID_008, N), E,
                                                 PxsCause{"system_error", "token write failed"});
        }
    }
    _Close();
    return F;
}

// ---------------------------------------------------------------------------
// Manager

bool FwPxsTokenMgr::IsXcpTrackingEnabled() { return MasterOrThrow()._isTrackingProcessXcp(); }

// The size comes back even when it is refused, so callers must test the second member. Both bounds
// are inclusive, and none is replaced by the guide's default before the check.
std::pair<std::int64_t, std::optional<std::string>> FwPxsTokenMgr::CheckSuppliedDataSize(
    std::optional<std::int64_t> maxSDSize_) {
    const PxsTokenGuide& g = MasterOrThrow();
    const std::int64_t v = maxSDSize_.value_or(g._defaultProcessSDataSize());
    if (g._minProcessSDataSize() <= v && v <= g._maxProcessSDataSize()) return {v, std::nullopt};
    return {v, FmtTxt(EFwTxtID::eLogMsg_PxsTokenMgr_TID_005, v, g._minProcessSDataSize(), g._maxProcessSDataSize())};
}

std::string FwPxsTokenMgr::_TokenName(std::int64_t pid_, std::int64_t puid_, std::chrono::system_clock::time_point t_) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t_);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    char hms[32];
    (void)std::strftime(hms, sizeof hms, "%H_%M_%S__", &tm);
    // The remainder keeps the sign of a time before the epoch, hence the correction below: -1
    // becomes 999999 microseconds and so 999 ms. Fractions of a millisecond are cut off, so 7042
    // microseconds count as 7 ms.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t_.time_since_epoch()).count() % 1000000;
    return fmt::format("trtet_{}_{}__{}{:>03d}", pid_, puid_, hms, static_cast<int>((us < 0 ? us + 1000000 : us) / 1000));
}

std::unique_ptr<FwPxsToken> FwPxsTokenMgr::CreateToken(std::int64_t puid_, std::optional<std::int64_t> maxSDSize_) {
    return _CreateToken(puid_, maxSDSize_, std::chrono::system_clock::now());
}

// The size is taken as given; XProcConn passes one that CheckSuppliedDataSize has accepted.
// Ownership passes to a token only after the header is written, so failures before that are
// cleaned up here.
std::unique_ptr<FwPxsToken> FwPxsTokenMgr::_CreateToken(std::int64_t puid_, std::optional<std::int64_t> maxSDSize_,
                                                        std::chrono::system_clock::time_point t_) {
    const PxsTokenGuide& g = MasterOrThrow();
    const std::int64_t size = g._GetProcessPayloadSize(maxSDSize_);
    const std::string name = _TokenName(::getpid(), puid_, t_);
    const auto code = fwenum::ToInt(EPxsTXErrorID::eCreateRteToken);
    std::unique_ptr<ShmBlock> blk;
    try {
        blk = ShmBlock::Create(name, static_cast<std::size_t>(size));
    } catch (const std::system_error& x) {
        std::string msg = FmtTxt(EFwTxtID::eLogMsg_PxsTokenMgr_TID_001, name, FwTypeName(typeid(x)), x.what());
        // A name in use gets an extra text. The block is not unlinked in this case, because it was
        // not created by this call.
        if (x.code() == std::errc::file_exists) msg += FmtTxt(EFwTxtID::eLogMsg_PxsTokenMgr_TID_002, name);
        throw PxsPSException(msg, code);
    }
    // The mark and the size word that says nothing is written yet.
    if (!blk->WriteAt(0, g._initialPayload().data(), g._initialPayload().size())) {
        // Saved first, because closing and unlinking may overwrite errno before the text is made.
        const int e = errno;
        blk.reset();
        // No owning token exists yet, so the name must be removed by hand. A failure to do so is
        // dropped, and the write error is what the caller sees.
        try {
            ShmBlock::Unlink(name);
        } catch (const std::system_error&) {
        }
        throw PxsPSException(FmtTxt(EFwTxtID::eLogMsg_PxsTokenMgr_TID_001, name, "system_error", std::strerror(e)), code);
    }
    return std::make_unique<FwPxsToken>(std::move(blk), true);
}

std::unique_ptr<FwPxsToken> FwPxsTokenMgr::_PrepareOpenToken(const std::optional<std::string>& tokeName_) {
    std::string name;
    if (tokeName_) {
        const auto b = tokeName_->find_first_not_of(" \t\n\r\f\v");
        // For " ab " the first kept index is 1 and the last is 2, giving a length of 2. A name
        // made of blanks alone leaves the string empty and yields null.
        if (b != std::string::npos) name = tokeName_->substr(b, tokeName_->find_last_not_of(" \t\n\r\f\v") - b + 1);
    }
    if (name.empty()) return nullptr;
    return std::make_unique<FwPxsToken>(ShmBlock::Named(name), false);
}

std::unique_ptr<FwPxsToken> FwPxsTokenMgr::OpenToken(const std::optional<std::string>& tokeName_) {
    auto t = _PrepareOpenToken(tokeName_);
    if (!t) {
        throw PxsTSException(FmtTxt(EFwTxtID::eLogMsg_PxsTokenMgr_TID_003, tokeName_.value_or("None")),
                             fwenum::ToInt(EPxsTXErrorID::eOpenRteToken));
    }
    // If this throws, the local token is destroyed as a non-owner, which closes it and leaves the
    // name alone.
    t->_Open();
    return t;
}

bool FwPxsTokenMgr::_DepInjection(EDepInjCmd dinjCmd_, bool bXcpTrackingDisabled_) {
    if (dinjCmd_.isDeInject()) return true;
    if (const PxsTokenGuide* g = PxsTokenGuide::_mstr()) return g->_isTrackingProcessXcp() == !bXcpTrackingDisabled_;
    std::shared_ptr<const PxsTokenGuide> g;
    try {
        g = PxsTokenGuide::Create(bXcpTrackingDisabled_, false);
    } catch (const PxsPSException&) {
        // Another thread installed its guide between the look above and Create, so the answer is
        // the same as for a guide found in place: whether the tracking settings match.
        const PxsTokenGuide* m = PxsTokenGuide::_mstr();
        return m != nullptr && m->_isTrackingProcessXcp() == !bXcpTrackingDisabled_;
    }
    // Reached only by the call that installed the guide, so the exceptions' class limit is set
    // from the guide that is actually in force.
    if (g->_isTrackingProcessXcp()) PxsException::_DepInjection(g->_maxXcpPayloadSize());
    return true;
}

}  // namespace trte
