/*
 * Fixes the behaviour of the BaseTools helpers for type checks, attributes, ranges, strings,
 * directories and log file paths. Most tests check two things, the returned value and what was
 * reported on the way, the latter through a ReportCapture. Expected messages are built with Txt
 * from the text database, so a changed wording there does not break them. Many helpers take a flag
 * that switches reporting, and its default differs: IsInstance reports unless told not to, ToBool
 * is silent unless asked. File-system tests use the BaseToolsFs fixture, whose scratch directory
 * is also the working directory.
 */
#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

namespace fs = std::filesystem;
using vlogapi::ReportCapture;

// The format string is known only at run time, hence fmt::runtime; arguments that do not fit the
// text then throw instead of failing to compile.
template <class... Args>
std::string Txt(EFwTxtID id_, const Args&... args_) {
    return fmt::format(fmt::runtime(FwTxtDbEngine::GetText(id_)), args_...);
}

// "tavrin_log__HH_MM_SS_mmm.txt"
bool IsLogFileName(const std::string& n_) {
    // A d in the pattern stands for any digit, which works because the fixed parts of the name
    // contain no d.
    const std::string pat = "tavrin_log__dd_dd_dd_ddd.txt";
    // Equal sizes are needed before the loop, which indexes both strings with the same i.
    if (n_.size() != pat.size()) return false;
    for (std::size_t i = 0; i < pat.size(); ++i) {
        // std::isdigit is undefined for negative values, which a plain char can hold, hence the
        // cast.
        if (pat[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(n_[i])) : n_[i] != pat[i]) return false;
    }
    return true;
}

// The virtual destructor makes the class polymorphic, so that the real type can be found through a
// Base reference.
struct Base {
    virtual ~Base() = default;
};
struct Derived : Base {};
// Not related to Base, for the mismatch cases.
struct Other {
    virtual ~Other() = default;
};

TEST(BaseTools, TypeName) {
    EXPECT_EQ(BaseTools::TypeName(5), "int");
    // Names come without namespace or template arguments, and an empty optional has a name of its
    // own.
    EXPECT_EQ(BaseTools::TypeName(std::string("x")), "string");
    EXPECT_EQ(BaseTools::TypeName(std::nullopt), "NoneType");
    EXPECT_EQ(BaseTools::TypeName(Derived()), "Derived");
    Derived d;
    const Base& b = d;
    EXPECT_EQ(BaseTools::TypeName(b), "Derived");  // dynamic type
}

TEST(BaseTools, IsInstance) {
    ReportCapture cap;
    Derived d;
    const Base& b = d;
    EXPECT_TRUE(BaseTools::IsInstance<int>(5));
    EXPECT_TRUE(BaseTools::IsInstance<Base>(d));
    EXPECT_TRUE(BaseTools::IsInstance<Derived>(b));
    // With several classes one match is enough: a Derived is no Other, but it is a Base.
    EXPECT_TRUE((BaseTools::IsInstance<Other, Base>(d)));
    EXPECT_EQ(cap.Count(), 0u);

    // The second argument false changes only the reporting, not the answer.
    EXPECT_FALSE(BaseTools::IsInstance<std::string>(5, false));
    EXPECT_EQ(cap.Count(), 0u);

    EXPECT_FALSE(BaseTools::IsInstance<std::string>(5));
    EXPECT_FALSE((BaseTools::IsInstance<Other, std::string>(d)));
    auto recs = cap.Records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].func, "LogBadUseEC");
    EXPECT_EQ(recs[0].errCode, EFwErrorCode::FE_00103);
    EXPECT_EQ(recs[0].msg, Txt(EFwTxtID::eLogMsg_Util_TID_003, "int", "string"));
    // A single class is named plainly, several are listed in brackets.
    EXPECT_EQ(recs[1].msg, Txt(EFwTxtID::eLogMsg_Util_TID_003, "Derived", "[Other, string]"));

    cap.Clear();
    // An empty class list matches nothing and gives two reports, one for the list and one for the
    // mismatch. With reporting off one of them still goes out, as the count of 1 below shows.
    EXPECT_FALSE(BaseTools::IsInstance<>(5));
    recs = cap.Records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].errCode, EFwErrorCode::FE_00101);
    EXPECT_EQ(recs[1].msg, Txt(EFwTxtID::eLogMsg_Util_TID_003, "int", "[]"));
    cap.Clear();
    EXPECT_FALSE(BaseTools::IsInstance<>(5, false));
    EXPECT_EQ(cap.Count(), 1u);
}

// What counts as an integer or a float for the type check: a table of
// (class asked for, value given).
TEST(BaseTools, IsInstanceOfNumbers) {
    struct Case {
        const char* name;
        // A function per row, because the class asked for is a template argument and cannot be
        // table data.
        bool (*check)();
        bool expected;
    };
    using I64 = std::int64_t;
    // An integer matches an integer class when its value fits, whatever its own width: 100 fits
    // int8 but 300 does not, as the largest is 127. A bool passes as int64, yet an int does not
    // pass as bool. A char is no integer, float and double match each other, and an optional is
    // judged by its content.
    const Case cases[] = {
        {"int64 of int", [] { return BaseTools::IsInstance<I64>(5, false); }, true},
        {"int64 of negative short", [] { return BaseTools::IsInstance<I64>(short{-3}, false); }, true},
        {"int64 of uint8", [] { return BaseTools::IsInstance<I64>(std::uint8_t{200}, false); }, true},
        {"int64 of true", [] { return BaseTools::IsInstance<I64>(true, false); }, true},
        {"int64 of uint64 max", [] { return BaseTools::IsInstance<I64>(UINT64_MAX, false); }, false},
        {"int64 of uint64 in range", [] { return BaseTools::IsInstance<I64>(std::uint64_t{7}, false); }, true},
        {"uint32 of -1", [] { return BaseTools::IsInstance<std::uint32_t>(-1, false); }, false},
        {"int8 of 300", [] { return BaseTools::IsInstance<std::int8_t>(300, false); }, false},
        {"int8 of 100", [] { return BaseTools::IsInstance<std::int8_t>(100, false); }, true},
        {"int of optional int", [] { return BaseTools::IsInstance<int>(std::optional<I64>(4), false); }, true},
        {"int64 of char", [] { return BaseTools::IsInstance<I64>('a', false); }, false},
        {"int64 of double", [] { return BaseTools::IsInstance<I64>(1.0, false); }, false},
        {"bool of bool", [] { return BaseTools::IsInstance<bool>(false, false); }, true},
        {"bool of int", [] { return BaseTools::IsInstance<bool>(1, false); }, false},
        {"double of float", [] { return BaseTools::IsInstance<double>(1.5f, false); }, true},
        {"float of double", [] { return BaseTools::IsInstance<float>(2.5, false); }, true},
        {"double of int", [] { return BaseTools::IsInstance<double>(1, false); }, false},
        {"char of char", [] { return BaseTools::IsInstance<char>('a', false); }, true},
    };
    ReportCapture cap;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.check(), c.expected);
    }
    EXPECT_EQ(cap.Count(), 0u);
    // A match is never reported; a mismatch is, as for any class.
    EXPECT_TRUE(BaseTools::IsInstance<I64>(5));
    // The same mismatch as in the table, now with reporting left on.
    EXPECT_FALSE(BaseTools::IsInstance<I64>(UINT64_MAX));
    ASSERT_EQ(cap.Count(), 1u);
    EXPECT_EQ(cap.Records()[0].errCode, EFwErrorCode::FE_00103);
}

TEST(BaseTools, AttributesOfValues) {
    ReportCapture cap;
    // Holds a value, a null and a zero, to tell "missing" from "falsy".
    const Value obj = {{"a", 1}, {"b", nullptr}, {"z", 0}};
    EXPECT_EQ(BaseTools::GetAttribute(&obj, "a"), Value(1));
    EXPECT_EQ(BaseTools::GetAttribute(&obj, "z"), Value(0));  // a falsy value is a value
    EXPECT_EQ(cap.Count(), 0u);
    // A null member counts as missing and is reported with the same code as the absent "c" below.
    EXPECT_FALSE(BaseTools::GetAttribute(&obj, "b").has_value());
    EXPECT_FALSE(BaseTools::GetAttribute(&obj, "c").has_value());
    EXPECT_FALSE(BaseTools::GetAttribute(nullptr, "a").has_value());
    EXPECT_FALSE(BaseTools::GetAttribute(&obj, std::nullopt).has_value());
    EXPECT_FALSE(BaseTools::GetAttribute(&obj, "c", false).has_value());
    auto recs = cap.Records();
    // Five lookups failed, but the last one had reporting off.
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].errCode, EFwErrorCode::FE_00105);
    EXPECT_EQ(recs[1].errCode, EFwErrorCode::FE_00105);
    EXPECT_EQ(recs[2].errCode, EFwErrorCode::FE_00104);
    EXPECT_EQ(recs[2].msg, Txt(EFwTxtID::eLogMsg_Util_TID_004, "None", "a"));

    cap.Clear();
    // Names that are not found, such as "q", are passed over without a report. A result of -1 is
    // kept for bad arguments, so it differs from the 0 of an empty list.
    EXPECT_EQ(BaseTools::GetNumAttributes(&obj, Value::array({"a", "a", 3, "b", "z", "q"})), 3);
    EXPECT_EQ(BaseTools::GetNumAttributes(&obj, Value::array()), 0);
    EXPECT_EQ(cap.Count(), 0u);
    // The names must come as an array; a single string is refused even though the object has that
    // member.
    EXPECT_EQ(BaseTools::GetNumAttributes(&obj, Value("a")), -1);
    EXPECT_EQ(BaseTools::GetNumAttributes(nullptr, Value::array(), false), -1);
    EXPECT_EQ(cap.Count(), 1u);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00106));
    EXPECT_EQ(cap.Records()[0].msg, Txt(EFwTxtID::eLogMsg_Util_TID_006, "object", "string"));
}

TEST(BaseTools, IndexAndMaxLen) {
    const std::vector<int> v{3, 7, 7};
    // With duplicates the first position counts: 7 stands at 1 and 2.
    EXPECT_EQ(BaseTools::GetIndex(v, 7), 1);
    EXPECT_EQ(BaseTools::GetIndex(v, 9), -1);
    EXPECT_EQ(BaseTools::GetIndex(nullptr, 9), -1);
    // For a map the keys are measured, so "abcd" gives 4.
    EXPECT_EQ(BaseTools::GetMaxLen(std::map<std::string, int>{{"ab", 1}, {"abcd", 2}}), 4u);
    EXPECT_EQ(BaseTools::GetMaxLen(std::vector<std::string>{"a", "abc", ""}), 3u);
    // A string is not taken as a container of strings and gives 0, while an empty container
    // throws, as it has no maximum.
    EXPECT_EQ(BaseTools::GetMaxLen(std::string("abc")), 0u);
    EXPECT_THROW((void)BaseTools::GetMaxLen(std::vector<std::string>{}), std::invalid_argument);
}

TEST(BaseTools, RangeChecks) {
    struct Case {
        double v, lo, hi;
        bool ok;
    };
    // Both bounds belong to the range, so 5 lies within 5 to 5. Bounds in the wrong order, 10 to
    // 0, admit nothing.
    const Case cases[] = {{5, 5, 5, true},    {0, 0, 10, true},   {10, 0, 10, true},
                          {11, 0, 10, false}, {-1, 0, 10, false}, {5, 10, 0, false}};
    for (const auto& c : cases) {
        // A new capture for each case, so the counts start at zero.
        ReportCapture cap;
        EXPECT_EQ(BaseTools::CheckRange(c.v, c.lo, c.hi), c.ok) << c.v;
        EXPECT_EQ(cap.Count(), c.ok ? 0u : 1u);
        if (!c.ok) {
            EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00109));
        }
        EXPECT_EQ(BaseTools::CheckRange(c.v, c.lo, c.hi, false), c.ok);
        // Still the count from before, as the second check was told not to report.
        EXPECT_EQ(cap.Count(), c.ok ? 0u : 1u);
    }

    ReportCapture cap;
    EXPECT_FALSE(BaseTools::CheckRange(11, 0, 10));
    EXPECT_EQ(cap.Records().back().msg, Txt(EFwTxtID::eLogMsg_Util_TID_009, 11, 0, 10));
    EXPECT_FALSE(BaseTools::CheckRange(std::nullopt, 0, 10));
    // A missing value has its own code, apart from the one for a value out of range.
    EXPECT_EQ(cap.Records().back().errCode, EFwErrorCode::FE_00108);
    EXPECT_EQ(cap.Records().back().msg, Txt(EFwTxtID::eLogMsg_Util_TID_008, "None", 0, 10));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is neither below nor above any bound, so it passes all three checks.
    EXPECT_TRUE(BaseTools::CheckRange(nan, 0, 1));
    EXPECT_TRUE(BaseTools::CheckMinRange(nan, 0));
    EXPECT_TRUE(BaseTools::CheckMaxRange(nan, 0));
    // Mixed signs compare by value.
    EXPECT_FALSE(BaseTools::CheckMinRange(-1, 0u, false));
    EXPECT_TRUE(BaseTools::CheckMaxRange(std::optional<int>(-1), 0u));

    cap.Clear();
    // Four of these six calls report, in this order: value too small, value too large, bound
    // missing, value missing. Equal values such as 3.0 and 3 pass, and one call is silent.
    EXPECT_FALSE(BaseTools::CheckMinRange(2.5, 3));
    EXPECT_TRUE(BaseTools::CheckMaxRange(3.0, 3));
    EXPECT_FALSE(BaseTools::CheckMaxRange(4, 3));
    EXPECT_FALSE(BaseTools::CheckMinRange(1, std::nullopt));
    EXPECT_FALSE(BaseTools::CheckMinRange(1, std::nullopt, false));
    EXPECT_FALSE(BaseTools::CheckMaxRange(std::optional<int>(), 3));
    const auto recs = cap.Records();
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].errCode, EFwErrorCode::FE_00111);
    EXPECT_EQ(recs[1].errCode, EFwErrorCode::FE_00113);
    EXPECT_EQ(recs[2].errCode, EFwErrorCode::FE_00110);
    EXPECT_EQ(recs[3].errCode, EFwErrorCode::FE_00112);
}

TEST(BaseTools, ToBool) {
    ReportCapture cap;
    EXPECT_TRUE(BaseTools::ToBool("true", true));
    EXPECT_FALSE(BaseTools::ToBool("false", true));
    EXPECT_EQ(cap.Count(), 0u);
    // Only the exact lower-case strings are understood; anything else gives false, here without a
    // report.
    EXPECT_FALSE(BaseTools::ToBool("True"));
    EXPECT_FALSE(BaseTools::ToBool(1));
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_FALSE(BaseTools::ToBool("True", true));
    EXPECT_FALSE(BaseTools::ToBool("", true));
    // Even a real bool is refused, since a string is expected. It is printed as "True", so its
    // message equals that of the string "True" above.
    EXPECT_FALSE(BaseTools::ToBool(true, true));
    const auto recs = cap.Records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].errCode, EFwErrorCode::FE_00090);
    EXPECT_EQ(recs[0].msg, Txt(EFwTxtID::eLogMsg_StrUtil_TID_006, "True"));
    EXPECT_EQ(recs[2].msg, Txt(EFwTxtID::eLogMsg_StrUtil_TID_006, "True"));
}

TEST(BaseTools, StringChecks) {
    ReportCapture cap;
    EXPECT_TRUE(BaseTools::IsNonEmptyString("word"));
    EXPECT_TRUE(BaseTools::IsNonEmptyString(std::string("  word  ")));
    // Blanks alone count as empty unless the second argument is false; the third argument turns
    // reporting on.
    EXPECT_FALSE(BaseTools::IsNonEmptyString("   "));
    EXPECT_FALSE(BaseTools::IsNonEmptyString("\t\n"));
    EXPECT_TRUE(BaseTools::IsNonEmptyString("   ", false));
    EXPECT_FALSE(BaseTools::IsNonEmptyString("", false));
    EXPECT_FALSE(BaseTools::IsNonEmptyString(std::nullopt));
    EXPECT_FALSE(BaseTools::IsNonEmptyString(5));
    EXPECT_EQ(cap.Count(), 0u);
    // A value of the wrong type and a blank string are told apart by their codes, and the first
    // message names the type found.
    EXPECT_FALSE(BaseTools::IsNonEmptyString(5, true, true));
    EXPECT_FALSE(BaseTools::IsNonEmptyString("  ", true, true));
    auto recs = cap.Records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].func, "LogFatalEC");
    EXPECT_EQ(recs[0].errCode, EFwErrorCode::FE_00032);
    EXPECT_EQ(recs[0].msg, Txt(EFwTxtID::eLogMsg_StrUtil_TID_001, "int"));
    EXPECT_EQ(recs[1].errCode, EFwErrorCode::FE_00034);
    EXPECT_EQ(recs[1].msg, FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_StrUtil_TID_003));

    cap.Clear();
    // Only the form is checked, so a keyword such as "class" passes.
    for (const char* s : {"abc1", "_x", "class"}) EXPECT_TRUE(BaseTools::IsIdentifier(s, true)) << s;
    for (const char* s : {"1abc", "", "a b"}) EXPECT_FALSE(BaseTools::IsIdentifier(s)) << s;
    EXPECT_FALSE(BaseTools::IsIdentifier(3));
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_FALSE(BaseTools::IsIdentifier("1abc", true));
    EXPECT_EQ(cap.Records().at(0).errCode, EFwErrorCode::FE_00089);
    EXPECT_EQ(cap.Records().at(0).msg, Txt(EFwTxtID::eLogMsg_StrUtil_TID_004, "1abc"));

    cap.Clear();
    EXPECT_EQ(BaseTools::DeCapialize("Hello"), "hello");
    // Only the first character is changed, and one that is no letter stays as it is.
    EXPECT_EQ(BaseTools::DeCapialize("HELLO"), "hELLO");
    EXPECT_EQ(BaseTools::DeCapialize("H"), "h");
    EXPECT_EQ(BaseTools::DeCapialize("hello"), "hello");
    EXPECT_EQ(BaseTools::DeCapialize(""), "");
    EXPECT_EQ(BaseTools::DeCapialize("9Lives"), "9Lives");
    EXPECT_FALSE(BaseTools::DeCapialize(5).has_value());
    EXPECT_EQ(cap.Count(), 0u);
    // As with the other helpers a value that is not a string gives no result; the second argument
    // decides whether that is reported.
    EXPECT_FALSE(BaseTools::DeCapialize(std::nullopt, true).has_value());
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00103));
}

TEST(BaseTools, ReplaceSubstring) {
    ReportCapture cap;
    // Without a count one occurrence is replaced, the leftmost.
    EXPECT_EQ(BaseTools::ReplaceSubstring("a-b-c", "-", "+"), "a+b-c");
    EXPECT_EQ(BaseTools::ReplaceSubstring("a-b-c", "-", "+", 2), "a+b+c");
    EXPECT_EQ(BaseTools::ReplaceSubstring("a-b-c", "-", "+", 5), "a+b+c");
    // Zero and negative counts replace nothing and are not errors; a count above the number of
    // matches replaces them all.
    EXPECT_EQ(BaseTools::ReplaceSubstring("a-b-c", "-", "+", 0), "a-b-c");
    EXPECT_EQ(BaseTools::ReplaceSubstring("a-b-c", "-", "+", -1), "a-b-c");
    // A missing replacement removes the matches.
    EXPECT_EQ(BaseTools::ReplaceSubstring("a-b-c", "-", std::nullopt, 2), "abc");
    // Matches do not overlap: "aaaa" holds two of "aa", so the result has two letters.
    EXPECT_EQ(BaseTools::ReplaceSubstring("aaaa", "aa", "b", 5), "bb");
    EXPECT_EQ(BaseTools::ReplaceSubstring("abc", "x", "y"), "abc");
    // A bool works as a count of 1 or 0.
    EXPECT_EQ(BaseTools::ReplaceSubstring("a-b", "-", "+", true), "a+b");
    EXPECT_EQ(BaseTools::ReplaceSubstring("a-b", "-", "+", false), "a-b");
    EXPECT_EQ(cap.Count(), 0u);

    // An empty text or an empty search string is an error, unlike a search string that is just not
    // found.
    EXPECT_FALSE(BaseTools::ReplaceSubstring("", "-", "+").has_value());
    EXPECT_FALSE(BaseTools::ReplaceSubstring("a", "", "+").has_value());
    EXPECT_FALSE(BaseTools::ReplaceSubstring("a", "-", 3).has_value());
    EXPECT_FALSE(BaseTools::ReplaceSubstring("a", "-", "+", 1.5).has_value());
    EXPECT_FALSE(BaseTools::ReplaceSubstring(std::nullopt, "-", std::nullopt).has_value());
    const auto recs = cap.Records();
    ASSERT_EQ(recs.size(), 5u);
    for (const auto& r : recs) EXPECT_EQ(r.errCode, EFwErrorCode::FE_00091);
    // The message shows missing arguments as "None" and the default count as 1.
    EXPECT_EQ(recs[4].msg, Txt(EFwTxtID::eLogMsg_StrUtil_TID_005, "None", "-", "None", 1));
}

// Gives each test an empty directory and makes it the working directory, against which relative
// log paths are resolved.
class BaseToolsFs : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID keeps test processes that run at the same time apart.
        root_ = fs::temp_directory_path() / ("trte_basetools_" + std::to_string(::getpid()));
        // Leftovers of an interrupted run with the same process ID would spoil tests that expect a
        // directory to be new.
        fs::remove_all(root_);
        fs::create_directories(root_);
        oldCwd_ = fs::current_path();
        fs::current_path(root_);
    }
    void TearDown() override {
        // Goes back first: after removing its own working directory the process could no longer
        // ask for the current path.
        fs::current_path(oldCwd_);
        fs::remove_all(root_);
    }
    fs::path root_;
    fs::path oldCwd_;
};

TEST_F(BaseToolsFs, MkDir) {
    ReportCapture cap;
    const std::string deep = (root_ / "a/b/c").string();
    EXPECT_TRUE(BaseTools::MkDir(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    // An existing directory is a success by default; with the second argument false it is a
    // failure, and the third argument controls the report.
    EXPECT_TRUE(BaseTools::MkDir(deep));
    EXPECT_FALSE(BaseTools::MkDir(deep, false, false));
    EXPECT_TRUE(BaseTools::MkDir((root_ / "t/u/").string(), false));  // created now, despite the separator
    EXPECT_EQ(cap.Count(), 0u);

    EXPECT_FALSE(BaseTools::MkDir(deep, false));
    ASSERT_EQ(cap.Count(), 1u);
    EXPECT_EQ(cap.Records()[0].errCode, EFwErrorCode::FE_00078);
    EXPECT_EQ(cap.Records()[0].msg, Txt(EFwTxtID::eLogMsg_FSUtil_TID_001, deep));

    cap.Clear();
    const std::string file = (root_ / "plain").string();
    // The temporary stream is closed at the end of this statement, so the file exists in full
    // before MkDir meets it.
    std::ofstream(file) << "x";
    EXPECT_FALSE(BaseTools::MkDir(file));
    EXPECT_FALSE(BaseTools::MkDir(""));
    EXPECT_FALSE(BaseTools::MkDir(file + "/sub", true, false));
    const auto recs = cap.Records();
    // A file in the way and an empty path are reported; the path below a file fails too, but
    // silently.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].func, "LogSysExceptionEC");
    EXPECT_EQ(recs[0].errCode, EFwErrorCode::FE_00011);
    EXPECT_NE(recs[0].msg->find(file), std::string::npos);
    EXPECT_NE(recs[0].msg->find("sysOpXcp: "), std::string::npos);
    EXPECT_EQ(recs[1].errCode, EFwErrorCode::FE_00011);
}

// Several threads creating the same tree: each sees success, as the directory
// exists whoever made it.
TEST_F(BaseToolsFs, MkDirRaceIsSuccess) {
    ReportCapture cap;
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] {
        for (int round = 0; round < 20; ++round) {
            // A new tree each round, so that the threads compete for every level of it and not
            // just the last.
            const std::string dir = (root_ / ("r" + std::to_string(round)) / "x/y").string();
            std::vector<std::thread> ts;
            std::atomic<int> ok{0};
            for (int i = 0; i < 4; ++i) {
                ts.emplace_back([&] {
                    if (BaseTools::MkDir(dir)) ++ok;
                });
            }
            for (auto& t : ts) t.join();
            EXPECT_EQ(ok.load(), 4);
        }
    });
    // Losing the race must not leave a report either.
    EXPECT_EQ(cap.Count(), 0u);
}

// Builds local time, as the file name shows local time: tm_year counts from 1900, so 124 means
// 2024, and tm_mon starts at 0. With tm_isdst at -1 mktime works out daylight saving itself. The
// milliseconds are added afterwards, since time_t carries whole seconds here.
std::chrono::system_clock::time_point At030405678() {
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(678);
}

// A made-up name is the local time of day of the time given, to the
// millisecond truncated; the tests' clock stands in for now.
TEST_F(BaseToolsFs, MadeUpLogFileNameOfAGivenTime) {
    const auto at = At030405678();
    EXPECT_EQ(BaseTools::MadeUpLogFilePath("/logs/", at), "/logs/tavrin_log__03_04_05_678.txt");
    // 678 ms and 999 µs stay 678, as nothing is rounded up; below, 678 plus 322 ms make a full
    // second and carry from 05 to 06.
    EXPECT_EQ(BaseTools::MadeUpLogFilePath("/logs", at + std::chrono::microseconds(999)),
              "/logs/tavrin_log__03_04_05_678.txt");
    EXPECT_EQ(BaseTools::MadeUpLogFilePath("/logs", at + std::chrono::milliseconds(322)),
              "/logs/tavrin_log__03_04_06_000.txt");
    // The clock is shared by the whole process, so it must be put back with nullptr, or later
    // names would all carry this time.
    BaseTools::_SetLogNameClockForTests(&At030405678);
    EXPECT_EQ(BaseTools::LogNameTime(), at);
    EXPECT_EQ(fs::path(BaseTools::GetLogFilePath(std::nullopt)).filename(), "tavrin_log__03_04_05_678.txt");
    BaseTools::_SetLogNameClockForTests(nullptr);
    EXPECT_NE(BaseTools::LogNameTime(), at);
}

TEST_F(BaseToolsFs, LogFilePath) {
    // Read back rather than taken from root_, so that the expected paths have the form the system
    // reports even when the temporary directory is reached through a symbolic link.
    const std::string cwd = fs::current_path().string();
    // A missing and an empty argument both mean a made-up name in the working directory.
    for (const std::optional<std::string>& arg : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const fs::path p = BaseTools::GetLogFilePath(arg);
        EXPECT_EQ(p.parent_path().string(), cwd);
        EXPECT_TRUE(IsLogFileName(p.filename().string())) << p;
    }
    // The directory has to exist: "logs/" is then taken as a place for a made-up name, while the
    // path ending in /b/ further down does not exist and is taken as the log file itself.
    fs::create_directories(root_ / "logs");
    const fs::path inSub = BaseTools::GetLogFilePath("logs/");
    EXPECT_EQ(inSub.parent_path().string(), cwd + "/logs");
    EXPECT_TRUE(IsLogFileName(inSub.filename().string()));
    EXPECT_EQ(BaseTools::GetLogFileDir(std::nullopt), cwd);
    EXPECT_EQ(BaseTools::GetLogFileDir("logs/"), cwd + "/logs");
    // No directory is returned when the path names a log file.
    EXPECT_EQ(BaseTools::GetLogFileDir("logs/out.log"), std::nullopt);

    EXPECT_EQ(BaseTools::GetLogFilePath("x/./y//out.log"), cwd + "/x/y/out.log");
    // A leading .. is kept and not folded into the working directory, whereas a/.. inside a path
    // is folded away.
    EXPECT_EQ(BaseTools::GetLogFilePath("../out.log"), cwd + "/../out.log");
    EXPECT_EQ(BaseTools::GetLogFilePath("/tmp/none/a/../b/"), "/tmp/none/b");

    // An existing file is taken as the log file itself and left as it is.
    const std::string file = (root_ / "old.log").string();
    std::ofstream(file) << "keep";
    EXPECT_EQ(BaseTools::GetLogFilePath(file), file);
    std::ifstream in(file);
    std::string content;
    in >> content;
    // Had the call opened the file for writing, the content read back would be empty.
    EXPECT_EQ(content, "keep");
}

}  // namespace
}  // namespace trte
