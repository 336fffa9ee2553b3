#pragma once

// A runnable's own dispatch registry: dispatch filters with the agent and the
// callback that handle their messages. Insertions and erasures come from any
// thread while the owning task's thread drops invalid targets; the registry
// locks itself (a leaf mutex; no agent is asked while it is held).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class DispatchFilter;
class FwInvocable;
class IDispAgent;
class IFwMesgHeader;

class DispatchRegistry : public AbsSlotsObject {
public:
    // Who a target's agent was when its filter was inserted: what names the
    // receiver once the agent is gone.
    struct Receiver {
        std::optional<std::int64_t> uid;
        std::optional<std::string> name;
    };
    // One registered filter; the agent is held weakly.
    struct Target {
        std::shared_ptr<DispatchFilter> filter;
        std::weak_ptr<IDispAgent> agent;
        std::shared_ptr<FwInvocable> callback;
        std::shared_ptr<const Receiver> who = nullptr;  // null: not known
    };
    // Any thread; asks the agent, so no lock the agent may take is held.
    static std::shared_ptr<const Receiver> ReceiverOf(const IDispAgent& agent_);

    // A copy of a registry's targets (as _targets() gives it) indexed by the
    // receiver their filters take: a message that is no broadcast is matched
    // only against the filters naming its receiver (none without one) and
    // those taking any. Filters keep their IDs for life (a clean-up only
    // makes them match nothing, which the matching still reads), so the index
    // holds as long as the copy. Immutable once made; any thread.
    class TargetIndex {
    public:
        explicit TargetIndex(std::vector<Target> targets_);
        const std::vector<Target>& targets() const noexcept { return ts_; }

    private:
        friend class DispatchRegistry;
        std::vector<Target> ts_;
        // Positions in ts_, ascending: filters taking any receiver; and
        // (receiver value, position) of the others, ascending. Filters
        // invalid when indexed are left out: they never match again.
        std::vector<std::uint32_t> any_;
        std::vector<std::pair<std::int64_t, std::uint32_t>> by_;
    };

    explicit DispatchRegistry(bool bTaskRegistry_ = false);
    ~DispatchRegistry() override;

    // Any thread.
    bool isTaskRegistry() const noexcept { return bTR_; }
    // Any thread. False for a null or cleaned-up filter, a null agent, a
    // cleaned-up registry, or a filter already registered for the agent.
    // who_ names the agent (null: asked here, before the registry's lock).
    [[nodiscard]] bool _InsertDispatchFilter(const std::shared_ptr<DispatchFilter>& filter_,
                                             const std::shared_ptr<IDispAgent>& agent_,
                                             const std::shared_ptr<FwInvocable>& callback_ = nullptr,
                                             std::shared_ptr<const Receiver> who_ = nullptr);
    // Any thread. True when an equal filter registered for the agent was
    // removed; the callback is not compared.
    [[nodiscard]] bool _EraseDispatchFilter(const std::shared_ptr<DispatchFilter>& filter_,
                                            const std::shared_ptr<IDispAgent>& agent_,
                                            const std::shared_ptr<FwInvocable>& callback_ = nullptr);
    // Owning task's thread. Removes the targets whose agent is gone or no
    // longer operating; answers how many were removed.
    std::size_t _DropInvalidTargets();
    // Any thread. The targets whose filters select a message with this
    // header, in registration order; none once cleaned up. A filter selects
    // the header when each of its IDs is don't-care or equal by value; a
    // broadcast also reaches the default filters of its kind (application
    // tasks, framework tasks, or all), but not its sender unless self
    // messaging is enabled. Agents are asked outside the registry's lock.
    [[nodiscard]] std::optional<std::vector<Target>> _GetAllDispatchTargets(const IFwMesgHeader& header_) const;
    // Any thread. The targets of ts_ (a copy of a registry's, as _targets()
    // gives it) that _GetAllDispatchTargets would give for this header, in
    // their order, into out_ (emptied first), whose memory the caller chooses;
    // they point into ts_.
    static void _SelectDispatchTargets(const std::vector<Target>& ts_, const IFwMesgHeader& header_,
                                       std::pmr::vector<const Target*>& out_);
    // Any thread. The same selection from an indexed copy (pointing into its
    // targets()); a broadcast is matched against every target.
    static void _SelectDispatchTargets(const TargetIndex& ix_, const IFwMesgHeader& header_,
                                       std::pmr::vector<const Target*>& out_);
    // Any thread. A copy of the registered targets.
    std::vector<Target> _targets() const;
    std::size_t _size() const;

protected:
    // Drops every target; later insertions are refused.
    void _CleanUp() override;

private:
    struct Entry_ {
        std::uint64_t id;
        Target t;
    };

    const bool bTR_;
    mutable HostMutex m_;
    bool bDone_ TRTE_GUARDED_BY(m_) = false;
    std::uint64_t next_ TRTE_GUARDED_BY(m_) = 0;
    std::vector<Entry_> ts_ TRTE_GUARDED_BY(m_);
};

}  // namespace trte
