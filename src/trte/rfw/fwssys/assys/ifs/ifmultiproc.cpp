#include "trte/rfw/fwssys/assys/ifs/ifmultiproc.hpp"

namespace trte {

// Out of line: one home for each vtable.
IXProcessAgent::~IXProcessAgent() = default;
IXProcConn::~IXProcConn() = default;
ISvcProcMngr::~ISvcProcMngr() = default;

}  // namespace trte
