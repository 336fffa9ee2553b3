#pragma once

// The runnable and application-task API guides: which callbacks a runnable or
// an application task provides, their slots and the command they returned
// last. Each class says per member which thread may call it.

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools_enums.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

// ===========================================================================
// Runnable API guide
// ===========================================================================

// A callback of a runnable, called with whatever arguments its executor hands
// over; its answer is converted by EExecutionCmdID::ConvertFrom.
using RblApiFunc = std::function<std::any(std::vector<std::any>&)>;

class FwInvocable;

// A message callback that also takes its message and the message's callback
// (null: none) as they are, without an argument list. Called with a list, it
// reads the first two entries; one missing or of another type counts as none.
struct RblMsgCall {
    std::function<std::any(const std::any&, const std::shared_ptr<FwInvocable>&)> fn;
    std::any operator()(std::vector<std::any>& a_) const;
};

// The callbacks a runnable provides, one slot per tag; an empty slot is not
// provided. The runnable fills the slots of the callbacks it overrides.
struct RblApiCallbacks {
    RblApiFunc runExecutable;
    RblApiFunc setUpRunnable;
    RblApiFunc tearDownRunnable;
    RblApiFunc procInternalMsg;
    RblApiFunc procExternalMsg;
    RblApiFunc procInternalQueue;
    RblApiFunc procExternalQueue;
    RblApiFunc onTimeoutExpired;
    RblApiFunc onRunProgressNotification;
    RblApiFunc prepareCeasing;
    RblApiFunc runCeaseIteration;
    RblApiFunc procFwcErrorHandlerCallback;
};

// Last command returned by a task's phase callback, as both API guides keep
// it. Written by the task's thread, read from any thread; no lock.
class ReturnedExecCmd {
public:
    [[nodiscard]] std::optional<EExecutionCmdID> Load() const noexcept {
        const std::int8_t v = v_.load(std::memory_order_acquire);
        if (v == kNone_) return std::nullopt;
        return EExecutionCmdID(static_cast<EExecutionCmdID::Enum>(v));
    }
    void Store(std::optional<EExecutionCmdID> v_new_) noexcept {
        v_.store(v_new_ ? v_new_->value() : kNone_, std::memory_order_release);
    }
    // Stores and returns the command (converted first when bApplyConvertBefore_ is true).
    template <class T>
    std::optional<EExecutionCmdID> SetGet(const T& xcmd_, bool bApplyConvertBefore_) {
        using U = std::remove_cvref_t<T>;
        std::optional<EExecutionCmdID> v;
        if (bApplyConvertBefore_) {
            v = EExecutionCmdID::ConvertFrom(xcmd_);
        } else if constexpr (std::is_same_v<U, EExecutionCmdID> || std::is_same_v<U, EExecutionCmdID::Enum>) {
            v = EExecutionCmdID(xcmd_);
        } else if constexpr (std::is_same_v<U, std::optional<EExecutionCmdID>>) {
            v = xcmd_;
        }
        Store(v);
        return v;
    }
    // Stores and returns none (a result that cannot be evaluated), Abort when converting.
    std::optional<EExecutionCmdID> SetGet(std::nullopt_t, bool bApplyConvertBefore_) {
        std::optional<EExecutionCmdID> v;
        if (bApplyConvertBefore_) v = EExecutionCmdID::Abort();
        Store(v);
        return v;
    }

private:
    static constexpr std::int8_t kNone_ = -128;
    std::atomic<std::int8_t> v_{kNone_};
};

// What both API guides share: the API mask of the provided callbacks' tags,
// the excluded mask, the command the last callback returned and the text
// form; Tag is the guide's tag enumeration. The guide fills the masks (with
// its slots, under m_) and clears them at clean-up.
template <class Tag>
class ApiGuideBase : public AbsSlotsObject {
public:
    ApiGuideBase(const ApiGuideBase&) = delete;
    ApiGuideBase& operator=(const ApiGuideBase&) = delete;
    ~ApiGuideBase() override = default;

    // Any thread. None once cleaned up.
    std::optional<Tag> apiMask() const;
    std::optional<Tag> exclApiMask() const;
    // Any thread. The command last stored by _SetGetReturnedExecCmd; none before.
    std::optional<EExecutionCmdID> _xcmdReturn() const noexcept { return xcr_.Load(); }

    // Any thread. Whether the tag is set in the API mask; false once cleaned
    // up; a tag of another enumeration is reported (FE_00424) and gives false.
    bool _IsProvidingApiFunction(Tag apiFTag_) const;
    template <BitFlagEnum F>
    requires(!std::is_same_v<F, Tag>) bool _IsProvidingApiFunction(F apiFTag_) const {
        auto m = apiMask();
        return m && IsEnabledApiFunction(*m, apiFTag_);
    }

    using AbsSlotsObject::ToString;
    // Text form; none once cleaned up. The excluded mask is shown only when
    // not compact and given.
    std::optional<std::string> _ToString(bool bCompact_) const;

    // Task's thread. Stores and returns the command (converted first when
    // bApplyConvertBefore_ is true).
    template <class T>
    std::optional<EExecutionCmdID> _SetGetReturnedExecCmd(const T& xcmd_, bool bApplyConvertBefore_ = true) {
        return xcr_.SetGet(xcmd_, bApplyConvertBefore_);
    }
    // Stores and returns none (a result that cannot be evaluated).
    std::optional<EExecutionCmdID> _SetGetReturnedExecCmd(std::nullopt_t, bool bApplyConvertBefore_ = true) {
        return xcr_.SetGet(std::nullopt, bApplyConvertBefore_);
    }

protected:
    // clsName_: the class name the text form starts with (a literal).
    explicit ApiGuideBase(const char* clsName_) : cls_(clsName_) {}

    std::optional<std::string> _ToString() const override { return _ToString(true); }

    const char* const cls_;
    // The API mask, stored under m_ (kNoMask_: none).
    void StoreMask_(std::optional<Tag> v_) TRTE_REQUIRES(m_) {
        vam_.store(v_ ? static_cast<std::int32_t>(*v_) : kNoMask_, std::memory_order_release);
    }

    mutable HostMutex m_;
    std::optional<Tag> xm_ TRTE_GUARDED_BY(m_);  // excluded mask
    // The API mask: changed under m_ only, read with or without it.
    static constexpr std::int32_t kNoMask_ = -1;
    std::atomic<std::int32_t> vam_{kNoMask_};
    ReturnedExecCmd xcr_;                        // last returned command
};

extern template class ApiGuideBase<ERblApiFuncTag>;
extern template class ApiGuideBase<EUTaskApiFuncTag>;

// Which callbacks a runnable provides: the provided slots less the excluded
// ones, with the API mask of their tags, and the command the last callback
// returned. Made and filled in the runnable's constructor; afterwards any
// thread may read it, the setters and clean-up are the owner's.
class ARblApiGuide : public ApiGuideBase<ERblApiFuncTag> {
public:
    // rbl_: the runnable that owns the guide (an observer). rblXM_: none, or
    // the excluded mask; a value of any other type is reported with VFE_00148
    // and leaves the guide cleaned up (apiMask none).
    template <class M = std::nullopt_t>
    ARblApiGuide(IAbsRunnableView* rbl_, RblApiCallbacks cbs_, const M& rblXM_ = std::nullopt)
        : ApiGuideBase("ARblApiGuide"), r_(rbl_) {
        using U = std::remove_cvref_t<M>;
        if constexpr (std::is_same_v<U, std::nullopt_t>) {
            Fill_(std::move(cbs_), std::nullopt);
        } else if constexpr (std::is_same_v<U, ERblApiFuncTag>) {
            Fill_(std::move(cbs_), rblXM_);
        } else if constexpr (std::is_same_v<U, std::optional<ERblApiFuncTag>>) {
            Fill_(std::move(cbs_), rblXM_);
        } else {
            FailBadExclMask_();
        }
    }
    ARblApiGuide(const ARblApiGuide&) = delete;
    ARblApiGuide& operator=(const ARblApiGuide&) = delete;
    ~ARblApiGuide() override = default;

    // Callables, any thread; empty when not provided. The setters (owner only)
    // leave the API mask alone.
    RblApiFunc runExecutable() const { return Get_(&Fields_::phxr); }
    void runExecutable(RblApiFunc vv_) { Set_(&Fields_::phxr, std::move(vv_)); }
    RblApiFunc setUpRunnable() const { return Get_(&Fields_::phxs); }
    void setUpRunnable(RblApiFunc vv_) { Set_(&Fields_::phxs, std::move(vv_)); }
    RblApiFunc procExternalMsg() const { return Get_(&Fields_::phxxm); }
    void procExternalMsg(RblApiFunc vv_) { Set_(&Fields_::phxxm, std::move(vv_)); }
    RblApiFunc procInternalMsg() const { return Get_(&Fields_::phxim); }
    void procInternalMsg(RblApiFunc vv_) { Set_(&Fields_::phxim, std::move(vv_)); }
    RblApiFunc onTimeoutExpired() const { return Get_(&Fields_::nt); }
    void onTimeoutExpired(RblApiFunc vv_) { Set_(&Fields_::nt, std::move(vv_)); }
    RblApiFunc tearDownRunnable() const { return Get_(&Fields_::phxt); }
    void tearDownRunnable(RblApiFunc vv_) { Set_(&Fields_::phxt, std::move(vv_)); }
    RblApiFunc procExternalQueue() const { return Get_(&Fields_::phxxq); }
    void procExternalQueue(RblApiFunc vv_) { Set_(&Fields_::phxxq, std::move(vv_)); }
    RblApiFunc procInternalQueue() const { return Get_(&Fields_::phxiq); }
    void procInternalQueue(RblApiFunc vv_) { Set_(&Fields_::phxiq, std::move(vv_)); }
    RblApiFunc onRunProgressNotification() const { return Get_(&Fields_::nrp); }
    void onRunProgressNotification(RblApiFunc vv_) { Set_(&Fields_::nrp, std::move(vv_)); }
    // No tag: only the setter fills it.
    RblApiFunc getRunLoopCycleTimeout() const { return Get_(&Fields_::gt); }
    void getRunLoopCycleTimeout(RblApiFunc vv_) { Set_(&Fields_::gt, std::move(vv_)); }
    RblApiFunc prepareCeasing() const { return Get_(&Fields_::cp); }
    void prepareCeasing(RblApiFunc vv_) { Set_(&Fields_::cp, std::move(vv_)); }
    RblApiFunc runCeaseIteration() const { return Get_(&Fields_::cri); }
    void runCeaseIteration(RblApiFunc vv_) { Set_(&Fields_::cri, std::move(vv_)); }
    // No tag: only the setter fills it.
    RblApiFunc procFwcTENotification() const { return Get_(&Fields_::ncte); }
    void procFwcTENotification(RblApiFunc vv_) { Set_(&Fields_::ncte, std::move(vv_)); }
    RblApiFunc procFwcErrorHandlerCallback() const { return Get_(&Fields_::nccb); }
    void procFwcErrorHandlerCallback(RblApiFunc vv_) { Set_(&Fields_::nccb, std::move(vv_)); }

    // Any thread. False once cleaned up.
    bool _isProvidingRunExecutable() const { return _IsProvidingApiFunction(ERblApiFuncTag::eRFTRunExecutable); }
    bool _isProvidingSetUpRunnable() const { return _IsProvidingApiFunction(ERblApiFuncTag::eRFTSetUpExecutable); }
    bool _isProvidingTearDownRunnable() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTTearDownExecutable);
    }
    bool _isProvidingOnTimeoutExpired() const { return _IsProvidingApiFunction(ERblApiFuncTag::eRFTOnTimeoutExpired); }
    bool _isProvidingProcessExternalMsg() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTProcessExternalMsg);
    }
    bool _isProvidingProcessInternalMsg() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTProcessInternalMsg);
    }
    bool _isProvidingProcessExternalQueue() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTProcessExternalQueue);
    }
    bool _isProvidingProcessInternalQueue() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTProcessInternalQueue);
    }
    bool _isProvidingOnRunProgressNotification() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTOnRunProgressNotification);
    }
    bool _isProvidingRunCeaseIteration() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTRunCeaseIteration);
    }
    bool _isProvidingPrepareCeasing() const { return _IsProvidingApiFunction(ERblApiFuncTag::eRFTPrepareCeasing); }
    bool _isProvidingProcFwcErrorHandlerCallback() const {
        return _IsProvidingApiFunction(ERblApiFuncTag::eRFTProcFwcErrorHandlerCallback);
    }

    // Any thread. The runnable; null once cleaned up.
    IAbsRunnableView* _runnable() const;

protected:
    void _CleanUp() override;

private:
    struct Fields_ {
        RblApiFunc gt, cp, cri, nt, nrp, ncte, nccb, phxr, phxs, phxt, phxxm, phxim, phxxq, phxiq;
    };
    void Fill_(RblApiCallbacks cbs_, std::optional<ERblApiFuncTag> rblXM_);
    void FailBadExclMask_();
    RblApiFunc Get_(RblApiFunc Fields_::*f_) const;
    void Set_(RblApiFunc Fields_::*f_, RblApiFunc vv_);

    IAbsRunnableView* r_ TRTE_GUARDED_BY(m_);
    Fields_ f_ TRTE_GUARDED_BY(m_);
};

// ===========================================================================
// Application-task API guide
// ===========================================================================

class ICoreTask;

// Phase callbacks of an application's task object: set-up and run take the
// positional (array) and keyword (object) start arguments, tear-down none.
using UTaskApiPhaseFunc = std::function<tavrinrte::api::EExecutionCmdID(const Value& args_, const Value& kwargs_)>;
using UTaskApiTeardownFunc = std::function<tavrinrte::api::EExecutionCmdID()>;

// The phase callbacks a task object provides, one slot per tag; an empty slot
// is not provided.
struct UTaskPhaseCallbacks {
    UTaskApiPhaseFunc runXTask;
    UTaskApiPhaseFunc setUpXTask;
    UTaskApiTeardownFunc tearDownXTask;
};

// Which phase callbacks an application task provides: those its task object
// offers less the excluded ones, with the API mask of their tags, and the
// command the last callback returned. The run callback is required. Made and
// filled in the constructor; afterwards any thread may read it, the setters
// and clean-up are the owner's.
class UTaskApiGuide : public ApiGuideBase<EUTaskApiFuncTag> {
public:
    // fwthrd_: the framework task driving the application task (an observer,
    // kept alive by the guide's owner); the task object is reached through its
    // connection, the connection's agent and the agent's task. A null thread
    // or a missing link is reported with VFE_00245, a missing run callback
    // with VFE_00249; either leaves the guide cleaned up (apiMask none).
    UTaskApiGuide(const ICoreTask* fwthrd_, std::optional<EUTaskApiFuncTag> xtXM_);
    UTaskApiGuide(const UTaskApiGuide&) = delete;
    UTaskApiGuide& operator=(const UTaskApiGuide&) = delete;
    ~UTaskApiGuide() override = default;

    // Any thread. False once cleaned up.
    bool isProvidingSetUpXTask() const { return _IsProvidingApiFunction(EUTaskApiFuncTag::eXFTSetUpXTask); }
    bool isProvidingTearDownXTask() const { return _IsProvidingApiFunction(EUTaskApiFuncTag::eXFTTearDownXTask); }

    // Callables; empty when not provided. The setters leave the API mask alone.
    UTaskApiPhaseFunc runXTask() const;
    void runXTask(UTaskApiPhaseFunc vv_);
    UTaskApiPhaseFunc setUpXTask() const;
    void setUpXTask(UTaskApiPhaseFunc vv_);
    UTaskApiTeardownFunc tearDownXTask() const;
    void tearDownXTask(UTaskApiTeardownFunc vv_);

    // Any thread. The framework task; null once cleaned up.
    const ICoreTask* _fwThread() const;

protected:
    void _CleanUp() override;

private:
    void Fill_(const ICoreTask* fwthrd_, std::optional<EUTaskApiFuncTag> xtXM_);
    // A slot's callable under the lock; a replacement is released after it.
    template <class F>
    F Get_(F UTaskPhaseCallbacks::*fld_) const;
    template <class F>
    void Set_(F UTaskPhaseCallbacks::*fld_, F vv_);

    const ICoreTask* ht_ TRTE_GUARDED_BY(m_) = nullptr;  // framework thread
    UTaskPhaseCallbacks f_ TRTE_GUARDED_BY(m_);
};

}  // namespace trte
