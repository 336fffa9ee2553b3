#pragma once

// Task configuration: the configuration record (flags, alias name, run-phase
// frequency and maximum processing time) with its rules, and the task
// configuration behind the API over one record.
//
// Neither takes a lock. One thread at a time may use a configuration until it
// is frozen; a frozen configuration is read-only and reaches other threads
// only through the creation of its task. Refused writes never throw: a frozen
// configuration logs UE_00185 and stays as it is; a value or combination that
// breaks a rule logs its user error and leaves the configuration invalid for
// good; an invalid configuration ignores writes silently and answers false,
// none or -1 (run-phase frequency).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

// The configuration record. Held by one XTaskConfImpl; copies are made by
// _Clone only.
class XTaskCfgBase {
public:
    enum class ETaskPrfFlag : std::uint32_t {
        bfNone = 0,
        bfFrozen = 1,
        bfDFreq = 2,  // the run-phase frequency is still the default
        bfMainXT = 4,
        bfSyncTask = 8,
        bfRunPhase = 16,
        bfIntqueue = 32,  // never set
        bfExtQueue = 64,
        bfSetupPhase = 128,
        bfPrivileged = 256,
        bfTeardownPhase = 512,
        bfBlockingExtQueue = 1024,
    };

    // The mask with the flag added or removed; the mask passed in is a value.
    [[nodiscard]] static ETaskPrfFlag AddTaskPrfFlag(ETaskPrfFlag tprfBM_, ETaskPrfFlag tprfBF_);
    [[nodiscard]] static ETaskPrfFlag RemoveTaskPrfFlag(ETaskPrfFlag tprfBM_, ETaskPrfFlag tprfBF_);
    static bool IsTaskPrfFlagSet(ETaskPrfFlag tprfBM_, ETaskPrfFlag tprfBF_);

    // Valid and not frozen: run phase on, default frequency 100 ms, maximum
    // processing time 50 ms, no alias name.
    XTaskCfgBase();

    bool _isValid() const { return bm_.has_value(); }
    bool _isFrozen() const;
    bool _isMainTask() const;

    bool _isPrivilegedTask() const;
    void _SetIsPrivilegedTask(bool bPrivileged_);
    bool _isSyncTask() const;
    // A synchronous task cannot have a blocking external queue (UE_00179);
    // with the default frequency it gets a single-cycle run phase.
    void _SetIsSyncTask(bool bSyncTask_);
    // As stored, also on an invalid record (then none).
    const std::optional<std::string>& _aliasName() const { return an_; }
    // Stored when it is a valid alias name, else refused (UE_00267); none is refused too.
    void _SetAliasName(const std::optional<std::string>& aliasName_);
    bool _isRunPhaseEnabled() const;
    void _SetIsRunPhaseEnabled(bool bEnableRun_);
    bool _isSetupPhaseEnabled() const;
    void _SetIsSetupPhaseEnabled(bool bEnableSetup_);
    bool _isTeardownPhaseEnabled() const;
    void _SetIsTeardownPhaseEnabled(bool bEnableTeardown_);

    bool _isInternalQueueEnabled() const { return false; }
    bool _isExternalQueueEnabled() const;
    // Both queue setters invalidate the record while messaging is disabled.
    // Turning the queue off also turns blocking off and the run phase on.
    void _SetIsExternalQueueEnabled(bool bExternalQueue_);
    bool _isExternalQueueBlocking() const;
    // On: turns the external queue on, the run phase off and a frequency of 0
    // into the default. Off: turns the run phase on.
    void _SetIsExternalQueueBlocking(bool bBlockingExtQueue_);
    bool _isSingleCycleRunPhase() const;

    // -1 on an invalid record.
    std::int64_t _runPhaseFrequencyMS() const;
    // Integers are milliseconds, booleans 1 or 0, floats seconds (times 1000,
    // truncated toward zero). Anything else, and a float without a millisecond
    // value in range (not a number, infinite, too large), is refused as not an
    // integer (UE_00181), a negative value with UE_00182. A frequency of 0 is
    // ignored while the external queue is blocking.
    void _SetRunPhaseFrequencyMS(const Value& runPhaseFreqMS_);
    // As stored, without a validity test (none once cleaned up).
    const std::optional<std::int64_t>& _runPhaseMaxProcessingTimeMS() const { return mpt_; }
    // Converted as the frequency; refused as not an integer (UE_00183) or
    // below 1 ms (UE_00184).
    void _SetRunPhaseMaxProcessingTimeMS(const Value& runPhaseMPTMS_);

    static constexpr std::int64_t _GetDefaultRunPhaseFreqMS() { return DEFAULT_CYCLIC_RPTS_MS_; }
    static constexpr std::int64_t _GetDefaultRunPhaseMaxProcTimeMS() { return DEFAULT_CYCLIC_MPTS_MS_; }

    // A new record with the same settings (main-task flag excepted), frozen
    // when this one is; the defaults when this one is invalid.
    [[nodiscard]] XTaskCfgBase _Clone() const;
    // Takes the settings of rhs_ through this record's setters (main-task flag
    // excepted; the external-queue settings only while messaging is enabled;
    // a source without alias name leaves the alias name alone). bMainXT_, when
    // given, sets the main-task flag before a frozen source freezes this
    // record. False, changing nothing, for a null, invalid or refused source.
    bool _AssignProfile(const ITaskConfig* rhs_, std::optional<bool> bMainXT_ = std::nullopt);
    // Freezes for good. With bCheckMM_ a run phase that does not fit the
    // external queue is warned about first.
    void _Freeze(bool bCheckMM_ = true);
    // Heading and one line per setting (three fewer while messaging is disabled).
    std::string _ToString() const;
    void _SetMainXTask(bool bMainXT_);
    // Makes the record invalid for good.
    void _CleanUp();
    // True while the record may change; false when invalid, and when frozen
    // after logging UE_00185.
    bool _CheckFreezeState() const;

private:
    friend struct XTaskCfgBaseTestAccess;

    static constexpr std::int64_t DEFAULT_CYCLIC_MPTS_MS_ = 50;
    static constexpr std::int64_t DEFAULT_CYCLIC_RPTS_MS_ = 100;

    bool IsSet_(ETaskPrfFlag flag_) const;
    void SetFlag_(ETaskPrfFlag flag_, bool bOn_);
    bool isDefaultRunFreq_() const { return IsSet_(ETaskPrfFlag::bfDFreq); }
    // The messaging check of the queue setters: true (the record cleaned up)
    // while messaging is disabled.
    bool RefusedForDisabledMessaging_();

    std::optional<ETaskPrfFlag> bm_;  // none: invalid
    std::optional<std::string> an_;
    std::optional<std::int64_t> mpt_;
    std::optional<std::int64_t> f_;
};

template <>
struct FwEnumTraits<XTaskCfgBase::ETaskPrfFlag> {
    using E = XTaskCfgBase::ETaskPrfFlag;
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(E, bfNone),          TRTE_FWENUM_MEMBER(E, bfFrozen),
        TRTE_FWENUM_MEMBER(E, bfDFreq),         TRTE_FWENUM_MEMBER(E, bfMainXT),
        TRTE_FWENUM_MEMBER(E, bfSyncTask),      TRTE_FWENUM_MEMBER(E, bfRunPhase),
        TRTE_FWENUM_MEMBER(E, bfIntqueue),      TRTE_FWENUM_MEMBER(E, bfExtQueue),
        TRTE_FWENUM_MEMBER(E, bfSetupPhase),    TRTE_FWENUM_MEMBER(E, bfPrivileged),
        TRTE_FWENUM_MEMBER(E, bfTeardownPhase), TRTE_FWENUM_MEMBER(E, bfBlockingExtQueue),
    };
};
static_assert(fwenum::HasUniqueValues<XTaskCfgBase::ETaskPrfFlag>());

// Name without the "bf" prefix ("bfMainXT" -> "MainXT"; a combination
// "DFreq|bfRunPhase"). Throws std::invalid_argument for a value without a name.
std::string compactName(XTaskCfgBase::ETaskPrfFlag e_);

// The task configuration behind the API: forwards to its one record.
class XTaskConfImpl : public ITaskConfig {
public:
    XTaskConfImpl();
    XTaskConfImpl(const XTaskConfImpl&) = delete;
    XTaskConfImpl& operator=(const XTaskConfImpl&) = delete;
    ~XTaskConfImpl() override;

    // ToString(), or the empty text where that is none.
    std::string Str() const override;

    bool isValid() const override { return b_._isValid(); }
    bool isFrozen() const override { return b_._isFrozen(); }
    bool isMainTask() const override { return b_._isMainTask(); }
    bool isPrivilegedTask() const override { return b_._isPrivilegedTask(); }
    void SetIsPrivilegedTask(bool vv_) override { b_._SetIsPrivilegedTask(vv_); }
    bool isSyncTask() const override { return b_._isSyncTask(); }
    void SetIsSyncTask(bool vv_) override { b_._SetIsSyncTask(vv_); }
    std::optional<std::string> aliasName() const override { return b_._aliasName(); }
    void SetAliasName(const std::optional<std::string>& vv_) override { b_._SetAliasName(vv_); }
    bool isRunPhaseEnabled() const override { return b_._isRunPhaseEnabled(); }
    bool isSetupPhaseEnabled() const override { return b_._isSetupPhaseEnabled(); }
    void SetIsSetupPhaseEnabled(bool vv_) override { b_._SetIsSetupPhaseEnabled(vv_); }
    bool isTeardownPhaseEnabled() const override { return b_._isTeardownPhaseEnabled(); }
    void SetIsTeardownPhaseEnabled(bool vv_) override { b_._SetIsTeardownPhaseEnabled(vv_); }
    bool isInternalQueueEnabled() const override { return b_._isInternalQueueEnabled(); }
    bool isExternalQueueEnabled() const override { return b_._isExternalQueueEnabled(); }
    void SetIsExternalQueueEnabled(bool vv_) override { b_._SetIsExternalQueueEnabled(vv_); }
    bool isExternalQueueBlocking() const override { return b_._isExternalQueueBlocking(); }
    void SetIsExternalQueueBlocking(bool vv_) override { b_._SetIsExternalQueueBlocking(vv_); }
    static constexpr std::int64_t GetDefaultRunPhaseFrequencyMS() { return XTaskCfgBase::_GetDefaultRunPhaseFreqMS(); }
    static constexpr std::int64_t GetDefaultRunPhaseMaxProcessingTimeMS() {
        return XTaskCfgBase::_GetDefaultRunPhaseMaxProcTimeMS();
    }
    bool isCyclicRunPhase() const override { return !b_._isSingleCycleRunPhase(); }
    bool isSingleCycleRunPhase() const override { return b_._isSingleCycleRunPhase(); }
    // -1 when invalid.
    std::optional<std::int64_t> runPhaseFrequencyMS() const override { return b_._runPhaseFrequencyMS(); }
    void SetRunPhaseFrequencyMS(const Value& vv_) override { b_._SetRunPhaseFrequencyMS(vv_); }
    // None when invalid.
    std::optional<std::int64_t> runPhaseMaxProcessingTimeMS() const override {
        return b_._runPhaseMaxProcessingTimeMS();
    }
    void SetRunPhaseMaxProcessingTimeMS(const Value& vv_) override { b_._SetRunPhaseMaxProcessingTimeMS(vv_); }

    std::optional<std::string> ToString() const override { return b_._ToString(); }
    // A new configuration holding a clone of the record.
    [[nodiscard]] std::shared_ptr<ITaskConfig> CloneProfile() const override;
    // True when the settings of rhs_ were taken over (see XTaskCfgBase::_AssignProfile).
    bool _AssignProfile(const std::shared_ptr<ITaskConfig>& rhs_) override;
    // Freezes with the run-phase/external-queue check.
    void _Freeze() { b_._Freeze(); }
    bool _CheckFreezeState() const { return b_._CheckFreezeState(); }
    void _SetMainXTask(bool bMainXT_) { b_._SetMainXTask(bMainXT_); }
    // The record stays, invalid.
    virtual void _CleanUp() { b_._CleanUp(); }

protected:
    // As _AssignProfile, with the main-task flag to set before a frozen source
    // freezes this configuration.
    bool _AssignProfileWithMainTask(const ITaskConfig* rhs_, std::optional<bool> bMainXT_);

private:
    explicit XTaskConfImpl(XTaskCfgBase rec_);

    XTaskCfgBase b_;
};

}  // namespace trte
