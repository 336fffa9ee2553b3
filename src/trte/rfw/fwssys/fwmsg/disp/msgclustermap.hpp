#pragma once

// Process-wide map of the message clusters the application's messages use:
// cluster ID to its MessageCluster. The map has no lock of its own: every
// call holds the message manager's class lock (_ClassLock), which the clear
// takes itself. Any thread.

#include <cstdint>
#include <map>
#include <memory>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

class MessageCluster;

class MsgClusterMap {
public:
    MsgClusterMap() = delete;

    // The lock that guards the map, held by the message manager around its
    // look-up and update. Lives as long as the process.
    static HostMutex& _ClassLock();

    // Whether the label is registered in the cluster.
    [[nodiscard]] static bool IsClusterMember(std::int64_t clrID_, std::int64_t lblID_)
        TRTE_REQUIRES(_ClassLock());
    // Registers the label in the cluster, creating the cluster on first use;
    // false when the cluster refuses the label (reported by the cluster).
    static bool UpdateCluster(std::int64_t clrID_, std::int64_t lblID_) TRTE_REQUIRES(_ClassLock());

    // De-injection clears the map (its clusters are cleaned up after the
    // lock is given back); every other command leaves it. Takes the class lock.
    static void _DepInjection(EDepInjCmd dinjCmd_) TRTE_EXCLUDES(_ClassLock());

    // Number of clusters, for tests and texts.
    [[nodiscard]] static std::size_t _Size() TRTE_EXCLUDES(_ClassLock());
};

}  // namespace trte
