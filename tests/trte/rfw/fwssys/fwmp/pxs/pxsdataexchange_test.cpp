/*
 * Checks how a child's exit record and the parent's exchange record survive the trip through
 * values and bytes. The exit record is filled by setters, written by Encoded or, for simple data,
 * by EncodedInPlace into a fixed buffer, and read by FromValue or FromEncodedInPlace.
 * ExpectSameRecord ties the readers together: the direct one may decline, but when it answers it
 * must agree with the decoded value. The exchange object holds seeds and start arguments; the
 * arguments are set before the attach, which can be done once.
 */
#include "trte/rfw/fwssys/fwmp/pxs/pxsdataexchange.hpp"

#include <unistd.h>

#include <array>
#include <limits>

#include <gtest/gtest.h>

#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using St = PxsDataExchange::ERteDataState;

// Success hangs on the error ID, not on the exit code: the default record has exit code 0 but
// eDontCare and does not count as succeeded, while exit code 9 with eSuccess does.
TEST(ChildProcExitData, SettersAndDefaults) {
    ChildProcExitData d;
    EXPECT_EQ(d.exitCode(), 0);
    EXPECT_TRUE(std::get<Value>(d.exitData()).is_null());
    EXPECT_EQ(d.errorID(), EPxsTXErrorID::eDontCare);
    EXPECT_FALSE(d.isProcessSucceeded());
    EXPECT_EQ(d.ToString(), "");
    d.SetErrorID(static_cast<EPxsTXErrorID>(7));  // no member: ignored
    EXPECT_EQ(d.errorID(), EPxsTXErrorID::eDontCare);
    d.SetExitCode(9);
    d.SetErrorID(EPxsTXErrorID::eSuccess);
    EXPECT_TRUE(d.isProcessSucceeded());
    // Setting null after 5 must leave null behind, so a null argument replaces older data and is
    // not taken as nothing to set.
    d.SetExitData(Value(5));
    d.SetExitData(Value());
    EXPECT_TRUE(std::get<Value>(d.exitData()).is_null());
}

// The data is sent once as a plain value shaped like an exception and once as a real exception.
// Reading must return the alternative that was set, so the form has to record the kind and cannot
// infer it from the data's shape.
TEST(ChildProcExitData, RoundTripTellsExceptionFromData) {
    // Application data that looks like an exception form stays data.
    const Value lookalike = PxsTSException("m", 1, std::nullopt, 9728).ToValue();
    ChildProcExitData a;
    a.SetExitCode(3);
    a.SetErrorID(EPxsTXErrorID::eOtherXcpByChildProcess);
    a.SetExitData(lookalike);
    auto ra = ChildProcExitData::FromValue(a.ToValue());
    ASSERT_TRUE(ra);
    EXPECT_EQ(ra->exitCode(), 3);
    EXPECT_EQ(ra->errorID(), EPxsTXErrorID::eOtherXcpByChildProcess);
    ASSERT_TRUE(std::holds_alternative<Value>(ra->exitData()));
    EXPECT_EQ(std::get<Value>(ra->exitData()), lookalike);

    ChildProcExitData b;
    b.SetExitData(std::make_shared<PxsTSException>("m", 53, std::nullopt, 9728));
    auto rb = ChildProcExitData::FromValue(b.ToValue());
    ASSERT_TRUE(rb);
    const auto* x = std::get_if<std::shared_ptr<PxsException>>(&rb->exitData());
    ASSERT_TRUE(x && *x);
    EXPECT_STREQ((*x)->className(), "PxsTSException");
    EXPECT_EQ((*x)->code(), 53);
}

// The record read back from bytes without a value in between is the one
// the decoded value gives, or none where that gives none.
void ExpectSameRecord(const std::vector<std::uint8_t>& b_) {
    // Stays null when decoding throws as well as when FromValue refuses the value; in both cases a
    // record from the direct reader is an error.
    std::shared_ptr<ChildProcExitData> viaValue;
    try {
        viaValue = ChildProcExitData::FromValue(pxsserial::Decode(b_.data(), b_.size()));
    } catch (const std::exception&) {
    }
    const auto direct = ChildProcExitData::FromEncodedInPlace(b_.data(), b_.size());
    if (!direct) return;  // the general path reads it
    ASSERT_NE(viaValue, nullptr);
    EXPECT_EQ(direct->exitCode(), viaValue->exitCode());
    EXPECT_EQ(direct->errorID(), viaValue->errorID());
    const Value& a = std::get<Value>(direct->exitData());
    const Value& c = std::get<Value>(viaValue->exitData());
    EXPECT_EQ(a, c);
    // The kind is compared on its own, so a signed number that came back as unsigned is noticed
    // even where both compare equal.
    EXPECT_EQ(a.type(), c.type());
}

TEST(ChildProcExitData, InPlaceFormsReadBackAsTheirValues) {
    ChildProcExitData d;
    d.SetExitCode(300);
    d.SetErrorID(EPxsTXErrorID::eSuccess);
    d.SetExitData(Value(-2));
    std::array<std::uint8_t, ChildProcExitData::kInPlaceSize> buf{};
    const std::vector<std::uint8_t> good(buf.begin(), buf.begin() + d.EncodedInPlace(buf));
    ASSERT_NE(ChildProcExitData::FromEncodedInPlace(good.data(), good.size()), nullptr);
    // Longer integer forms, other ends and other kinds of data: each read as
    // the decoded value gives it, or left to the general path.
    const std::size_t xcAt = 25;  // after the fixed head
    std::vector<std::vector<std::uint8_t>> forms;
    // Each form starts from the good bytes and differs in one place: drop_ bytes go at at_ and
    // put_ takes their place. Exit code 300 fills three bytes (0x19 0x01 0x2C) at xcAt, and the
    // data -2 is the single last byte 0x21, which is why the calls below drop three bytes or one.
    auto with = [&](std::size_t at_, std::size_t drop_, std::vector<std::uint8_t> put_) {
        auto v = good;
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(at_), v.begin() + static_cast<std::ptrdiff_t>(at_ + drop_));
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(at_), put_.begin(), put_.end());
        forms.push_back(std::move(v));
    };
    with(xcAt, 3, {0x1B, 0, 0, 0, 0, 0, 0, 1, 0x2C});                          // 300 in eight bytes
    with(xcAt, 3, {0x1B, 0x80, 0, 0, 0, 0, 0, 0, 0});                         // beyond int64
    // A negative CBOR integer stands for -1 minus its argument, so the argument 2^63 - 1 gives
    // -2^63, the smallest int64. Argument 2^63, used for the data below, lies one beyond it.
    with(xcAt, 3, {0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});    // int64 min
    with(xcAt, 3, {0x1C});                                                     // no integer head
    with(good.size() - 1, 1, {0x3B, 0x80, 0, 0, 0, 0, 0, 0, 0});              // data below int64
    with(good.size() - 1, 1, {0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // unsigned data
    with(good.size() - 1, 1, {0xF5});                                          // true
    with(good.size() - 1, 1, {0xF7});                                          // undefined
    with(good.size() - 1, 1, {0x61, 'x'});                                     // text
    // The zero goes in before the last byte: the data then reads as 0 and the former data byte
    // 0x21 is left over.
    with(good.size() - 1, 0, {0x00});                                          // a byte too many
    with(good.size() - 1, 1, {});                                              // no data
    // Three bytes of exit code and three more lead to the one-byte error ID, which becomes 127.
    with(xcAt + 3 + 3, 1, {0x18, 0x7F});                                       // no such error ID
    for (const auto& f : forms) {
        SCOPED_TRACE(::testing::PrintToString(f));
        ExpectSameRecord(f);
    }
    // ExpectSameRecord accepts a null from the direct reader, so the outcomes that matter are
    // pinned here: an exit code beyond int64 and an unknown error ID give none, while 300 in the
    // longer eight-byte form is still read directly.
    EXPECT_EQ(ChildProcExitData::FromEncodedInPlace(forms[1].data(), forms[1].size()), nullptr);
    EXPECT_EQ(ChildProcExitData::FromEncodedInPlace(forms.back().data(), forms.back().size()), nullptr);
    EXPECT_NE(ChildProcExitData::FromEncodedInPlace(forms[0].data(), forms[0].size()), nullptr);
}

TEST(ChildProcExitData, EncodedIsTheSerialisedValueForm) {
    // depth_ arrays around a number: inside the form, kInner of them reach
    // the deepest level it may serialise.
    const auto nested = [](std::size_t depth_) {
        Value v = 1;
        for (std::size_t i = 0; i < depth_; ++i) v = Value::array({std::move(v)});
        return v;
    };
    constexpr std::size_t kInner = SerDes::kMaxNestingDepth - 2;
    // The integers sit on both sides of the CBOR head sizes: -256 has argument 255 and fits one
    // extra byte, -257 has 256 and needs two. With the 13 codes below, the 21 values make 273
    // records.
    const XProcExitData data[] = {Value(),
                                  Value(1),
                                  Value(-1),
                                  Value(24),
                                  Value(-25),
                                  Value(1ULL << 40),
                                  Value(std::numeric_limits<std::int64_t>::min()),
                                  Value(0.5),
                                  Value(true),
                                  Value(false),
                                  Value(255),
                                  Value(-256),
                                  Value(-257),
                                  Value(65536),
                                  Value(std::numeric_limits<std::uint64_t>::max()),
                                  Value("text"),
                                  Value(std::string(300, 'a')),
                                  Value{{"b", Value::array({1, "x", nullptr})}, {"a", Value::object()}},
                                  Value::binary({1, 2, 3}, 7),
                                  nested(kInner),
                                  std::make_shared<PxsTSException>("m", 53, std::nullopt, 9728)};
    // The same borders for the exit code: 23 fits the head byte, 24 needs one more byte, 256 two,
    // 65536 four and 4294967296 eight.
    const std::int64_t codes[] = {0,
                                  23,
                                  24,
                                  -1,
                                  -300,
                                  255,
                                  256,
                                  65535,
                                  65536,
                                  4294967295LL,
                                  4294967296LL,
                                  -4294967296LL,
                                  std::numeric_limits<std::int64_t>::max()};
    for (const auto& xd : data) {
        for (const auto xc : codes) {
            ChildProcExitData d;
            d.SetExitCode(xc);
            d.SetErrorID(xc == 0 ? EPxsTXErrorID::eSuccess : EPxsTXErrorID::eOtherXcpByChildProcess);
            d.SetExitData(xd);
            SCOPED_TRACE(d.ToValue().dump());
            EXPECT_EQ(d.Encoded(), pxsserial::Encode(d.ToValue()));
            // Null, booleans and integers are written in place, nothing else.
            const auto* v = std::get_if<Value>(&xd);
            const bool bScalar = v != nullptr && (v->is_null() || v->is_boolean() || v->is_number_integer());
            std::array<std::uint8_t, ChildProcExitData::kInPlaceSize> buf{};
            const std::size_t n = d.EncodedInPlace(buf);
            EXPECT_EQ(n > 0, bScalar);
            if (n > 0) {
                EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + n), pxsserial::Encode(d.ToValue()));
                ExpectSameRecord(std::vector<std::uint8_t>(buf.begin(), buf.begin() + n));
            }
        }
    }
    // What the whole form cannot serialise, neither form writes.
    const Value bad[] = {nested(kInner + 1), Value(std::string("\xff")), Value{{std::string("\xfe"), 1}}};
    for (const auto& v : bad) {
        ChildProcExitData d;
        d.SetExitData(v);
        EXPECT_ANY_THROW((void)pxsserial::Encode(d.ToValue()));
        EXPECT_ANY_THROW((void)d.Encoded());
    }
}

TEST(ChildProcExitData, FromValueRefusesOtherForms) {
    const Value good = ChildProcExitData().ToValue();
    auto with = [&](const char* k_, Value v_) {
        Value r = good;
        r[k_] = std::move(v_);
        return r;
    };
    // Refusal is a null result, not a throw. The data under "xd" must be wrapped: a bare 1, the
    // unknown tag "y" and an "x" that holds no exception are refused alike.
    const Value forms[] = {Value(), Value(1), with("ei", 7), with("xc", "0"), with("xd", Value(1)),
                           with("xd", Value{{"y", 1}}), with("xd", Value{{"x", Value(1)}}), with("more", 0)};
    for (const auto& v : forms) {
        SCOPED_TRACE(v.dump());
        EXPECT_EQ(ChildProcExitData::FromValue(v), nullptr);
    }
}

// Without a seed the object is invalid from the start: tracking reads as off although true was
// passed, and the attach is ignored instead of throwing.
TEST(PxsDataExchange, InvalidWithoutSeed) {
    PxsDataExchange dx(nullptr, "tok", 10, true);
    EXPECT_FALSE(dx.isValid());
    EXPECT_FALSE(dx.isXcpTrackingEnabled());
    EXPECT_FALSE(dx.rteTokenName());
    EXPECT_FALSE(dx._SetPStartArgs());
    dx.AttchToChildProcess();  // no effect
    EXPECT_FALSE(dx.isValid());
    EXPECT_EQ(dx.ToString(), "");
}

TEST(PxsDataExchange, StartArgsAndAttach) {
    PxsDataExchange dx(std::make_shared<PxsSeed>(), "tok", 100, true);
    ASSERT_TRUE(dx.isValid());
    EXPECT_TRUE(dx.isXcpTrackingEnabled());
    EXPECT_EQ(dx.childProcessMaxSDSize(), 100);
    EXPECT_TRUE(dx._SetPStartArgs(Value::array({1, 2}), Value{{"k", 1}}));
    // A call without arguments replaces the earlier ones by an empty array and an empty object,
    // and the two refused calls after it leave these in place.
    EXPECT_TRUE(dx._SetPStartArgs());
    EXPECT_EQ(*dx.childProcessStartArgs(), Value::array());
    EXPECT_EQ(*dx.childProcessStartKwargs(), Value::object());
    EXPECT_FALSE(dx._SetPStartArgs(Value(1), Value::object()));  // args must be an array
    EXPECT_FALSE(dx._SetPStartArgs(Value::array(), Value::array()));
    EXPECT_EQ(*dx.childProcessStartArgs(), Value::array());

    // Read before the attach, because the attach passes this seed on to the parent's side and
    // gives the child seed the current process ID.
    const std::int64_t before = dx.childRteSeed()->seed();
    dx.AttchToChildProcess();
    EXPECT_EQ(dx.dataState(), St::eAttachedToChild);
    ASSERT_TRUE(dx.parentRteSeed());
    EXPECT_EQ(dx.parentRteSeed()->seed(), before);
    EXPECT_EQ(dx.childRteSeed()->seed(), ::getpid());
    EXPECT_FALSE(dx._SetPStartArgs());
    try {
        dx.AttchToChildProcess();
        FAIL() << "second attach accepted";
    } catch (const PxsException& x) {
        // The handler also takes derived classes, so the name pins the base class itself.
        EXPECT_STREQ(x.className(), "PxsException");
    }
    dx._CleanUp();
    dx._CleanUp();
    EXPECT_FALSE(dx.isValid());
    EXPECT_EQ(dx.ToString(), "");
    EXPECT_EQ(compactName(St::eInit), "Init");
    EXPECT_EQ(compactName(St::eAttachedToChild), "AttachedToChild");
}

TEST(PxsDataExchange, RoundTripByValue) {
    PxsDataExchange dx(PxsSeed::CheckCreateMasterSeed(), "tok", 4096, false);
    ASSERT_TRUE(dx._SetPStartArgs(Value::array({"a"}), Value{{"n", 2}}));
    auto r = PxsDataExchange::FromValue(dx.ToValue());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ToValue(), dx.ToValue());
    EXPECT_EQ(r->dataState(), St::eInit);
    EXPECT_FALSE(r->isXcpTrackingEnabled());

    Value bad = dx.ToValue();
    bad["p"] = dx.childRteSeed()->ToValue();  // a parent seed before the attach
    EXPECT_EQ(PxsDataExchange::FromValue(bad), nullptr);
    bad = dx.ToValue();
    bad["k"] = Value();  // one of the two start arguments alone
    EXPECT_EQ(PxsDataExchange::FromValue(bad), nullptr);
    EXPECT_EQ(PxsDataExchange::FromValue(Value::array()), nullptr);
}

}  // namespace
}  // namespace trte
