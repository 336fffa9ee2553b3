/*
 * Checks that two routes to one verdict agree: SerDes::SerializeObject on a value wrapped in
 * objects, and serdescheck::IsSerializable on the bare value with the wrapping given as a depth.
 * The builders below make deep, wide or broken values for the case table. Both the boolean result
 * and the captured error codes are compared, so the table holds no expected verdicts and follows
 * the serialiser if its rules change.
 */
#include "trte/rfw/fwssys/fwcore/types/serdescheck.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {
namespace {

using vlogapi::ReportCapture;

// obj_ wrapped in depth_ single-entry objects.
Value Wrapped(Value obj_, std::size_t depth_) {
    // Depth 2 gives {"w": {"w": obj}}; depth 0 returns the value as it came.
    for (std::size_t i = 0; i < depth_; ++i) obj_ = Value{{"w", std::move(obj_)}};
    return obj_;
}

// An object of n_ entries, each an array of three values; bad_ puts a text
// that is not UTF-8 in the last one.
Value Wide(std::size_t n_, bool bad_) {
    Value v = Value::object();
    for (std::size_t i = 0; i < n_; ++i) v["k" + std::to_string(i)] = Value::array({1, "t", Value::array({2})});
    // With 300 entries this replaces "t" in "k299". n_ must be at least 1 here, since 0 - 1 wraps
    // round.
    if (bad_) v["k" + std::to_string(n_ - 1)][1] = std::string("\xff");
    return v;
}

Value Chain(std::size_t n_) {
    Value v = 1;
    // Value::array makes a one-element array for certain, where plain braces round a single value
    // may just copy it. Chain(2) is [[1]].
    for (std::size_t i = 0; i < n_; ++i) v = Value::array({std::move(v)});
    return v;
}

// A value checked at a depth gets the serialiser's verdict on the value it
// sits in, with the same report.
TEST(SerDesCheck, VerdictAndReportAsTheSerialiserAtThatDepth) {
    struct Case {
        const char* name;
        Value v;
        std::size_t depth;
    };
    // The two nesting cases sit on either side of the limit: lim - 2 arrays at depth 2 reach lim,
    // lim - 1 arrays reach lim + 1.
    const std::size_t lim = SerDes::kMaxNestingDepth;
    const Case cases[] = {
        {"plain object", {{"a", 1}, {"b", "text"}}, 2},
        {"text not UTF-8", {{"s", std::string("\xff")}}, 2},
        {"texts with other characters after plain ones", {{"s\u00e9", "ab\u00fc\u20ac\U0001F600"}}, 2},
        {"text not UTF-8 after plain characters", {{"s", std::string("abc\xe2\x82")}}, 2},
        {"key not UTF-8 after plain characters", {{std::string("key\xed\xa0\x80"), 1}}, 0},
        {"values of every kind", {{"n", 1}, {"u", 2u}, {"f", 0.5}, {"b", true}, {"z", nullptr},
                                  {"bin", Value::binary({1, 2})}, {"s", "t"}, {"a", {1, "x"}}}, 2},
        {"discarded value among others", Value::array({1, Value(Value::value_t::discarded), "t"}), 1},
        {"key not UTF-8", {{std::string("k\xc0"), 1}}, 0},
        {"nesting up to the limit", Chain(lim - 2), 2},
        {"nesting past the limit", Chain(lim - 1), 2},
        {"discarded value", Value(Value::value_t::discarded), 1},
        {"wide object", Wide(300, false), 2},
        {"wide object with a text not UTF-8 in its last entry", Wide(300, true), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool bUser : {true, false}) {
            SCOPED_TRACE(bUser);
            bool bWhole = false, bPart = false;
            std::vector<EFwErrorCode> whole, part;
            {
                // A capture of its own for each route keeps the codes of one out of the other's
                // list.
                ReportCapture cap;
                bWhole = SerDes::SerializeObject(Wrapped(c.v, c.depth), bUser).has_value();
                whole = testsupport::Codes(cap);
            }
            {
                ReportCapture cap;
                bPart = serdescheck::IsSerializable(c.v, bUser, c.depth);
                part = testsupport::Codes(cap);
            }
            EXPECT_EQ(bPart, bWhole);
            EXPECT_EQ(part, whole);
        }
    }
}

}  // namespace
}  // namespace trte
