#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"

namespace trte {

// Out of line: one home for each vtable.
ITaskConfig::~ITaskConfig() = default;
IXUnit::~IXUnit() = default;
IAppTask::~IAppTask() = default;
IXTask::~IXTask() = default;
IUTAgent::~IUTAgent() = default;
IUTaskConn::~IUTaskConn() = default;
ITTMgr::~ITTMgr() = default;

}  // namespace trte
