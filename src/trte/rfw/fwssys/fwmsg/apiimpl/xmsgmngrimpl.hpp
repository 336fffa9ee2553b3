#pragma once

// The one entry through which application tasks send and broadcast messages:
// checks framework, sender, receiver, cluster and label, and payload, builds
// the API header and message and hands the message to the sending task.
// Static operations only; called on the sending task's thread, any number at
// once. The only lock is the cluster map's class lock, held for its two calls.
// A thread takes what its last accepted send proved of the gate, the sender
// and the receiver as proved for its next sends of the same run, while no
// change of those facts was counted (taskchanges::CountSendFacts).

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavrinrte/api/apiif.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/irctask.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"

namespace trte {

class IFwMesg;
class XMessageImpl;
struct SendGateAnswer;

class XMsgMngrImpl {
public:
    using EXmsgPredefinedID = tavrinrte::api::EXmsgPredefinedID;
    // Receiver: a task ID (integer, integer-enumeration member or predefined
    // ID), an API task object, or a callback-task object (by its task UID).
    using Receiver = std::variant<MsgID, std::shared_ptr<IXTask>, std::shared_ptr<tavrinrte::api::IRCTask>>;
    // Payload: none, an API payload, a dictionary (a Value object; any other
    // Value is of no accepted form), or another payload of the application.
    using Payload = std::variant<std::monostate, std::shared_ptr<tavrinrte::api::IXPayload>, Value,
                                 std::shared_ptr<tavrinrte::api::IPayload>>;

    // What the manager reads of the framework. An empty member uses the
    // framework's own answer; tests install doubles.
    struct Env {
        std::function<bool()> isMsgDisabled;  // warns once itself
        std::function<bool()> isFwGateConnected;
        std::function<bool()> isLcErrorFree;
        std::function<bool()> isShutDownRunningOrOver;
        std::function<std::shared_ptr<IXTask>()> curXTask;
        std::function<std::shared_ptr<IXTask>(std::int64_t)> xTask;
        // Whether the run handed out this application-task UID.
        std::function<bool(std::int64_t)> isTaskUIDGiven;
        std::function<std::shared_ptr<IXTask>()> mainXTask;
        // Subsystem switches; the flag's own query when empty.
        std::function<bool(ESSCF)> isEnabled;
        // The payload maker over a dictionary; the gateway's when empty.
        std::function<std::shared_ptr<tavrinrte::api::IXPayload>(const Value&)> hmcp;
        // Hand-over to the sending task: true accepted, false refused, none
        // the sender cannot send now.
        std::function<std::optional<bool>(const std::shared_ptr<IXTask>&, const std::shared_ptr<IFwMesg>&)> handOver;
    };
    // Any thread. Replaces the whole environment (an empty one restores the framework's).
    static void _SetEnv(Env env_);

    XMsgMngrImpl() = delete;

    // Unique ID of the message handed over, or 0 when nothing was sent; every
    // refusal is reported once where it is found.
    [[nodiscard]] static std::int64_t _SendXMsg(const Receiver& rcvID_,
                                                const MsgID& lblID_ = EXmsgPredefinedID::DontCare,
                                                const MsgID& clrID_ = EXmsgPredefinedID::DontCare,
                                                const Payload& payload_ = {});
    [[nodiscard]] static std::int64_t _BroadcastXMsg(const MsgID& lblID_,
                                                     const MsgID& clrID_ = EXmsgPredefinedID::DontCare,
                                                     const Payload& payload_ = {});

    // The gateway's forms: the arguments of an API request as given, by
    // position then by keyword (rcvID_, lblID_, clrID_, payload_). A wrong
    // count, an unknown or repeated keyword throws std::invalid_argument; a
    // value of a type no form accepts is refused with the request's report.
    using GwArgs = std::vector<std::any>;
    using GwKwArgs = std::vector<std::pair<std::string, std::any>>;
    [[nodiscard]] static std::int64_t _GwSendXMsg(const GwArgs& args_, const GwKwArgs& kwargs_ = {});
    [[nodiscard]] static std::int64_t _GwBroadcastXMsg(const GwArgs& args_, const GwKwArgs& kwargs_ = {});
    // _GwSendXMsg over the values typed: the same answer, reports and throws
    // as given (rcvID_ as its alternative, lblID_, clrID_, and payload_ when
    // not null) by position.
    [[nodiscard]] static std::int64_t _GwSendXMsgTyped(Receiver rcvID_, const MsgID& lblID_, const MsgID& clrID_,
                                                       std::shared_ptr<tavrinrte::api::IXPayload> payload_);

    // What the front end hands a send for a payload an earlier send consumed
    // (moved from, sent or released): a payload without container, which
    // the send refuses as consumed. Any thread; the one object of the process.
    [[nodiscard]] static const std::shared_ptr<tavrinrte::api::IXPayload>& _ConsumedPayload() noexcept;
    // What the front end hands a send for a payload the run time refused to
    // make: a payload without container, which the send refuses as such. Any
    // thread; the one object of the process.
    [[nodiscard]] static const std::shared_ptr<tavrinrte::api::IXPayload>& _RefusedPayload() noexcept;

    // Installs the manager as the message entry of the application-task
    // agents. Any thread; repeated calls do nothing more.
    static void _ConnectAgents();

    // Request forms once the caller's values are sorted; a string holds the
    // type name of a value of no accepted type.
    using IdArg = std::variant<MsgID, std::string>;
    using RcvArg = std::variant<MsgID, std::shared_ptr<IXTask>, std::string>;
    using PldArg = std::variant<std::monostate, std::shared_ptr<tavrinrte::api::IXPayload>, Value,
                                std::shared_ptr<tavrinrte::api::IPayload>, std::string>;
    struct Request {
        IdArg lblID_ = MsgID(EXmsgPredefinedID::DontCare);
        IdArg clrID_ = MsgID(EXmsgPredefinedID::DontCare);
        RcvArg rcvID_ = MsgID(std::int64_t{0});
        PldArg payload_ = std::monostate{};
        bool bInternal_ = false;
        bool bBroadcast_ = false;
    };
    // The checked message, or null. gate_ (a default answer on entry) gets the
    // sender in xt, with the send gate's answer when the framework's gate was
    // asked; it holds them for the caller.
    [[nodiscard]] static std::shared_ptr<XMessageImpl> _ProcSendRequest(const Request& req_, SendGateAnswer& gate_);
    // As above with a gate answer of its own: the checked message with its
    // sender, or a pair of nulls.
    [[nodiscard]] static std::pair<std::shared_ptr<XMessageImpl>, std::shared_ptr<IXTask>> _ProcSendRequest(
        const Request& req_);
    // The cluster and label check.
    [[nodiscard]] static bool _HelperA(const IdArg& lbl_, const IdArg& clr_, bool bDontCareLbl_, bool bDontCareClr_,
                                       bool bBcast_ = false);

private:
    // Takes the request over.
    static std::int64_t Send_(Request&& req_);
    static std::int64_t HandOver_(const Request& req_, bool bBroadcast_);
};

}  // namespace trte
