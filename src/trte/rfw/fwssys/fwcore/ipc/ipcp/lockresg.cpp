#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresg.hpp"

#include <algorithm>
#include <vector>
#include <utility>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockresb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {

namespace {

SharedSlot<LockResGuard>& Reg() {
    static SharedSlot<LockResGuard> r;
    return r;
}

// Reports gathered under the guard's lock, made once it is left.
void Report(const std::vector<EFwErrorCode>& codes_) {
    for (const EFwErrorCode c : codes_) vlogapi::LogOEC(true, c);
}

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

void LockResGuard::SResEntry::DecNumLocks(std::int64_t decVal_) {
    if (!n_ || decVal_ > *n_) return;
    *n_ -= decVal_;
}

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
    if (!sres_ || !sres_->_isValid()) return;

    std::vector<EFwErrorCode> reports;
    {
        HostLock lk(rl_);
        UpdateLocked_(sres_, taskID_, bAdding_, syncPeer_, reports);
    }
    Report(reports);
}

void LockResGuard::UpdateLocked_(const std::shared_ptr<LockResourceBase>& sres_, std::int64_t taskID_, bool bAdding_,
                                 const LockResourceBase* syncPeer_, std::vector<EFwErrorCode>& reports_) {
    // Cleaned up while this booking waited for the lock.
    if (!ar_) return;
    auto& table = *ar_;

    // Entries of destroyed resources can never match again: dropped when met.
    for (auto it = table.begin(); it != table.end();) {
        if (!(*it)->isExpired()) {
            ++it;
            continue;
        }
        CountTasks_(**it, -1);
        (*it)->CleanUp();
        it = table.erase(it);
    }

    const auto findEntry = [&table, &reports_](const std::weak_ptr<const LockResourceBase>& res_, EFwErrorCode ecDup_) {
        std::shared_ptr<SResEntry> first;
        int found = 0;
        for (const auto& e : table) {
            if (e->RefersTo(res_) && found++ == 0) first = e;
        }
        if (found > 1) reports_.push_back(ecDup_);
        return first;
    };

    std::shared_ptr<SResEntry> entry = findEntry(sres_, EFwErrorCode::VFE_00177);
    if (!entry) {
        if (!bAdding_) return;
        entry = std::make_shared<SResEntry>(sres_);
        table.push_back(entry);
    }

    std::shared_ptr<TaskEntry> te;
    Rebook_(*entry, [&] { te = entry->UpdateTask(taskID_, bAdding_, &reports_); });
    const bool bPeer = bAdding_ && syncPeer_ != nullptr && te != nullptr;

    if (entry->numTasks() <= 0) {
        EraseByIdentity(table, entry);
        entry->CleanUp();
    }

    if (bPeer) {
        // The peer is borrowed for the call; only a shared-owned one can have an entry.
        const std::shared_ptr<SResEntry> peer = findEntry(syncPeer_->weak_from_this(), EFwErrorCode::VFE_00178);
        if (peer) Rebook_(*peer, [&] { (void)peer->UpdateTask(taskID_, true, &reports_); });
    }
}

void LockResGuard::CountTasks_(SResEntry& e_, std::int64_t delta_) {
    const auto* tasks = e_.tasks();
    if (tasks == nullptr) return;
    for (const auto& t : *tasks) {
        const auto uid = t->dtaskUID();
        if (!uid) continue;
        if ((nte_[*uid] += delta_) <= 0) nte_.erase(*uid);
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
        // Booked nowhere: nothing to give back. Entries of destroyed
        // resources are left to the next booking's sweep.
        if (!nte_.contains(taskID_)) return;
        auto& table = *ar_;

        std::vector<std::shared_ptr<SResEntry>> drop;
        for (const auto& e : table) {
            const auto res = e->sres();
            if (!res) {
                // The resource is gone; its entry can never be used again.
                drop.push_back(e);
                continue;
            }
            if (!res->_isValid()) continue;

            auto& tasks = *e->tasks();
            std::shared_ptr<TaskEntry> te;
            int found = 0;
            for (const auto& t : tasks) {
                if (t->dtaskUID() == taskID_ && found++ == 0) te = t;
            }
            if (found > 1) reports.push_back(EFwErrorCode::VFE_00176);
            if (te) {
                const std::int64_t n = te->numLocks().value_or(0);
                releases.emplace_back(res, n);
                e->DecNumLocks(n);
                Rebook_(*e, [&] {
                    EraseByIdentity(tasks, te);
                    te->CleanUp();
                });
            }
            if (e->numTasks() <= 0) drop.push_back(e);
        }
        for (const auto& e : drop) {
            EraseByIdentity(table, e);
            CountTasks_(*e, -1);
            e->CleanUp();
        }
    }
    Report(reports);
    for (const auto& [res, n] : releases) res->_TryRelease(n);
}

std::shared_ptr<LockResGuard> LockResGuard::_GetInstance() { return Reg().Get(); }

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

void LockResGuard::_CleanUp() {
    // Unregistered before the lock is taken; the reference keeps this guard
    // alive until the clean-up is done.
    const std::shared_ptr<LockResGuard> keep = Reg().Get();
    (void)Reg().ResetIf(this);
    HostLock lk(rl_);
    if (!ar_) return;
    for (const auto& e : *ar_) e->CleanUp();
    ar_.reset();
    nte_.clear();
}

}  // namespace trte
