#include "trte/rfw/fwssys/assys/ifs/iftaskmngrimpl.hpp"

namespace trte {

// Out of line: one home for each vtable.
ITMgrImpl::~ITMgrImpl() = default;

}  // namespace trte
