#pragma once

// Dispatcher service: keeps the dispatch filters that runnables register,
// routes every message that is not intra-task to the agents whose filters
// select it, keeps what could not be delivered in a back-log that its run
// step re-delivers, and builds each receiver's message from its dumps. The
// dump of a message is a copy of its header values and payload, one per
// receiver (no bytes: every receiver is in this process).
// Messages and registrations arrive from the senders' and registering
// runnables' threads, the run step runs on the dispatcher's own task. Locks:
// the API mutex around the registry's changes, the data mutex around
// delivery, the back-log and the copy of the registry's targets that a send
// selects from (read again after each change, the registry's own lock, a
// leaf, taken under it); never both at once, but for the clean-up (API mutex
// first) and a call back into the dispatcher from under the data mutex. The data mutex is recursive and held across each
// receiver's push (its queue's locks, leaves), so such a call re-enters it on
// the same thread. The reports of a send are logged once it is given back.
// A receiver that sends find stopping (its agent does not operate, or refuses
// the push) is named at once, then at most once a second in a line that
// counts the messages that found it so since the line before; what such a
// line holds back is said by the cycle once its second is over, and at the
// latest at the run's end.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/fws/absfwservice.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"

namespace trte {

class DispatchFilter;
class FwFifo;
class FwInvocable;
class IFwMesg;
class Mutex;
class TimeAlert;
struct MsgSendCheck;

// What a payload that serialises itself offers the dispatcher.
class ICustomPayloadSerDes {
public:
    virtual ~ICustomPayloadSerDes() = default;
    // The payload's own dump, or none.
    virtual std::optional<std::vector<std::uint8_t>> SerializePayload() const = 0;
    // Rebuilds a payload from that dump (one argument: the bytes).
    virtual std::shared_ptr<FwInvocable> DeserializePayload() const = 0;
};

class SvcDispatcher : public AbsFwService, public IDispMsgDeserializer {
protected:
    struct CtorKey_ {
        explicit CtorKey_() = default;
    };

public:
    class DeliveryRetryMap;
    class DispBackLogItem;
    using Target = DispatchRegistry::Target;
    using TargetList = std::vector<Target>;
    using ByteString = std::vector<std::uint8_t>;
    // Lines to log with their codes, once the locks are given back.
    using CodedLines = std::vector<std::pair<EFwErrorCode, std::string>>;

    // Cycles in a row in which a receiver found without room took nothing,
    // after which it counts as stalled: a message for several receivers then
    // goes on without it when it has no room in the back-log.
    static constexpr std::int64_t kIRRESP_THRESHOLD = 9;
    // Back-log entries one receiver may have waiting: half of the back-log's
    // 200, so that one receiver that takes nothing cannot fill it for the others.
    static constexpr std::int64_t kBackLogShare = 100;
    static constexpr std::int64_t kFreqMS = 20;
    static constexpr std::int64_t kCeaseMS = 20;
    static constexpr std::int64_t kAlertSec = 3;

    explicit SvcDispatcher(CtorKey_ key_);
    ~SvcDispatcher() override;

    // Any thread. The singleton; with bCreate_ a new one when none is
    // registered. Null when refused (reported: VFE_00061 a singleton exists,
    // VFE_00062 its task profile is not valid, or the base's codes).
    [[nodiscard]] static std::shared_ptr<SvcDispatcher> _GetInstance(bool bCreate_ = false);

    // Any thread. The message built from its dump (the dump itself, which
    // the caller owns), with the separate payload of pld_ attached (the object
    // itself, or rebuilt by its custom deserialiser); null after UE_00056 (the
    // deserialiser raised), UE_00057 (no valid payload) or UE_00058 (no valid
    // dump of the message kind bXMsg_ tells).
    [[nodiscard]] static std::shared_ptr<IFwMesg> _RebuildMsg(bool bXMsg_, std::optional<std::int64_t> msgUID_,
                                                              const MsgDump& msgDump_,
                                                              const PushMessageArgs& pld_ = {});
    // Any thread; _RebuildMsg for the entries of the runnables' queues.
    [[nodiscard]] std::shared_ptr<IFwMesg> _DeserializeMsg(bool bXMsg_, std::int64_t msgUID_, const MsgDump& msgDump_,
                                                           const PushMessageArgs& args_) override;

    bool _isSelfManagingInternalQueue() const override { return true; }
    // Any thread. 0 while not usable (invalid, not running, services' stop begun).
    std::int64_t _numRegisterations() const;
    // Registering runnable's thread. False while not usable or for a filter
    // that is not valid (no report); else the registry's answer.
    [[nodiscard]] bool _RegisterAgentDispatchFilter(const std::shared_ptr<DispatchFilter>& filter_,
                                                    const std::shared_ptr<IDispAgent>& agent_,
                                                    const std::shared_ptr<FwInvocable>& callback_ = nullptr) override;
    [[nodiscard]] bool _DeregisterAgentDispatchFilter(const std::shared_ptr<DispatchFilter>& filter_,
                                                      const std::shared_ptr<IDispAgent>& agent_,
                                                      const std::shared_ptr<FwInvocable>& callback_ = nullptr) override;
    // Sending task's thread; never waits for room. False when refused
    // (messaging disabled, warned; VFE_00063 dispatcher invalid, in cease
    // mode, not running or stopped; VFE_00064 not a valid external message)
    // or when no receiver took the message and nothing was back-logged (a
    // receiver's full queue with its kBackLogShare entries waiting, or the
    // back-log full, warned). A message for several receivers goes to none
    // (false, warned) while a receiver that is to wait for it in the back-log
    // finds no room there, unless that receiver is stalled: it goes without
    // it. What a receiver misses of a message answered true is named in a
    // user error.
    // With chk_ proving msg_, messaging enabled and the message a valid
    // inter-task one are taken as proved.
    [[nodiscard]] bool _DispatchMessage(const std::shared_ptr<IFwMesg>& msg_,
                                        const MsgSendCheck* chk_ = nullptr) override;

    // Dispatcher's thread. The back-log cycle; false ends the run. A
    // back-logged message is pushed again only to a receiver whose queue has
    // room, oldest first; it is given up (named) once its receiver does not
    // operate or is gone, after three refused pushes made with room, or when
    // the dispatcher stops.
    bool _RunExecutable();
    // Receiving task's thread (holding none of its queue's locks), once it
    // took from its queue while entries wait for it in the back-log and its
    // queue has room: its own entries are pushed to it at once, in their
    // order in the back-log, as long as its queue has room and each push is
    // taken; the others' are not touched. What it does not take so waits for
    // the cycle, which applies the rules above. With bWait_ false (it has
    // messages to handle meanwhile) nothing is handed on while the data mutex
    // is held elsewhere: it asks again before it waits on its queue.
    void _HandOnBackLogged(IDispAgent& agent_, bool bWait_ = true) override;
    // Any thread. While installed, fn_ runs at the start of each back-log
    // cycle, on the dispatcher's thread and under none of its locks (a test
    // holds the cycles there); null removes it.
    static void _SetCycleHookForTests(void (*fn_)());
    // Any thread. While installed, fn_ runs after each hand-on that took the
    // data mutex, on the receiver's thread and under none of the
    // dispatcher's locks, with the number of entries it handed on; null
    // removes it.
    static void _SetHandOnHookForTests(void (*fn_)(std::int64_t));
    // Any thread. While installed, fn_ answers the time by which the lines
    // for receivers found stopping are repeated; null gives the steady clock
    // back.
    static void _SetClockForTests(std::chrono::steady_clock::time_point (*fn_)());
    // The dispatcher's own thread. Whether a user error logged now is taken
    // by its task (and so printed); a task that is ceasing takes none. True
    // without a task: the error is then printed as it is.
    virtual bool _TakesUserErrors();

    // Any thread. None when invalid.
    std::optional<std::string> _ToString() const override;

    // Any thread, for diagnostics. Back-log entries and the tasks with
    // deliveries pending (in order of first appearance).
    std::int64_t _backLogSize() const;
    std::vector<std::int64_t> _pendingTasks() const;

protected:
    RblApiCallbacks _GetApiCallbacks() const override;
    // What the back-log still holds is given up and named on the
    // dispatcher's own thread: its clean-up may run where no line is logged.
    void _GiveUpAtRunEnd() override;
    // The registered singleton: unregisters it and its profile. Any instance:
    // releases alert, maps, pending list, back-log, registry and mutexes
    // under the API mutex, then the base clean-up.
    void _CleanUp() override;

    // The singleton and its task profile.
    static FwsSgltnSlot<SvcDispatcher>& _SgltnSlot();

    template <class S>
    [[nodiscard]] static std::shared_ptr<S> _CreateSvc() {
        return _CreateSgltnFws<S>(_SgltnSlot(), EFwErrorCode::VFE_00061, CtorKey_{});
    }

private:
    struct Fields_;
    static FwServiceArgs Args_();
    // The fields, or null once a clean-up has begun.
    std::shared_ptr<Fields_> F_() const;
    bool IsUsable_() const;
    // fn_ on the registry under the API mutex; false while not usable, for a
    // filter that is not valid, or once cleaned up.
    // fn_ true: the registry's targets are read again before the answer.
    bool InRegistry_(const std::shared_ptr<DispatchFilter>& filter_, const std::function<bool(DispatchRegistry&)>& fn_);
    // The fields' copy of the registry's targets read again under the data mutex.
    static void RefreshTargets_(Fields_& fs_);
    bool IsHalted_() const;
    // One send under the data mutex: its targets, their pushes, its completion.
    struct Send_;
    // handedOn_ (may be null): set when the message itself went to a target
    // or the back-log; only a caller that gives the message up passes it.
    // The payload mode and the shared dump, then the stages of a Send_.
    bool Route_(const std::shared_ptr<IFwMesg>& msg_, bool* handedOn_);
    // One back-log cycle under the data mutex: its items, what their pushes leave.
    struct Cycle_;
    // Under the data mutex of fs_: the hand-on to agent_ (of task tid_) of its own
    // entries; those that no receiver waits for any more are taken out of the
    // back-log into done_. The number handed on.
    std::int64_t HandOn_(Fields_& fs_, IDispAgent& agent_, std::int64_t tid_,
                         std::vector<std::shared_ptr<DispBackLogItem>>& done_);
    // The back-log taken out whole (the data mutex taken for it), its counts
    // per receiver cleared, and the counts of the receivers found stopping
    // said into said_; none once cleaned up.
    std::vector<std::shared_ptr<DispBackLogItem>> TakeWholeBackLog_(CodedLines& said_);

    // The fields for the dispatcher's whole life, set once by the
    // constructor; their bGone tells a clean-up begun.
    std::shared_ptr<Fields_> f_;
};

// ---------------------------------------------------------------------------
// Delivery retry map
// ---------------------------------------------------------------------------

// Count per agent task ID against a threshold, in a dictionary that may be
// shared with the map's creator. Takes no lock: its owner serialises every
// call (the dispatcher holds its data mutex).
class SvcDispatcher::DeliveryRetryMap : public AbsSlotsObject {
public:
    // Insertion-ordered: task ID, count.
    using Dict = std::vector<std::pair<std::int64_t, std::int64_t>>;

    explicit DeliveryRetryMap(std::int64_t maxRetry_, std::shared_ptr<Dict> dict_ = nullptr);
    ~DeliveryRetryMap() override;

    bool _IsThresholdReached(std::optional<std::int64_t> agentTID_) const;
    // One more failure; with bWarn_ the count reaching the threshold is warned once.
    bool _UpdateMap(std::optional<std::int64_t> agentTID_, bool bWarn_ = true);
    // Forgets every ID not listed, counts one more for each one held (but
    // those of notCounted_); the IDs at the threshold now, or none.
    std::optional<std::vector<std::int64_t>> _UpdateMapByList(const std::vector<std::optional<std::int64_t>>& lstTasks_,
                                                              const std::vector<std::int64_t>& notCounted_ = {});
    void _RemoveTask(std::optional<std::int64_t> agentTID_);

    std::optional<std::int64_t> _maxRetry() const { return mr_; }
    const std::shared_ptr<Dict>& _map() const { return map_; }

protected:
    // Empties the (shared) dictionary and drops it.
    void _CleanUp() override;

private:
    Dict::iterator Find_(std::int64_t tid_) const;

    std::optional<std::int64_t> mr_;
    std::shared_ptr<Dict> map_;
};

// ---------------------------------------------------------------------------
// Back-log item
// ---------------------------------------------------------------------------

// One message still to reach some targets: dumps, targets, per-target counts
// of failed deliveries. Built on the sending thread, then used by the
// dispatcher's run step under its data mutex only.
class SvcDispatcher::DispBackLogItem : public AbsSlotsObject {
public:
    static constexpr std::int64_t _MAX_RETRY_COUNT = 3;
    using Rebuild = std::function<std::shared_ptr<IFwMesg>(bool, std::optional<std::int64_t>, const MsgDump&,
                                                           const PushMessageArgs&)>;

    // lstDispTgt_ and retryMap_ are kept, not copied. rebuild_ null:
    // _RebuildMsg of a copy of the dump.
    DispBackLogItem(bool bXMsg_, std::optional<std::int64_t> msgUID_, MsgDump msgDump_,
                    std::shared_ptr<TargetList> lstDispTgt_, std::shared_ptr<DeliveryRetryMap::Dict> retryMap_,
                    PushMessageArgs pld_ = {}, Rebuild rebuild_ = nullptr);
    ~DispBackLogItem() override;

    bool _isMaxRetryCountReached() const;
    // The rebuilt message, kept once made; none after clean-up or when the
    // rebuild failed (tried again on the next read).
    std::shared_ptr<IFwMesg> _message();
    std::optional<std::int64_t> _msgUID() const { return uid_; }
    std::shared_ptr<DeliveryRetryMap> _retryMap() const { return rm_; }
    std::optional<std::int64_t> _retryCount() const { return rc_; }
    std::shared_ptr<TargetList> _dispatchTargets() const { return at_; }
    // The item's own dump: each receiver gets a copy of it.
    const MsgDump& _msgDump() const { return dm_; }
    const PushMessageArgs& _pldArgs() const { return dp_; }
    bool _isXMsg() const { return bX_.value_or(false); }

    // One retry pass: lstDispTgt_ (another list than the item's) holds the
    // targets to keep pending, each counted one more failure but those of the
    // tasks in notCounted_ (held back or without room, not refused); those at
    // the retry limit are taken out of it and answered (none when there are
    // none); the rest becomes the item's list.
    std::optional<TargetList> _UpdateDispTargetList(std::shared_ptr<TargetList> lstDispTgt_,
                                                    const std::vector<std::int64_t>& notCounted_ = {});
    // Counts one item-level retry; whether the counter had reached the limit before.
    bool _UpdateRetryCounter(std::shared_ptr<TargetList> lstDispTgt_);

    std::optional<std::string> _ToString() const override { return std::nullopt; }

protected:
    void _CleanUp() override;

private:
    std::optional<std::int64_t> rc_;
    std::shared_ptr<DeliveryRetryMap> rm_;
    std::shared_ptr<IFwMesg> m_;
    std::shared_ptr<TargetList> at_;
    std::optional<bool> bX_;
    std::optional<std::int64_t> uid_;
    MsgDump dm_;
    PushMessageArgs dp_;
    Rebuild rb_;
};

}  // namespace trte
