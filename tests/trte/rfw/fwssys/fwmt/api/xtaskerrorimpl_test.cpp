/*
 * Checks XTaskErrorImpl against a table of constructor inputs: each instance must hand its values
 * back through the accessors and produce the expected text. That text is a prefix chosen by
 * fatality, then the task ID in brackets, then the code in brackets if it is shown, then the
 * message. One more instance covers an absent ID and the default code.
 */
#include "trte/rfw/fwssys/fwmt/api/xtaskerrorimpl.hpp"

#include <gtest/gtest.h>

#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

TEST(XTaskErrorImpl, ValuesAndTextForms) {
    const std::string fatal = Txt(EFwTxtID::eXTaskErrorImpl_ToString_01);
    const std::string user = Txt(EFwTxtID::eXTaskErrorImpl_ToString_02);
    // With equal prefixes the table could not tell a fatal error's text from a user error's.
    ASSERT_NE(fatal, user);
    struct Case {
        const char* name;
        bool bFatal;
        std::optional<std::string> msg;
        std::optional<std::int64_t> code;
        std::string text;
    };
    const Case cases[] = {
        {"fatal with code", true, "disk", 42, fatal + "[17][42] disk"},
        {"user error without code", false, "disk", std::nullopt, user + "[17] disk"},
        {"anonymous code left out", false, "disk", LogErrorCode::_GetAnonymousErrorCode(), user + "[17] disk"},
        {"code 0 is shown", true, "disk", 0, fatal + "[17][0] disk"},
        {"negative code is shown", false, "disk", -5, user + "[17][-5] disk"},
        {"message none", false, std::nullopt, 3, user + "[17][3] None"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const XTaskErrorImpl e(17, c.bFatal, c.msg, c.code);
        EXPECT_EQ(e._isFatalError(), c.bFatal);
        EXPECT_EQ(e._isDieError(), c.bFatal);
        EXPECT_EQ(e._uniqueID(), 17);
        EXPECT_EQ(e._message(), c.msg);
        // The anonymous code is missing from the text only; the accessor must still return it.
        EXPECT_EQ(e._errorCode(), c.code);
        EXPECT_EQ(e.ToString(), c.text);
    }
    // The code defaults to none.
    const XTaskErrorImpl d(std::nullopt, true, "m");
    EXPECT_FALSE(d._errorCode().has_value());
    EXPECT_EQ(d.ToString(), fatal + "[None] m");
}

}  // namespace
}  // namespace trte
