/*
 * Pins down how a task configuration record reacts to writes, freezing, copying and changes in the
 * messaging setting. A record is usable, frozen or void: a rejected value or combination voids it,
 * after which reads give fixed answers and writes are ignored silently, while a frozen record
 * reports the write and keeps its content. Settings also influence each other, so the order of the
 * setter calls in a test is part of what it checks. Reports are collected by a capture object, and
 * a count of 0 at the end of a block means that everything before it was silent. The last two
 * tests cover XTaskConfImpl, which passes calls on to such a record.
 */
#include "trte/rfw/fwssys/fwmt/api/xtaskconfimpl.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

// Reads the flag mask and the default-frequency marker straight from the record. It stands outside
// the unnamed namespace because a type inside it would be a different one from any that
// XTaskCfgBase could name as a friend.
struct XTaskCfgBaseTestAccess {
    static std::optional<XTaskCfgBase::ETaskPrfFlag> bm(const XTaskCfgBase& r_) { return r_.bm_; }
    static bool dfreq(const XTaskCfgBase& r_) { return r_.isDefaultRunFreq_(); }
};

namespace {

using F = XTaskCfgBase::ETaskPrfFlag;
using A = XTaskCfgBaseTestAccess;
using testsupport::Codes;
using Rec = XTaskCfgBase;

// A void record has no mask and gives 0xFFFFFFFF. The eleven flags fill bits 0 to 10, at most 2047
// together, so this cannot be mistaken for a real mask.
std::uint32_t Bits(const XTaskCfgBase& r_) {
    const auto m = A::bm(r_);
    return m ? static_cast<std::uint32_t>(*m) : 0xFFFFFFFFu;
}

// Messaging switched off through the run-time configuration while alive.
struct MessagingOff : testsupport::RteConfigGuard {
    // Takes effect where it is declared, so a test that needs queue settings in a record has to
    // make them before this object exists.
    MessagingOff() : RteConfigGuard({.bNoMsg = true, .bFrozen = true}) {}
};

// The fixed answers of a void record. It does not even read as frozen, and its frequency of -1
// cannot be a stored value, since negative frequencies are refused.
void ExpectInvalidReads(const XTaskCfgBase& r_) {
    EXPECT_FALSE(r_._isValid());
    EXPECT_FALSE(r_._isFrozen());
    EXPECT_FALSE(r_._isMainTask());
    EXPECT_FALSE(r_._isPrivilegedTask());
    EXPECT_FALSE(r_._isSyncTask());
    EXPECT_FALSE(r_._isRunPhaseEnabled());
    EXPECT_FALSE(r_._isSetupPhaseEnabled());
    EXPECT_FALSE(r_._isTeardownPhaseEnabled());
    EXPECT_FALSE(r_._isExternalQueueEnabled());
    EXPECT_FALSE(r_._isExternalQueueBlocking());
    EXPECT_FALSE(r_._isSingleCycleRunPhase());
    EXPECT_FALSE(r_._aliasName().has_value());
    EXPECT_EQ(r_._runPhaseFrequencyMS(), -1);
    EXPECT_FALSE(r_._runPhaseMaxProcessingTimeMS().has_value());
}

// Every write of a record, with a value that would change a new one.
std::vector<std::pair<const char*, std::function<void(XTaskCfgBase&)>>> AllWrites() {
    // The invalid values are here on purpose: on a frozen or void record they must meet the same
    // refusal as valid ones, which shows that the state is checked before the value.
    return {
        {"privileged", [](Rec& r) { r._SetIsPrivilegedTask(true); }},
        {"sync", [](Rec& r) { r._SetIsSyncTask(true); }},
        {"alias", [](Rec& r) { r._SetAliasName("a"); }},
        {"bad alias", [](Rec& r) { r._SetAliasName("a b"); }},
        {"run phase", [](Rec& r) { r._SetIsRunPhaseEnabled(false); }},
        {"setup", [](Rec& r) { r._SetIsSetupPhaseEnabled(true); }},
        {"teardown", [](Rec& r) { r._SetIsTeardownPhaseEnabled(true); }},
        {"external queue", [](Rec& r) { r._SetIsExternalQueueEnabled(true); }},
        {"blocking", [](Rec& r) { r._SetIsExternalQueueBlocking(true); }},
        {"frequency", [](Rec& r) { r._SetRunPhaseFrequencyMS(7); }},
        {"negative frequency", [](Rec& r) { r._SetRunPhaseFrequencyMS(-1); }},
        {"max processing time", [](Rec& r) { r._SetRunPhaseMaxProcessingTimeMS(7); }},
        {"main task", [](Rec& r) { r._SetMainXTask(true); }},
    };
}

TEST(XTaskCfgBase, FlagsAndNewRecord) {
    const F members[] = {F::bfFrozen,     F::bfDFreq,         F::bfMainXT,          F::bfSyncTask,
                         F::bfRunPhase,   F::bfIntqueue,      F::bfExtQueue,        F::bfSetupPhase,
                         F::bfPrivileged, F::bfTeardownPhase, F::bfBlockingExtQueue};
    // The list is in bit order: bfFrozen is 1, bfDFreq 2, bfMainXT 4, and so on up to
    // bfBlockingExtQueue with 1024. Masks written as plain numbers in these tests rely on it.
    for (std::size_t i = 0; i < std::size(members); ++i) EXPECT_EQ(static_cast<std::uint32_t>(members[i]), 1u << i);
    // The short name is the enumerator without its bf prefix.
    EXPECT_EQ(compactName(F::bfBlockingExtQueue), "BlockingExtQueue");
    EXPECT_EQ(compactName(F::bfMainXT), "MainXT");
    EXPECT_EQ(compactName(F::bfNone), "None");

    const F m = F::bfDFreq;
    // Adding a flag that is set, or removing one that is not, must return the mask unchanged.
    EXPECT_EQ(Rec::AddTaskPrfFlag(m, F::bfDFreq), m);
    EXPECT_EQ(Rec::RemoveTaskPrfFlag(m, F::bfFrozen), m);
    // bfDFreq 2 plus bfFrozen 1 gives 3.
    EXPECT_EQ(static_cast<std::uint32_t>(Rec::AddTaskPrfFlag(m, F::bfFrozen)), 3u);
    EXPECT_EQ(Rec::RemoveTaskPrfFlag(m, F::bfDFreq), F::bfNone);
    EXPECT_TRUE(Rec::IsTaskPrfFlagSet(m, F::bfDFreq));
    EXPECT_FALSE(Rec::IsTaskPrfFlagSet(m, F::bfFrozen));

    vlogapi::ReportCapture cap;
    Rec r;
    // 18 is bfDFreq 2 plus bfRunPhase 16: a new record has a cyclic run phase at the default
    // frequency and nothing else switched on.
    EXPECT_EQ(Bits(r), 18u);
    EXPECT_TRUE(r._isValid());
    EXPECT_FALSE(r._isFrozen());
    EXPECT_FALSE(r._isMainTask());
    EXPECT_FALSE(r._aliasName().has_value());
    EXPECT_TRUE(r._isRunPhaseEnabled());
    EXPECT_FALSE(r._isPrivilegedTask() || r._isSyncTask() || r._isSetupPhaseEnabled() || r._isTeardownPhaseEnabled());
    EXPECT_FALSE(r._isInternalQueueEnabled() || r._isExternalQueueEnabled() || r._isExternalQueueBlocking());
    EXPECT_FALSE(r._isSingleCycleRunPhase());
    EXPECT_EQ(r._runPhaseFrequencyMS(), 100);
    EXPECT_EQ(r._runPhaseMaxProcessingTimeMS(), 50);
    EXPECT_TRUE(A::dfreq(r));
    EXPECT_EQ(Rec::_GetDefaultRunPhaseFreqMS(), 100);
    EXPECT_EQ(Rec::_GetDefaultRunPhaseMaxProcTimeMS(), 50);
    // Asked twice to show that the check itself does not change the record.
    EXPECT_TRUE(r._CheckFreezeState());
    EXPECT_TRUE(r._CheckFreezeState());

    // Clean-up voids a frozen main-task record; twice is harmless.
    r._SetMainXTask(true);
    r._Freeze(false);
    for (int i = 0; i < 2; ++i) {
        // Clean-up must get through although the record is frozen, unlike the setters.
        r._CleanUp();
        ExpectInvalidReads(r);
    }
    EXPECT_EQ(cap.Count(), 0u);
}

// Covers the flags whose setter has no side effect. The setters for the sync task and the external
// queue also move other settings and have tests of their own.
TEST(XTaskCfgBase, FlagWritesTouchOnlyTheirFlag) {
    struct Case {
        const char* name;
        void (Rec::*set)(bool);
        bool (Rec::*get)() const;
        F flag;
    };
    const Case cases[] = {
        {"privileged", &Rec::_SetIsPrivilegedTask, &Rec::_isPrivilegedTask, F::bfPrivileged},
        {"run phase", &Rec::_SetIsRunPhaseEnabled, &Rec::_isRunPhaseEnabled, F::bfRunPhase},
        {"setup", &Rec::_SetIsSetupPhaseEnabled, &Rec::_isSetupPhaseEnabled, F::bfSetupPhase},
        {"teardown", &Rec::_SetIsTeardownPhaseEnabled, &Rec::_isTeardownPhaseEnabled, F::bfTeardownPhase},
        {"main task", &Rec::_SetMainXTask, &Rec::_isMainTask, F::bfMainXT},
    };
    vlogapi::ReportCapture cap;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rec r;
        // The mask expected while the flag is off. For the run phase it is 18 without 16, so 2,
        // and the mask must swing between 18 and 2; for the setup phase it is 18, and the mask
        // swings between 18 and 146.
        const std::uint32_t base = Bits(r) & ~static_cast<std::uint32_t>(c.flag);
        // Repeats a value and changes it in both directions, so a setter that toggled instead of
        // setting would fail.
        for (const bool v : {true, true, false, false, true}) {
            (r.*c.set)(v);
            EXPECT_EQ((r.*c.get)(), v);
            EXPECT_EQ(Bits(r), v ? (base | static_cast<std::uint32_t>(c.flag)) : base);
        }
        EXPECT_EQ(r._runPhaseFrequencyMS(), 100);
    }
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(XTaskCfgBase, SynchronousTask) {
    vlogapi::ReportCapture cap;
    {
        Rec r;
        // On a new record this also replaces the default frequency of 100 by 0 and drops the
        // marker, which makes the run phase a single cycle.
        r._SetIsSyncTask(true);
        EXPECT_TRUE(r._isSyncTask());
        EXPECT_EQ(r._runPhaseFrequencyMS(), 0);
        EXPECT_FALSE(A::dfreq(r));
        EXPECT_TRUE(r._isSingleCycleRunPhase());
        // Switching back does not restore the earlier frequency; a caller who wants a cyclic task
        // again must set one.
        r._SetIsSyncTask(false);
        EXPECT_FALSE(r._isSyncTask());
        EXPECT_EQ(r._runPhaseFrequencyMS(), 0);
        EXPECT_FALSE(A::dfreq(r));
    }
    {
        Rec r;
        // A frequency set explicitly has cleared the marker, so the sync setting keeps 250 instead
        // of forcing 0.
        r._SetRunPhaseFrequencyMS(250);
        r._SetIsSyncTask(true);
        EXPECT_EQ(r._runPhaseFrequencyMS(), 250);
    }
    {
        Rec r;
        // Only a blocking queue conflicts with a synchronous task; a plain external queue goes
        // with it.
        r._SetIsExternalQueueEnabled(true);
        r._SetIsSyncTask(true);
        EXPECT_TRUE(r._isSyncTask());
        EXPECT_TRUE(r._isValid());
    }
    {
        Rec r;
        r._SetIsExternalQueueBlocking(true);
        r._SetIsSyncTask(false);  // no check for false
        EXPECT_TRUE(r._isValid());
        EXPECT_EQ(cap.Count(), 0u);
        // Both settings on contradict each other, so this reports once and voids the record.
        r._SetIsSyncTask(true);
        EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00179});
        ExpectInvalidReads(r);
        // Cleared so that the count below covers just the writes to the void record, which must be
        // silent.
        cap.Clear();
        for (const auto& [name, write] : AllWrites()) write(r);
        ExpectInvalidReads(r);
        EXPECT_EQ(cap.Count(), 0u);
    }
    {
        Rec r;
        r._SetIsSyncTask(true);
        // The conflict must be found in this order as well, whichever of the two settings comes
        // second. The shared capture is empty at this point, so the single code belongs to this
        // write.
        r._SetIsExternalQueueBlocking(true);
        EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00179});
        EXPECT_FALSE(r._isValid());
    }
}

// Accepted names must be stored unchanged and silently; a refused one voids the record and gives
// one report, whose text names both the value and the rule it broke.
TEST(XTaskCfgBase, AliasNames) {
    using T = EFwTxtID;
    struct Case {
        const char* name;
        std::optional<std::string> alias;
        std::optional<T> fault;  // none: accepted
        // The name as it appears in the refusal; a missing name is shown as None.
        const char* shown;
    };
    // The bytes C3 A4 form a complete UTF-8 character and pass, while a lone C3 lacks its second
    // byte and is refused. The literal with the no-break space is split in two because a hex
    // escape takes in all hex digits that follow, and b is one.
    const Case cases[] = {
        {"letters, digits, dots, hyphens, underscores", "Task.A-1_b", std::nullopt, ""},
        {"beyond ASCII", "t\xC3\xA4sk", std::nullopt, ""},
        {"100,000 characters", std::string(100000, 'a'), std::nullopt, ""},
        {"empty", "", T::eLogMsg_XTaskCfgBase_TID_014, ""},
        {"space", "with space", T::eLogMsg_XTaskCfgBase_TID_015, "with space"},
        {"tab", "a\tb", T::eLogMsg_XTaskCfgBase_TID_016, "a\tb"},
        {"line feed", "a\nb", T::eLogMsg_XTaskCfgBase_TID_016, "a\nb"},
        {"control character", "a\x01", T::eLogMsg_XTaskCfgBase_TID_016, "a\x01"},
        {"invalid UTF-8", "a\xC3", T::eLogMsg_XTaskCfgBase_TID_017, "a\xC3"},
        {"no-break space", "a\xC2\xA0"
                           "b",
         T::eLogMsg_XTaskCfgBase_TID_018, "a\xC2\xA0"
                                          "b"},
        {"none", std::nullopt, T::eLogMsg_XTaskCfgBase_TID_014, "None"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        // A refusal voids the record, so cases cannot share one.
        Rec r;
        r._SetAliasName(c.alias);
        if (!c.fault) {
            EXPECT_EQ(r._aliasName(), c.alias);
            EXPECT_EQ(cap.Count(), 0u);
            continue;
        }
        ExpectInvalidReads(r);
        ASSERT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00267});
        // The refusal, then the rule broken.
        EXPECT_EQ(cap.Records()[0].msg, FmtTxt(T::eLogMsg_XTaskCfgBase_TID_013, c.shown) + " " + Txt(*c.fault));
    }
}

// Integers count as milliseconds, floating-point values as seconds, and booleans as 1 or 0 ms. Two
// kinds of refusal are told apart: a value that cannot become a millisecond count is shown by its
// type name, and one outside the permitted range by its count.
TEST(XTaskCfgBase, TimeValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        // The argument as the setter receives it; its type decides the unit.
        Value v;
        std::optional<std::int64_t> ms;  // stored value; none: refused
        std::optional<EFwErrorCode> code;
        std::string shown;  // type name or value in the message
    };
    const std::optional<EFwErrorCode> ok;
    // Seconds are multiplied by 1000 and truncated toward zero before the range check. So 0.0015
    // becomes 1, and -0.0004 becomes 0 and is accepted, while -0.5 becomes -500 and is refused.
    // 4.1e9 s still fits a 64-bit count and is refused as out of range with that count; 1e17 s
    // would be 1e20 ms, beyond 64 bits, and is refused by type.
    const Case freq[] = {
        {"integer", 250, 250, ok, ""},
        {"default value", 100, 100, ok, ""},
        {"zero", 0, 0, ok, ""},
        {"half a second", 0.5, 500, ok, ""},
        {"1.5 ms", 0.0015, 1, ok, ""},
        {"0.4 ms", 0.0004, 0, ok, ""},
        {"-0.4 ms truncates to 0", -0.0004, 0, ok, ""},
        {"true", true, 1, ok, ""},
        {"false", false, 0, ok, ""},
        {"-0.5 s", -0.5, std::nullopt, EFwErrorCode::UE_00182, "-500"},
        {"negative", -1, std::nullopt, EFwErrorCode::UE_00182, "-1"},
        {"longest timeout", Timeout::TIMEOUT_MAX_MS, Timeout::TIMEOUT_MAX_MS, ok, ""},
        {"beyond the longest timeout", Timeout::TIMEOUT_MAX_MS + 1, std::nullopt, EFwErrorCode::UE_00182,
         std::to_string(Timeout::TIMEOUT_MAX_MS + 1)},
        {"seconds beyond the longest timeout", 4.1e9, std::nullopt, EFwErrorCode::UE_00182, "4100000000000"},
        {"text", "100", std::nullopt, EFwErrorCode::UE_00181, "str"},
        {"none", Value(), std::nullopt, EFwErrorCode::UE_00181, "NoneType"},
        {"not a number", nan, std::nullopt, EFwErrorCode::UE_00181, "float"},
        {"infinity", inf, std::nullopt, EFwErrorCode::UE_00181, "float"},
        {"-infinity", -inf, std::nullopt, EFwErrorCode::UE_00181, "float"},
        {"seconds beyond the range", 1e17, std::nullopt, EFwErrorCode::UE_00181, "float"},
        {"integer beyond the range", std::numeric_limits<std::uint64_t>::max(), std::nullopt, EFwErrorCode::UE_00181,
         "int"},
    };
    for (const auto& c : freq) {
        SCOPED_TRACE(std::string("frequency: ") + c.name);
        vlogapi::ReportCapture cap;
        Rec r;
        r._SetRunPhaseFrequencyMS(c.v);
        if (c.ms) {
            EXPECT_EQ(r._runPhaseFrequencyMS(), *c.ms);
            // The marker goes even when the value written is 100, the default itself: it records
            // that nobody has chosen a frequency, not what the value is.
            EXPECT_FALSE(A::dfreq(r));
            // 0 is the one frequency that means a single cycle.
            EXPECT_EQ(r._isSingleCycleRunPhase(), *c.ms == 0);
            EXPECT_EQ(cap.Count(), 0u);
            continue;
        }
        ExpectInvalidReads(r);
        ASSERT_EQ(Codes(cap), std::vector{*c.code});
        // The code selects the text: UE_00181 goes with the type name, UE_00182 with the
        // millisecond count.
        const EFwTxtID txt = *c.code == EFwErrorCode::UE_00181 ? EFwTxtID::eLogMsg_XTaskCfgBase_TID_006
                                                               : EFwTxtID::eLogMsg_XTaskCfgBase_TID_007;
        EXPECT_EQ(cap.Records()[0].msg, FmtTxt(txt, c.shown));
    }
    // Unlike the frequency, this limit may not be 0. Truncation comes first here too, so 0.0009 s
    // becomes 0 and is refused, while 0.001 s becomes 1 and passes.
    const Case mpt[] = {
        {"integer", 20, 20, ok, ""},
        {"1 ms", 0.001, 1, ok, ""},
        {"true", true, 1, ok, ""},
        {"zero", 0, std::nullopt, EFwErrorCode::UE_00184, "0"},
        {"0.9 ms", 0.0009, std::nullopt, EFwErrorCode::UE_00184, "0"},
        {"negative", -3, std::nullopt, EFwErrorCode::UE_00184, "-3"},
        {"longest timeout", Timeout::TIMEOUT_MAX_MS, Timeout::TIMEOUT_MAX_MS, ok, ""},
        {"beyond the longest timeout", Timeout::TIMEOUT_MAX_MS + 1, std::nullopt, EFwErrorCode::UE_00184,
         std::to_string(Timeout::TIMEOUT_MAX_MS + 1)},
        {"text", "x", std::nullopt, EFwErrorCode::UE_00183, "str"},
        {"not a number", nan, std::nullopt, EFwErrorCode::UE_00183, "float"},
        {"infinity", inf, std::nullopt, EFwErrorCode::UE_00183, "float"},
    };
    for (const auto& c : mpt) {
        SCOPED_TRACE(std::string("max processing time: ") + c.name);
        vlogapi::ReportCapture cap;
        Rec r;
        r._SetRunPhaseMaxProcessingTimeMS(c.v);
        if (c.ms) {
            EXPECT_EQ(r._runPhaseMaxProcessingTimeMS(), *c.ms);
            // This setter must leave the frequency and its marker alone.
            EXPECT_TRUE(A::dfreq(r));
            EXPECT_EQ(r._runPhaseFrequencyMS(), 100);
            EXPECT_EQ(cap.Count(), 0u);
            continue;
        }
        ExpectInvalidReads(r);
        ASSERT_EQ(Codes(cap), std::vector{*c.code});
        const EFwTxtID txt = *c.code == EFwErrorCode::UE_00183 ? EFwTxtID::eLogMsg_XTaskCfgBase_TID_004
                                                               : EFwTxtID::eLogMsg_XTaskCfgBase_TID_005;
        EXPECT_EQ(cap.Records()[0].msg, FmtTxt(txt, c.shown));
    }
}

// A blocking external queue and the run phase exclude each other when set through the queue
// setters, so one call can change several settings. A case lists the steps and the complete state
// expected after them.
TEST(XTaskCfgBase, QueuesAndRunPhase) {
    vlogapi::ReportCapture cap;
    struct Case {
        const char* name;
        std::function<void(Rec&)> steps;
        bool run, xq, bxq;
        std::int64_t freq;
    };
    // Blocking switches the external queue on and the run phase off. Ending it, by either setter,
    // brings the run phase back; the queue stays on only when blocking alone is switched off.
    const Case cases[] = {
        {"external queue on", [](Rec& r) { r._SetIsExternalQueueEnabled(true); }, true, true, false, 100},
        {"blocking on a single cycle",
         [](Rec& r) {
             // A frequency of 0 does not go with blocking, so the next call puts 100 back; a value
             // such as 250 would be kept.
             r._SetRunPhaseFrequencyMS(0);
             r._SetIsExternalQueueBlocking(true);
         },
         false, true, true, 100},
        {"blocking keeps 250",
         [](Rec& r) {
             r._SetRunPhaseFrequencyMS(250);
             r._SetIsExternalQueueBlocking(true);
         },
         false, true, true, 250},
        {"frequency 0 while blocking is ignored",
         [](Rec& r) {
             r._SetIsExternalQueueBlocking(true);
             // The same pair in reverse order: with blocking on, the 0 is dropped without a report
             // and the record stays valid.
             r._SetRunPhaseFrequencyMS(0);
         },
         false, true, true, 100},
        {"queue off ends blocking",
         [](Rec& r) {
             r._SetIsExternalQueueBlocking(true);
             r._SetIsExternalQueueEnabled(false);
         },
         true, false, false, 100},
        {"blocking off alone",
         [](Rec& r) {
             r._SetIsExternalQueueBlocking(true);
             r._SetIsExternalQueueBlocking(false);
         },
         true, true, false, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rec r;
        c.steps(r);
        EXPECT_TRUE(r._isValid());
        EXPECT_EQ(r._isRunPhaseEnabled(), c.run);
        EXPECT_EQ(r._isExternalQueueEnabled(), c.xq);
        EXPECT_EQ(r._isExternalQueueBlocking(), c.bxq);
        EXPECT_EQ(r._runPhaseFrequencyMS(), c.freq);
        EXPECT_FALSE(r._isInternalQueueEnabled());
    }
    EXPECT_EQ(cap.Count(), 0u);
}

TEST(XTaskCfgBase, QueueWritesWhileMessagingIsDisabled) {
    MessagingOff off;
    // Even switching a queue off, which would change nothing on a new record, voids it: the
    // availability of messaging matters, not the value.
    for (const bool v : {true, false}) {
        for (const bool bBlocking : {false, true}) {
            SCOPED_TRACE(std::string(bBlocking ? "blocking " : "queue ") + (v ? "on" : "off"));
            Rec r;
            if (bBlocking)
                r._SetIsExternalQueueBlocking(v);
            else
                r._SetIsExternalQueueEnabled(v);
            // Only the void state is checked, since a report may already have been given earlier
            // in the process.
            ExpectInvalidReads(r);
        }
    }
}

TEST(XTaskCfgBase, DisabledMessagingIsReportedByTheShare) {
    FwSubsysShare::_DepInjection(EDepInjCmd::eDeInject);  // the share reports once per process
    MessagingOff off;
    vlogapi::ReportCapture cap;
    Rec r;
    // The write asks for false, yet it must still void the record and lead to the share's report.
    r._SetIsExternalQueueEnabled(false);
    EXPECT_FALSE(r._isValid());
    EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00241});
}

// A refused write on a frozen record is reported but does no harm to it: unlike a bad value on an
// unfrozen record, it does not void it. That is why one record can serve all the writes.
TEST(XTaskCfgBase, FrozenRecordRefusesEveryWrite) {
    Rec r;
    r._SetIsExternalQueueBlocking(true);
    r._SetAliasName("a");
    r._Freeze(false);
    // Taken after the freeze, so it includes the frozen flag and can be compared directly in the
    // loop.
    const std::uint32_t bits = Bits(r);
    for (const auto& [name, write] : AllWrites()) {
        SCOPED_TRACE(name);
        vlogapi::ReportCapture cap;
        write(r);
        // The bad alias and the negative frequency must also give this code and not their own, so
        // the freeze check comes first.
        EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00185});
        EXPECT_EQ(cap.Records()[0].msg, Txt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_009));
        EXPECT_TRUE(r._isValid());
        EXPECT_TRUE(r._isFrozen());
        EXPECT_EQ(Bits(r), bits);
        EXPECT_EQ(r._aliasName(), "a");
        EXPECT_EQ(r._runPhaseFrequencyMS(), 100);
        EXPECT_EQ(r._runPhaseMaxProcessingTimeMS(), 50);
    }
    vlogapi::ReportCapture cap;
    // On a frozen record the check itself makes the report, so a caller need not add one.
    EXPECT_FALSE(r._CheckFreezeState());
    EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00185});
}

TEST(XTaskCfgBase, FreezeMismatchCheck) {
    struct Case {
        const char* name;
        bool run, xq, bxq;
        // True exactly where run and bxq are equal: the task would have both a run phase and a
        // blocking queue, or neither. The plain queue does not affect the outcome and only appears
        // in the message.
        bool bWarn;
    };
    const Case cases[] = {
        {"run phase, blocking queue", true, true, true, true},
        {"run phase, plain queue", true, true, false, false},
        {"run phase, no queue", true, false, false, false},
        {"no run phase, no queue", false, false, false, true},
        {"no run phase, plain queue", false, true, false, true},
        {"no run phase, blocking queue", false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rec r;
        // The order matters: blocking switches the run phase off, so the run phase is set last,
        // and the two ASSERT lines confirm that the wanted combination was reached.
        if (c.bxq) r._SetIsExternalQueueBlocking(true);
        if (c.xq) r._SetIsExternalQueueEnabled(true);
        r._SetIsRunPhaseEnabled(c.run);
        ASSERT_EQ(r._isRunPhaseEnabled(), c.run);
        ASSERT_EQ(r._isExternalQueueBlocking(), c.bxq);
        {
            vlogapi::ReportCapture cap;
            // Freezes a copy, so that r is still unfrozen for the checked freeze below.
            Rec unchecked = r._Clone();
            unchecked._Freeze(false);
            EXPECT_TRUE(unchecked._isFrozen());
            EXPECT_EQ(cap.Count(), 0u);
        }
        vlogapi::ReportCapture cap;
        r._Freeze();
        EXPECT_TRUE(r._isFrozen());
        ASSERT_EQ(cap.Count("XLogWarning"), c.bWarn ? 1u : 0u);
        // Nothing but the warning may be reported; a mismatch does not stop the freeze.
        EXPECT_EQ(cap.Count(), cap.Count("XLogWarning"));
        if (c.bWarn) {
            const auto B = [](bool b_) { return b_ ? "True" : "False"; };
            EXPECT_EQ(cap.Records()[0].msg,
                      FmtTxt(EFwTxtID::eLogMsg_XTaskCfgBase_TID_010, B(c.run), B(c.xq), B(c.bxq)));
        }
        cap.Clear();
        // Freezing again must not repeat the warning, even for a combination that gave one.
        r._Freeze();
        EXPECT_EQ(cap.Count(), 0u);
    }
}

std::string Line(EFwTxtID label_, const std::string& value_) {
    return FmtTxt(EFwTxtID::eXTaskCfgBase_ToString_15, Txt(label_), value_);
}

// Builds the expected text from the record's own getters in the fixed line order. The record must
// be valid, because the maximum processing time is dereferenced without a check.
std::string ExpectedText(const Rec& r_, bool bMsg_) {
    const auto B = [](bool b_) { return std::string(b_ ? "True" : "False"); };
    std::string s = Txt(EFwTxtID::eXTaskCfgBase_ToString_01);
    s += Line(EFwTxtID::eXTaskCfgBase_ToString_02, r_._aliasName().value_or("None"));
    s += Line(EFwTxtID::eXTaskCfgBase_ToString_03, B(r_._isMainTask()));
    s += Line(EFwTxtID::eXTaskCfgBase_ToString_11, B(r_._isSyncTask()));
    s += Line(EFwTxtID::eXTaskCfgBase_ToString_05, B(r_._isPrivilegedTask()));
    s += Line(EFwTxtID::eXTaskCfgBase_ToString_14, B(r_._isRunPhaseEnabled()));
    s += Line(EFwTxtID::eXTaskCfgBase_ToString_06, B(r_._isSetupPhaseEnabled()));
    s += Line(EFwTxtID::eXTaskCfgBase_ToString_07, B(r_._isTeardownPhaseEnabled()));
    // This line states whether the run phase is cyclic, hence the negation.
    s += Line(EFwTxtID::eXTaskCfgBase_ToString_04, B(!r_._isSingleCycleRunPhase()));
    // The three queue lines belong to the text only while messaging is enabled.
    if (bMsg_) {
        s += Line(EFwTxtID::eXTaskCfgBase_ToString_08, "False");
        s += Line(EFwTxtID::eXTaskCfgBase_ToString_09, B(r_._isExternalQueueEnabled()));
        s += Line(EFwTxtID::eXTaskCfgBase_ToString_10, B(r_._isExternalQueueBlocking()));
    }
    s += Line(EFwTxtID::eXTaskCfgBase_ToString_12, std::to_string(r_._runPhaseFrequencyMS()));
    s += Line(EFwTxtID::eXTaskCfgBase_ToString_13, std::to_string(*r_._runPhaseMaxProcessingTimeMS()));
    return s;
}

// Moves on by one character after a match, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t CountOf(const std::string& s_, const std::string& part_) {
    std::size_t n = 0;
    for (auto p = s_.find(part_); p != std::string::npos; p = s_.find(part_, p + 1)) ++n;
    return n;
}

TEST(XTaskCfgBase, TextForm) {
    // The template takes the label first, then the value.
    EXPECT_EQ(FmtTxt(EFwTxtID::eXTaskCfgBase_ToString_15, "L", "V").find('L') <
                  FmtTxt(EFwTxtID::eXTaskCfgBase_ToString_15, "L", "V").find('V'),
              true);
    Rec r;
    r._SetAliasName("worker");
    // Sets the frequency to 0 as well, so the line for a cyclic run phase must read False below.
    r._SetIsSyncTask(true);
    r._SetIsExternalQueueEnabled(true);
    const std::string s = r._ToString();
    EXPECT_EQ(s, ExpectedText(r, true));
    // Eight lines before the queue block, three in it and two after it make 13; without the queue
    // block 10 remain.
    EXPECT_EQ(CountOf(s, "\n"), 13u);
    EXPECT_NE(s.find(Line(EFwTxtID::eXTaskCfgBase_ToString_04, "False")), std::string::npos);
    EXPECT_NE(s.find(Line(EFwTxtID::eXTaskCfgBase_ToString_02, "worker")), std::string::npos);

    const Rec plain;
    EXPECT_NE(plain._ToString().find(Line(EFwTxtID::eXTaskCfgBase_ToString_02, "None")), std::string::npos);
    // Declared after r got its queue, so the same record now yields the shorter text without
    // having been changed.
    MessagingOff off;
    const std::string s10 = r._ToString();
    EXPECT_EQ(s10, ExpectedText(r, false));
    EXPECT_EQ(CountOf(s10, "\n"), 10u);
}

TEST(XTaskCfgBase, Clone) {
    vlogapi::ReportCapture cap;
    {
        Rec src;
        src._SetIsPrivilegedTask(true);
        src._SetIsTeardownPhaseEnabled(true);
        src._SetAliasName("w");
        src._SetRunPhaseFrequencyMS(30);
        src._SetRunPhaseMaxProcessingTimeMS(9);
        src._SetIsExternalQueueEnabled(true);
        // The one setting that a copy must not take over; the mask comparison below removes just
        // this flag from the source's.
        src._SetMainXTask(true);
        const Rec c = src._Clone();
        EXPECT_EQ(Bits(c), Bits(src) & ~static_cast<std::uint32_t>(F::bfMainXT));
        EXPECT_FALSE(c._isMainTask());
        EXPECT_EQ(c._aliasName(), "w");
        EXPECT_EQ(c._runPhaseFrequencyMS(), 30);
        EXPECT_EQ(c._runPhaseMaxProcessingTimeMS(), 9);
    }
    {
        // Default-frequency marker: the source's, also where the values agree.
        Rec dflt;
        Rec set100;
        // The same value as the default, but chosen explicitly, so only the marker tells the two
        // sources apart.
        set100._SetRunPhaseFrequencyMS(100);
        EXPECT_TRUE(A::dfreq(dflt._Clone()));
        EXPECT_FALSE(A::dfreq(set100._Clone()));
        // No alias name stays none.
        EXPECT_FALSE(dflt._Clone()._aliasName().has_value());
    }
    {
        // A frozen source: a frozen copy, without the mismatch warning.
        Rec src;
        src._SetIsExternalQueueBlocking(true);
        // A run phase next to a blocking queue is a combination that a checked freeze warns about.
        // The source is frozen unchecked, so any warning counted below would come from cloning.
        src._SetIsRunPhaseEnabled(true);
        src._Freeze(false);
        const Rec c = src._Clone();
        EXPECT_TRUE(c._isFrozen());
        EXPECT_TRUE(c._isExternalQueueBlocking());
    }
    {
        Rec bad;
        bad._CleanUp();
        // Cloning a void record gives a new, usable one with the default mask of 18, not another
        // void record.
        const Rec c = bad._Clone();
        EXPECT_EQ(Bits(c), 18u);
        EXPECT_FALSE(c._isFrozen());
    }
    // Covers all the blocks above; the block with messaging disabled comes after it and leaves
    // reports unchecked.
    EXPECT_EQ(cap.Count(), 0u);
    {
        // Messaging disabled: the copy keeps its own queue settings.
        Rec src;
        // Must come before messaging is switched off, since afterwards this call would void the
        // source.
        src._SetIsExternalQueueEnabled(true);
        MessagingOff off;
        const Rec c = src._Clone();
        EXPECT_TRUE(c._isValid());
        EXPECT_FALSE(c._isExternalQueueEnabled());
    }
}

TEST(XTaskCfgBase, Assignment) {
    vlogapi::ReportCapture cap;
    // This source is shared by several blocks below. Its blocking queue has switched its run phase
    // off, which the target must take over too.
    auto src = std::make_shared<XTaskConfImpl>();
    src->SetIsSetupPhaseEnabled(true);
    src->SetIsExternalQueueEnabled(true);
    src->SetIsExternalQueueBlocking(true);
    src->SetAliasName("w");
    src->SetRunPhaseMaxProcessingTimeMS(8);
    src->_SetMainXTask(true);
    {
        Rec r;
        // Called without the second argument, the target does not become a main task although the
        // source is one.
        EXPECT_TRUE(r._AssignProfile(src.get()));
        EXPECT_TRUE(r._isSetupPhaseEnabled());
        EXPECT_TRUE(r._isExternalQueueBlocking());
        EXPECT_FALSE(r._isRunPhaseEnabled());
        EXPECT_FALSE(r._isMainTask());
        EXPECT_EQ(r._aliasName(), "w");
        EXPECT_EQ(r._runPhaseMaxProcessingTimeMS(), 8);
        // The copied frequency went through its setter; the default value adds no marker back.
        EXPECT_FALSE(A::dfreq(r));
    }
    {
        auto s250 = std::make_shared<XTaskConfImpl>();
        s250->SetRunPhaseFrequencyMS(250);
        // The source is frozen and so the target ends up frozen; the freeze has to come after the
        // other settings, which a frozen target would refuse.
        s250->_Freeze();
        Rec r;
        r._SetAliasName("own");
        EXPECT_TRUE(r._AssignProfile(s250.get()));
        EXPECT_FALSE(A::dfreq(r));
        EXPECT_TRUE(r._isFrozen());
        EXPECT_EQ(r._aliasName(), "own");  // a source without alias name leaves it
    }
    EXPECT_EQ(cap.Count(), 0u);
    {
        // The main-task flag to set goes in before the freeze.
        auto frozen = std::make_shared<XTaskConfImpl>();
        frozen->_Freeze();
        Rec r;
        EXPECT_TRUE(r._AssignProfile(frozen.get(), true));
        EXPECT_TRUE(r._isFrozen());
        EXPECT_TRUE(r._isMainTask());
        EXPECT_EQ(cap.Count(), 0u);
    }
    {
        auto bad = std::make_shared<XTaskConfImpl>();
        bad->_CleanUp();
        Rec r;
        // A null or void source is refused silently and leaves the target as it was, with its mask
        // still at 18.
        EXPECT_FALSE(r._AssignProfile(nullptr));
        EXPECT_FALSE(r._AssignProfile(bad.get()));
        EXPECT_EQ(Bits(r), 18u);
        EXPECT_EQ(cap.Count(), 0u);
        r._Freeze(false);
        // The source is fine here; the frozen target is the reason for the refusal, and this one
        // is reported.
        EXPECT_FALSE(r._AssignProfile(src.get()));
        EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00185});
        r._CleanUp();
        cap.Clear();
        // A void target refuses as well, but without a report, just as its setters ignore writes.
        EXPECT_FALSE(r._AssignProfile(src.get()));
        EXPECT_EQ(cap.Count(), 0u);
    }
    {
        // Messaging disabled: the target keeps its own queue settings.
        MessagingOff off;
        Rec r;
        EXPECT_TRUE(r._AssignProfile(src.get()));
        // The queue setters would void the target while messaging is disabled, so a valid target
        // shows that the assignment skipped them and still copied the rest.
        EXPECT_TRUE(r._isValid());
        EXPECT_FALSE(r._isExternalQueueEnabled());
        EXPECT_TRUE(r._isSetupPhaseEnabled());
    }
}

// Goes through the public wrapper in its usable state first, then voids it with one bad value and
// checks that later writes and clean-ups stay silent.
TEST(XTaskConfImpl, ForwardsToItsRecord) {
    vlogapi::ReportCapture cap;
    XTaskConfImpl c;
    EXPECT_TRUE(c.isValid());
    EXPECT_FALSE(c.isFrozen());
    EXPECT_TRUE(c.isCyclicRunPhase());
    EXPECT_FALSE(c.isSingleCycleRunPhase());
    EXPECT_EQ(XTaskConfImpl::GetDefaultRunPhaseFrequencyMS(), 100);
    EXPECT_EQ(XTaskConfImpl::GetDefaultRunPhaseMaxProcessingTimeMS(), 50);
    // The cyclic and the single-cycle query are opposites on a valid configuration, and 0 flips
    // both.
    c.SetRunPhaseFrequencyMS(0);
    EXPECT_FALSE(c.isCyclicRunPhase());
    EXPECT_TRUE(c.isSingleCycleRunPhase());
    EXPECT_EQ(c.Str(), *c.ToString());
    EXPECT_TRUE(c._CheckFreezeState());
    EXPECT_EQ(cap.Count(), 0u);

    c.SetRunPhaseFrequencyMS(-5);
    EXPECT_EQ(Codes(cap), std::vector{EFwErrorCode::UE_00182});
    EXPECT_FALSE(c.isValid());
    // False here because the configuration is void, not frozen, and without a further report.
    EXPECT_FALSE(c._CheckFreezeState());
    c.SetIsPrivilegedTask(true);
    c.SetAliasName("a");
    EXPECT_FALSE(c.isPrivilegedTask());
    EXPECT_FALSE(c.aliasName().has_value());
    EXPECT_EQ(c.runPhaseFrequencyMS(), -1);
    EXPECT_FALSE(c.runPhaseMaxProcessingTimeMS().has_value());
    c._CleanUp();
    c._CleanUp();
    EXPECT_FALSE(c.isValid());
    // The single report is the one for -5; neither the two writes after it nor the repeated
    // clean-up added any.
    EXPECT_EQ(cap.Count(), 1u);
}

// Takes a frozen main task through cloning and then assignment: the frozen state, the sync setting
// and the alias must survive both steps, while the main-task flag is already lost in the clone.
TEST(XTaskConfImpl, CloneCanBeAssignedFrom) {
    auto src = std::make_shared<XTaskConfImpl>();
    src->SetIsSyncTask(true);
    src->SetAliasName("w");
    src->_SetMainXTask(true);
    src->_Freeze();
    const std::shared_ptr<ITaskConfig> clone = src->CloneProfile();
    ASSERT_NE(clone, nullptr);
    // The clone is handed out as the ITaskConfig interface; the cast confirms the concrete type
    // behind it.
    ASSERT_NE(dynamic_cast<XTaskConfImpl*>(clone.get()), nullptr);
    EXPECT_TRUE(clone->isFrozen());
    EXPECT_TRUE(clone->isSyncTask());
    EXPECT_FALSE(clone->isMainTask());
    EXPECT_EQ(clone->aliasName(), "w");

    XTaskConfImpl target;
    // The target is unfrozen at this point and becomes frozen through the assignment, so a second
    // one would be refused.
    EXPECT_TRUE(target._AssignProfile(clone));
    EXPECT_TRUE(target.isSyncTask());
    EXPECT_EQ(target.aliasName(), "w");
    EXPECT_TRUE(target.isFrozen());

    // Assigning a configuration from itself changes nothing.
    auto self = std::make_shared<XTaskConfImpl>();
    self->SetIsSetupPhaseEnabled(true);
    const auto before = self->ToString();
    EXPECT_TRUE(self->_AssignProfile(self));
    // Compares the text form, which shows the settings but neither the frozen state nor the
    // default-frequency marker.
    EXPECT_EQ(self->ToString(), before);
}

}  // namespace
}  // namespace trte
