#pragma once

// The four operations through which the life-cycle warden drives the
// life-cycle manager and reports to it: the set-up run, a life-cycle failure,
// a shut-down request and the final stop. The manager is a driver of the
// execution-status history through this interface. No object base of its
// own: the manager gets its base from its gate connector. Holds no state and
// takes no lock; every operation answers none or false until overridden.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegatedefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"

namespace trte {

class AbsCoreTask;
class FatalLog;

class TILcManager : public LcXStatusDriver {
public:
    TILcManager() : LcXStatusDriver() {}
    ~TILcManager() override;

    // The reporting thread, after the warden released its lock.
    virtual void _TIFOnLcFailure(ELcCompID /*failedCompID_*/, const std::shared_ptr<FatalLog>& /*frcError_*/,
                                 const std::shared_ptr<AbsCoreTask>& /*atask_*/, bool /*bPrvRequestReply_*/) {}
    // Warden thread.
    virtual bool _TIFOnLcShutdownRequest(ELcSDRequest /*sdRequest_*/) { return false; }
    // Warden thread.
    virtual bool _TIFFinalizeStopFW(bool /*bCleanUpLcMngr_*/) { return false; }
    // Warden thread: the whole set-up sequence; true when it succeeded.
    virtual bool _HMBS(std::optional<std::int64_t> /*ppass_*/, const std::vector<std::string>& /*startOptions_*/,
                       const std::shared_ptr<IXTask>& /*mainXT_*/ = nullptr) {
        return false;
    }
};

}  // namespace trte
