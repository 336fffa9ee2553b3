#pragma once

// The header of the messages that application tasks send: built from the
// application's IDs (the front end's predefined IDs translated to the
// framework's), it wraps one framework header and answers from it. Built on
// the sending task's thread; any thread may query it, also while its owner
// cleans it up (the wrapped header is kept to the end and marked live until
// the clean-up). It holds the framework header in its own allocation, which
// is a message's when the message holds the header.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "trte/rfw/fwssys/fwmsg/msg/fwmesghdr.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"

namespace trte {

class XMsgHeaderImpl final : public IFwMesgHeader {
    struct Key {};

public:
    explicit XMsgHeaderImpl(Key) : fh_(FwMesgHeader::Key{}) {}
    ~XMsgHeaderImpl() override;

    // A new valid header, or null. Refused by code: no sender (VFE_00515); a
    // framework member as cluster, label or receiver (VFE_00516); a
    // predefined receiver above Broadcast (VFE_00517). DontCare becomes the
    // framework's don't-care member, Broadcast the application-task broadcast
    // peer; the framework header then judges the IDs and reports itself
    // (cur_ as there: the calling thread's task identity as just found).
    [[nodiscard]] static std::shared_ptr<XMsgHeaderImpl> Create(const MsgID& clusterID_, const MsgID& labelID_,
                                                                const MsgID& receiverID_,
                                                                const std::optional<MsgID>& senderID_,
                                                                bool bInternal_ = false,
                                                                const CurTaskIdentityFinding* cur_ = nullptr);
    // A copy of cloneBy_ with its own framework header (its rules run
    // again), or null without a report: no valid API header, or a failed copy.
    [[nodiscard]] static std::shared_ptr<XMsgHeaderImpl> CreateCopy(const IFwMesgHeader* cloneBy_);

    // Any thread, as every query below.
    bool isValid() const override;
    bool isTavMsgHeader() const override { return true; }
    bool isFwMsgHeader() const override { return false; }
    bool isInternalMsg() const override;
    bool isBroadcastMsg() const override;
    bool isGlobalBroadcastMsg() const override;
    bool isFwBroadcastMsg() const override;
    bool isXTaskBroadcastMsg() const override;
    std::optional<MsgID> typeID() const override;
    std::optional<MsgID> channelID() const override;
    // DontCare of the front end when the wrapped header's cluster is don't-care.
    std::optional<MsgID> clusterID() const override;
    // DontCare of the front end when the wrapped header's label is don't-care.
    std::optional<MsgID> labelID() const override;
    std::optional<MsgID> senderID() const override;
    std::optional<MsgID> receiverID() const override;
    // One read of the wrapped header, cluster and label as above.
    [[nodiscard]] std::optional<Snapshot> _Snapshot() const override;
    // The values of the four IDs as clusterID(), labelID(), senderID() and
    // receiverID() answer them, and the internal and broadcast answers: the
    // snapshot's, read without its copies. None while invalid.
    struct IdValues {
        std::int64_t c, l, s, r;
        bool bInternal, bGlobalBc, bXTaskBc;
    };
    [[nodiscard]] std::optional<IdValues> _IdValues() const;
    // The wrapped framework header, or null. It shares this header's allocation.
    std::shared_ptr<FwMesgHeader> fwHeader() const;
    // The wrapped framework header, or null, as fwHeader() answers, borrowed:
    // it lives while the caller holds a share of this header.
    [[nodiscard]] const FwMesgHeader* _fwHeaderRef() const { return Live_() && !blk_.expired() ? &fh_ : nullptr; }
    // isValid() for a caller that holds fwHeader() as fw_: a header wraps one
    // framework header from its creation to its clean-up.
    [[nodiscard]] bool _isValidWrapping(const FwMesgHeader& fw_) const { return Live_() && fw_.isValid(); }

    [[nodiscard]] std::shared_ptr<IFwMesgHeader> Clone() const override { return CreateCopy(this); }
    // A header of its own with this one's field values, built without the
    // rules (as the restore of the serialised form); null while invalid.
    [[nodiscard]] std::shared_ptr<XMsgHeaderImpl> _Copy() const;

    // Both valid API headers whose framework headers are equal.
    bool operator==(const IFwMesgHeader& other_) const;
    bool operator==(const XMsgHeaderImpl& other_) const { return *this == static_cast<const IFwMesgHeader&>(other_); }
    // The wrapped framework header's hash, so equal headers hash alike.
    // Throws std::invalid_argument for an invalid header.
    std::size_t Hash() const;

    using IFwMesgHeader::ToString;
    // The five-value text alone (bValuesOnly_) or framed; empty when invalid.
    std::string ToString(bool bValuesOnly_) const { return _ToString(bValuesOnly_).value_or(std::string()); }

    // Explicit serialised form; FromValue checks every field and builds a
    // header without running any rule (null for a damaged or foreign form).
    [[nodiscard]] Value _ToValue() const;
    [[nodiscard]] static std::shared_ptr<XMsgHeaderImpl> _FromValue(const Value& v_);

protected:
    std::optional<std::string> _ToString() const override { return _ToString(false); }
    std::optional<std::string> _ToString(bool bValuesOnly_) const;
    // Cleans the wrapped framework header up.
    void _CleanUp() override;

private:
    // Builds headers inside its own allocation.
    friend class XMessageImpl;

    // A header in an allocation of its own, not yet wrapping.
    static std::shared_ptr<XMsgHeaderImpl> New_();
    // Create, CreateCopy and _Copy into x_, a header not yet wrapping whose
    // allocation is set: true once it wraps; false after the refusal (and
    // its reports, as there), x_ cleaned up.
    static bool Build_(XMsgHeaderImpl& x_, const MsgID& clusterID_, const MsgID& labelID_, const MsgID& receiverID_,
                       const std::optional<MsgID>& senderID_, bool bInternal_, const CurTaskIdentityFinding* cur_);
    bool CloneInto_(XMsgHeaderImpl& x_) const;
    bool CopyInto_(XMsgHeaderImpl& x_) const;
    // x_ filled by fill_ from this header's framework header, then wrapped;
    // false (x_ cleaned up) while this header is invalid or fill_ refuses.
    bool Into_(XMsgHeaderImpl& x_, bool (FwMesgHeader::*fill_)(FwMesgHeader&) const) const;
    // The framework header's fields of a serialised form, none for a damaged or foreign one.
    static std::optional<FwMesgHeader::Fields> FieldsFromValue_(const Value& v_);

    // The wrapped header while it is valid; it lives as long as this header.
    const FwMesgHeader* ValidRef_() const;
    bool Live_() const { return bLive_.load(std::memory_order_acquire); }
    // Creating thread, before the header is handed out: fh_ is filled and blk_ set.
    void Wrap_() { bLive_.store(true, std::memory_order_release); }
    // Fills fh_ with f_ and wraps it (a serialised form's restore).
    void WrapFields_(FwMesgHeader::Fields f_) {
        fh_.Fill_(std::move(f_));
        Wrap_();
    }

    // Kept to the header's end; it counts as wrapped only while bLive_ (from
    // Wrap_ to the clean-up). Mutable: handed out by fwHeader().
    mutable FwMesgHeader fh_;
    std::atomic<bool> bLive_{false};
    // The allocation holding this header, set before it is handed out; fwHeader() shares it.
    std::weak_ptr<const void> blk_;
};

}  // namespace trte

template <>
struct std::hash<trte::XMsgHeaderImpl> {
    // Throws std::invalid_argument for an invalid header.
    std::size_t operator()(const trte::XMsgHeaderImpl& h_) const { return h_.Hash(); }
};
