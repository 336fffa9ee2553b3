#pragma once

// Error bins of a task's error handler: the own bin (errors of the own task)
// and the table of foreign fatal-error bins (one bin per other task with an
// entry pending). Any thread: a bin and the table use their creator's
// recursive framework mutex; task IDs are atomics read without it.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"

namespace trte {

// Result of filing an error entry.
enum class EErrBinOpResult : std::int8_t {
    eErrBinOpResultOverwriteError = -4,
    eErrBinOpResultDuplicateInsertion = -3,
    eErrBinOpResultInvalidObject = -2,
    eErrBinOpResultImplError = -1,
    eErrBinOpResultSuccess = 0,
    eErrBinOpResultEntryAdded = 1,
};

template <>
struct FwEnumTraits<EErrBinOpResult> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(EErrBinOpResult, eErrBinOpResultOverwriteError),
                                            TRTE_FWENUM_MEMBER(EErrBinOpResult, eErrBinOpResultDuplicateInsertion),
                                            TRTE_FWENUM_MEMBER(EErrBinOpResult, eErrBinOpResultInvalidObject),
                                            TRTE_FWENUM_MEMBER(EErrBinOpResult, eErrBinOpResultImplError),
                                            TRTE_FWENUM_MEMBER(EErrBinOpResult, eErrBinOpResultSuccess),
                                            TRTE_FWENUM_MEMBER(EErrBinOpResult, eErrBinOpResultEntryAdded)};
};
static_assert(fwenum::HasUniqueValues<EErrBinOpResult>());

constexpr bool isErrBinOpResultSuccess(EErrBinOpResult r_) noexcept {
    return static_cast<int>(r_) > static_cast<int>(EErrBinOpResult::eErrBinOpResultImplError);
}
constexpr bool isErrBinOpResultFailed(EErrBinOpResult r_) noexcept { return !isErrBinOpResultSuccess(r_); }
constexpr bool isErrBinOpResultDuplicateInsertionError(EErrBinOpResult r_) noexcept {
    return r_ == EErrBinOpResult::eErrBinOpResultDuplicateInsertion;
}

class PcFEBinTable;

// Error state of one task as one owner task sees it: the current entry still
// to be dealt with, a clone of the first fatal entry accepted and, for a bin
// created for a fatal entry, a second clone of it. The bin owns its entries;
// the mutex is its creator's (kept for the bin's life, used while valid).
class PcErrorBin : public AbsSlotsObject {
public:
    using EErrBinOpResult = trte::EErrBinOpResult;

    // A refused entry (reported by code) leaves a cleaned-up, invalid bin.
    PcErrorBin(std::optional<std::int64_t> ownerTID_, std::optional<std::int64_t> binTID_, std::shared_ptr<Mutex> ma_,
               std::shared_ptr<ErrLog> errorEntry_);
    PcErrorBin(const PcErrorBin&) = delete;
    PcErrorBin& operator=(const PcErrorBin&) = delete;
    ~PcErrorBin() override = default;

    // Any thread; plain reads.
    bool isForeignBin() const;
    std::optional<std::int64_t> ownerTaskID() const;
    std::optional<std::int64_t> binTaskID() const;
    // Any thread. None when invalid.
    std::shared_ptr<ErrLog> firstFatalError() const;
    // Any thread. The current entry after releasing a resolved one; none when invalid.
    std::shared_ptr<ErrLog> currentError() const;
    // Any thread. Filing a new current entry; the bin's mutex covers decision and store.
    [[nodiscard]] EErrBinOpResult SetCurrentError(const std::shared_ptr<ErrLog>& errorEntry_, bool bForce_ = false);
    // Any thread. Releases a resolved current entry, forgets an invalid one.
    void ClearCurError();

    // Any thread. Whether an owner may file the entry into a bin of binTID_
    // (none: the entry's task). A refusal is reported by code.
    [[nodiscard]] static bool _IsRegistrableEE(std::optional<std::int64_t> ownerTID_,
                                               const std::shared_ptr<ErrLog>& ee_,
                                               std::optional<std::int64_t> binTID_ = std::nullopt);

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    friend class PcFEBinTable;
    struct Checked {};
    // Entry already found registrable by the caller.
    PcErrorBin(Checked, std::int64_t ownerTID_, std::int64_t binTID_, std::shared_ptr<Mutex> ma_,
               std::shared_ptr<ErrLog> errorEntry_);
    void Init_(std::int64_t ownerTID_, std::int64_t binTID_, std::shared_ptr<ErrLog> errorEntry_);
    EErrBinOpResult SetChecked_(const std::shared_ptr<ErrLog>& errorEntry_, bool bForce_);
    // Caller holds ma_.
    void CheckOnPendingResolution_() const;
    bool isValid_() const { return ht_.load() != kNone; }

    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
    const std::shared_ptr<Mutex> ma_;
    mutable std::shared_ptr<ErrLog> b_;    // current error; guarded by ma_
    std::shared_ptr<ErrLog> f_;            // first fatal clone; guarded by ma_
    std::shared_ptr<ErrLog> p_;            // pending fatal copy; guarded by ma_
    std::atomic<std::int64_t> ht_{kNone};  // holder task ID; kNone: invalid
    std::atomic<std::int64_t> bt_{kNone};  // bin task ID
};

// Foreign fatal-error bins of one owner task, kept in filing order. The
// table owns its bins; the mutex is its creator's.
class PcFEBinTable : public AbsSlotsObject {
public:
    // A missing owner task ID (VFE_00511) or mutex (VFE_00512) leaves a cleaned-up, invalid table.
    PcFEBinTable(std::optional<std::int64_t> ownerTID_, std::shared_ptr<Mutex> ma_);
    PcFEBinTable(const PcFEBinTable&) = delete;
    PcFEBinTable& operator=(const PcFEBinTable&) = delete;
    ~PcFEBinTable() override = default;

    // Any thread.
    bool isEmpty() const { return feeBinTableSize() == 0; }
    std::optional<std::int64_t> ownerTaskID() const;
    std::size_t feeBinTableSize() const;
    // Any thread. Files an entry of another task; a failed result is reported (VFE_00514).
    [[nodiscard]] EErrBinOpResult AddForeginErrorEntry(const std::shared_ptr<ErrLog>& fee_, bool bForce_ = false);
    // Any thread. Pending entries in filing order (fatal ones; with
    // bFatalErrorsOnly_ false also those of a failure-record linkage); none
    // when nothing qualifies. Bins no longer pending are dropped.
    [[nodiscard]] std::optional<std::vector<std::shared_ptr<ErrLog>>> GetAllPending(bool bFatalErrorsOnly_ = true);

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    bool isInvalid_() const { return ht_.load() == kNone; }

    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
    const std::shared_ptr<Mutex> ma_;
    // Bins by task ID, in filing order; none until the first bin. Guarded by ma_.
    std::optional<std::vector<std::pair<std::int64_t, std::shared_ptr<PcErrorBin>>>> t_;
    std::atomic<std::int64_t> ht_{kNone};  // owner task ID; kNone: invalid
};

}  // namespace trte
