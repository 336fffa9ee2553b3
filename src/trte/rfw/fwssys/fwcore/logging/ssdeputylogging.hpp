#pragma once

// Deputy of the logging subsystem: on its scope steps it hands the logging
// part of the start configuration to the logging classes (log
// configuration, exception release mode, log-item switches, unique IDs,
// vanilla logging) and disarms the log manager. Life-cycle thread only.

#include <functional>

#include "trte/rfw/fwssys/fwcore/lc/lcsubsysdeputy.hpp"

namespace trte {

class SSDeputyLogging : public LcSubSysDeputy {
public:
    SSDeputyLogging(CtorKey key_, std::optional<std::int64_t> ppass_)
        : LcSubSysDeputy(key_, ppass_, ESubSysID::eLogging, ELcScope::ePreIPC) {}

    // The log manager's class-level injection, installed by the log manager
    // (until then there is no log manager to disarm). Any thread.
    using LogMngrInjection = std::function<void(EDepInjCmd)>;
    static void _SetLogMngrInjection(LogMngrInjection inj_);

protected:
    // Inject and re-inject hand over all nine entities; de-inject disarms the
    // log manager only; finalize hands over nothing.
    bool _ProcDeputyCmd(ELcScope tgtScope_, EDepInjCmd dinjCmd_, FwSSysConfigBase* subsysCfg_) override;
    void _CleanUpByOwnerRequest() override { LcSubSysDeputy::_CleanUpByOwnerRequest(); }
};

}  // namespace trte
