#pragma once

// The framework message header: construction error IDs, the broadcast flag
// mask, and the header, built under ordered rules that consult the task
// manager and two messaging switches. A header is built by Create on the
// calling thread and afterwards only read until its clean-up; any thread may
// query it, also while another cleans it up (the fields are set once before
// it is handed out and count only until the clean-up). The rules take the task manager's locks inside the task
// manager.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"

namespace trte {

class ITMgrImpl;
struct CurTaskIdentityFinding;

// ---------------------------------------------------------------------------
// Construction error IDs
// ---------------------------------------------------------------------------

// The verdict of the construction rules; the failure texts show the value.
enum class EMsgHeaderCtorErrorID : std::int8_t {
    eNone = 0,
    eInvalidMsgID,
    eBadMsgType,
    eBadMsgChannel,
    eBroadcastAsSender,
    eDifferentPeersForInternalMsg,
    eFetchingTaskMngr,
    eFetchingCurTaskIdentity,
    eFetchingSenderTaskIdentity,
    eFetchingReceiverTaskIdentity,
    eMissingSpecificLabelForUnspecifiedReceiver,
    eSenderMissingExtQueueSupport,
    eSenderMissingIntQueueSupport,
    eReceiverMissingExtQueueSupport,
    eReceiverMissingForDirectAddressing,
};

namespace msghdrerr {
using E = EMsgHeaderCtorErrorID;
constexpr bool isError(E e_) noexcept { return e_ != E::eNone; }
// No task manager, or no identity of the calling task: refused without a log.
constexpr bool isIgnorableError(E e_) noexcept {
    return e_ == E::eFetchingTaskMngr || e_ == E::eFetchingCurTaskIdentity;
}
constexpr bool isInvalidMsgID(E e_) noexcept { return e_ == E::eInvalidMsgID; }
constexpr bool isBadMsgType(E e_) noexcept { return e_ == E::eBadMsgType; }
constexpr bool isBadMsgChannel(E e_) noexcept { return e_ == E::eBadMsgChannel; }
constexpr bool isBroadcastAsSender(E e_) noexcept { return e_ == E::eBroadcastAsSender; }
constexpr bool isDifferentPeersForInternalMsg(E e_) noexcept { return e_ == E::eDifferentPeersForInternalMsg; }
constexpr bool isFetchingTaskMngr(E e_) noexcept { return e_ == E::eFetchingTaskMngr; }
constexpr bool isFetchingCurTaskIdentity(E e_) noexcept { return e_ == E::eFetchingCurTaskIdentity; }
constexpr bool isFetchingSenderTaskIdentity(E e_) noexcept { return e_ == E::eFetchingSenderTaskIdentity; }
constexpr bool isFetchingReceiverTaskIdentity(E e_) noexcept { return e_ == E::eFetchingReceiverTaskIdentity; }
constexpr bool isMissingSpecificLabelForUnspecifiedReceiver(E e_) noexcept {
    return e_ == E::eMissingSpecificLabelForUnspecifiedReceiver;
}
constexpr bool isSenderMissingExtQueueSupport(E e_) noexcept { return e_ == E::eSenderMissingExtQueueSupport; }
constexpr bool isSenderMissingIntQueueSupport(E e_) noexcept { return e_ == E::eSenderMissingIntQueueSupport; }
constexpr bool isReceiverMissingExtQueueSupport(E e_) noexcept { return e_ == E::eReceiverMissingExtQueueSupport; }
constexpr bool isReceiverMissingForDirectAddressing(E e_) noexcept {
    return e_ == E::eReceiverMissingForDirectAddressing;
}
}  // namespace msghdrerr

// ---------------------------------------------------------------------------
// Broadcast flags
// ---------------------------------------------------------------------------

// The kind of broadcast receiver a header is addressed to (FwMesgHeader::EFwMsgFlag).
enum class EFwMsgFlag : std::uint8_t {
    ebfNone = 0,
    ebfGlobalBroadcast = 1,
    ebfFwBroadcast = 2,
    ebfXTaskBroadcast = 4,
};

template <>
struct FwEnumTraits<EFwMsgFlag> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntFlag;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EFwMsgFlag, ebfNone), TRTE_FWENUM_MEMBER(EFwMsgFlag, ebfGlobalBroadcast),
        TRTE_FWENUM_MEMBER(EFwMsgFlag, ebfFwBroadcast), TRTE_FWENUM_MEMBER(EFwMsgFlag, ebfXTaskBroadcast)};
};
static_assert(fwenum::HasUniqueValues<EFwMsgFlag>());

// The name without its first three characters ("GlobalBroadcast"); a
// combination joins its members' names with '|'. Throws
// std::invalid_argument for a value with an unnamed bit.
std::string compactName(EFwMsgFlag f_);

// The static operations of the flag type, through EBitMask. Pure; any thread.
namespace fwmsgflag {
// Any of the three broadcast bits, in a mask of any flag type.
template <BitFlagEnum M>
bool IsBroadcast(M eFwMsgBitMask_) {
    const std::initializer_list<EFwMsgFlag> bits = {EFwMsgFlag::ebfFwBroadcast, EFwMsgFlag::ebfXTaskBroadcast,
                                                    EFwMsgFlag::ebfGlobalBroadcast};
    return EBitMask::IsAnyEnumBitFlagSet(eFwMsgBitMask_, bits, false);
}
// A mask of another flag type is reported (FE_00424) and answers false.
template <BitFlagEnum M>
bool IsGlobalBroadcast(M eFwMsgBitMask_) {
    return EBitMask::IsEnumBitFlagSet(eFwMsgBitMask_, EFwMsgFlag::ebfGlobalBroadcast);
}
template <BitFlagEnum M>
bool IsFwBroadcast(M eFwMsgBitMask_) {
    return EBitMask::IsEnumBitFlagSet(eFwMsgBitMask_, EFwMsgFlag::ebfFwBroadcast);
}
template <BitFlagEnum M>
bool IsXTaskBroadcast(M eFwMsgBitMask_) {
    return EBitMask::IsEnumBitFlagSet(eFwMsgBitMask_, EFwMsgFlag::ebfXTaskBroadcast);
}
// The new mask; for a mask of another flag type none, after FE_00425.
template <BitFlagEnum M>
auto AddFwMsgBitFlag(M eFwMsgBitMask_, EFwMsgFlag eFwMsgBitFlag_) {
    return EBitMask::AddEnumBitFlag(eFwMsgBitMask_, eFwMsgBitFlag_);
}
}  // namespace fwmsgflag

// ---------------------------------------------------------------------------
// Environment of the construction rules
// ---------------------------------------------------------------------------

// Where the rules find the task manager (its front end: the current task's
// identity and identities by task ID) and the two messaging switches.
struct MsgHeaderEnv {
    std::function<std::shared_ptr<ITMgrImpl>()> taskMngr;
    std::function<bool()> isAnonymousAddressingEnabled;
    std::function<bool()> isSenderExternalQueueSupportMandatory;
};

namespace fwmesghdr {
// The task manager front end and the subsystem share.
[[nodiscard]] std::shared_ptr<const MsgHeaderEnv> DefaultEnv();
// Any thread. Installs the environment (tests install doubles); null
// restores the default. Empty members answer as no task manager and false.
void SetEnv(std::shared_ptr<const MsgHeaderEnv> env_);
}  // namespace fwmesghdr

// ---------------------------------------------------------------------------
// The header
// ---------------------------------------------------------------------------

class FwMesgHeader : public IFwMesgHeader {
    struct Key {};

public:
    using EFwMsgFlag = trte::EFwMsgFlag;

    // The seven fields of a valid header.
    struct Fields {
        MsgID t, ch, c, l, s, r;
        EFwMsgFlag bm;
    };

    explicit FwMesgHeader(Key) {}
    ~FwMesgHeader() override;

    // A new valid header, or null after the refusal's reports. bSkipCheck_
    // stores the IDs as passed with no broadcast flag and asks no one. The
    // fatal failure log of a bad type or channel may throw the log
    // manager's exception; the refused header is gone by then. cur_, when
    // not null, is the calling thread's task identity as a look-up just found
    // it: the rules take it for the current task's (and the sender's, for
    // its UID) instead of asking the same task manager again.
    [[nodiscard]] static std::shared_ptr<FwMesgHeader> Create(const MsgID& typeID_, const MsgID& channelID_,
                                                              const MsgID& clusterID_, const MsgID& labelID_,
                                                              const MsgID& senderID_, const MsgID& receiverID_,
                                                              bool bSkipCheck_ = false,
                                                              const CurTaskIdentityFinding* cur_ = nullptr);

    // Any thread, as every query below.
    bool isValid() const override { return bLive_.load(std::memory_order_acquire); }
    bool isTavMsgHeader() const override { return false; }
    bool isFwMsgHeader() const override { return true; }
    bool isInternalMsg() const override;
    bool isBroadcastMsg() const override;
    bool isGlobalBroadcastMsg() const override;
    bool isFwBroadcastMsg() const override;
    bool isXTaskBroadcastMsg() const override;

    std::optional<MsgID> typeID() const override;
    std::optional<MsgID> channelID() const override;
    std::optional<MsgID> clusterID() const override;
    std::optional<MsgID> labelID() const override;
    std::optional<MsgID> senderID() const override;
    std::optional<MsgID> receiverID() const override;
    std::optional<EFwMsgFlag> flagMask() const;
    // One read of the fields.
    [[nodiscard]] std::optional<Snapshot> _Snapshot() const override;
    // The snapshot of a header's fields.
    [[nodiscard]] static Snapshot SnapshotOf(const Fields& f_);

    // A new header from the six IDs with every rule run again, or null.
    [[nodiscard]] std::shared_ptr<IFwMesgHeader> Clone() const override;
    // A header of its own with this one's field values, built without the
    // rules (as the restore of the serialised form); null while invalid.
    [[nodiscard]] std::shared_ptr<FwMesgHeader> _Copy() const;

    // Both valid framework headers with equal fields (by value). An invalid
    // header equals nothing, itself included.
    bool operator==(const IFwMesgHeader& other_) const;
    bool operator==(const FwMesgHeader& other_) const { return *this == static_cast<const IFwMesgHeader&>(other_); }
    // Wrapping sum of the seven field hashes. Throws std::invalid_argument
    // for an invalid header.
    std::size_t Hash() const;

    using IFwMesgHeader::ToString;
    // The six-value text alone (bValuesOnly_) or framed as the header's text.
    std::string ToString(bool bValuesOnly_) const { return _ToString(bValuesOnly_); }

    // Explicit serialised form of the header; FromValue checks every field
    // and builds a header without running the rules (null for a damaged or
    // foreign form).
    [[nodiscard]] Value _ToValue() const;
    [[nodiscard]] static std::shared_ptr<FwMesgHeader> _FromValue(const Value& v_);

protected:
    std::optional<std::string> _ToString() const override { return _ToString(false); }
    std::string _ToString(bool bValuesOnly_) const;
    void _CleanUp() override;

private:
    friend class FwMesgHeaderTestPeer;
    // Holds its framework header by value, built through Build_ and Fill_.
    friend class XMsgHeaderImpl;
    struct RuleResult {
        EMsgHeaderCtorErrorID err;
        MsgID s;
        MsgID r;
        EFwMsgFlag bm;
    };

    static std::shared_ptr<FwMesgHeader> Create_(const MsgID& typeID_, const MsgID& channelID_, const MsgID& clusterID_,
                                                 const MsgID& labelID_, const MsgID& senderID_,
                                                 const MsgID& receiverID_, bool bSkipCheck_,
                                                 EMsgHeaderCtorErrorID* verdict_,
                                                 const CurTaskIdentityFinding* cur_ = nullptr);
    // Create_ for a header h_ not yet valid that its owner holds: true once
    // filled; false after the refusal's reports, h_ cleaned up. A report
    // that raises leaves h_ cleaned up.
    static bool Build_(FwMesgHeader& h_, const MsgID& typeID_, const MsgID& channelID_, const MsgID& clusterID_,
                       const MsgID& labelID_, const MsgID& senderID_, const MsgID& receiverID_, bool bSkipCheck_,
                       EMsgHeaderCtorErrorID* verdict_, const CurTaskIdentityFinding* cur_);
    // Clone() and _Copy() into h_, not yet valid: false while this header is invalid or the rules refuse.
    bool CloneInto_(FwMesgHeader& h_) const;
    bool CopyInto_(FwMesgHeader& h_) const;
    // The fields of a serialised form, none for a damaged or foreign one.
    static std::optional<Fields> FieldsFromValue_(const Value& v_);
    // One run of the rules over its inputs and what the task manager answered.
    struct RulePass;
    // The verdict and the resolved peers into rr_, which holds the start values.
    static void RunRules_(const MsgID& typeID_, const MsgID& channelID_, const MsgID& clusterID_, const MsgID& labelID_,
                          const MsgID& senderID_, const MsgID& receiverID_, const CurTaskIdentityFinding* cur_,
                          RuleResult& rr_);
    static void LogFailure_(const RuleResult& rr_, const MsgID& typeID_, const MsgID& channelID_,
                            const MsgID& clusterID_, const MsgID& labelID_);
    // The fields while valid; they live as long as the header.
    const Fields* Load_() const { return isValid() ? &*f_ : nullptr; }
    // Creating thread, before the header is handed out.
    void Fill_(Fields f_new_) {
        f_.emplace(std::move(f_new_));
        bLive_.store(true, std::memory_order_release);
    }
    // Fill_ with the fields built from fields_ and moved in once (an aggregate
    // takes no parenthesised list on every compiler).
    template <class... A>
    void Emplace_(A&&... fields_) {
        f_.emplace(Fields{std::forward<A>(fields_)...});
        bLive_.store(true, std::memory_order_release);
    }

    std::optional<Fields> f_;  // set once before the header is handed out, kept to its end
    std::atomic<bool> bLive_{false};  // f_ holds the fields; cleared by the clean-up
};

}  // namespace trte

template <>
struct std::hash<trte::FwMesgHeader> {
    // Throws std::invalid_argument for an invalid header.
    std::size_t operator()(const trte::FwMesgHeader& h_) const { return h_.Hash(); }
};
