#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
