/*
 * Writes values through SerDes and reads them back, in memory and through files, and checks that
 * whatever cannot be written or read gives an empty or false result together with a report code.
 * The in-memory tests compare the static calls with those of an instance, which share one byte
 * format but report under different codes. The file tests use a fixture that supplies a directory
 * per process and can write raw frames, so that damaged files can be built by hand. One SerDes
 * keeps its file open between calls when asked to, so there the order of writes, reads and closes
 * matters. Reports are seen through a ReportCapture that is alive during the calls being judged.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

using vlogapi::ReportCapture;
using Bytes = SerDes::ByteString;
namespace fs = std::filesystem;

// One value that mixes nested lists and maps, plain and tagged bytes, null and an empty list. The
// round-trip, damage and file tests share it.
Value Nested() {
    Value v = Value::object();
    v["list"] = Value::array({1, -2, 3.5, "text", nullptr, true});
    v["map"] = {{"z", 1}, {"a", Value::array({Value::object({{"deep", "x"}})})}};
    v["bytes"] = Value::binary({0x00, 0xFF, 0x10});
    v["tagged"] = Value::binary({1, 2}, 7);
    // The smallest signed and the largest unsigned 64-bit integers. No single 64-bit integer type
    // holds both, so the sign has to survive the trip as well.
    v["int"] = std::numeric_limits<std::int64_t>::min();
    v["uint"] = std::numeric_limits<std::uint64_t>::max();
    v["float"] = 0.1;
    v["none"] = nullptr;
    v["empty"] = Value::array();
    return v;
}

TEST(SerDes, RoundTrips) {
    ReportCapture cap;
    const Value values[] = {Nested(),       Value(0),        Value(false),      Value(""),   Value("äöü"),
                            Value::array(), Value::object(), Value::binary({}), Value(1e300)};
    SerDes sd;
    for (const auto& v : values) {
        auto b = SerDes::SerializeObject(v);
        ASSERT_TRUE(b.has_value()) << v.dump();
        auto back = SerDes::DeserializeData(*b);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, v);
        // Instance and static forms read each other.
        auto b2 = sd.Serialize(v);
        ASSERT_TRUE(b2.has_value());
        EXPECT_EQ(*SerDes::DeserializeData(*b2), v);
        EXPECT_EQ(*sd.Deserialize(*b), v);
        // Zero, false and empty containers are in the list too, and none of them may be taken for
        // a stored none.
        EXPECT_FALSE(SerDes::IsNoneDump(*b));
    }
    // Map order survives.
    auto back = SerDes::DeserializeData(*SerDes::SerializeObject(Nested()));
    // Sorted keys would put "bytes" first. Finding "list" there shows that insertion order was
    // kept.
    EXPECT_EQ(back->begin().key(), "list");
    EXPECT_EQ((*back)["tagged"].get_binary().subtype(), 7);
    EXPECT_EQ(cap.Count(), 0u);
    sd.CleanUp();
}

// Every valid form of a tag on a byte string reads as the same value.
TEST(SerDes, TagOnBytesInEveryForm) {
    struct Case {
        const char* name;
        Bytes data;
        Value want;
    };
    const Value b7 = Value::binary({1, 2}, 7);
    // The first five rows differ only in the width used for the tag number 7, and all must give
    // the same value. In the chunked row the two pieces join into one byte string, {1, 2}, under
    // tag 23.
    const Case cases[] = {
        {"one byte", {0xC7, 0x42, 0x01, 0x02}, b7},
        {"argument byte", {0xD8, 0x07, 0x42, 0x01, 0x02}, b7},
        {"two bytes", {0xD9, 0x00, 0x07, 0x42, 0x01, 0x02}, b7},
        {"four bytes", {0xDA, 0x00, 0x00, 0x00, 0x07, 0x42, 0x01, 0x02}, b7},
        {"eight bytes", {0xDB, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x42, 0x01, 0x02}, b7},
        {"tag 0", {0xC0, 0x41, 0x05}, Value::binary({5}, 0)},
        {"tag 23, chunked bytes", {0xD7, 0x5F, 0x41, 0x01, 0x41, 0x02, 0xFF}, Value::binary({1, 2}, 23)},
        {"inside a map and an array",
         {0xA2, 0x61, 0x61, 0xC7, 0x42, 0x01, 0x02, 0x61, 0x62, 0x82, 0xC3, 0x40, 0xD8, 0x07, 0x41, 0x09},
         Value{{"a", b7}, {"b", Value::array({Value::binary({}, 3), Value::binary({9}, 7)})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture cap;
        const auto v = SerDes::DeserializeData(c.data);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, c.want);
        EXPECT_EQ(cap.Count(), 0u);
    }
}

TEST(SerDes, None) {
    ReportCapture cap;
    // By default null is refused, since an empty result already stands for failure. The third
    // argument lets it through.
    EXPECT_EQ(SerDes::SerializeObject(Value()), std::nullopt);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00932));
    cap.Clear();
    auto none = SerDes::SerializeObject(Value(), false, true);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(SerDes::IsNoneDump(*none));
    auto back = SerDes::DeserializeData(*none);
    // A stored none is a present result that holds null, while a failure is no result at all.
    // Callers have to test for presence before looking at the value.
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->is_null());
    EXPECT_EQ(cap.Count(), 0u);

    SerDes sd;
    EXPECT_EQ(sd.Serialize(Value()), std::nullopt);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00435));
    EXPECT_EQ(sd.Deserialize(std::nullopt), std::nullopt);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00436));
    EXPECT_FALSE(SerDes::IsNoneDump(Bytes{}));
    // Just one none counts. The same byte twice is no longer a none dump, and neither is empty
    // input.
    EXPECT_FALSE(SerDes::IsNoneDump(Bytes{0xF6, 0xF6}));
    sd.CleanUp();
}

// Builds n_ copies of one byte followed by the tail. A few hundred thousand bytes are enough to
// describe nesting that a reader recursing without a limit could not survive.
Bytes Repeat(std::uint8_t b_, std::size_t n_, Bytes tail_ = {}) {
    Bytes r(n_, b_);
    r.insert(r.end(), tail_.begin(), tail_.end());
    return r;
}

TEST(SerDes, DamagedBytesAreReportedNeverCrash) {
    // The damaged variants below that are cut or extended start from these valid bytes, so the cut
    // or the extra byte is their only defect.
    const auto good = *SerDes::SerializeObject(Nested());
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
        {"trailing bytes",
         [&] {
             // The object itself is complete here, and one byte more must still be refused: the
             // input has to be used up exactly.
             Bytes b = good;
             b.push_back(0x00);
             return b;
         }()},
        {"deep nesting", Repeat(0x81, 200000, {0x00})},
        {"deep indefinite nesting", Repeat(0x9F, 200000)},
        {"tag chain", Repeat(0xC6, 200000, {0x00})},
        {"huge array length", {0x9B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"huge map length", {0xBB, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"huge byte string", {0x5B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"nested indefinite chunk", {0x5F, 0x5F, 0x41, 0x00, 0xFF, 0xFF}},
        {"text not UTF-8", {0x62, 0xC3, 0x28}},
        {"stray break", {0xFF}},
        {"undefined", {0xF7}},
        {"reserved argument", {0x1C}},
        {"map key not text", {0xA1, 0x01, 0x02}},
        {"odd indefinite map", {0xBF, 0x61, 0x61, 0xFF}},
        {"negative integer below the 64-bit range", {0x3B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"negative integer just below the 64-bit range", {0x3B, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"such an integer inside an array", {0x82, 0x01, 0x3B, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ReportCapture cap;
            EXPECT_EQ(SerDes::DeserializeData(c.data), std::nullopt);
            // One report per failure, even when the damage lies deep inside the value.
            EXPECT_EQ(cap.Count(), 1u);
            EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00046));
        }
        {
            ReportCapture cap;
            // The second argument leaves the result as it is and changes only the code reported,
            // from FE_00046 to UE_00112.
            EXPECT_EQ(SerDes::DeserializeData(c.data, true), std::nullopt);
            EXPECT_TRUE(cap.Has(EFwErrorCode::UE_00112));
        }
        {
            ReportCapture cap;
            SerDes sd;
            EXPECT_EQ(sd.Deserialize(c.data), std::nullopt);
            EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00007));
            sd.CleanUp();
        }
        EXPECT_FALSE(SerDes::IsNoneDump(c.data));
    }
}

TEST(SerDes, NestingLimitHoldsBothWays) {
    // Wraps the number 1 in depth_ arrays, so a depth of 2 gives [[1]].
    auto nest = [](std::size_t depth_) {
        Value v = 1;
        for (std::size_t i = 0; i < depth_; ++i) v = Value::array({std::move(v)});
        return v;
    };
    ReportCapture cap;
    auto ok = SerDes::SerializeObject(nest(SerDes::kMaxNestingDepth));
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(SerDes::DeserializeData(*ok).has_value());
    EXPECT_EQ(cap.Count(), 0u);
    // One level above the limit is refused on writing, while the exact limit passed both ways.
    // Thus what was written can also be read back.
    EXPECT_EQ(SerDes::SerializeObject(nest(SerDes::kMaxNestingDepth + 1)), std::nullopt);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00045));
}

TEST(SerDes, TextsNotInUtf8AreRefusedWhenWritten) {
    const std::string bad[] = {"\xC3\x28", "ok\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"};
    for (const auto& t : bad) {
        // Each text is tried in four places: alone, inside a nested array, as a map key and as a
        // value in an inner map. A check of top-level texts or of values alone would miss some of
        // them.
        const Value values[] = {Value(t), Value::array({1, Value::array({t})}), Value::object({{t, 1}}),
                                Value::object({{"k", Value::object({{"kk", t}})}})};
        for (const auto& v : values) {
            // By default dump throws on text that is not UTF-8, which would end the test while it
            // merely builds its trace. The replace handler substitutes the bad bytes.
            SCOPED_TRACE(v.dump(-1, ' ', false, Value::error_handler_t::replace));
            {
                ReportCapture cap;
                EXPECT_EQ(SerDes::SerializeObject(v), std::nullopt);
                EXPECT_EQ(cap.Count(), 1u);
                EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00045));
            }
            {
                ReportCapture cap;
                EXPECT_EQ(SerDes::SerializeObject(v, true), std::nullopt);
                EXPECT_TRUE(cap.Has(EFwErrorCode::UE_00111));
            }
            {
                ReportCapture cap;
                SerDes sd;
                EXPECT_EQ(sd.Serialize(v), std::nullopt);
                EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00006));
                sd.CleanUp();
            }
            // The reading side refuses the same bytes.
            ReportCapture cap;
            // The bytes are made directly by to_cbor because SerializeObject refuses these values
            // and so gives nothing to feed the reader.
            EXPECT_EQ(SerDes::DeserializeData(Value::to_cbor(v)), std::nullopt);
            EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00046));
        }
    }
}

struct Refused {};
// Found through argument-dependent lookup when the object is turned into a Value, so it has to
// stay in the namespace of its type. The throw stands for a conversion that fails.
[[maybe_unused]] void to_json(Value&, const Refused&) { throw std::invalid_argument("not serialisable"); }
struct Point {
    int x, y;
};
[[maybe_unused]] void to_json(Value& v_, const Point& p_) { v_ = {{"x", p_.x}, {"y", p_.y}}; }

TEST(SerDes, ObjectsConvertThroughValue) {
    ReportCapture cap;
    auto b = SerDes::SerializeObject(Point{1, 2});
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ((*SerDes::DeserializeData(*b))["y"], 2);
    // The exception from the conversion does not reach the caller. It becomes an empty result and
    // the same code as any other failed write.
    EXPECT_EQ(SerDes::SerializeObject(Refused{}), std::nullopt);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00045));
    EXPECT_EQ(SerDes::SerializeObject(Refused{}, true), std::nullopt);
    EXPECT_TRUE(cap.Has(EFwErrorCode::UE_00111));
}

TEST(SerDes, TextForm) {
    SerDes none;
    SerDes file("/tmp/x.bin");
    EXPECT_EQ(none.ToString(true), "binaryFormat=True");
    EXPECT_EQ(none.ToString(), "SerDes: (binaryFormat=True)");
    EXPECT_EQ(file.ToString(true), "binaryFormat=True, filePath=/tmp/x.bin");
    EXPECT_EQ(file.ToString(), "SerDes: (binaryFormat=True, filePath=/tmp/x.bin)");
    file.CleanUp();
    // Clean-up forgets the path, so an instance cannot be used for file work afterwards.
    EXPECT_EQ(file.filePath(), std::nullopt);
    none.CleanUp();
}

// ---------------------------------------------------------------------------
// File mode
// ---------------------------------------------------------------------------

class SerDesFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number keeps test processes running at the same time out of each other's
        // files. The directory is only cleared here, not created, so the tests also show that
        // SerDes makes missing parent directories.
        dir_ = fs::temp_directory_path() / ("trte_serdes_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        path_ = (dir_ / "sub" / "objs.bin").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    void WriteRaw(const Bytes& b_) {
        fs::create_directories(fs::path(path_).parent_path());
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before a test reads it.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(b_.data()), static_cast<std::streamsize>(b_.size()));
    }
    // Builds one file record: the payload length in eight bytes, lowest byte first, then the
    // payload. A payload of 300 bytes starts with 0x2C, 0x01 and six zero bytes.
    static Bytes Framed(const Bytes& payload_) {
        Bytes r;
        for (int k = 0; k < 8; ++k)
            r.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(payload_.size()) >> (8 * k)));
        r.insert(r.end(), payload_.begin(), payload_.end());
        return r;
    }
    fs::path dir_;
    std::string path_;
};

TEST_F(SerDesFile, DefaultsWriteOneObject) {
    ReportCapture cap;
    SerDes sd(path_);
    EXPECT_TRUE(sd.SerializeToFile(Nested()));
    EXPECT_TRUE(fs::exists(path_));
    EXPECT_EQ(sd.DeserializeFromFile(), Nested());
    EXPECT_TRUE(sd.SerializeToFile(Value(1)));
    EXPECT_TRUE(sd.SerializeToFile(Value(2)));
    // With the defaults each write replaces the file, so only the second value is left.
    EXPECT_EQ(sd.DeserializeFromFile(), Value(2));
    EXPECT_EQ(cap.Count(), 0u);
    sd.CleanUp();
}

TEST_F(SerDesFile, SeveralObjectsThenCleanEndOfFile) {
    ReportCapture cap;
    SerDes sd(path_);
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(sd.SerializeToFile(Value::array({i, "x"}), false));
    // Passing false kept the file open for writing. It must be closed before reading, since a read
    // during writing is refused.
    sd.CloseFile();
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(sd.DeserializeFromFile(false), Value::array({i, "x"}));
    // Reaching the end between two records gives no value and no report, which sets it apart from
    // damage.
    EXPECT_EQ(sd.DeserializeFromFile(false), std::nullopt);
    EXPECT_EQ(cap.Count(), 0u);
    // The end closed the file: the next read starts over.
    EXPECT_EQ(sd.DeserializeFromFile(false), Value::array({1, "x"}));
    sd.CleanUp();
}

TEST_F(SerDesFile, EndOfFileVersusDamage) {
    const Bytes one = *SerDes::SerializeObject(Value("first"));
    const Bytes two = *SerDes::SerializeObject(Value::array({1, 2, 3}));
    Bytes whole = Framed(one);
    const Bytes f2 = Framed(two);
    whole.insert(whole.end(), f2.begin(), f2.end());

    struct Case {
        const char* name;
        Bytes content;
        // The first record is intact in every row, so only the second read tells a clean end from
        // damage.
        bool bDamaged;  // the second read reports damage, else clean end
    };
    const Case cases[] = {
        {"clean end", Framed(one), false},
        {"cut inside the length",
         Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(Framed(one).size() + 3)), true},
        {"cut inside the object", Bytes(whole.begin(), whole.end() - 1), true},
        {"length beyond the file",
         [&] {
             Bytes b = Framed(one);
             // A length of eight 0xFF bytes claims far more than the single byte that follows. It
             // has to be refused as damage.
             Bytes big(8, 0xFF);
             b.insert(b.end(), big.begin(), big.end());
             b.push_back(0x00);
             return b;
         }(),
         true},
        {"garbage object",
         [&] {
             Bytes b = Framed(one);
             // The length is right here and only the payload is unreadable, so the failure comes
             // from decoding and not from framing.
             auto g = Framed({0xFF, 0xFF});
             b.insert(b.end(), g.begin(), g.end());
             return b;
         }(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRaw(c.content);
        SerDes sd(path_);
        ReportCapture cap;
        EXPECT_EQ(sd.DeserializeFromFile(false), Value("first"));
        EXPECT_EQ(sd.DeserializeFromFile(false), std::nullopt);
        if (c.bDamaged) {
            EXPECT_EQ(cap.Count(), 1u);
            EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00009));
        } else {
            EXPECT_EQ(cap.Count(), 0u);
        }
        // Either way the file was closed: reading starts over.
        EXPECT_EQ(sd.DeserializeFromFile(), Value("first"));
        sd.CleanUp();
    }
}

TEST_F(SerDesFile, EmptyFileAndStoredNone) {
    ReportCapture cap;
    WriteRaw({});
    SerDes sd(path_);
    EXPECT_EQ(sd.DeserializeFromFile(false), std::nullopt);
    // The file can be replaced under the same instance because the empty read before it ended at
    // the end of the file and closed it.
    WriteRaw(Framed({0xF6}));
    auto v = sd.DeserializeFromFile(false);
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(v->is_null());
    // A stored none closes the file too: the next read gives it again.
    EXPECT_TRUE(sd.DeserializeFromFile(false)->is_null());
    EXPECT_EQ(cap.Count(), 0u);
    sd.CleanUp();
}

TEST_F(SerDesFile, Refusals) {
    {
        ReportCapture cap;
        SerDes sd(path_);
        EXPECT_FALSE(sd.SerializeToFile(Value()));
        EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00437));
        // The refusal of null comes before any file work, so not even the directory was made.
        EXPECT_FALSE(fs::exists(dir_));
        EXPECT_EQ(sd.DeserializeFromFile(), std::nullopt);
        EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00010));
        sd.CleanUp();
    }
    {
        ReportCapture cap;
        SerDes sd(path_);
        EXPECT_TRUE(sd.SerializeToFile(Value(1), false));
        // The file is still open for writing, so the read is refused. The refusal does not disturb
        // the writing, and the next write adds a second object.
        EXPECT_EQ(sd.DeserializeFromFile(), std::nullopt);
        EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00828));
        EXPECT_TRUE(sd.SerializeToFile(Value(2), false));
        sd.CloseFile();
        EXPECT_EQ(sd.DeserializeFromFile(false), Value(1));
        // The mirror case: a write is refused while the file is open for reading, and the read
        // position is kept, so the next read gives 2.
        EXPECT_FALSE(sd.SerializeToFile(Value(3)));
        EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00829));
        EXPECT_EQ(sd.DeserializeFromFile(false), Value(2));
        sd.CleanUp();
        cap.Clear();
        EXPECT_FALSE(sd.SerializeToFile(Value(1)));
        EXPECT_EQ(sd.DeserializeFromFile(), std::nullopt);
        // After clean-up each direction fails with one report of its own.
        EXPECT_EQ(cap.Count(), 2u);
        EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00438));
    }
    {
        ReportCapture cap;
        SerDes sd(path_);
        Value deep = 1;
        // The loop runs to the limit inclusive, which makes one array more than is allowed.
        for (std::size_t i = 0; i <= SerDes::kMaxNestingDepth; ++i) deep = Value::array({std::move(deep)});
        EXPECT_FALSE(sd.SerializeToFile(deep, false));
        EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00008));
        cap.Clear();
        EXPECT_FALSE(sd.SerializeToFile(Value::array({"ok", "\xFF"}), false));
        EXPECT_EQ(cap.Count(), 1u);
        EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00008));
        // The failed write closed the file.
        EXPECT_TRUE(sd.SerializeToFile(Value(5)));
        EXPECT_EQ(sd.DeserializeFromFile(), Value(5));
        sd.CleanUp();
    }
}

}  // namespace
}  // namespace trte
