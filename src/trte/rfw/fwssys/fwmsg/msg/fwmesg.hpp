#pragma once

// The framework message: a header, a process-wide unique number and at most
// one payload; its factory, its serialised form for dispatch and its payload
// attachment. One task uses a message at a time; its validity, number,
// header and payload handle may be read on other threads, also during its
// clean-up (handles in shared slots); the payload's contents (and so the text form)
// are its user's to guard. Unique numbers come from one process-wide atomic
// counter shared with the API messages.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/fwmesghdr.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"

namespace trte {

class FwMesg : public IFwMesg {
    // Only FwMesg can name it: CreateMessage is the one way to construct.
    class Passkey {
        friend class FwMesg;
        Passkey() = default;
    };

public:
    // A refused header leaves the message invalid and cleaned up.
    FwMesg(Passkey, const MsgID& senderID_, const MsgID& receiverID_, const MsgID& labelID_, const MsgID& clusterID_,
           const MsgID& channelID_, const MsgID& typeID_);
    ~FwMesg() override;

    // A new valid message (type eTIntraProcess, channel eChInterTask) without
    // payload, or null: messaging disabled (no report, no number drawn) or the
    // header refused (its reports). The header's fatal report may throw.
    [[nodiscard]] static std::shared_ptr<FwMesg> CreateMessage(const MsgID& senderID_,
                                                               const MsgID& receiverID_ = EMessagePeer::ePDontCare,
                                                               const MsgID& labelID_ = EMessageLabel::eLDontCare,
                                                               const MsgID& clusterID_ = EMessageCluster::eCDontCare);

    // Any thread. The next unique number of the process (the first is 1),
    // negated for a framework message.
    static std::int64_t _GetNextUniqueNr(bool bFwMsg_ = false);

    // The dump of a valid framework message, or none (VFE_00532; the
    // serialiser's report). A channel other than intra- or inter-task is
    // reported (VFE_00533) and dumped all the same.
    [[nodiscard]] static std::optional<SerDes::ByteString> SerializeFwMsg(const IFwMesg* msgObj_);
    // The dump of a valid framework message for a receiver in this process
    // (_Copy), or null; checked and reported as SerializeFwMsg does.
    [[nodiscard]] static std::shared_ptr<IFwMesg> DumpFwMsg(const IFwMesg* msgObj_);
    // A new message from a dump, or null: damaged bytes (the serialiser's
    // report, then VFE_00535) or anything but a whole valid framework
    // message (VFE_00535). Runs no rule and draws no number.
    [[nodiscard]] static std::shared_ptr<FwMesg> DeserializeFwMsg(SerDes::ByteView bytes_);

    // Any thread, as the queries below.
    bool isValid() const override;
    std::optional<std::int64_t> uniqueID() const override { return u_; }
    std::shared_ptr<IFwMesgHeader> header() const override { return h_.Get(); }
    PayloadPtr payload() const override { return p_.Get(); }
    std::shared_ptr<FwMesgHeader> fwHeader() const { return h_.Get(); }

    // Owning task's thread. The payload attached before (the caller owns it
    // now), or null; null detaches. Only a valid MsgPayload is attached: an
    // invalid one is reported with UE_00134, any other payload as bad use
    // (FE_00462, which may throw). An invalid message answers null.
    PayloadPtr AttachPayload(PayloadPtr payld_) override;

    // A message of its own with this one's number, header field values and
    // a copy of its payload, as the restore of its serialised form gives it:
    // no rule runs and no number is drawn. Null while invalid.
    [[nodiscard]] std::shared_ptr<IFwMesg> _Copy() const;

    // Explicit serialised form of the whole message.
    [[nodiscard]] Value _ToValue() const;

protected:
    std::optional<std::string> _ToString() const override;
    // Cleans up the header and the attached payload; the number stays.
    void _CleanUp() override;

private:
    struct RestoreTag {};
    FwMesg(RestoreTag, std::shared_ptr<FwMesgHeader> h_, std::int64_t u_, std::shared_ptr<MsgPayload> p_);
    static std::shared_ptr<FwMesg> FromValue_(const Value& v_);

    SharedSlot<FwMesgHeader> h_;     // null while invalid
    std::optional<std::int64_t> u_;  // fixed before the message is shared
    SharedSlot<MsgPayload> p_;
};

}  // namespace trte
