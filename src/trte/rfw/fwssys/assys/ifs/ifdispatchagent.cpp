#include "trte/rfw/fwssys/assys/ifs/ifdispatchagent.hpp"

namespace trte {

// Out of line: one home for each vtable.
IDispAgent::~IDispAgent() = default;

}  // namespace trte
