#pragma once

// Base of the framework services: a runnable with a service ID, registered as
// the one instance of that ID in the process-wide service table, and a state
// marker through which the stop of the services reaches it. The class-level
// queries and the table may be used from any thread; a service is built on
// its creator's thread through CreateFwService.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

namespace trte {

class Mutex;
class TaskExecCard;
class TimeAlert;

// Scoped take of a service's framework mutex, held through its own reference
// so that a clean-up meanwhile cannot free it. ok() is false for a null or
// cleaned-up mutex, and, without bWait_, for one another thread holds: the
// caller then answers as an invalid service would, or asks again later.
class FwsLock {
public:
    explicit FwsLock(std::shared_ptr<Mutex> mtx_, bool bWait_ = true);
    ~FwsLock();
    FwsLock(const FwsLock&) = delete;
    FwsLock& operator=(const FwsLock&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

private:
    std::shared_ptr<Mutex> m_;
    bool ok_ = false;
};

// Construction arguments of a service.
struct FwServiceArgs {
    ERblType rblType_ = ERblType::eFwRbl;
    std::optional<ERblApiFuncTag> rblXM_ = std::nullopt;
    std::shared_ptr<TimeAlert> runLogAlert_ = nullptr;
    // Copied by the runnable; null: a card with the defaults.
    std::shared_ptr<TaskExecCard> txCard_ = nullptr;
    // Refused by the concrete service (reported there): nothing is built.
    bool bSkip_ = false;
};

template <class S>
class FwsSgltnSlot;

class AbsFwService : public AbsRunnable {
public:
    class CFwsEntry;
    class CFwsTable;
    class HCDRS;

    ~AbsFwService() override;

    // Creating thread. Makes S, runs the runnable set-up, registers the
    // service, then the service's own set-up step. Null when refused
    // (reported by code; the object is cleaned up).
    template <class S, class... A>
    requires std::derived_from<S, AbsFwService>
    [[nodiscard]] static std::shared_ptr<S> CreateFwService(A&&... a_) {
        auto s = AbsRunnable::CreateRunnable<S>(std::forward<A>(a_)...);
        if (!s->SetUpFwService_()) return nullptr;
        if (!static_cast<AbsFwService&>(*s)._SetUpFwsPart()) {
            s->CleanUp();
            return nullptr;
        }
        return s;
    }

    // --- class-level queries; any thread ---
    // A value that is no service ID is reported (VFE_00155) and answers false.
    [[nodiscard]] static bool IsDefinedFws(std::optional<EFwsID> fwSID_, bool bWarn_ = false);
    [[nodiscard]] static bool IsActiveFws(std::optional<EFwsID> fwSID_);
    // 0 while no table is defined.
    [[nodiscard]] static std::int64_t GetDefinedFwsNum();
    [[nodiscard]] static std::shared_ptr<AbsFwService> _GetFwsInstance(std::optional<EFwsID> fwSID_);
    // A new empty list: services require no callback by name.
    [[nodiscard]] static std::optional<std::vector<std::string>> _GetMCApiMNL();
    // Enters (false) or expires (true) the marker of every registered service,
    // in table order.
    static void _HMDrsBB(bool bExpired_);
    // De-inject removes the table; otherwise a service ID answers its
    // instance, and a list defines the table (kept while one is defined).
    static std::shared_ptr<AbsFwService> _ClsDepInjection(EDepInjCmd dinjCmd_,
                                                          std::optional<EFwsID> fwSID_ = std::nullopt,
                                                          std::optional<std::vector<EFwsID>> lstFwcIDs_ = std::nullopt);

    // --- object; any thread ---
    // None until registered and after clean-up.
    std::optional<EFwsID> _fwSID() const;
    // Null until registered; after clean-up the (then invalid) marker.
    std::shared_ptr<HCDRS> _fwSSM() const;
    // Whether the marker (if any) says entered or expired, as
    // _fwSSM()->hpDrsAA() answers, without copying the handle.
    bool _isFwSSMEngaged() const;
    // The runnable's text (full when bVerbose_), followed by annex_; none for
    // an invalid runnable.
    std::optional<std::string> _SvcToString(bool bVerbose_ = false,
                                            const std::optional<std::string>& annex_ = std::nullopt) const;

protected:
    // Refuses a type that is no framework runnable type (VFE_00158): the
    // runnable set-up is then skipped.
    explicit AbsFwService(const FwServiceArgs& args_);

    // Runnable part invalid: nothing. Otherwise the marker is cleaned up, the
    // registration cleared, then the runnable's clean-up.
    void _CleanUp() override;
    // Creating thread, once registered: the concrete service's own set-up;
    // false refuses the service (reported by the service).
    virtual bool _SetUpFwsPart() { return true; }

    // Creating thread. Reports dupCode_ and answers null while slot_ holds a
    // singleton; otherwise CreateFwService<S>(a_...).
    template <class S, class T, class... A>
    [[nodiscard]] static std::shared_ptr<S> _CreateSgltnFws(const FwsSgltnSlot<T>& slot_, EFwErrorCode dupCode_,
                                                            A&&... a_) {
        if (slot_.Get()) {
            ReportRefusal_(dupCode_);
            return nullptr;
        }
        return CreateFwService<S>(std::forward<A>(a_)...);
    }

    // Any thread. The singleton of slot_; with bCreate_ and none held, one
    // made by create_ and stored together with a new profile for its task
    // (the service and the default framework-task rights). Null when none is
    // held and bCreate_ is false, when create_ answers null, or when the
    // profile is not valid (prfCode_ reported; profile and service cleaned
    // up). A creator that loses the claim to another cleans up what it made
    // and answers the other's singleton.
    template <class S, class C>
    [[nodiscard]] static std::shared_ptr<S> _GetOrCreateSgltn(FwsSgltnSlot<S>& slot_, bool bCreate_,
                                                              EFwErrorCode prfCode_, C&& create_) {
        if (auto s = slot_.Get()) return s;
        if (!bCreate_) return nullptr;
        std::shared_ptr<S> s = std::forward<C>(create_)();
        if (!s) return nullptr;
        auto prf = CreateSgltnProfile_(s, prfCode_);
        if (!prf) return nullptr;
        auto won = slot_.Claim(s, prf);
        if (won != s) {
            prf->CleanUp();
            s->CleanUp();
        }
        return won;
    }

private:
    static bool IsRefusedType_(ERblType t_);
    // Reports a refused type and skips the runnable set-up for it.
    static RunnableArgs ToRunnableArgs_(const FwServiceArgs& args_);
    bool SetUpFwService_();
    static void ReportRefusal_(EFwErrorCode c_);
    // The task profile of a new singleton; null after prfCode_ was reported
    // (profile and service then cleaned up).
    static std::shared_ptr<CoreTaskProfile> CreateSgltnProfile_(const std::shared_ptr<AbsFwService>& s_,
                                                                EFwErrorCode prfCode_);

    bool bRefused_ = false;         // creating thread only
    std::int64_t nActiveBefore_ = 0;  // creating thread only

    mutable HostMutex fm_;  // leaf
    std::optional<EFwsID> sid_ TRTE_GUARDED_BY(fm_);
    std::shared_ptr<HCDRS> ssm_ TRTE_GUARDED_BY(fm_);
    // ssm_ for the engaged query, read without fm_: stored once, after the
    // marker is made, and kept alive by ssm_ (never released before the service).
    std::atomic<const HCDRS*> vssm_{nullptr};
};

// Process-wide slot of one service class: its singleton and the profile of
// the singleton's task, claimed together and withdrawn only by the singleton
// itself. Any thread.
template <class S>
class FwsSgltnSlot {
public:
    FwsSgltnSlot() = default;
    FwsSgltnSlot(const FwsSgltnSlot&) = delete;
    FwsSgltnSlot& operator=(const FwsSgltnSlot&) = delete;

    [[nodiscard]] std::shared_ptr<S> Get() const {
        HostLock lk(m_);
        return i_;
    }
    [[nodiscard]] std::shared_ptr<CoreTaskProfile> Profile() const {
        HostLock lk(m_);
        return p_;
    }
    // Stores both while the slot is empty; answers the singleton held
    // afterwards (inst_ when it won).
    [[nodiscard]] std::shared_ptr<S> Claim(std::shared_ptr<S> inst_, std::shared_ptr<CoreTaskProfile> prf_) {
        HostLock lk(m_);
        if (!i_) {
            i_ = std::move(inst_);
            p_ = std::move(prf_);
        }
        return i_;
    }
    // Empties the slot while it holds self_, then cleans the profile up
    // outside the lock. True when emptied.
    bool Withdraw(const S* self_) {
        std::shared_ptr<S> i;
        std::shared_ptr<CoreTaskProfile> p;
        {
            HostLock lk(m_);
            if (!i_ || i_.get() != self_) return false;
            i.swap(i_);
            p.swap(p_);
        }
        if (p) p->CleanUp();
        return true;
    }

private:
    mutable HostMutex m_;  // leaf
    std::shared_ptr<S> i_ TRTE_GUARDED_BY(m_);
    std::shared_ptr<CoreTaskProfile> p_ TRTE_GUARDED_BY(m_);
};

// ---------------------------------------------------------------------------
// Service table
// ---------------------------------------------------------------------------

// One entry: a service ID and the service registered for it (the entry does
// not clean the service up). Any thread.
class AbsFwService::CFwsEntry {
public:
    explicit CFwsEntry(EFwsID fwSID_) : sid_(fwSID_) {}

    std::optional<EFwsID> fwsID() const;
    std::shared_ptr<AbsFwService> fwsInst() const;
    void SetInst(std::shared_ptr<AbsFwService> inst_);
    // Stores inst_ only while the entry is empty; false when it was not.
    [[nodiscard]] bool SetInstIfEmpty(std::shared_ptr<AbsFwService> inst_);
    // Drops the registration and the ID; may run more than once.
    void CleanUp();

private:
    mutable HostMutex m_;  // leaf
    std::optional<EFwsID> sid_ TRTE_GUARDED_BY(m_);
    std::shared_ptr<AbsFwService> i_ TRTE_GUARDED_BY(m_);
};

// The process-wide table: built privately and published whole, unpublished
// whole before its entries are cleaned up. Static operations; any thread.
// Refusals are reported by code through vanilla logging.
class AbsFwService::CFwsTable {
public:
    CFwsTable() = delete;

    [[nodiscard]] static bool _IsDefinedFws(std::optional<EFwsID> fwSID_, bool bWarn_ = false);
    [[nodiscard]] static bool _IsActiveFws(std::optional<EFwsID> fwSID_);
    [[nodiscard]] static std::int64_t _GetSize(bool bActiveOnly = true);
    // The registered services: one element per entry, in table order; null
    // where nothing is registered.
    [[nodiscard]] static std::vector<std::shared_ptr<AbsFwService>> _HMDivCC();
    // Registers fwc_, or removes the registration for null. Refusals:
    // VFE_00957 dispatcher while messaging is disabled, VFE_00958 process
    // manager while multiprocessing is disabled, VFE_00152 an instance is
    // registered already. An ID without entry is ignored silently.
    static void _SetFwsInst(std::optional<EFwsID> fwSID_, const std::shared_ptr<AbsFwService>& fwc_);
    [[nodiscard]] static std::shared_ptr<AbsFwService> _GetFwsInstance(std::optional<EFwsID> fwSID_);
    static void _CleanUpTable();
    // Does nothing while a table is defined. None: all service IDs. An element
    // that is no service ID is reported (VFE_00153) and ends the list.
    static void _InitTable(std::optional<std::vector<EFwsID>> lstFwcIDs_ = std::nullopt);

private:
    using Table_ = std::vector<std::shared_ptr<CFwsEntry>>;
    static std::shared_ptr<const Table_> Get_();
    static std::shared_ptr<CFwsEntry> Find_(const Table_& t_, EFwsID fwSID_);
    // bWarnOnly_: none or true never report an undefined ID; false reports VFE_00156.
    static bool IsValidRequest_(std::optional<EFwsID> fwSID_, std::optional<bool> bWarnOnly_ = std::nullopt);
};

// ---------------------------------------------------------------------------
// State marker
// ---------------------------------------------------------------------------

// Counter of the services' stop for one service: -1 idle, n >= 0 entered
// (n cycles counted), -2 - k expired (k cycles counted). Updates and queries
// hold the service runnable's data mutex, which the marker borrows. Any thread.
class AbsFwService::HCDRS {
public:
    // A null mutex gives an invalid marker.
    explicit HCDRS(std::shared_ptr<Mutex> mm_);

    // Entered or expired; false when invalid. Reads no lock: the counter
    // changes only by single stores.
    bool hpDrsAA() const;
    // Expired; true when invalid.
    bool hpDrsAB() const;
    // Entered and not yet stepped; false when invalid.
    bool hpDrsAC() const;
    // Steps the counter away from -1 in the direction of its state.
    void _HMDrsBA();
    // Expire (true) an entered marker, or enter (false) an idle one.
    void _HMDrsBB(bool bExpired_);
    // Counter -2, mutex dropped: invalid from now on. Takes no lock of the service.
    void _CleanUp();
    // The counter as last written.
    std::int64_t _counter() const { return c_.load(std::memory_order_acquire); }

private:
    std::shared_ptr<Mutex> Md_() const;

    mutable HostMutex pm_;  // leaf: guards the reference only
    std::shared_ptr<Mutex> md_ TRTE_GUARDED_BY(pm_);
    std::atomic<bool> bMd_{false};     // md_ != nullptr; stored under pm_ with md_
    std::atomic<std::int64_t> c_{-1};  // read-modify-write under *md_
};

}  // namespace trte
