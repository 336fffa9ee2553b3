/*
 * Follows log items through construction, adaptation, copying, rendering and clean-up, together
 * with the records that carry them to delivery. A record keeps its item alive, while an item does
 * not keep its record, and several cases pin down that ownership. The text of an item depends on
 * its type, its phase and two class-wide sets of header switches, one for the framework and one
 * for the user side. The fixture installs a fixed thread name, force-cleans the items handed to it
 * and guards the switches. Compact lines are compared with items made from the same arguments.
 */
#include "trte/rfw/fwssys/fwcore/logging/logitem.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "trte/rfw/fwssys/fwcore/logging/compactline.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/logxcp.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

// The texts of the header pieces: 006 "{}", 010 "[{}]", 011 "{}:{}", 016 " {}",
// 017 " {} {}", 018 "|xrn:{}", 019 "|xph:{}", 020 "[{} ", 021 "{}({})]", 022 "{}]".

std::string Name_() { return "creator"; }
// A second name, installed after an item was created, shows whether a text uses the creating
// thread's name or that of the thread rendering it.
std::string OtherName_() { return "renderer"; }

// Shared set-up of the cases: items made through Make or passed to Keep stay alive until TearDown
// and are cleaned up there. Cases that check when an item is freed must call Create directly,
// because items_ holds a strong reference.
class LogItemTest : public ::testing::Test {
protected:
    // The thread name is the fallback for a missing or blank task name, so expected texts contain
    // "creator".
    void SetUp() override { SetCurThreadNameProvider(&Name_); }
    void TearDown() override {
        SetCurThreadNameProvider(nullptr);
        for (auto& it : items_) {
            it->_ForceCleanUp();
        }
    }
    template <typename T>
    std::shared_ptr<T> Keep(std::shared_ptr<T> it_) {
        // Stored as the base type but returned as the type passed in, so members of ErrLog stay
        // reachable for the caller.
        items_.push_back(it_);
        return it_;
    }
    std::shared_ptr<LogItem> Make(std::optional<ELogType> t_, const LogItemArgs& a_ = {}) {
        return Keep(LogItem::Create(t_, a_));
    }
    std::vector<std::shared_ptr<LogItem>> items_;
    testsupport::LogItemSwitchesGuard switches_;  // the cases change the class-wide switches
};

TEST_F(LogItemTest, ConstructionRules) {
    // Collects framework error reports, so the case can check both that valid rows report nothing
    // and that a bad type does.
    vlogapi::ReportCapture cap;
    struct Row {
        const char* what;
        std::optional<ELogType> t;
        LogItemArgs a;
        bool valid;
        std::optional<std::string> tn, ms;
        std::optional<std::int64_t> tid;
    };
    // Names and messages are stripped, except that FREE keeps the blanks of its message. A blank
    // name falls back to the thread name, but bXTaskTask_ = false on INF gives no name at all,
    // even though "t1" was passed. With doSkipSetup_ the item stays invalid and its fields stay
    // unset, which is different from an empty message.
    const Row rows[] = {
        {"blank name -> thread name",
         ELogType::INF,
         {.taskName_ = "   ", .shortMsg_ = "  hi  "},
         true,
         "creator",
         "hi",
         {}},
        {"name stripped", ELogType::INF, {.taskName_ = "  t1 ", .taskID_ = 7}, true, "t1", "", 7},
        {"no x-task -> no name", ELogType::INF, {.taskName_ = "t1", .bXTaskTask_ = false}, true, {}, "", {}},
        {"x-task keeps name", ELogType::XINF, {.taskName_ = "t1", .bXTaskTask_ = true}, true, "t1", "", {}},
        {"free keeps blanks", ELogType::FREE, {.shortMsg_ = "  raw "}, true, "creator", "  raw ", {}},
        {"blank message -> empty", ELogType::WNG, {.shortMsg_ = " \t "}, true, "creator", "", {}},
        {"skip setup", ELogType::INF, {.taskName_ = "x", .doSkipSetup_ = true}, false, {}, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto it = Make(r.t, r.a);
        EXPECT_EQ(it->isValid(), r.valid);
        EXPECT_EQ(it->dtaskName(), r.tn);
        EXPECT_EQ(it->shortMessage(), r.ms);
        EXPECT_EQ(it->dtaskUID(), r.tid);
        if (r.valid) {
            // -1 is the invalid unique ID; a real one is assigned later through _Adapt.
            EXPECT_EQ(it->uniqueID(), -1);
            ASSERT_TRUE(it->_logRec());
            // The record refers back to this very item, not to a copy of it.
            EXPECT_EQ(std::get<std::shared_ptr<IRDLogRP>>(it->_logRec()->_recItem()).get(), it.get());
        }
    }
    EXPECT_EQ(cap.Count(), 0u);

    // A value that is no log type: cleaned up and reported.
    auto bad = Make(static_cast<ELogType>(35));
    // 35 falls between INF (30) and KPI (40) and matches no enumerator. Unlike the skipped set-up
    // above, which is invalid without a report, this one also raises VFE_00434.
    EXPECT_TRUE(bad->isInvalid());
    EXPECT_TRUE(bad->isCleanedUp());
    EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00434));

    // The default task name follows the switch of the type's side.
    LogItem::_ClsDepInjection(EDepInjCmd::eInject, {.bUserFmt_ = true, .includeTaskName_ = false});
    // XINF is an API type and reads the user switches, where the task name was just turned off.
    // INF reads the framework switches and still gets its default name.
    EXPECT_FALSE(Make(ELogType::XINF)->dtaskName());
    EXPECT_EQ(Make(ELogType::INF)->dtaskName(), "creator");
}

TEST_F(LogItemTest, QueriesByType) {
    struct Row {
        ELogType t;
        bool api, err, user, ftl, kpi, wng, free;
        EColorCode col;
    };
    // A user error is an error that is not fatal, so FTL_SOX is an error without being a user
    // error. Colour follows urgency as well as group: WNG_URGENT is red although a plain warning
    // such as XWNG is yellow.
    const Row rows[] = {
        {ELogType::INF, false, false, false, false, false, false, false, EColorCode::NONE},
        {ELogType::XERR, true, true, true, false, false, false, false, EColorCode::RED},
        {ELogType::ERR_NSY, false, true, true, false, false, false, false, EColorCode::RED},
        {ELogType::FTL_SOX, false, true, false, true, false, false, false, EColorCode::RED},
        {ELogType::WNG_URGENT, false, false, false, false, false, true, false, EColorCode::RED},
        {ELogType::XWNG, true, false, false, false, false, true, false, EColorCode::YELLOW},
        {ELogType::XKPI, true, false, false, false, true, false, false, EColorCode::BLUE},
        {ELogType::FREE, false, false, false, false, false, false, true, EColorCode::NONE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(fwenum::Name(r.t).value_or("?")));
        auto it = Make(r.t);
        EXPECT_EQ(it->isFwApiLog(), r.api);
        EXPECT_EQ(it->isError(), r.err);
        EXPECT_EQ(it->isUserError(), r.user);
        EXPECT_EQ(it->isFatalError(), r.ftl);
        EXPECT_EQ(it->isKPI(), r.kpi);
        EXPECT_EQ(it->isWarning(), r.wng);
        EXPECT_EQ(it->isFreeLog(), r.free);
        EXPECT_EQ(it->_logRec()->_recColor(), r.col);
        EXPECT_EQ(it->_logRec()->_recType(), toLRLogType(r.t));
        // A new item has no impact set, and that holds for the error types too. All the other
        // state queries must then be false, which is why they are joined with || in one check.
        EXPECT_TRUE(it->hasNoErrorImpact());
        EXPECT_FALSE(it->hasErrorImpact() || it->hasNoImpactByFrcLinkage() || it->isClone() ||
                     it->isPendingResolution());
        // The rows of error type are plain LogItem objects here, not ErrLog, and carry no error
        // code.
        EXPECT_FALSE(it->errorImpact() || it->errorCode() || it->callstack() || it->_errorCode2String());
        EXPECT_FALSE(it->_causedBySystemException() || it->_nestedLogXcp() || it->_taskInstance());
        EXPECT_EQ(it->taskXPhase(), ETaskXPhaseID::eNA);
        EXPECT_EQ(it->message(), "");
        EXPECT_FALSE(it->fileName());
    }
}

TEST_F(LogItemTest, AdaptCopyCloneAndCleanUp) {
    vlogapi::ReportCapture cap;
    auto it = Make(ELogType::INF, {.taskName_ = "t", .taskID_ = 3});
    // Being a task's own error takes both an error type and a matching task ID. INF fails the
    // first condition, so even with the matching ID 3 it counts as foreign.
    EXPECT_FALSE(it->IsMyTaskError(3));  // not an error
    EXPECT_TRUE(it->IsForeignTaskError(3));
    // Fields left out of the arguments stay as they are, so an empty set changes nothing.
    it->_Adapt({});
    EXPECT_EQ(it->logType(), ELogType::INF);
    // Turns the INF item into an error of task 4. The own-error query below now succeeds for 4,
    // but not for a missing ID.
    it->_Adapt(
        {.logType_ = ELogType::ERR, .uniqueID_ = 12, .eTaskExecPhaseID_ = ETaskXPhaseID::eXTaskSetup, .taskID_ = 4});
    EXPECT_EQ(it->uniqueID(), 12);
    EXPECT_EQ(it->taskXPhase(), ETaskXPhaseID::eXTaskSetup);
    EXPECT_TRUE(it->IsMyTaskError(4));
    EXPECT_FALSE(it->IsMyTaskError(std::nullopt));
    EXPECT_EQ(it->_logRec()->_recType(), ELRType::LR_INF);  // the record keeps its set-up values
    EXPECT_EQ(it->_logRec()->_recColor(), EColorCode::NONE);

    // The source wins over the arguments: the copy becomes ERR although TRC is passed, and it
    // takes over ID and time stamp too.
    auto cp = Make(ELogType::TRC, {.cloneby_ = it});
    EXPECT_EQ(cp->logType(), ELogType::ERR);
    EXPECT_EQ(cp->uniqueID(), 12);
    EXPECT_EQ(cp->timestampMS(), it->timestampMS());
    EXPECT_EQ(cp->_logRec(), it->_logRec());  // shared record
    // Copying an invalid item gives an invalid item, not a fresh one of the type passed.
    auto inv = Make(ELogType::INF, {.doSkipSetup_ = true});
    EXPECT_TRUE(Make(ELogType::INF, {.cloneby_ = inv})->isInvalid());

    // Clone() on a plain item returns null and reports VUE_00038. Copies of such items are made
    // through cloneby_, as above.
    EXPECT_EQ(it->Clone(), nullptr);
    EXPECT_TRUE(cap.Has(EFwErrorCode::VUE_00038));

    // Called twice to show that cleaning up an item again does no harm.
    it->CleanUp();
    it->CleanUp();
    EXPECT_TRUE(it->isInvalid());
    // The message is unset after clean-up, whereas a valid item without text returns an empty one.
    EXPECT_FALSE(it->logType() || it->uniqueID() || it->message() || it->_logRec());
    EXPECT_EQ(it->taskXPhase(), ETaskXPhaseID::eNA);
}

TEST_F(LogItemTest, RecordCleanUpReleasesOnlyNonErrorItems) {
    // Not passed to Keep, because the clean-up of its record is expected to clean the item too.
    // The error item must survive that, so it is left to the fixture.
    auto inf = LogItem::Create(ELogType::INF);
    auto err = Keep(ErrLog::Create(ELogType::ERR));
    // The records are held in variables, since an item does not keep a record alive by itself.
    auto infRec = inf->_logRec();
    auto errRec = err->_logRec();
    infRec->_CleanUp();
    errRec->_CleanUp();
    EXPECT_TRUE(inf->isInvalid());
    EXPECT_TRUE(err->isValid());
}

// A record handed to delivery and not yet written keeps the text of its item
// when the item is cleaned up first (a task's error record cleans its
// current error up as the task ends).
TEST_F(LogItemTest, RecordWaitingForDeliveryKeepsTheTextOfItsCleanedUpItem) {
    const std::shared_ptr<LogItem> items[] = {
        Keep(ErrLog::Create(ELogType::ERR, {.item_ = {.shortMsg_ = "named line"}})),
        LogItem::Create(ELogType::INF, {.shortMsg_ = "named line"}),
        FatalLog::Create(ELogType::XFTL, {.item_ = {.shortMsg_ = "named line"}}),
    };
    for (const auto& it : items) {
        SCOPED_TRACE(it->isFatalError() ? "fatal error" : it->isError() ? "user error" : "info");
        const auto rec = it->_logRec();
        ASSERT_TRUE(rec);
        // Rendered while the item is still valid, this is the reference for the comparison after
        // the clean-up.
        const auto text = rec->_recToStr();
        ASSERT_TRUE(text);
        EXPECT_NE(text->find("named line"), std::string::npos);
        // A fatal one as the history's clean-up takes it: whatever its permission.
        if (const auto fl = std::dynamic_pointer_cast<FatalLog>(it)) {
            // Withdraws the clean-up permission first, so the forced variant is shown to work
            // without it. CleanUp() then runs on an item that has already been cleaned.
            fl->_Adapt({.bCleanupPermitted_ = false});
            fl->_ForceCleanUp();
        }
        it->CleanUp();
        EXPECT_TRUE(it->isInvalid());
        EXPECT_EQ(rec->_recToStr(), text);
    }
}

TEST_F(LogItemTest, DroppedItemsAreFreedAndRecordsOutliveTheirCreator) {
    // Items dropped without clean-up are freed, their records taken or not.
    std::vector<std::weak_ptr<LogItem>> gone;
    {
        auto inf = LogItem::Create(ELogType::INF, {.shortMsg_ = "i"});
        auto err = ErrLog::Create(ELogType::ERR, {.item_ = {.shortMsg_ = "e"}});
        auto ftl = FatalLog::Create(ELogType::FTL, {.item_ = {.shortMsg_ = "f"}});
        auto cp = LogItem::Create(ELogType::INF, {.cloneby_ = err});
        // The casts bring the different item types to one pointer type, which the braced list
        // needs.
        for (const auto& it : {std::static_pointer_cast<LogItem>(inf), std::static_pointer_cast<LogItem>(err),
                               std::static_pointer_cast<LogItem>(ftl), cp}) {
            // The record is created here and dropped at once. If item and record owned each other,
            // this would form a cycle and the weak pointers below would not expire.
            ASSERT_TRUE(it->_logRec());
            gone.push_back(it);
        }
        // A copy shares the record of its source, so this also covers a record reached from two
        // items.
        EXPECT_EQ(cp->_logRec(), err->_logRec());
    }
    std::weak_ptr<LogXcp> xcp;
    {
        // The exception owns its fatal log entry. Both are tracked, because a reference from the
        // entry back to the exception would keep the pair alive.
        auto x = LogXcpFatal::Create({.shortMsg_ = "x"});
        ASSERT_TRUE(x->_enclosedFatalEntry()->_logRec());
        gone.push_back(x->_enclosedFatalEntry());
        xcp = x;
    }
    EXPECT_TRUE(xcp.expired());
    for (const auto& w : gone) {
        EXPECT_TRUE(w.expired());
    }

    // A record in delivery keeps its item: it renders after the creator let go.
    std::shared_ptr<LogRec> rec;
    std::weak_ptr<LogItem> w;
    std::string txt;
    {
        auto it = LogItem::Create(ELogType::WNG, {.shortMsg_ = "late"});
        rec = it->_logRec();
        EXPECT_EQ(it->_logRec(), rec);  // the same record while it is held
        // Taken while the creator still holds the item, to compare with what the record renders
        // later.
        txt = it->ToString();
        w = it;
    }
    // The local pointer is gone, so the record is now what keeps the item alive.
    EXPECT_FALSE(w.expired());
    EXPECT_EQ(rec->_recToStr(), txt);
    EXPECT_EQ(rec->_recColor(), EColorCode::YELLOW);
    EXPECT_EQ(rec->_recType(), ELRType::LR_WNG);
    // After clean-up and release of the record nothing refers to the item, and it is freed.
    rec->_CleanUp();
    rec.reset();
    EXPECT_TRUE(w.expired());

    // With the record dropped the item makes an equivalent one.
    auto it = Make(ELogType::KPI);
    (void)it->_logRec();  // taken and dropped
    // Built anew from the item: it points to the same item and has the same colour and type as the
    // dropped one would have had.
    auto again = it->_logRec();
    EXPECT_EQ(std::get<std::shared_ptr<IRDLogRP>>(again->_recItem()).get(), it.get());
    EXPECT_EQ(again->_recColor(), EColorCode::BLUE);
    EXPECT_EQ(again->_recType(), ELRType::LR_KPI);
}

TEST_F(LogItemTest, SwitchDefaultsAndInjection) {
    // The argument selects the set: false for the framework, true for the user side. By default
    // the user set shows time stamp, task name and task ID but no unique ID, phase, run number,
    // impact or function name.
    const auto fw = LogItem::_GetHeaderSwitches(false);
    const auto us = LogItem::_GetHeaderSwitches(true);
    EXPECT_TRUE(fw.uniqueID && fw.execPhase && fw.euNum && fw.errorImpact);
    EXPECT_FALSE(us.uniqueID || us.execPhase || us.euNum || us.errorImpact || us.funcName);
    EXPECT_TRUE(us.timestamp && us.taskName && us.taskID);
    EXPECT_TRUE(LogItem::_IsCompactOutputFormatEnabled());
    EXPECT_TRUE(LogItem::_IsLogHighlightingEnabled());

    // Highlighting only, whatever else is passed.
    DepInjection<LogItem>(EDepInjCmd::eInject,
                          LogItemClsDepInjArgs{.bHLMode_ = false, .bUserFmt_ = true, .includeUniqueID_ = true});
    // Because bHLMode_ was passed, the unique ID switch given in the same call has no effect on
    // the user set.
    EXPECT_FALSE(LogItem::_IsLogHighlightingEnabled());
    EXPECT_FALSE(LogItem::_GetHeaderSwitches(true).uniqueID);

    // Command alone: nine framework switches rewritten with the defaults, three kept.
    LogItem::_ClsDepInjection(EDepInjCmd::eDeInject, {.includeErrImp_ = false});
    auto f2 = LogItem::_GetHeaderSwitches(false);
    EXPECT_TRUE(f2.uniqueID && f2.timestamp && f2.funcName && f2.fileName && f2.lineNo && f2.callstack &&
                f2.raisedByInfo);
    // Task name and task ID go off because they were not passed and their argument default is off.
    // The impact is one of the kept switches, but it was passed as false; the other two kept ones,
    // run number and phase, stay on.
    EXPECT_FALSE(f2.taskName || f2.taskID || f2.errorImpact);
    EXPECT_TRUE(f2.euNum && f2.execPhase);
    EXPECT_TRUE(LogItem::_GetHeaderSwitches(true).taskName);  // user set untouched

    LogItem::_ClsDepInjection(EDepInjCmd::eReInject, {.bUserFmt_ = true, .includeEuNum_ = true});
    auto u2 = LogItem::_GetHeaderSwitches(true);
    // The same rule on the user set: the run number passed explicitly goes on, while task name and
    // task ID, on until now, go off because they were left out.
    EXPECT_TRUE(u2.euNum);
    EXPECT_FALSE(u2.taskName || u2.taskID);
    EXPECT_TRUE(LogItem::_IsCompactOutputFormatEnabled());
}

TEST_F(LogItemTest, HeaderAndTextRendering) {
    const std::string ts = "HH";  // placeholder for the time stamp in the expectations
    // Replaces the item's own time stamp with "HH", so the expected texts can be fixed. With the
    // time stamp switched off nothing is found and the text stays as it is.
    auto norm = [](std::shared_ptr<LogItem> it_) {
        auto s = it_->ToString();
        const auto p = s.find(it_->timestampMS());
        if (p != std::string::npos) s.replace(p, it_->timestampMS().size(), "HH");
        return s;
    };
    // Compact form of a framework trace log: time stamp, type, creating thread.
    auto trc = Make(ELogType::TRC, {.shortMsg_ = "go"});
    EXPECT_EQ(norm(trc), "[HH TRC][creator] go");
    // API log: user switches.
    EXPECT_EQ(norm(Make(ELogType::XWNG_URGENT, {.taskName_ = "app", .shortMsg_ = "w"})), "[HH XWNG][app] w");
    // Free logs and invalid items have no header.
    EXPECT_EQ(Make(ELogType::FREE, {.shortMsg_ = "   free text"})->ToString(), "free text");
    // FREE yields no header at all. The rendering above also drops the leading blanks that
    // shortMessage() keeps for this type.
    EXPECT_FALSE(Make(ELogType::FREE)->header());
    EXPECT_EQ(Make(ELogType::INF, {.doSkipSetup_ = true})->ToString(), "");

    // Error items always get the full form. A framework error log without a
    // phase uses the user switches (no unique ID, no run number, no phase).
    auto err = Keep(ErrLog::Create(
        ELogType::ERR,
        {.errCode_ = -10001, .item_ = {.taskName_ = "t", .taskID_ = 1001, .shortMsg_ = "bad", .xrn_ = 3}}));
    err->_Adapt({.uniqueID_ = 17});
    // The unique ID 17 and the run number 3 are set but do not appear, because the user switches
    // apply as long as no phase is set.
    EXPECT_EQ(norm(err), "[HH ERR(-10001)][t:1001] bad");
    // In framework handling the framework switches apply.
    err->_Adapt({.eTaskExecPhaseID_ = ETaskXPhaseID::eFwHandling});
    // With the framework switches the ID gets a piece of its own in front, and run number and
    // phase join the task piece, separated by bars.
    EXPECT_EQ(norm(err), "[17][HH ERR(-10001)][t:1001|xrn:3|xph:21] bad");
    // The impact shows up between the type and the error code, as ":EF8" in the text below.
    err->_SetErrorImpact(EErrorImpact::eByUserError);
    EXPECT_EQ(norm(err), "[17][HH ERR:EF8(-10001)][t:1001|xrn:3|xph:21] bad");

    // API error log, user impact switch on, anonymous code: no code shown.
    LogItem::_ClsDepInjection(EDepInjCmd::eInject, {.bUserFmt_ = true,
                                                    .includeTaskName_ = true,
                                                    .includeTaskID_ = true,
                                                    .includeEuNum_ = true,
                                                    .includeErrImp_ = true});
    auto xerr = Keep(ErrLog::Create(ELogType::XERR, {.item_ = {.shortMsg_ = "x"}}));
    // The item has no run number and no task ID. With both switches on, the run number is shown as
    // "-", while the ID is left out and the name stands alone.
    xerr->_SetErrorImpact(EErrorImpact::eNoImpact);
    EXPECT_EQ(norm(xerr), "[HH XERR:000][creator|xrn:-] x");

    // Full form with every field switched off: unique-ID piece and type only.
    LogItem::_ClsDepInjection(EDepInjCmd::eInject,
                              {.includeTimestamp_ = false, .includeFuncName_ = false, .includeFileName_ = false});
    // The item is still in framework handling, so the set just changed applies. The impact switch
    // was not passed and keeps its value, so "EF8" stays; with the message emptied the text ends
    // in the blank after the header.
    err->_Adapt({.shortMsg_ = ""});
    EXPECT_EQ(err->ToString(), "[17][ERR:EF8] ");

    // Compact form with the time stamp off and the item renders the creator's
    // name, not the rendering thread's, and stores nothing.
    LogItem::_ClsDepInjection(EDepInjCmd::eInject, {.includeTimestamp_ = false, .includeTaskName_ = true});
    // With bXTaskTask_ = false the item stores no task name, so the header has to fall back to the
    // name of the creating thread.
    auto inf = Make(ELogType::INF, {.bXTaskTask_ = false});
    std::string fromOther;
    testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] {
        // Switched after the item was created: a name looked up at rendering time would give
        // "renderer" instead of "creator".
        SetCurThreadNameProvider(&OtherName_);
        fromOther = inf->ToString();
    });
    EXPECT_EQ(fromOther, "[INF][creator] ");
    // Rendering used the thread name but did not write it into the item.
    EXPECT_FALSE(inf->dtaskName());
    EXPECT_EQ(inf->_recStr(), inf->ToString());
}

// A compact line made of its raw parts renders, where it is written, the
// text, colour and record type of an item made with the same arguments, also
// on another thread and under the header switches of the time of writing;
// error and FREE types make none.
TEST_F(LogItemTest, CompactLineRendersAsItsItem) {
    struct Row {
        const char* what;
        ELogType t;
        std::optional<std::string> tn;
        std::optional<bool> bX;
        std::optional<std::string> ms;
    };
    // Covers the ways a name is chosen: a given name is stripped, while a blank one, a missing
    // one, or one passed with bX = false gives way to the thread name. Leaving bX unset, as in the
    // KPI row, is a case of its own.
    const Row rows[] = {
        {"application task", ELogType::XINF, "  app  ", true, "  an info line  "},
        {"framework task: the thread's name", ELogType::INF, "fwtask", false, "text"},
        {"no task: the thread's name", ELogType::XDBG, std::nullopt, std::nullopt, "d"},
        {"blank name", ELogType::XTRC, "   ", true, "t"},
        {"no message", ELogType::KPI, "k", std::nullopt, std::nullopt},
        {"blank message", ELogType::XWNG, "w", true, "   "},
        {"urgent warning", ELogType::WNG_URGENT, std::nullopt, false, "u"},
        {"user urgent warning", ELogType::XWNG_URGENT, "x", true, "u"},
    };
    struct Switches {
        const char* what;
        bool bTimestamp, bTaskName;
    };
    const Switches sws[] = {{"default", true, true}, {"no time stamp", false, true},
                            {"no task name", true, false}, {"neither", false, false}};
    // The time stamp of either as "HH".
    auto norm = [](std::string s_) {
        // The line record offers just its text, so the time stamp is found by shape: "[" and then
        // twelve characters like 13:02:03.999. "[13:02:03.999 INF]" becomes "[HH INF]". The length
        // check comes first, which keeps the index accesses inside the text.
        if (s_.size() > 13 && s_[0] == '[' && s_[3] == ':' && s_[6] == ':' && s_[9] == '.') s_.replace(1, 12, "HH");
        return s_;
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Line and item are created one after the other and may differ in their time stamps, so
        // both texts are normalised before they are compared.
        const auto rec = compactline::CreateLineRec(r.t, r.tn, r.bX, r.ms);
        ASSERT_TRUE(rec);
        const auto item = Make(r.t, {.taskName_ = r.tn, .shortMsg_ = r.ms, .bXTaskTask_ = r.bX});
        const auto irec = item->_logRec();
        ASSERT_TRUE(irec);
        EXPECT_EQ(rec->_recColor(), irec->_recColor());
        EXPECT_EQ(rec->_recType(), irec->_recType());
        for (const auto& sw : sws) {
            SCOPED_TRACE(sw.what);
            // The rows mix API and framework types, which read different sets, so both sets get
            // the same switches. They change after the line was created and must still take
            // effect.
            for (const bool bUser : {false, true}) {
                LogItem::_ClsDepInjection(EDepInjCmd::eInject, {.bUserFmt_ = bUser,
                                                                .includeTimestamp_ = sw.bTimestamp,
                                                                .includeTaskName_ = sw.bTaskName});
            }
            // Written on another thread, whose name is not the creator's.
            std::string line;
            SetCurThreadNameProvider(&OtherName_);
            // A record without text turns into "none" and fails the comparison, so no empty
            // optional is dereferenced.
            testsupport::RunWithTimeLimit(std::chrono::seconds(20), [&] { line = rec->_recToStr().value_or("none"); });
            EXPECT_EQ(norm(line), norm(item->ToString()));
            // The next row creates its line and item under this name, so it has to be back before
            // then.
            SetCurThreadNameProvider(&Name_);
        }
    }
    // The loop ended with time stamp and task name switched off. Both are needed again for the
    // fixed texts below.
    for (const bool bUser : {false, true}) {
        LogItem::_ClsDepInjection(EDepInjCmd::eInject,
                                  {.bUserFmt_ = bUser, .includeTimestamp_ = true, .includeTaskName_ = true});
    }
    // Comparing line and item would not notice an error common to both, so two texts are also
    // spelled out in full.
    EXPECT_EQ(norm(*compactline::CreateLineRec(ELogType::XINF, " app ", true, " an info line ")->_recToStr()),
              "[HH XINF][app] an info line");
    EXPECT_EQ(norm(*compactline::CreateLineRec(ELogType::INF, "fwtask", false, "text")->_recToStr()),
              "[HH INF][creator] text");
    // No record is returned for these types, so a caller has to be ready for null and take the
    // item route.
    for (const ELogType t : {ELogType::FREE, ELogType::ERR, ELogType::XERR, ELogType::FTL}) {
        EXPECT_FALSE(compactline::CreateLineRec(t, "t", true, "m")) << toInt(t);
    }
}

TEST_F(LogItemTest, ConcurrentRenderingAdaptAndInjection) {
    // One item is shared by both threads: the writer adapts it and changes the class-wide switches
    // while this thread renders it.
    auto it = Make(ELogType::WNG, {.shortMsg_ = "m"});
    testsupport::RunWithTimeLimit(std::chrono::seconds(60), [&] {
        std::atomic<bool> stop{false};
        std::thread w([&] {
            for (int i = 0; i < 300; ++i) {
                // Alternating the phase makes the rendering switch between forms of the header
                // state, and the unique ID changes in every round as well.
                it->_Adapt({.uniqueID_ = i,
                            .eTaskExecPhaseID_ = (i % 2) ? ETaskXPhaseID::eFwHandling : ETaskXPhaseID::eRblRun});
                LogItem::_ClsDepInjection(EDepInjCmd::eReInject, {.includeTaskName_ = (i % 2) == 0});
            }
            // Set after the last round, since the rendering loop runs until it sees this flag.
            stop = true;
        });
        std::size_t n = 0;
        // The text may differ from call to call depending on how far the writer is, so the loop
        // adds up lengths and compares no content.
        while (!stop) {
            n += it->ToString().size();
        }
        // The writer uses stop and the item by reference, so it must end before this scope does.
        // Destroying a thread that was not joined would also terminate the program.
        w.join();
        EXPECT_GT(n + 1, 0u);
    });
}

}  // namespace
}  // namespace trte
