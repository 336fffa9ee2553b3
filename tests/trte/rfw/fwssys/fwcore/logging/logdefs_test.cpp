/*
 * Exercises the logging definitions: the log level, log type, error impact and operation option
 * enums, the shared configuration, the unique ID counter, and helpers for time stamps, tracebacks,
 * error codes and thread names. The enum and classification cases mostly walk tables of rows, with
 * SCOPED_TRACE naming the row that failed. Configuration, counter and thread name provider are
 * state shared by the whole process, so a case that changes one of them has to reset it or leave a
 * value that later cases can live with. The threaded cases count bad observations in atomics or
 * collect results per thread, and assert after joining.
 */
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"

namespace trte {
namespace {

TEST(ELogLevelTest, CompactNamesEnclosingAndDecode) {
    // Indexed by the numeric value of the level, so the order must follow the enum from eFatal = 0
    // to eTrace = 6. The index is unchecked: a new level needs its name added here at the matching
    // position.
    const char* names[] = {"Fatal", "Error", "Warning", "KPI", "Info", "Debug", "Trace"};
    for (ELogLevel l : fwenum::Values<ELogLevel>()) {
        SCOPED_TRACE(toInt(l));
        EXPECT_EQ(compactName(l), names[toInt(l)]);
        EXPECT_TRUE(IsEnclosing(l, l));
        // The two ends of the order: eTrace encloses whatever level is passed, while eFatal
        // encloses nothing but itself.
        EXPECT_TRUE(IsEnclosing(ELogLevel::eTrace, l));
        EXPECT_EQ(IsEnclosing(ELogLevel::eFatal, l), l == ELogLevel::eFatal);
        EXPECT_EQ(fwenum::FromValue<ELogLevel>(toInt(l)), l);
    }
    EXPECT_TRUE(IsEnclosing(ELogLevel::eWarning, ELogLevel::eError));
    EXPECT_FALSE(IsEnclosing(ELogLevel::eError, ELogLevel::eWarning));

    struct Row {
        const char* txt;
        std::optional<ELogLevel> lvl;
    };
    // Upper, lower and mixed case decode alike, but the whole name must match. The enumerator
    // spelling "eError", a leading blank, an empty text and the prefix "err" give no level.
    const Row rows[] = {{"ERROR", ELogLevel::eError}, {"error", ELogLevel::eError}, {"Error", ELogLevel::eError},
                        {"kpi", ELogLevel::eKPI},     {"trace", ELogLevel::eTrace}, {"eError", std::nullopt},
                        {" error", std::nullopt},     {"", std::nullopt},           {"err", std::nullopt}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.txt);
        EXPECT_EQ(DecodeLogLevel(r.txt), r.lvl);
    }
}

TEST(ELogTypeTest, TableOfValuesPredicatesGroupsAndRecordTypes) {
    // One bit per predicate, so a row lists just the predicates that hold and the loop checks the
    // cleared bits too. WNG_URGENT has 8 | 16 | 32 = 56: isWarning, isUrgentWarning and isNonError
    // must be true and the other five false.
    enum P : unsigned { API = 1, FREE_ = 2, KPI_ = 4, WNG_ = 8, URG = 16, NERR = 32, ERR_ = 64, FTL_ = 128 };
    struct Row {
        ELogType t;
        int v;
        int abs;
        const char* cname;
        ELogType grp;
        ELRType lr;
        unsigned preds;
    };
    // Rows stand in the definition order of the enum, because the loop compares by position. A
    // negative value marks the API twin of a positive one: XERR_NSY is -61, has the absolute value
    // 61 and shares the name and group of ERR_NSY. The urgent warnings use the plain name "WNG",
    // whereas ERR_NSY and the FTL variants keep names of their own.
    const Row rows[] = {
        {ELogType::FREE, 0, 0, "FREE", ELogType::FREE, ELRType::LR_FREE, FREE_ | NERR},
        {ELogType::TRC, 10, 10, "TRC", ELogType::TRC, ELRType::LR_TRC, NERR},
        {ELogType::DBG, 20, 20, "DBG", ELogType::DBG, ELRType::LR_DBG, NERR},
        {ELogType::INF, 30, 30, "INF", ELogType::INF, ELRType::LR_INF, NERR},
        {ELogType::KPI, 40, 40, "KPI", ELogType::KPI, ELRType::LR_KPI, KPI_ | NERR},
        {ELogType::WNG, 50, 50, "WNG", ELogType::WNG, ELRType::LR_WNG, WNG_ | NERR},
        {ELogType::WNG_URGENT, 51, 51, "WNG", ELogType::WNG, ELRType::LR_WNG, WNG_ | URG | NERR},
        {ELogType::ERR, 60, 60, "ERR", ELogType::ERR, ELRType::LR_ERR, ERR_},
        {ELogType::ERR_NSY, 61, 61, "ERR_NSY", ELogType::ERR, ELRType::LR_ERR, ERR_},
        {ELogType::FTL, 70, 70, "FTL", ELogType::FTL, ELRType::LR_FTL, ERR_ | FTL_},
        {ELogType::FTL_BU, 71, 71, "FTL_BU", ELogType::FTL, ELRType::LR_FTL, ERR_ | FTL_},
        {ELogType::FTL_IE, 72, 72, "FTL_IE", ELogType::FTL, ELRType::LR_FTL, ERR_ | FTL_},
        {ELogType::FTL_NIY, 73, 73, "FTL_NIY", ELogType::FTL, ELRType::LR_FTL, ERR_ | FTL_},
        {ELogType::FTL_SOE, 74, 74, "FTL_SOE", ELogType::FTL, ELRType::LR_FTL, ERR_ | FTL_},
        {ELogType::FTL_SOX, 75, 75, "FTL_SOX", ELogType::FTL, ELRType::LR_FTL, ERR_ | FTL_},
        {ELogType::FTL_NERR, 76, 76, "FTL_NERR", ELogType::FTL, ELRType::LR_FTL, ERR_ | FTL_},
        {ELogType::XTRC, -10, 10, "TRC", ELogType::TRC, ELRType::LR_TRC, API | NERR},
        {ELogType::XDBG, -20, 20, "DBG", ELogType::DBG, ELRType::LR_DBG, API | NERR},
        {ELogType::XINF, -30, 30, "INF", ELogType::INF, ELRType::LR_INF, API | NERR},
        {ELogType::XKPI, -40, 40, "KPI", ELogType::KPI, ELRType::LR_KPI, API | KPI_ | NERR},
        {ELogType::XWNG, -50, 50, "WNG", ELogType::WNG, ELRType::LR_WNG, API | WNG_ | NERR},
        {ELogType::XWNG_URGENT, -51, 51, "WNG", ELogType::WNG, ELRType::LR_WNG, API | WNG_ | URG | NERR},
        {ELogType::XERR, -60, 60, "ERR", ELogType::ERR, ELRType::LR_ERR, API | ERR_},
        {ELogType::XERR_NSY, -61, 61, "ERR_NSY", ELogType::ERR, ELRType::LR_ERR, API | ERR_},
        {ELogType::XFTL, -70, 70, "FTL", ELogType::FTL, ELRType::LR_FTL, API | ERR_ | FTL_},
        {ELogType::XFTL_SOX, -75, 75, "FTL_SOX", ELogType::FTL, ELRType::LR_FTL, API | ERR_ | FTL_},
    };
    // Must stop the test on a mismatch, since the loop indexes the enum's value list with the row
    // number. A log type added to the enum fails here until it gets a row.
    ASSERT_EQ(std::size(rows), fwenum::Values<ELogType>().size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(std::string(*fwenum::Name(r.t)));
        EXPECT_EQ(fwenum::Values<ELogType>()[i], r.t);  // definition order
        EXPECT_EQ(toInt(r.t), r.v);
        EXPECT_EQ(absValue(r.t), r.abs);
        EXPECT_EQ(compactName(r.t), r.cname);
        EXPECT_EQ(LogUtil::GetLogTypeGroup(r.t), r.grp);
        EXPECT_EQ(toLRLogType(r.t), r.lr);
        EXPECT_EQ(isFwApiLogType(r.t), (r.preds & API) != 0);
        EXPECT_EQ(isFree(r.t), (r.preds & FREE_) != 0);
        EXPECT_EQ(isKPI(r.t), (r.preds & KPI_) != 0);
        EXPECT_EQ(isWarning(r.t), (r.preds & WNG_) != 0);
        EXPECT_EQ(isUrgentWarning(r.t), (r.preds & URG) != 0);
        EXPECT_EQ(isNonError(r.t), (r.preds & NERR) != 0);
        EXPECT_EQ(isError(r.t), (r.preds & ERR_) != 0);
        EXPECT_EQ(isFatal(r.t), (r.preds & FTL_) != 0);
        EXPECT_EQ(fwenum::FromValue<ELogType>(r.v), r.t);
    }
    // Not every positive type has an API twin: 76 (FTL_NERR) and 71 (FTL_BU) are members, -76 and
    // -71 are not.
    EXPECT_FALSE(fwenum::FromValue<ELogType>(-76));
    EXPECT_FALSE(fwenum::IsMember<ELogType>(-71));
    // A missing type passes through as a missing group.
    EXPECT_EQ(LogUtil::GetLogTypeGroup(std::nullopt), std::nullopt);
}

TEST(LogUtilTest, EnabledLogTypeGroupByLevel) {
    // Group enabled at level: a level lets through its own group and every more severe one.
    struct Row {
        ELogType t;
        ELogLevel l;
        std::optional<ELogType> res;
    };
    // The result is the group, not the type passed in: FTL_SOX gives FTL and XERR gives ERR, while
    // nullopt means the level suppresses the type. FREE has the value 0 but is not treated as most
    // severe: it is off at eFatal and eWarning and on from eKPI.
    const Row rows[] = {
        {ELogType::INF, ELogLevel::eWarning, std::nullopt},
        {ELogType::INF, ELogLevel::eInfo, ELogType::INF},
        {ELogType::FTL_SOX, ELogLevel::eFatal, ELogType::FTL},
        {ELogType::XERR, ELogLevel::eTrace, ELogType::ERR},
        {ELogType::FREE, ELogLevel::eWarning, std::nullopt},
        {ELogType::FREE, ELogLevel::eKPI, ELogType::FREE},
        {ELogType::FREE, ELogLevel::eFatal, std::nullopt},
        {ELogType::XKPI, ELogLevel::eKPI, ELogType::KPI},
        {ELogType::KPI, ELogLevel::eWarning, std::nullopt},
        {ELogType::WNG_URGENT, ELogLevel::eWarning, ELogType::WNG},
        {ELogType::ERR, ELogLevel::eFatal, std::nullopt},
        {ELogType::TRC, ELogLevel::eDebug, std::nullopt},
        {ELogType::DBG, ELogLevel::eDebug, ELogType::DBG},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(*fwenum::Name(r.t)) + "@" + std::string(*fwenum::Name(r.l)));
        EXPECT_EQ(LogUtil::GetEnabledLogTypeGroup(r.t, r.l), r.res);
    }
}

TEST(EErrorImpactTest, NamesAndImpactBoundary) {
    // compactName drops the leading "e" of the enumerator.
    EXPECT_EQ(compactName(EErrorImpact::eNIByFrcLinkageDueAbortCmd), "NIByFrcLinkageDueAbortCmd");
    EXPECT_EQ(compactName(EErrorImpact::eNoImpact), "NoImpact");
    EXPECT_FALSE(isImpact(EErrorImpact::eNIByFrcLinkageDueAbortCmd));
    EXPECT_TRUE(isImpact(EErrorImpact::eByUserError));
    EXPECT_TRUE(isImpact(EErrorImpact::eByAbortCmd));
    // Walks the eleven values 3824 to 3834 and counts those that are a real impact. Just three may
    // count, so a new enumerator placed on the wrong side of the boundary shows up in the sum.
    int impacts = 0;
    for (int v = 3824; v <= 3834; ++v) {
        const auto e = fwenum::FromValue<EErrorImpact>(v);
        // The optional is dereferenced on the next line, so a gap in the value range has to end
        // the test here.
        ASSERT_TRUE(e);
        impacts += isImpact(*e) ? 1 : 0;
        EXPECT_EQ(isFrcLinkage(*e), v == 3830 || v == 3831);
    }
    EXPECT_EQ(impacts, 3);
    EXPECT_FALSE(fwenum::FromValue<EErrorImpact>(3823));
}

TEST(ELogapiOperationOptionTest, CreateOnlyIsStrictlyAboveSetErrorOnly) {
    EXPECT_FALSE(isCreateLogOnly(ELogapiOperationOption::eDontCare));
    EXPECT_FALSE(isCreateLogOnly(ELogapiOperationOption::eStrictEcMatch));
    // The boundary itself: eSetErrorOnly is still excluded, and the two options checked next are
    // the ones above it.
    EXPECT_FALSE(isCreateLogOnly(ELogapiOperationOption::eSetErrorOnly));
    EXPECT_TRUE(isCreateLogOnly(ELogapiOperationOption::eCreateLogOnly));
    EXPECT_TRUE(isCreateLogOnly(ELogapiOperationOption::eCreateLogOnlyByAbortCmd));
    EXPECT_EQ(compactName(ELogapiOperationOption::ePrintXcpOnly), "PrintXcpOnly");
    EXPECT_EQ(fwenum::FromValue<ELogapiOperationOption>(6906), ELogapiOperationOption::eCreateLogOnlyByAbortCmd);
    EXPECT_FALSE(fwenum::FromValue<ELogapiOperationOption>(6907));
}

TEST(LogConfigTest, DefaultsSnapshotsAndInjection) {
    // Built without arguments, a LogConfig is a snapshot of the current configuration. The
    // expectations below therefore need that configuration to be at its defaults when the case
    // starts.
    LogConfig first;
    EXPECT_EQ(first.isReleaseModeEnabled(), true);
    EXPECT_EQ(first.isVSystemExistEnabled(), false);
    EXPECT_EQ(first.logLevel(), ELogLevel::eError);
    EXPECT_EQ(first.userLogLevel(), ELogLevel::eInfo);
    EXPECT_TRUE(first.isDieModeEnabled());
    EXPECT_TRUE(first.isExceptionModeEnabled());
    EXPECT_EQ(first.ToString(), "");

    // Constructing with values also writes them to the current configuration, which is how the
    // next object sees eDebug. Fields that are not given keep their current value, so the user
    // level stays eInfo.
    LogConfig dbg({.eLogLevel_ = ELogLevel::eDebug});
    LogConfig later;
    EXPECT_EQ(later.logLevel(), ELogLevel::eDebug);
    EXPECT_EQ(later.userLogLevel(), ELogLevel::eInfo);
    EXPECT_EQ(first.logLevel(), ELogLevel::eError);  // older snapshot keeps its values

    // Writes add up: release mode goes off here while the level stays at the eDebug written
    // before, as the check after the first injection relies on.
    LogConfig rm({.bRelMode_ = false});
    EXPECT_EQ(LogConfig().isVSystemExistEnabled(), false);  // not derived from release mode
    EXPECT_EQ(LogConfig().isReleaseModeEnabled(), false);

    // Without release mode the injection changes nothing.
    LogConfig::_DepInjection(EDepInjCmd::eInject, {.eLogLevel_ = ELogLevel::eTrace});
    EXPECT_EQ(LogConfig().logLevel(), ELogLevel::eDebug);
    // The current release mode is still false at this point, yet this injection takes effect. It
    // differs from the one above in passing bRelMode_ = true itself.
    LogConfig::_DepInjection(EDepInjCmd::eReInject, {.bRelMode_ = true,
                                                     .eLogLevel_ = ELogLevel::eWarning,
                                                     .eUserLogLevel_ = ELogLevel::eTrace,
                                                     .bVSEMode_ = false});
    LogConfig inj;
    EXPECT_EQ(inj.isReleaseModeEnabled(), true);
    EXPECT_EQ(inj.logLevel(), ELogLevel::eWarning);
    EXPECT_EQ(inj.userLogLevel(), ELogLevel::eTrace);

    // Empties this one snapshot: its level is gone afterwards, while die mode still reads as true.
    inj.CleanUp();
    EXPECT_FALSE(inj.isReleaseModeEnabled());
    EXPECT_FALSE(inj.logLevel());
    EXPECT_TRUE(inj.isDieModeEnabled());
    EXPECT_EQ(LogConfig().logLevel(), ELogLevel::eWarning);  // current configuration untouched

    // Called on an old snapshot, but what it resets is the shared configuration, as the fresh
    // object below shows. It also keeps the injected values from reaching later cases.
    later._RestoreDefault();
    LogConfig def;
    EXPECT_EQ(def.logLevel(), ELogLevel::eError);
    EXPECT_EQ(def.userLogLevel(), ELogLevel::eInfo);
    EXPECT_EQ(def.isReleaseModeEnabled(), true);
}

TEST(LogConfigTest, ConcurrentFirstUseNeverYieldsAnEmptyConfiguration) {
    std::vector<std::thread> ths;
    // Counted in an atomic and checked once after the joins, so the threads themselves make no
    // assertions.
    std::atomic<int> empty{0};
    for (int i = 0; i < 8; ++i) {
        ths.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                LogConfig c;
                if (!c.logLevel() || !c.isReleaseModeEnabled()) {
                    ++empty;
                }
                if (k % 50 == 0) {
                    // Runs for k = 0, 50, 100 and 150, so 8 threads make 32 writes among 1600
                    // reads. The value written equals the default user level, which leaves the
                    // configuration unchanged for later cases.
                    LogConfig w({.eUserLogLevel_ = ELogLevel::eInfo});
                }
            }
        });
    }
    for (auto& t : ths) t.join();
    EXPECT_EQ(empty.load(), 0);
}

// Readers take the configuration without a lock: each snapshot holds the four
// values of one write, never a mix of two writes.
TEST(LogConfigTest, SnapshotsAreNeverAMixOfTwoWrites) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [] {
        // The two sets differ in all four fields. A snapshot with even one field from the other
        // write thus equals neither a nor b; with equal fields some mixes would go unnoticed.
        const LogConfig::Values a{.bRelMode_ = true,
                                  .eLogLevel_ = ELogLevel::eError,
                                  .eUserLogLevel_ = ELogLevel::eInfo,
                                  .bVSEMode_ = false};
        const LogConfig::Values b{.bRelMode_ = false,
                                  .eLogLevel_ = ELogLevel::eTrace,
                                  .eUserLogLevel_ = ELogLevel::eDebug,
                                  .bVSEMode_ = true};
        auto isOf = [](const LogConfig& c_, const LogConfig::Values& v_) {
            return c_.isReleaseModeEnabled() == v_.bRelMode_ && c_.logLevel() == v_.eLogLevel_ &&
                   c_.userLogLevel() == v_.eUserLogLevel_ && c_.isVSystemExistEnabled() == v_.bVSEMode_;
        };
        // Puts the configuration into state a before a reader starts. Otherwise values left by an
        // earlier case could be counted as a mix.
        LogConfig first(a);
        std::atomic<bool> bStop{false};
        std::atomic<int> mixed{0};
        std::vector<std::thread> ths;
        for (int i = 0; i < 2; ++i) {
            ths.emplace_back([&, i] {
                // The writers run out of step: for the same k one writes a and the other b, which
                // makes overlapping writes of different sets likely.
                for (int k = 0; k < 20000; ++k) LogConfig w((k + i) % 2 == 0 ? a : b);
            });
        }
        for (int i = 0; i < 4; ++i) {
            ths.emplace_back([&] {
                while (!bStop.load()) {
                    const LogConfig c;
                    if (!isOf(c, a) && !isOf(c, b)) ++mixed;
                }
            });
        }
        // The writers sit at index 0 and 1 and are joined first, then the flag is raised, then the
        // readers are joined. Joining a reader before the store would wait forever, as its loop
        // ends on bStop alone.
        ths[0].join();
        ths[1].join();
        bStop.store(true);
        for (std::size_t i = 2; i < ths.size(); ++i) ths[i].join();
        EXPECT_EQ(mixed.load(), 0);
        // Which set remains depends on the writer that finishes last: at k = 19999 one writes b
        // and the other a. The reset gives later cases a known start.
        first._RestoreDefault();
    });
}

TEST(LogUniqueIDTest, CountsFromOneAfterResetAndStaysUniqueAcrossThreads) {
    // The counter is shared by the process and may have been used before, so it is reset first.
    // Both eDontCare and eFinalize restart it, and the next ID is 1.
    LogUniqueID::_DepInjection(EDepInjCmd::eDontCare);
    EXPECT_EQ(LogUniqueID::_GetNextUniqueID(), 1);
    EXPECT_EQ(LogUniqueID::_GetNextUniqueID(), 2);
    LogUniqueID::_DepInjection(EDepInjCmd::eFinalize);
    EXPECT_EQ(LogUniqueID::_GetNextUniqueID(), 1);

    // Sized before the threads start, so the references they hold stay valid. Each thread appends
    // to its own vector and needs no lock.
    std::vector<std::vector<std::int64_t>> got(4);
    std::vector<std::thread> ths;
    for (auto& g : got) {
        ths.emplace_back([&g] {
            for (int k = 0; k < 500; ++k) g.push_back(LogUniqueID::_GetNextUniqueID());
        });
    }
    for (auto& t : ths) t.join();
    std::set<std::int64_t> all;
    for (auto& g : got) all.insert(g.begin(), g.end());
    // 4 threads with 500 draws give 2000 IDs, and ID 1 was already drawn above. 2000 distinct
    // values with smallest 2 and largest 2001 mean no ID was repeated or skipped.
    EXPECT_EQ(all.size(), 2000u);
    EXPECT_EQ(*all.begin(), 2);
    EXPECT_EQ(*all.rbegin(), 2001);
}

TEST(LogUtilTest, TimestampTracebackAndRaise) {
    EXPECT_EQ(LogUtil::GetInvalidUniqueID(), -1);
    std::tm tmv{};
    // std::tm counts years from 1900 and months from 0, so this is 5 March 2024.
    tmv.tm_year = 124;
    tmv.tm_mon = 2;
    tmv.tm_mday = 5;
    tmv.tm_hour = 13;
    tmv.tm_min = 2;
    tmv.tm_sec = 3;
    // A negative value lets mktime work out daylight saving itself. It reads the fields as local
    // time, so the expected text holds in whatever time zone the test runs.
    tmv.tm_isdst = -1;
    const auto base = std::chrono::system_clock::from_time_t(std::mktime(&tmv));
    // Milliseconds are cut, not rounded: 999999 microseconds give .999, where rounding would carry
    // over to 13:02:04.000.
    EXPECT_EQ(LogUtil::GetLogTimestamp(base + std::chrono::microseconds(999999)), "13:02:03.999");
    tmv.tm_hour = 7;
    tmv.tm_min = 0;
    tmv.tm_sec = 0;
    // mktime writes the value it determined back into the structure, so the field is set to
    // unknown again before the second call.
    tmv.tm_isdst = -1;
    EXPECT_EQ(LogUtil::GetLogTimestamp(std::chrono::system_clock::from_time_t(std::mktime(&tmv))), "07:00:00.000");
    EXPECT_EQ(LogUtil::GetLogTimestamp().size(), 12u);

    // Outside a catch block there is no exception being handled and hence no traceback.
    EXPECT_FALSE(LogUtil::_GetFormattedTraceback());
    try {
        throw std::runtime_error("boom\nsecond");
    } catch (...) {
        const auto tb = LogUtil::_GetFormattedTraceback();
        ASSERT_TRUE(tb);
        // Type name, a colon and the text, with a tab put before each line. The newline inside the
        // message therefore becomes "\n\t", and the closing newline is followed by a tab as well.
        EXPECT_EQ(*tb, "\tstd::runtime_error: boom\n\tsecond\n\t");
    }
    // A null pointer means nothing to raise. std::rethrow_exception requires a non-null one, so
    // the helper has to tell the two apart.
    EXPECT_NO_THROW(LogUtil::_RaiseException(nullptr));
    EXPECT_THROW(LogUtil::_RaiseException(std::make_exception_ptr(std::out_of_range("x"))), std::out_of_range);
}

// A catch-all in a thread being cancelled may show the traceback and rethrow:
// the cancellation goes on and the thread ends cancelled.
void* CancelledWhileFormatting(void* seen_) {
    try {
        for (;;) {
            // The cancellation point inside the try block. Cancellation is deferred by default, so
            // a request sent before the thread gets here stays pending until this call.
            pthread_testcancel();
            sched_yield();
        }
    } catch (...) {
        *static_cast<bool*>(seen_) = !LogUtil::_GetFormattedTraceback().has_value();
        // Must stay: with glibc a cancellation unwinds like an exception that catch (...) can see,
        // and a handler that swallows it makes the runtime abort the process.
        throw;
    }
    return nullptr;
}

TEST(LogUtilTest, TracebackOfOtherExceptionsAndOfCancellation) {
    try {
        throw 42;
    } catch (...) {
        // An exception not derived from std::exception has no text to show, so just its type name
        // appears before the colon.
        EXPECT_EQ(LogUtil::_GetFormattedTraceback(), "\tint: \n\t");
    }
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [] {
        // Written by the thread and read after pthread_join, which orders the two accesses. The
        // variable has to outlive the thread.
        bool bNoTraceback = false;
        pthread_t th{};
        ASSERT_EQ(pthread_create(&th, nullptr, &CancelledWhileFormatting, &bNoTraceback), 0);
        ASSERT_EQ(pthread_cancel(th), 0);
        void* res = nullptr;
        ASSERT_EQ(pthread_join(th, &res), 0);
        // Tells a cancelled thread from one that returned normally, which would yield a null
        // result.
        EXPECT_EQ(res, PTHREAD_CANCELED);
        EXPECT_TRUE(bNoTraceback);
    });
}

TEST(LogErrorCodeTest, Classification) {
    constexpr std::int64_t anon = LogErrorCode::_GetAnonymousErrorCode();
    static_assert(anon == INT64_MIN);
    struct Row {
        std::optional<std::int64_t> c;
        bool invalid, fw, api, anonymous;
    };
    // The sign decides: negative codes belong to the framework, positive ones to the API, and zero
    // or no code is invalid. The anonymous code is INT64_MIN and so counts as a framework code as
    // well.
    const Row rows[] = {
        {0, true, false, false, false},
        {-1, false, true, false, false},
        {1, false, false, true, false},
        {anon, false, true, false, true},
        {std::nullopt, true, false, false, false},
        {-10001, false, true, false, false},
        {INT64_MAX, false, false, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.c ? std::to_string(*r.c) : "none");
        EXPECT_EQ(LogErrorCode::_IsInvalidErrorCode(r.c), r.invalid);
        EXPECT_EQ(LogErrorCode::_IsValidFwErrorCode(r.c), r.fw);
        EXPECT_EQ(LogErrorCode::_IsValidApiErrorCode(r.c), r.api);
        EXPECT_EQ(LogErrorCode::_IsAnonymousErrorCode(r.c), r.anonymous);
    }
}

TEST(CurThreadNameTest, ProviderCanBeInstalledAndRemoved) {
    SetCurThreadNameProvider([] { return std::string("T-42"); });
    EXPECT_EQ(GetCurThreadName(), "T-42");
    // Passing nullptr removes the provider. Without this, later cases in the process would still
    // see "T-42".
    SetCurThreadNameProvider(nullptr);
    EXPECT_NE(GetCurThreadName(), "T-42");
}

}  // namespace
}  // namespace trte
