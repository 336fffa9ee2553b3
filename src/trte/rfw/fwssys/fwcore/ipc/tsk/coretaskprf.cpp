/*
 * Builds and checks the profile of a task, whose settings live in an attribute table. The
 * constructor only gathers and checks the parameters; _Validate later runs the registered handlers
 * over them, and these lead to the same private setters that the public ones use. SetRunnable_ or
 * SetEnclosedPyThread_ creates the queues the runnable asks for, settles name and rights, stores
 * the attributes and ends in Bind_, which makes the profile valid and gives it to the runnable.
 * The profile status steers the order: binding needs eNone, resources need eNone or eValid, and
 * Freeze needs a valid profile with a runnable.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"

#include <mutex>
#include <utility>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/rlogapi.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

using EStatus = AbsFwProfile::EValidationStatus;

void Report(EFwErrorCode code_) { rlogapi::LogOEC(true, code_); }

// Gives null instead of throwing when the any is empty or holds another type. The match is exact:
// an any holding the int 5 gives null for std::int64_t, so callers must store the precise type.
template <class T>
const T* As(const std::any& a_) {
    return std::any_cast<T>(&a_);
}

// Null pointers stored in the table count as none.
bool IsNone(const std::any& a_) {
    if (!a_.has_value()) return true;
    // An any that holds a null pointer still has a value, so the pointer itself must be looked at
    // for the two pointer types used as attributes.
    if (const auto* p = As<CoreTaskPrfRunnablePtr>(a_)) return *p == nullptr;
    if (const auto* p = As<PyThreadPtr>(a_)) return *p == nullptr;
    return false;
}

// A null runnable and one without a type both count as not being an X task, so callers that need
// to tell these cases apart must check for them first.
bool IsXTask(const CoreTaskPrfRunnablePtr& rbl_) {
    const auto t = rbl_ ? rbl_->_rblType() : std::nullopt;
    return t.has_value() && isXTaskRunnable(*t);
}

const AbsFwProfile::StartArgsCodes kArgsCodes{EFwErrorCode::FE_00303, EFwErrorCode::FE_00304, EFwErrorCode::FE_00305};
const AbsFwProfile::StartArgsCodes kKwargsCodes{EFwErrorCode::FE_00306, EFwErrorCode::FE_00307, EFwErrorCode::FE_00308};

}  // namespace

// Each key text is fetched at the first call and then kept in a string that is never freed. The
// reference therefore stays good for the whole run, also during static destruction, and code below
// may hold the address of a key.
#define TRTE_CTP_KEY(fn, id)                                                 \
    const std::string& CoreTaskProfile::fn() {                               \
        static const auto& txt = *new std::string(FwTxtDbEngine::GetText(EFwTxtID::id)); \
        return txt;                                                          \
    }
TRTE_CTP_KEY(_ATTR_KEY_TIMER, eFwTP_AN_ATTR_KEY_TIMER)
TRTE_CTP_KEY(_ATTR_KEY_RUNNABLE, eFwTP_AN_ATTR_KEY_RUNNABLE)
TRTE_CTP_KEY(ATTR_KEY_EXT_QUEUE_, eFwTP_AN_ATTR_KEY_EXT_QUEUE)
TRTE_CTP_KEY(ATTR_KEY_INT_QUEUE_, eFwTP_AN_ATTR_KEY_INT_QUEUE)
TRTE_CTP_KEY(_ATTR_KEY_TIMER_PROFILE, eFwTP_AN_ATTR_KEY_TIMER_PROFILE)
TRTE_CTP_KEY(_ATTR_KEY_RESOURCES_MASK, eFwTP_AN_ATTR_KEY_RESOURCES_MASK)
TRTE_CTP_KEY(_ATTR_KEY_EXTERNAL_QUEUE_SIZE, eFwTP_AN_ATTR_KEY_EXTERNAL_QUEUE_SIZE)
TRTE_CTP_KEY(_ATTR_KEY_DELAYED_START_TIME_SPAN, eFwTP_AN_ATTR_KEY_DELAYED_START_TIME_SPAN)
TRTE_CTP_KEY(_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE, eFwTP_AN_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE)
TRTE_CTP_KEY(ATTR_KEY_TIMER_RESOURCE_, eFwTP_AN_ATTR_KEY_TIMER_RESOURCE)
#undef TRTE_CTP_KEY

// ---------------------------------------------------------------------------
// Construction and validation
// ---------------------------------------------------------------------------

const AbsFwProfile::HandlerList& CoreTaskProfile::HandlerTable_() {
    // Built once, at first use, and never destroyed, like the key texts.
    static const auto& tbl = *new HandlerList([] {
        auto self = [](AbsFwProfile& p_) -> CoreTaskProfile& { return static_cast<CoreTaskProfile&>(p_); };
        HandlerList l;
        // The names listed last and the indexes in the lambda belong together: index 0 is the task
        // name, 1 the rights, 2 the delay. A name added or moved in the list needs the same change
        // in the call.
        l.emplace_back(
            _ATTR_KEY_RUNNABLE(),
            [=](AbsFwProfile& p_, const std::any& v_, const std::vector<std::any>& o_) {
                (void)self(p_).SetRunnable_(v_, _OptArgAt(o_, 0), _OptArgAt(o_, 1), _OptArgAt(o_, 2));
            },
            std::vector<std::string>{_ATTR_KEY_TASK_NAME(), _ATTR_KEY_TASK_RIGHTS(),
                                     _ATTR_KEY_DELAYED_START_TIME_SPAN()});
        // Here the runnable is itself one of the optional values, at index 0, so name, rights and
        // auto-start flag sit at 1, 2 and 3.
        l.emplace_back(
            _ATTR_KEY_ENCLOSED_PYTHREAD(),
            [=](AbsFwProfile& p_, const std::any& v_, const std::vector<std::any>& o_) {
                (void)self(p_).SetEnclosedPyThread_(v_, _OptArgAt(o_, 0), _OptArgAt(o_, 1), _OptArgAt(o_, 2),
                                                    _OptArgAt(o_, 3));
            },
            std::vector<std::string>{_ATTR_KEY_RUNNABLE(), _ATTR_KEY_TASK_NAME(), _ATTR_KEY_TASK_RIGHTS(),
                                     _ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD()});
        // SetResourcesAny_ takes the runnable from the profile, not from the handler's values, so
        // it is refused with FE_00302 unless one of the two binding handlers has stored a runnable
        // before.
        l.emplace_back(
            _ATTR_KEY_RESOURCES_MASK(),
            [=](AbsFwProfile& p_, const std::any& v_, const std::vector<std::any>&) {
                (void)self(p_).SetResourcesAny_(v_);
            },
            std::vector<std::string>{ATTR_KEY_TIMER_RESOURCE_()});
        _AddStartArgsHandlers(l, kArgsCodes, kKwargsCodes);
        return l;
    }());
    return tbl;
}

bool CoreTaskProfile::RegisterHandlers_() { return _RegisterProfileHandlersOnce<CoreTaskProfile>(&HandlerTable_); }

std::shared_ptr<CoreTaskProfile> CoreTaskProfile::CreateProfile(const Params& params_) {
    return AbsFwProfile::Create<CoreTaskProfile>(params_);
}

// Collect_ runs before the base class exists, so it cannot set a profile status. A failure travels
// as bInvalid in the returned state and is dealt with in _Validate.
CoreTaskProfile::CoreTaskProfile(CtorKey key_, const Params& params_) : CoreTaskProfile(key_, Collect_(params_)) {}

CoreTaskProfile::CoreTaskProfile(CtorKey key_, CtorState&& st_)
    : AbsFwProfile(key_, EProfileType::eTask, nullptr), bCtorInvalid_(st_.bInvalid), ctorDict_(std::move(st_.dict)) {}

CoreTaskProfile::CtorState CoreTaskProfile::Collect_(const Params& p_) {
    auto invalid = []() { return CtorState{std::nullopt, true}; };
    if (!RegisterHandlers_()) return invalid();

    AttrTable d;
    // Only parameters that were given get an entry. Later code takes a missing key as not set, so
    // no placeholder may be stored for an absent value.
    if (p_.rbl_) d.emplace(_ATTR_KEY_RUNNABLE(), p_.rbl_);
    if (p_.taskName_) d.emplace(_ATTR_KEY_TASK_NAME(), *p_.taskName_);
    if (p_.rmask_) d.emplace(_ATTR_KEY_RESOURCES_MASK(), *p_.rmask_);
    if (p_.delayedStartMS_) d.emplace(_ATTR_KEY_DELAYED_START_TIME_SPAN(), *p_.delayedStartMS_);
    if (p_.enclHThrd_) d.emplace(_ATTR_KEY_ENCLOSED_PYTHREAD(), p_.enclHThrd_);
    if (p_.bASEnclHThrd_) d.emplace(_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD(), *p_.bASEnclHThrd_);
    if (p_.args_) d.emplace(_ATTR_KEY_ARGS(), *p_.args_);
    if (p_.kwargs_) d.emplace(_ATTR_KEY_KWARGS(), *p_.kwargs_);

    if (!_MergeCtorAttrs(d, p_.tpAttrs_, &IsNone, EFwErrorCode::FE_00289)) return invalid();

    // Read after the merge, so that values which came in through tpAttrs_ pass the same checks as
    // those given as named parameters.
    const std::any blocking = _AttrAt(d, _ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE());
    const std::any rblAny = _AttrAt(d, _ATTR_KEY_RUNNABLE());
    const std::any rights = _AttrAt(d, _ATTR_KEY_TASK_RIGHTS());
    const std::any resMask = _AttrAt(d, _ATTR_KEY_RESOURCES_MASK());

    if (IsNone(rblAny)) {
        Report(EFwErrorCode::FE_00290);
        return invalid();
    }
    const auto* rbl = As<CoreTaskPrfRunnablePtr>(rblAny);
    if (rbl == nullptr) {
        Report(EFwErrorCode::FE_00103);
        return invalid();
    }
    // A runnable that cannot name its type is refused early, as the type decides which rules for
    // rights, thread, delay and queues apply.
    if (!(*rbl)->_rblType().has_value()) {
        Report(EFwErrorCode::FE_00291);
        return invalid();
    }
    if (!_CheckCtorRights(rights, EFwErrorCode::FE_00292)) return invalid();
    if (resMask.has_value() && As<ETaskResFlag>(resMask) == nullptr) {
        Report(EFwErrorCode::FE_00293);
        return invalid();
    }
    // An X task with an agent may bring neither a resources mask nor a blocking flag. The blocking
    // flag of an X task is asked from the runnable in SetResources_, so one given here would have
    // no effect there.
    const std::shared_ptr<IUTAgent> agent = IsXTask(*rbl) ? (*rbl)->_utAgent() : nullptr;
    if (agent) {
        if (resMask.has_value()) {
            Report(EFwErrorCode::FE_00294);
            return invalid();
        }
        if (blocking.has_value()) {
            Report(EFwErrorCode::FE_00295);
            return invalid();
        }
    }
    return CtorState{std::move(d), false};
}

void CoreTaskProfile::_Validate(const AttrTable* dictAttrs_) {
    // The first run comes from Create, with the construction dictionary.
    std::optional<AttrTable> ctor = std::move(ctorDict_);
    // Needed although the value was moved out: a moved-from optional still counts as holding a
    // value, and a later run would then be taken for the first one again.
    ctorDict_.reset();
    const bool bFirst = ctor.has_value() || bCtorInvalid_;
    // Remembered in a local before the member is reset, so that the failed construction is handled
    // in this run only.
    const bool bInvalidEnding = bCtorInvalid_;
    bCtorInvalid_ = false;
    // A dictionary passed by the caller has precedence over the one from construction. The pointer
    // refers to the local ctor, which lives until the method ends.
    if (bFirst && dictAttrs_ == nullptr && ctor.has_value()) dictAttrs_ = &*ctor;

    const HandlerList* hl = _HandlersToValidate(bInvalidEnding, EFwErrorCode::FE_00325, EFwErrorCode::FE_00709);
    if (hl == nullptr) return;
    // Nothing to apply is not an error: the profile keeps its status, and a runnable can still be
    // set afterwards.
    if (dictAttrs_ == nullptr || dictAttrs_->empty()) return;
    if (!_CheckMutuallyExclusiveAttrs(*dictAttrs_, {_ATTR_KEY_TIMER(), _ATTR_KEY_TIMER_PROFILE()})) return;

    // A caller's queue size and blocking flag reach the resources step.
    for (const auto* k : {&_ATTR_KEY_EXTERNAL_QUEUE_SIZE(), &_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE()}) {
        auto it = dictAttrs_->find(*k);
        // Stored unchecked, and before any handler runs, because SetResources_ reads both from the
        // profile. Type and range are checked there, when the external queue is set up.
        if (it != dictAttrs_->end() && it->second.has_value()) (void)_SetProfileAttr(*k, it->second);
    }

    // The enclosed-thread handler takes the runnable along.
    const bool bHasThread = dictAttrs_->find(_ATTR_KEY_ENCLOSED_PYTHREAD()) != dictAttrs_->end();
    // Were the runnable handler to bind as well, the profile would already be eValid when the
    // thread handler starts, and ValidateRunnable_ would refuse that with FE_00310 and make the
    // profile eInvalid.
    _RunProfileHandlers(*hl, *dictAttrs_, bHasThread ? &_ATTR_KEY_RUNNABLE() : nullptr);
}

// ---------------------------------------------------------------------------
// Binding
// ---------------------------------------------------------------------------

bool CoreTaskProfile::ValidateRunnable_(const std::any& rbl_, const std::any& delayedStartMS_,
                                        const std::any& enclHThrd_) {
    const auto st = profileStatus();
    // A profile is bound once, starting from eNone. A second attempt on a valid profile is refused
    // and also spoils it, while an invalid one cannot be repaired by another attempt.
    if (st != EStatus::eNone) {
        if (st == EStatus::eFrozen) {
            Report(EFwErrorCode::FE_00309);
        } else if (st == EStatus::eValid) {
            SetProfileStatus(EStatus::eInvalid);
            Report(EFwErrorCode::FE_00310);
        } else {
            Report(EFwErrorCode::FE_00311);
        }
        return false;
    }
    const auto* rbl = As<CoreTaskPrfRunnablePtr>(rbl_);
    if (rbl == nullptr || *rbl == nullptr) {
        Report(EFwErrorCode::FE_00103);
        return false;
    }
    // No thread at all is fine at this point; only a value of another type is refused. Whether a
    // thread is required is decided further down by the kind of runnable.
    if (!IsNone(enclHThrd_) && As<PyThreadPtr>(enclHThrd_) == nullptr) {
        Report(EFwErrorCode::FE_00103);
        return false;
    }
    if (delayedStartMS_.has_value() && As<std::int64_t>(delayedStartMS_) == nullptr) {
        Report(EFwErrorCode::FE_00103);
        return false;
    }
    const auto t = (*rbl)->_rblType();
    if (!t.has_value()) {
        Report(EFwErrorCode::FE_00312);
        return false;
    }
    if (!isXTaskRunnable(*t)) return true;
    // Without agent or configuration the rule cannot be met.
    const auto bSync = (*rbl)->_utIsSyncTask();
    // A synchronous X task needs an enclosed thread and any other X task must not have one.
    // Example: bSync true without a thread compares true with false and is refused; with a thread
    // it compares true with true and passes. As SetRunnable_ passes no thread, a synchronous X
    // task can only be bound through SetEnclosedPyThread_.
    if (!bSync.has_value() || *bSync != !IsNone(enclHThrd_)) {
        Report(EFwErrorCode::FE_00313);
        return false;
    }
    // Reached by X tasks only: they cannot be given a delayed start, not even a valid one.
    if (delayedStartMS_.has_value()) {
        Report(EFwErrorCode::FE_00314);
        return false;
    }
    return true;
}

// Callers dereference the result once bOk_ is true, so each path that sets it to true must also
// return a mask. xtaskCode_ lets the two binding methods report a different code for the same
// X-task failure.
std::optional<ETaskRightFlag> CoreTaskProfile::RightsMask_(const CoreTaskPrfRunnablePtr& rbl_, const std::any& trMask_,
                                                           EFwErrorCode xtaskCode_, bool& bOk_) const {
    const bool bXTask = IsXTask(rbl_);
    if (!trMask_.has_value()) {
        bOk_ = true;
        if (!bXTask) return AppTaskRightDefaultMask();
        // Without a given mask an X task gets the application default plus the X-task right. If
        // that combination yields no mask, the binding fails.
        auto m = AddXTaskTaskRight(AppTaskRightDefaultMask());
        bOk_ = m.has_value();
        return m;
    }
    bOk_ = false;
    const auto* m = As<ETaskRightFlag>(trMask_);
    if (m == nullptr) {
        Report(EFwErrorCode::FE_00103);
        return std::nullopt;
    }
    if (!IsValidTaskRightMask(*m)) return std::nullopt;
    // A given mask is not completed for an X task: it must already contain the X-task right, and
    // be valid as a core or as an application mask.
    if (bXTask && !((IsValidCoreTaskRightMask(*m) || IsValidAppTaskRightMask(*m)) && hasXTaskTaskRight(*m))) {
        Report(xtaskCode_);
        return std::nullopt;
    }
    bOk_ = true;
    return *m;
}

void CoreTaskProfile::Bind_(const CoreTaskPrfRunnablePtr& rbl_) {
    // Set before the call below, so the runnable is handed a profile that already answers as
    // valid.
    SetProfileStatus(EStatus::eValid);
    // A refused binding leaves queues nobody processes: the profile is not usable.
    auto self = weak_from_this().lock();
    // The lock gives null when no shared_ptr owns this object, as is the case inside the
    // constructor. Binding can therefore only work once the object has been created and handed to
    // its owner.
    if (!self || !rbl_->_RblSetTaskProfile(self)) SetProfileStatus(EStatus::eInvalid);
}

bool CoreTaskProfile::SetRunnable_(const std::any& rbl_, const std::any& taskName_, const std::any& trMask_,
                                   const std::any& delayedStartMS_) {
    if (!ValidateRunnable_(rbl_, delayedStartMS_, {})) {
        SetProfileStatus(EStatus::eInvalid);
        return false;
    }
    const CoreTaskPrfRunnablePtr rbl = *As<CoreTaskPrfRunnablePtr>(rbl_);
    bool bOk = true;
    // Queues come first, while the status is still eNone, which SetResources_ accepts. They are
    // stored at once, so a failure in a later step leaves them in a profile marked eInvalid;
    // _CleanUp releases them.
    if (rbl->_isProvidingInternalQueue() || rbl->_isProvidingExternalQueue()) bOk = SetResources_(rbl_, {});
    std::optional<std::string> name;
    if (bOk && taskName_.has_value()) {
        std::string n;
        bOk = _TakeTaskName(taskName_, n);
        if (bOk) name = std::move(n);
    }
    std::optional<ETaskRightFlag> mask;
    if (bOk) mask = RightsMask_(rbl, trMask_, EFwErrorCode::FE_00300, bOk);
    // The cast needs no null check, as ValidateRunnable_ has already refused a delay of another
    // type. The lower bound passed is 1; a missing delay is what delayedStartTimeSpanMS answers as
    // 0.
    if (bOk && delayedStartMS_.has_value())
        bOk = BaseTools::CheckMinRange(*As<std::int64_t>(delayedStartMS_), std::int64_t{1}, true);
    // From here on nothing is refused before Bind_: runnable, name, delay and rights are stored
    // only when all of them have been accepted.
    if (!bOk) {
        SetProfileStatus(EStatus::eInvalid);
        return false;
    }
    (void)_SetProfileAttr(_ATTR_KEY_RUNNABLE(), rbl);
    if (name) (void)_SetProfileAttr(_ATTR_KEY_TASK_NAME(), *name);
    if (delayedStartMS_.has_value()) (void)_SetProfileAttr(_ATTR_KEY_DELAYED_START_TIME_SPAN(), delayedStartMS_);
    (void)_SetProfileAttr(_ATTR_KEY_TASK_RIGHTS(), *mask);
    Bind_(rbl);
    // Asks the status again instead of answering true, since the runnable may have refused the
    // profile in Bind_.
    return isValid();
}

bool CoreTaskProfile::SetEnclosedPyThread_(const std::any& enclHThrd_, const std::any& rbl_, const std::any& taskName_,
                                           const std::any& trMask_, const std::any& bASEnclHThrd_) {
    if (!ValidateRunnable_(rbl_, {}, enclHThrd_)) return false;
    const CoreTaskPrfRunnablePtr rbl = *As<CoreTaskPrfRunnablePtr>(rbl_);
    // Null is possible here for a runnable that is no X task, or for an X task that is not
    // synchronous. The name then has to come from the caller.
    const PyThreadPtr thrd = IsNone(enclHThrd_) ? nullptr : *As<PyThreadPtr>(enclHThrd_);
    bool bOk = true;
    if (rbl->_isProvidingInternalQueue() || rbl->_isProvidingExternalQueue()) bOk = SetResources_(rbl_, {});
    std::string name;
    if (bOk) {
        // A given name wins over the name of the thread, also when it turns out to be unusable:
        // there is no fallback to the thread then.
        if (taskName_.has_value()) {
            bOk = _TakeTaskName(taskName_, name);
        } else if (thrd) {
            name = thrd->name();
        } else {
            // Neither a name nor a thread to take it from.
            Report(EFwErrorCode::FE_00103);
            bOk = false;
        }
    }
    std::optional<ETaskRightFlag> mask;
    if (bOk) mask = RightsMask_(rbl, trMask_, EFwErrorCode::FE_00301, bOk);
    bool bAS = false;
    if (bOk) bOk = _TakeAutoStartFlag(bASEnclHThrd_, bAS);
    if (!bOk) {
        SetProfileStatus(EStatus::eInvalid);
        return false;
    }
    (void)_SetProfileAttr(_ATTR_KEY_RUNNABLE(), rbl);
    (void)_SetProfileAttr(_ATTR_KEY_ENCLOSED_PYTHREAD(), thrd);
    (void)_SetProfileAttr(_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD(), bAS);
    (void)_SetProfileAttr(_ATTR_KEY_TASK_RIGHTS(), *mask);
    (void)_SetProfileAttr(_ATTR_KEY_TASK_NAME(), name);
    Bind_(rbl);
    return isValid();
}

bool CoreTaskProfile::SetRunnable(const CoreTaskPrfRunnablePtr& rbl_, const std::optional<std::string>& taskName_,
                                  std::optional<ETaskRightFlag> trMask_, std::optional<std::int64_t> delayedStartMS_) {
    // Absent values must become an empty any. A null pointer wrapped as it is would still have a
    // value, and the checks on has_value would take it as given.
    return SetRunnable_(rbl_ ? std::any(rbl_) : std::any{}, taskName_ ? std::any(*taskName_) : std::any{},
                        trMask_ ? std::any(*trMask_) : std::any{},
                        delayedStartMS_ ? std::any(*delayedStartMS_) : std::any{});
}

bool CoreTaskProfile::SetEnclosedPyThread(const PyThreadPtr& enclHThrd_, const CoreTaskPrfRunnablePtr& rbl_,
                                          const std::optional<std::string>& taskName_,
                                          std::optional<ETaskRightFlag> trMask_, std::optional<bool> bASEnclHThrd_) {
    return SetEnclosedPyThread_(enclHThrd_ ? std::any(enclHThrd_) : std::any{}, rbl_ ? std::any(rbl_) : std::any{},
                                taskName_ ? std::any(*taskName_) : std::any{},
                                trMask_ ? std::any(*trMask_) : std::any{},
                                bASEnclHThrd_ ? std::any(*bASEnclHThrd_) : std::any{});
}

// ---------------------------------------------------------------------------
// Resources and start arguments
// ---------------------------------------------------------------------------

bool CoreTaskProfile::SetResources(std::optional<ETaskResFlag> rmask_, const std::any& /*timerResource_*/) {
    // The timer resource is accepted for the signature only and has no influence on the result.
    return SetResourcesAny_(rmask_ ? std::any(*rmask_) : std::any{});
}

bool CoreTaskProfile::SetResourcesAny_(const std::any& rmask_) {
    const std::any rbl = _GetProfileAttr(_ATTR_KEY_RUNNABLE());
    if (IsNone(rbl)) {
        Report(EFwErrorCode::FE_00302);
        return false;
    }
    return SetResources_(rbl, rmask_);
}

bool CoreTaskProfile::SetResources_(const std::any& rbl_, const std::any& rmask_) {
    const auto st = profileStatus();
    if (st == EStatus::eFrozen) {
        Report(EFwErrorCode::FE_00315);
        return false;
    }
    // Allowed before binding, when the binding methods call it, and again on a valid profile, when
    // a resources mask is applied later.
    if (st != EStatus::eValid && st != EStatus::eNone) {
        Report(EFwErrorCode::FE_00316);
        return false;
    }
    // Every refusal past the status checks makes the profile invalid. Without a code nothing is
    // reported from here, as after the range check of the queue size.
    auto refuse = [this](std::optional<EFwErrorCode> code_) {
        SetProfileStatus(EStatus::eInvalid);
        if (code_) Report(*code_);
        return false;
    };
    const auto* rblp = As<CoreTaskPrfRunnablePtr>(rbl_);
    if (rblp == nullptr || *rblp == nullptr) return refuse(EFwErrorCode::FE_00103);
    const CoreTaskPrfRunnablePtr rbl = *rblp;
    if (rmask_.has_value() && As<ETaskResFlag>(rmask_) == nullptr) return refuse(EFwErrorCode::FE_00103);

    bool bOk = true;
    // An existing queue is kept, so a second call, for instance by the resources handler after
    // binding, does not replace a queue the runnable may already be using.
    if (rbl->_isProvidingInternalQueue() && internalQueue() == nullptr) {
        auto q = FwFifo::CreateInstance();
        if (q)
            (void)_SetProfileAttr(ATTR_KEY_INT_QUEUE_(), q);
        else
            bOk = false;
    }
    if (bOk && rbl->_isProvidingExternalQueue()) {
        const bool bXTask = IsXTask(rbl);
        std::optional<std::int64_t> size;
        const std::any sz = _GetProfileAttr(_ATTR_KEY_EXTERNAL_QUEUE_SIZE(), true);
        if (!sz.has_value()) {
            // Without a given size an X task gets the default finite size, while for other
            // runnables the size stays empty and is passed on so. A given size is used for both
            // kinds, with 0 as the lower bound.
            if (bXTask) size = FwFifo::GetFiniteQueueDefaultSize();
        } else {
            const auto* v = As<std::int64_t>(sz);
            if (v == nullptr) return refuse(EFwErrorCode::FE_00103);
            if (!BaseTools::CheckMinRange(*v, std::int64_t{0}, true)) return refuse(std::nullopt);
            size = *v;
        }
        // The runnable alone decides the kind of queue: non-blocking only if it has an
        // auto-managed external queue and also provides a run executable, otherwise blocking on
        // size.
        const bool bNonBlocking = rbl->_isProvidingAutoManagedExternalQueue() && rbl->_isProvidingRunExecutable();
        std::optional<bool> flag;
        if (bXTask) {
            flag = rbl->_utIsExternalQueueBlocking();
        } else {
            const std::any f = _GetProfileAttr(_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE(), true);
            if (f.has_value()) {
                const auto* b = As<bool>(f);
                if (b == nullptr) return refuse(EFwErrorCode::FE_00103);
                flag = *b;
            }
        }
        // A flag can confirm the derived kind but not change it. Example: with bNonBlocking true
        // the expected flag is false, so a flag of true is refused and a flag of false, or none,
        // passes. The flag stored below is the derived one, so a repeated call passes as well.
        if (flag.has_value() && *flag != !bNonBlocking) return refuse(EFwErrorCode::FE_00324);
        if (externalQueue() == nullptr) {
            auto q = bNonBlocking ? FwFifo::CreateInstance(size) : FwFifo::CreateInstanceBlockingOnSize(size);
            bOk = q != nullptr;
            if (bOk) {
                (void)_SetProfileAttr(ATTR_KEY_EXT_QUEUE_(), q);
                (void)_SetProfileAttr(_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE(), !bNonBlocking);
                // Stored back so that externalQueueSize also shows a default size that was chosen
                // here. Without a size the attribute stays unset and the query answers null.
                if (size) (void)_SetProfileAttr(_ATTR_KEY_EXTERNAL_QUEUE_SIZE(), *size);
            }
        }
    }
    if (!bOk) SetProfileStatus(EStatus::eInvalid);
    return bOk;
}

bool CoreTaskProfile::SetArgs(const Value& args_) { return _SetStartArgs(std::any(args_), false, kArgsCodes); }
bool CoreTaskProfile::SetKwargs(const Value& kwargs_) { return _SetStartArgs(std::any(kwargs_), true, kKwargsCodes); }

void CoreTaskProfile::_CleanUp() {
    _ReleaseStartArgs();
    for (const auto* k : {&ATTR_KEY_INT_QUEUE_(), &ATTR_KEY_EXT_QUEUE_()}) {
        const std::any q = _GetProfileAttr(*k, true);
        // The any q holds its own reference, so the queue outlives the removal of the attribute.
        // Removing it first means the profile no longer hands out a queue that is being cleaned
        // up.
        if (const auto* p = As<std::shared_ptr<FwFifo>>(q); p != nullptr && *p) {
            (void)_SetProfileAttr(*k, std::any{});
            (*p)->CleanUp();
        }
    }
    // Comes last because the loop above still reads and writes attributes.
    AbsFwProfile::_CleanUp();
}

// ---------------------------------------------------------------------------
// Freeze and queries
// ---------------------------------------------------------------------------

bool CoreTaskProfile::Freeze(std::int64_t tskID_, const std::optional<std::string>& tskName_) {
    // Asked first, so that a second freeze gets its own report code, distinct from that of a
    // profile that never became valid.
    if (isFrozen()) {
        Report(EFwErrorCode::FE_00296);
        return false;
    }
    if (!isValid()) {
        Report(EFwErrorCode::FE_00297);
        return false;
    }
    if (runnable() == nullptr) {
        Report(EFwErrorCode::FE_00298);
        return false;
    }
    return _FreezeTaskProfile(tskID_, tskName_, EFwTxtID::eLogMsg_TaskProfile_TID_011, EFwErrorCode::FE_00299,
                              EFwErrorCode::FE_00708);
}

namespace {
// A missing attribute ends up as a null pointer, so callers test a single condition for not set
// and for set to null.
template <class P>
P GetPtr(const AbsFwProfile& p_, const std::string& k_) {
    return p_._GetProfileAttrAs<P>(k_).value_or(nullptr);
}
}  // namespace

bool CoreTaskProfile::isExternalQueueEnabled() const { return externalQueue() != nullptr; }
bool CoreTaskProfile::isInternalQueueEnabled() const { return internalQueue() != nullptr; }
bool CoreTaskProfile::isExternalQueueOnSizeBlocking() const {
    if (externalQueue() == nullptr) return false;
    // Comparing the optional with true makes an unset flag answer false, the same answer as
    // without an external queue.
    return _GetProfileAttrAs<bool>(_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE()) == true;
}
CoreTaskPrfRunnablePtr CoreTaskProfile::runnable() const {
    return GetPtr<CoreTaskPrfRunnablePtr>(*this, _ATTR_KEY_RUNNABLE());
}
std::optional<ETaskResFlag> CoreTaskProfile::resourcesMask() const {
    return _GetProfileAttrAs<ETaskResFlag>(_ATTR_KEY_RESOURCES_MASK());
}
std::int64_t CoreTaskProfile::delayedStartTimeSpanMS() const {
    return _GetProfileAttrAs<std::int64_t>(_ATTR_KEY_DELAYED_START_TIME_SPAN()).value_or(0);
}
// This and the next query answer an empty any whatever the profile was given, also when timer
// attributes were passed in.
std::any CoreTaskProfile::timerResource() const { return {}; }
std::any CoreTaskProfile::timerProfile() const { return {}; }
std::shared_ptr<FwFifo> CoreTaskProfile::internalQueue() const {
    return GetPtr<std::shared_ptr<FwFifo>>(*this, ATTR_KEY_INT_QUEUE_());
}
std::shared_ptr<FwFifo> CoreTaskProfile::externalQueue() const {
    return GetPtr<std::shared_ptr<FwFifo>>(*this, ATTR_KEY_EXT_QUEUE_());
}
std::optional<std::int64_t> CoreTaskProfile::externalQueueSize() const {
    return _GetProfileAttrAs<std::int64_t>(_ATTR_KEY_EXTERNAL_QUEUE_SIZE());
}

std::optional<bool> CoreTaskProfile::isDrivingXTaskTaskProfileValue() const {
    const auto rbl = runnable();
    // No value means that there is no runnable yet, which differs from false for a runnable that
    // is no X task. IsXTask would answer false in both cases.
    if (!rbl) return std::nullopt;
    const auto t = rbl->_rblType();
    return t.has_value() && isXTaskRunnable(*t);
}

std::optional<std::string> CoreTaskProfile::_ToString() const { return ClassNameOf(typeid(*this)); }

}  // namespace trte
