/*
 * Pins the numbers behind the framework error codes and their conversions. The fatal families
 * carry their net value plus 0x8000, while the user families are stored as they are. One test
 * checks single codes, one walks the full list by index and compares it with a table of families,
 * and one checks the text and signed forms.
 */
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace trte {
namespace {

// The number in a name does not give the value: VFE_00963 is 6599 and VFE_00965 is 6600 before the
// offset, because VFE_00964 does not exist.
TEST(FwErrorCode, SpotValues) {
    struct Case {
        EFwErrorCode code;
        int value;
    };
    const Case cases[] = {
        {EFwErrorCode::FE_LCSF_001, 36769},       {EFwErrorCode::FE_LCSF_999, 37767},
        {EFwErrorCode::VFE_00001, 38769},         {EFwErrorCode::VFE_00567, 6567 + 0x8000},
        {EFwErrorCode::VFE_00932, 39336},         {EFwErrorCode::VFE_00963, 6599 + 0x8000},
        {EFwErrorCode::VFE_00965, 6600 + 0x8000}, {EFwErrorCode::VFE_00995, 39398},
        {EFwErrorCode::VUE_00002, 8002},          {EFwErrorCode::VUE_00040, 8040},
        {EFwErrorCode::FE_00001, 42769},          {EFwErrorCode::FE_00932, 43700},
        {EFwErrorCode::UE_00001, 20001},          {EFwErrorCode::UE_00275, 20275},
        {EFwErrorCode::UE_00276, 20276},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.code), c.value) << fwerrcodes::Name(c.code);
    }
}

// Every family: member count, prefix, value range and whether it carries the offset.
TEST(FwErrorCode, FamiliesValuesAndOrder) {
    struct Family {
        std::string prefix;
        std::size_t count;
        int lo, hi;
        bool fatal;
    };
    // Listed in definition order, with counts adding up to 992: 90 + 516 + 30 + 177 + 179.
    const Family fams[] = {
        {"FE_LCSF_", 90, 36769, 37767, true}, {"VFE_", 516, 38769, 39398, true}, {"VUE_", 30, 8002, 8040, false},
        {"FE_", 177, 42769, 43700, true},     {"UE_", 179, 20001, 20276, false},
    };
    ASSERT_EQ(fwerrcodes::kCount, 992u);
    std::set<int> values;
    std::size_t idx = 0;
    int lastNet = 0;
    for (const auto& f : fams) {
        // idx runs on across the families, so a wrong count shifts the following codes into the
        // wrong family and fails the prefix or range check.
        for (std::size_t k = 0; k < f.count; ++k, ++idx) {
            const EFwErrorCode ec = fwerrcodes::At(idx);
            const std::string name(fwerrcodes::Name(ec));
            // rfind from position 0 matches at the start only, so "FE_" does not accept
            // "VFE_00001".
            ASSERT_EQ(name.rfind(f.prefix, 0), 0u) << name;
            const int v = ToValue(ec);
            EXPECT_GE(v, f.lo) << name;
            EXPECT_LE(v, f.hi) << name;
            EXPECT_EQ(v > 0x8000, f.fatal) << name;
            EXPECT_NE(v, 0x8000);
            EXPECT_TRUE(values.insert(v).second) << "repeated value " << v;
            // Raw values do not ascend: 39398 ends one family and 8002 starts the next. Their net
            // values, 6630 and 8002, do.
            EXPECT_GT(toInt(ec), lastNet) << name;  // net values ascend in definition order
            lastNet = toInt(ec);
            EXPECT_EQ(fwerrcodes::FromValue(v), ec);
            EXPECT_EQ(fwerrcodes::FromName(name), ec);
        }
    }
    EXPECT_EQ(values.size(), 992u);
    EXPECT_THROW(fwerrcodes::At(992), std::out_of_range);
    EXPECT_FALSE(fwerrcodes::FromName("VFE_00964").has_value());
    // 0x8000 is the offset with a net value of 0, which belongs to no code.
    EXPECT_FALSE(fwerrcodes::FromValue(0x8000).has_value());
}

TEST(FwErrorCode, Conversions) {
    struct Case {
        EFwErrorCode code;
        const char* str;
        int net;
    };
    // FE_LCSF_001 is stored as 36769: toStr gives that in hex as 0x8FA1, toInt takes off 32768 to
    // give 4001, and toSInt gives -4001.
    const Case cases[] = {
        {EFwErrorCode::FE_LCSF_001, "0x8FA1", 4001}, {EFwErrorCode::FE_LCSF_066, "0x8FE2", 4066},
        {EFwErrorCode::FE_LCSF_999, "0x9387", 4999}, {EFwErrorCode::VFE_00485, "0x9955", 6485},
        {EFwErrorCode::VFE_00932, "0x99A8", 6568},   {EFwErrorCode::VUE_00002, "0x1F42", 8002},
        {EFwErrorCode::FE_00102, "0xA776", 10102},   {EFwErrorCode::FE_00932, "0xAAB4", 10932},
        {EFwErrorCode::UE_00188, "0x4EDC", 20188},   {EFwErrorCode::UE_00275, "0x4F33", 20275},
        {EFwErrorCode::UE_00276, "0x4F34", 20276},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toStr(c.code), c.str);
        EXPECT_EQ(toInt(c.code), c.net);
        EXPECT_EQ(toSInt(c.code), -c.net);
    }
    for (std::size_t i = 0; i < fwerrcodes::kCount; ++i) {
        const EFwErrorCode ec = fwerrcodes::At(i);
        EXPECT_LT(toSInt(ec), 0);
        EXPECT_EQ(toSInt(ec), -toInt(ec));
        // "0x" and four digits, as the values run from 8002 (0x1F42) to 43700 (0xAAB4).
        EXPECT_EQ(toStr(ec).size(), 6u);
    }
    // Also requires toInt to stay usable in constant expressions.
    static_assert(toInt(EFwErrorCode::FE_00102) == 10102);
}

}  // namespace
}  // namespace trte
