#pragma once

// Result tokens of child processes: the layout guide of a token block, the
// token (the child's one write; the parent's readiness check, read and
// removal) and the token manager (naming, creation, opening, size check,
// master guide). A token object has one owner: in the parent the child's
// connection (under its mutex), in the child its process target. The master
// guide is set once per process and read lock-free from any thread.
//
// Block layout: a fixed header of H = 16 bytes (an 8-byte mark, then the
// 64-bit size word 0x80000000 + payload length), then the payload: the CBOR
// form of the exit data, of a child-side exception, or of none. Both sides
// use positioned reads and writes on the block's descriptor, so a block that
// another process shrinks reads short instead of faulting. The writer writes
// the payload first and then the size word; the reader takes the header as
// two reads that agree.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsdataexchange.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsdefinitions.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"

namespace trte {

class ShmBlock;

class PxsTokenGuide {
public:
    static constexpr std::uint64_t kHeaderOffset = 0x80000000ULL;
    static constexpr std::int64_t kExitDataReserve = 512;
    static constexpr std::int64_t kMaxProcessSDataSize = 0x7FF00000;
    static constexpr std::int64_t kMaxXcpPayloadSize = 9728;
    static constexpr std::int64_t kFallbackDefaultSDSize = 10240;
    static constexpr std::uint64_t kMark = 0x314E4B5445545254ULL;  // "TRTETKN1"

    // Without bForce_ the guide becomes this process's master guide; a second
    // one is refused with PxsPSException (no message, no code). A forced guide
    // neither checks nor replaces the master guide.
    [[nodiscard]] static std::shared_ptr<const PxsTokenGuide> Create(bool bXcpTrackingDisabled_ = false,
                                                                     bool bForce_ = false);
    // The master guide, or null; it lives as long as the process.
    [[nodiscard]] static const PxsTokenGuide* _mstr() noexcept;

    bool _isTrackingProcessXcp() const { return mxps_ > 0; }
    std::int64_t _headerSize() const { return static_cast<std::int64_t>(ip_.size()); }
    std::uint64_t _headerOffset() const { return kHeaderOffset; }
    std::int64_t _minProcessSDataSize() const { return static_cast<std::int64_t>(fp_.size()); }
    std::int64_t _maxProcessSDataSize() const { return kMaxProcessSDataSize; }
    std::int64_t _defaultProcessSDataSize() const { return d_; }
    std::int64_t _maxXcpPayloadSize() const { return mxps_; }
    std::int64_t _minTokenPldSize() const { return _headerSize() + _minProcessSDataSize(); }
    std::int64_t _maxTokenPldSize() const { return _headerSize() + kExitDataReserve + kMaxProcessSDataSize; }
    const std::vector<std::uint8_t>& _initialPayload() const { return ip_; }
    const std::vector<std::uint8_t>& _processFailurePayload() const { return fp_; }
    // Block size for supplied data of up to maxSDSize_ bytes (none: the default).
    std::int64_t _GetProcessPayloadSize(std::optional<std::int64_t> maxSDSize_ = std::nullopt) const;

    // The default supplied-data size for a public default v_: the fallback for
    // none or a value not above 0, else v_ clamped to the valid range.
    [[nodiscard]] static std::int64_t _DefaultSDSizeFor(std::optional<std::int64_t> v_);

private:
    explicit PxsTokenGuide(bool bXcpTrackingDisabled_);

    std::vector<std::uint8_t> ip_;  // initial header
    std::vector<std::uint8_t> fp_;  // process-failure payload: CBOR none
    std::int64_t d_ = -1;
    std::int64_t mxps_ = 0;
};

// What a token read gives: nothing written (the failure payload), exit
// data, a process-exchange exception (the child's, or a read failure), or a
// decoded value of another kind, which the caller treats as unexpected.
using PxsTokenContent =
    std::variant<std::monostate, std::shared_ptr<ChildProcExitData>, std::shared_ptr<PxsException>, Value>;

class FwPxsToken {
public:
    // bOwner_: the parent's token, which removes a block still named when it
    // goes (no resource tracker removes it otherwise).
    FwPxsToken(std::unique_ptr<ShmBlock> blk_, bool bOwner_);
    ~FwPxsToken();
    FwPxsToken(const FwPxsToken&) = delete;
    FwPxsToken& operator=(const FwPxsToken&) = delete;

    // The master guide, or null.
    [[nodiscard]] static const PxsTokenGuide* _GetTokenGuide() noexcept { return PxsTokenGuide::_mstr(); }

    const std::string& _tokenName() const;
    // The block's size in bytes when created or opened.
    std::size_t size() const;
    bool isOpen() const;
    bool isUnlinked() const { return bUnlinked_; }

    // Opens a token made by FwPxsTokenMgr::_PrepareOpenToken as OpenToken
    // does, with nothing allocated; throws PxsTSException (code
    // eOpenRteToken) when the block cannot be opened.
    void _Open();
    // Releases the view in this process; never fails.
    void _Close() noexcept;
    // _Close, then removes the name (once); never fails.
    void _CloseUnlink() noexcept;
    // eSuccess (written), eDontCare (not yet) or eLowLevelTokenError (no
    // master guide, no view, or no readable header). Changes nothing.
    [[nodiscard]] EPxsTXErrorID _IsReadyToLoad() const noexcept;
    // Reads the payload (a short read is a failure, decoded as data only),
    // then closes and removes the block. Failures come back as a
    // PxsPSException with code eUnlinkRteToken. Throws std::logic_error
    // without a master guide (the token is then left as it is).
    [[nodiscard]] PxsTokenContent _ReadUnlink();
    // The child's one write, then _Close. Null when the exit data were
    // written unchanged; otherwise a PxsTSException with code eWriteRteToken,
    // and the block holds the failure payload or nothing.
    [[nodiscard]] std::shared_ptr<PxsTSException> _WriteClose(const ChildProcExitData* tknPld_,
                                                              const PxsTokenGuide& tkng_, std::int64_t maxSDSize_);

private:
    std::unique_ptr<ShmBlock> blk_;
    const bool bOwner_;
    bool bUnlinked_ = false;
};

// Static entry points. No state of its own.
class FwPxsTokenMgr {
public:
    FwPxsTokenMgr() = delete;

    // Whether the master guide tracks child exceptions. Throws
    // std::logic_error without a master guide.
    [[nodiscard]] static bool IsXcpTrackingEnabled();
    // (the size, or the default for none; none or the refusal text).
    [[nodiscard]] static std::pair<std::int64_t, std::optional<std::string>> CheckSuppliedDataSize(
        std::optional<std::int64_t> maxSDSize_ = std::nullopt);
    // A new block named after this process, puid_ and the time of day, with
    // its initial header. Throws PxsPSException (code eCreateRteToken), or
    // std::logic_error without a master guide.
    [[nodiscard]] static std::unique_ptr<FwPxsToken> CreateToken(std::int64_t puid_,
                                                                 std::optional<std::int64_t> maxSDSize_ = std::nullopt);
    // Attaches to the block of that name (blanks around it removed). Throws
    // PxsTSException (code eOpenRteToken).
    [[nodiscard]] static std::unique_ptr<FwPxsToken> OpenToken(const std::optional<std::string>& tokeName_);
    // The token OpenToken would attach to, made but not opened (its _Open
    // opens it, for instance in a forked child); null for a name that
    // OpenToken refuses as blank.
    [[nodiscard]] static std::unique_ptr<FwPxsToken> _PrepareOpenToken(const std::optional<std::string>& tokeName_);
    // De-injection: true, nothing touched. Otherwise builds the master guide
    // and, with tracking, gives the exceptions their class limit; with the
    // master guide in place answers whether its tracking setting matches.
    [[nodiscard]] static bool _DepInjection(EDepInjCmd dinjCmd_, bool bXcpTrackingDisabled_ = false);

    // CreateToken with the time of day given.
    [[nodiscard]] static std::unique_ptr<FwPxsToken> _CreateToken(std::int64_t puid_, std::optional<std::int64_t> maxSDSize_,
                                                                  std::chrono::system_clock::time_point t_);
    // trtet_<pid>_<puid>__HH_MM_SS__mmm in local time.
    [[nodiscard]] static std::string _TokenName(std::int64_t pid_, std::int64_t puid_,
                                                std::chrono::system_clock::time_point t_);
};

}  // namespace trte
