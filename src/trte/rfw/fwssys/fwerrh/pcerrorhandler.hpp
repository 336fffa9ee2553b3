#pragma once

// Per-component error handler: the error bins of a task (the own bin for the
// errors of the own task, the table of foreign fatal-error bins, one bin per
// other task with an entry pending) and the handler base that files into them
// and turns them into the execution command a task goes on with. Any thread:
// a bin and the table use their creator's recursive framework mutex; task IDs
// are atomics read without it; the handler's handles sit under a small mutex.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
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
class PcErrorHandler;
class CoreTaskError;
class TaskIdentity;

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
    // Any thread, without the lock: true when no current error is held (then
    // currentError() answers none).
    bool holdsNoError() const { return !bHas_.load(std::memory_order_acquire); }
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
    friend class PcErrorHandler;
    struct Checked {};
    // Entry already found registrable by the caller.
    PcErrorBin(Checked, std::int64_t ownerTID_, std::int64_t binTID_, std::shared_ptr<Mutex> ma_,
               std::shared_ptr<ErrLog> errorEntry_);
    void Init_(std::int64_t ownerTID_, std::int64_t binTID_, std::shared_ptr<ErrLog> errorEntry_);
    EErrBinOpResult SetChecked_(const std::shared_ptr<ErrLog>& errorEntry_, bool bForce_);
    // Caller holds ma_.
    void CheckOnPendingResolution_() const;
    // Caller holds ma_, after each change of b_.
    void MirrorCur_() const { bHas_.store(b_ != nullptr, std::memory_order_release); }
    bool isValid_() const { return ht_.load() != kNone; }

    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
    const std::shared_ptr<Mutex> ma_;
    mutable std::shared_ptr<ErrLog> b_;    // current error; guarded by ma_
    mutable std::atomic<bool> bHas_{false};  // whether b_ is set; stored under ma_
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
    // Any thread, without the lock: true when the table holds no bin.
    bool holdsNoBin() const { return n_.load(std::memory_order_acquire) == 0; }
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
    std::atomic<std::size_t> n_{0};  // the number of bins in t_; stored under ma_
    std::atomic<std::int64_t> ht_{kNone};  // owner task ID; kNone: invalid
};

// Reason passed to the component's error-handler callback.
enum class EPcErrorHandlerCBID : std::int32_t {
    eAbortTaskDueToUnexpectedCall = 3041,
    eProcessFwRootLcFailure = 3052,
    eProcessObservedForeignFatalErrors = 3061,
    eAbortTaskDueToLcFailure = 3071,
};

template <>
struct FwEnumTraits<EPcErrorHandlerCBID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EPcErrorHandlerCBID, eAbortTaskDueToUnexpectedCall),
        TRTE_FWENUM_MEMBER(EPcErrorHandlerCBID, eProcessFwRootLcFailure),
        TRTE_FWENUM_MEMBER(EPcErrorHandlerCBID, eProcessObservedForeignFatalErrors),
        TRTE_FWENUM_MEMBER(EPcErrorHandlerCBID, eAbortTaskDueToLcFailure),
    };
};
static_assert(fwenum::HasUniqueValues<EPcErrorHandlerCBID>());

// Error handler of one task's component (the abstract runnable, the abstract
// core task). The component supplies its identity, error record, run number,
// aborting flag and state view through the virtuals below (neutral answers
// here), sets the handler up once with its own data mutex, files errors from
// any thread and runs error processing. Lock order: the API mutex (the
// component's) before the handler's data mutex; the small handle mutex is a
// leaf, never held while calling out. Processing decides under the API mutex
// and asks or tells the life cycle, and calls the hook, only outside it.
class PcErrorHandler : public LcDelegateClient {
public:
    using FFEList = std::vector<std::shared_ptr<ErrLog>>;

    PcErrorHandler() = default;
    PcErrorHandler(const PcErrorHandler&) = delete;
    PcErrorHandler& operator=(const PcErrorHandler&) = delete;
    ~PcErrorHandler() override = default;

    // --- supplied by the component (neutral answers here) ---
    // Any thread.
    virtual std::shared_ptr<TaskIdentity> taskIdentity() const { return nullptr; }
    // Whether taskIdentity() would give a record now; a component may answer without a share of it.
    virtual bool _pcHasTaskIdentity() const { return taskIdentity() != nullptr; }
    virtual std::shared_ptr<CoreTaskError> taskError() const { return nullptr; }
    virtual std::optional<std::int64_t> xrNumber() const { return std::nullopt; }
    virtual bool isAborting() const { return false; }
    // The component's execution state for the state command; null answers
    // eAbortOrFailed.
    virtual const IAbsRunnableView* _pcExecStateView() const { return nullptr; }
    // Foreign-error listener only: the stored list of foreign fatal errors, or
    // null. Called under the API mutex; processing may empty it in place, so
    // the component guards it with that mutex. Must not call out.
    virtual std::shared_ptr<FFEList> _GetStoredFFEsList() { return nullptr; }
    // Brings the stored entries up to date; called under the API mutex. Must
    // not call out.
    virtual void _UpdateSFFEsPS() {}

    // Called by error processing on its thread after the API mutex is given
    // back, so it may report to the life cycle. Foreign fatal errors are
    // handed over by one processing at a time. The base reports VFE_00487 and
    // aborts.
    virtual EExecutionCmdID _ProcErrorHandlerCallback(EPcErrorHandlerCBID cbID_,
                                                      const std::shared_ptr<ErrLog>& curFE_ = nullptr,
                                                      const std::optional<FFEList>& lstFFE_ = std::nullopt);

    // Any thread. None when not set up; otherwise the identity's
    // foreign-error-listener right, read anew (false without identity).
    std::optional<bool> _isForeignErrorListener() const;
    // Any thread. The own current error; none without one, when not set up,
    // or when its impact comes from a failure-record linkage.
    std::shared_ptr<ErrLog> _curOwnError() const;
    // Any thread. True when the item was filed, was the current error
    // already, or needed no filing (invalid, without error impact). An
    // exception of the filing steps is reported (VFE_00968) and gives false.
    [[nodiscard]] bool _AddError(const std::shared_ptr<LogItem>& euEEntry_);
    // Any thread. The command the component goes on with; holds the API mutex
    // while it collects (stored-list calls included), not for the hook. Abort
    // when not set up. The caller's thread may hand over what it found
    // just before in the same step (its own aborting check passed, the
    // mode check's record): those questions are then not asked again.
    struct StepFacts {
        bool bNotAborting = false;
        LcModeSeen lc;
        // The component's state command as those reads found it, when they
        // tell it (valid, out of cease mode, running: continue).
        std::optional<EExecutionCmdID> stateCmd;
    };
    [[nodiscard]] EExecutionCmdID _ProcErrors(bool bCheckForFEOnly_ = false, const StepFacts* facts_ = nullptr);
    // Any thread. True only when an unhandled wrapped base exception was passed
    // to the log; every other case is false (reported by code unless not set up).
    [[nodiscard]] bool _ProcUnhandledXcp(const std::exception& xcp_);
    // Once, by the component, with its own data mutex. Success shows as
    // _isForeignErrorListener giving a value. A second set-up is refused
    // (VFE_00498) and the first one stays.
    void _SetUpPcEH(const std::shared_ptr<Mutex>& ma_);

protected:
    std::optional<std::string> _ToString() const override;
    // Components end their own clean-up with this one.
    void _CleanUp() override;

private:
    struct Handles_ {
        std::shared_ptr<Mutex> ma;         // API mutex, the component's; null: not set up
        std::shared_ptr<Mutex> md;         // data mutex, with the foreign table only
        std::shared_ptr<PcErrorBin> b;     // own bin
        std::shared_ptr<PcFEBinTable> fb;  // foreign table
    };
    Handles_ Handles() const;
    bool isSetUp_() const;
    std::shared_ptr<TaskIdentity> myTaskIdentity_() const;
    std::string myUniqueName_() const;
    std::optional<std::int64_t> myXRNumber_() const;
    // Caller holds the API mutex h_.ma; the entry's registrability was checked.
    EErrBinOpResult SetOwnErrorEntry_(const Handles_& h_, const std::shared_ptr<ErrLog>& ownErrorEntry_,
                                      bool bForceOperation_ = false);
    // Situation flags of one processing, read before the API mutex.
    struct Situation_ {
        bool bAborting = false, bNoDelegate = false, bNoIdentity = false, bLcFailure = false, bShutdown = false;
        bool bUnexpected() const { return bNoIdentity || bNoDelegate || bAborting || bShutdown; }
    };
    // What a processing decided under the API mutex, carried out after it:
    // a code to report, then the hook to call, else the answer (none: the
    // state command).
    struct Decision_ {
        std::optional<EFwErrorCode> code;
        std::optional<EExecutionCmdID> res;
        std::optional<EPcErrorHandlerCBID> cbID;
        std::shared_ptr<ErrLog> curFE;
        std::optional<FFEList> lstFFE;
        bool bHandOver = false;  // this processing's hand-over is under way
    };
    // What a processing reads before the API mutex, in this order, but the
    // life-cycle failure question: the handles with whether anything is held
    // or filed, then the situation, then the record where it is needed.
    struct Look_ {
        Handles_ h;
        std::shared_ptr<TaskIdentity> ti;
        Situation_ sit;
        bool bNone = false;  // nothing held, nothing filed
        DelegatePtr own;     // the delegate read here, none when the facts' one was used
        // The API mutex was set; h holds it only with something held or filed.
        bool bSetUp = false;
        // The delegate the look asked: its own, else the one facts_ holds.
        const DelegatePtr& Delegate(const StepFacts* facts_) const {
            return own || facts_ == nullptr ? own : facts_->lc.Delegate();
        }
    };
    Look_ Look(const StepFacts* facts_) const;
    EExecutionCmdID UnexpectedCall_(const Situation_& s_);
    // Caller holds the API mutex h_.ma.
    Decision_ ProcErrorsLocked_(const Handles_& h_, const std::shared_ptr<TaskIdentity>& ti_, bool bCheckForFEOnly_);
    void HandOverLocked_(Decision_& d_, std::optional<FFEList> pending_);
    EExecutionCmdID StateCmd_() const;

    mutable HostMutex hm_;
    std::shared_ptr<Mutex> ma_ TRTE_GUARDED_BY(hm_);
    std::shared_ptr<Mutex> md_ TRTE_GUARDED_BY(hm_);
    std::shared_ptr<PcErrorBin> b_ TRTE_GUARDED_BY(hm_);
    std::shared_ptr<PcFEBinTable> fb_ TRTE_GUARDED_BY(hm_);
    // The look's view of the handles, without hm_: stored with them under it
    // (set up last, let go first). The bin and table let go by the clean-up
    // stay in kept_ until the handler's end, for a look that read them before.
    std::atomic<const PcErrorBin*> vb_{nullptr};
    std::atomic<const PcFEBinTable*> vfb_{nullptr};
    std::atomic<bool> bUp_{false};
    Handles_ kept_ TRTE_GUARDED_BY(hm_);
    // A hand-over decided and not yet through the hook; set under the API mutex.
    std::atomic<bool> bHandOver_{false};
};

}  // namespace trte
