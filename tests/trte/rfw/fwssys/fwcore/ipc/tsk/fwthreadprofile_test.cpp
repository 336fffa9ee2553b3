/*
 * Drives FwThreadProfile from construction through its setters and Freeze to CleanUp, with small
 * doubles in place of a real task connection. Nearly all tests are tables: each row names an
 * input, and a loop builds a fresh profile for it, opens a ReportCapture and compares status,
 * stored values and the exact list of reported codes. The order of codes matters, because it shows
 * which check ran first and which never ran. A capture is opened or cleared just before the call
 * under test, so that reports from the preparation don't count. Only an unbound profile accepts a
 * driver, so a row can't reuse the profile of the row before.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/fwthreadprofile.hpp"

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/prftestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using vlogapi::ReportCapture;
using EStatus = AbsFwProfile::EValidationStatus;
using AttrTable = AbsFwProfile::AttrTable;
using E = EFwErrorCode;
using TP = FwThreadProfile;

// Connection, agent and configuration doubles: answer what the test sets.
struct FakeConfig : ITaskConfig {
    // With these defaults the task is asynchronous and has no queue, which is the one
    // configuration a connection passes with when no thread is given.
    bool bSync = false, bExtQ = false, bIntQ = false;
    // Counts how often the internal queue was asked for, so a test can prove that the check was
    // skipped. It is mutable because the counting getter is const.
    mutable int nIntQReads = 0;
    bool isSyncTask() const override { return bSync; }
    bool isExternalQueueEnabled() const override { return bExtQ; }
    bool isInternalQueueEnabled() const override {
        ++nIntQReads;
        return bIntQ;
    }
};
struct FakeAgent : IUTAgent {
    bool bAttached = true;
    std::shared_ptr<ITaskConfig> cfg;
    bool isAttachedToFW() const override { return bAttached; }
    std::shared_ptr<ITaskConfig> taskConfig() const override { return cfg; }
};
struct FakeConn : IUTaskConn {
    std::shared_ptr<FakeAgent> agent;
    // A second handle on the configuration the agent hands out. It lets a test change the flags
    // even after the agent itself has been reset.
    std::shared_ptr<FakeConfig> cfg;
    std::shared_ptr<IUTAgent> _utAgent() const override { return agent; }
};

// A connection whose agent is attached and whose configuration has no queue.
std::shared_ptr<FakeConn> Conn(bool bSync_ = false) {
    // The connection and its agent share one FakeConfig object, so a flag set through c->cfg is
    // what the profile later reads through the agent. Resetting agent->cfg alone gives an attached
    // agent without configuration.
    auto c = std::make_shared<FakeConn>();
    c->cfg = std::make_shared<FakeConfig>();
    c->cfg->bSync = bSync_;
    c->agent = std::make_shared<FakeAgent>();
    c->agent->cfg = c->cfg;
    return c;
}
// Converts to the interface pointer before the value goes into a std::any. An any remembers the
// exact type put in, so a stored shared_ptr<FakeConn> would not be found by an any_cast to
// shared_ptr<IUTaskConn>.
std::shared_ptr<IUTaskConn> AsConn(const std::shared_ptr<FakeConn>& c_) { return c_; }

// Wraps an empty lambda, which makes the target valid. A default-constructed FwInvocable is the
// invalid counterpart used in the construction table.
std::shared_ptr<FwInvocable> Target() { return std::make_shared<FwInvocable>([] {}); }

// The two masks a connection accepts: exactly one of app and core, together with the xtask right.
// kXApp is also what a profile with a connection stores when no rights are given.
const ETaskRightFlag kXApp = ETaskRightFlag::eAppTask | ETaskRightFlag::eXTaskTask;
const ETaskRightFlag kXCore = ETaskRightFlag::eCoreTask | ETaskRightFlag::eXTaskTask;

const std::vector<std::string>& AllKeys() {
    // Built on the first call and kept for the whole run, so the key functions aren't called
    // during static initialisation.
    static const std::vector<std::string> keys = {TP::_ATTR_KEY_ARGS(),
                                                  TP::_ATTR_KEY_KWARGS(),
                                                  AbsFwProfile::_ATTR_KEY_TASK_ID(),
                                                  TP::_ATTR_KEY_TASK_NAME(),
                                                  TP::_ATTR_KEY_TASK_RIGHTS(),
                                                  TP::_ATTR_KEY_ENCLOSED_PYTHREAD(),
                                                  TP::_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD(),
                                                  TP::_ATTR_KEY_XTASK_CONN(),
                                                  TP::_ATTR_KEY_THREAD_TARGET()};
    return keys;
}

using prftestsupport::HasAnyOf;

// Two first constructions at once: both register-or-find the table.
TEST(FwThreadProfile, FirstConstructionsOnTwoThreadsAreBothValid) {
    // The factory makes a new connection on each call, so the two threads share no double and
    // compete only over what the class itself shares.
    prftestsupport::ExpectFirstConstructionsOnTwoThreadsValid<TP>(
        [] { return TP::CreateProfile({.utaskConn_ = Conn()}); });
}

// Attributes are looked up by these strings, so two equal keys would let one attribute overwrite
// another.
TEST(FwThreadProfile, KeysAreDistinctIdentifiers) { prftestsupport::ExpectDistinctIdentifiers(AllKeys()); }

TEST(FwThreadProfile, ConstructionTable) {
    struct Case {
        const char* name;
        // Fills the loop's table and returns parameters that may point to it. The table is passed
        // by reference because tpAttrs_ is a plain pointer: a table local to the lambda would be
        // gone before CreateProfile reads it.
        std::function<TP::Params(AttrTable&)> make;
        EStatus status;
        std::vector<E> codes;
    };
    const auto conn = Conn();
    const auto syncConn = Conn(true);
    const auto thrd = PyThread::Create([] {}, "Encl");
    // The rows separate two ways of not becoming valid. Without a driver (connection, target or
    // thread) the status stays eNone, whatever else is given; with a refused or conflicting value
    // it is eInvalid. The row with the invalid target expects eInvalid and yet no code at all, so
    // the status, not the reports, is what tells success from failure.
    const std::vector<Case> cases = {
        {"nothing", [](AttrTable&) { return TP::Params{}; }, EStatus::eNone, {E::UE_00098}},
        {"connection", [&](AttrTable&) { return TP::Params{.utaskConn_ = conn}; }, EStatus::eValid, {}},
        {"connection in tpAttrs",
         [&](AttrTable& t_) {
             t_[TP::_ATTR_KEY_XTASK_CONN()] = AsConn(conn);
             return TP::Params{.tpAttrs_ = &t_};
         },
         EStatus::eValid,
         {}},
        {"same key twice, equal values",
         [&](AttrTable& t_) {
             // The name arrives both as a parameter and in the table. "A" equals "A", yet the
             // profile is refused with FE_00328: the collision is judged by key, not by value.
             t_[TP::_ATTR_KEY_TASK_NAME()] = std::string("A");
             return TP::Params{.utaskConn_ = conn, .taskName_ = "A", .tpAttrs_ = &t_};
         },
         EStatus::eInvalid,
         {E::FE_00328}},
        {"none in tpAttrs does not collide",
         [&](AttrTable& t_) {
             // An empty any and a null connection pointer both count as not given. Neither
             // collides with the parameter for the same key, and the profile becomes valid without
             // a report.
             t_[TP::_ATTR_KEY_TASK_NAME()] = std::any{};
             t_[TP::_ATTR_KEY_XTASK_CONN()] = std::shared_ptr<IUTaskConn>();
             return TP::Params{.utaskConn_ = conn, .taskName_ = "A", .tpAttrs_ = &t_};
         },
         EStatus::eValid,
         {}},
        {"stray rights bits",
         [&](AttrTable& t_) {
             t_[TP::_ATTR_KEY_TASK_RIGHTS()] = static_cast<ETaskRightFlag>(0x0020);
             return TP::Params{.utaskConn_ = conn, .tpAttrs_ = &t_};
         },
         EStatus::eInvalid,
         {E::FE_00329}},
        {"rights of another type",
         [&](AttrTable& t_) {
             // An int is not converted to the flag type. The wrong type is reported first and the
             // refused rights follow, hence two codes where the stray bits above give one.
             t_[TP::_ATTR_KEY_TASK_RIGHTS()] = 1;
             return TP::Params{.utaskConn_ = conn, .tpAttrs_ = &t_};
         },
         EStatus::eInvalid,
         {E::FE_00103, E::FE_00329}},
        {"target of another type",
         [&](AttrTable& t_) {
             t_[TP::_ATTR_KEY_THREAD_TARGET()] = std::string("fn");
             return TP::Params{.tpAttrs_ = &t_};
         },
         EStatus::eInvalid,
         {E::FE_00103}},
        {"target not valid",
         [&](AttrTable&) { return TP::Params{.thrdTgtCIF_ = std::make_shared<FwInvocable>()}; },
         EStatus::eInvalid,
         {}},
        {"target and connection",
         [&](AttrTable&) { return TP::Params{.utaskConn_ = conn, .thrdTgtCIF_ = Target()}; },
         EStatus::eInvalid,
         {E::FE_00330}},
        {"target and thread",
         [&](AttrTable&) { return TP::Params{.enclHThrd_ = thrd, .thrdTgtCIF_ = Target()}; },
         EStatus::eInvalid,
         {E::FE_00330}},
        {"target", [&](AttrTable&) { return TP::Params{.thrdTgtCIF_ = Target()}; }, EStatus::eValid, {}},
        {"thread with a synchronous task's connection",
         [&](AttrTable&) { return TP::Params{.utaskConn_ = syncConn, .enclHThrd_ = thrd}; },
         EStatus::eValid,
         {}},
        {"thread with an asynchronous task's connection: connection handler not run",
         [&](AttrTable&) { return TP::Params{.utaskConn_ = conn, .enclHThrd_ = thrd}; },
         EStatus::eInvalid,
         {E::FE_00358, E::UE_00098}},
        {"name alone", [](AttrTable&) { return TP::Params{.taskName_ = "N"}; }, EStatus::eNone, {E::UE_00098}},
        {"rights alone",
         [](AttrTable& t_) {
             // A mask that would suit a connection binds nothing by itself, so the status stays
             // eNone and only UE_00098 is reported.
             t_[TP::_ATTR_KEY_TASK_RIGHTS()] = kXApp;
             return TP::Params{.tpAttrs_ = &t_};
         },
         EStatus::eNone,
         {E::UE_00098}},
        {"auto-start false alone",
         [](AttrTable&) { return TP::Params{.bASEnclHThrd_ = false}; },
         EStatus::eNone,
         {E::UE_00098}},
        {"start arguments alone",
         [](AttrTable&) { return TP::Params{.args_ = Value::array()}; },
         EStatus::eNone,
         {E::FE_00348, E::UE_00098}},
        {"unknown key",
         [&](AttrTable& t_) {
             // An unknown key is neither an error nor stored: the profile is valid without a
             // report, and the loop over the attributes below would fail if someKey turned up
             // there.
             t_["someKey"] = 1;
             return TP::Params{.utaskConn_ = conn, .tpAttrs_ = &t_};
         },
         EStatus::eValid,
         {}},
    };
    const std::set<std::string> known(AllKeys().begin(), AllKeys().end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture cap;
        // Declared before the profile is made and local to the iteration, so it outlives the
        // pointer in the parameters and starts empty for each row.
        AttrTable t;
        auto p = TP::CreateProfile(c.make(t));
        const std::size_t nGiven = t.size();
        EXPECT_EQ(p->profileStatus(), c.status);
        EXPECT_TRUE(p->isThreadProfile());
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        EXPECT_FALSE(HasAnyOf(cap, {E::FE_00716, E::FE_00826, E::FE_00353}));
        EXPECT_EQ(t.size(), nGiven);
        const auto* aa = p->profileAttributes();
        // An assertion and not an expectation, because the pointer is dereferenced next. The table
        // exists even for a failed construction; it becomes null only through CleanUp.
        ASSERT_NE(aa, nullptr);
        // A construction that fails leaves nothing half bound: even a valid connection given
        // beside a faulty value is not kept.
        if (c.status != EStatus::eValid) {
            EXPECT_TRUE(aa->empty());
        }
        for (const auto& [k, v] : *aa) EXPECT_EQ(known.count(k), 1u) << k;
        p->CleanUp();
    }
}

TEST(FwThreadProfile, ValidateAgainReportsAndChangesNothing) {
    auto p = TP::CreateProfile({.utaskConn_ = Conn()});
    ASSERT_TRUE(p->isValid());
    ReportCapture cap;
    // Carries a name the profile doesn't have yet. A second validation that took effect would show
    // up as dtaskName "x" instead of none.
    const AttrTable attrs{{TP::_ATTR_KEY_TASK_NAME(), std::string("x")}};
    p->_Validate(&attrs);
    EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::FE_00716});
    EXPECT_EQ(p->profileStatus(), EStatus::eValid);
    EXPECT_EQ(p->dtaskName(), std::nullopt);
}

// The connection check stops at its first failure; later checks are not made.
TEST(FwThreadProfile, ConnectionCheckOrder) {
    struct Case {
        const char* name;
        // Damages a good connection. Several rows set more faults than the one reported, which is
        // what proves the order: the first row lacks an agent, has a queue and is synchronous, yet
        // only FE_00354 may appear.
        std::function<void(FakeConn&)> spoil;
        bool bThread;
        std::vector<E> codes;
    };
    // The order that follows from the rows is agent (FE_00354), attachment and configuration
    // (FE_00355), queues (FE_00357), then the match of synchronous task and thread (FE_00358). The
    // last rule works both ways: a synchronous task needs an enclosed thread, and an asynchronous
    // one must not have one.
    const std::vector<Case> cases = {
        {"no agent, queues, synchronous",
         [](FakeConn& c_) {
             c_.agent.reset();
             c_.cfg->bExtQ = c_.cfg->bSync = true;
         },
         false,
         {E::FE_00354}},
        {"not attached, queues, synchronous",
         [](FakeConn& c_) {
             c_.agent->bAttached = false;
             c_.cfg->bExtQ = c_.cfg->bSync = true;
         },
         false,
         {E::FE_00355}},
        {"attached without configuration", [](FakeConn& c_) { c_.agent->cfg.reset(); }, false, {E::FE_00355}},
        {"external queue, synchronous",
         [](FakeConn& c_) { c_.cfg->bExtQ = c_.cfg->bIntQ = c_.cfg->bSync = true; },
         false,
         {E::FE_00357}},
        {"internal queue only", [](FakeConn& c_) { c_.cfg->bIntQ = true; }, false, {E::FE_00357}},
        {"synchronous without thread", [](FakeConn& c_) { c_.cfg->bSync = true; }, false, {E::FE_00358}},
        {"asynchronous with thread", [](FakeConn&) {}, true, {E::FE_00358}},
        {"asynchronous", [](FakeConn&) {}, false, {}},
        {"synchronous with thread", [](FakeConn& c_) { c_.cfg->bSync = true; }, true, {}},
    };
    const auto thrd = PyThread::Create([] {}, "Encl");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture quiet;
        // Construction without any driver gives a profile with status eNone, the state in which a
        // driver can still be set. Its own report comes before cap is opened and so isn't counted.
        auto p = TP::CreateProfile({});
        auto conn = Conn();
        c.spoil(*conn);
        ReportCapture cap;
        // Both setters run the same connection check; the thread matters only for the final
        // synchronous test.
        const bool res = c.bThread ? p->SetEnclosedPyThread(thrd, conn) : p->SetXTaskConn(conn);
        EXPECT_EQ(res, c.codes.empty());
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        // A failed connection check makes the profile eInvalid and not eNone, so the caller can't
        // try again with a better connection on the same profile.
        EXPECT_EQ(p->profileStatus(), c.codes.empty() ? EStatus::eValid : EStatus::eInvalid);
        // True only for the row with the external queue, where the internal one is enabled as
        // well. The external queue alone decides, so the internal flag must not have been read.
        if (c.codes == std::vector<E>{E::FE_00357} && conn->cfg->bExtQ) {
            EXPECT_EQ(conn->cfg->nIntQReads, 0);
        }
    }
    // A thread of another type is refused before the connection is looked at.
    ReportCapture cap;
    // This connection would give FE_00354 if it were examined. The expected codes lack it, which
    // shows that the type of the thread is checked first.
    auto noAgent = Conn();
    noAgent->agent.reset();
    AttrTable t{{TP::_ATTR_KEY_ENCLOSED_PYTHREAD(), std::string("thread")}};
    auto p = TP::CreateProfile({.utaskConn_ = noAgent, .tpAttrs_ = &t});
    EXPECT_EQ(testsupport::Codes(cap), (std::vector<E>{E::FE_00103, E::UE_00098}));
    EXPECT_EQ(p->profileStatus(), EStatus::eInvalid);
}

// The three binding paths through construction, with name, rights and flag.
TEST(FwThreadProfile, BindingTable) {
    enum class EDrv { eConn, eTarget, eThread, eThreadConn };
    struct Case {
        const char* name;
        EDrv drv;
        // Held as std::any so that a row can pass a wrong type, such as 7 for a name, which the
        // typed parameters wouldn't accept. An empty any means that the row doesn't give the
        // value.
        std::any taskName;
        std::any rights;
        std::any bAutoStart;
        EStatus status;
        std::vector<E> codes;
        // The stored values are compared only for rows that expect eValid; the refused rows leave
        // them empty.
        std::optional<ETaskRightFlag> storedRights;
        std::optional<std::string> storedName;
    };
    const auto app = ETaskRightFlag::eAppTask;
    const auto core = ETaskRightFlag::eCoreTask;
    const auto allThree = app | core | ETaskRightFlag::eXTaskTask;
    const std::any none;
    // Which rights are accepted depends on the driver. A connection needs the xtask right with
    // either app or core but not both, whether or not a thread comes with it; a target takes app
    // masks only; a thread without a connection also takes plain core. Names are stripped, so "  W
    // \t" is stored as "W", while one that is blank after stripping is refused. Without a name, a
    // thread lends its own, "Encl"; a connection or target leaves the name unset.
    const std::vector<Case> cases = {
        {"connection, defaults", EDrv::eConn, none, none, none, EStatus::eValid, {}, kXApp, {}},
        {"connection, name stripped",
         EDrv::eConn,
         std::string("  W \t"),
         none,
         none,
         EStatus::eValid,
         {},
         kXApp,
         "W"},
        {"connection, blank name",
         EDrv::eConn,
         std::string("  "),
         none,
         none,
         EStatus::eInvalid,
         {E::FE_00034, E::UE_00098},
         {},
         {}},
        {"connection, name of another type",
         EDrv::eConn,
         7,
         none,
         none,
         EStatus::eInvalid,
         {E::FE_00032, E::UE_00098},
         {},
         {}},
        {"connection, app mask without xtask right",
         EDrv::eConn,
         none,
         app,
         none,
         EStatus::eInvalid,
         {E::FE_00338, E::UE_00098},
         {},
         {}},
        {"connection, core mask with xtask right", EDrv::eConn, none, kXCore, none, EStatus::eValid, {}, kXCore, {}},
        {"connection, app and core mask",
         EDrv::eConn,
         none,
         allThree,
         none,
         EStatus::eInvalid,
         {E::FE_00338, E::UE_00098},
         {},
         {}},
        {"target, defaults", EDrv::eTarget, none, none, none, EStatus::eValid, {}, app, {}},
        {"target, xtask app mask", EDrv::eTarget, std::string("T"), kXApp, none, EStatus::eValid, {}, kXApp, "T"},
        {"target, core mask",
         EDrv::eTarget,
         none,
         core,
         none,
         EStatus::eInvalid,
         {E::FE_00342, E::UE_00098},
         {},
         {}},
        {"thread, defaults", EDrv::eThread, none, none, none, EStatus::eValid, {}, app, "Encl"},
        {"thread, given name wins",
         EDrv::eThread,
         std::string(" N "),
         none,
         true,
         EStatus::eValid,
         {},
         app,
         "N"},
        {"thread, core mask without connection", EDrv::eThread, none, core, none, EStatus::eValid, {}, core, "Encl"},
        {"thread, auto-start of another type",
         EDrv::eThread,
         none,
         none,
         1,
         EStatus::eInvalid,
         {E::FE_00103, E::UE_00098},
         {},
         {}},
        {"thread and connection, defaults", EDrv::eThreadConn, none, none, none, EStatus::eValid, {}, kXApp, "Encl"},
        {"thread and connection, core mask without xtask right",
         EDrv::eThreadConn,
         none,
         core,
         none,
         EStatus::eInvalid,
         {E::FE_00346, E::UE_00098},
         {},
         {}},
    };
    const auto thrd = PyThread::Create([] {}, "Encl");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(static_cast<int>(c.drv));
        // Synchronous only when a thread goes with the connection, since any other pairing would
        // fail the connection check before name and rights could be tested.
        const auto conn = Conn(c.drv == EDrv::eThreadConn);
        const auto tgt = Target();
        AttrTable t;
        // Optional values go through the attribute table and only when given, so no row has the
        // same key in both the parameters and the table.
        if (c.taskName.has_value()) t[TP::_ATTR_KEY_TASK_NAME()] = c.taskName;
        if (c.rights.has_value()) t[TP::_ATTR_KEY_TASK_RIGHTS()] = c.rights;
        if (c.bAutoStart.has_value()) t[TP::_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD()] = c.bAutoStart;
        TP::Params prm{.tpAttrs_ = &t};
        if (c.drv == EDrv::eConn || c.drv == EDrv::eThreadConn) prm.utaskConn_ = conn;
        if (c.drv == EDrv::eThread || c.drv == EDrv::eThreadConn) prm.enclHThrd_ = thrd;
        if (c.drv == EDrv::eTarget) prm.thrdTgtCIF_ = tgt;
        ReportCapture cap;
        auto p = TP::CreateProfile(prm);
        EXPECT_EQ(p->profileStatus(), c.status);
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        if (c.status == EStatus::eValid) {
            const bool bThread = c.drv == EDrv::eThread || c.drv == EDrv::eThreadConn;
            const bool bConn = c.drv == EDrv::eConn || c.drv == EDrv::eThreadConn;
            EXPECT_EQ(p->taskRightsMask(), c.storedRights);
            EXPECT_EQ(p->dtaskName(), c.storedName);
            EXPECT_EQ(p->utConn(), bConn ? AsConn(conn) : nullptr);
            EXPECT_EQ(p->threadTarget(), c.drv == EDrv::eTarget ? tgt : nullptr);
            EXPECT_EQ(p->enclosedPyThread(), bThread ? thrd : nullptr);
            EXPECT_EQ(p->isEnclosingPyThread(), bThread);
            // Decided by the connection and not by the mask: the target row that stores kXApp
            // still expects false here.
            EXPECT_EQ(p->isDrivingXTaskTaskProfile(), bConn);
            // Yields null for an empty any, so an omitted flag counts as false below. With a
            // thread the query thus answers true or false, and without one it answers none.
            const auto* b = std::any_cast<bool>(&c.bAutoStart);
            EXPECT_EQ(p->isAutoStartEnclHThrdEnabled(),
                      bThread ? std::optional<bool>(b != nullptr && *b) : std::nullopt);
        } else {
            EXPECT_TRUE(p->profileAttributes()->empty());
        }
        p->CleanUp();
    }
}

// Direct calls: a null driver is refused by code; a mask with stray bits
// (construction refuses it earlier) is refused without a code of the setter.
TEST(FwThreadProfile, DirectCallRefusals) {
    struct Case {
        const char* name;
        std::function<bool(TP&)> call;
        std::vector<E> codes;
    };
    const auto thrd = PyThread::Create([] {}, "Encl");
    // A mask acceptable for a connection plus one bit outside the flags, so the extra bit is the
    // sole reason for the refusal.
    const auto stray = kXApp | static_cast<ETaskRightFlag>(0x0100);
    const std::vector<Case> cases = {
        {"null connection", [](TP& p_) { return p_.SetXTaskConn(nullptr); }, {E::FE_00103}},
        {"null target", [](TP& p_) { return p_.SetThreadTarget(nullptr); }, {E::FE_00103}},
        {"null thread", [](TP& p_) { return p_.SetEnclosedPyThread(nullptr, Conn()); }, {E::FE_00103}},
        {"connection, stray bits", [&](TP& p_) { return p_.SetXTaskConn(Conn(), {}, stray); }, {}},
        {"target, stray bits", [&](TP& p_) { return p_.SetThreadTarget(Target(), {}, stray); }, {}},
        {"thread, stray bits", [&](TP& p_) { return p_.SetEnclosedPyThread(thrd, nullptr, {}, stray); }, {}},
        {"thread and connection, stray bits",
         [&](TP& p_) { return p_.SetEnclosedPyThread(thrd, Conn(true), {}, stray); },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture quiet;
        // The profile is unbound, so the status gate lets the call through and the refusal comes
        // from the argument itself.
        auto p = TP::CreateProfile({});
        ReportCapture cap;
        EXPECT_FALSE(c.call(*p));
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        // A bad argument costs the profile its chance: it ends as eInvalid with an empty table,
        // not back at eNone.
        EXPECT_EQ(p->profileStatus(), EStatus::eInvalid);
        EXPECT_FALSE(p->isDrivingXTaskTaskProfile());
        EXPECT_TRUE(p->profileAttributes()->empty());
    }
}

TEST(FwThreadProfile, StatusGateOfTheSetters) {
    struct Setter {
        const char* name;
        std::function<bool(TP&)> call;
        // The codes reported when the profile is already frozen, already valid, or invalid. Each
        // setter has its own three, so a report tells which setter was refused.
        E frozen, valid, invalid;
    };
    const auto thrd = PyThread::Create([] {}, "Encl");
    const std::vector<Setter> setters = {
        {"connection", [](TP& p_) { return p_.SetXTaskConn(Conn()); }, E::FE_00335, E::FE_00336, E::FE_00337},
        {"target", [](TP& p_) { return p_.SetThreadTarget(Target()); }, E::FE_00339, E::FE_00340, E::FE_00341},
        {"thread", [&](TP& p_) { return p_.SetEnclosedPyThread(thrd); }, E::FE_00343, E::FE_00344, E::FE_00345},
    };
    // Unscoped, so that the value converts to a number for SCOPED_TRACE without a cast.
    enum EBefore { eValid, eFrozen, eInvalid, eCleanedUp };
    for (const auto& s : setters) {
        for (const auto before : {eValid, eFrozen, eInvalid, eCleanedUp}) {
            SCOPED_TRACE(s.name);
            SCOPED_TRACE(before);
            ReportCapture quiet;
            const auto conn = Conn();
            // Each state starts from a valid profile with a connection, so there is a binding
            // which the refused call could damage.
            auto p = TP::CreateProfile({.utaskConn_ = conn});
            if (before == eFrozen) {
                ASSERT_TRUE(p->Freeze(1, "T"));
            }
            if (before == eInvalid) p->SetProfileStatus(EStatus::eInvalid);
            if (before == eCleanedUp) p->CleanUp();
            ReportCapture cap;
            EXPECT_FALSE(s.call(*p));
            std::vector<E> codes;
            // A frozen profile also counts as valid, so the gate reports twice, the frozen code
            // first.
            if (before == eFrozen) codes = {s.frozen, s.valid};
            if (before == eValid) codes = {s.valid};
            if (before == eInvalid || before == eCleanedUp) codes = {s.invalid};
            EXPECT_EQ(testsupport::Codes(cap), codes);
            if (before == eCleanedUp) {
                EXPECT_EQ(p->profileStatus(), std::nullopt);
                // After CleanUp there is no status and no attribute table left, so the checks
                // below don't apply.
                continue;
            }
            // A second driver invalidates even a frozen profile. This is stricter than SetArgs and
            // SetKwargs, which leave a frozen one frozen.
            EXPECT_EQ(p->profileStatus(), EStatus::eInvalid);
            // The stored connection stays.
            EXPECT_EQ(p->_GetProfileAttr(TP::_ATTR_KEY_XTASK_CONN(), true).has_value(), true);
            // Read from the attributes directly, because threadTarget() and enclosedPyThread()
            // answer null for any invalid profile and so couldn't show whether the refused driver
            // was stored.
            EXPECT_FALSE(p->_GetProfileAttr(TP::_ATTR_KEY_THREAD_TARGET(), true).has_value());
            EXPECT_FALSE(p->_GetProfileAttr(TP::_ATTR_KEY_ENCLOSED_PYTHREAD(), true).has_value());
        }
    }
}

TEST(FwThreadProfile, StartArguments) {
    ReportCapture cap;
    // Positional arguments are an array and keyword arguments an object; the comparisons below
    // check that both come back unchanged.
    const Value args = Value::array({1, "a"});
    const Value kwargs = Value::object({{"k", 2}});
    auto p = TP::CreateProfile({.utaskConn_ = Conn(), .args_ = args, .kwargs_ = kwargs});
    ASSERT_TRUE(p->isValid());
    EXPECT_EQ(p->args(), args);
    EXPECT_EQ(p->kwargs(), kwargs);

    // Once each: a second list invalidates the profile and the first one stays.
    auto q = TP::CreateProfile({.utaskConn_ = Conn(), .args_ = Value::array()});
    // The list set first is empty, yet it still counts as set. Presence decides, not content, so
    // an empty list can't be filled later.
    EXPECT_FALSE(q->SetArgs(Value::array({1})));
    EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::FE_00349});
    EXPECT_EQ(q->profileStatus(), EStatus::eInvalid);
    EXPECT_EQ(std::any_cast<Value>(q->_GetProfileAttr(TP::_ATTR_KEY_ARGS(), true)), Value::array());
    cap.Clear();
    // The refused list has just made q invalid, so this reports the code for a profile that isn't
    // valid and not the one for keyword arguments set twice. That is why the second case needs the
    // new profile k.
    EXPECT_FALSE(q->SetKwargs(Value::object()));
    EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::FE_00351});
    auto k = TP::CreateProfile({.utaskConn_ = Conn(), .kwargs_ = Value::object()});
    cap.Clear();
    EXPECT_FALSE(k->SetKwargs(Value::object({{"a", 1}})));
    EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::FE_00352});

    for (const auto& c : prftestsupport::StartArgsCases()) {
        SCOPED_TRACE(c.name);
        // A new profile for each case, because arguments can be set only once and a refused value
        // makes the profile invalid.
        auto r = TP::CreateProfile({.thrdTgtCIF_ = Target()});
        cap.Clear();
        EXPECT_EQ(c.bKw ? r->SetKwargs(c.v) : r->SetArgs(c.v), c.bOk);
        EXPECT_EQ(r->isValid(), c.bOk);
        EXPECT_EQ(testsupport::Codes(cap), c.bOk ? std::vector<E>{} : std::vector<E>{E::FE_00103});
        r->CleanUp();
    }

    // Not yet bound: refused, the status stays.
    cap.Clear();
    auto n = TP::CreateProfile({});
    // Drops the report that the construction without a driver has just made.
    cap.Clear();
    EXPECT_FALSE(n->SetArgs(Value::array()));
    EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::FE_00348});
    EXPECT_EQ(n->profileStatus(), EStatus::eNone);

    auto f = TP::CreateProfile({.utaskConn_ = Conn()});
    ASSERT_TRUE(f->Freeze(1, "T"));
    cap.Clear();
    // Both calls are refused, but neither changes the status: a frozen profile survives a late
    // attempt to set arguments.
    EXPECT_FALSE(f->SetArgs(Value::array()));
    EXPECT_FALSE(f->SetKwargs(Value::object()));
    EXPECT_EQ(testsupport::Codes(cap), (std::vector<E>{E::FE_00347, E::FE_00350}));
    EXPECT_TRUE(f->isFrozen());

    p->CleanUp();
    EXPECT_EQ(p->args(), std::nullopt);
    EXPECT_EQ(p->kwargs(), std::nullopt);
    EXPECT_EQ(p->profileAttributes(), nullptr);
}

TEST(FwThreadProfile, FreezeTable) {
    enum class EDrv { eConn, eConnDisconnected, eThreadConnDisconnected, eTarget, eTargetAndConn, eThread };
    struct Case {
        const char* name;
        EDrv drv;
        std::optional<std::string> ctorName;
        int before;  // 0 valid, 1 frozen, 2 invalid, 3 cleaned up
        std::optional<std::string> thrdName;
        bool res;
        std::vector<E> codes;
        // How many reports must mention the name the profile was built with. A warning carries no
        // code in the compared list, so it is counted by its text.
        std::size_t nWarnings;
        std::optional<EStatus> after;
    };
    // Traced for the second row: the profile is built as "Old" and frozen as "T1", so one report
    // mentions "Old" and the name becomes "T1". Freezing under the stored name gives no warning.
    // The disconnected row also has the name "Old" but expects none, so the connection is checked
    // before the names are compared. With an enclosed thread a disconnected task doesn't stop the
    // freeze.
    const std::vector<Case> cases = {
        {"connection, name given", EDrv::eConn, {}, 0, "T1", true, {}, 0, EStatus::eFrozen},
        {"name replaces the built one", EDrv::eConn, "Old", 0, "T1", true, {}, 1, EStatus::eFrozen},
        {"the stored name again", EDrv::eConn, "T1", 0, "T1", true, {}, 0, EStatus::eFrozen},
        {"no name", EDrv::eConn, {}, 0, {}, false, {E::FE_00334}, 0, EStatus::eInvalid},
        {"no name, built name warned", EDrv::eConn, "Old", 0, {}, false, {E::FE_00334}, 1, EStatus::eInvalid},
        {"frozen", EDrv::eConn, "Old", 1, "T2", false, {E::FE_00331}, 0, EStatus::eFrozen},
        {"invalid", EDrv::eConn, {}, 2, "T2", false, {E::FE_00332}, 0, EStatus::eInvalid},
        {"cleaned up", EDrv::eConn, {}, 3, "T2", false, {E::FE_00332}, 0, std::nullopt},
        {"task disconnected", EDrv::eConnDisconnected, "Old", 0, "T1", false, {E::FE_00333}, 0, EStatus::eInvalid},
        {"thread, task disconnected", EDrv::eThreadConnDisconnected, {}, 0, "T1", true, {}, 1, EStatus::eFrozen},
        {"target", EDrv::eTarget, {}, 0, "T1", true, {}, 0, EStatus::eFrozen},
        {"target and a connection", EDrv::eTargetAndConn, {}, 0, "T1", false, {E::FE_00333}, 0, EStatus::eInvalid},
        {"thread", EDrv::eThread, {}, 0, "T1", true, {}, 1, EStatus::eFrozen},
    };
    const auto thrd = PyThread::Create([] {}, "Encl");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture quiet;
        const bool bThread = c.drv == EDrv::eThread || c.drv == EDrv::eThreadConnDisconnected;
        const auto conn = Conn(bThread);
        TP::Params prm{.taskName_ = c.ctorName};
        if (c.drv == EDrv::eTarget || c.drv == EDrv::eTargetAndConn)
            prm.thrdTgtCIF_ = Target();
        else if (c.drv != EDrv::eThread)
            prm.utaskConn_ = conn;
        if (bThread) prm.enclHThrd_ = thrd;
        auto p = TP::CreateProfile(prm);
        ASSERT_TRUE(p->isValid());
        // The agent is removed only after construction, since a connection without an agent would
        // be refused there. Freeze must therefore look at the connection again and not rely on the
        // earlier check.
        if (c.drv == EDrv::eConnDisconnected || c.drv == EDrv::eThreadConnDisconnected) conn->agent.reset();
        if (c.drv == EDrv::eTargetAndConn) {
            // Writes the attribute directly, because construction refuses a target together with a
            // connection. This is the only way here to bring that combination before Freeze.
            ASSERT_TRUE(p->_SetProfileAttr(TP::_ATTR_KEY_XTASK_CONN(), AsConn(conn)));
        }
        if (c.before == 1) {
            ASSERT_TRUE(p->Freeze(5, "T1"));
        }
        if (c.before == 2) p->SetProfileStatus(EStatus::eInvalid);
        if (c.before == 3) p->CleanUp();
        // The name in force before the freeze: the given one, else the thread's "Encl", else none.
        // Without one nothing is counted.
        const auto warned = c.ctorName ? c.ctorName : (bThread ? std::optional<std::string>("Encl") : std::nullopt);
        ReportCapture cap;
        EXPECT_EQ(p->Freeze(5, c.thrdName), c.res);
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
        std::size_t nWarn = 0;
        for (const auto& r : cap.Records())
            if (r.msg && warned && r.msg->find(*warned) != std::string::npos) ++nWarn;
        EXPECT_EQ(nWarn, c.nWarnings);
        EXPECT_EQ(p->profileStatus(), c.after);
        if (c.res) {
            EXPECT_EQ(p->dtaskUID(), 5);
            EXPECT_EQ(p->dtaskName(), c.thrdName);
            // No row sets start arguments, so a successful freeze must have filled in an empty
            // array and an empty object.
            EXPECT_EQ(p->args(), Value::array());
            EXPECT_EQ(p->kwargs(), Value::object());
        } else if (c.before == 1) {
            // The second freeze asked for "T2"; the name from the first one must remain.
            EXPECT_EQ(p->dtaskName(), "T1");
        } else if (c.after == EStatus::eInvalid) {
            // After a failed freeze the queries answer as if nothing had been bound, although the
            // connection was accepted at construction.
            EXPECT_EQ(p->dtaskName(), std::nullopt);
            EXPECT_EQ(p->utConn(), nullptr);
            EXPECT_FALSE(p->isDrivingXTaskTaskProfile());
        }
        p->CleanUp();
    }
}

TEST(FwThreadProfile, FreezeKeepsStoredStartArgumentsAndIDDefaultsToZero) {
    const Value args = Value::array({1});
    auto p = TP::CreateProfile({.utaskConn_ = Conn(), .args_ = args});
    EXPECT_EQ(p->dtaskUID(), std::nullopt);
    ASSERT_TRUE(p->Freeze(0, "T"));
    // Zero is a real ID and differs from the missing value before the freeze, so callers must test
    // for presence and not for a nonzero number.
    EXPECT_EQ(p->dtaskUID(), 0);
    EXPECT_EQ(p->args(), args);
    EXPECT_EQ(p->kwargs(), Value::object());
    // Without a name a freeze always fails.
    auto q = TP::CreateProfile({.utaskConn_ = Conn()});
    ReportCapture cap;
    EXPECT_FALSE(q->Freeze());
    EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{E::FE_00334});
}

TEST(FwThreadProfile, QueriesOfProfilesNotValid) {
    ReportCapture quiet;
    const auto thrd = PyThread::Create([] {}, "Encl");
    const auto conn = Conn(true);
    auto invalid = TP::CreateProfile({.utaskConn_ = conn, .enclHThrd_ = thrd});
    // The missing name makes this freeze fail and turns a fully bound profile invalid.
    ASSERT_FALSE(invalid->Freeze(2, {}));
    auto cleaned = TP::CreateProfile({.utaskConn_ = conn, .enclHThrd_ = thrd, .args_ = Value::array()});
    cleaned->CleanUp();
    // Given only a name, this profile stays at eNone, and the name must not be visible through
    // dtaskName().
    auto none = TP::CreateProfile({.taskName_ = "N"});
    // Three different ways of not being valid must look the same to a caller: false, none or null,
    // and never a leftover value.
    for (const auto& p : {invalid, cleaned, none}) {
        EXPECT_FALSE(p->isValid());
        EXPECT_FALSE(p->isEnclosingPyThread());
        EXPECT_FALSE(p->isEnclosingStartupThread());
        EXPECT_EQ(p->isAutoStartEnclHThrdEnabled(), std::nullopt);
        EXPECT_EQ(p->dtaskUID(), std::nullopt);
        EXPECT_EQ(p->dtaskName(), std::nullopt);
        EXPECT_EQ(p->taskRightsMask(), std::nullopt);
        EXPECT_EQ(p->threadTarget(), nullptr);
        EXPECT_EQ(p->utConn(), nullptr);
        EXPECT_EQ(p->enclosedPyThread(), nullptr);
        EXPECT_EQ(p->args(), std::nullopt);
        EXPECT_EQ(p->kwargs(), std::nullopt);
        EXPECT_FALSE(p->isDrivingXTaskTaskProfile());
    }
    ReportCapture cap;
    EXPECT_FALSE(cleaned->Freeze(1, "T"));
    EXPECT_FALSE(cleaned->SetEnclosedPyThread(thrd));
    EXPECT_FALSE(cleaned->SetArgs(Value::array()));
    // A profile after CleanUp is treated like an invalid one: each call gives its code for a
    // profile that isn't valid, without a crash.
    EXPECT_EQ(testsupport::Codes(cap), (std::vector<E>{E::FE_00332, E::FE_00345, E::FE_00348}));
    invalid->CleanUp();
}

TEST(FwThreadProfile, StartupThreadDrivingAndText) {
    const auto thrd = PyThread::Create([] {}, "Encl");
    auto encl = TP::CreateProfile({.utaskConn_ = Conn(true), .enclHThrd_ = thrd});
    auto tgt = TP::CreateProfile({.thrdTgtCIF_ = Target()});
    EXPECT_TRUE(encl->isDrivingXTaskTaskProfile());
    EXPECT_TRUE(encl->isEnclosingPyThread());
    // Enclosing a thread isn't enough for this query: "Encl" is a thread created by the test and
    // not the startup thread.
    EXPECT_FALSE(encl->isEnclosingStartupThread());
    EXPECT_FALSE(tgt->isDrivingXTaskTaskProfile());
    EXPECT_FALSE(tgt->isEnclosingStartupThread());
    EXPECT_EQ(tgt->ToString(), "FwThreadProfile");
}

TEST(FwThreadProfile, QueriesDuringCleanUpSeeValidOrNotValidAnswers) {
    // All profiles of the race enclose this one thread, while each gets its own synchronous
    // connection, as the pairing with a thread requires.
    const auto thrd = PyThread::Create([] {}, "Encl");
    prftestsupport::RaceQueriesWithCleanUp<TP>(
        [&](int) { return TP::CreateProfile({.utaskConn_ = Conn(true), .enclHThrd_ = thrd, .args_ = Value::array({1})}); },
        [](const TP& p_) {
            const auto n = p_.dtaskName();
            const auto a = p_.args();
            (void)p_.isEnclosingPyThread();
            (void)p_.isDrivingXTaskTaskProfile();
            return !(n.has_value() && *n != "W") && !(a.has_value() && *a != Value::array({1}));
        },
        [](const TP& p_) { EXPECT_EQ(p_.utConn(), nullptr); });
}

}  // namespace
}  // namespace trte
