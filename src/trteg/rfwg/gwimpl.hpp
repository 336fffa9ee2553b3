#pragma once

// API gateway: the request the front end builds for each public call, the
// identifiers of the API functions, the executor that carries a request out,
// the anchor the front end and the IPC deputy reach it through, and the
// factories that wrap run-time objects into the application's objects. No
// lock and no state between requests; any thread.

#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"

namespace tavrinrte::api {
class IRCTask;
class IXPayload;
}  // namespace tavrinrte::api

namespace trte {

// Identifiers of the API functions. The first five form the first group.
enum class EApiFuncID : std::int16_t {
    eCreatePayload = 0,
    eSendMessage,
    eBroadcastMessage,
    eGetDefaultRunPhaseFrequencyMS,
    eGetDefaultRunPhaseMaxProcessingTimeMS,
    eStartTavFW,
    eStopTavFW,
    eJoinTavFW,
    eJoinTasks,
    eJoinProcesses,
    eTerminateProcesses,
    eIsCurTaskErrorFree,
    eIsCurTaskFatalErrorFree,
    eGetCurTaskError,
    eClearCurTaskError,
    eSetCurTaskError,
    eSetCurTaskErrorEC,
    eSetCurTaskFatalError,
    eSetCurTaskFatalErrorEC,
    eIsFwAvailable,
    eIsLcFailureFree,
    eIsTaskRunning,
    eIsFTPythonVersion,
    eGetLcFailure,
    eGetTavrinFeVersion,
    eGetTavrinRteVersion,
    eGetPythonVersion,
    eGetPlatform,
    eGetAvailableCpuCoresCount,
    eLogTrace,
    eLogDebug,
    eLogInfo,
    eLogWarning,
    eLogError,
    eLogErrorEC,
    eLogFatal,
    eLogFatalEC,
    eLogXcp,
    eLogXcpEC,
    eRtePolicyGetConfig,
    eRtePolicyConfigure,
    eIsCurrentStartMethod,
    eGetSystemDefaultStartMethodID,
    eIsValidStartMethodName,
    eGetDefinedStartMethdsNameList,
    eGetCurrentStartMethodID,
    eGetCurrentStartMethodName,
    eMapStartMethodToID,
    eCurrentProcessStartMethodAsString,
    eGetCTask,
    eCreateRCTA,
    eCreatePA,
};

#define TRTE_APIFID(m) TRTE_FWENUM_MEMBER(EApiFuncID, m)
template <>
struct FwEnumTraits<EApiFuncID> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {
        TRTE_APIFID(eCreatePayload),
        TRTE_APIFID(eSendMessage),
        TRTE_APIFID(eBroadcastMessage),
        TRTE_APIFID(eGetDefaultRunPhaseFrequencyMS),
        TRTE_APIFID(eGetDefaultRunPhaseMaxProcessingTimeMS),
        TRTE_APIFID(eStartTavFW),
        TRTE_APIFID(eStopTavFW),
        TRTE_APIFID(eJoinTavFW),
        TRTE_APIFID(eJoinTasks),
        TRTE_APIFID(eJoinProcesses),
        TRTE_APIFID(eTerminateProcesses),
        TRTE_APIFID(eIsCurTaskErrorFree),
        TRTE_APIFID(eIsCurTaskFatalErrorFree),
        TRTE_APIFID(eGetCurTaskError),
        TRTE_APIFID(eClearCurTaskError),
        TRTE_APIFID(eSetCurTaskError),
        TRTE_APIFID(eSetCurTaskErrorEC),
        TRTE_APIFID(eSetCurTaskFatalError),
        TRTE_APIFID(eSetCurTaskFatalErrorEC),
        TRTE_APIFID(eIsFwAvailable),
        TRTE_APIFID(eIsLcFailureFree),
        TRTE_APIFID(eIsTaskRunning),
        TRTE_APIFID(eIsFTPythonVersion),
        TRTE_APIFID(eGetLcFailure),
        TRTE_APIFID(eGetTavrinFeVersion),
        TRTE_APIFID(eGetTavrinRteVersion),
        TRTE_APIFID(eGetPythonVersion),
        TRTE_APIFID(eGetPlatform),
        TRTE_APIFID(eGetAvailableCpuCoresCount),
        TRTE_APIFID(eLogTrace),
        TRTE_APIFID(eLogDebug),
        TRTE_APIFID(eLogInfo),
        TRTE_APIFID(eLogWarning),
        TRTE_APIFID(eLogError),
        TRTE_APIFID(eLogErrorEC),
        TRTE_APIFID(eLogFatal),
        TRTE_APIFID(eLogFatalEC),
        TRTE_APIFID(eLogXcp),
        TRTE_APIFID(eLogXcpEC),
        TRTE_APIFID(eRtePolicyGetConfig),
        TRTE_APIFID(eRtePolicyConfigure),
        TRTE_APIFID(eIsCurrentStartMethod),
        TRTE_APIFID(eGetSystemDefaultStartMethodID),
        TRTE_APIFID(eIsValidStartMethodName),
        TRTE_APIFID(eGetDefinedStartMethdsNameList),
        TRTE_APIFID(eGetCurrentStartMethodID),
        TRTE_APIFID(eGetCurrentStartMethodName),
        TRTE_APIFID(eMapStartMethodToID),
        TRTE_APIFID(eCurrentProcessStartMethodAsString),
        TRTE_APIFID(eGetCTask),
        TRTE_APIFID(eCreateRCTA),
        TRTE_APIFID(eCreatePA),
    };
};
#undef TRTE_APIFID
static_assert(fwenum::HasUniqueValues<EApiFuncID>());

inline constexpr std::size_t kNumApiFuncIDs = FwEnumTraits<EApiFuncID>::kMembers.size();
static_assert(kNumApiFuncIDs == 52);

namespace apifid {
// True exactly for payload creation, send, broadcast and the two run-phase defaults.
constexpr bool isFirstGroup(EApiFuncID id_) noexcept {
    return fwenum::ToInt(id_) <= fwenum::ToInt(EApiFuncID::eGetDefaultRunPhaseMaxProcessingTimeMS);
}
// Display name, e.g. "CreatePayload"; "?" for a value that is no member.
std::string_view funcName(EApiFuncID id_) noexcept;
// Position in the enumeration; kNumApiFuncIDs for a value that is no member.
constexpr std::size_t Index(EApiFuncID id_) noexcept {
    const auto v = fwenum::ToInt(id_);
    return (v < 0 || v >= static_cast<std::int64_t>(kNumApiFuncIDs)) ? kNumApiFuncIDs : static_cast<std::size_t>(v);
}
}  // namespace apifid

using ApiArgList = std::vector<std::any>;
using ApiKwArgs = std::vector<std::pair<std::string, std::any>>;

// One API request; built by the front end for one call and consumed by it:
// the gateway moves the arguments into the called operation.
struct ApiRequest {
    EApiFuncID funcID = EApiFuncID::eCreatePayload;
    ApiArgList posArgs;
    ApiKwArgs kwArgs;
    // Join requests only: receives the tasks or processes left unjoined.
    // Borrowed for the call; null when not wanted.
    std::vector<std::any>* lstUnjoined = nullptr;
};

// What a join operation answers: its result and what it left unjoined.
struct ApiJoinResult {
    std::any result;
    std::vector<std::any> unjoined;
};

// Answer of the executor: the value (empty for none); on a failure that was
// logged, bFailed and the failure's text.
struct ApiResult {
    std::any value;
    bool bFailed = false;
    std::string text;
};

// Arguments of one request as the called operation takes them: each
// parameter by position, else by its keyword. A missing, doubled,
// superfluous or mistyped argument throws std::invalid_argument naming it.
class ApiArgs {
public:
    explicit ApiArgs(ApiRequest& req_) : r_(req_) {}

    // A required parameter.
    template <class T>
    T Take(std::size_t pos_, std::string_view name_) {
        std::any* a = Find_(pos_, name_);
        if (a == nullptr) ThrowMissing_(name_);
        return Cast_<T>(*a, name_);
    }
    // A parameter with a default.
    template <class T>
    T TakeOr(std::size_t pos_, std::string_view name_, T default_) {
        std::any* a = Find_(pos_, name_);
        return a == nullptr ? std::move(default_) : Cast_<T>(*a, name_);
    }
    // A parameter of several accepted types, as given (moved out); none when
    // absent. The operation sorts the types itself.
    std::optional<std::any> TakeRaw(std::size_t pos_, std::string_view name_) {
        std::any* a = Find_(pos_, name_);
        if (a == nullptr) return std::nullopt;
        return std::move(*a);
    }
    // Every argument as given, moved out, for an operation that sorts them itself.
    std::pair<ApiArgList, ApiKwArgs> TakeAll();
    // Refuses what no parameter took; each operation calls it before it acts.
    void Done() const;
    // Whether a positional argument exists at pos_.
    bool HasPos(std::size_t pos_) const { return pos_ < r_.posArgs.size(); }

private:
    template <class T>
    struct IsOptional : std::false_type {};
    template <class U>
    struct IsOptional<std::optional<U>> : std::true_type {
        using Inner = U;
    };

    template <class T>
    T Cast_(std::any& a_, std::string_view name_) {
        if (auto* p = std::any_cast<T>(&a_)) return std::move(*p);
        if constexpr (IsOptional<T>::value) {
            if (!a_.has_value()) return std::nullopt;
            if (auto* q = std::any_cast<typename IsOptional<T>::Inner>(&a_)) return T(std::move(*q));
            // A text the caller lends for the call (the front end's log
            // calls): copied here, once; null is none.
            if constexpr (std::is_same_v<typename IsOptional<T>::Inner, std::string>) {
                if (auto* b = std::any_cast<const std::string*>(&a_)) return *b != nullptr ? T(**b) : T();
            }
        }
        ThrowMistyped_(name_, a_);
    }

    std::any* Find_(std::size_t pos_, std::string_view name_);
    [[noreturn]] static void ThrowMissing_(std::string_view name_);
    [[noreturn]] static void ThrowMistyped_(std::string_view name_, const std::any& a_);

    ApiRequest& r_;  // borrowed for the call
    std::size_t nPosTaken_ = 0;
    std::vector<bool> kwTaken_;
};

class GImpBinder;
class IFwMesg;
class IXTask;
class PTException;
class PxsException;
class XMessage;
class XPayload;
class XTaskError;
class XTaskErrorImpl;
class XTaskXcpImpl;
class XTskXcp;

// Carries the request out on the given binder's implementation sets; the
// executor is this on the process-wide binder. A task exception and what is
// no std::exception (exit requests, forced unwinding) pass unchanged; any
// other failure is logged once with UE_00273 and answered as failed.
[[nodiscard]] ApiResult HMAIFOn(GImpBinder& binder_, ApiRequest&& apir_);
// The request executor. Any thread.
[[nodiscard]] ApiResult HMAIF(ApiRequest&& apir_);

using ApiExecutor = ApiResult (*)(ApiRequest&&);

// The receiver of a send request as its argument holds it: an ID, a task or
// a callback task (either may be null).
using ApiSendReceiver = std::variant<MsgID, std::shared_ptr<IXTask>, std::shared_ptr<tavrinrte::api::IRCTask>>;
// HMAIF's send request with its arguments typed, as the front end builds
// them (rcv_, lbl_, clr_, and p_ when not null): the same answer, reports
// and failure, without the argument list. Any thread.
[[nodiscard]] ApiResult HMAIFSend(ApiSendReceiver rcv_, const MsgID& lbl_, const MsgID& clr_,
                                  std::shared_ptr<tavrinrte::api::IXPayload> p_);
// HMAIFSend answered typed: the request's integer answer, or none when it
// failed, with failed_ holding the failure's text. Any thread.
[[nodiscard]] std::optional<std::int64_t> HMAIFSendTyped(ApiSendReceiver&& rcv_, const MsgID& lbl_, const MsgID& clr_,
                                                         std::shared_ptr<tavrinrte::api::IXPayload>&& p_,
                                                         std::string& failed_);
// HMAIF's payload creation with its container typed, as the front end builds
// it (an entries' copy of its own, taken over): the same answer, reports and
// failure, without the argument list. Any thread.
[[nodiscard]] ApiResult HMAIFCreatePayload(std::shared_ptr<Value> cont_);

// Gateway anchor. Any thread.
class HCAAFH {
public:
    HCAAFH() = delete;
    // The executor, bound on first use.
    [[nodiscard]] static ApiExecutor _HMAI();
    // On the finalize command binds the first implementation set, then the
    // executor, and answers true; any other command binds nothing: false.
    static bool _DepInjection(EDepInjCmd dinjCmd_);
    // Whether the executor is bound.
    [[nodiscard]] static bool _isBound();

private:
    static void HMAI2_();
    // Installs the factories in the run time's hooks that wait for them.
    static void InstallFactories_();
};

// Factories of the application's objects. Each binds the first set first (a
// no-op once bound), checks nothing, reports nothing and takes no lock of
// its caller's; any thread. Each call makes a new object.

// A view of the message, which the runnable detaches after the callback.
[[nodiscard]] std::shared_ptr<XMessage> HMCM(std::shared_ptr<IFwMesg> msg_);
[[nodiscard]] std::shared_ptr<XTaskError> HMCTE(const XTaskErrorImpl& terr_);
// Null: a value whose message is "None".
[[nodiscard]] std::shared_ptr<XTskXcp> HMCTX(std::shared_ptr<const XTaskXcpImpl> txcp_);
// A PTWrappedException when the record's reason is a text, else a
// PTException (null: an empty record, no reason).
[[nodiscard]] std::shared_ptr<PTException> HMCPTX(std::shared_ptr<const PxsException> xcp_);
// cont_ null: a new empty container; an object is copied.
[[nodiscard]] std::shared_ptr<XPayload> HMCP(const std::shared_ptr<Value>& cont_ = nullptr,
                                             bool bSkipSerDes_ = false);

}  // namespace trte
