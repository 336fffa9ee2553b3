/*
 * Runs the free functions of xlogapibase twice, once with a log manager registered and once with
 * none. With a manager, a logging call must become one recorded request and leave vanilla logging
 * silent; without one, it must become one vanilla record, while the setters and queries report
 * nothing. One table of calls feeds both logging tests, so a row states the expected request and
 * the expected vanilla function side by side. The registered manager is process-wide state, so
 * tests hold it through a scope guard, and two of the fallback tests first assert that none is
 * left.
 */
#include "trte/rfw/fwssys/fwmt/api/xlogapibase.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace {

using LT = ELogType;
using Opt = ELogapiOperationOption;
namespace xl = xlogapibase;

struct FakeError : tavrinrte::api::ITaskError {
    bool bFatal = false;
    bool isFatalError() const override { return bFatal; }
    std::optional<std::int64_t> uniqueID() const override { return 1; }
    std::optional<std::string> message() const override { return "e"; }
    std::optional<std::int64_t> errorCode() const override { return std::nullopt; }
    std::string ToString() const override { return "e"; }
};

// A log manager that records the requests it receives and answers as told.
class RecordingLogMngr : public AbsLogMngr {
public:
    struct Req {
        LT lt;
        AddLogArgs args;
    };
    // Returned for every request; a test that plants an exception here can see which functions
    // throw it.
    AddLogAnswer answer;
    std::vector<Req> reqs;
    std::shared_ptr<tavrinrte::api::ITaskError> curError;
    // Returned as it stands by the clear call, which leaves curError alone.
    bool bCleared = false;

    AddLogAnswer _AddLog(LT logType_, const AddLogArgs& args_) override {
        reqs.push_back({logType_, args_});
        return answer;
    }
    std::shared_ptr<tavrinrte::api::ITaskError> _GetCurrentXTaskError() override { return curError; }
    bool _ClearCurrentXTaskError() override { return bCleared; }

    static std::shared_ptr<RecordingLogMngr> Install() {
        auto lm = std::make_shared<RecordingLogMngr>();
        _SetSingleton(lm);
        return lm;
    }
    static void Uninstall(const AbsLogMngr* lm_) { _ResetSingleton(lm_); }
};

// Ties the registration to a scope, so that a failed ASSERT, which returns early, still
// unregisters the manager. The destructor body runs before lm is released, so the pointer passed
// to Uninstall is still valid.
struct LmGuard {
    std::shared_ptr<RecordingLogMngr> lm = RecordingLogMngr::Install();
    ~LmGuard() { RecordingLogMngr::Uninstall(lm.get()); }
};

// Gives none both for a request without a code and for one holding another kind of code. Callers
// therefore also test errCode_ for std::monostate to tell the two apart.
std::optional<std::int64_t> IntCode(const AddLogArgs& a_) {
    if (const auto* p = std::get_if<std::int64_t>(&a_.errCode_)) return *p;
    return std::nullopt;
}

// One object for the whole run, because the rows compare the exception by address and not by its
// text.
const std::runtime_error kXcp("disk");
const std::optional<Opt> kLeftOut = Opt::eDontCare;

// One logging call with the request it must produce and the vanilla function it must fall back to.
struct Row {
    const char* name;
    std::function<void()> call;
    LT lt;
    std::optional<Opt> opt;
    std::optional<std::int64_t> code;  // none: the request carries no code
    std::optional<std::string> msg;
    const std::exception* xcp;
    const char* vanilla;  // vanilla function without a log manager
};

// Leaving out the code and passing std::nullopt must give the same request, so both forms have
// rows. The names without EC share their vanilla function with the EC form: XLogError, for
// example, is expected under XLogErrorEC. An exception logged with no message must arrive with a
// fixed text instead of none.
std::vector<Row> LogRows() {
    // Expected for the error, fatal and exception rows; the trace to warning rows expect kLeftOut.
    const auto S = Opt::eStrictEcMatch;
    const std::optional<std::int64_t> none;
    return {
        {"XLogTrace", [] { xl::XLogTrace("m"); }, LT::XTRC, kLeftOut, none, "m", nullptr, "XLogTrace"},
        {"XLogDebug", [] { xl::XLogDebug("m"); }, LT::XDBG, kLeftOut, none, "m", nullptr, "XLogDebug"},
        {"XLogInfo", [] { xl::XLogInfo("m"); }, LT::XINF, kLeftOut, none, "m", nullptr, "XLogInfo"},
        {"XLogWarning", [] { xl::XLogWarning("m"); }, LT::XWNG, kLeftOut, none, "m", nullptr, "XLogWarning"},
        {"XLogError", [] { xl::XLogError("m"); }, LT::XERR, S, none, "m", nullptr, "XLogErrorEC"},
        {"XLogErrorEC message alone", [] { xl::XLogErrorEC("m"); }, LT::XERR, S, none, "m", nullptr, "XLogErrorEC"},
        {"XLogErrorEC none", [] { xl::XLogErrorEC("m", std::nullopt); }, LT::XERR, S, none, "m", nullptr,
         "XLogErrorEC"},
        {"XLogErrorEC code", [] { xl::XLogErrorEC("m", 5); }, LT::XERR, S, 5, "m", nullptr, "XLogErrorEC"},
        {"XLogFatal", [] { xl::XLogFatal("m"); }, LT::XFTL, S, none, "m", nullptr, "XLogFatalEC"},
        {"XLogFatalEC message alone", [] { xl::XLogFatalEC("m"); }, LT::XFTL, S, none, "m", nullptr, "XLogFatalEC"},
        {"XLogFatalEC code", [] { xl::XLogFatalEC("m", 7); }, LT::XFTL, S, 7, "m", nullptr, "XLogFatalEC"},
        {"XLogXcp", [] { xl::XLogXcp("m", kXcp); }, LT::XFTL_SOX, S, none, "m", &kXcp, "LogSysExceptionEC"},
        {"XLogXcp none message", [] { xl::XLogXcp(std::nullopt, kXcp); }, LT::XFTL_SOX, S, none,
         "Caught system exception", &kXcp, "LogSysExceptionEC"},
        {"XLogXcpEC", [] { xl::XLogXcpEC("m", kXcp, 9); }, LT::XFTL_SOX, S, 9, "m", &kXcp, "LogSysExceptionEC"},
        {"XLogXcpEC none", [] { xl::XLogXcpEC("m", kXcp, std::nullopt); }, LT::XFTL_SOX, S, none, "m", &kXcp,
         "LogSysExceptionEC"},
    };
}

TEST(XLogApiBase, LogRequestsReachTheLogManager) {
    // A silent framework level changes nothing for the application's requests.
    VLoggingImpl::_DepInjection(EDepInjCmd::eInject, true);
    for (const auto& r : LogRows()) {
        SCOPED_TRACE(r.name);
        // A new manager per row starts with an empty list, so a size of 1 below means that this
        // row's call made exactly one request.
        LmGuard g;
        vlogapi::ReportCapture cap;
        r.call();
        // Must be an ASSERT, since front() on an empty vector is undefined.
        ASSERT_EQ(g.lm->reqs.size(), 1u);
        const auto& q = g.lm->reqs.front();
        EXPECT_EQ(q.lt, r.lt);
        EXPECT_EQ(q.args.logapiOpOption_, r.opt);
        EXPECT_EQ(q.args.msg_, r.msg);
        EXPECT_EQ(IntCode(q.args), r.code);
        // With code 5 the variant holds an integer and both sides are false; with no code it holds
        // std::monostate and both are true.
        EXPECT_EQ(std::holds_alternative<std::monostate>(q.args.errCode_), !r.code.has_value());
        EXPECT_EQ(q.args.sysOpXcp_, r.xcp);
        EXPECT_EQ(cap.Count(), 0u);
    }
}

TEST(XLogApiBase, LogRequestsFallBackToVanillaLogging) {
    // With a manager still registered, the calls below would go to it and prove nothing about the
    // fallback.
    ASSERT_EQ(AbsLogMngr::GetInstance(), nullptr);
    for (const auto& r : LogRows()) {
        SCOPED_TRACE(r.name);
        vlogapi::ReportCapture cap;
        EXPECT_NO_THROW(r.call());
        const auto recs = cap.Records();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].func, r.vanilla);
        EXPECT_EQ(recs[0].intCode, r.code);
        // A plain integer such as 5 travels in intCode; errCode has to stay empty even then.
        EXPECT_FALSE(recs[0].errCode.has_value());
    }
}

// A type of its own, so that EXPECT_THROW matches only the planted exception.
struct Boom : std::exception {
    const char* what() const noexcept override { return "boom"; }
};

// The same answer, with an exception in it, is given to seven calls, and just the two fatal
// message functions may throw it. The exception loggers and the fatal setters must swallow it.
TEST(XLogApiBase, OnlyFatalMessagesThrowTheAnswer) {
    LmGuard g;
    g.lm->answer.xcp = std::make_exception_ptr(Boom{});
    EXPECT_THROW(xl::XLogFatal("m"), Boom);
    EXPECT_THROW(xl::XLogFatalEC("m", 3), Boom);
    EXPECT_NO_THROW(xl::XLogXcp("m", kXcp));
    EXPECT_NO_THROW(xl::XLogXcpEC("m", kXcp, 3));
    EXPECT_NO_THROW(xl::XLogError("m"));
    EXPECT_NO_THROW(xl::XSetFatalError("m"));
    EXPECT_NO_THROW(xl::XSetFatalErrorEC("m", 3));
    // Two fatal, two exception, one error and two setter calls make 7, so the throwing calls were
    // recorded too: the request comes before the throw.
    EXPECT_EQ(g.lm->reqs.size(), 7u);
}

TEST(XLogApiBase, CurrentErrorQueries) {
    LmGuard g;
    auto err = std::make_shared<FakeError>();
    struct Case {
        const char* name;
        bool bHasError, bFatal;
        // Expected results: a user error makes free false but leaves fatalFree true.
        bool free, fatalFree;
    };
    const Case cases[] = {
        {"no error", false, false, true, true},
        {"user error", true, false, false, true},
        {"fatal error", true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        err->bFatal = c.bFatal;
        g.lm->curError = c.bHasError ? err : nullptr;
        EXPECT_EQ(xl::XIsErrorFree(), c.free);
        EXPECT_EQ(xl::XIsFatalErrorFree(), c.fatalFree);
        // Compares pointers, so the query must hand out the manager's own object, or null when
        // there is none.
        EXPECT_EQ(xl::XGetCurrentError(), g.lm->curError);
    }
    // Both values are tried, so a constant result would fail.
    for (const bool b : {true, false}) {
        g.lm->bCleared = b;
        EXPECT_EQ(xl::XClearCurrentError(), b);
    }
    // Queries and clearing must not pass through as log requests.
    EXPECT_TRUE(g.lm->reqs.empty());
}

TEST(XLogApiBase, SettersSetTheCurrentErrorOnly) {
    struct Case {
        const char* name;
        std::function<void()> call;
        LT lt;
        std::optional<std::int64_t> code;
    };
    const Case cases[] = {
        {"XSetError", [] { xl::XSetError("m"); }, LT::XERR, std::nullopt},
        {"XSetErrorEC", [] { xl::XSetErrorEC("m", 5); }, LT::XERR, 5},
        {"XSetErrorEC none", [] { xl::XSetErrorEC("m", std::nullopt); }, LT::XERR, std::nullopt},
        {"XSetFatalError", [] { xl::XSetFatalError("m"); }, LT::XFTL, std::nullopt},
        {"XSetFatalErrorEC", [] { xl::XSetFatalErrorEC("m", 5); }, LT::XFTL, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope drops the manager before c.call() runs a second time below, where it
            // must find none.
            LmGuard g;
            c.call();
            ASSERT_EQ(g.lm->reqs.size(), 1u);
            const auto& q = g.lm->reqs.front();
            EXPECT_EQ(q.lt, c.lt);
            // The type and code match those of a logging call; this option is what marks the
            // request as a setter's.
            EXPECT_EQ(q.args.logapiOpOption_, Opt::eSetErrorOnly);
            EXPECT_EQ(q.args.msg_, "m");
            EXPECT_EQ(IntCode(q.args), c.code);
            EXPECT_EQ(std::holds_alternative<std::monostate>(q.args.errCode_), !c.code.has_value());
        }
        // Without a log manager nothing is reported.
        vlogapi::ReportCapture cap;
        c.call();
        EXPECT_EQ(cap.Count(), 0u);
    }
}

// Without a manager there is no current error: both checks answer true, the getter gives null, and
// clearing gives false because there was nothing to clear.
TEST(XLogApiBase, CurrentErrorWithoutLogManager) {
    ASSERT_EQ(AbsLogMngr::GetInstance(), nullptr);
    vlogapi::ReportCapture cap;
    EXPECT_TRUE(xl::XIsErrorFree());
    EXPECT_TRUE(xl::XIsFatalErrorFree());
    EXPECT_EQ(xl::XGetCurrentError(), nullptr);
    EXPECT_FALSE(xl::XClearCurrentError());
    EXPECT_EQ(cap.Count(), 0u);
}

}  // namespace
}  // namespace trte
