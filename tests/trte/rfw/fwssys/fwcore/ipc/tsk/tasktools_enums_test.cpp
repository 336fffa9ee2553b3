/*
 * Pins down the task enumerations: their numeric values, the predicates that sort them into
 * groups, the conversions between them and the functions that test and extend flag masks. Most
 * tests are tables in which ValuesOf fixes the list of values and Flags turns a row of predicate
 * answers into a string such as "x..", read against the column comment above the table. Mask
 * functions are also called with flags of a foreign enumeration; a ReportCapture collects the
 * codes they report, in the order of the calls.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools_enums.hpp"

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
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {
namespace {

using namespace std::chrono_literals;
using tavrinrte::api::CompoundTUID;

// One character per predicate: 'x' true, '.' false.
std::string Flags(std::initializer_list<bool> bs_) {
    // Position k of the result belongs to argument k, so {true, false, true} gives "x.x". The
    // arguments must follow the column comment of the table, otherwise a correct predicate is
    // compared with its neighbour's column.
    std::string s;
    for (bool b : bs_) s += b ? 'x' : '.';
    return s;
}

// Keeps the order in which fwenum::Values lists the enumerators, which need not be numeric order.
// Expected lists therefore fix both membership and order, and a new enumerator has to be entered
// in them.
template <class E>
std::vector<std::int64_t> ValuesOf() {
    std::vector<std::int64_t> v;
    for (auto e : fwenum::Values<E>()) v.push_back(fwenum::ToInt(e));
    return v;
}

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

TEST(TaskEnums, TaskType) {
    EXPECT_EQ(ValuesOf<ETaskType>(), (std::vector<std::int64_t>{111, 211, 212, 213, 214, 311, 312, 313, 314}));
    EXPECT_EQ(fwenum::FromValue<ETaskType>(212), ETaskType::eFwRootThread);
    // CFwThread FwThread CoreTask FwRoot FwRootThread FwRootTask XTaskThread MainXTaskThread XTaskTask MainXTaskTask
    struct Case {
        ETaskType t;
        const char* flags;
    };
    // General predicates include the special kinds: eFwRootThread is also a framework thread and a
    // framework root, and eMainXTaskThread is also an XTask thread. eCFwThread is the exception,
    // as isFwThread is false for it.
    const Case cases[] = {
        {ETaskType::eCFwThread, "x........."},       {ETaskType::eFwThread, ".x........"},
        {ETaskType::eFwRootThread, ".x.xx....."},    {ETaskType::eXTaskThread, ".x....x..."},
        {ETaskType::eMainXTaskThread, ".x....xx.."}, {ETaskType::eCoreTask, "..x......."},
        {ETaskType::eFwRootTask, "..xx.x...."},      {ETaskType::eXTaskTask, "..x.....x."},
        {ETaskType::eMainXTaskTask, "..x.....xx"},
    };
    for (const auto& c : cases) {
        // Name returns an optional that is dereferenced unchecked, so this line also relies on
        // each listed enumerator having a name.
        SCOPED_TRACE(std::string(*fwenum::Name(c.t)));
        EXPECT_EQ(Flags({isCFwThread(c.t), isFwThread(c.t), isCoreTask(c.t), isFwRoot(c.t), isFwRootThread(c.t),
                         isFwRootTask(c.t), isXTaskThread(c.t), isMainXTaskThread(c.t), isXTaskTask(c.t),
                         isMainXTaskTask(c.t)}),
                  c.flags);
    }
}

TEST(TaskEnums, TaskResFlag) {
    // Open for the whole test: the valid calls must leave it empty, and the two refused calls at
    // the end must then be its only entries.
    vlogapi::ReportCapture cap;
    EXPECT_EQ(GetRessourcesMask(), ETaskResFlag::eNone);
    EXPECT_EQ(GetRessourcesMask(true), ETaskResFlag::eTimer);
    EXPECT_TRUE(IsResourceFlagSet(ETaskResFlag::eTimer, ETaskResFlag::eTimer));
    EXPECT_TRUE(IsResourceFlagSet(ETaskResFlag::eTimer, std::vector{ETaskResFlag::eTimer}));
    EXPECT_FALSE(IsResourceFlagSet(ETaskResFlag::eNone, ETaskResFlag::eTimer));
    // Asking for eNone as a single flag answers false even though no bit is missing, whereas an
    // empty list of flags in the next call is fulfilled by any mask, here even by eNone.
    EXPECT_FALSE(IsResourceFlagSet(ETaskResFlag::eTimer, ETaskResFlag::eNone));
    EXPECT_TRUE(IsResourceFlagSet(ETaskResFlag::eNone, std::vector<ETaskResFlag>{}));
    EXPECT_EQ(AddResourceFlag(ETaskResFlag::eNone, ETaskResFlag::eTimer), ETaskResFlag::eTimer);
    EXPECT_EQ(AddResourceFlag(ETaskResFlag::eTimer, ETaskResFlag::eTimer), ETaskResFlag::eTimer);
    EXPECT_TRUE(cap.Records().empty());

    // A flag of another enumeration is refused and reported.
    EXPECT_FALSE(IsResourceFlagSet(ETaskResFlag::eTimer, ETaskRightFlag::eXTaskTask));
    // The two functions refuse differently: the query above answers false, while the addition has
    // no mask to return and gives std::nullopt. The codes differ as well, FE_00424 for the query
    // and FE_00425 for the addition.
    EXPECT_EQ(AddResourceFlag(ETaskResFlag::eTimer, ETaskRightFlag::eXTaskTask), std::nullopt);
    EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::FE_00424, EFwErrorCode::FE_00425}));
}

TEST(TaskEnums, ServiceIDsAndRunnableTypes) {
    EXPECT_EQ(ValuesOf<EFwsID>(), (std::vector<std::int64_t>{3750, 3751, 3752, 3753, 3754}));
    // The framework services keep their EFwsID numbers here but are listed in another order, with
    // 3751 after 3753. Sorting this expected list would break the comparison.
    EXPECT_EQ(ValuesOf<ERblType>(),
              (std::vector<std::int64_t>{2750, 2751, 2752, 2753, 2754, 3750, 3752, 3753, 3751, 3754}));
    EXPECT_EQ(fwenum::FromValue<EFwsID>(3751), EFwsID::eSvcLogRD);
    EXPECT_EQ(fwenum::FromValue<ERblType>(3751), ERblType::eFwLogRDRbl);

    // SvcMain SvcDisp FwsPMgr SvcLogRD FwsTmrMgr
    const std::pair<EFwsID, const char*> svc[] = {{EFwsID::eSvcMain, "x...."},
                                                  {EFwsID::eSvcLogRD, "...x."},
                                                  {EFwsID::eSvcDisp, ".x..."},
                                                  {EFwsID::eSvcProcMngr, "..x.."},
                                                  {EFwsID::eFwsTmrMgr, "....x"}};
    for (const auto& [s, flags] : svc) {
        SCOPED_TRACE(std::string(*fwenum::Name(s)));
        EXPECT_EQ(Flags({isSvcMain(s), isSvcDisp(s), isFwsPMgr(s), isSvcLogRD(s), isFwsTmrMgr(s)}), flags);
    }

    // XTask MainXTask Fw FwRoot FwDispatcher FwProcessMgr FwLogRD FwTimerMgr
    struct Case {
        ERblType r;
        const char* flags;
        // Empty for runnables that do not stand for one particular service, which includes the
        // general eFwRbl.
        std::optional<EFwsID> fwc;
        ELcCompID lc;
    };
    // eUserRbl and eUTRbl match none of the predicates and fall back to eMiscComp. The five
    // runnables of named services are framework runnables too, so they show two marks, and each
    // has its own service ID and component ID.
    const Case cases[] = {
        {ERblType::eUserRbl, "........", std::nullopt, ELcCompID::eMiscComp},
        {ERblType::eUTRbl, "........", std::nullopt, ELcCompID::eMiscComp},
        {ERblType::eXTaskRbl, "x.......", std::nullopt, ELcCompID::eXTask},
        {ERblType::eMainXTaskRbl, "xx......", std::nullopt, ELcCompID::eMainXTask},
        {ERblType::eFwRbl, "..x.....", std::nullopt, ELcCompID::eFwSrv},
        {ERblType::eFwRootRbl, "..xx....", EFwsID::eSvcMain, ELcCompID::eFwRoot},
        {ERblType::eFwDsprRbl, "..x.x...", EFwsID::eSvcDisp, ELcCompID::eFwDspr},
        {ERblType::eFwProcMgrRbl, "..x..x..", EFwsID::eSvcProcMngr, ELcCompID::eProcMgr},
        {ERblType::eFwLogRDRbl, "..x...x.", EFwsID::eSvcLogRD, ELcCompID::eFwLogRD},
        {ERblType::eFwTmrMgrRbl, "..x....x", EFwsID::eFwsTmrMgr, ELcCompID::eTmrMgr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(*fwenum::Name(c.r)));
        EXPECT_EQ(Flags({isXTaskRunnable(c.r), isMainXTaskRunnable(c.r), isFwRunnable(c.r), isFwRootRunnable(c.r),
                         isFwDispatcherRunnable(c.r), isFwProcessMgrRunnable(c.r), isFwLogRDRunnable(c.r),
                         isFwTimerMgrRunnable(c.r)}),
                  c.flags);
        EXPECT_EQ(toFwcID(c.r), c.fwc);
        EXPECT_EQ(toLcCompID(c.r), c.lc);
        if (c.fwc) {
            // Where a service ID exists, both enumerations must use one number for it: 3751 is
            // eSvcLogRD as well as eFwLogRDRbl. Renumbering one of them alone fails here.
            EXPECT_EQ(fwenum::ToInt(c.r), fwenum::ToInt(*c.fwc));
        }
    }
}

TEST(TaskEnums, TaskRightMasks) {
    using R = ETaskRightFlag;
    // 0x3FE0 covers bits 5 to 13, which no right may use. Bits 0 to 4 hold the single rights, bit
    // 14 (0x4000) marks an application task and bit 15 (0x8000) a core task.
    EXPECT_EQ(tasktools_detail::AllInvalidFlagsMask(), static_cast<R>(0x3FE0));
    EXPECT_EQ(CoreTaskRightDefaultMask(), R::eCoreTask);
    EXPECT_EQ(AppTaskRightDefaultMask(), R::eAppTask);
    // Valid ValidCore ValidApp | Core App XTask ErrObserver DieXcp DieXcpDelegate ForeignErrListener
    struct Case {
        std::uint32_t mask;
        const char* valid;
        const char* rights;
    };
    // Bit 15 alone decides core or application, so 0x0000 counts as application and 0xC000 as
    // core. The strict checks want exactly one of bits 14 and 15, which is why both of these masks
    // are valid in general but neither as a core nor as an application mask.
    const Case cases[] = {
        {0x0000, "x..", ".x....."}, {0x8000, "xx.", "x......"}, {0x4000, "x.x", ".x....."}, {0xC000, "x..", "x......"},
        {0x0020, "...", ".x....."}, {0x2000, "...", ".x....."}, {0x8020, "...", "x......"}, {0x18000, "xx.", "x......"},
        {0x801C, "xx.", "x..xxxx"}, {0x4003, "x.x", ".xx...."}, {0x0010, "x..", ".x...xx"}, {0x0008, "x..", ".x..x.x"},
        {0x0004, "x..", ".x.x..."}, {0xC001, "x..", "x.x...."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{:#x}", c.mask));
        const auto m = static_cast<R>(c.mask);
        // Bit 5 makes 0x8020 invalid in all three checks, yet the rights below are still read from
        // it: hasCoreTaskRight stays true. The has-functions do not validate the mask first. Bit
        // 16 in 0x18000 lies outside the invalid range and changes nothing.
        EXPECT_EQ(Flags({IsValidTaskRightMask(m), IsValidCoreTaskRightMask(m), IsValidAppTaskRightMask(m)}), c.valid);
        // The last column follows from two others: 0x0008 and 0x0010 each bring the foreign error
        // listener right with them, while 0x0004, the error observer, does not.
        EXPECT_EQ(Flags({hasCoreTaskRight(m), hasAppTaskRight(m), hasXTaskTaskRight(m), hasErrorObserverTaskRight(m),
                         hasDieXcpTargetTaskRight(m), hasDieExceptionDelegateTargetTaskRight(m),
                         hasForeignErrorListnerTaskRight(m)}),
                  c.rights);
    }
    // A list is fulfilled only if all its flags are set. 0x4001 contains eXTaskTask (0x1) but not
    // eUTTask (0x2), so the first list fails, while the second finds both 0x1 and 0x4000.
    EXPECT_FALSE(tasktools_detail::IsTaskRightFlagSet(static_cast<R>(0x4001), std::vector{R::eXTaskTask, R::eUTTask}));
    EXPECT_TRUE(tasktools_detail::IsTaskRightFlagSet(static_cast<R>(0x4001), std::vector{R::eXTaskTask, R::eAppTask}));
}

TEST(TaskEnums, TaskRightAdditions) {
    using R = ETaskRightFlag;
    using Op = std::function<std::optional<R>()>;
    struct Case {
        const char* name;
        Op op;
        // The raw mask, so that combinations without an enumerator can be written as numbers.
        // Empty means the addition is refused, and codes then names the expected report.
        std::optional<std::uint32_t> res;
        std::vector<EFwErrorCode> codes;
    };
    // The core variant sets the core bit itself: none plus eXTaskTask gives 0x8000 | 0x1 = 0x8001.
    // It does not remove an application bit, so starting from eAppTask gives 0xC001. The
    // application variant adds no bit of its own, hence 0x0001 from none, and it refuses a core
    // mask.
    const std::vector<Case> cases = {
        {"core: none + xtask", [] { return AddCoreTaskRightFlag(R::eNone, R::eXTaskTask); }, 0x8001, {}},
        {"core: app + xtask", [] { return AddCoreTaskRightFlag(R::eAppTask, R::eXTaskTask); }, 0xC001, {}},
        {"core: default + three",
         [] {
             // The order of the list does not matter, since the flags are simply combined: 0x8000
             // with 0x8, 0x4 and 0x10 gives 0x801C.
             return AddCoreTaskRightFlag(CoreTaskRightDefaultMask(),
                                         std::vector{R::eDieXcpTarget, R::eErrorObserver, R::eDieXcpDelegateTarget});
         },
         0x801C,
         {}},
        {"core: foreign flag",
         [] { return AddCoreTaskRightFlag(R::eNone, ETaskResFlag::eTimer); },
         std::nullopt,
         {EFwErrorCode::FE_00425}},
        {"app: none + xtask", [] { return AddAppTaskRightFlag(R::eNone, R::eXTaskTask); }, 0x0001, {}},
        {"app: app + xtask, ut",
         [] {
             return AddAppTaskRightFlag(R::eAppTask, std::vector{R::eXTaskTask, R::eUTTask});
         },
         0x4003,
         {}},
        {"app: core mask",
         [] { return AddAppTaskRightFlag(R::eCoreTask, R::eXTaskTask); },
         std::nullopt,
         {EFwErrorCode::VFE_00314}},
        {"xtask: app", [] { return AddXTaskTaskRight(R::eAppTask); }, 0x4001, {}},
        {"xtask: none", [] { return AddXTaskTaskRight(R::eNone); }, 0x0001, {}},
        {"xtask: invalid",
         [] { return AddXTaskTaskRight(static_cast<R>(0x8020)); },
         std::nullopt,
         {EFwErrorCode::VFE_00315}},
        {"ut: 0x4001", [] { return AddUnitTestTaskRight(static_cast<R>(0x4001)); }, 0x4003, {}},
        {"ut: invalid",
         [] { return AddUnitTestTaskRight(static_cast<R>(0x8020)); },
         std::nullopt,
         {EFwErrorCode::VFE_00316}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened anew for each case and before the operation runs, so the codes belong to this one
        // call. Successful cases carry an empty list and must therefore stay silent.
        vlogapi::ReportCapture cap;
        const auto r = c.op();
        // Stops the test on a mismatch, because the comparison below reads both optionals.
        ASSERT_EQ(r.has_value(), c.res.has_value());
        if (r) {
            EXPECT_EQ(static_cast<std::uint32_t>(*r), *c.res);
        }
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
    }
}

TEST(TaskEnums, ExecutionPhases) {
    using P = ETaskXPhaseID;
    // The numbers come in blocks, and the table below has one row for each of the eighteen values.
    // A new phase needs an entry here and a row there.
    EXPECT_EQ(ValuesOf<P>(),
              (std::vector<std::int64_t>{0, 11, 12, 13, 21, 31, 32, 33, 34, 35, 36, 37, 38, 41, 42, 43, 44, 45}));
    // NA FwHandling RunnableExecution XTaskExecution
    const std::pair<P, const char*> cases[] = {
        {P::eNA, "x..."},
        {P::eDummyRunningAutoEnclThread, "...."},
        {P::eRunningNonDrivingXTaskSyncThread, "...."},
        {P::eRunningNonDrivingXTaskASyncThread, "...."},
        {P::eFwHandling, ".x.."},
        {P::eRblSetup, "..x."},
        {P::eRblTeardown, "..x."},
        {P::eRblRun, "..x."},
        {P::eRblProcIntMsg, "..x."},
        {P::eRblProcIntQueue, "..x."},
        {P::eRblProcExtMsg, "..x."},
        {P::eRblProcExtQueue, "..x."},
        {P::eRblMisc, "..x."},
        {P::eXTaskSetup, "...x"},
        {P::eXTaskTeardown, "...x"},
        {P::eXTaskRun, "...x"},
        {P::eXTaskProcIntMsg, "...x"},
        {P::eXTaskProcExtMsg, "...x"},
    };
    // No phase belongs to more than one group, and three belong to none: the dummy thread and the
    // two non-driving XTask threads. Code that branches on these predicates needs a path for them
    // as well.
    for (const auto& [p, flags] : cases) {
        SCOPED_TRACE(std::string(*fwenum::Name(p)));
        EXPECT_EQ(Flags({isNA(p), isFwHandling(p), isRunnableExecution(p), isXTaskExecution(p)}), flags);
    }
}

TEST(TaskEnums, ApiContexts) {
    using C = ETaskApiContextID;
    EXPECT_EQ(ValuesOf<C>(), (std::vector<std::int64_t>{0, 41, 42, 43, 44, 45}));
    EXPECT_EQ(fwenum::FromValue<C>(43), C::eRun);
    // DontCare Setup Run Teardown ProcessingQueue
    const std::pair<C, const char*> cases[] = {
        {C::eDontCare, "x...."}, {C::eSetup, ".x..."},        {C::eTeardown, "...x."},
        {C::eRun, "..x.."},      {C::eProcIntQueue, "....x"}, {C::eProcExtQueue, "....x"},
    };
    // Both queue contexts answer to the single predicate isProcessingQueue, so it does not tell
    // the internal queue from the external one.
    for (const auto& [c, flags] : cases) {
        SCOPED_TRACE(std::string(*fwenum::Name(c)));
        EXPECT_EQ(Flags({isDontCare(c), isSetup(c), isRun(c), isTeardown(c), isProcessingQueue(c)}), flags);
    }
}

TEST(TaskEnums, ProcessingFeasibility) {
    using F = EProcessingFeasibilityID;
    EXPECT_EQ(ValuesOf<F>(), (std::vector<std::int64_t>{440, 441, 442, 443, 444, 445, 446}));
    EXPECT_EQ(fwenum::FromValue<F>(445), F::eLcDelegateUnavailable);
    // isUnfeasible is true for eUnfeasible alone and not for the five more specific reasons such
    // as eAborting. It is therefore not the opposite of isFeasible: to catch every obstacle, test
    // for not feasible.
    const std::pair<F, const char*> cases[] = {
        {F::eFeasible, "x......"},
        {F::eUnfeasible, ".x....."},
        {F::eAborting, "..x...."},
        {F::eInCeaseMode, "...x..."},
        {F::eLcCoreInoperable, "....x.."},
        {F::eLcDelegateUnavailable, ".....x."},
        {F::eOwnLcCompFailureSet, "......x"},
    };
    for (const auto& [f, flags] : cases) {
        SCOPED_TRACE(std::string(*fwenum::Name(f)));
        EXPECT_EQ(Flags({isFeasible(f), isUnfeasible(f), isAborting(f), isInCeaseMode(f), isLcCoreInoperable(f),
                         isLcDelegateUnavailable(f), isOwnLcCompFailureSet(f)}),
                  flags);
    }
}

TEST(TaskEnums, ApiBookmarks) {
    using B = EFwApiBookmarkID;
    // Apart from eNA, the values form two blocks of four, requests and begin-actions for start,
    // restart, stop and join. eNA is in neither group, so a false isXTaskApiRequest does not imply
    // a begin-action.
    EXPECT_EQ(ValuesOf<B>(), (std::vector<std::int64_t>{0, 31, 32, 33, 34, 74, 75, 76, 77}));
    // Request BeginAction
    const std::pair<B, const char*> cases[] = {
        {B::eNA, ".."},
        {B::eXTaskApiRequestStart, "x."},
        {B::eXTaskApiRequestRestart, "x."},
        {B::eXTaskApiRequestStop, "x."},
        {B::eXTaskApiRequestJoin, "x."},
        {B::eXTaskApiBeginActionStart, ".x"},
        {B::eXTaskApiBeginActionRestart, ".x"},
        {B::eXTaskApiBeginActionStop, ".x"},
        {B::eXTaskApiBeginActionJoin, ".x"},
    };
    for (const auto& [b, flags] : cases) {
        SCOPED_TRACE(std::string(*fwenum::Name(b)));
        EXPECT_EQ(Flags({isXTaskApiRequest(b), isXTaskApiBeginAction(b)}), flags);
    }
}

TEST(TaskEnums, AppTaskCallbacks) {
    EXPECT_EQ(ValuesOf<EUTaskApiID>(), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    const std::pair<EUTaskApiID, EFwTxtID> ids[] = {
        {EUTaskApiID::eRunXTask, EFwTxtID::eEUTaskApiID_RunXTask},
        {EUTaskApiID::eSetUpXTask, EFwTxtID::eEUTaskApiID_SetUpXTask},
        {EUTaskApiID::eTearDownXTask, EFwTxtID::eEUTaskApiID_TearDownXTask},
        {EUTaskApiID::eProcessInternalMessage, EFwTxtID::eEUTaskApiID_ProcessInternalMessage},
        {EUTaskApiID::eProcessExternalMessage, EFwTxtID::eEUTaskApiID_ProcessExternalMessage},
    };
    for (const auto& [id, txt] : ids) {
        SCOPED_TRACE(std::string(*fwenum::Name(id)));
        const std::string fn = functionName(id);
        // The name comes from the text database, so an edited text changes the callback name. The
        // next check at least makes sure that it still has the form of an identifier.
        EXPECT_EQ(fn, FwTxtDbEngine::GetText(txt));
        EXPECT_TRUE(BaseTools::IsIdentifier(fn)) << fn;  // a callback name
    }
    // One name is fixed as a literal, because the loop compares two results that would both follow
    // a change in the database.
    EXPECT_EQ(functionName(EUTaskApiID::eSetUpXTask), "SetUpXTask");

    using T = EUTaskApiFuncTag;
    // Only run, set-up and tear-down have a tag; the two message callbacks of EUTaskApiID have
    // none. The tags are single bits and can be combined to a mask.
    EXPECT_EQ(ValuesOf<T>(), (std::vector<std::int64_t>{0, 1, 2, 4}));
    // value, isXTaskExecutionAPI, functionName (empty: refused), phase, RunXTask SetUpXTask TearDownXTask
    struct Case {
        // A raw number, since the combined masks 5 and 6 have no enumerator of their own.
        std::uint8_t v;
        bool xapi;
        const char* fn;
        ETaskXPhaseID ph;
        const char* enabled;
    };
    // A combined mask is named after its lowest bit but has no phase: 5 is run (1) and tear-down
    // (4), so it is called "RunXTask" and maps to eNA. An empty mask has no name at all, and
    // functionName throws for it.
    const Case cases[] = {
        {0, false, "", ETaskXPhaseID::eNA, "..."},
        {1, true, "RunXTask", ETaskXPhaseID::eXTaskRun, "x.."},
        {2, true, "SetUpXTask", ETaskXPhaseID::eXTaskSetup, ".x."},
        {4, true, "TearDownXTask", ETaskXPhaseID::eXTaskTeardown, "..x"},
        {5, true, "RunXTask", ETaskXPhaseID::eNA, "x.x"},
        {6, true, "SetUpXTask", ETaskXPhaseID::eNA, ".xx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        const auto t = static_cast<T>(c.v);
        EXPECT_EQ(isXTaskExecutionAPI(t), c.xapi);
        if (*c.fn == '\0') {
            EXPECT_THROW((void)functionName(t), std::invalid_argument);
        } else {
            EXPECT_EQ(functionName(t), c.fn);
        }
        EXPECT_EQ(MapToTaskExecutionPhaseID(t), c.ph);
        EXPECT_EQ(Flags({IsEnabledRunXTask(t), IsEnabledSetUpXTask(t), IsEnabledTearDownXTask(t)}), c.enabled);
        EXPECT_FALSE(IsEnabledApiFunction(t, T::eNone));
    }
    // The default mask contributes no bits, so the result is exactly the added tag. Adding a tag
    // that is already set leaves the mask as it is.
    auto m = AddApiFuncTag(DefaultApiMask<T>(), T::eXFTRunXTask);
    EXPECT_EQ(m, T::eXFTRunXTask);
    EXPECT_EQ(AddApiFuncTag(*m, T::eXFTRunXTask), T::eXFTRunXTask);
    // Each addition returns an optional, so the inner result has to be unwrapped before it can
    // serve as a mask: 2 and then 4 give 6.
    EXPECT_EQ(AddApiFuncTag(*AddApiFuncTag(T::eNone, T::eXFTSetUpXTask), T::eXFTTearDownXTask), static_cast<T>(6));

    vlogapi::ReportCapture cap;
    // The foreign run tag has the same number as the one in the mask, 1, and is refused all the
    // same: the addition yields no mask and the query answers false.
    EXPECT_EQ(AddApiFuncTag(T::eXFTRunXTask, ERblApiFuncTag::eRFTRunExecutable), std::nullopt);
    EXPECT_FALSE(IsEnabledApiFunction(T::eXFTRunXTask, ERblApiFuncTag::eRFTRunExecutable));
    EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::FE_00425, EFwErrorCode::FE_00424}));
}

TEST(TaskEnums, SelfCheckResults) {
    using S = ETaskSelfCheckResultID;
    // The expected flags below treat eScrNA like eScrOK: neither counts as NOK. Only a stop or
    // abort result does, and the two specific predicates tell those apart.
    EXPECT_EQ(ValuesOf<S>(), (std::vector<std::int64_t>{0, 1, 2, 3}));
    // NOK Stop Abort
    const std::pair<S, const char*> cases[] = {
        {S::eScrNA, "..."}, {S::eScrOK, "..."}, {S::eScrStop, "xx."}, {S::eScrAbort, "x.x"}};
    for (const auto& [s, flags] : cases) {
        SCOPED_TRACE(std::string(*fwenum::Name(s)));
        EXPECT_EQ(Flags({isScrNOK(s), isScrStop(s), isScrAbort(s)}), flags);
    }
}

TEST(TaskEnums, RunnableCallbacks) {
    using T = ERblApiFuncTag;
    using P = ETaskXPhaseID;
    EXPECT_EQ(ValuesOf<ERblApiID>(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(ValuesOf<T>(), (std::vector<std::int64_t>{0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048}));
    // ERblApiID numbers the callbacks one by one and is a plain enumeration, not a set of flags;
    // combining callbacks is the task of ERblApiFuncTag. This is checked at compile time.
    static_assert(FwEnumTraits<ERblApiID>::kKind == EFwEnumKind::eEnum);

    struct Case {
        T tag;
        ERblApiID id;
        const char* fn;
        bool xapi;
        // The phase without a second argument; xtask below is the phase when that argument is
        // true.
        P rbl;
        P xtask;
    };
    // The second argument matters for run, set-up, tear-down and the two message callbacks. Queue,
    // timeout and progress callbacks keep their runnable phase in both columns, and the last three
    // callbacks are no execution API and have no phase.
    const Case cases[] = {
        {T::eRFTRunExecutable, ERblApiID::eRunExecutable, "_RunExecutable", true, P::eRblRun, P::eXTaskRun},
        {T::eRFTSetUpExecutable, ERblApiID::eSetUpExecutable, "_SetUpExecutable", true, P::eRblSetup, P::eXTaskSetup},
        {T::eRFTTearDownExecutable, ERblApiID::eTearDownExecutable, "_TearDownExecutable", true, P::eRblTeardown,
         P::eXTaskTeardown},
        {T::eRFTProcessInternalMsg, ERblApiID::eProcessInternalMsg, "_ProcessInternalMsg", true, P::eRblProcIntMsg,
         P::eXTaskProcIntMsg},
        {T::eRFTProcessExternalMsg, ERblApiID::eProcessExternalMsg, "_ProcessExternalMsg", true, P::eRblProcExtMsg,
         P::eXTaskProcExtMsg},
        {T::eRFTProcessInternalQueue, ERblApiID::eProcessInternalQueue, "_ProcessInternalQueue", true,
         P::eRblProcIntQueue, P::eRblProcIntQueue},
        {T::eRFTProcessExternalQueue, ERblApiID::eProcessExternalQueue, "_ProcessExternalQueue", true,
         P::eRblProcExtQueue, P::eRblProcExtQueue},
        {T::eRFTOnTimeoutExpired, ERblApiID::eOnTimeoutExpired, "_OnTimeoutExpired", true, P::eRblMisc, P::eRblMisc},
        {T::eRFTOnRunProgressNotification, ERblApiID::eOnRunProgressNotification, "_OnRunProgressNotification", true,
         P::eRblMisc, P::eRblMisc},
        {T::eRFTPrepareCeasing, ERblApiID::ePrepareCeasing, "_PrepareCeasing", false, P::eNA, P::eNA},
        {T::eRFTRunCeaseIteration, ERblApiID::eRunCeaseIteration, "_RunCeaseIteration", false, P::eNA, P::eNA},
        {T::eRFTProcFwcErrorHandlerCallback, ERblApiID::eProcFwcErrorHandlerCallback, "_ProcFwcErrorHandlerCallback",
         false, P::eNA, P::eNA},
    };
    using Pred = bool (*)(T);
    // Has to stay in the order of cases, because the inner loop expects predicate k to hold for
    // case i exactly when k equals i.
    const Pred preds[] = {
        IsEnabledRunExecutable,        IsEnabledSetUpExecutable,    IsEnabledTearDownExecutable,
        IsEnabledProcessInternalMsg,   IsEnabledProcessExternalMsg, IsEnabledProcessInternalQueue,
        IsEnabledProcessExternalQueue, IsEnabledOnTimeoutExpired,   IsEnabledOnRunProgressNotification,
        IsEnabledPrepareCeasing,       IsEnabledRunCeaseIteration,  IsEnabledProcFwcErrorHandlerCallback};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.fn);
        // Ties the two enumerations together: the tag is the bit whose position is the ID.
        // eProcFwcErrorHandlerCallback has ID 11, so its tag is 1 << 11 = 2048.
        EXPECT_EQ(fwenum::ToInt(c.tag), std::int64_t{1} << fwenum::ToInt(c.id));
        EXPECT_EQ(functionName(c.id), c.fn);
        EXPECT_EQ(functionName(c.tag), c.fn);
        EXPECT_EQ(isRunnableExecutionAPI(c.tag), c.xapi);
        EXPECT_EQ(MapToTaskExecutionPhaseID(c.tag), c.rbl);
        EXPECT_EQ(MapToTaskExecutionPhaseID(c.tag, true), c.xtask);
        for (std::size_t k = 0; k < std::size(preds); ++k) {
            EXPECT_EQ(preds[k](c.tag), k == i) << k;
        }
    }

    // Masks: the lowest bit names them, a phase only for one tag.
    const T m10 = T::eRFTSetUpExecutable | T::eRFTProcessInternalMsg;
    // The mask is 2 | 8 = 10; its lowest bit, 2, is the set-up tag and supplies the name.
    EXPECT_EQ(functionName(m10), "_SetUpExecutable");
    EXPECT_TRUE(isRunnableExecutionAPI(m10));
    EXPECT_EQ(MapToTaskExecutionPhaseID(m10), P::eNA);
    // Each bit in the mask has to be an execution API: one ceasing callback is enough to make the
    // answer false, although the run tag alone gives true. The empty mask is false as well.
    EXPECT_FALSE(isRunnableExecutionAPI(T::eRFTRunExecutable | T::eRFTPrepareCeasing));
    EXPECT_FALSE(isRunnableExecutionAPI(T::eNone));
    EXPECT_EQ(MapToTaskExecutionPhaseID(T::eNone, true), P::eNA);
    EXPECT_THROW((void)functionName(T::eNone), std::invalid_argument);
    EXPECT_FALSE(IsEnabledApiFunction(m10, T::eNone));
    EXPECT_TRUE(IsEnabledApiFunction(m10, T::eRFTProcessInternalMsg));

    auto m = AddApiFuncTag(DefaultApiMask<T>(), T::eRFTRunExecutable);
    // The mask grows from 1 to 1 | 2 = 3, and repeating the same addition below keeps it at 3.
    m = AddApiFuncTag(*m, T::eRFTSetUpExecutable);
    EXPECT_EQ(m, static_cast<T>(3));
    EXPECT_EQ(AddApiFuncTag(*m, T::eRFTSetUpExecutable), static_cast<T>(3));

    vlogapi::ReportCapture cap;
    EXPECT_EQ(AddApiFuncTag(T::eNone, ETaskRightFlag::eXTaskTask), std::nullopt);
    EXPECT_FALSE(IsEnabledApiFunction(T::eRFTRunExecutable, EUTaskApiFuncTag::eXFTRunXTask));
    EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::FE_00425, EFwErrorCode::FE_00424}));
}

TEST(TaskEnums, RunProgressAndExecSteps) {
    using R = ERunProgressID;
    EXPECT_EQ(ValuesOf<R>(), (std::vector<std::int64_t>{220, 221, 222, 223, 224}));
    // ReadyToRun ExecuteSetupDone PostRunPhase
    const std::pair<R, const char*> cases[] = {{R::eReadyToRun, "x.."},
                                               {R::eExecuteSetupDone, ".x."},
                                               {R::eExecuteRunDone, "..."},
                                               {R::eExecuteTeardownDone, "..x"},
                                               {R::eRunDone, "..x"}};
    // eExecuteRunDone matches none of the three predicates: the post-run phase starts with
    // eExecuteTeardownDone, not when the run itself has finished.
    for (const auto& [r, flags] : cases) {
        SCOPED_TRACE(std::string(*fwenum::Name(r)));
        EXPECT_EQ(Flags({isReadyToRun(r), isExecuteSetupDone(r), isPostRunPhase(r)}), flags);
    }
    std::vector<std::int64_t> steps;
    // The steps must be the ten consecutive numbers 3821 to 3830, listed in rising order.
    // Inserting a step in the middle shifts the later ones and fails the check of the last value
    // below.
    for (std::int64_t v = 3821; v <= 3830; ++v) steps.push_back(v);
    EXPECT_EQ(ValuesOf<ERblExecStepID>(), steps);
    EXPECT_EQ(fwenum::ToInt(ERblExecStepID::eAutoManagedInternalQueue_By_AutoManagedExternalQueue), 3830);
    // Enumerator names are returned with their leading "e".
    EXPECT_EQ(fwenum::Name(ERblExecStepID::eTeardownExecutable), "eTeardownExecutable");
}

}  // namespace
}  // namespace trte
