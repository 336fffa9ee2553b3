#include "trte/rfw/fwssys/fwerrh/pcerrorhandler.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using I = EErrorImpact;
using R = EErrBinOpResult;
using C = EFwErrorCode;

constexpr std::int64_t kOwner = 1;

class PcErrorBinTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto& e : entries_) e->_ForceCleanUp();
    }
    std::shared_ptr<ErrLog> Entry(std::int64_t tid_, bool bFatal_, I impact_) {
        std::shared_ptr<ErrLog> e;
        if (bFatal_) {
            e = FatalLog::Create(ELogType::FTL, {.errCode_ = -10007, .item_ = {.taskID_ = tid_, .shortMsg_ = "fatal"}});
        } else {
            e = ErrLog::Create(ELogType::ERR, {.errCode_ = -10003, .item_ = {.taskID_ = tid_, .shortMsg_ = "user"}});
        }
        e->_Adapt({.uniqueID_ = nextUID_++});
        e->_SetErrorImpact(impact_);
        entries_.push_back(e);
        return e;
    }
    std::shared_ptr<Mutex> ma_ = Mutex::Create();
    std::int64_t nextUID_ = 100;
    std::vector<std::shared_ptr<ErrLog>> entries_;
};

TEST_F(PcErrorBinTest, ResultPredicates) {
    for (auto r : fwenum::Values<R>()) {
        SCOPED_TRACE(static_cast<int>(r));
        const bool bOk = r == R::eErrBinOpResultSuccess || r == R::eErrBinOpResultEntryAdded;
        EXPECT_EQ(isErrBinOpResultSuccess(r), bOk);
        EXPECT_EQ(isErrBinOpResultFailed(r), !bOk);
        EXPECT_EQ(isErrBinOpResultDuplicateInsertionError(r), r == R::eErrBinOpResultDuplicateInsertion);
    }
}

TEST_F(PcErrorBinTest, ConstructionChecksTheEntry) {
    auto own = Entry(kOwner, false, I::eByUserError);
    auto clone = std::dynamic_pointer_cast<ErrLog>(Entry(kOwner, true, I::eByFatalError)->Clone());
    entries_.push_back(clone);
    struct Case {
        const char* name;
        std::optional<std::int64_t> owner, bin;
        std::shared_ptr<ErrLog> ee;
        std::optional<C> code;
    };
    const Case cases[] = {
        {"own entry", kOwner, std::nullopt, own, {}},
        {"foreign pending", kOwner, 2, Entry(2, true, I::eByFatalError), {}},
        {"null entry", kOwner, {}, nullptr, C::VFE_00507},
        {"clone", kOwner, {}, clone, C::VFE_00507},
        {"no impact", kOwner, {}, Entry(kOwner, false, I::eNoImpact), C::VFE_00507},
        {"no owner", std::nullopt, {}, Entry(kOwner, false, I::eByUserError), C::VFE_00508},
        {"other bin task", kOwner, 3, Entry(2, false, I::eByUserError), C::VFE_00509},
        {"foreign resolved", kOwner, {}, Entry(2, false, I::eNIByOwnerCondition), C::VFE_00507},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        PcErrorBin bin(c.owner, c.bin, ma_, c.ee);
        if (c.code) {
            EXPECT_EQ(testsupport::Codes(cap), std::vector<C>{*c.code});
            EXPECT_EQ(bin.ownerTaskID(), std::nullopt);
            EXPECT_FALSE(bin.isForeignBin());
            EXPECT_EQ(bin.currentError(), nullptr);
            EXPECT_EQ(bin.SetCurrentError(own), R::eErrBinOpResultInvalidObject);
            EXPECT_EQ(bin.ToString(), "");
        } else {
            EXPECT_TRUE(testsupport::Codes(cap).empty());
            EXPECT_EQ(bin.ownerTaskID(), c.owner);
            EXPECT_EQ(bin.currentError(), c.ee);
            EXPECT_EQ(bin.isForeignBin(), c.bin.has_value());
        }
        bin.CleanUp();
    }
}

TEST_F(PcErrorBinTest, SetCurrentErrorDecisions) {
    struct Case {
        const char* name;
        bool bResolveFirst;
        bool bSameEntry;
        bool bForce;
        R res;
        bool bNewCurrent;
    };
    const Case cases[] = {
        {"resolved current", true, false, false, R::eErrBinOpResultEntryAdded, true},
        {"duplicate", false, true, false, R::eErrBinOpResultDuplicateInsertion, false},
        {"duplicate forced", false, true, true, R::eErrBinOpResultDuplicateInsertion, false},
        {"overwrite refused", false, false, false, R::eErrBinOpResultOverwriteError, false},
        {"overwrite forced", false, false, true, R::eErrBinOpResultEntryAdded, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = Entry(kOwner, false, I::eByUserError);
        PcErrorBin bin(kOwner, kOwner, ma_, first);
        ASSERT_EQ(bin.currentError(), first);
        if (c.bResolveFirst) first->_UpdateErrorImpact(I::eNIByOwnerCondition);
        auto next = c.bSameEntry ? first : Entry(kOwner, true, I::eByFatalError);
        EXPECT_EQ(bin.SetCurrentError(next, c.bForce), c.res);
        EXPECT_EQ(bin.currentError(), c.bNewCurrent ? next : first);
        if (c.bNewCurrent) {
            EXPECT_TRUE(first->isInvalid());  // the old entry was cleaned up
            ASSERT_NE(bin.firstFatalError(), nullptr);
            EXPECT_TRUE(bin.firstFatalError()->isClone());
        }
        bin.CleanUp();
    }
    vlogapi::ReportCapture cap;
    PcErrorBin bin(kOwner, kOwner, ma_, Entry(kOwner, false, I::eByUserError));
    EXPECT_EQ(bin.SetCurrentError(Entry(2, false, I::eByUserError)), R::eErrBinOpResultImplError);
    EXPECT_EQ(testsupport::Codes(cap), std::vector<C>{C::VFE_00509});
    bin.CleanUp();
}

// Which current entries a bin keeps, in an own and in a foreign bin.
TEST_F(PcErrorBinTest, PendingResolution) {
    struct Case {
        const char* name;
        std::int64_t tid;
        I later;
        bool bKept;
    };
    const Case cases[] = {
        {"own pending", kOwner, I::eByAbortCmd, true},
        {"own resolved", kOwner, I::eNIByOwnerCondition, false},
        {"own linkage", kOwner, I::eNIByFrcLinkage, true},
        {"foreign resolved", 2, I::eNIByOwnerCondition, false},
        {"foreign linkage", 2, I::eNIByFrcLinkageDueAbortCmd, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = Entry(c.tid, true, I::eByFatalError);
        PcErrorBin bin(kOwner, c.tid, ma_, e);
        e->_UpdateErrorImpact(c.later);
        bin.ClearCurError();
        EXPECT_EQ(bin.currentError(), c.bKept ? e : nullptr);
        EXPECT_EQ(e->isInvalid(), !c.bKept);
        EXPECT_NE(bin.firstFatalError(), nullptr);  // the clone stays
        bin.CleanUp();
    }
    auto e = Entry(kOwner, false, I::eByUserError);
    PcErrorBin bin(kOwner, kOwner, ma_, e);
    e->CleanUp();  // elsewhere
    EXPECT_EQ(bin.currentError(), nullptr);
    EXPECT_EQ(bin.SetCurrentError(Entry(kOwner, false, I::eByUserError)), R::eErrBinOpResultEntryAdded);
    bin.CleanUp();
    bin.CleanUp();
    EXPECT_EQ(bin.ownerTaskID(), std::nullopt);
    EXPECT_EQ(bin.binTaskID(), std::nullopt);
}

TEST_F(PcErrorBinTest, TextPieces) {
    auto e = Entry(2, true, I::eByFatalError);
    PcErrorBin foreign(kOwner, 2, ma_, e);
    const std::string t = foreign.ToString();
    const std::string uid = std::to_string(*e->uniqueID());
    const auto p01 = t.find("PcErrorBin(owner:1)");
    const auto p3 = t.find("pfe:" + uid), p4 = t.find("ffe:"), p5 = t.find("cee:" + uid);
    EXPECT_EQ(p01, 0u);
    ASSERT_NE(p3, std::string::npos);
    ASSERT_NE(p4, std::string::npos);
    ASSERT_NE(p5, std::string::npos);
    EXPECT_LT(p3, p4);
    EXPECT_LT(p4, p5);
    PcErrorBin own(kOwner, kOwner, ma_, Entry(kOwner, false, I::eByUserError));
    EXPECT_EQ(own.ToString().rfind("PcErrorBin[1]", 0), 0u);
    EXPECT_EQ(own.ToString().find("pfe:"), std::string::npos);
    foreign.CleanUp();
    own.CleanUp();
}

TEST_F(PcErrorBinTest, TableConstructionAndOwnEntry) {
    {
        vlogapi::ReportCapture cap;
        PcFEBinTable noOwner(std::nullopt, ma_);
        PcFEBinTable noMutex(kOwner, nullptr);
        EXPECT_EQ(testsupport::Codes(cap), (std::vector<C>{C::VFE_00511, C::VFE_00512}));
        for (auto* t : {&noOwner, &noMutex}) {
            cap.Clear();
            EXPECT_TRUE(t->isEmpty());
            EXPECT_EQ(t->ownerTaskID(), std::nullopt);
            EXPECT_EQ(t->AddForeginErrorEntry(Entry(2, true, I::eByFatalError)), R::eErrBinOpResultInvalidObject);
            EXPECT_EQ(testsupport::Codes(cap), std::vector<C>{C::VFE_00514});
            EXPECT_EQ(t->GetAllPending(), std::nullopt);
            EXPECT_EQ(t->ToString(), "");
        }
    }
    PcFEBinTable t(kOwner, ma_);
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.GetAllPending(), std::nullopt);
    vlogapi::ReportCapture cap;
    EXPECT_EQ(t.AddForeginErrorEntry(Entry(kOwner, true, I::eByFatalError)), R::eErrBinOpResultImplError);
    EXPECT_EQ(testsupport::Codes(cap), (std::vector<C>{C::VFE_00513, C::VFE_00514}));
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.ToString(), "1:0");
    t.CleanUp();
}

TEST_F(PcErrorBinTest, TableFilingAndCollectionOrder) {
    PcFEBinTable t(kOwner, ma_);
    auto e7 = Entry(7, true, I::eByFatalError);
    auto e3 = Entry(3, true, I::eByFatalError);
    auto e5 = Entry(5, false, I::eByUserError);
    auto e9 = Entry(9, false, I::eNIByFrcLinkage);
    // A linkage entry is accepted only while pending: file it pending, then change it.
    e9->_UpdateErrorImpact(I::eByUserError);
    for (auto& e : {e7, e3, e5, e9}) EXPECT_EQ(t.AddForeginErrorEntry(e), R::eErrBinOpResultEntryAdded);
    e9->_UpdateErrorImpact(I::eNIByFrcLinkage);
    EXPECT_EQ(t.feeBinTableSize(), 4u);
    {
        vlogapi::ReportCapture cap;
        EXPECT_EQ(t.AddForeginErrorEntry(e7), R::eErrBinOpResultDuplicateInsertion);
        EXPECT_EQ(testsupport::Codes(cap), std::vector<C>{C::VFE_00514});
    }
    EXPECT_EQ(t.GetAllPending(), (std::vector<std::shared_ptr<ErrLog>>{e7, e3}));
    EXPECT_EQ(t.GetAllPending(false), (std::vector<std::shared_ptr<ErrLog>>{e7, e3, e9}));

    // A stale bin is dropped on the next filing for its task, which moves last.
    e7->_UpdateErrorImpact(I::eNIByOwnerCondition);
    auto e7b = Entry(7, true, I::eByFatalError);
    EXPECT_EQ(t.AddForeginErrorEntry(e7b), R::eErrBinOpResultEntryAdded);
    EXPECT_EQ(t.GetAllPending(), (std::vector<std::shared_ptr<ErrLog>>{e3, e7b}));

    // Nothing pending: every bin dropped, no value.
    for (auto& e : {e3, e5, e7b, e9}) e->_UpdateErrorImpact(I::eNIByOwnerCondition);
    EXPECT_EQ(t.GetAllPending(false), std::nullopt);
    EXPECT_TRUE(t.isEmpty());
    t.CleanUp();
    t.CleanUp();
    EXPECT_EQ(t.ownerTaskID(), std::nullopt);
}

TEST_F(PcErrorBinTest, TableCleanUpCleansBins) {
    PcFEBinTable t(kOwner, ma_);
    auto e = Entry(2, false, I::eByUserError);
    EXPECT_EQ(t.AddForeginErrorEntry(e), R::eErrBinOpResultEntryAdded);
    EXPECT_EQ(t.GetAllPending(), std::nullopt);  // non-fatal: not collected, but kept
    EXPECT_EQ(t.feeBinTableSize(), 1u);
    t.CleanUp();
    EXPECT_TRUE(e->isInvalid());
    EXPECT_TRUE(t.isEmpty());
}

TEST_F(PcErrorBinTest, FilingAgainstTableCleanUp) {
    testsupport::RunWithTimeLimit(30s, [&] {
        std::vector<std::shared_ptr<ErrLog>> es;
        for (int i = 0; i < 200; ++i) es.push_back(Entry(2 + i % 5, false, I::eByUserError));
        auto t = std::make_shared<PcFEBinTable>(kOwner, ma_);
        vlogapi::ReportCapture cap;
        std::atomic<int> filed{0};
        std::thread filer([&] {
            for (auto& e : es) {
                (void)t->AddForeginErrorEntry(e, true);
                (void)t->GetAllPending(false);
                ++filed;
            }
        });
        std::thread cleaner([&] {
            while (filed.load() < 100) std::this_thread::yield();
            t->CleanUp();
        });
        filer.join();
        cleaner.join();
        EXPECT_TRUE(t->isEmpty());
        EXPECT_EQ(t->GetAllPending(), std::nullopt);
    });
}

}  // namespace
}  // namespace trte
