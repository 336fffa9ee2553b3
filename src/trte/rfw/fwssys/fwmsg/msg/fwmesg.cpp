/*
 * Makes framework messages and turns them into dumps and back. CreateMessage runs the public
 * constructor, which lets FwMesgHeader::Create judge the IDs and draws a number once the header
 * stands. _Copy and FromValue_ go through the restore constructor instead, with parts and number
 * already at hand. SerializeFwMsg and DumpFwMsg are the sending ends, for bytes and for a copy in
 * this process; DeserializeFwMsg takes the bytes back. A message is valid while its slot holds a
 * valid header, so clean-up empties that slot first.
 */
#include "trte/rfw/fwssys/fwmsg/msg/fwmesg.hpp"

#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/types/serdescheck.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

constexpr std::string_view kMsgClass = "FwMesg";

bool IsIntraOrInterTask(const std::optional<MsgID>& ch_) {
    const auto ch = ch_ ? ch_->As<EMessageChannel>() : std::nullopt;
    return ch && (isChIntraTask(*ch) || isChInterTask(*ch));
}

}  // namespace

FwMesg::FwMesg(Passkey, const MsgID& senderID_, const MsgID& receiverID_, const MsgID& labelID_,
               const MsgID& clusterID_, const MsgID& channelID_, const MsgID& typeID_) {
    std::shared_ptr<FwMesgHeader> h;
    try {
        // The header takes type and channel first and the peers last, unlike this constructor. All
        // six are MsgID, so the compiler would accept a swapped pair.
        h = FwMesgHeader::Create(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_);
    } catch (...) {
        // A report of the header that raised: the message goes cleaned up.
        CleanUp();
        throw;
    }
    if (!h) {
        CleanUp();
        return;
    }
    (void)h_.Set(std::move(h));
    // Drawn last, so a refused header uses up no number.
    u_ = _GetNextUniqueNr(true);
}

FwMesg::FwMesg(RestoreTag, std::shared_ptr<FwMesgHeader> hdr_, std::int64_t uid_, std::shared_ptr<MsgPayload> pld_)
    : u_(uid_) {
    (void)h_.Set(std::move(hdr_));
    (void)p_.Set(std::move(pld_));
}

FwMesg::~FwMesg() = default;

std::shared_ptr<FwMesg> FwMesg::CreateMessage(const MsgID& senderID_, const MsgID& receiverID_, const MsgID& labelID_,
                                              const MsgID& clusterID_) {
    if (fwsubsysshare::IsSubsysMsgDisabled()) return nullptr;
    auto m = std::make_shared<FwMesg>(Passkey{}, senderID_, receiverID_, labelID_, clusterID_,
                                      EMessageChannel::eChInterTask, EMessageType::eTIntraProcess);
    if (!m->header()) {
        m->CleanUp();
        return nullptr;
    }
    return m;
}

std::int64_t FwMesg::_GetNextUniqueNr(bool bFwMsg_) {
    static std::atomic<std::int64_t> next{0};
    // fetch_add gives the value before the addition: the first call gets 0 and makes 1, returned
    // as -1 for a framework message; an API message drawn next gets 2. Magnitudes therefore stay
    // distinct across both kinds. Relaxed order is enough, as the counter guards no other data.
    const std::int64_t n = next.fetch_add(1, std::memory_order_relaxed) + 1;
    return bFwMsg_ ? -n : n;
}

bool FwMesg::isValid() const {
    const auto h = h_.Get();
    return h && h->isValid();
}

FwMesg::PayloadPtr FwMesg::AttachPayload(PayloadPtr payld_) {
    if (!isValid()) return nullptr;
    if (!payld_) return p_.Set(nullptr);
    auto mp = std::dynamic_pointer_cast<MsgPayload>(payld_);
    if (mp && mp->isValidPayload()) return p_.Set(std::move(mp));

    // A refused payload leaves the slot as it was: the handle returned here is to the payload that
    // is still attached.
    PayloadPtr old = p_.Get();
    const auto& obj = *payld_;
    const std::string txt =
        FmtTxt(EFwTxtID::eLogMsg_FwMesg_TID_002, "IPayload", AbsFwProfile::ClassNameOf(typeid(obj)));
    // mp is still set here if the cast succeeded and the validity test failed, as the move above
    // was then not reached.
    if (mp)
        logapi::LogErrorEC(EFwErrorCode::UE_00134, txt);
    else
        logapi::LogBadUseEC(EFwErrorCode::FE_00462, txt);
    return old;
}

std::optional<std::string> FwMesg::_ToString() const {
    const auto h = h_.Get();
    if (!h) return std::string(CommonDefines::_STR_EMPTY);
    const auto p = p_.Get();
    const std::int64_t n = p ? p->numParameters() : 0;
    // 0 can stand for a missing number because the counter yields no 0.
    return FmtTxt(EFwTxtID::eFwMesg_ToString_01, u_.value_or(0), h->ToString(true), n);
}

void FwMesg::_CleanUp() {
    // Set hands back the old handle, so a second call finds null and goes straight to the base
    // class. The payload may hang on the header's presence, since AttachPayload takes none without
    // a valid header.
    if (auto h = h_.Set(nullptr)) {
        h->CleanUp();
        if (auto p = p_.Set(nullptr)) p->CleanUp();
    }
    IFwMesg::_CleanUp();
}

// ---------------------------------------------------------------------------
// Serialised form

Value FwMesg::_ToValue() const {
    const auto h = h_.Get();
    const auto p = p_.Get();
    Value v = Value::object();
    v["class"] = kMsgClass;
    v["cu"] = isCleanedUp();
    v["h"] = h ? h->_ToValue() : Value();
    v["u"] = u_ ? Value(*u_) : Value();
    v["p"] = p ? p->_ToValue() : Value();
    return v;
}

std::shared_ptr<IFwMesg> FwMesg::_Copy() const {
    const auto h = h_.Get();
    // The header copy decides: it is null if the header was cleaned up in the meantime, and then
    // no payload is copied.
    auto hc = h ? h->_Copy() : nullptr;
    if (!hc || !u_) return nullptr;
    const auto p = p_.Get();
    return std::shared_ptr<FwMesg>(new FwMesg(RestoreTag{}, std::move(hc), *u_, p ? p->_Copy() : nullptr));
}

std::shared_ptr<FwMesg> FwMesg::FromValue_(const Value& v_) {
    if (!v_.is_object()) return nullptr;
    const auto cls = v_.find("class");
    const auto cu = v_.find("cu");
    const auto hv = v_.find("h");
    // An unsigned value is refused before the sign is tested: 18446744073709551615 read as a
    // signed 64-bit number would become -1 and pass.
    const auto uv = v_.find("u");
    const auto pv = v_.find("p");
    if (cls == v_.end() || !cls->is_string() || cls->get_ref<const std::string&>() != kMsgClass) return nullptr;
    if (cu == v_.end() || !cu->is_boolean() || cu->get<bool>()) return nullptr;
    // Framework messages carry negative numbers.
    if (uv == v_.end() || !uv->is_number_integer() || uv->is_number_unsigned() || uv->get<std::int64_t>() >= 0)
        return nullptr;
    if (hv == v_.end() || pv == v_.end()) return nullptr;
    std::shared_ptr<MsgPayload> p;
    // A null "p" means a message without payload; a missing key was refused above.
    if (!pv->is_null()) {
        p = MsgPayload::_FromValue(*pv);
        if (!p) return nullptr;
    }
    auto h = FwMesgHeader::_FromValue(*hv);
    if (!h) {
        if (p) p->CleanUp();
        return nullptr;
    }
    return std::shared_ptr<FwMesg>(new FwMesg(RestoreTag{}, std::move(h), uv->get<std::int64_t>(), std::move(p)));
}

std::optional<SerDes::ByteString> FwMesg::SerializeFwMsg(const IFwMesg* msgObj_) {
    const auto* m = dynamic_cast<const FwMesg*>(msgObj_);
    if (m == nullptr || !m->isValid()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00532);
        return std::nullopt;
    }
    const Value v = m->_ToValue();
    // The header is fetched again and may be gone by now through a clean-up on another thread; the
    // missing channel is then reported like a foreign one.
    const auto h = m->fwHeader();
    if (!IsIntraOrInterTask(h ? h->channelID() : std::nullopt)) vlogapi::LogOEC(true, EFwErrorCode::VFE_00533);
    return SerDes::SerializeObject(v);
}

std::shared_ptr<IFwMesg> FwMesg::DumpFwMsg(const IFwMesg* msgObj_) {
    const auto* m = dynamic_cast<const FwMesg*>(msgObj_);
    if (m == nullptr || !m->isValid()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00532);
        return nullptr;
    }
    // The payload's container is tested below although no bytes are made here, so content that
    // cannot be serialised is refused on this path too.
    const auto h = m->fwHeader();
    if (!IsIntraOrInterTask(h ? h->channelID() : std::nullopt)) vlogapi::LogOEC(true, EFwErrorCode::VFE_00533);
    // Depth 2: the container's place inside the message's serialised form.
    if (const auto p = m->p_.Get(); p && p->container() && !serdescheck::IsSerializable(*p->container(), false, 2))
        return nullptr;
    return m->_Copy();
}

std::shared_ptr<FwMesg> FwMesg::DeserializeFwMsg(SerDes::ByteView bytes_) {
    const auto v = SerDes::DeserializeData(bytes_);
    auto m = v ? FromValue_(*v) : nullptr;
    if (!m || !m->isValid()) {
        if (m) m->CleanUp();
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00535);
        return nullptr;
    }
    // No null test on the header: the message has just passed isValid and no other thread knows it
    // yet.
    if (!IsIntraOrInterTask(m->fwHeader()->channelID())) vlogapi::LogOEC(true, EFwErrorCode::VFE_00536);
    return m;
}

}  // namespace trte
