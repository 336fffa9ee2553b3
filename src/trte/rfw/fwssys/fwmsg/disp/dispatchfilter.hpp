#pragma once

// The dispatch filter: six message IDs and a default-filter flag naming the
// messages a dispatch agent wants; a value with equality and hash, a key of
// the dispatch registry. Built on one thread; any thread may read it, also
// while its owner cleans it up (the fields are one snapshot in a shared slot).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"

namespace trte {

// The verdict of a filter's validation.
enum class EDFCtorErrID : std::int8_t {
    eNone = 0,
    eBadMsgType,
    eBadMsgChannel,
    eInvalidParams,
    eBadInternalMsgFilter,
    eBadDefaultDispatchFilter,
    eCodingMismatchBroadcastDispatchFilter,
};

namespace dferr {
using E = EDFCtorErrID;
constexpr bool isError(E e_) noexcept { return e_ != E::eNone; }
constexpr bool isInvalidParams(E e_) noexcept { return e_ == E::eInvalidParams; }
constexpr bool isBadMsgType(E e_) noexcept { return e_ == E::eBadMsgType; }
constexpr bool isBadMsgChannel(E e_) noexcept { return e_ == E::eBadMsgChannel; }
constexpr bool isBadInternalMsgFilter(E e_) noexcept { return e_ == E::eBadInternalMsgFilter; }
constexpr bool isBadDefaultDispatchFilter(E e_) noexcept { return e_ == E::eBadDefaultDispatchFilter; }
constexpr bool isCodingMismatchBroadcastDispatchFilter(E e_) noexcept {
    return e_ == E::eCodingMismatchBroadcastDispatchFilter;
}
}  // namespace dferr

// Arguments of the factories; an absent ID takes its default (type
// eTIntraProcess, channel eChInterTask, the don't-care cluster, label,
// sender and receiver).
struct DispatchFilterArgs {
    std::optional<MsgID> typeID_ = std::nullopt;
    std::optional<MsgID> channelID_ = std::nullopt;
    std::optional<MsgID> clusterID_ = std::nullopt;
    std::optional<MsgID> labelID_ = std::nullopt;
    std::optional<MsgID> senderID_ = std::nullopt;
    std::optional<MsgID> receiverID_ = std::nullopt;
};

namespace dispatchfilter {
// Any thread. Where the filters read whether negative dispatch filters are
// enabled (tests install a switch); an empty function restores the subsystem share.
void SetNegativeFiltersSwitch(std::function<bool()> sw_);
}  // namespace dispatchfilter

class DispatchFilter : public AbsSlotsObject {
public:
    // Messaging disabled: invalid, no report, not cleaned up. A refused
    // filter is cleaned up and reported; the fatal log of a bad type,
    // channel or internal filter may throw the log manager's exception.
    DispatchFilter(const MsgID& typeID_, const MsgID& channelID_, const MsgID& clusterID_, const MsgID& labelID_,
                   const MsgID& senderID_, const MsgID& receiverID_, bool bDefaultFilter_ = false);
    DispatchFilter(const DispatchFilter&) = delete;
    DispatchFilter& operator=(const DispatchFilter&) = delete;
    ~DispatchFilter() override;

    // A new valid filter, or null (messaging disabled, or refused and reported).
    [[nodiscard]] static std::shared_ptr<DispatchFilter> CreateDispatchFilter(const DispatchFilterArgs& args_ = {});
    // The same with the default flag set.
    [[nodiscard]] static std::shared_ptr<DispatchFilter> _CreateDefaultDispatchFilter(
        const DispatchFilterArgs& args_ = {});

    // Both valid with equal fields (IDs by value). An invalid filter equals nothing, itself included.
    bool operator==(const DispatchFilter& other_) const;
    // Wrapping sum of the seven field hashes. Throws std::invalid_argument for an invalid filter.
    std::size_t Hash() const;

    // Any thread, as every query below; false or none on an invalid filter.
    bool isValid() const { return bOn_.load(std::memory_order_acquire); }
    bool isDefaultDispatchFilter() const;
    bool isDontCareType() const;
    bool isDontCareChanel() const;
    bool isDontCareCluster() const;
    bool isDontCareLabel() const;
    bool isDontCareSender() const;
    bool isDontCareReceiver() const;
    bool isInternalMessageFilter() const;
    bool isExternalMessageFilter() const;
    bool isCustomMessageFilter() const;
    bool isBroadcastFilter() const;
    bool isGlobalBroadcastFilter() const;
    bool isFwBroadcastFilter() const;
    bool isXTaskBroadcastFilter() const;
    std::optional<MsgID> typeID() const;
    std::optional<MsgID> channelID() const;
    std::optional<MsgID> clusterID() const;
    std::optional<MsgID> labelID() const;
    std::optional<MsgID> senderID() const;
    std::optional<MsgID> receiverID() const;

    // A new filter from the six IDs without the default flag, or null.
    [[nodiscard]] std::shared_ptr<DispatchFilter> Clone() const;

    // A message's six IDs, read once to be matched against many filters;
    // borrowed from the caller's read for the matching.
    struct MsgIDs {
        const std::optional<MsgID>& t;
        const std::optional<MsgID>& ch;
        const std::optional<MsgID>& c;
        const std::optional<MsgID>& l;
        const std::optional<MsgID>& s;
        const std::optional<MsgID>& r;
    };
    // One read of the fields against ids_: whether the filter is valid, every
    // ID but the receiver matches (a don't-care field matches any, an absent
    // ID none), the receiver matches, and the default flag.
    struct Match {
        bool bValid = false, bButReceiver = false, bReceiver = false, bDefault = false;
    };
    [[nodiscard]] Match _Match(const MsgIDs& ids_) const;
    // One read of the receiver: whether the filter is valid, takes any
    // receiver (don't-care), else the receiver's value (what _Match compares).
    // The IDs never change once made; only the validity ends at a clean-up.
    struct ReceiverKey {
        bool bValid = false, bAny = false;
        std::int64_t value = 0;
    };
    [[nodiscard]] ReceiverKey _ReceiverKey() const;

    using AbsSlotsObject::ToString;
    // The four-value text alone (bValuesOnly_) or framed.
    std::string ToString(bool bValuesOnly_) const { return _ToString(bValuesOnly_); }

protected:
    std::optional<std::string> _ToString() const override { return _ToString(false); }
    std::string _ToString(bool bValuesOnly_) const;
    void _CleanUp() override;

private:
    struct Fields {
        MsgID t, ch, c, l, s, r;
        bool bD;
        // Which of t, ch, c, l, s, r are don't-care, as _Match reads them;
        // set with the IDs by the constructor.
        bool dT = false, dCh = false, dC = false, dL = false, dS = false, dR = false;
    };
    static EDFCtorErrID Validate_(const Fields& f_);
    static void ReportRejection_(EDFCtorErrID e_, const Fields& f_);
    static std::shared_ptr<DispatchFilter> Make_(const DispatchFilterArgs& args_, bool bDefault_);
    // The fields while valid, without a lock: they are set by the
    // constructor only and kept to the end of the object, so a query begun
    // before a clean-up still reads them. Null once cleaned up.
    const Fields* Load_() const { return isValid() ? fx_.get() : nullptr; }

    std::unique_ptr<const Fields> fx_;  // a valid filter's fields; written by the constructor only
    std::atomic<bool> bOn_{false};       // fx_ set and not cleaned up
};

}  // namespace trte

template <>
struct std::hash<trte::DispatchFilter> {
    // Throws std::invalid_argument for an invalid filter.
    std::size_t operator()(const trte::DispatchFilter& f_) const { return f_.Hash(); }
};
