#pragma once

// Process-manager service: one entry per registered child process, dropped
// once the child has ended or left the framework; the joinable agents for the
// life-cycle manager; the agents still held are detached when the service's
// task ends. Registration comes from the threads that create or start
// children, the joinable list from the life-cycle manager, run and tear-down
// steps from the service's own task. Lock order: API mutex, then data mutex;
// no agent is called while the data mutex is held.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/ifmultiproc.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absfwservice.hpp"

namespace trte {

class CoreTaskProfile;
class Mutex;

class SvcProcMngr : public AbsFwService, public ISvcProcMngr {
protected:
    // Only the singleton accessor and subclasses construct.
    struct CtorKey_ {
        explicit CtorKey_() = default;
    };

public:
    static constexpr std::int64_t kFreqMS = 40;
    static constexpr std::int64_t kCeaseMS = 20;
    static constexpr std::int64_t kRunLogAlertSec = 3;

    // One table entry: the agent of a child. Forgetting it leaves the agent
    // untouched. Any thread.
    class ProcEntry : public AbsSlotsObject {
    public:
        explicit ProcEntry(std::shared_ptr<IXProcessAgent> xpa_);
        std::shared_ptr<IXProcessAgent> _xpAgent() const;
        std::optional<std::string> _ToString() const override { return std::nullopt; }

    protected:
        void _CleanUp() override;

    private:
        mutable HostMutex m_;  // leaf
        std::shared_ptr<IXProcessAgent> a_ TRTE_GUARDED_BY(m_);
    };

    explicit SvcProcMngr(CtorKey_ key_);
    ~SvcProcMngr() override;

    // Any thread. The singleton; with bCreate_ a new one when none is
    // registered. Null when refused (reported by code: VFE_00951 a singleton
    // exists, VFE_00952 its task profile is not valid, or the base's codes).
    [[nodiscard]] static std::shared_ptr<SvcProcMngr> _GetInstance(bool bCreate_ = false);

    // Any thread. Compact service name and entry count; none when invalid.
    std::optional<std::string> _ToString() const override;

    // Registering thread. True when the child was registered. Refused without
    // report while not running, once the services' stop has begun, or while
    // the delegate is not in normal mode; UE_00237 life cycle failed, UE_00238
    // monitor shut-down; VFE_00962 connection without agent or a puid_ that is
    // not negative. An entry under -puid_ is replaced in place.
    bool _AddProcess(const std::shared_ptr<IXProcConn>& xprocConn_, std::int64_t puid_) override;
    // Any thread. Agents of started, attached, not ended children whose PID is
    // known (and in lstPIDs_ when given), in table order; none while not
    // running, after a life-cycle failure or in monitor shut-down.
    std::optional<std::vector<std::shared_ptr<IXProcessAgent>>> _GetJoinableList(
        const std::optional<std::vector<std::int64_t>>& lstPIDs_ = std::nullopt);

    // Service task's thread. False once the marker has expired; otherwise the
    // ended and detached children are dropped and isRunning answers.
    bool _RunExecutable();
    // Service task's thread. Detaches every agent still held (outside the
    // data mutex) and empties the table; answers isRunning.
    bool _TearDownExecutable();

    // Any thread. Keys of the table in table order.
    std::vector<std::int64_t> _tableKeys() const;

protected:
    RblApiCallbacks _GetApiCallbacks() const override;
    // The registered singleton: unregisters it, releases profile and mutexes.
    // Any other instance: only the base clean-up.
    void _CleanUp() override;

    // The singleton and its task profile.
    static FwsSgltnSlot<SvcProcMngr>& _SgltnSlot();

    // Any thread. Makes S, unless a singleton is registered (VFE_00951).
    template <class S>
    [[nodiscard]] static std::shared_ptr<S> _CreateSvc() {
        return _CreateSgltnFws<S>(_SgltnSlot(), EFwErrorCode::VFE_00951, CtorKey_{});
    }

private:
    using Table_ = std::vector<std::pair<std::int64_t, std::shared_ptr<ProcEntry>>>;
    struct Snap_ {
        std::int64_t key;
        std::shared_ptr<ProcEntry> e;
        std::shared_ptr<IXProcessAgent> a;
    };
    static FwServiceArgs Args_();
    std::shared_ptr<Mutex> Ma_() const;
    std::shared_ptr<Mutex> Md_() const;
    // The entries under the data mutex, their agents read afterwards.
    std::optional<std::vector<Snap_>> Snapshot_() const;
    static bool IsRemovable_(const Snap_& s_);
    static bool IsJoinable_(const Snap_& s_);

    mutable HostMutex hm_;  // leaf: guards the two handles
    std::shared_ptr<Mutex> ma_ TRTE_GUARDED_BY(hm_);
    std::shared_ptr<Mutex> md_ TRTE_GUARDED_BY(hm_);
    Table_ tbl_;  // guarded by *md_
};

}  // namespace trte
