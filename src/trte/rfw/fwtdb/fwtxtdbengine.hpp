#pragma once

// The text database (the texts of the run time by text identifier) and the
// engine that fetches them. Every member may be called from any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwtdb/fwtxtdef.hpp"
#include "trte/rfw/fwtdb/fwtxtid.hpp"

namespace trte {

// Console print of the text database and its engine: the message and one line break.
void TDBPrint(std::string_view msg_);
// While one lives, it keeps what TDBPrint says on the calling thread; with
// bMute_ true, TDBPrint prints nothing there. Calling thread only.
class TDBPrintMute {
public:
    explicit TDBPrintMute(bool bMute_);
    ~TDBPrintMute();
    TDBPrintMute(const TDBPrintMute&) = delete;
    TDBPrintMute& operator=(const TDBPrintMute&) = delete;

    // What was said since the construction, printed or not: each message
    // without its line breaks, one blank between two; none when nothing.
    [[nodiscard]] std::optional<std::string> said() const;

private:
    friend void TDBPrint(std::string_view msg_);
    bool bPrev_;
    TDBPrintMute* outer_;
    std::string said_;
};

// Create status of the text database.
class ETextDBCreateStatus {
public:
    enum class Enum : std::uint8_t {
        eTDBIdle = 0,
        eTDBCreated = 1,
        eTDBFailed = 2,
        eTDBDestroyed = 3,
    };
    using enum Enum;

    constexpr ETextDBCreateStatus(Enum v_) noexcept : val_(v_) {}
    constexpr operator Enum() const noexcept { return val_; }

    std::string_view compactName() const;
    constexpr bool isTDBIdle() const noexcept { return val_ == eTDBIdle; }
    constexpr bool isTDBCreated() const noexcept { return val_ == eTDBCreated; }
    constexpr bool isTDBFailed() const noexcept { return val_ == eTDBFailed; }
    constexpr bool isTDBDestroyed() const noexcept { return val_ == eTDBDestroyed; }

private:
    Enum val_;
};

template <>
struct FwEnumTraits<ETextDBCreateStatus::Enum> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {
        TRTE_FWENUM_MEMBER(ETextDBCreateStatus::Enum, eTDBIdle),
        TRTE_FWENUM_MEMBER(ETextDBCreateStatus::Enum, eTDBCreated),
        TRTE_FWENUM_MEMBER(ETextDBCreateStatus::Enum, eTDBFailed),
        TRTE_FWENUM_MEMBER(ETextDBCreateStatus::Enum, eTDBDestroyed),
    };
};
static_assert(fwenum::HasUniqueValues<ETextDBCreateStatus::Enum>());

// The single text database, built from the text table.
//
// Rules: one database at a time; a failed creation is final; a destroyed database is
// built again only on request. Creation and destruction are serialised; look-ups take
// no lock. A database that was ever valid stays allocated for the life of the process,
// so a look-up never meets freed memory: destruction only invalidates it.
class FwTextDB {
public:
    // Stored texts indexed by identifier value.
    using TextList = std::span<const std::optional<std::string_view>>;
    // Where a creation fetches the text table from.
    using TableSource = FwTxtTable (*)();

    FwTextDB(const FwTextDB&) = delete;
    FwTextDB& operator=(const FwTextDB&) = delete;
    ~FwTextDB() = default;

    // Any thread. The text list; none while invalid.
    [[nodiscard]] std::optional<TextList> _fwTextList() const;
    // Any thread. Number of table entries; 0 while invalid.
    [[nodiscard]] std::size_t _dbSize() const;
    // Any thread.
    [[nodiscard]] bool _IsFwTextAvailable(EFwTxtID fwTxtID_) const;
    // Any thread. Stored text of the identifier, or none (reported on the
    // console). Validity is read once per fetch: a destroy running at the same
    // time answers none or the text, never a false missing-text report.
    [[nodiscard]] std::optional<std::string_view> _GetFwText(EFwTxtID fwTxtID_) const;
    // Any thread. Invalidates this database; unless onFailure_, the status becomes destroyed.
    void _Destroy(bool onFailure_ = false);

    // Any thread.
    [[nodiscard]] static ETextDBCreateStatus _GetCreateStatus() noexcept;
    // Any thread. The database after the attempt, or null when there is none.
    [[nodiscard]] static std::shared_ptr<FwTextDB> _CreateDB(bool bRelMode_ = true, bool bReCreate_ = false);
    // Any thread.
    static void _DestroyDB();

    // Any thread. Replaces the table source of later creations; null restores the built-in table.
    static void _SetTableSource(TableSource src_) noexcept;

    // Test fixtures only, while no other thread uses the database: back to the
    // state at process start (idle, built-in table). Earlier databases stay
    // allocated, invalid.
    static void _ResetForTests();

private:
    FwTextDB(bool bRelMode_, bool bReCreate_);

    bool isInvalid_() const noexcept { return !valid_.load(std::memory_order_acquire); }
    // Look-up in a database that was valid when the fetch began.
    bool HasText_(EFwTxtID fwTxtID_) const;
    // Invalidates; false when it was invalid already. Callers hold the creation lock.
    bool Destroy_(bool onFailure_);

    // Written by the constructor only, before the database is published; the
    // lists are never freed or changed afterwards, so readers need no lock.
    std::size_t s_ = 0;
    bool bR_ = false;
    std::vector<std::optional<std::string_view>> at_;
    std::vector<std::uint16_t> am_;
    std::atomic<bool> valid_{false};
};

// Fetches the texts of the run time; creates the text database on first use.
class FwTxtDbEngine {
public:
    // (first-fetch time stamp, creation time stamp), wall-clock microseconds.
    using Timestamps = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
    // (package root directory, installed build)
    using RootSearchResult = std::pair<std::optional<std::string>, std::optional<bool>>;

    FwTxtDbEngine() = default;

    // Any thread. Never creates the database.
    [[nodiscard]] static bool IsTextAvailable(EFwTxtID fwTxtID_);
    // Any thread.
    [[nodiscard]] static ETextDBCreateStatus GetCreateStatus() noexcept;
    // Any thread. Stored text of the identifier; always a text for a valid identifier.
    [[nodiscard]] static std::string GetText(EFwTxtID txtID_);
    // Any thread. Changes whenever the engine's database is created, destroyed
    // or reset: a text GetText answered stays its answer while this value holds.
    [[nodiscard]] static std::uint64_t _TextsVersion() noexcept;

    // Any thread.
    [[nodiscard]] static Timestamps _GetDBTimestamps() noexcept;
    // Any thread. Whether the database exists after the call.
    static bool _CreateDB(bool bRelMode_ = true, bool bReCreate_ = false);
    // Any thread.
    static void _DestroyDB();

    // Any thread. The package root from its setting; (none, none) with a console
    // message when the directory does not exist. The second element tells a release build.
    [[nodiscard]] static RootSearchResult _GetTavrinRootAbsPath();
    // Any thread. Setting of the package root; none: the directory of the running program.
    static void _SetTavrinRootAbsPath(std::optional<std::string> rootPath_);

    // Test fixtures only, while no other thread fetches texts: the engine and
    // the database back to their state at process start (no database, no time
    // stamps, lazy creation armed, built-in table, default package root).
    static void _ResetForTests();

private:
    static std::int64_t GetCurTicksUS_() noexcept;
};

}  // namespace trte
