/*
 * Builds API guides from callback sets chosen by bit mask and checks that mask, getters,
 * predicates and text agree with what went in. SlotsOf fills a runnable guide with numbered
 * markers, and GettersOf and PredicatesOf read it back in the same order, so one index stands for
 * one callback. GuideChain links a fake thread, connection, agent and task object for the
 * application-task guide, which takes its callbacks from the end of that chain. Setters, stored
 * execution commands and clean-up are tested on both kinds, and a ReportCapture opened beforehand
 * collects the error codes.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools_apiguide.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <future>
#include <limits>
#include <tuple>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/rbltestsupport.hpp"
#include "support/testsupport.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifcoretask.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Runnable API guide
// ---------------------------------------------------------------------------

// A slot whose callable answers its own number.
RblApiFunc Marker(int n_) {
    // The number is captured by value, so the callable stays valid after Marker returns. It must
    // go into the std::any as an int, because Call unpacks exactly that type.
    return [n_](std::vector<std::any>&) -> std::any { return n_; };
}

// Runs a slot with an empty argument list, which is enough for a Marker. A slot that answers
// another type than int makes std::any_cast throw, which fails the test.
int Call(const RblApiFunc& f_) {
    std::vector<std::any> args;
    return std::any_cast<int>(f_(args));
}

// Slots filled for the bits of mask_ (bit n: the slot of ERblApiID value n).
RblApiCallbacks SlotsOf(std::uint32_t mask_) {
    RblApiCallbacks cbs;
    // The order is a contract: position i must be the slot of the ERblApiID with value i, and
    // GettersOf and PredicatesOf must list the callbacks in the same order. Swapping two entries
    // in just one of the three lists makes the index checks compare different callbacks.
    RblApiFunc* slots[] = {&cbs.runExecutable,     &cbs.setUpRunnable,     &cbs.tearDownRunnable,
                           &cbs.procInternalMsg,   &cbs.procExternalMsg,   &cbs.procInternalQueue,
                           &cbs.procExternalQueue, &cbs.onTimeoutExpired,  &cbs.onRunProgressNotification,
                           &cbs.prepareCeasing,    &cbs.runCeaseIteration, &cbs.procFwcErrorHandlerCallback};
    // Mask 0x11, for example, fills positions 0 and 4, runExecutable and procExternalMsg, with
    // callables that answer 0 and 4. Bits from 12 upwards are ignored.
    for (int i = 0; i < 12; ++i)
        if (mask_ & (1u << i)) *slots[i] = Marker(i);
    return cbs;
}

// Entry i is the getter's answer for bit i, so calling a filled entry must give back i. A getter
// wired to the wrong slot shows up as a wrong number, not just as a filled or empty entry.
std::vector<RblApiFunc> GettersOf(const ARblApiGuide& g_) {
    return {g_.runExecutable(),     g_.setUpRunnable(),     g_.tearDownRunnable(),
            g_.procInternalMsg(),   g_.procExternalMsg(),   g_.procInternalQueue(),
            g_.procExternalQueue(), g_.onTimeoutExpired(),  g_.onRunProgressNotification(),
            g_.prepareCeasing(),    g_.runCeaseIteration(), g_.procFwcErrorHandlerCallback()};
}

std::vector<bool> PredicatesOf(const ARblApiGuide& g_) {
    return {g_._isProvidingRunExecutable(),
            g_._isProvidingSetUpRunnable(),
            g_._isProvidingTearDownRunnable(),
            g_._isProvidingProcessInternalMsg(),
            g_._isProvidingProcessExternalMsg(),
            g_._isProvidingProcessInternalQueue(),
            g_._isProvidingProcessExternalQueue(),
            g_._isProvidingOnTimeoutExpired(),
            g_._isProvidingOnRunProgressNotification(),
            g_._isProvidingPrepareCeasing(),
            g_._isProvidingRunCeaseIteration(),
            g_._isProvidingProcFwcErrorHandlerCallback()};
}

using FakeRunnable = testsupport::PlainRunnableView;

// Called with a list, a message callable takes its first entry as the
// message and its second as the callback; a missing entry or one of another
// type counts as none.
TEST(ARblApiGuideTest, MessageCallableReadsItsArgumentList) {
    // Held by shared pointer, so the comparison of got with c.cb at the end checks that the very
    // same object arrived, not an equal one.
    const auto cb = std::make_shared<FwInvocable>(std::function<void(int)>([](int) {}));
    struct Case {
        const char* name;
        std::vector<std::any> args;
        std::optional<int> msg;
        std::shared_ptr<FwInvocable> cb;
    };
    const std::vector<Case> cases = {
        {"empty list", {}, std::nullopt, nullptr},
        {"message only", {std::any(3)}, 3, nullptr},
        {"callback entry of another type", {std::any(3), std::any(4)}, 3, nullptr},
        {"empty callback entry", {std::any(3), std::any()}, 3, nullptr},
        {"message and callback", {std::any(3), std::any(cb)}, 3, cb},
        {"empty message and callback", {std::any(), std::any(cb)}, std::nullopt, cb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<int> msg;
        std::shared_ptr<FwInvocable> got;
        // Starts as true so that the cases without a message pass only if the callable really ran
        // and wrote false.
        bool bHasMsg = true;
        const RblMsgCall call{[&](const std::any& m_, const std::shared_ptr<FwInvocable>& cb_) -> std::any {
            bHasMsg = m_.has_value();
            // The pointer form of std::any_cast yields null for an empty or differently typed
            // value instead of throwing, so msg then stays unset.
            if (const auto* v = std::any_cast<int>(&m_)) msg = *v;
            got = cb_;
            return 9;
        }};
        // The case table is const, so the call gets its own copy of the list.
        auto args = c.args;
        const std::any ret = call(args);
        EXPECT_EQ(std::any_cast<int>(ret), 9);
        EXPECT_EQ(msg, c.msg);
        // Checked apart from msg, because msg alone could not tell an empty message from one that
        // arrived with a type other than int.
        EXPECT_EQ(bHasMsg, c.msg.has_value());
        EXPECT_EQ(got, c.cb);
    }
}

// The resulting mask is the provided bits less the excluded ones. With 0xFFF provided and the four
// message and queue bits excluded (0x8, 0x10, 0x20 and 0x40, together 0x78), 0xF87 remains.
TEST(ARblApiGuideTest, ProvidedAndExcludedCallbacks) {
    using T = ERblApiFuncTag;
    struct Case {
        const char* name;
        std::uint32_t provided;
        std::optional<T> excl;
        std::uint32_t mask;
        // Both texts may be null, which skips the text check for that case. The compact text
        // leaves the exclusion out; the full text adds it when an exclusion was given, even an
        // empty one.
        const char* compact;
        const char* full;
    };
    const Case cases[] = {
        {"nothing", 0, std::nullopt, 0, "ARblApiGuide (API mask):\nAPI mask: 0x0",
         "ARblApiGuide (API mask):\nAPI mask: 0x0"},
        {"run and set-up", 0x3, std::nullopt, 0x3,
         "ARblApiGuide (API mask):\nAPI mask: 0x3\n\t_RunExecutable\n\t_SetUpExecutable",
         "ARblApiGuide (API mask):\nAPI mask: 0x3\n\t_RunExecutable\n\t_SetUpExecutable"},
        {"external message excluded", 0x11, T::eRFTProcessExternalMsg, 0x1,
         "ARblApiGuide (API mask):\nAPI mask: 0x1\n\t_RunExecutable",
         "ARblApiGuide (API mask):\nAPI mask: 0x1\n\t_RunExecutable\n\tExcluded API mask: 0x10\n\t_ProcessExternalMsg"},
        {"empty exclusion", 0x801, T::eNone, 0x801,
         "ARblApiGuide (API mask):\nAPI mask: 0x801\n\t_RunExecutable\n\t_ProcFwcErrorHandlerCallback",
         "ARblApiGuide (API mask):\nAPI mask: 0x801\n\t_RunExecutable\n\t_ProcFwcErrorHandlerCallback\n\tExcluded API "
         "mask: 0x0"},
        {"all, messaging excluded", 0xFFF,
         T::eRFTProcessInternalMsg | T::eRFTProcessExternalMsg | T::eRFTProcessInternalQueue |
             T::eRFTProcessExternalQueue,
         0xF87, nullptr, nullptr},
    };
    FakeRunnable rbl;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlogapi::ReportCapture cap;
        ARblApiGuide g(&rbl, SlotsOf(c.provided), c.excl);
        EXPECT_TRUE(cap.Records().empty());
        EXPECT_EQ(g.apiMask(), static_cast<T>(c.mask));
        // No exclusion and an exclusion of eNone give the same mask but are kept apart: the first
        // stays std::nullopt, while the second is stored and prints as "Excluded API mask: 0x0" in
        // the full text.
        EXPECT_EQ(g.exclApiMask(), c.excl);
        EXPECT_EQ(g._runnable(), &rbl);
        const auto getters = GettersOf(g);
        const auto preds = PredicatesOf(g);
        for (int i = 0; i < 12; ++i) {
            SCOPED_TRACE(i);
            // Bit i of the expected mask decides all checks below. In the 0x11 case with bit 4
            // excluded, index 4 must have an empty getter and a false predicate although its slot
            // was handed in filled.
            const bool on = (c.mask >> i) & 1u;
            EXPECT_EQ(static_cast<bool>(getters[i]), on);
            EXPECT_EQ(preds[i], on);
            EXPECT_EQ(g._IsProvidingApiFunction(static_cast<T>(1u << i)), on);
            if (on) {
                EXPECT_EQ(Call(getters[i]), i);
            }
        }
        // Asking for eNone answers false whatever the mask holds, so an empty request does not
        // count as fulfilled.
        EXPECT_FALSE(g._IsProvidingApiFunction(T::eNone));
        // These two callbacks have no bit in the mask and SlotsOf does not fill them, so they are
        // empty even in the 0xFFF case.
        EXPECT_FALSE(g.getRunLoopCycleTimeout());
        EXPECT_FALSE(g.procFwcTENotification());
        if (c.compact) {
            EXPECT_EQ(g.ToString(), c.compact);
            EXPECT_EQ(g._ToString(false), c.full);
        }
        g.CleanUp();
    }
}

TEST(ARblApiGuideTest, BadExclusionSettersCommandsAndCleanUp) {
    FakeRunnable rbl;
    {
        vlogapi::ReportCapture cap;
        // 64 is the number of eRFTProcessExternalQueue, yet as a plain integer it is refused: the
        // exclusion is matched by type, not by value. The guide then drops everything it was
        // given, including the runnable and the twelve filled slots.
        ARblApiGuide bad(&rbl, SlotsOf(0xFFF), 64);
        EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::VFE_00148}));
        EXPECT_EQ(bad.apiMask(), std::nullopt);
        EXPECT_EQ(bad._runnable(), nullptr);
        for (const auto& f : GettersOf(bad)) EXPECT_FALSE(f);
        for (bool p : PredicatesOf(bad)) EXPECT_FALSE(p);
        // A guide without content has two answers: _ToString gives std::nullopt, while ToString
        // turns that state into an empty string.
        EXPECT_EQ(bad._ToString(true), std::nullopt);
        EXPECT_EQ(bad.ToString(), "");
        // A fresh capture is needed for the second guide, since the first one already holds a code
        // and the comparison covers the whole list.
        vlogapi::ReportCapture cap2;
        ARblApiGuide foreign(&rbl, SlotsOf(1), ETaskRightFlag::eCoreTask);
        EXPECT_EQ(testsupport::Codes(cap2), (std::vector{EFwErrorCode::VFE_00148}));
        EXPECT_EQ(foreign.apiMask(), std::nullopt);
    }

    ARblApiGuide g(&rbl, SlotsOf(0x1));
    EXPECT_EQ(g.exclApiMask(), std::nullopt);
    g.getRunLoopCycleTimeout(Marker(40));
    g.procFwcTENotification(Marker(41));
    g.tearDownRunnable(Marker(42));  // setters leave the mask alone
    EXPECT_EQ(Call(g.getRunLoopCycleTimeout()), 40);
    EXPECT_EQ(Call(g.procFwcTENotification()), 41);
    EXPECT_EQ(Call(g.tearDownRunnable()), 42);
    // The mask still shows only what the constructor received. After a setter, getter and
    // predicate can therefore disagree: tearDownRunnable can be called and answers 42, yet its
    // predicate stays false.
    EXPECT_EQ(g.apiMask(), ERblApiFuncTag::eRFTRunExecutable);
    EXPECT_FALSE(g._isProvidingTearDownRunnable());
    {
        vlogapi::ReportCapture cap;
        // eXFTRunXTask has the value 1, the same bit as the provided eRFTRunExecutable, so a
        // comparison by number would answer true. The foreign type is reported instead, and the
        // answer is false.
        EXPECT_FALSE(g._IsProvidingApiFunction(EUTaskApiFuncTag::eXFTRunXTask));
        EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::FE_00424}));
    }

    using X = EExecutionCmdID;
    EXPECT_EQ(g._xcmdReturn(), std::nullopt);
    struct Cmd {
        const char* name;
        std::function<std::optional<X>()> set;
        std::optional<X> res;
    };
    // The cases share one guide and run in order, each replacing the command left by the one
    // before. The last case follows a stored Continue, so its std::nullopt shows that an
    // unconverted none clears the command; a converted none becomes Abort.
    const std::vector<Cmd> cmds = {
        {"true", [&] { return g._SetGetReturnedExecCmd(true); }, X::Continue()},
        {"false", [&] { return g._SetGetReturnedExecCmd(false); }, X::Stop()},
        {"none", [&] { return g._SetGetReturnedExecCmd(std::nullopt); }, X::Abort()},
        {"any int enum", [&] { return g._SetGetReturnedExecCmd(std::any(tavrinrte::api::EExecutionCmdID::CANCEL)); },
         X::Cancel()},
        {"a command, unconverted", [&] { return g._SetGetReturnedExecCmd(X::Continue(), false); }, X::Continue()},
        {"none, unconverted", [&] { return g._SetGetReturnedExecCmd(std::nullopt, false); }, std::nullopt},
    };
    for (const auto& c : cmds) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set(), c.res);
        EXPECT_EQ(g._xcmdReturn(), c.res);
    }

    // The table above ends with no command stored, so one is set here to give the clean-up
    // something to clear.
    g._SetGetReturnedExecCmd(true);
    g.CleanUp();
    EXPECT_EQ(g.apiMask(), std::nullopt);
    EXPECT_EQ(g.exclApiMask(), std::nullopt);
    EXPECT_EQ(g._xcmdReturn(), std::nullopt);
    // Clean-up also empties callbacks that came in through a setter and have no bit in the mask.
    EXPECT_FALSE(g.getRunLoopCycleTimeout());
    EXPECT_FALSE(g._isProvidingRunExecutable());
    EXPECT_EQ(g._ToString(false), std::nullopt);
    EXPECT_EQ(g.ToString(), "");
    g.CleanUp();  // a second clean-up does nothing
}

// One thread stores commands while another reads them and a predicate. The time limit turns a
// deadlock between the two into a failure instead of a hanging test run.
TEST(ARblApiGuideTest, ReturnedCommandReadFromAnotherThread) {
    testsupport::RunWithTimeLimit(20s, [] {
        FakeRunnable rbl;
        ARblApiGuide g(&rbl, SlotsOf(0x1));
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            while (!stop.load()) {
                // Read once into a local copy, so that the test for a value and the checks on it
                // see the same command. Before the writer's first store there is none, which is
                // why an empty answer is accepted.
                const auto x = g._xcmdReturn();
                if (x) {
                    // The writer stores nothing but true and false, which become Continue and
                    // Stop. Any other command here would mean a half-written value was read.
                    EXPECT_TRUE(x->isContinue() || x->isStop());
                }
                (void)g._isProvidingRunExecutable();
            }
        });
        for (int i = 0; i < 2000; ++i) (void)g._SetGetReturnedExecCmd(i % 2 == 0);
        // Must come before the join, since the reader leaves its loop only on this flag. The
        // clean-up waits until after the join, so the reader does not see the guide being emptied.
        stop = true;
        reader.join();
        g.CleanUp();
    });
}

// ---------------------------------------------------------------------------
// Application-task API guide
// ---------------------------------------------------------------------------

using XCmd = tavrinrte::api::EExecutionCmdID;

// The chain from a framework task to the application's task object.
struct FakeXTask : IXTask {
    // Handed out by value, so a caller gets a copy of the slots as they are at that moment. They
    // have to be filled before a guide is built on the chain.
    UTaskPhaseCallbacks cbs;
    UTaskPhaseCallbacks _UTaskPhaseCallbacks() const override { return cbs; }
};
struct FakeAgent : IUTAgent {
    std::shared_ptr<IXTask> xt;
    std::shared_ptr<IXTask> _xtInst() const override { return xt; }
};
struct FakeConn : IUTaskConn {
    std::shared_ptr<IUTAgent> agent;
    std::shared_ptr<IUTAgent> _utAgent() const override { return agent; }
};
struct FakeFwThread : ICoreTask {
    std::shared_ptr<IUTaskConn> conn;
    std::shared_ptr<IUTaskConn> _utConn() const override { return conn; }
};

// Owns the whole path thrd, conn, agent, xt. Guides get a plain pointer to thrd, so the chain has
// to outlive the guide; the tests declare it first for that reason.
struct GuideChain {
    std::shared_ptr<FakeXTask> xt = std::make_shared<FakeXTask>();
    std::shared_ptr<FakeAgent> agent = std::make_shared<FakeAgent>();
    std::shared_ptr<FakeConn> conn = std::make_shared<FakeConn>();
    FakeFwThread thrd;

    // Bit 0: run (answers CONTINUE), bit 1: set-up (STOP), bit 2: tear-down (CANCEL).
    explicit GuideChain(unsigned provided_) {
        // The three callables answer different commands, so a mix-up between slots is visible. A
        // value of 0x5 fills run and tear-down and leaves set-up empty.
        if (provided_ & 1u) xt->cbs.runXTask = [](const Value&, const Value&) { return XCmd::CONTINUE; };
        if (provided_ & 2u) xt->cbs.setUpXTask = [](const Value&, const Value&) { return XCmd::STOP; };
        if (provided_ & 4u) xt->cbs.tearDownXTask = [] { return XCmd::CANCEL; };
        agent->xt = xt;
        conn->agent = agent;
        thrd.conn = conn;
    }
};

TEST(UTaskApiGuideTest, ProvidedExcludedAndMissingCallbacks) {
    using T = EUTaskApiFuncTag;
    struct Case {
        const char* name;
        unsigned provided;
        std::optional<T> excl;
        std::optional<unsigned> mask;  // none: the guide fails
        const char* compact;
        const char* full;
    };
    // A run callback is mandatory once the exclusion is applied. Excluding run and tear-down from
    // 0x7 leaves 0x2, so that guide fails just like the one that was given set-up and tear-down
    // but no run.
    const Case cases[] = {
        {"all three", 0x7, std::nullopt, 0x7,
         "UTaskApiGuide (API mask):\nAPI mask: 0x7\n\tRunXTask\n\tSetUpXTask\n\tTearDownXTask",
         "UTaskApiGuide (API mask):\nAPI mask: 0x7\n\tRunXTask\n\tSetUpXTask\n\tTearDownXTask"},
        {"run only", 0x1, std::nullopt, 0x1, "UTaskApiGuide (API mask):\nAPI mask: 0x1\n\tRunXTask",
         "UTaskApiGuide (API mask):\nAPI mask: 0x1\n\tRunXTask"},
        {"set-up excluded", 0x7, T::eXFTSetUpXTask, 0x5,
         "UTaskApiGuide (API mask):\nAPI mask: 0x5\n\tRunXTask\n\tTearDownXTask",
         "UTaskApiGuide (API mask):\nAPI mask: 0x5\n\tRunXTask\n\tTearDownXTask\n\tExcluded API mask: "
         "0x2\n\tSetUpXTask"},
        {"empty exclusion", 0x1, T::eNone, 0x1, "UTaskApiGuide (API mask):\nAPI mask: 0x1\n\tRunXTask",
         "UTaskApiGuide (API mask):\nAPI mask: 0x1\n\tRunXTask\n\tExcluded API mask: 0x0"},
        {"no run callback", 0x6, std::nullopt, std::nullopt, nullptr, nullptr},
        {"run callback excluded", 0x7, T::eXFTRunXTask | T::eXFTTearDownXTask, std::nullopt, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuideChain chain(c.provided);
        vlogapi::ReportCapture cap;
        UTaskApiGuide g(&chain.thrd, c.excl);
        if (!c.mask) {
            // This code stands for a complete chain without a usable run callback; a broken chain
            // is reported with VFE_00245 instead.
            EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::VFE_00249}));
            EXPECT_EQ(g.apiMask(), std::nullopt);
            EXPECT_EQ(g.exclApiMask(), std::nullopt);
            EXPECT_EQ(g._fwThread(), nullptr);
            EXPECT_FALSE(g.runXTask());
            EXPECT_FALSE(g.setUpXTask());
            EXPECT_FALSE(g.tearDownXTask());
            EXPECT_FALSE(g.isProvidingSetUpXTask());
            EXPECT_FALSE(g._IsProvidingApiFunction(T::eXFTRunXTask));
            EXPECT_EQ(g._ToString(false), std::nullopt);
            EXPECT_EQ(g.ToString(), "");
            continue;
        }
        EXPECT_TRUE(cap.Records().empty());
        EXPECT_EQ(g.apiMask(), static_cast<T>(*c.mask));
        EXPECT_EQ(g.exclApiMask(), c.excl);
        EXPECT_EQ(g._fwThread(), &chain.thrd);
        // An assertion rather than an expectation, because the next line calls the callback and
        // must not be reached with an empty one.
        ASSERT_TRUE(g.runXTask());
        EXPECT_EQ(g.runXTask()(Value::array(), Value::object()), XCmd::CONTINUE);
        EXPECT_EQ(static_cast<bool>(g.setUpXTask()), (*c.mask & 2u) != 0);
        EXPECT_EQ(static_cast<bool>(g.tearDownXTask()), (*c.mask & 4u) != 0);
        if (g.setUpXTask()) {
            EXPECT_EQ(g.setUpXTask()(Value::array(), Value::object()), XCmd::STOP);
        }
        if (g.tearDownXTask()) {
            EXPECT_EQ(g.tearDownXTask()(), XCmd::CANCEL);
        }
        EXPECT_EQ(g.isProvidingSetUpXTask(), (*c.mask & 2u) != 0);
        EXPECT_EQ(g.isProvidingTearDownXTask(), (*c.mask & 4u) != 0);
        EXPECT_TRUE(g._IsProvidingApiFunction(T::eXFTRunXTask));
        EXPECT_FALSE(g._IsProvidingApiFunction(T::eNone));
        EXPECT_EQ(g.ToString(), c.compact);
        EXPECT_EQ(g._ToString(true), c.compact);
        EXPECT_EQ(g._ToString(false), c.full);
        g.CleanUp();
    }
}

// Cuts the chain at each link in turn. Wherever the cut is, the guide must report the same code
// and end up as empty as if it had been given no thread.
TEST(UTaskApiGuideTest, BrokenChainFailsLikeANullThread) {
    struct Case {
        const char* name;
        std::function<void(GuideChain&)> brk;
        bool bNullThread;
    };
    // The first case leaves the chain whole, because there the null pointer is passed to the guide
    // itself.
    const Case cases[] = {
        {"no thread", [](GuideChain&) {}, true},
        {"no connection", [](GuideChain& c) { c.thrd.conn = nullptr; }, false},
        {"no agent", [](GuideChain& c) { c.conn->agent = nullptr; }, false},
        {"no task object", [](GuideChain& c) { c.agent->xt = nullptr; }, false},
    };
    for (const auto& c : cases) {
        // Excluding the run callback would by itself make the guide fail with VFE_00249. Expecting
        // VFE_00245 alone shows that the broken chain is reported first and ends the set-up.
        for (std::optional<EUTaskApiFuncTag> excl :
             {std::optional<EUTaskApiFuncTag>(), std::optional(EUTaskApiFuncTag::eXFTRunXTask)}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(excl.has_value());
            GuideChain chain(0x7);
            // Has to happen before the guide is built, since the constructor is what walks the
            // chain.
            c.brk(chain);
            vlogapi::ReportCapture cap;
            UTaskApiGuide g(c.bNullThread ? nullptr : &chain.thrd, excl);
            EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::VFE_00245}));
            EXPECT_TRUE(g.isCleanedUp());
            EXPECT_EQ(g.apiMask(), std::nullopt);
            EXPECT_EQ(g.exclApiMask(), std::nullopt);
            EXPECT_EQ(g._fwThread(), nullptr);
            EXPECT_FALSE(g.runXTask());
        }
    }
}

TEST(UTaskApiGuideTest, SettersCommandsAndCleanUp) {
    GuideChain chain(0x1);
    UTaskApiGuide g(&chain.thrd, std::nullopt);
    g.tearDownXTask([] { return XCmd::ABORT; });  // setters leave the mask alone
    EXPECT_EQ(g.tearDownXTask()(), XCmd::ABORT);
    EXPECT_EQ(g.apiMask(), EUTaskApiFuncTag::eXFTRunXTask);
    EXPECT_FALSE(g.isProvidingTearDownXTask());
    // A setter also replaces a callback that came from the chain: the run callback answered
    // CONTINUE there and must answer STOP from now on.
    g.runXTask([](const Value&, const Value&) { return XCmd::STOP; });
    EXPECT_EQ(g.runXTask()(Value::array(), Value::object()), XCmd::STOP);
    {
        vlogapi::ReportCapture cap;
        // Both run tags have the value 1, so this again shows that a tag is judged by its
        // enumeration and not by its number.
        EXPECT_FALSE(g._IsProvidingApiFunction(ERblApiFuncTag::eRFTRunExecutable));
        EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::FE_00424}));
    }

    using X = EExecutionCmdID;
    EXPECT_EQ(g._xcmdReturn(), std::nullopt);
    struct Cmd {
        const char* name;
        std::function<std::optional<X>()> set;
        std::optional<X> res;
    };
    // The command is converted unless the second argument is false. XCmd::CANCEL, the type that
    // the task callbacks return, becomes the framework's own X::Cancel(), whereas std::nullopt
    // becomes Abort or, unconverted, stays empty.
    const std::vector<Cmd> cmds = {
        {"true", [&] { return g._SetGetReturnedExecCmd(true); }, X::Continue()},
        {"false", [&] { return g._SetGetReturnedExecCmd(false); }, X::Stop()},
        {"none", [&] { return g._SetGetReturnedExecCmd(std::nullopt); }, X::Abort()},
        {"plain integer", [&] { return g._SetGetReturnedExecCmd(2); }, X::Abort()},
        {"callback answer", [&] { return g._SetGetReturnedExecCmd(XCmd::CANCEL); }, X::Cancel()},
        {"a command, unconverted", [&] { return g._SetGetReturnedExecCmd(X::Continue(), false); }, X::Continue()},
        {"none, unconverted", [&] { return g._SetGetReturnedExecCmd(std::nullopt, false); }, std::nullopt},
    };
    for (const auto& c : cmds) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set(), c.res);
        EXPECT_EQ(g._xcmdReturn(), c.res);
    }

    g._SetGetReturnedExecCmd(true);
    g.CleanUp();
    EXPECT_EQ(g.apiMask(), std::nullopt);
    EXPECT_EQ(g._fwThread(), nullptr);
    EXPECT_EQ(g._xcmdReturn(), std::nullopt);
    // The run callback set by hand and the tear-down callback without a mask bit are both gone
    // after clean-up.
    EXPECT_FALSE(g.runXTask());
    EXPECT_FALSE(g.tearDownXTask());
    EXPECT_EQ(g._ToString(true), std::nullopt);
    EXPECT_EQ(g.ToString(), "");
    g.CleanUp();
}

}  // namespace
}  // namespace trte
