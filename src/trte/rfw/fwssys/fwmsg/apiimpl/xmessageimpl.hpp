#pragma once

// The message that application tasks send: an API header, the unique number
// its creator drew and at most one payload of the public payload interface.
// It reports nothing. One task uses a message at a time; its validity,
// number, header and payload handle may be read on other threads, also during
// its clean-up (a live flag and a payload slot with a lock of its own); the
// payload's contents are its user's to guard.
// A message built with its header holds the header in its own allocation.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgheaderimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/extqentry.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"

namespace trte {

class XMessageImpl final : public IFwMesg {
    struct Key {};

public:
    explicit XMessageImpl(Key) {}
    ~XMessageImpl() override;

    // A new valid message owning header_, or null when header_ is no valid
    // API header or payld_ is neither null nor a valid payload; a refused
    // header or payload stays the caller's. uid_ is stored as given.
    [[nodiscard]] static std::shared_ptr<XMessageImpl> Create(std::optional<std::int64_t> uid_,
                                                              std::shared_ptr<IFwMesgHeader> header_,
                                                              PayloadPtr payld_ = nullptr);
    // A new valid message with a header of its own, one allocation for both:
    // the header as XMsgHeaderImpl::Create builds it from the IDs (refused
    // and reported as there), then the number nextUID_ draws, only for a
    // valid header, and payld_. Null for a refused header, or silently for a
    // payld_ that is neither null nor valid; a refused payload stays the caller's.
    [[nodiscard]] static std::shared_ptr<XMessageImpl> CreateWithHeader(
        const MsgID& clusterID_, const MsgID& labelID_, const MsgID& receiverID_,
        const std::optional<MsgID>& senderID_, bool bInternal_, const CurTaskIdentityFinding* cur_,
        std::int64_t (*nextUID_)(), PayloadPtr payld_);

    // Any thread, as the queries below.
    bool isValid() const override;
    // Whether it is valid (its header is an API header); never a framework message.
    bool isTavMsg() const override { return isValid(); }
    bool isFwMsg() const override { return false; }
    std::optional<std::int64_t> uniqueID() const override;
    std::shared_ptr<IFwMesgHeader> header() const override;
    // The header header() would share, or null, borrowed: it lives while the
    // caller holds a share of this message.
    [[nodiscard]] const XMsgHeaderImpl* _headerRef() const { return Live_() ? h_ : nullptr; }
    PayloadPtr payload() const override { return p_.Get(); }

    // Owning task's thread. The payload attached before (the caller owns it
    // now), or null; null detaches. A payload that is not valid is refused
    // silently. An invalid message answers null.
    PayloadPtr AttachPayload(PayloadPtr payld_) override;

    // A message of its own with this one's number, header field values and
    // a copy of its payload (an API payload becomes a framework payload),
    // as the restore of its serialised form gives it: no rule runs and no
    // number is drawn. Null while invalid or cleaned up, or for a payload
    // without serialised form.
    [[nodiscard]] std::shared_ptr<IFwMesg> _Copy() const;
    // The message's dump for a receiver in this process: _Copy() after the
    // checks of the serialised form, whose failure (a payload without one, a
    // value the serialiser refuses) is reported as a failed serialisation
    // (UE_00111) and gives null.
    [[nodiscard]] std::shared_ptr<IFwMesg> _LocalDump() const;
    // Owning task's thread, for a message its maker gave up to the send (self_
    // is this message, no one else holds it, the maker does not touch it
    // again once it went on): self_ as its own dump, when its payload can
    // take the form a copy would carry, else what _LocalDump() answers. A
    // marshaled API payload's parameters move into a framework payload that
    // replaces it (after the checks of _LocalDump, reported as there: null):
    // taken over when no one else holds them, else copied and then emptied.
    // The API payload is left detached either way, as the clean-up leaves it.
    [[nodiscard]] std::shared_ptr<IFwMesg> _GivenUpDump(const std::shared_ptr<IFwMesg>& self_);

    // Delivering thread, for a dump_ that goes to one receiver's queue and
    // that no one else holds (the caller hands it to no other receiver): the
    // entry carried in the dump's own block, with the filter's callback cb_,
    // holding the dump (dump_ left null). Null, dump_ untouched, for a dump
    // that is no API message whose header lives in its block, or not valid.
    [[nodiscard]] static std::shared_ptr<ExtQueueEntry> _AsQueueEntry(std::shared_ptr<IFwMesg>& dump_,
                                                                      const std::shared_ptr<FwInvocable>& cb_);
    // A queue entry of _AsQueueEntry as such, else null; told by its type's descriptor.
    [[nodiscard]] static ExtQueueEntry* _QueueEntryOf(AOBase* e_) {
        return e_ != nullptr && &typeid(*e_) == &typeid(QueueEntry) ? static_cast<QueueEntry*>(e_) : nullptr;
    }
    // The dump back from an entry of _AsQueueEntry that no queue took.
    [[nodiscard]] static std::shared_ptr<IFwMesg> _FromQueueEntry(std::shared_ptr<AOBase> e_);

    // For tests: fn_ runs in each read of a held payload (with it) while the
    // read holds the message's payload slot; null removes it.
    static void _SetPayloadReadHookForTests(void (*fn_)(const tavrinrte::api::IPayload*));

    // Explicit serialised form of the whole message (class, cleaned-up flag,
    // header, number, payload). Only a framework payload can be carried:
    // throws std::invalid_argument for any other attached payload, which the
    // serialiser reports as a failed serialisation.
    [[nodiscard]] Value _ToValue() const;
    // A new message from that form, or null for a damaged or foreign one. No
    // rule runs and no number is drawn.
    [[nodiscard]] static std::shared_ptr<XMessageImpl> _FromValue(const Value& v_);

protected:
    std::optional<std::string> _ToString() const override;
    // Empties the container of a marshaled application payload, drops the
    // payload, cleans the header up and forgets the number.
    void _CleanUp() override;

private:
    // The message as its own queue entry: it delivers the message itself,
    // which it makes the receiver's as a rebuild of a dump would.
    class QueueEntry final : public ExtQueueEntry {
    public:
        explicit QueueEntry(XMessageImpl& msg_) : m_(msg_) {}
        QueueEntry(const QueueEntry&) = delete;
        QueueEntry& operator=(const QueueEntry&) = delete;
        std::shared_ptr<IFwMesg> _message(const std::shared_ptr<IDispMsgDeserializer>& disp_) override;
        std::optional<std::int64_t> _msgUID() const override { return m_.uniqueID(); }
        std::shared_ptr<FwInvocable> _callback() const override { return cb_; }

    protected:
        // As a back-log item's: a message made the receiver's (its payload's
        // container detached first when it travels serialised) is cleaned
        // up; one never made is only released.
        void _CleanUp() override;

    private:
        friend class XMessageImpl;
        XMessageImpl& m_;
        std::shared_ptr<FwInvocable> cb_;
        bool bMade_ = false;
    };

    // The payload handle: Get copies it out under the slot's own lock, Set
    // releases the old value after it (as SharedSlot does); an empty slot is
    // read without it. Readers of two messages never wait for each other.
    class PayloadSlot {
    public:
        PayloadSlot() = default;
        PayloadSlot(const PayloadSlot&) = delete;
        PayloadSlot& operator=(const PayloadSlot&) = delete;
        [[nodiscard]] PayloadPtr Get() const;
        [[nodiscard]] bool holds() const { return b_.load(std::memory_order_acquire); }
        // Answers the value held before.
        PayloadPtr Set(PayloadPtr p_new_);

    private:
        mutable HostMutex m_;  // leaf
        PayloadPtr p_ TRTE_GUARDED_BY(m_);
        std::atomic<bool> b_{false};
    };

    // _Copy() with the payload p_ held when it was read.
    [[nodiscard]] std::shared_ptr<IFwMesg> Copy_(const PayloadPtr& p_now_) const;

    // A message with a header of its own not yet built, neither wrapping.
    static std::shared_ptr<XMessageImpl> NewWithHeader_();
    // Cleans up a message never handed out and the header it holds.
    void Drop_();

    bool Live_() const { return bLive_.load(std::memory_order_acquire); }
    // Creating thread, before the message is handed out: wraps h_new_, or
    // with null the header it holds (once built).
    void Wrap_(std::shared_ptr<XMsgHeaderImpl> h_new_);

    // The header: hOwn_'s, or the one held in hIn_. Set once before the
    // message is handed out and kept to its end; it is the message's header
    // only while bLive_ (from Wrap_ to the clean-up).
    XMsgHeaderImpl* h_ = nullptr;
    std::shared_ptr<XMsgHeaderImpl> hOwn_;  // a header built apart
    std::optional<XMsgHeaderImpl> hIn_;     // a header of its own, sharing the message's allocation
    std::atomic<bool> bLive_{false};
    PayloadSlot p_;
    std::optional<std::int64_t> u_;  // fixed before the message is shared
    std::atomic<bool> bU_{false};    // u_ holds the number; cleared by the clean-up
    QueueEntry qe_{*this};
};

// For SerDes::SerializeObject.
void to_json(Value& v_, const XMessageImpl& msg_);

}  // namespace trte
