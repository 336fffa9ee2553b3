/*
 * Keeps one function-local static map from cluster ID to cluster, filled on demand by the update
 * and read by the membership test. Both rely on the caller holding the class lock, while the clear
 * and the count take it themselves and so must be called without it.
 */
#include "trte/rfw/fwssys/fwmsg/disp/msgclustermap.hpp"

#include <utility>

#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"

namespace trte {

namespace {

using Map = std::map<std::int64_t, std::shared_ptr<MessageCluster>>;

Map& TheMap() {
    static Map& m = *new Map();  // never destroyed: reached until the process ends
    return m;
}

}  // namespace

HostMutex& MsgClusterMap::_ClassLock() {
    static HostMutex& m = *new HostMutex();
    return m;
}

bool MsgClusterMap::IsClusterMember(std::int64_t clrID_, std::int64_t lblID_) {
    const auto& m = TheMap();
    const auto it = m.find(clrID_);
    return it != m.end() && it->second->IsMember(MsgID(lblID_));
}

bool MsgClusterMap::UpdateCluster(std::int64_t clrID_, std::int64_t lblID_) {
    auto& m = TheMap();
    const auto it = m.find(clrID_);
    if (it != m.end()) return it->second->UpdateCluster(MsgID(lblID_));
    auto c = std::make_shared<MessageCluster>(MsgID(clrID_), MsgID(lblID_));
    // A refused cluster never enters the map, so a later call with the same ID builds a new one.
    if (!c->isValid()) {
        c->CleanUp();
        return false;
    }
    m.emplace(clrID_, std::move(c));
    return true;
}

void MsgClusterMap::_DepInjection(EDepInjCmd dinjCmd_) {
    if (!dinjCmd_.isDeInject()) return;
    Map old;
    {
        HostLock lk(_ClassLock());
        // The swap leaves an empty map that later updates can fill while the old clusters are
        // still being cleaned up.
        old.swap(TheMap());
    }
    for (auto& [id, c] : old) c->CleanUp();
}

std::size_t MsgClusterMap::_Size() {
    HostLock lk(_ClassLock());
    return TheMap().size();
}

}  // namespace trte
