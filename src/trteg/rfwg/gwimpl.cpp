#include "trteg/rfwg/gwimpl.hpp"

#include <atomic>
#include <cxxabi.h>
#include <stdexcept>
#include <typeinfo>

#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwcallable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrhandrp.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"
#include "trte/rfw/fwssys/fwmp/xprocessagent.hpp"
#include "trte/rfw/fwssys/fwmsg/apiimpl/xmsgmngrimpl.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"
#include "trteg/rfwg/gwimplaa.hpp"
#include "trteg/rfwg/gwimplac.hpp"
#include "trteg/rfwg/gwimplad.hpp"
#include "trteg/rfwg/gwimplae.hpp"

namespace trte {

std::string_view apifid::funcName(EApiFuncID id_) noexcept {
    if (auto n = fwenum::Name(id_)) return n->substr(1);
    return "?";
}

// --- ApiArgs ---

std::any* ApiArgs::Find_(std::size_t pos_, std::string_view name_) {
    if (kwTaken_.size() != r_.kwArgs.size()) kwTaken_.assign(r_.kwArgs.size(), false);
    std::any* kw = nullptr;
    for (std::size_t i = 0; i < r_.kwArgs.size(); ++i) {
        if (r_.kwArgs[i].first == name_) {
            kwTaken_[i] = true;
            kw = &r_.kwArgs[i].second;
            break;
        }
    }
    if (pos_ < r_.posArgs.size()) {
        if (kw != nullptr) throw std::invalid_argument(fmt::format("argument '{}' given twice", name_));
        nPosTaken_ = std::max(nPosTaken_, pos_ + 1);
        return &r_.posArgs[pos_];
    }
    return kw;
}

std::pair<ApiArgList, ApiKwArgs> ApiArgs::TakeAll() {
    nPosTaken_ = r_.posArgs.size();
    kwTaken_.assign(r_.kwArgs.size(), true);
    return {std::move(r_.posArgs), std::move(r_.kwArgs)};
}

void ApiArgs::Done() const {
    if (r_.posArgs.size() > nPosTaken_)
        throw std::invalid_argument(
            fmt::format("{} positional argument(s) expected, {} given", nPosTaken_, r_.posArgs.size()));
    for (std::size_t i = 0; i < r_.kwArgs.size(); ++i) {
        if (i >= kwTaken_.size() || !kwTaken_[i])
            throw std::invalid_argument(fmt::format("unexpected argument '{}'", r_.kwArgs[i].first));
    }
}

void ApiArgs::ThrowMissing_(std::string_view name_) {
    throw std::invalid_argument(fmt::format("missing argument '{}'", name_));
}

void ApiArgs::ThrowMistyped_(std::string_view name_, const std::any& a_) {
    throw std::invalid_argument(fmt::format("argument '{}' of wrong type {}", name_,
                                            a_.has_value() ? FwTypeName(a_.type()) : std::string("None")));
}

// --- executor ---

namespace {

void FillUnjoined_(std::vector<std::any>* lst_, std::vector<std::any>&& unjoined_) {
    if (lst_ == nullptr) return;
    lst_->clear();
    for (auto& e : unjoined_) lst_->push_back(std::move(e));
}

std::any Dispatch_(GImpBinder& binder_, ApiRequest& req_) {
    const EApiFuncID id = req_.funcID;
    const ApiOpTable& ops = apifid::isFirstGroup(id) ? binder_.FirstSet() : binder_.SecondSet();
    const std::size_t ix = apifid::Index(id);
    if (ix >= ops.size() || !ops[ix]) return {};
    ApiArgs args(req_);
    std::any res = ops[ix](args);
    if (id == EApiFuncID::eJoinTasks || id == EApiFuncID::eJoinProcesses) {
        auto* jr = std::any_cast<ApiJoinResult>(&res);
        if (jr == nullptr) throw std::invalid_argument("join result is not a (result, unjoined) pair");
        FillUnjoined_(req_.lstUnjoined, std::move(jr->unjoined));
        return std::move(jr->result);
    }
    return res;
}

// Runs f_ as the executor runs an operation of id_: a task exception and
// what is no std::exception pass; any other failure is logged, and answered
// as none with failed_ holding its text.
template <class R, class F>
std::optional<R> GuardedAs_(EApiFuncID id_, F&& f_, std::string& failed_) {
    try {
        return f_();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const tavrinrte::api::ITaskException&) {
        throw;
    } catch (const std::exception& x) {
        failed_ = x.what();
        logapi::LogErrorEC(EFwErrorCode::UE_00273, FmtTxt(EFwTxtID::eLogMsg_ApiSigDecl_TID_005, FwTypeName(typeid(x)),
                                                          apifid::funcName(id_), failed_));
    }
    return std::nullopt;
}

// GuardedAs_ answered as the executor's result record.
template <class F>
ApiResult Guarded_(EApiFuncID id_, F&& f_) {
    ApiResult res;
    if (auto v = GuardedAs_<std::any>(id_, std::forward<F>(f_), res.text)) {
        res.value = std::move(*v);
    } else {
        res.bFailed = true;
    }
    return res;
}

}  // namespace

ApiResult HMAIFOn(GImpBinder& binder_, ApiRequest&& apir_) {
    return Guarded_(apir_.funcID, [&] { return Dispatch_(binder_, apir_); });
}

ApiResult HMAIF(ApiRequest&& apir_) { return HMAIFOn(GImpDpy::_Binder(), std::move(apir_)); }

static_assert(std::is_same_v<ApiSendReceiver, XMsgMngrImpl::Receiver>);

std::optional<std::int64_t> HMAIFSendTyped(ApiSendReceiver&& rcv_, const MsgID& lbl_, const MsgID& clr_,
                                           std::shared_ptr<tavrinrte::api::IXPayload>&& p_, std::string& failed_) {
    return GuardedAs_<std::int64_t>(
        EApiFuncID::eSendMessage,
        [&] {
            // The set is bound as for any request; its send operation is this one.
            (void)GImpDpy::_Binder().FirstSet();
            return XMsgMngrImpl::_GwSendXMsgTyped(std::move(rcv_), lbl_, clr_, std::move(p_));
        },
        failed_);
}

ApiResult HMAIFSend(ApiSendReceiver rcv_, const MsgID& lbl_, const MsgID& clr_,
                    std::shared_ptr<tavrinrte::api::IXPayload> p_) {
    ApiResult res;
    if (const auto id = HMAIFSendTyped(std::move(rcv_), lbl_, clr_, std::move(p_), res.text)) {
        res.value = *id;
    } else {
        res.bFailed = true;
    }
    return res;
}

ApiResult HMAIFCreatePayload(std::shared_ptr<Value> cont_) {
    return Guarded_(EApiFuncID::eCreatePayload, [&]() -> std::any {
        // The set is bound as for any request; its payload creation is this one.
        (void)GImpDpy::_Binder().FirstSet();
        auto p = XPayload::Make(std::move(cont_), false);
        if (!p) return {};
        return std::shared_ptr<tavrinrte::api::IXPayload>(std::move(p));
    });
}

// --- anchor ---

namespace {
std::atomic<ApiExecutor>& ApiXtor() {
    static std::atomic<ApiExecutor> x{nullptr};
    return x;
}
}  // namespace

void HCAAFH::HMAI2_() { ApiXtor().store(&HMAIF, std::memory_order_release); }

ApiExecutor HCAAFH::_HMAI() {
    ApiExecutor x = ApiXtor().load(std::memory_order_acquire);
    if (x == nullptr) {
        HMAI2_();
        x = ApiXtor().load(std::memory_order_acquire);
    }
    return x;
}

bool HCAAFH::_DepInjection(EDepInjCmd dinjCmd_) {
    if (!dinjCmd_.isFinalize()) return false;
    GImpDpy::_Do();
    InstallFactories_();
    HMAI2_();
    return true;
}

bool HCAAFH::_isBound() { return ApiXtor().load(std::memory_order_acquire) != nullptr; }

// --- factories ---

namespace {

std::exception_ptr MakeTaskXcp(std::shared_ptr<const XTaskXcpImpl> txcp_) {
    return std::make_exception_ptr(*HMCTX(std::move(txcp_)));
}

}  // namespace

std::shared_ptr<XMessage> HMCM(std::shared_ptr<IFwMesg> msg_) {
    GImpDpy::_Do();
    return XMessage::Make(std::move(msg_));
}

std::shared_ptr<XTaskError> HMCTE(const XTaskErrorImpl& terr_) {
    GImpDpy::_Do();
    return std::make_shared<XTaskError>(terr_);
}

std::shared_ptr<XTskXcp> HMCTX(std::shared_ptr<const XTaskXcpImpl> txcp_) {
    GImpDpy::_Do();
    return std::make_shared<XTskXcp>(std::move(txcp_));
}

std::shared_ptr<PTException> HMCPTX(std::shared_ptr<const PxsException> xcp_) {
    GImpDpy::_Do();
    const bool bText = xcp_ && xcp_->reason() && std::holds_alternative<std::string>(*xcp_->reason());
    if (bText) return std::make_shared<PTWrappedException>(std::move(xcp_));
    return std::make_shared<PTException>(std::move(xcp_));
}

std::shared_ptr<XPayload> HMCP(const std::shared_ptr<Value>& cont_, bool bSkipSerDes_) {
    GImpDpy::_Do();
    return std::make_shared<XPayload>(cont_, bSkipSerDes_);
}

void HCAAFH::InstallFactories_() {
    AbsRunnable::_SetApiMsgViewFactory(
        [](const std::shared_ptr<IFwMesg>& m_) -> std::shared_ptr<IApiMsgView> { return HMCM(m_); });
    XTask::_SetMessageViewFactory(
        [](const std::shared_ptr<IFwMesg>& m_) -> std::shared_ptr<tavrinrte::api::IMessage> { return HMCM(m_); });
    XProcessAgent::_SetXcpViewMaker([](const std::shared_ptr<PxsException>& x_) -> XProcessAgent::XcpView {
        return HMCPTX(x_);
    });
    (void)fwerrhandrp::SetHMCTX(&MakeTaskXcp);
}

}  // namespace trte
