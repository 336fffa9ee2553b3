#include "trte/rfw/fwssys/fwmt/utask/apptaskdefs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <thread>
#include <vector>

#include "support/testsupport.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using S = EUTaskXState;
using SCR = ETaskSelfCheckResultID;

// --- execution state --------------------------------------------------------

TEST(EUTaskXState, PredicatesPerState) {
    // started, pendingRun, running, done, canceled, failed, terminated, stopping, canceling, aborting
    struct Case {
        S s;
        int v;
        std::array<bool, 10> p;
    };
    const Case cases[] = {
        {S::eUTInitialized, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {S::eUTPendingRun, 1, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {S::eUTRunning, 2, {1, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {S::eUTDone, 3, {1, 0, 0, 1, 0, 0, 1, 0, 0, 0}},
        {S::eUTCanceled, 4, {1, 0, 0, 0, 1, 0, 1, 0, 0, 0}},
        {S::eUTFailed, 5, {1, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
        {S::eUTStopping, 6, {1, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {S::eUTCanceling, 7, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {S::eUTAborting, 8, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    ASSERT_EQ(fwenum::Values<S>().size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(compactName(c.s)));
        EXPECT_EQ(fwenum::ToInt(c.s), c.v);
        EXPECT_EQ(fwenum::FromValue<S>(c.v), c.s);
        const std::array<bool, 10> got = {isUtStarted(c.s),  isUtPendingRun(c.s), isUtRunning(c.s), isUtDone(c.s),
                                          isUtCanceled(c.s), isUtFailed(c.s),     isUtTerminated(c.s),
                                          isUtStopping(c.s), isUtCanceling(c.s),  isUtAborting(c.s)};
        EXPECT_EQ(got, c.p);
    }
    EXPECT_EQ(compactName(S::eUTRunning), "UTRunning");
}

TEST(EUTaskXState, TextWithAndWithoutDetachedSuffix) {
    const std::string sfx = Txt(EFwTxtID::eEUTaskXState_ToString_01);
    struct Case {
        S s;
        EFwTxtID id;
        bool bSuffix;  // with bDetached_
    };
    const Case cases[] = {
        {S::eUTInitialized, EFwTxtID::eEUTaskXState_ToString_02, true},
        {S::eUTPendingRun, EFwTxtID::eEUTaskXState_ToString_02, true},
        {S::eUTRunning, EFwTxtID::eEUTaskXState_ToString_03, true},
        {S::eUTDone, EFwTxtID::eEUTaskXState_ToString_04, false},
        {S::eUTCanceled, EFwTxtID::eEUTaskXState_ToString_08, false},
        {S::eUTFailed, EFwTxtID::eEUTaskXState_ToString_05, false},
        {S::eUTStopping, EFwTxtID::eEUTaskXState_ToString_06, true},
        {S::eUTCanceling, EFwTxtID::eEUTaskXState_ToString_09, true},
        {S::eUTAborting, EFwTxtID::eEUTaskXState_ToString_07, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(compactName(c.s)));
        EXPECT_EQ(ToString(c.s), Txt(c.id) + (c.bSuffix ? sfx : std::string()));
        EXPECT_EQ(ToString(c.s, false), Txt(c.id));
    }
    // The nine texts are told apart.
    EXPECT_NE(ToString(S::eUTStopping, false), ToString(S::eUTCanceling, false));
    EXPECT_NE(ToString(S::eUTDone, false), ToString(S::eUTCanceled, false));
}

// --- mirror -----------------------------------------------------------------

struct FakeAgent : IUTAgent {};
struct FakeCfg : ITaskConfig {};

struct FakeConn : IAppTaskConn {
    std::atomic<bool> bConn{true};
    std::optional<std::string> text = std::string("conn-text");
    bool _isUTConnected() const override { return bConn; }
    std::optional<std::string> _utXStateToString() const override { return text; }
};

struct MirrorFx : ::testing::Test {
    std::shared_ptr<IUTAgent> agent = std::make_shared<FakeAgent>();
    std::shared_ptr<ITaskConfig> cfg = std::make_shared<FakeCfg>();
    std::shared_ptr<UTaskMirrorImpl> m = UTaskMirrorImpl::Create(agent, cfg, std::string("alias"));
};

TEST_F(MirrorFx, FreshMirror) {
    EXPECT_FALSE(m->mrIsStarted() || m->mrIsDone() || m->mrIsCanceled() || m->mrIsFailed() || m->mrIsStopping() ||
                 m->mrIsCanceling() || m->mrIsAborting());
    EXPECT_FALSE(m->mrIsConnected());
    EXPECT_EQ(m->mrUTConn(), nullptr);
    EXPECT_EQ(m->mrUTaskUID(), std::nullopt);
    EXPECT_EQ(m->_mrUTaskXState(), std::nullopt);
    EXPECT_EQ(m->mrUTAgent(), agent);
    EXPECT_EQ(m->mrUTaskProfile(), cfg);
    EXPECT_FALSE(m->_mrIsRcTaskMirror());
    EXPECT_EQ(m->_mrSelfCheckResult(), SCR::eScrNA);
    EXPECT_EQ(m->mrUTaskName(), "alias");
    EXPECT_EQ(m->_mrUTaskXStateAsStr(), std::nullopt);
    EXPECT_EQ(m->ToString(), FmtTxt(EFwTxtID::eAppTaskConn_XTaskMirror_ToString_01, "alias", "None"));
    EXPECT_TRUE(UTaskMirrorImpl::Create(nullptr, nullptr, std::nullopt, true)->_mrIsRcTaskMirror());
}

TEST_F(MirrorFx, TaskNameFollowsAliasUntilRecorded) {
    m->SetMrAliasName(std::string("other"));
    EXPECT_EQ(m->mrUTaskName(), "other");
    m->_MrUpdateTaskID(501001, std::string("task-1"));
    m->SetMrAliasName(std::string(""));
    EXPECT_EQ(m->mrAliasName(), "");
    EXPECT_EQ(m->mrUTaskName(), "task-1");
    EXPECT_EQ(m->mrUTaskUID(), 501001);
}

TEST_F(MirrorFx, TaskUIDAnswersTheLastRecordedValue) {
    // Each row records a UID after the previous rows; the read answers it
    // exactly, none and the extreme values included.
    const std::optional<std::int64_t> rows[] = {
        501001, std::nullopt, INT64_MIN, 0, -1, INT64_MAX, INT64_MIN, std::nullopt, 501002,
    };
    for (const auto& uid : rows) {
        SCOPED_TRACE(uid ? std::to_string(*uid) : std::string("none"));
        m->_MrUpdateTaskID(uid, std::string("n"));
        EXPECT_EQ(m->mrUTaskUID(), uid);
        EXPECT_EQ(m->mrUIDAndConn().uid, uid);
    }
}

TEST_F(MirrorFx, StatePropertiesPerMirroredState) {
    // started, done, canceled, failed, stopping, canceling, aborting
    struct Case {
        S s;
        std::array<bool, 7> p;
    };
    const Case cases[] = {
        {S::eUTPendingRun, {1, 0, 0, 0, 0, 0, 0}}, {S::eUTRunning, {1, 0, 0, 0, 0, 0, 0}},
        {S::eUTDone, {1, 1, 0, 0, 0, 0, 0}},       {S::eUTCanceled, {1, 0, 1, 0, 0, 0, 0}},
        {S::eUTFailed, {1, 0, 0, 1, 0, 0, 0}},     {S::eUTStopping, {1, 0, 0, 0, 1, 0, 0}},
        {S::eUTCanceling, {1, 0, 0, 0, 1, 1, 0}},  {S::eUTAborting, {1, 0, 0, 0, 0, 0, 1}},
        {S::eUTInitialized, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(compactName(c.s)));
        m->_MrUpdateTaskStatus(c.s);
        const std::array<bool, 7> got = {m->mrIsStarted(),  m->mrIsDone(),      m->mrIsCanceled(), m->mrIsFailed(),
                                         m->mrIsStopping(), m->mrIsCanceling(), m->mrIsAborting()};
        EXPECT_EQ(got, c.p);
        EXPECT_EQ(m->_mrUTaskXState(), c.s);
    }
}

TEST_F(MirrorFx, StateTextFromConnectionOrMirroredState) {
    auto conn = std::make_shared<FakeConn>();
    m->_MrUpdateConn(conn, agent, false);
    EXPECT_TRUE(m->mrIsConnected());
    EXPECT_EQ(m->_mrUTaskXStateAsStr(), "conn-text");
    conn->text.reset();
    EXPECT_EQ(m->_mrUTaskXStateAsStr(), std::nullopt);  // the connection's answer, none included

    // Recorded but not connected: the mirrored state, detached.
    conn->bConn = false;
    EXPECT_FALSE(m->mrIsConnected());
    EXPECT_EQ(m->mrUTConn(), conn);
    EXPECT_EQ(m->_mrUTaskXStateAsStr(), std::nullopt);
    m->_MrUpdateTaskStatus(S::eUTStopping);
    EXPECT_EQ(m->_mrUTaskXStateAsStr(), ToString(S::eUTStopping, true));

    // A detaching update drops agent and connection; state and identity stay.
    conn->bConn = true;
    m->_MrUpdateTaskID(7, std::string("t7"));
    m->_MrUpdateTaskStatus(S::eUTCanceled, true);
    EXPECT_EQ(m->mrUTAgent(), nullptr);
    EXPECT_EQ(m->mrUTConn(), nullptr);
    EXPECT_FALSE(m->mrIsConnected());
    EXPECT_TRUE(m->mrIsCanceled());
    EXPECT_EQ(m->_mrUTaskXStateAsStr(), Txt(EFwTxtID::eEUTaskXState_ToString_08));
    EXPECT_EQ(m->ToString(),
              FmtTxt(EFwTxtID::eAppTaskConn_XTaskMirror_ToString_01, "t7", Txt(EFwTxtID::eEUTaskXState_ToString_08)));
    EXPECT_EQ(m->mrUTaskUID(), 7);
}

TEST_F(MirrorFx, MirrorHoldsTheAgentWeaklyAndTheConnectionUntilDetached) {
    std::weak_ptr<IUTAgent> wa = agent;
    auto conn = std::make_shared<FakeConn>();
    std::weak_ptr<FakeConn> wc = conn;
    m->_MrUpdateConn(conn, agent, true);
    agent.reset();
    conn.reset();
    EXPECT_TRUE(wa.expired());
    EXPECT_EQ(m->mrUTAgent(), nullptr);
    EXPECT_FALSE(wc.expired());
    m->CleanUp();
    EXPECT_TRUE(wc.expired());
}

TEST_F(MirrorFx, CompoundUIDFirstValueStays) {
    EXPECT_EQ(m->_mrTaskCompUID(), std::nullopt);
    m->_SetMrTaskCompUID({501003, 3});
    m->_SetMrTaskCompUID({501004, 4});
    EXPECT_EQ(m->_mrTaskCompUID(), (tavrinrte::api::CompoundTUID{501003, 3}));
}

TEST_F(MirrorFx, SelfCheckResultNeverLeavesStopOrAbort) {
    struct Case {
        const char* name;
        std::vector<SCR> stores;
        SCR last;
    };
    const Case cases[] = {
        {"ok then stop", {SCR::eScrOK, SCR::eScrStop}, SCR::eScrStop},
        {"stop then ok", {SCR::eScrStop, SCR::eScrOK}, SCR::eScrStop},
        {"abort then stop", {SCR::eScrAbort, SCR::eScrStop}, SCR::eScrAbort},
        {"ok then na", {SCR::eScrOK, SCR::eScrNA}, SCR::eScrNA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mm = UTaskMirrorImpl::Create(nullptr, nullptr, std::nullopt);
        SCR r = SCR::eScrNA;
        for (SCR s : c.stores) r = mm->_MrStoreSelfCheckResult(s);
        EXPECT_EQ(r, c.last);
        EXPECT_EQ(mm->_mrSelfCheckResult(), c.last);
    }
}

TEST_F(MirrorFx, TaskOwnedData) {
    const Value bytes = Value::binary({0x01, 0x02, 0xff});
    const Value obj = Value::object({{"k", 1}});
    struct Case {
        const char* name;
        Value data;
        bool bSer;
        std::optional<Value> deser;  // _MrGetUData()
        bool bBytesStored;           // _MrGetUData(false) answers bytes
    };
    const Case cases[] = {
        {"object as given", obj, false, obj, false},
        {"object serialised", obj, true, obj, true},
        {"none serialised", Value(), true, Value(), true},
        {"bytes with serialise: kept as given", bytes, true, bytes, true},
        {"bytes as given", bytes, false, bytes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        auto mm = UTaskMirrorImpl::Create(nullptr, nullptr, std::nullopt);
        EXPECT_EQ(mm->_MrGetUData(), std::nullopt);
        mm->_MrSetUData(c.data, c.bSer);
        EXPECT_EQ(mm->_MrGetUData(), c.deser);
        auto raw = mm->_MrGetUData(false);
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(raw->is_binary(), c.bBytesStored);
        if (c.bSer && !c.data.is_binary()) {
            EXPECT_EQ(*raw, Value::binary(Value::to_cbor(c.data)));
        }
        EXPECT_EQ(cap.Count(), 0u);
    }
}

TEST_F(MirrorFx, UnserialisableDataLeavesNone) {
    vlogapi::ReportCapture cap;
    m->_MrSetUData(Value::object({{"k", 1}}));
    m->_MrSetUData(Value(std::string("ok\xFF")), true);
    EXPECT_TRUE(cap.Has(EFwErrorCode::UE_00111));
    EXPECT_EQ(m->_MrGetUData(), std::nullopt);
    EXPECT_EQ(m->_MrGetUData(false), std::nullopt);
}

TEST_F(MirrorFx, FactoryMakesThisMirror) {
    UTaskMirrorImpl::InstallFactory();
    auto v = UTaskMirror::Create(agent, cfg, std::string("a"), true);
    auto impl = std::dynamic_pointer_cast<UTaskMirrorImpl>(v);
    ASSERT_NE(impl, nullptr);
    EXPECT_TRUE(impl->_mrIsRcTaskMirror());
    EXPECT_EQ(impl->mrAliasName(), "a");
    UTaskMirror::SetFactory(nullptr);
}

// The UID is read without the mirror's lock: a reader that sees a new UID
// sees the name stored with it (or a later one), and none reads as none.
TEST_F(MirrorFx, UIDReadAloneComesOnlyWithTheRestOfItsChange) {
    testsupport::RunWithTimeLimit(20s, [&] {
        constexpr std::int64_t kLast = 3000;
        std::atomic<bool> bStop{false};
        std::atomic<int> nOutOfStep{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 2; ++i)
            readers.emplace_back([&] {
                while (!bStop.load()) {
                    const auto uid = m->mrUTaskUID();
                    const auto name = m->mrUTaskName();
                    if (!uid) continue;
                    // Names are "t<k>" for the UID k stored with them.
                    const auto k = name && name->size() > 1 && (*name)[0] == 't' ? std::stoll(name->substr(1)) : -1;
                    if (k < *uid) ++nOutOfStep;
                }
            });
        for (std::int64_t k = 1; k <= kLast; ++k) m->_MrUpdateTaskID(k, "t" + std::to_string(k));
        bStop = true;
        for (auto& t : readers) t.join();
        EXPECT_EQ(nOutOfStep.load(), 0);
        EXPECT_EQ(m->mrUTaskUID(), kLast);
        m->_MrUpdateTaskID(std::nullopt, std::nullopt);
        EXPECT_EQ(m->mrUTaskUID(), std::nullopt);
        EXPECT_EQ(m->mrUIDAndConn().uid, std::nullopt);
    });
}

// UID and connection are read without the mirror's lock, as stored
// together: a connection stored before a UID may come with the UID before
// it, never a UID with a connection stored before the previous one.
TEST_F(MirrorFx, UIDAndConnectionComeAsStoredTogether) {
    testsupport::RunWithTimeLimit(20s, [&] {
        constexpr std::int64_t kLast = 30000;
        const std::shared_ptr<FakeConn> conns[3] = {std::make_shared<FakeConn>(), std::make_shared<FakeConn>(),
                                                    std::make_shared<FakeConn>()};
        std::atomic<bool> bStop{false};
        std::atomic<int> nOutOfStep{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 2; ++i)
            readers.emplace_back([&] {
                while (!bStop.load()) {
                    const auto [uid, c] = m->mrUIDAndConn();
                    if (!uid || !c) continue;
                    // Step k stores conns[k % 3], then UID k.
                    const auto& stored = conns[*uid % 3];
                    const auto& next = conns[(*uid + 1) % 3];
                    if (c != stored && c != next) ++nOutOfStep;
                }
            });
        for (std::int64_t k = 1; k <= kLast; ++k) {
            m->_MrUpdateConn(conns[k % 3], agent, false);
            m->_MrUpdateTaskID(k, "t" + std::to_string(k));
        }
        bStop = true;
        for (auto& t : readers) t.join();
        EXPECT_EQ(nOutOfStep.load(), 0);
        const auto last = m->mrUIDAndConn();
        EXPECT_EQ(last.uid, kLast);
        EXPECT_EQ(last.conn, conns[kLast % 3]);
    });
}

TEST_F(MirrorFx, ConcurrentUpdatesAndReads) {
    testsupport::RunWithTimeLimit(20s, [&] {
        auto conn = std::make_shared<FakeConn>();
        std::atomic<bool> bStop{false};
        std::vector<std::thread> readers;
        for (int i = 0; i < 3; ++i)
            readers.emplace_back([&] {
                while (!bStop.load()) {
                    (void)m->ToString();
                    (void)m->mrIsStopping();
                    (void)m->mrUTAgent();
                    (void)m->_MrGetUData();
                    (void)m->_MrStoreSelfCheckResult(SCR::eScrOK);
                }
            });
        for (int k = 0; k < 2000; ++k) {
            m->_MrUpdateConn(conn, agent, false);
            m->_MrUpdateTaskID(k, "t" + std::to_string(k));
            m->_MrUpdateTaskStatus(fwenum::FromValue<S>(k % 9).value(), k % 3 == 0);
            m->_MrSetUData(Value(k), k % 2 == 0);
        }
        bStop = true;
        for (auto& t : readers) t.join();
        EXPECT_EQ(m->mrUTaskUID(), 1999);
    });
}

}  // namespace
}  // namespace trte
