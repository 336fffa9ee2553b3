/*
 * Translates between names, policy IDs and the host process's start method, holding no state: each
 * query of the current method reads HostProcess anew, so two calls can differ when another thread
 * sets it in between.
 */
#include "trte/rfw/fwssys/fwmp/api/mpstartpolicy.hpp"

#include "trte/rfw/fwssys/fwmp/hostproc.hpp"

namespace trte {

namespace {

constexpr const char* kFork = "fork";
constexpr const char* kSpawn = "spawn";
constexpr const char* kSystemDefault = "systemdefault";

EProcessStartMethodID FromHost(EProcStartMethod m_) {
    return m_ == EProcStartMethod::eSpawn ? EProcessStartMethodID::eSpawn : EProcessStartMethodID::eFork;
}

}  // namespace

// Leaves out "systemdefault", which _MapStartMethodToID does accept: it is an alias, not a method
// of its own.
std::vector<std::string> MPStartPolicy::_GetDefinedStartMethdsNameList() { return {kFork, kSpawn}; }

EProcessStartMethodID MPStartPolicy::_GetSystemDefaultStartMethodID() { return EProcessStartMethodID::eFork; }

std::optional<EProcessStartMethodID> MPStartPolicy::_GetCurrentStartMethodID() {
    return FromHost(HostProcess::GetStartMethod());
}

bool MPStartPolicy::_IsCurrentStartMethod(EProcessStartMethodID smID_) {
    const auto cur = _GetCurrentStartMethodID();
    if (!cur) return false;
    // The current ID is eFork or eSpawn, so the alias must be resolved before comparing: with fork
    // current, eSystemDefault becomes eFork and the answer is true.
    if (smID_ == EProcessStartMethodID::eSystemDefault) smID_ = _GetSystemDefaultStartMethodID();
    return *cur == smID_;
}

std::optional<EProcessStartMethodID> MPStartPolicy::_MapStartMethodToID(const std::string& smName_) {
    if (smName_ == kFork) return EProcessStartMethodID::eFork;
    if (smName_ == kSpawn) return EProcessStartMethodID::eSpawn;
    if (smName_ == kSystemDefault) return EProcessStartMethodID::eSystemDefault;
    return std::nullopt;
}

bool MPStartPolicy::_IsStartMethodChanged() { return HostProcess::IsStartMethodChanged(); }

std::string MPStartPolicy::_ToString() {
    const auto cur = _GetCurrentStartMethodID();
    // An empty optional compares unequal to eSpawn, so it would read as "fork".
    std::string s = cur == EProcessStartMethodID::eSpawn ? kSpawn : kFork;
    if (_IsStartMethodChanged()) s += " (changed after the first child of this run)";
    return s;
}

}  // namespace trte
