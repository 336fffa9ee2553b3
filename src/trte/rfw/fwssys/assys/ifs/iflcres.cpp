#include "trte/rfw/fwssys/assys/ifs/iflcres.hpp"
