/*
 * Checks the text identifiers: values run from 0 to kCount - 1, each name is unique and leads back
 * to its identifier, and values outside the range are turned away by an exception or an empty
 * optional.
 */
#include "trte/rfw/fwtdb/fwtxtid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace trte {
namespace {

TEST(FwTxtID, ValuesRunWithoutGap) {
    // The count is pinned, so adding or removing an identifier means changing this number as well.
    EXPECT_EQ(fwtxtid::kCount, 912u);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < fwtxtid::kCount; ++i) {
        auto id = fwtxtid::FromValue(static_cast<std::int64_t>(i));
        EXPECT_EQ(fwtxtid::ToValue(id), i);
        // insert() gives false for a name already in the set, which reveals two values sharing a
        // name.
        EXPECT_TRUE(names.insert(fwtxtid::Name(id)).second) << fwtxtid::Name(id);
        EXPECT_EQ(fwtxtid::FromName(fwtxtid::Name(id)), id);
    }
}

TEST(FwTxtID, SpotValuesAndNames) {
    struct Case {
        EFwTxtID id;
        int value;
        const char* compact;
    };
    // Rows 58 and 59 show that values run on where the numbers in the names skip from 022 to 024.
    const Case cases[] = {
        {EFwTxtID::eInvalidText, 0, "InvalidText"},
        {EFwTxtID::eMisc_Main, 1, "Misc_Main"},
        {EFwTxtID::eMisc_Shared_FmtStr_022, 58, "Misc_Shared_FmtStr_022"},
        {EFwTxtID::eMisc_Shared_FmtStr_024, 59, "Misc_Shared_FmtStr_024"},
        {EFwTxtID::eELogLevel_Fatal, 92, "ELogLevel_Fatal"},
        {EFwTxtID::eELogLevel_Trace, 98, "ELogLevel_Trace"},
        {EFwTxtID::eEUTaskApiID_ProcessExternalMessage, 152, "EUTaskApiID_ProcessExternalMessage"},
        {EFwTxtID::eLogMsg_TaskMngr_TID_001, 315, "LogMsg_TaskMngr_TID_001"},
        {EFwTxtID::eLogMsg_ApiSigDecl_TID_005, 791, "LogMsg_ApiSigDecl_TID_005"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fwtxtid::ToValue(c.id), c.value) << c.compact;
        EXPECT_EQ(fwtxtid::CompactName(c.id), c.compact);
        // The generic enumeration look-ups agree with the identifier's own.
        EXPECT_EQ(compactName(c.id), c.compact);
        EXPECT_EQ(fwenum::Name(c.id), fwtxtid::Name(c.id));
    }
}

TEST(FwTxtID, OffsetLookUpsAndRangeErrors) {
    // Fatal is 92, and 92 + 6 is 98, the value of Trace.
    EXPECT_EQ(fwtxtid::Offset(EFwTxtID::eELogLevel_Fatal, 6), EFwTxtID::eELogLevel_Trace);
    EXPECT_EQ(fwtxtid::Offset(EFwTxtID::eEUTaskApiID_RunXTask, 4), EFwTxtID::eEUTaskApiID_ProcessExternalMessage);
    // The count itself is the first value past the end.
    EXPECT_THROW((void)fwtxtid::FromValue(static_cast<std::int64_t>(fwtxtid::kCount)), std::out_of_range);
    EXPECT_THROW((void)fwtxtid::FromValue(-1), std::out_of_range);
    EXPECT_FALSE(fwtxtid::TryFromValue(static_cast<std::int64_t>(fwtxtid::kCount)).has_value());
    EXPECT_FALSE(fwtxtid::FromName("eNoSuchText").has_value());
}

}  // namespace
}  // namespace trte
