#pragma once

// The life-cycle task tables as the tests set them up: a monitor of the
// cease and dynamic tables and the dummy dynamic table. Test threads, before
// and after the threads of a case.

#include <memory>

#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"

namespace trte::testsupport {

// Makes mon_ the monitor of the cease and dynamic task tables and creates
// the dummy dynamic table.
inline void SetLcMonitorTables(const std::shared_ptr<ILcMonitorImplView>& mon_) {
    LcCeaseTLB::_SetLcMonitorImpl(mon_);
    LcDynamicTLB::_SetLcMonitorImpl(mon_);
    LcDummyDynamicTLB::_CreateDummyTLB();
}

// Undoes SetLcMonitorTables.
inline void ClearLcMonitorTables() {
    LcCeaseTLB::_SetLcMonitorImpl(nullptr);
    LcDynamicTLB::_SetLcMonitorImpl(nullptr);
    LcDummyDynamicTLB::_CleanUpDummyTLB();
}

}  // namespace trte::testsupport
