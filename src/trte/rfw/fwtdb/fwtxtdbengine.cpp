/*
 * Answers text look-ups by identifier from a table that is indexed once, when the database is
 * built. GetText drives the normal path: it stamps the first fetch, has an idle database created,
 * asks the current FwTextDB and falls back on the built-in table when that gives nothing. Creation
 * and destruction pass through two layers: the engine checks the status and publishes or withdraws
 * a raw pointer under its own lock, and FwTextDB changes the object and the status under a second
 * one. Look-ups read the atomics without a lock, which works because DBState keeps each database
 * that became valid. Console output goes through TDBPrint, which TDBPrintMute can record and
 * silence per thread.
 */
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

namespace trte {

namespace {

constexpr std::string_view kMsgSingleton = "[FwTDB] Violation against singleton of text DB.\n";
constexpr std::string_view kMsgNoRetry = "[FwTDB] Violation against no-retry of failed attempts to create text DB.\n";
constexpr std::string_view kMsgNoRecreation = "[FwTDB] Violation against no-recreation after destroy text DB.\n";
constexpr std::string_view kMsgFatal = "[FwTDB] Unexpected fatal error while trying to create text DB.\n";
constexpr std::string_view kMsgFailed = "[FwTDB] Failed to create text DB.\n";
constexpr std::string_view kMsgInvalidID = "[FwTDB] Invalid fw text id object: ";
constexpr std::string_view kMsgMissing = "[FwTDB] Missing text for passed in id: ";
constexpr std::string_view kMsgNoRoot = "Non-existing tav root path: ";

// Class-level state of the database. Never destroyed, so that a look-up running while
// the process exits still finds it.
struct DBState {
    HostMutex mtx;  // serialises creation and destruction
    std::atomic<ETextDBCreateStatus::Enum> status{ETextDBCreateStatus::eTDBIdle};
    std::shared_ptr<FwTextDB> singleton TRTE_GUARDED_BY(mtx);
    std::vector<std::shared_ptr<FwTextDB>> keep TRTE_GUARDED_BY(mtx);  // every database that was ever valid
    std::atomic<FwTextDB::TableSource> source{nullptr};
};

DBState& DB() {
    static DBState& s = *new DBState;
    return s;
}

// Marks a time stamp not yet taken; TS turns it into none.
constexpr std::int64_t kNoTS = -1;

// Engine state. Lock order: lazyMtx, then mtx, then the database's own.
struct EngineState {
    HostMutex lazyMtx;  // the lazy creation of the first fetch
    // Set after the first lazy attempt whatever its outcome, so a failed one is not repeated by
    // each fetch.
    std::atomic<bool> bLazyDone{false};
    HostMutex mtx;  // serialises creation and destruction through the engine
    // Not an owner: the object stays alive through the keep list of DBState.
    std::atomic<FwTextDB*> txtDB{nullptr};
    std::atomic<bool> bRelMode{true};
    std::atomic<std::int64_t> createTS{kNoTS};
    std::atomic<std::int64_t> firstFetchTS{kNoTS};
    std::atomic<std::uint64_t> version{0};  // raised at each change of the database
    HostMutex rootMtx;
    std::optional<std::string> root TRTE_GUARDED_BY(rootMtx);
};

EngineState& Engine() {
    static EngineState& s = *new EngineState;
    return s;
}

// A pure range check, so that the value can index the lists. Value 0, whose text answers bad
// look-ups, passes as well.
bool IsValidID(EFwTxtID id_) noexcept { return fwtxtid::ToValue(id_) < fwtxtid::kCount; }

std::optional<std::int64_t> TS(std::int64_t v_) noexcept {
    return v_ == kNoTS ? std::nullopt : std::optional<std::int64_t>(v_);
}

}  // namespace

namespace {
thread_local bool tTDBMuted = false;
thread_local TDBPrintMute* tTDBScope = nullptr;  // the innermost one of the thread
}  // namespace

TDBPrintMute::TDBPrintMute(bool bMute_) : bPrev_(tTDBMuted), outer_(tTDBScope) {
    // An inner scope cannot lift the muting of an outer one: with bMute_ false inside a muted
    // scope the thread stays muted.
    tTDBMuted = bPrev_ || bMute_;
    tTDBScope = this;
}
TDBPrintMute::~TDBPrintMute() {
    // Puts back what the constructor found, so scopes on a thread must end in reverse order of
    // their construction.
    tTDBMuted = bPrev_;
    tTDBScope = outer_;
}

std::optional<std::string> TDBPrintMute::said() const {
    if (said_.empty()) return std::nullopt;
    return said_;
}

void TDBPrint(std::string_view msg_) {
    // Each enclosing scope records the message, not just the innermost, and this happens before
    // the mute test. "A.\n" followed by "B\n\n" is kept as "A. B".
    for (TDBPrintMute* s = tTDBScope; s != nullptr; s = s->outer_) {
        std::string_view t = msg_;
        while (!t.empty() && t.back() == '\n') t.remove_suffix(1);
        if (t.empty()) break;
        if (!s->said_.empty()) s->said_ += ' ';
        s->said_ += t;
    }
    if (tTDBMuted) return;
    // Text and line break go out in one write, so that another thread's print does not land
    // between them.
    std::string line(msg_);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

std::string_view ETextDBCreateStatus::compactName() const { return trte::compactName(val_); }

// ---------------------------------------------------------------------------
// FwTextDB
// ---------------------------------------------------------------------------

// Runs with the database mutex held (only _CreateDB constructs).
FwTextDB::FwTextDB(bool bRelMode_, bool bReCreate_) {
    auto& st = DB();
    // A refused attempt returns with valid_ still false; _CreateDB then discards the object and
    // leaves the singleton as it was.
    switch (st.status.load()) {
        case ETextDBCreateStatus::eTDBCreated:
            TDBPrint(kMsgSingleton);
            return;
        case ETextDBCreateStatus::eTDBFailed:
            TDBPrint(kMsgNoRetry);
            return;
        case ETextDBCreateStatus::eTDBDestroyed:
            if (!bReCreate_) {
                TDBPrint(kMsgNoRecreation);
                return;
            }
            st.status.store(ETextDBCreateStatus::eTDBIdle);
            break;
        case ETextDBCreateStatus::eTDBIdle:
            break;
    }

    const TableSource src = st.source.load();
    // The source runs while the creation lock is held, so it should keep off creating or
    // destroying the database.
    const FwTxtTable table = src ? src() : fwtxtdef::GetTextTable();

    // Each identifier reads its own entry; identifiers without one go to the missing list.
    std::vector<bool> present(fwtxtid::kCount, false);
    at_.assign(fwtxtid::kCount, std::nullopt);
    for (const auto& e : table) {
        const auto v = fwtxtid::ToValue(e.id);
        // Unknown values are skipped, and of duplicates the first entry wins. With kCount 4 and
        // entries for 0, 2 and 2, s_ becomes 2 and the missing list 1, 3.
        if (v >= fwtxtid::kCount || present[v]) {
            continue;
        }
        present[v] = true;
        // A view, not a copy: the characters must outlive the database, which stays readable until
        // the process ends.
        at_[v] = e.text;
        ++s_;
    }
    // Counting upwards leaves am_ sorted, which the binary search in HasText_ relies on.
    for (std::size_t v = 0; v < fwtxtid::kCount; ++v) {
        if (!present[v]) {
            am_.push_back(static_cast<std::uint16_t>(v));
        }
    }
    bR_ = bRelMode_;

    // The text of the invalid identifier answers bad look-ups in release mode.
    if (!at_[0].has_value()) {
        at_.clear();
        am_.clear();
        s_ = 0;
        st.status.store(ETextDBCreateStatus::eTDBFailed);
        TDBPrint(kMsgFatal);
        return;
    }
    // The release store comes after the lists are filled and pairs with the acquire load in
    // isInvalid_, so a reader that sees true also sees complete lists.
    valid_.store(true, std::memory_order_release);
    st.status.store(ETextDBCreateStatus::eTDBCreated);
}

std::optional<FwTextDB::TextList> FwTextDB::_fwTextList() const {
    if (isInvalid_()) {
        return std::nullopt;
    }
    return TextList(at_);
}

std::size_t FwTextDB::_dbSize() const { return isInvalid_() ? 0 : s_; }

bool FwTextDB::HasText_(EFwTxtID fwTxtID_) const {
    // The range test is needed first: a value beyond the table is not in the missing list either
    // and would otherwise count as present.
    return IsValidID(fwTxtID_) && !std::binary_search(am_.begin(), am_.end(), fwtxtid::ToValue(fwTxtID_));
}

bool FwTextDB::_IsFwTextAvailable(EFwTxtID fwTxtID_) const { return !isInvalid_() && HasText_(fwTxtID_); }

std::optional<std::string_view> FwTextDB::_GetFwText(EFwTxtID fwTxtID_) const {
    // The one validity read of this fetch; the lists outlive any destroy.
    if (isInvalid_()) {
        return std::nullopt;
    }
    if (HasText_(fwTxtID_)) {
        return at_[fwtxtid::ToValue(fwTxtID_)];
    }
    if (!IsValidID(fwTxtID_)) {
        TDBPrint(std::string(kMsgInvalidID) + "EFwTxtID\n");
        // In release mode a bad identifier gets the text of value 0, otherwise none. An identifier
        // in range but without an entry gets none in both modes.
        return bR_ ? at_[0] : std::nullopt;
    }
    TDBPrint(std::string(kMsgMissing) + std::string(fwtxtid::CompactName(fwTxtID_)) + "\n");
    return std::nullopt;
}

bool FwTextDB::Destroy_(bool onFailure_) {
    // The exchange lets one caller win; a repeated destroy returns false and leaves the status
    // alone.
    if (!valid_.exchange(false, std::memory_order_acq_rel)) {
        return false;
    }
    // The lists stay allocated: look-ups may still be reading them.
    if (!onFailure_) {
        DB().status.store(ETextDBCreateStatus::eTDBDestroyed);
    }
    return true;
}

void FwTextDB::_Destroy(bool onFailure_) {
    auto& st = DB();
    HostLock lock(st.mtx);
    // Dropping the singleton does not free this object, since the keep list still shares it.
    if (Destroy_(onFailure_) && st.singleton.get() == this) {
        st.singleton.reset();
    }
}

ETextDBCreateStatus FwTextDB::_GetCreateStatus() noexcept { return DB().status.load(); }

std::shared_ptr<FwTextDB> FwTextDB::_CreateDB(bool bRelMode_, bool bReCreate_) {
    auto& st = DB();
    HostLock lock(st.mtx);
    std::shared_ptr<FwTextDB> db(new FwTextDB(bRelMode_, bReCreate_));
    if (!db->isInvalid_()) {
        st.singleton = db;
        st.keep.push_back(db);
    }
    // The status decides, not the new object: an attempt refused because a database exists is not
    // reported as failed, and the existing one is returned.
    if (!_GetCreateStatus().isTDBCreated()) {
        TDBPrint(kMsgFailed);
    }
    return st.singleton;
}

void FwTextDB::_DestroyDB() {
    auto& st = DB();
    HostLock lock(st.mtx);
    if (st.singleton && st.singleton->Destroy_(false)) {
        st.singleton.reset();
    }
}

void FwTextDB::_SetTableSource(TableSource src_) noexcept { DB().source.store(src_); }

void FwTextDB::_ResetForTests() {
    auto& st = DB();
    HostLock lock(st.mtx);
    if (st.singleton) {
        // Passing true leaves the status untouched; it is set to idle below.
        st.singleton->Destroy_(true);
        st.singleton.reset();
    }
    st.status.store(ETextDBCreateStatus::eTDBIdle);
    st.source.store(nullptr);
}

// ---------------------------------------------------------------------------
// FwTxtDbEngine
// ---------------------------------------------------------------------------

std::int64_t FwTxtDbEngine::GetCurTicksUS_() noexcept {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return static_cast<std::int64_t>(ns / 1000);
}

bool FwTxtDbEngine::IsTextAvailable(EFwTxtID fwTxtID_) {
    // Before the creation this answers false, even for identifiers GetText could serve from the
    // built-in table.
    const FwTextDB* db = Engine().txtDB.load(std::memory_order_acquire);
    return db != nullptr && db->_IsFwTextAvailable(fwTxtID_);
}

ETextDBCreateStatus FwTxtDbEngine::GetCreateStatus() noexcept { return FwTextDB::_GetCreateStatus(); }

std::string FwTxtDbEngine::GetText(EFwTxtID txtID_) {
    auto& es = Engine();
    if (es.firstFetchTS.load(std::memory_order_relaxed) == kNoTS) {
        std::int64_t none = kNoTS;
        // Of several threads fetching first, one stores its stamp; the exchange fails for the
        // others and keeps that value.
        es.firstFetchTS.compare_exchange_strong(none, GetCurTicksUS_());
    }

    // Lazy creation, once per process; a later destruction is not undone here.
    if (GetCreateStatus().isTDBIdle() && !es.bLazyDone.load(std::memory_order_acquire)) {
        HostLock lock(es.lazyMtx);
        // Tested again under the lock, because another thread may have finished the attempt while
        // this one waited. The status is reread as well, since _CreateDB can be called directly
        // without lazyMtx.
        if (!es.bLazyDone.load(std::memory_order_relaxed)) {
            if (GetCreateStatus().isTDBIdle()) {
                _CreateDB(TRTE_RELEASE_MODE != 0);
            }
            es.bLazyDone.store(true, std::memory_order_release);
        }
    }

    if (GetCreateStatus().isTDBCreated()) {
        // The pointer can be null although the status says created: creation sets the status
        // before the pointer is stored, and destruction withdraws the pointer before the status
        // changes. The fetch then uses the built-in table.
        if (const FwTextDB* db = es.txtDB.load(std::memory_order_acquire)) {
            if (auto txt = db->_GetFwText(txtID_)) {
                return std::string(*txt);
            }
        }
    }
    // The built-in table is complete and immutable: a valid identifier always has its text.
    if (IsValidID(txtID_)) {
        return std::string(fwtxtdef::GetStoredText(txtID_));
    }
    return std::string(CommonDefines::_STR_EMPTY);
}

// A cache should read this before it fetches the text. Read afterwards, it could tie an old text
// to the new version.
std::uint64_t FwTxtDbEngine::_TextsVersion() noexcept { return Engine().version.load(std::memory_order_acquire); }

FwTxtDbEngine::Timestamps FwTxtDbEngine::_GetDBTimestamps() noexcept {
    auto& es = Engine();
    return {TS(es.firstFetchTS.load()), TS(es.createTS.load())};
}

bool FwTxtDbEngine::_CreateDB(bool bRelMode_, bool bReCreate_) {
    auto& es = Engine();
    HostLock lock(es.mtx);
    // Testing the status here ends a pointless attempt before it prints, replaces the pointer or
    // raises the version. If a database exists, the call returns true and its bRelMode_ has no
    // effect.
    const auto status = GetCreateStatus();
    if (status.isTDBCreated()) {
        return true;
    }
    if (status.isTDBFailed()) {
        return false;
    }
    if (status.isTDBDestroyed() && !bReCreate_) {
        return false;
    }
    es.bRelMode.store(bRelMode_);
    auto db = FwTextDB::_CreateDB(bRelMode_, bReCreate_);
    // After a failed attempt this stores null; the version and the creation stamp still move on.
    es.txtDB.store(db.get(), std::memory_order_release);
    es.version.fetch_add(1, std::memory_order_acq_rel);
    es.createTS.store(GetCurTicksUS_());
    return db != nullptr;
}

void FwTxtDbEngine::_DestroyDB() {
    auto& es = Engine();
    HostLock lock(es.mtx);
    // Withdrawing the pointer first sends new fetches to the built-in table before the version
    // rises and the database is invalidated. A second call finds null and changes nothing.
    if (es.txtDB.exchange(nullptr, std::memory_order_acq_rel) == nullptr) {
        return;
    }
    es.version.fetch_add(1, std::memory_order_acq_rel);
    FwTextDB::_DestroyDB();
}

void FwTxtDbEngine::_ResetForTests() {
    auto& es = Engine();
    {
        HostLock lazy(es.lazyMtx);
        HostLock lock(es.mtx);
        es.txtDB.store(nullptr, std::memory_order_release);
        // Raised rather than set back to 0, so that a version remembered from before the reset
        // does not match again.
        es.version.fetch_add(1, std::memory_order_acq_rel);
        FwTextDB::_ResetForTests();
        es.bRelMode.store(true);
        es.createTS.store(kNoTS);
        es.firstFetchTS.store(kNoTS);
        es.bLazyDone.store(false, std::memory_order_release);
    }
    HostLock lock(es.rootMtx);
    es.root.reset();
}

FwTxtDbEngine::RootSearchResult FwTxtDbEngine::_GetTavrinRootAbsPath() {
    auto& es = Engine();
    std::optional<std::string> setting;
    {
        HostLock lock(es.rootMtx);
        // Copied out so that the file system calls below run without the lock.
        setting = es.root;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root;
    if (setting) {
        root = fs::absolute(fs::path(*setting), ec);
    } else {
        // For a program at /opt/app/run this gives /opt/app. A failed read sets ec and leaves the
        // path empty.
        root = fs::read_symlink("/proc/self/exe", ec).parent_path();
    }
    // Works on the text alone: /a/b/../c becomes /a/c without resolving symbolic links.
    root = root.lexically_normal();
    // ec has to be tested before is_directory, which writes it anew.
    if (ec || root.empty() || !fs::is_directory(root, ec)) {
        TDBPrint(std::string(kMsgNoRoot) + root.string() + "\n");
        return {std::nullopt, std::nullopt};
    }
    // Trailing separator of a normalised directory path is dropped.
    std::string path = root.string();
    // "/opt/app/" becomes "/opt/app", while the length test keeps "/" itself from becoming empty.
    if (path.size() > 1 && path.back() == fs::path::preferred_separator) {
        path.pop_back();
    }
    return {path, TRTE_RELEASE_MODE != 0};
}

void FwTxtDbEngine::_SetTavrinRootAbsPath(std::optional<std::string> rootPath_) {
    auto& es = Engine();
    HostLock lock(es.rootMtx);
    // Stored unchecked; a relative path is resolved at each query, against the working directory
    // of that moment.
    es.root = std::move(rootPath_);
}

}  // namespace trte
