/*
 * Builds the two tables that map an API function identifier to the operation carrying it out, and
 * binds each table on its first use. An operation takes its arguments out of the request through
 * ApiArgs, calls a framework function and answers the result in a std::any, empty for none. Where
 * an operation names its parameters one by one, it takes them all and calls Done() before it acts,
 * so a bad argument throws before anything has happened. The answer's exact type is part of the
 * contract, because std::any_cast neither converts values nor looks at base classes.
 */
#include "trteg/rfwg/gwimplaa.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tavrinrte/api/cdefs.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwcallable.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwctrl/fwapibase.hpp"
#include "trte/rfw/fwssys/fwctrl/fwgateconnap.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgpayload.hpp"
#include "trte/rfw/fwssys/fwmp/api/xmptoolsimpl.hpp"
#include "trte/rfw/fwssys/fwmp/xprocconn.hpp"
#include "trte/rfw/fwssys/fwmp/xprocessagent.hpp"
#include "trte/rfw/fwssys/fwmt/api/rctagent.hpp"
#include "trte/rfw/fwssys/fwmt/api/xlogapibase.hpp"
#include "trtea/rfwa/fwruntimeconfig.hpp"
#include "trteg/rfwg/gwimplab.hpp"
#include "trteg/rfwg/gwimplad.hpp"
#include "trteg/rfwg/gwimplae.hpp"

namespace trte {

// Bound once; a source that throws leaves the set unbound for the next use.
// (No std::call_once: its retry after an exception hangs under some runtimes.)
const ApiOpTable& GImpBinder::FirstSet() {
    // The acquire load pairs with the release store below: a thread that reads true here also sees
    // the finished table, so later calls take no lock.
    if (!bFirst_.load(std::memory_order_acquire)) {
        // The source runs with this lock held, so it must not ask the same binder for the same set
        // again.
        HostLock lk(mFirst_);
        // Second look under the lock: of two threads that both read false above, the later one
        // finds the flag set here and does not build the table again. Relaxed is enough because
        // the mutex already orders the two.
        if (!bFirst_.load(std::memory_order_relaxed)) {
            // The table is filled before the flag is raised. If the source throws, the flag stays
            // false and the next call tries again. With no source the set becomes a default table
            // and still counts as bound.
            tblFirst_ = srcFirst_ ? srcFirst_() : ApiOpTable{};
            bFirst_.store(true, std::memory_order_release);
        }
    }
    // Read without the lock: this function writes the table only while the flag is false, so a
    // returned reference keeps showing the same content.
    return tblFirst_;
}

// Binds the second set in the same way as FirstSet, with a lock, flag and source of its own. Using
// a function of one set therefore neither builds the other set nor waits for it.
const ApiOpTable& GImpBinder::SecondSet() {
    if (!bSecond_.load(std::memory_order_acquire)) {
        HostLock lk(mSecond_);
        if (!bSecond_.load(std::memory_order_relaxed)) {
            tblSecond_ = srcSecond_ ? srcSecond_() : ApiOpTable{};
            bSecond_.store(true, std::memory_order_release);
        }
    }
    return tblSecond_;
}

// The process-wide binder. The language constructs a function-local static once, even when several
// threads arrive together, and the tables themselves are built only when FirstSet or SecondSet is
// called.
GImpBinder& GImpDpy::_Binder() {
    static GImpBinder b(&GImpDpy::_FirstSetOps, &GImpDpy::_SecondSetOps);
    return b;
}

namespace {

namespace api = tavrinrte::api;
using Msg = std::optional<std::string>;
using ErrCode = std::optional<std::int64_t>;
using E = EApiFuncID;

// Stores the operation at the identifier's position and replaces what was there. The identifier
// must be a member of the enumeration: for any other value Index answers 52, one past the last
// position.
void Set_(ApiOpTable& t_, E id_, ApiOp op_) { t_[apifid::Index(id_)] = std::move(op_); }

// A call with no parameters.
template <class F>
ApiOp NoArgs_(F f_) {
    return [f_](ApiArgs& a_) -> std::any {
        // Nothing was taken, so any argument at all is superfluous and throws before f_ runs.
        a_.Done();
        // A void result cannot be put into a std::any, so such a call runs first and then answers
        // empty.
        if constexpr (std::is_void_v<decltype(f_())>) {
            f_();
            return {};
        } else {
            // The any holds exactly the return type of f_; changing that type in the called
            // function changes what the reader of the answer must cast to.
            return f_();
        }
    };
}

// A call with the message alone.
ApiOp MsgOnly_(void (*f_)(Msg)) {
    return [f_](ApiArgs& a_) -> std::any {
        // The message may be left out, be an empty any, or come as a string, an optional string or
        // a lent pointer to a string; Cast_ turns each of these into Msg.
        auto m = a_.TakeOr<Msg>(0, "msg_", std::nullopt);
        a_.Done();
        f_(std::move(m));
        return {};
    };
}

// A call with the message and an error code (defaulted when ecDefault_).
ApiOp MsgEC_(void (*f_)(Msg, ErrCode), bool ecDefault_) {
    return [f_, ecDefault_](ApiArgs& a_) -> std::any {
        auto m = a_.TakeOr<Msg>(0, "msg_", std::nullopt);
        // With ecDefault_ false the error code has to be given, but it may be given as none. For
        // eSetCurTaskErrorEC the message alone throws naming 'errCode_', while the message with an
        // empty any passes as no code; eLogErrorEC accepts both.
        auto ec = ecDefault_ ? a_.TakeOr<ErrCode>(1, "errCode_", std::nullopt) : a_.Take<ErrCode>(1, "errCode_");
        a_.Done();
        f_(std::move(m), ec);
        return {};
    };
}

// Gives the exception that the request lends by pointer. It is not copied, so it must live until
// the operation has returned. The argument must hold exactly a const std::exception*: a pointer to
// a derived class or to a non-const exception counts as mistyped, and a null pointer is refused
// here before it is dereferenced.
const std::exception& TakeXcp_(ApiArgs& a_, std::size_t pos_) {
    const auto* x = a_.Take<const std::exception*>(pos_, "xcp_");
    if (x == nullptr) throw std::invalid_argument("argument 'xcp_' is none");
    return *x;
}

// A join's answer in the gateway's form: (result, unjoined UIDs).
ApiJoinResult ToJoin_(JoinResult&& jr_) {
    ApiJoinResult r{jr_.first, {}};
    // With no second part the list stays empty, so the caller sees the same as when everything was
    // joined. Each UID goes into an any of its own, with its type unchanged.
    if (jr_.second)
        for (auto uid : *jr_.second) r.unjoined.emplace_back(uid);
    return r;
}

// The payload container of a creation request: none, a Value or a shared Value.
std::shared_ptr<Value> TakeContainer_(ApiArgs& a_) {
    auto raw = a_.TakeRaw(0, "cont_");
    // An argument left out and one given as none mean the same: no container.
    if (!raw || !raw->has_value()) return nullptr;
    // A plain Value is moved into a new container, so the request keeps only a moved-from value.
    if (auto* v = std::any_cast<Value>(&*raw)) return MsgPayload::NewContainer(std::move(*v));
    // Moved, not copied: a second reference left in the request would make the container look
    // shared, and the payload would then copy it instead of taking it over.
    if (auto* p = std::any_cast<std::shared_ptr<Value>>(&*raw)) return std::move(*p);
    if (auto* o = std::any_cast<std::optional<Value>>(&*raw))
        return *o ? MsgPayload::NewContainer(std::move(**o)) : nullptr;
    throw std::invalid_argument(fmt::format("argument 'cont_' of wrong type {}", FwTypeName(raw->type())));
}

// The policies of a configuration request: none, one ID, a list or the run time's form.
RtePolicyArg TakePolicy_(ApiArgs& a_) {
    auto raw = a_.TakeRaw(0, "fwrtePolicy_");
    // No policy given, or none, yields a default RtePolicyArg; the forms below are told apart by
    // the exact type in the any.
    if (!raw || !raw->has_value()) return {};
    if (auto* id = std::any_cast<api::ERtePolicyID>(&*raw)) return RtePolicyArg(*id);
    if (auto* l = std::any_cast<std::vector<api::ERtePolicyID>>(&*raw)) return RtePolicyArg(std::move(*l));
    if (auto* r = std::any_cast<RtePolicyArg>(&*raw)) return std::move(*r);
    throw std::invalid_argument(
        fmt::format("argument 'fwrtePolicy_' of wrong type {}", FwTypeName(raw->type())));
}

// A positional argument into out_ when given and not none; another type
// throws std::invalid_argument naming the parameter.
template <class T>
void PosTo_(ApiArgList& l_, std::size_t i_, std::string_view name_, T& out_) {
    // Returning without touching out_ keeps the default the caller's structure already has, both
    // for a trailing argument left out and for none in the middle of the list.
    if (i_ >= l_.size() || !l_[i_].has_value()) return;
    if (auto* p = std::any_cast<T>(&l_[i_])) {
        out_ = std::move(*p);
        return;
    }
    // Three parameter types accept a second form, which the exact any_cast above does not match: a
    // plain string for an optional one, a comm task for a callback task, and an integer for a
    // Value. An int64_t of 50 thus becomes Value(50). Other types, such as bool, have no second
    // form, so an integer 1 for a bool throws.
    if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        if (auto* s = std::any_cast<std::string>(&l_[i_])) {
            out_ = std::move(*s);
            return;
        }
    } else if constexpr (std::is_same_v<T, std::shared_ptr<api::IRCTask>>) {
        if (auto* c = std::any_cast<std::shared_ptr<api::IRCCommTask>>(&l_[i_])) {
            out_ = std::move(*c);
            return;
        }
    } else if constexpr (std::is_same_v<T, Value>) {
        if (auto* n = std::any_cast<std::int64_t>(&l_[i_])) {
            out_ = Value(*n);
            return;
        }
    }
    throw std::invalid_argument(fmt::format("argument '{}' of wrong type {}", name_, FwTypeName(l_[i_].type())));
}

// The truth value of the agent selector.
bool IsMainTaskSelector_(const std::any& a_) {
    // The any is asked for each accepted type in turn, as it does not convert between them. An
    // integer counts as true when it is not zero, so 0 gives false and -3 gives true; none gives
    // false and a text throws.
    if (const auto* b = std::any_cast<bool>(&a_)) return *b;
    if (const auto* n = std::any_cast<std::int64_t>(&a_)) return *n != 0;
    if (const auto* i = std::any_cast<int>(&a_)) return *i != 0;
    if (!a_.has_value()) return false;
    throw std::invalid_argument(fmt::format("argument 'justIgnore_' of wrong type {}", FwTypeName(a_.type())));
}

// An operation of a module this build does not carry yet.
ApiOp Unavailable_(E id_) {
    // The exception comes when the operation is called, not when the table is built, so the other
    // entries stay usable. The identifier is captured to name the function in the text.
    return [id_](ApiArgs&) -> std::any {
        throw std::logic_error(fmt::format("{} is not available", apifid::funcName(id_)));
    };
}

}  // namespace

// Fills the five entries of the first group; the other positions keep their default entry, so this
// table must not be asked for a function of the second group.
ApiOpTable GImpDpy::_FirstSetOps() {
    ApiOpTable t;
    // (cont_: none, Value, shared_ptr<Value> or optional<Value>; bSkipSerDes_: bool, false)
    // -> shared_ptr<tavrinrte::api::IXPayload>, none when the payload is invalid
    // (messaging disabled, a container that is no dictionary).
    Set_(t, E::eCreatePayload, [](ApiArgs& a_) -> std::any {
        auto cont = TakeContainer_(a_);
        auto bSkip = a_.TakeOr<bool>(1, "bSkipSerDes_", false);
        a_.Done();
        // A container only this request holds (the front end's own copy) is
        // taken over; one its caller still holds is copied.
        auto p = XPayload::Make(std::move(cont), bSkip);
        // An invalid payload is answered as an empty any, not as an any holding a null pointer, so
        // has_value() tells the caller whether there is a payload.
        if (!p) return {};
        // Converted to the interface pointer before it is stored: a reader casting to
        // shared_ptr<IXPayload> would not find a shared_ptr<XPayload>.
        return std::shared_ptr<api::IXPayload>(std::move(p));
    });
    Set_(t, E::eGetDefaultRunPhaseFrequencyMS, NoArgs_(&XTaskConfig::GetDefaultRunPhaseFrequencyMS));
    Set_(t, E::eGetDefaultRunPhaseMaxProcessingTimeMS, NoArgs_(&XTaskConfig::GetDefaultRunPhaseMaxProcessingTimeMS));
    // The message manager sorts the arguments of its gateway forms itself.
    Set_(t, E::eSendMessage, [](ApiArgs& a_) -> std::any {
        // TakeAll moves everything out of the request, so the message manager is the one to judge
        // superfluous or mistyped arguments here.
        auto [pos, kw] = a_.TakeAll();
        return XMsgMngrImpl::_GwSendXMsg(pos, kw);
    });
    Set_(t, E::eBroadcastMessage, [](ApiArgs& a_) -> std::any {
        auto [pos, kw] = a_.TakeAll();
        return XMsgMngrImpl::_GwBroadcastXMsg(pos, kw);
    });
    return t;
}

namespace {

// Framework control.
void SetFrameworkControlOps_(ApiOpTable& t_) {
    Set_(t_, E::eStartTavFW, [](ApiArgs& a_) -> std::any {
        // Left out, the options are an empty list. An empty any is different: only std::optional
        // parameters accept none, so for this plain vector it throws as mistyped.
        auto opts = a_.TakeOr<std::vector<std::string>>(0, "startOptions_", {});
        a_.Done();
        return FwApiBase::FwApiStartTavFW(opts);
    });
    Set_(t_, E::eStopTavFW, NoArgs_(&FwApiBase::FwApiStopTavFW));
    Set_(t_, E::eJoinTavFW, NoArgs_(&FwApiBase::FwApiJoinTavFW));
    Set_(t_, E::eJoinTasks, [](ApiArgs& a_) -> std::any {
        // Being optional, the list may be left out or given as none, and both reach the framework
        // as nullopt, distinct from a given empty list.
        auto tasks = a_.TakeOr<std::optional<std::vector<XTaskUID>>>(0, "tasks_", std::nullopt);
        auto to = a_.TakeOr<std::shared_ptr<Timeout>>(1, "timeout_", nullptr);
        a_.Done();
        // The answer is an ApiJoinResult inside the any, so result and unjoined UIDs travel
        // together until the receiver separates them.
        return ToJoin_(FwApiBase::FwApiJoinTasks(tasks, to));
    });
    Set_(t_, E::eJoinProcesses, [](ApiArgs& a_) -> std::any {
        auto procs = a_.TakeOr<std::optional<std::vector<std::int64_t>>>(0, "procs_", std::nullopt);
        auto to = a_.TakeOr<std::shared_ptr<Timeout>>(1, "timeout_", nullptr);
        a_.Done();
        return ToJoin_(FwApiBase::FwApiJoinProcesses(procs, to));
    });
    Set_(t_, E::eTerminateProcesses, [](ApiArgs& a_) -> std::any {
        auto procs = a_.TakeOr<std::optional<std::vector<std::int64_t>>>(0, "procs_", std::nullopt);
        a_.Done();
        return FwApiBase::FwApiTerminateProcesses(procs);
    });
    Set_(t_, E::eIsFwAvailable, NoArgs_(&FwApiBase::FwApiIsFwAvailable));
    Set_(t_, E::eIsLcFailureFree, NoArgs_(&FwApiBase::FwApiIsLcErrorFree));
    Set_(t_, E::eIsTaskRunning, [](ApiArgs& a_) -> std::any {
        auto uid = a_.Take<XTaskUID>(0, "xtUID_");
        a_.Done();
        return FwApiBase::FwApiIsXTaskRunning(uid);
    });
    Set_(t_, E::eIsFTPythonVersion, NoArgs_(&FwApiBase::FwApiIsFTPythonVersion));
    Set_(t_, E::eGetLcFailure, NoArgs_(&FwApiBase::FwApiGetLcFailure));
    Set_(t_, E::eGetTavrinFeVersion, [](ApiArgs& a_) -> std::any {
        auto b = a_.TakeOr<bool>(0, "bShort_", false);
        a_.Done();
        return FwApiBase::FwApiGetTavrinFeVer(b);
    });
    Set_(t_, E::eGetTavrinRteVersion, [](ApiArgs& a_) -> std::any {
        auto b = a_.TakeOr<bool>(0, "bShort_", false);
        a_.Done();
        return FwApiBase::FwApiGetTavrinRteVer(b);
    });
    Set_(t_, E::eGetPythonVersion, NoArgs_(&FwApiBase::FwApiGetPythonVer));
    Set_(t_, E::eGetPlatform, NoArgs_(&FwApiBase::FwApiGetPlatform));
    Set_(t_, E::eGetAvailableCpuCoresCount, NoArgs_(&FwApiBase::FwApiAvailableCpuCoresCount));
}

// Current error of the calling task.
void SetCurTaskErrorOps_(ApiOpTable& t_) {
    namespace xl = xlogapibase;
    Set_(t_, E::eIsCurTaskErrorFree, NoArgs_(&xl::XIsErrorFree));
    Set_(t_, E::eIsCurTaskFatalErrorFree, NoArgs_(&xl::XIsFatalErrorFree));
    Set_(t_, E::eGetCurTaskError, NoArgs_(&xl::XGetCurrentError));
    Set_(t_, E::eClearCurTaskError, NoArgs_(&xl::XClearCurrentError));
    // The setters without EC take the message only; an error code passed as a second argument is
    // refused by Done() before any error is set.
    Set_(t_, E::eSetCurTaskError, MsgOnly_(&xl::XSetError));
    Set_(t_, E::eSetCurTaskErrorEC, MsgEC_(&xl::XSetErrorEC, false));
    Set_(t_, E::eSetCurTaskFatalError, MsgOnly_(&xl::XSetFatalError));
    Set_(t_, E::eSetCurTaskFatalErrorEC, MsgEC_(&xl::XSetFatalErrorEC, false));
}

// Logging.
void SetLoggingOps_(ApiOpTable& t_) {
    namespace xl = xlogapibase;
    Set_(t_, E::eLogTrace, MsgOnly_(&xl::XLogTrace));
    Set_(t_, E::eLogDebug, MsgOnly_(&xl::XLogDebug));
    Set_(t_, E::eLogInfo, MsgOnly_(&xl::XLogInfo));
    Set_(t_, E::eLogWarning, MsgOnly_(&xl::XLogWarning));
    Set_(t_, E::eLogError, MsgOnly_(&xl::XLogError));
    // Here the code may be left out, unlike in the error setters above.
    Set_(t_, E::eLogErrorEC, MsgEC_(&xl::XLogErrorEC, true));
    Set_(t_, E::eLogFatal, MsgOnly_(&xl::XLogFatal));
    Set_(t_, E::eLogFatalEC, MsgEC_(&xl::XLogFatalEC, true));
    Set_(t_, E::eLogXcp, [](ApiArgs& a_) -> std::any {
        auto m = a_.TakeOr<Msg>(0, "msg_", std::nullopt);
        // The exception is required although the message before it is not. A caller without a
        // message passes it by the keyword 'xcp_', or puts none at position 0.
        const auto& x = TakeXcp_(a_, 1);
        a_.Done();
        xl::XLogXcp(std::move(m), x);
        return {};
    });
    Set_(t_, E::eLogXcpEC, [](ApiArgs& a_) -> std::any {
        auto m = a_.TakeOr<Msg>(0, "msg_", std::nullopt);
        const auto& x = TakeXcp_(a_, 1);
        // Must be given, if only as none, unlike the code of eLogErrorEC and eLogFatalEC.
        auto ec = a_.Take<ErrCode>(2, "errCode_");
        a_.Done();
        xl::XLogXcpEC(std::move(m), x, ec);
        return {};
    });
}

// Run-time configuration. Both answer a new view,
// shared_ptr<tavrinrte::api::IRteConfig>; the configuring request answers
// it also when the configuration refused the policies.
void SetRteConfigOps_(ApiOpTable& t_) {
    // eRtePolicyGetConfig: arguments ignored.
    Set_(t_, E::eRtePolicyGetConfig,
         [](ApiArgs&) -> std::any { return std::shared_ptr<api::IRteConfig>(std::make_shared<RteConfig>()); });
    // eRtePolicyConfigure (fwrtePolicy_: none, ERtePolicyID, vector<ERtePolicyID>
    // or RtePolicyArg; fwrdFileSinkPath_: optional<string>;
    // fwrdFileSinkEncoding_: string, "utf-8"; fwrdFileSinkAppend_: bool, false;
    // fwrdTcpSinkIpAddr_: optional<string>; fwrdTcpSinkPort_: optional<int64_t>;
    // fwrdTcpSinkLineEnding_: ELineEnding, NOLE)
    Set_(t_, E::eRtePolicyConfigure, [](ApiArgs& a_) -> std::any {
        auto pol = TakePolicy_(a_);
        RDSinkArgs sa;
        sa.fwrdFileSinkPath_ = a_.TakeOr<std::optional<std::string>>(1, "fwrdFileSinkPath_", std::nullopt);
        // The default applies only when the argument is left out; none is mistyped for this plain
        // string, while the optional path and address around it accept it.
        sa.fwrdFileSinkEncoding_ = a_.TakeOr<std::string>(2, "fwrdFileSinkEncoding_", "utf-8");
        sa.fwrdFileSinkAppend_ = a_.TakeOr<bool>(3, "fwrdFileSinkAppend_", false);
        sa.fwrdTcpSinkIpAddr_ = a_.TakeOr<std::optional<std::string>>(4, "fwrdTcpSinkIpAddr_", std::nullopt);
        sa.fwrdTcpSinkPort_ = a_.TakeOr<std::optional<std::int64_t>>(5, "fwrdTcpSinkPort_", std::nullopt);
        sa.fwrdTcpSinkLineEnding_ = a_.TakeOr<api::ELineEnding>(6, "fwrdTcpSinkLineEnding_", api::ELineEnding::NOLE);
        // Up to here only local objects were filled, so a mistyped, unknown or superfluous
        // argument throws while the configuration is still untouched.
        a_.Done();
        (void)FwRuntimeConfig::_ConfigureRtePolicy(pol, sa);
        return std::shared_ptr<api::IRteConfig>(std::make_shared<RteConfig>());
    });
}

// Start methods.
void SetStartMethodOps_(ApiOpTable& t_) {
    Set_(t_, E::eIsCurrentStartMethod, [](ApiArgs& a_) -> std::any {
        auto id = a_.Take<api::EProcessStartMethodID>(0, "smID_");
        a_.Done();
        return XMPToolsImpl::_MPIsCurrentStartMethod(id);
    });
    Set_(t_, E::eGetSystemDefaultStartMethodID, NoArgs_(&XMPToolsImpl::_MPGetSystemDefaultStartMethodID));
    Set_(t_, E::eIsValidStartMethodName, [](ApiArgs& a_) -> std::any {
        // The name has to be given but may be none, which is then passed on for checking;
        // eMapStartMethodToID below also lets it be left out.
        auto n = a_.Take<std::optional<std::string>>(0, "smName_");
        a_.Done();
        return XMPToolsImpl::_MPIsValidStartMethodName(n);
    });
    Set_(t_, E::eGetDefinedStartMethdsNameList, NoArgs_(&XMPToolsImpl::_MPGetDefinedStartMethdsNameList));
    Set_(t_, E::eGetCurrentStartMethodID, NoArgs_(&XMPToolsImpl::_MPGetCurrentStartMethodID));
    Set_(t_, E::eGetCurrentStartMethodName, NoArgs_(&XMPToolsImpl::_MPGetCurrentStartMethodName));
    Set_(t_, E::eMapStartMethodToID, [](ApiArgs& a_) -> std::any {
        auto n = a_.TakeOr<std::optional<std::string>>(0, "smName_", std::nullopt);
        a_.Done();
        return XMPToolsImpl::_MPMapStartMethodToID(n);
    });
    Set_(t_, E::eCurrentProcessStartMethodAsString, NoArgs_(&XMPToolsImpl::_MPCurrentStartMethodAsString));
}

// Current callback-driven task (arguments ignored), callback-task agents and process agents.
void SetAgentOps_(ApiOpTable& t_) {
    Set_(t_, E::eGetCTask, [](ApiArgs&) -> std::any { return FwGateConnectorAP::_APGetCurRcTask(); });
    // Positional arguments only, keywords not looked at (justIgnore_: bool,
    // the selector: true a main-task agent; rctInst_: shared_ptr<IRCTask> or
    // shared_ptr<IRCCommTask>; aliasn_: optional<string> or string; cbRun_,
    // cbSetup_, cbTeardown_, cbProcExtMsg_, cbProcIntMsg_: XCallbackSource;
    // cbPhXFInst_: PhXFSource; bSTask_, bMsgTask_, bBlockingExtQ_,
    // bGenericParam_: bool; runFreq_: Value or int64_t). A missing trailing
    // argument or none keeps the agent's default; no argument at all throws
    // std::out_of_range. -> shared_ptr<XTask>, the agent.
    Set_(t_, E::eCreateRCTA, [](ApiArgs& a_) -> std::any {
        auto pos = a_.TakeAll().first;
        // Must come before pos[0] is read below.
        if (pos.empty()) throw std::out_of_range("no positional argument: the agent selector 'justIgnore_' is missing");
        // Positions 0 to 13 are read below; without this check a fifteenth argument would be
        // dropped unnoticed.
        if (pos.size() > 14)
            throw std::invalid_argument(fmt::format("14 positional argument(s) expected, {} given", pos.size()));
        // Evaluated once and used both in the agent's arguments and for CreateRCTAgent, so the two
        // cannot disagree.
        const bool bMain = IsMainTaskSelector_(pos[0]);
        RCTAgentArgs ra;
        ra.justIgnore_ = bMain;
        // The index decides which field an argument reaches, and the name serves only the error
        // text, so a new parameter belongs at the end. For the list (true, task, none, callback),
        // rctInst_ and cbRun_ are set, aliasn_ keeps its default, and so do the fields for
        // positions 4 to 13.
        PosTo_(pos, 1, "rctInst_", ra.rctInst_);
        PosTo_(pos, 2, "aliasn_", ra.aliasn_);
        PosTo_(pos, 3, "cbRun_", ra.cbRun_);
        PosTo_(pos, 4, "cbSetup_", ra.cbSetup_);
        PosTo_(pos, 5, "cbTeardown_", ra.cbTeardown_);
        PosTo_(pos, 6, "cbProcExtMsg_", ra.cbProcExtMsg_);
        PosTo_(pos, 7, "cbProcIntMsg_", ra.cbProcIntMsg_);
        PosTo_(pos, 8, "cbPhXFInst_", ra.cbPhXFInst_);
        PosTo_(pos, 9, "bSTask_", ra.bSTask_);
        PosTo_(pos, 10, "bMsgTask_", ra.bMsgTask_);
        PosTo_(pos, 11, "bBlockingExtQ_", ra.bBlockingExtQ_);
        PosTo_(pos, 12, "bGenericParam_", ra.bGenericParam_);
        PosTo_(pos, 13, "runFreq_", ra.runFreq_);
        return CreateRCTAgent(bMain, std::move(ra));
    });
    Set_(t_, E::eCreatePA, [](ApiArgs& a_) -> std::any {
        // The target is the one required parameter; the rest default to none and may also be given
        // as none.
        auto target = a_.Take<XProcTarget>(0, "target_");
        auto alias = a_.TakeOr<std::optional<std::string>>(1, "aliasn_", std::nullopt);
        auto pname = a_.TakeOr<std::optional<std::string>>(2, "pname_", std::nullopt);
        auto maxSD = a_.TakeOr<std::optional<std::int64_t>>(3, "maxSDSize_", std::nullopt);
        a_.Done();
        return XProcessAgent::Create(target, std::move(alias), std::move(pname), maxSD);
    });
}

}  // namespace

// Builds the table of the second group. The slots of the first five functions keep their default
// entry, since _FirstSetOps provides those.
ApiOpTable GImpDpy::_SecondSetOps() {
    ApiOpTable t;
    // Runs from position 5 to 51, giving all 47 entries a throwing operation first. A function
    // added to the enumeration without a matching Set_ then fails with its name instead of meeting
    // an empty entry. Position i must hold the member with value i, so kMembers has to list the
    // members in the order of the enumeration.
    for (std::size_t i = apifid::Index(E::eStartTavFW); i < kNumApiFuncIDs; ++i)
        t[i] = Unavailable_(FwEnumTraits<E>::kMembers[i].value);
    // The setters replace the placeholders, so they must run after the loop; before it, their
    // operations would be overwritten.
    SetFrameworkControlOps_(t);
    SetCurTaskErrorOps_(t);
    SetLoggingOps_(t);
    SetRteConfigOps_(t);
    SetStartMethodOps_(t);
    SetAgentOps_(t);
    return t;
}

}  // namespace trte
