#include "trte/rfw/fwssys/assys/ifs/ifcoretask.hpp"

namespace trte {

// Out of line: one home for each vtable.
ICoreTask::~ICoreTask() = default;

}  // namespace trte
