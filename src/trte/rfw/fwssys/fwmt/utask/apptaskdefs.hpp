#pragma once

// Execution state of an application task (EUTaskXState, its predicates and
// text) and the task's mirror (UTaskMirrorImpl): the record its agent, its
// application task and its connection share. Any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwmt/utask/utaskviews.hpp"

namespace trte {

// ---------------------------------------------------------------------------
// Execution state
// ---------------------------------------------------------------------------

enum class EUTaskXState : std::int8_t {
    eUTInitialized = 0,
    eUTPendingRun,
    eUTRunning,
    eUTDone,
    eUTCanceled,
    eUTFailed,
    eUTStopping,
    eUTCanceling,
    eUTAborting,
};

template <>
struct FwEnumTraits<EUTaskXState> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EUTaskXState, eUTInitialized), TRTE_FWENUM_MEMBER(EUTaskXState, eUTPendingRun),
        TRTE_FWENUM_MEMBER(EUTaskXState, eUTRunning),     TRTE_FWENUM_MEMBER(EUTaskXState, eUTDone),
        TRTE_FWENUM_MEMBER(EUTaskXState, eUTCanceled),    TRTE_FWENUM_MEMBER(EUTaskXState, eUTFailed),
        TRTE_FWENUM_MEMBER(EUTaskXState, eUTStopping),    TRTE_FWENUM_MEMBER(EUTaskXState, eUTCanceling),
        TRTE_FWENUM_MEMBER(EUTaskXState, eUTAborting),
    };
};
static_assert(fwenum::HasUniqueValues<EUTaskXState>());
static_assert(fwenum::ToInt(EUTaskXState::eUTInitialized) == fwenum::ToInt(ETaskState::eInitialized));

namespace utxstate_detail {
constexpr std::int64_t V(EUTaskXState s_) noexcept { return fwenum::ToInt(s_); }
}  // namespace utxstate_detail

constexpr bool isUtStarted(EUTaskXState s_) noexcept {
    return utxstate_detail::V(s_) > utxstate_detail::V(EUTaskXState::eUTInitialized);
}
constexpr bool isUtPendingRun(EUTaskXState s_) noexcept { return s_ == EUTaskXState::eUTPendingRun; }
constexpr bool isUtRunning(EUTaskXState s_) noexcept { return s_ == EUTaskXState::eUTRunning; }
constexpr bool isUtDone(EUTaskXState s_) noexcept { return s_ == EUTaskXState::eUTDone; }
constexpr bool isUtCanceled(EUTaskXState s_) noexcept { return s_ == EUTaskXState::eUTCanceled; }
constexpr bool isUtFailed(EUTaskXState s_) noexcept { return s_ == EUTaskXState::eUTFailed; }
constexpr bool isUtTerminated(EUTaskXState s_) noexcept {
    using utxstate_detail::V;
    return V(EUTaskXState::eUTRunning) < V(s_) && V(s_) < V(EUTaskXState::eUTStopping);
}
constexpr bool isUtStopping(EUTaskXState s_) noexcept { return s_ == EUTaskXState::eUTStopping; }
constexpr bool isUtCanceling(EUTaskXState s_) noexcept { return s_ == EUTaskXState::eUTCanceling; }
constexpr bool isUtAborting(EUTaskXState s_) noexcept { return s_ == EUTaskXState::eUTAborting; }

// Display text of the state; with bDetached_, a state that is not
// terminated carries the detached suffix.
[[nodiscard]] std::string ToString(EUTaskXState s_, bool bDetached_ = true);

// ---------------------------------------------------------------------------
// Mirror
// ---------------------------------------------------------------------------

// The mirror of one application task. Owned by the application task (and,
// until the task takes it, by the configuration extension); it holds the
// connection while attached and the agent weakly. Identity and handles sit
// under a leaf mutex taken for writes and for the names; agent, connection
// and UID are read without it, from the record stored with them (below).
// The state and the self-check result are one atomic value each, the
// task-owned data has its own lock. No call leaves the mirror while one of
// its locks is held.
class UTaskMirrorImpl : public UTaskMirror {
public:
    struct CtorKey {
    private:
        CtorKey() = default;
        friend class UTaskMirrorImpl;
    };

    // Any thread. Stores the arguments as given.
    [[nodiscard]] static std::shared_ptr<UTaskMirrorImpl> Create(const std::shared_ptr<IUTAgent>& aa_,
                                                                 const std::shared_ptr<ITaskConfig>& xtCfg_,
                                                                 const std::optional<std::string>& aliasName_,
                                                                 bool bRcTM_ = false);
    // Installs Create as the mirror factory of the application task. Any thread.
    static void InstallFactory();

    UTaskMirrorImpl(CtorKey, const std::shared_ptr<IUTAgent>& aa_, const std::shared_ptr<ITaskConfig>& xtCfg_,
                    const std::optional<std::string>& aliasName_, bool bRcTM_);
    ~UTaskMirrorImpl() override;

    // Any thread, as every member below.
    std::string ToString() const;

    bool mrIsConnected() const override;
    bool mrIsConnectedVia(const std::shared_ptr<IUTaskConn>& held_) const override;
    std::shared_ptr<IAppTaskConn> mrUTConn() const override;
    UIDAndConn mrUIDAndConn() const override;
    std::shared_ptr<IUTAgent> mrUTAgent() const;
    // The record agent, connection and UID are read from: another one once
    // any of them changed.
    const void* _mrHandlesMark() const { return hv_.load(std::memory_order_acquire); }
    bool mrIsStarted() const override { return Test_(isUtStarted); }
    bool mrIsDone() const override { return Test_(isUtDone); }
    bool mrIsCanceled() const override { return Test_(isUtCanceled); }
    bool mrIsFailed() const override { return Test_(isUtFailed); }
    bool mrIsStopping() const override { return Test_(isUtStopping) || Test_(isUtCanceling); }
    bool mrIsCanceling() const override { return Test_(isUtCanceling); }
    bool mrIsAborting() const override { return Test_(isUtAborting); }

    std::optional<std::string> mrAliasName() const override;
    void SetMrAliasName(const std::optional<std::string>& vv_) override;
    // The alias name while no task name is recorded.
    std::optional<std::string> mrUTaskName() const override;
    std::optional<std::int64_t> mrUTaskUID() const override;
    std::shared_ptr<ITaskConfig> mrUTaskProfile() const override { return xp_; }
    bool _mrIsRcTaskMirror() const { return bR_; }
    std::optional<EUTaskXState> _mrUTaskXState() const;
    std::optional<std::string> _mrUTaskXStateAsStr() const override;

    std::optional<tavrinrte::api::CompoundTUID> _mrTaskCompUID() const override;
    void _SetMrTaskCompUID(const tavrinrte::api::CompoundTUID& vv_) override;
    ETaskSelfCheckResultID _mrSelfCheckResult() const override { return sr_.load(); }
    ETaskSelfCheckResultID _MrStoreSelfCheckResult(ETaskSelfCheckResultID res_) override;

    void _MrUpdateConn(const std::shared_ptr<IAppTaskConn>& cc_, const std::shared_ptr<IUTAgent>& aa_,
                       bool bSyncTask_) override;
    void _MrUpdateTaskID(std::optional<std::int64_t> tuid_, const std::optional<std::string>& tname_);
    // With bDetach_, agent and connection are dropped after the state is stored.
    void _MrUpdateTaskStatus(EUTaskXState xtState_, bool bDetach_ = false);

    void _MrKeepFailureError(std::shared_ptr<tavrinrte::api::ITaskError> err_) override;
    std::shared_ptr<tavrinrte::api::ITaskError> mrFailureError() const override;

    std::optional<Value> _MrGetUData(bool bDeser_ = true) const override;
    void _MrSetUData(const Value& tskData_, bool bSer_ = false) override;

    // Drops agent and connection, as a detaching update does.
    void CleanUp() override;

private:
    template <class P>
    bool Test_(P p_) const {
        const auto v = ust_.load();
        return v >= 0 && p_(static_cast<EUTaskXState>(v));
    }
    void Detach_();

    // Agent, connection and UID as stored under hm_, for the reads without
    // it (a send asks the receiver's mirror, the receiver asks its own for
    // every message). Each change stores a new record and names it in hv_;
    // records stay in hPins_ until the mirror goes (a few per task), so a
    // record read from hv_ stays usable. While named, c_ holds the record's
    // connection.
    struct Handles_ {
        std::weak_ptr<IUTAgent> a;
        std::weak_ptr<IAppTaskConn> c;
        std::optional<std::int64_t> uid;
    };
    void Publish_() TRTE_REQUIRES(hm_);
    const Handles_& Look_() const { return *hv_.load(std::memory_order_acquire); }

    mutable HostMutex hm_;                                    // leaf: handles and identity
    std::weak_ptr<IUTAgent> a_ TRTE_GUARDED_BY(hm_);          // agent; back reference
    std::shared_ptr<IAppTaskConn> c_ TRTE_GUARDED_BY(hm_);    // connection while attached
    std::optional<bool> bS_ TRTE_GUARDED_BY(hm_);             // synchronous-task flag; not read
    std::optional<std::string> an_ TRTE_GUARDED_BY(hm_);      // alias name
    std::optional<std::int64_t> uid_ TRTE_GUARDED_BY(hm_);    // driving task's UID
    std::optional<std::string> n_ TRTE_GUARDED_BY(hm_);       // driving task's name
    std::optional<tavrinrte::api::CompoundTUID> cuid_ TRTE_GUARDED_BY(hm_);
    std::shared_ptr<tavrinrte::api::ITaskError> fe_ TRTE_GUARDED_BY(hm_);  // error as the task failed
    std::vector<std::unique_ptr<const Handles_>> hPins_ TRTE_GUARDED_BY(hm_);
    std::atomic<const Handles_*> hv_{nullptr};  // never null once constructed

    const std::shared_ptr<ITaskConfig> xp_;
    const bool bR_;
    std::atomic<std::int8_t> ust_{-1};  // last mirrored state, -1: none
    std::atomic<ETaskSelfCheckResultID> sr_{ETaskSelfCheckResultID::eScrNA};

    mutable HostMutex l_;                          // task-owned data
    std::optional<Value> ud_ TRTE_GUARDED_BY(l_);  // none: nothing stored
    bool bUdSer_ TRTE_GUARDED_BY(l_) = false;      // ud_ holds bytes this mirror serialised
};

}  // namespace trte
