/*
 * Checks where each logging call ends up: at the log manager while one is installed, otherwise at
 * vanilla logging. A recording manager stores the requests it receives and returns a prepared
 * answer, while a capture counts what vanilla logging reports. One table of calls drives both
 * directions, so a new call needs one row with its expectations for either side. The manager is a
 * process-wide singleton, so a guard installs it for the scope of a test or a loop pass and
 * removes it afterwards.
 */
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <variant>
#include <vector>

#include "trte/rfw/fwssys/fwcore/logging/abslogmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

using LT = ELogType;
using Opt = ELogapiOperationOption;

// A log manager that records the requests it receives.
class RecordingLogMngr : public AbsLogMngr {
public:
    struct Req {
        LT lt;
        AddLogArgs args;
    };
    AddLogAnswer answer;
    std::vector<Req> reqs;
    // Life cycle calls add 100 and others 1, so one number tells both kinds apart: a total of 1
    // means a single ordinary call.
    int summaries = 0;

    AddLogAnswer _AddLog(LT logType_, const AddLogArgs& args_) override {
        reqs.push_back({logType_, args_});
        return answer;
    }
    bool _isReleaseModeEnabled() const override { return true; }
    void _PrintSummary(bool bLcCall_) override { summaries += bLcCall_ ? 100 : 1; }
    // Answers true, which differs from the false that callers get without a manager, so a test can
    // tell that the request came through.
    bool _ClearCurrentXTaskError() override { return true; }

    static std::shared_ptr<RecordingLogMngr> Install() {
        auto lm = std::make_shared<RecordingLogMngr>();
        _SetSingleton(lm);
        return lm;
    }
    static void Uninstall(const AbsLogMngr* lm_) { _ResetSingleton(lm_); }
};

// Installs the manager on construction and removes it at the end of the scope, also when an ASSERT
// leaves the test early. Without the removal, later calls would go to this manager instead of
// vanilla logging.
struct LmGuard {
    std::shared_ptr<RecordingLogMngr> lm = RecordingLogMngr::Install();
    ~LmGuard() { RecordingLogMngr::Uninstall(lm.get()); }
};

// Gives nullopt when the request holds no code or a plain integer instead of an enum member.
std::optional<EFwErrorCode> FwCode(const AddLogArgs& a_) {
    if (auto* p = std::get_if<EFwErrorCode>(&a_.errCode_)) return *p;
    return std::nullopt;
}

constexpr auto EC = EFwErrorCode::FE_00101;
// Two different ways of having no option: most calls send eDontCare, whereas a non-strict
// XLogErrorEC sends an empty optional. The comparison keeps them apart.
const std::optional<Opt> kLeftOut = Opt::eDontCare;
const std::optional<Opt> kNone = std::nullopt;

struct Row {
    const char* name;
    std::function<void()> call;
    LT lt;                   // type sent to the log manager
    std::optional<Opt> opt;  // option sent
    bool bCode;              // error code EC sent
    const char* vanilla;     // vanilla function without a log manager
};

std::vector<Row> Rows() {
    // Local to this function, so the lambdas that need it capture a copy. The address they pass
    // then refers to their own copy, which lives as long as the row does.
    const std::runtime_error x("disk");
    // The vanilla name is not always that of the call. XLogSysExceptionEC falls back to
    // LogSysExceptionEC, and both Create calls fall back to LogImplErrorEC.
    return {
        {"LogFree", [] { logapi::LogFree("m"); }, LT::FREE, kLeftOut, false, "LogFree"},
        {"XLogTrace", [] { logapi::XLogTrace("m"); }, LT::XTRC, kLeftOut, false, "XLogTrace"},
        {"XLogDebug", [] { logapi::XLogDebug("m"); }, LT::XDBG, kLeftOut, false, "XLogDebug"},
        {"LogInfo", [] { logapi::LogInfo("m"); }, LT::INF, kLeftOut, false, "LogInfo"},
        {"LogWarning", [] { logapi::LogWarning("m"); }, LT::WNG, kLeftOut, false, "LogWarning"},
        {"XLogInfo", [] { logapi::XLogInfo("m"); }, LT::XINF, kLeftOut, false, "XLogInfo"},
        {"XLogWarning", [] { logapi::XLogWarning("m", true); }, LT::XWNG, kLeftOut, false, "XLogWarning"},
        {"LogErrorEC", [] { logapi::LogErrorEC(EC, "m"); }, LT::ERR, kLeftOut, true, "LogErrorEC"},
        {"XLogErrorEC", [] { logapi::XLogErrorEC(EC, "m"); }, LT::XERR, kNone, true, "XLogErrorEC"},
        {"XLogErrorEC strict", [] { logapi::XLogErrorEC(EC, "m", true); }, LT::XERR, Opt::eStrictEcMatch, true,
         "XLogErrorEC"},
        {"LogNotSupportedEC", [] { logapi::LogNotSupportedEC(EC, "m"); }, LT::ERR_NSY, kLeftOut, true,
         "LogNotSupportedEC"},
        {"XLogNotSupportedEC", [] { logapi::XLogNotSupportedEC(EC, "m"); }, LT::XERR_NSY, kLeftOut, true,
         "XLogNotSupportedEC"},
        {"LogFatalEC", [] { logapi::LogFatalEC(EC, "m"); }, LT::FTL, kLeftOut, true, "LogFatalEC"},
        {"XLogFatalEC strict", [] { logapi::XLogFatalEC(EC, "m", true); }, LT::XFTL, Opt::eStrictEcMatch, true,
         "XLogFatalEC"},
        {"LogBadUseEC", [] { logapi::LogBadUseEC(EC, "m"); }, LT::FTL_BU, kLeftOut, true, "LogBadUseEC"},
        {"LogImplErrorEC", [] { logapi::LogImplErrorEC(EC, "m"); }, LT::FTL_IE, kLeftOut, true, "LogImplErrorEC"},
        {"LogNotImplementedEC", [] { logapi::LogNotImplementedEC(EC, "m"); }, LT::FTL_NIY, kLeftOut, true,
         "LogNotImplementedEC"},
        {"LogSysErrorEC", [] { logapi::LogSysErrorEC(EC, "m"); }, LT::FTL_SOE, kLeftOut, true, "LogSysErrorEC"},
        {"LogSysExceptionEC", [x] { logapi::LogSysExceptionEC(EC, "m", &x, "tb"); }, LT::FTL_SOX, kLeftOut, true,
         "LogSysExceptionEC"},
        {"XLogSysExceptionEC", [x] { logapi::XLogSysExceptionEC(EC, "m", &x, true); }, LT::XFTL_SOX,
         Opt::eStrictEcMatch, true, "LogSysExceptionEC"},
        {"CreateLogFatalEC", [] { (void)logapi::CreateLogFatalEC(false, EC, "m", true); }, LT::XFTL,
         Opt::eCreateLogOnlyByAbortCmd, true, "LogImplErrorEC"},
        {"CreateLogImplErrorEC", [] { (void)logapi::CreateLogImplErrorEC(EC, "m"); }, LT::FTL_IE, Opt::eCreateLogOnly,
         true, "LogImplErrorEC"},
    };
}

TEST(LogApi, RequestsReachTheLogManagerWhileItExists) {
    for (const auto& r : Rows()) {
        SCOPED_TRACE(r.name);
        // A new manager for each row, so exactly one request is expected and nothing carries over
        // from the row before.
        LmGuard g;
        vlogapi::ReportCapture cap;
        r.call();
        ASSERT_EQ(g.lm->reqs.size(), 1u);
        const auto& q = g.lm->reqs.front();
        EXPECT_EQ(q.lt, r.lt);
        EXPECT_EQ(q.args.logapiOpOption_, r.opt);
        EXPECT_EQ(q.args.msg_, "m");
        EXPECT_EQ(FwCode(q.args), r.bCode ? std::optional<EFwErrorCode>(EC) : std::nullopt);
        // A request taken by the manager must not be reported through vanilla logging as well.
        EXPECT_EQ(cap.Count(), 0u);
    }
}

TEST(LogApi, RequestsFallBackToVanillaLoggingWithoutLogManager) {
    // Stops the test if a manager is still installed, since the rows would then be sent there and
    // the counts below would mean nothing.
    ASSERT_EQ(AbsLogMngr::GetInstance(), nullptr);
    for (const auto& r : Rows()) {
        SCOPED_TRACE(r.name);
        vlogapi::ReportCapture cap;
        // Without a manager there is no answer to raise, so the fatal calls return as well.
        EXPECT_NO_THROW(r.call());
        ASSERT_EQ(cap.Count(), 1u);
        EXPECT_EQ(cap.Records().front().func, r.vanilla);
    }
    // The same call site changes side as the log manager comes and goes.
    {
        LmGuard g;
        logapi::LogInfo("a");
        EXPECT_EQ(g.lm->reqs.size(), 1u);
    }
    vlogapi::ReportCapture cap;
    logapi::LogInfo("b");
    EXPECT_EQ(cap.Count("LogInfo"), 1u);
}

struct Boom : std::exception {
    const char* what() const noexcept override { return "boom"; }
};

// A fatal call has to throw the very exception object that the manager put into its answer, not a
// new one of equal type. The test compares addresses, which relies on rethrowing handing out the
// same object and not a copy.
TEST(LogApi, FatalRequestsRaiseExactlyTheAnswer) {
    LmGuard g;
    const std::exception_ptr answer = std::make_exception_ptr(Boom{});
    const Boom* held = nullptr;
    try {
        std::rethrow_exception(answer);
    } catch (const Boom& b_) {
        // The pointer stays usable after the handler because answer keeps the exception object
        // alive.
        held = &b_;
    }
    g.lm->answer.xcp = answer;
    const std::vector<std::function<void()>> fatal = {
        [] { logapi::LogFatalEC(EC); },     [] { logapi::XLogFatalEC(EC); },         [] { logapi::LogBadUseEC(EC); },
        [] { logapi::LogImplErrorEC(EC); }, [] { logapi::LogNotImplementedEC(EC); }, [] { logapi::LogSysErrorEC(EC); },
    };
    for (std::size_t i = 0; i < fatal.size(); ++i) {
        SCOPED_TRACE(i);
        // Stays null when the call does not throw, so a missing exception fails the comparison
        // too.
        const Boom* caught = nullptr;
        try {
            fatal[i]();
        } catch (const Boom& b_) {
            caught = &b_;
        }
        EXPECT_EQ(caught, held);
    }
    // Error, system-exception and create requests never raise the answer.
    const std::runtime_error x("x");
    EXPECT_NO_THROW(logapi::LogErrorEC(EC));
    EXPECT_NO_THROW(logapi::XLogErrorEC(EC));
    EXPECT_NO_THROW(logapi::LogSysExceptionEC(EC, std::nullopt, &x, std::nullopt));
    EXPECT_NO_THROW((void)logapi::CreateLogFatalEC(true, EC));
    EXPECT_NO_THROW(logapi::SetXFatalErrorEC(EC));
    // No answer: the fatal request returns.
    g.lm->answer.xcp = nullptr;
    EXPECT_NO_THROW(logapi::LogBadUseEC(EC));
}

TEST(LogApi, ApiTypesFollowTheSilentFrameworkLevel) {
    LmGuard g;
    struct LevelRow {
        bool bSilent;
        bool bAC;
        LT info, warning;
    };
    // XLogInfo and XLogWarning are lowered to the plain types INF and WNG in one case only: the
    // framework level is silent and the second argument is false. In the other two rows they keep
    // XINF and XWNG.
    const LevelRow rows[] = {
        {false, false, LT::XINF, LT::XWNG},
        {true, false, LT::INF, LT::WNG},
        {true, true, LT::XINF, LT::XWNG},
    };
    for (const auto& r : rows) {
        VLoggingImpl::_DepInjection(EDepInjCmd::eInject, r.bSilent);
        // The manager serves the whole loop, so the two requests of the previous row are removed
        // before counting.
        g.lm->reqs.clear();
        logapi::XLogInfo("i", r.bAC);
        logapi::XLogWarning("w", r.bAC);
        ASSERT_EQ(g.lm->reqs.size(), 2u);
        EXPECT_EQ(g.lm->reqs[0].lt, r.info);
        EXPECT_EQ(g.lm->reqs[1].lt, r.warning);
    }
}

// KPI lines, urgent warnings and code reports bypass the manager even while it is installed, so
// its request list has to stay empty.
TEST(LogApi, KpiUrgentAndCodeReportsStayWithVanillaLogging) {
    LmGuard g;
    vlogapi::ReportCapture cap;
    logapi::LogKPI("k");
    logapi::LogUrgentWarning("u");
    logapi::LogOEC(true, EC);
    EXPECT_TRUE(g.lm->reqs.empty());
    EXPECT_EQ(cap.Count("LogKPI"), 1u);
    EXPECT_EQ(cap.Count("LogUrgentWarning"), 1u);
    EXPECT_EQ(cap.Count("LogOEC"), 1u);
}

TEST(LogApi, SpecialShapesOfRequests) {
    LmGuard g;
    // The requests carry the address of this object, which the checks compare, so it has to live
    // until they are done.
    const std::invalid_argument x("bad");
    logapi::LogNewline();
    logapi::PrintException(&x);
    logapi::LogSysExceptionEC(EC, std::nullopt, &x, std::nullopt);
    ASSERT_EQ(g.lm->reqs.size(), 3u);
    EXPECT_EQ(g.lm->reqs[0].lt, LT::FREE);
    EXPECT_EQ(g.lm->reqs[0].args.msg_, "\n");
    EXPECT_EQ(g.lm->reqs[1].lt, LT::FTL);
    // Printing an exception travels as a fatal type, but the option limits it to printing and no
    // code is attached.
    EXPECT_EQ(g.lm->reqs[1].args.msgXcp_, &x);
    EXPECT_EQ(g.lm->reqs[1].args.logapiOpOption_, Opt::ePrintXcpOnly);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(g.lm->reqs[1].args.errCode_));
    // Default text, used because the call gave no message of its own.
    EXPECT_EQ(g.lm->reqs[2].args.msg_, "Caught system exception");
    EXPECT_EQ(g.lm->reqs[2].args.sysOpXcp_, &x);

    logapi::SetXErrorEC(std::int64_t{20001}, "e");
    ASSERT_EQ(g.lm->reqs.size(), 4u);
    EXPECT_EQ(g.lm->reqs[3].lt, LT::XERR);
    EXPECT_EQ(g.lm->reqs[3].args.logapiOpOption_, Opt::eSetErrorOnly);
    // A plain number is sent as the integer alternative and is not turned into an enum member.
    EXPECT_EQ(std::get<std::int64_t>(g.lm->reqs[3].args.errCode_), 20001);

    EXPECT_TRUE(logapi::IsReleaseModeEnabled());
    EXPECT_TRUE(logapi::ClearCurrentXTaskError());
    logapi::PrintSummary();
    // 1 and not 100: PrintSummary() without an argument is passed on as an ordinary call, not a
    // life cycle one.
    EXPECT_EQ(g.lm->summaries, 1);
}

TEST(LogApi, UnhandledWrappedExceptions) {
    const std::runtime_error plain("plain");
    const TavBaseException wrapped(AnyXcp(std::make_exception_ptr(std::runtime_error("inner"))));
    {
        // Without a log manager: printed, no code.
        vlogapi::ReportCapture cap;
        // Without a manager the exception is printed but its code is not reported.
        logapi::LogUnhandledTavBaseXcpEC(EC, &wrapped);
        EXPECT_EQ(cap.Count("PrintException"), 1u);
        EXPECT_EQ(cap.Count("LogOEC"), 0u);
    }
    LmGuard g;
    vlogapi::ReportCapture cap;
    // A plain exception is not the wrapper type this call expects. It is printed by vanilla
    // logging with VFE_00436 and sends nothing to the installed manager.
    logapi::LogUnhandledTavBaseXcpEC(EC, &plain);
    EXPECT_TRUE(g.lm->reqs.empty());
    EXPECT_EQ(cap.Count("PrintException"), 1u);
    EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00436));
    logapi::LogUnhandledTavBaseXcpEC(EC, &wrapped);
    ASSERT_EQ(g.lm->reqs.size(), 1u);
    EXPECT_EQ(g.lm->reqs[0].lt, LT::FTL_SOX);
    // The wrapper itself is handed over, not the inner exception, and the message is left empty.
    EXPECT_EQ(g.lm->reqs[0].args.unhTavBaseXcp_, &wrapped);
    EXPECT_FALSE(g.lm->reqs[0].args.msg_.has_value());
}

// The vanilla text joins message, exception text and traceback with newlines and leaves out the
// absent parts. "write" with "disk full" gives two lines, for example.
TEST(LogApi, VanillaSysExceptionMessage) {
    const std::runtime_error x("disk full");
    vlogapi::ReportCapture cap;
    logapi::LogSysExceptionEC(EC, std::nullopt, &x, "tb");
    logapi::LogSysExceptionEC(EC, "write", &x, std::nullopt);
    logapi::LogSysExceptionEC(EC, std::nullopt, nullptr, "tb");
    const auto recs = cap.Records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].msg, "sysOpXcp: disk full\ntraceback: tb");
    EXPECT_EQ(recs[1].msg, "write\nsysOpXcp: disk full");
    // Without an exception there is no text at all; the traceback "tb" alone does not produce one.
    EXPECT_FALSE(recs[2].msg.has_value());
    // Without a log manager the current-error queries give their defaults.
    EXPECT_EQ(logapi::GetCurrentXTaskError(), nullptr);
    EXPECT_EQ(logapi::GetCurrentXTaskErrorEntry(3), nullptr);
    EXPECT_FALSE(logapi::ClearCurrentXTaskError());
    // Nothing is created without a manager, so callers have to expect a null result.
    EXPECT_EQ(logapi::CreateLogFatalEC(true, EC), nullptr);
}

}  // namespace
}  // namespace trte
