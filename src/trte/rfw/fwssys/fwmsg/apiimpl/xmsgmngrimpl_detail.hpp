#pragma once

// Private to the message manager's sources (xmsgmngrimpl*.cpp): the cause a
// refusal is counted by, the count, and how a refused send is said.

#include <cstdint>
#include <memory>
#include <optional>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/abscoretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgrefusal.hpp"

namespace trte::xmsgmngrimpl_detail {

// The cause of a refusal: its report, the hand-over's reason told by its ID,
// and the receiver as given: an integer (form 0), also a task object by the
// UID uid_ read of it, an enumeration member (1), a value of no accepted
// type (3, by its type name), a task object not started yet (4, by the
// number drawn when it was made, unstarted_, its line naming its task name),
// or another task object without UID (5, named None). The receiver is part
// of the cause where the text names it.
xmsgrefusal::Cause CauseOf(EFwErrorCode ec_, EFwTxtID tid_, std::optional<EFwTxtID> why_,
                           const XMsgMngrImpl::RcvArg& r_, std::optional<std::int64_t> uid_,
                           std::optional<std::int64_t> unstarted_ = std::nullopt);

// Once: a thread's run end drops its send memo (DropSendMemo) and says its
// last lines; the framework's join says those of threads that are no task's.
void HookRunEnd();
// The thread's memo of its last accepted send goes (none while a send uses it).
void DropSendMemo() noexcept;

xmsgrefusal::Verdict CountRefusal(const xmsgrefusal::Cause& cause_, xmsgrefusal::TextOf text_);

// A send refused to the calling thread's sender, which snd_() gives (null
// for none): said as xmsgrefusal counts it, text_() building its text only
// when it is needed. One said while the sender has no current error becomes
// it, one said while it has one says that it is not made the task's current
// error; one not said becomes it all the same while the sender has none. On
// a thread in no run, nothing is said while the sender has a current error.
template <class Snd, class Text>
void SayRefusal(const xmsgrefusal::Cause& cause_, Snd&& snd_, Text&& text_) {
    const AbsCoreTask* const run = RunningTaskMark::Current();
    if (run == nullptr) {
        const std::shared_ptr<IXTask> snd = snd_();
        if (snd && snd->currentError() != nullptr) return;
    }
    if (const auto v = CountRefusal(cause_, text_); v.bSay) {
        logapi::LogErrorEC(cause_.ec, xmsgrefusal::LineText(text_(), v));
        return;
    }
    if (run != nullptr) {
        // A task cleaned up while it still runs (one the stop let go of)
        // holds no error to set.
        if (run->_isInvalid()) return;
        // Its record holds an error already: there is none to set, and the
        // sender is not asked for it.
        if (const CoreTaskError* te = run->taskErrorRecord(); te != nullptr && !te->isErrorFree()) return;
    }
    const std::shared_ptr<IXTask> snd = snd_();
    if (snd && snd->currentError() == nullptr) logapi::SetSilentErrorEC(cause_.ec, text_());
}

}  // namespace trte::xmsgmngrimpl_detail
