#pragma once

// Log records: the rendered form of a log item on its way to a sink, with
// record types and console colours. Any thread.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"

namespace trte {

// Type of a log record; the values are those of the log-type groups.
enum class ELRType : int {
    LR_FREE = 0,
    LR_TRC = 10,
    LR_DBG = 20,
    LR_INF = 30,
    LR_KPI = 40,
    LR_WNG = 50,
    LR_ERR = 60,
    LR_FTL = 70,
};

constexpr int toInt(ELRType t_) { return static_cast<int>(t_); }
constexpr bool isFree(ELRType t_) { return t_ == ELRType::LR_FREE; }
constexpr bool isInfo(ELRType t_) { return t_ == ELRType::LR_INF; }
constexpr bool isWarning(ELRType t_) { return t_ == ELRType::LR_WNG; }
constexpr bool isError(ELRType t_) { return toInt(t_) >= toInt(ELRType::LR_ERR); }
constexpr bool isFatal(ELRType t_) { return t_ == ELRType::LR_FTL; }

template <>
struct FwEnumTraits<ELRType> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {TRTE_FWENUM_MEMBER(ELRType, LR_FREE), TRTE_FWENUM_MEMBER(ELRType, LR_TRC),
                                            TRTE_FWENUM_MEMBER(ELRType, LR_DBG),  TRTE_FWENUM_MEMBER(ELRType, LR_INF),
                                            TRTE_FWENUM_MEMBER(ELRType, LR_KPI),  TRTE_FWENUM_MEMBER(ELRType, LR_WNG),
                                            TRTE_FWENUM_MEMBER(ELRType, LR_ERR),  TRTE_FWENUM_MEMBER(ELRType, LR_FTL)};
};
static_assert(fwenum::HasUniqueValues<ELRType>());

// Console colour of a log record.
enum class EColorCode : int {
    NONE = -1,
    END = 0,
    GREEN = 1,
    BLUE = 2,
    RED = 3,
    YELLOW = 4,
};

template <>
struct FwEnumTraits<EColorCode> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eIntEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(EColorCode, NONE),  TRTE_FWENUM_MEMBER(EColorCode, END),
        TRTE_FWENUM_MEMBER(EColorCode, GREEN), TRTE_FWENUM_MEMBER(EColorCode, BLUE),
        TRTE_FWENUM_MEMBER(EColorCode, RED),   TRTE_FWENUM_MEMBER(EColorCode, YELLOW)};
};
static_assert(fwenum::HasUniqueValues<EColorCode>());

constexpr int toInt(EColorCode c_) { return static_cast<int>(c_); }
constexpr bool isColor(EColorCode c_) { return toInt(c_) > toInt(EColorCode::END); }
constexpr bool isEnd(EColorCode c_) { return c_ == EColorCode::END; }
constexpr bool isGreen(EColorCode c_) { return c_ == EColorCode::GREEN; }
constexpr bool isBlue(EColorCode c_) { return c_ == EColorCode::BLUE; }
constexpr bool isRed(EColorCode c_) { return c_ == EColorCode::RED; }
constexpr bool isYellow(EColorCode c_) { return c_ == EColorCode::YELLOW; }

// Terminal sequence of a colour: the reset sequence for END, the colour's
// sequence for a colour, and the empty text (no sequence) for NONE and any
// other value.
std::string_view code(EColorCode c_);

class LogRec;

// A record provider renders the text of its own log record on demand.
class IRDLogRP {
public:
    IRDLogRP() = default;
    virtual ~IRDLogRP() = default;
    IRDLogRP(const IRDLogRP&) = delete;
    IRDLogRP& operator=(const IRDLogRP&) = delete;

    // Record text of the provider; none in the interface itself.
    virtual std::optional<std::string> _recStr() const { return std::nullopt; }
    // The provider's own log record; none in the interface itself. The
    // record owns the provider, never the reverse.
    virtual std::shared_ptr<LogRec> _logRec() const { return nullptr; }
    // Releases the provider (the log entry); does nothing in the interface.
    virtual void _CleanUpLE() {}
};

// One log record: a finished text or a provider, a colour and a record type.
//
// A provider-backed record keeps its provider alive until it is cleaned up,
// so a record in delivery still renders after its creator let go of the
// provider. The provider (a log item) refers to its record only weakly.
class LogRec {
public:
    using Content = std::variant<std::monostate, std::string, std::shared_ptr<IRDLogRP>>;

    explicit LogRec(std::string rec_, EColorCode color_ = EColorCode::NONE, ELRType logType_ = ELRType::LR_FREE);
    explicit LogRec(std::shared_ptr<IRDLogRP> rec_, EColorCode color_ = EColorCode::NONE,
                    ELRType logType_ = ELRType::LR_FREE);

    LogRec(const LogRec&) = delete;
    LogRec& operator=(const LogRec&) = delete;

    // Without the lock: neither changes before the clean-up.
    std::optional<ELRType> _recType() const;
    std::optional<EColorCode> _recColor() const;
    // The stored content: the text, the provider, or monostate after clean-up.
    Content _recItem() const;
    // The record's text: the stored text, or the provider's record text
    // rendered anew. Throws std::logic_error once the record is cleaned up.
    std::optional<std::string> _recToStr() const;
    // The stored text of a text record without a copy; null for a provider
    // or once cleaned up. Valid while the record is not cleaned up: for a
    // record nobody cleans up any more (a rendered line), as long as it lives.
    const std::string* _recText() const;
    // A provider-backed record renders its text now and keeps it from then
    // on (its provider is about to be cleaned up while the record may still
    // wait in delivery); any other record is left as it is.
    void _KeepText();
    // Asks a provider of a non-error record to release itself, then clears
    // the record. A second call does nothing.
    void _CleanUp();

private:
    static constexpr int kNone = -1000;  // no type or colour (cleaned up)

    mutable HostMutex m_;
    Content r_ TRTE_GUARDED_BY(m_);
    // Colour and type, kNone once cleaned up; written under m_.
    std::atomic<int> c_;
    std::atomic<int> t_;
    // _KeepText kept a provider's text in r_; set under m_, read without it.
    std::atomic<bool> bKept_{false};
};

}  // namespace trte
