#pragma once

// Deputy of the IPC subsystem: on each scope step it selects the IPC
// configuration entities the step concerns and arms or disarms them through
// the class-level injection of their classes. Life-cycle thread only.

#include <functional>
#include <vector>

#include "trte/rfw/fwssys/fwcore/config/fwsubsyscfg.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcsubsysdeputy.hpp"

namespace trte {

class SSDeputyIPC : public LcSubSysDeputy {
public:
    using EEntity = SSConfigIPC::EIpcConfigEntityID;
    // One entity's injection; false fails the walk.
    using EntityCall = std::function<bool(EDepInjCmd, const SSConfigIPC&)>;

    SSDeputyIPC(CtorKey key_, std::optional<std::int64_t> ppass_)
        : LcSubSysDeputy(key_, ppass_, ESubSysID::eIPC, ELcScope::eFullIPC) {}

    // Replaces the built-in call of an entity (null restores it). Classes
    // that keep an entity's state install theirs here; an entity without a
    // built-in call answers true until one is installed. Any thread.
    static void _SetEntityCall(EEntity eID_, EntityCall call_);

    // Whether the command at the target scope selects the entity. Any thread.
    [[nodiscard]] static bool _IsSelected(EEntity eID_, EDepInjCmd dinjCmd_, ELcScope tgtScope_);
    // Services the service table is defined with, in table order. Any thread.
    [[nodiscard]] static std::vector<EFwsID> _FwsIDList();
    // The built-in call of the application-task connections' delegate
    // provider: the task manager's delegate, none on de-inject and finalize.
    static bool _InjectXTaskConnPRFC(EDepInjCmd dinjCmd_);
    // The built-in call of the child-process connections: the token manager
    // first, then the process-manager service of the service table into the
    // connection class (released on de-inject).
    static bool _InjectXProcConnPMI(EDepInjCmd dinjCmd_);

protected:
    // Walks the entities in enumeration order (on de-injection the task
    // manager first); a failed injection walk de-injects, last first, what
    // it processed before the failure.
    bool _ProcDeputyCmd(ELcScope tgtScope_, EDepInjCmd dinjCmd_, FwSSysConfigBase* subsysCfg_) override;
    void _CleanUpByOwnerRequest() override { LcSubSysDeputy::_CleanUpByOwnerRequest(); }
};

}  // namespace trte
