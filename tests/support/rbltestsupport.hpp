#pragma once

// Doubles for driving a runnable on a core task of the test's own: a life
// cycle that is operable, in normal mode and free of failures, a task made
// with it, a runnable view that is no runnable of the framework, and the
// dispatcher side of a dispatcher double. Test and benchmark threads; the delegate may be read from any
// thread. Header only, so that benchmarks can use it too.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"

namespace trte::testsupport {

// Life cycle that is operable, in normal mode and free of failures; accepts
// every operational-state change and counts them.
struct OperableDelegate : ILcDelegate {
    OperableDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    std::atomic<int> nOpState{0};
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return false; }
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override {
        return ELcOperationModeID::eLcNormal;
    }
    std::optional<bool> _PxyIsLcOperable() const override { return true; }
    std::optional<bool> _PxyHasLcAnyFailureState() const override { return false; }
    std::optional<bool> _PxyHasLcCompAnyFailureState(ELcCompID, const LcTask&) const override { return false; }
    std::optional<bool> _PxySetLcOperationalState(ELcCompID, bool, const LcTask&) override {
        ++nOpState;
        return true;
    }
};

[[nodiscard]] inline std::shared_ptr<OperableDelegate> MakeOperableDelegate() {
    return ProtAbsSlotsObject::Create<OperableDelegate>(0);
}

// Valid, not ceasing, neither aborting, failed nor canceling; running as made.
struct PlainRunnableView : IAbsRunnableView {
    explicit PlainRunnableView(bool bRunning_ = false) : bRunning(bRunning_) {}
    const bool bRunning;
    bool _isInvalid() const override { return false; }
    bool _isInLcCeaseMode() const override { return false; }
    std::shared_ptr<const ILcCeaseTLBView> _lcCeaseTLBView() const override { return nullptr; }
    bool isRunning() const override { return bRunning; }
    bool isAborting() const override { return false; }
    bool isFailed() const override { return false; }
    bool isCanceling() const override { return false; }
};

// Dispatcher side of a dispatcher runnable double: keeps every message it is
// handed and rebuilds none. Called on the sending thread; read after the sends.
struct KeepingDispatcher : IDispMsgDeserializer {
    std::vector<std::shared_ptr<IFwMesg>> got;
    std::shared_ptr<IFwMesg> _DeserializeMsg(bool, std::int64_t, const MsgDump&, const PushMessageArgs&) override {
        return nullptr;
    }
    bool _DispatchMessage(const std::shared_ptr<IFwMesg>& msg_, const MsgSendCheck* /*chk_*/) override {
        got.push_back(msg_);
        return true;
    }
};

struct OperableTaskArgs {
    std::optional<std::string> name = std::nullopt;
    std::optional<std::int64_t> queueSize = std::nullopt;  // external queue; none: the profile's default
    bool bRunning = false;  // marked running, for a test that runs the engine itself
};

// A core task for rbl_ with an operable life cycle; null when the task is refused.
[[nodiscard]] inline std::shared_ptr<CoreTask> CreateOperableTask(const std::shared_ptr<AbsRunnable>& rbl_,
                                                                  const OperableTaskArgs& a_) {
    AbsFwProfile::AttrTable attrs;
    if (a_.queueSize) attrs.emplace(CoreTaskProfile::_ATTR_KEY_EXTERNAL_QUEUE_SIZE(), std::any(*a_.queueSize));
    auto t = CoreTask::_CreateTask({.rbl_ = rbl_, .taskName_ = a_.name, .tpAttrs_ = a_.queueSize ? &attrs : nullptr});
    if (!t) return nullptr;
    t->_PcSetLcDelegate(MakeOperableDelegate());
    if (a_.bRunning) (void)t->_CheckSetTaskStatus(ETaskState::eRunning, true);
    return t;
}

}  // namespace trte::testsupport
