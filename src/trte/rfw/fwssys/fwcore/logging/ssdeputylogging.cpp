/*
 * Turns one life-cycle command into a run of class-level injections, one per logging entity, with
 * values read from the logging part of the start configuration. The command is checked first, then
 * the configuration type, and only then does the loop pass the command on to the classes. The log
 * manager is reached through a function kept in a process-wide slot, so this code needs no direct
 * call to it. Any refusal is reported and answered with false.
 */
#include "trte/rfw/fwssys/fwcore/logging/ssdeputylogging.hpp"

#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwsubsyscfg.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logitem.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

SharedSlot<SSDeputyLogging::LogMngrInjection>& LmInj() {
    // never destroyed: tasks may outlast static clean-up
    static auto& s = *new SharedSlot<SSDeputyLogging::LogMngrInjection>();
    return s;
}

// Each switch the format leaves unset keeps the default of LogItemClsDepInjArgs, and a null format
// keeps them all. The highlighting mode is emptied on purpose, since it is handed over by a
// separate injection. The last three switches are copied as optionals, so unset stays unset there.
LogItemClsDepInjArgs HeaderArgs(const std::shared_ptr<LogHeaderFormat>& hf_, bool bUserFmt_) {
    LogItemClsDepInjArgs a;
    a.bHLMode_ = std::nullopt;
    a.bUserFmt_ = bUserFmt_;
    if (!hf_) return a;
    a.includeUniqueID_ = hf_->isUniqueIDEnabled().value_or(a.includeUniqueID_);
    a.includeTimestamp_ = hf_->isTimestampEnabled().value_or(a.includeTimestamp_);
    a.includeTaskName_ = hf_->isTaskNameEnabled().value_or(a.includeTaskName_);
    a.includeTaskID_ = hf_->isTaskIDEnabled().value_or(a.includeTaskID_);
    a.includeFuncName_ = hf_->isFuncNameEnabled().value_or(a.includeFuncName_);
    a.includeFileName_ = hf_->isFileNameEnabled().value_or(a.includeFileName_);
    a.includeLineNo_ = hf_->isLineNoEnabled().value_or(a.includeLineNo_);
    a.includeCallstack_ = hf_->isCallstackEnabled().value_or(a.includeCallstack_);
    a.includeRaisedByInfo_ = hf_->isRaisedByInfoEnabled().value_or(a.includeRaisedByInfo_);
    a.includeEuNum_ = hf_->isExecUnitNumEnabled();
    a.includeErrImp_ = hf_->isErrorImpactEnabled();
    a.includeExecPhase_ = hf_->isTaskExecutionPhaseEnabled();
    return a;
}

}  // namespace

void SSDeputyLogging::_SetLogMngrInjection(LogMngrInjection inj_) {
    LmInj().Set(inj_ ? std::make_shared<LogMngrInjection>(std::move(inj_)) : nullptr);
}

bool SSDeputyLogging::_ProcDeputyCmd(ELcScope /*tgtScope_*/, EDepInjCmd dinjCmd_, FwSSysConfigBase* subsysCfg_) {
    using E = SSConfigLogging::ELoggingConfigEntityID;
    if (!fwenum::IsMember<EDepInjCmd::Enum>(dinjCmd_.value())) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00468);
        return false;
    }
    auto* cfg = dynamic_cast<SSConfigLogging*>(subsysCfg_);
    if (cfg == nullptr) {
        // Reached for a null configuration as well as for one of another subsystem, because
        // dynamic_cast answers null for both.
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00469);
        return false;
    }
    if (dinjCmd_.isFinalize()) return true;
    for (E e : fwenum::Values<E>()) {
        if (dinjCmd_.isDeInject() && e != E::eLogAPI_CleanUp) continue;
        switch (e) {
            case E::eLogConfig_CI: LogConfig::_DepInjection(dinjCmd_); break;
            case E::eTavException_ReleaseModeStatus:
                TavException::_DepInjection(dinjCmd_, cfg->isTavExceptionReleaseModeEnabled());
                break;
            case E::eLogItemHighlighting_Set: {
                LogItemClsDepInjArgs a;
                a.bHLMode_ = cfg->isLogHighlightingEnabled();
                LogItem::_ClsDepInjection(dinjCmd_, a);
                break;
            }
            case E::eFwLogItemHeaderFormat_Set:
                LogItem::_ClsDepInjection(dinjCmd_, HeaderArgs(cfg->fwLogHeaderFormat(), false));
                break;
            case E::eUserLogItemHeaderFormat_Set:
                LogItem::_ClsDepInjection(dinjCmd_, HeaderArgs(cfg->userLogHeaderFormat(), true));
                break;
            case E::eLogAPI_CleanUp:
                // The shared pointer keeps the function alive during the call even if another
                // thread replaces it meanwhile. An empty slot means there is nothing to do.
                if (auto inj = LmInj().Get()) (*inj)(dinjCmd_);
                break;
            case E::eVLoggingImpl_CleanUp: {
                const auto sc = cfg->fwStartConfig();
                // Without a start configuration the framework log level counts as not silent.
                VLoggingImpl::_DepInjection(dinjCmd_, sc && sc->_isSilentFwLogLevel());
                break;
            }
            case E::eLogUniqueID_Reset: LogUniqueID::_DepInjection(dinjCmd_); break;
            case E::eLogConfig_Setup: {
                const auto pol = cfg->fwStartPolicy();
                // A missing policy counts as release mode off, which in turn switches the system
                // exit mode on through bVSEMode_ below.
                const bool bR = pol && pol->_isReleaseModeEnabled();
                LogConfigValues v;
                v.bRelMode_ = bR;
                v.eLogLevel_ = cfg->fwLogLevel();
                v.eUserLogLevel_ = cfg->userLogLevel();
                v.bVSEMode_ = !bR;
                LogConfig::_DepInjection(dinjCmd_, v);
                break;
            }
            default: {
                const auto pol = cfg->fwStartPolicy();
                logapi::LogImplErrorEC(pol && pol->_isReleaseModeEnabled() ? EFwErrorCode::FE_00820
                                                                           : EFwErrorCode::FE_00821,
                                       FmtTxt(EFwTxtID::eLogMsg_SSDeputyLogging_TID_001, fwenum::ToInt(e)));
                // Ends the loop at once: entities handled before this one keep what they were
                // given, and nothing is rolled back.
                return false;
            }
        }
    }
    return true;
}

}  // namespace trte
