#pragma once

// Stateless checks and helpers of the run time (types, attributes, ranges,
// strings, directories, the log-file path). Any thread; a failed check is
// reported through the logging interface and answers its failure value.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte {

namespace basetools_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
inline constexpr bool kIsNone =
    std::is_same_v<std::decay_t<T>, std::nullopt_t> || std::is_same_v<std::decay_t<T>, std::nullptr_t>;

template <class T>
inline constexpr bool kIsArray = std::is_array_v<std::remove_cv_t<std::remove_reference_t<T>>>;

template <class T>
inline constexpr bool kIsCharType =
    std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

// An integer type: signed or unsigned, any width (the 8-bit ones included),
// not bool and not a character type.
template <class T>
inline constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> && !kIsCharType<T>;

// Whether the value stands for none.
template <class T>
constexpr bool IsNone(const T& v_) {
    if constexpr (kIsNone<T>) {
        return true;
    } else if constexpr (IsOptional<std::decay_t<T>>::value) {
        return !v_.has_value();
    } else if constexpr (std::is_pointer_v<std::decay_t<T>> && !kIsArray<T>) {
        return v_ == nullptr;
    } else {
        return false;
    }
}

// The string a value holds, or none when it is no string.
template <class T>
std::optional<std::string_view> AsString(const T& v_) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view> || kIsArray<T>) {
        return std::string_view(v_);
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        if (v_ == nullptr) return std::nullopt;
        return std::string_view(v_);
    } else if constexpr (IsOptional<D>::value) {
        if (!v_.has_value()) return std::nullopt;
        return AsString(*v_);
    } else {
        return std::nullopt;
    }
}

// Text form of a value as the run time shows it: None, True/False, numbers in
// shortest form, strings as they are.
template <class T>
std::string ToText(const T& v_) {
    using D = std::decay_t<T>;
    if constexpr (kIsNone<D>) {
        return "None";
    } else if constexpr (IsOptional<D>::value) {
        return v_.has_value() ? ToText(*v_) : std::string("None");
    } else if constexpr (std::is_same_v<D, bool>) {
        return v_ ? "True" : "False";
    } else if constexpr (kIsArray<T>) {
        return std::string(v_);
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        return v_ == nullptr ? std::string("None") : std::string(v_);
    } else if constexpr (std::is_same_v<D, Value>) {
        return v_.is_string() ? v_.template get<std::string>() : v_.dump();
    } else if constexpr (std::is_arithmetic_v<D> || std::is_convertible_v<const D&, std::string_view>) {
        return fmt::format("{}", v_);
    } else {
        return fmt::format("{}", v_);
    }
}

template <class T>
constexpr decltype(auto) Unwrap(const T& v_) {
    if constexpr (IsOptional<std::decay_t<T>>::value) {
        return *v_;
    } else {
        return (v_);
    }
}

// Ordering that compares mixed-sign integers by value.
template <class A, class B>
constexpr bool Less(const A& a_, const B& b_) {
    if constexpr (std::is_integral_v<A> && std::is_integral_v<B> && !std::is_same_v<A, bool> &&
                  !std::is_same_v<B, bool>) {
        return std::cmp_less(a_, b_);
    } else {
        return a_ < b_;
    }
}

// Class name of a type without namespaces.
std::string ClassName(const std::type_info& ti_);

void ReportBadUse(EFwErrorCode ec_, std::string msg_);
void ReportFatal(EFwErrorCode ec_, std::string msg_);
std::string Text(EFwTxtID tid_);
std::string TextF(EFwTxtID tid_, fmt::format_args args_);

template <class... Args>
std::string Fmt(EFwTxtID tid_, const Args&... args_) {
    return TextF(tid_, fmt::make_format_args(args_...));
}

bool IsNonEmptyStringImpl(std::string_view str_, bool bStripBefore_, bool bThrowx_);
bool IsIdentifierText(std::string_view str_);
std::string DeCapializeText(std::string_view str_);

}  // namespace basetools_detail

// Stateless checks and helpers. A failed check answers its failure value and,
// where asked, first reports through the logging interface (which may raise).
class BaseTools {
public:
    BaseTools() = delete;

    // Class name of the value's (dynamic) type without namespaces; "NoneType" for none.
    template <class T>
    [[nodiscard]] static std::string TypeName(const T& obj_) {
        using D = std::decay_t<T>;
        if constexpr (basetools_detail::kIsNone<D>) {
            return "NoneType";
        } else if constexpr (basetools_detail::IsOptional<D>::value) {
            return obj_.has_value() ? TypeName(*obj_) : std::string("NoneType");
        } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, const char*> ||
                             std::is_same_v<D, char*>) {
            return "string";
        } else if constexpr (std::is_same_v<D, Value>) {
            return obj_.type_name();  // "object", "array", "string", "number", ...
        } else if constexpr (std::is_pointer_v<D> && !basetools_detail::kIsArray<T>) {
            return obj_ == nullptr ? std::string("NoneType") : TypeName(*obj_);
        } else {
            return basetools_detail::ClassName(typeid(obj_));
        }
    }

    // Whether obj_ is an instance of one of Cls (derived classes included).
    // Several classes are listed in brackets in the mismatch report; no class
    // at all is reported as bad use.
    //
    // Numbers are taken as the run time's integers and floats, not as C++
    // types: against an integer type (any width or signedness), every integer
    // and every bool (a bool is an integer, as 0 or 1) is an instance whose
    // value that type holds: IsInstance<std::int64_t> of an int or of true is
    // true, of a uint64_t above INT64_MAX false. Against bool only a bool is an
    // instance. Against a floating type every floating value is one, an integer
    // is not. Characters are no integers.
    template <class... Cls, class T>
    [[nodiscard]] static bool IsInstance(const T& obj_, bool bThrowx_ = true) {
        using namespace basetools_detail;
        if constexpr (sizeof...(Cls) == 0) {
            ReportBadUse(EFwErrorCode::FE_00101, Text(EFwTxtID::eLogMsg_Util_TID_001));
        }
        if ((Matches<Cls>(obj_) || ...)) return true;
        if (!bThrowx_) return false;
        std::string classes;
        if constexpr (sizeof...(Cls) == 1) {
            classes = (ClassName(typeid(Cls)), ...);
        } else {
            const std::string sep = Text(EFwTxtID::eMisc_Shared_FmtStr_015);
            std::string joined;
            bool first = true;
            ((joined += (first ? std::string() : sep) + ClassName(typeid(Cls)), first = false), ...);
            classes = std::string(CommonDefines::_CHAR_SIGN_LEFT_SQUARED_BRACKET) + Strip(joined) +
                      std::string(CommonDefines::_CHAR_SIGN_RIGHT_SQUARED_BRACKET);
        }
        ReportBadUse(EFwErrorCode::FE_00103, Fmt(EFwTxtID::eLogMsg_Util_TID_003, TypeName(obj_), classes));
        return false;
    }

    // Value of the member attrname_ of the object, or none (also for a null member).
    [[nodiscard]] static std::optional<Value> GetAttribute(const Value* obj_,
                                                           const std::optional<std::string>& attrname_,
                                                           bool bThrowx_ = true);
    // Number of names of the array attrNames_ that resolve to a non-null member; -1 for bad arguments.
    [[nodiscard]] static int64_t GetNumAttributes(const Value* obj_, const Value& attrNames_, bool bThrowx_ = true);

    template <class V, class L, class H>
    static bool CheckRange(const V& value_, const L& minrange_, const H& maxrange_, bool bThrowx_ = true) {
        using namespace basetools_detail;
        if (IsNone(value_) || IsNone(minrange_) || IsNone(maxrange_)) {
            if (bThrowx_) {
                ReportBadUse(EFwErrorCode::FE_00108,
                             Fmt(EFwTxtID::eLogMsg_Util_TID_008, ToText(value_), ToText(minrange_), ToText(maxrange_)));
            }
            return false;
        }
        if constexpr (!kIsNone<V> && !kIsNone<L> && !kIsNone<H>) {
            const bool below = Less(Unwrap(value_), Unwrap(minrange_));
            const bool above = Less(Unwrap(maxrange_), Unwrap(value_));
            if (!below && !above) return true;
            if (bThrowx_) {
                ReportBadUse(EFwErrorCode::FE_00109,
                             Fmt(EFwTxtID::eLogMsg_Util_TID_009, ToText(value_), ToText(minrange_), ToText(maxrange_)));
            }
        }
        return false;
    }

    template <class V, class L>
    static bool CheckMinRange(const V& value_, const L& minrange_, bool bThrowx_ = true) {
        using namespace basetools_detail;
        if (IsNone(value_) || IsNone(minrange_)) {
            if (bThrowx_) {
                ReportBadUse(EFwErrorCode::FE_00110,
                             Fmt(EFwTxtID::eLogMsg_Util_TID_010, ToText(value_), ToText(minrange_)));
            }
            return false;
        }
        if constexpr (!kIsNone<V> && !kIsNone<L>) {
            if (!Less(Unwrap(value_), Unwrap(minrange_))) return true;
            if (bThrowx_) {
                ReportBadUse(EFwErrorCode::FE_00111,
                             Fmt(EFwTxtID::eLogMsg_Util_TID_011, ToText(value_), ToText(minrange_)));
            }
        }
        return false;
    }

    template <class V, class H>
    static bool CheckMaxRange(const V& value_, const H& maxrange_, bool bThrowx_ = true) {
        using namespace basetools_detail;
        if (IsNone(value_) || IsNone(maxrange_)) {
            if (bThrowx_) {
                ReportBadUse(EFwErrorCode::FE_00112,
                             Fmt(EFwTxtID::eLogMsg_Util_TID_012, ToText(value_), ToText(maxrange_)));
            }
            return false;
        }
        if constexpr (!kIsNone<V> && !kIsNone<H>) {
            if (!Less(Unwrap(maxrange_), Unwrap(value_))) return true;
            if (bThrowx_) {
                ReportBadUse(EFwErrorCode::FE_00113,
                             Fmt(EFwTxtID::eLogMsg_Util_TID_013, ToText(value_), ToText(maxrange_)));
            }
        }
        return false;
    }

    // Creates the directory with its missing parents. An existing directory is
    // success unless ignoreExists_ is false.
    static bool MkDir(const std::string& dirPath_, bool ignoreExists_ = true, bool bThrowx_ = true);

    // Absolute path of the log file: a new name "tavrin_log__HH_MM_SS_mmm.txt"
    // in the given (or the working) directory, else the given path itself.
    [[nodiscard]] static std::string GetLogFilePath(const std::optional<std::string>& filePath_ = std::nullopt);
    // The directory GetLogFilePath makes up a new name in for filePath_ (not
    // normalised again); none when filePath_ is taken as the file itself.
    [[nodiscard]] static std::optional<std::string> GetLogFileDir(const std::optional<std::string>& filePath_);
    // The made-up log file path in dir_ for the time of day of at_.
    [[nodiscard]] static std::string MadeUpLogFilePath(const std::string& dir_,
                                                       std::chrono::system_clock::time_point at_);
    // The time a made-up log file name is taken from: now, or the tests' clock.
    [[nodiscard]] static std::chrono::system_clock::time_point LogNameTime();
    // Tests only: fn_ answers the time of made-up log file names; null removes it.
    using LogNameClock = std::chrono::system_clock::time_point (*)();
    static void _SetLogNameClockForTests(LogNameClock fn_);

    // Position of the first element equal to item_, or -1.
    template <class T, class U>
    [[nodiscard]] static int64_t GetIndex(const std::vector<T>& alist_, const U& item_) {
        for (std::size_t i = 0; i < alist_.size(); ++i) {
            if (alist_[i] == item_) return static_cast<int64_t>(i);
        }
        return -1;
    }
    template <class U>
    [[nodiscard]] static int64_t GetIndex(std::nullptr_t, const U&) {
        return -1;
    }

    // Greatest length of the keys of a map or of the elements of a list; 0 for
    // anything else. An empty map or list has no greatest length: std::invalid_argument.
    template <class K, class V, class C, class A>
    [[nodiscard]] static std::size_t GetMaxLen(const std::map<K, V, C, A>& sequence_) {
        std::vector<std::size_t> lens;
        for (const auto& kv : sequence_) lens.push_back(std::size(kv.first));
        return MaxOf(lens);
    }
    template <class K, class V, class H, class E, class A>
    [[nodiscard]] static std::size_t GetMaxLen(const std::unordered_map<K, V, H, E, A>& sequence_) {
        std::vector<std::size_t> lens;
        for (const auto& kv : sequence_) lens.push_back(std::size(kv.first));
        return MaxOf(lens);
    }
    template <class T, class A>
    [[nodiscard]] static std::size_t GetMaxLen(const std::vector<T, A>& sequence_) {
        std::vector<std::size_t> lens;
        for (const auto& e : sequence_) lens.push_back(std::size(e));
        return MaxOf(lens);
    }
    template <class T>
    [[nodiscard]] static std::size_t GetMaxLen(const T&) {
        return 0;
    }

    // Whether obj_ is a string with at least one character (after stripping
    // white space, when asked).
    template <class T>
    [[nodiscard]] static bool IsNonEmptyString(const T& obj_, bool bStripBefore_ = true, bool bThrowx_ = false) {
        using namespace basetools_detail;
        const auto s = AsString(obj_);
        if (!s) {
            if (bThrowx_) ReportFatal(EFwErrorCode::FE_00032, Fmt(EFwTxtID::eLogMsg_StrUtil_TID_001, TypeName(obj_)));
            return false;
        }
        return IsNonEmptyStringImpl(*s, bStripBefore_, bThrowx_);
    }

    // Whether str_ is a string that is an identifier: letters, digits and
    // underscores, not beginning with a digit.
    template <class T>
    [[nodiscard]] static bool IsIdentifier(const T& str_, bool bThrowx_ = false) {
        using namespace basetools_detail;
        const auto s = AsString(str_);
        const bool res = s && IsIdentifierText(*s);
        if (!res && bThrowx_)
            ReportBadUse(EFwErrorCode::FE_00089, Fmt(EFwTxtID::eLogMsg_StrUtil_TID_004, ToText(str_)));
        return res;
    }

    // True for "true"; false for everything else, reported when asked unless it is "false".
    template <class T>
    [[nodiscard]] static bool ToBool(const T& str_, bool bThrowx_ = false) {
        using namespace basetools_detail;
        const auto s = AsString(str_);
        const std::optional<bool> b = s ? CommonDefines::_StrToBool(*s) : std::nullopt;
        if (b) return *b;
        if (bThrowx_) ReportBadUse(EFwErrorCode::FE_00090, Fmt(EFwTxtID::eLogMsg_StrUtil_TID_006, ToText(str_)));
        return false;
    }

    // The string with its first character in lower case; none for a value that is no string.
    template <class T>
    [[nodiscard]] static std::optional<std::string> DeCapialize(const T& str_, bool bThrowx_ = false) {
        using namespace basetools_detail;
        const auto s = AsString(str_);
        if (!s) {
            (void)IsInstance<std::string>(str_, bThrowx_);
            return std::nullopt;
        }
        return DeCapializeText(*s);
    }

    // astr_ with the first count_ occurrences of substrOld_ replaced by
    // substrNew_ (none removes them). A refused request is reported and answers none.
    template <class S, class O, class N, class C = int>
    [[nodiscard]] static std::optional<std::string> ReplaceSubstring(const S& astr_, const O& substrOld_,
                                                                     const N& substrNew_, const C& count_ = 1) {
        using namespace basetools_detail;
        const auto a = AsString(astr_);
        const auto o = AsString(substrOld_);
        const auto n = AsString(substrNew_);
        bool ok = a && o && (n || IsNone(substrNew_));
        int64_t cnt = 0;
        if constexpr (std::is_integral_v<std::decay_t<C>>) {
            cnt = static_cast<int64_t>(count_);
        } else {
            ok = false;
        }
        ok = ok && !a->empty() && !o->empty();
        if (!ok) {
            ReportBadUse(EFwErrorCode::FE_00091, Fmt(EFwTxtID::eLogMsg_StrUtil_TID_005, ToText(astr_),
                                                     ToText(substrOld_), ToText(substrNew_), ToText(count_)));
            return std::nullopt;
        }
        return ReplaceText(*a, *o, n ? *n : CommonDefines::_STR_EMPTY, cnt);
    }

private:
    template <class C, class T>
    static bool Matches(const T& obj_) {
        using D = std::decay_t<T>;
        if constexpr (std::is_same_v<C, std::string>) {
            return basetools_detail::AsString(obj_).has_value();
        } else if constexpr (basetools_detail::IsOptional<D>::value) {
            return obj_.has_value() && Matches<C>(*obj_);
        } else if constexpr (std::is_pointer_v<D> && !basetools_detail::kIsArray<T>) {
            return obj_ != nullptr && Matches<C>(*obj_);
        } else if constexpr (basetools_detail::kIsInteger<C> && std::is_same_v<D, bool>) {
            return std::in_range<C>(obj_ ? 1 : 0);
        } else if constexpr (basetools_detail::kIsInteger<C> && basetools_detail::kIsInteger<D>) {
            return std::in_range<C>(obj_);
        } else if constexpr (std::is_floating_point_v<C> && std::is_floating_point_v<D>) {
            return true;
        } else if constexpr (std::is_base_of_v<C, D> || std::is_same_v<C, D>) {
            return true;
        } else if constexpr (std::is_polymorphic_v<D> && std::is_class_v<C>) {
            return dynamic_cast<const C*>(&obj_) != nullptr;
        } else {
            return false;
        }
    }

    static std::string Strip(std::string_view s_);
    static std::size_t MaxOf(const std::vector<std::size_t>& lens_);
    static std::string ReplaceText(std::string_view a_, std::string_view old_, std::string_view new_, int64_t count_);
};

}  // namespace trte
