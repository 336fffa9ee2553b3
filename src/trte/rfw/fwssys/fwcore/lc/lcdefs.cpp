/*
 * Turns component IDs into display names and group heads, reports the target scope, and keeps the
 * process-wide warden and delegate pointers. Names and the configuration's text come from the text
 * table and are looked up on each call. The pointers are atomics that own nothing: constructing a
 * warden sets its pointer, while the destructors clear a pointer only if it still names the dying
 * object.
 */
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"

#include <atomic>

#include <fmt/format.h>

#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {

std::string compactName(ELcCompID c_) {
    EFwTxtID tid;
    switch (c_) {
        case ELcCompID::eLcMngr:
            tid = EFwTxtID::eELcCompID_LcMngr;
            break;
        case ELcCompID::eTMgr:
            tid = EFwTxtID::eELcCompID_TMgr;
            break;
        case ELcCompID::eFwSrv:
            tid = EFwTxtID::eELcCompID_FwSrv;
            break;
        case ELcCompID::eXTask:
            tid = EFwTxtID::eELcCompID_XTask;
            break;
        case ELcCompID::eMiscComp:
            tid = EFwTxtID::eELcCompID_MiscComp;
            break;
        case ELcCompID::eLcDMgr:
            tid = EFwTxtID::eELcCompID_LcDMgr;
            break;
        case ELcCompID::eLcPxy:
            tid = EFwTxtID::eELcCompID_LcPxy;
            break;
        case ELcCompID::eFwRoot:
            tid = EFwTxtID::eELcCompID_FwRoot;
            break;
        case ELcCompID::eFwDspr:
            tid = EFwTxtID::eELcCompID_FwDspr;
            break;
        case ELcCompID::eProcMgr:
            tid = EFwTxtID::eELcCompID_ProcMgr;
            break;
        case ELcCompID::eFwLogRD:
            tid = EFwTxtID::eELcCompID_FwLogRD;
            break;
        case ELcCompID::eTmrMgr:
            tid = EFwTxtID::eELcCompID_TmrMgr;
            break;
        case ELcCompID::eUThrd:
            tid = EFwTxtID::eELcCompID_UserThrd;
            break;
        case ELcCompID::eMainXTask:
            tid = EFwTxtID::eELcCompID_XMainTask;
            break;
        case ELcCompID::eFwRbl:
            tid = EFwTxtID::eELcCompID_FwRbl;
            break;
        case ELcCompID::eUserRbl:
            tid = EFwTxtID::eELcCompID_UserRbl;
            break;
        case ELcCompID::eUTRbl:
            tid = EFwTxtID::eELcCompID_UTRbl;
            break;
        case ELcCompID::eFwThrd:
            tid = EFwTxtID::eELcCompID_FwThrd;
            break;
        default:
            // A value outside the listed IDs gives an empty name without a table lookup.
            return std::string();
    }
    return FwTxtDbEngine::GetText(tid);
}

// Group heads lie 100 apart and members count down from their head, so ranges decide: -7312 is
// above -7411 and goes to eLcMngr, while -7513 lies between -7611 and -7511 and goes to eFwSrv.
// The task manager matches only its exact value; -7412 would fall through to eMiscComp.
ELcCompID lcCompGroupID(ELcCompID c_) {
    const auto v = static_cast<std::int32_t>(c_);
    const auto val = [](ELcCompID h_) { return static_cast<std::int32_t>(h_); };
    if (v == val(ELcCompID::eTMgr)) return ELcCompID::eTMgr;
    if (v > val(ELcCompID::eTMgr)) return ELcCompID::eLcMngr;
    if (v <= val(ELcCompID::eFwSrv) && v > val(ELcCompID::eXTask)) return ELcCompID::eFwSrv;
    if (v <= val(ELcCompID::eXTask) && v > val(ELcCompID::eMiscComp)) return ELcCompID::eXTask;
    return ELcCompID::eMiscComp;
}

namespace {
// Set once to FullIPC; concurrent first callers store the same value.
std::atomic<ELcScope>& TargetScope() {
    static std::atomic<ELcScope> s{ELcScope::eFullIPC};
    return s;
}
}  // namespace

ELcScope LcConfig::GetTargetScope() { return TargetScope().load(); }

std::string LcConfig::ToString() {
    // The format text is known only at run time, hence fmt::runtime; a text that asks for more
    // than this one argument makes fmt throw.
    return fmt::format(fmt::runtime(FwTxtDbEngine::GetText(EFwTxtID::eLcConfig_ToString)),
                       compactName(GetTargetScope()));
}

std::atomic<ILcWarden*> ILcWarden::_sgltn{nullptr};
std::atomic<ILcDelegate*> ILcDelegate::_sgltn{nullptr};

ILcWarden::ILcWarden(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcStatus(key_, ppass_) { _sgltn.store(this); }

ILcWarden::~ILcWarden() {
    // The exchange needs a local it may overwrite on failure. If warden B was constructed after A,
    // destroying A finds B in the pointer and leaves it there.
    ILcWarden* self = this;
    _sgltn.compare_exchange_strong(self, nullptr);
}

ILcDelegate::~ILcDelegate() {
    ILcDelegate* self = this;
    _sgltn.compare_exchange_strong(self, nullptr);
}

}  // namespace trte
