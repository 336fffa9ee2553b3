/*
 * Checks that a log exception and the fatal log entry it encloses stay linked both ways through
 * creation, takeover, cloning, nesting, detaching and clean-up. The tests make an exception
 * through a kind's Create, follow _enclosedFatalEntry to the entry and come back through
 * _logXcpEnclosedBy. Refused arguments are tried in release mode, where an exception without an
 * entry comes back, and outside it, where SystemExit is thrown. That mode is static state shared
 * by the tests, so the fixture switches it back on after each of them.
 */
#include "trte/rfw/fwssys/fwerrh/logs/logxcp.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {
namespace {

std::string Txt(EFwTxtID id_) { return FwTxtDbEngine::GetText(id_); }

class LogXcpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Swallows the lines of the fatal logs that the tests create on purpose.
        vlogapi::SetLineSink([](const std::string&, EColorCode, ELRType) {});
    }
    // Clean-ups run newest first and before the sink is reset, so a line logged by one of them
    // still meets the silent sink.
    void TearDown() override {
        // An entry cloned through itself and the new log exception enclosing
        // it hold each other until cleaned up.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) (*it)();
        made_.clear();
        TavException::_DepInjection(EDepInjCmd::eDontCare, true);
        vlogapi::SetLineSink({});
    }
    // False makes a refused argument throw SystemExit, true makes it yield an empty object. The
    // setting outlasts the call until TearDown undoes it.
    static void ReleaseMode(bool b_) { TavException::_DepInjection(EDepInjCmd::eDontCare, b_); }
    // Registers p_ for clean-up in TearDown and returns it, so the call can wrap a creating
    // expression. The closure shares ownership and keeps the object alive until then. Null is
    // passed through unregistered, which leaves the caller free to assert on it.
    template <class T>
    std::shared_ptr<T> T_(std::shared_ptr<T> p_) {
        if (p_) made_.push_back([p_] { p_->CleanUp(); });
        return p_;
    }
    std::vector<std::function<void()>> made_;
};

// Makes a new exception object on each call, so two results never refer to the same wrapped
// object.
std::exception_ptr Boom() { return std::make_exception_ptr(std::runtime_error("boom")); }

TEST_F(LogXcpTest, KindsMakeAndLinkTheirEntry) {
    using T = ELogType;
    // A null pred states that none of the kind predicates may hold, as for the API mirror types
    // XFTL and XFTL_SOX.
    struct Row {
        const char* name;
        std::function<std::shared_ptr<LogXcp>()> make;
        T type;
        bool (LogXcp::*pred)() const;
        EFwTxtID kindTxt;
    };
    const LogXcpArgs a{.errCode_ = -10001, .taskName_ = "tsk", .taskID_ = 1003, .shortMsg_ = "short"};
    // The API flag turns FTL into XFTL and FTL_SOX into XFTL_SOX in the table below, but leaves
    // FTL_BU and FTL_SOE as they are.
    LogXcpArgs api = a;
    api.bFwApiLog_ = true;
    const Row rows[] = {
        {"fatal", [&] { return LogXcpFatal::Create(a); }, T::FTL, &LogXcp::isFatalException,
         EFwTxtID::eLogXcp_TypeName_Fatal},
        {"fatal api", [&] { return LogXcpFatal::Create(api); }, T::XFTL, nullptr, EFwTxtID::eLogXcp_TypeName_Fatal},
        {"bad use", [&] { return LogXcpBadUse::Create(api); }, T::FTL_BU, &LogXcp::isBadUseException,
         EFwTxtID::eLogXcp_TypeName_BadUse},
        {"impl", [&] { return LogXcpImplError::Create(a); }, T::FTL_IE, &LogXcp::isImplErrorException,
         EFwTxtID::eLogXcp_TypeName_ImplError},
        {"niy", [&] { return LogXcpNotImplemented::Create(a); }, T::FTL_NIY, &LogXcp::isNotImplementedException,
         EFwTxtID::eLogXcp_TypeName_NotImplemented},
        {"soe", [&] { return LogXcpSystemOpERR::Create(api); }, T::FTL_SOE, &LogXcp::isSystemOperationErrorException,
         EFwTxtID::eLogXcp_TypeName_SystemOpERR},
        {"sox", [&] { return LogXcpSystemOpXCP::Create(Boom(), "tb", a); }, T::FTL_SOX,
         &LogXcp::isSystemOperationRaisedException, EFwTxtID::eLogXcp_TypeName_SystemOpXCP},
        {"sox api", [&] { return LogXcpSystemOpXCP::Create(Boom(), "tb", api); }, T::XFTL_SOX, nullptr,
         EFwTxtID::eLogXcp_TypeName_SystemOpXCP},
        {"base", [&] { return LogXcp::Create(); }, T::FTL, &LogXcp::isFatalException, EFwTxtID::eLogXcp_TypeName_Fatal},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto x = r.make();
        auto fe = x->_enclosedFatalEntry();
        ASSERT_NE(fe, nullptr);
        EXPECT_EQ(fe->logType(), r.type);
        // The entry names its exception through the IFatalLogXcp interface, so x is cast to that
        // type before the pointers are compared.
        EXPECT_EQ(fe->_logXcpEnclosedBy(), std::dynamic_pointer_cast<IFatalLogXcp>(x));
        EXPECT_EQ(x->xcpType(), ETavXcpType::eLogXcp);
        EXPECT_TRUE(IsLogXcp(*x));
        const std::string feMsg = fe->message().value_or("");
        // An absent or empty entry message is reported as a dash; the queries that follow pass the
        // entry's values on unchanged.
        EXPECT_EQ(x->message(), feMsg.empty() ? "-" : feMsg);
        EXPECT_EQ(x->shortMessage(), fe->shortMessage());
        EXPECT_EQ(x->errorCode(), fe->errorCode());
        EXPECT_EQ(x->uniqueID(), fe->uniqueID());
        EXPECT_EQ(x->dtaskUID(), fe->dtaskUID());
        EXPECT_EQ(x->callstack(), fe->callstack());
        EXPECT_FALSE(x->isClone());
        // Adding the bools counts the predicates that hold, so a kind that also answers for
        // another one gives 2 and fails even when its own predicate is right.
        const int nTrue = x->isFatalException() + x->isBadUseException() + x->isImplErrorException() +
                          x->isNotImplementedException() + x->isSystemOperationErrorException() +
                          x->isSystemOperationRaisedException() + x->isNestedErrorException();
        EXPECT_EQ(nTrue, r.pred ? 1 : 0);
        if (r.pred) {
            EXPECT_TRUE(((*x).*r.pred)());
        }
        EXPECT_EQ(x->ToString(),
                  fmt::format(fmt::runtime(Txt(EFwTxtID::eMisc_Shared_FmtStr_009)), Txt(r.kindTxt), fe->ToString()));
    }
    // The raw exception is wrapped together with the traceback, and the wrapper takes its task ID,
    // 1003, from the arguments.
    auto sox = LogXcpSystemOpXCP::Create(Boom(), "tb", a);
    ASSERT_NE(sox->_causedBySystemException(), nullptr);
    EXPECT_EQ(sox->_causedBySystemException()->traceback(), "tb");
    EXPECT_EQ(sox->_causedBySystemException()->dtaskUID(), 1003);
    // An existing wrapper is taken as it is.
    auto w = std::make_shared<TavBaseException>(Boom());
    EXPECT_EQ(LogXcpSystemOpXCP::Create(AnyXcp(w))->_causedBySystemException(), w);
}

TEST_F(LogXcpTest, TakingOverAndRefusedEntries) {
    auto fe = FatalLog::Create(ELogType::FTL_IE, {.errCode_ = -10002});
    // The entry wins over the arguments and over the kind of Create: the code stays -10002 instead
    // of -1, and the entry's type FTL_IE makes this an implementation error.
    auto x = LogXcpFatal::Create({.errCode_ = -1, .initByFE_ = fe});
    EXPECT_EQ(x->_enclosedFatalEntry(), fe);
    EXPECT_EQ(x->errorCode(), -10002);
    EXPECT_TRUE(x->isImplErrorException());

    // Taken over again: the item names the newer exception.
    auto y = LogXcp::Create({.initByFE_ = fe});
    EXPECT_EQ(fe->_logXcpEnclosedBy(), std::dynamic_pointer_cast<IFatalLogXcp>(y));
    // The older exception still reaches the entry, but the entry no longer leads back to it.
    EXPECT_EQ(x->_enclosedFatalEntry(), fe);

    auto cleaned = FatalLog::Create(ELogType::FTL);
    cleaned->CleanUp();
    // Refused are an entry that is not fatal, an entry already cleaned up, and FTL_SOX asked for
    // without a cause, be it with or without an entry.
    const std::shared_ptr<LogXcp> refused[] = {
        LogXcp::Create({.initByFE_ = ErrLog::Create(ELogType::ERR)}),
        LogXcp::Create({.initByFE_ = cleaned}),
        LogXcp::Create({.logType_ = ELogType::FTL_SOX}),
        LogXcp::Create({.logType_ = ELogType::FTL_SOX, .initByFE_ = FatalLog::Create(ELogType::FTL)}),
    };
    for (const auto& r : refused) {
        EXPECT_EQ(r->_enclosedFatalEntry(), nullptr);
        EXPECT_EQ(r->message(), "-");
        EXPECT_FALSE(r->errorCode() || r->uniqueID() || r->isClone() || r->isFatalException());
        EXPECT_FALSE(r->ToString().has_value());
        EXPECT_EQ(r->Clone(), nullptr);
    }
    ReleaseMode(false);
    EXPECT_NO_THROW(LogXcp::Create({.logType_ = ELogType::XFTL_SOX}));  // the mirror type needs no cause here
    try {
        (void)LogXcp::Create({.initByFE_ = ErrLog::Create(ELogType::ERR)});
        FAIL();
    } catch (const SystemExit& e) {
        // The text carries the class name of the refused entry.
        EXPECT_EQ(e.message(), fmt::format(fmt::runtime(Txt(EFwTxtID::eLogMsg_LogXcp_TID_001)), "ErrLog"));
    }
    EXPECT_THROW(LogXcp::Create({.logType_ = ELogType::FTL_SOX}), SystemExit);
}

TEST_F(LogXcpTest, LostEntryEqualityDetachAndCleanUp) {
    auto x = LogXcpFatal::Create({.errCode_ = -10001});
    // The entry is cleaned up without telling its exception, which must then answer as if it had
    // none instead of handing out an invalid entry.
    x->_enclosedFatalEntry()->CleanUp();
    EXPECT_EQ(x->_enclosedFatalEntry(), nullptr);
    EXPECT_FALSE(x->errorCode() || x->isFatalException() || x->isClone() || x->uniqueID());

    auto a = LogXcpFatal::Create();
    EXPECT_FALSE(a->IsEqual(nullptr));
    EXPECT_TRUE(*a == *a);
    // The same type value is not enough for equality when the other side is a plain TavException.
    EXPECT_FALSE(*a == TavException(ETavXcpType::eLogXcp, "m"));
    // Both are refused and so have no entry, which makes them equal to each other but not to an
    // exception that has one.
    auto none1 = LogXcp::Create({.logType_ = ELogType::FTL_SOX});
    auto none2 = LogXcp::Create({.logType_ = ELogType::FTL_SOX});
    EXPECT_TRUE(*none1 == *none2);
    EXPECT_FALSE(*none1 == *a);
    // A thrown copy shares the entry and compares equal.
    try {
        a->Raise();
    } catch (const LogXcpFatal& c) {
        EXPECT_TRUE(c == *a);
        EXPECT_EQ(c._enclosedFatalEntry(), a->_enclosedFatalEntry());
    }

    // Detaching gives the entry away once: a second call returns null, the link back is cleared,
    // and cleaning up the exception afterwards leaves the entry valid.
    auto fe = a->_DetachEnclosedFatalEntry();
    ASSERT_NE(fe, nullptr);
    EXPECT_EQ(a->_DetachEnclosedFatalEntry(), nullptr);
    EXPECT_EQ(fe->_logXcpEnclosedBy(), nullptr);
    a->CleanUp();
    EXPECT_FALSE(fe->isInvalid());

    // Without detaching, the clean-up reaches the entry as well. bfe keeps the entry alive for the
    // check, and the second call shows that repeating a clean-up does no harm.
    auto b = LogXcpFatal::Create();
    auto bfe = b->_enclosedFatalEntry();
    b->CleanUp();
    b->CleanUp();
    EXPECT_TRUE(bfe->isInvalid());
    EXPECT_FALSE(b->xcpType().has_value());
}

TEST_F(LogXcpTest, ClonesCarryNewEntries) {
    auto x = LogXcpBadUse::Create({.errCode_ = -10001, .shortMsg_ = "m"});
    auto c = std::dynamic_pointer_cast<LogXcpBadUse>(x->Clone());
    ASSERT_NE(c, nullptr);
    auto cfe = c->_enclosedFatalEntry();
    ASSERT_NE(cfe, nullptr);
    // With a shared entry, cleaning up either exception would invalidate the other one's entry
    // too.
    EXPECT_NE(cfe, x->_enclosedFatalEntry());
    EXPECT_EQ(cfe->_logXcpEnclosedBy(), std::dynamic_pointer_cast<IFatalLogXcp>(c));
    EXPECT_TRUE(c->isClone());
    EXPECT_TRUE(c->isBadUseException());
    EXPECT_EQ(c->errorCode(), -10001);

    // Cloning the entry alone clones its log exception.
    auto fe2 = T_(x->_enclosedFatalEntry()->_Clone(false));
    ASSERT_NE(fe2, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<LogXcpBadUse>(fe2->_logXcpEnclosedBy()), nullptr);

    // System-operation kinds keep the cause and the API mirror.
    for (bool bApi : {false, true}) {
        auto s = LogXcpSystemOpXCP::Create(Boom(), "tb", {.bFwApiLog_ = bApi});
        auto sc = std::dynamic_pointer_cast<LogXcpSystemOpXCP>(s->Clone());
        ASSERT_NE(sc, nullptr) << bApi;
        EXPECT_EQ(sc->_enclosedFatalEntry()->logType(), bApi ? ELogType::XFTL_SOX : ELogType::FTL_SOX);
        ASSERT_NE(sc->_causedBySystemException(), nullptr);
        // Compared by content, which leaves the clone free to carry a wrapper of its own.
        EXPECT_TRUE(*sc->_causedBySystemException() == *s->_causedBySystemException());
    }
    // A log exception of no kind clones to none.
    EXPECT_EQ(LogXcp::Create()->Clone(), nullptr);
}

TEST_F(LogXcpTest, NestedErrorJoinsTwoLogExceptions) {
    auto mainX = LogXcpFatal::Create({.errCode_ = -10001, .shortMsg_ = "main"});
    auto nested = LogXcpImplError::Create({.shortMsg_ = "nested"});
    auto mfe = mainX->_enclosedFatalEntry();
    // Set before the join to show that the join keeps the impact and the message, although it
    // rewrites the type and the short message.
    mfe->_SetErrorImpact(EErrorImpact::eByFatalError);
    const auto msgBefore = mfe->message();
    // The new exception takes over the main exception's own entry, not a copy. That entry becomes
    // FTL_NERR and points back to n, while mainX still reaches it.
    auto n = LogXcpNestedError::Create(mainX, nested);
    EXPECT_EQ(n->_nestedLogXcp(), nested);
    EXPECT_TRUE(n->isNestedErrorException());
    EXPECT_EQ(n->_enclosedFatalEntry(), mfe);
    EXPECT_EQ(mainX->_enclosedFatalEntry(), mfe);
    EXPECT_EQ(mfe->logType(), ELogType::FTL_NERR);
    EXPECT_EQ(mfe->shortMessage(),
              fmt::format(fmt::runtime(Txt(EFwTxtID::eMisc_Shared_FmtStr_009)), "LogXcpNestedError", "main"));
    EXPECT_EQ(n->message(), msgBefore);
    EXPECT_EQ(mfe->errorImpact(), EErrorImpact::eByFatalError);
    EXPECT_EQ(mfe->_logXcpEnclosedBy(), std::dynamic_pointer_cast<IFatalLogXcp>(n));
    EXPECT_EQ(mfe->_nestedLogXcp(), std::dynamic_pointer_cast<IFatalLogXcp>(nested));

    auto nc = std::dynamic_pointer_cast<LogXcpNestedError>(n->Clone());
    ASSERT_NE(nc, nullptr);
    EXPECT_NE(nc->_enclosedFatalEntry(), mfe);
    EXPECT_TRUE(nc->isNestedErrorException());
    ASSERT_NE(nc->_nestedLogXcp(), nullptr);
    // The nested exception is cloned along with the main one. The two compare equal although they
    // are different objects.
    EXPECT_NE(nc->_nestedLogXcp(), nested);
    EXPECT_TRUE(*nc->_nestedLogXcp() == *nested);

    // Refused joins: no entry and no nested log exception in release mode.
    auto lost = LogXcpFatal::Create();
    // The detached entry is dropped at once, which leaves a log exception with nothing to join.
    lost->_DetachEnclosedFatalEntry();
    auto die = std::make_shared<TavException>(ETavXcpType::eDieException, "d");
    // Either operand is refused for being no log exception or for having no entry. The last two
    // rows use a new main exception, so only the nested operand can be the reason.
    const std::shared_ptr<LogXcpNestedError> refused[] = {
        LogXcpNestedError::Create(die, nested),
        LogXcpNestedError::Create(lost, nested),
        LogXcpNestedError::Create(LogXcpFatal::Create(), die),
        LogXcpNestedError::Create(LogXcpFatal::Create(), lost),
    };
    for (const auto& r : refused) {
        EXPECT_EQ(r->_nestedLogXcp(), nullptr);
        EXPECT_NE(r->_enclosedFatalEntry(), mfe);
    }
    ReleaseMode(false);
    try {
        (void)LogXcpNestedError::Create(LogXcpFatal::Create(), lost);
        FAIL();
    } catch (const SystemExit& e) {
        EXPECT_EQ(e.message(), Txt(EFwTxtID::eLogMsg_LogXcp_TID_008));
    }
    EXPECT_THROW(LogXcpNestedError::Create(die, nested), SystemExit);
}

}  // namespace
}  // namespace trte
