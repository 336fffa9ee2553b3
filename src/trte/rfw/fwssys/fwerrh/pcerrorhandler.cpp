/*
 * Files the pending errors of a task and decides how the task reacts to them. An own error goes
 * into one error bin, foreign ones into a table with a bin per task, which exists just for tasks
 * with the listener right. _AddError files; _ProcErrors takes a look at the state, decides under
 * the API mutex and calls the hook after giving it back. Set-up must come first, and clean-up
 * takes all handles away, so code that waited for a mutex reads the handles again. The API mutex
 * is taken before the data mutex, and hm_ is held just for short handle accesses.
 */
#include "trte/rfw/fwssys/fwerrh/pcerrorhandler.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// The result is null when Clone() yields nothing or an object that is no ErrLog, so users of the
// stored copies test them first. ee_ itself must not be null.
std::shared_ptr<ErrLog> CloneOf(const std::shared_ptr<ErrLog>& ee_) {
    return std::dynamic_pointer_cast<ErrLog>(ee_->Clone());
}

// "<unique ID>" and "<run number or ->" of an entry, in the given piece.
std::string EntryText(EFwTxtID id_, const std::shared_ptr<ErrLog>& ee_) {
    const auto uid = ee_->uniqueID();
    const auto xrn = ee_->xrNumber();
    const std::string piece = FmtTxt(id_, uid ? std::to_string(*uid) : std::string(CommonDefines::_STR_NONE),
                                     xrn ? std::to_string(*xrn) : std::string(CommonDefines::_CHAR_SIGN_DASH));
    return FmtTxt(EFwTxtID::ePcErrorBin_ToString_07, piece);
}

}  // namespace

// ---------------------------------------------------------------------------
// Error bin
// ---------------------------------------------------------------------------

bool PcErrorBin::_IsRegistrableEE(std::optional<std::int64_t> ownerTID_, const std::shared_ptr<ErrLog>& ee_,
                                  std::optional<std::int64_t> binTID_) {
    // The checks run in this order so that the later ones can read the entry. Each refusal logs
    // its own code, which tells the failed rule: a usable, original entry with an impact, then
    // known task IDs, then a matching bin, then the foreign case.
    if (!ee_ || !ee_->uniqueID() || ee_->isClone() || ee_->hasNoErrorImpact()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00507);
        return false;
    }
    const std::optional<std::int64_t> tid = ee_->dtaskUID();
    // Without a bin ID the entry's own task names the bin, and the comparison below then holds by
    // itself. Example: owner 5, no bin ID, entry of task 7 gives bin 7; an entry without a task is
    // refused in the next check.
    if (!binTID_) binTID_ = tid;
    if (!ownerTID_ || !binTID_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00508);
        return false;
    }
    if (tid != binTID_) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00509);
        return false;
    }
    // An entry that is not foreign to the owner passes at once; a foreign one passes just while
    // its resolution is pending.
    if (!ee_->IsForeignTaskError(ownerTID_)) return true;
    if (ee_->isPendingResolution()) return true;
    vlogapi::LogOEC(true, EFwErrorCode::VFE_00510);
    return false;
}

// Checking constructor: on a refusal it leaves before Init_, so neither the entry nor the IDs are
// stored.
PcErrorBin::PcErrorBin(std::optional<std::int64_t> ownerTID_, std::optional<std::int64_t> binTID_,
                       std::shared_ptr<Mutex> mtx, std::shared_ptr<ErrLog> errorEntry_)
    : ma_(std::move(mtx)) {
    // The mutex is tested first because Init_ locks it without a further test.
    if (!BaseTools::IsInstance<Mutex>(this->ma_.get(), true) || !_IsRegistrableEE(ownerTID_, errorEntry_, binTID_)) {
        CleanUp();
        return;
    }
    // Both dereferences rest on the check above: it refuses a missing owner, and a missing bin ID
    // passes just when the entry has a task ID.
    const std::int64_t bt = binTID_ ? *binTID_ : *errorEntry_->dtaskUID();
    Init_(*ownerTID_, bt, std::move(errorEntry_));
}

// Constructor for callers that have already run _IsRegistrableEE; it tests nothing, so the mutex
// and the entry must not be null. Its callers hold the same mutex while Init_ locks it again, so
// that mutex has to be re-entrant.
PcErrorBin::PcErrorBin(Checked, std::int64_t ownerTID_, std::int64_t binTID_, std::shared_ptr<Mutex> mtx,
                       std::shared_ptr<ErrLog> errorEntry_)
    : ma_(std::move(mtx)) {
    Init_(ownerTID_, binTID_, std::move(errorEntry_));
}

void PcErrorBin::Init_(std::int64_t ownerTID_, std::int64_t binTID_, std::shared_ptr<ErrLog> errorEntry_) {
    std::lock_guard lk(*ma_);
    // Read before the move, after which errorEntry_ is empty.
    const bool bFatal = errorEntry_->isFatalError();
    b_ = std::move(errorEntry_);
    MirrorCur_();
    bt_.store(binTID_);
    // Copies of a fatal first entry outlive the release of b_ and stay until the bin is cleaned
    // up. A bin that starts with a non-fatal entry gets no p_ here, but SetChecked_ may still fill
    // f_ later.
    if (bFatal) {
        f_ = CloneOf(b_);
        p_ = CloneOf(b_);
    }
    // The owner ID is read without the mutex, so it is set last: whoever sees it finds the entry
    // and the bin ID in place.
    ht_.store(ownerTID_);
}

// Example: owner 5 with bin 7 is foreign, owner 5 with bin 5 is not. A bin without an owner
// answers false.
bool PcErrorBin::isForeignBin() const {
    const std::int64_t ht = ht_.load();
    return ht != kNone && ht != bt_.load();
}

std::optional<std::int64_t> PcErrorBin::ownerTaskID() const {
    const std::int64_t v = ht_.load();
    if (v == kNone) return std::nullopt;
    return v;
}

std::optional<std::int64_t> PcErrorBin::binTaskID() const {
    if (!isValid_()) return std::nullopt;
    const std::int64_t v = bt_.load();
    if (v == kNone) return std::nullopt;
    return v;
}

// Lets go of a current entry that is settled, so that reading the bin also tidies it; this is why
// a const method changes b_. The caller must hold ma_.
void PcErrorBin::CheckOnPendingResolution_() const {
    if (!b_) return;
    if (b_->isInvalid()) {
        b_.reset();
        // Each change of b_ is followed by MirrorCur_ before the mutex is given back; keep the two
        // together when adding a new path.
        MirrorCur_();
        return;
    }
    // Entries still pending, and those without impact through their linkage, stay in the bin.
    // Anything else counts as settled and is cleaned up below.
    if (b_->isPendingResolution() || b_->hasNoImpactByFrcLinkage()) return;
    if (isForeignBin()) {
        b_->_ForceCleanUp();
    } else {
        b_->CleanUp();
    }
    b_.reset();
    MirrorCur_();
}

std::shared_ptr<ErrLog> PcErrorBin::currentError() const {
    // The first test spares the lock for a bin already cleaned up; the one after locking is needed
    // because a clean-up may have run while this thread waited.
    if (!isValid_()) return nullptr;
    std::lock_guard lk(*ma_);
    if (!isValid_()) return nullptr;
    CheckOnPendingResolution_();
    return b_;
}

// Releases the current entry just when it is settled. An entry whose resolution is pending
// survives this call.
void PcErrorBin::ClearCurError() {
    if (!isValid_()) return;
    std::lock_guard lk(*ma_);
    if (!isValid_()) return;
    CheckOnPendingResolution_();
}

std::shared_ptr<ErrLog> PcErrorBin::firstFatalError() const {
    if (!isValid_()) return nullptr;
    std::lock_guard lk(*ma_);
    if (!isValid_()) return nullptr;
    // The stored copy is returned without a look at its resolution, so it remains available after
    // the current error was released or replaced.
    return f_;
}

EErrBinOpResult PcErrorBin::SetCurrentError(const std::shared_ptr<ErrLog>& errorEntry_, bool bForce_) {
    const std::optional<std::int64_t> ht = ownerTaskID();
    if (!ht) return EErrBinOpResult::eErrBinOpResultInvalidObject;
    // Runs before the mutex is taken, as a refusal logs. The bin may be cleaned up in between, so
    // SetChecked_ tests its validity again.
    if (!_IsRegistrableEE(ht, errorEntry_, bt_.load())) return EErrBinOpResult::eErrBinOpResultImplError;
    return SetChecked_(errorEntry_, bForce_);
}

// Decision and store run under the one mutex, so that no other filing comes between.
EErrBinOpResult PcErrorBin::SetChecked_(const std::shared_ptr<ErrLog>& errorEntry_, bool bForce_) {
    std::lock_guard lk(*ma_);
    if (!isValid_()) return EErrBinOpResult::eErrBinOpResultInvalidObject;
    // Settled entries go first, otherwise one of them would block a new error as a duplicate or as
    // an overwrite.
    CheckOnPendingResolution_();
    if (b_) {
        // Example with entry 41 held: filing 41 again is a duplicate even with force; filing 42 is
        // refused without force; with force 41 is cleaned up and 42 takes its place.
        if (b_->uniqueID() == errorEntry_->uniqueID()) return EErrBinOpResult::eErrBinOpResultDuplicateInsertion;
        if (!bForce_) return EErrBinOpResult::eErrBinOpResultOverwriteError;
        b_->CleanUp();
        b_.reset();
    }
    b_ = errorEntry_;
    MirrorCur_();
    // Keeps the first fatal error: a later one, even when forced in as the current entry, does not
    // replace the copy.
    if (!f_ && errorEntry_->isFatalError()) f_ = CloneOf(errorEntry_);
    return EErrBinOpResult::eErrBinOpResultEntryAdded;
}

std::optional<std::string> PcErrorBin::_ToString() const {
    const std::optional<std::int64_t> ht = ownerTaskID();
    if (!ht) return std::nullopt;
    std::string res(CommonDefines::_STR_EMPTY);
    {
        std::lock_guard lk(*ma_);
        if (!isValid_()) return std::nullopt;
        // Making the text also releases a settled entry, so the output shows no current error that
        // the next read would drop.
        CheckOnPendingResolution_();
        const std::int64_t bt = bt_.load();
        // The owner is printed just where it differs from the bin's task: owner 5 and bin 7 give
        // both pieces, owner 5 and bin 5 give the bin piece alone.
        if (*ht != bt) res += FmtTxt(EFwTxtID::ePcErrorBin_ToString_01, *ht);
        res += FmtTxt(EFwTxtID::ePcErrorBin_ToString_02, bt);
        if (p_) res += EntryText(EFwTxtID::ePcErrorBin_ToString_03, p_);
        if (f_) res += EntryText(EFwTxtID::ePcErrorBin_ToString_04, f_);
        if (b_) res += EntryText(EFwTxtID::ePcErrorBin_ToString_05, b_);
    }
    res += Txt(EFwTxtID::ePcErrorBin_ToString_06);
    return res;
}

void PcErrorBin::_CleanUp() {
    if (!isValid_()) return;
    std::lock_guard lk(*ma_);
    if (!isValid_()) return;
    if (b_) {
        if (isForeignBin()) {
            b_->_ForceCleanUp();
        } else {
            b_->CleanUp();
        }
    }
    // The copies are separate objects, so cleaning up the current entry does not cover them.
    if (f_) f_->CleanUp();
    if (p_) p_->CleanUp();
    b_.reset();
    MirrorCur_();
    f_.reset();
    p_.reset();
    ht_.store(kNone);
    bt_.store(kNone);
}

// ---------------------------------------------------------------------------
// Foreign fatal-error bin table
// ---------------------------------------------------------------------------

PcFEBinTable::PcFEBinTable(std::optional<std::int64_t> ownerTID_, std::shared_ptr<Mutex> mtx) : ma_(std::move(mtx)) {
    // Both refusals return before the owner ID is set; _SetUpPcEH asks ownerTaskID() afterwards to
    // find out whether the table is usable.
    if (!ownerTID_) {
        CleanUp();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00511);
        return;
    }
    if (!this->ma_) {
        CleanUp();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00512);
        return;
    }
    ht_.store(*ownerTID_);
}

std::optional<std::int64_t> PcFEBinTable::ownerTaskID() const {
    const std::int64_t v = ht_.load();
    if (v == kNone) return std::nullopt;
    return v;
}

std::size_t PcFEBinTable::feeBinTableSize() const {
    if (isInvalid_()) return 0;
    std::lock_guard lk(*ma_);
    // Counts bins, not pending errors: a bin whose entry has been settled is included until a
    // filing for its task or GetAllPending removes it.
    return t_ ? t_->size() : 0;
}

// Files an error of another task in that task's bin and makes the bin on first need. Logging of
// the result and the clean-up of removed bins wait until this method's lock has been given back.
EErrBinOpResult PcFEBinTable::AddForeginErrorEntry(const std::shared_ptr<ErrLog>& fee_, bool bForce_) {
    EErrBinOpResult res = EErrBinOpResult::eErrBinOpResultInvalidObject;
    const std::optional<std::int64_t> ht = ownerTaskID();
    std::vector<std::shared_ptr<PcErrorBin>> dropped;  // cleaned up after unlocking
    if (ht) {
        if (!PcErrorBin::_IsRegistrableEE(ht, fee_)) {
            res = EErrBinOpResult::eErrBinOpResultImplError;
        } else if (fee_->dtaskUID() == ht) {
            // An entry of the owner's own task does not belong in this table; _AddError puts such
            // entries into the own bin.
            res = EErrBinOpResult::eErrBinOpResultImplError;
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00513);
        } else {
            // The registration check has already refused entries without a task ID, so this
            // dereference holds.
            const std::int64_t tid = *fee_->dtaskUID();
            std::lock_guard lk(*ma_);
            if (isInvalid_()) {
                res = EErrBinOpResult::eErrBinOpResultInvalidObject;
            } else {
                std::shared_ptr<PcErrorBin> bin;
                if (t_) {
                    for (auto it = t_->begin(); it != t_->end(); ++it) {
                        if (it->first != tid) continue;
                        // The bins share the table's mutex, so this call locks it a second time on
                        // the same thread. A bin with nothing current is removed and a new one
                        // made below, which also drops its old fatal copies.
                        if (it->second->currentError()) {
                            bin = it->second;
                        } else {
                            dropped.push_back(it->second);
                            t_->erase(it);
                            n_.store(t_->size(), std::memory_order_release);
                        }
                        // Each task has at most one bin, so the search can end here. It must end
                        // after an erase, which makes the iterator invalid.
                        break;
                    }
                }
                if (bin) {
                    // An occupied bin applies its own rules: the same ID is a duplicate, another
                    // ID needs force.
                    res = bin->SetChecked_(fee_, bForce_);
                } else {
                    auto nb = std::shared_ptr<PcErrorBin>(new PcErrorBin(PcErrorBin::Checked{}, *ht, tid, ma_, fee_));
                    if (!t_) t_.emplace();
                    t_->emplace_back(tid, std::move(nb));
                    // n_ follows the size of t_ at each insertion and removal, while the mutex is
                    // held.
                    n_.store(t_->size(), std::memory_order_release);
                    res = EErrBinOpResult::eErrBinOpResultEntryAdded;
                }
            }
        }
    }
    for (auto& b : dropped) b->CleanUp();
    if (isErrBinOpResultFailed(res)) vlogapi::LogOEC(true, EFwErrorCode::VFE_00514);
    return res;
}

// Collects the pending entries in the order their bins were added and removes bins that hold
// nothing current. An empty result is answered as none, so a caller can take a present list as
// non-empty.
std::optional<std::vector<std::shared_ptr<ErrLog>>> PcFEBinTable::GetAllPending(bool bFatalErrorsOnly_) {
    if (isInvalid_()) return std::nullopt;
    std::vector<std::shared_ptr<ErrLog>> res;
    std::vector<std::shared_ptr<PcErrorBin>> dropped;  // cleaned up after unlocking
    {
        std::lock_guard lk(*ma_);
        if (isInvalid_() || !t_) return std::nullopt;
        auto& t = *t_;
        for (auto it = t.begin(); it != t.end();) {
            std::shared_ptr<ErrLog> ee = it->second->currentError();
            if (!ee) {
                dropped.push_back(it->second);
                // erase returns the following element, so the loop advances by itself just for
                // bins that stay.
                it = t.erase(it);
                n_.store(t.size(), std::memory_order_release);
                continue;
            }
            // Example with a fatal entry A, an entry B without impact through its linkage and
            // another entry C: fatal-only yields A, otherwise A and B. C stays filed in both cases
            // but is not reported.
            if (ee->isFatalError() || (!bFatalErrorsOnly_ && ee->hasNoImpactByFrcLinkage())) res.push_back(ee);
            ++it;
        }
    }
    for (auto& b : dropped) b->CleanUp();
    if (res.empty()) return std::nullopt;
    return res;
}

std::optional<std::string> PcFEBinTable::_ToString() const {
    const std::optional<std::int64_t> ht = ownerTaskID();
    if (!ht) return std::nullopt;
    return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_030, *ht, feeBinTableSize());
}

void PcFEBinTable::_CleanUp() {
    if (isInvalid_()) return;
    std::optional<std::vector<std::pair<std::int64_t, std::shared_ptr<PcErrorBin>>>> old;
    {
        std::lock_guard lk(*ma_);
        if (isInvalid_()) return;
        // Bins, count and owner ID are taken away in one locked step, so another thread finds
        // either the whole table or none of it. The bins are then cleaned up outside this lock.
        old = std::exchange(t_, std::nullopt);
        n_.store(0, std::memory_order_release);
        ht_.store(kNone);
    }
    if (old) {
        for (auto& [tid, bin] : *old) bin->CleanUp();
    }
}

// ---------------------------------------------------------------------------
// Error handler base
// ---------------------------------------------------------------------------

namespace {

const char* PyBool(bool b_) { return b_ ? "True" : "False"; }

}  // namespace

// Copies all four handles under one lock, so they belong to the same set-up. The shared pointers
// also keep the objects alive when a clean-up runs meanwhile.
PcErrorHandler::Handles_ PcErrorHandler::Handles() const {
    HostLock lk(hm_);
    return Handles_{ma_, md_, b_, fb_};
}

bool PcErrorHandler::isSetUp_() const {
    HostLock lk(hm_);
    return ma_ != nullptr;
}

std::shared_ptr<TaskIdentity> PcErrorHandler::myTaskIdentity_() const {
    if (!isSetUp_()) return nullptr;
    return taskIdentity();
}

std::string PcErrorHandler::myUniqueName_() const {
    const std::shared_ptr<TaskIdentity> ti = myTaskIdentity_();
    std::optional<std::string> name;
    if (ti) name = ti->dtaskName();
    // The client name stands in before set-up, without an identity, and for a task that has no
    // name.
    return name ? *name : _PcClientName();
}

std::optional<std::int64_t> PcErrorHandler::myXRNumber_() const {
    if (!isSetUp_()) return std::nullopt;
    return xrNumber();
}

EExecutionCmdID PcErrorHandler::StateCmd_() const {
    return EExecutionCmdID::MapExecState2ExecCmdID(_pcExecStateView());
}

EExecutionCmdID PcErrorHandler::_ProcErrorHandlerCallback(EPcErrorHandlerCBID /*cbID_*/,
                                                          const std::shared_ptr<ErrLog>& /*curFE_*/,
                                                          const std::optional<FFEList>& /*lstFFE_*/) {
    // Default answer of the hook: it ignores its arguments, logs the call and asks for an abort.
    vlogapi::LogOEC(true, EFwErrorCode::VFE_00487);
    return EExecutionCmdID::Abort();
}

void PcErrorHandler::_SetUpPcEH(const std::shared_ptr<Mutex>& ma_new_) {
    if (isSetUp_()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00498);
        return;
    }
    if (!BaseTools::IsInstance<Mutex>(ma_new_.get(), true)) return;
    // Everything needed is fetched and tested before anything is stored, so a refused set-up
    // leaves the handler as it was.
    const std::shared_ptr<TaskIdentity> ti = taskIdentity();
    const std::shared_ptr<CoreTaskError> te = taskError();
    const std::optional<std::int64_t> xrn = xrNumber();
    if (!ti) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00499);
        return;
    }
    if (!te) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00500);
        return;
    }
    if (!xrn) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00501);
        return;
    }
    std::shared_ptr<Mutex> md;
    std::shared_ptr<PcFEBinTable> fb;
    // Without this right no table exists, and _AddError then refuses errors of other tasks.
    if (ti->hasForeignErrorListnerTaskRight()) {
        md = Mutex::Create();
        fb = std::make_shared<PcFEBinTable>(ti->dtaskUID(), md);
        if (!fb->ownerTaskID()) {
            fb->CleanUp();
            md->CleanUp();
            return;
        }
    }
    bool bStored = false;
    {
        HostLock lk(hm_);
        // Tested again because the check at the start gave hm_ back; of two concurrent set-ups,
        // one stores and the other cleans up what it made.
        if (!ma_) {
            fb_ = fb;
            md_ = md;
            ma_ = ma_new_;
            vfb_.store(fb.get(), std::memory_order_release);
            // Raised last, with release order, so that a reader who sees it also sees the handles
            // and the table view stored before.
            bUp_.store(true, std::memory_order_release);
            bStored = true;
        }
    }
    if (bStored) return;
    // A concurrent set-up came first: it stays.
    vlogapi::LogOEC(true, EFwErrorCode::VFE_00498);
    if (fb) fb->CleanUp();
    if (md) md->CleanUp();
}

std::optional<bool> PcErrorHandler::_isForeignErrorListener() const {
    if (!isSetUp_()) return std::nullopt;
    const std::shared_ptr<TaskIdentity> ti = taskIdentity();
    return ti && ti->hasForeignErrorListnerTaskRight();
}

std::shared_ptr<ErrLog> PcErrorHandler::_curOwnError() const {
    const std::shared_ptr<Mutex> ma = Handles().ma;
    if (!ma) return nullptr;
    std::lock_guard lk(*ma);
    // The handles are read again under the API mutex, as a clean-up may have taken them while this
    // thread waited.
    const Handles_ h = Handles();
    if (!h.ma || !h.b) return nullptr;
    std::shared_ptr<ErrLog> ee = h.b->currentError();
    // Such an entry stays in the bin but is answered as no error, since it has no impact on the
    // task.
    if (ee && ee->hasNoImpactByFrcLinkage()) return nullptr;
    return ee;
}

bool PcErrorHandler::_AddError(const std::shared_ptr<LogItem>& euEEntry_) {
    EErrBinOpResult res = EErrBinOpResult::eErrBinOpResultInvalidObject;
    try {
        const Handles_ h = Handles();
        const std::shared_ptr<ErrLog> ee = std::dynamic_pointer_cast<ErrLog>(euEEntry_);
        if (!h.ma) {
            res = EErrBinOpResult::eErrBinOpResultInvalidObject;
        } else if (!ee) {
            res = EErrBinOpResult::eErrBinOpResultImplError;
        } else if (ee->isInvalid() || ee->hasNoErrorImpact()) {
            // There is nothing to file here, and that counts as success for the caller.
            res = EErrBinOpResult::eErrBinOpResultSuccess;
        } else {
            const std::shared_ptr<TaskIdentity> ti = taskIdentity();
            const std::optional<std::int64_t> myTID = ti ? ti->dtaskUID() : std::nullopt;
            if (ee->IsForeignTaskError(myTID)) {
                if (!h.fb) {
                    vlogapi::LogOEC(true, EFwErrorCode::VFE_00502);
                    res = EErrBinOpResult::eErrBinOpResultImplError;
                } else {
                    // The table files under the data mutex itself and reports after giving it back.
                    res = h.fb->AddForeginErrorEntry(ee, false);
                }
            } else {
                // Checked (and reported) before the API mutex is taken.
                const std::optional<std::int64_t> tid = ee->dtaskUID();
                // The entry's own task serves as owner and as bin, because the own bin is keyed by
                // that task.
                const bool bRegistrable = PcErrorBin::_IsRegistrableEE(tid, ee, tid);
                std::lock_guard lk(*h.ma);
                const Handles_ hl = Handles();
                // A clean-up, or a new set-up with another mutex, may have happened during the
                // wait; this lock would then no longer protect the current bin.
                if (hl.ma != h.ma) {
                    res = EErrBinOpResult::eErrBinOpResultInvalidObject;
                } else if (!bRegistrable) {
                    res = hl.b ? EErrBinOpResult::eErrBinOpResultImplError
                               : EErrBinOpResult::eErrBinOpResultInvalidObject;
                } else {
                    res = SetOwnErrorEntry_(hl, ee);
                }
            }
        }
    } catch (const std::exception&) {
        // Host requests such as SystemExit do not derive from std::exception, so they pass this
        // handler and reach the caller.
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00968);
        return false;
    }
    // A duplicate counts as filed: the error is already held, so the caller has nothing left to
    // do.
    return isErrBinOpResultSuccess(res) || isErrBinOpResultDuplicateInsertionError(res);
}

EErrBinOpResult PcErrorHandler::SetOwnErrorEntry_(const Handles_& h_, const std::shared_ptr<ErrLog>& ownErrorEntry_,
                                                  bool bForceOperation_) {
    if (ownErrorEntry_->isInvalid()) return EErrBinOpResult::eErrBinOpResultInvalidObject;
    if (h_.b) return h_.b->SetChecked_(ownErrorEntry_, bForceOperation_);
    // _AddError has passed the entry through _IsRegistrableEE, which refuses one without a task
    // ID.
    const std::int64_t tid = *ownErrorEntry_->dtaskUID();
    auto nb = std::shared_ptr<PcErrorBin>(new PcErrorBin(PcErrorBin::Checked{}, tid, tid, h_.ma, ownErrorEntry_));
    {
        HostLock lk(hm_);
        // _CleanUp takes the handles under hm_ without the API mutex, so the new bin is stored
        // just while the same set-up stands. Otherwise it is cleaned up below, together with the
        // entry it was given.
        if (ma_ == h_.ma && !b_) {
            b_ = nb;
            vb_.store(nb.get(), std::memory_order_release);
            return EErrBinOpResult::eErrBinOpResultSuccess;
        }
    }
    nb->CleanUp();
    return EErrBinOpResult::eErrBinOpResultInvalidObject;
}

PcErrorHandler::Look_ PcErrorHandler::Look(const StepFacts* facts_) const {
    Look_ l;
    // Set up, nothing held and nothing filed: told by the view, without hm_
    // (a view read before a clean-up still finds its objects). The bin and
    // table first: one let go is seen with the end of the set-up.
    const PcErrorBin* const vb = vb_.load(std::memory_order_acquire);
    const PcFEBinTable* const vfb = vfb_.load(std::memory_order_acquire);
    if (bUp_.load(std::memory_order_acquire) && (vb == nullptr || vb->holdsNoError()) &&
        (vfb == nullptr || vfb->holdsNoBin())) {
        l.bSetUp = true;
        l.bNone = true;
    } else {
        // Whether anything is held or filed is read with the handles; none
        // of those is taken when nothing is: a processing needs them only then.
        HostLock lk(hm_);
        // The default look says "not set up", which _ProcErrors answers with an abort and without
        // calling the hook.
        if (!ma_) return l;
        l.bSetUp = true;
        l.bNone = (!b_ || b_->holdsNoError()) && (!fb_ || fb_->holdsNoBin());
        if (!l.bNone) {
            l.h.ma = ma_;
            l.h.md = md_;
            l.h.b = b_;
            l.h.fb = fb_;
        }
    }
    const bool bIdentity = _pcHasTaskIdentity();
    // Not aborting, the delegate and its not being in shut-down mode: when
    // proved by the caller's checks on this thread just before, in this step,
    // each is taken from there (the same question on the same, held delegate).
    const bool bFacts = facts_ != nullptr;
    // isAborting() is asked unless the caller's facts already rule an abort out.
    l.sit.bAborting = !(bFacts && facts_->bNotAborting) && isAborting();
    // One read of the delegate for its questions; the facts' one is held by the caller.
    if (!bFacts || !facts_->lc.Delegate()) l.own = _PcGetLcDelegate();
    const DelegatePtr& dg = l.Delegate(facts_);
    l.sit.bNoDelegate = !dg;
    l.sit.bNoIdentity = !bIdentity;
    // The caller's proof holds for its own delegate, so it is used just when the look works with
    // that same one.
    const bool bNotShutdown = bFacts && facts_->lc.bNotShutdown && dg == facts_->lc.Delegate();
    l.sit.bShutdown = !bNotShutdown && dg && dg->_PxyIsLcDelegateModeShutdown().value_or(false);
    // The record itself only where a processing needs it; that read decides.
    if (bIdentity && !l.bNone) {
        l.ti = taskIdentity();
        // The identity may have gone since the first question; the record actually read replaces
        // the earlier answer.
        l.sit.bNoIdentity = !l.ti;
    }
    return l;
}

// Situation flags are read before the API mutex and the hook is called after
// it: nothing asks or tells the life cycle while the mutex is held.
EExecutionCmdID PcErrorHandler::_ProcErrors(bool bCheckForFEOnly_, const StepFacts* facts_) {
    // Turns the look into a command in a fixed order: not set up gives an abort, an unexpected
    // situation goes to UnexpectedCall_, a chosen callback goes to the hook, then a fixed result
    // applies, and last the command for the current state.
    Look_ l = Look(facts_);
    // The life-cycle failure answer decides only with something held or filed
    // and an expected call: asked of the look's delegate only then.
    if (l.bSetUp && !l.sit.bUnexpected() && !l.bNone) {
        const DelegatePtr& dg = l.Delegate(facts_);
        l.sit.bLcFailure = dg && dg->_PxyHasLcAnyFailureState().value_or(false);
    }
    if (!l.bSetUp) return EExecutionCmdID::Abort();
    const std::shared_ptr<Mutex>& ma = l.h.ma;
    const std::shared_ptr<TaskIdentity>& ti = l.ti;
    Situation_& sit = l.sit;

    Decision_ d;
    // Nothing held and nothing filed: nothing to decide under the API mutex.
    if (!sit.bUnexpected() && !l.bNone) {
        std::lock_guard lk(*ma);
        const Handles_ h = Handles();
        // The set-up ended or changed during the wait for the mutex. This is treated like an abort
        // and leads to UnexpectedCall_ once the mutex is free.
        if (h.ma != ma) {
            sit.bAborting = true;
        } else if (!sit.bLcFailure) {
            // Skipped when the life cycle already reports a failure: the decision stays empty and
            // the state command becomes the answer.
            d = ProcErrorsLocked_(h, ti, bCheckForFEOnly_);
        }
    }
    if (sit.bUnexpected()) return UnexpectedCall_(sit);
    if (d.code) vlogapi::LogOEC(true, *d.code);
    if (!d.cbID) {
        if (d.res) return *d.res;
        // Nothing held or filed, nothing changed: the caller's reading stands for a new one.
        return l.bNone && facts_ != nullptr && facts_->stateCmd ? *facts_->stateCmd : StateCmd_();
    }
    // Ends the hand-over also when the hook throws.
    struct HandOverEnd {
        std::atomic<bool>* f;
        ~HandOverEnd() {
            if (f) f->store(false);
        }
    } hoEnd{d.bHandOver ? &bHandOver_ : nullptr};
    // The guard is destroyed after the hook has returned or thrown, so no second hand-over can
    // start while the hook still runs.
    return _ProcErrorHandlerCallback(*d.cbID, d.curFE, d.lstFFE);
}

EExecutionCmdID PcErrorHandler::UnexpectedCall_(const Situation_& s_) {
    const std::string name = myUniqueName_();
    fmt::print(stdout, "[EHdl][{}] _bInvalidBadge={}, _bInvalidPxy={}, _bAborting={}, _bPxyUnavailable={}\n", name,
               PyBool(s_.bNoIdentity), PyBool(s_.bNoDelegate), PyBool(s_.bAborting), PyBool(s_.bShutdown));
    std::fflush(stdout);
    vlogapi::LogOEC(true, EFwErrorCode::VFE_00488);
    // The hook expects an error to act on, so a fatal entry is made for the unexpected call
    // itself. The caller has given the API mutex back by now.
    const std::shared_ptr<FatalLog> fe =
        logapi::CreateLogImplErrorEC(EFwErrorCode::FE_00025, FmtTxt(EFwTxtID::eLogMsg_PcErrorHandler_TID_001, name));
    return _ProcErrorHandlerCallback(EPcErrorHandlerCBID::eAbortTaskDueToUnexpectedCall, fe);
}

PcErrorHandler::Decision_ PcErrorHandler::ProcErrorsLocked_(const Handles_& h_,
                                                            const std::shared_ptr<TaskIdentity>& ti_,
                                                            bool bCheckForFEOnly_) {
    // Runs with the API mutex held and with an identity present, since a missing one has already
    // made the call unexpected. It records a decision and leaves logging of its codes and the hook
    // to the caller.
    Decision_ d;
    std::optional<FFEList> pending;
    if (h_.fb) {
        // Taken inside the API mutex; keep this order elsewhere. The table locks the same data
        // mutex again on this thread.
        std::lock_guard lkd(*h_.md);
        pending = h_.fb->GetAllPending(true);
    }
    const bool bPending = pending && !pending->empty();
    bool bOwnEmpty = !h_.b || !h_.b->currentError();
    if (bOwnEmpty && !bPending) return d;

    // An own error comes before foreign ones unless just foreign errors are asked for. Foreign
    // errors found above then stay in the table for a later processing.
    if (!bOwnEmpty && !bCheckForFEOnly_) {
        const std::shared_ptr<ErrLog> cur = h_.b->currentError();
        if (cur) {
            const std::optional<EErrorImpact> imp = cur->errorImpact();
            // Impacts ranked above a user error go to the hook, with the framework root having its
            // own callback. For a user error, or an entry without an impact value, the bin is just
            // asked to release what is settled and no callback is chosen.
            if (imp && static_cast<int>(*imp) > static_cast<int>(EErrorImpact::eByUserError)) {
                d.cbID = ti_->isFwRoot() ? EPcErrorHandlerCBID::eProcessFwRootLcFailure
                                         : EPcErrorHandlerCBID::eAbortTaskDueToLcFailure;
                d.curFE = cur;
                return d;
            }
            h_.b->ClearCurError();
            return d;
        }
        // Released since the collection: go on as with an empty own bin.
        bOwnEmpty = true;
        if (!bPending) return d;
    }

    if (!ti_->hasForeignErrorListnerTaskRight()) {
        d.code = EFwErrorCode::VFE_00489;
        d.res = EExecutionCmdID::Abort();
        return d;
    }
    if (!_GetStoredFFEsList()) {
        d.code = EFwErrorCode::VFE_00490;
        d.res = EExecutionCmdID::Abort();
        return d;
    }
    // Work exists with newly collected errors, but also when just the stored list has content:
    // errors handed over earlier may have been resolved since, which the hook must learn.
    bool bHandOver = pending.has_value();
    if (!bHandOver) {
        const std::shared_ptr<FFEList> s = _GetStoredFFEsList();
        bHandOver = s && !s->empty();
    }
    if (!bHandOver) return d;
    // One hand-over at a time: one still on its way to the hook keeps the
    // stored list; a later processing takes up what is pending then.
    if (bHandOver_.load()) return d;
    HandOverLocked_(d, std::move(pending));
    // The flag is set just when the hook will be called, because _ProcErrors clears it after that
    // call; setting it otherwise would block later hand-overs.
    if (d.cbID) {
        d.bHandOver = true;
        bHandOver_.store(true);
    }
    return d;
}

void PcErrorHandler::HandOverLocked_(Decision_& d_, std::optional<FFEList> pending_) {
    // Comes before the size is taken, so that n counts what this call leaves in the stored list.
    _UpdateSFFEsPS();
    const std::shared_ptr<FFEList> s = _GetStoredFFEsList();
    const std::size_t n = s ? s->size() : 0;
    if (!pending_) {
        if (n == 0) return;
        // Nothing is pending any more although errors were handed over before: the hook is called
        // without a list, which tells it that they are gone.
        s->clear();
        d_.cbID = EPcErrorHandlerCBID::eProcessObservedForeignFatalErrors;
        return;
    }
    if (n > 0) {
        // Compares by unique ID, regardless of order. Stored 41 and 42 against pending 42 and 41
        // is the same set, so the hook is not called again; against pending 42 and 43, entry 41 is
        // not found and the new list is handed over.
        bool bSame = pending_->size() == n;
        for (std::size_t i = 0; bSame && i < n; ++i) {
            const std::shared_ptr<ErrLog>& e = (*s)[i];
            bSame = e && e->isPendingResolution();
            if (!bSame) break;
            const std::optional<std::int64_t> uid = e->uniqueID();
            bool bFound = false;
            for (const auto& p : *pending_) {
                if (p && p->uniqueID() == uid) {
                    bFound = true;
                    break;
                }
            }
            bSame = bFound;
        }
        if (bSame) return;
        s->clear();
    }
    d_.cbID = EPcErrorHandlerCBID::eProcessObservedForeignFatalErrors;
    // The new list travels in the decision; this method clears the stored list but puts nothing
    // into it.
    d_.lstFFE = std::move(pending_);
}

// Answers true just when the exception was logged here as a new fatal error. In the other cases it
// checks that the exception fits a known error, logs a mismatch and answers false.
bool PcErrorHandler::_ProcUnhandledXcp(const std::exception& xcp_) {
    if (!isSetUp_()) return false;
    // The API's task exception carries its value as a framework exception.
    const TavXcpRootBase* root = dynamic_cast<const TavXcpRootBase*>(&xcp_);
    if (!root) {
        // The API's object does not derive from TavXcpRootBase, so its inner value is used for the
        // queries below.
        if (const auto* fac = dynamic_cast<const XTaskXcpFacadeBase*>(&xcp_)) root = &fac->_xtaskXcp();
    }
    if (!root) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00491);
        return false;
    }
    const bool bTaskXcp = IsXTXcp(xcp_);
    const TavException* fwx = bTaskXcp ? nullptr : dynamic_cast<const TavException*>(root);
    if (!bTaskXcp && !fwx) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00492);
        return false;
    }
    if (fwx && !fwx->isTavBaseXcp() && !fwx->_isLogXcp() && !fwx->_isDieXcp()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00493);
        return false;
    }
    std::optional<std::int64_t> uid;
    if (bTaskXcp) {
        // A task exception's ID is not compared directly: it leads to the log entry behind it,
        // whose ID is then matched with the own current error.
        const std::optional<std::int64_t> xuid = root->uniqueID();
        const std::shared_ptr<ErrLog> entry = xuid ? logapi::GetCurrentXTaskErrorEntry(*xuid) : nullptr;
        if (!entry) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00494);
            return false;
        }
        uid = entry->uniqueID();
    } else {
        uid = fwx->uniqueID();
    }
    // A wrapped foreign exception has no log entry yet, so it is logged here. Log and die
    // exceptions go on to the comparison with the current error.
    if (fwx && fwx->isTavBaseXcp()) {
        logapi::LogUnhandledTavBaseXcpEC(EFwErrorCode::FE_00018, fwx);
        return true;
    }
    const std::shared_ptr<ErrLog> cur = _curOwnError();
    const std::shared_ptr<TaskIdentity> ti = myTaskIdentity_();
    const std::optional<std::int64_t> myTID = ti ? ti->dtaskUID() : std::nullopt;
    // The task is compared for framework exceptions alone; a task exception was already tied to an
    // entry above.
    if (fwx && fwx->dtaskUID() != myTID) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00495);
    } else if (!cur) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00496);
    } else if (cur->uniqueID() == uid || cur->isFatalError()) {
        // The exception stands for the own current error, or a fatal one is pending.
    } else {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00497);
    }
    return false;
}

std::optional<std::string> PcErrorHandler::_ToString() const {
    const std::shared_ptr<Mutex> ma = Handles().ma;
    if (!ma) return std::nullopt;
    std::lock_guard lk(*ma);
    const Handles_ h = Handles();
    if (!h.ma) return std::nullopt;
    const std::shared_ptr<TaskIdentity> ti = taskIdentity();
    const std::optional<std::string> name = ti ? ti->dtaskName() : std::nullopt;
    const std::string own = h.b ? h.b->ToString() : std::string(CommonDefines::_CHAR_SIGN_DASH);
    std::string res =
        FmtTxt(EFwTxtID::ePcErrorHandler_ToString_01, name ? *name : std::string(CommonDefines::_STR_NONE), own);
    if (h.fb) res += FmtTxt(EFwTxtID::ePcErrorHandler_ToString_02, h.fb->ToString());
    return res;
}

// The table is cleaned up while its data mutex still locks, so a filer that
// took a snapshot before never reaches the table's bins unlocked.
void PcErrorHandler::_CleanUp() {
    LcDelegateClient::_CleanUp();
    Handles_ h;
    {
        HostLock lk(hm_);
        // A second or concurrent clean-up ends here: the handles are taken out under hm_, so one
        // caller alone gets to clean them up.
        if (!ma_) return;
        // Lowered before the views are cleared. Look reads the views first, so when it meets a
        // cleared one it also sees this flag down and takes the locked path.
        bUp_.store(false, std::memory_order_release);
        vb_.store(nullptr, std::memory_order_release);
        vfb_.store(nullptr, std::memory_order_release);
        h.ma = std::exchange(ma_, nullptr);
        h.md = std::exchange(md_, nullptr);
        h.b = std::exchange(b_, nullptr);
        h.fb = std::exchange(fb_, nullptr);
    }
    if (h.fb) h.fb->CleanUp();
    if (h.md) h.md->CleanUp();
    // The own bin is cleaned up under the API mutex it shares. That mutex was handed in at set-up,
    // so it is let go here but not cleaned up.
    if (h.b) h.b->CleanUp();
    HostLock lk(hm_);
    // Look reads the bin and the table through plain pointers without hm_; keeping both objects
    // here lets a reader that loaded a pointer before the clean-up still reach a living object.
    kept_.b = std::move(h.b);
    kept_.fb = std::move(h.fb);
}

}  // namespace trte
