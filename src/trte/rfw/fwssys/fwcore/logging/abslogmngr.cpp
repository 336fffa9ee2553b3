#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"

#include <atomic>

namespace trte {

namespace {
std::atomic<std::shared_ptr<AbsLogMngr>>& Sgltn() {
    static std::atomic<std::shared_ptr<AbsLogMngr>> s;
    return s;
}
}  // namespace

std::shared_ptr<AbsLogMngr> AbsLogMngr::GetInstance() { return Sgltn().load(); }

void AbsLogMngr::_SetSingleton(std::shared_ptr<AbsLogMngr> lm_) { Sgltn().store(std::move(lm_)); }

void AbsLogMngr::_ResetSingleton(const AbsLogMngr* lm_) {
    auto cur = Sgltn().load();
    while (cur != nullptr && cur.get() == lm_) {
        if (Sgltn().compare_exchange_weak(cur, nullptr)) break;
    }
}

AddLogAnswer AbsLogMngr::_AddLog(ELogType, const AddLogArgs&) { return {}; }
std::shared_ptr<XTaskError> AbsLogMngr::_GetCurrentXTaskError() { return nullptr; }
std::shared_ptr<ErrLog> AbsLogMngr::_GetCurrentXTaskErrorEntry(std::int64_t) { return nullptr; }
bool AbsLogMngr::_ClearCurrentXTaskError() { return false; }
bool AbsLogMngr::_isReleaseModeEnabled() const { return false; }
void AbsLogMngr::_PrintSummary(bool) {}

}  // namespace trte
