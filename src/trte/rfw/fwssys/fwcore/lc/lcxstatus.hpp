#pragma once

// Marker of the drivers of the life-cycle execution-status history: only an
// object that is a LcXStatusDriver (tested by dynamic_cast) may add or remove
// a failure phase. It carries no object base of its own: a driver gets its
// base from its other bases.

namespace trte {

class LcXStatusDriver {
public:
    LcXStatusDriver() = default;
    virtual ~LcXStatusDriver() = default;
};

}  // namespace trte
