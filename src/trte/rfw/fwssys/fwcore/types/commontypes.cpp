/*
 * Turns loosely typed input into execution commands and optional booleans, renders version numbers
 * as text, and reports facts about the host and the build. Command conversion falls back to Abort
 * for whatever it does not recognise, while the boolean parsers let the caller choose between
 * false and no answer. The version getters share one formatter. The front end's version is the one
 * piece of state here that changes at run time; it is normalised when set, so that the formatter
 * can rely on its shape.
 */
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <thread>
#include <typeinfo>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

namespace trte {

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

std::string_view EExecutionCmdID::compactName() const { return trte::compactName(val_); }

namespace {

// Converts the value held in a_ when it is a T or an optional T.
template <typename T>
bool ConvertHeld(const std::any& a_, EExecutionCmdID& out_) noexcept {
    // The pointer form of any_cast answers null on a type mismatch instead of throwing, which this
    // noexcept function relies on.
    if (const auto* p = std::any_cast<T>(&a_)) {
        out_ = EExecutionCmdID::ConvertFrom(*p);
        return true;
    }
    if (const auto* p = std::any_cast<std::optional<T>>(&a_)) {
        out_ = EExecutionCmdID::ConvertFrom(*p);
        return true;
    }
    return false;
}

// Converts the value when the held type's descriptor is T's own (or its
// optional's) object: a quick test that never matches a type other than T.
template <typename T>
bool ConvertHeldSame(const std::any& a_, const std::type_info* t_, EExecutionCmdID& out_) noexcept {
    // Compares addresses, not types: equal addresses prove the type, so the any_cast below cannot
    // be null. Different addresses prove nothing, since one type may have several descriptors
    // across shared libraries.
    if (t_ == &typeid(T)) {
        out_ = EExecutionCmdID::ConvertFrom(*std::any_cast<T>(&a_));
        return true;
    }
    if (t_ == &typeid(std::optional<T>)) {
        out_ = EExecutionCmdID::ConvertFrom(*std::any_cast<std::optional<T>>(&a_));
        return true;
    }
    return false;
}

// An any holds one type, so at most one of the kinds matches and the order of
// the tests does not change the result; the full type comparison runs only
// when no descriptor is the same object.
template <typename... T>
EExecutionCmdID ConvertHeldOf(const std::any& a_) noexcept {
    // Abort stays the result for an empty any and for a held type outside the list, such as a
    // plain int.
    EExecutionCmdID res = EExecutionCmdID::Abort();
    if (!a_.has_value()) return res;
    const std::type_info* const t = &a_.type();
    // Both folds stop at the first match. The second one repeats the search with the full
    // comparison, and its answer is ignored because res already holds the fallback.
    if ((ConvertHeldSame<T>(a_, t, res) || ...)) return res;
    (void)(ConvertHeld<T>(a_, res) || ...);
    return res;
}

}  // namespace

EExecutionCmdID EExecutionCmdID::ConvertFrom(const std::any& xcmd_) noexcept {
    return ConvertHeldOf<tavrinrte::api::EExecutionCmdID, bool, EExecutionCmdID, EExecutionCmdID::Enum, EDepInjCmd,
                         EDepInjCmd::Enum, ESubSysID, ESubSysID::Enum>(xcmd_);
}

// Only a boolean is converted; a number 1 or a text gives Abort.
EExecutionCmdID EExecutionCmdID::ConvertFrom(const trte::Value& xcmd_) noexcept {
    if (xcmd_.is_boolean()) {
        return ConvertFrom(xcmd_.get<bool>());
    }
    return Abort();
}

// The order of the tests decides: cease mode comes before isRunning, so an instance that is
// ceasing but still running gets Stop or Abort, never Continue. An instance in none of the tested
// states gets Stop.
EExecutionCmdID EExecutionCmdID::MapExecState2ExecCmdID(const IAbsRunnableView* xinst_) {
    if (xinst_ == nullptr || xinst_->_isInvalid()) {
        return Abort();
    }
    if (xinst_->_isInLcCeaseMode()) {
        auto tlb = xinst_->_lcCeaseTLBView();
        // Without a cease view the instance counts as not yet ending, which gives Stop.
        if (tlb && tlb->_isEndingCease()) {
            return Abort();
        }
        return Stop();
    }
    if (xinst_->isRunning()) {
        return Continue();
    }
    if (xinst_->isAborting() || xinst_->isFailed()) {
        return Abort();
    }
    if (xinst_->isCanceling()) {
        return Cancel();
    }
    return Stop();
}

std::string_view EDepInjCmd::compactName() const { return trte::compactName(val_); }

std::string_view ESubSysID::compactName() const { return trte::compactName(val_); }

// ---------------------------------------------------------------------------
// Shared constants
// ---------------------------------------------------------------------------

static_assert(CommonDefines::_DASH_LINE_LONG.size() == 80);
static_assert(CommonDefines::_DASH_LINE_SHORT.size() == 5);
static_assert(Limits::MAX_INT == 9223372036854775807LL);
// Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal, even
// with a minus sign before it.
static_assert(Limits::MIN_INT == -Limits::MAX_INT - 1);

// Matches whole texts exactly, so a spelling or letter case that is not listed matches nothing.
// Such a text gives false with bOneWayMatch_ and no value without it; callers that must tell
// "false" from "unknown" pass false.
std::optional<bool> CommonDefines::_StrToBool(std::string_view str_, bool bOneWayMatch_) {
    if (std::find(VALID_BOOLEAN_TRUE_AS_STR_.begin(), VALID_BOOLEAN_TRUE_AS_STR_.end(), str_) !=
        VALID_BOOLEAN_TRUE_AS_STR_.end()) {
        return true;
    }
    if (std::find(VALID_BOOLEAN_FALSE_AS_STR_.begin(), VALID_BOOLEAN_FALSE_AS_STR_.end(), str_) !=
        VALID_BOOLEAN_FALSE_AS_STR_.end()) {
        return false;
    }
    return bOneWayMatch_ ? std::optional<bool>(false) : std::nullopt;
}

// The explicit string_view selects the overload that searches; passing str_ itself would call this
// one again without end.
std::optional<bool> CommonDefines::_StrToBool(const std::string& str_, bool bOneWayMatch_) {
    return _StrToBool(std::string_view(str_), bOneWayMatch_);
}

// A string_view must not be built from a null pointer, so null is answered here, like a text that
// matches nothing.
std::optional<bool> CommonDefines::_StrToBool(const char* str_, bool bOneWayMatch_) {
    if (str_ == nullptr) {
        return bOneWayMatch_ ? std::optional<bool>(false) : std::nullopt;
    }
    return _StrToBool(std::string_view(str_), bOneWayMatch_);
}

// A value that is not a string is not interpreted: even a boolean true gives no value, or false
// with bOneWayMatch_.
std::optional<bool> CommonDefines::_StrToBool(const trte::Value& str_, bool bOneWayMatch_) {
    if (!str_.is_string()) {
        return bOneWayMatch_ ? std::optional<bool>(false) : std::nullopt;
    }
    return _StrToBool(std::string_view(str_.get_ref<const std::string&>()), bOneWayMatch_);
}

// ---------------------------------------------------------------------------
// Version information
// ---------------------------------------------------------------------------

namespace {

// The run time's own raw version: 1.0, no patch number.
const trte::Value& RteRawVersion() {
    static const auto& v = *new trte::Value(trte::Value::array({1, 0, nullptr}));  // never destroyed
    return v;
}

// Front end's raw version: null until set; replaced as a whole.
SharedSlot<const trte::Value>& FeVersion() {
    static auto& slot = *new SharedSlot<const trte::Value>();  // never destroyed: tasks may outlast static clean-up
    return slot;
}

// The returned pointer keeps its version alive for the reader even when a later set replaces the
// slot's content.
std::shared_ptr<const trte::Value> LoadFeVersion() { return FeVersion().Get(); }

// Text form of one element of a raw version.
std::string ElementText(const trte::Value& e_) {
    // Taken as is, because the dump() at the end would put quotes around a text.
    if (e_.is_string()) {
        return e_.get<std::string>();
    }
    // Tested before the signed case and read as uint64_t, so a number above Limits::MAX_INT keeps
    // its value.
    if (e_.is_number_unsigned()) {
        return std::to_string(e_.get<std::uint64_t>());
    }
    if (e_.is_number_integer()) {
        return std::to_string(e_.get<std::int64_t>());
    }
    if (e_.is_number_float()) {
        return fmt::format("{}", e_.get<double>());
    }
    if (e_.is_boolean()) {
        return e_.get<bool>() ? "True" : "False";
    }
    // Reached from GetVInfo_ only for the first two positions; it skips a null in the later ones.
    if (e_.is_null()) {
        return std::string(CommonDefines::_STR_NONE);
    }
    return e_.dump();
}

// False counts as zero too, so 0, 0.0 and false are all treated as "no patch number" by
// _SetFeVersionRawInfo.
bool IsNumericZero(const trte::Value& e_) {
    if (e_.is_number()) {
        return e_.get<double>() == 0.0;
    }
    return e_.is_boolean() && !e_.get<bool>();
}

}  // namespace

// Positions are major, minor, patch, stage and sequence. [1, 2, 3, "b", 4] gives "v1.2.3b4", and
// "v1.2b4" in the short form, which leaves out the patch only. [1, 0, null] gives "v1.0" in both
// forms.
std::string FwVersion::GetVInfo_(const trte::Value& rawInfo_, bool bShort_, bool bSkipPrefix_) {
    if (rawInfo_.is_null()) {
        return std::string(CommonDefines::_CHAR_SIGN_DASH);
    }
    if (!rawInfo_.is_array()) {
        throw std::invalid_argument("raw version is no sequence: " + rawInfo_.dump());
    }
    const std::size_t needed = bShort_ ? 2 : 3;
    // The full form needs a third position even if it is null: [1, 2] throws there but gives
    // "v1.2" in the short form.
    if (rawInfo_.size() < needed) {
        throw std::out_of_range("raw version has " + std::to_string(rawInfo_.size()) + " positions, needs " +
                                std::to_string(needed));
    }
    std::string res =
        ElementText(rawInfo_.at(0)) + std::string(CommonDefines::_CHAR_SIGN_DOT) + ElementText(rawInfo_.at(1));
    if (!bSkipPrefix_) {
        res.insert(0, "v");
    }
    if (!bShort_) {
        const auto& patch = rawInfo_.at(2);
        if (!patch.is_null()) {
            res += CommonDefines::_CHAR_SIGN_DOT;
            res += ElementText(patch);
        }
    }
    if (rawInfo_.size() > 3) {
        const auto& stage = rawInfo_.at(3);
        if (!stage.is_null()) {
            res += ElementText(stage);
            // The sequence is looked at only behind a stage that is not null.
            if (rawInfo_.size() > 4) {
                const auto& seq = rawInfo_.at(4);
                if (!seq.is_null()) {
                    res += ElementText(seq);
                }
            }
        }
    }
    return res;
}

std::string FwVersion::_GetFeVersionInfo(bool bShort_, bool bSkipPrefix_) {
    auto raw = LoadFeVersion();
    // A version that was never set is passed on as null, which the formatter renders as a dash.
    return GetVInfo_(raw ? *raw : trte::Value(nullptr), bShort_, bSkipPrefix_);
}

std::string FwVersion::_GetRteVersionInfo(bool bShort_, bool bSkipPrefix_) {
    return GetVInfo_(RteRawVersion(), bShort_, bSkipPrefix_);
}

std::string FwVersion::_GetVersionInfo(const trte::Value& rawInfo_, bool bShort_, bool bSkipPrefix_) {
    return GetVInfo_(rawInfo_, bShort_, bSkipPrefix_);
}

std::array<std::int64_t, 3> FwVersion::_GetRteVersionRawInfo() {
    std::array<std::int64_t, 3> res{};
    const auto& raw = RteRawVersion();
    for (std::size_t i = 0; i < res.size(); ++i) {
        // The array has no way to say "none", so the null patch becomes 0 and the result is {1, 0,
        // 0}.
        res[i] = raw.at(i).is_null() ? 0 : raw.at(i).get<std::int64_t>();
    }
    return res;
}

void FwVersion::_SetFeVersionRawInfo(const trte::Value& feVersion_) {
    if (!feVersion_.is_array()) {
        throw std::invalid_argument("front-end version is no sequence: " + feVersion_.dump());
    }
    // Stores exactly three positions: missing ones stay null and further ones are dropped, so the
    // full form never runs short and a front-end version shows no stage. [2, 5] and [2, 5, 0] both
    // become [2, 5, null] and read "v2.5".
    auto raw = trte::Value::array({nullptr, nullptr, nullptr});
    const std::size_t n = std::min<std::size_t>(feVersion_.size(), 3);
    for (std::size_t i = 0; i < n; ++i) {
        raw[i] = feVersion_[i];
        // Only the patch position is cleared; a zero major or minor is part of the version.
        if (i == 2 && IsNumericZero(raw[i])) {
            raw[i] = nullptr;
        }
    }
    (void)FeVersion().Set(std::make_shared<const trte::Value>(std::move(raw)));
}

// ---------------------------------------------------------------------------
// System information
// ---------------------------------------------------------------------------

bool PyIsGilEnabled() noexcept { return false; }

// The standard library answers 0 when it cannot tell the number, and _GetCpuCoresCount passes that
// 0 on; check before dividing by it or sizing a pool.
unsigned PyCpuCount() noexcept { return std::thread::hardware_concurrency(); }

bool SystemInfo::_IsBigEndian() noexcept { return std::endian::native == std::endian::big; }

bool SystemInfo::_IsLittleEndian() noexcept { return std::endian::native == std::endian::little; }

bool SystemInfo::IsPlatform_(std::string_view platformName_) {
    const std::string host = _GetPlatform();
    // With both ends given, names of different length are unequal, so a prefix does not match. The
    // casts matter because tolower is undefined for negative char values.
    return std::equal(host.begin(), host.end(), platformName_.begin(), platformName_.end(), [](char a_, char b_) {
        return std::tolower(static_cast<unsigned char>(a_)) == std::tolower(static_cast<unsigned char>(b_));
    });
}

bool SystemInfo::_IsPlatformLinux() { return IsPlatform_("Linux"); }

// Darwin is the system name that uname reports on macOS.
bool SystemInfo::_IsPlatformMacOS() { return IsPlatform_("Darwin"); }

bool SystemInfo::_IsPlatformWindows() { return IsPlatform_("Windows"); }

bool SystemInfo::_IsGilDisabled() noexcept { return !PyIsGilEnabled(); }

bool SystemInfo::_IsPyVersionSupported() noexcept { return _IsPythonVersionCompatible(3, 11); }

bool SystemInfo::_IsPyVersionSupportedFTPython() noexcept { return _IsPythonVersionCompatible(3, 14); }

bool SystemInfo::_IsPyVersionSupportedOfficialFTPython() noexcept { return _IsPyVersionSupportedFTPython(); }

// Ignores its arguments, so the version queries above answer true whatever numbers they pass.
bool SystemInfo::_IsPythonVersionCompatible(std::int64_t, std::optional<std::int64_t>, bool) noexcept { return true; }

std::string SystemInfo::_GetPythonVer() {
    // Clang is tested first because it defines __GNUC__ as well and would otherwise be reported as
    // GCC.
    std::string res;
#if defined(__clang__)
    res = fmt::format("Clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
    res = fmt::format("GCC {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
    res = "C++ compiler";
#endif
#if defined(_GLIBCXX_RELEASE)
    res += fmt::format(", libstdc++ {} ({})", _GLIBCXX_RELEASE, __GLIBCXX__);
#elif defined(_LIBCPP_VERSION)
    res += fmt::format(", libc++ {}", _LIBCPP_VERSION);
#endif
    return res;
}

// The two numbers are the compiler's major and minor version, 0 and 0 for an unknown compiler.
std::tuple<std::string, int, int> SystemInfo::_GetPythonVerInfo() {
#if defined(__clang__)
    return {_GetPythonVer(), __clang_major__, __clang_minor__};
#elif defined(__GNUC__)
    return {_GetPythonVer(), __GNUC__, __GNUC_MINOR__};
#else
    return {_GetPythonVer(), 0, 0};
#endif
}

std::string SystemInfo::_GetPlatform() {
    struct utsname un {};
    if (::uname(&un) != 0) {
        return std::string(CommonDefines::_STR_EMPTY);
    }
    // Copied into the returned string, since un ends with this call.
    return un.sysname;
}

std::int64_t SystemInfo::_GetCpuCoresCount() noexcept { return static_cast<std::int64_t>(PyCpuCount()); }

}  // namespace trte
