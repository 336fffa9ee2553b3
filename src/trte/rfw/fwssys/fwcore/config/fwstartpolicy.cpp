/*
 * Builds one start's policy from two process-wide atomics and the package root directory. The
 * constructor settles the default mask, looks up the root, then matches the current target scope
 * against the one fixed earlier, and publishes an immutable state only when these steps succeed.
 * The queries read that state through a shared slot, where null is the single sign of an invalid
 * or cleaned-up policy.
 */
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {

namespace {

// Lies outside the range of the mask, whose type is an unsigned 32-bit integer, so no stored mask
// can be mistaken for the unset mark.
constexpr std::int64_t kUnset = -1;

// Class-wide values, each written once per process.
struct PolicyClassState {
    std::atomic<std::int64_t> supBM{kUnset};  // default mask
    std::atomic<std::int64_t> supTS{kUnset};  // target scope fixed by the first policy
};

PolicyClassState& ClassState() {
    static auto& s = *new PolicyClassState();  // never destroyed: tasks may outlast static clean-up
    return s;
}

}  // namespace

std::string compactName(FwStartPolicy::ESUPFlag f_) {
    const auto n = fwenum::Name(f_);
    if (!n) throw std::invalid_argument("no start-up policy flag has the value " + std::to_string(fwenum::ToInt(f_)));
    return std::string(n->substr(3));
}

bool FwStartPolicy::_IsRMSet(ESUPFlag eSUPMask_) { return EBitMask::IsEnumBitFlagSet(eSUPMask_, ESUPFlag::ebfRM); }

FwStartPolicy::ESUPFlag FwStartPolicy::_AddSUPFlag(ESUPFlag eSUPMask_, ESUPFlag eSUPFlag_) {
    return EBitMask::AddEnumBitFlag(eSUPMask_, eSUPFlag_);
}

std::int64_t FwStartPolicy::SupBM_() { return ClassState().supBM.load(); }
std::int64_t FwStartPolicy::SupTS_() { return ClassState().supTS.load(); }

void FwStartPolicy::CheckSetDefaultBM_() {
    std::int64_t expected = kUnset;
    // Takes effect on the first call only; later calls find 0x400 instead of -1 and change
    // nothing.
    ClassState().supBM.compare_exchange_strong(expected, fwenum::ToInt(ESUPFlag::ebfRM));
}

FwStartPolicy::FwStartPolicy(CtorKey key_, std::optional<std::int64_t> ppass_) : ProtAbsSlotsObject(key_, ppass_) {
    auto& cs = ClassState();

    // Mask and root directory; the default mask is fixed even when the root is not found.
    CheckSetDefaultBM_();
    std::optional<std::string> rd = FwTxtDbEngine::_GetTavrinRootAbsPath().first;
    // Returning here leaves the target scope open, so a policy without a root cannot fix it for
    // later ones.
    if (!rd) return;
    const auto bm = static_cast<ESUPFlag>(cs.supBM.load());

    // Target scope: the first policy whose root is found fixes it for the process.
    const ELcScope cur = LcConfig::GetTargetScope();
    std::int64_t fixed = kUnset;
    // A failed exchange writes the stored scope into fixed. With 1 stored, a current scope of 1
    // goes on, while 2 is reported and leaves the policy invalid.
    if (!cs.supTS.compare_exchange_strong(fixed, fwenum::ToInt(cur)) && fixed != fwenum::ToInt(cur)) {
        vlogapi::XLogFatalEC(EFwErrorCode::FE_00901,
                             fmt::format("Mismatch of target scope: {} vs. {}", fixed, fwenum::ToInt(cur)));
        return;
    }
    s_.Set(std::make_shared<const State_>(State_{bm, cur, std::move(*rd)}));
}

std::shared_ptr<FwStartPolicy> FwStartPolicy::Create(std::optional<std::int64_t> ppass_) {
    return ProtAbsSlotsObject::Create<FwStartPolicy>(ppass_);
}

bool FwStartPolicy::_isReleaseModeEnabled() const {
    // The local pointer keeps the state alive if the owner cleans up during the read.
    const auto s = s_.Get();
    return s && _IsRMSet(s->bm);
}

std::optional<ELcScope> FwStartPolicy::_lcTargetScope() const {
    const auto s = s_.Get();
    if (!s) return std::nullopt;
    return s->ts;
}

std::optional<std::string> FwStartPolicy::_tavrinRootDir() const {
    const auto s = s_.Get();
    if (!s) return std::nullopt;
    return s->rd;
}

std::optional<std::string> FwStartPolicy::_ToString() const {
    if (!isValid()) return std::nullopt;
    return std::string(CommonDefines::_STR_EMPTY);
}

void FwStartPolicy::_CleanUpByOwnerRequest() { s_.Set(nullptr); }

}  // namespace trte
