#pragma once

// Messages of the application: message IDs, the payload a sender fills, the
// message a task's callback receives, and the send and broadcast calls on
// behalf of the calling thread's task.
//
// A Payload has one owner at a time (move-only) and is consumed by the send
// that carries it, also by a send that is refused (a retry makes a new one);
// its owner may use it from any thread, one at a time. A
// Message is a handle of a received message that any thread may read; kept
// beyond its callback, it answers as detached (none, null, empty).

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "tavrinrte/api/apiif.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/irctask.hpp"

namespace tavrinrte::api {

// Dynamic values: payload entries, start arguments, task-owned data.
using Value = nlohmann::ordered_json;

// A message label, cluster or receiver: a user-defined ID (an integer) or a
// predefined one. Plain value.
class MsgId {
public:
    // Throws std::out_of_range for a value beyond the 64-bit signed range.
    template <class I>
    requires(std::integral<I> && !std::is_same_v<I, bool>) MsgId(I id_)  // NOLINT: implicit on purpose
        : v_(ToInt64_(id_)) {}
    MsgId(EXmsgPredefinedID id_) : v_(id_) {}  // NOLINT: implicit on purpose

    [[nodiscard]] bool isPredefined() const noexcept { return std::holds_alternative<EXmsgPredefinedID>(v_); }
    // The integer value; a predefined ID as its EXmsgPredefinedID value.
    [[nodiscard]] std::int64_t value() const noexcept {
        return isPredefined() ? static_cast<std::int64_t>(std::get<EXmsgPredefinedID>(v_)) : std::get<std::int64_t>(v_);
    }
    [[nodiscard]] const std::variant<std::int64_t, EXmsgPredefinedID>& id() const noexcept { return v_; }

    friend bool operator==(const MsgId&, const MsgId&) = default;

private:
    template <class I>
    static std::int64_t ToInt64_(I v_) {
        if (!std::in_range<std::int64_t>(v_)) throw std::out_of_range("message ID beyond the 64-bit range");
        return static_cast<std::int64_t>(v_);
    }
    std::variant<std::int64_t, EXmsgPredefinedID> v_;
};

class Task;
class CallbackTask;

// Receiver of a sent message: a task ID, or the task object itself.
class Receiver {
public:
    template <class I>
    requires(std::integral<I> && !std::is_same_v<I, bool>) Receiver(I id_) : v_(MsgId(id_)) {}  // NOLINT
    Receiver(EXmsgPredefinedID id_) : v_(MsgId(id_)) {}                                       // NOLINT
    Receiver(MsgId id_) : v_(id_) {}                                                          // NOLINT
    Receiver(std::shared_ptr<Task> t_) : v_(std::move(t_)) {}                                 // NOLINT
    Receiver(std::shared_ptr<CallbackTask> t_) : v_(std::move(t_)) {}                         // NOLINT
    template <class T>
    requires(std::is_base_of_v<Task, T> && !std::is_same_v<T, Task>) Receiver(std::shared_ptr<T> t_)  // NOLINT
        : v_(std::shared_ptr<Task>(std::move(t_))) {}

    using Var = std::variant<MsgId, std::shared_ptr<Task>, std::shared_ptr<CallbackTask>>;
    [[nodiscard]] const Var& target() const noexcept { return v_; }

private:
    Var v_;
};

// The named parameters a message carries.
class Payload {
public:
    // A new payload without parameters, or with the entries of params (an
    // object; anything else is refused, reported as a user error, and leaves
    // the payload invalid: a send with it answers 0). Invalid also while
    // messaging is disabled. Throws ApiError when the run time cannot make one.
    // A params given as an rvalue is taken over, not copied (and is left null).
    Payload();
    explicit Payload(const Value& params);
    explicit Payload(Value&& params);
    ~Payload();
    Payload(Payload&& rhs) noexcept;
    Payload& operator=(Payload&& rhs) noexcept;
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    // False once moved from, sent or released, and for a refused payload; a
    // send with such a payload answers 0 and says why, and sends nothing.
    [[nodiscard]] bool isValid() const;
    // Stores the value under key, replacing one there; false when invalid.
    bool Set(const std::string& key, Value value);
    // None for an absent key, a key without value, and when invalid.
    [[nodiscard]] std::optional<Value> Get(const std::string& key) const;
    [[nodiscard]] bool Has(const std::string& key) const;
    [[nodiscard]] std::int64_t size() const;

    // The run time's payload; null once moved from or sent, and for a refused one.
    [[nodiscard]] const std::shared_ptr<IXPayload>& xpayload() const noexcept { return p_; }
    // Hands the run time's payload over; this object is empty afterwards. A
    // refused payload hands over one that is not valid: a send with it is
    // refused (it answers 0, and the run time reports why).
    [[nodiscard]] std::shared_ptr<IXPayload> Release() noexcept;

private:
    std::shared_ptr<IXPayload> p_;
    bool bRefused_ = false;  // the run time refused to make it
};

// A received message. Copies share one view of the message.
class Message {
public:
    Message() = default;
    explicit Message(std::shared_ptr<IMessage> view) : v_(std::move(view)) {}

    // Whether the message is still attached (during its callback).
    [[nodiscard]] bool isValid() const { return v_ != nullptr && v_->msgUniqueID().has_value(); }
    [[nodiscard]] std::optional<std::int64_t> uniqueID() const { return v_ ? v_->msgUniqueID() : std::nullopt; }
    // Null once detached.
    [[nodiscard]] std::shared_ptr<IMessageHeader> header() const { return v_ ? v_->msgHeader() : nullptr; }
    // Null for a message without payload and once detached.
    [[nodiscard]] std::shared_ptr<IPayload> payload() const { return v_ ? v_->msgPayload() : nullptr; }
    // Label, cluster and sender as the sender gave them; none once detached.
    [[nodiscard]] std::optional<std::int64_t> label() const;
    [[nodiscard]] std::optional<std::int64_t> cluster() const;
    [[nodiscard]] std::optional<std::int64_t> sender() const;
    // The parameter of the payload; none without it.
    [[nodiscard]] std::optional<Value> Get(const std::string& key) const;
    [[nodiscard]] std::string ToString() const { return v_ ? v_->ToString() : std::string(); }
    [[nodiscard]] const std::shared_ptr<IMessage>& view() const noexcept { return v_; }

private:
    std::shared_ptr<IMessage> v_;
};

// Sends on behalf of the calling thread's task; the message's unique ID, or
// 0 when nothing was sent. A send that answers 0 is logged as a user error
// naming why: a refused request (a receiver that has ended, never was or has
// no external queue, a payload the run time refused, ...) by its own text;
// any other refusal (a full receiving queue and share of the back-log, a
// receiver that ended while the message was sent) as "Failed to send
// message ...: <the reason>" ("Failed to broadcast message ...: <the
// reason>"; a full queue and share also as a framework warning, shown only
// with the start option "--fw-log-level warning" or lower); a send the
// framework turns away as it stops the sender or stops after a failure as
// "...: not sent, the framework is stopping"; a payload that is no longer
// valid (moved from, sent or released) as "...: the payload was consumed by
// an earlier send ..." (it never goes out as an empty message); a task that
// an ended life cycle left running as "...: not sent, the sending task ...
// is of a life cycle that has ended ..."; a receiver task not started yet
// as "...: receiver task <its name> has not been started, it has no task
// UID yet.". Each new cause of a sender (the refusal as its line reads,
// whatever its code, and the receiver where the line names one: a task by
// its UID, as that UID given as a number; a task not started yet by the
// number drawn when it was made, its taskCompoundUID; a line that names no
// receiver, such as "...: not sent, the framework is stopping", is one cause
// whatever the receiver) is logged at once, the same cause of the same
// sender again at most once a second, in one line that counts the refusals
// it stands for ("... (the same refusal <n> times since it was last
// said)"); each life cycle starts with nothing logged. A sender logs at
// most 100 such lines in any second, whatever number of receivers refuses
// it: the refusals past them go in its fold line, logged at most once a
// second with the text of a refusal it folds, the count of the others
// folded since the one before and the receivers they went to ("... (and
// <n> other refusals of this sender folded into this line since such a
// line was last said; the receivers they went to: <m>)"); the first,
// logged at once, says that it folds ("... (this sender is refused more
// often than its 100 lines a second can say: the refusals past them are
// folded, counted in one line a second like this one)"). Logged or
// not, a refusal while the task has no current error becomes it (it is
// cleared before each of the task's callbacks, each message a run phase
// takes from the external queue included, and by ClearCurrentError); one
// logged while the task has a current error (its own or an earlier
// refusal's) says that it is not made the task's current error. While no
// framework runs (before its start, after its join) a send answers 0 and
// logs nothing. The payload is consumed, also by a
// send that answers 0: a retry makes a new one. A receiver's external queue holds 200 messages (see
// TaskConfig::SetExternalQueue): a send that answered 0 for a full queue may
// be tried again. An accepted message reaches its receiver once, in the
// order its sender sent it, however long the receiver pauses; it is given up
// only when the receiver stops, detaches, is let go of or no longer
// operates, or the framework stops, and is then named by its unique ID in a
// logged user error. A thread that is no task of the run time (the main
// thread, a plain thread, a task object's SendMessage called off its own
// thread) cannot send: the send answers 0 with a warning shown at the
// default log levels, which names no receiver and is logged once for all
// receivers, as one cause of a task's refusals is (the sender is the
// thread).
[[nodiscard]] std::int64_t SendMessage(const Receiver& receiver, MsgId label = EXmsgPredefinedID::DontCare,
                                       MsgId cluster = EXmsgPredefinedID::DontCare);
[[nodiscard]] std::int64_t SendMessage(const Receiver& receiver, MsgId label, MsgId cluster, Payload payload);
// Sends to every task that takes messages (not to the sender); the same
// results per receiver. The unique ID once each receiver took it or has it
// back-logged; 0, and no receiver gets it, when there is none, or when a
// receiver that has to wait for it (its queue full, or messages of its own
// waiting) finds no room in the back-log (200 in all, or its share of 100):
// then it may be tried again. A stalled receiver (its queue full, nothing
// handled for nine of the dispatcher's 20 ms cycles) holds no broadcast
// back: without room it goes without it and is named, and keeps what waits
// for it.
[[nodiscard]] std::int64_t BroadcastMessage(MsgId label, MsgId cluster = EXmsgPredefinedID::DontCare);
[[nodiscard]] std::int64_t BroadcastMessage(MsgId label, MsgId cluster, Payload payload);

}  // namespace tavrinrte::api
