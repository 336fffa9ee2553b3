/*
 * Gives task states their display text and implements the mirror that still answers for a task
 * once its connection has been let go. Setters change the mirror's fields under hm_, and Publish_
 * turns the agent, connection and UID into an immutable record that readers fetch through Look_.
 * The mirror owns its connection until Detach_, while the records hold only weak handles. Task
 * state and self-check result are separate atomics, and user data has its own lock, l_.
 */
#include "trte/rfw/fwssys/fwmt/utask/apptaskdefs.hpp"

#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

std::string ToString(EUTaskXState s_, bool bDetached_) {
    using S = EUTaskXState;
    // This text stays for a state that none of the tests below matches. States ordered before
    // eUTRunning share one text.
    EFwTxtID id = EFwTxtID::eEUTaskXState_ToString_07;
    if (fwenum::ToInt(s_) < fwenum::ToInt(S::eUTRunning))
        id = EFwTxtID::eEUTaskXState_ToString_02;
    else if (isUtRunning(s_))
        id = EFwTxtID::eEUTaskXState_ToString_03;
    else if (isUtDone(s_))
        id = EFwTxtID::eEUTaskXState_ToString_04;
    else if (isUtCanceled(s_))
        id = EFwTxtID::eEUTaskXState_ToString_08;
    else if (isUtFailed(s_))
        id = EFwTxtID::eEUTaskXState_ToString_05;
    else if (isUtStopping(s_))
        id = EFwTxtID::eEUTaskXState_ToString_06;
    else if (isUtCanceling(s_))
        id = EFwTxtID::eEUTaskXState_ToString_09;
    std::string res = Txt(id);
    // The detached suffix goes only to a task that had not terminated: a running one yields text
    // 03 followed by text 01, a terminated one its plain text.
    if (bDetached_ && !isUtTerminated(s_)) res += Txt(EFwTxtID::eEUTaskXState_ToString_01);
    return res;
}

std::shared_ptr<UTaskMirrorImpl> UTaskMirrorImpl::Create(const std::shared_ptr<IUTAgent>& aa_,
                                                         const std::shared_ptr<ITaskConfig>& xtCfg_,
                                                         const std::optional<std::string>& aliasName_, bool bRcTM_) {
    return std::make_shared<UTaskMirrorImpl>(CtorKey{}, aa_, xtCfg_, aliasName_, bRcTM_);
}

void UTaskMirrorImpl::InstallFactory() {
    UTaskMirror::SetFactory([](const std::shared_ptr<IUTAgent>& aa_, const std::shared_ptr<ITaskConfig>& xtCfg_,
                               const std::optional<std::string>& aliasName_,
                               bool bRcTM_) -> std::shared_ptr<UTaskMirror> {
        return Create(aa_, xtCfg_, aliasName_, bRcTM_);
    });
}

UTaskMirrorImpl::UTaskMirrorImpl(CtorKey, const std::shared_ptr<IUTAgent>& aa_,
                                 const std::shared_ptr<ITaskConfig>& xtCfg_,
                                 const std::optional<std::string>& aliasName_, bool bRcTM_)
    : a_(aa_), an_(aliasName_), xp_(xtCfg_), bR_(bRcTM_) {
    // Publish_ expects hm_ to be held. This first call gives Look_ a record to return before the
    // mirror is shared.
    HostLock lk(hm_);
    Publish_();
}

UTaskMirrorImpl::~UTaskMirrorImpl() = default;

std::string UTaskMirrorImpl::ToString() const {
    return FmtTxt(EFwTxtID::eAppTaskConn_XTaskMirror_ToString_01, mrUTaskName().value_or("None"),
                  _mrUTaskXStateAsStr().value_or("None"));
}

// Call with hm_ held: it serialises the writers, so the relaxed load is enough here. Replaced
// records stay in hPins_, because a reader may still hold a reference obtained from Look_. The
// list therefore grows by one per real change; setting UID 7 twice in a row adds one record.
void UTaskMirrorImpl::Publish_() {
    const Handles_* cur = hv_.load(std::memory_order_relaxed);
    // Compares ownership instead of locking, so expired handles still compare correctly and two
    // empty ones count as equal.
    const auto same = [](const auto& x_, const auto& y_) { return !x_.owner_before(y_) && !y_.owner_before(x_); };
    const std::weak_ptr<IAppTaskConn> c = c_;
    // An unchanged record is not stored again.
    if (cur != nullptr && cur->uid == uid_ && same(cur->a, a_) && same(cur->c, c)) return;
    hPins_.push_back(std::make_unique<const Handles_>(Handles_{a_, c, uid_}));
    // The release store comes last, so that a reader which acquires the pointer sees a fully built
    // record.
    hv_.store(hPins_.back().get(), std::memory_order_release);
}

std::shared_ptr<IAppTaskConn> UTaskMirrorImpl::mrUTConn() const { return Look_().c.lock(); }

UTaskMirror::UIDAndConn UTaskMirrorImpl::mrUIDAndConn() const {
    // Both values come from one record. Separate calls to mrUTaskUID and mrUTConn could straddle
    // an update and pair a UID with another connection.
    const Handles_& h = Look_();
    return {h.uid, h.c.lock()};
}

bool UTaskMirrorImpl::mrIsConnected() const {
    auto c = mrUTConn();
    return c && c->_isUTConnectedTo(this);
}

bool UTaskMirrorImpl::mrIsConnectedVia(const std::shared_ptr<IUTaskConn>& held_) const {
    // A handle that shares held_'s owner names the connection held_ keeps
    // alive: its lock would give that connection, so held_ is asked instead.
    const Handles_& h = Look_();
    if (held_ && !h.c.owner_before(held_) && !held_.owner_before(h.c)) {
        // If held_ offers no IAppTaskConn, control falls through to the locking path below.
        if (IAppTaskConn* const c = held_->_asAppTaskConn()) return c->_isUTConnectedTo(this);
    }
    return mrIsConnected();
}

std::shared_ptr<IUTAgent> UTaskMirrorImpl::mrUTAgent() const { return Look_().a.lock(); }

std::optional<std::string> UTaskMirrorImpl::mrAliasName() const {
    HostLock lk(hm_);
    return an_;
}

void UTaskMirrorImpl::SetMrAliasName(const std::optional<std::string>& vv_) {
    HostLock lk(hm_);
    an_ = vv_;
}

std::optional<std::string> UTaskMirrorImpl::mrUTaskName() const {
    HostLock lk(hm_);
    // The task's own name wins; the alias serves while none is set.
    return n_ ? n_ : an_;
}

std::optional<std::int64_t> UTaskMirrorImpl::mrUTaskUID() const { return Look_().uid; }

void UTaskMirrorImpl::_MrKeepFailureError(std::shared_ptr<tavrinrte::api::ITaskError> err_) {
    HostLock lk(hm_);
    // The first error is kept; later ones are dropped.
    if (!fe_) fe_ = std::move(err_);
}

std::shared_ptr<tavrinrte::api::ITaskError> UTaskMirrorImpl::mrFailureError() const {
    HostLock lk(hm_);
    return fe_;
}

std::optional<EUTaskXState> UTaskMirrorImpl::_mrUTaskXState() const {
    const auto v = ust_.load();
    // A negative value means that no state has been stored.
    if (v < 0) return std::nullopt;
    return static_cast<EUTaskXState>(v);
}

std::optional<std::string> UTaskMirrorImpl::_mrUTaskXStateAsStr() const {
    // A connected task is asked for its current state. Otherwise the last stored state is used and
    // worded as detached.
    if (auto c = mrUTConn(); c && c->_isUTConnected()) return c->_utXStateToString();
    const auto st = _mrUTaskXState();
    if (!st) return std::nullopt;
    return trte::ToString(*st, true);
}

std::optional<tavrinrte::api::CompoundTUID> UTaskMirrorImpl::_mrTaskCompUID() const {
    HostLock lk(hm_);
    return cuid_;
}

void UTaskMirrorImpl::_SetMrTaskCompUID(const tavrinrte::api::CompoundTUID& vv_) {
    HostLock lk(hm_);
    if (!cuid_) cuid_ = vv_;
}

// A NOK result is final. A failed exchange reloads cur, so the loop tests again before
// overwriting. The return value is the result in force: storing an OK over a NOK returns the NOK.
ETaskSelfCheckResultID UTaskMirrorImpl::_MrStoreSelfCheckResult(ETaskSelfCheckResultID res_) {
    auto cur = sr_.load();
    while (!isScrNOK(cur)) {
        if (sr_.compare_exchange_weak(cur, res_)) return res_;
    }
    return cur;
}

void UTaskMirrorImpl::_MrUpdateConn(const std::shared_ptr<IAppTaskConn>& cc_, const std::shared_ptr<IUTAgent>& aa_,
                                    bool bSyncTask_) {
    // Declared outside the locked block, so if this is the last reference, the previous connection
    // is destroyed after hm_ is released.
    std::shared_ptr<IAppTaskConn> old;
    {
        HostLock lk(hm_);
        a_ = aa_;
        old = std::exchange(c_, cc_);
        bS_ = bSyncTask_;
        Publish_();
    }
}

void UTaskMirrorImpl::_MrUpdateTaskID(std::optional<std::int64_t> tuid_, const std::optional<std::string>& tname_) {
    HostLock lk(hm_);
    n_ = tname_;
    uid_ = tuid_;
    // The name is not part of the record, so a change of name alone publishes nothing.
    Publish_();
}

void UTaskMirrorImpl::_MrUpdateTaskStatus(EUTaskXState xtState_, bool bDetach_) {
    // The state is stored before detaching, so a reader that finds the connection gone already
    // sees this state and not an older one.
    ust_.store(static_cast<std::int8_t>(fwenum::ToInt(xtState_)));
    if (bDetach_) Detach_();
}

// Drops the agent and connection but keeps UID, names, state, error and user data readable.
// Repeating it is harmless: Publish_ finds the handles unchanged and adds no record.
void UTaskMirrorImpl::Detach_() {
    std::shared_ptr<IAppTaskConn> old;
    {
        HostLock lk(hm_);
        a_.reset();
        old = std::move(c_);
        c_.reset();
        Publish_();
    }
    // The connection is released here, after the lock.
}

void UTaskMirrorImpl::CleanUp() { Detach_(); }

std::optional<Value> UTaskMirrorImpl::_MrGetUData(bool bDeser_) const {
    std::optional<Value> v;
    bool bSer = false;
    {
        HostLock lk(l_);
        // Value and flag are copied under one lock, so the flag always describes this value.
        v = ud_;
        bSer = bUdSer_;
    }
    // Decoded outside the lock: a failure is reported, and the stored bytes stay.
    if (!bDeser_ || !bSer || !v || !v->is_binary()) return v;
    const auto& b = v->get_binary();
    return SerDes::DeserializeData(SerDes::ByteView(b.data(), b.size()), true);
}

void UTaskMirrorImpl::_MrSetUData(const Value& tskData_, bool bSer_) {
    std::optional<Value> v;
    bool bSer = false;
    // Data that is already binary is stored as it stands with the flag false, so _MrGetUData
    // returns those bytes undecoded even when asked to deserialise.
    if (bSer_ && !tskData_.is_binary()) {
        // Encoded outside the lock; a failure is reported and leaves none.
        if (auto b = SerDes::SerializeObject(tskData_, true, true)) {
            v = Value::binary(std::move(*b));
            bSer = true;
        }
    } else {
        v = tskData_;
    }
    // Value and flag are replaced together, and a failed encoding also clears what was stored
    // before.
    HostLock lk(l_);
    ud_ = std::move(v);
    bUdSer_ = bSer;
}

}  // namespace trte
