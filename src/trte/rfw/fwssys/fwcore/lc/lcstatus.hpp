#pragma once

// Life-cycle status: the status flags with their mask operations, the
// transition requests, the failure records and their list, and the status
// object of the process (made and cleaned up by its owner, the warden) with
// its queries, failure views, transition engine and text form. Any thread:
// the flags and requests are values; the status guards its mask and its
// records with one re-entrant lock, which lives as long as the object, and
// answers fixed values once cleaned up.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/deferredstacks.hpp"

namespace trte {

class AbsCoreTask;
class FatalLog;

// ---------------------------------------------------------------------------
// Status flags
// ---------------------------------------------------------------------------

// Started bits 0..7, stopped bits 8..15 in reverse component order, failed
// bits 16..23: every failed bit lies above every started and stopped bit.
enum class ELcStatusFlag : std::uint32_t {
    ebfIdle = 0,
    ebfLcStarted = 1u << 0,
    ebfTMgrStarted = 1u << 1,
    ebfFwCompStarted = 1u << 2,
    ebfFwRootStarted = 1u << 3,
    ebfUThreadStarted = 1u << 4,
    ebfXTaskStarted = 1u << 5,
    ebfMainXTaskStarted = 1u << 6,
    ebfMiscCompStarted = 1u << 7,
    ebfMiscCompStopped = 1u << 8,
    ebfMainXTaskStopped = 1u << 9,
    ebfXTaskStopped = 1u << 10,
    ebfUThreadStopped = 1u << 11,
    ebfFwRootStopped = 1u << 12,
    ebfFwCompStopped = 1u << 13,
    ebfTMgrStopped = 1u << 14,
    ebfLcStopped = 1u << 15,
    ebfLcFailed = 1u << 16,
    ebfTMgrFailed = 1u << 17,
    ebfFwCompFailed = 1u << 18,
    ebfFwRootFailed = 1u << 19,
    ebfUThreadFailed = 1u << 20,
    ebfXTaskFailed = 1u << 21,
    ebfMainXTaskFailed = 1u << 22,
    ebfMiscCompFailed = 1u << 23,
};

template <>
struct FwEnumTraits<ELcStatusFlag> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfIdle),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfLcStarted),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfTMgrStarted),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfFwCompStarted),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfFwRootStarted),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfUThreadStarted),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfXTaskStarted),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfMainXTaskStarted),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfMiscCompStarted),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfMiscCompStopped),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfMainXTaskStopped),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfXTaskStopped),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfUThreadStopped),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfFwRootStopped),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfFwCompStopped),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfTMgrStopped),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfLcStopped),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfLcFailed),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfTMgrFailed),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfFwCompFailed),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfFwRootFailed),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfUThreadFailed),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfXTaskFailed),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfMainXTaskFailed),
        TRTE_FWENUM_MEMBER(ELcStatusFlag, ebfMiscCompFailed),
    };
};
static_assert(fwenum::HasUniqueValues<ELcStatusFlag>());
static_assert(FwFlagEnumeration<ELcStatusFlag>);

// Mask operations: masks are values, Add and Remove return the new mask; a
// flag that combines bits counts as set when any one of them is set. Pure.
namespace lcstatusflag {
[[nodiscard]] bool IsLcIdle(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsLcStarted(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsTMgrStarted(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsFwRootStarted(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsMainXTaskStarted(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsLcStopped(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsTMgrStopped(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsFwRootStopped(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsMainXTaskStopped(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsLcFailed(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsTMgrFailed(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsFwCompFailed(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsFwRootFailed(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsUThreadFailed(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsXTaskFailed(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsMainXTaskFailed(ELcStatusFlag eLcBitMask_);
[[nodiscard]] bool IsMiscCompFailed(ELcStatusFlag eLcBitMask_);
[[nodiscard]] ELcStatusFlag LcDefaultMask();
[[nodiscard]] ELcStatusFlag AddLcBitFlag(ELcStatusFlag eLcBitMask_, ELcStatusFlag eLcBitFlag_);
[[nodiscard]] ELcStatusFlag RemoveLcBitFlag(ELcStatusFlag eLcBitMask_, ELcStatusFlag eLcBitFlag_);
[[nodiscard]] bool IsLcBitFlagSet(ELcStatusFlag eLcBitMask_, ELcStatusFlag eLcBitFlag_);
// The mask is 0 or exactly one member's bit (the members walked in order).
[[nodiscard]] bool IsLcBitMaskExclusive(ELcStatusFlag eLcBitMask_);
// A comparison: the mask is at least ebfLcFailed.
[[nodiscard]] bool IsAnyFailedBitFlagSet(ELcStatusFlag eLcBitMask_);
// The decimal number of the value.
[[nodiscard]] std::string ToString(ELcStatusFlag eLcBitMask_);
}  // namespace lcstatusflag

// ---------------------------------------------------------------------------
// Transition requests
// ---------------------------------------------------------------------------

// Per component group with head H: failed = H, started = -H, stopped = -H - 1.
enum class ELcStatusTransReq : std::int32_t {
    eLcFailed = static_cast<std::int32_t>(ELcCompID::eLcMngr),
    eLcStarted = -eLcFailed,
    eLcStopped = eLcStarted - 1,
    eTMgrFailed = static_cast<std::int32_t>(ELcCompID::eTMgr),
    eTMgrStarted = -eTMgrFailed,
    eTMgrStopped = eTMgrStarted - 1,
    eFwSrvFailed = static_cast<std::int32_t>(ELcCompID::eFwSrv),
    eFwSrvStarted = -eFwSrvFailed,
    eFwSrvStopped = eFwSrvStarted - 1,
    eXTaskFailed = static_cast<std::int32_t>(ELcCompID::eXTask),
    eXTaskStarted = -eXTaskFailed,
    eXTaskStopped = eXTaskStarted - 1,
    eMiscCompFailed = static_cast<std::int32_t>(ELcCompID::eMiscComp),
    eMiscCompStarted = -eMiscCompFailed,
    eMiscCompStopped = eMiscCompStarted - 1,
};

template <>
struct FwEnumTraits<ELcStatusTransReq> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ELcStatusTransReq, eLcFailed),       TRTE_FWENUM_MEMBER(ELcStatusTransReq, eLcStarted),
        TRTE_FWENUM_MEMBER(ELcStatusTransReq, eLcStopped),      TRTE_FWENUM_MEMBER(ELcStatusTransReq, eTMgrFailed),
        TRTE_FWENUM_MEMBER(ELcStatusTransReq, eTMgrStarted),    TRTE_FWENUM_MEMBER(ELcStatusTransReq, eTMgrStopped),
        TRTE_FWENUM_MEMBER(ELcStatusTransReq, eFwSrvFailed),    TRTE_FWENUM_MEMBER(ELcStatusTransReq, eFwSrvStarted),
        TRTE_FWENUM_MEMBER(ELcStatusTransReq, eFwSrvStopped),   TRTE_FWENUM_MEMBER(ELcStatusTransReq, eXTaskFailed),
        TRTE_FWENUM_MEMBER(ELcStatusTransReq, eXTaskStarted),   TRTE_FWENUM_MEMBER(ELcStatusTransReq, eXTaskStopped),
        TRTE_FWENUM_MEMBER(ELcStatusTransReq, eMiscCompFailed), TRTE_FWENUM_MEMBER(ELcStatusTransReq, eMiscCompStarted),
        TRTE_FWENUM_MEMBER(ELcStatusTransReq, eMiscCompStopped),
    };
};
static_assert(fwenum::HasUniqueValues<ELcStatusTransReq>());

namespace lcstatus_detail {
constexpr bool FitsHead(ELcCompID h_, ELcStatusTransReq f_, ELcStatusTransReq st_, ELcStatusTransReq sp_) {
    const auto v = fwenum::ToInt(h_);
    return fwenum::ToInt(f_) == v && fwenum::ToInt(st_) == -v && fwenum::ToInt(sp_) == -v - 1;
}
}  // namespace lcstatus_detail
static_assert(lcstatus_detail::FitsHead(ELcCompID::eLcMngr, ELcStatusTransReq::eLcFailed,
                                        ELcStatusTransReq::eLcStarted, ELcStatusTransReq::eLcStopped));
static_assert(lcstatus_detail::FitsHead(ELcCompID::eTMgr, ELcStatusTransReq::eTMgrFailed,
                                        ELcStatusTransReq::eTMgrStarted, ELcStatusTransReq::eTMgrStopped));
static_assert(lcstatus_detail::FitsHead(ELcCompID::eFwSrv, ELcStatusTransReq::eFwSrvFailed,
                                        ELcStatusTransReq::eFwSrvStarted, ELcStatusTransReq::eFwSrvStopped));
static_assert(lcstatus_detail::FitsHead(ELcCompID::eXTask, ELcStatusTransReq::eXTaskFailed,
                                        ELcStatusTransReq::eXTaskStarted, ELcStatusTransReq::eXTaskStopped));
static_assert(lcstatus_detail::FitsHead(ELcCompID::eMiscComp, ELcStatusTransReq::eMiscCompFailed,
                                        ELcStatusTransReq::eMiscCompStarted, ELcStatusTransReq::eMiscCompStopped));

// The kind, read off the value: exactly one of the three is true for a member.
constexpr bool isStartTransitionRequest(ELcStatusTransReq r_) {
    return fwenum::ToInt(r_) > 0 && fwenum::ToInt(r_) % 10 == 1;
}
constexpr bool isStopTransitionRequest(ELcStatusTransReq r_) {
    return fwenum::ToInt(r_) > 0 && fwenum::ToInt(r_) % 10 == 0;
}
constexpr bool isFailureTransitionRequest(ELcStatusTransReq r_) { return fwenum::ToInt(r_) < 0; }

// Display name of the request, fetched from the text table on every call.
std::string compactName(ELcStatusTransReq r_);

// The request of the component's group: true start, false stop, none
// failure; none for a value that is no component ID.
[[nodiscard]] std::optional<ELcStatusTransReq> ConvertFromLcCompID(ELcCompID lcCID_,
                                                                   std::optional<bool> bStartStopFailFlag_);

// ---------------------------------------------------------------------------
// Failure records
// ---------------------------------------------------------------------------

class FrcRecMgr;

// The failure of one component: a failure view without fields of its own.
// Made only by the list; reached only under the status lock.
class FrcRecord : public LcFailureView {
public:
    // None once cleaned up (or without a host thread UID); built from the
    // component's name and the thread UID without signed overflow.
    [[nodiscard]] std::optional<std::size_t> hash() const;
    // The record's component is cid_ and its host thread is the task's (a
    // valid one) or, without a task, the calling thread. With a task, a
    // record a plain host thread made on the task's host thread first takes
    // the task as its reporter. Borrowed for the call.
    [[nodiscard]] bool _IsMatching(ELcCompID lcCID_, const AbsCoreTask* atask_ = nullptr);
    // A new view the caller owns; the record stays as it is.
    [[nodiscard]] std::unique_ptr<LcFailureView> _CloneFrcView() const;

private:
    friend class FrcRecMgr;
    struct Key {};
    static std::size_t GetHash_(ELcCompID lcCID_, std::int64_t tuid_);
    // The record's text for the list, made on the first call with its call
    // stacks left out as marks (marks_). Under the status lock, as the list is.
    const std::string& ListText_() const;

    // Dropped where the record takes the task's name and UID, the only change
    // of its clone while listed.
    mutable std::optional<std::string> text_;
    mutable deferredstacks::Marks marks_;

public:
    // The reporter: a valid core task, a valid framework thread or, without a
    // usable task, the calling host thread. ferr_ is cloned.
    FrcRecord(Key, ELcCompID lcCID_, const std::shared_ptr<FatalLog>& ferr_, const AbsCoreTask* atask_);
};

// The ordered failure records of one status. No lock of its own: used under
// the status lock only.
class FrcRecMgr {
public:
    FrcRecMgr() = default;
    FrcRecMgr(const FrcRecMgr&) = delete;
    FrcRecMgr& operator=(const FrcRecMgr&) = delete;

    [[nodiscard]] std::size_t size() const { return ar_ ? ar_->size() : 0; }
    // The stored first record itself, or null.
    [[nodiscard]] FrcRecord* firstFrcRecord() const { return ar_ && !ar_->empty() ? ar_->front().get() : nullptr; }
    // The last matching record (the records of the thread asked for), or null. A value that
    // is no component ID hands eLogMsg_LcStatusImpl_TID_001 to the refusal report.
    [[nodiscard]] FrcRecord* FindFrcRecord(ELcCompID cid_, const AbsCoreTask* atask_ = nullptr);
    // False when refused: no component ID or an entry that is no clone
    // (VFE_00408 and the refusal report), an entry of a task without a task
    // given (VFE_00409).
    [[nodiscard]] bool AddFrcRecord(ELcCompID cid_, const std::shared_ptr<FatalLog>& ferr_,
                                    const AbsCoreTask* atask_ = nullptr);
    // Takes the last record out again and cleans it up.
    void _DropLastFrcRecord();
    // None without records. Its call stacks go to the scope open on this
    // thread as marks, or are put in where none is open.
    [[nodiscard]] std::optional<std::string> ToString() const;
    // The list's text as the chain of the first n_ records' pieces (null
    // without records): each piece is made once and kept for the next
    // status text, made anew only from a record whose text changed.
    [[nodiscard]] std::shared_ptr<const LcStatusText::Piece> Pieces(std::size_t n_ = SIZE_MAX) const;
    void CleanUp();

private:
    std::optional<std::vector<std::unique_ptr<FrcRecord>>> ar_;  // none before the first add and after clean-up
    std::unordered_map<std::int64_t, std::vector<std::size_t>> byThread_;  // positions in ar_ by host thread UID
    mutable std::shared_ptr<const LcStatusText::Piece> tail_;              // pieces made so far
    mutable std::size_t fresh_ = 0;  // leading pieces of tail_ still the records' texts
};

// ---------------------------------------------------------------------------
// Status object
// ---------------------------------------------------------------------------

// The immutable record of one transition request after its pre-check.
class TransReqPreCheckResult {
public:
    TransReqPreCheckResult(LcTask absTask_, std::shared_ptr<FatalLog> fatalError_, ELcStatusTransReq lcTrans_,
                           ELcCompID lcCompID_, std::string paramsStr_, std::function<std::string()> paramsCurStateStr_,
                           ELcStatusFlag ebfRequest_, ELcStatusFlag ebfCpFailed_, ELcStatusFlag ebfCpStopped_,
                           std::optional<ELcStatusFlag> ebfRequestInv_, bool bStopSeeded_, bool bFailSeeded_,
                           bool bRequestSeeded_);

    ELcStatusTransReq lcTrans() const { return lt_; }
    ELcCompID lcCompID() const { return cid_; }
    const std::shared_ptr<FatalLog>& fatalError() const { return fe_; }
    const LcTask& absTask() const { return at_; }
    const std::string& paramsStr() const { return ps_; }
    // The parameters with the status as the check found it, for a refusal's
    // text: made on each read, which only a refusal makes.
    std::string paramsCurStateStr() const { return pcs_ ? pcs_() : ps_; }
    ELcStatusFlag ebfRequest() const { return rq_; }
    std::optional<ELcStatusFlag> ebfRequestInv() const { return rqi_; }
    ELcStatusFlag ebfCpStopped() const { return csp_; }
    ELcStatusFlag ebfCpFailed() const { return cfl_; }
    bool bRequestSeeded() const { return brs_; }
    // The component's failed bit is set.
    bool bStopSeeded() const { return bss_; }
    // The component's stopped bit is set.
    bool bFailSeeded() const { return bfs_; }

private:
    const LcTask at_;
    const std::shared_ptr<FatalLog> fe_;
    const ELcStatusTransReq lt_;
    const ELcCompID cid_;
    const std::string ps_;
    const std::function<std::string()> pcs_;
    const ELcStatusFlag rq_;
    const ELcStatusFlag cfl_;
    const ELcStatusFlag csp_;
    const std::optional<ELcStatusFlag> rqi_;
    const bool bss_;
    const bool bfs_;
    const bool brs_;
};

// The life-cycle status, made by its owner with its pass:
//
//   auto st = ProtAbsSlotsObject::Create<LcStatus>(pass);
//   st->CleanUpByOwnerRequest(pass);
//
// Any thread: every member. A query tests validity without the lock, then
// reads under the status lock; a cleaned-up status answers the fixed values
// without taking it. A transition holds the lock for the whole request and
// reports by code only; lock order: the status lock, then the process-wide
// failure record's lock.
class LcStatus : public ILcStatus {
public:
    LcStatus(CtorKey key_, std::optional<std::int64_t> ppass_);
    ~LcStatus() override;

    bool isLcOperable() const override;
    bool isLcCoreOperable() const override;
    bool isLcStarted() const override;
    bool isTaskManagerStarted() const override;
    bool isFwRootStarted() const override;
    bool isMainXTaskStarted() const override;
    bool isLcStopped() const override;
    bool isTaskManagerStopped() const override;
    bool isFwRootStopped() const override;
    bool isMainXTaskStopped() const override;

    bool isLcFailed() const override;
    bool isTaskManagerFailed() const override;
    bool isFwCompFailed() const override;
    bool isFwRootFailed() const override;
    bool isUThreadFailed() const;
    bool isXTaskFailed() const override;
    bool isMainXTaskFailed() const override;
    bool isMiscCompFailed() const override;
    // The mask is exactly ebfLcStarted.
    bool isLcStartedExclusive() const;
    bool hasLcAnyFailureState() const override;
    // A new view of the first failure record, or null.
    LcFailureViewPtr lcFailureView() const override;
    // A record of the component reported on the task's host thread (a valid
    // task) or, without a task, on the calling thread. May complete a record
    // with the task as its reporter.
    bool HasLcCompFRC(ELcCompID lcCID_, const LcTask& atask_ = nullptr) const override;
    LcFailureViewPtr GetLcCompFrcView(ELcCompID lcCID_, const LcTask& atask_ = nullptr) const override;
    bool _isLcIdle() const;

    // The refusal report: in VSystemExit mode throws VSystemExit carrying the
    // text; otherwise reports VFE_00413 by code (the text is not shown).
    static void _RaiseException(const std::string& xcpMsg_);

    // One start (true), stop (false) or failure (none) report. False when
    // refused (reported as the refusal report says) or once cleaned up.
    bool _SetLcStatus(ELcCompID lcCID_, std::optional<bool> bStartStopFailFlag_,
                      std::shared_ptr<FatalLog> frcError_ = nullptr, std::shared_ptr<AbsCoreTask> atask_ = nullptr);

    // The text form; none once cleaned up. The compact form leaves the records
    // out while no failure state is set.
    std::optional<std::string> _ToString(bool bCompact_) const;
    // The text with the first maxRecs_ records, for a push; none once cleaned up.
    std::optional<LcStatusText> _Text(bool bCompact_, std::size_t maxRecs_ = SIZE_MAX) const;
    std::optional<std::string> _ToString() const override { return _ToString(false); }

protected:
    // The arguments of one request.
    struct Req_ {
        ELcCompID lcCID_;
        std::optional<bool> bStartStopFailFlag_;
        std::shared_ptr<FatalLog> frcError_;
        LcTask atask_;
    };

    // Pre-check and its mappings (the caller holds the status lock): request
    // and inverse bit, failed bit, stopped bit; none after a refusal report.
    std::pair<std::optional<ELcStatusFlag>, std::optional<ELcStatusFlag>> RequestBits_(const Req_& req_,
                                                                                  ELcStatusTransReq lcSTReq_) const;
    std::optional<ELcStatusFlag> FailedBit_(const Req_& req_, ELcStatusTransReq lcSTReq_) const;
    std::optional<ELcStatusFlag> StoppedBit_(const Req_& req_, ELcStatusTransReq lcSTReq_) const;
    // The pre-check of one request: its checks, transition and bits, or none
    // after a refusal report.
    std::optional<TransReqPreCheckResult> HelperD_(const Req_& req_) const;

    void _CleanUpByOwnerRequest() override;

private:
    bool IsInvalid_() const { return !bValid_.load(std::memory_order_acquire); }
    // The test on the mask under the lock, or inv_ when cleaned up.
    template <class F>
    bool Query_(bool inv_, F&& test_) const;

    EExecutionCmdID CheckRuleViolation_LcAlreadyStopped_(const TransReqPreCheckResult& pcr_) const;
    EExecutionCmdID CheckRuleViolation_StartTransition_(const TransReqPreCheckResult& pcr_) const;
    EExecutionCmdID CheckRuleViolation_StopTransition_(const TransReqPreCheckResult& pcr_) const;
    EExecutionCmdID CheckRuleViolation_UnsupportStartStopTransition_(const TransReqPreCheckResult& pcr_) const;
    EExecutionCmdID CheckRuleViolation_ResetSameTransition_(const TransReqPreCheckResult& pcr_) const;
    // Apply step and pipeline (the lock held). tmpClone_: a clone made here,
    // to be cleaned up by the caller after the lock.
    bool ApplyRestoringOnThrow_(const TransReqPreCheckResult& pcr_, std::shared_ptr<FatalLog>& tmpClone_);
    bool Apply_(const TransReqPreCheckResult& pcr_, ELcStatusFlag saved_, std::shared_ptr<FatalLog>& tmpClone_);
    bool CheckRulesAndApply_(const Req_& req_, std::shared_ptr<FatalLog>& tmpClone_);
    // The view of the first record as last pushed, made anew when the
    // request made the first record (the lock held).
    LcFailureViewPtr FirstView_(bool bFirstAdded_);

    // Re-entrant: queries nest inside a request and inside each other.
    mutable std::recursive_mutex l_;
    std::optional<ELcStatusFlag> m_;  // guarded by l_; none: cleaned up
    mutable FrcRecMgr rm_;            // guarded by l_ (a search may complete a record)
    LcFailureViewPtr pv_;             // guarded by l_: the first record's view last pushed
    std::atomic<bool> bValid_{true};  // mirror of m_ for the lock-free test
};

}  // namespace trte
