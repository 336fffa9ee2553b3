#include "trte/rfw/fwssys/assys/ifs/tiflcmngr.hpp"

namespace trte {

// Out of line: one home for each vtable.
TILcManager::~TILcManager() = default;

}  // namespace trte
