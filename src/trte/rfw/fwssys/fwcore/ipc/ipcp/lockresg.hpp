#pragma once

// The lock resource guard: books per task the semaphore takes not yet given
// back, and gives them back when the task ends. The guard may be called from
// any thread; its entries are reached only under the guard's lock (or, outside
// a guard, by the one thread that made them).

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

namespace trte {

class LockResourceBase;

class LockResGuard : public AbsSlotsObject {
    struct CtorKey {
        explicit CtorKey() = default;
    };

public:
    // One task's booked takes of one resource. Under the guard's lock only.
    class TaskEntry : public AbsSlotsObject {
    public:
        TaskEntry(std::int64_t taskID_, bool lock_);

        // Equal when the task UIDs are equal.
        bool operator==(const TaskEntry& other_) const { return dtaskUID() == other_.dtaskUID(); }

        std::optional<std::int64_t> dtaskUID() const { return tid_; }
        std::optional<std::int64_t> numLocks() const { return n_; }
        std::int64_t IncNumLocks();
        std::int64_t DecNumLocks();

    protected:
        void _CleanUp() override;
        std::optional<std::string> _ToString() const override { return std::nullopt; }

    private:
        std::optional<std::int64_t> n_;
        std::optional<std::int64_t> tid_;
    };

    // One guarded resource and the tasks holding it. Refers to the resource
    // without owning it. Under the guard's lock only.
    class SResEntry : public AbsSlotsObject {
    public:
        explicit SResEntry(const std::shared_ptr<LockResourceBase>& sres_);

        // Equal when both refer to the very same resource object (or both to
        // none); two resources that shared an address are not the same.
        bool operator==(const SResEntry& other_) const { return id_ == other_.id_ && SameOwner_(other_.sr_); }

        // The resource; null once the entry is cleaned up or the resource is gone.
        std::shared_ptr<LockResourceBase> sres() const { return sr_.lock(); }
        // Address of the resource, for texts only (never for matching); null
        // once the entry is cleaned up.
        const LockResourceBase* sresID() const { return id_; }
        // Whether the entry belongs to res_: the very same object, still alive.
        // A new resource made where a destroyed one lived never matches.
        bool RefersTo(const std::weak_ptr<const LockResourceBase>& res_) const {
            return id_ != nullptr && !sr_.expired() && SameOwner_(res_);
        }
        // The resource is gone; the entry can never match again.
        bool isExpired() const { return sr_.expired(); }
        // The entry's own list; null once the entry is cleaned up.
        std::vector<std::shared_ptr<TaskEntry>>* tasks() { return at_ ? &*at_ : nullptr; }
        std::int64_t numTasks() const { return at_ ? static_cast<std::int64_t>(at_->size()) : 0; }
        std::optional<std::int64_t> numLocks() const { return n_; }

        // Lowers the total; nothing when cleaned up or decVal_ exceeds the total.
        void DecNumLocks(std::int64_t decVal_);
        // Books one take or give; answers the entry booked on that stays listed.
        // Reports are made at once, or added to deferred_ for the caller to
        // make once it has left its lock.
        std::shared_ptr<TaskEntry> UpdateTask(std::int64_t taskID_, bool bAdding_,
                                              std::vector<EFwErrorCode>* deferred_ = nullptr);

    protected:
        void _CleanUp() override;
        std::optional<std::string> _ToString() const override { return std::nullopt; }

    private:
        template <class W>
        bool SameOwner_(const W& w_) const {
            return !sr_.owner_before(w_) && !w_.owner_before(sr_);
        }

        std::optional<std::int64_t> n_;
        std::optional<std::vector<std::shared_ptr<TaskEntry>>> at_;
        std::weak_ptr<LockResourceBase> sr_;
        const LockResourceBase* id_;
    };

    explicit LockResGuard(CtorKey);
    LockResGuard(const LockResGuard&) = delete;
    LockResGuard& operator=(const LockResGuard&) = delete;

    // Any thread.
    std::int64_t numResources() const TRTE_EXCLUDES(rl_);

    // Any thread. Books one take of sres_ by the task; with a peer that has an
    // entry, one take of the peer as well.
    void GuardLockResource(const std::shared_ptr<LockResourceBase>& sres_, std::int64_t taskID_,
                           const LockResourceBase* syncPeer_ = nullptr) TRTE_EXCLUDES(rl_);
    // Any thread. Books one give of sres_ by the task.
    void DisregardLockResource(const std::shared_ptr<LockResourceBase>& sres_, std::int64_t taskID_) TRTE_EXCLUDES(rl_);
    // Any thread. Gives back what the task still holds and drops its bookings;
    // the gives run after the guard's lock is left.
    void ReleaseAcquiredLockResources(std::int64_t taskID_) TRTE_EXCLUDES(rl_);

    // Any thread. Null while no guard is registered.
    [[nodiscard]] static std::shared_ptr<LockResGuard> _GetInstance();
    // Any thread. Creates the guard unless one is registered; answers the registered one.
    [[nodiscard]] static std::shared_ptr<LockResGuard> _CreateInstance();
    // Any thread. De-inject cleans the guard up; any other command creates it.
    static bool _ClsDepInjection(EDepInjCmd dinjCmd_);
    static bool _DepInjection(EDepInjCmd dinjCmd_) { return _ClsDepInjection(dinjCmd_); }

protected:
    // The guard is inert afterwards.
    void _CleanUp() override TRTE_EXCLUDES(rl_);
    std::optional<std::string> _ToString() const override { return std::nullopt; }

private:
    // An entry in booking order, with its place in that order.
    struct Slot_ {
        std::shared_ptr<SResEntry> e;
        std::uint64_t seq;
    };
    using Slots_ = std::list<Slot_>;
    using At_ = Slots_::iterator;
    // One resource entry a task has task entries in, and their number.
    struct Held_ {
        At_ at;
        std::int64_t n = 0;
    };

    void UpdateLockRes_(const std::shared_ptr<LockResourceBase>& sres_, std::int64_t taskID_, bool bAdding_,
                        const LockResourceBase* syncPeer_) TRTE_EXCLUDES(rl_);
    void UpdateLocked_(const std::shared_ptr<LockResourceBase>& sres_, std::int64_t taskID_, bool bAdding_,
                       const LockResourceBase* syncPeer_, std::vector<EFwErrorCode>& reports_) TRTE_REQUIRES(rl_);
    // The entry of res_ at address id_ (ar_->end() for none); entries of
    // destroyed resources met at that address are dropped. More than one: ecDup_.
    At_ FindEntry_(const LockResourceBase* id_, const std::weak_ptr<const LockResourceBase>& res_, EFwErrorCode ecDup_,
                   std::vector<EFwErrorCode>& reports_) TRTE_REQUIRES(rl_);
    At_ AddEntry_(const std::shared_ptr<LockResourceBase>& sres_) TRTE_REQUIRES(rl_);
    // Takes the entry out of the table and its indexes and cleans it up.
    void DropEntry_(At_ at_) TRTE_REQUIRES(rl_);
    // Adds delta_ to the count of each task entry of the entry at at_.
    void CountTasks_(At_ at_, std::int64_t delta_) TRTE_REQUIRES(rl_);
    // Runs change_, a change of the task entries at at_, with the counts kept.
    template <class F>
    void Rebook_(At_ at_, F&& change_) TRTE_REQUIRES(rl_) {
        CountTasks_(at_, -1);
        change_();
        CountTasks_(at_, 1);
    }

    mutable HostMutex rl_;  // never held while a resource's lock is taken or a report is made
    std::optional<Slots_> ar_ TRTE_GUARDED_BY(rl_);  // none once cleaned up
    std::uint64_t nSeq_ TRTE_GUARDED_BY(rl_) = 0;    // seq of the last entry added
    // The entries of ar_ by resource address (a new resource at a destroyed
    // one's address shares its key until the stale entry is dropped).
    std::unordered_multimap<const LockResourceBase*, At_> byRes_ TRTE_GUARDED_BY(rl_);
    // Per task UID, the entries of ar_ it has task entries in, by seq; a task
    // without one is not listed.
    std::unordered_map<std::int64_t, std::map<std::uint64_t, Held_>> nte_ TRTE_GUARDED_BY(rl_);
};

}  // namespace trte
