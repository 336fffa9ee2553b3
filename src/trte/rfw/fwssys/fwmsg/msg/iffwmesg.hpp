#pragma once

// The interfaces of every message header and every message: framework and
// API messages implement them, and whatever carries a message asks through
// them. The interfaces hold no state; the computed predicates read each
// property once. Thread rules are the implementations'.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tavrinrte/api/apiif.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"

namespace trte {

// Neutral answers: false for the predicates, none for the IDs, null for Clone.
class IFwMesgHeader : public AbsSlotsObject {
public:
    IFwMesgHeader() = default;
    ~IFwMesgHeader() override;

    virtual bool isValid() const { return false; }
    virtual bool isTavMsgHeader() const { return false; }
    virtual bool isFwMsgHeader() const { return false; }
    virtual bool isInternalMsg() const { return false; }
    virtual bool isBroadcastMsg() const { return false; }
    virtual bool isGlobalBroadcastMsg() const { return false; }
    virtual bool isFwBroadcastMsg() const { return false; }
    virtual bool isXTaskBroadcastMsg() const { return false; }

    // False while invalid; else whether the ID is the framework's don't-care
    // member of its kind or the front end's DontCare. A plain integer never is.
    bool isDontCareCluster() const;
    bool isDontCareLabel() const;
    bool isDontCareReceiver() const;

    virtual std::optional<MsgID> typeID() const { return std::nullopt; }
    virtual std::optional<MsgID> channelID() const { return std::nullopt; }
    virtual std::optional<MsgID> clusterID() const { return std::nullopt; }
    virtual std::optional<MsgID> labelID() const { return std::nullopt; }
    virtual std::optional<MsgID> senderID() const { return std::nullopt; }
    virtual std::optional<MsgID> receiverID() const { return std::nullopt; }

    // The six IDs and the four broadcast answers of one moment, as the
    // queries above give them; none while invalid. Read once by a dispatch.
    struct Snapshot {
        std::optional<MsgID> t, ch, c, l, s, r;
        bool bBc = false, bGlobalBc = false, bFwBc = false, bXTaskBc = false, bInternal = false;
    };
    [[nodiscard]] virtual std::optional<Snapshot> _Snapshot() const;

    [[nodiscard]] virtual std::shared_ptr<IFwMesgHeader> Clone() const { return nullptr; }

protected:
    // Whether an ID is the framework's don't-care member of its kind or the
    // front end's DontCare.
    static bool IsDontCareClusterID(const std::optional<MsgID>& v_);
    static bool IsDontCareLabelID(const std::optional<MsgID>& v_);
    // Whether a channel ID is the intra-task channel.
    static bool IsIntraTaskChannelID(const MsgID& ch_);

    std::optional<std::string> _ToString() const override { return std::nullopt; }
    void _CleanUp() override {}
};

// Neutral answers: false, none, null; AttachPayload changes nothing.
class IFwMesg : public AbsSlotsObject {
public:
    using PayloadPtr = std::shared_ptr<tavrinrte::api::IPayload>;

    IFwMesg() = default;
    ~IFwMesg() override;

    virtual bool isValid() const { return false; }
    // False while invalid; else the header's answer of the same kind.
    virtual bool isTavMsg() const;
    virtual bool isFwMsg() const;
    bool isInternalMsg() const;
    bool isBroadcastMsg() const;

    virtual std::optional<std::int64_t> uniqueID() const { return std::nullopt; }
    virtual std::shared_ptr<IFwMesgHeader> header() const { return nullptr; }
    virtual PayloadPtr payload() const { return nullptr; }
    // The payload attached before the call (null for none); null detaches.
    virtual PayloadPtr AttachPayload(PayloadPtr /*payld_*/) { return nullptr; }
    [[nodiscard]] virtual std::shared_ptr<IFwMesg> Clone() const { return nullptr; }

protected:
    std::optional<std::string> _ToString() const override { return std::nullopt; }
    void _CleanUp() override {}
};

}  // namespace trte
