#pragma once

// Message identifiers: the five ID enumerations (type, channel, cluster,
// label, peer) with their predicates, the tagged ID value MsgID that every
// ID place holds, the ID checks (SubsysMsgUtil) and the message cluster.
// Enumerations, MsgID and the checks are constant or stateless: any thread.
// A message cluster takes no lock: its holder serialises calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavrinrte/api/cdefs.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

// ---------------------------------------------------------------------------
// ID enumerations: fixed negative values, one block of a hundred per kind
// ---------------------------------------------------------------------------

enum class EMessageType : std::int16_t {
    eTDontCare = -100,
    eTIntraProcess = -101,
    eTIncoming = -102,
    eTOutgoing = -103,
};

enum class EMessageChannel : std::int16_t {
    eChDontCare = -200,
    eChIntraTask = -201,
    eChInterTask = -202,
    eChInterProcess = -203,
    eChInterCPU = -204,
    eChNetwork = -205,
    eChCustom = -206,
};

enum class EMessageCluster : std::int16_t {
    eCDontCare = -300,
    eCFrameworkActivity = -301,
};

enum class EMessageLabel : std::int16_t {
    eLDontCare = -400,
    eLTmrMgrBackLogAddTimer = -401,
    eLTmrMgrBackLogRemoveTimer = -402,
};

enum class EMessagePeer : std::int16_t {
    ePDontCare = -500,
    ePGlobalBroadcast = -501,
    ePFwBroadcast = -502,
    ePXTaskBroadcast = -503,
    ePFwRoot = -504,
    ePTmrMgr = -505,
};

template <>
struct FwEnumTraits<EMessageType> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EMessageType, eTDontCare), TRTE_FWENUM_MEMBER(EMessageType, eTIntraProcess),
        TRTE_FWENUM_MEMBER(EMessageType, eTIncoming), TRTE_FWENUM_MEMBER(EMessageType, eTOutgoing)};
};
template <>
struct FwEnumTraits<EMessageChannel> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EMessageChannel, eChDontCare),  TRTE_FWENUM_MEMBER(EMessageChannel, eChIntraTask),
        TRTE_FWENUM_MEMBER(EMessageChannel, eChInterTask), TRTE_FWENUM_MEMBER(EMessageChannel, eChInterProcess),
        TRTE_FWENUM_MEMBER(EMessageChannel, eChInterCPU),  TRTE_FWENUM_MEMBER(EMessageChannel, eChNetwork),
        TRTE_FWENUM_MEMBER(EMessageChannel, eChCustom)};
};
template <>
struct FwEnumTraits<EMessageCluster> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(EMessageCluster, eCDontCare),
                                            TRTE_FWENUM_MEMBER(EMessageCluster, eCFrameworkActivity)};
};
template <>
struct FwEnumTraits<EMessageLabel> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(EMessageLabel, eLDontCare),
                                            TRTE_FWENUM_MEMBER(EMessageLabel, eLTmrMgrBackLogAddTimer),
                                            TRTE_FWENUM_MEMBER(EMessageLabel, eLTmrMgrBackLogRemoveTimer)};
};
template <>
struct FwEnumTraits<EMessagePeer> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EMessagePeer, ePDontCare),    TRTE_FWENUM_MEMBER(EMessagePeer, ePGlobalBroadcast),
        TRTE_FWENUM_MEMBER(EMessagePeer, ePFwBroadcast), TRTE_FWENUM_MEMBER(EMessagePeer, ePXTaskBroadcast),
        TRTE_FWENUM_MEMBER(EMessagePeer, ePFwRoot),      TRTE_FWENUM_MEMBER(EMessagePeer, ePTmrMgr)};
};
static_assert(fwenum::HasUniqueValues<EMessageType>());
static_assert(fwenum::HasUniqueValues<EMessageChannel>());
static_assert(fwenum::HasUniqueValues<EMessageCluster>());
static_assert(fwenum::HasUniqueValues<EMessageLabel>());
static_assert(fwenum::HasUniqueValues<EMessagePeer>());

constexpr bool isTDontCare(EMessageType e_) noexcept { return e_ == EMessageType::eTDontCare; }
constexpr bool isTIntraProcess(EMessageType e_) noexcept { return e_ == EMessageType::eTIntraProcess; }
constexpr bool isTIncoming(EMessageType e_) noexcept { return e_ == EMessageType::eTIncoming; }
constexpr bool isTOutgoing(EMessageType e_) noexcept { return e_ == EMessageType::eTOutgoing; }

constexpr bool isChDontCare(EMessageChannel e_) noexcept { return e_ == EMessageChannel::eChDontCare; }
constexpr bool isChIntraTask(EMessageChannel e_) noexcept { return e_ == EMessageChannel::eChIntraTask; }
constexpr bool isChInterTask(EMessageChannel e_) noexcept { return e_ == EMessageChannel::eChInterTask; }
constexpr bool isChInterProcess(EMessageChannel e_) noexcept { return e_ == EMessageChannel::eChInterProcess; }
constexpr bool isChInterCPU(EMessageChannel e_) noexcept { return e_ == EMessageChannel::eChInterCPU; }
constexpr bool isChNetwork(EMessageChannel e_) noexcept { return e_ == EMessageChannel::eChNetwork; }
constexpr bool isChCustom(EMessageChannel e_) noexcept { return e_ == EMessageChannel::eChCustom; }

constexpr bool isCDontCare(EMessageCluster e_) noexcept { return e_ == EMessageCluster::eCDontCare; }
constexpr bool isCFrameworkActivity(EMessageCluster e_) noexcept { return e_ == EMessageCluster::eCFrameworkActivity; }

constexpr bool isLDontCare(EMessageLabel e_) noexcept { return e_ == EMessageLabel::eLDontCare; }
constexpr bool isLTmrMgrBackLogAddTimer(EMessageLabel e_) noexcept {
    return e_ == EMessageLabel::eLTmrMgrBackLogAddTimer;
}
constexpr bool isLTmrMgrBackLogRemoveTimer(EMessageLabel e_) noexcept {
    return e_ == EMessageLabel::eLTmrMgrBackLogRemoveTimer;
}

constexpr bool isPDontCare(EMessagePeer e_) noexcept { return e_ == EMessagePeer::ePDontCare; }
// The three broadcast peers: a range test over their consecutive values.
constexpr bool isPBroadcast(EMessagePeer e_) noexcept {
    const auto v = fwenum::ToInt(e_);
    return v <= fwenum::ToInt(EMessagePeer::ePGlobalBroadcast) && v >= fwenum::ToInt(EMessagePeer::ePXTaskBroadcast);
}
constexpr bool isPGlobalBroadcast(EMessagePeer e_) noexcept { return e_ == EMessagePeer::ePGlobalBroadcast; }
constexpr bool isPFwBroadcast(EMessagePeer e_) noexcept { return e_ == EMessagePeer::ePFwBroadcast; }
constexpr bool isPXTaskBroadcast(EMessagePeer e_) noexcept { return e_ == EMessagePeer::ePXTaskBroadcast; }
constexpr bool isPFwRoot(EMessagePeer e_) noexcept { return e_ == EMessagePeer::ePFwRoot; }
constexpr bool isPTimerManager(EMessagePeer e_) noexcept { return e_ == EMessagePeer::ePTmrMgr; }

// ---------------------------------------------------------------------------
// MsgID
// ---------------------------------------------------------------------------

// What an ID value is: a member of one of the five ID enumerations, a member
// of an application's integer enumeration, a member of the front end's
// predefined IDs, or a plain integer.
enum class EMsgIDKind : std::uint8_t {
    eType = 0,
    eChannel,
    eCluster,
    eLabel,
    ePeer,
    eAppEnum,
    eXPredefined,
    eInt,
};

template <>
struct FwEnumTraits<EMsgIDKind> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EMsgIDKind, eType),        TRTE_FWENUM_MEMBER(EMsgIDKind, eChannel),
        TRTE_FWENUM_MEMBER(EMsgIDKind, eCluster),     TRTE_FWENUM_MEMBER(EMsgIDKind, eLabel),
        TRTE_FWENUM_MEMBER(EMsgIDKind, ePeer),        TRTE_FWENUM_MEMBER(EMsgIDKind, eAppEnum),
        TRTE_FWENUM_MEMBER(EMsgIDKind, eXPredefined), TRTE_FWENUM_MEMBER(EMsgIDKind, eInt)};
};
static_assert(fwenum::HasUniqueValues<EMsgIDKind>());

namespace msgdefs_detail {
template <class E>
struct MsgEnumKind {};
template <>
struct MsgEnumKind<EMessageType> : std::integral_constant<EMsgIDKind, EMsgIDKind::eType> {};
template <>
struct MsgEnumKind<EMessageChannel> : std::integral_constant<EMsgIDKind, EMsgIDKind::eChannel> {};
template <>
struct MsgEnumKind<EMessageCluster> : std::integral_constant<EMsgIDKind, EMsgIDKind::eCluster> {};
template <>
struct MsgEnumKind<EMessageLabel> : std::integral_constant<EMsgIDKind, EMsgIDKind::eLabel> {};
template <>
struct MsgEnumKind<EMessagePeer> : std::integral_constant<EMsgIDKind, EMsgIDKind::ePeer> {};
template <>
struct MsgEnumKind<tavrinrte::api::EXmsgPredefinedID> : std::integral_constant<EMsgIDKind, EMsgIDKind::eXPredefined> {};

template <class E>
concept MsgEnum = requires {
    MsgEnumKind<E>::value;
};
}  // namespace msgdefs_detail

// Member name of the front end's predefined ID, or none.
std::optional<std::string_view> XPredefinedName(std::int64_t value_);

// The value of one message-ID place. Equality and hash go by the value alone
// (eCDontCare equals MsgID(-300)); the kind decides the checks, the
// don't-care tests and the text form. A plain value; any thread.
class MsgID {
public:
    // A member of one of the five ID enumerations or of the front end's predefined IDs.
    template <msgdefs_detail::MsgEnum E>
    constexpr MsgID(E e_) noexcept  // NOLINT: implicit on purpose
        : val_(fwenum::ToInt(e_)), kind_(msgdefs_detail::MsgEnumKind<E>::value) {}
    // A plain integer; booleans count as 0 and 1. Throws std::out_of_range
    // for an unsigned value beyond the 64-bit signed range.
    template <std::integral T>
    MsgID(T v_)  // NOLINT: implicit on purpose
        : val_(ToInt64_(v_)), kind_(EMsgIDKind::eInt) {}
    // A member of an application's integer enumeration registered with FwEnumTraits.
    template <FwIntEnumeration E>
    requires(!msgdefs_detail::MsgEnum<E>) MsgID(E e_)  // NOLINT: implicit on purpose
        : MsgID(EMsgIDKind::eAppEnum, fwenum::ToInt(e_), fwenum::Name(e_).value_or(std::string_view())) {}

    // A member of an application's integer enumeration, by name and value.
    [[nodiscard]] static MsgID AppMember(std::string name_, std::int64_t value_);

    EMsgIDKind kind() const noexcept { return kind_; }
    std::int64_t value() const noexcept { return val_; }
    // Every kind but a plain integer.
    bool isEnumMember() const noexcept { return kind_ != EMsgIDKind::eInt; }
    // Member name for the enumeration kinds; none for a plain integer.
    std::optional<std::string> name() const;

    // The member when the ID is one of E.
    template <msgdefs_detail::MsgEnum E>
    std::optional<E> As() const noexcept {
        if (kind_ != msgdefs_detail::MsgEnumKind<E>::value) return std::nullopt;
        return static_cast<E>(val_);
    }
    template <msgdefs_detail::MsgEnum E>
    bool Is() const noexcept {
        return kind_ == msgdefs_detail::MsgEnumKind<E>::value;
    }

    friend bool operator==(const MsgID& a_, const MsgID& b_) noexcept { return a_.val_ == b_.val_; }

    // Explicit serialised form: {"k": kind name, "v": value[, "n": name]}.
    [[nodiscard]] Value ToValue() const;
    // None for a form that is not one ToValue gives: unknown kind, a value
    // that is no member of its enumeration, a missing or mistyped field.
    [[nodiscard]] static std::optional<MsgID> FromValue(const Value& v_);

private:
    MsgID(EMsgIDKind k_, std::int64_t v_, std::string_view n_) noexcept
        : val_(v_), nd_(n_.data()), nl_(static_cast<std::uint32_t>(n_.size())), kind_(k_) {}
    std::string_view Name_() const noexcept { return nd_ != nullptr ? std::string_view(nd_, nl_) : std::string_view(); }
    template <std::integral T>
    static std::int64_t ToInt64_(T v_) {
        if constexpr (std::is_same_v<T, bool>) {
            return v_ ? 1 : 0;
        } else {
            if (!std::in_range<std::int64_t>(v_)) throw std::out_of_range("message ID beyond the 64-bit range");
            return static_cast<std::int64_t>(v_);
        }
    }
    // A name kept to the process's end, one copy per distinct text.
    static std::string_view KeptName_(std::string_view n_);

    std::int64_t val_;
    // Name of an application member (a member name, never 4 GiB long): a
    // member table's or a kept one, so an ID copies as plain data. Null for none.
    const char* nd_ = nullptr;
    std::uint32_t nl_ = 0;
    EMsgIDKind kind_;
};

// Copied as plain data on every message's way; six in every header.
static_assert(std::is_trivially_copyable_v<MsgID>);
static_assert(sizeof(MsgID) <= 24);

using MsgIDList = std::vector<MsgID>;

// ---------------------------------------------------------------------------
// ID checks
// ---------------------------------------------------------------------------

// Whether a value may stand as cluster, label, sender or receiver, and the
// text of an ID. A failing cluster, label or peer check writes one user-error
// log (UE_00137, UE_00138, UE_00139) and answers false; nothing raises.
// Stateless; any thread.
class SubsysMsgUtil {
public:
    SubsysMsgUtil() = delete;

    static bool IsValidClusterID(const MsgID& anID_, bool bAllowAsList_ = false);
    static bool IsValidClusterID(const MsgIDList& anID_, bool bAllowAsList_ = false);
    // grpIDCalledFor_ only enters the failure text.
    static bool IsValidLabelID(const MsgID& anID_, bool bAllowAsList_ = false,
                               const std::optional<MsgID>& grpIDCalledFor_ = std::nullopt);
    static bool IsValidLabelID(const MsgIDList& anID_, bool bAllowAsList_ = false,
                               const std::optional<MsgID>& grpIDCalledFor_ = std::nullopt);
    static bool IsValidPeerID(const MsgID& anID_, bool bAllowAsList_ = false, bool bSender_ = false);
    static bool IsValidPeerID(const MsgIDList& anID_, bool bAllowAsList_ = false, bool bSender_ = false);
    // No log. Peers are valid (broadcast peers not as sender); other values
    // are valid core or application task IDs.
    static bool IsValidTaskID(const MsgID& anID_, bool bSender_ = false);

    // Member name, decimal digits, or "None".
    static std::string StringizeID(const std::optional<MsgID>& someID_);
    // "[v1, v2]" of the values.
    static std::string StringizeID(const MsgIDList& someID_);

private:
    static bool IsValidCL_(const MsgID& v_, EMsgIDKind ownKind_, std::int64_t min_);
};

// ---------------------------------------------------------------------------
// Message cluster
// ---------------------------------------------------------------------------

// One cluster ID with the labels that belong to it. A list given to the
// constructor is the cluster's own list: later additions and the emptying at
// clean-up show to every holder of it. Takes no lock: the holder of the
// clusters serialises every call, clean-up included.
class MessageCluster : public AbsSlotsObject {
public:
    using LabelList = MsgIDList;

    // Without labels: invalid (VFE_00556).
    explicit MessageCluster(const MsgID& clrID_);
    MessageCluster(const MsgID& clrID_, const MsgID& lblID_);
    // A null list counts as no labels.
    MessageCluster(const MsgID& clrID_, std::shared_ptr<LabelList> lblID_);
    ~MessageCluster() override;

    bool isValid() const { return c_.has_value(); }
    const std::optional<MsgID>& clusterID() const { return c_; }
    std::string clusterName() const { return SubsysMsgUtil::StringizeID(c_); }
    // The label list itself, or null.
    const std::shared_ptr<LabelList>& labels() const { return al_; }

    bool IsMember(const MsgID& lblID_) const;
    // True when every label is present; an empty list fails the label check.
    bool IsMember(const LabelList& lblID_) const;
    bool UpdateCluster(const MsgID& lblID_);
    // A refused element ends the update; the labels before it stay added.
    bool UpdateCluster(const LabelList& lblID_);

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    bool Contains_(const MsgID& lbl_) const;
    void Init_(const MsgID& clrID_, std::shared_ptr<LabelList> lbls_, bool bNoLabels_, bool bSingle_);

    std::optional<MsgID> c_;         // cluster ID; none while invalid
    std::shared_ptr<LabelList> al_;  // labels; null while invalid
};

}  // namespace trte

template <>
struct std::hash<trte::MsgID> {
    std::size_t operator()(const trte::MsgID& id_) const noexcept { return std::hash<std::int64_t>{}(id_.value()); }
};
