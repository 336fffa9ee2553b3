/*
 * Joins the parts of a life cycle (warden, monitor, task manager, framework root) behind one
 * process-wide delegate and keeps the mode that moves forward from idle to normal, pre-shut-down
 * and shut-down. Create checks its arguments, builds the root and registers the delegate; starting
 * the root makes the mode normal, shut-down requests go to the root, and joining stops what still
 * runs. Three locks split the state: mh_ guards the handles, lm_ the mode, and la_ serialises
 * shut-down requests and phase changes. H_ copies the handles out, so calls on them run without
 * mh_ and a concurrent clean-up cannot free an object in use.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcdelegate.hpp"

#include <cxxabi.h>

#include <exception>
#include <utility>

#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskchanges.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

using C = EFwErrorCode;
using F = ELcOpModeBitFlag;

// API lock sites.
constexpr int kIdNotify = 11;
constexpr int kIdSDRequest = 12;
constexpr int kIdHandOver = 13;
constexpr int kIdSetPhase = 14;
constexpr int kIdCheckPhase = 15;

struct FactorySlot {
    HostMutex m;
    LcDelegate::FwRootFactory f TRTE_GUARDED_BY(m);
};
FactorySlot& Factory() {
    static auto& s = *new FactorySlot();  // never destroyed: tasks may outlast static clean-up
    return s;
}

// The delegate whose API lock this thread holds for a failure report that
// waits for its reply; the reply takes the hold over.
thread_local const LcDelegate* tlHandOver = nullptr;

void Record(C c_, const std::optional<std::string>& msg_ = std::nullopt) {
    LcFailure::CheckSetLcSetupFailure(c_, msg_);
}
// Keeps the first cause: when CreateRoot_ has recorded FE_LCSF_082, the general FE_LCSF_087 there
// and FE_LCSF_073 in Construct_ are not recorded on top of it.
void RecordIfErrorFree(C c_) {
    if (LcFailure::IsLcErrorFree()) Record(c_);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and clean-up
// ---------------------------------------------------------------------------

void LcDelegate::_SetFwRootFactory(FwRootFactory fct_) {
    auto& s = Factory();
    {
        HostLock lk(s.m);
        // The swap leaves the old factory in the parameter, so it is destroyed after the lock is
        // gone and its captures cannot run code under the mutex.
        std::swap(s.f, fct_);
    }
}

// Test and store share one lock hold, so of two threads racing to install a factory in an empty
// slot, one stores its own and the other gets false.
bool LcDelegate::_SetFwRootFactoryIfNone(FwRootFactory fct_) {
    auto& s = Factory();
    HostLock lk(s.m);
    if (s.f) return false;
    s.f = std::move(fct_);
    return true;
}

LcDelegate::LcDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}

LcDelegate::~LcDelegate() = default;

// Two steps are needed because Construct_ calls shared_from_this, which works once a shared_ptr
// owns the object and so not inside the constructor. A null result means that Construct_ has
// already undone its own work.
std::shared_ptr<LcDelegate> LcDelegate::Create(std::optional<std::int64_t> ppass_, ELcScope lcScope_,
                                               std::shared_ptr<ILcWarden> lcWarden_,
                                               std::shared_ptr<ILcMonitorView> lcMon_,
                                               std::shared_ptr<const IFwStartConfig> startupCfg_,
                                               std::shared_ptr<IXTask> /*mainXT_*/) {
    auto d = ProtAbsSlotsObject::Create<LcDelegate>(ppass_);
    if (!d->Construct_(lcScope_, lcWarden_, lcMon_, startupCfg_)) return nullptr;
    return d;
}

void LcDelegate::SelfCleanUp_() { CleanUpByOwnerRequest(_myPPass()); }

// Nothing is registered or stored until the arguments, the task manager and the root are in order.
// Failures before that point have little to undo; later ones run the whole clean-up, as the
// delegate is then the registered one.
bool LcDelegate::Construct_(ELcScope lcScope_, const std::shared_ptr<ILcWarden>& lcWarden_,
                            const std::shared_ptr<ILcMonitorView>& lcMon_,
                            const std::shared_ptr<const IFwStartConfig>& startupCfg_) {
    std::optional<C> bad;
    // An early refusal that spares building a root. It does not decide a race between two
    // creators; the compare-exchange further down does.
    if (ILcDelegate::_sgltn.load() != nullptr) {
        bad = C::FE_LCSF_103;
    } else if (!fwenum::IsMember<ELcScope>(fwenum::ToInt(lcScope_))) {
        bad = C::FE_LCSF_066;
    } else if (!lcWarden_) {
        bad = C::FE_LCSF_067;
    } else if (!lcMon_) {
        bad = C::FE_LCSF_068;
    } else if (!startupCfg_ || !startupCfg_->_isValid()) {
        bad = C::FE_LCSF_069;
    }
    if (bad) {
        SelfCleanUp_();
        Record(*bad);
        return false;
    }

    const auto tmf = taskmngr::TaskMngr();
    const auto tm = taskmngr::TTaskMngr();
    if (!tmf || !tm) {
        SelfCleanUp_();
        RecordIfErrorFree(C::FE_LCSF_072);
        vlogapi::LogOEC(true, C::VFE_00386);
        return false;
    }

    auto [root, ti] = CreateRoot_(tm, lcMon_);
    if (!root.task) {
        SelfCleanUp_();
        RecordIfErrorFree(C::FE_LCSF_073);
        return false;
    }

    ILcDelegate* none = nullptr;
    // From here on _CleanUpByOwnerRequest does its work for this object; before, its own
    // compare-exchange fails and it returns without touching anything.
    if (!ILcDelegate::_sgltn.compare_exchange_strong(none, this)) {
        // Another delegate registered meanwhile: give the root back.
        tm->_DetachTask(root.task, true);
        // Fetched before ti is cleaned up, so that the mutex can still be cleaned up last, after
        // the info and the task that use it.
        const auto me = ti->_errorImpactSyncMutex();
        ti->CleanUp();
        root.task->CleanUp();
        if (me) me->CleanUp();
        SelfCleanUp_();
        Record(C::FE_LCSF_103);
        return false;
    }
    // Written without a lock, before PublishMode_ stores the mode word with release order. A
    // reader that loads a published mode with acquire order therefore sees this pointer too, which
    // _PxyGetLcDelegateOperationMode relies on. Clean-up leaves it set for the same lock-free
    // readers.
    mon_ = lcMon_;
    {
        HostLock lk(mh_);
        h_ = Handles_{.g = lcWarden_,
                      .tmf = tmf,
                      .tm = tm,
                      .m = root,
                      .mi = ti,
                      .me = ti->_errorImpactSyncMutex(),
                      .mni = lcMon_,
                      .s = lcScope_};
    }
    taskchanges::Count();
    bLa_.store(true);
    {
        HostLock lk(lm_);
        bLm_ = true;
        mm_ = lcopmode::DefaultMask();
        mid_ = ELcOperationModeID::eIdle;
        PublishMode_();
    }

    const auto self = shared_from_this();
    // The handles and the idle mode are in place before the task manager learns of the delegate,
    // so a call coming back through it finds a complete object.
    if (!tm->_InjectLcDelegate(self)) {
        Record(C::FE_LCSF_074);
    } else if (!AbsLogMngr::GetInstance() && !LogMngr::_GetInstance(self, startupCfg_)) {
        Record(C::FE_LCSF_075);
        vlogapi::LogOEC(false, C::VUE_00034);
    }
    // Tests for any recorded failure, not just the two above, so an error that another part
    // recorded during construction also ends it.
    if (!LcFailure::IsLcErrorFree()) {
        SelfCleanUp_();
        return false;
    }
    return true;
}

// Builds the root through the installed factory, checks its identity and rights, enters it in the
// task table and pairs it with a TaskInfo. On failure it returns an empty pair, having recorded a
// failure code if none was there.
std::pair<FwRootHandle, std::shared_ptr<TaskInfo>> LcDelegate::CreateRoot_(
    const std::shared_ptr<ITTMgr>& tm_, const std::shared_ptr<ILcMonitorView>& lcMon_) {
    FwRootFactory fct;
    {
        auto& s = Factory();
        HostLock lk(s.m);
        // Copied out so that the factory runs without the slot's mutex; a factory that called one
        // of the setters would otherwise block on it.
        fct = s.f;
    }
    FwRootHandle root;
    if (fct) {
        // A missing factory and one that throws a std::exception end alike: root stays empty and
        // the identity check below fails. Other exception types pass through to the caller.
        try {
            root = fct(lcMon_);
        } catch (const std::exception&) {
            root = {};
        }
    }
    bool ok = tm_ != nullptr && LcFailure::IsLcErrorFree() && !vlogapi::GetFirstFatalError();
    // Stays null if an earlier error already cleared ok, even when the factory delivered a root.
    // That root is then handled by the clean-up at the end.
    const auto id = ok && root.task ? root.task->taskIdentity() : nullptr;
    ok = ok && root.root && id && id->isFwRoot() && id->isCoreTask();
    bool bTabled = false;
    if (!ok) {
        RecordIfErrorFree(C::FE_LCSF_082);
        if (!id) {
            vlogapi::LogOEC(false, C::VUE_00037);
        } else {
            vlogapi::LogOEC(true, C::VFE_00396);
        }
    } else if (id->isEnclosingPyThread()) {
        ok = false;
        Record(C::FE_LCSF_083);
        vlogapi::LogOEC(true, C::VFE_00397);
    } else if (!id->hasDieXcpTargetTaskRight() || !id->hasErrorObserverTaskRight() ||
               !id->hasDieExceptionDelegateTargetTaskRight()) {
        ok = false;
        Record(C::FE_LCSF_084);
        vlogapi::LogOEC(true, C::VFE_00398);
    } else {
        // bTabled remembers the table entry separately from ok, because a later failure clears ok
        // while the entry still has to be detached.
        ok = bTabled = tm_->_AddTaskEntry(root.task, true).has_value();
        if (!ok) {
            Record(C::FE_LCSF_085);
            vlogapi::LogOEC(true, C::VFE_00399);
        }
    }
    std::shared_ptr<TaskInfo> ti;
    if (ok) {
        auto me = Mutex::Create();
        ti = std::make_shared<TaskInfo>(root.task, me);
        if (ti->_isInvalid()) {
            ok = false;
            ti->CleanUp();
            me->CleanUp();
            ti.reset();
            Record(C::FE_LCSF_086);
            vlogapi::LogOEC(true, C::VFE_00400);
        }
    }
    if (!ok) {
        RecordIfErrorFree(C::FE_LCSF_087);
        // A vanilla fatal error keeps a tabled root and its entry for the task
        // manager's final clean-up. One not tabled is cleaned up here, as
        // nothing else would: left registered, it would refuse every later root.
        if (root.task && (!bTabled || !vlogapi::GetFirstFatalError())) {
            if (bTabled) tm_->_DetachTask(root.task, true);
            root.task->CleanUp();
        }
        return {};
    }
    return {root, ti};
}

// Takes the delegate down in stages: unregister, hide the task manager, clean up info, root and
// mutex, drop the mode, then drop the remaining handles.
void LcDelegate::_CleanUpByOwnerRequest() {
    if (_isInvalid()) return;
    ILcDelegate* self = this;
    // Lets one caller through. A second thread, or a delegate that was never registered, finds
    // another value in the singleton and leaves.
    if (!ILcDelegate::_sgltn.compare_exchange_strong(self, nullptr)) return;
    bLa_.store(false);
    Handles_ h;
    {
        HostLock lk(mh_);
        // The local copy keeps the objects alive for the steps below, while the two task manager
        // handles vanish at once for callers that fetch them from now on.
        h = h_;
        h_.tmf.reset();
        h_.tm.reset();
    }
    if (h.tm) (void)h.tm->_InjectLcDelegate(nullptr);
    if (h.mi) h.mi->CleanUp();
    if (h.m.task) {
        // The table entry goes first: look-ups and sweeps never meet a cleaned-up root.
        if (h.tm) h.tm->_DetachTask(h.m.task, true);
        h.m.task->CleanUp();
    }
    if (h.me) h.me->CleanUp();
    {
        HostLock lk(lm_);
        bLm_ = false;
        // With bLm_ false this publishes the no-mode code, so lock-free readers fall back to idle.
        PublishMode_();
        bNormal_.store(false);
        bShutdown_.store(false);
    }
    LcCeaseTLB::_NotifyLcChange();
    Handles_ old;
    {
        HostLock lk(mh_);
        // Swapped into a local that outlives the lock, so that dropped references do not run
        // destructors while mh_ is held.
        std::swap(old, h_);
    }
    taskchanges::Count();
}

LcDelegate::Handles_ LcDelegate::H_() const {
    HostLock lk(mh_);
    return h_;
}

// ---------------------------------------------------------------------------
// Mode, API lock, availability, text form
// ---------------------------------------------------------------------------

bool LcDelegate::isUnavailable_() const {
    // Both tests are needed: the shut-down query answers false for an invalid delegate, which
    // alone would look like an available one.
    return _isInvalid() || _PxyIsLcDelegateModeShutdown().value_or(false);
}

// An empty bLock_ does nothing. Each take must be paired with one release by the same thread; the
// id plays no part in the locking.
void LcDelegate::LockAPI_(std::optional<bool> bLock_, int /*id_*/) {
    if (!bLock_) return;
    if (*bLock_) {
        // No bound: held only across the delegate's own processing.
        if (!_isInvalid()) (void)la_.Acquire();
    } else {
        // Also once invalid: a holder gives back what it took; others are refused.
        (void)la_.Release();
    }
}

// Moves the mode forward and refreshes what is derived from it: the mode id, the published word
// and the two atomic flags. Example: in normal mode a request for ebfLcShutdown clears the normal
// bit, finds no pre-shut-down bit to clear, sets the shut-down bit and publishes. A later call for
// normal or pre-shut-down returns early.
void LcDelegate::UpdateLcOpBM_(ELcOpModeBitFlag eOpMode_) {
    HostLock lk(lm_);
    if (!bLm_) return;
    const auto v = fwenum::ToInt(eOpMode_);
    if (v < fwenum::ToInt(F::ebfLcNormal)) return;
    // Forward only: idle, normal, pre-shut-down, shut-down.
    if (v <= fwenum::ToInt(mm_)) return;
    bool bChanged = false;
    if (v > fwenum::ToInt(F::ebfLcNormal)) {
        // The older bit has to go before the new one is added, since DecodeCurOpBM_ treats normal
        // together with a shut-down bit, or both shut-down bits, as an inconsistent mask.
        if (lcopmode::IsNormal(mm_)) {
            mm_ = lcopmode::RemoveBitFlag(mm_, F::ebfLcNormal).value_or(mm_);
            bChanged = true;
        }
        if (eOpMode_ == F::ebfLcShutdown && lcopmode::IsPreShutdown(mm_)) {
            mm_ = lcopmode::RemoveBitFlag(mm_, F::ebfLcPreShutdown).value_or(mm_);
            bChanged = true;
        }
    }
    if (!lcopmode::IsBitFlagSet(mm_, eOpMode_)) {
        mm_ = lcopmode::AddBitFlag(mm_, eOpMode_).value_or(mm_);
        bChanged = true;
    }
    if (!bChanged) return;
    // This also replaces a latched cease mode. If the new mode is normal and the monitor still has
    // coordinated shut-down enabled, the next mode query latches it again.
    mid_ = toLcOperationModeID(eOpMode_);
    PublishMode_();
    bNormal_.store(lcopmode::IsNormal(mm_));
    bShutdown_.store(lcopmode::IsShutdown(mm_));
    LcCeaseTLB::_NotifyLcChange();
    taskchanges::Count();  // shut-down mode hides the task manager
}

// Splits the mask into normal, pre-shut-down and shut-down flags. Idle gives three engaged false
// values, whereas a missing mode or an inconsistent mask gives empty ones, so callers must test
// for a value first.
LcDelegate::Decoded_ LcDelegate::DecodeCurOpBM_() const {
    std::optional<C> bad;
    Decoded_ res;
    {
        HostLock lk(lm_);
        if (!bLm_) return res;
        const bool n = lcopmode::IsBitFlagSet(mm_, F::ebfLcNormal);
        const bool s = lcopmode::IsBitFlagSet(mm_, F::ebfLcShutdown);
        const bool p = lcopmode::IsBitFlagSet(mm_, F::ebfLcPreShutdown);
        if (n && (p || s)) {
            bad = C::VFE_00402;
        } else if (!n && !p && !s && mm_ != F::ebfIdle) {
            bad = C::VFE_00403;
        } else if (!n && p && s) {
            bad = C::VFE_00404;
        } else {
            res = {n, p, s};
        }
    }
    // Logged after the lock is released, so the log code does not run under lm_.
    if (bad) vlogapi::LogOEC(true, *bad);
    return res;
}

// Everything but eRPreShutdown maps to full shut-down. A caller holding eRLcFailure must turn it
// into eRPreShutdown first, as _PxyCheckSetCurSDPhase does.
ELcOpModeBitFlag LcDelegate::ShutdownModeFlag_(ELcSDRequest sdReq_) {
    return sdReq_ == ELcSDRequest::eRPreShutdown ? F::ebfLcPreShutdown : F::ebfLcShutdown;
}

std::optional<bool> LcDelegate::_PxyIsLcDelegateModeNormal() const {
    if (_isInvalid()) return false;
    return bNormal_.load();
}

std::optional<bool> LcDelegate::_PxyIsLcDelegateModeShutdown() const {
    if (_isInvalid()) return false;
    return bShutdown_.load();
}

std::optional<bool> LcDelegate::_PxyIsLcMonShutdownEnabled() const {
    const auto mon = Field_(&Handles_::mni);
    return mon ? mon->_isCsdsEnabled() : false;
}

namespace {

using M = ELcOperationModeID;
constexpr std::uint64_t kNoMode = 0;

// The mode as coded in the low byte of the mode word.
constexpr std::uint64_t ModeCode(M m_) { return static_cast<std::uint64_t>(fwenum::ToInt(m_) + 3); }
std::optional<M> ModeOfWord(std::uint64_t w_) {
    const auto c = w_ & 0xffU;
    if (c == kNoMode) return std::nullopt;
    return static_cast<M>(static_cast<std::int32_t>(c) - 3);
}
// Guards both ends of the byte: a cease mode id below -2 would collide with kNoMode, and a
// shut-down code above 255 would spill into the counter.
static_assert(ModeCode(M::eLcCeaseMode) > kNoMode && ModeCode(M::eLcShutdown) <= 0xffU);

// Idle and normal turn into cease mode once the monitor enabled coordinated shut-down.
bool MayLatchCease(M m_) {
    const auto v = fwenum::ToInt(m_);
    return fwenum::ToInt(M::eLcCeaseMode) < v && v < fwenum::ToInt(M::eLcPreShutdown);
}

}  // namespace

// Packs a counter above the low byte, so that publishing the same mode twice still changes the
// word: with counter 4 and code 3 the word is 1027, and the next publication with code 3 gives
// 1283. Callers must hold lm_, because the load and the store are two steps and concurrent calls
// could lose a count.
void LcDelegate::PublishMode_() const {
    const std::uint64_t n = (mw_.load(std::memory_order_relaxed) >> 8) + 1;
    mw_.store((n << 8) | (bLm_ ? ModeCode(mid_) : kNoMode), std::memory_order_release);
}

std::optional<ELcOperationModeID> LcDelegate::_PxyGetLcDelegateOperationMode() const {
    if (_isInvalid()) return M::eIdle;
    // Without the mode lock while no latch is due: the word read again after
    // the monitor's answer shows that the mode did not change meanwhile, so
    // the answer is the locked read's at the moment the monitor answered.
    const auto w = mw_.load(std::memory_order_acquire);
    const auto m = ModeOfWord(w);
    if (!m) return M::eIdle;
    // Cease mode and the two shut-down modes cannot latch, so they are returned without asking the
    // monitor.
    if (!MayLatchCease(*m)) return *m;
    if (!(mon_ && mon_->_isCsdsEnabled()) && mw_.load(std::memory_order_acquire) == w) return *m;
    // Reached when the monitor reports coordinated shut-down or the word changed in between. The
    // mode is tested again under the lock, since it may have moved to pre-shut-down by now, which
    // must not be turned back into cease mode.
    HostLock lk(lm_);
    if (!bLm_) return M::eIdle;
    if (MayLatchCease(mid_) && mon_ && mon_->_isCsdsEnabled()) {
        mid_ = M::eLcCeaseMode;
        // Publishing the latch lets later queries return cease mode from the word alone, without
        // the lock.
        PublishMode_();
    }
    return mid_;
}

std::optional<std::string> LcDelegate::_ToString() const {
    if (isUnavailable_()) return std::string(CommonDefines::_STR_EMPTY);
    const auto h = H_();
    const auto st = h.g ? h.g->_GGetLcStatus() : nullptr;
    const std::string scope = h.s ? std::string(compactName(*h.s)) : std::string();
    return FmtTxt(EFwTxtID::eLcDelegate_ToString_01, h.m.task ? h.m.task->dtaskName().value_or("") : "", scope,
                  st ? st->ToString() : std::string(), std::string(CommonDefines::_STR_EMPTY));
}

// ---------------------------------------------------------------------------
// Root information, task manager, forwarded queries
// ---------------------------------------------------------------------------

std::optional<bool> LcDelegate::_PxyIsLcDelegateInfoAvailable() const {
    if (isUnavailable_()) return false;
    std::shared_ptr<AbsCoreTask> m;
    std::shared_ptr<TaskInfo> mi;
    {
        // Both pointers come from one lock hold and so belong together; the questions to them are
        // asked after it ends.
        HostLock lk(mh_);
        m = h_.m.task;
        mi = h_.mi;
    }
    if (!m || !m->taskIdentity() || !m->isRunning()) return false;
    return mi && mi->_isResponsive();
}

std::shared_ptr<TaskManager> LcDelegate::_PxyGetTaskMngr() {
    if (isUnavailable_()) return nullptr;
    return Field_(&Handles_::tmf);
}

std::shared_ptr<ITTMgr> LcDelegate::_PxyGetTTaskMngr() {
    if (isUnavailable_()) return nullptr;
    return Field_(&Handles_::tm);
}

std::optional<bool> LcDelegate::_PxyIsTaskMngrAvailable() const {
    if (isUnavailable_()) return false;
    const auto tm = Field_(&Handles_::tmf);
    return tm && tm->isTMgrAvailable();
}

std::optional<bool> LcDelegate::_PxyIsLcOperable() const {
    if (isUnavailable_()) return false;
    const auto g = Field_(&Handles_::g);
    return g && g->isLcOperable();
}

// This query and the status and failure queries below test _isInvalid alone, so they keep
// answering in shut-down mode, when isLcOperable and the task manager are already reported as
// unavailable. _PxySetLcOperationalState depends on that to record stops late in the life cycle.
std::optional<bool> LcDelegate::_PxyIsLcCoreOperable() const {
    if (_isInvalid()) return false;
    const auto g = Field_(&Handles_::g);
    return g && g->isLcCoreOperable();
}

std::optional<bool> LcDelegate::_PxyIsMainXTaskStarted() const {
    if (_isInvalid()) return false;
    const auto g = Field_(&Handles_::g);
    return g && g->isMainXTaskStarted();
}

std::optional<bool> LcDelegate::_PxyIsMainXTaskStopped() const {
    if (_isInvalid()) return false;
    const auto g = Field_(&Handles_::g);
    return g && g->isMainXTaskStopped();
}

std::optional<bool> LcDelegate::_PxyIsMainXTaskFailed() const {
    if (_isInvalid()) return false;
    const auto g = Field_(&Handles_::g);
    return g && g->isMainXTaskFailed();
}

std::optional<bool> LcDelegate::_PxyIsTaskMngrFailed() const {
    if (_isInvalid()) return false;
    const auto g = Field_(&Handles_::g);
    return g && g->isTaskManagerFailed();
}

std::optional<bool> LcDelegate::_PxyHasLcAnyFailureState() const {
    if (_isInvalid()) return false;
    const auto g = Field_(&Handles_::g);
    return g && g->hasLcAnyFailureState();
}

std::optional<bool> LcDelegate::_PxyHasLcCompAnyFailureState(ELcCompID lcCID_, const LcTask& atask_) const {
    if (_isInvalid()) return false;
    const auto g = Field_(&Handles_::g);
    return g && g->HasLcCompFRC(lcCID_, atask_);
}

LcFailureViewPtr LcDelegate::_PxyGetLcFailureView() const {
    if (_isInvalid()) return nullptr;
    const auto g = Field_(&Handles_::g);
    return g ? g->lcFailureView() : nullptr;
}

LcFailureViewPtr LcDelegate::_PxyGetLcCompFrcView(ELcCompID lcCID_, const LcTask& atask_) const {
    if (_isInvalid()) return nullptr;
    const auto g = Field_(&Handles_::g);
    if (!g) return nullptr;
    // Taken directly and not through LockAPI_, because the result matters here: without the lock
    // no view is handed out.
    if (!la_.Acquire()) return nullptr;
    struct Give {
        lockresb::HostRLock& l;
        ~Give() { (void)l.Release(); }
    } give{la_};
    // Tested again because the delegate may have been cleaned up while this thread waited for the
    // lock. The guard gives the lock back on this return as well as on a throw.
    if (_isInvalid()) return nullptr;
    return g->GetLcCompFrcView(lcCID_, atask_);
}

// Builds the proxy info for the calling thread's current task, or returns null. The availability
// of the root is asked first, while the handles are copied afterwards in one hold.
std::shared_ptr<ProxyInfo> LcDelegate::_PxyGetCurProxyInfo() {
    if (isUnavailable_()) return nullptr;
    const bool bInfo = _PxyIsLcDelegateInfoAvailable().value_or(false);
    if (_isInvalid()) return nullptr;
    struct {
        std::shared_ptr<ITTMgr> tm;
        std::shared_ptr<TaskInfo> mi;
        std::shared_ptr<ILcMonitorView> mni;
    } h;
    {
        HostLock lk(mh_);
        h = {h_.tm, h_.mi, h_.mni};
    }
    if (!h.tm) return nullptr;
    // A task an ended life cycle left has no current task here.
    if (taskmngr::EndedLcTaskOfThread() != nullptr) return nullptr;
    const auto cur = h.tm->_GetCurTask(true);
    // Tested before cur, so that a missing current task is logged as an error just when the root
    // is available and one had to be expected.
    if (!bInfo) return nullptr;
    if (!cur) {
        vlogapi::LogOEC(true, C::VFE_00401);
        return nullptr;
    }
    auto pi = std::make_shared<ProxyInfo>(cur, h.mi, true);
    const auto ci = pi->curTaskInfo();
    if (!ci) {
        pi->CleanUp();
        return nullptr;
    }
    // Once coordinated shut-down is enabled, a task other than the root that is not yet in cease
    // mode gets its cease TLB here, on its own query. Task instances that are not a CoreTask are
    // passed over.
    if (!ci->isFwRoot() && h.mni && h.mni->_isCsdsEnabled() && !ci->isInLcCeaseMode()) {
        if (const auto t = std::dynamic_pointer_cast<CoreTask>(ci->_taskInst())) {
            (void)t->_CreateCeaseTLB(t->isAborting());
        }
    }
    return pi;
}

// ---------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------

std::optional<bool> LcDelegate::_PxySetLcOperationalState(ELcCompID lcCID_, bool bStartStopFlag_,
                                                          const LcTask& atask_) {
    if (!_PxyIsLcCoreOperable().value_or(false)) return false;
    if (!fwenum::IsMember<ELcCompID>(fwenum::ToInt(lcCID_))) {
        vlogapi::LogOEC(true, C::VFE_00387);
        return false;
    }
    if (!atask_ || !atask_->taskIdentity()) {
        vlogapi::LogOEC(true, C::VFE_00389);
        return false;
    }
    const auto g = Field_(&Handles_::g);
    if (!g) return false;
    return g->_GSetLcOperationalState(lcCID_, bStartStopFlag_, atask_).value_or(false);
}

// Passes a failure to the warden. With coordinated shut-down already enabled no API lock is taken.
// Otherwise the lock is held across the call, and a reply arriving on this thread through
// _PxyOnProcSDRequest can take that hold over.
void LcDelegate::_PxyNotifyLcFailure(ELcCompID failedCompID_, const std::shared_ptr<FatalLog>& frcError_,
                                     const LcTask& atask_) {
    if (_isInvalid()) return;
    if (!fwenum::IsMember<ELcCompID>(fwenum::ToInt(failedCompID_))) {
        vlogapi::LogOEC(true, C::VFE_00390);
        return;
    }
    const auto h = H_();
    if (!h.g) return;
    const bool bCease = h.mni && h.mni->_isCsdsEnabled();
    if (bCease) {
        (void)h.g->_GSetLcFailure(failedCompID_, frcError_, atask_, true);
        return;
    }
    // The hold waits for the reply; whatever the manager does with it (takes
    // it over, declines it, or the warden throws), it ends released.
    struct HandOver {
        LcDelegate& d;
        const LcDelegate* prev;
        // The previous marker is kept so that nested reports on one thread each restore the state
        // of the outer one.
        explicit HandOver(LcDelegate& d_) : d(d_), prev(tlHandOver) {
            d.LockAPI_(true, kIdNotify);
            tlHandOver = &d;
        }
        ~HandOver() {
            // The marker tells who releases. If the reply took the hold, it has set tlHandOver to
            // null and releases the lock itself; if the marker still names this delegate, nobody
            // took it and the release happens here. Releasing in both places would give back a
            // hold this report does not own.
            const bool bPending = tlHandOver == &d;
            tlHandOver = prev;
            if (bPending) d.LockAPI_(false, kIdNotify);
        }
    } ho(*this);
    (void)h.g->_GSetLcFailure(failedCompID_, frcError_, atask_, false);
}

// ---------------------------------------------------------------------------
// Framework root: start, set-up, join
// ---------------------------------------------------------------------------

bool LcDelegate::_PxyStartFwRoot() {
    std::optional<C> bad;
    if (!LcFailure::IsLcErrorFree()) {
        bad = C::FE_LCSF_076;
    } else if (isUnavailable_()) {
        bad = C::FE_LCSF_079;
    }
    if (bad) {
        Record(*bad);
        return false;
    }
    const auto m = Field_(&Handles_::m);
    if (!m.task || !m.root) {
        Record(C::FE_LCSF_079);
        return false;
    }
    std::shared_ptr<BinarySemaphore> sem;
    // A semaphore is passed along only if the root has a thread of its own to start; a root that
    // encloses an existing thread gets a null pointer.
    if (!m.task->isEnclosingPyThread()) sem = BinarySemaphore::Create(true);
    bool ok = m.root->_StartFwRoot(sem);
    if (sem) sem->CleanUp();
    // A successful start call is not enough: the root must also be running before the mode may
    // become normal.
    ok = ok && m.task->isRunning();
    if (!ok) {
        Record(C::FE_LCSF_081);
        vlogapi::LogOEC(false, C::VUE_00036);
        return false;
    }
    UpdateLcOpBM_(F::ebfLcNormal);
    return true;
}

bool LcDelegate::_PxyFinalizeSetup() {
    const auto h = H_();
    if (h.m.root && h.m.root->_FinalizeCustomSetup()) return true;
    vlogapi::LogOEC(false, C::VUE_00035);
    // Makes sure a failed set-up leaves an error behind. An existing one is kept; otherwise an
    // implementation error is reported to the warden for the root.
    if (LcFailure::IsLcErrorFree()) {
        const std::string msg = Txt(EFwTxtID::eLogMsg_LcDelegate_TID_001);
        if (const auto fl = logapi::CreateLogImplErrorEC(C::FE_00375, msg); fl && h.g) {
            (void)h.g->_GSetLcFailure(ELcCompID::eFwRoot, fl, h.m.task, true);
        }
        // The fallback for when no log entry could be made, no warden was there or the report left
        // no recorded failure.
        if (LcFailure::IsLcErrorFree()) Record(C::FE_LCSF_005, msg);
    }
    return false;
}

// Stops the root, records the final state of the main task and the root, waits for the root and
// then stops the other tasks. The returned ids are those from _StopAllTasks.
std::vector<std::int64_t> LcDelegate::_PxyJoinFwRoot(std::optional<std::int64_t> mainXtUID_) {
    if (_isInvalid()) return {};
    const auto h = H_();
    if (!h.g || !h.tm) return {};
    const auto st = h.g->_GGetLcStatus(true);
    const auto& root = h.m.task;

    (void)h.tm->_InjectLcDelegate(nullptr);
    if (root && root->isRunning() && h.m.root) {
        std::shared_ptr<BinarySemaphore> sem;
        if (!root->isEnclosingPyThread()) sem = BinarySemaphore::Create(true);
        (void)h.m.root->_StopFwRoot(sem);
        if (sem) sem->CleanUp();
    }

    // A final failure is recorded on behalf of the task its entry names.
    const auto failed = [&h](ELcCompID cid_, const std::shared_ptr<CoreTaskError>& te_) {
        if (!te_ || !te_->isFatalError()) return false;
        const auto fl = std::dynamic_pointer_cast<FatalLog>(te_->_currentErrorEntry());
        if (!fl) return false;
        const LcTask t = std::dynamic_pointer_cast<AbsCoreTask>(fl->_taskInstance());
        (void)h.g->_GSetLcFailure(cid_, fl, t, true);
        return true;
    };
    if (mainXtUID_ && !h.g->isMainXTaskFailed()) {
        if (!failed(ELcCompID::eMainXTask, h.tm->_GetTaskErrorByTID(*mainXtUID_)) && st && st->isMainXTaskStarted()) {
            (void)h.g->_GSetLcOperationalState(ELcCompID::eMainXTask, false, nullptr);
        }
    }
    if (st && !st->isFwRootFailed()) {
        if (!failed(ELcCompID::eFwRoot, root ? root->taskError() : nullptr) && st->isFwRootStarted()) {
            (void)h.g->_GSetLcOperationalState(ELcCompID::eFwRoot, false, nullptr);
        }
    }

    if (root && !root->isEnclosingStartupThread()) {
        // Bounded by the monitor's total phase wait; the task manager's final clean-up joins what is left.
        const auto to = Timeout::CreateTimeoutMS(LcMonitorImpl::_GetPerShutdownPhaseTotalWaitTimespanMS());
        // A join that timed out is reported only if the root is still alive, so a root that ended
        // just after the limit raises no error.
        if (!root->JoinTask(to) && root->isAlive()) vlogapi::LogOEC(true, C::VFE_00393);
        if (to) to->CleanUp();
    }

    // The root and the main task were dealt with above, so their ids are passed on as the ones to
    // leave out.
    std::vector<std::int64_t> skip;
    if (root) {
        if (const auto uid = root->dtaskUID()) skip.push_back(*uid);
    }
    if (mainXtUID_) skip.push_back(*mainXtUID_);
    return h.tm->_StopAllTasks(true, skip);
}

// ---------------------------------------------------------------------------
// Shut-down requests and phases
// ---------------------------------------------------------------------------

bool LcDelegate::_PxyOnProcSDRequest(ELcSDRequest sdRequest_, std::optional<ELcCompID> failedCompID_,
                                     const std::shared_ptr<FatalLog>& frcError_, const LcTask& atask_,
                                     bool bPrvRequestReply_) {
    if (_isInvalid()) return false;
    // One release on every path: of this request's own take, or of the
    // failure report's hold it takes over.
    struct Hold {
        LcDelegate& d;
        bool bHeld = false;
        void Release(int id_) {
            if (!bHeld) return;
            bHeld = false;
            d.LockAPI_(false, id_);
        }
        ~Hold() { Release(kIdSDRequest); }
    } hold{*this};
    if (bPrvRequestReply_) {
        // A reply takes the lock over only if this thread's report left a hold for this very
        // delegate. Without one it goes on unlocked, and the releases below do nothing.
        hold.bHeld = tlHandOver == this;
        if (hold.bHeld) tlHandOver = nullptr;
    }
    // Placed after the take-over, so that a refused reply still releases the hold it has just
    // accepted.
    if (sdRequest_ == ELcSDRequest::eRLcFailure && !failedCompID_) {
        vlogapi::LogOEC(true, C::VFE_00391);
        hold.Release(kIdSDRequest);
        return false;
    }
    if (!bPrvRequestReply_) {
        LockAPI_(true, kIdSDRequest);
        hold.bHeld = true;
    }
    const auto dm = DecodeCurOpBM_();
    if (!dm.n) return false;
    const bool n = *dm.n, p = dm.p.value_or(false), s = dm.s.value_or(false);
    // Allows pre-shut-down from idle, where set-up failed before normal mode was reached. It is
    // also true in both shut-down modes, so a repeated pre-shut-down request is passed on to the
    // root.
    const bool bPreSDDueToSetupFailure = !n && sdRequest_ == ELcSDRequest::eRPreShutdown;
    bool bIgnore = false, bBad = false;
    if (n || bPreSDDueToSetupFailure) {
        // The three requests by mode: in normal mode eRShutdown is an error, as pre-shut-down must
        // come first. In pre-shut-down a failure is ignored and eRShutdown passes; in shut-down
        // both are ignored without a log. In idle both are errors, leaving just eRPreShutdown.
        bBad = sdRequest_ == ELcSDRequest::eRShutdown;
    } else if (p || s) {
        if (sdRequest_ == ELcSDRequest::eRLcFailure) {
            bIgnore = true;
        } else if (!p) {
            bIgnore = true;
        }
    } else {
        bIgnore = bBad = true;
    }
    if (bIgnore || bBad) {
        hold.Release(kIdSDRequest);
        if (bBad) vlogapi::LogOEC(true, C::VFE_00392);
        return false;
    }
    const auto h = H_();
    bool res = false;
    // Without this monitor state or without a root nothing is processed, and the result stays
    // false.
    if (h.mni && h.mni->_isCsdsByMR() && h.m.root) {
        res = h.m.root->_ProcShutdownAction(sdRequest_, failedCompID_, frcError_, atask_);
    }
    hold.Release(kIdHandOver);
    return res;
}

// Compares a request with the monitor's current phase, counting a failure as pre-shut-down. A
// lower one is refused and flagged as a step back if coordinated shut-down is enabled, an equal
// one is refused silently, and a higher one is accepted. With no current phase the defaults of
// SDCheck_ stand. The parameter hides the member mon_ and must not be null.
LcDelegate::SDCheck_ LcDelegate::CheckSDRequest_(ELcSDRequest sdRequest_, const std::shared_ptr<ILcMonitorView>& mon_) {
    if (sdRequest_ == ELcSDRequest::eRLcFailure) sdRequest_ = ELcSDRequest::eRPreShutdown;
    SDCheck_ res;
    if (const auto cur = mon_->_hpDivAC()) {
        if (fwenum::ToInt(sdRequest_) < fwenum::ToInt(*cur)) {
            res.bAccepted = false;
            res.bBack = mon_->_isCsdsEnabled();
        } else {
            res.bAccepted = sdRequest_ != *cur;
        }
    }
    return res;
}

// Asks without changing phase or mode. The step back is logged after the API lock is released.
bool LcDelegate::_PxyCheckSDRequest(ELcSDRequest sdRequest_) {
    if (_isInvalid()) return false;
    const auto mon = Field_(&Handles_::mni);
    if (!mon) return false;
    LockAPI_(true, kIdCheckPhase);
    const auto res = CheckSDRequest_(sdRequest_, mon);
    LockAPI_(false, kIdCheckPhase);
    if (res.bBack) vlogapi::LogOEC(true, C::VFE_00995);
    return res.bAccepted;
}

void LcDelegate::_PxyCheckSetCurSDPhase(ELcSDRequest sdRequest_, std::optional<ELcCompID> /*failedCompID_*/,
                                        bool bEnableCsds_) {
    if (_isInvalid()) return;
    const auto mon = Field_(&Handles_::mni);
    LockAPI_(true, kIdSetPhase);
    // Enabled before the check, because CheckSDRequest_ reads this state to decide whether a step
    // back is to be logged.
    if (bEnableCsds_ && mon) mon->_EnableCoordinatedShutdown(std::nullopt);
    // Has to come before the flag is chosen: an unconverted failure would map to full shut-down
    // and skip pre-shut-down.
    if (sdRequest_ == ELcSDRequest::eRLcFailure) sdRequest_ = ELcSDRequest::eRPreShutdown;
    const auto newOpMode = ShutdownModeFlag_(sdRequest_);
    SDCheck_ chk{false, false};
    if (mon && !_isInvalid()) chk = CheckSDRequest_(sdRequest_, mon);
    if (chk.bAccepted) mon->_HMDivCD(sdRequest_);
    // Called even when the phase was not accepted, so the mode catches up if the monitor is
    // already in that phase. A step back does no harm here, as UpdateLcOpBM_ ignores lower modes.
    UpdateLcOpBM_(newOpMode);
    LockAPI_(false, kIdSetPhase);
    if (chk.bBack) vlogapi::LogOEC(true, C::VFE_00995);
}

}  // namespace trte
