/*
 * Exercises the configuration records of the framework's subsystems, from log header formats up to
 * the supervisor that owns the logging and IPC records. Each test builds a policy, options and a
 * start configuration in that order and creates records from them with one owner pass. A refused
 * record is still returned as an object, but it answers none, null, false or zero, just as a
 * cleaned-up one does. Only one supervisor can be registered at a time, so tests that need another
 * must first clean up the registered one. Report captures pin down which error codes a refusal
 * produces and how often.
 */
#include "trte/rfw/fwssys/fwcore/config/fwsubsyscfg.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartoptionsimpl.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"

namespace trte {
namespace {

using Items = std::vector<std::string>;
using EC = EFwErrorCode;
constexpr std::int64_t kPass = 31;

// The twelve switches in property order.
using Switches = std::array<std::optional<bool>, 12>;

// Flattening the getters lets a test compare a whole format at once. The order must match Created,
// because tests patch single positions: 1 is the time stamp, 7 the call stack and 8 the raised-by
// part.
Switches SwitchesOf(const LogHeaderFormat& f_) {
    return {f_.isUniqueIDEnabled(),    f_.isTimestampEnabled(),   f_.isTaskNameEnabled(),
            f_.isTaskIDEnabled(),      f_.isFuncNameEnabled(),    f_.isFileNameEnabled(),
            f_.isLineNoEnabled(),      f_.isCallstackEnabled(),   f_.isRaisedByInfoEnabled(),
            f_.isExecUnitNumEnabled(), f_.isErrorImpactEnabled(), f_.isTaskExecutionPhaseEnabled()};
}

// Switches of a new format: unique ID, time stamp, task name, task ID, the
// three caller fields, call stack, raised-by part, run number, error impact, phase.
Switches Created(bool bFW_, bool bRM_) {
    // Framework and user formats differ only outside release mode. With bFW_ and bRM_ both true,
    // dbg and fw are false, which leaves time stamp, task name, call stack and raised-by part on,
    // the same as for a user format in release mode. A user format in debug mode adds just the
    // unique ID.
    const bool dbg = !bRM_;
    const bool fw = bFW_ && dbg;
    return {dbg, true, true, false, fw, fw, fw, true, true, fw, fw, fw};
}

// Keeps all three objects at hand, so that a test can clean up the policy alone while the
// configuration built on it lives on.
struct Start {
    std::shared_ptr<FwStartPolicy> pol;
    std::shared_ptr<FwStartOptionsImpl> opts;
    std::shared_ptr<FwStartConfig> cfg;
};

Start MakeStart(const Items& opts_ = {}) {
    Start s;
    // The order is fixed: the options take the policy, and the configuration takes both.
    s.pol = FwStartPolicy::Create(kPass);
    s.opts = FwStartOptionsImpl::Create(kPass, s.pol, opts_);
    s.cfg = FwStartConfig::Create(kPass, s.pol, s.opts);
    return s;
}

// A record of any subsystem ID, for the checks of the base.
class AnyRecord : public FwSSysConfigBase {
public:
    // Hands the ID on as it is, so a test can bring a value outside the enumeration to the base
    // constructor; the concrete records take no ID from their caller.
    AnyRecord(CtorKey key_, std::optional<std::int64_t> ppass_, ESubSysID id_, std::shared_ptr<FwStartPolicy> p_,
              std::shared_ptr<FwStartConfig> c_)
        : FwSSysConfigBase(key_, ppass_, id_, std::move(p_), std::move(c_)) {}
};

TEST(LogHeaderFormat, SwitchesAtConstruction) {
    for (const bool bFW : {true, false}) {
        for (const bool bRM : {true, false}) {
            SCOPED_TRACE(testing::Message() << "framework " << bFW << ", release mode " << bRM);
            auto f = LogHeaderFormat::CreateLogHeaderFormat(kPass, bFW, bRM);
            ASSERT_NE(f, nullptr);
            EXPECT_TRUE(f->_isValid());
            EXPECT_EQ(SwitchesOf(*f), Created(bFW, bRM));
            EXPECT_EQ(f->ToString(), "");
        }
    }
}

TEST(LogHeaderFormat, UpdateSetsOnlyWhatIsGiven) {
    struct Case {
        const char* name;
        LogHeaderFormatUpdate upd;
        // Expected call stack, raised-by part and time stamp after the update, which go to
        // positions 7, 8 and 1 below.
        std::optional<bool> cs, ri, ts;
    };
    // The call stack switch pulls the raised-by part along unless the update names that part too.
    // Giving callstack_ = false alone ends with both off; adding rbyinfo_ = true keeps the
    // raised-by part on. The dependency runs one way only: turning off the raised-by part leaves
    // the call stack on.
    const Case cases[] = {
        {"nothing", {}, true, true, true},
        {"call stack alone", {.callstack_ = false}, false, false, true},
        {"call stack and raised-by part", {.callstack_ = false, .rbyinfo_ = true}, false, true, true},
        {"raised-by part alone", {.rbyinfo_ = false}, true, false, true},
        {"time stamp", {.timestamp_ = false}, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new format for each case, so no update carries over into the next one.
        auto f = LogHeaderFormat::CreateLogHeaderFormat(kPass, true, true);
        f->_Update(c.upd);
        auto want = Created(true, true);
        want[1] = c.ts;
        want[7] = c.cs;
        want[8] = c.ri;
        EXPECT_EQ(SwitchesOf(*f), want);
    }
    // A user format in debug mode starts with the unique ID on and with task ID and error impact
    // off, so each of the three given values flips a switch.
    auto f = LogHeaderFormat::CreateLogHeaderFormat(kPass, false, false);
    f->_Update({.uniqueID_ = false, .taskID_ = true, .errImp_ = true});
    EXPECT_EQ(f->isUniqueIDEnabled(), false);
    EXPECT_EQ(f->isTaskIDEnabled(), true);
    EXPECT_EQ(f->isErrorImpactEnabled(), true);
}

TEST(LogHeaderFormat, OwnerCleanUpLeavesNone) {
    auto f = LogHeaderFormat::CreateLogHeaderFormat(kPass, true, false);
    // Neither a wrong pass nor the plain clean-up may change anything; the switches are compared
    // before the right pass is used.
    f->CleanUpByOwnerRequest(kPass + 1);
    f->CleanUp();
    EXPECT_EQ(SwitchesOf(*f), Created(true, false));
    f->CleanUpByOwnerRequest(kPass);
    EXPECT_FALSE(f->_isValid());
    // Twelve empty optionals, which is not the same as twelve switches that are off.
    EXPECT_EQ(SwitchesOf(*f), Switches{});
    f->_Update({.uniqueID_ = true, .timestamp_ = true});  // stays none
    EXPECT_EQ(SwitchesOf(*f), Switches{});
}

TEST(SubsystemRecords, EntityIDsRunWithoutGaps) {
    using L = SSConfigLogging::ELoggingConfigEntityID;
    using I = SSConfigIPC::EIpcConfigEntityID;
    const auto lv = fwenum::Values<L>();
    const auto iv = fwenum::Values<I>();
    ASSERT_EQ(lv.size(), 9u);
    ASSERT_EQ(iv.size(), 15u);
    EXPECT_EQ(fwenum::ToInt(L::eLogConfig_CI), 200);
    EXPECT_EQ(fwenum::ToInt(L::eLogConfig_Setup), 208);
    EXPECT_EQ(fwenum::ToInt(I::eAbsFwService_CleanFwsTable), 100);
    EXPECT_EQ(fwenum::ToInt(I::eApiXtorHelper_SetUp), 114);
    // Position i must hold the base plus i, so the last of the nine logging IDs is 200 + 8 = 208
    // and the last of the fifteen IPC IDs is 100 + 14 = 114. Inserting a member shifts these
    // numbers and fails the test.
    for (std::size_t i = 0; i < lv.size(); ++i) EXPECT_EQ(fwenum::ToInt(lv[i]), 200 + static_cast<int>(i));
    for (std::size_t i = 0; i < iv.size(); ++i) EXPECT_EQ(fwenum::ToInt(iv[i]), 100 + static_cast<int>(i));
}

TEST(SubsystemRecords, IpcRecordHasFixedValues) {
    // Runs once with default options and once with changed logging options, to show that the time
    // spans and the lock guard switch do not follow the start configuration.
    for (const auto& opts : {Items{}, Items{"--fw-log-level", "info", "--disable-log-callstack"}}) {
        SCOPED_TRACE(opts.size());
        const auto s = MakeStart(opts);
        auto r = ProtAbsSlotsObject::Create<SSConfigIPC>(kPass, s.pol, s.cfg);
        ASSERT_TRUE(r->isValid());
        EXPECT_EQ(r->subsystemID(), ESubSysID::eIPC);
        EXPECT_EQ(r->fwStartPolicy(), s.pol);
        EXPECT_EQ(r->fwStartConfig(), s.cfg);
        EXPECT_EQ(r->isLockResourceGuardEnabled(), true);
        EXPECT_EQ(r->lcMonCyclicRunPauseTimespanMS(), 50);
        EXPECT_EQ(r->lcWardenRunCycleLoopTimespanMS(), 20);
        EXPECT_EQ(r->fwGateConnectorOnDisconnectTimespanMS(), 100);
        // The one answer here that depends on the options: silent by default, no longer silent
        // once the framework log level is set to info.
        EXPECT_EQ(r->isSilentFwLogLevel(), opts.empty());
        EXPECT_EQ(r->ToString(), "");
    }
}

TEST(SubsystemRecords, LoggingRecordBuildsFormatsFromTheStartConfiguration) {
    const auto s = MakeStart({"--disable-log-timestamp", "--log-level", "debug", "--disable-log-highlighting"});
    auto r = ProtAbsSlotsObject::Create<SSConfigLogging>(kPass, s.pol, s.cfg);
    ASSERT_TRUE(r->isValid());
    EXPECT_EQ(r->subsystemID(), ESubSysID::eLogging);
    EXPECT_TRUE(r->isTavExceptionReleaseModeEnabled());
    EXPECT_FALSE(r->isLogHighlightingEnabled());
    // The option --log-level reaches the user level only, so the framework level stays at error.
    EXPECT_EQ(r->fwLogLevel(), ELogLevel::eError);
    EXPECT_EQ(r->userLogLevel(), ELogLevel::eDebug);
    EXPECT_EQ(r->ToString(), "SSConfigLogging");
    for (const bool bFW : {true, false}) {
        SCOPED_TRACE(bFW);
        const auto f = bFW ? r->fwLogHeaderFormat() : r->userLogHeaderFormat();
        ASSERT_NE(f, nullptr);
        auto want = Created(bFW, true);
        // The time stamp option applies to the framework and the user format alike.
        want[1] = false;  // time stamp
        EXPECT_EQ(SwitchesOf(*f), want);
    }

    // The release mode comes from the start configuration: one that outlived
    // its policy answers false, and the formats are built in debug mode.
    const auto d = MakeStart({"--disable-log-callstack"});
    // Spent only after the configuration was built from it. The record below gets the live policy
    // of s together with this configuration, so its release mode can only turn false through the
    // configuration's own policy.
    d.pol->CleanUpByOwnerRequest(kPass);
    auto r2 = ProtAbsSlotsObject::Create<SSConfigLogging>(kPass, s.pol, d.cfg);
    ASSERT_TRUE(r2->isValid());
    EXPECT_FALSE(r2->isTavExceptionReleaseModeEnabled());
    for (const bool bFW : {true, false}) {
        SCOPED_TRACE(bFW);
        auto want = Created(bFW, false);
        // One option clears two switches, the same coupling that an update of the call stack alone
        // shows.
        want[7] = want[8] = false;  // call stack and raised-by part
        EXPECT_EQ(SwitchesOf(bFW ? *r2->fwLogHeaderFormat() : *r2->userLogHeaderFormat()), want);
    }
}

TEST(SubsystemRecords, RejectionsReportOnceAndAnswerNone) {
    const auto s = MakeStart();
    const auto bad = MakeStart({"--bogus"});  // valid policy, invalid configuration
    auto badPol = FwStartPolicy::Create(kPass);
    badPol->CleanUpByOwnerRequest(kPass);
    const auto notMember = static_cast<ESubSysID::Enum>(777);

    struct Case {
        const char* name;
        // Creation is deferred so that it runs inside the capture opened for its own case.
        std::function<std::shared_ptr<FwSSysConfigBase>()> make;
    };
    const Case cases[] = {
        {"base with a value that is no member",
         [&] { return ProtAbsSlotsObject::Create<AnyRecord>(kPass, notMember, s.pol, s.cfg); }},
        {"base with no member and nothing valid",
         [&] { return ProtAbsSlotsObject::Create<AnyRecord>(kPass, notMember, badPol, bad.cfg); }},
        {"logging with an invalid configuration",
         [&] { return ProtAbsSlotsObject::Create<SSConfigLogging>(kPass, s.pol, bad.cfg); }},
        {"logging without a policy",
         [&] { return ProtAbsSlotsObject::Create<SSConfigLogging>(kPass, nullptr, s.cfg); }},
        {"IPC with an invalid configuration",
         [&] { return ProtAbsSlotsObject::Create<SSConfigIPC>(kPass, s.pol, bad.cfg); }},
        {"IPC with neither valid", [&] { return ProtAbsSlotsObject::Create<SSConfigIPC>(kPass, badPol, bad.cfg); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        auto r = c.make();
        // Compares the whole list: exactly one report is expected even where ID, policy and
        // configuration are all bad.
        EXPECT_EQ(testsupport::Codes(cap), std::vector<EC>{EC::VFE_00056});
        // The pointer can be used without a null check, because a refused record comes back as an
        // invalid object.
        EXPECT_FALSE(r->isValid());
        EXPECT_FALSE(r->subsystemID().has_value());
        EXPECT_EQ(r->fwStartPolicy(), nullptr);
        EXPECT_EQ(r->fwStartConfig(), nullptr);
        EXPECT_EQ(r->ToString(), "");
        // The base-only cases match neither cast and are done after the common checks.
        if (auto* l = dynamic_cast<SSConfigLogging*>(r.get())) {
            EXPECT_FALSE(l->isTavExceptionReleaseModeEnabled());
            EXPECT_FALSE(l->isLogHighlightingEnabled());
            EXPECT_FALSE(l->fwLogLevel().has_value());
            EXPECT_FALSE(l->userLogLevel().has_value());
            EXPECT_EQ(l->fwLogHeaderFormat(), nullptr);
        }
        if (auto* i = dynamic_cast<SSConfigIPC*>(r.get())) {
            // Getters of plain bool fall back to false, while those returning an optional answer
            // none.
            EXPECT_FALSE(i->isSilentFwLogLevel());
            EXPECT_FALSE(i->isLockResourceGuardEnabled().has_value());
            EXPECT_FALSE(i->lcMonCyclicRunPauseTimespanMS().has_value());
            EXPECT_FALSE(i->lcWardenRunCycleLoopTimespanMS().has_value());
            EXPECT_FALSE(i->fwGateConnectorOnDisconnectTimespanMS().has_value());
        }
    }
}

TEST(SubsystemRecords, OwnerCleanUpOfARecord) {
    const auto s = MakeStart();
    auto l = ProtAbsSlotsObject::Create<SSConfigLogging>(kPass, s.pol, s.cfg);
    auto i = ProtAbsSlotsObject::Create<SSConfigIPC>(kPass, s.pol, s.cfg);
    // Fetched before the clean-up, since the record hands out null afterwards. The held pointers
    // show that the formats themselves are cleaned up along with the record.
    const auto hf = l->fwLogHeaderFormat();
    const auto hfu = l->userLogHeaderFormat();
    l->CleanUpByOwnerRequest(kPass + 1);
    EXPECT_TRUE(l->isValid());
    l->CleanUpByOwnerRequest(kPass);
    i->CleanUpByOwnerRequest(kPass);
    EXPECT_FALSE(l->isValid());
    EXPECT_FALSE(hf->_isValid());
    EXPECT_FALSE(hfu->_isValid());
    EXPECT_EQ(l->fwLogHeaderFormat(), nullptr);
    EXPECT_FALSE(l->fwLogLevel().has_value());
    EXPECT_EQ(l->ToString(), "");
    EXPECT_FALSE(i->lcWardenRunCycleLoopTimespanMS().has_value());
    EXPECT_FALSE(i->subsystemID().has_value());
    // Policy and configuration were only passed in, so the clean-up of the records must leave them
    // valid for other users.
    EXPECT_TRUE(s.cfg->_isValid());
    EXPECT_TRUE(s.pol->isValid());
}

// Fits a supervisor that was refused and one that has been cleaned up, as the two give the same
// answers.
void ExpectRefused(const SSConfigSupervisor& sv_) {
    EXPECT_FALSE(sv_.subsystemID().has_value());
    EXPECT_EQ(sv_.numSubsystems(), 0);
    EXPECT_EQ(sv_.subsystemConfigLogging(), nullptr);
    EXPECT_EQ(sv_.subsystemConfigSupervisor(), nullptr);
    EXPECT_EQ(sv_.ToString(), "");
}

TEST(SSConfigSupervisor, BuildsAndHandsOutBothRecords) {
    const auto s = MakeStart();
    vlogapi::ReportCapture cap;
    auto sv = SSConfigSupervisor::Create(kPass, s.pol, s.cfg);
    ASSERT_EQ(sv->subsystemID(), ESubSysID::eSupervisor);
    EXPECT_EQ(sv->numSubsystems(), 2);
    EXPECT_EQ(sv->ToString(), "SSConfigSupervisor:  #SSConfig=2");
    const auto log = sv->subsystemConfigLogging();
    const auto ipc = sv->subsystemConfigIPC();
    ASSERT_NE(log, nullptr);
    ASSERT_NE(ipc, nullptr);
    EXPECT_EQ(sv->GetSubSystemConfig(ESubSysID::eLogging), log);
    EXPECT_EQ(sv->GetSubSystemConfig(ESubSysID::eIPC), ipc);
    EXPECT_EQ(sv->subsystemConfigSupervisor(), sv);
    EXPECT_EQ(sv->GetSubSystemConfig(ESubSysID::eSupervisor), sv);
    // Real members without a record here: the answer is null and nothing is reported, unlike the
    // value 150 below, which is no member and yields VFE_00936.
    for (const auto id : {ESubSysID::eCore, ESubSysID::eErrH, ESubSysID::eTmr, ESubSysID::eMsg, ESubSysID::eMP}) {
        EXPECT_EQ(sv->GetSubSystemConfig(id), nullptr);
    }
    EXPECT_EQ(cap.Count(), 0u);

    // A value that is no member, although cast to the type.
    EXPECT_EQ(sv->GetSubSystemConfig(static_cast<ESubSysID::Enum>(150)), nullptr);
    EXPECT_EQ(testsupport::Codes(cap), std::vector<EC>{EC::VFE_00936});
    cap.Clear();

    // The records are the supervisor's: only its pass cleans them up.
    log->CleanUpByOwnerRequest(kPass + 1);
    EXPECT_TRUE(log->isValid());
    // One request is enough for the supervisor and both of its records, as the held log and ipc
    // pointers show.
    sv->CleanUpByOwnerRequest(kPass);
    ExpectRefused(*sv);
    EXPECT_FALSE(log->isValid());
    EXPECT_FALSE(ipc->isValid());
    EXPECT_EQ(sv->GetSubSystemConfig(ESubSysID::eIPC), nullptr);
    // Once the supervisor is invalid, even a value that is no member gets null without a report,
    // so the capture stays empty.
    EXPECT_EQ(sv->GetSubSystemConfig(static_cast<ESubSysID::Enum>(150)), nullptr);
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_TRUE(SSConfigSupervisor::Create(kPass, s.pol, s.cfg)->isValid());  // no longer registered
}

TEST(SSConfigSupervisor, InvalidArgumentsReportOnlyTheBase) {
    const auto s = MakeStart();
    auto badPol = FwStartPolicy::Create(kPass);
    badPol->CleanUpByOwnerRequest(kPass);
    vlogapi::ReportCapture cap;
    auto sv = SSConfigSupervisor::Create(kPass, badPol, s.cfg);
    EXPECT_EQ(testsupport::Codes(cap), std::vector<EC>{EC::VFE_00056});
    ExpectRefused(*sv);
    // The refused supervisor is still alive in sv, yet it does not count as registered, so a
    // proper one can be created beside it.
    EXPECT_TRUE(SSConfigSupervisor::Create(kPass, s.pol, s.cfg)->isValid());
}

TEST(SSConfigSupervisor, RefusalsLeaveTheFirstRegistered) {
    const auto s = MakeStart();
    vlogapi::ReportCapture cap;
    auto first = SSConfigSupervisor::Create(kPass, s.pol, s.cfg);
    ASSERT_TRUE(first->isValid());
    // Two attempts in a row make sure that the first refusal did not loosen the registration for
    // the next.
    for (const char* name : {"second", "third"}) {
        SCOPED_TRACE(name);
        cap.Clear();
        auto other = SSConfigSupervisor::Create(kPass, s.pol, s.cfg);
        EXPECT_EQ(testsupport::Codes(cap), std::vector<EC>{EC::VFE_00934});
        ExpectRefused(*other);
        // The refused object must not take the registered supervisor's records down with it.
        EXPECT_EQ(first->numSubsystems(), 2);
        EXPECT_TRUE(first->subsystemConfigIPC()->isValid());
    }
    first->CleanUpByOwnerRequest(kPass);
    cap.Clear();
    EXPECT_TRUE(SSConfigSupervisor::Create(kPass, s.pol, s.cfg)->isValid());
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(SSConfigSupervisor, ConcurrentConstructionsRegisterOne) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [] {
        const auto s = MakeStart();
        vlogapi::ReportCapture cap;
        for (int round = 0; round < 100; ++round) {
            std::shared_ptr<SSConfigSupervisor> a;
            std::shared_ptr<SSConfigSupervisor> b;
            std::thread t([&] { a = SSConfigSupervisor::Create(kPass, s.pol, s.cfg); });
            b = SSConfigSupervisor::Create(kPass, s.pol, s.cfg);
            t.join();
            // Two bools that differ mean exactly one winner. That winner is then cleaned up, which
            // frees the registration for the next round.
            ASSERT_NE(a->isValid(), b->isValid());
            (a->isValid() ? a : b)->CleanUpByOwnerRequest(kPass);
        }
        // Each round has one loser and each loser reports once, so 100 rounds give 100 equal
        // codes.
        EXPECT_EQ(testsupport::Codes(cap), std::vector<EC>(100, EC::VFE_00934));
    });
}

TEST(SSConfigSupervisor, ReadersOnAnotherThreadSeeValidOrInvalidAnswers) {
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [] {
        const auto s = MakeStart();
        auto sv = SSConfigSupervisor::Create(kPass, s.pol, s.cfg);
        // Set after the reader's first full pass, so the clean-up cannot come before any reading
        // has taken place.
        std::atomic<bool> bRead{false};
        std::thread reader([&] {
            for (;;) {
                const auto ipc = sv->subsystemConfigIPC();
                const auto log = sv->subsystemConfigLogging();
                const auto f = log ? log->fwLogHeaderFormat() : nullptr;
                // The clean-up may fall between any two getters, so each pointer is tested before
                // use and a missing time span simply compares unequal to 50. The time stamp of a
                // format cleaned up just now is none and counts as on, so it does not decide the
                // result.
                const bool bSeen = ipc && ipc->lcMonCyclicRunPauseTimespanMS() == 50 && f &&
                                   f->isTimestampEnabled().value_or(true) && log->fwLogLevel();
                bRead.store(true);
                // A missing answer alone does not end the loop; the supervisor must be invalid
                // too. If answers went missing while it stayed valid, the loop would go on.
                if (!bSeen && !sv->isValid()) break;
            }
        });
        while (!bRead.load()) std::this_thread::yield();
        sv->CleanUpByOwnerRequest(kPass);
        reader.join();
        // Read after the join, when no other thread touches the supervisor any more.
        ExpectRefused(*sv);
    });
}

}  // namespace
}  // namespace trte
