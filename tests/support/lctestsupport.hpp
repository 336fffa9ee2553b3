#pragma once

// The life-cycle task tables as the tests set them up: a monitor of the
// cease and dynamic tables and the dummy dynamic table. Test threads, before
// and after the threads of a case.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"

namespace trte::testsupport {

// Makes mon_ the monitor of the cease and dynamic task tables and creates
// the dummy dynamic table.
inline void SetLcMonitorTables(const std::shared_ptr<ILcMonitorImplView>& mon_) {
    LcCeaseTLB::_SetLcMonitorImpl(mon_);
    LcDynamicTLB::_SetLcMonitorImpl(mon_);
    LcDummyDynamicTLB::_CreateDummyTLB();
}

// A monitor that keeps the records it makes in a table, so that tasks get
// real cease records; counts the records and cease records asked for.
struct TableMonitor : ILcMonitorImplView {
    std::map<std::int64_t, std::shared_ptr<LcTLB>> table;
    int nCreated = 0;
    int nCeaseCalls = 0;
    bool isValid() const override { return true; }
    bool _isDummyMonitor() const override { return false; }
    bool _isCsdsEnabled() const override { return false; }
    bool _isCsdsRunning() const override { return false; }
    bool _isCsdsShutdownGateOpened() const override { return false; }
    std::optional<ELcSDRequest> _hpDivAC() const override { return std::nullopt; }
    std::shared_ptr<LcTLB> _CreateTLB(const std::shared_ptr<ICoreTask>& taskInst_,
                                      const std::shared_ptr<TaskIdentity>& ti_,
                                      const std::shared_ptr<TaskExecCard>& xc_, bool bXTask_) override {
        ++nCreated;
        auto r = std::make_shared<LcTLB>(taskInst_, ti_, xc_, bXTask_);
        table[*ti_->dtaskUID()] = r;
        return r;
    }
    std::shared_ptr<LcCeaseTLB> _CreateCeaseTLB(std::int64_t tskID_, const std::shared_ptr<Mutex>& md_,
                                                bool bEnding_) override {
        ++nCeaseCalls;
        auto it = table.find(tskID_);
        if (it == table.end()) return nullptr;
        auto c = std::make_shared<LcCeaseTLB>(it->second->lcStaticTLB(), md_, bEnding_);
        it->second->_SetCeaseTLB(c);
        return c;
    }
};

// Undoes SetLcMonitorTables.
inline void ClearLcMonitorTables() {
    LcCeaseTLB::_SetLcMonitorImpl(nullptr);
    LcDynamicTLB::_SetLcMonitorImpl(nullptr);
    LcDummyDynamicTLB::_CleanUpDummyTLB();
}

}  // namespace trte::testsupport
