// Life-cycle manager, the task look-ups of the run-time phase: the calling
// thread's task, the connector's send gate and a task by its UID.

#include "trte/rfw/fwssys/fwcore/lc/lcmngr.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegateclient.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwmt/xtaskconfext.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmngr_detail.hpp"

namespace trte {

using namespace lcmngr_detail;

bool LcManager::ServesLookUps_(const LookUpFields_& fs_, bool bTaskMngr_) const {
    return fs_.rs && !fs_.rs->_HMLZAG() && bTaskMngr_ && fs_.pi && fs_.pi->_PxyIsLcDelegateModeNormal();
}

std::pair<std::shared_ptr<IXTask>, std::shared_ptr<tavrinrte::api::IRCTask>> LcManager::_GetCurXTask(bool bRcTask_) {
    return CurXTask_(bRcTask_, nullptr);
}

std::shared_ptr<IXTask> LcManager::_GetCurXTaskFinding(CurTaskIdentityFinding* found_) {
    return CurXTask_(false, found_).first;
}

namespace {

using CurXTaskPair = std::pair<std::shared_ptr<IXTask>, std::shared_ptr<tavrinrte::api::IRCTask>>;

// The current-task look-up once the service test passed: the calling thread's
// task in tml_'s manager into xt_ (and its callback task into *rc_ when
// asked), and on the way what found_ and gate_ take. dlg_ is the delegate
// seen in normal mode (gate_ only); dh_ keeps it alive. xt_ and *rc_ are
// none on entry.
void LookUpCurXTask(bool bRcTask_, CurTaskIdentityFinding* found_, SendGateAnswer* gate_, TaskMngrLook& tml_,
                    const ILcDelegate* dlg_, std::shared_ptr<const void>&& dh_, std::shared_ptr<IXTask>& xt_,
                    std::shared_ptr<tavrinrte::api::IRCTask>* rc_) {
    ITTMgr* const tm = tml_.tt();
    const bool bPublishedTm = tml_.pub != nullptr;
    const taskmngr::PublishedTMgr* const rec = tml_.pub.get();
    // What the look-up read from t (in one hold) is not asked of t again.
    auto look = tm->_GetCurTaskLook(true);
    auto& t = look.task;
    auto id = t && !look.id ? t->taskIdentity() : std::move(look.id);
    if (!id || !id->isDrivingXTask() || (bRcTask_ && !id->isRcTask())) return;
    auto c = look.bConnRead ? std::move(look.conn) : t->_utConn();
    const auto a = c ? c->_utAgent() : nullptr;
    auto x = a ? a->_xtInst() : nullptr;
    if (!x) return;
    if (bRcTask_) {
        const auto cfg = std::dynamic_pointer_cast<XTaskConfExt>(c->_taskConfig());
        if (cfg && rc_ != nullptr) *rc_ = cfg->_rcTaskInst();
    }
    if (!a->isAttachedToFWVia(c)) return;
    xt_ = std::move(x);
    const void* tmAddr = bPublishedTm ? tml_.pub->addr : dynamic_cast<const void*>(tm);
    if (found_ != nullptr) {
        *found_ = CurTaskIdentityFinding{};
        found_->tmgr = tmAddr;
        found_->id = std::move(id);
        // Held through the record, which holds the manager: the look's share
        // moves there.
        if (bPublishedTm && tml_.pub->impl != nullptr) {
            ITMgrImpl* const impl = tml_.pub->impl;
            found_->tm = std::shared_ptr<ITMgrImpl>(std::move(tml_.pub), impl);
        }
    }
    if (gate_ != nullptr && bPublishedTm) {
        gate_->task = std::move(t);
        gate_->conn = std::move(c);
        gate_->tm = tmAddr;
        gate_->delegate = dlg_;
        gate_->dh = std::move(dh_);
        // Held by found_ when it took the share, else here.
        gate_->tmRec = rec;
        if (tml_.pub) gate_->tmHold = std::move(tml_.pub);
    }
}

}  // namespace

SendGateAnswer LcManager::_GetSendGateAnswer(CurTaskIdentityFinding* found_) {
    SendGateAnswer a;
    a.xt = CurXTask_(false, found_, &a).first;
    return a;
}

bool LcManager::SendGateWhilePublished_(CurTaskIdentityFinding* found_, SendGateAnswer& out_) {
    // The API lock guards only the connector's publishing here: the gate's
    // reads of the manager are made without it between two reads of the
    // publish count that agree, so they answer as in a hold of the lock
    // taken at the first. A refusal, a change on the way and the answers
    // without a manager or a lock take the hold.
    if (!NoManager_()) {
        auto fp = LookUpSnap_();
        const auto& f = *fp;
        if (f.la) {
            const std::uint64_t pc = publishCount_();
            if (!IsPublishedCount(pc)) return false;
            // Each read below synchronises with the writer it reads from: one that
            // sees a change made after a publish or withdrawal began is followed
            // by a read of the count that sees it begun.
            if (!ErrFreeLocked_(f)) {
                if (publishCount_() == pc) {
                    out_.bErrorFree = false;
                    return true;
                }
            } else {
                auto tml = LookTaskMngr_();
                const bool bServed = ServesLookUps_(f, tml.tt() != nullptr);
                const ILcDelegate* const dlg = bServed && tml.pub != nullptr ? f.pi->_PxyLcDelegate() : nullptr;
                if (bServed && publishCount_() == pc) {
                    out_.bErrorFree = true;
                    LookUpCurXTask(false, found_, &out_, tml, dlg, std::move(fp), out_.xt, nullptr);
                    return true;
                }
            }
        }
    }
    // The API lock of the fields is the connector's (both are set from one
    // lock in Init_), so publishing is read in the hold that answers the
    // rest, as the connector's own check reads it in a hold just before.
    // Without a manager or a lock the answer is the connector's fallback.
    // Not published, out_ is left as it was.
    bool bPublished = true;
    auto xt = CurXTask_(false, found_, &out_, &bPublished).first;
    if (!bPublished) return false;
    out_.xt = std::move(xt);
    return true;
}

std::pair<std::shared_ptr<IXTask>, std::shared_ptr<tavrinrte::api::IRCTask>> LcManager::CurXTask_(
    bool bRcTask_, CurTaskIdentityFinding* found_, SendGateAnswer* gate_, bool* published_) {
    // As _IsLcErrorFree answers without a manager or its API lock.
    const auto noLock = [gate_] {
        if (gate_ != nullptr) gate_->bErrorFree = ErrFree();
        return CurXTaskPair{};
    };
    if (NoManager_()) return noLock();
    // One record, held to the end: it keeps the lock, the warden and the delegate alive.
    auto fp = LookUpSnap_();
    const auto& f = *fp;
    if (!f.la) return noLock();
    CurXTaskPair res;
    bool bRefused = false;
    {
        std::lock_guard lk(*f.la);
        if (published_ != nullptr && !isPublishedHeld_()) {
            *published_ = false;
            return {};
        }
        if (gate_ != nullptr) {
            gate_->bErrorFree = ErrFreeLocked_(f);
            if (!gate_->bErrorFree) return {};
        }
        // The published manager's casts were made when it was published.
        auto tml = LookTaskMngr_();
        if (!ServesLookUps_(f, tml.tt() != nullptr)) {
            bRefused = true;
        } else {
            const ILcDelegate* const dlg = gate_ != nullptr && tml.pub != nullptr ? f.pi->_PxyLcDelegate() : nullptr;
            LookUpCurXTask(bRcTask_, found_, gate_, tml, dlg, std::move(fp), res.first, &res.second);
        }
    }
    if (bRefused) logapi::LogWarning(Txt(EFwTxtID::eLogMsg_LcManager_TID_001));
    return res;
}

std::shared_ptr<tavrinrte::api::IRCTask> LcManager::_GetCurRcTask() { return _GetCurXTask(true).second; }

std::shared_ptr<IXTask> LcManager::_GetXTask(const XTaskUID& xtUID_) {
    const auto fp = LookUpSnap_();
    const auto& f = *fp;
    if (!f.ts || !isIPC(*f.ts) || NoManager_() || !f.la) return nullptr;
    const std::int64_t uid = std::visit(
        [](const auto& v_) -> std::int64_t { return static_cast<std::int64_t>(v_); }, xtUID_);
    if (std::holds_alternative<std::int64_t>(xtUID_) && uid == 0) return _GetCurXTask().first;
    std::shared_ptr<IXTask> res;
    bool bRefused = false;
    {
        std::lock_guard lk(*f.la);
        const auto tm = taskmngr::TaskMngr();
        if (!ServesLookUps_(f, tm != nullptr)) {
            bRefused = true;
        } else if (const auto t = tm->GetTask(uid, false); t && t->taskIdentity() && t->isDrivingXTask()) {
            const auto c = t->_utConn();
            const auto a = c ? c->_utAgent() : nullptr;
            if (auto x = a ? a->_xtInst() : nullptr; x && a->isAttachedToFW()) res = std::move(x);
        }
    }
    if (bRefused)
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_045, uid));
    else if (!res)
        logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_LcManager_TID_046, uid));
    return res;
}

}  // namespace trte
