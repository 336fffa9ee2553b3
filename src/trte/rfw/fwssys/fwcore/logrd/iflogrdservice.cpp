#include "trte/rfw/fwssys/fwcore/logrd/iflogrdservice.hpp"

namespace trte {

// Out of line: one home for the vtable.
ILogRDService::~ILogRDService() = default;

}  // namespace trte
