/*
 * Builds and checks the set of callbacks a callback-driven task runs with, then answers look-ups
 * and calls on it. The constructor hands its arguments to Evaluate_, which turns plain callables
 * or the overridden methods of a phased-execution object into XCallback entries, checks them one
 * against the other and each by its signature, and publishes the list under the mutex. CheckRoles_
 * then judges the published roles against the queue flags, and a refusal there takes the list
 * back. Refusals are logged with an error code instead of raised. Readers work on a shared
 * snapshot of the list, while clean-up invalidates each callback for those who still hold one.
 */
#include "trte/rfw/fwssys/fwmt/xcallbackcase.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>

#include "trte/rfw/fwssys/fwcore/base/signaturecheck.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// Roles in the order they are collected and listed.
struct RoleRow {
    EXCallbackID id;
    // Text of the constructor argument for this role, used when a report names the sources that
    // were given.
    EFwTxtID paramName;
    EFwTxtID methodName;
};
// Evaluate_ pairs this table by index with its array of plain sources, so both must keep the same
// order and length. The order is not that of the enum values: eRun comes first here although
// eSetup is 0.
constexpr RoleRow kRoles[] = {
    {EXCallbackID::eRun, EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_001, EFwTxtID::eLogMsg_XRCTAgent_CB_NAME_RUN},
    {EXCallbackID::eSetup, EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_002, EFwTxtID::eLogMsg_XRCTAgent_CB_NAME_SETUP},
    {EXCallbackID::eTeardown, EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_003,
     EFwTxtID::eLogMsg_XRCTAgent_CB_NAME_TEARDOWN},
    {EXCallbackID::eProcExtMsg, EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_004,
     EFwTxtID::eEUTaskApiID_ProcessExternalMessage},
    {EXCallbackID::eProcIntMsg, EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_005,
     EFwTxtID::eEUTaskApiID_ProcessInternalMessage},
};

std::string Join(const std::vector<std::string>& parts_) {
    std::string s;
    for (const auto& p : parts_) {
        // The separator is left out while the result is still empty, so empty leading parts leave
        // no trace: {"", "a"} gives "a".
        if (!s.empty()) s += CommonDefines::_CHAR_SIGN_SPACE;
        s += p;
    }
    return s;
}

std::string JoinTexts(std::initializer_list<EFwTxtID> ids_) {
    std::vector<std::string> v;
    for (auto id : ids_) v.push_back(Txt(id));
    return Join(v);
}

// Class name of a type index, without namespaces.
std::string ClassNameOf(const std::optional<std::type_index>& ti_) {
    if (!ti_) return std::string();
    int status = 0;
    // The demangler allocates its result with malloc, hence the std::free below, which also
    // accepts the null of a failed call. On failure the raw type name is used.
    char* dem = abi::__cxa_demangle(ti_->name(), nullptr, nullptr, &status);
    std::string s = (status == 0 && dem != nullptr) ? std::string(dem) : std::string(ti_->name());
    std::free(dem);
    const auto lt = s.find('<');
    // The search starts at the first '<' and runs backwards, so a "::" inside template arguments
    // is not taken for the class's own: "n::A<m::B>" gives "A<m::B>". Without a '<' the position
    // is npos and the whole name is searched.
    const auto cut = s.rfind("::", lt);
    return cut == std::string::npos ? s : s.substr(cut + 2);
}

bool IsBlank(std::string_view s_) {
    for (char ch : s_) {
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\v' && ch != '\f') return false;
    }
    // An empty text counts as blank too.
    return true;
}

void XErr(EFwErrorCode ec_, std::string msg_) { logapi::XLogErrorEC(ec_, std::move(msg_)); }

}  // namespace

// ---------------------------------------------------------------------------
// XCallback
// ---------------------------------------------------------------------------

XCallback::XCallback(std::optional<EXCallbackID> id_, std::shared_ptr<FwInvocable> cbif_, bool bGeneric_)
    : xid_(id_), bG_(bGeneric_), bValid_(id_.has_value()) {
    (void)inv_.Set(std::move(cbif_));
}

std::any XCallback::Invoke(std::vector<std::any> args_) const {
    if (!isValid()) return {};
    auto inv = inv_.Get();
    // Clean-up can empty the slot after the validity check above, so the pointer is tested as
    // well. The local shared_ptr keeps the invocable alive for the length of the call.
    if (!inv) return {};
    return inv->Invoke(std::move(args_));
}

std::optional<EXCallbackID> XCallback::callbackID() const noexcept {
    // Answering none after clean-up also makes XCallbackCase::GetCallback_ pass over this callback
    // in a snapshot taken earlier.
    return isValid() ? xid_ : std::nullopt;
}

std::optional<std::string> XCallback::callbackName() const {
    auto inv = _callbackFunction();
    return inv ? inv->callbackName() : std::nullopt;
}

std::optional<FwIdentity> XCallback::ifsoruce() const {
    auto inv = _callbackFunction();
    return inv ? inv->ifsoruce() : std::nullopt;
}

std::optional<ECIFSpecType> XCallback::ifSpecType() const {
    auto inv = _callbackFunction();
    return inv ? inv->ifSpecType() : std::nullopt;
}

std::shared_ptr<const FwInvocable> XCallback::_callbackFunction() const {
    // The name, source and type queries go through here, so they answer none once the callback is
    // invalid.
    if (!isValid()) return nullptr;
    return inv_.Get();
}

bool XCallback::CheckCallbackSignature(const std::string& rctClassName_) const {
    if (!isValid() || !xid_) return false;
    auto inv = inv_.Get();
    // An emptied slot yields a default descriptor. The code below dereferences inv once bCallable
    // is true, so a default descriptor must say not callable.
    const FwCallableDesc desc = inv ? inv->descriptor() : FwCallableDesc{};
    if (!desc.bCallable) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00567);
        return false;
    }
    const std::string name = inv->callbackName().value_or(std::string());
    if (!(inv->isSpecifiedByFunction() || inv->isSpecifiedByCallableInstance() ||
          inv->isSpecifiedByInstanceMethod())) {
        XErr(EFwErrorCode::UE_00227, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_012, rctClassName_, name));
        return false;
    }
    const bool bGen = bG_;
    std::int64_t minCount = 0;
    bool bTail = false;
    // The required count depends on the role and on the generic flag, which raises it to at least
    // 1. Teardown takes 1 or 0, run and setup 1 or -1 with bTail set, the two message roles 2 or
    // 1. A generic external-message callback thus gets 2, and its refusal names that count.
    if (trte::isTeardown(*xid_)) {
        // This comparison relies on the enum's numeric order: eSetup (0) and eRun (1) lie below
        // eTeardown (2), the message roles above. A new role must be placed with this in mind.
        minCount = bGen ? 1 : 0;
    } else if (static_cast<int>(*xid_) < static_cast<int>(EXCallbackID::eTeardown)) {
        minCount = bGen ? 1 : -1;
        bTail = true;
    } else {
        minCount = bGen ? 2 : 1;
    }
    if (CallableSignature::CheckSignatureParamsCount(desc, minCount, bTail, false)) return true;
    std::string msg = minCount > 0
                          ? FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_013, rctClassName_, name, minCount, name)
                          : FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_015, rctClassName_, name, name);
    if (bGen) msg += Txt(EFwTxtID::eLogMsg_XCallbackCase_TID_014);
    XErr(EFwErrorCode::UE_00228, std::move(msg));
    return false;
}

std::optional<std::string> XCallback::_ToString() const {
    if (!isValid() || !xid_) return std::nullopt;
    const std::string gen = bG_ ? Txt(EFwTxtID::eXCallbackCase_XCallback_ToString_001) : std::string();
    return FmtTxt(EFwTxtID::eXCallbackCase_XCallback_ToString_002, gen, compactName(*xid_),
                  callbackName().value_or("None"));
}

void XCallback::_CleanUp() {
    // The flag falls before the slot is emptied, so new calls are turned away first. The release
    // store pairs with the acquire load in isValid().
    bValid_.store(false, std::memory_order_release);
    auto inv = inv_.Set(nullptr);
    // A caller still holding it may be calling it; a copy keeps the call safe.
    if (inv) inv->CleanUp();
}

// ---------------------------------------------------------------------------
// XCallbackCase
// ---------------------------------------------------------------------------

const std::vector<std::string>& XCallbackCase::_lstBaseClassNames() {
    // Allocated once and deliberately not destroyed, so the returned reference stays usable even
    // while static objects are being torn down.
    static const auto& names = *new std::vector<std::string>{Txt(EFwTxtID::eLogMsg_XRCTAgent_PhXF_IF_CLASS),
                                                             Txt(EFwTxtID::eLogMsg_XRCTAgent_PhXF_REF_IF_CLASS)};
    return names;
}

XCallbackCase::XCallbackCase(const XCallbackCaseArgs& args_) { Evaluate_(args_); }

std::shared_ptr<const XCallbackCase::List> XCallbackCase::Snapshot_() const {
    // The lock covers only the pointer copy. The list is const once published and clean-up swaps
    // the pointer without changing the list, so callers iterate without the mutex.
    HostLock lk(m_);
    return a_;
}

bool XCallbackCase::isGeneric() const {
    auto a = Snapshot_();
    // Evaluate_ gives all entries the same generic flag, so the first one speaks for the whole
    // case.
    return a && !a->empty() && a->front()->isGeneric();
}

std::int64_t XCallbackCase::numCallbacks() const {
    auto a = Snapshot_();
    return a ? static_cast<std::int64_t>(a->size()) : 0;
}

XCallbackCase::CallbackPtr XCallbackCase::GetCallback_(EXCallbackID cid_) const {
    auto a = Snapshot_();
    if (!a) return nullptr;
    for (const auto& cb : *a) {
        if (cb->callbackID() == cid_) return cb;
    }
    return nullptr;
}

std::shared_ptr<tavrinrte::api::PhasedXFBase> XCallbackCase::phasedXFInst() const {
    HostLock lk(m_);
    return i_;
}

std::optional<std::string> XCallbackCase::_ToString() const {
    auto a = Snapshot_();
    if (!a) return std::nullopt;
    std::string joined;
    for (const auto& cb : *a) joined += cb->ToString();
    const bool bGen = !a->empty() && a->front()->isGeneric();
    return FmtTxt(EFwTxtID::eXCallbackCase_ToString_001, bGen ? "True" : "False", a->size(), joined);
}

void XCallbackCase::_CleanUp() {
    std::shared_ptr<const List> a;
    std::shared_ptr<tavrinrte::api::PhasedXFBase> i;
    {
        // Only the swap happens under the mutex. The callbacks are cleaned up and the object
        // reference is released after it, so their code does not run with m_ held. A second
        // clean-up finds null pointers and does nothing.
        HostLock lk(m_);
        a.swap(a_);
        i.swap(i_);
    }
    if (a) {
        for (const auto& cb : *a) cb->CleanUp();
    }
}

// Works on local variables until the publishing step, so a return before it leaves a_ null and the
// case invalid.
void XCallbackCase::Evaluate_(const XCallbackCaseArgs& args_) {
    // Task-class name used in every message.
    std::string rcn;
    if (args_.rctClassName_ && !IsBlank(*args_.rctClassName_))
        rcn = *args_.rctClassName_;
    else
        rcn = Txt(EFwTxtID::eLogMsg_XCallbackCase_TID_018);
    // A blocking external queue implies the message case, even with bMsgCase_ false.
    const bool bMCase = args_.bMsgCase_ || args_.bBlockingExtQ_;

    const XCallbackSource* plain[] = {&args_.cbRun_, &args_.cbSetup_, &args_.cbTeardown_, &args_.cbProcExtMsg_,
                                      &args_.cbProcIntMsg_};
    std::vector<std::string> givenNames;
    for (std::size_t k = 0; k < 5; ++k) {
        // Given means only that a source was passed: a null function pointer counts here and is
        // refused later, when Wrap() yields nothing.
        if (plain[k]->isGiven()) givenNames.push_back(Txt(kRoles[k].paramName));
    }
    const PhXFSource& phx = args_.cbPhXFInst_;
    if (givenNames.empty() && !phx.isGiven()) {
        XErr(EFwErrorCode::UE_00229, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_001, rcn));
        return;
    }
    // The object form and the plain form exclude each other; a single plain source beside an
    // object is enough for refusal.
    if (phx.isGiven() && !givenNames.empty()) {
        XErr(EFwErrorCode::UE_00219, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_005, rcn,
                                            Txt(EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_006), Join(givenNames)));
        return;
    }

    std::shared_ptr<tavrinrte::api::PhasedXFBase> inst;
    if (phx.isGiven()) {
        if (phx.isClass()) {
            try {
                // Runs the class's own constructor, and each call makes a new object. It is
                // therefore called once, and the same inst is bound to the callbacks and
                // published.
                inst = phx.Instance();
            } catch (abi::__forced_unwind&) {
                // Forced unwinding is how the runtime carries out thread cancellation. It must
                // travel on, because a catch-all that swallows it ends the process.
                throw;
            } catch (const std::exception& x_) {
                XErr(EFwErrorCode::UE_00225,
                     FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_004, rcn, phx.className(), x_.what()));
                return;
            } catch (...) {
                XErr(EFwErrorCode::UE_00225,
                     FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_004, rcn, phx.className(), "unknown exception"));
                return;
            }
        } else {
            // May be null. Bind then yields nothing for each role, the list stays empty and the
            // case is refused below with UE_00230.
            inst = phx.Instance();
        }
    }

    List lst;
    const auto cleanList = [&lst] {
        for (const auto& cb : lst) cb->CleanUp();
        lst.clear();
    };
    if (phx.isGiven()) {
        // Only the methods the class overrides are taken.
        for (const auto& r : kRoles) {
            auto inv = phx.Bind(inst, r.id);
            if (!inv) continue;
            lst.push_back(std::make_shared<XCallback>(r.id, std::make_shared<FwInvocable>(std::move(*inv)),
                                                      args_.bGenericParam_));
        }
    } else {
        for (std::size_t k = 0; k < 5; ++k) {
            if (!plain[k]->isGiven()) continue;
            auto inv = plain[k]->Wrap();
            if (!inv) {
                // Reported whatever was collected before: the later roles would be lost.
                XErr(EFwErrorCode::UE_00220,
                     FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_006, rcn, Txt(kRoles[k].paramName)));
                cleanList();
                return;
            }
            lst.push_back(std::make_shared<XCallback>(kRoles[k].id, std::make_shared<FwInvocable>(std::move(*inv)),
                                                      args_.bGenericParam_));
        }
    }
    // Only the object form gets here with an empty list: in the plain form at least one source was
    // given, and each given one either added an entry or ended the evaluation.
    if (lst.empty()) {
        std::vector<std::string> names{Txt(EFwTxtID::eLogMsg_XRCTAgent_CB_NAME_RUN),
                                       Txt(EFwTxtID::eLogMsg_XRCTAgent_CB_NAME_SETUP),
                                       Txt(EFwTxtID::eLogMsg_XRCTAgent_CB_NAME_TEARDOWN),
                                       Txt(EFwTxtID::eEUTaskApiID_ProcessExternalMessage)};
        if (args_.bIQueueEnabled_) names.push_back(Txt(EFwTxtID::eEUTaskApiID_ProcessInternalMessage));
        XErr(EFwErrorCode::UE_00230, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_016, rcn,
                                            Txt(EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_006), Join(names)));
        return;
    }

    // One callable serves one role only.
    for (std::size_t k = 1; k < lst.size(); ++k) {
        auto ck = lst[k]->_callbackFunction();
        for (std::size_t j = 0; j < k; ++j) {
            auto cj = lst[j]->_callbackFunction();
            // Each entry is compared with those before it. The same function given for run and
            // setup is caught at k = 1, j = 0 and refused with UE_00226.
            if (!(ck && cj && *ck == *cj)) continue;
            std::string name = lst[k]->callbackName().value_or(std::string());
            if (ck->isSpecifiedByCallableInstance()) {
                auto src = lst[k]->ifsoruce();
                // For a callable instance the report puts the class name with the callback name;
                // the class part is empty when no type is recorded.
                name = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_029, ClassNameOf(src ? src->type : std::nullopt), name);
            }
            XErr(EFwErrorCode::UE_00226, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_011, rcn, name));
            cleanList();
            return;
        }
    }
    for (const auto& cb : lst) {
        // The check reports its own refusal, so nothing is logged here. The first failure ends the
        // evaluation.
        if (!cb->CheckCallbackSignature(rcn)) {
            cleanList();
            return;
        }
    }

    {
        HostLock lk(m_);
        a_ = std::make_shared<const List>(lst);
        i_ = inst;
    }
    // Must follow the publishing above: CheckRoles_ uses the public look-ups, which read a_ and
    // would find no role before it is set. On refusal CleanUp() withdraws the list and the object
    // again.
    if (!CheckRoles_(rcn, bMCase, args_.bBlockingExtQ_, args_.bIQueueEnabled_)) CleanUp();
}

// Judges only the run and message roles; setup and teardown are optional in every combination.
// Reports the first rule broken and answers false.
bool XCallbackCase::CheckRoles_(const std::string& rcn_, bool bMCase_, bool bBlockingExtQ_, bool bIQueueEnabled_) {
    const auto run = runCallback();
    const auto ext = procExtMsgCallback();
    const auto in = procIntMsgCallback();
    // Needs a non-null callback; the uses below come after a test of the pointer.
    const auto nameOf = [](const CallbackPtr& cb_) { return cb_->callbackName().value_or(std::string()); };
    if (bMCase_) {
        // An internal-message callback is accepted only with the internal queue enabled.
        if (in && !bIQueueEnabled_) {
            XErr(EFwErrorCode::UE_00221, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_008, rcn_, nameOf(in)));
            return false;
        }
        if (!ext && !in) {
            std::string names = bIQueueEnabled_ ? JoinTexts({EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_005,
                                                            EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_004,
                                                            EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_006})
                                                : JoinTexts({EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_004,
                                                            EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_006});
            XErr(EFwErrorCode::UE_00233, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_019, rcn_, names));
            return false;
        }
        // Reached when an internal-message callback alone satisfied the test above: with a
        // blocking external queue the external one is still required.
        if (bBlockingExtQ_ && !ext) {
            XErr(EFwErrorCode::UE_00222,
                 FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_009, rcn_,
                        JoinTexts({EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_004,
                                   EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_006})));
            return false;
        }
        // With a blocking external queue the external-message callback takes the place of run, so
        // having both is refused.
        if (bBlockingExtQ_ && ext && run) {
            XErr(EFwErrorCode::UE_00223,
                 FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_010, rcn_, Join({nameOf(run), nameOf(ext)})));
            return false;
        }
    } else if (ext || in) {
        // Outside the message case neither message callback is accepted, and the report names
        // those present.
        std::vector<std::string> names;
        if (ext) names.push_back(nameOf(ext));
        if (in) names.push_back(nameOf(in));
        XErr(EFwErrorCode::UE_00234, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_003, rcn_, Join(names)));
        return false;
    }
    // Run is required except with a blocking external queue, where it was refused above. For
    // example, bMsgCase_ alone with only an external-message callback ends here with UE_00231,
    // while adding a run callback passes.
    if (!(bMCase_ && bBlockingExtQ_) && !run) {
        XErr(EFwErrorCode::UE_00231, FmtTxt(EFwTxtID::eLogMsg_XCallbackCase_TID_017, rcn_,
                                            JoinTexts({EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_004,
                                                       EFwTxtID::eLogMsg_XRCTAgent_CB_PARAM_NAME_006})));
        return false;
    }
    return true;
}

}  // namespace trte
