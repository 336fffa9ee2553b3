#include "trte/rfw/fwssys/assys/ifs/iffwgateconn.hpp"

namespace trte {

// Out of line: one home for each vtable.
IFwGateConn::~IFwGateConn() = default;

}  // namespace trte
