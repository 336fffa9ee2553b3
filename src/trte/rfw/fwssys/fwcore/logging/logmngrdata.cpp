/*
 * Keeps the state the log manager's requests share: counters, settings, the error history, the
 * first fatal log and the pending request state; and hands lines to the print agent. SetUp_ sets
 * bValid_ as its last step, and clean-up clears it, after which setters and AddLogItem change
 * nothing. Two locks divide the work: m_ guards short reads and writes of fields, while the API
 * lock, counted by owner_ and nl_, is held through ApiLock across a whole request. Clean-up takes
 * the API lock first, then m_, moves the state out and cleans the logs up once m_ is free.
 */
#include "trte/rfw/fwssys/fwcore/logging/logmngrdata.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logitem.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrdagt.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/logxcp.hpp"

namespace trte {

namespace {

// The position here is also the position in c_: key 50 is counted in c_[5], key 51 in c_[6]. A key
// added here needs kCountKeys raised with it.
constexpr std::array<int, LogMngrData::kCountKeys> kKeys = {0, 10, 20, 30, 40, 50, 51, 60, 61, 70, 71, 72, 73, 74, 75, 76};

// Key 60 gives 7; a key that is not listed, such as 65, gives none, and the callers then count
// nothing or answer 0.
constexpr std::optional<std::size_t> KeyIndex(int key_) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (kKeys[i] == key_) return i;
    }
    return std::nullopt;
}

// One hook for the whole process, shared by all LogMngrData objects; null means that lines go
// straight to the agent.
std::atomic<lmprint::PrintHook>& Hook() {
    static std::atomic<lmprint::PrintHook> h{nullptr};
    return h;
}

void Report(EFwErrorCode code_) { vlogapi::LogOEC(true, code_); }

// A configuration value as its atomic holds it: -1 for none.
template <class T>
void StoreOpt(std::atomic<int>& to_, std::optional<T> v_) {
    // A false flag is stored as 0 and so stays distinct from none. A level must not be negative,
    // as LevelOf reads any negative value as none.
    to_.store(v_ ? static_cast<int>(*v_) : -1, std::memory_order_release);
}

std::optional<ELogLevel> LevelOf(const std::atomic<int>& v_) {
    // Loaded once, so that the test and the cast see the same value even if clean-up stores -1 in
    // between.
    const int v = v_.load(std::memory_order_acquire);
    return v < 0 ? std::nullopt : std::optional<ELogLevel>(static_cast<ELogLevel>(v));
}

}  // namespace

// Answers the hook set before, so that a caller can put it back.
lmprint::PrintHook lmprint::SetPrintHook(PrintHook hook_) { return Hook().exchange(hook_); }

// ---------------------------------------------------------------------------
// API lock level

ApiLock& ApiLock::operator=(ApiLock&& other_) noexcept {
    if (this != &other_) {
        // The level held so far goes back first; otherwise nl_ would stay raised with nobody left
        // to lower it. The move then empties other_, so one level has one owner.
        Release();
        d_ = std::move(other_.d_);
    }
    return *this;
}

// The answer is an empty lock if there is no data or its lock is closed, so callers must test
// held() before they rely on it.
ApiLock ApiLock::Take(const std::shared_ptr<LogMngrData>& data_) {
    if (data_ && data_->LockApi()) return ApiLock(data_);
    return ApiLock();
}

void ApiLock::Release() {
    // Moving d_ out makes a second Release do nothing, and the local keeps the data alive until
    // the level is back.
    if (auto d = std::move(d_)) {
        d_.reset();
        // A full unlock, as at the end of clean-up, may have given this level back already;
        // releasing it again would take nl_ below zero.
        if (d->IsHolder_()) d->ReleaseOne_();
    }
}

// ---------------------------------------------------------------------------
// Construction

LogMngrData::LogMngrData(Key) {}

LogMngrData::~LogMngrData() = default;

// The object is returned even when its set-up was rejected; isValid() tells the two cases apart.
std::shared_ptr<LogMngrData> LogMngrData::Create(const IFwStartConfig* startupCfg_) {
    auto d = std::make_shared<LogMngrData>(Key{});
    d->SetUp_(startupCfg_);
    return d;
}

void LogMngrData::SetUp_(const IFwStartConfig* startupCfg_) {
    for (auto& c : c_) c.store(0, std::memory_order_relaxed);
    LogConfig cfg;
    const bool bVRM = vlogapi::IsReleaseModeEnabled();
    // The start configuration, the log configuration and vanilla logging must agree on the release
    // mode, and the first two on both levels. A null start configuration counts as a mismatch.
    const bool bMatch = startupCfg_ != nullptr && startupCfg_->_fwLogLevel() == cfg.logLevel() &&
                        startupCfg_->_userLogLevel() == cfg.userLogLevel() &&
                        std::optional<bool>(startupCfg_->_isReleaseModeEnabled()) == cfg.isReleaseModeEnabled() &&
                        std::optional<bool>(bVRM) == cfg.isReleaseModeEnabled();
    if (!bMatch) {
        CleanUp();
        Report(EFwErrorCode::VFE_00462);
        return;
    }
    auto agt = LogRDAgt::_GetInstance();
    HostLock lk(m_);
    sw_ = std::make_shared<StopWatch>();
    rda_ = std::move(agt);
    // Lets Deliver_ reach the agent without m_. Clean-up clears this pointer but not rda_, so a
    // thread that has just loaded it still has a live agent.
    rdp_.store(rda_.get(), std::memory_order_release);
    cfg_ = cfg;
    StoreOpt(lvl_, cfg.logLevel());
    StoreOpt(ulvl_, cfg.userLogLevel());
    StoreOpt(rm_, cfg.isReleaseModeEnabled());
    // Stored last with release order: a thread that reads true here also sees the fields set
    // above.
    bValid_.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Queries

bool LogMngrData::isValid() const { return bValid_.load(std::memory_order_acquire); }

bool LogMngrData::isCompactOutputFormatEnabled() { return LogItem::_IsCompactOutputFormatEnabled(); }

std::optional<std::map<int, std::int64_t>> LogMngrData::counter() const {
    if (!isValid()) return std::nullopt;
    std::map<int, std::int64_t> res;
    // Each counter is read on its own, so counts raised meanwhile may show in some entries and not
    // in others.
    for (std::size_t i = 0; i < kKeys.size(); ++i) res.emplace(kKeys[i], c_[i].load(std::memory_order_relaxed));
    return res;
}

std::int64_t LogMngrData::count(int absKey_) const {
    const auto i = KeyIndex(absKey_);
    return i ? c_[*i].load(std::memory_order_relaxed) : 0;
}

void LogMngrData::RaiseCount(ELogType logTypeGrp_) {
    if (!isValid()) return;
    // A group whose absolute value is not in kKeys is left uncounted without a report.
    if (const auto i = KeyIndex(absValue(logTypeGrp_))) c_[*i].fetch_add(1, std::memory_order_relaxed);
}

std::optional<bool> LogMngrData::isReleaseModeEnabled() const {
    const int v = rm_.load(std::memory_order_acquire);
    return v < 0 ? std::nullopt : std::optional<bool>(v != 0);
}

std::optional<ELogLevel> LogMngrData::logLevel() const { return LevelOf(lvl_); }

std::optional<ELogLevel> LogMngrData::userLogLevel() const { return LevelOf(ulvl_); }

std::int64_t LogMngrData::maxLogTime() const {
    HostLock lk(m_);
    return m_max_;
}

std::int64_t LogMngrData::maxErrLogTime() const {
    HostLock lk(m_);
    return me_;
}

// Oldest first: the fixed first part, then the newest ones. The items counted by historyLeftOut()
// are missing between the two.
std::vector<std::shared_ptr<LogItem>> LogMngrData::history() const {
    HostLock lk(m_);
    std::vector<std::shared_ptr<LogItem>> h(al_);
    h.insert(h.end(), aln_.begin(), aln_.end());
    return h;
}

std::int64_t LogMngrData::historyLeftOut() const {
    HostLock lk(m_);
    return nLeftOut_;
}

// ---------------------------------------------------------------------------
// Request state

std::optional<std::int64_t> LogMngrData::pendingTaskID() const {
    HostLock lk(m_);
    return p_;
}

void LogMngrData::SetPendingTaskID(std::optional<std::int64_t> pendingTaskID_) {
    HostLock lk(m_);
    // Validity is tested under m_, where clean-up clears it, so no value can be written after the
    // reset.
    if (isValid()) p_ = pendingTaskID_;
}

std::shared_ptr<LogXcp> LogMngrData::subSeqXcp() const {
    HostLock lk(m_);
    return s_;
}

void LogMngrData::SetSubSeqXcp(std::shared_ptr<LogXcp> val_) {
    std::shared_ptr<LogXcp> old;  // released after the lock
    HostLock lk(m_);
    if (!isValid()) return;
    old = std::move(s_);
    s_ = std::move(val_);
}

std::shared_ptr<LogXcp> LogMngrData::TakeSubSeqXcp() {
    HostLock lk(m_);
    // Read and cleared in one step, so two threads can't both receive the same exception.
    return std::exchange(s_, nullptr);
}

std::shared_ptr<FatalLog> LogMngrData::firstFatalLog() const {
    HostLock lk(m_);
    return f_;
}

void LogMngrData::SetFirstFatalLog(std::shared_ptr<FatalLog> val_) {
    // Declared before the lock and so destroyed after it: if this is the last reference, the log's
    // destructor does not run under m_.
    std::shared_ptr<FatalLog> old;
    HostLock lk(m_);
    if (!isValid()) return;
    old = std::move(f_);
    f_ = std::move(val_);
}

void LogMngrData::DropStaleFirstFatalLog() {
    std::shared_ptr<FatalLog> cur = firstFatalLog();
    if (!cur || cur->isValid()) return;
    std::shared_ptr<FatalLog> old;
    HostLock lk(m_);
    // isValid() was asked without m_, so another thread may have set a new log since; only the one
    // that was tested is dropped.
    if (f_ == cur) old = std::exchange(f_, nullptr);
}

bool LogMngrData::SetFirstFatalLogIfNone(const std::shared_ptr<FatalLog>& fl_) {
    if (!fl_ || firstFatalLog()) return false;
    // A clone is kept, so that the later clean-up of f_ works on an object of its own and not on
    // the caller's. It is made outside m_; two threads may both get this far, and the test under
    // the lock lets one of them store.
    auto cl = std::dynamic_pointer_cast<FatalLog>(fl_->Clone());
    if (!cl) return false;
    {
        HostLock lk(m_);
        if (isValid() && !f_) {
            f_ = std::move(cl);
            return true;
        }
    }
    cl->_ForceCleanUp();  // lost the race: the clone is nobody's
    return false;
}

// ---------------------------------------------------------------------------
// API lock

bool LogMngrData::IsHolder_() const { return owner_.load(std::memory_order_acquire) == std::this_thread::get_id(); }

bool LogMngrData::LockApi() {
    if (bLockClosed_.load(std::memory_order_acquire)) return false;
    if (!l_.Acquire()) return false;
    // Clean-up may have closed the lock while this thread waited in Acquire, so the flag is read
    // again before the level is counted.
    if (bLockClosed_.load(std::memory_order_acquire) && !IsHolder_()) {
        (void)l_.Release();
        return false;
    }
    owner_.store(std::this_thread::get_id(), std::memory_order_release);
    // nl_ is changed only by the thread that holds l_, so it needs no lock of its own.
    ++nl_;
    return true;
}

void LogMngrData::ReleaseOne_() {
    // The owner is cleared while l_ is still held; done afterwards, it could wipe out the ID of
    // the next holder. Going from 2 to 1 leaves the owner in place.
    if (--nl_ == 0) owner_.store(std::thread::id{}, std::memory_order_release);
    (void)l_.Release();
}

void LogMngrData::UnlockApi(bool bFullUnlock_) {
    if (!IsHolder_()) {
        // Once the lock is closed, a late unlock is expected, as clean-up gave all levels back,
        // and is not reported.
        if (!bLockClosed_.load(std::memory_order_acquire)) Report(EFwErrorCode::VFE_00448);
        return;
    }
    if (!bFullUnlock_) {
        ReleaseOne_();
        return;
    }
    while (IsHolder_()) ReleaseOne_();
}

// Only the holder reads nl_; any other thread gets 0, even while the lock is taken.
std::int64_t LogMngrData::apiLockDepth() const { return IsHolder_() ? nl_ : 0; }

// ---------------------------------------------------------------------------
// History and printing

void LogMngrData::AddLogItem(const std::shared_ptr<LogItem>& le_, bool doAddOnly_) {
    if (!le_ || !le_->isValid()) {
        Report(EFwErrorCode::VFE_00466);
        return;
    }
    // Lines that are not errors are not kept, and that is no failure.
    if (!le_->isError()) return;
    if (!isValid()) return;
    // With doAddOnly_ the item keeps the ID it came with.
    if (!doAddOnly_) le_->_Adapt({.uniqueID_ = LogUniqueID::_GetNextUniqueID()});
    std::shared_ptr<LogItem> gone;  // released after the lock
    HostLock lk(m_);
    // Clean-up may have run since the first test; an item added now would miss its sweep.
    if (!isValid()) return;
    // The first kHistoryFirst items stay for good, and later ones pass through a window of
    // kHistoryNewest. With sizes 2 and 3, items 1 to 6 would leave 1, 2, 4, 5 and 6, with
    // nLeftOut_ at 1.
    if (al_.size() < kHistoryFirst) {
        al_.push_back(le_);
        return;
    }
    if (aln_.size() >= kHistoryNewest) {
        gone = std::move(aln_.front());
        aln_.pop_front();
        ++nLeftOut_;
    }
    aln_.push_back(le_);
}

void LogMngrData::Deliver_(const LMPrintEntry& e_) const {
    // A hook that answers false has dealt with the line, which ends here; true lets it go on to
    // the agent.
    if (const auto h = Hook().load(); h != nullptr && !h(e_)) return;
    LogRDAgt* const agt = rdp_.load(std::memory_order_acquire);
    // A record of its own for a text; an item's record keeps its colour and type.
    auto rec = e_.rec    ? e_.rec
               : e_.item ? e_.item->_logRec()
                         : std::make_shared<LogRec>(e_.text.value_or(std::string()),
                                                    isColor(e_.color) ? e_.color : EColorCode::NONE, ELRType::LR_FREE);
    if (!rec) return;
    if (agt == nullptr) {
        // Taken down meanwhile: the line goes through vanilla logging, whole.
        vlogapi::PutLR(rec->_recToStr().value_or(std::string()), rec->_recColor().value_or(EColorCode::NONE),
                       rec->_recType().value_or(ELRType::LR_FREE));
        return;
    }
    // An agent cleaned up meanwhile is replaced by the current one.
    if (!agt->_TryPutLR(rec)) (void)LogRDAgt::_GetInstance()->_TryPutLR(std::move(rec));
}

// Follows the choice of agent in Deliver_ without printing. An installed hook counts as written; a
// cleared agent pointer does not.
bool LogMngrData::IsPrintWritten() const {
    if (Hook().load() != nullptr) return true;
    LogRDAgt* const agt = rdp_.load(std::memory_order_acquire);
    if (agt == nullptr) return false;
    return agt->_isValid() ? agt->_WritesLines() : LogRDAgt::_GetInstance()->_WritesLines();
}

void LogMngrData::LMPrint(const std::shared_ptr<LogItem>& item_, EColorCode color_) {
    // A missing item still prints, as an empty line.
    if (!item_) return Deliver_({.text = std::string(), .color = color_});
    Deliver_({.item = item_, .color = color_});
}

void LogMngrData::LMPrint(const std::shared_ptr<LogXcp>& xcp_, EColorCode color_) {
    // The cast picks the item overload; a null exception ends up there as a null item.
    LMPrint(std::static_pointer_cast<LogItem>(xcp_ ? xcp_->_enclosedFatalEntry() : nullptr), color_);
}

void LogMngrData::LMPrint(const std::optional<std::string>& text_, EColorCode color_) {
    Deliver_({.text = text_.value_or(std::string()), .color = color_});
}

void LogMngrData::LMPrintRec(std::shared_ptr<LogRec> rec_) {
    if (!rec_) return;
    Deliver_({.rec = std::move(rec_)});
}

// Answers a time only when it is a new maximum: with 12 ms held, 15 is stored and returned, while
// a following 9 or 15 gives none. A missing measurement counts as 0 ms.
std::optional<std::int64_t> LogMngrData::UpdateMaxLogTime(bool bErrLogTime_, bool bRestart_) {
    HostLock lk(m_);
    if (!sw_) return std::nullopt;
    if (bRestart_) (void)sw_->Restart();
    const auto td = sw_->Stop();
    const std::int64_t ms = td ? td->totalMS().value_or(0) : 0;
    std::int64_t& mx = bErrLogTime_ ? me_ : m_max_;
    if (ms > mx) {
        mx = ms;
        return ms;
    }
    return std::nullopt;
}

// Empties history, counters and request state, but leaves the object valid with its settings, stop
// watch and maximum times. The logs are moved out under m_ and cleaned up after it is released.
void LogMngrData::_ClearLogHistory() {
    std::shared_ptr<FatalLog> f;
    std::shared_ptr<LogXcp> s;
    std::vector<std::shared_ptr<LogItem>> al;
    {
        HostLock lk(m_);
        if (!isValid()) return;
        f = std::exchange(f_, nullptr);
        s = std::exchange(s_, nullptr);
        al.swap(al_);
        // The newest items go behind the first ones, so the reverse walk below cleans up from
        // newest to oldest.
        al.insert(al.end(), std::make_move_iterator(aln_.begin()), std::make_move_iterator(aln_.end()));
        aln_.clear();
        nLeftOut_ = 0;
        p_.reset();
    }
    for (auto& c : c_) c.store(0, std::memory_order_relaxed);
    if (f) f->CleanUp();
    if (s) s->CleanUp();
    for (auto it = al.rbegin(); it != al.rend(); ++it) {
        if (auto item = std::exchange(*it, nullptr)) item->CleanUp();
    }
}

// ---------------------------------------------------------------------------
// Clean-up

void LogMngrData::_CleanUp() {
    if (!isValid()) {
        // A rejected set-up: nothing was taken yet.
        bLockClosed_.store(true, std::memory_order_release);
        l_.Close();
        return;
    }
    (void)_CleanUpWithin(kCleanUpLockWait);
}

// False means that the API lock was not obtained within the limit; nothing has been changed then,
// and the call can be repeated. Data that is already invalid answers true.
bool LogMngrData::_CleanUpWithin(std::chrono::nanoseconds limit_) {
    if (!isValid()) return true;
    // A caller that already holds the API lock does not acquire it again, but loses all its levels
    // at the end too.
    const bool bHeld = IsHolder_();
    if (!bHeld && !l_.Acquire(limit_)) {
        Report(EFwErrorCode::VFE_00448);
        return false;
    }
    if (!bHeld) {
        owner_.store(std::this_thread::get_id(), std::memory_order_release);
        ++nl_;
    }
    // Set before the state is emptied, so that new requests are refused from here on.
    bLockClosed_.store(true, std::memory_order_release);

    std::shared_ptr<FatalLog> f;
    std::shared_ptr<LogXcp> s;
    std::vector<std::shared_ptr<LogItem>> al;
    std::shared_ptr<StopWatch> sw;
    {
        HostLock lk(m_);
        // Cleared under m_: a writer that got in first has its value swept out below, and a later
        // one sees false and stores nothing.
        bValid_.store(false, std::memory_order_release);
        rdp_.store(nullptr, std::memory_order_release);  // the agent is not cleaned up here
        f = std::exchange(f_, nullptr);
        s = std::exchange(s_, nullptr);
        al.swap(al_);
        al.insert(al.end(), std::make_move_iterator(aln_.begin()), std::make_move_iterator(aln_.end()));
        aln_.clear();
        nLeftOut_ = 0;
        sw = std::exchange(sw_, nullptr);
        cfg_.reset();
        for (auto* v : {&lvl_, &ulvl_, &rm_}) v->store(-1, std::memory_order_release);
        p_.reset();
        m_max_ = 0;
        me_ = 0;
    }
    for (auto& c : c_) c.store(0, std::memory_order_relaxed);
    if (f) f->CleanUp();
    if (s) s->CleanUp();
    if (sw) sw->CleanUp();
    for (auto it = al.rbegin(); it != al.rend(); ++it) {
        if (auto item = std::exchange(*it, nullptr)) item->_ForceCleanUp();
    }
    // Gives back the levels of an outer holder as well, so its ApiLock objects later find that
    // they are no longer the holder and do nothing.
    UnlockApi(true);
    l_.Close();
    return true;
}

}  // namespace trte
