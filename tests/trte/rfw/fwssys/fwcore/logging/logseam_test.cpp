/*
 * Checks that reports made through logapi, rlogapi and vlogapi end up as records in a
 * vlogapi::ReportCapture while one is alive. A test opens the capture, makes its calls and then
 * reads the records by index, in call order, so the number of records is asserted first. The last
 * test opens no capture and looks at what logapi returns when no log manager is there.
 */
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/rlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

TEST(LogSeam, ReportsReachTheCapture) {
    vlogapi::ReportCapture cap;
    logapi::LogBadUseEC(EFwErrorCode::FE_00101, "bad use");
    logapi::LogWarning("careful");
    rlogapi::LogOEC(true, EFwErrorCode::FE_00424);
    vlogapi::XLogErrorEC(std::int64_t{1234});

    const auto recs = cap.Records();
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].func, "LogBadUseEC");
    EXPECT_TRUE(recs[0].bFatal);
    EXPECT_EQ(recs[0].errCode, EFwErrorCode::FE_00101);
    EXPECT_EQ(recs[0].msg, "bad use");
    EXPECT_EQ(recs[1].func, "LogWarning");
    EXPECT_FALSE(recs[1].errCode.has_value());
    EXPECT_EQ(recs[2].func, "LogOEC");
    EXPECT_FALSE(recs[2].msg.has_value());
    EXPECT_EQ(recs[3].intCode, 1234);
    EXPECT_TRUE(cap.Has(EFwErrorCode::FE_00424));
    EXPECT_EQ(cap.Count("LogOEC"), 1u);
}

// Only the innermost live capture gets a report. FE_00102 goes to inner alone, and once inner is
// destroyed FE_00103 goes to outer, which therefore counts 1 and not 2.
TEST(LogSeam, NestedCapturesRecordInnermostOnly) {
    vlogapi::ReportCapture outer;
    {
        vlogapi::ReportCapture inner;
        logapi::LogErrorEC(EFwErrorCode::FE_00102);
        EXPECT_EQ(inner.Count(), 1u);
    }
    logapi::LogErrorEC(EFwErrorCode::FE_00103);
    EXPECT_EQ(outer.Count(), 1u);
    EXPECT_TRUE(outer.Has(EFwErrorCode::FE_00103));
}

TEST(LogSeam, SysExceptionMessageOnVanillaRoute) {
    vlogapi::ReportCapture cap;
    const std::runtime_error x("disk full");
    logapi::LogSysExceptionEC(EFwErrorCode::FE_00011, std::nullopt, &x, std::string("tb"));
    logapi::LogSysExceptionEC(EFwErrorCode::FE_00011, "write", &x, std::nullopt);
    // Without an exception the traceback alone makes no message, so the third record has none.
    logapi::LogSysExceptionEC(EFwErrorCode::FE_00011, std::nullopt, nullptr, std::string("tb"));
    const auto recs = cap.Records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].msg, "sysOpXcp: disk full\ntraceback: tb");
    EXPECT_EQ(recs[1].msg, "write\nsysOpXcp: disk full");
    EXPECT_FALSE(recs[2].msg.has_value());
}

TEST(LogSeam, PrintExceptionShowsClassName) {
    vlogapi::ReportCapture cap;
    const std::invalid_argument x("nope");
    logapi::PrintException(&x);
    // A null exception leaves no record, hence one record for two calls.
    logapi::PrintException(nullptr);
    const auto recs = cap.Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].msg, "invalid_argument: nope");
}

TEST(LogSeam, ConcurrentReportsAreAllRecorded) {
    vlogapi::ReportCapture cap;
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) {
        ts.emplace_back([] {
            for (int k = 0; k < 100; ++k) logapi::LogInfo("x");
        });
    }
    // Joining first makes sure that the 4 times 100 reports are done before the count of 400 is
    // read.
    for (auto& t : ts) t.join();
    EXPECT_EQ(cap.Count(), 400u);
}

TEST(LogSeam, CurrentErrorDefaultsWithoutLogManager) {
    EXPECT_FALSE(logapi::GetCurrentXTaskError());
    EXPECT_FALSE(logapi::GetCurrentXTaskErrorEntry(7));
    EXPECT_FALSE(logapi::ClearCurrentXTaskError());
    EXPECT_FALSE(logapi::CreateLogFatalEC(true, EFwErrorCode::FE_00001));
}

}  // namespace
}  // namespace trte
