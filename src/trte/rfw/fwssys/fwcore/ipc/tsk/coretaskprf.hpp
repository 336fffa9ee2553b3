#pragma once

// Core task profile: the keyed attribute set a framework task is created
// from (runnable, name, rights, delayed start, enclosed host thread, task
// queues, start arguments), its construction and validation, the binding of
// the runnable, freezing and queries. Built, validated and frozen on the
// creating thread; queries may come from any thread and answer as for a
// profile that is not valid once it is cleaned up.

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class CoreTaskProfile;
class FwFifo;
class IUTAgent;

// What a core task profile needs of its runnable. The runnable base
// implements it; every member may be called from any thread.
class ICoreTaskPrfRunnable {
public:
    virtual ~ICoreTaskPrfRunnable() = default;

    // The runnable's type; none once the runnable is cleaned up.
    virtual std::optional<ERblType> _rblType() const = 0;
    // The agent of the runnable's application-task connection; null for
    // runnables without one.
    virtual std::shared_ptr<IUTAgent> _utAgent() const = 0;
    // The agent's task configuration flags; none without agent or configuration.
    virtual std::optional<bool> _utIsSyncTask() const = 0;
    virtual std::optional<bool> _utIsExternalQueueBlocking() const = 0;
    virtual bool _isProvidingInternalQueue() const = 0;
    virtual bool _isProvidingExternalQueue() const = 0;
    virtual bool _isProvidingAutoManagedExternalQueue() const = 0;
    virtual bool _isProvidingRunExecutable() const = 0;
    // Binds the profile (null unbinds); false when the runnable refuses, e.g.
    // because another profile is bound already. The runnable drops its
    // reference when it is unbound or cleaned up.
    [[nodiscard]] virtual bool _RblSetTaskProfile(const std::shared_ptr<CoreTaskProfile>& fwtPrf_) = 0;
};

using CoreTaskPrfRunnablePtr = std::shared_ptr<ICoreTaskPrfRunnable>;

// Value types under the keys: runnable CoreTaskPrfRunnablePtr, enclosed
// thread PyThreadPtr, task name std::string, rights ETaskRightFlag,
// resources ETaskResFlag, delayed start and queue size std::int64_t,
// auto-start and blocking flag bool, start arguments Value (array / object),
// task ID std::int64_t, queues std::shared_ptr<FwFifo>. A value of another
// type is refused like a value of the wrong kind.
//
//   auto prf = CoreTaskProfile::CreateProfile({.rbl_ = rbl, .taskName_ = "Worker"});
//   if (!prf->isValid()) ...
class CoreTaskProfile : public AbsFwProfile, public std::enable_shared_from_this<CoreTaskProfile> {
public:
    struct Params {
        CoreTaskPrfRunnablePtr rbl_ = {};
        std::optional<std::string> taskName_ = {};
        std::optional<ETaskResFlag> rmask_ = {};
        std::optional<std::int64_t> delayedStartMS_ = {};
        PyThreadPtr enclHThrd_ = {};
        std::optional<bool> bASEnclHThrd_ = {};
        std::optional<Value> args_ = {};
        std::optional<Value> kwargs_ = {};
        // Read only; entries whose value is empty (none) are skipped.
        const AttrTable* tpAttrs_ = nullptr;
    };

    // Always a profile; the refusal of a construction is reported by code
    // and leaves a profile that is not valid.
    [[nodiscard]] static std::shared_ptr<CoreTaskProfile> CreateProfile(const Params& params_);

    CoreTaskProfile(CtorKey key_, const Params& params_);

    // Keys of the class; the shared ones (start arguments, name, rights,
    // enclosed thread and its auto-start) are the base's.
    static const std::string& _ATTR_KEY_TIMER();
    static const std::string& _ATTR_KEY_RUNNABLE();
    static const std::string& _ATTR_KEY_TIMER_PROFILE();
    static const std::string& _ATTR_KEY_RESOURCES_MASK();
    static const std::string& _ATTR_KEY_EXTERNAL_QUEUE_SIZE();
    static const std::string& _ATTR_KEY_DELAYED_START_TIME_SPAN();
    static const std::string& _ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE();

    // Queries; any thread. A profile that is not valid answers none, false
    // or 0. The task queries (name, ID, rights, enclosed thread, start
    // arguments) are the base's.
    bool isExternalQueueEnabled() const;
    bool isInternalQueueEnabled() const;
    bool isExternalQueueOnSizeBlocking() const;
    CoreTaskPrfRunnablePtr runnable() const;
    std::optional<ETaskResFlag> resourcesMask() const;
    std::int64_t delayedStartTimeSpanMS() const;
    // The timer subsystem is off: always none.
    std::any timerResource() const;
    std::any timerProfile() const;
    std::shared_ptr<FwFifo> internalQueue() const override;
    std::shared_ptr<FwFifo> externalQueue() const override;
    std::optional<std::int64_t> externalQueueSize() const;

    // Creating thread only. False when refused (reported by code).
    bool Freeze() override { return Freeze(0, std::nullopt); }
    [[nodiscard]] bool Freeze(std::int64_t tskID_, const std::optional<std::string>& tskName_);

    // The binding setters; creating thread only, during validation. The
    // profile's isValid afterwards.
    bool SetRunnable(const CoreTaskPrfRunnablePtr& rbl_, const std::optional<std::string>& taskName_ = std::nullopt,
                     std::optional<ETaskRightFlag> trMask_ = std::nullopt,
                     std::optional<std::int64_t> delayedStartMS_ = std::nullopt);
    bool SetEnclosedPyThread(const PyThreadPtr& enclHThrd_, const CoreTaskPrfRunnablePtr& rbl_,
                             const std::optional<std::string>& taskName_ = std::nullopt,
                             std::optional<ETaskRightFlag> trMask_ = std::nullopt,
                             std::optional<bool> bASEnclHThrd_ = std::nullopt);
    // Creating thread only. The result of the resources step, or false.
    bool SetResources(std::optional<ETaskResFlag> rmask_ = std::nullopt, const std::any& timerResource_ = {});
    // Creating thread only. A copy is stored, once; the profile's isValid afterwards.
    bool SetArgs(const Value& args_);
    bool SetKwargs(const Value& kwargs_);

    // None (empty) without a runnable; else whether it is an XTask runnable.
    std::optional<bool> isDrivingXTaskTaskProfileValue() const;
    // The landed base keeps a bool: none answers false.
    bool _isDrivingXTaskTaskProfile() const override { return isDrivingXTaskTaskProfileValue().value_or(false); }

    void _Validate(const AttrTable* dictAttrs_) override;

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    struct CtorState {
        std::optional<AttrTable> dict;
        bool bInvalid = false;
    };
    CoreTaskProfile(CtorKey key_, CtorState&& st_);
    static CtorState Collect_(const Params& params_);
    static const HandlerList& HandlerTable_();
    static bool RegisterHandlers_();

    static const std::string& ATTR_KEY_EXT_QUEUE_();
    static const std::string& ATTR_KEY_INT_QUEUE_();
    static const std::string& ATTR_KEY_TIMER_RESOURCE_();

    bool SetRunnable_(const std::any& rbl_, const std::any& taskName_, const std::any& trMask_,
                      const std::any& delayedStartMS_);
    bool SetEnclosedPyThread_(const std::any& enclHThrd_, const std::any& rbl_, const std::any& taskName_,
                              const std::any& trMask_, const std::any& bASEnclHThrd_);
    bool SetResourcesAny_(const std::any& rmask_);
    bool ValidateRunnable_(const std::any& rbl_, const std::any& delayedStartMS_, const std::any& enclHThrd_);
    bool SetResources_(const std::any& rbl_, const std::any& rmask_);
    std::optional<ETaskRightFlag> RightsMask_(const CoreTaskPrfRunnablePtr& rbl_, const std::any& trMask_,
                                              EFwErrorCode xtaskCode_, bool& bOk_) const;
    void Bind_(const CoreTaskPrfRunnablePtr& rbl_);

    // Set by the constructor when a check refused: validation then only marks
    // the profile invalid. Written before the profile is shared.
    bool bCtorInvalid_ = false;
    // The construction dictionary until validation has run; creating thread only.
    std::optional<AttrTable> ctorDict_;
};

}  // namespace trte
