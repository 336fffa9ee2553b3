#pragma once

// Doubles shared by the runnable's tests: runnables with the callbacks a
// test names, a connection whose agent is or is not attached, a message
// double, an empty message dump, a run-time configuration without messaging
// and a life-cycle delegate that answers what it is told. Used on the test's
// threads only.

#include <any>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "support/reportcapture.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"

namespace trte::absrunnabletest {

using vlogapi::ReportCapture;
using E = EFwErrorCode;
using T = ERblApiFuncTag;
using S = ERblExecStepID;
using ST = ETaskState;

inline RblApiFunc Cb() {
    return [](std::vector<std::any>&) -> std::any { return EExecutionCmdID::Continue(); };
}

// The callbacks named by a mask of tags.
inline RblApiCallbacks CallbacksOf(const std::vector<T>& tags_) {
    RblApiCallbacks c;
    for (auto t : tags_) {
        switch (t) {
            case T::eRFTRunExecutable: c.runExecutable = Cb(); break;
            case T::eRFTSetUpExecutable: c.setUpRunnable = Cb(); break;
            case T::eRFTTearDownExecutable: c.tearDownRunnable = Cb(); break;
            case T::eRFTProcessInternalMsg: c.procInternalMsg = Cb(); break;
            case T::eRFTProcessExternalMsg: c.procExternalMsg = Cb(); break;
            case T::eRFTProcessInternalQueue: c.procInternalQueue = Cb(); break;
            case T::eRFTProcessExternalQueue: c.procExternalQueue = Cb(); break;
            case T::eRFTOnTimeoutExpired: c.onTimeoutExpired = Cb(); break;
            case T::eRFTOnRunProgressNotification: c.onRunProgressNotification = Cb(); break;
            case T::eRFTPrepareCeasing: c.prepareCeasing = Cb(); break;
            case T::eRFTRunCeaseIteration: c.runCeaseIteration = Cb(); break;
            case T::eRFTProcFwcErrorHandlerCallback: c.procFwcErrorHandlerCallback = Cb(); break;
            default: break;
        }
    }
    return c;
}

class TestRbl : public AbsRunnable {
public:
    TestRbl(RblApiCallbacks cbs_, RunnableArgs a_ = {}) : AbsRunnable(std::move(a_)), cbs(std::move(cbs_)) {}
    RblApiCallbacks cbs;

protected:
    RblApiCallbacks _GetApiCallbacks() const override { return cbs; }
};

inline std::shared_ptr<TestRbl> Make(const std::vector<T>& tags_, RunnableArgs a_ = {}) {
    return AbsRunnable::CreateRunnable<TestRbl>(CallbacksOf(tags_), std::move(a_));
}

struct Agent : IUTAgent {
    bool attached = true;
    bool isAttachedToFW() const override { return attached; }
};
struct Conn : IUTaskConn {
    std::shared_ptr<IUTAgent> ag;
    std::shared_ptr<IUTAgent> _utAgent() const override { return ag; }
};
inline std::shared_ptr<Conn> ConnWith(bool bAttached_) {
    auto a = std::make_shared<Agent>();
    a->attached = bAttached_;
    auto c = std::make_shared<Conn>();
    c->ag = a;
    return c;
}

// A run-time configuration with messaging switched off.
inline constexpr testsupport::RteFlags kMessagingOff{.bNoMsg = true, .bFrozen = true};

// Message double with a unique ID.
struct PushMsg : IFwMesg {
    std::optional<std::int64_t> uniqueID() const override { return 42; }
};

inline const MsgDump kDump = std::make_shared<IFwMesg>();

// A delegate that answers what it is told and records failure notifications.
struct RblDelegate : ILcDelegate {
    RblDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}
    std::atomic<bool> shutdown{false};
    bool coreOperable = true;
    bool anyFailure = false;
    bool compFailure = false;
    std::shared_ptr<LcFailureView> view;
    ELcOperationModeID mode = ELcOperationModeID::eLcNormal;
    mutable int nCompFrcView = 0;
    int nNotify = 0;
    std::optional<ELcCompID> notifiedCID;
    LcTask notifiedTask;
    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return shutdown.load(); }
    std::optional<bool> _PxyIsLcCoreOperable() const override { return coreOperable; }
    std::optional<bool> _PxyHasLcAnyFailureState() const override { return anyFailure; }
    // A component with a failure view has a failure record, as in the status.
    std::optional<bool> _PxyHasLcCompAnyFailureState(ELcCompID, const LcTask&) const override {
        return compFailure || view != nullptr;
    }
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override { return mode; }
    LcFailureViewPtr _PxyGetLcCompFrcView(ELcCompID, const LcTask&) const override {
        ++nCompFrcView;
        return view;
    }
    void _PxyNotifyLcFailure(ELcCompID cid_, const std::shared_ptr<FatalLog>&, const LcTask& atask_) override {
        ++nNotify;
        notifiedCID = cid_;
        notifiedTask = atask_;
    }
};
inline std::shared_ptr<RblDelegate> MakeDelegate() { return ProtAbsSlotsObject::Create<RblDelegate>(0); }

}  // namespace trte::absrunnabletest
