#pragma once

// Common enumerations and shared definitions: the enumeration bases
// (FwEnumTraits, fwenum), the execution command, the dependency-injection
// command, the subsystem IDs, shared constants and limits, the protocol
// versions of the serialised form, version and system information. Nothing
// here changes after start-up except the front end's version; any thread.

#include <any>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "tavrinrte/api/cdefs.hpp"

namespace trte {

// Any serialisable value: payload entries, task-owned data, start arguments.
using Value = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Enumeration bases
//
// An enumeration of the run time is an `enum class` with fixed values plus a
// specialisation of FwEnumTraits that names its kind and lists its members in
// definition order:
//
//   enum class ELcScope : std::int8_t { eIdle = 0, ePreIPC, ... };
//   template <> struct FwEnumTraits<ELcScope> {
//       static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
//       static constexpr std::array kMembers = {
//           TRTE_FWENUM_MEMBER(ELcScope, eIdle), TRTE_FWENUM_MEMBER(ELcScope, ePreIPC), ...};
//   };
//   static_assert(fwenum::HasUniqueValues<ELcScope>());
//
// compactName(e) then gives the member name without its first character.
// Flag enumerations (kind eIntFlag, unsigned underlying type) also get the
// bit operators and leftMostBitPosition / rightMostBitPosition.
// ---------------------------------------------------------------------------

enum class EFwEnumKind : std::uint8_t {
    eEnum = 0,     // members equal only themselves
    eIntEnum = 1,  // members stand for their integer values
    eIntFlag = 2,  // members are bit flags that combine
};

template <typename E>
struct FwEnumMember {
    E value;
    std::string_view name;
};

#define TRTE_FWENUM_MEMBER(E, m) \
    ::trte::FwEnumMember<E> { E::m, #m }

// Specialised per enumeration; the primary template is empty.
template <typename E>
struct FwEnumTraits {};

template <typename E>
concept FwEnumeration = std::is_enum_v<E> && requires {
    { FwEnumTraits<E>::kKind } -> std::convertible_to<EFwEnumKind>;
    FwEnumTraits<E>::kMembers.size();
};

template <typename E>
concept FwIntEnumeration = FwEnumeration<E> &&(FwEnumTraits<E>::kKind == EFwEnumKind::eIntEnum);

template <typename E>
concept FwFlagEnumeration = FwEnumeration<E> &&(FwEnumTraits<E>::kKind == EFwEnumKind::eIntFlag) &&
                            std::is_unsigned_v<std::underlying_type_t<E>>;

namespace fwenum {

template <typename E>
requires std::is_enum_v<E>
constexpr std::int64_t ToInt(E e_) noexcept {
    return static_cast<std::int64_t>(static_cast<std::underlying_type_t<E>>(e_));
}

template <FwEnumeration E>
constexpr const auto& Members() noexcept {
    return FwEnumTraits<E>::kMembers;
}

// Member values in definition order.
template <FwEnumeration E>
constexpr auto Values() noexcept {
    constexpr auto& m = FwEnumTraits<E>::kMembers;
    std::array<E, m.size()> res{};
    for (std::size_t i = 0; i < m.size(); ++i) {
        res[i] = m[i].value;
    }
    return res;
}

// Duplicate values are rejected: use in a static_assert next to the traits.
template <FwEnumeration E>
constexpr bool HasUniqueValues() noexcept {
    constexpr auto& m = FwEnumTraits<E>::kMembers;
    for (std::size_t i = 0; i < m.size(); ++i) {
        for (std::size_t j = i + 1; j < m.size(); ++j) {
            if (m[i].value == m[j].value) {
                return false;
            }
        }
    }
    return true;
}

// Declared name of the member with this value (the first one declared), or none.
template <FwEnumeration E>
constexpr std::optional<std::string_view> Name(E e_) noexcept {
    for (const auto& m : FwEnumTraits<E>::kMembers) {
        if (m.value == e_) {
            return m.name;
        }
    }
    return std::nullopt;
}

template <FwEnumeration E>
constexpr bool IsMember(std::int64_t value_) noexcept {
    for (const auto& m : FwEnumTraits<E>::kMembers) {
        if (ToInt(m.value) == value_) {
            return true;
        }
    }
    return false;
}

// Member with this value, or none.
template <FwEnumeration E>
constexpr std::optional<E> FromValue(std::int64_t value_) noexcept {
    for (const auto& m : FwEnumTraits<E>::kMembers) {
        if (ToInt(m.value) == value_) {
            return m.value;
        }
    }
    return std::nullopt;
}

}  // namespace fwenum

// Bit position helper of flag enumerations.
struct FwIntFlag {
    // Lowest (bRightMostBitPos_ true) or highest set bit of intFlag_, counted from 0; -1 for 0.
    static constexpr int GetBitPosition_(std::uint64_t intFlag_, bool bRightMostBitPos_) noexcept {
        if (intFlag_ == 0) {
            return -1;
        }
        return bRightMostBitPos_ ? std::countr_zero(intFlag_) : (std::bit_width(intFlag_) - 1);
    }
};

// Name of a member without its first character ("eInject" -> "Inject").
// Throws std::invalid_argument for a value that is no member.
template <FwEnumeration E>
requires(!FwFlagEnumeration<E>) constexpr std::string_view compactName(E e_) {
    auto n = fwenum::Name(e_);
    if (!n) {
        throw std::invalid_argument("enumeration value without a name: " + std::to_string(fwenum::ToInt(e_)));
    }
    return n->substr(1);
}

// Name of a flag value without its first character. A combination is named by its
// single-bit members in ascending value, joined by '|' ("eA|eB" -> "A|eB").
// Throws std::invalid_argument for a value that has no name.
template <FwFlagEnumeration E>
std::string compactName(E e_) {
    if (auto n = fwenum::Name(e_)) {
        return std::string(n->substr(1));
    }
    using U = std::underlying_type_t<E>;
    U rest = static_cast<U>(e_);
    std::string res;
    for (int bit = 0; rest != 0 && bit < std::numeric_limits<U>::digits; ++bit) {
        const U mask = static_cast<U>(U{1} << bit);
        if ((rest & mask) == 0) {
            continue;
        }
        auto n = fwenum::Name(static_cast<E>(mask));
        if (!n) {
            break;
        }
        if (!res.empty()) {
            res += '|';
        }
        res += *n;
        rest = static_cast<U>(rest & ~mask);
    }
    if (res.empty() || rest != 0) {
        throw std::invalid_argument("flag value without a name: " + std::to_string(static_cast<std::uint64_t>(e_)));
    }
    return res.substr(1);
}

template <FwFlagEnumeration E>
constexpr int leftMostBitPosition(E e_) noexcept {
    return FwIntFlag::GetBitPosition_(static_cast<std::uint64_t>(e_), false);
}

template <FwFlagEnumeration E>
constexpr int rightMostBitPosition(E e_) noexcept {
    return FwIntFlag::GetBitPosition_(static_cast<std::uint64_t>(e_), true);
}

template <FwFlagEnumeration E>
constexpr E operator|(E a_, E b_) noexcept {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(static_cast<U>(a_) | static_cast<U>(b_)));
}
template <FwFlagEnumeration E>
constexpr E operator&(E a_, E b_) noexcept {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(static_cast<U>(a_) & static_cast<U>(b_)));
}
template <FwFlagEnumeration E>
constexpr E operator^(E a_, E b_) noexcept {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(static_cast<U>(a_) ^ static_cast<U>(b_)));
}
template <FwFlagEnumeration E>
constexpr E operator~(E a_) noexcept {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(~static_cast<U>(a_)));
}
template <FwFlagEnumeration E>
constexpr E& operator|=(E& a_, E b_) noexcept {
    return a_ = a_ | b_;
}
template <FwFlagEnumeration E>
constexpr E& operator&=(E& a_, E b_) noexcept {
    return a_ = a_ & b_;
}
template <FwFlagEnumeration E>
constexpr E& operator^=(E& a_, E b_) noexcept {
    return a_ = a_ ^ b_;
}

// ---------------------------------------------------------------------------
// What MapExecState2ExecCmdID reads of a runnable and of its task's cease record.
// The cease record (life-cycle monitor tables) and the abstract runnable derive
// from these views.
// ---------------------------------------------------------------------------

class ILcCeaseTLBView {
public:
    virtual ~ILcCeaseTLBView() = default;
    // False once the record is invalid; else whether its cease state is eEndingCease
    // (read under the record's own mutex).
    virtual bool _isEndingCease() const = 0;
};

class IAbsRunnableView {
public:
    virtual ~IAbsRunnableView() = default;
    virtual bool _isInvalid() const = 0;
    virtual bool _isInLcCeaseMode() const = 0;
    // Cease record of the bound task, or null.
    virtual std::shared_ptr<const ILcCeaseTLBView> _lcCeaseTLBView() const = 0;
    virtual bool isRunning() const = 0;
    virtual bool isAborting() const = 0;
    virtual bool isFailed() const = 0;
    virtual bool isCanceling() const = 0;
};

// ---------------------------------------------------------------------------
// Execution command
// ---------------------------------------------------------------------------

class EExecutionCmdID {
public:
    enum Enum : std::int8_t {
        eAbortOrFailed = -1,
        eCancelOrNOK,
        eStopOrNOK,
        eContinueOrOK,
    };

    constexpr EExecutionCmdID(Enum v_) noexcept : val_(v_) {}
    constexpr operator Enum() const noexcept { return val_; }
    constexpr std::int8_t value() const noexcept { return static_cast<std::int8_t>(val_); }

    std::string_view compactName() const;
    constexpr bool isOK() const noexcept { return isContinue(); }
    constexpr bool isNOK() const noexcept { return isStop() || isCancel(); }
    constexpr bool isContinue() const noexcept { return val_ == eContinueOrOK; }
    constexpr bool isCancel() const noexcept { return val_ == eCancelOrNOK; }
    constexpr bool isStop() const noexcept { return val_ == eStopOrNOK; }
    constexpr bool isAbort() const noexcept { return val_ == eAbortOrFailed; }

    static constexpr EExecutionCmdID OK() noexcept { return Continue(); }
    static constexpr EExecutionCmdID NOK() noexcept { return Stop(); }
    static constexpr EExecutionCmdID Continue() noexcept { return eContinueOrOK; }
    static constexpr EExecutionCmdID Stop() noexcept { return eStopOrNOK; }
    static constexpr EExecutionCmdID Cancel() noexcept { return eCancelOrNOK; }
    static constexpr EExecutionCmdID Abort() noexcept { return eAbortOrFailed; }

    // Converts the answer of a callback: a boolean (true continue, false stop), a member
    // of an integer enumeration (by its value), an optional of those (none aborts).
    // Everything else, plain integers included, is eAbortOrFailed.
    template <typename T>
    static constexpr EExecutionCmdID ConvertFrom(const T& xcmd_) noexcept;
    // The same for an answer held in a std::any: the typed conversion of the held
    // value, for the kinds a std::any can be asked for: bool, the command, injection
    // and subsystem types of this header, the front end's command, and optionals of
    // these. A held value of another type cannot be read (std::any gives no access
    // to a value of unknown type) and is eAbortOrFailed; convert such answers typed.
    static EExecutionCmdID ConvertFrom(const std::any& xcmd_) noexcept;
    static EExecutionCmdID ConvertFrom(const trte::Value& xcmd_) noexcept;

    // Command that fits the current state of a runnable (null: eAbortOrFailed).
    static EExecutionCmdID MapExecState2ExecCmdID(const IAbsRunnableView* xinst_);

private:
    // The member with value v_ (the members run without gaps from
    // eAbortOrFailed to eContinueOrOK), else eAbortOrFailed.
    static constexpr EExecutionCmdID FromIntValue_(std::int64_t v_) noexcept;

    template <typename T>
    static constexpr bool IsIntEnumMember_() noexcept;
    template <typename T>
    struct IsOptional_ : std::false_type {};
    template <typename T>
    struct IsOptional_<std::optional<T>> : std::true_type {};

    Enum val_;
};

template <>
struct FwEnumTraits<EExecutionCmdID::Enum> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EExecutionCmdID::Enum, eAbortOrFailed),
        TRTE_FWENUM_MEMBER(EExecutionCmdID::Enum, eCancelOrNOK),
        TRTE_FWENUM_MEMBER(EExecutionCmdID::Enum, eStopOrNOK),
        TRTE_FWENUM_MEMBER(EExecutionCmdID::Enum, eContinueOrOK),
    };
};
static_assert(fwenum::HasUniqueValues<EExecutionCmdID::Enum>());

// ---------------------------------------------------------------------------
// Dependency-injection command
// ---------------------------------------------------------------------------

class EDepInjCmd {
public:
    enum Enum : std::int8_t {
        eDontCare = 0,
        eInject,
        eReInject,
        eDeInject,
        eFinalize,
    };

    constexpr EDepInjCmd(Enum v_) noexcept : val_(v_) {}
    constexpr operator Enum() const noexcept { return val_; }
    constexpr std::int8_t value() const noexcept { return static_cast<std::int8_t>(val_); }

    std::string_view compactName() const;
    constexpr bool isInject() const noexcept { return val_ == eInject; }
    constexpr bool isReInject() const noexcept { return val_ == eReInject; }
    constexpr bool isDeInject() const noexcept { return val_ == eDeInject; }
    constexpr bool isFinalize() const noexcept { return val_ == eFinalize; }

private:
    Enum val_;
};

template <>
struct FwEnumTraits<EDepInjCmd::Enum> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EDepInjCmd::Enum, eDontCare), TRTE_FWENUM_MEMBER(EDepInjCmd::Enum, eInject),
        TRTE_FWENUM_MEMBER(EDepInjCmd::Enum, eReInject), TRTE_FWENUM_MEMBER(EDepInjCmd::Enum, eDeInject),
        TRTE_FWENUM_MEMBER(EDepInjCmd::Enum, eFinalize),
    };
};
static_assert(fwenum::HasUniqueValues<EDepInjCmd::Enum>());

// Free forms of the predicates.
constexpr bool isInject(EDepInjCmd c_) noexcept { return c_.isInject(); }
constexpr bool isReInject(EDepInjCmd c_) noexcept { return c_.isReInject(); }
constexpr bool isDeInject(EDepInjCmd c_) noexcept { return c_.isDeInject(); }
constexpr bool isFinalize(EDepInjCmd c_) noexcept { return c_.isFinalize(); }

// ---------------------------------------------------------------------------
// Subsystem IDs
// ---------------------------------------------------------------------------

class ESubSysID {
public:
    enum Enum : std::int16_t {
        eCore = 100,
        eLogging,
        eIPC,
        eSupervisor,
        eErrH = 200,
        eTmr = 300,
        eMsg = 400,
        eMP = 500,
    };

    constexpr ESubSysID(Enum v_) noexcept : val_(v_) {}
    constexpr operator Enum() const noexcept { return val_; }
    constexpr std::int16_t value() const noexcept { return static_cast<std::int16_t>(val_); }

    std::string_view compactName() const;

    constexpr bool _isTLSubsystem() const noexcept {
        return val_ == eCore || val_ == eErrH || _isTmr() || _isMsg() || _isMP();
    }
    constexpr bool _isPublicSubsystem() const noexcept { return _isMsg() || _isMP() || _isTmr(); }
    constexpr bool _isCoreMember() const noexcept { return eCore < val_ && val_ < eErrH; }
    constexpr bool _isSupervisor() const noexcept { return val_ == eSupervisor; }
    constexpr bool _isIPC() const noexcept { return val_ == eIPC; }
    constexpr bool _isLogging() const noexcept { return val_ == eLogging; }
    constexpr bool _isTmr() const noexcept { return val_ == eTmr; }
    constexpr bool _isMsg() const noexcept { return val_ == eMsg; }
    constexpr bool _isMP() const noexcept { return val_ == eMP; }

    // The value of eSupervisor minus that of eCore: the members of the core are
    // numbered without gaps after eCore (checked against the member list below).
    static constexpr int _GetCoreMembersCount() noexcept {
        return static_cast<int>(fwenum::ToInt(eSupervisor) - fwenum::ToInt(eCore));
    }

private:
    Enum val_;
};

template <>
struct FwEnumTraits<ESubSysID::Enum> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ESubSysID::Enum, eCore), TRTE_FWENUM_MEMBER(ESubSysID::Enum, eLogging),
        TRTE_FWENUM_MEMBER(ESubSysID::Enum, eIPC),  TRTE_FWENUM_MEMBER(ESubSysID::Enum, eSupervisor),
        TRTE_FWENUM_MEMBER(ESubSysID::Enum, eErrH), TRTE_FWENUM_MEMBER(ESubSysID::Enum, eTmr),
        TRTE_FWENUM_MEMBER(ESubSysID::Enum, eMsg),  TRTE_FWENUM_MEMBER(ESubSysID::Enum, eMP),
    };
};
static_assert(fwenum::HasUniqueValues<ESubSysID::Enum>());
static_assert([] {
    int n = 0;
    for (auto v : fwenum::Values<ESubSysID::Enum>()) n += ESubSysID(v)._isCoreMember() ? 1 : 0;
    return n == ESubSysID::_GetCoreMembersCount();
}());

// ---------------------------------------------------------------------------
// Execution command conversion (needs the integer enumerations above)
// ---------------------------------------------------------------------------

template <typename T>
constexpr bool EExecutionCmdID::IsIntEnumMember_() noexcept {
    if constexpr (std::is_same_v<T, tavrinrte::api::EExecutionCmdID>) {
        return true;
    } else if constexpr (FwIntEnumeration<T>) {
        return true;
    } else if constexpr (requires { typename T::Enum; }) {
        return FwIntEnumeration<typename T::Enum> && std::is_convertible_v<T, typename T::Enum>;
    } else {
        return false;
    }
}

constexpr EExecutionCmdID EExecutionCmdID::FromIntValue_(std::int64_t v_) noexcept {
    return fwenum::FromValue<Enum>(v_).value_or(Enum::eAbortOrFailed);
}
static_assert(fwenum::Values<EExecutionCmdID::Enum>().size() ==
              static_cast<std::size_t>(fwenum::ToInt(EExecutionCmdID::eContinueOrOK) -
                                       fwenum::ToInt(EExecutionCmdID::eAbortOrFailed) + 1));

template <typename T>
constexpr EExecutionCmdID EExecutionCmdID::ConvertFrom(const T& xcmd_) noexcept {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, EExecutionCmdID> || std::is_same_v<U, EExecutionCmdID::Enum>) {
        return xcmd_;
    } else if constexpr (std::is_same_v<U, bool>) {
        return xcmd_ ? Continue() : Stop();
    } else if constexpr (IsOptional_<U>::value) {
        return xcmd_.has_value() ? ConvertFrom(*xcmd_) : Abort();
    } else if constexpr (IsIntEnumMember_<U>()) {
        if constexpr (std::is_enum_v<U>) {
            return FromIntValue_(fwenum::ToInt(xcmd_));
        } else {
            return FromIntValue_(fwenum::ToInt(static_cast<typename U::Enum>(xcmd_)));
        }
    } else {
        return Abort();
    }
}

// ---------------------------------------------------------------------------
// Shared constants
// ---------------------------------------------------------------------------

namespace commontypes_detail {
template <std::size_t N>
struct DashLine {
    char chars[N + 1]{};
    constexpr DashLine() {
        for (std::size_t i = 0; i < N; ++i) {
            chars[i] = '-';
        }
    }
};
}  // namespace commontypes_detail

class CommonDefines {
private:
    static constexpr std::size_t SIZE_DASH_LINE_LONG_ = 80;
    static constexpr std::size_t SIZE_DASH_LINE_SHORT_ = 5;
    static constexpr std::array<std::string_view, 1> VALID_BOOLEAN_TRUE_AS_STR_ = {"true"};
    static constexpr std::array<std::string_view, 1> VALID_BOOLEAN_FALSE_AS_STR_ = {"false"};
    static constexpr commontypes_detail::DashLine<SIZE_DASH_LINE_LONG_> kDashLong_{};
    static constexpr commontypes_detail::DashLine<SIZE_DASH_LINE_SHORT_> kDashShort_{};

public:
    static constexpr std::string_view _CHAR_SIGN_LF = "\n";
    static constexpr std::string_view _CHAR_SIGN_CR = "\r";
    static constexpr std::string_view _CHAR_SIGN_BAR = "|";
    static constexpr std::string_view _CHAR_SIGN_DOT = ".";
    static constexpr std::string_view _CHAR_SIGN_TAB = "\t";
    static constexpr std::string_view _CHAR_SIGN_DASH = "-";
    static constexpr std::string_view _CHAR_SIGN_HASH = "#";
    static constexpr std::string_view _CHAR_SIGN_COLON = ":";
    static constexpr std::string_view _CHAR_SIGN_COMMA = ",";
    static constexpr std::string_view _CHAR_SIGN_SLASH = "/";
    static constexpr std::string_view _CHAR_SIGN_SPACE = " ";
    static constexpr std::string_view _CHAR_SIGN_ESCAP = "\\";
    static constexpr std::string_view _CHAR_SIGN_UNDERSCORE = "_";
    static constexpr std::string_view _CHAR_SIGN_APOSTROPHE = "'";
    static constexpr std::string_view _CHAR_SIGN_LEFT_BRACE = "{";
    static constexpr std::string_view _CHAR_SIGN_RIGHT_BRACE = "}";
    static constexpr std::string_view _CHAR_SIGN_LESS_THAN = "<";
    static constexpr std::string_view _CHAR_SIGN_LARGER_THAN = ">";
    static constexpr std::string_view _CHAR_SIGN_LEFT_PARANTHESIS = "(";
    static constexpr std::string_view _CHAR_SIGN_RIGHT_PARANTHESIS = ")";
    static constexpr std::string_view _CHAR_SIGN_LEFT_SQUARED_BRACKET = "[";
    static constexpr std::string_view _CHAR_SIGN_RIGHT_SQUARED_BRACKET = "]";
    static constexpr std::string_view _CHAR_SIGN_FILE_MODE_READ = "r";
    static constexpr std::string_view _CHAR_SIGN_FILE_MODE_WRITE = "w";
    static constexpr std::string_view _CHAR_SIGN_FILE_MODE_APPEND = "a";
    static constexpr std::string_view _CHAR_SIGN_FILE_MODE_BINARY = "b";
    static constexpr std::string_view _STR_NONE = "None";
    static constexpr std::string_view _STR_EMPTY = "";
    static constexpr std::string_view _STR_TIME_UNIT_MS = "ms";
    static constexpr std::string_view _STR_ENCODING_UTF8 = "utf-8";
    static constexpr std::string_view _DASH_LINE_LONG{kDashLong_.chars, SIZE_DASH_LINE_LONG_};
    static constexpr std::string_view _DASH_LINE_SHORT{kDashShort_.chars, SIZE_DASH_LINE_SHORT_};

    // "true" -> true, "false" -> false (exact match), anything else none; with
    // bOneWayMatch_ true, anything but "true" is false.
    static std::optional<bool> _StrToBool(std::string_view str_, bool bOneWayMatch_ = false);
    static std::optional<bool> _StrToBool(const std::string& str_, bool bOneWayMatch_ = false);
    // A null pointer is no text.
    static std::optional<bool> _StrToBool(const char* str_, bool bOneWayMatch_ = false);
    // A value that is no string is no text.
    static std::optional<bool> _StrToBool(const trte::Value& str_, bool bOneWayMatch_ = false);
};

// ---------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------

struct Limits {
    static constexpr std::int64_t MAX_INT = std::numeric_limits<std::ptrdiff_t>::max();
    static constexpr std::int64_t MIN_INT = MAX_INT * -1 - 1;
};

// ---------------------------------------------------------------------------
// Protocol versions of the serialised form
// ---------------------------------------------------------------------------

enum class EPPVersion : std::uint8_t {
    eVersion0 = 0,
    eVersion1 = 1,
    eVersion2 = 2,
    eVersion3 = 3,
    eVersion4 = 4,
    eVersion5 = 5,
};

template <>
struct FwEnumTraits<EPPVersion> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EPPVersion, eVersion0), TRTE_FWENUM_MEMBER(EPPVersion, eVersion1),
        TRTE_FWENUM_MEMBER(EPPVersion, eVersion2), TRTE_FWENUM_MEMBER(EPPVersion, eVersion3),
        TRTE_FWENUM_MEMBER(EPPVersion, eVersion4), TRTE_FWENUM_MEMBER(EPPVersion, eVersion5),
    };
};
static_assert(fwenum::HasUniqueValues<EPPVersion>());

// ---------------------------------------------------------------------------
// Version information
//
// A raw version is a Value array: major, minor, patch, optional stage and stage
// sequence number; null marks an absent part.
// ---------------------------------------------------------------------------

// Any thread.
class FwVersion {
public:
    // Version text of the front end's version; "-" while it is unset.
    static std::string _GetFeVersionInfo(bool bShort_ = false, bool bSkipPrefix_ = false);
    // Version text of the run time's version: "v1.0".
    static std::string _GetRteVersionInfo(bool bShort_ = false, bool bSkipPrefix_ = false);
    // Version text of rawInfo_ ("-" for null). Throws std::invalid_argument for a value
    // that is neither null nor an array, std::out_of_range for too few positions.
    static std::string _GetVersionInfo(const trte::Value& rawInfo_, bool bShort_ = false, bool bSkipPrefix_ = false);
    // The run time's version with absent parts as 0: {1, 0, 0}.
    static std::array<std::int64_t, 3> _GetRteVersionRawInfo();
    // Any thread. Stores the first three positions of feVersion_ (a patch number 0 as absent).
    // Throws std::invalid_argument for a value that is no array; the stored version is kept.
    static void _SetFeVersionRawInfo(const trte::Value& feVersion_);

private:
    static std::string GetVInfo_(const trte::Value& rawInfo_, bool bShort_, bool bSkipPrefix_);
};

// ---------------------------------------------------------------------------
// System information
// ---------------------------------------------------------------------------

// Whether the host runs with a global lock: C++ has none.
bool PyIsGilEnabled() noexcept;
// CPU core count of the machine; 0 when it cannot be told.
unsigned PyCpuCount() noexcept;

// Any thread: every member reads fixed values only.
class SystemInfo {
public:
    SystemInfo() = default;

    static bool _IsBigEndian() noexcept;
    static bool _IsLittleEndian() noexcept;
    static bool _IsPlatformLinux();
    static bool _IsPlatformMacOS();
    static bool _IsPlatformWindows();
    static bool _IsGilDisabled() noexcept;

    // The host is C++: every check of the interpreter's version answers supported.
    static bool _IsPyVersionSupported() noexcept;
    static bool _IsPyVersionSupportedFTPython() noexcept;
    static bool _IsPyVersionSupportedOfficialFTPython() noexcept;
    static bool _IsPythonVersionCompatible(std::int64_t verMajor_, std::optional<std::int64_t> verMinor_ = std::nullopt,
                                           bool bExactMatch_ = false) noexcept;

    // Host version: the compiler's and the C++ library's.
    static std::string _GetPythonVer();
    // (version text, compiler major, compiler minor)
    static std::tuple<std::string, int, int> _GetPythonVerInfo();
    // Operating-system name, e.g. "Linux".
    static std::string _GetPlatform();
    static std::int64_t _GetCpuCoresCount() noexcept;

private:
    friend class SystemInfoTestPeer;
    // Whole-text, case-insensitive comparison with the host's platform name.
    static bool IsPlatform_(std::string_view platformName_);
};

}  // namespace trte

template <>
struct std::hash<trte::EExecutionCmdID> {
    std::size_t operator()(trte::EExecutionCmdID v_) const noexcept { return std::hash<int>{}(v_.value()); }
};
template <>
struct std::hash<trte::EDepInjCmd> {
    std::size_t operator()(trte::EDepInjCmd v_) const noexcept { return std::hash<int>{}(v_.value()); }
};
template <>
struct std::hash<trte::ESubSysID> {
    std::size_t operator()(trte::ESubSysID v_) const noexcept { return std::hash<int>{}(v_.value()); }
};
