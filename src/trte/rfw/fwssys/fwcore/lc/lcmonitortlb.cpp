/*
 * Holds the life-cycle records of the tasks: a static part with cloned identity data, a dynamic
 * part that the task updates while it runs, a cease part for the shut-down, and the record that
 * binds them with a stop watch and an alarm status. The parts reach the monitor through
 * class-level handles, which must be registered before records count as valid. Once the monitor
 * reports the coordinated shut-down as enabled, dynamic updates are dropped except for a task's
 * end, and progress is told through the cease part's states, counter and gates. Changes there wake
 * waiters through two process-wide events. Clean-up moves handles out under a record's own lock
 * and cleans the parts up after releasing it.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"

#include <limits>
#include <mutex>
#include <type_traits>

#include "trte/rfw/fwssys/assys/ifs/ifcoretask.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

// Drops the one-letter prefix, so eDeceased becomes "Deceased". A value without a member name
// gives an empty string.
std::string compactName(ELcCeaseTLBState s_) {
    if (auto n = fwenum::Name(s_)) return std::string(n->substr(1));
    return std::string();
}

// A value with a member name of its own loses its first three characters, so ebfCeasingGate
// becomes "CeasingGate". Otherwise the names of the set bits are joined with '|' from the lowest
// bit upwards; bits that match no member are left out, so the result can be empty.
std::string compactName(ELcCeaseGateFlag f_) {
    constexpr std::size_t kPrefix = 3;
    if (auto n = fwenum::Name(f_)) return std::string(n->substr(kPrefix));
    using U = std::underlying_type_t<ELcCeaseGateFlag>;
    const U v = static_cast<U>(f_);
    std::string res;
    for (int bit = 0; bit < std::numeric_limits<U>::digits; ++bit) {
        const U mask = static_cast<U>(U{1} << bit);
        if ((v & mask) == 0) continue;
        auto n = fwenum::Name(static_cast<ELcCeaseGateFlag>(mask));
        if (!n) continue;
        if (!res.empty()) res += '|';
        res += n->substr(kPrefix);
    }
    return res;
}

// ---------------------------------------------------------------------------
// Class-level handles
// ---------------------------------------------------------------------------

namespace {

// The two monitor handles are set independently: dynMon serves the dynamic records, ceaseMon the
// cease records. The raw addresses are for comparison alone and must not be dereferenced, since
// nothing keeps their objects alive for a reader without m.
struct ClassHandles {
    HostMutex m;
    std::shared_ptr<ILcMonitorImplView> dynMon TRTE_GUARDED_BY(m);
    std::shared_ptr<ILcMonitorImplView> ceaseMon TRTE_GUARDED_BY(m);
    std::shared_ptr<LcDummyDynamicTLB> dummy TRTE_GUARDED_BY(m);
    // The addresses of dynMon and dummy, stored under m with them, compared
    // without m.
    std::atomic<const ILcMonitorImplView*> vDynMon{nullptr};
    std::atomic<const LcDynamicTLB*> vDummy{nullptr};
};

ClassHandles& Cls() {
    static auto& h = *new ClassHandles();  // never destroyed: tasks may outlast static clean-up
    return h;
}

// The share is copied under the class lock and used after it is released. It keeps the monitor
// alive for the caller's call, and the monitor can take its own mutexes without the class lock
// being held.
std::shared_ptr<ILcMonitorImplView> DynMonitor() {
    auto& h = Cls();
    HostLock lk(h.m);
    return h.dynMon;
}

std::shared_ptr<ILcMonitorImplView> CeaseMonitor() {
    auto& h = Cls();
    HostLock lk(h.m);
    return h.ceaseMon;
}

std::shared_ptr<LcDummyDynamicTLB> Dummy() {
    auto& h = Cls();
    HostLock lk(h.m);
    return h.dummy;
}

// A usable monitor: set, no dummy, valid.
std::shared_ptr<ILcMonitorImplView> Usable(std::shared_ptr<ILcMonitorImplView> m_) {
    if (!m_ || m_->_isDummyMonitor() || !m_->isValid()) return nullptr;
    return m_;
}

std::int64_t NowUS() { return TimeTools::GetCurTicksUS(); }

// none_ is the sentinel for "no time". LcTLB compares the result with system_clock::now(), so us_
// has to count from that clock's epoch.
std::optional<std::chrono::system_clock::time_point> ToTimePoint(std::int64_t us_, std::int64_t none_) {
    if (us_ == none_) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::microseconds(us_));
}

// Falls back to the "none" text in three cases: no static record, one already cleaned up, or an
// identity without a name.
std::string NameOf(const std::shared_ptr<LcStaticTLB>& tst_) {
    std::optional<std::string> n;
    if (tst_) {
        if (auto ti = tst_->taskIdentity()) n = ti->dtaskName();
    }
    return n ? *n : std::string(CommonDefines::_STR_NONE);
}

}  // namespace

// ---------------------------------------------------------------------------
// Alarm status
// ---------------------------------------------------------------------------

bool TlbAlarmStatus::_isLSAlarmON() const {
    HostLock lk(m_);
    // d_ is the last recorded overrun, 0 while the task keeps its budget. After clean-up it is
    // empty, so the ON and the OFF query both answer false; neither is the negation of the other.
    return d_ && *d_ > 0;
}

bool TlbAlarmStatus::_isLSAlarmOFF() const {
    HostLock lk(m_);
    return d_ && *d_ < 1;
}

bool TlbAlarmStatus::_isLSAlarmChanged() const {
    HostLock lk(m_);
    return bC_.value_or(false);
}

std::optional<std::int64_t> TlbAlarmStatus::_lsAlarmCounter() const {
    HostLock lk(m_);
    return c_;
}

std::optional<std::int64_t> TlbAlarmStatus::_lsAlarmToggleCounter() const {
    HostLock lk(m_);
    return cff_;
}

// Takes the number of overrun cycles in a row and the current overrun from LcTLB::_CheckLifeSign,
// and works out whether the overrun changed since the previous update.
void TlbAlarmStatus::_UpdateLSA(std::int64_t ctrLSA_, std::int64_t diffLSA_) {
    HostLock lk(m_);
    // c_ stands for all four values: _CleanUp resets them together under the same lock, so a set
    // c_ is what permits dereferencing d_ and cff_ below.
    if (!c_) return;  // cleaned up
    bool bChanged = false;
    c_ = ctrLSA_;
    if (diffLSA_ != *d_) {
        // With kBIVFLC set, leaving 0 is not reported as a change, but any later move is. For
        // overruns 0, 50, 70, 70 the updates to 50, 70 and 70 give false, true, false. Without it,
        // the step from 0 to 50 counts as well.
        bChanged = kBIVFLC ? *d_ != 0 : true;
        d_ = diffLSA_;
    }
    bC_ = bChanged;
    // Counts the updates since the last reported change; in the sequence 50, 70, 70 it is 0 at the
    // first 70 and 1 at the second.
    cff_ = bChanged ? 0 : *cff_ + 1;
}

void TlbAlarmStatus::_CleanUp() {
    HostLock lk(m_);
    c_.reset();
    d_.reset();
    bC_.reset();
    cff_.reset();
}

// ---------------------------------------------------------------------------
// Static record
// ---------------------------------------------------------------------------

LcStaticTLB::LcStaticTLB(const std::shared_ptr<TaskIdentity>& taskIdentity_,
                         const std::shared_ptr<TaskExecCard>& xCard_, bool bXTask_) {
    // The record works on its own clones, so its clean-up can clean them up without touching the
    // objects the task goes on using.
    std::shared_ptr<TaskExecCard> xc = xCard_ ? xCard_->_Clone() : nullptr;
    std::shared_ptr<TaskIdentity> tb = taskIdentity_ ? taskIdentity_->_Clone() : nullptr;
    // Both clones or none: if one is missing, the other is cleaned up and tb_ stays null. The
    // LcTLB constructor recognises the failure by that null identity.
    if (!xc || !tb) {
        if (xc) xc->CleanUp();
        if (tb) tb->CleanUp();
        CleanUp();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00420);
        return;
    }
    bU_.store(bXTask_);
    HostLock lk(m_);
    xc_ = std::move(xc);
    tb_ = std::move(tb);
}

bool LcStaticTLB::isValid() const {
    HostLock lk(m_);
    return tb_ != nullptr;
}

std::shared_ptr<TaskIdentity> LcStaticTLB::taskIdentity() const {
    HostLock lk(m_);
    return tb_;
}

std::shared_ptr<TaskExecCard> LcStaticTLB::xCard() const {
    HostLock lk(m_);
    return xc_;
}

std::optional<std::string> LcStaticTLB::_ToString() const {
    const std::shared_ptr<TaskIdentity> tb = taskIdentity();
    if (!tb) return std::nullopt;
    const std::optional<std::string> n = tb->dtaskName();
    return FmtTxt(EFwTxtID::eLcTLB_ToString_001, n ? *n : std::string(CommonDefines::_STR_NONE));
}

void LcStaticTLB::_CleanUp() {
    std::shared_ptr<TaskIdentity> tb;
    std::shared_ptr<TaskExecCard> xc;
    {
        HostLock lk(m_);
        // tb_ doubles as the validity mark, so a second clean-up ends here.
        if (!tb_) return;
        tb = std::exchange(tb_, nullptr);
        xc = std::exchange(xc_, nullptr);
    }
    bU_.store(false);
    // Runs after m_ is released, so the clones' own clean-up code never executes under this
    // record's lock.
    if (xc) xc->CleanUp();
    tb->CleanUp();
}

// ---------------------------------------------------------------------------
// Dynamic record
// ---------------------------------------------------------------------------

namespace {
// The time the updates of this thread share, inside a StampShare.
struct SharedStamp {
    // Number of StampShare objects open on this thread; 0 means that each update reads the clock
    // itself.
    int depth = 0;
    // True once us was read within the current share; false forces the next NowUS_ to read the
    // clock.
    bool bFresh = false;
    std::int64_t us = 0;
};
thread_local SharedStamp tStamp;
}  // namespace

// Opening a share, even a nested one, discards the stamp. If the outer share read 100 and an inner
// one reads 130, updates made after the inner one ends still get 130, because closing does not
// discard it.
LcDynamicTLB::StampShare::StampShare() {
    ++tStamp.depth;
    tStamp.bFresh = false;
}

LcDynamicTLB::StampShare::~StampShare() { --tStamp.depth; }

// Sets the depth to 0 so that updates during the pause read the clock each time, and remembers the
// old depth. Shares opened within the pause must end before it does, as its destructor overwrites
// the depth.
LcDynamicTLB::StampPause::StampPause() : depth_(std::exchange(tStamp.depth, 0)) {}

LcDynamicTLB::StampPause::~StampPause() {
    tStamp.depth = depth_;
    // The stamp predates the pause; keeping it would date the following updates too early.
    tStamp.bFresh = false;
}

// Outside a share this is a plain clock read. Inside one, the first call reads the clock and the
// others on this thread reuse that value, which saves clock reads when several records are updated
// together.
std::int64_t LcDynamicTLB::NowUS_() {
    auto& s = tStamp;
    if (s.depth == 0) return NowUS();
    if (!s.bFresh) {
        s.us = NowUS();
        s.bFresh = true;
    }
    return s.us;
}

// Remembers the monitor registered at this moment in three forms: its address for comparison, a
// weak handle that does not prolong its life, and its mirror of the enabled state. _UpdateDynTLB
// uses them to avoid the class lock. Without a static record none is taken, and the record never
// becomes valid.
LcDynamicTLB::LcDynamicTLB(std::shared_ptr<LcStaticTLB> lcStatTLB_) {
    if (lcStatTLB_) {
        const auto m = DynMonitor();
        pmon_ = m.get();
        wmon_ = m;
        if (m) csm_ = m->_csdsMirror();
    }
    ut_.store(NowUS_());
    HostLock lk(m_);
    tst_ = std::move(lcStatTLB_);
    bTst_.store(tst_ != nullptr);
}

// The address is stored under the class lock with the handle: null exactly when the handle is.
bool LcDynamicTLB::isValid() const {
    return bTst_.load() && Cls().vDynMon.load(std::memory_order_acquire) != nullptr;
}

// bC_ has three values: 1 for a task reported as cleaned up, 0 for one that is not, and -1 once
// the record itself was cleaned up. The last case is covered by isValid, as bTst_ is false by
// then.
bool LcDynamicTLB::isCleanedUp() const { return !isValid() || bC_.load() == 1; }

bool LcDynamicTLB::isRunning() const {
    if (!isValid()) return false;
    const auto st = taskStatus();
    return st && trte::isRunning(*st);
}

// A record without a status counts as terminated, which includes a task that has not reported yet.
// LcTLB::isTerminatedAfterStart tells the two apart.
bool LcDynamicTLB::isTerminated() const {
    if (!isValid()) return true;
    const auto st = taskStatus();
    return !st || trte::isTerminated(*st);
}

std::shared_ptr<LcStaticTLB> LcDynamicTLB::lcStaticTLB() const {
    HostLock lk(m_);
    return tst_;
}

std::optional<std::int64_t> LcDynamicTLB::xrNumber() const {
    const std::int64_t v = xrn_.load();
    if (v == kNone) return std::nullopt;
    return v;
}

std::optional<ETaskState> LcDynamicTLB::taskStatus() const {
    const std::int32_t v = st_.load();
    if (v == kNoEnum) return std::nullopt;
    return static_cast<ETaskState>(v);
}

std::optional<ETaskXPhaseID> LcDynamicTLB::taskXPhase() const {
    const std::int32_t v = xph_.load();
    if (v == kNoEnum) return std::nullopt;
    return static_cast<ETaskXPhaseID>(v);
}

std::optional<LcDynamicTLB::TimePoint> LcDynamicTLB::updateTime() const { return ToTimePoint(ut_.load(), kNone); }

bool LcDynamicTLB::_isDummyTLB() const { return Cls().vDummy.load(std::memory_order_acquire) == this; }

// Asks the monitor registered now, which need not be the one remembered at construction.
bool LcDynamicTLB::_isCsdsEnabled() const {
    if (!isValid()) return false;
    const auto m = DynMonitor();
    return m && m->_isCsdsEnabled();
}

bool LcDynamicTLB::_isCsdsRunning() const {
    if (!isValid()) return false;
    const auto m = DynMonitor();
    return m && m->_isCsdsRunning();
}

std::shared_ptr<ILcMonitorImplView> LcDynamicTLB::_lcMonitor() const { return Usable(DynMonitor()); }

// Writes just the fields that are set in upd_ and leaves the others as they are. While the
// shut-down is enabled, only a terminated state gets through; the update time is then not
// refreshed either.
void LcDynamicTLB::_UpdateDynTLB(const LcDynTLBUpdate& upd_) {
    // Cleaned up, or not valid (no static record or monitor), or the monitor's
    // shut-down sequence under way: nothing is recorded, but a task's end.
    if (bC_.load() == 1 || !bTst_.load()) return;
    constexpr auto rel = std::memory_order_release;
    // The cease lists and the join's thread check read a task's end here: a
    // task that ends on the shut-down before it saw its cease mode makes no
    // cease record, and would be waited for as running.
    const auto recordEnd = [&] {
        if (upd_.tskState_ && trte::isTerminated(*upd_.tskState_))
            st_.store(static_cast<std::int32_t>(*upd_.tskState_), rel);
    };
    // While the registered monitor has the address of the one registered when
    // this record was made and that one is still alive, it is that one (no
    // other can take the address of a live object): taken from the record's
    // weak handle without the class lock.
    const ILcMonitorImplView* cur = Cls().vDynMon.load(std::memory_order_acquire);
    if (cur != nullptr && cur == pmon_ && csm_ && !csm_->bGone.load(std::memory_order_acquire)) {
        // Not yet destroyed, so that one was the registered one: its mirror
        // answers as the monitor, without a share of it.
        if (csm_->bEnabled.load(std::memory_order_acquire)) {
            recordEnd();
            return;
        }
    } else {
        // Reached when another monitor is registered, or when this one has no mirror or is marked
        // gone. The weak handle is tried first; if it has expired, the class lock has to be taken
        // after all.
        std::shared_ptr<ILcMonitorImplView> m = cur != nullptr && cur == pmon_ ? wmon_.lock() : nullptr;
        if (!m) m = DynMonitor();
        if (!m) return;
        if (m->_isCsdsEnabled()) {
            recordEnd();
            return;
        }
    }
    // Each field is a value of its own for its readers: published without a
    // fence (no order among them is promised), as a task's step updates
    // them several times per message.
    if (upd_.tskState_) st_.store(static_cast<std::int32_t>(*upd_.tskState_), rel);
    if (upd_.euRNumber_) xrn_.store(*upd_.euRNumber_, rel);
    if (upd_.xphaseID_) xph_.store(static_cast<std::int32_t>(*upd_.xphaseID_), rel);
    // Storing 1 closes the record: the check at the top rejects every later update. It comes after
    // the state, so an update carrying both a final state and the clean-up mark records both.
    if (upd_.bCleanedUp_) bC_.store(*upd_.bCleanedUp_ ? 1 : 0);
    ut_.store(NowUS_(), rel);
}

// The monitor finds a task by its UID, so a record without a static part, an identity or a UID
// gets no cease part. A dummy monitor makes none either, and null is returned in all these cases.
std::shared_ptr<LcCeaseTLB> LcDynamicTLB::_CreateCeaseTLB(const std::shared_ptr<Mutex>& md_, bool bEnding_) {
    if (isCleanedUp()) return nullptr;
    const auto m = DynMonitor();
    if (!m || m->_isDummyMonitor()) return nullptr;
    const auto tst = lcStaticTLB();
    const auto ti = tst ? tst->taskIdentity() : nullptr;
    const std::optional<std::int64_t> tid = ti ? ti->dtaskUID() : std::nullopt;
    if (!tid) return nullptr;
    return m->_CreateCeaseTLB(*tid, md_, bEnding_);
}

std::shared_ptr<LcDynamicTLB> LcDynamicTLB::_GetDummyTLB() { return Dummy(); }

// Null without a monitor, the shared dummy under a dummy monitor, otherwise the dynamic part of a
// new record. That part is null too when the new record could not be set up, since lcDynamicTLB
// answers for valid records only.
std::shared_ptr<LcDynamicTLB> LcDynamicTLB::_CreateTLB(const std::shared_ptr<ICoreTask>& taskInst_,
                                                       const std::shared_ptr<TaskIdentity>& ti_,
                                                       const std::shared_ptr<TaskExecCard>& xc_, bool bXTask_) {
    const auto m = DynMonitor();
    if (!m) return nullptr;
    if (m->_isDummyMonitor()) return Dummy();
    const std::shared_ptr<LcTLB> tlb = m->_CreateTLB(taskInst_, ti_, xc_, bXTask_);
    return tlb ? tlb->lcDynamicTLB() : nullptr;
}

void LcDynamicTLB::_SetLcMonitorImpl(std::shared_ptr<ILcMonitorImplView> lcMonitorImpl_) {
    auto& h = Cls();
    {
        HostLock lk(h.m);
        h.dynMon.swap(lcMonitorImpl_);
        // Stored inside the lock so that two concurrent registrations cannot leave the address of
        // one monitor beside the handle of the other.
        h.vDynMon.store(h.dynMon.get(), std::memory_order_release);
    }
    // The old handle is released here, after unlocking.
}

std::optional<std::string> LcDynamicTLB::_ToString() const {
    if (!isValid()) return std::nullopt;
    const auto st = taskStatus();
    std::string stText(CommonDefines::_STR_NONE);
    if (st) {
        if (auto n = fwenum::Name(*st)) stText = std::string(*n);
    }
    return FmtTxt(EFwTxtID::eLcTLB_ToString_002, NameOf(lcStaticTLB()), stText);
}

void LcDynamicTLB::_CleanUp() {
    std::shared_ptr<LcStaticTLB> tst;
    {
        HostLock lk(m_);
        if (!tst_) return;
        bC_.store(-1);
        st_.store(kNoEnum);
        ut_.store(kNone);
        // Only this record's share is dropped. LcTLB::_CleanUp fetches the static part beforehand
        // and cleans it up itself.
        tst = std::exchange(tst_, nullptr);
        bTst_.store(false);
        xrn_.store(kNone);
        xph_.store(kNoEnum);
    }
    // The static part belongs to the task's life-cycle record.
}

void LcDummyDynamicTLB::_CreateDummyTLB() {
    auto& h = Cls();
    // This check merely spares a needless construction. The one under the lock decides: of two
    // racing callers the later one finds a dummy in place, and its own object is dropped after the
    // lock is released.
    if (Dummy()) return;
    auto d = std::make_shared<LcDummyDynamicTLB>();
    HostLock lk(h.m);
    if (h.dummy) return;
    h.dummy = std::move(d);
    h.vDummy.store(h.dummy.get(), std::memory_order_release);
}

void LcDummyDynamicTLB::_CleanUpDummyTLB() {
    auto& h = Cls();
    std::shared_ptr<LcDummyDynamicTLB> d;
    {
        HostLock lk(h.m);
        d = std::exchange(h.dummy, nullptr);
        h.vDummy.store(nullptr, std::memory_order_release);
    }
    // Records still held by tasks stay allocated through their shares, but they no longer compare
    // as the dummy. The clean-up runs without the class lock.
    if (d) d->CleanUp();
}

// ---------------------------------------------------------------------------
// Cease record
// ---------------------------------------------------------------------------

LcCeaseTLB::LcCeaseTLB(std::shared_ptr<LcStaticTLB> lcStatTLB_, std::shared_ptr<Mutex> md_new_, bool bEnding_) {
    ut_.store(NowUS());
    cac_.store(0);
    cgf_.store(static_cast<std::uint8_t>(ELcCeaseGateFlag::ebfNone));
    // A task that is already ending skips the intermediate states: it starts in eEndingCease, from
    // which the next hop leads straight to eDeceased.
    cst_.store(
        static_cast<std::int32_t>(bEnding_ ? ELcCeaseTLBState::eEndingCease : ELcCeaseTLBState::eRFTPrepareCeasing));
    const auto ti = lcStatTLB_ ? lcStatTLB_->taskIdentity() : nullptr;
    // Kept apart from the static record because clean-up drops that one, while notifications still
    // need the UID to reach the waiters of this task.
    uid_ = ti ? ti->dtaskUID() : std::nullopt;
    HostLock lk(m_);
    md_ = std::move(md_new_);
    tst_ = std::move(lcStatTLB_);
}

std::shared_ptr<Mutex> LcCeaseTLB::md() const {
    HostLock lk(m_);
    return md_;
}

bool LcCeaseTLB::isValid() const {
    // Taking the cease monitor away therefore invalidates all cease records at once, whatever
    // their own state.
    if (!CeaseMonitor()) return false;
    HostLock lk(m_);
    return tst_ != nullptr && md_ != nullptr;
}

bool LcCeaseTLB::_isCeasing() const {
    const auto md = this->md();
    if (!md || !isValid()) return false;
    std::lock_guard lk(*md);
    const auto st = static_cast<ELcCeaseTLBState>(cst_.load());
    // An ending cease is excluded: the task is on its way out and does not take part in the
    // stepwise ceasing.
    if (!trte::_isCeasing(st) || trte::_isEndingCease(st)) return false;
    // The class lock is taken here with md held. The order is md first, then the class lock or m_;
    // taking md while holding either of those could deadlock.
    const auto m = CeaseMonitor();
    return m && m->_isCsdsRunning();
}

bool LcCeaseTLB::_isDeceased() const { return isValid() && trte::_isDeceased(ceaseState()); }

bool LcCeaseTLB::_isEndingCease() const { return isValid() && trte::_isEndingCease(ceaseState()); }

bool LcCeaseTLB::_isCsdsEnabled() const {
    if (!isValid()) return false;
    const auto m = CeaseMonitor();
    return m && m->_isCsdsEnabled();
}

bool LcCeaseTLB::_isCsdsRunning() const {
    if (!isValid()) return false;
    const auto m = CeaseMonitor();
    return m && m->_isCsdsRunning();
}

bool LcCeaseTLB::_isCsdsShutdownGateOpened() const {
    if (!isValid()) return false;
    const auto m = CeaseMonitor();
    return m && m->_isCsdsShutdownGateOpened();
}

std::shared_ptr<LcStaticTLB> LcCeaseTLB::lcStaticTLB() const {
    HostLock lk(m_);
    return tst_;
}

std::optional<std::int64_t> LcCeaseTLB::ceaseAliveCounter() const {
    const auto md = this->md();
    if (!md || !isValid()) return std::nullopt;
    std::lock_guard lk(*md);
    const std::int64_t v = cac_.load();
    if (v == kNone) return std::nullopt;
    return v;
}

// Answers eNone for an invalid record, so callers cannot tell it from one that was cleaned up.
ELcCeaseTLBState LcCeaseTLB::ceaseState() const {
    const auto md = this->md();
    if (!md || !isValid()) return ELcCeaseTLBState::eNone;
    std::lock_guard lk(*md);
    return static_cast<ELcCeaseTLBState>(cst_.load());
}

std::optional<LcCeaseTLB::TimePoint> LcCeaseTLB::updateTime() const { return ToTimePoint(ut_.load(), kNone); }

// Advances by one state. With bEnding_ set, one call runs through two: from eRFTPrepareCeasing to
// eEndingCease in UpdateCeaseState, then to eDeceased here. A deceased or cleaned-up record stays
// as it is.
void LcCeaseTLB::HopToNextCeaseState(bool bEnding_) {
    const auto md = this->md();
    if (!md || !isValid()) return;
    std::lock_guard lk(*md);
    const auto st = static_cast<ELcCeaseTLBState>(cst_.load());
    if (trte::_isNone(st) || trte::_isDeceased(st)) return;
    // Takes md again on the same thread, so md has to be a re-entrant mutex.
    UpdateCeaseState(bEnding_);
    const auto cur = static_cast<ELcCeaseTLBState>(cst_.load());
    if (trte::_isNone(cur)) return;  // cleaned up meanwhile
    // Ordinary steps add 1 to the numeric value, so the states must stay consecutive and in the
    // order in which a task passes through them.
    const auto next = trte::_isEndingCease(cur) ? ELcCeaseTLBState::eDeceased
                                                : static_cast<ELcCeaseTLBState>(static_cast<std::int32_t>(cur) + 1);
    cst_.store(static_cast<std::int32_t>(next));
    // Sent with md still held: a woken thread that asks for the state waits until this step is
    // complete.
    _NotifyTaskChange(uid_);
}

// Without bEnding_ this only refreshes the update time, and no waiter is woken.
void LcCeaseTLB::UpdateCeaseState(bool bEnding_) {
    const auto md = this->md();
    if (!md || !isValid()) return;
    std::lock_guard lk(*md);
    if (cst_.load() == 0) return;  // cleaned up meanwhile
    ut_.store(NowUS());
    if (bEnding_) {
        cst_.store(static_cast<std::int32_t>(ELcCeaseTLBState::eEndingCease));
        _NotifyTaskChange(uid_);
    }
}

// md makes the load, the addition and the store one step. The constructor sets 0, so the first
// call returns 1.
std::optional<std::int64_t> LcCeaseTLB::IncrementCeaseAliveCounter() {
    const auto md = this->md();
    if (!md || !isValid()) return std::nullopt;
    std::lock_guard lk(*md);
    std::int64_t v = cac_.load();
    if (v == kNone) return std::nullopt;  // cleaned up meanwhile
    ut_.store(NowUS());
    ++v;
    cac_.store(v);
    return v;
}

// A record that is invalid or cleaned up reports its gates as open, so that a task waiting at a
// gate is not held for ever by a record nobody will open any more.
bool LcCeaseTLB::IsGateOpen_(ELcCeaseGateFlag gate_) const {
    const auto md = this->md();
    if (!md || !isValid()) return true;
    std::lock_guard lk(*md);
    const std::uint8_t v = cgf_.load();
    if (v == kNoMask) return true;  // cleaned up meanwhile
    return EBitMask::IsEnumBitFlagSet(static_cast<ELcCeaseGateFlag>(v), gate_);
}

bool LcCeaseTLB::_isCeasingGateOpened() const { return IsGateOpen_(ELcCeaseGateFlag::ebfCeasingGate); }
bool LcCeaseTLB::_isPreShutdownGateOpened() const { return IsGateOpen_(ELcCeaseGateFlag::ebfPreShutdownGate); }
bool LcCeaseTLB::_isShutdownGateOpened() const { return IsGateOpen_(ELcCeaseGateFlag::ebfShutdownGate); }

std::shared_ptr<ILcMonitorImplView> LcCeaseTLB::_lcMonitor() const { return Usable(CeaseMonitor()); }

// True when nothing holds the caller back: no usable monitor, no running shut-down, or a phase
// that is already the shut-down itself. False only while the sequence runs in another phase.
bool LcCeaseTLB::_hpDivAA() const {
    const auto m = _lcMonitor();
    if (!m || !m->isValid() || !m->_isCsdsRunning()) return true;
    const std::optional<ELcSDRequest> ph = m->_hpDivAC();
    // No phase: the monitor went away between the two queries.
    return !ph || isShutdown(*ph);
}

// Sets the gate's bit under md and wakes the task. False means solely that md could not be taken,
// for instance within the timeout; an invalid record answers true, as there is nothing left to
// open.
bool LcCeaseTLB::OpenGate_(ELcCeaseGateFlag gate_, const std::shared_ptr<Timeout>& timeout_) {
    const auto md = this->md();  // kept for the whole step, even if clean-up drops the record's reference
    if (!md || !isValid()) return true;
    const bool bTaken = timeout_ ? md->TakeWait(timeout_) : md->Take();
    if (!bTaken) return false;
    const std::uint8_t v = cgf_.load();
    // kNoMask marks a cleaned-up record. Adding a flag to it would store a value that readers take
    // for a real mask.
    if (v != kNoMask) {
        const auto mask = static_cast<ELcCeaseGateFlag>(v);
        if (!EBitMask::IsEnumBitFlagSet(mask, gate_)) {
            cgf_.store(static_cast<std::uint8_t>(lcceasegate::AddLcCeaseGateFlag(mask, gate_)));
        }
    }
    // The mutex may have been invalidated while it was held, in which case it is not given back.
    if (md->_isValid()) (void)md->Give();
    // Comes after md is released, so a woken task can read its gate at once. It is sent even if
    // the gate was open before.
    _NotifyTaskChange(uid_);
    return true;
}

bool LcCeaseTLB::_OpenCeasingGate(const std::shared_ptr<Timeout>& timeout_) {
    return OpenGate_(ELcCeaseGateFlag::ebfCeasingGate, timeout_);
}
bool LcCeaseTLB::_OpenPreShutdownGate(const std::shared_ptr<Timeout>& timeout_) {
    return OpenGate_(ELcCeaseGateFlag::ebfPreShutdownGate, timeout_);
}
bool LcCeaseTLB::_OpenShutdownGate(const std::shared_ptr<Timeout>& timeout_) {
    return OpenGate_(ELcCeaseGateFlag::ebfShutdownGate, timeout_);
}

ChangeEvent& LcCeaseTLB::_LcChanges() {
    // Lives as long as the process, as the task changes do: tasks and the
    // late clean-up may notify after static clean-up.
    static ChangeEvent& e = *new ChangeEvent;
    return e;
}

KeyedEvent& LcCeaseTLB::_TaskChanges() {
    static KeyedEvent& e = *new KeyedEvent;  // lives as long as the process: tasks may outlast static clean-up
    return e;
}

// Wakes the general waiters and those keyed to this task. Without a UID only the general ones are
// woken.
void LcCeaseTLB::_NotifyTaskChange(std::optional<std::int64_t> taskUID_) {
    _LcChanges().Notify();
    if (taskUID_) _TaskChanges().Notify(*taskUID_);
}

// A change of the whole life cycle concerns each task, so the waiters of all keys are woken.
void LcCeaseTLB::_NotifyLcChange() {
    _LcChanges().Notify();
    _TaskChanges().NotifyAll();
}

void LcCeaseTLB::_SetLcMonitorImpl(std::shared_ptr<ILcMonitorImplView> lcMonitorImpl_) {
    auto& h = Cls();
    HostLock lk(h.m);
    // After the swap the parameter holds the old handle. It outlives the lock guard, so a monitor
    // released for the last time here is destroyed outside the class lock.
    h.ceaseMon.swap(lcMonitorImpl_);
}

std::optional<std::string> LcCeaseTLB::_ToString() const {
    const auto md = this->md();
    if (!md || !isValid()) return std::nullopt;
    std::lock_guard lk(*md);
    const auto st = static_cast<ELcCeaseTLBState>(cst_.load());
    return FmtTxt(EFwTxtID::eLcTLB_ToString_003, NameOf(lcStaticTLB()), compactName(st));
}

void LcCeaseTLB::_CleanUp() {
    std::shared_ptr<LcStaticTLB> tst;
    std::shared_ptr<Mutex> md;
    {
        // Takes m_ but not md, so clean-up does not wait for a task that holds md. This is why
        // methods holding md check again for the marker values stored below.
        HostLock lk(m_);
        if (!tst_) return;
        ut_.store(kNone);
        md = std::exchange(md_, nullptr);
        cac_.store(kNone);
        cgf_.store(kNoMask);
        cst_.store(0);
        tst = std::exchange(tst_, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Task life-cycle record
// ---------------------------------------------------------------------------

LcTLB::LcTLB(const std::shared_ptr<ICoreTask>& taskInst_, const std::shared_ptr<TaskIdentity>& ti_,
             const std::shared_ptr<TaskExecCard>& xc_, bool bXTask_) {
    auto tst = std::make_shared<LcStaticTLB>(ti_, xc_, bXTask_);
    // Without an identity no other part is built. sw_ stays null, and this is the mark by which
    // all methods recognise an invalid record.
    if (!tst->taskIdentity()) {
        CleanUp();
        return;
    }
    auto td = std::make_shared<LcDynamicTLB>(tst);
    auto as = std::make_shared<TlbAlarmStatus>();
    auto sw = std::make_shared<StopWatch>();
    HostLock lk(m_);
    // Held weakly: the record does not keep its task alive, and _taskInstance answers null once
    // the task is gone.
    i_ = taskInst_;
    td_ = std::move(td);
    as_ = std::move(as);
    sw_ = std::move(sw);
}

// Copies all parts under one lock, so the caller sees them from the same moment and can use them
// without holding m_.
LcTLB::Handles_ LcTLB::Handles() const {
    HostLock lk(m_);
    return Handles_{sw_, td_, tc_, as_};
}

std::shared_ptr<LcDynamicTLB> LcTLB::ValidTd_() const {
    HostLock lk(m_);
    return sw_ ? td_ : nullptr;
}

bool LcTLB::isValid() const {
    HostLock lk(m_);
    return sw_ != nullptr;
}

bool LcTLB::isCleanedUp() const {
    const auto td = ValidTd_();
    return !td || td->isCleanedUp();
}

bool LcTLB::isRunning() const {
    const auto td = ValidTd_();
    return td && td->isRunning();
}

bool LcTLB::isTerminated() const {
    const auto td = ValidTd_();
    return !td || td->isTerminated();
}

bool LcTLB::isTerminatedAfterStart() const {
    const auto td = ValidTd_();
    if (!td) return true;
    // No status yet means that the task has not started, which isTerminated would report as
    // terminated.
    if (!td->taskStatus()) return false;
    return td->isTerminated();
}

std::optional<std::int64_t> LcTLB::aliveCounter() const {
    const auto td = ValidTd_();
    if (!td) return std::nullopt;
    return td->xrNumber();
}

std::optional<std::int64_t> LcTLB::ceaseAliveCounter() const {
    const auto tc = lcCeaseTLB();
    if (!tc) return std::nullopt;
    return tc->ceaseAliveCounter();
}

std::shared_ptr<LcStaticTLB> LcTLB::lcStaticTLB() const {
    const auto td = ValidTd_();
    return td ? td->lcStaticTLB() : nullptr;
}

std::shared_ptr<LcDynamicTLB> LcTLB::lcDynamicTLB() const { return ValidTd_(); }

std::shared_ptr<LcCeaseTLB> LcTLB::lcCeaseTLB() const {
    HostLock lk(m_);
    return tc_;
}

std::shared_ptr<StopWatch> LcTLB::stopWatch() const {
    HostLock lk(m_);
    return sw_;
}

std::shared_ptr<TlbAlarmStatus> LcTLB::alarmStatus() const {
    HostLock lk(m_);
    return as_;
}

std::optional<LcTLB::TimePoint> LcTLB::updateTime() const {
    const auto h = Handles();
    if (!h.sw) return std::nullopt;
    // Once a cease part exists its time counts, because the dynamic part is no longer refreshed
    // during the shut-down.
    if (h.tc) return h.tc->updateTime();
    return h.td ? h.td->updateTime() : std::nullopt;
}

std::optional<std::int64_t> LcTLB::elapsedTimeSinceLastUpdate() const {
    const auto ut = updateTime();
    if (!ut) return std::nullopt;
    return _SpanMS(*ut, std::chrono::system_clock::now());
}

// Fractions of a millisecond are cut off, so 1999 microseconds give 1. A negative span, after the
// system clock was set back, gives 0.
std::int64_t LcTLB::_SpanMS(TimePoint from_, TimePoint now_) {
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now_ - from_).count();
    return ms < 0 ? 0 : ms;
}

// True only on a definite answer that the thread is not alive. A task object already gone, one
// without the info view, or an unknown thread state gives false, so a task is not written off on a
// guess.
bool LcTLB::_isHostThreadEnded() const {
    const auto t = _taskInstance();
    const auto* v = dynamic_cast<const ITaskInfoView*>(t.get());
    const auto a = v ? v->isHostThreadAlive() : std::nullopt;
    return a.has_value() && !*a;
}

std::shared_ptr<ICoreTask> LcTLB::_taskInstance() const {
    HostLock lk(m_);
    return i_.lock();
}

void LcTLB::_SetCeaseTLB(std::shared_ptr<LcCeaseTLB> lcCeaseTLB_) {
    std::optional<std::int64_t> uid = lcCeaseTLB_ ? lcCeaseTLB_->_taskUID() : std::nullopt;
    {
        HostLock lk(m_);
        tc_.swap(lcCeaseTLB_);
    }
    // lcCeaseTLB_ now holds the record replaced.
    if (!uid && lcCeaseTLB_) uid = lcCeaseTLB_->_taskUID();
    LcCeaseTLB::_NotifyTaskChange(uid);
}

// Runs the life-sign check of one monitor cycle and hands the report text back unchanged; only an
// invalid record answers none. The check is left out in cease mode and for tasks that have ended
// or not yet reported a status.
std::optional<std::string> LcTLB::_UpdateTLB(bool bCeaseMode_, std::optional<std::string> lsaReportStr_) {
    const auto h = Handles();
    if (!h.sw) return std::nullopt;
    if (bCeaseMode_ || !h.td || h.td->isCleanedUp() || h.td->isTerminated()) return lsaReportStr_;
    const auto tst = h.td->lcStaticTLB();
    const auto xc = tst ? tst->xCard() : nullptr;
    const std::optional<std::int64_t> budget = xc ? xc->_revisedPerLcMonCycleTotalProcTimespanMS() : std::nullopt;
    // Without a budget of at least 1 ms the task is not monitored, and the stop watch is not read.
    if (!budget || *budget < 1) return lsaReportStr_;
    const std::shared_ptr<TimeDelta> elapsed = h.sw->StopRelative();
    const std::optional<std::int64_t> ms = elapsed ? elapsed->totalMS() : std::nullopt;
    // No interval (the clock went back): this cycle is not checked.
    if (ms) _CheckLifeSign(*ms, *budget);
    return lsaReportStr_;
}

// Example: 1300 ms elapsed on a budget of 1000 is an overrun of 300. If that exceeds kLSAT, a
// counter of 2 becomes 3 and 300 is recorded; otherwise both become 0. An overrun equal to kLSAT
// is still tolerated, and one tolerated cycle ends the series.
void LcTLB::_CheckLifeSign(std::int64_t elapsedMS_, std::int64_t budgetMS_) {
    const auto as = alarmStatus();
    if (!as) return;
    std::int64_t overrun = elapsedMS_ - budgetMS_;
    std::int64_t counter = as->_lsAlarmCounter().value_or(0);
    if (overrun > kLSAT) {
        ++counter;
    } else {
        counter = 0;
        overrun = 0;
    }
    as->_UpdateLSA(counter, overrun);
}

std::optional<std::string> LcTLB::_ToString() const {
    if (!isValid()) return std::nullopt;
    return FmtTxt(EFwTxtID::eLcTLB_ToString_004, NameOf(lcStaticTLB()));
}

void LcTLB::_CleanUp() {
    Handles_ h;
    {
        HostLock lk(m_);
        if (!sw_) return;
        i_.reset();
        h.as = std::exchange(as_, nullptr);
        // Emptying sw_ makes the record invalid for other threads before any of its parts is
        // cleaned up.
        h.sw = std::exchange(sw_, nullptr);
        h.tc = std::exchange(tc_, nullptr);
        h.td = std::exchange(td_, nullptr);
    }
    if (h.tc) h.tc->CleanUp();
    if (h.td) {
        // Has to be fetched before the dynamic part's clean-up, which drops its handle; afterwards
        // the static part could no longer be reached from here and its clones would not be cleaned
        // up.
        const auto tst = h.td->lcStaticTLB();
        h.td->CleanUp();
        if (tst) tst->CleanUp();
    }
    if (h.as) h.as->CleanUp();
    if (h.sw) h.sw->CleanUp();
}

}  // namespace trte
