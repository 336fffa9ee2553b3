#pragma once

// Life-cycle execution status: the status flags with their queries, the KPI
// identifiers of start-up and shut-down, the locked execution-status history
// and the marker of the components allowed to change its phase flags, the
// set-up failure record, the failure record handed to the application, and
// the process-wide failure record with the life-cycle result report. Any
// thread: the flags are values; the history and the failure record each
// guard their state with one lock of their own.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "tavrinrte/api/ilcfailure.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/deferredstacks.hpp"
#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte {

class LcFailureView;

// Marker of the drivers of the life-cycle execution-status history: only an
// object that is a LcXStatusDriver may add or remove a phase flag. It carries
// no object base of its own: a driver gets its base from its other bases.
class LcXStatusDriver {
public:
    LcXStatusDriver() = default;
    virtual ~LcXStatusDriver() = default;
};

// ---------------------------------------------------------------------------
// Execution-status flags
// ---------------------------------------------------------------------------

// Bits 0..7 transitional phases (a higher bit is a later phase), 8..10 the
// beginnings of join, stop and shut-down, 16..20 passed stages, 28..29 failures.
enum class ELcXStatus : std::uint32_t {
    eIdle = 0,
    ePreConfigPhase = 0x1,
    eConfigPhase = 0x2,
    eSemiBoostPhase = 0x4,
    eFullBoostPhase = 0x8,
    eCustomSetupPhase = 0x10,
    eRuntimePhase = 0x20,
    eMxtAutoStartPhase = 0x40,
    eMxtPostStartPhase = 0x80,
    eJoinPhase = 0x100,
    eStopPhase = 0x200,
    eShutdownPhase = 0x400,
    eSetupPassed = 0x10000,
    eMxtStartPassed = 0x20000,
    eShutdownPassed = 0x40000,
    eStopPassed = 0x80000,
    eJoinPassed = 0x100000,
    eLcSetupFailure = 0x10000000,
    eLcRuntimeFailure = 0x20000000,
};

template <>
struct FwEnumTraits<ELcXStatus> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ELcXStatus, eIdle),
        TRTE_FWENUM_MEMBER(ELcXStatus, ePreConfigPhase),
        TRTE_FWENUM_MEMBER(ELcXStatus, eConfigPhase),
        TRTE_FWENUM_MEMBER(ELcXStatus, eSemiBoostPhase),
        TRTE_FWENUM_MEMBER(ELcXStatus, eFullBoostPhase),
        TRTE_FWENUM_MEMBER(ELcXStatus, eCustomSetupPhase),
        TRTE_FWENUM_MEMBER(ELcXStatus, eRuntimePhase),
        TRTE_FWENUM_MEMBER(ELcXStatus, eMxtAutoStartPhase),
        TRTE_FWENUM_MEMBER(ELcXStatus, eMxtPostStartPhase),
        TRTE_FWENUM_MEMBER(ELcXStatus, eJoinPhase),
        TRTE_FWENUM_MEMBER(ELcXStatus, eStopPhase),
        TRTE_FWENUM_MEMBER(ELcXStatus, eShutdownPhase),
        TRTE_FWENUM_MEMBER(ELcXStatus, eSetupPassed),
        TRTE_FWENUM_MEMBER(ELcXStatus, eMxtStartPassed),
        TRTE_FWENUM_MEMBER(ELcXStatus, eShutdownPassed),
        TRTE_FWENUM_MEMBER(ELcXStatus, eStopPassed),
        TRTE_FWENUM_MEMBER(ELcXStatus, eJoinPassed),
        TRTE_FWENUM_MEMBER(ELcXStatus, eLcSetupFailure),
        TRTE_FWENUM_MEMBER(ELcXStatus, eLcRuntimeFailure),
    };
};
static_assert(fwenum::HasUniqueValues<ELcXStatus>());

// Status tests through EBitMask: the flag is set in the mask (share a bit);
// the mask with the flag added or removed.
namespace lcxstatus {
[[nodiscard]] bool IsLcExecutionStateSet(ELcXStatus eLcESMask_, ELcXStatus eLcESFlag_);
[[nodiscard]] ELcXStatus AddLcExecutionState(ELcXStatus eLcESMask_, ELcXStatus eLcESFlag_);
[[nodiscard]] ELcXStatus RemoveLcExecutionState(ELcXStatus eLcESMask_, ELcXStatus eLcESFlag_);

// Queries of one member: without bExclusively_ its bit is set, with it the
// value equals the member. IsIdle: the value is 0 either way.
[[nodiscard]] bool IsIdle(ELcXStatus v_, bool bExclusively_ = false);
[[nodiscard]] bool IsMxtAutoStartPhase(ELcXStatus v_, bool bExclusively_ = false);
[[nodiscard]] bool IsRuntimePhase(ELcXStatus v_, bool bExclusively_ = false);
[[nodiscard]] bool IsMxtPostStartPhase(ELcXStatus v_, bool bExclusively_ = false);
[[nodiscard]] bool IsSetupPassed(ELcXStatus v_, bool bExclusively_ = false);
[[nodiscard]] bool IsMxtStartPassed(ELcXStatus v_, bool bExclusively_ = false);
[[nodiscard]] bool IsShutdownPassed(ELcXStatus v_, bool bExclusively_ = false);
[[nodiscard]] bool IsStopPassed(ELcXStatus v_, bool bExclusively_ = false);
[[nodiscard]] bool IsJoinPassed(ELcXStatus v_, bool bExclusively_ = false);
[[nodiscard]] bool IsLcSetupFailure(ELcXStatus v_, bool bExclusively_ = false);
[[nodiscard]] bool IsLcRuntimeFailure(ELcXStatus v_, bool bExclusively_ = false);

[[nodiscard]] bool isFailureFree(ELcXStatus v_);
// Exactly one failure flag.
[[nodiscard]] bool isFailureState(ELcXStatus v_);
// Exactly one of the two main-task start phases.
[[nodiscard]] bool isTransitionalMxtStartPhase(ELcXStatus v_);
[[nodiscard]] inline bool hasPassedSetupPhase(ELcXStatus v_) { return IsSetupPassed(v_); }
[[nodiscard]] inline bool hasPassedMxtStartPhase(ELcXStatus v_) { return IsMxtStartPassed(v_); }
[[nodiscard]] inline bool hasPassedShutdownPhase(ELcXStatus v_) { return IsShutdownPassed(v_); }
[[nodiscard]] inline bool hasPassedStopPhase(ELcXStatus v_) { return IsStopPassed(v_); }
[[nodiscard]] inline bool hasPassedJoinPhase(ELcXStatus v_) { return IsJoinPassed(v_); }
[[nodiscard]] inline bool hasLcSetupFailure(ELcXStatus v_) { return IsLcSetupFailure(v_); }
[[nodiscard]] inline bool hasLcRuntimeFailure(ELcXStatus v_) { return IsLcRuntimeFailure(v_); }
}  // namespace lcxstatus

// KPIs of start-up and shut-down; passed as KpiID.
enum class ELcKpiID : std::int32_t {
    eFwStartRequest = 2411,
    eTextDBFirstFetch,
    eTextDBCreate,
    eLcConfigStart,
    eLcLogAPIOperationalStart,
    eLcLogAPIOperationalEnd,
    eLcConfigEnd,
    eLcBoostStart,
    eLcBoostEnd,
    eLcCustomSetupStart,
    eLcCustomSetupEnd,
    eMxtStartStart,
    eMxtStartEnd,
    eMxtStopped,
    eLcShutdownStart,
    eLcShutdownEnd,
    eLogapiCreate,
    eLogapiDestroy,
    eTerminalModeStart,
    eTerminalModeEnd,
    eAutoStopEnabledStart,
    eAutoStopEnabledEnd,
};

template <>
struct FwEnumTraits<ELcKpiID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ELcKpiID, eFwStartRequest),
        TRTE_FWENUM_MEMBER(ELcKpiID, eTextDBFirstFetch),
        TRTE_FWENUM_MEMBER(ELcKpiID, eTextDBCreate),
        TRTE_FWENUM_MEMBER(ELcKpiID, eLcConfigStart),
        TRTE_FWENUM_MEMBER(ELcKpiID, eLcLogAPIOperationalStart),
        TRTE_FWENUM_MEMBER(ELcKpiID, eLcLogAPIOperationalEnd),
        TRTE_FWENUM_MEMBER(ELcKpiID, eLcConfigEnd),
        TRTE_FWENUM_MEMBER(ELcKpiID, eLcBoostStart),
        TRTE_FWENUM_MEMBER(ELcKpiID, eLcBoostEnd),
        TRTE_FWENUM_MEMBER(ELcKpiID, eLcCustomSetupStart),
        TRTE_FWENUM_MEMBER(ELcKpiID, eLcCustomSetupEnd),
        TRTE_FWENUM_MEMBER(ELcKpiID, eMxtStartStart),
        TRTE_FWENUM_MEMBER(ELcKpiID, eMxtStartEnd),
        TRTE_FWENUM_MEMBER(ELcKpiID, eMxtStopped),
        TRTE_FWENUM_MEMBER(ELcKpiID, eLcShutdownStart),
        TRTE_FWENUM_MEMBER(ELcKpiID, eLcShutdownEnd),
        TRTE_FWENUM_MEMBER(ELcKpiID, eLogapiCreate),
        TRTE_FWENUM_MEMBER(ELcKpiID, eLogapiDestroy),
        TRTE_FWENUM_MEMBER(ELcKpiID, eTerminalModeStart),
        TRTE_FWENUM_MEMBER(ELcKpiID, eTerminalModeEnd),
        TRTE_FWENUM_MEMBER(ELcKpiID, eAutoStopEnabledStart),
        TRTE_FWENUM_MEMBER(ELcKpiID, eAutoStopEnabledEnd),
    };
};
static_assert(fwenum::HasUniqueValues<ELcKpiID>());
static_assert(fwenum::ToInt(ELcKpiID::eAutoStopEnabledEnd) == 2432);

// ---------------------------------------------------------------------------
// Execution-status history
// ---------------------------------------------------------------------------

// The history of one framework start, made by the life-cycle manager with
// its owner pass:
//
//   auto h = ProtAbsSlotsObject::Create<LcXStatusHistory>(pass);
//
// Any thread. Every read and write of the mask and the owner's clean-up hold
// the history's lock (isFailureFree reads a mirror stored with the mask); no
// report is made under it.
class LcXStatusHistory : public ProtAbsSlotsObject {
public:
    LcXStatusHistory(CtorKey key_, std::optional<std::int64_t> ppass_);
    ~LcXStatusHistory() override = default;

    bool isValid() const;
    // True on a cleaned-up history. Read without the lock: the answer the
    // locked mask gave at some instant of the call.
    bool isFailureFree() const;
    // The queries below: false on a cleaned-up history.
    bool hasReachedRuntimePhase() const;
    bool hasPassedSetupPhase() const;
    bool hasPassedMxtStartPhase() const;
    bool hasLcSetupFailure() const;
    bool hasLcRuntimeFailure() const;
    bool hasPassedConfigPhase() const;
    bool hasPassedBoostPhase() const;
    bool hasPassedCustomSetupPhase() const;
    // Setup, stop, shut-down and join all passed.
    bool hasPassedTeardownPhase() const;
    bool IsLcExecutionStateSet(ELcXStatus eExecState_) const;

    // A failure flag (exactly one) from any caller; any other value only with
    // a driver, else VFE_00325 / VFE_00326 and no change. The driver is
    // borrowed for the call.
    void _AddExecutionState(ELcXStatus eExecState_, const LcXStatusDriver* lcExecStateDriver_ = nullptr);
    void _RemoveExecutionState(ELcXStatus eExecState_, const LcXStatusDriver* lcExecStateDriver_ = nullptr);
    // Whether the transitional phase has been passed (eRuntimePhase: reached);
    // VFE_00327 and false outside the transitional range.
    bool _HasPassedTransitionalExecutionState(ELcXStatus eExecState_) const;

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUpByOwnerRequest() override;

private:
    static constexpr std::uint32_t kSSATSM = 0xFF;  // transitional phases
    void Change_(ELcXStatus eExecState_, const LcXStatusDriver* drv_, bool bAdd_);
    bool Set_(ELcXStatus f_) const TRTE_REQUIRES(l_);
    bool Transitional_(ELcXStatus eExecState_) const TRTE_REQUIRES(l_);

    // Stores m_ and its failure-free mirror.
    void Store_(std::optional<ELcXStatus> m_new_) TRTE_REQUIRES(l_);

    mutable HostMutex l_;
    std::optional<ELcXStatus> m_ TRTE_GUARDED_BY(l_);  // none: cleaned up
    // isFailureFree() of m_, stored under l_ with it; read without the lock.
    std::atomic<bool> bFree_{true};
};

// ---------------------------------------------------------------------------
// Set-up failure and the failure handed to the application
// ---------------------------------------------------------------------------

// Code of a set-up failure as given: a framework code member, a plain signed
// integer, or none.
using LcSFCodeArg = std::optional<std::variant<std::int64_t, EFwErrorCode>>;

// One life-cycle set-up failure. A plain value; not locked (the failure
// record guards the one it keeps).
class LcSetupFailure {
public:
    // Stored code: the signed value of a usable code, or the member FE_LCSF_999.
    using Code = std::variant<std::int64_t, EFwErrorCode>;

    explicit LcSetupFailure(const LcSFCodeArg& errCode_, const std::optional<std::string>& errMsg_ = std::nullopt);

    bool isValid() const { return c_.has_value(); }
    const std::optional<std::string>& errorMessage() const { return m_; }
    const std::optional<Code>& errorCode() const { return c_; }
    // Signed value of the code (FE_LCSF_999 as its signed value); none when cleared.
    std::optional<std::int64_t> errorCodeValue() const;
    // None when cleared.
    std::optional<std::string> ToString() const;
    // Normalises and stores: an unusable code gives FE_LCSF_999 (reported),
    // none gives "-", a blank text "-" (VFE_00329).
    void _Update(const LcSFCodeArg& errCode_, const std::optional<std::string>& errMsg_ = std::nullopt);
    void _ClearLcFailure();

    // Text form of a code: a member's name, an integer in decimal, "None".
    static std::string CodeText(const LcSFCodeArg& code_);

private:
    friend class LcFailure;
    LcSetupFailure() = default;
    // Stores values normalised already.
    void Set_(Code code_, std::string msg_);

    std::optional<Code> c_;
    std::optional<std::string> m_;
};

// The life-cycle failure handed to the application; immutable.
class LcFailureIFImpl : public tavrinrte::api::ILcFailure {
public:
    LcFailureIFImpl(std::string lcf_, std::optional<std::string> msg_, std::optional<std::int64_t> ec_);
    std::optional<std::string> errorMessage() const override { return m_; }
    std::optional<std::int64_t> errorCode() const override { return c_; }
    std::string ToString() const override { return f_; }

private:
    const std::optional<std::int64_t> c_;
    const std::string f_;
    const std::optional<std::string> m_;
};

// ---------------------------------------------------------------------------
// Process-wide failure record
// ---------------------------------------------------------------------------

// A pushed life-cycle status text: its head and the shared chain of its
// failure records' pieces, each piece made once and linked to the one
// before, so that a push copies the head only. The call stacks left out are
// kept beside each part. Immutable once made; any thread.
class LcStatusText {
public:
    class Piece {
    public:
        Piece(std::shared_ptr<const Piece> before_, std::string piece_, deferredstacks::Marks stacks_);
        Piece(const Piece&) = delete;
        Piece& operator=(const Piece&) = delete;
        // A long chain it alone holds is let go without recursion.
        ~Piece();
        [[nodiscard]] const std::shared_ptr<const Piece>& prev() const { return prev_; }
        [[nodiscard]] const std::string& text() const { return text_; }
        [[nodiscard]] const deferredstacks::Marks& marks() const { return marks_; }
        // Pieces of the chain up to this one.
        [[nodiscard]] std::size_t count() const { return n_; }

    private:
        friend class LcStatusText;
        std::shared_ptr<const Piece> prev_;
        const std::string text_;
        const deferredstacks::Marks marks_;
        const std::size_t n_;
        const std::size_t bytes_;  // of the chain up to this one
    };

    explicit LcStatusText(std::string head_ = {}, deferredstacks::Marks stacks_ = {},
                          std::shared_ptr<const Piece> last_ = nullptr)
        : h_(std::move(head_)), mk_(std::move(stacks_)), t_(std::move(last_)) {}

    // The head, then the pieces in order; the marks of both.
    [[nodiscard]] std::string Text() const;
    [[nodiscard]] deferredstacks::Marks Marks() const;
    // The text with its call stacks put in.
    [[nodiscard]] std::string Resolved() const { return deferredstacks::Resolve(Text(), Marks()); }

private:
    std::string h_;
    deferredstacks::Marks mk_;
    std::shared_ptr<const Piece> t_;
};

// Message of a reported set-up failure: none, a text ID or a text.
using LcSFMsgArg = std::optional<std::variant<std::string, EFwTxtID>>;

// The one failure record of the process: the first set-up failure, or the
// count of run-time failures the life-cycle status reports; with the
// registered execution-status history, the last pushed status text and
// failure view. Static interface; any thread. All state sits under one class
// lock; the history is called with it held (lock order: the life-cycle
// status's lock, this one, the history's); reports are made after it.
class LcFailure {
public:
    LcFailure() = delete;

    [[nodiscard]] static bool IsLcErrorFree();
    // Not the negation of IsLcErrorFree without a history (then false).
    [[nodiscard]] static bool IsLcNotErrorFree();
    [[nodiscard]] static bool IsConfigPhasePassed();
    [[nodiscard]] static bool IsSetupPhasePassed();
    // Text form of the record; empty without one.
    [[nodiscard]] static std::string AsStr();
    // Records the first set-up failure; later ones are dropped, or replace
    // code and message with bForce_; refused (VFE_00337) while a run-time
    // failure is recorded.
    static void CheckSetLcSetupFailure(const LcSFCodeArg& errCode_, const LcSFMsgArg& errMsg_ = std::nullopt,
                                       bool bForce_ = false);
    // Gives the set-up failure recorded without a message (the default text)
    // the reason found since; one recorded with a message keeps it.
    static void _GiveSetupFailureReason(const std::string& reason_);

    // A new record for the application, or null without a failure.
    [[nodiscard]] static std::shared_ptr<tavrinrte::api::ILcFailure> _GetLcFailure();
    // Prints the life-cycle result once per life cycle (again when forced).
    static void _PrintLcResult(bool bForcePrint_ = false);
    static void _ClearInstance();
    // The start of a new life cycle: what the one before left is dropped (the
    // record, the pushed status text and failure view, the printed flag of
    // the result) and its history is cleaned up and no longer registered.
    static void _ClearEarlierLifeCycle();
    [[nodiscard]] static std::shared_ptr<LcFailureView> _GetCurrentLcFRC();
    [[nodiscard]] static std::optional<std::string> _GetCurrentLcStatus();
    // The push of the life-cycle status; the only way run-time failures arrive.
    // stacks_: the call stacks left out of the status text, put in where it is read.
    static void _SetCurrentLcStatus(const std::optional<std::string>& curLcStatus_,
                                    const std::shared_ptr<LcFailureView>& lcFRC_, std::int64_t numFRC_ = 0,
                                    deferredstacks::Marks stacks_ = {});
    static void _SetCurrentLcStatus(std::optional<LcStatusText> curLcStatus_,
                                    const std::shared_ptr<LcFailureView>& lcFRC_, std::int64_t numFRC_);
    [[nodiscard]] static std::shared_ptr<LcXStatusHistory> _GetLcXStatusHistory();
    // Null is ignored.
    static void _SetLcXStatusHistory(const std::shared_ptr<LcXStatusHistory>& eExecStateHistory_);
    // Inject: the silent framework log level.
    static void _DepInjection(EDepInjCmd dinjCmd_, bool bSM_);

    // Test fixtures only: back to the state at process start (no record, no
    // history, nothing pushed, both flags off).
    static void _ResetForTests();
};

}  // namespace trte
