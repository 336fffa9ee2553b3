/*
 * Tests the process-wide text database at two levels: FwTxtDbEngine, which answers fetches, and
 * FwTextDB, which holds the table and the creation status. The status goes from idle to created or
 * failed, and from created to destroyed; a destroyed database returns only when re-creation is
 * asked for, a failed one refuses further tries until the test reset. A case may swap in its own
 * table source before creation, and gFetches then tells how many creations read a table. Messages
 * go to standard output, so calls are wrapped in a capture and the printed text is compared.
 */
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwtdb/fwtxtdef.hpp"

namespace trte {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Table sources for the creation rules.
std::atomic<int> gFetches{0};

// Same contents as the built-in table, but counted, so a case can tell one creation from several.
FwTxtTable CountingBuiltInTable() {
    ++gFetches;
    return fwtxtdef::GetTextTable();
}

// The entry for eInvalidText is there but has no text, which is enough to make creation fail.
FwTxtTable TableWithoutInvalidText() {
    ++gFetches;
    // Static, so the array is still there after the return for a table that merely refers to it.
    static const FwTxtEntry entries[] = {
        {EFwTxtID::eInvalidText, std::nullopt},
        {EFwTxtID::eMisc_Main, "Main"},
    };
    return FwTxtTable(entries);
}

// The built-in table without its last three entries.
FwTxtTable TableWithoutLastEntries() {
    ++gFetches;
    // With 912 identifiers this keeps the values 0 to 908; 909, 910 and 911 lie past the table's
    // end.
    return fwtxtdef::GetTextTable().first(fwtxtid::kCount - 3);
}

// Ten past the count, so no identifier has this value. The cast goes round the range check of
// fwtxtid::FromValue(), which would throw.
const EFwTxtID kNoSuchID = static_cast<EFwTxtID>(fwtxtid::kCount + 10);

// The text database is process-wide: every case starts from the state at
// process start and leaves it so, whatever order the cases run in.
class FwTxtDbEngineTest : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        FwTxtDbEngine::_ResetForTests();
        gFetches = 0;
    }
};
using FwTextDBTest = FwTxtDbEngineTest;

TEST_F(FwTxtDbEngineTest, FirstFetchCreatesTheDatabase) {
    // Asking for time stamps, availability or status does not create the database; the first
    // GetText() below does.
    EXPECT_EQ(FwTxtDbEngine::_GetDBTimestamps(), FwTxtDbEngine::Timestamps());
    EXPECT_FALSE(FwTxtDbEngine::IsTextAvailable(EFwTxtID::eMisc_Main));
    EXPECT_TRUE(FwTxtDbEngine::GetCreateStatus().isTDBIdle());

    // googletest allows one stdout capture at a time, so each CaptureStdout() needs its
    // GetCapturedStdout() before the next one starts.
    CaptureStdout();
    const std::string txt = FwTxtDbEngine::GetText(EFwTxtID::eMisc_Main);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(txt, fwtxtdef::GetStoredText(EFwTxtID::eMisc_Main));
    EXPECT_TRUE(FwTxtDbEngine::GetCreateStatus().isTDBCreated());
    EXPECT_TRUE(FwTxtDbEngine::IsTextAvailable(EFwTxtID::eMisc_Main));

    const auto [first, created] = FwTxtDbEngine::_GetDBTimestamps();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(created.has_value());
    // The first-fetch stamp is taken before the creation it sets off. Equal stamps are accepted,
    // as the clock need not advance in between.
    EXPECT_LE(*first, *created);

    // Later fetches keep the first-fetch time stamp.
    (void)FwTxtDbEngine::GetText(EFwTxtID::eMisc_Name);
    EXPECT_EQ(FwTxtDbEngine::_GetDBTimestamps().first, first);
}

TEST_F(FwTxtDbEngineTest, EveryIdentifierLooksUpItsOwnTextByValue) {
    const auto table = fwtxtdef::GetTextTable();
    // An ASSERT, because the loop indexes the table up to kCount. Entry v must belong to the
    // identifier of value v, so the table's order is part of the rule.
    ASSERT_EQ(table.size(), fwtxtid::kCount);
    CaptureStdout();
    for (std::size_t v = 0; v < fwtxtid::kCount; ++v) {
        const EFwTxtID id = fwtxtid::FromValue(static_cast<std::int64_t>(v));
        EXPECT_EQ(table[v].id, id);
        EXPECT_EQ(FwTxtDbEngine::GetText(id), *table[v].text) << fwtxtid::Name(id);
        EXPECT_TRUE(FwTxtDbEngine::IsTextAvailable(id));
    }
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(FwTxtDbEngineTest, CreationByStartUpBeforeAnyFetch) {
    // Explicit creation is no fetch: the creation stamp is set and the first-fetch stamp stays
    // empty.
    EXPECT_TRUE(FwTxtDbEngine::_CreateDB(false));
    const auto [first, created] = FwTxtDbEngine::_GetDBTimestamps();
    EXPECT_FALSE(first.has_value());
    EXPECT_TRUE(created.has_value());

    // A second creation changes nothing and reports nothing.
    CaptureStdout();
    // True here means that a database exists. The release mode of this call is ignored: the first
    // call passed false, so the invalid identifier below gives an empty text.
    EXPECT_TRUE(FwTxtDbEngine::_CreateDB(true, true));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(FwTxtDbEngine::_GetDBTimestamps().second, created);

    // Release mode off: an invalid identifier has no text.
    CaptureStdout();
    EXPECT_EQ(FwTxtDbEngine::GetText(kNoSuchID), "");
    EXPECT_EQ(GetCapturedStdout(), "[FwTDB] Invalid fw text id object: EFwTxtID\n\n");
}

TEST_F(FwTxtDbEngineTest, InvalidIdentifierInReleaseModeGivesTheInvalidText) {
    ASSERT_TRUE(FwTxtDbEngine::_CreateDB(true));
    CaptureStdout();
    // With release mode on, the same message is printed as with it off, but the caller gets the
    // invalid text instead of an empty string.
    EXPECT_EQ(FwTxtDbEngine::GetText(kNoSuchID), fwtxtdef::GetStoredText(EFwTxtID::eInvalidText));
    EXPECT_EQ(GetCapturedStdout(), "[FwTDB] Invalid fw text id object: EFwTxtID\n\n");
    EXPECT_FALSE(FwTxtDbEngine::IsTextAvailable(kNoSuchID));
}

TEST_F(FwTxtDbEngineTest, DestroyAndReCreate) {
    // Without a database, destruction does nothing.
    FwTxtDbEngine::_DestroyDB();
    // Destroying an idle database leaves it idle, not destroyed, so the next fetch may still
    // create it.
    EXPECT_TRUE(FwTxtDbEngine::GetCreateStatus().isTDBIdle());

    (void)FwTxtDbEngine::GetText(EFwTxtID::eMisc_Main);
    const auto before = FwTxtDbEngine::_GetDBTimestamps();
    FwTxtDbEngine::_DestroyDB();
    EXPECT_TRUE(FwTxtDbEngine::GetCreateStatus().isTDBDestroyed());
    EXPECT_FALSE(FwTxtDbEngine::IsTextAvailable(EFwTxtID::eMisc_Main));

    // Callers still get their texts; the database is not re-created by a fetch.
    CaptureStdout();
    // Answered with the stored text although no database exists at this point, and without a
    // message.
    EXPECT_EQ(FwTxtDbEngine::GetText(EFwTxtID::eMisc_Task), fwtxtdef::GetStoredText(EFwTxtID::eMisc_Task));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(FwTxtDbEngine::GetCreateStatus().isTDBDestroyed());

    // Without the second argument a destroyed database is not created again; passing true as the
    // second argument lifts that.
    EXPECT_FALSE(FwTxtDbEngine::_CreateDB());
    EXPECT_TRUE(FwTxtDbEngine::_CreateDB(true, true));
    EXPECT_TRUE(FwTxtDbEngine::GetCreateStatus().isTDBCreated());
    EXPECT_TRUE(FwTxtDbEngine::IsTextAvailable(EFwTxtID::eMisc_Main));
    const auto after = FwTxtDbEngine::_GetDBTimestamps();
    // The first-fetch stamp outlives the destroyed database, while the creation stamp is taken
    // anew.
    EXPECT_EQ(after.first, before.first);
    ASSERT_TRUE(after.second.has_value());
    EXPECT_GE(*after.second, *before.second);
}

TEST_F(FwTxtDbEngineTest, FailedCreationIsFinal) {
    // Has to come before the first creation, since that is when the table is read.
    FwTextDB::_SetTableSource(&TableWithoutInvalidText);
    CaptureStdout();
    EXPECT_FALSE(FwTxtDbEngine::_CreateDB());
    EXPECT_EQ(GetCapturedStdout(),
              "[FwTDB] Unexpected fatal error while trying to create text DB.\n\n"
              "[FwTDB] Failed to create text DB.\n\n");
    EXPECT_TRUE(FwTxtDbEngine::GetCreateStatus().isTDBFailed());
    // A failed creation gets a creation stamp too, and the refused retry below does not move it.
    const auto created = FwTxtDbEngine::_GetDBTimestamps().second;
    EXPECT_TRUE(created.has_value());

    // Neither the engine nor a fetch retries; texts are still answered.
    CaptureStdout();
    EXPECT_FALSE(FwTxtDbEngine::_CreateDB(true, true));
    EXPECT_EQ(FwTxtDbEngine::GetText(EFwTxtID::eMisc_Main), fwtxtdef::GetStoredText(EFwTxtID::eMisc_Main));
    EXPECT_EQ(GetCapturedStdout(), "");
    // The one read belongs to the failed attempt; the retry was turned away before the source was
    // asked.
    EXPECT_EQ(gFetches.load(), 1);
    EXPECT_EQ(FwTxtDbEngine::_GetDBTimestamps().second, created);
    EXPECT_FALSE(FwTxtDbEngine::IsTextAvailable(EFwTxtID::eMisc_Main));
}

TEST_F(FwTxtDbEngineTest, ConcurrentFirstFetchesCreateOnce) {
    FwTextDB::_SetTableSource(&CountingBuiltInTable);
    CaptureStdout();
    std::atomic<int> wrong{0};
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&wrong, t] {
                for (int i = 0; i < 200; ++i) {
                    // Thread t starts at value 97 * t, so neighbours overlap without running in
                    // step: thread 0 asks for 0 to 199, thread 1 for 97 to 296. The last one ends
                    // at 878, below the count of 912.
                    const auto id = fwtxtid::FromValue((t * 97 + i) % static_cast<int>(fwtxtid::kCount));
                    if (FwTxtDbEngine::GetText(id) != fwtxtdef::GetStoredText(id)) {
                        ++wrong;
                    }
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
    });
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(wrong.load(), 0);
    // Eight threads may all find the database idle, yet the table is read once: one of them
    // creates it and the others use the result.
    EXPECT_EQ(gFetches.load(), 1);
    EXPECT_TRUE(FwTxtDbEngine::GetCreateStatus().isTDBCreated());
}

// Readers race destroy and re-creation: each fetch answers the right text and
// none is taken for missing, whichever side of a destroy it lands on.
TEST_F(FwTxtDbEngineTest, LookUpsDuringDestroyAndReCreate) {
    ASSERT_TRUE(FwTxtDbEngine::_CreateDB());
    std::atomic<int> wrong{0};
    CaptureStdout();
    testsupport::RunWithTimeLimit(std::chrono::seconds(120), [&] {
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        for (int t = 0; t < 8; ++t) {
            readers.emplace_back([&, t] {
                // Each reader has its own counter, started 31 apart, so the readers are spread
                // over the table.
                int i = t * 31;
                while (!stop.load()) {
                    const auto id = fwtxtid::FromValue(i++ % static_cast<int>(fwtxtid::kCount));
                    if (FwTxtDbEngine::GetText(id) != fwtxtdef::GetStoredText(id)) {
                        ++wrong;
                    }
                    (void)FwTxtDbEngine::IsTextAvailable(id);
                }
            });
        }
        for (int i = 0; i < 4000; ++i) {
            FwTxtDbEngine::_DestroyDB();
            EXPECT_TRUE(FwTxtDbEngine::_CreateDB(true, true));
        }
        // Has to come before the joins, because the readers loop until they see it.
        stop = true;
        for (auto& th : readers) {
            th.join();
        }
    });
    const std::string out = GetCapturedStdout();
    // This message would mean that a reader took a database emptied by the destroy for one that
    // lacks the entry.
    EXPECT_EQ(out.find("Missing text"), std::string::npos) << out.substr(0, 400);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(FwTextDBTest, CreationRules) {
    FwTextDB::_SetTableSource(&CountingBuiltInTable);
    auto db = FwTextDB::_CreateDB(false);
    ASSERT_TRUE(db);
    EXPECT_TRUE(FwTextDB::_GetCreateStatus().isTDBCreated());
    EXPECT_EQ(db->_dbSize(), fwtxtid::kCount);

    // Singleton: the second creation is refused and keeps the first database.
    CaptureStdout();
    // The refused call hands back the existing database and not null. The read count staying at 1
    // shows that it is refused before the table is read.
    auto again = FwTextDB::_CreateDB(true, true);
    EXPECT_EQ(GetCapturedStdout(), "[FwTDB] Violation against singleton of text DB.\n\n");
    EXPECT_EQ(again, db);
    EXPECT_EQ(gFetches.load(), 1);

    // Release mode of the first creation holds.
    CaptureStdout();
    // The refused call had asked for release mode, but the false of the first creation counts: no
    // text, not even the invalid one.
    EXPECT_FALSE(db->_GetFwText(kNoSuchID).has_value());
    EXPECT_EQ(GetCapturedStdout(), "[FwTDB] Invalid fw text id object: EFwTxtID\n\n");

    auto list = db->_fwTextList();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->size(), fwtxtid::kCount);

    FwTextDB::_DestroyDB();
    EXPECT_TRUE(FwTextDB::_GetCreateStatus().isTDBDestroyed());
    CaptureStdout();
    // db still owns the destroyed instance, so the object can be asked. It has been emptied and
    // answers with 0, no value or false, without a message.
    EXPECT_EQ(db->_dbSize(), 0u);
    EXPECT_FALSE(db->_fwTextList().has_value());
    EXPECT_FALSE(db->_IsFwTextAvailable(EFwTxtID::eMisc_Main));
    EXPECT_FALSE(db->_GetFwText(EFwTxtID::eMisc_Main).has_value());
    FwTextDB::_DestroyDB();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(FwTextDB::_GetCreateStatus().isTDBDestroyed());

    // No re-creation unless asked for.
    CaptureStdout();
    EXPECT_FALSE(FwTextDB::_CreateDB());
    EXPECT_EQ(GetCapturedStdout(),
              "[FwTDB] Violation against no-recreation after destroy text DB.\n\n"
              "[FwTDB] Failed to create text DB.\n\n");
    EXPECT_EQ(gFetches.load(), 1);

    auto fresh = FwTextDB::_CreateDB(true, true);
    ASSERT_TRUE(fresh);
    // The old instance is kept alive by db, so the new one cannot happen to get the same address.
    EXPECT_NE(fresh, db);
    EXPECT_EQ(gFetches.load(), 2);
    EXPECT_TRUE(FwTextDB::_GetCreateStatus().isTDBCreated());
    EXPECT_FALSE(db->_IsFwTextAvailable(EFwTxtID::eMisc_Main));
    EXPECT_TRUE(fresh->_IsFwTextAvailable(EFwTxtID::eMisc_Main));
    EXPECT_EQ(fresh->_GetFwText(kNoSuchID), fwtxtdef::GetStoredText(EFwTxtID::eInvalidText));

    // Destroying an old instance again changes nothing.
    db->_Destroy();
    // The status now belongs to the fresh database; destroying the old instance must not turn it
    // to destroyed.
    EXPECT_TRUE(FwTextDB::_GetCreateStatus().isTDBCreated());
}

TEST_F(FwTextDBTest, FailedCreationRefusesRetries) {
    FwTextDB::_SetTableSource(&TableWithoutInvalidText);
    CaptureStdout();
    EXPECT_EQ(FwTextDB::_CreateDB(), nullptr);
    EXPECT_EQ(GetCapturedStdout(),
              "[FwTDB] Unexpected fatal error while trying to create text DB.\n\n"
              "[FwTDB] Failed to create text DB.\n\n");
    EXPECT_TRUE(FwTextDB::_GetCreateStatus().isTDBFailed());

    // Unlike after a destroy, asking for re-creation does not help after a failure.
    for (bool reCreate : {false, true}) {
        CaptureStdout();
        EXPECT_EQ(FwTextDB::_CreateDB(true, reCreate), nullptr);
        EXPECT_EQ(GetCapturedStdout(),
                  "[FwTDB] Violation against no-retry of failed attempts to create text DB.\n\n"
                  "[FwTDB] Failed to create text DB.\n\n");
    }
    EXPECT_EQ(gFetches.load(), 1);
    FwTextDB::_DestroyDB();
    // A destroy leaves the status at failed. If it became destroyed, a call asking for re-creation
    // would be let through.
    EXPECT_TRUE(FwTextDB::_GetCreateStatus().isTDBFailed());
}

TEST_F(FwTextDBTest, MissingEntriesAreReportedNotMisread) {
    FwTextDB::_SetTableSource(&TableWithoutLastEntries);
    auto db = FwTextDB::_CreateDB();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->_dbSize(), fwtxtid::kCount - 3);
    // With 912 identifiers last is 910, one of the three cut off, and kept is 908, the final entry
    // still in the table.
    const EFwTxtID last = fwtxtid::FromValue(static_cast<std::int64_t>(fwtxtid::kCount) - 2);
    const EFwTxtID kept = fwtxtid::FromValue(static_cast<std::int64_t>(fwtxtid::kCount) - 4);
    EXPECT_FALSE(db->_IsFwTextAvailable(last));
    EXPECT_TRUE(db->_IsFwTextAvailable(kept));
    EXPECT_EQ(db->_GetFwText(kept), fwtxtdef::GetStoredText(kept));

    CaptureStdout();
    EXPECT_FALSE(db->_GetFwText(last).has_value());
    EXPECT_EQ(GetCapturedStdout(),
              "[FwTDB] Missing text for passed in id: " + std::string(fwtxtid::CompactName(last)) + "\n\n");

    // The engine still answers the identifier's own text.
    FwTextDB::_DestroyDB();
    // The short table source is still set, so the re-created database lacks the same three
    // entries.
    ASSERT_TRUE(FwTxtDbEngine::_CreateDB(true, true));
    CaptureStdout();
    // FwTextDB reports the entry as missing, and the engine then falls back to the stored text, so
    // the caller sees no gap.
    EXPECT_EQ(FwTxtDbEngine::GetText(last), fwtxtdef::GetStoredText(last));
    EXPECT_NE(GetCapturedStdout().find("Missing text"), std::string::npos);
    EXPECT_FALSE(FwTxtDbEngine::IsTextAvailable(last));
}

TEST_F(FwTxtDbEngineTest, PackageRootSetting) {
    // Default: the directory of the running program.
    const auto [root, release] = FwTxtDbEngine::_GetTavrinRootAbsPath();
    ASSERT_TRUE(root.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(*root));
    EXPECT_EQ(release, TRTE_RELEASE_MODE != 0);

    const auto dir = std::filesystem::temp_directory_path();
    FwTxtDbEngine::_SetTavrinRootAbsPath(dir.string());
    // The path comes back in lexically normal form, so the expected value is normalised as well.
    EXPECT_EQ(FwTxtDbEngine::_GetTavrinRootAbsPath().first, dir.lexically_normal().string());

    const std::string missing = (dir / "trte-no-such-root-dir").string();
    FwTxtDbEngine::_SetTavrinRootAbsPath(missing);
    // Asked twice because the failed search is not remembered: the message appears each time and
    // the result is an empty one.
    for (int i = 0; i < 2; ++i) {
        CaptureStdout();
        EXPECT_EQ(FwTxtDbEngine::_GetTavrinRootAbsPath(), FwTxtDbEngine::RootSearchResult());
        EXPECT_EQ(GetCapturedStdout(), "Non-existing tav root path: " + missing + "\n\n");
    }
    // Passing no value takes the setting back, and the default directory is found again.
    FwTxtDbEngine::_SetTavrinRootAbsPath(std::nullopt);
    EXPECT_EQ(FwTxtDbEngine::_GetTavrinRootAbsPath().first, root);
}

TEST(ETextDBCreateStatus, Predicates) {
    struct Case {
        ETextDBCreateStatus st;
        const char* compact;
        bool idle, created, failed, destroyed;
    };
    // Each status answers true to exactly one of the four predicates.
    const Case cases[] = {
        {ETextDBCreateStatus::eTDBIdle, "TDBIdle", true, false, false, false},
        {ETextDBCreateStatus::eTDBCreated, "TDBCreated", false, true, false, false},
        {ETextDBCreateStatus::eTDBFailed, "TDBFailed", false, false, true, false},
        {ETextDBCreateStatus::eTDBDestroyed, "TDBDestroyed", false, false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.st.compactName(), c.compact);
        EXPECT_EQ(c.st.isTDBIdle(), c.idle);
        EXPECT_EQ(c.st.isTDBCreated(), c.created);
        EXPECT_EQ(c.st.isTDBFailed(), c.failed);
        EXPECT_EQ(c.st.isTDBDestroyed(), c.destroyed);
    }
}

}  // namespace
}  // namespace trte
