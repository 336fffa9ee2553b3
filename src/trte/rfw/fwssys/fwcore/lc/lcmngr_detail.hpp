#pragma once

// Private to the life-cycle manager's sources (lcmngr.cpp, lcmngr_join.cpp,
// lcmngr_lookup.cpp, lcmngr_units.cpp): the helpers they share. What holds state (the hooks,
// the stop signal) is an inline function of a named namespace: one object in
// the program.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte::lcmngr_detail {

using S = ELcScope;
using XS = ELcXStatus;
using K = ELcKpiID;
using E = EFwErrorCode;

inline std::string Txt(EFwTxtID id_) { return FwTxtDbEngine::GetText(id_); }

template <class... A>
std::string FmtTxt(EFwTxtID id_, const A&... args_) {
    return fmt::format(fmt::runtime(Txt(id_)), args_...);
}

inline bool ErrFree() { return LcFailure::IsLcErrorFree(); }

struct Hooks {
    SharedSlot<const LcManager::DelegateFactory> delegate;
    SharedSlot<const LcManager::LogRDServiceSource> logRD;
    SharedSlot<const LcManager::TaskMngrSource> taskMngr;
    SharedSlot<const LcManager::ProcMngrSource> procMngr;
    std::atomic<bool> bTsSet{false};  // a test's target scope is set
    std::atomic<std::int32_t> ts{0};  // that target scope, raw
};

inline Hooks& H() {
    static auto& h = *new Hooks();  // never destroyed: tasks may outlast static clean-up
    return h;
}

// bPublished_ (when not null) gets whether it is the published task manager.
inline std::shared_ptr<ITTMgr> TaskMngr_(bool* bPublished_ = nullptr) {
    const auto src = H().taskMngr.holds() ? H().taskMngr.Get() : nullptr;
    if (bPublished_ != nullptr) *bPublished_ = src == nullptr;
    return src ? (*src)() : taskmngr::TTaskMngr();
}

// The task manager as TaskMngr_ reads it, in one read: the published record
// (null when the test source answers), or what the test source made.
struct TaskMngrLook {
    std::shared_ptr<const taskmngr::PublishedTMgr> pub;
    std::shared_ptr<ITTMgr> src;
    [[nodiscard]] ITTMgr* tt() const { return pub ? pub->tt.get() : src.get(); }
};

inline TaskMngrLook LookTaskMngr_() {
    const auto src = H().taskMngr.holds() ? H().taskMngr.Get() : nullptr;
    if (src) return {nullptr, (*src)()};
    return {taskmngr::PublishedTaskMngr(), nullptr};
}

// Stop requests recorded and managers cleaned up so far: the manager's
// polling waits end their pause on either.
inline ChangeEvent& Stops() {
    static auto& s = *new ChangeEvent();  // never destroyed: tasks may outlast static clean-up
    return s;
}

inline std::uint64_t StopsSeen() { return Stops().count(); }

// Tells a stop change to Stops(), to the life-cycle changes (where a join of
// tasks waits) and to each StopWake. Takes leaf locks only.
void StopsChanged();

// A descriptor that a wait on descriptors (a child's end) polls beside its
// own: while the object lives, each StopsChanged makes it readable. One
// waiter's; made before the waiter first tests what it waits for.
class StopWake {
public:
    StopWake();
    ~StopWake();
    StopWake(const StopWake&) = delete;
    StopWake& operator=(const StopWake&) = delete;

    // -1 when none could be made: the waiter then waits on Stops().
    [[nodiscard]] int fd() const { return fd_; }
    // Takes what was told, before the waiter tests again.
    void Drain() const;

private:
    int fd_ = -1;
};

// The pause of the manager's polling waits that a test puts in their place.
StepPauseHook<std::int64_t>& PauseHook();
// Consumes a pending keyboard interrupt and books it with the wait's text.
bool ConsumeKBI(const std::string& waitTxt_);
bool ConsumeKBI(EFwTxtID waitTxt_);
// A process ID's text; "None" for none.
std::string PidText(std::optional<std::int64_t> pid_);
// The running-state side of a task object.
std::optional<std::int64_t> UIDOf(const std::shared_ptr<IXTask>& xt_);
// The main application task: the manager's own, else the share's.
std::shared_ptr<IXTask> MainTaskOf(const std::shared_ptr<IXTask>& m_);

}  // namespace trte::lcmngr_detail
