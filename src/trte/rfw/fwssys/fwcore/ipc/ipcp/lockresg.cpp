/*
 * Books which task holds which lock resource and how many times, so that the takes a task still
 * holds can be given back for it. A take or give ends in UpdateLocked_, which finds or adds the
 * resource's slot in ar_ and lets the slot's entry count the take per task. Two indexes point into
 * ar_ and change with it under rl_: byRes_ finds slots by resource address, nte_ by task UID.
 * ReleaseAcquiredLockResources uses nte_ to clear a task's bookings, then makes the releases. One
 * guard at a time is registered in Reg().
 */
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresg.hpp"

#include <algorithm>
#include <vector>
#include <utility>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {

namespace {

SharedSlot<LockResGuard>& Reg() {
    static auto& r = *new SharedSlot<LockResGuard>();  // never destroyed: tasks may outlast static clean-up
    return r;
}

// Reports gathered under the guard's lock, made once it is left.
void Report(const std::vector<EFwErrorCode>& codes_) {
    for (const EFwErrorCode c : codes_) vlogapi::LogOEC(true, c);
}

// Compares the pointers, not the task UIDs, so of two entries with the same UID just the chosen
// one goes. The others keep their order, which UpdateTask relies on when it picks the front entry.
template <class T>
void EraseByIdentity(std::vector<std::shared_ptr<T>>& v_, const std::shared_ptr<T>& e_) {
    const auto it = std::find(v_.begin(), v_.end(), e_);
    if (it != v_.end()) v_.erase(it);
}

}  // namespace

// --- task entry -------------------------------------------------------------

LockResGuard::TaskEntry::TaskEntry(std::int64_t taskID_, bool lock_) : n_(lock_ ? 1 : 0), tid_(taskID_) {}

std::int64_t LockResGuard::TaskEntry::IncNumLocks() {
    if (!n_) return 0;
    return ++*n_;
}

// Answers 0 for a cleaned-up entry, which UpdateTask treats like the last take given back.
std::int64_t LockResGuard::TaskEntry::DecNumLocks() {
    if (!n_) return 0;
    return --*n_;
}

void LockResGuard::TaskEntry::_CleanUp() {
    if (!tid_) return;
    n_.reset();
    tid_.reset();
}

// --- resource entry ---------------------------------------------------------

LockResGuard::SResEntry::SResEntry(const std::shared_ptr<LockResourceBase>& sres_)
    : n_(0), at_(std::in_place), sr_(sres_), id_(sres_.get()) {}

// A value above the total is ignored as a whole, not cut to fit: with 3 takes booked, 4 leaves 3
// and 2 leaves 1.
void LockResGuard::SResEntry::DecNumLocks(std::int64_t decVal_) {
    if (!n_ || decVal_ > *n_) return;
    *n_ -= decVal_;
}

// Answers the task's entry, or null when this entry is cleaned up, when a give finds no holder, or
// when the give removed the holder's last take. A caller that holds the guard's lock passes
// deferred_, so that nothing is logged under that lock. The total n_ moves with the task counts:
// if task 5 holds 2 takes and task 7, without an entry, gives one, task 5 drops to 1 and n_ from 2
// to 1.
std::shared_ptr<LockResGuard::TaskEntry> LockResGuard::SResEntry::UpdateTask(std::int64_t taskID_, bool bAdding_,
                                                                             std::vector<EFwErrorCode>* deferred_) {
    if (id_ == nullptr || !at_) return nullptr;
    auto& tasks = *at_;

    std::shared_ptr<TaskEntry> sel;
    if (tasks.empty()) {
        if (!bAdding_) return nullptr;
        sel = std::make_shared<TaskEntry>(taskID_, true);
        tasks.push_back(sel);
    } else {
        int found = 0;
        for (const auto& te : tasks) {
            if (te->dtaskUID() == taskID_) {
                if (found++ == 0) sel = te;
            }
        }
        if (found > 1) {
            if (deferred_ != nullptr) {
                deferred_->push_back(EFwErrorCode::VFE_00174);
            } else {
                vlogapi::LogOEC(true, EFwErrorCode::VFE_00174);
            }
        }
        if (!sel) {
            if (bAdding_) {
                // Starts at zero because the shared step below counts this take. The branch for an
                // empty list skips that step and so starts its entry at one.
                sel = std::make_shared<TaskEntry>(taskID_, false);
                tasks.push_back(sel);
            } else {
                // A give by a task without an entry counts against the first holder.
                sel = tasks.front();
            }
        }
        if (bAdding_) {
            sel->IncNumLocks();
        } else if (sel->DecNumLocks() <= 0) {
            EraseByIdentity(tasks, sel);
            sel->CleanUp();
            sel.reset();
        }
    }
    *n_ += bAdding_ ? 1 : -1;
    return sel;
}

// id_ is the mark for a cleaned-up entry: at_ is engaged as long as id_ is set, so at_ may be
// dereferenced after this test, and a second call does nothing.
void LockResGuard::SResEntry::_CleanUp() {
    if (id_ == nullptr) return;
    for (const auto& te : *at_) te->CleanUp();
    at_->clear();
    n_.reset();
    at_.reset();
    sr_.reset();
    id_ = nullptr;
}

// --- guard ------------------------------------------------------------------

LockResGuard::LockResGuard(CtorKey) : ar_(std::in_place) {}

// Counts slots, including those of destroyed resources that have not been met and dropped yet; 0
// once the guard is cleaned up.
std::int64_t LockResGuard::numResources() const {
    HostLock lk(rl_);
    return ar_ ? static_cast<std::int64_t>(ar_->size()) : 0;
}

void LockResGuard::GuardLockResource(const std::shared_ptr<LockResourceBase>& sres_, std::int64_t taskID_,
                                     const LockResourceBase* syncPeer_) {
    UpdateLockRes_(sres_, taskID_, true, syncPeer_);
}

void LockResGuard::DisregardLockResource(const std::shared_ptr<LockResourceBase>& sres_, std::int64_t taskID_) {
    UpdateLockRes_(sres_, taskID_, false, nullptr);
}

void LockResGuard::UpdateLockRes_(const std::shared_ptr<LockResourceBase>& sres_, std::int64_t taskID_, bool bAdding_,
                                  const LockResourceBase* syncPeer_) {
    // A resource that is no longer valid is not booked either way, so a slot it already has stays
    // as it is.
    if (!sres_ || !sres_->_isValid()) return;

    std::vector<EFwErrorCode> reports;
    {
        HostLock lk(rl_);
        UpdateLocked_(sres_, taskID_, bAdding_, syncPeer_, reports);
    }
    Report(reports);
}

// Needs rl_ held and ar_ engaged. One address can have several slots, since a new resource may be
// created where a destroyed one lay; the weak reference tells them apart. Answers the first live
// match, or ar_->end().
LockResGuard::At_ LockResGuard::FindEntry_(const LockResourceBase* id_, const std::weak_ptr<const LockResourceBase>& res_,
                                           EFwErrorCode ecDup_, std::vector<EFwErrorCode>& reports_) {
    At_ first = ar_->end();
    // Collected first and dropped after the loop, because DropEntry_ erases from byRes_ and would
    // invalidate the iterator the loop stands on.
    std::vector<At_> stale;
    int found = 0;
    const auto [b, e] = byRes_.equal_range(id_);
    for (auto it = b; it != e; ++it) {
        const At_ at = it->second;
        if (at->e->isExpired()) {
            stale.push_back(at);
        } else if (at->e->RefersTo(res_) && found++ == 0) {
            first = at;
        }
    }
    if (found > 1) reports_.push_back(ecDup_);
    // Entries of destroyed resources can never match again: dropped when met.
    for (const At_ at : stale) {
        // Has to come before DropEntry_, whose clean-up empties the task list that is counted out
        // here.
        CountTasks_(at, -1);
        DropEntry_(at);
    }
    return first;
}

// The growing sequence number gives nte_ a key that follows the order of ar_. The iterator is
// stored in the indexes and must stay valid until DropEntry_.
LockResGuard::At_ LockResGuard::AddEntry_(const std::shared_ptr<LockResourceBase>& sres_) {
    const At_ at = ar_->insert(ar_->end(), Slot_{std::make_shared<SResEntry>(sres_), ++nSeq_});
    byRes_.emplace(sres_.get(), at);
    return at;
}

// Looks the slot up in byRes_ before the clean-up, which clears the entry's address. Other slots
// under the same address stay indexed, as just the pair with this very iterator is erased.
void LockResGuard::DropEntry_(At_ at_) {
    const auto [b, e] = byRes_.equal_range(at_->e->sresID());
    for (auto it = b; it != e; ++it) {
        if (it->second == at_) {
            byRes_.erase(it);
            break;
        }
    }
    at_->e->CleanUp();
    ar_->erase(at_);
}

void LockResGuard::UpdateLocked_(const std::shared_ptr<LockResourceBase>& sres_, std::int64_t taskID_, bool bAdding_,
                                 const LockResourceBase* syncPeer_, std::vector<EFwErrorCode>& reports_) {
    // Cleaned up while this booking waited for the lock.
    if (!ar_) return;

    At_ at = FindEntry_(sres_.get(), sres_, EFwErrorCode::VFE_00177, reports_);
    if (at == ar_->end()) {
        if (!bAdding_) return;
        at = AddEntry_(sres_);
    }

    std::shared_ptr<TaskEntry> te;
    Rebook_(at, [&] { te = at->e->UpdateTask(taskID_, bAdding_, &reports_); });
    const bool bPeer = bAdding_ && syncPeer_ != nullptr && te != nullptr;

    // With no task entry left there is nothing to count out of nte_, so the slot goes without a
    // CountTasks_ call.
    if (at->e->numTasks() <= 0) DropEntry_(at);

    if (bPeer) {
        // The peer is borrowed for the call; only a shared-owned one can have an entry.
        const At_ peer = FindEntry_(syncPeer_, syncPeer_->weak_from_this(), EFwErrorCode::VFE_00178, reports_);
        // The peer gets one more take for the same task, but only if it already has a slot; none
        // is added for it.
        if (peer != ar_->end()) Rebook_(peer, [&] { (void)peer->e->UpdateTask(taskID_, true, &reports_); });
    }
}

// Adds delta_ to nte_ for each task entry of the slot. For a slot with sequence number 4 held by
// tasks 5 and 7, +1 sets nte_[5][4].n and nte_[7][4].n to 1, and -1 removes both again. The count
// exceeds 1 when a task has duplicate entries in the slot.
void LockResGuard::CountTasks_(At_ at_, std::int64_t delta_) {
    const auto* tasks = at_->e->tasks();
    if (tasks == nullptr) return;
    for (const auto& t : *tasks) {
        const auto uid = t->dtaskUID();
        if (!uid) continue;
        auto& held = nte_[*uid];
        auto& h = held[at_->seq];
        h.at = at_;
        // This erase ends the life of h, and the next one that of held, so neither reference may
        // be used after its line.
        if ((h.n += delta_) <= 0) held.erase(at_->seq);
        if (held.empty()) nte_.erase(*uid);
    }
}

void LockResGuard::ReleaseAcquiredLockResources(std::int64_t taskID_) {
    // The forced releases run after the guard's lock is left, so that the
    // guard's lock is never held while a resource's lock is taken.
    std::vector<std::pair<std::shared_ptr<LockResourceBase>, std::int64_t>> releases;
    std::vector<EFwErrorCode> reports;
    {
        HostLock lk(rl_);
        if (!ar_) return;
        // Booked nowhere: nothing to give back.
        const auto held = nte_.find(taskID_);
        if (held == nte_.end()) return;
        // The task's entries in table order.
        std::vector<At_> mine;
        // Works on a copy of the iterators, since later changes to nte_ can erase the map that
        // held points to.
        mine.reserve(held->second.size());
        for (const auto& [seq, h] : held->second) mine.push_back(h.at);

        std::vector<At_> drop;
        for (const At_ at : mine) {
            const auto& e = at->e;
            const auto res = e->sres();
            if (!res) {
                // The resource is gone; its entry can never be used again.
                drop.push_back(at);
                continue;
            }
            // Cleaned up but still referenced: nothing is given back and the slot stays.
            if (!res->_isValid()) continue;

            auto& tasks = *e->tasks();
            std::shared_ptr<TaskEntry> te;
            int found = 0;
            for (const auto& t : tasks) {
                if (t->dtaskUID() == taskID_ && found++ == 0) te = t;
            }
            if (found > 1) reports.push_back(EFwErrorCode::VFE_00176);
            if (te) {
                // Read before the task entry is cleaned up, which clears its count. If task 5
                // holds 2 of 3 takes, n is 2, the total falls to 1 and the slot stays for the
                // other holder.
                const std::int64_t n = te->numLocks().value_or(0);
                releases.emplace_back(res, n);
                e->DecNumLocks(n);
                Rebook_(at, [&] {
                    EraseByIdentity(tasks, te);
                    te->CleanUp();
                });
            }
            if (e->numTasks() <= 0) drop.push_back(at);
        }
        for (const At_ at : drop) {
            CountTasks_(at, -1);
            DropEntry_(at);
        }
    }
    Report(reports);
    // The pairs own their resources, so these stay alive without the guard's lock. The books
    // already count the n takes as given, whatever _TryRelease answers.
    for (const auto& [res, n] : releases) res->_TryRelease(n);
}

std::shared_ptr<LockResGuard> LockResGuard::_GetInstance() { return Reg().Get(); }

// Answers the registered guard in either case. Finding one already there, at once or after losing
// the race to register, is reported but still yields a usable result.
std::shared_ptr<LockResGuard> LockResGuard::_CreateInstance() {
    std::shared_ptr<LockResGuard> res = Reg().Get();
    if (!res) {
        auto made = std::make_shared<LockResGuard>(CtorKey{});
        res = Reg().SetIfEmpty(made);
        if (res == made) return res;
        made->CleanUp();  // another thread registered its guard first
    }
    vlogapi::LogOEC(true, EFwErrorCode::VFE_00175);
    return res;
}

// Removing succeeds also when no guard is registered.
bool LockResGuard::_ClsDepInjection(EDepInjCmd dinjCmd_) {
    if (dinjCmd_.isDeInject()) {
        const auto g = _GetInstance();
        if (g) g->CleanUp();
        return true;
    }
    if (!_CreateInstance()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00956);
        return false;
    }
    return true;
}

// keep is declared before lk and so is destroyed after it; otherwise the last reference could go
// while rl_ is still locked.
void LockResGuard::_CleanUp() {
    // Unregistered before the lock is taken; the reference keeps this guard
    // alive until the clean-up is done.
    const std::shared_ptr<LockResGuard> keep = Reg().Get();
    (void)Reg().ResetIf(this);
    HostLock lk(rl_);
    if (!ar_) return;
    for (const auto& s : *ar_) s.e->CleanUp();
    // byRes_ and nte_ hold iterators into ar_, so they are emptied under the same lock. Bookings
    // that were waiting for it find ar_ disengaged and return.
    ar_.reset();
    byRes_.clear();
    nte_.clear();
}

}  // namespace trte
