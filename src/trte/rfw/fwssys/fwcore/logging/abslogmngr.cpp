/*
 * Keeps the log manager singleton in one slot that the two protected setters fill and empty, while
 * GetInstance and Borrow read it. The base versions of the virtual operations do nothing and
 * answer empty.
 */
#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"

#include <utility>

namespace trte {

namespace {
BorrowSlot<AbsLogMngr>& LmSlot() {
    static auto& s = *new BorrowSlot<AbsLogMngr>();  // never destroyed: tasks may outlast static clean-up
    return s;
}
}  // namespace

std::shared_ptr<AbsLogMngr> AbsLogMngr::GetInstance() { return LmSlot().Get(); }

AbsLogMngr::Borrowed AbsLogMngr::Borrow() { return Borrowed(LmSlot()); }

void AbsLogMngr::_SetSingleton(std::shared_ptr<AbsLogMngr> lm_) { (void)LmSlot().Set(std::move(lm_)); }

// Clears the slot only for the manager named by the caller; null names none and leaves the slot as
// it is.
void AbsLogMngr::_ResetSingleton(const AbsLogMngr* lm_) {
    if (lm_ != nullptr) (void)LmSlot().ResetIf(lm_);
}

AddLogAnswer AbsLogMngr::_AddLog(ELogType, const AddLogArgs&) { return {}; }
std::shared_ptr<tavrinrte::api::ITaskError> AbsLogMngr::_GetCurrentXTaskError() { return nullptr; }
std::shared_ptr<ErrLog> AbsLogMngr::_GetCurrentXTaskErrorEntry(std::int64_t) { return nullptr; }
bool AbsLogMngr::_ClearCurrentXTaskError() { return false; }
bool AbsLogMngr::_isReleaseModeEnabled() const { return false; }
void AbsLogMngr::_PrintSummary(bool) {}

}  // namespace trte
