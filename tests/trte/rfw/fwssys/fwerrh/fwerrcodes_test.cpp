#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

#include <gtest/gtest.h>

namespace trte {
namespace {

TEST(FwErrorCode, SpotValues) {
    struct Case {
        EFwErrorCode code;
        int value;
    };
    const Case cases[] = {
        {EFwErrorCode::FE_LCSF_001, 36769}, {EFwErrorCode::FE_LCSF_999, 37767},
        {EFwErrorCode::VFE_00001, 38769},   {EFwErrorCode::VFE_00932, 39336},
        {EFwErrorCode::VFE_00963, 6599 + 0x8000}, {EFwErrorCode::VFE_00965, 6600 + 0x8000},
        {EFwErrorCode::VFE_00995, 39398},   {EFwErrorCode::VUE_00002, 8002},
        {EFwErrorCode::VUE_00040, 8040},    {EFwErrorCode::FE_00001, 42769},
        {EFwErrorCode::FE_00932, 43700},    {EFwErrorCode::UE_00001, 20001},
        {EFwErrorCode::UE_00275, 20275},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.code), c.value);
    }
}

}  // namespace
}  // namespace trte
