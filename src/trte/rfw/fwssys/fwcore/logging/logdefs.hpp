#pragma once

// Logging vocabulary: log levels, log types, error impacts, request options,
// and the formatting helpers of log lines. Any thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "trte/rfw/fwssys/fwcore/logrd/logrec.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

// ---------------------------------------------------------------------------
// Log levels: a lower value is more severe.
enum class ELogLevel : int {
    eFatal = 0,
    eError = 1,
    eWarning = 2,
    eKPI = 3,
    eInfo = 4,
    eDebug = 5,
    eTrace = 6,
};

template <>
struct FwEnumTraits<ELogLevel> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ELogLevel, eFatal),   TRTE_FWENUM_MEMBER(ELogLevel, eError),
        TRTE_FWENUM_MEMBER(ELogLevel, eWarning), TRTE_FWENUM_MEMBER(ELogLevel, eKPI),
        TRTE_FWENUM_MEMBER(ELogLevel, eInfo),    TRTE_FWENUM_MEMBER(ELogLevel, eDebug),
        TRTE_FWENUM_MEMBER(ELogLevel, eTrace)};
};
static_assert(fwenum::HasUniqueValues<ELogLevel>());

constexpr int toInt(ELogLevel l_) { return static_cast<int>(l_); }
// Display name: the level's text, or the name without its first letter.
std::string compactName(ELogLevel l_);
// Whether the configured level lvl_ admits the level other_.
constexpr bool IsEnclosing(ELogLevel lvl_, ELogLevel other_) { return toInt(other_) <= toInt(lvl_); }
// The level whose compact name equals code_ regardless of case, or none.
std::optional<ELogLevel> DecodeLogLevel(std::string_view code_);

// ---------------------------------------------------------------------------
// Log types: framework types are non-negative, their API mirrors negative.
#define TRTE_LOGTYPES(X)                                                                                          \
    X(FREE, 0)                                                                                                    \
    X(TRC, 10) X(DBG, 20) X(INF, 30) X(KPI, 40) X(WNG, 50) X(WNG_URGENT, 51) X(ERR, 60) X(ERR_NSY, 61) X(FTL, 70) \
        X(FTL_BU, 71) X(FTL_IE, 72) X(FTL_NIY, 73) X(FTL_SOE, 74) X(FTL_SOX, 75) X(FTL_NERR, 76) X(XTRC, -10)     \
            X(XDBG, -20) X(XINF, -30) X(XKPI, -40) X(XWNG, -50) X(XWNG_URGENT, -51) X(XERR, -60) X(XERR_NSY, -61) \
                X(XFTL, -70) X(XFTL_SOX, -75)

enum class ELogType : int {
#define TRTE_LT_ENUM(name, val) name = (val),
    TRTE_LOGTYPES(TRTE_LT_ENUM)
#undef TRTE_LT_ENUM
};

template <>
struct FwEnumTraits<ELogType> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
#define TRTE_LT_MEMBER(name, val) TRTE_FWENUM_MEMBER(ELogType, name),
        TRTE_LOGTYPES(TRTE_LT_MEMBER)
#undef TRTE_LT_MEMBER
    };
};
static_assert(fwenum::HasUniqueValues<ELogType>());

constexpr int toInt(ELogType t_) { return static_cast<int>(t_); }
// Absolute value of the type: the value of the framework type it mirrors.
constexpr int absValue(ELogType t_) { return toInt(t_) < 0 ? -toInt(t_) : toInt(t_); }

constexpr bool isFwApiLogType(ELogType t_) { return toInt(t_) < 0; }
constexpr bool isFree(ELogType t_) { return t_ == ELogType::FREE; }
constexpr bool isKPI(ELogType t_) { return absValue(t_) == toInt(ELogType::KPI); }
constexpr bool isWarning(ELogType t_) {
    return toInt(ELogType::KPI) < absValue(t_) && absValue(t_) < toInt(ELogType::ERR);
}
constexpr bool isUrgentWarning(ELogType t_) { return absValue(t_) == toInt(ELogType::WNG_URGENT); }
constexpr bool isNonError(ELogType t_) { return absValue(t_) < toInt(ELogType::ERR); }
constexpr bool isError(ELogType t_) { return absValue(t_) >= toInt(ELogType::ERR); }
constexpr bool isFatal(ELogType t_) { return absValue(t_) >= toInt(ELogType::FTL); }

// Display name: the text of the framework type mirrored, or the member's name.
std::string compactName(ELogType t_);
// Record type of a log record of this type (the value of its type group).
ELRType toLRLogType(ELogType t_);

// ---------------------------------------------------------------------------
// Error impact of an error log; impacts from eByUserError on count.
enum class EErrorImpact : int {
    eNoImpact = 0,
    eNIByProcessingFailure = 3824,
    eNIByLogTypePrecedence = 3825,
    eNIByExistingFatalError = 3826,
    eNIByExistingUserError = 3827,
    eNIByOwnerCondition = 3828,
    eNIBySharedCleanup = 3829,
    eNIByFrcLinkage = 3830,
    eNIByFrcLinkageDueAbortCmd = 3831,
    eByUserError = 3832,
    eByFatalError = 3833,
    eByAbortCmd = 3834,
};

constexpr int toInt(EErrorImpact e_) { return static_cast<int>(e_); }
// Whether the impact counts against the task.
constexpr bool isImpact(EErrorImpact e_) { return toInt(e_) >= toInt(EErrorImpact::eByUserError); }
// Whether the impact is one of the two failure-record linkages.
constexpr bool isFrcLinkage(EErrorImpact e_) {
    return e_ == EErrorImpact::eNIByFrcLinkage || e_ == EErrorImpact::eNIByFrcLinkageDueAbortCmd;
}

template <>
struct FwEnumTraits<EErrorImpact> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(EErrorImpact, eNoImpact),
                                            TRTE_FWENUM_MEMBER(EErrorImpact, eNIByProcessingFailure),
                                            TRTE_FWENUM_MEMBER(EErrorImpact, eNIByLogTypePrecedence),
                                            TRTE_FWENUM_MEMBER(EErrorImpact, eNIByExistingFatalError),
                                            TRTE_FWENUM_MEMBER(EErrorImpact, eNIByExistingUserError),
                                            TRTE_FWENUM_MEMBER(EErrorImpact, eNIByOwnerCondition),
                                            TRTE_FWENUM_MEMBER(EErrorImpact, eNIBySharedCleanup),
                                            TRTE_FWENUM_MEMBER(EErrorImpact, eNIByFrcLinkage),
                                            TRTE_FWENUM_MEMBER(EErrorImpact, eNIByFrcLinkageDueAbortCmd),
                                            TRTE_FWENUM_MEMBER(EErrorImpact, eByUserError),
                                            TRTE_FWENUM_MEMBER(EErrorImpact, eByFatalError),
                                            TRTE_FWENUM_MEMBER(EErrorImpact, eByAbortCmd)};
};
static_assert(fwenum::HasUniqueValues<EErrorImpact>());

// ---------------------------------------------------------------------------
// Option of one log request.
enum class ELogapiOperationOption : int {
    eDontCare = 0,
    ePrintXcpOnly = 6704,
    eStrictEcMatch = 6804,
    eSetErrorOnly = 6904,
    eCreateLogOnly = 6905,
    eCreateLogOnlyByAbortCmd = 6906,
};

constexpr int toInt(ELogapiOperationOption o_) { return static_cast<int>(o_); }
// Whether the option asks only for the creation of the log (value above eSetErrorOnly).
constexpr bool isCreateLogOnly(ELogapiOperationOption o_) {
    return toInt(o_) > toInt(ELogapiOperationOption::eSetErrorOnly);
}

template <>
struct FwEnumTraits<ELogapiOperationOption> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(ELogapiOperationOption, eDontCare),
                                            TRTE_FWENUM_MEMBER(ELogapiOperationOption, ePrintXcpOnly),
                                            TRTE_FWENUM_MEMBER(ELogapiOperationOption, eStrictEcMatch),
                                            TRTE_FWENUM_MEMBER(ELogapiOperationOption, eSetErrorOnly),
                                            TRTE_FWENUM_MEMBER(ELogapiOperationOption, eCreateLogOnly),
                                            TRTE_FWENUM_MEMBER(ELogapiOperationOption, eCreateLogOnlyByAbortCmd)};
};
static_assert(fwenum::HasUniqueValues<ELogapiOperationOption>());

// ---------------------------------------------------------------------------
// Process-wide log configuration. Every object is a snapshot of the current
// configuration at its creation; an object created with values writes them
// into the current configuration first.
// Values given to a LogConfig construction or injection; none keeps the current value.
struct LogConfigValues {
    std::optional<bool> bRelMode_ = std::nullopt;
    std::optional<ELogLevel> eLogLevel_ = std::nullopt;
    std::optional<ELogLevel> eUserLogLevel_ = std::nullopt;
    std::optional<bool> bVSEMode_ = std::nullopt;
};

class LogConfig {
public:
    using Values = LogConfigValues;

    LogConfig();
    explicit LogConfig(const Values& vals_);

    std::optional<bool> isReleaseModeEnabled() const { return bRM_; }
    bool isDieModeEnabled() const { return true; }
    bool isExceptionModeEnabled() const { return true; }
    std::optional<bool> isVSystemExistEnabled() const { return bVSEM_; }
    std::optional<ELogLevel> logLevel() const { return eLL_; }
    std::optional<ELogLevel> userLogLevel() const { return eULL_; }

    std::string ToString() const { return {}; }
    // Empties this snapshot; the current configuration is not touched.
    void CleanUp();
    // Resets this object and the current configuration to the defaults.
    void _RestoreDefault();

    // Creates the current configuration if needed and, when bRelMode_ is
    // given, writes the given values into it. The command has no influence.
    static void _DepInjection(EDepInjCmd dinjCmd_, const Values& vals_ = {});

    static constexpr bool kDefRelMode = true;
    static constexpr bool kDefVSEMode = !kDefRelMode;
    static constexpr ELogLevel kDefLogLevel = ELogLevel::eError;
    static constexpr ELogLevel kDefUserLogLevel = ELogLevel::eInfo;

private:
    void Init_(const Values* vals_);

    std::optional<bool> bRM_;
    std::optional<bool> bVSEM_;
    std::optional<ELogLevel> eLL_;
    std::optional<ELogLevel> eULL_;
};

// ---------------------------------------------------------------------------
// Static log utilities.
class LogUtil {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static constexpr std::int64_t GetInvalidUniqueID() { return -1; }
    // Local time of day "HH:MM:SS.mmm" of tstamp_, or of now.
    static std::string GetLogTimestamp(std::optional<TimePoint> tstamp_ = std::nullopt, bool bUS_ = false);
    static std::optional<ELogType> GetLogTypeGroup(std::optional<ELogType> logType_);
    // The group of logType_ when it is enabled at the level eCurLL_, else none.
    static std::optional<ELogType> GetEnabledLogTypeGroup(ELogType logType_, ELogLevel eCurLL_);
    // Text of the exception being handled, every line indented by a tab; none
    // when no exception is being handled.
    static std::optional<std::string> _GetFormattedTraceback();
    // Rethrows xx_; returns when it is null.
    static void _RaiseException(const std::exception_ptr& xx_);
};

// Name of the calling host thread. A provider may be installed (the task
// tools do so once they exist); the default reads the OS thread name.
using CurThreadNameFn = std::string (*)();
std::string GetCurThreadName();
// Installs the provider; null restores the default.
void SetCurThreadNameProvider(CurThreadNameFn fn_);

// ---------------------------------------------------------------------------
// Process-wide counter of unique log IDs (1, 2, ... after each reset).
class LogUniqueID {
public:
    [[nodiscard]] static std::int64_t _GetNextUniqueID();
    // Resets the counter; every command has the same effect.
    static void _DepInjection(EDepInjCmd dinjCmd_);
};

// ---------------------------------------------------------------------------
// How the logging core reads error codes: negative framework, positive API,
// 0 invalid, the smallest 64-bit integer anonymous.
class LogErrorCode {
public:
    static constexpr std::int64_t _RESERVED_FW_FATAL_ERR_CODE_MAX = -1001;
    static constexpr std::int64_t _RESERVED_FW_FATAL_ERR_CODE_MIN = -2999;
    static constexpr std::int64_t _RESERVED_FW_USER_ERR_CODE_MAX = -3001;
    static constexpr std::int64_t _RESERVED_FW_USER_ERR_CODE_MIN = -4999;
    static constexpr std::int64_t _REGULAR_FW_ERR_CODE_MAX = -10001;

    static constexpr std::int64_t _GetInvalidErrorCode() { return 0; }
    static constexpr std::int64_t _GetAnonymousErrorCode() { return -std::numeric_limits<std::int64_t>::max() - 1; }
    // A missing code (none) counts as invalid and as nothing else.
    static constexpr bool _IsInvalidErrorCode(std::optional<std::int64_t> errCode_) {
        return !errCode_ || *errCode_ == _GetInvalidErrorCode();
    }
    static constexpr bool _IsValidFwErrorCode(std::optional<std::int64_t> errCode_) {
        return errCode_ && *errCode_ < _GetInvalidErrorCode();
    }
    static constexpr bool _IsValidApiErrorCode(std::optional<std::int64_t> errCode_) {
        return errCode_ && *errCode_ > _GetInvalidErrorCode();
    }
    static constexpr bool _IsAnonymousErrorCode(std::optional<std::int64_t> errCode_) {
        return errCode_ && *errCode_ == _GetAnonymousErrorCode();
    }
};

}  // namespace trte
