/*
 * Checks how demo::ParseOptions turns a command line into options, or refuses it with an error
 * text. Both tests go through Parse, which builds the argument array. One test compares the fields
 * of accepted lines, the other walks a table of refused ones and looks for a telling piece in each
 * error.
 */
#include "../../../examples/demo/demooptions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The pointers in argv refer to the strings in args, a by-value copy that outlives the
// ParseOptions call. The program name fills slot 0, so an empty args gives a count of 1.
std::optional<demo::Options> Parse(std::vector<std::string> args, std::string& err) {
    std::vector<const char*> argv{"demo"};
    for (const auto& a : args) argv.push_back(a.c_str());
    return demo::ParseOptions(static_cast<int>(argv.size()), argv.data(), err);
}

TEST(DemoOptionsTest, DefaultsAndAcceptedForms) {
    std::string err;
    const auto d = Parse({}, err);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->workers, 3);
    EXPECT_EQ(d->messages, 10);
    EXPECT_FALSE(d->tcpPort);
    EXPECT_FALSE(d->spawn);
    EXPECT_FALSE(d->fail);
    EXPECT_EQ(d->maxSeconds, 30);
    EXPECT_FALSE(d->help);

    // 64 and 65535 are the upper ends of their ranges and must pass; the repeated --workers then
    // replaces 64 with 2.
    const auto o = Parse({"--workers", "64", "--messages", "1", "--tcp", "65535", "--spawn", "--fail",
                          "--max-seconds", "1", "--workers", "2"},
                         err);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->workers, 2);  // the later one holds
    EXPECT_EQ(o->messages, 1);
    // Ends the test on an empty optional, before the next line dereferences it.
    ASSERT_TRUE(o->tcpPort);
    EXPECT_EQ(*o->tcpPort, 65535);
    EXPECT_TRUE(o->spawn);
    EXPECT_TRUE(o->fail);
    EXPECT_EQ(o->maxSeconds, 1);

    for (const char* h : {"--help", "-h"}) {
        const auto help = Parse({"--workers", "2", h}, err);
        ASSERT_TRUE(help) << h;
        EXPECT_TRUE(help->help) << h;
    }
    EXPECT_NE(demo::Usage("demo").find("--help"), std::string::npos);
}

TEST(DemoOptionsTest, BadArgumentsAreRefusedWithTheirName) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* named;  // part of the error text
    };
    // Range cases sit just outside the limits: 0 and 65 for 1..64, 0 and 65536 for 1..65535.
    const Case cases[] = {
        {"unknown option", {"--verbose"}, "--verbose"},
        {"positional argument", {"7"}, "'7'"},
        {"missing value", {"--workers"}, "needs a value"},
        {"missing value after others", {"--spawn", "--tcp"}, "--tcp"},
        {"not a number", {"--messages", "ten"}, "ten"},
        {"trailing text", {"--workers", "3x"}, "3x"},
        {"empty value", {"--workers", ""}, "--workers"},
        {"zero workers", {"--workers", "0"}, "1..64"},
        {"too many workers", {"--workers", "65"}, "1..64"},
        {"negative messages", {"--messages", "-1"}, "-1"},
        {"port zero", {"--tcp", "0"}, "1..65535"},
        {"port too big", {"--tcp", "65536"}, "1..65535"},
        {"overflowing number", {"--max-seconds", "99999999999999999999"}, "--max-seconds"},
        {"zero seconds", {"--max-seconds", "0"}, "1..3600"},
        {"value joined by =", {"--workers=3"}, "--workers=3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so text left by an earlier refusal cannot satisfy the search below.
        std::string err;
        EXPECT_FALSE(Parse(c.args, err));
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
    }
}

}  // namespace
