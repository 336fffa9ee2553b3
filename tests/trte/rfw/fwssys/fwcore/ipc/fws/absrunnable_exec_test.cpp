// The callback executor: the answers of callbacks, their arguments and
// phases, the executor's refusals and the hand-off of exceptions.

#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable.hpp"

#include <algorithm>
#include <any>
#include <atomic>
#include <functional>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "absrunnable_engine_fixture.hpp"
#include "support/lctestsupport.hpp"
#include "support/msgtestsupport.hpp"
#include "support/rbltestsupport.hpp"
#include "support/rtecfgtestsupport.hpp"
#include "support/testsupport.hpp"
#include "tavrinrte/api/cdefs.hpp"
#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/assys/fwsubsysshare.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/base/kbinterrupt.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/fws/absrunnable_detail.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskprf.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/runningtask.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskexeccard.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskmngr.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskstatus.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcmonitortlb.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/lcfailureview.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispatchfilter.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/dispregistry.hpp"
#include "trte/rfw/fwssys/fwmsg/disp/fwfifo.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/iffwmesg.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"
#include "trte/rfw/fwssys/fwmsg/msg/msgsendcheck.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {
namespace {

using namespace absrunnabletest;

// An answer has to come out the same in three places: as the result of _Execute, as lastResult of
// the executor and as the return command on the API guide. Of the rows below, only the empty
// answer, taken as Abort, also moves the task out of running, to eFailedByXCmdReturn; a Stop or
// Cancel leaves the state as it was.
TEST(RunEngine, CallbackAnswersConvertToCommands) {
    struct Case {
        const char* name;
        std::any ret;
        X want;
        bool bBadType;
        St state;
    };
    // The rows false, 2 and "go" all give Stop, so the command can't tell a valid answer from one
    // of the wrong type; bBadType does, by the report UE_00259. The plain 2 is not read like true,
    // which would give Continue.
    const std::vector<Case> cases = {
        {"command", X::Cancel(), X::Cancel(), false, St::eRunning},
        {"front-end command", tavrinrte::api::EExecutionCmdID::STOP, X::Stop(), false, St::eRunning},
        {"true", true, X::Continue(), false, St::eRunning},
        {"false", false, X::Stop(), false, St::eRunning},
        {"none aborts the task", std::any(), X::Abort(), false, St::eFailedByXCmdReturn},
        {"plain integer 2", 2, X::Stop(), true, St::eRunning},
        {"text", std::string("go"), X::Stop(), true, St::eRunning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b({{T::eRFTRunExecutable, Returns(c.ret)}});
        ReportCapture cap;
        auto x = b.X_(T::eRFTRunExecutable);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->_Execute(), c.want);
        EXPECT_EQ(x->lastResult(), c.want);
        EXPECT_EQ(b.r->_apiGuide()->_xcmdReturn(), c.want);
        EXPECT_EQ(cap.Has(E::UE_00259), c.bBadType);
        EXPECT_EQ(b.state(), c.state);
        // The phase is back at framework handling once the callback has returned, even after the
        // Abort answer. A callback that throws differs:
        // CallbackExceptionsReachTheHandOffInTheirForm expects its phase to stay.
        EXPECT_EQ(b.t->taskXPhase(), ETaskXPhaseID::eFwHandling);
    }
}

TEST(RunEngine, ExecutorArgumentsAndPhases) {
    std::vector<std::size_t> nArgs;
    std::vector<Value> seenArgs;
    // One recorder serves all the callbacks of this test, so the order of entries in nArgs is the
    // order of calls. The first argument is kept only if it holds a Value; the pointer form of
    // any_cast gives null for another type instead of throwing.
    auto rec = [&](std::vector<std::any>& a_) -> std::any {
        nArgs.push_back(a_.size());
        if (!a_.empty()) {
            if (const auto* v = std::any_cast<Value>(&a_[0])) seenArgs.push_back(*v);
        }
        return true;
    };
    Bound b({{T::eRFTRunExecutable, rec}, {T::eRFTTearDownExecutable, rec}});
    // The start arguments reach the run callback as two entries and are not spread out: the
    // positional list {1} arrives whole, as the array [1] in the first entry.
    b.r->_xcard()->_SetStartArgs({Value(1)}, {{"k", Value(2)}});
    auto run = b.X_(T::eRFTRunExecutable);
    EXPECT_EQ(run->xphase(), ETaskXPhaseID::eRblRun);
    EXPECT_EQ(run->_Execute(), X::Continue());
    ASSERT_EQ(seenArgs.size(), 1u);
    EXPECT_EQ(seenArgs[0], Value::array({1}));
    // The teardown callback runs once; later executions stop without calling it.
    auto td = b.X_(T::eRFTTearDownExecutable);
    EXPECT_EQ(td->_Execute(), X::Continue());
    EXPECT_EQ(td->_Execute(), X::Stop());
    // The entry 2 is from the run callback, the 0 from the first teardown. The second teardown
    // execution has added none, which proves that its Stop came without a call.
    EXPECT_EQ(nArgs, (std::vector<std::size_t>{2, 0}));
    // An application-task runnable's callbacks get no arguments and their own phases.
    auto c = ConnWith(true);
    auto ut = AbsRunnable::CreateRunnable<ERbl>(
        ERbl::Fns{{T::eRFTRunExecutable, rec}, {T::eRFTProcessExternalMsg, rec}},
        RunnableArgs{.rblType_ = ERblType::eXTaskRbl, .utaskConn_ = c});
    ASSERT_FALSE(ut->_isInvalid());
    auto ux = ut->_execTable()->_GetApiExecutor(T::eRFTRunExecutable);
    EXPECT_EQ(ux->xphase(), ETaskXPhaseID::eXTaskRun);
    EXPECT_EQ(ut->_execTable()->_GetApiExecutor(T::eRFTProcessExternalMsg)->xphase(),
              ETaskXPhaseID::eXTaskProcExtMsg);
    EXPECT_EQ(ux->_Execute(), X::Continue());
    EXPECT_EQ(nArgs.back(), 0u);
    ut->CleanUp();
}

// A view that is no runnable of this system.
using ForeignView = testsupport::PlainRunnableView;

// A refused construction doesn't throw: it yields an object that is not valid and reports one
// code. Later use of it then has no effect, so _Execute and _ToString answer nullopt and
// parameters set on it are not kept.
TEST(RunEngine, ExecutorConstructionRefusals) {
    auto r = Make({T::eRFTRunExecutable});
    ForeignView fv;
    // The guide is given the plain address of fv. Since fv is declared before it, fv is destroyed
    // after both this guide and its copy in the table of cases.
    auto foreign = std::make_shared<ARblApiGuide>(&fv, CallbacksOf({T::eRFTRunExecutable}));
    RblXcpHandler h = [](const AnyXcp&, bool) { return X::Abort(); };
    struct Case {
        const char* name;
        std::shared_ptr<ARblApiGuide> guide;
        ERblApiFuncTag fid;
        bool bHandler;
        E code;
    };
    // Each row spoils one thing, so that the code names the check that refused. The value 3 has
    // two bits set and is thus no single tag, and r was made with the run callback alone, which is
    // why the set-up tag finds nothing.
    const std::vector<Case> cases = {
        {"no handler", r->_apiGuide(), T::eRFTRunExecutable, false, E::VFE_00136},
        {"no guide", nullptr, T::eRFTRunExecutable, true, E::VFE_00137},
        {"guide of a foreign view", foreign, T::eRFTRunExecutable, true, E::VFE_00138},
        {"no tag", r->_apiGuide(), T::eNone, true, E::VFE_00139},
        {"cease tag", r->_apiGuide(), T::eRFTPrepareCeasing, true, E::VFE_00139},
        {"two tags", r->_apiGuide(), static_cast<ERblApiFuncTag>(3), true, E::VFE_00146},
        {"callback not provided", r->_apiGuide(), T::eRFTSetUpExecutable, true, E::VFE_00147},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture cap;
        auto x = std::make_shared<RunnableApiExecutor>(false, c.guide, c.fid, c.bHandler ? h : nullptr);
        EXPECT_EQ(testsupport::Codes(cap), std::vector<E>{c.code});
        EXPECT_FALSE(x->isValid());
        EXPECT_EQ(x->_Execute(), std::nullopt);
        x->_SetExecutorParams(std::any(1));
        EXPECT_FALSE(x->hasParam1());
        EXPECT_EQ(x->_ToString(), std::nullopt);
    }
    r->CleanUp();
}

// Parameters are checked before the callback is called: a missing or wrong one gives Abort, a code
// of its own per kind, and the failed task state that an empty answer of a callback gives too.
TEST(RunEngine, MissingCallParametersAbortWithoutCall) {
    int nCalls = 0;
    auto cb = [&](std::vector<std::any>&) -> std::any {
        ++nCalls;
        return true;
    };
    struct Case {
        const char* name;
        T tag;
        std::any p1, p2;
        E code;
    };
    // Row two sets a message, so its callback is the sole reason left for the refusal. That any is
    // not empty although the std::function in it is: what counts is the type it holds. The timeout
    // row is refused even though its first parameter is set.
    const std::vector<Case> cases = {
        {"message without message", T::eRFTProcessExternalMsg, {}, {}, E::VFE_00143},
        {"message with a plain function as callback", T::eRFTProcessExternalMsg, std::any(1),
         std::any(std::function<void()>()), E::VFE_00144},
        {"run progress without progress", T::eRFTOnRunProgressNotification, {}, {}, E::VFE_00145},
        {"timeout without arguments", T::eRFTOnTimeoutExpired, std::any(1), {}, E::VFE_00142},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b({{T::eRFTRunExecutable, cb}, {c.tag, cb}}, {.rblType_ = ERblType::eFwRbl});
        auto x = b.X_(c.tag);
        ASSERT_NE(x, nullptr);
        x->_SetExecutorParams(c.p1, c.p2);
        ReportCapture cap;
        EXPECT_EQ(x->_Execute(), X::Abort());
        EXPECT_TRUE(cap.Has(c.code));
        EXPECT_EQ(nCalls, 0);
        EXPECT_EQ(b.state(), St::eFailedByXCmdReturn);
        // Even the rows that set a first parameter end without it, so a later execution can't pick
        // up what a refused one left behind.
        EXPECT_FALSE(x->hasParam1());
    }
}

// A message callback gets the message and its callback as they were set,
// whether it takes them as a list or as they are; a callback of the wrong
// kind is refused before either is called.
TEST(RunEngine, MessageCallablesGetTheMessageAndItsCallback) {
    const auto okCb = std::make_shared<FwInvocable>(std::function<void(int)>([](int) {}));
    struct Seen {
        int n = 0;
        std::optional<int> msg;
        std::shared_ptr<FwInvocable> cb;
    };
    struct Case {
        const char* name;
        std::any p2;
        std::shared_ptr<FwInvocable> want;  // the callback handed over
        bool bRefused;
    };
    // An empty any and a null handle both mean that no callback was given, and the message is
    // still delivered. The last row wraps a callable function, yet is refused, since the executor
    // wants the FwInvocable handle and not just any function.
    const std::vector<Case> cases = {
        {"no callback", {}, nullptr, false},
        {"null callback", std::any(std::shared_ptr<FwInvocable>()), nullptr, false},
        {"valid callback", std::any(okCb), okCb, false},
        {"plain function as callback", std::any(std::function<void()>([] {})), nullptr, true},
    };
    for (const T tag : {T::eRFTProcessExternalMsg, T::eRFTProcessInternalMsg}) {
        for (const bool bList : {true, false}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (bList ? " / list" : " / as they are") +
                             (tag == T::eRFTProcessExternalMsg ? " / external" : " / internal"));
                Seen seen;
                // Both shapes end in this one function, so that they are judged by the same
                // record. It refers to seen, which is declared ahead of b and therefore outlives
                // the callbacks bound there.
                const auto take = [&seen](const std::any& m_, const std::shared_ptr<FwInvocable>& cb_) -> std::any {
                    ++seen.n;
                    if (const auto* v = std::any_cast<int>(&m_)) seen.msg = *v;
                    seen.cb = cb_;
                    return X::Continue();
                };
                RblApiFunc f;
                if (bList) {
                    f = [take](std::vector<std::any>& a_) -> std::any {
                        EXPECT_EQ(a_.size(), 2u);
                        // Entry 1 must hold a handle even when no callback was set: the executor
                        // turns the empty any into a null shared_ptr. A callback taking the list
                        // can thus cast without first testing for an empty entry.
                        const auto* cb = a_.size() > 1 ? std::any_cast<std::shared_ptr<FwInvocable>>(&a_[1]) : nullptr;
                        EXPECT_NE(cb, nullptr) << "the callback entry holds an invocable handle, null for none";
                        return take(a_.empty() ? std::any() : a_[0], cb != nullptr ? *cb : nullptr);
                    };
                } else {
                    f = RblMsgCall{take};
                }
                Bound b({{T::eRFTRunExecutable, Returns(X::Continue())}, {tag, f}}, {.rblType_ = ERblType::eFwRbl});
                auto x = b.X_(tag);
                ASSERT_NE(x, nullptr);
                ReportCapture cap;
                const auto res = x->_Execute(std::any(7), c.p2);
                if (c.bRefused) {
                    EXPECT_EQ(res, X::Abort());
                    EXPECT_TRUE(cap.Has(E::VFE_00144));
                    EXPECT_EQ(seen.n, 0);
                    continue;
                }
                EXPECT_EQ(res, X::Continue());
                EXPECT_EQ(seen.n, 1);
                EXPECT_EQ(seen.msg, 7);
                EXPECT_EQ(seen.cb, c.want);
                EXPECT_EQ(x->lastResult(), X::Continue());
                EXPECT_EQ(b.r->_GetTaskXPhase(), ETaskXPhaseID::eFwHandling);
            }
        }
    }
}

// The message calls of one batch answer as calls one by one and leave the
// executor as those would; a clean-up amid the batch refuses the calls after
// it, without calling the callback.
TEST(RunEngine, MessageBatchCallsAnswerAsSingleCalls) {
    const std::vector<X> answers = {X::Continue(), X::Stop(), X::Cancel()};
    struct Case {
        const char* name;
        int cleanUpBefore;  // the call the executor is cleaned up before; 3: none
        std::vector<std::optional<X>> want;
        std::optional<X> wantLast;
    };
    // After a clean-up the executor forgets its earlier answer as well: in the second row the
    // first call gave Continue, yet lastResult is nullopt at the end.
    const std::vector<Case> cases = {
        {"whole batch", 3, {X::Continue(), X::Stop(), X::Cancel()}, X::Cancel()},
        {"cleaned up after the first call", 1, {X::Continue(), std::nullopt, std::nullopt}, std::nullopt},
        {"cleaned up before any call", 0, {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> seen;
        const auto take = [&](const std::any& m_, const std::shared_ptr<FwInvocable>&) -> std::any {
            if (const auto* v = std::any_cast<int>(&m_)) seen.push_back(*v);
            // The message is recorded before the answer is picked, so the first call finds one
            // entry and takes answers[0]. This needs an int in every message, as the loop below
            // sends them; with seen still empty the index would wrap around.
            return answers[seen.size() - 1];
        };
        Bound b({{T::eRFTRunExecutable, Returns(X::Continue())}, {T::eRFTProcessExternalMsg, RblMsgCall{take}}},
                {.rblType_ = ERblType::eFwRbl});
        auto x = b.X_(T::eRFTProcessExternalMsg);
        ASSERT_NE(x, nullptr);
        std::vector<std::optional<X>> got;
        {
            RunnableApiExecutor::MsgBatch xb(*x);
            for (int i = 0; i < 3; ++i) {
                if (i == c.cleanUpBefore) x->CleanUp();
                std::any p1(i), p2;
                got.push_back(xb.Execute(p1, p2));
            }
        }
        EXPECT_EQ(got, c.want);
        // The callback must have seen just the messages sent ahead of the clean-up: {0, 1, 2} for
        // 3, {0} for 1 and nothing for 0.
        std::vector<int> wantSeen;
        for (int i = 0; i < c.cleanUpBefore; ++i) wantSeen.push_back(i);
        EXPECT_EQ(seen, wantSeen);
        EXPECT_EQ(x->lastResult(), c.wantLast);
        EXPECT_FALSE(x->hasParam1());
        if (c.cleanUpBefore > 0) {
            EXPECT_EQ(b.r->_GetTaskXPhase(), ETaskXPhaseID::eFwHandling);
        }
    }
}

// A task exception of the front end that is none of the framework's own.
struct AppTaskXcp : tavrinrte::api::ITaskException {
    const char* what() const noexcept override { return "app"; }
    bool isDieException() const override { return false; }
    std::optional<std::int64_t> uniqueID() const override { return std::nullopt; }
    std::optional<std::string> message() const override { return "app"; }
    std::optional<std::int64_t> errorCode() const override { return std::nullopt; }
    std::optional<std::string> callstack() const override { return std::nullopt; }
    std::optional<std::string> traceback() const override { return std::nullopt; }
    std::string ToString() const override { return "app"; }
};

// Whatever a callback throws in these rows, _Execute must not let it escape: the exception goes
// once to the runnable's handler, whose answer becomes the result. The handler gets a framework
// exception as it was thrown and the others wrapped in one, so it finds tavXcp set either way.
TEST(RunEngine, CallbackExceptionsReachTheHandOffInTheirForm) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        bool bWrapped;
    };
    const std::vector<Case> cases = {
        {"standard exception", [] { throw std::out_of_range("idx"); }, true},
        {"framework exception", [] { throw TavException(ETavXcpType::eInternalErrorException, "fw"); }, false},
        {"task exception of the front end", [] { throw AppTaskXcp(); }, true},
        {"exit request", [] { throw SystemExit("bye"); }, true},
        {"interrupt", [] { throw KeyboardInterrupt(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b({{T::eRFTRunExecutable, [&c](std::vector<std::any>&) -> std::any {
                      c.raise();
                      return true;
                  }}});
        bool bByXtor = false;
        b.r->onXcp = [&](const AnyXcp&, bool by_) {
            bByXtor = by_;
            return X::Cancel();
        };
        auto x = b.X_(T::eRFTRunExecutable);
        EXPECT_EQ(x->_Execute(), X::Cancel());
        ASSERT_EQ(b.r->xcps.size(), 1u);
        const auto& got = b.r->xcps[0];
        ASSERT_NE(got.tavXcp(), nullptr);
        // A TavBaseException here is the wrapper. The TavException thrown in the second row isn't
        // of that type, so the cast gives null for it and shows that it was handed on unwrapped.
        EXPECT_EQ(dynamic_cast<TavBaseException*>(got.tavXcp().get()) != nullptr, c.bWrapped);
        EXPECT_TRUE(bByXtor);
        // The callback's phase stays, the guide records nothing.
        EXPECT_EQ(b.t->taskXPhase(), ETaskXPhaseID::eRblRun);
        EXPECT_EQ(b.r->_apiGuide()->_xcmdReturn(), std::nullopt);
    }
}

}  // namespace
}  // namespace trte
