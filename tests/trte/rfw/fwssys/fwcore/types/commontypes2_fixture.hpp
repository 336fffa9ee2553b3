#pragma once

// The owner-protected object of the framework-object tests (Owned): counts its
// clean-ups, those by owner request apart.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte::commontypes2test {

class Owned : public ProtAbsSlotsObject {
public:
    Owned(CtorKey key_, std::optional<std::int64_t> ppass_, bool bBan_ = true)
        : ProtAbsSlotsObject(key_, ppass_, bBan_) {}
    int nCleanUp = 0;
    int nOwner = 0;
    std::size_t reportsSeenInHook = 0;
    vlogapi::ReportCapture* cap = nullptr;

protected:
    void _CleanUp() override { ++nCleanUp; }
    void _CleanUpByOwnerRequest() override { ++nOwner; }
};

}  // namespace trte::commontypes2test
