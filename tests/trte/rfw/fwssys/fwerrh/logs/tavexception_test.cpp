/*
 * Tests the framework's exception classes from the kind enumeration up to the task exceptions
 * given to API users. TavException checks its arguments when built, TavBaseException wraps a
 * caught exception, maps it to a kind and draws a unique ID, and XTaskXcpImpl holds plain values
 * that XTaskXcpBase makes throwable. A failed check throws SystemExit outside release mode and
 * leaves a reduced object within it. The mode is static, so the fixture turns it back on after
 * each test that may have changed it.
 */
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ios>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

std::string Txt(EFwTxtID id_) { return FwTxtDbEngine::GetText(id_); }

// Release mode of the framework exceptions, restored after each test.
class TavXcpTest : public ::testing::Test {
protected:
    // Tests that never call ReleaseMode count on true being in force.
    void TearDown() override { TavException::_DepInjection(EDepInjCmd::eDontCare, true); }
    static void ReleaseMode(bool b_) { TavException::_DepInjection(EDepInjCmd::eDeInject, b_); }
};

// Captures e_ under its static type without a throw in the test. The type matters because the
// wrapping table compares type names such as "int" and "bad_cast".
template <class E>
std::exception_ptr Ptr(E e_) {
    return std::make_exception_ptr(std::move(e_));
}

// A log-kind exception with a unique ID, counting its clean-ups.
class FakeLogXcp : public TavException {
public:
    explicit FakeLogXcp(std::string msg_, std::int64_t uid_ = 7)
        : TavException(ETavXcpType::eLogXcp, std::move(msg_)), uid(uid_) {}
    // Answers from a public field, so a test can withdraw the ID later and see how an enclosing
    // exception reacts.
    std::optional<std::int64_t> _uniqueID() const override { return uid; }
    std::optional<std::int64_t> uid;
    int nCleanUps = 0;

protected:
    // Counts before running the base clean-up, which shows whether an enclosing exception passed
    // its own clean-up on, and how often.
    void _CleanUp() override {
        ++nCleanUps;
        TavException::_CleanUp();
    }
};

TEST(ETavXcpTypeTest, ValuesCompactNamesAndPredicates) {
    struct Row {
        ETavXcpType e;
        int value;
        const char* compact;
    };
    // Pins each number in both directions, from kind to value and back. The compact name drops the
    // leading e, and for the kinds from 101 on also the BaseException part, so
    // eBaseExceptionVSystemExit reads "VSystemExit".
    const Row rows[] = {
        {ETavXcpType::eVSystemExitException, 10, "VSystemExitException"},
        {ETavXcpType::eDieException, 11, "DieException"},
        {ETavXcpType::eLogXcp, 12, "LogXcp"},
        {ETavXcpType::eInternalErrorException, 13, "InternalErrorException"},
        {ETavXcpType::eXTaskException, 40, "XTaskException"},
        {ETavXcpType::eXTaskDieException, 41, "XTaskDieException"},
        {ETavXcpType::eBaseException, 100, "BaseException"},
        {ETavXcpType::eBaseExceptionAssertionErrorr, 101, "AssertionErrorr"},
        {ETavXcpType::eBaseExceptionFileNotFoundError, 110, "FileNotFoundError"},
        {ETavXcpType::eBaseExceptionKeyboardInterrupt, 111, "KeyboardInterrupt"},
        {ETavXcpType::eBaseExceptionVSystemExit, 112, "VSystemExit"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(static_cast<int>(r.e), r.value);
        EXPECT_EQ(compactName(r.e), r.compact);
        EXPECT_EQ(ETavXcpTypeFromValue(r.value), r.e);
    }
    // 14 follows directly on the last framework kind, 13, and 99 comes just before eBaseException,
    // 100; both fall into gaps and must not be rounded to a neighbour.
    EXPECT_FALSE(ETavXcpTypeFromValue(14).has_value());
    EXPECT_FALSE(IsETavXcpTypeMember(static_cast<ETavXcpType>(99)));

    EXPECT_TRUE(isBaseException(ETavXcpType::eBaseException));
    EXPECT_TRUE(isBaseException(ETavXcpType::eBaseExceptionVSystemExit));
    // Similar names do not make kinds overlap: 112 is a base exception and not the VSystemExit
    // kind 10, and the task die kind 41 is not the die kind 11.
    EXPECT_FALSE(isVSystemExitXcp(ETavXcpType::eBaseExceptionVSystemExit));
    EXPECT_FALSE(isBaseException(ETavXcpType::eXTaskDieException));
    EXPECT_FALSE(isDieXcp(ETavXcpType::eXTaskDieException));
    EXPECT_TRUE(isDieXcp(ETavXcpType::eDieException));
    EXPECT_TRUE(isBaseExceptionAtrributeError(ETavXcpType::eBaseExceptionAttributeError));
}

TEST(TavXcpRootTest, RootImplDefaultsAndTaskKinds) {
    const TavXcpRootImpl def;
    EXPECT_EQ(def._eExceptionType(), ETavXcpType::eBaseException);
    EXPECT_EQ(def._exceptionTypeName(), "BaseException");
    EXPECT_FALSE(def._message() || def._traceback() || def._callstack() || def.hostArg());

    // A cast integer is no member, even when its value is one's.
    const TavXcpRootImpl cast(static_cast<ETavXcpType>(99), "m", "tb");
    // Only the type is replaced. The message and the traceback survive, unlike in a TavException
    // built with a bad type in release mode.
    EXPECT_EQ(cast._eExceptionType(), ETavXcpType::eBaseException);
    // The root answers none; the underscore queries read the fields.
    EXPECT_FALSE(cast.message().has_value());
    EXPECT_EQ(cast._message(), "m");
    EXPECT_EQ(cast._traceback(), "tb");

    const TavXcpRootImpl die(ETavXcpType::eXTaskDieException);
    // The die kind counts as a task exception too, while the plain task kind is not a die
    // exception.
    EXPECT_TRUE(die._isXTaskException() && die._isXTaskDieException());
    const TavXcpRootImpl xt(ETavXcpType::eXTaskException);
    EXPECT_TRUE(xt._isXTaskException());
    EXPECT_FALSE(xt._isXTaskDieException());
}

TEST_F(TavXcpTest, MessageCompletion) {
    auto log = std::make_shared<FakeLogXcp>("log short");
    struct Row {
        std::optional<std::string> msg;
        AnyXcp encl;
        std::string expected;
    };
    // Only an absent message is filled from the enclosed exception. With "boom" enclosed, nullopt
    // gives "boom", but an empty string gives a dash, and a given text is kept. For an enclosed
    // log exception the text taken is its short message.
    const Row rows[] = {
        {std::nullopt, {}, "-"},
        {"", {}, "-"},
        {"given", {}, "given"},
        {std::nullopt, AnyXcp(log), "log short"},
        {std::nullopt, Ptr(std::runtime_error("boom")), "boom"},
        {"", Ptr(std::runtime_error("boom")), "-"},
        {"given", Ptr(std::runtime_error("boom")), "given"},
    };
    for (const auto& r : rows) {
        const TavException x(ETavXcpType::eInternalErrorException, r.msg, std::nullopt, r.encl);
        EXPECT_EQ(x.shortMessage(), r.expected);
        EXPECT_EQ(x.message(), r.expected);
        EXPECT_EQ(x.xcpType(), ETavXcpType::eInternalErrorException);
        EXPECT_STREQ(x.what(), r.expected.c_str());
    }
}

TEST_F(TavXcpTest, FailedChecksRaiseOutsideReleaseModeAndDegradeInIt) {
    auto die = std::make_shared<TavException>(ETavXcpType::eDieException, "die");
    // An absent type, a type that is no member, and an enclosed exception of the die kind. They
    // are kept as functions because constructing them throws, which has to happen inside
    // EXPECT_THROW.
    const std::function<void()> bad[] = {
        [] { TavException x(std::nullopt, "m"); },
        [] { TavException x(static_cast<ETavXcpType>(12345), "m"); },
        [&] { TavException x(ETavXcpType::eInternalErrorException, "m", std::nullopt, AnyXcp(die)); },
    };
    ReleaseMode(false);
    try {
        TavException x(std::nullopt, "m");
        FAIL() << "no SystemExit";
    } catch (const SystemExit& e) {
        // An absent type is printed as "None" in the text.
        EXPECT_EQ(e.message(), fmt::format(fmt::runtime(Txt(EFwTxtID::eLogMsg_TavException_TID_001)), "None"));
    }
    for (const auto& f : bad) EXPECT_THROW(f(), SystemExit);

    ReleaseMode(true);
    // A failed type check costs the whole content: the kind falls back to eBaseException, and the
    // message and traceback passed in are dropped.
    const TavException x(static_cast<ETavXcpType>(12345), "m", "tb");
    EXPECT_EQ(x.xcpType(), ETavXcpType::eBaseException);
    EXPECT_FALSE(x.shortMessage().has_value());
    EXPECT_FALSE(x.traceback().has_value());
    // Here the object itself stays usable, and just the refused enclosed exception is left out.
    const TavException y(ETavXcpType::eInternalErrorException, "m", std::nullopt, AnyXcp(die));
    EXPECT_TRUE(y._enclosedXcp().isNone());

    // A log or VSystemExit kind may be enclosed.
    auto vse = std::make_shared<TavException>(ETavXcpType::eVSystemExitException, "v");
    ReleaseMode(false);
    // Run with release mode off, since a refusal would go unnoticed in release mode.
    EXPECT_NO_THROW(TavException(ETavXcpType::eDieException, std::nullopt, std::nullopt, AnyXcp(vse)));
}

TEST_F(TavXcpTest, EnclosedLogXcpSetOnceForgottenWithoutIdAndCleanedUpOnce) {
    auto first = std::make_shared<FakeLogXcp>("first");
    auto second = std::make_shared<FakeLogXcp>("second");
    TavException x(ETavXcpType::eDieException, "die");
    x._SetEnclosedLogXcp(first);
    x._SetEnclosedLogXcp(second);  // reported, ignored in release mode
    EXPECT_EQ(x._enclosedLogXcp(), first);

    ReleaseMode(false);
    EXPECT_THROW(x._SetEnclosedLogXcp(second), SystemExit);
    // y encloses nothing yet, so the two refusals that follow cannot come from the rule that the
    // log exception is set only once. They concern an exception that is no log exception and a
    // null pointer.
    TavException y(ETavXcpType::eDieException, "die");
    EXPECT_THROW(y._SetEnclosedLogXcp(std::make_shared<TavException>(ETavXcpType::eDieException)), SystemExit);
    EXPECT_THROW(y._SetEnclosedLogXcp(nullptr), SystemExit);

    // The first call passes the clean-up on and lets go of the enclosed exception; the second one
    // must not reach it again, so the count stays at 1.
    x.CleanUp();
    x.CleanUp();
    EXPECT_EQ(first->nCleanUps, 1);
    EXPECT_FALSE(x.xcpType() || x.shortMessage() || x.traceback());
    EXPECT_TRUE(x._enclosedXcp().isNone());

    // Without a unique ID the enclosed exception is forgotten.
    TavException z(ETavXcpType::eDieException, "die");
    z._SetEnclosedLogXcp(second);
    second->uid.reset();
    // The query itself drops the link once the enclosed exception has no ID. Cleaning up z
    // afterwards no longer reaches second, whose count stays 0.
    EXPECT_EQ(z._enclosedLogXcp(), nullptr);
    z.CleanUp();
    EXPECT_EQ(second->nCleanUps, 0);
}

TEST_F(TavXcpTest, PlainExceptionQueries) {
    TavException x(ETavXcpType::eLogXcp, "m");
    const TavException y(ETavXcpType::eLogXcp, "m");
    EXPECT_FALSE(x.errorCode().has_value());
    EXPECT_FALSE(x.uniqueID().has_value());
    EXPECT_EQ(x.Clone(), nullptr);
    EXPECT_TRUE(x == x);
    // Plain framework exceptions are equal only to themselves; the same kind and message in
    // another object do not suffice.
    EXPECT_FALSE(x == y);
    EXPECT_FALSE(x.IsEqual(nullptr));
    EXPECT_EQ(x.ToString(), "m");
    EXPECT_EQ(x.xcpTypeName(), "LogXcp");
    EXPECT_TRUE(x._isLogXcp());
    EXPECT_FALSE(x.isTavBaseXcp() || x.isClone());

    // An ordinary handler catches framework exceptions, but not exit requests.
    bool caught = false;
    try {
        x.Raise();
    } catch (const std::exception& e) {
        caught = std::string(e.what()) == "m";
    }
    EXPECT_TRUE(caught);
    // The handler would swallow whatever derives from std::exception. SystemExit gets past it, so
    // a broad handler in user code cannot stop an exit request by accident.
    auto leak = [] {
        try {
            throw SystemExit("bye");
        } catch (const std::exception&) {
        }
    };
    EXPECT_THROW(leak(), SystemExit);
}

TEST_F(TavXcpTest, WrappingMapsStandardExceptionsToKinds) {
    namespace fs = std::filesystem;
    struct Row {
        std::exception_ptr xcp;
        ETavXcpType kind;
        std::string typeName;
    };
    // The kind follows from the class and, for errors that carry a code, from that code:
    // no_such_file_or_directory gives the file-not-found kind and permission_denied the permission
    // kind, while file_exists falls back to the general OS error. Among the logic errors,
    // invalid_argument counts as a type error, but out_of_range stays a plain base exception. A
    // thrown int is accepted as well, although it has no what().
    const Row rows[] = {
        {Ptr(std::runtime_error("r")), ETavXcpType::eBaseException, "runtime_error"},
        {Ptr(std::out_of_range("r")), ETavXcpType::eBaseException, "out_of_range"},
        {Ptr(std::invalid_argument("r")), ETavXcpType::eBaseExceptionTypeError, "invalid_argument"},
        {Ptr(std::bad_cast()), ETavXcpType::eBaseExceptionTypeError, "bad_cast"},
        {Ptr(std::bad_function_call()), ETavXcpType::eBaseExceptionTypeError, "bad_function_call"},
        {Ptr(fs::filesystem_error("r", std::make_error_code(std::errc::no_such_file_or_directory))),
         ETavXcpType::eBaseExceptionFileNotFoundError, "filesystem_error"},
        {Ptr(std::system_error(std::make_error_code(std::errc::permission_denied))),
         ETavXcpType::eBaseExceptionPermissionError, "system_error"},
        {Ptr(std::system_error(std::make_error_code(std::errc::file_exists))), ETavXcpType::eBaseExceptionOSError,
         "system_error"},
        {Ptr(std::ios_base::failure("r")), ETavXcpType::eBaseExceptionOSError, "failure"},
        {Ptr(SystemExit("bye")), ETavXcpType::eBaseExceptionSystemExit, "SystemExit"},
        {Ptr(KeyboardInterrupt()), ETavXcpType::eBaseExceptionKeyboardInterrupt, "KeyboardInterrupt"},
        {Ptr(42), ETavXcpType::eBaseException, "int"},
    };
    for (const auto& r : rows) {
        const TavBaseException w(r.xcp, "\ttb", 1003);
        SCOPED_TRACE(r.typeName);
        EXPECT_EQ(w.xcpType(), r.kind);
        EXPECT_TRUE(w.isTavBaseXcp());
        EXPECT_EQ(w._enclosedXcp().typeName(), r.typeName);
        // The wrapper hands back the very exception it was given, not a copy.
        EXPECT_EQ(w._enclosedXcp().hostXcp(), r.xcp);
        // The text starts with the wrapper's own ID and the task ID, both in the same format,
        // followed by type name, message and traceback. The own ID is read from w because it comes
        // from a running count and cannot be written down here.
        const std::string expected =
            fmt::format("{}{}{}", fmt::format(fmt::runtime(Txt(EFwTxtID::eMisc_Shared_FmtStr_010)), *w.uniqueID()),
                        fmt::format(fmt::runtime(Txt(EFwTxtID::eMisc_Shared_FmtStr_010)), 1003),
                        fmt::format(fmt::runtime(Txt(EFwTxtID::eTavException_TavBaseException_ToString_01)), r.typeName,
                                    *w.message(), "\ttb"));
        EXPECT_EQ(w.ToString(), expected);
    }
    try {
        // Reading the JSON number 1 as a string makes the library throw its own type error, which
        // has to map to the same kind as the standard ones.
        throw nlohmann::json::parse("1").get<std::string>();
    } catch (...) {
        EXPECT_EQ(TavBaseException(std::current_exception()).xcpType(), ETavXcpType::eBaseExceptionTypeError);
    }
    const TavBaseException m(Ptr(std::runtime_error("what text")));
    EXPECT_EQ(m.message(), "what text");
    EXPECT_FALSE(m.dtaskUID().has_value());
}

TEST_F(TavXcpTest, WrappingRefusesFrameworkExceptionsAndNothing) {
    auto log = std::make_shared<FakeLogXcp>("log");
    // Braces are needed: with parentheses this line would declare a function taking a parameter
    // named log. The refused wrapper keeps nothing of the log exception, so it has no ID, cannot
    // be cloned, and its clean-up leaves log alone.
    TavBaseException refused{AnyXcp(log)};
    EXPECT_FALSE(refused.uniqueID().has_value());
    refused.CleanUp();
    EXPECT_EQ(log->nCleanUps, 0);
    EXPECT_EQ(refused.Clone(), nullptr);
    // A framework exception caught through exception_ptr is recognised too.
    EXPECT_FALSE(TavBaseException(Ptr(TavException(ETavXcpType::eDieException))).uniqueID().has_value());
    // A null pointer is refused in the same way, so a wrapper made while nothing is being handled
    // has no ID.
    EXPECT_FALSE(TavBaseException(nullptr).uniqueID().has_value());

    ReleaseMode(false);
    EXPECT_THROW(TavBaseException{AnyXcp(log)}, SystemExit);
    try {
        // Braces again keep this from being read as a function declaration.
        TavBaseException w{std::exception_ptr()};
        FAIL();
    } catch (const SystemExit& e) {
        EXPECT_EQ(e.message(), fmt::format(fmt::runtime(Txt(EFwTxtID::eLogMsg_TavException_TID_009)), "None"));
    }
}

TEST_F(TavXcpTest, WrapperIdsCloneTaskIdAndEquality) {
    // a and b wrap the same exception object on purpose, since equality depends on which object is
    // wrapped.
    const auto xp = Ptr(std::runtime_error("r"));
    TavBaseException a(xp, "tb");
    TavBaseException b(xp, "tb");
    // Each accepted wrapper draws the next ID from a running count, so no other wrapper may be
    // built between these two lines or the difference would exceed 1.
    EXPECT_EQ(*b.uniqueID(), *a.uniqueID() + 1);
    auto c = a.Clone();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->uniqueID(), a.uniqueID());
    EXPECT_EQ(TavBaseException(xp).uniqueID(), *b.uniqueID() + 1);  // the clone keeps the ID and draws none
    EXPECT_TRUE(a == *c);
    EXPECT_TRUE(a == b);  // same wrapped object, kind, message and traceback
    // Type, text and traceback match, but the wrapped exception is another object.
    EXPECT_FALSE(a == TavBaseException(Ptr(std::runtime_error("r")), "tb"));
    EXPECT_FALSE(a.IsEqual(nullptr));

    // The task ID can be set only once: 5 stays when 6 follows. One given to the constructor, such
    // as the 9 of t, already counts as set.
    a._SetTaskID(5);
    a._SetTaskID(6);
    EXPECT_EQ(a.dtaskUID(), 5);
    TavBaseException t(xp, std::nullopt, 9);
    t._SetTaskID(5);
    EXPECT_EQ(t.dtaskUID(), 9);
    EXPECT_NE(t.ToString()->find("\n-"), std::string::npos);  // no traceback: the dash

    // A cleaned-up right-hand side equals only another cleaned-up wrapper.
    b.CleanUp();
    b.CleanUp();
    EXPECT_FALSE(b.uniqueID() || b.dtaskUID() || b.xcpType());
    EXPECT_FALSE(a == b);
    c->CleanUp();
    EXPECT_TRUE(b == *c);
    EXPECT_EQ(b.Clone(), nullptr);
}

TEST(XTaskXcpTest, ValueTextAndView) {
    const XTaskXcpImpl def;
    EXPECT_EQ(def._eExceptionType(), ETavXcpType::eXTaskException);
    EXPECT_FALSE(def._isDieXcp() || def._uniqueID() || def._errorCode() || def._message());
    // An absent unique ID is printed as "None", and so is the absent message that follows the
    // space.
    const std::string head =
        fmt::format(fmt::runtime(Txt(EFwTxtID::eTavException_XTaskExceptionBase_ToString_01)), "None");
    EXPECT_EQ(def.ToString(), head + " None");
    EXPECT_FALSE(def.uniqueID().has_value());  // the root's public query answers none

    const std::string head5 = fmt::format(fmt::runtime(Txt(EFwTxtID::eTavException_XTaskExceptionBase_ToString_01)), 5);
    struct Row {
        std::optional<std::int64_t> ec;
        std::optional<std::string> cst;
        std::string expected;
    };
    // A code goes in brackets right after the head, even when it is 0, but an absent code and the
    // anonymous one leave the brackets out. The call stack is appended without its blank ending,
    // so "line1\nline2\n \n" shows as "line1\nline2".
    const Row rows[] = {
        {std::nullopt, std::nullopt, head5 + " m"},
        {0, std::nullopt, head5 + "[0] m"},
        {-10001, std::nullopt, head5 + "[-10001] m"},
        {LogErrorCode::_GetAnonymousErrorCode(), std::nullopt, head5 + " m"},
        {std::nullopt, "line1\nline2\n \n",
         head5 + " m" + fmt::format(fmt::runtime(Txt(EFwTxtID::eLogItem_ToString_01)), "line1\nline2")},
    };
    for (const auto& r : rows) {
        const XTaskXcpImpl v({.uid_ = 5, .xm_ = "m", .ec_ = r.ec, .cst_ = r.cst, .bDieXcp_ = true});
        EXPECT_TRUE(v._isDieXcp());
        EXPECT_EQ(v.ToString(), r.expected);
    }

    // Values taken from a framework exception; the die flag given is ignored.
    const TavBaseException w(Ptr(std::runtime_error("cause")), "tb");
    // The values are read from w, including its unique ID, so the task exception can be traced
    // back to the wrapper it came from.
    const XTaskXcpImpl cl({.bDieXcp_ = true, .clone_ = &w});
    EXPECT_FALSE(cl._isDieXcp());
    EXPECT_EQ(cl._message(), "cause");
    EXPECT_EQ(cl._traceback(), "tb");
    EXPECT_EQ(cl._uniqueID(), w.uniqueID());

    // The view shares this object instead of copying it. Its public queries read the underscore
    // values, so uniqueID() gives 3 here although the same call on the bare object gives none, and
    // an absent message reads "None".
    auto impl = std::make_shared<const XTaskXcpImpl>(XTaskXcpImpl::Args{.uid_ = 3});
    const XTaskXcpBase view(impl);
    EXPECT_EQ(view._xcp(), impl);
    EXPECT_EQ(view.uniqueID(), 3);
    EXPECT_EQ(view.message(), "None");
    EXPECT_FALSE(view.errorCode() || view.callstack() || view.traceback());
    const XTaskXcpBase fromText(std::string("some text"));
    EXPECT_EQ(fromText.message(), "some text");
    EXPECT_FALSE(fromText.uniqueID().has_value());
    EXPECT_EQ(std::string(fromText.what()), fromText.ToString());
}

// A task exception over a fatal log's frames resolves them when its call
// stack or text is first read, on whichever thread reads first: the text is
// the log's, names the function that made the log, is the same for readers
// at once and outlives the log's clean-up. A given text wins over frames.
TEST(XTaskXcpTest, CallStackOfFatalLogFramesResolvedWhenRead) {
    const auto f = FatalLog::Create(ELogType::FTL, {.item_ = {.shortMsg_ = "m"}});
    ASSERT_TRUE(f && f->isValid());
    // Holding the frames through this pointer is what lets them be resolved after the log has been
    // cleaned up.
    const auto frames = f->_callstackFrames();
    ASSERT_NE(frames, nullptr);
    // Built from frames alone, without a finished call stack text, so the first reader has to do
    // the resolving.
    const XTaskXcpBase view(std::make_shared<const XTaskXcpImpl>(
        XTaskXcpImpl::Args{.uid_ = 4, .xm_ = "m", .csf_ = frames, .bDieXcp_ = true}));
    // One slot per thread, so the threads write their results without a lock.
    std::vector<std::optional<std::string>> stacks(4);
    std::vector<std::string> whats(stacks.size());
    // The time limit keeps readers that block one another from hanging the whole test run.
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] {
        std::vector<std::thread> ths;
        for (std::size_t i = 0; i < stacks.size(); ++i) {
            ths.emplace_back([&, i] {
                // Even threads ask for the call stack first and odd ones for the text, so both
                // ways into the resolving compete with each other.
                if (i % 2 == 0) stacks[i] = view.callstack();
                whats[i] = view.what();
                if (i % 2 == 1) stacks[i] = view.callstack();
            });
        }
        for (auto& t : ths) t.join();
    });
    // Asked for only after the threads are done, so this call cannot resolve the frames ahead of
    // them.
    const auto expected = f->callstack();
    ASSERT_TRUE(expected);
    EXPECT_NE(expected->find("tavexception_test.cpp"), std::string::npos) << *expected;
    for (std::size_t i = 0; i < stacks.size(); ++i) {
        EXPECT_EQ(stacks[i], expected);
        EXPECT_EQ(whats[i], view.ToString());
    }
    // The first line is enough to show that the text contains the stack. If there is only one
    // line, find gives npos and substr takes all of it.
    EXPECT_NE(view.ToString().find(expected->substr(0, expected->find('\n'))), std::string::npos);
    f->_ForceCleanUp();
    EXPECT_FALSE(f->callstack());
    EXPECT_EQ(view.callstack(), expected);
    const XTaskXcpImpl given({.cst_ = "given", .csf_ = frames});
    EXPECT_EQ(given._callstack(), "given");
}

// A caught standard exception's text is its what(), read when the text is
// asked for, not when the exception is taken in.
TEST(AnyXcpTest, StandardExceptionTextReadWhenAsked) {
    // The counter sits behind a shared pointer because Ptr copies the exception. A plain member
    // would count in the copy and leave c at 0.
    struct Counting : std::exception {
        std::shared_ptr<std::atomic<int>> n = std::make_shared<std::atomic<int>>(0);
        const char* what() const noexcept override {
            ++*n;
            return "counted";
        }
    };
    const Counting c;
    const AnyXcp a(Ptr(c));
    EXPECT_EQ(c.n->load(), 0);
    EXPECT_EQ(a.text(), "counted");
    // Exactly one call of what() for one request of the text.
    EXPECT_EQ(c.n->load(), 1);
    EXPECT_EQ(AnyXcp(Ptr(std::out_of_range("range"))).text(), "range");
}

// The API's task exception: an ITaskException over one XTaskXcpBase.
class ApiTaskXcp : public tavrinrte::api::ITaskException, public XTaskXcpFacadeBase {
public:
    explicit ApiTaskXcp(XTaskXcpBase x) : x_(std::move(x)) {}
    // Hands the held view to the facade base. The reference is valid only as long as this
    // exception lives.
    const XTaskXcpBase& _xtaskXcp() const override { return x_; }
    bool isDieException() const override { return x_._isDieXcp(); }
    std::optional<std::int64_t> uniqueID() const override { return x_.uniqueID(); }
    std::optional<std::string> message() const override { return x_.message(); }
    std::optional<std::int64_t> errorCode() const override { return x_.errorCode(); }
    std::optional<std::string> callstack() const override { return x_.callstack(); }
    std::optional<std::string> traceback() const override { return x_.traceback(); }
    std::string ToString() const override { return x_.ToString(); }

private:
    // Held by value, so a copy of the exception, as made when it is thrown or captured, carries
    // its own view.
    XTaskXcpBase x_;
};

// Another ITaskException, whatever its class is called.
class XTskXcp : public tavrinrte::api::ITaskException {
public:
    // Answers true, yet the predicates in the next test must say false, because this class lacks
    // the facade base.
    bool isDieException() const override { return true; }
    std::optional<std::int64_t> uniqueID() const override { return 1; }
    std::optional<std::string> message() const override { return "m"; }
    std::optional<std::int64_t> errorCode() const override { return std::nullopt; }
    std::optional<std::string> callstack() const override { return std::nullopt; }
    std::optional<std::string> traceback() const override { return std::nullopt; }
    std::string ToString() const override { return "m"; }
};

TEST(XTaskXcpTest, PredicatesRecogniseByType) {
    const XTaskXcpBase die(std::make_shared<const XTaskXcpImpl>(XTaskXcpImpl::Args{.bDieXcp_ = true}));
    const XTaskXcpBase plain(std::string("x"));
    const XTaskXcpImpl bare;
    const ApiTaskXcp api(plain);
    const XTskXcp named;
    const FakeLogXcp log("l");
    const std::runtime_error host("h");

    // Pointers to std::exception put unrelated classes into one table, so the predicates have to
    // go by the dynamic type.
    struct Row {
        const std::exception* x;
        bool xt, xtDie, log;
    };
    // The bare XTaskXcpImpl is no task exception by itself; the view over it and the facade class
    // are. Neither the ITaskException interface nor a similar class name makes the named row
    // count.
    const Row rows[] = {
        {&die, true, true, false},    {&plain, true, false, false},  {&bare, false, false, false},
        {&api, true, true, false},    {&named, false, false, false}, {&log, false, false, true},
        {&host, false, false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(IsXTXcp(*r.x), r.xt);
        EXPECT_EQ(IsXTDieXcp(*r.x), r.xtDie);
        EXPECT_EQ(IsLogXcp(*r.x), r.log);
    }
    // Tells the two ITaskException classes apart: it holds for the one with the facade base only.
    EXPECT_TRUE(HMETA(api));
    EXPECT_FALSE(HMETA(named));
    // Captured exceptions get the same answers as direct ones, and a captured int, which is no
    // std::exception, gives false instead of an error.
    EXPECT_TRUE(IsXTXcp(std::make_exception_ptr(api)));
    EXPECT_TRUE(IsLogXcp(std::make_exception_ptr(log)));
    EXPECT_FALSE(IsXTDieXcp(std::make_exception_ptr(42)));
}

}  // namespace
}  // namespace trte
