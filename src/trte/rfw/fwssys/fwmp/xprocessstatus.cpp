#include "trte/rfw/fwssys/fwmp/xprocessstatus.hpp"

#include <mutex>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwmp/hostproc.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

bool IsStateMember_(EPState s_) {
    if (fwenum::IsMember<EPState>(fwenum::ToInt(s_))) return true;
    logapi::LogBadUseEC(EFwErrorCode::FE_00103, FmtTxt(EFwTxtID::eLogMsg_Util_TID_003, fwenum::ToInt(s_), "EPState"));
    return false;
}

}  // namespace

XProcessStatus::XProcessStatus(std::optional<EPState> xpState_, std::shared_ptr<HostProcess> hostProc_,
                               std::shared_ptr<Mutex> mtx_) {
    const EPState st = xpState_.value_or(EPState::ePInitialized);
    if (!IsStateMember_(st)) {
        CleanUp();  // finds nothing to release; the record stays invalid
        return;
    }
    bA_ = (mtx_ == nullptr);
    ma_ = bA_ ? Mutex::Create() : std::move(mtx_);
    h_ = std::move(hostProc_);
    st_.store(static_cast<std::int8_t>(fwenum::ToInt(st)));
    valid_.store(true);
}

XProcessStatus::~XProcessStatus() = default;

std::optional<EPState> XProcessStatus::GetPStateID() const {
    if (!valid_.load()) return std::nullopt;
    std::lock_guard<Mutex> lk(*ma_);
    if (!valid_.load()) return std::nullopt;
    return static_cast<EPState>(st_.load());
}

std::optional<EPState> XProcessStatus::SetGetPStateID(EPState eNewStateID_) {
    if (!valid_.load()) return std::nullopt;
    std::lock_guard<Mutex> lk(*ma_);
    if (!valid_.load()) return std::nullopt;
    if (!IsStateMember_(eNewStateID_)) return std::nullopt;
    const auto v = static_cast<std::int8_t>(fwenum::ToInt(eNewStateID_));
    if (st_.load() != v) st_.store(v);
    return static_cast<EPState>(st_.load());
}

void XProcessStatus::_UnsetHostProcess() {
    if (!valid_.load()) return;  // clean-up has dropped it already
    std::shared_ptr<HostProcess> old;
    {
        std::lock_guard<Mutex> lk(*ma_);
        if (valid_.load()) old.swap(h_);
    }
}

std::shared_ptr<HostProcess> XProcessStatus::_hostProcess() const {
    if (!valid_.load()) return nullptr;
    std::lock_guard<Mutex> lk(*ma_);
    return valid_.load() ? h_ : nullptr;
}

void XProcessStatus::_CleanUp() {
    if (!ma_ || !valid_.load()) return;
    std::shared_ptr<HostProcess> old;
    {
        std::lock_guard<Mutex> lk(*ma_);
        valid_.store(false);
        old.swap(h_);
    }
    if (bA_) ma_->CleanUp();
}

}  // namespace trte
