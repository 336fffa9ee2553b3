#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {

struct TaskExecCardTestAccess {
    static std::optional<bool> bR(const TaskExecCard& c_) {
        HostLock lk(c_.m_);
        return c_.f_.bR;
    }
    static std::optional<std::int64_t> rmp(const TaskExecCard& c_) {
        HostLock lk(c_.m_);
        return c_.f_.rmp;
    }
    static std::optional<std::int64_t> rmp2(const TaskExecCard& c_) {
        HostLock lk(c_.m_);
        return c_.f_.rmp2;
    }
    static std::int64_t Deviated(std::int64_t t_) { return TaskExecCard::GetDeviatedTimespan_(t_); }
};

namespace {

using namespace std::chrono_literals;
using A = TaskExecCardTestAccess;
using C = EFwErrorCode;

// Every case starts and ends with nothing injected.
class TaskExecCardTest : public ::testing::Test {
protected:
    void SetUp() override { (void)TaskExecCard::_ClsDepInjection(EDepInjCmd::eDeInject); }
    void TearDown() override { (void)TaskExecCard::_ClsDepInjection(EDepInjCmd::eDeInject); }
    static void Inject(std::int64_t ms_) { ASSERT_TRUE(TaskExecCard::_ClsDepInjection(EDepInjCmd::eInject, ms_)); }
};

TEST_F(TaskExecCardTest, DeviatedTimespan) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {0, 0}, {-3, 0}, {1, 6}, {10, 15}, {49, 54}, {50, 55}, {57, 62}, {100, 110}, {200, 220}, {1000, 1100}};
    for (const auto& [in, out] : cases) EXPECT_EQ(A::Deviated(in), out) << in;
}

// Revised timespan from the maximum processing time; a factor below one
// counts as one, so a cycle a little longer than the pause keeps its budget.
TEST_F(TaskExecCardTest, RevisionWithFallbackAndInjectedPause) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> pause;  // none: fallback 50
        std::int64_t mp, rmp2;
    };
    const Case cases[] = {
        {"200", {}, 200, 220},       {"20 factor 2", {}, 20, 45}, {"30 factor 1", {}, 30, 35},
        {"50", {}, 50, 55},          {"3 factor 16", {}, 3, 53},  {"56 unchanged", {}, 56, 61},
        {"51 factor 1", {}, 51, 56}, {"55 factor 1", {}, 55, 60}, {"45 with 60", 60, 45, 50},
        {"60 with 60", 60, 60, 66},  {"65 with 60", 60, 65, 71},  {"66 with 60", 60, 66, 72},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pause) Inject(*c.pause);
        TaskExecCard card({.runPhaseMPTMS_ = c.mp});
        ASSERT_TRUE(card.isValid());
        EXPECT_EQ(A::rmp2(card), c.rmp2);
        EXPECT_EQ(A::bR(card), !c.pause.has_value());
        (void)TaskExecCard::_ClsDepInjection(EDepInjCmd::eDeInject);
        card.CleanUp();
    }
    TaskExecCard a({.runPhaseFreqMS_ = 200, .runPhaseMPTMS_ = 200});
    EXPECT_EQ(a._revisedPerLcMonCycleTotalProcTimespanMS(), 420);
    TaskExecCard b({.runPhaseFreqMS_ = 20, .runPhaseMPTMS_ = 20});
    EXPECT_EQ(b._revisedPerLcMonCycleTotalProcTimespanMS(), 65);
    a.CleanUp();
    b.CleanUp();
}

TEST_F(TaskExecCardTest, ConstructionDefaultsAndRefusals) {
    auto span = Timeout::CreateTimeoutMS(70);
    struct Case {
        const char* name;
        TaskExecCardArgs args;
        bool bValid;
        std::optional<C> code;
        std::optional<std::int64_t> rf, mp, cf;
        std::optional<std::string> un = std::string("TaskExecCard");
    };
    const Case cases[] = {
        {"defaults", {}, true, {}, 200, 200, 20},
        {"empty name", {.uniqueName_ = ""}, true, {}, 200, 200, 20},
        {"named", {.uniqueName_ = "Worker"}, true, {}, 200, 200, 20, "Worker"},
        {"frequency 0", {.runPhaseFreqMS_ = 0}, true, {}, 0, 0, 20},
        {"frequency 1.5 s", {.runPhaseFreqMS_ = 1.5}, true, {}, 1500, 1500, 20},
        {"only frequency", {.runPhaseFreqMS_ = 30}, true, {}, 30, 30, 20},
        {"timeout span", {.runPhaseFreqMS_ = span}, true, {}, 70, 70, 20},
        {"frequency -1", {.runPhaseFreqMS_ = -1}, false, C::VFE_00192, {}, {}, {}},
        {"max proc 0", {.runPhaseMPTMS_ = 0}, false, C::VFE_00193, 200, {}, {}},
        {"cease 0", {.cceaseFreqMS_ = 0}, false, C::VFE_00194, 200, 200, {}},
        {"monitor without pause", {.bLcMonitor_ = true}, false, C::VFE_00189, {}, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        TaskExecCard card(c.args);
        EXPECT_EQ(card.isValid(), c.bValid);
        const auto codes = testsupport::Codes(cap);
        if (c.code) {
            ASSERT_FALSE(codes.empty());
            EXPECT_EQ(codes.back(), *c.code);
        } else {
            EXPECT_TRUE(codes.empty());
        }
        EXPECT_EQ(card.runPhaseFreqMS(), c.rf);
        EXPECT_EQ(card.runPhaseMaxProcTimeMS(), c.mp);
        EXPECT_EQ(card.cyclicCeaseTimespanMS(), c.cf);
        EXPECT_EQ(card.uniqueName(), c.un);
        if (c.bValid) {
            EXPECT_EQ(card.isLcFailureReportPermissionEnabled(), true);
            EXPECT_EQ(A::rmp(card), A::Deviated(*c.mp));
            EXPECT_EQ(A::bR(card), true);
        }
        card.CleanUp();
    }
    // The timeout passed in is left as it was.
    EXPECT_TRUE(span->isValid());
    EXPECT_EQ(span->toMSec(), 70);
    span->CleanUp();
}

struct FakeConfig : ITaskConfig {
    std::optional<std::int64_t> rf, mp;
    std::optional<std::int64_t> runPhaseFrequencyMS() const override { return rf; }
    std::optional<std::int64_t> runPhaseMaxProcessingTimeMS() const override { return mp; }
};

TEST_F(TaskExecCardTest, ConfigurationDefaults) {
    FakeConfig cfg;
    cfg.rf = 100;
    cfg.mp = 50;
    const FakeConfig nones;
    struct Case {
        const char* name;
        TaskExecCardArgs args;
        std::int64_t rf, mp;
    };
    const Case cases[] = {
        {"configuration", {.xtPrfExt_ = &cfg}, 100, 50},
        {"explicit frequency wins", {.runPhaseFreqMS_ = 10, .xtPrfExt_ = &cfg}, 10, 50},
        {"configuration of nones", {.xtPrfExt_ = &nones}, 200, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskExecCard card(c.args);
        ASSERT_TRUE(card.isValid());
        EXPECT_EQ(card.runPhaseFreqMS(), c.rf);
        EXPECT_EQ(card.runPhaseMaxProcTimeMS(), c.mp);
        EXPECT_EQ(card.cyclicCeaseTimespanMS(), 20);
        card.CleanUp();
    }
    Inject(50);
    TaskExecCard m({.bLcMonitor_ = true, .xtPrfExt_ = &cfg});  // the configuration is not read
    EXPECT_EQ(m.runPhaseFreqMS(), 50);
    EXPECT_EQ(m.runPhaseMaxProcTimeMS(), 20);
    m.CleanUp();
}

TEST_F(TaskExecCardTest, MonitorCardAfterInjection) {
    Inject(50);
    TaskExecCard m({.bLcMonitor_ = true});
    ASSERT_TRUE(m.isValid());
    EXPECT_EQ(m.runPhaseFreqMS(), 50);
    EXPECT_EQ(m.runPhaseMaxProcTimeMS(), 20);
    EXPECT_EQ(m.cyclicCeaseTimespanMS(), 20);
    EXPECT_EQ(A::bR(m), false);
    TaskExecCard e({.runPhaseFreqMS_ = 40, .bStrictTiming_ = true, .bFRPermission_ = false, .bLcMonitor_ = true});
    EXPECT_EQ(e.runPhaseFreqMS(), 40);
    EXPECT_EQ(e.isLcFailureReportPermissionEnabled(), false);
    m.CleanUp();
    e.CleanUp();
}

TEST_F(TaskExecCardTest, InjectionSequence) {
    using D = EDepInjCmd;
    struct Step {
        D cmd;
        std::optional<std::int64_t> v;
        bool res;
        std::optional<std::int64_t> after;
    };
    const Step steps[] = {
        {D::eInject, 50, true, 50},    {D::eInject, 60, false, {}},  {D::eInject, 60, true, 60},
        {D::eReInject, 70, false, {}}, {D::eDeInject, {}, true, {}}, {D::eInject, 0, false, {}},
        {D::eInject, -5, false, {}},   {D::eInject, {}, false, {}},  {D::eFinalize, 10, true, 10},
        {D::eDeInject, {}, true, {}},
    };
    int i = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(DepInjection<TaskExecCard>(s.cmd, s.v), s.res);
        EXPECT_EQ(TaskExecCard::_GetLcMonitorCyclicRunPauseTimespanMS(), s.after);
    }
}

TEST_F(TaskExecCardTest, PendingRevisionSettles) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> inject;
        std::optional<std::string> newName;
        bool bPending;
        std::int64_t rmp2;
        std::string un;
    };
    const Case cases[] = {
        {"nothing injected", {}, "B", true, 45, "B"},    {"injected 100", 100, "B", false, 110, "B"},
        {"injected 50", 50, "B", false, 45, "B"},        {"empty name", 100, "", false, 110, "A"},
        {"no name", 100, std::nullopt, false, 110, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskExecCard card({.uniqueName_ = "A", .runPhaseMPTMS_ = 20});
        ASSERT_EQ(A::bR(card), true);
        if (c.inject) Inject(*c.inject);
        card._UpdateUniqueName(c.newName);
        EXPECT_EQ(A::bR(card), c.bPending);
        EXPECT_EQ(A::rmp2(card), c.rmp2);
        EXPECT_EQ(card.uniqueName(), c.un);
        // A settled card stays as it is whatever is injected later.
        (void)TaskExecCard::_ClsDepInjection(EDepInjCmd::eDeInject);
        Inject(300);
        card._UpdateUniqueName("C");
        if (!c.bPending) {
            EXPECT_EQ(A::rmp2(card), c.rmp2);
        }
        (void)TaskExecCard::_ClsDepInjection(EDepInjCmd::eDeInject);
        card.CleanUp();
    }
}

TEST_F(TaskExecCardTest, SettersAndPermission) {
    TaskExecCard card({.runPhaseFreqMS_ = 200, .runPhaseMPTMS_ = 200});
    const auto total = *card._revisedPerLcMonCycleTotalProcTimespanMS();
    card.SetRunPhaseFreqMS(1.5);
    EXPECT_EQ(card.runPhaseFreqMS(), 1500);
    card.SetRunPhaseFreqMS(100);
    EXPECT_EQ(card._revisedPerLcMonCycleTotalProcTimespanMS(), total - 100);
    {
        vlogapi::ReportCapture cap;
        card.SetRunPhaseFreqMS(-1);
        EXPECT_TRUE(cap.Count() > 0);
        EXPECT_EQ(card.runPhaseFreqMS(), 100);
    }
    card.SetRunPhaseFreqMS(0);
    EXPECT_EQ(card.runPhaseFreqMS(), 0);
    card.SetRunPhaseMaxProcTimeMS(0);
    EXPECT_EQ(card.runPhaseMaxProcTimeMS(), 0);
    EXPECT_EQ(card._revisedPerLcMonCycleTotalProcTimespanMS(), 220);  // no revision on a write
    card.SetCyclicCeaseTimespanMS(0);
    EXPECT_EQ(card.cyclicCeaseTimespanMS(), 0);
    card.SetIsLcFailureReportPermissionEnabled(false);
    EXPECT_EQ(card.isLcFailureReportPermissionEnabled(), false);

    card.CleanUp();
    card.SetRunPhaseFreqMS(10);
    card.SetIsLcFailureReportPermissionEnabled(true);
    EXPECT_EQ(card.runPhaseFreqMS(), std::nullopt);
    EXPECT_EQ(card.isLcFailureReportPermissionEnabled(), std::nullopt);
}

TEST_F(TaskExecCardTest, StartArgsCloneAndCleanUp) {
    TaskExecCard card({.uniqueName_ = "W", .runPhaseMPTMS_ = 20});
    auto a0 = card.args();
    EXPECT_EQ(*a0, Value::array());
    EXPECT_EQ(card.args(), a0);  // stored
    EXPECT_EQ(*card.kwargs(), Value::object());
    card._SetStartArgs({1, 2}, {{"k", 3}});
    EXPECT_EQ(*card.args(), Value::array({1, 2}));
    EXPECT_EQ((*card.kwargs())["k"], 3);

    Inject(100);  // the source settles when copied
    auto copy = card._Clone();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), &card);
    EXPECT_EQ(copy->args(), card.args());
    EXPECT_EQ(copy->kwargs(), card.kwargs());
    EXPECT_EQ(copy->uniqueName(), "W");
    EXPECT_EQ(A::bR(card), false);
    EXPECT_EQ(A::bR(*copy), false);
    EXPECT_EQ(A::rmp2(*copy), 110);
    EXPECT_EQ(copy->_revisedPerLcMonCycleTotalProcTimespanMS(), card._revisedPerLcMonCycleTotalProcTimespanMS());

    EXPECT_EQ(card.ToString(), "");
    card.CleanUp();
    EXPECT_FALSE(card.isValid());
    EXPECT_EQ(card.uniqueName(), std::nullopt);
    EXPECT_EQ(*card.args(), Value::array());
    EXPECT_EQ(card._Clone(), nullptr);
    EXPECT_EQ(card.ToString(), "");
    card._SetStartArgs();
    EXPECT_EQ(*card.kwargs(), Value::object());
    {
        vlogapi::ReportCapture cap;
        TaskExecCard fromInvalid({.runPhaseFreqMS_ = 30, .cloneBy_ = &card});
        EXPECT_EQ(testsupport::Codes(cap), std::vector<C>{C::VFE_00188});
        EXPECT_TRUE(fromInvalid.isValid());
        EXPECT_EQ(fromInvalid.runPhaseFreqMS(), 30);
        fromInvalid.CleanUp();
    }
    copy->CleanUp();
}

TEST_F(TaskExecCardTest, ReadersAgainstSettersAndInjection) {
    testsupport::RunWithTimeLimit(20s, [] {
        auto card = std::make_shared<TaskExecCard>(TaskExecCardArgs{.runPhaseMPTMS_ = 20});
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (int i = 1; i <= 300; ++i) {
                card->SetRunPhaseFreqMS(i);
                card->SetRunPhaseMaxProcTimeMS(i);
                card->_SetStartArgs({i});
                card->_UpdateUniqueName("N" + std::to_string(i));
                (void)TaskExecCard::_ClsDepInjection(i % 2 ? EDepInjCmd::eInject : EDepInjCmd::eDeInject, i);
            }
            stop = true;
        });
        std::thread reader([&] {
            while (!stop) {
                (void)card->runPhaseFreqMS();
                (void)card->args();
                (void)card->uniqueName();
                (void)card->_revisedPerLcMonCycleTotalProcTimespanMS();
                auto c = card->_Clone();
                if (c) c->CleanUp();
            }
        });
        writer.join();
        reader.join();
        EXPECT_EQ(card->runPhaseFreqMS(), 300);
        EXPECT_EQ(*card->args(), Value::array({300}));
        card->CleanUp();
    });
}

}  // namespace
}  // namespace trte
