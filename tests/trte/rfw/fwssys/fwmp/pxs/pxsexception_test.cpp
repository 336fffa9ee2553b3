/*
 * Checks how an exception record fits its message, code and cause into a byte limit and how it is
 * read back. Construction does the fitting: the message is trimmed, replaced or shortened, and the
 * cause is kept as an object, as text or not at all. The child-side class takes its limit as an
 * argument, the parent-side class uses one held for the whole process, which the fixture clears
 * around each test. Sz and CauseOfSize build inputs that land exactly on a limit.
 */
#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

std::size_t Sz(const Value& v_) { return *pxsserial::EncodedSize(v_); }

// Cause whose serialised record is exactly size_ bytes.
PxsCause CauseOfSize(std::size_t size_) {
    PxsCause c{"Err", ""};
    while (Sz(c.ToValue()) < size_) c.what += 'w';
    // The 24th and the 256th character also lengthen the CBOR head of the text, so the record
    // grows by two bytes there and can step over size_; this check then reports it.
    EXPECT_EQ(Sz(c.ToValue()), size_);
    return c;
}

class PxsExceptionTest : public ::testing::Test {
protected:
    // The limit is static state: one left over from another test would let parent-side exceptions
    // record where a test expects nothing.
    void SetUp() override { PxsException::_DepInjection(std::nullopt); }
    void TearDown() override { PxsException::_DepInjection(std::nullopt); }
};

TEST_F(PxsExceptionTest, BudgetTable) {
    const std::string longMsg(1000, 'a');
    const PxsCause small{"ValueError", "bad value"};
    const PxsCause large{"Err", std::string(20000, 'c')};
    struct Case {
        const char* name;
        std::optional<std::string> msg;
        std::optional<PxsCause> xcp;
        std::optional<std::int64_t> maxXPS;
        bool bRecorded;  // message and code
        bool bCauseObject;
        bool bCauseText;
    };
    // The thresholds are tight: 256 records nothing and 257 records message and code, but with a
    // cause 767 is still too little and 768 is enough. At 9728 the 20000-character cause no longer
    // fits as an object and is kept as text.
    const Case cases[] = {
        {"no limit at all", "m", small, std::nullopt, false, false, false},
        {"limit 0", "m", std::nullopt, 0, false, false, false},
        {"limit 256", "m", std::nullopt, 256, false, false, false},
        {"limit 257 without cause", "m", std::nullopt, 257, true, false, false},
        {"limit 767 with cause", "m", small, 767, false, false, false},
        {"limit 768 with cause", "m", small, 768, true, true, false},
        {"long message, class-sized", longMsg, small, 9728, true, true, false},
        {"large cause", "m", large, 9728, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PxsTSException x(c.msg, 47, c.xcp, c.maxXPS);
        EXPECT_EQ(x.message().has_value(), c.bRecorded);
        EXPECT_EQ(x.code().has_value(), c.bRecorded);
        const bool bObj = x.reason() && std::holds_alternative<PxsCause>(*x.reason());
        const bool bTxt = x.reason() && std::holds_alternative<std::string>(*x.reason());
        EXPECT_EQ(bObj, c.bCauseObject);
        EXPECT_EQ(bTxt, c.bCauseText);
        EXPECT_EQ(x.isCausedByException(), c.bCauseObject || c.bCauseText);
        if (c.maxXPS) {
            // A record that holds nothing still takes some bytes, so limits below 256 are checked
            // against 256.
            EXPECT_LE(static_cast<std::int64_t>(x._Serialize()->size()), std::max<std::int64_t>(*c.maxXPS, 256));
        }
        if (!c.bRecorded) {
            EXPECT_NE(std::string(x.what()).find("(code=-)"), std::string::npos);
        }
    }
}

TEST_F(PxsExceptionTest, CauseAtAndOverItsBudget) {
    // Limit 768 and message "m": the cause budget is 512 minus the message's size.
    const std::size_t budget = 512 - Sz(Value("m"));
    {
        // "m" serialises to two bytes, so the cause may take 510: a record of that size stays an
        // object, and one of 511 falls back to its text.
        PxsTSException x("m", 1, CauseOfSize(budget), 768);
        ASSERT_TRUE(x.reason());
        EXPECT_TRUE(std::holds_alternative<PxsCause>(*x.reason()));
    }
    {
        const PxsCause over = CauseOfSize(budget + 1);
        PxsTSException x("m", 1, over, 768);
        ASSERT_TRUE(x.reason());
        ASSERT_TRUE(std::holds_alternative<std::string>(*x.reason()));
        EXPECT_EQ(std::get<std::string>(*x.reason()), over.what);  // the text alone fits
        EXPECT_EQ(x.reasonType(), "Err");
    }
}

TEST_F(PxsExceptionTest, ShorteningCutsWholeStepsAndCodePoints) {
    struct Case {
        const char* name;
        std::string unit;  // one code point
        std::size_t count;
    };
    const Case cases[] = {{"ascii", "a", 1000}, {"two-byte", "\xC3\xA9", 600}, {"three-byte", "\xE2\x82\xAC", 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string msg;
        for (std::size_t i = 0; i < c.count; ++i) msg += c.unit;
        // With limit 768 and a cause, the message may take 512 bytes. The 1000 ASCII characters
        // need 17 steps of 29: 507 remain, of which 504 are original and three are the dots, 510
        // bytes with the head. One step less would give 536 characters.
        PxsTSException x(msg, 1, PxsCause{"E", "w"}, 768);
        ASSERT_TRUE(x.message());
        const std::string& m = *x.message();
        EXPECT_LE(Sz(Value(m)), 512u);
        ASSERT_GE(m.size(), 3u);
        EXPECT_EQ(m.substr(m.size() - 3), "...");
        const std::string kept = m.substr(0, m.size() - 3);
        // A remainder would mean that a multi-byte character was cut in half, which would leave
        // text that is not valid UTF-8.
        EXPECT_EQ(kept.size() % c.unit.size(), 0u);
        EXPECT_EQ(msg.compare(0, kept.size(), kept), 0);
        // Each step is 29 code points shorter; one step less would not fit.
        const std::size_t keptCp = kept.size() / c.unit.size();
        EXPECT_EQ((c.count - (keptCp + 3)) % 29, 0u);
        std::string oneLess;
        for (std::size_t i = 0; i < keptCp + 29; ++i) oneLess += c.unit;
        EXPECT_GT(Sz(Value(oneLess + "...")), 512u);
    }
}

TEST_F(PxsExceptionTest, MessageForms) {
    EXPECT_EQ(PxsTSException("  padded \t", 1, std::nullopt, 9728).message(), "padded");
    const std::string def = Txt(EFwTxtID::eLogMsg_PxsException_TID_001);
    // A message of white space alone is empty after trimming and gets the default text, as an
    // absent one does.
    EXPECT_EQ(PxsTSException(" \n ", 1, std::nullopt, 9728).message(), def);
    EXPECT_EQ(PxsTSException(std::nullopt, 1, std::nullopt, 9728).message(), def);
    // Text the serialiser refuses is replaced.
    EXPECT_EQ(PxsTSException("\xff\xfe", 1, std::nullopt, 9728).message(),
              Txt(EFwTxtID::eLogMsg_PxsException_TID_016));
    PxsTSException bad("m", 1, PxsCause{"Err", "\xff"}, 9728);
    ASSERT_TRUE(bad.reason());
    // The type name survives where only the text is bad, and the reason becomes a string instead
    // of a cause object.
    EXPECT_EQ(std::get<std::string>(*bad.reason()), "Err " + Txt(EFwTxtID::eLogMsg_PxsException_TID_016));
}

TEST_F(PxsExceptionTest, ParentSideUsesClassLimit) {
    EXPECT_FALSE(PxsPSException("m", 5).message());
    PxsException::_DepInjection(9728);
    EXPECT_EQ(PxsException::_ClassLimit(), 9728);
    PxsPSException x("m", 5, PxsCause::Of(std::runtime_error("boom")));
    EXPECT_EQ(x.message(), "m");
    EXPECT_EQ(x.code(), 5);
    EXPECT_EQ(x.reasonType(), "runtime_error");
    EXPECT_EQ(std::string(x.what()).rfind("PxsPSException", 0), 0u);
    EXPECT_NE(std::string(x.what()).find("boom"), std::string::npos);
}

TEST_F(PxsExceptionTest, RoundTripKeepsClassAndFields) {
    PxsException::_DepInjection(9728);
    std::vector<std::shared_ptr<PxsException>> xs = {
        std::make_shared<PxsException>("base", 1),
        std::make_shared<PxsPSException>("ps", 2, PxsCause{"E", "w"}),
        std::make_shared<PxsTSException>("ts", 3, PxsCause{"Err", std::string(9000, 'x')}, 9728),
    };
    // The limit is needed while the first two are built, as they take none themselves; clearing it
    // before reading shows that FromValue restores the fields without it.
    PxsException::_DepInjection(std::nullopt);
    for (const auto& x : xs) {
        SCOPED_TRACE(x->className());
        const auto bytes = x->_Serialize();
        ASSERT_TRUE(bytes);
        auto y = PxsException::FromValue(pxsserial::Decode(bytes->data(), bytes->size()));
        ASSERT_TRUE(y);
        EXPECT_STREQ(y->className(), x->className());
        EXPECT_EQ(y->message(), x->message());
        EXPECT_EQ(y->code(), x->code());
        EXPECT_EQ(y->reason(), x->reason());
        EXPECT_EQ(y->reasonType(), x->reasonType());
        EXPECT_STREQ(y->what(), x->what());
    }
    EXPECT_NE(dynamic_cast<PxsPSException*>(PxsException::FromValue(xs[1]->ToValue()).get()), nullptr);
    // The child-side class is not a parent-side one.
    EXPECT_EQ(dynamic_cast<PxsPSException*>(PxsException::FromValue(xs[2]->ToValue()).get()), nullptr);
}

TEST_F(PxsExceptionTest, FromValueRefusesOtherForms) {
    Value good = PxsTSException("m", 1, std::nullopt, 9728).ToValue();
    auto with = [&](const char* k_, Value v_) {
        Value r = good;
        r[k_] = std::move(v_);
        return r;
    };
    // Besides wrong types, the refused forms include an unknown class name, a reason text whose
    // type is not given, an incomplete cause and a surplus key.
    const Value forms[] = {Value(), Value("PxsTSException"), with("_t", "Other"), with("code", "1"),
                           with("msg", 3),  with("rsn", "text without type"), with("rsn", Value{{"t", 1}}),
                           with("extra", 1)};
    for (const auto& v : forms) {
        SCOPED_TRACE(v.dump());
        EXPECT_EQ(PxsException::FromValue(v), nullptr);
    }
}

TEST_F(PxsExceptionTest, CauseOfCurrentException) {
    try {
        throw std::out_of_range("idx");
    } catch (...) {
        // OfCurrent reads the exception being handled, so it belongs inside a handler. The name
        // comes without its namespace, and a thrown int, which is no std::exception, still gives
        // its type.
        const auto c = PxsCause::OfCurrent();
        EXPECT_EQ(c.typeName, "out_of_range");
        EXPECT_EQ(c.what, "idx");
    }
    try {
        throw 42;
    } catch (...) {
        EXPECT_EQ(PxsCause::OfCurrent().typeName, "int");
    }
}

}  // namespace
}  // namespace trte
