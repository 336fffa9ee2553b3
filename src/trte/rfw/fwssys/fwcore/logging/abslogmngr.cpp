#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"

#include <mutex>

namespace trte {

namespace {
struct Sgltn {
    std::mutex mtx;
    std::shared_ptr<AbsLogMngr> lm;
};
Sgltn& S() {
    static Sgltn s;
    return s;
}
}  // namespace

std::shared_ptr<AbsLogMngr> AbsLogMngr::GetInstance() {
    std::lock_guard<std::mutex> lk(S().mtx);
    return S().lm;
}

void AbsLogMngr::_SetSingleton(std::shared_ptr<AbsLogMngr> lm_) {
    std::shared_ptr<AbsLogMngr> old;
    std::lock_guard<std::mutex> lk(S().mtx);
    old.swap(S().lm);
    S().lm = std::move(lm_);
}

void AbsLogMngr::_ResetSingleton(const AbsLogMngr* lm_) {
    std::shared_ptr<AbsLogMngr> old;
    std::lock_guard<std::mutex> lk(S().mtx);
    if (S().lm.get() == lm_) old.swap(S().lm);
}

AddLogAnswer AbsLogMngr::_AddLog(ELogType, const AddLogArgs&) { return {}; }
std::shared_ptr<XTaskError> AbsLogMngr::_GetCurrentXTaskError() { return nullptr; }
std::shared_ptr<ErrLog> AbsLogMngr::_GetCurrentXTaskErrorEntry(std::int64_t) { return nullptr; }
bool AbsLogMngr::_ClearCurrentXTaskError() { return false; }
bool AbsLogMngr::_isReleaseModeEnabled() const { return false; }
void AbsLogMngr::_PrintSummary(bool) {}

}  // namespace trte
