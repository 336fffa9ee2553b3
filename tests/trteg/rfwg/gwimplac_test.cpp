/*
 * Checks that the views shown to applications for task errors, task exceptions and
 * message-exchange exceptions answer as the run-time objects beneath them do. Each test builds
 * such an object, wraps it in a view and reads it through the public interface. XTaskError takes
 * its value directly, while XTskXcp and PTException can sit on shared const objects, so two views
 * may share one. Null objects and absent fields are covered too, and the exception views are also
 * thrown or held as std::exception.
 */
#include "trteg/rfwg/gwimplac.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "trte/rfw/fwssys/fwmp/pxs/pxsexception.hpp"

namespace trte {
namespace {

namespace api = tavrinrte::api;

// Expected answers are read from the value itself, so a row only supplies a state. The last row
// has neither unique ID nor message, which must come through as absent rather than as zero or an
// empty text.
TEST(XTaskErrorTest, AnswersFromItsValue) {
    const struct {
        const char* name;
        XTaskErrorImpl v;
    } rows[] = {
        {"fatal with code", XTaskErrorImpl(7, true, "boom", 3001)},
        {"not fatal, no code", XTaskErrorImpl(8, false, "warn")},
        {"nothing but the flag", XTaskErrorImpl(std::nullopt, false, std::nullopt)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const XTaskError e(r.v);
        // Reading through the interface reference makes each call go through the virtual functions
        // that applications use.
        const api::ITaskError& i = e;
        EXPECT_EQ(i.isFatalError(), r.v._isFatalError());
        EXPECT_EQ(i.uniqueID(), r.v._uniqueID());
        EXPECT_EQ(i.message(), r.v._message());
        EXPECT_EQ(i.errorCode(), r.v._errorCode());
        EXPECT_EQ(i.ToString(), r.v.ToString());
    }
}

// A missing message is answered with the text "None" and not with an empty optional, both for a
// value without one and for a null pointer. The other fields stay empty optionals when they are
// absent, as the text row shows for its unique ID and code.
TEST(XTskXcpTest, ViewsOverValuesAndOtherObjects) {
    const auto die = std::make_shared<const XTaskXcpImpl>(XTaskXcpImpl::Args{
        .uid_ = 5, .xm_ = "fatal", .ec_ = 3002, .tb_ = "tb", .cst_ = "cs", .bDieXcp_ = true});
    const auto plain = std::make_shared<const XTaskXcpImpl>(XTaskXcpImpl::Args{.uid_ = 6});
    const struct {
        const char* name;
        XTskXcp x;
        bool bDie;
        std::optional<std::int64_t> uid, ec;
        std::optional<std::string> msg, tb, cs;
    } rows[] = {
        {"die value", XTskXcp(die), true, 5, 3002, "fatal", "tb", "cs"},
        {"value without message", XTskXcp(plain), false, 6, std::nullopt, "None", std::nullopt, std::nullopt},
        {"a text", XTskXcp(std::string("short text")), false, std::nullopt, std::nullopt, "short text", std::nullopt,
         std::nullopt},
        {"null", XTskXcp(std::shared_ptr<const XTaskXcpImpl>()), false, std::nullopt, std::nullopt, "None",
         std::nullopt, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const api::ITaskException& x = r.x;
        EXPECT_EQ(x.isDieException(), r.bDie);
        EXPECT_EQ(x.uniqueID(), r.uid);
        EXPECT_EQ(x.errorCode(), r.ec);
        EXPECT_EQ(x.message(), r.msg);
        EXPECT_EQ(x.traceback(), r.tb);
        EXPECT_EQ(x.callstack(), r.cs);
        // This also runs for the null row, so _xtaskXcp() has to yield a usable object even when
        // the view was given none.
        EXPECT_EQ(x.ToString(), r.x._xtaskXcp().ToString());
        EXPECT_STREQ(x.what(), r.x._xtaskXcp().what());
    }
    // Clean-up releases nothing; two views over one value answer alike.
    XTskXcp a(die), b(die);
    // The second call shows that cleaning up may be repeated. View b shares the value with a, so
    // it would notice if a had altered it.
    a.CleanUp();
    a.CleanUp();
    EXPECT_EQ(a.message(), b.message());
    EXPECT_EQ(a.ToString(), b.ToString());
}

TEST(XTskXcpTest, RaisedAndCaughtThroughTheInterfaceAndRecognised) {
    const auto die = std::make_shared<const XTaskXcpImpl>(XTaskXcpImpl::Args{.uid_ = 9, .bDieXcp_ = true});
    const XTskXcp thrown(die);
    try {
        // Throwing copies the view, so it must stay copyable, and the handler below finds it only
        // through its interface base class.
        throw thrown;
    } catch (const api::ITaskException& x) {
        EXPECT_EQ(x.uniqueID(), 9);
        EXPECT_TRUE(HMETA(x));
        EXPECT_TRUE(IsXTXcp(x));
        EXPECT_TRUE(IsXTDieXcp(x));
    }
    // An exception that is not the view is not taken for it.
    const std::runtime_error other("x");
    EXPECT_FALSE(HMETA(other));
    // Recognition must work on an exception_ptr as well, where the static type of the exception is
    // no longer known.
    EXPECT_TRUE(IsXTXcp(std::make_exception_ptr(thrown)));
}

// The class name matters: the tests compare it with the text "CauseA", both in a kept cause and in
// a record that has only the name.
struct CauseA : std::runtime_error {
    CauseA() : std::runtime_error("a") {}
};
// Inherits the text "a" and differs from CauseA by type alone, which makes it the derived class
// that must not match.
struct CauseB : CauseA {};

// A record whose cause was kept as its text only.
std::shared_ptr<const PxsException> TextReasonRecord() {
    // "rsn" becomes the reason text and "rsnt" the name of its type. The result is a pointer that
    // the caller checks before use.
    return PxsException::FromValue(
        Value{{"_t", "PxsException"}, {"msg", "m"}, {"code", 4}, {"rsn", "cut text"}, {"rsnt", "CauseA"}});
}

TEST(PTExceptionTest, ViewsOverRecords) {
    const auto withCause = std::make_shared<const PxsException>("failed", 12, PxsCause::Of(CauseA()), 10240);
    const auto noCause = std::make_shared<const PxsException>("m2");
    const auto wrapped = TextReasonRecord();
    ASSERT_NE(wrapped, nullptr);
    ASSERT_TRUE(withCause->reason().has_value());

    const PTException a(withCause);
    EXPECT_FALSE(a.isWrappedException());
    EXPECT_EQ(a.message(), "failed");
    EXPECT_EQ(a.code(), 12);
    const auto ar = a.reason();
    ASSERT_TRUE(ar.has_value());
    // A reason is a variant. A cause kept as an object arrives as PTCause with type name and text,
    // whereas the text-only record further down gives the string alternative.
    const auto* c = std::get_if<api::PTCause>(&*ar);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->typeName, "CauseA");
    EXPECT_EQ(c->what, "a");
    EXPECT_EQ(a.ToString(), withCause->ToString());
    EXPECT_STREQ(a.what(), withCause->what());

    const PTException b(noCause);
    EXPECT_EQ(b.reason(), std::nullopt);
    EXPECT_EQ(b.code(), std::nullopt);
    // A view over no record answers that there is no message instead of reading through the null
    // pointer.
    const PTException none(nullptr);
    EXPECT_EQ(none.message(), std::nullopt);

    const PTWrappedException w(wrapped);
    const api::IPTWrappedException& wi = w;
    EXPECT_TRUE(wi.isWrappedException());
    EXPECT_EQ(wi.reason(), api::PTReason(std::string("cut text")));
    EXPECT_EQ(wi.reasonType(), "CauseA");
    EXPECT_EQ(wi.ToString(), wrapped->ToString());
    // The exact class only: neither a base nor a derived class matches.
    EXPECT_TRUE(wi.IsReasonType<CauseA>());
    EXPECT_FALSE(wi.IsReasonType<std::runtime_error>());
    EXPECT_FALSE(wi.IsReasonType<CauseB>());
    // Without a cause there is no type to compare, so the answer is false even for CauseA.
    EXPECT_FALSE(PTWrappedException(noCause).IsReasonType<CauseA>());

    // Handed out as a plain exception.
    const std::shared_ptr<const std::exception> asXcp = std::make_shared<PTWrappedException>(wrapped);
    // The pointer's static type is std::exception, so the wrapped interface has to be recoverable
    // by a cast at run time.
    EXPECT_NE(dynamic_cast<const api::IPTWrappedException*>(asXcp.get()), nullptr);
}

}  // namespace
}  // namespace trte
