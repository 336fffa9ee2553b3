#pragma once

// Start-method utilities for the application: which start methods are
// defined, which is current and which is the system default, and the ID a
// name stands for. Answers come from the start policy behind two gates: the
// multiprocessing switch and, where the current method or the names are
// asked for, the framework's availability. No state; any thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavrinrte/api/cdefs.hpp"

namespace trte {

namespace fwapibase {
// Whether the framework is available, as the framework control answers once
// it has installed its query; false until then. Any thread.
using FwAvailableQuery = std::function<bool()>;
void SetFwAvailableQuery(FwAvailableQuery query_);
[[nodiscard]] bool FwApiIsFwAvailable();
}  // namespace fwapibase

class XMPToolsImpl {
public:
    XMPToolsImpl() = delete;

    // False when refused (multiprocessing disabled, framework not available).
    [[nodiscard]] static bool _MPIsCurrentStartMethod(tavrinrte::api::EProcessStartMethodID smID_);
    // False for none, a name that is not defined (exact, case-sensitive), or
    // when refused.
    [[nodiscard]] static bool _MPIsValidStartMethodName(const std::optional<std::string>& smName_);
    // None only with multiprocessing disabled.
    [[nodiscard]] static std::optional<tavrinrte::api::EProcessStartMethodID> _MPGetSystemDefaultStartMethodID();
    // None when refused or when no method is current.
    [[nodiscard]] static std::optional<tavrinrte::api::EProcessStartMethodID> _MPGetCurrentStartMethodID();
    // "-" when no method is current; none when refused.
    [[nodiscard]] static std::optional<std::string> _MPGetCurrentStartMethodName();
    // smName_ none stands for the system default; none for a name the policy
    // does not know, or with multiprocessing disabled.
    [[nodiscard]] static std::optional<tavrinrte::api::EProcessStartMethodID> _MPMapStartMethodToID(
        const std::optional<std::string>& smName_);
    // None when refused.
    [[nodiscard]] static std::optional<std::string> _MPCurrentStartMethodAsString();
    [[nodiscard]] static std::optional<std::vector<std::string>> _MPGetDefinedStartMethdsNameList();

private:
    static bool IsMPDisabled_();
    // Warns on every call that finds the framework not available.
    static bool IsFWAvailable_();
};

}  // namespace trte
