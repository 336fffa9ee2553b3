/*
 * Turns log levels and types into display text, decides which types a level lets through, and
 * keeps the process-wide log configuration and the counter of unique log IDs. Display names come
 * from the text database first and fall back to the enum member's name. The configuration is one
 * packed atomic word: a LogConfig object copies it at construction, after merging in any values
 * given under the writers' lock. Group lookup is the common base, since both the enabled check and
 * the record type work on a type's group. Time stamps, exception text and thread names are made
 * for the calling thread.
 */
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {

namespace {

std::string ToLower(std::string_view s_) {
    std::string r(s_);
    for (char& c : r) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char can hold for non-ASCII bytes.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return r;
}

}  // namespace

// --- ELogLevel -------------------------------------------------------------

std::string compactName(ELogLevel l_) {
    // The level is used as an offset from the text ID of Fatal, so the level texts must stand in
    // the database in level order without gaps: eInfo (4) reads the fourth ID after Fatal.
    const auto id = fwtxtid::TryFromValue(fwtxtid::ToValue(EFwTxtID::eELogLevel_Fatal) + toInt(l_));
    std::string txt = id ? FwTxtDbEngine::GetText(*id) : std::string{};
    if (txt.empty()) {
        // Without a text the member name loses its leading letter, so eWarning becomes "Warning";
        // a value that is no member gives an empty string.
        const auto n = fwenum::Name(l_);
        return n ? std::string(n->substr(1)) : std::string{};
    }
    return txt;
}

std::optional<ELogLevel> DecodeLogLevel(std::string_view code_) {
    const std::string lc = ToLower(code_);
    // The comparison is with the display text, so the accepted words follow the text database; on
    // equal names the more severe level wins, provided Values keeps member order.
    for (ELogLevel l : fwenum::Values<ELogLevel>()) {
        if (ToLower(compactName(l)) == lc) {
            return l;
        }
    }
    return std::nullopt;
}

// --- ELogType --------------------------------------------------------------

std::string compactName(ELogType t_) {
    std::optional<EFwTxtID> id;
    // API types are folded onto the framework type they mirror, so XERR (-60) takes the text of
    // ERR (60) and needs no case of its own.
    const auto fw = fwenum::FromValue<ELogType>(absValue(t_));
    if (fw) {
        switch (*fw) {
            case ELogType::TRC:
                id = EFwTxtID::eELogType_TRC;
                break;
            case ELogType::DBG:
                id = EFwTxtID::eELogType_DBG;
                break;
            case ELogType::INF:
                id = EFwTxtID::eELogType_INF;
                break;
            case ELogType::KPI:
                id = EFwTxtID::eELogType_KPI;
                break;
            // An urgent warning shows the same text as a plain one; the two differ in value only
            // (51 and 50).
            case ELogType::WNG:
            case ELogType::WNG_URGENT:
                id = EFwTxtID::eELogType_WNG;
                break;
            case ELogType::ERR:
                id = EFwTxtID::eELogType_ERR;
                break;
            case ELogType::ERR_NSY:
                id = EFwTxtID::eELogType_ERR_NOT_SYET;
                break;
            case ELogType::FTL:
                id = EFwTxtID::eELogType_FTL;
                break;
            case ELogType::FTL_BU:
                id = EFwTxtID::eELogType_FTL_BAD_USE;
                break;
            case ELogType::FTL_IE:
                id = EFwTxtID::eELogType_FTL_IMPL_ERR;
                break;
            case ELogType::FTL_NIY:
                id = EFwTxtID::eELogType_FTL_NOT_IYET;
                break;
            case ELogType::FTL_SOE:
                id = EFwTxtID::eELogType_FTL_SYS_OP_ERR;
                break;
            case ELogType::FTL_SOX:
                id = EFwTxtID::eELogType_FTL_SYS_OP_XCP;
                break;
            case ELogType::FTL_NERR:
                id = EFwTxtID::eELogType_FTL_NESTED_ERR;
                break;
            default:
                break;  // FREE has no text
        }
    }
    std::string txt = id ? FwTxtDbEngine::GetText(*id) : std::string{};
    // The fallback uses the type as passed, not the folded one, so an API type without a text
    // shows its own name, such as "XERR", and FREE shows "FREE".
    return txt.empty() ? std::string(fwenum::Name(t_).value_or("")) : txt;
}

ELRType toLRLogType(ELogType t_) {
    // The group's number is read as a record type, so ELRType has to use the group values:
    // WNG_URGENT (51) becomes group 50 and then the record type 50. A type without a group, or a
    // number ELRType lacks, ends as LR_FREE.
    const auto g = LogUtil::GetLogTypeGroup(t_);
    const auto r = fwenum::FromValue<ELRType>(g ? toInt(*g) : 0);
    return r ? *r : ELRType::LR_FREE;
}

// --- LogConfig ---------------------------------------------------------------

namespace {

// The current configuration; created once, with the defaults, on first use.
// Its four values are one packed word, read without the lock (a snapshot per
// request); writers take the lock, so that no update of theirs is lost.
struct CurrentLogConfig {
    struct Vals {
        bool bRM;
        bool bVSEM;
        ELogLevel eLL;
        ELogLevel eULL;
    };
    // Bit 0 holds bRM, bit 1 bVSEM, bits 8 to 15 eLL and bits 16 to 23 eULL, so a level must fit
    // in eight bits. The defaults (true, false, 1, 4) pack to 0x40101. Unpack must mirror any
    // change made here.
    static constexpr std::uint32_t Pack(const Vals& v_) {
        return static_cast<std::uint32_t>(v_.bRM) | (static_cast<std::uint32_t>(v_.bVSEM) << 1) |
               (static_cast<std::uint32_t>(v_.eLL) << 8) | (static_cast<std::uint32_t>(v_.eULL) << 16);
    }
    static constexpr Vals Unpack(std::uint32_t w_) {
        return {.bRM = (w_ & 1U) != 0,
                .bVSEM = (w_ & 2U) != 0,
                .eLL = static_cast<ELogLevel>((w_ >> 8) & 0xffU),
                .eULL = static_cast<ELogLevel>((w_ >> 16) & 0xffU)};
    }
    static constexpr Vals kDefaults = {.bRM = LogConfig::kDefRelMode,
                                       .bVSEM = LogConfig::kDefVSEMode,
                                       .eLL = LogConfig::kDefLogLevel,
                                       .eULL = LogConfig::kDefUserLogLevel};

    // One load yields all four values, so a reader cannot see a mixture of two updates.
    Vals Read() const { return Unpack(w.load(std::memory_order_acquire)); }

    HostMutex m;  // serialises the writers
    std::atomic<std::uint32_t> w{Pack(kDefaults)};
};

CurrentLogConfig& CurCfg() {
    // The object is never destroyed, so threads that still log during static destruction can read
    // it.
    static auto& cc = *new CurrentLogConfig();  // lives to the end of the process
    return cc;
}

}  // namespace

LogConfig::LogConfig() { Init_(nullptr); }

LogConfig::LogConfig(const Values& vals_) { Init_(&vals_); }

void LogConfig::Init_(const Values* vals_) {
    CurrentLogConfig& cc = CurCfg();
    CurrentLogConfig::Vals v = cc.Read();
    if (vals_) {
        HostLock lk(cc.m);
        // The word is read again under the lock because another writer may have stored since the
        // first read; merging into the older copy would undo that writer's change.
        v = cc.Read();
        if (vals_->bRelMode_) v.bRM = *vals_->bRelMode_;
        if (vals_->bVSEMode_) v.bVSEM = *vals_->bVSEMode_;
        if (vals_->eLogLevel_) v.eLL = *vals_->eLogLevel_;
        if (vals_->eUserLogLevel_) v.eULL = *vals_->eUserLogLevel_;
        cc.w.store(CurrentLogConfig::Pack(v), std::memory_order_release);
    }
    // The object takes the merged values, so it shows what it has just written together with the
    // values it left as they were.
    bRM_ = v.bRM;
    bVSEM_ = v.bVSEM;
    eLL_ = v.eLL;
    eULL_ = v.eULL;
}

void LogConfig::CleanUp() {
    bRM_.reset();
    bVSEM_.reset();
    eLL_.reset();
    eULL_.reset();
}

void LogConfig::_RestoreDefault() {
    // The lock below covers the shared word only; the fields of this object are written without
    // it.
    bRM_ = kDefRelMode;
    eLL_ = kDefLogLevel;
    eULL_ = kDefUserLogLevel;
    bVSEM_ = kDefVSEMode;
    CurrentLogConfig& cc = CurCfg();
    HostLock lk(cc.m);
    cc.w.store(CurrentLogConfig::Pack(CurrentLogConfig::kDefaults), std::memory_order_release);
}

void LogConfig::_DepInjection(EDepInjCmd /*dinjCmd_*/, const Values& vals_) {
    // bRelMode_ acts as the gate: a call giving just eLogLevel_ changes nothing, and the temporary
    // object merely makes CurCfg create the configuration.
    if (!vals_.bRelMode_) {
        LogConfig snap;
        snap.CleanUp();
        return;
    }
    LogConfig cfg(vals_);
    cfg.CleanUp();
}

// --- LogUtil -----------------------------------------------------------------

std::string LogUtil::GetLogTimestamp(std::optional<TimePoint> tstamp_, bool /*bUS_*/) {
    using namespace std::chrono;
    const TimePoint tp = tstamp_ ? *tstamp_ : system_clock::now();
    const auto since = tp.time_since_epoch();
    auto secs = duration_cast<seconds>(since);
    auto ms = duration_cast<milliseconds>(since - secs).count();
    // duration_cast truncates toward zero, so 250 ms before the epoch gives 0 s and -250 ms;
    // borrowing turns this into -1 s and 750 ms and keeps the digits below valid.
    if (ms < 0) {  // before the epoch: borrow one second
        ms += 1000;
        secs -= seconds(1);
    }
    // The local time of a second is made once per thread and second: lines
    // are written in bursts within the same second.
    struct SecondText {
        // The smallest value matches no real second, so the first call on a thread fills the
        // cache.
        std::int64_t sec = std::numeric_limits<std::int64_t>::min();
        std::string hms;
    };
    thread_local SecondText last;
    if (last.sec != secs.count()) {
        const std::time_t tt = static_cast<std::time_t>(secs.count());
        std::tm tmv{};
        localtime_r(&tt, &tmv);
        last.hms = fmt::format("{:02}:{:02}:{:02}", tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
        // Stored after the text, so an exception while formatting leaves the old second paired
        // with its old text.
        last.sec = secs.count();
    }
    std::string res;
    res.reserve(last.hms.size() + 4);
    res += last.hms;
    res += '.';
    // ms is 0 to 999 here, so three digits suffice: 47 gives "047".
    res += static_cast<char>('0' + ms / 100);
    res += static_cast<char>('0' + ms / 10 % 10);
    res += static_cast<char>('0' + ms % 10);
    return res;
}

std::optional<ELogType> LogUtil::GetLogTypeGroup(std::optional<ELogType> logType_) {
    if (!logType_) {
        return std::nullopt;
    }
    // The thresholds are tested from the top, which makes each group open upwards: FTL_SOX (75)
    // gives FTL, XWNG_URGENT (-51) gives WNG. Below WNG a type is its own group, and a value that
    // is no member gives none.
    const int a = absValue(*logType_);
    if (a >= toInt(ELogType::FTL)) return ELogType::FTL;
    if (a >= toInt(ELogType::ERR)) return ELogType::ERR;
    if (a >= toInt(ELogType::WNG)) return ELogType::WNG;
    return fwenum::FromValue<ELogType>(a);
}

std::optional<ELogType> LogUtil::GetEnabledLogTypeGroup(ELogType logType_, ELogLevel eCurLL_) {
    const auto g = GetLogTypeGroup(logType_);
    if (!g) {
        return std::nullopt;
    }
    static constexpr std::array<ELogType, 7> kRows = {ELogType::FTL, ELogType::ERR, ELogType::WNG, ELogType::KPI,
                                                      ELogType::INF, ELogType::DBG, ELogType::TRC};
    // A new level must get its row here, because the level is the index into the table.
    static_assert(kRows.size() == fwenum::Members<ELogLevel>().size());
    const int lv = toInt(eCurLL_);
    bool bEnabled = false;
    if (fwenum::IsMember<ELogLevel>(lv)) {  // levels count 0, 1, ... in row order
        // The row is the least severe group admitted: at eError (1) it is ERR (60), so FTL (70)
        // passes and WNG (50) does not.
        bEnabled = toInt(*g) >= toInt(kRows[static_cast<std::size_t>(lv)]) && *g != ELogType::FREE;
    }
    // FREE has no row of its own; it is admitted from eKPI (3) on and held back at eWarning and
    // the more severe levels.
    if (*g == ELogType::FREE && lv > toInt(ELogLevel::eWarning)) {
        bEnabled = true;
    }
    return bEnabled ? g : std::nullopt;
}

std::optional<std::string> LogUtil::_GetFormattedTraceback() {
    const std::exception_ptr xp = std::current_exception();
    if (!xp) {
        return std::nullopt;
    }
    std::string typeName = "unknown exception";
    if (const std::type_info* ti = abi::__cxa_current_exception_type()) {
        int st = 0;
        // The demangler allocates its result with malloc, so it is copied into typeName and then
        // freed; on failure the mangled name is used.
        char* dm = abi::__cxa_demangle(ti->name(), nullptr, nullptr, &st);
        typeName = (st == 0 && dm) ? dm : ti->name();
        std::free(dm);
    }
    std::string what;
    try {
        // An exception_ptr gives no access to its object, so it is thrown again here to reach
        // what().
        std::rethrow_exception(xp);
    } catch (const std::exception& x) {
        what = x.what();
    } catch (abi::__forced_unwind&) {
        // Thread cancellation unwinds through this type and must go on; swallowing it in the
        // handler below would end the process.
        throw;
    } catch (...) {
        // not a standard exception: its type name is all there is to show
    }
    const std::string txt = fmt::format("{}: {}\n", typeName, what);
    std::string out = "\t";
    // The text ends with a line break, so the result ends with a tab: type T with "a\nb" gives
    // "\tT: a\n\tb\n\t".
    for (char c : txt) {
        out += c;
        if (c == '\n') {
            out += '\t';
        }
    }
    return out;
}

void LogUtil::_RaiseException(const std::exception_ptr& xx_) {
    if (xx_) {
        std::rethrow_exception(xx_);
    }
}

// --- current thread name -----------------------------------------------------

namespace {

std::atomic<CurThreadNameFn> g_curThreadNameFn{nullptr};

std::string OsThreadName() {
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof(buf)) != 0) {
        return {};
    }
    return buf;
}

}  // namespace

std::string GetCurThreadName() {
    // The pointer is loaded once, so a provider removed between the test and the call cannot lead
    // to a call through null.
    const CurThreadNameFn fn = g_curThreadNameFn.load(std::memory_order_acquire);
    return fn ? fn() : OsThreadName();
}

void SetCurThreadNameProvider(CurThreadNameFn fn_) { g_curThreadNameFn.store(fn_, std::memory_order_release); }

// --- LogUniqueID -------------------------------------------------------------

namespace {

struct UidCounter {
    HostMutex m;
    // Holds the ID given out last, not the coming one; 0 means none since the last reset.
    std::int64_t next TRTE_GUARDED_BY(m) = 0;
};

UidCounter& Uid() {
    static UidCounter u;  // created once at first use
    return u;
}

}  // namespace

std::int64_t LogUniqueID::_GetNextUniqueID() {
    UidCounter& u = Uid();
    HostLock lk(u.m);
    return ++u.next;
}

void LogUniqueID::_DepInjection(EDepInjCmd /*dinjCmd_*/) {
    UidCounter& u = Uid();
    HostLock lk(u.m);
    // IDs start at 1 again from here, so they are unique only between two resets.
    u.next = 0;
}

}  // namespace trte
