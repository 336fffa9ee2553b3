#pragma once

// The application's payload (XPayload over one message payload) and the views
// of a received API message and its header (XMessage, XMessageHeader). Any
// thread: the payload guards its reference with a small leaf mutex; a view
// holds its message (and header) for its life and answers from it while
// attached, without a lock, so a view kept past its delivery and read
// elsewhere answers as detached, never from freed objects.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tavrinrte/api/apiif.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

class FwMesgHeader;
class IFwMesg;
class IFwMesgHeader;
class MsgPayload;
class XMsgHeaderImpl;

class XPayload : public tavrinrte::api::IXPayload {
public:
    // Invalid while messaging is disabled (nothing reported). cont_ null: a new
    // empty container; an object is copied; anything else is refused by the
    // message payload (UE_00136) and leaves the payload invalid.
    explicit XPayload(const std::shared_ptr<Value>& cont_ = nullptr, bool bSkipSerDes_ = false);
    // As above, but an object is taken over as the container, not copied: for
    // a container no one else holds.
    struct AdoptTag {};
    XPayload(AdoptTag, std::shared_ptr<Value> cont_, bool bSkipSerDes_ = false);
    // A new valid payload over cont_, or null for one left invalid: a container
    // no one else holds is taken over, one its caller still holds is copied.
    [[nodiscard]] static std::shared_ptr<XPayload> Make(std::shared_ptr<Value> cont_, bool bSkipSerDes_);
    ~XPayload() override;
    XPayload(const XPayload&) = delete;
    XPayload& operator=(const XPayload&) = delete;

    // Any thread. An invalid payload answers false, 0, none or null.
    bool isValidPayload() const override;
    std::optional<bool> isMarshalingRequired() const override;
    bool isCustomMarshalingRequired() const override { return false; }
    std::int64_t numParameters() const override;
    bool IsIncludingParameter(const std::string& paramKey_) const override;
    std::optional<Value> GetParameter(const std::string& paramKey_) const override;
    std::shared_ptr<Value> payloadContainer() const override;
    bool SetParameter(const std::string& paramKey_, Value paramValue_) override;
    bool UpdatePayloadContainer(const Value& dictParams_, bool bShallowCopy_ = true) override;
    // The container, handed to the caller; the payload is invalid from then on.
    std::shared_ptr<Value> DetachContainer() override;
    // The message payload itself, container and all, handed to the caller, or
    // null; the payload is invalid from then on, as after DetachContainer.
    [[nodiscard]] std::shared_ptr<MsgPayload> _GiveUpMsgPayload();

private:
    void Init_(std::shared_ptr<Value> cont_, bool bCopy_, bool bSkipSerDes_);

    mutable HostMutex m_;  // leaf: the message payload takes no lock and calls nothing out here
    std::shared_ptr<MsgPayload> p_ TRTE_GUARDED_BY(m_);
};

class XMessageHeader : public tavrinrte::api::IMessageHeader {
public:
    // Attached to hh_ when it is a valid header, else invalid from the start.
    // The IDs are read once here: a valid header's IDs do not change.
    explicit XMessageHeader(std::shared_ptr<IFwMesgHeader> hh_);
    // The same over a header its caller keeps alive for the view's life (a
    // message view holding its message), without a share of it.
    struct BorrowTag {};
    XMessageHeader(BorrowTag, const IFwMesgHeader* hh_);

    // Any thread. Invalid once detached or once the header is no longer valid.
    bool isInternalMessage() const override;
    bool isBroadcastMessage() const override;
    std::optional<std::int64_t> msgLabel() const override;
    std::optional<std::int64_t> msgCluster() const override;
    std::optional<std::int64_t> msgSender() const override;
    std::optional<std::int64_t> msgReceiver() const override;
    std::string ToString() const override;

    // Any thread. Ends the view.
    void _Detach();
    // Attached to a header that is still valid. No lock: the header (and an
    // API header's framework header) is held for the view's life, by the view
    // or by its caller.
    [[nodiscard]] bool _isAttached() const;

private:
    struct Ids {
        std::optional<std::int64_t> l, c, s, r;
        bool bInternal = false, bBroadcast = false;
    };

    // The IDs and the header's references; true when the view can attach.
    bool Init_(const IFwMesgHeader* hh_);

    // Set in the constructor, read only from then on.
    std::shared_ptr<IFwMesgHeader> h_;  // the view's share; null when borrowed
    const IFwMesgHeader* hp_ = nullptr;  // the header, h_'s or the borrowed one
    const FwMesgHeader* fw_ = nullptr;  // an API header's framework header, borrowed: h_ holds it
    const XMsgHeaderImpl* xh_ = nullptr;  // h_ as an API header, else null
    Ids ids_;
    std::atomic<bool> bA_{false};
};

class XMessage : public tavrinrte::api::IMessage,
                 public IApiMsgView,
                 public std::enable_shared_from_this<XMessage> {
    struct InPlaceKey_ {
        explicit InPlaceKey_() = default;
    };

public:
    // Attached to xm_ when messaging is enabled and xm_ is valid, else invalid.
    explicit XMessage(std::shared_ptr<IFwMesg> xm_);
    // The same view with its header view inside it (one allocation); a share
    // of that header keeps the whole view.
    [[nodiscard]] static std::shared_ptr<XMessage> Make(std::shared_ptr<IFwMesg> xm_);
    XMessage(InPlaceKey_, std::shared_ptr<IFwMesg> xm_);

    // Any thread. A detached or invalid view answers none or null.
    std::optional<std::int64_t> msgUniqueID() const override;
    std::shared_ptr<tavrinrte::api::IMessageHeader> msgHeader() const override;
    // The header view msgHeader() would share, or null, borrowed: it lives
    // while the caller holds a share of this view.
    [[nodiscard]] const XMessageHeader* _headerView() const {
        return bA_.load(std::memory_order_acquire) ? hh_ : nullptr;
    }
    std::shared_ptr<tavrinrte::api::IPayload> msgPayload() const override;
    std::string ToString() const override;

    // Any thread. Ends the view and its header view; later calls do nothing.
    void _Detach() override;
    tavrinrte::api::IMessage* _apiMessage() override { return this; }

private:
    void Attach_(std::shared_ptr<IFwMesg> xm_, bool bInPlace_);

    // Set in the constructor, read only from then on; bA_ says whether they answer.
    std::shared_ptr<XMessageHeader> xhh_;  // a header view of its own, or null
    std::optional<XMessageHeader> ihh_;    // else the header view inside this object
    XMessageHeader* hh_ = nullptr;         // the one of the two in use
    std::shared_ptr<IFwMesg> xmsg_;
    std::atomic<bool> bA_{false};
};

}  // namespace trte
