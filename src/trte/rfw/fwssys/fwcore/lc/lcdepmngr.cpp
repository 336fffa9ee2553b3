/*
 * Builds the parts the framework starts from, in a fixed order, and then moves them from one
 * life-cycle scope to the next. FwConfig ties the core directory, the start options and the start
 * configuration into one record. LcDepManager makes that record, then the configuration supervisor
 * and the deputy supervisor, takes the first scope step and only then registers itself as the
 * instance. A refused construction cleans the object up but Create still returns it, so the caller
 * has to test the result. Both classes publish their parts as const snapshots in a slot, which the
 * queries read and the clean-up empties.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcdepmngr.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/timetools.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartoptionsimpl.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwsubsyscfg.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/ssdeputysupervisor.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {

namespace {

namespace fs = std::filesystem;

std::string Txt(EFwTxtID id_) { return FwTxtDbEngine::GetText(id_); }

template <class... A>
std::string FmtTxt(EFwTxtID id_, const A&... args_) {
    // The template comes from the text database, so fmt can check it only at run time: a
    // placeholder that does not fit the arguments throws here instead of failing the build.
    return fmt::format(fmt::runtime(Txt(id_)), args_...);
}

bool IsDir(const fs::path& p_) {
    // With the error code passed in, a missing or unreadable path gives false instead of a
    // filesystem exception.
    std::error_code ec;
    return fs::is_directory(p_, ec);
}

// Relative path of the configuration directory; written by every construction.
SharedSlot<const std::string>& CfgDirRelPath() {
    static auto& s = *new SharedSlot<const std::string>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

// Used for more than the text form: the pass that the manager's parts are created and cleaned up
// with is derived from it.
constexpr std::string_view kClassName = "LcDepManager";

SharedSlot<LcDepManager>& DmSlot() {
    static auto& s = *new SharedSlot<LcDepManager>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

// Holds the replacement for the deputy's scope switch; while it is empty, UpdateLcScope asks the
// deputy.
SharedSlot<const LcDepManager::ScopeSwitch>& SwitchSlot() {
    // never destroyed: tasks may outlast static clean-up
    static auto& s = *new SharedSlot<const LcDepManager::ScopeSwitch>();
    return s;
}

// Text form of a caught exception: a framework or task exception as it is,
// anything else wrapped with the current call stack.
std::string XcpText(const std::exception_ptr& ep_) {
    // Rethrowing is the way to get at the type behind the pointer, which must not be null.
    // Handlers are tried from the top, so an exception that fits several of them takes its text
    // from the first. The last handler is left empty so that control falls out to the wrapping
    // below.
    try {
        std::rethrow_exception(ep_);
    } catch (const tavrinrte::api::ITaskException& x) {
        return x.ToString();
    } catch (const TavException& x) {
        return x.ToString().value_or(std::string(CommonDefines::_STR_NONE));
    } catch (const TavXcpRootBase& x) {
        return x.what();
    } catch (abi::__forced_unwind&) {
        // Thread cancellation unwinds with this exception; the runtime aborts the process if a
        // handler swallows it, so it has to go on.
        throw;
    } catch (...) {
    }
    TavBaseException w(AnyXcp(ep_), vlogapi::GetFormattedTraceback(), std::nullopt);
    // The text is taken before the clean-up of the wrapper.
    std::string t = w.ToString().value_or(std::string(CommonDefines::_STR_NONE));
    w.CleanUp();
    return t;
}

std::string RteConfigText() {
    const auto v = fwsubsysshare::GetRteConfig();
    // A configuration that is null or not an AOBase has no text form and falls through to the none
    // text.
    if (const auto* o = dynamic_cast<const AOBase*>(v.get())) return o->ToString();
    return std::string(CommonDefines::_STR_NONE);
}

}  // namespace

// ---------------------------------------------------------------------------
// FwConfig
// ---------------------------------------------------------------------------

FwConfig::FwConfig(CtorKey key_, std::optional<std::int64_t> ppass_) : ProtAbsSlotsObject(key_, ppass_) {}

// Never returns null: after a failed Init_ the record holds no state, which is why Config_ tests
// isValid before it hands the record on.
std::shared_ptr<FwConfig> FwConfig::Create(std::optional<std::int64_t> ppass_,
                                           const std::shared_ptr<FwStartPolicy>& suPolicy_,
                                           const std::shared_ptr<FwStartOptionsImpl>& fwSOpt_) {
    auto c = ProtAbsSlotsObject::Create<FwConfig>(ppass_);
    c->Init_(suPolicy_, fwSOpt_);
    return c;
}

std::optional<std::string> FwConfig::_CfgDirRelPath() {
    const auto p = CfgDirRelPath().Get();
    if (!p) return std::nullopt;
    return *p;
}

// Gives the normalised core directory, or none after logging which of the two directories is
// missing. The relative configuration path is stored for the whole process before either check, so
// _CfgDirRelPath answers even after a failed search.
std::optional<std::string> FwConfig::FindCoreDir_(const std::shared_ptr<FwStartPolicy>& suPolicy_) const {
    const std::string coreRel = Txt(EFwTxtID::eFwConfig_TID_001);
    CfgDirRelPath().Set(std::make_shared<const std::string>(Txt(EFwTxtID::eFwConfig_TID_002)));
    const auto root = suPolicy_ ? suPolicy_->_tavrinRootDir() : std::nullopt;
    const fs::path core = fs::path(root.value_or(std::string())) / coreRel;
    // Without a root, the path built above is only the relative part, which would be looked up
    // under the working directory; testing the root first keeps such a hit from counting.
    if (!root || !IsDir(core)) {
        vlogapi::XLogFatalEC(EFwErrorCode::FE_00903, Txt(EFwTxtID::eFwConfig_TID_004));
        return std::nullopt;
    }
    const auto cfgRel = _CfgDirRelPath();
    const fs::path cfg = cfgRel ? core / *cfgRel : core;
    if (!IsDir(cfg)) {
        vlogapi::XLogFatalEC(EFwErrorCode::FE_00904, Txt(EFwTxtID::eFwConfig_TID_005));
        return std::nullopt;
    }
    // Normalising works on the text alone and resolves no symbolic links: "/opt/a/./core/" becomes
    // "/opt/a/core/", and the next line drops the final separator to give "/opt/a/core". The size
    // test keeps a bare "/" whole.
    std::string res = core.lexically_normal().string();
    if (res.size() > 1 && res.back() == fs::path::preferred_separator) res.pop_back();
    return res;
}

void FwConfig::Init_(const std::shared_ptr<FwStartPolicy>& suPolicy_,
                     const std::shared_ptr<FwStartOptionsImpl>& fwSOpt_) {
    const auto pp = _myPPass();
    auto cdp = FindCoreDir_(suPolicy_);
    if (!cdp) {
        CleanUpByOwnerRequest(pp);
        vlogapi::XLogFatalEC(EFwErrorCode::FE_00902, Txt(EFwTxtID::eFwConfig_TID_003));
        return;
    }
    auto suc = FwStartConfig::Create(pp, suPolicy_, fwSOpt_);
    // The start configuration is not in the state yet, so the record's own clean-up would miss it;
    // it is released here by hand. The options stay with the caller, who releases them.
    if (!suc->_isValid()) {
        suc->CleanUpByOwnerRequest(pp);
        CleanUpByOwnerRequest(pp);
        return;
    }
    // The only place where the state is set: readers see either none of the three values or all of
    // them, and from here on the record cleans up the options too.
    s_.Set(std::make_shared<const State_>(State_{std::move(*cdp), fwSOpt_, std::move(suc)}));
}

std::optional<std::string> FwConfig::fwCoreDirPath() const {
    const auto s = s_.Get();
    if (!s) return std::nullopt;
    return s->cdp;
}

std::shared_ptr<FwStartOptionsImpl> FwConfig::fwStartOptions() const {
    const auto s = s_.Get();
    return s ? s->so : nullptr;
}

std::shared_ptr<FwStartConfig> FwConfig::fwStartConfig() const {
    const auto s = s_.Get();
    return s ? s->suc : nullptr;
}

std::optional<std::string> FwConfig::_ToString() const {
    if (!isValid()) return std::nullopt;
    return std::string(CommonDefines::_STR_EMPTY);
}

void FwConfig::_CleanUpByOwnerRequest() {
    // Set hands back the state it replaces. The queries therefore give none before the parts are
    // cleaned up, and a second request finds nothing left to do.
    const auto s = s_.Set(nullptr);
    if (!s) return;
    // The options were created by the manager, not by this record, so they are released with their
    // own pass; the start configuration was created with this record's pass.
    if (s->so) s->so->CleanUpByOwnerRequest(s->so->_myPPass());
    if (s->suc) s->suc->CleanUpByOwnerRequest(_myPPass());
}

// ---------------------------------------------------------------------------
// LcDepManager
// ---------------------------------------------------------------------------

LcDepManager::LcDepManager(CtorKey key_, std::optional<std::int64_t> ppass_) : ProtAbsSlotsObject(key_, ppass_) {}

std::shared_ptr<LcDepManager> LcDepManager::Create(std::optional<std::int64_t> ppass_,
                                                   const std::shared_ptr<FwStartPolicy>& suPolicy_,
                                                   const std::shared_ptr<ILcWarden>& lcWarden_,
                                                   const std::vector<std::string>& startOptions_) {
    auto m = ProtAbsSlotsObject::Create<LcDepManager>(ppass_);
    // The manager gets its own shared pointer because the last step of the set-up registers it in
    // the instance slot.
    m->Init_(m, suPolicy_, lcWarden_, startOptions_);
    return m;
}

// Null until a construction has passed its last step, and again as soon as the clean-up of that
// manager begins.
std::shared_ptr<LcDepManager> LcDepManager::_GetInstance() { return DmSlot().Get(); }

void LcDepManager::_SetScopeSwitchForTests(ScopeSwitch fn_) {
    // An empty function empties the slot, which puts the deputy's switch back in use.
    SwitchSlot().Set(fn_ ? std::make_shared<const ScopeSwitch>(std::move(fn_)) : nullptr);
}

std::string LcDepManager::_StartPreamble() {
    const auto dl = CommonDefines::_DASH_LINE_LONG;
    const auto ds = CommonDefines::_DASH_LINE_SHORT;
    std::string hv = SystemInfo::_GetPythonVer();
    if (SystemInfo::_IsGilDisabled()) {
        hv += CommonDefines::_CHAR_SIGN_SPACE;
        hv += Txt(EFwTxtID::eFwApiBase_StartPreamble_FT_Python);
    }
    const std::string hl = FmtTxt(EFwTxtID::eFwApiBase_StartPreamble_Python_Version, hv);
    const std::string fe = FwVersion::_GetFeVersionInfo(false);
    const std::string rte = FwVersion::_GetRteVersionInfo(false);
    // The values are matched to the placeholders by position, separators included, so a change to
    // the template text or to this list has to be made in both.
    return FmtTxt(EFwTxtID::eFwApiBase_StartPreamble, dl, ds, ds, fe, ds, rte, ds, hl, ds, dl);
}

void LcDepManager::Init_(const std::shared_ptr<LcDepManager>& self_, const std::shared_ptr<FwStartPolicy>& suPolicy_,
                         const std::shared_ptr<ILcWarden>& lcWarden_, const std::vector<std::string>& startOptions_) {
    const auto pp = _myPPass();
    bool bXcp = false;
    try {
        Sequence_(self_, suPolicy_, lcWarden_, startOptions_);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Wrapped for the record of the failure; not raised.
        TavBaseException w(AnyXcp(std::current_exception()), vlogapi::GetFormattedTraceback(), std::nullopt);
        w.CleanUp();
        bXcp = true;
    }
    // The flag moves the clean-up out of the handler, so it runs once the exception has been dealt
    // with. Whatever Sequence_ had published by then is released through the state.
    if (bXcp) {
        CleanUpByOwnerRequest(pp);
        LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_088);
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00323);
    }
}

void LcDepManager::Sequence_(const std::shared_ptr<LcDepManager>& self_,
                             const std::shared_ptr<FwStartPolicy>& suPolicy_,
                             const std::shared_ptr<ILcWarden>& lcWarden_,
                             const std::vector<std::string>& startOptions_) {
    const auto pp = _myPPass();
    // For refusals that have a code of their own. Steps that record their failure themselves call
    // the clean-up directly, so that no second code is reported.
    const auto refuse = [&](EFwErrorCode code_) {
        CleanUpByOwnerRequest(pp);
        LcFailure::CheckSetLcSetupFailure(code_);
    };

    // Admission.
    if (DmSlot().Get()) return refuse(EFwErrorCode::FE_LCSF_025);
    if (!suPolicy_) return refuse(EFwErrorCode::FE_LCSF_026);
    if (!lcWarden_) return refuse(EFwErrorCode::FE_LCSF_027);

    // The pass for all parts made below. It is kept in the state because the clean-up has to
    // present the same value to each of them.
    const std::int64_t h = TimeTools::GetHash(std::string(kClassName));

    auto so = StartOptions_(h, suPolicy_, startOptions_);
    if (!so) return CleanUpByOwnerRequest(pp);
    auto c = Config_(h, suPolicy_, so);
    if (!c) return CleanUpByOwnerRequest(pp);

    // From here on the owner clean-up releases what was built.
    State_ st{h, lcWarden_, std::move(c), nullptr, nullptr};
    // Stored before the state: lcScope answers as soon as a state is there, and must then find
    // idle and not the no-scope value.
    sc_.store(fwenum::ToInt(ELcScope::eIdle));
    s_.Set(std::make_shared<const State_>(st));

    st.sc = SSConfigSupervisor::Create(h, suPolicy_, st.c->fwStartConfig());
    // The state is published again after each part is built. If the supervisor has no subsystem
    // ID, the refusal on the next line finds it in the state and releases it; with the local copy
    // alone it would be left behind.
    s_.Set(std::make_shared<const State_>(st));
    if (!st.sc->subsystemID()) return refuse(EFwErrorCode::FE_LCSF_028);

    st.sd = ProtAbsSlotsObject::Create<SSDeputySupervisor>(h, st.sc);
    s_.Set(std::make_shared<const State_>(st));
    if (!st.sd->deputyID()) return refuse(EFwErrorCode::FE_LCSF_029);

    EExecutionCmdID res = UpdateLcScope(ELcScope::ePreIPC);
    if (res.isOK()) {
        LogConfig lc;
        const bool bRM = suPolicy_->_isReleaseModeEnabled();
        // Compared as optionals, so a log configuration that gives no answer counts as a mismatch
        // as well. The policy picks the code: with release mode on it is FE_LCSF_030, with it off
        // FE_LCSF_031.
        if (lc.isReleaseModeEnabled() != std::optional<bool>(bRM)) {
            res = EExecutionCmdID::Abort();
            LcFailure::CheckSetLcSetupFailure(bRM ? EFwErrorCode::FE_LCSF_030 : EFwErrorCode::FE_LCSF_031);
        }
        lc.CleanUp();
    }
    if (!res.isOK()) {
        // A first step that was taken is undone before the clean-up.
        if (lcScope() == ELcScope::ePreIPC) (void)UpdateLcScope(ELcScope::eIdle);
        return CleanUpByOwnerRequest(pp);
    }

    // One registered manager: the claim fails only for a racing construction.
    if (DmSlot().SetIfEmpty(self_) != self_) refuse(EFwErrorCode::FE_LCSF_025);
}

std::shared_ptr<FwStartOptionsImpl> LcDepManager::StartOptions_(std::int64_t lcDMH_,
                                                                const std::shared_ptr<FwStartPolicy>& sup_,
                                                                const std::vector<std::string>& startOptions_) {
    bool bPrint = true;
    std::optional<EFwErrorCode> code;
    std::shared_ptr<FwStartOptionsImpl> res;
    if (!sup_->isValid()) {
        code = EFwErrorCode::FE_LCSF_037;
    } else {
        // A trial with no options at all tells the two causes apart. If even this fails, the fault
        // is not in the caller's options and FE_LCSF_038 is reported; if it passes, a later
        // failure comes from the options given.
        auto trial = FwStartOptionsImpl::Create(lcDMH_, sup_, std::vector<std::string>{});
        const bool bTrialOK = trial->_isValid();
        trial->CleanUpByOwnerRequest(lcDMH_);
        if (!bTrialOK) {
            code = EFwErrorCode::FE_LCSF_038;
        } else {
            res = FwStartOptionsImpl::Create(lcDMH_, sup_, startOptions_);
            if (!res->_isValid()) {
                // Read before the clean-up of the refused options. No code is set on this path:
                // the refusal kept here is the only account of it, and the null result makes
                // Sequence_ stop.
                why_ = res->_refusal();
                res->CleanUpByOwnerRequest(lcDMH_);
                res.reset();
            } else if (res->_IsSilentFwLogLevel() || res->_isSuppressStartPreambleEnabled()) {
                bPrint = false;
            }
        }
    }
    // Only valid options can silence the preamble, so it is printed on each failure too, ahead of
    // the log line for the code.
    if (bPrint) {
        vlogapi::PutLR(_StartPreamble());
        vlogapi::PutLR(FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_006, RteConfigText()));
    }
    if (code) {
        LcFailure::CheckSetLcSetupFailure(*code);
        vlogapi::LogOEC(true, *code);
    }
    return res;
}

std::shared_ptr<FwConfig> LcDepManager::Config_(std::int64_t lcDMH_, const std::shared_ptr<FwStartPolicy>& sup_,
                                                const std::shared_ptr<FwStartOptionsImpl>& fwSOpt_) {
    auto c = FwConfig::Create(lcDMH_, sup_, fwSOpt_);
    if (c->isValid()) return c;
    // The record is released first; it never stored a state, so this leaves the options untouched
    // for the next step.
    c->CleanUpByOwnerRequest(lcDMH_);
    // The record did not take the options over: they are released here.
    fwSOpt_->CleanUpByOwnerRequest(lcDMH_);
    // A more exact failure recorded earlier is kept; the general code is used only when there is
    // none.
    if (LcFailure::IsLcErrorFree()) {
        LcFailure::CheckSetLcSetupFailure(EFwErrorCode::FE_LCSF_089, Txt(EFwTxtID::eLogMsg_LcDepManager_TID_002));
        vlogapi::LogOEC(true, EFwErrorCode::FE_LCSF_089);
    }
    return nullptr;
}

std::optional<ELcScope> LcDepManager::lcScope() const {
    // Without a state there is no scope, whatever the stored number says: before the set-up, after
    // a refusal and after the clean-up.
    if (!s_.Get()) return std::nullopt;
    return fwenum::FromValue<ELcScope>(sc_.load());
}

std::shared_ptr<FwConfig> LcDepManager::fwConfig() const {
    const auto s = s_.Get();
    return s ? s->c : nullptr;
}

std::shared_ptr<SSConfigSupervisor> LcDepManager::subsystemConfigSupervisor() const {
    const auto s = s_.Get();
    return s ? s->sc : nullptr;
}

std::shared_ptr<ILcStatus> LcDepManager::Status_(const State_& st_) const {
    // The warden is held weakly, so the manager does not keep it alive; once it is gone the status
    // is null, which UpdateLcScope treats as a stopped life cycle.
    const auto g = st_.g.lock();
    return g ? g->_GGetLcStatus(true) : nullptr;
}

// Checks whether the step is allowed, has it carried out and stores the new scope last. NOK means
// the scope is unchanged. OK does not prove that it moved: after an early failure, a step up or a
// repeat is answered with OK and skipped.
EExecutionCmdID LcDepManager::UpdateLcScope(ELcScope tgtScope_, bool bForceReinject_, bool bFinalize_) {
    const auto st = s_.Get();
    if (!st) return EExecutionCmdID::NOK();
    const auto curV = sc_.load();
    const auto cur = static_cast<ELcScope>(curV);
    // Asking for the current scope is a no-op unless a flag is set; with one, the request passes
    // the distance check with a difference of 0 and reaches the switch.
    if (fwenum::ToInt(tgtScope_) == curV && !bForceReinject_ && !bFinalize_) return EExecutionCmdID::OK();

    const auto status = Status_(*st);
    std::optional<EFwErrorCode> code;
    // Membership is tested first because the later branches look up the order of the target. Those
    // allow one step at a time: from order 1 to 3 the difference is 2 and gives FE_LCSF_034, while
    // 2 to 1 passes.
    if (!fwenum::IsMember<ELcScope>(fwenum::ToInt(tgtScope_))) {
        code = EFwErrorCode::FE_LCSF_032;
    } else if (!status || status->isLcStopped()) {
        // A warden without status (cleaned up) counts as a stopped life cycle.
        code = EFwErrorCode::FE_LCSF_033;
    } else if (std::abs(lcTransitionalOrder(tgtScope_) - lcTransitionalOrder(cur)) > 1) {
        code = EFwErrorCode::FE_LCSF_034;
    } else if (lcTransitionalOrder(tgtScope_) >= lcTransitionalOrder(cur) && LcFailure::IsLcNotErrorFree() &&
               !LcFailure::IsConfigPhasePassed()) {
        // After an early failure nothing more is armed; a step down still disarms.
        return EExecutionCmdID::OK();
    } else if (status->hasLcAnyFailureState()) {
        // A failed life cycle refuses steps in both directions; with any other failure state only
        // a step up is refused, so that scopes can still be taken down.
        if (status->isLcFailed())
            code = EFwErrorCode::FE_LCSF_035;
        else if (lcTransitionalOrder(tgtScope_) > lcTransitionalOrder(cur))
            code = EFwErrorCode::FE_LCSF_036;
    }
    if (code) {
        // Once the set-up phase has passed, a refused step is no set-up failure any more, and the
        // caller learns of it from the NOK alone.
        if (!LcFailure::IsSetupPhasePassed()) LcFailure::CheckSetLcSetupFailure(*code);
        return EExecutionCmdID::NOK();
    }

    EExecutionCmdID res = EExecutionCmdID::OK();
    std::string msg;
    try {
        // The local share keeps the replacement function alive for the whole call, even if the
        // slot is changed meanwhile.
        const auto sw = SwitchSlot().Get();
        const bool ok = sw ? (*sw)(tgtScope_, cur, bForceReinject_, bFinalize_)
                           : st->sd->SwitchLcScope(tgtScope_, cur, bForceReinject_, bFinalize_);
        if (!ok) {
            res = EExecutionCmdID::NOK();
            code = EFwErrorCode::FE_LCSF_090;
            msg = FmtTxt(EFwTxtID::eLogMsg_LcDepManager_TID_003, compactName(cur), compactName(tgtScope_));
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        res = EExecutionCmdID::NOK();
        code = EFwErrorCode::FE_LCSF_091;
        msg = FmtTxt(EFwTxtID::eLogMsg_LcDepManager_TID_004, XcpText(std::current_exception()));
    }
    if (res.isOK()) {
        // Stored only after the switch has succeeded, so after a failure the next request is still
        // measured from the old scope.
        sc_.store(fwenum::ToInt(tgtScope_));
        return res;
    }
    // Both ways to get here have set a code, so it can be read without a test.
    if (!LcFailure::IsSetupPhasePassed()) LcFailure::CheckSetLcSetupFailure(*code, msg);
    // The fatal line carries the message the set-up failure got.
    vlogapi::LogOEC(true, *code, msg);
    return res;
}

std::optional<std::string> LcDepManager::_ToString() const {
    const auto st = s_.Get();
    if (!st) return std::nullopt;
    const auto status = Status_(*st);
    const auto sc = fwenum::FromValue<ELcScope>(sc_.load());
    return FmtTxt(EFwTxtID::eLcDepManager_ToString_01, std::string(kClassName),
                  sc ? std::string(compactName(*sc)) : std::string(CommonDefines::_STR_NONE),
                  status ? status->ToString() : std::string(CommonDefines::_STR_NONE));
}

void LcDepManager::_CleanUpByOwnerRequest() {
    // Clears the slot only if this manager is in it: a second construction refused with
    // FE_LCSF_025 also runs this clean-up and must leave the registered one in place.
    DmSlot().ResetIf(this);
    const auto st = s_.Get();
    if (!st) return;
    // Released in the reverse order of construction, as the deputy was built on the supervisor and
    // the supervisor on the start configuration. Parts not reached by a broken-off set-up are null
    // and skipped.
    if (st->sd) st->sd->CleanUpByOwnerRequest(st->h);
    if (st->sc) st->sc->CleanUpByOwnerRequest(st->h);
    if (st->c) st->c->CleanUpByOwnerRequest(st->h);
    // The state goes before the scope, the reverse of the set-up, so lcScope already gives none
    // when the number is reset.
    s_.Set(nullptr);
    sc_.store(kNoScope);
}

}  // namespace trte
