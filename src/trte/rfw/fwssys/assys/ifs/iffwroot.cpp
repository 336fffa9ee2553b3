#include "trte/rfw/fwssys/assys/ifs/iffwroot.hpp"

namespace trte {

// Out of line: one home for each vtable.
IFwRoot::~IFwRoot() = default;

}  // namespace trte
