/*
 * Answers start-method questions by passing them through one or two gates to MPStartPolicy and
 * casting the policy's IDs to the API's. A closed gate yields false or none, and the policy is not
 * asked. Availability comes from a query function in one process-wide slot, so SetFwAvailableQuery
 * must have installed one before calls behind that gate can succeed.
 */
#include "trte/rfw/fwssys/fwmp/api/xmptoolsimpl.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwmp/api/mpstartpolicy.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace api = tavrinrte::api;

namespace fwapibase {

namespace {
SharedSlot<const FwAvailableQuery>& Query() {
    static auto& q = *new SharedSlot<const FwAvailableQuery>();  // never destroyed: tasks may outlast static clean-up
    return q;
}
}  // namespace

// An empty function is stored as a null pointer, so FwApiIsFwAvailable then answers false instead
// of calling an empty std::function, which would throw.
void SetFwAvailableQuery(FwAvailableQuery query_) {
    (void)Query().Set(query_ ? std::make_shared<const FwAvailableQuery>(std::move(query_)) : nullptr);
}

bool FwApiIsFwAvailable() {
    const auto q = Query().Get();
    return q && (*q)();
}

}  // namespace fwapibase

namespace {

// Casts by number, so both enums must keep equal values: eSpawn crosses as 2. A value changed on
// one side alone would still compile here.
api::EProcessStartMethodID ToApi(EProcessStartMethodID id_) {
    return static_cast<api::EProcessStartMethodID>(static_cast<std::int8_t>(id_));
}

EProcessStartMethodID ToPolicy(api::EProcessStartMethodID id_) {
    return static_cast<EProcessStartMethodID>(static_cast<std::int8_t>(id_));
}

}  // namespace

bool XMPToolsImpl::IsMPDisabled_() {
    return fwsubsysshare::WarnOnDisabledSubsysMP(false, EFwTxtID::eMisc_Shared_Disabled_Subsys_MP);
}

bool XMPToolsImpl::IsFWAvailable_() {
    // Checked first, so with multiprocessing disabled the availability query is not run and its
    // warning is not logged.
    if (IsMPDisabled_()) return false;
    const bool bAvail = fwapibase::FwApiIsFwAvailable();
    if (!bAvail) logapi::LogWarning(Txt(EFwTxtID::eLogMsg_XMPToolsImpl_TID_002));
    return bAvail;
}

bool XMPToolsImpl::_MPIsCurrentStartMethod(api::EProcessStartMethodID smID_) {
    if (IsMPDisabled_() || !IsFWAvailable_()) return false;
    return MPStartPolicy::_IsCurrentStartMethod(ToPolicy(smID_));
}

bool XMPToolsImpl::_MPIsValidStartMethodName(const std::optional<std::string>& smName_) {
    if (IsMPDisabled_() || !smName_) return false;
    const auto names = _MPGetDefinedStartMethdsNameList();
    // names is none when the framework is not available, which also gives false. "systemdefault"
    // is not in the list, so it is invalid here although _MPMapStartMethodToID maps it.
    return names && std::find(names->begin(), names->end(), *smName_) != names->end();
}

std::optional<api::EProcessStartMethodID> XMPToolsImpl::_MPGetSystemDefaultStartMethodID() {
    // The policy's default is a constant, so this answer does not depend on the framework's
    // availability.
    if (IsMPDisabled_()) return std::nullopt;
    return ToApi(MPStartPolicy::_GetSystemDefaultStartMethodID());
}

std::optional<api::EProcessStartMethodID> XMPToolsImpl::_MPGetCurrentStartMethodID() {
    if (!IsFWAvailable_()) return std::nullopt;
    const auto cur = MPStartPolicy::_GetCurrentStartMethodID();
    if (!cur) return std::nullopt;
    return ToApi(*cur);
}

std::optional<std::string> XMPToolsImpl::_MPGetCurrentStartMethodName() {
    if (!IsFWAvailable_()) return std::nullopt;
    const auto cur = MPStartPolicy::_GetCurrentStartMethodID();
    if (!cur) return std::string(CommonDefines::_CHAR_SIGN_DASH);
    return std::string(compactName(*cur));
}

std::optional<api::EProcessStartMethodID> XMPToolsImpl::_MPMapStartMethodToID(
    const std::optional<std::string>& smName_) {
    if (IsMPDisabled_()) return std::nullopt;
    std::string name;
    if (smName_) {
        name = *smName_;
    } else {
        // Lowered to "systemdefault", the spelling the policy matches exactly. A caller's own name
        // is passed on unchanged, so "Fork" gives none.
        name = "SystemDefault";
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c_) { return static_cast<char>(std::tolower(c_)); });
    }
    const auto id = MPStartPolicy::_MapStartMethodToID(name);
    if (!id) return std::nullopt;
    return ToApi(*id);
}

std::optional<std::string> XMPToolsImpl::_MPCurrentStartMethodAsString() {
    if (!IsFWAvailable_()) return std::nullopt;
    return MPStartPolicy::_ToString();
}

std::optional<std::vector<std::string>> XMPToolsImpl::_MPGetDefinedStartMethdsNameList() {
    if (!IsFWAvailable_()) return std::nullopt;
    return MPStartPolicy::_GetDefinedStartMethdsNameList();
}

}  // namespace trte
