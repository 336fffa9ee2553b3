// The message manager's refusal lines: the cause each refusal is counted by,
// the count, and a sender's last line when its run ends or the framework joins.

#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl_detail.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgrefusal.hpp"

namespace trte {

using namespace xmsgmngrimpl_detail;

xmsgrefusal::Cause xmsgmngrimpl_detail::CauseOf(EFwErrorCode ec_, EFwTxtID tid_, std::optional<EFwTxtID> why_,
                                                const XMsgMngrImpl::RcvArg& r_, std::optional<std::int64_t> uid_,
                                                std::optional<std::int64_t> unstarted_) {
    xmsgrefusal::Cause c{.ec = ec_, .tid = tid_, .why = why_, .bNamesRcv = xmsgrefusal::NamesReceiver(tid_)};
    if (const auto* id = std::get_if<MsgID>(&r_)) {
        c.rcvForm = id->isEnumMember() ? 1 : 0;
        c.rcv = id->value();
    } else if (std::holds_alternative<std::shared_ptr<IXTask>>(r_)) {
        // A task not started by the number drawn when it was made, which no
        // other task object reads: a later object at the same address is a
        // new cause.
        c.rcvForm = uid_ ? 0 : unstarted_ ? 4 : 5;
        c.rcv = uid_ ? *uid_ : unstarted_.value_or(0);
    } else {
        c.rcvForm = 3;
        c.rcv = static_cast<std::int64_t>(std::hash<std::string>{}(std::get<std::string>(r_)));
    }
    return c;
}

namespace {

// A sender's last line: all it held back and folded, counted.
void SayLast(xmsgrefusal::Last& l_) {
    std::string t = xmsgrefusal::LineText(std::move(l_.text), l_.v);
    if (l_.ec == EFwErrorCode{})
        logapi::XLogWarning(std::move(t), true);
    else
        logapi::LogErrorEC(l_.ec, std::move(t));
}
template <class Take>
void SayLasts(Take&& take_) noexcept {
    try {
        for (auto& l : take_()) SayLast(l);
    } catch (...) {
        // Out of memory or a log manager that refused: the lines are lost.
    }
}

// Once: what the thread kept for a run goes when the run ends, its last
// lines said as the ending task's; the stop and the join say those of the
// threads that are no task's.
void RunEnded(const AbsCoreTask* resumed_) noexcept {
    DropSendMemo();
    SayLasts([resumed_] { return xmsgrefusal::_RunEnded(resumed_); });
}
void Joined() noexcept { SayLasts(&xmsgrefusal::_Joined); }

}  // namespace

void xmsgmngrimpl_detail::HookRunEnd() {
    static const bool bHooked =
        (RunningTaskMark::_SetRunEndHook(&RunEnded), taskmngr::_SetJoinHook(&Joined), true);
    (void)bHooked;
}

xmsgrefusal::Verdict xmsgmngrimpl_detail::CountRefusal(const xmsgrefusal::Cause& cause_, xmsgrefusal::TextOf text_) {
    HookRunEnd();
    return xmsgrefusal::Count(cause_, text_);
}

}  // namespace trte
