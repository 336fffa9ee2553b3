#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"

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
    std::string s;
    for (bool b : bs_) s += b ? 'x' : '.';
    return s;
}

template <class E>
std::vector<std::int64_t> ValuesOf() {
    std::vector<std::int64_t> v;
    for (auto e : fwenum::Values<E>()) v.push_back(fwenum::ToInt(e));
    return v;
}

[[maybe_unused]] std::int64_t Gettid() { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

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
    const Case cases[] = {
        {ETaskType::eCFwThread, "x........."},       {ETaskType::eFwThread, ".x........"},
        {ETaskType::eFwRootThread, ".x.xx....."},    {ETaskType::eXTaskThread, ".x....x..."},
        {ETaskType::eMainXTaskThread, ".x....xx.."}, {ETaskType::eCoreTask, "..x......."},
        {ETaskType::eFwRootTask, "..xx.x...."},      {ETaskType::eXTaskTask, "..x.....x."},
        {ETaskType::eMainXTaskTask, "..x.....xx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(*fwenum::Name(c.t)));
        EXPECT_EQ(Flags({isCFwThread(c.t), isFwThread(c.t), isCoreTask(c.t), isFwRoot(c.t), isFwRootThread(c.t),
                         isFwRootTask(c.t), isXTaskThread(c.t), isMainXTaskThread(c.t), isXTaskTask(c.t),
                         isMainXTaskTask(c.t)}),
                  c.flags);
    }
}

TEST(TaskEnums, TaskResFlag) {
    vlogapi::ReportCapture cap;
    EXPECT_EQ(GetRessourcesMask(), ETaskResFlag::eNone);
    EXPECT_EQ(GetRessourcesMask(true), ETaskResFlag::eTimer);
    EXPECT_TRUE(IsResourceFlagSet(ETaskResFlag::eTimer, ETaskResFlag::eTimer));
    EXPECT_TRUE(IsResourceFlagSet(ETaskResFlag::eTimer, std::vector{ETaskResFlag::eTimer}));
    EXPECT_FALSE(IsResourceFlagSet(ETaskResFlag::eNone, ETaskResFlag::eTimer));
    EXPECT_FALSE(IsResourceFlagSet(ETaskResFlag::eTimer, ETaskResFlag::eNone));
    EXPECT_TRUE(IsResourceFlagSet(ETaskResFlag::eNone, std::vector<ETaskResFlag>{}));
    EXPECT_EQ(AddResourceFlag(ETaskResFlag::eNone, ETaskResFlag::eTimer), ETaskResFlag::eTimer);
    EXPECT_EQ(AddResourceFlag(ETaskResFlag::eTimer, ETaskResFlag::eTimer), ETaskResFlag::eTimer);
    EXPECT_TRUE(cap.Records().empty());

    // A flag of another enumeration is refused and reported.
    EXPECT_FALSE(IsResourceFlagSet(ETaskResFlag::eTimer, ETaskRightFlag::eXTaskTask));
    EXPECT_EQ(AddResourceFlag(ETaskResFlag::eTimer, ETaskRightFlag::eXTaskTask), std::nullopt);
    EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::FE_00424, EFwErrorCode::FE_00425}));
}

TEST(TaskEnums, ServiceIDsAndRunnableTypes) {
    EXPECT_EQ(ValuesOf<EFwsID>(), (std::vector<std::int64_t>{3750, 3751, 3752, 3753, 3754}));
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
        std::optional<EFwsID> fwc;
        ELcCompID lc;
    };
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
            EXPECT_EQ(fwenum::ToInt(c.r), fwenum::ToInt(*c.fwc));
        }
    }
}

TEST(TaskEnums, TaskRightMasks) {
    using R = ETaskRightFlag;
    EXPECT_EQ(tasktools_detail::AllInvalidFlagsMask(), static_cast<R>(0x3FE0));
    EXPECT_EQ(CoreTaskRightDefaultMask(), R::eCoreTask);
    EXPECT_EQ(AppTaskRightDefaultMask(), R::eAppTask);
    // Valid ValidCore ValidApp | Core App XTask ErrObserver DieXcp DieXcpDelegate ForeignErrListener
    struct Case {
        std::uint32_t mask;
        const char* valid;
        const char* rights;
    };
    const Case cases[] = {
        {0x0000, "x..", ".x....."}, {0x8000, "xx.", "x......"}, {0x4000, "x.x", ".x....."}, {0xC000, "x..", "x......"},
        {0x0020, "...", ".x....."}, {0x2000, "...", ".x....."}, {0x8020, "...", "x......"}, {0x18000, "xx.", "x......"},
        {0x801C, "xx.", "x..xxxx"}, {0x4003, "x.x", ".xx...."}, {0x0010, "x..", ".x...xx"}, {0x0008, "x..", ".x..x.x"},
        {0x0004, "x..", ".x.x..."}, {0xC001, "x..", "x.x...."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{:#x}", c.mask));
        const auto m = static_cast<R>(c.mask);
        EXPECT_EQ(Flags({IsValidTaskRightMask(m), IsValidCoreTaskRightMask(m), IsValidAppTaskRightMask(m)}), c.valid);
        EXPECT_EQ(Flags({hasCoreTaskRight(m), hasAppTaskRight(m), hasXTaskTaskRight(m), hasErrorObserverTaskRight(m),
                         hasDieXcpTargetTaskRight(m), hasDieExceptionDelegateTargetTaskRight(m),
                         hasForeignErrorListnerTaskRight(m)}),
                  c.rights);
    }
    EXPECT_FALSE(tasktools_detail::IsTaskRightFlagSet(static_cast<R>(0x4001), std::vector{R::eXTaskTask, R::eUTTask}));
    EXPECT_TRUE(tasktools_detail::IsTaskRightFlagSet(static_cast<R>(0x4001), std::vector{R::eXTaskTask, R::eAppTask}));
}

TEST(TaskEnums, TaskRightAdditions) {
    using R = ETaskRightFlag;
    using Op = std::function<std::optional<R>()>;
    struct Case {
        const char* name;
        Op op;
        std::optional<std::uint32_t> res;
        std::vector<EFwErrorCode> codes;
    };
    const std::vector<Case> cases = {
        {"core: none + xtask", [] { return AddCoreTaskRightFlag(R::eNone, R::eXTaskTask); }, 0x8001, {}},
        {"core: app + xtask", [] { return AddCoreTaskRightFlag(R::eAppTask, R::eXTaskTask); }, 0xC001, {}},
        {"core: default + three",
         [] {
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
        vlogapi::ReportCapture cap;
        const auto r = c.op();
        ASSERT_EQ(r.has_value(), c.res.has_value());
        if (r) {
            EXPECT_EQ(static_cast<std::uint32_t>(*r), *c.res);
        }
        EXPECT_EQ(testsupport::Codes(cap), c.codes);
    }
}

TEST(TaskEnums, ExecutionPhases) {
    using P = ETaskXPhaseID;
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
    for (const auto& [c, flags] : cases) {
        SCOPED_TRACE(std::string(*fwenum::Name(c)));
        EXPECT_EQ(Flags({isDontCare(c), isSetup(c), isRun(c), isTeardown(c), isProcessingQueue(c)}), flags);
    }
}

TEST(TaskEnums, ProcessingFeasibility) {
    using F = EProcessingFeasibilityID;
    EXPECT_EQ(ValuesOf<F>(), (std::vector<std::int64_t>{440, 441, 442, 443, 444, 445, 446}));
    EXPECT_EQ(fwenum::FromValue<F>(445), F::eLcDelegateUnavailable);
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
        EXPECT_EQ(fn, FwTxtDbEngine::GetText(txt));
        EXPECT_TRUE(BaseTools::IsIdentifier(fn)) << fn;  // a callback name
    }
    EXPECT_EQ(functionName(EUTaskApiID::eSetUpXTask), "SetUpXTask");

    using T = EUTaskApiFuncTag;
    EXPECT_EQ(ValuesOf<T>(), (std::vector<std::int64_t>{0, 1, 2, 4}));
    // value, isXTaskExecutionAPI, functionName (empty: refused), phase, RunXTask SetUpXTask TearDownXTask
    struct Case {
        std::uint8_t v;
        bool xapi;
        const char* fn;
        ETaskXPhaseID ph;
        const char* enabled;
    };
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
    auto m = AddApiFuncTag(DefaultApiMask<T>(), T::eXFTRunXTask);
    EXPECT_EQ(m, T::eXFTRunXTask);
    EXPECT_EQ(AddApiFuncTag(*m, T::eXFTRunXTask), T::eXFTRunXTask);
    EXPECT_EQ(AddApiFuncTag(*AddApiFuncTag(T::eNone, T::eXFTSetUpXTask), T::eXFTTearDownXTask), static_cast<T>(6));

    vlogapi::ReportCapture cap;
    EXPECT_EQ(AddApiFuncTag(T::eXFTRunXTask, ERblApiFuncTag::eRFTRunExecutable), std::nullopt);
    EXPECT_FALSE(IsEnabledApiFunction(T::eXFTRunXTask, ERblApiFuncTag::eRFTRunExecutable));
    EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::FE_00425, EFwErrorCode::FE_00424}));
}

TEST(TaskEnums, SelfCheckResults) {
    using S = ETaskSelfCheckResultID;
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
    static_assert(FwEnumTraits<ERblApiID>::kKind == EFwEnumKind::eEnum);

    struct Case {
        T tag;
        ERblApiID id;
        const char* fn;
        bool xapi;
        P rbl;
        P xtask;
    };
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
    const Pred preds[] = {
        IsEnabledRunExecutable,        IsEnabledSetUpExecutable,    IsEnabledTearDownExecutable,
        IsEnabledProcessInternalMsg,   IsEnabledProcessExternalMsg, IsEnabledProcessInternalQueue,
        IsEnabledProcessExternalQueue, IsEnabledOnTimeoutExpired,   IsEnabledOnRunProgressNotification,
        IsEnabledPrepareCeasing,       IsEnabledRunCeaseIteration,  IsEnabledProcFwcErrorHandlerCallback};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.fn);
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
    EXPECT_EQ(functionName(m10), "_SetUpExecutable");
    EXPECT_TRUE(isRunnableExecutionAPI(m10));
    EXPECT_EQ(MapToTaskExecutionPhaseID(m10), P::eNA);
    EXPECT_FALSE(isRunnableExecutionAPI(T::eRFTRunExecutable | T::eRFTPrepareCeasing));
    EXPECT_FALSE(isRunnableExecutionAPI(T::eNone));
    EXPECT_EQ(MapToTaskExecutionPhaseID(T::eNone, true), P::eNA);
    EXPECT_THROW((void)functionName(T::eNone), std::invalid_argument);
    EXPECT_FALSE(IsEnabledApiFunction(m10, T::eNone));
    EXPECT_TRUE(IsEnabledApiFunction(m10, T::eRFTProcessInternalMsg));

    auto m = AddApiFuncTag(DefaultApiMask<T>(), T::eRFTRunExecutable);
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
    for (const auto& [r, flags] : cases) {
        SCOPED_TRACE(std::string(*fwenum::Name(r)));
        EXPECT_EQ(Flags({isReadyToRun(r), isExecuteSetupDone(r), isPostRunPhase(r)}), flags);
    }
    std::vector<std::int64_t> steps;
    for (std::int64_t v = 3821; v <= 3830; ++v) steps.push_back(v);
    EXPECT_EQ(ValuesOf<ERblExecStepID>(), steps);
    EXPECT_EQ(fwenum::ToInt(ERblExecStepID::eAutoManagedInternalQueue_By_AutoManagedExternalQueue), 3830);
    EXPECT_EQ(fwenum::Name(ERblExecStepID::eTeardownExecutable), "eTeardownExecutable");
}

// ---------------------------------------------------------------------------
// Task IDs
// ---------------------------------------------------------------------------

struct IdStep {
    const char* name;
    std::function<std::optional<CompoundTUID>()> take;
    std::optional<CompoundTUID> expected;
};

std::vector<IdStep> FirstIdsOfEachKind() {
    return {
        {"core", [] { return TaskTools::GetNextTaskID(false); }, CompoundTUID{1002, std::nullopt}},
        {"core again", [] { return TaskTools::GetNextTaskID(false); }, CompoundTUID{1003, std::nullopt}},
        {"app", [] { return TaskTools::GetNextTaskID(true); }, CompoundTUID{501001, 1}},
        {"app again", [] { return TaskTools::GetNextTaskID(true); }, CompoundTUID{501002, 2}},
        {"auto-enclosed", [] { return TaskTools::GetNextTaskID(false, false, true); },
         CompoundTUID{101001, std::nullopt}},
        {"app + auto-enclosed", [] { return TaskTools::GetNextTaskID(true, false, true); },
         CompoundTUID{101002, std::nullopt}},
        {"startup thread", [] { return TaskTools::GetNextTaskID(true, true, true); }, CompoundTUID{1001, std::nullopt}},
        {"process", [] { return TaskTools::GetNextProcessID(); }, CompoundTUID{2001, 1}},
        {"process again", [] { return TaskTools::GetNextProcessID(); }, CompoundTUID{2002, 2}},
    };
}

void RunIdSteps(const char* scenario_) {
    for (const auto& st : FirstIdsOfEachKind()) {
        SCOPED_TRACE(std::string(scenario_) + ": " + st.name);
        EXPECT_EQ(st.take(), st.expected);
    }
}

TEST(TaskIDs, FirstIdsWithoutInject) { RunIdSteps("no inject"); }

TEST(TaskIDs, FirstIdsAfterInjectAndAfterDeInjectInject) {
    TaskTools::_DepInjection(EDepInjCmd::eInject);
    RunIdSteps("inject");
    TaskTools::_DepInjection(EDepInjCmd::eInject);  // counters exist: the numbering continues
    EXPECT_EQ(TaskTools::GetNextTaskID(false), (CompoundTUID{1004, std::nullopt}));
    TaskTools::_DepInjection(EDepInjCmd::eDeInject);
    TaskTools::_DepInjection(EDepInjCmd::eInject);
    RunIdSteps("de-inject, inject");
    TaskTools::_DepInjection(EDepInjCmd::eDeInject);
    RunIdSteps("de-inject, first use");
}

TEST(TaskIDs, StartupThreadIdFollowsItsRecord) {
    auto st = StartupThread::Create(5);
    EXPECT_EQ(TaskTools::GetNextTaskID(false, true), (CompoundTUID{5, std::nullopt}));
    auto [id, index] = *TaskTools::GetNextTaskID(true);
    EXPECT_EQ(id, 501001);
    EXPECT_EQ(index, 1);
}

TEST(TaskIDs, UsedUpBandIsRefused) {
    vlogapi::ReportCapture cap;
    std::int64_t last = 0;
    for (std::int64_t n = 1002; n <= 100999; ++n) last = TaskTools::GetNextTaskID(false)->id;
    EXPECT_EQ(last, 100999);
    EXPECT_TRUE(cap.Records().empty());
    EXPECT_EQ(TaskTools::GetNextTaskID(false), std::nullopt);
    EXPECT_EQ(TaskTools::GetNextTaskID(false), std::nullopt);
    EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::VFE_00320, EFwErrorCode::VFE_00320}));
    EXPECT_TRUE(TaskTools::IsValidCoreTaskID(last));
    // Other kinds go on.
    EXPECT_EQ(TaskTools::GetNextTaskID(true), (CompoundTUID{501001, 1}));
}

TEST(TaskIDs, ConcurrentIdsAcrossADeInjectInjectCycle) {
    testsupport::RunWithTimeLimit(60s, [] {
        TaskTools::_DepInjection(EDepInjCmd::eInject);
        constexpr int kThreads = 8;
        constexpr int kPerThread = 2000;
        std::vector<std::vector<std::int64_t>> got(kThreads);
        std::latch go(kThreads + 1);
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; ++t) {
            ts.emplace_back([&, t] {
                go.arrive_and_wait();
                for (int i = 0; i < kPerThread; ++i) {
                    auto id = TaskTools::GetNextTaskID(true);
                    ASSERT_TRUE(id.has_value());
                    got[t].push_back(id->id);
                }
            });
        }
        go.arrive_and_wait();
        TaskTools::_DepInjection(EDepInjCmd::eDeInject);
        TaskTools::_DepInjection(EDepInjCmd::eInject);
        for (auto& th : ts) th.join();

        // Two numberings, each without gaps or repeats: every value appears at
        // most twice, and the values seen twice come first.
        std::map<std::int64_t, int> seen;
        for (const auto& v : got)
            for (auto id : v) ++seen[id];
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.begin()->first, 501001);
        std::int64_t expect = 501001;
        int prevCount = 2;
        for (const auto& [id, n] : seen) {
            ASSERT_EQ(id, expect++) << "gap";
            ASSERT_LE(n, 2) << id;
            ASSERT_LE(n, prevCount) << id;
            prevCount = n;
        }
        const std::int64_t total = kThreads * kPerThread;
        std::int64_t counted = 0;
        for (const auto& e : seen) counted += e.second;
        EXPECT_EQ(counted, total);
    });
}

TEST(TaskIDs, ValidityAndAliasTables) {
    const std::vector<std::pair<std::int64_t, std::pair<bool, bool>>> ids = {
        {1001, {false, false}},      {1002, {true, false}},
        {100999, {true, false}},     {101000, {false, false}},
        {501000, {false, false}},    {501001, {false, true}},
        {1000000000, {false, true}}, {TaskTools::GetInvalidTaskID(), {false, false}},
    };
    for (const auto& [v, res] : ids) {
        SCOPED_TRACE(v);
        EXPECT_EQ(TaskTools::IsValidCoreTaskID(v), res.first);
        EXPECT_EQ(TaskTools::IsValidAppTaskID(v), res.second);
    }
    EXPECT_EQ(TaskTools::GetInvalidTaskID(), std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(TaskTools::IsValidCoreTaskID(1500.0));
    EXPECT_FALSE(TaskTools::IsValidCoreTaskID(std::string("1500")));
    EXPECT_FALSE(TaskTools::IsValidCoreTaskID(true));
    EXPECT_FALSE(TaskTools::IsValidAppTaskID(std::optional<std::int64_t>{}));
    EXPECT_TRUE(TaskTools::IsValidAppTaskID(std::optional<std::int64_t>{501001}));
    EXPECT_TRUE(TaskTools::IsValidCoreTaskID(ERblExecStepID::eSetUpExecutable));  // an integer enumeration, 3821
    EXPECT_FALSE(TaskTools::IsValidCoreTaskID(ERblApiID::eRunExecutable));        // a plain enumeration

    const std::pair<const char*, bool> aliases[] = {
        {"task_01", true},
        {"t\xC3\xA4sk", true},
        {"\xE2\x82\xAC", true},
        {"", false},
        {"two words", false},
        {"a\tb", false},
        {"a\nb", false},
        {"a\rb", false},
        {"a\vb", false},
        {"a\fb", false},
        {"a\x01"
         "b",
         false},
        {"a\x7F", false},
        {"a\xC2\x85", false},
        {"\xC3", false},
        {"\xC0\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xFF", false},
        {"#!-+", true},
        // Letters and signs beyond ASCII stay; separators, format, private-use
        // and unassigned characters do not.
        {"\xE6\x97\xA5\xE6\x9C\xAC", true},          // U+65E5 U+672C
        {"\xD0\xB7\xD0\xB0\xD0\xB4\xD0\xB0\xD1\x87\xD0\xB0", true},  // Cyrillic
        {"\xF0\x9F\x98\x80", true},                    // U+1F600
        {"a\xC2\xA0" "b", false},                        // U+00A0 no-break space
        {"a\xE3\x80\x80" "b", false},                   // U+3000 ideographic space
        {"a\xE2\x80\xA8" "b", false},                   // U+2028 line separator
        {"a\xE2\x80\xA9" "b", false},                   // U+2029 paragraph separator
        {"a\xE2\x80\x8B" "b", false},                   // U+200B zero-width space
        {"a\xC2\xAD" "b", false},                        // U+00AD soft hyphen
        {"\xEF\xBB\xBF" "a", false},                    // U+FEFF byte-order mark
        {"a\xE2\x80\xAE" "b", false},                   // U+202E right-to-left override
        {"a\xEE\x80\x80", false},                       // U+E000 private use
        {"a\xF3\xB0\x80\x80", false},                  // U+F0000 private use
        {"a\xCD\xB8", false},                            // U+0378 unassigned
        {"a\xEF\xBF\xBF", false},                       // U+FFFF non-character
        {"a\xF4\x8F\xBF\xBD", false},                  // U+10FFFD private use
    };
    for (const auto& [a, ok] : aliases) {
        SCOPED_TRACE(a);
        EXPECT_EQ(TaskTools::IsValidAliasName(a), ok);
    }
}

// ---------------------------------------------------------------------------
// Host threads
// ---------------------------------------------------------------------------

TEST(PyThreadTest, CurrentMainAndForeignRecords) {
    // gtest runs the cases on the main thread.
    auto me = TaskTools::GetCurPyThread();
    EXPECT_EQ(me, TaskTools::GetMainPyThread());
    EXPECT_EQ(me, PyThread::Current());
    EXPECT_TRUE(TaskTools::IsMainPyThread(me));
    EXPECT_TRUE(TaskTools::IsCurPyThread(me));
    EXPECT_EQ(me->name(), "MainThread");
    EXPECT_EQ(me->nativeID(), ::getpid());
    EXPECT_TRUE(me->isAlive());
    EXPECT_TRUE(me->isForeign());
    EXPECT_EQ(TaskTools::GetCurPyThreadUID(), me->uid());
    EXPECT_EQ(TaskTools::GetPyThreadUID(nullptr), std::nullopt);
    EXPECT_FALSE(TaskTools::IsCurPyThread(nullptr));
    EXPECT_FALSE(TaskTools::IsStartupThread(nullptr));
    EXPECT_FALSE(TaskTools::IsMainPyThread(nullptr));
    EXPECT_TRUE(TaskTools::IsNativeThreadIdSupported());
    EXPECT_EQ(TaskTools::GetCurPyThreadRuntimeID(), Gettid());

    testsupport::RunWithTimeLimit(10s, [&] {
        auto other = PyThread::Current();
        EXPECT_NE(other, me);
        EXPECT_EQ(other, TaskTools::GetCurPyThread());
        EXPECT_FALSE(TaskTools::IsMainPyThread(other));
        EXPECT_FALSE(TaskTools::IsCurPyThread(me));
        EXPECT_EQ(other->nativeID(), Gettid());
        EXPECT_EQ(TaskTools::GetCurPyThreadRuntimeID(), Gettid());
        EXPECT_THROW(other->Start(), std::logic_error);       // not started by the run time
        EXPECT_THROW((void)other->Join(), std::logic_error);  // its own record
        EXPECT_EQ(GetCurThreadName(), other->name());
    });
    EXPECT_EQ(GetCurThreadName(), "MainThread");
}

// Made before the thread first asks for its record, so it is destroyed after
// whatever per-thread state that first call sets up; it asks again from there.
struct AsksAtThreadExit {
    std::vector<std::shared_ptr<PyThread>>* seen = nullptr;
    ~AsksAtThreadExit() {
        if (seen == nullptr) return;
        seen->push_back(PyThread::Current());
        seen->push_back(PyThread::Current());
    }
};
thread_local AsksAtThreadExit tlsAsksAtExit;

// A plain thread keeps one record to its end, also when a thread_local
// destructor asks for it last; the record ends with the thread, so a join
// without a bound returns.
TEST(PyThreadTest, ForeignThreadKeepsItsRecordUntilItEnds) {
    testsupport::RunWithTimeLimit(20s, [] {
        std::vector<std::shared_ptr<PyThread>> atExit;
        std::shared_ptr<PyThread> inBody;
        std::thread t([&] {
            tlsAsksAtExit.seen = &atExit;
            inBody = PyThread::Current();
            EXPECT_TRUE(inBody->isAlive());
        });
        t.join();
        ASSERT_EQ(atExit.size(), 2u);
        EXPECT_EQ(atExit[0].get(), inBody.get());
        EXPECT_EQ(atExit[1].get(), inBody.get());
        ASSERT_TRUE(inBody);
        EXPECT_FALSE(inBody->isAlive());
        EXPECT_TRUE(inBody->Join());
        for (const auto& r : atExit) EXPECT_TRUE(r->Join(1s));
    });
}

TEST(PyThreadTest, RecordOfAStartedThread) {
    testsupport::RunWithTimeLimit(20s, [] {
        std::promise<void> release;
        auto released = release.get_future().share();
        std::promise<std::tuple<std::int64_t, std::string, std::shared_ptr<PyThread>, std::string>> inside;
        auto t = PyThread::Create(
            [&, released] {
                char buf[32] = {};
                ::pthread_getname_np(::pthread_self(), buf, sizeof(buf));
                inside.set_value({Gettid(), buf, PyThread::Current(), GetCurThreadName()});
                released.wait();
            },
            "a-rather-long-thread-name");
        EXPECT_FALSE(t->isStarted());
        EXPECT_FALSE(t->isAlive());
        EXPECT_EQ(t->nativeID(), std::nullopt);
        EXPECT_THROW((void)t->Join(), std::logic_error);  // never started
        EXPECT_THROW(TaskTools::JoinPyThread(t), std::logic_error);

        EXPECT_TRUE(TaskTools::_StartHThread(t));
        EXPECT_TRUE(t->isAlive());
        EXPECT_FALSE(TaskTools::_StartHThread(t));   // running: refused
        EXPECT_THROW(t->Start(), std::logic_error);  // a second start
        auto [tid, osName, cur, logName] = inside.get_future().get();
        EXPECT_EQ(t->nativeID(), tid);
        EXPECT_EQ(osName, "a-rather-long-t");
        EXPECT_EQ(cur, t);
        EXPECT_EQ(logName, "a-rather-long-thread-name");

        // Timed join: not ended within the bound.
        EXPECT_FALSE(t->Join(1ms));
        TaskTools::JoinPyThread(t, 0.001);
        EXPECT_TRUE(t->isAlive());
        release.set_value();
        TaskTools::JoinPyThread(t);
        EXPECT_FALSE(t->isAlive());
        EXPECT_TRUE(t->Join(0ns));
        EXPECT_THROW((void)TaskTools::_StartHThread(t), std::logic_error);  // ended: no restart
        EXPECT_THROW(TaskTools::JoinPyThread(nullptr), std::invalid_argument);
        EXPECT_FALSE(TaskTools::_StartHThread(nullptr));
    });
}

TEST(PyThreadTest, RacingStartersStartOnce) {
    testsupport::RunWithTimeLimit(30s, [] {
        for (int round = 0; round < 50; ++round) {
            std::atomic<int> runs{0};
            auto t = PyThread::Create([&] { ++runs; });
            std::atomic<int> started{0};
            std::atomic<int> refused{0};
            std::latch go(2);
            auto starter = [&] {
                go.arrive_and_wait();
                try {
                    if (TaskTools::_StartHThread(t)) {
                        ++started;
                    } else {
                        ++refused;
                    }
                } catch (const std::logic_error&) {
                    ++refused;
                }
            };
            std::thread a(starter);
            std::thread b(starter);
            a.join();
            b.join();
            EXPECT_EQ(started.load(), 1);
            EXPECT_EQ(refused.load(), 1);
            EXPECT_TRUE(t->Join(10s));
            EXPECT_EQ(runs.load(), 1);
        }
    });
}

TEST(PyThreadTest, UidsAreNeverReused) {
    std::set<std::int64_t> uids;
    std::int64_t prev = 0;
    for (int i = 0; i < 100; ++i) {
        auto t = PyThread::Create(nullptr);
        EXPECT_GT(t->uid(), prev);
        EXPECT_EQ(t->name(), "Thread-" + std::to_string(t->uid()));
        prev = t->uid();
        EXPECT_TRUE(uids.insert(t->uid()).second);
    }  // each record is gone before the next is made
}

TEST(PyThreadTest, SleepSpans) {
    const std::pair<std::int64_t, std::int64_t> spans[] = {
        {20, 20},
        {1, 1},
        {0, 1},
        {-5, 1},
        {std::numeric_limits<std::int64_t>::max(), Timeout::TIMEOUT_MAX_TICKS / 1000000}};
    for (const auto& [in, out] : spans) {
        SCOPED_TRACE(in);
        EXPECT_EQ(TaskTools::_GetSleepSpanMS(in), out);
    }
    const auto t0 = std::chrono::steady_clock::now();
    TaskTools::SleepMS(20, true);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);  // a lower bound only
    const auto t1 = std::chrono::steady_clock::now();
    TaskTools::SleepMS(2.5);
    TaskTools::SleepMS(std::string("20"));
    TaskTools::SleepMS(true);
    EXPECT_GE(std::chrono::steady_clock::now() - t1, 3ms);
    TaskTools::_HMVPR();
}

// ---------------------------------------------------------------------------
// Startup-thread record and enclosed-threads bag
// ---------------------------------------------------------------------------

// A thread that runs the steps it is handed, one at a time, until destroyed.
class Worker {
public:
    Worker() : th_([this] { Loop_(); }) {
        rec_ = Run([] { return PyThread::Current(); });
    }
    ~Worker() {
        {
            std::lock_guard lk(m_);
            bStop_ = true;
        }
        cv_.notify_all();
        th_.join();
    }
    template <class F>
    auto Run(F fn_) -> decltype(fn_()) {
        std::packaged_task<decltype(fn_())()> task(std::move(fn_));
        auto fut = task.get_future();
        {
            std::lock_guard lk(m_);
            q_.push_back([&task] { task(); });
        }
        cv_.notify_all();
        return fut.get();
    }
    const PyThreadPtr& rec() const { return rec_; }

private:
    void Loop_() {
        std::unique_lock lk(m_);
        for (;;) {
            cv_.wait(lk, [this] { return bStop_ || !q_.empty(); });  // the owner stops it
            if (q_.empty()) return;
            auto f = std::move(q_.front());
            q_.erase(q_.begin());
            lk.unlock();
            f();
            lk.lock();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> q_;
    bool bStop_ = false;
    std::thread th_;
    PyThreadPtr rec_;
};

TEST(StartupThreadTest, FreezeRebindingAndCleanUp) {
    testsupport::RunWithTimeLimit(20s, [] {
        Worker a, b;
        const auto& A = a.rec();
        const auto& B = b.rec();
        using Step = std::function<void()>;
        auto inj = [](EDepInjCmd c_, std::optional<bool> f_) -> Step {
            return [c_, f_] { StartupThread::_DepInjection(c_, f_); };
        };
        auto cleanUp = [] { StartupThread::_GetInstance()->CleanUp(); };
        struct Case {
            const char* name;
            Worker* on;
            Step step;
            std::vector<EFwErrorCode> codes;
            const PyThreadPtr* bound;  // of the current record afterwards
        };
        const std::vector<Case> cases = {
            {"first use binds A", &a, [] { (void)StartupThread::_GetInstance(); }, {}, &A},
            {"inject+freeze from A", &a, inj(EDepInjCmd::eInject, true), {}, &A},
            {"inject+freeze from B while frozen", &b, inj(EDepInjCmd::eInject, true), {EFwErrorCode::VFE_00319}, &A},
            {"freeze update false while frozen", &b, inj(EDepInjCmd::eFinalize, false), {EFwErrorCode::VFE_00319}, &A},
            {"inject without update changes nothing", &b, inj(EDepInjCmd::eInject, std::nullopt), {}, &A},
            {"de-inject from B unfreezes, rebinds", &b, inj(EDepInjCmd::eDeInject, std::nullopt), {}, &B},
            {"inject+freeze from A again", &a, inj(EDepInjCmd::eInject, true), {}, &A},
            {"de-inject with update while frozen", &b, inj(EDepInjCmd::eDeInject, true), {EFwErrorCode::VFE_00319}, &A},
            {"de-inject from A", &a, inj(EDepInjCmd::eDeInject, std::nullopt), {}, &A},
            {"inject with false rebinds unfrozen", &b, inj(EDepInjCmd::eInject, false), {}, &B},
            {"unfrozen: inject+freeze accepted", &a, inj(EDepInjCmd::eReInject, true), {}, &A},
            {"clean-up of a frozen record", &b, cleanUp, {}, nullptr},
            {"frozen carries over to a new record", &b, inj(EDepInjCmd::eInject, true), {EFwErrorCode::VFE_00319}, &B},
            {"de-inject unfreezes", &a, inj(EDepInjCmd::eDeInject, std::nullopt), {}, &A},
            {"then inject+freeze works", &b, inj(EDepInjCmd::eInject, true), {}, &B},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            vlogapi::ReportCapture cap;
            c.on->Run([&] {
                vlogapi::ReportCapture inner;
                c.step();
                EXPECT_EQ(testsupport::Codes(inner), c.codes);
            });
            // Peek at the current record without making one.
            auto cur = c.bound ? StartupThread::_GetInstance() : nullptr;
            if (c.bound) {
                EXPECT_EQ(cur->hostThread(), *c.bound);
                EXPECT_EQ(cur->dtaskUID(), 1001);
                EXPECT_TRUE(TaskTools::IsStartupThread(*c.bound));
            }
        }
    });
}

TEST(StartupThreadTest, CreationAndEmptyRecords) {
    auto first = StartupThread::Create(5);
    EXPECT_EQ(first->dtaskUID(), 5);
    EXPECT_EQ(first->hostThread(), PyThread::Current());
    EXPECT_TRUE(first->isMainPyThread());
    EXPECT_EQ(first->ToString(), "MainThread");
    EXPECT_EQ(first->dtaskName(), "MainThread");
    EXPECT_EQ(first->hostThreadUID(), PyThread::Current()->uid());
    EXPECT_EQ(TaskTools::GetStartupThread(), first);

    vlogapi::ReportCapture cap;
    auto second = StartupThread::Create();
    EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::VFE_00317}));
    auto checkEmpty = [](const StartupThread& r_) {
        EXPECT_EQ(r_.dtaskUID(), std::nullopt);
        EXPECT_EQ(r_.hostThreadName(), std::nullopt);
        EXPECT_EQ(r_.hostThreadUID(), std::nullopt);
        EXPECT_FALSE(r_.isMainPyThread());
        EXPECT_EQ(r_.ToString(), "");
    };
    checkEmpty(*second);
    EXPECT_EQ(StartupThread::_GetInstance(), first);

    second->CleanUp();  // not the current one: nothing else changes
    EXPECT_EQ(StartupThread::_GetInstance(), first);
    first->CleanUp();
    checkEmpty(*first);
    testsupport::RunWithTimeLimit(10s, [&] {
        auto fresh = StartupThread::_GetInstance();  // bound to this thread
        EXPECT_NE(fresh, first);
        EXPECT_EQ(fresh->dtaskUID(), 1001);
        EXPECT_EQ(fresh->hostThread(), PyThread::Current());
        EXPECT_FALSE(fresh->isMainPyThread());
    });
}

TEST(StartupThreadTest, DeInjectAsFirstCallCreatesUnfrozenRecord) {
    testsupport::RunWithTimeLimit(10s, [] {
        vlogapi::ReportCapture cap;
        StartupThread::_DepInjection(EDepInjCmd::eDeInject);
        auto r = StartupThread::_GetInstance();
        EXPECT_EQ(r->hostThread(), PyThread::Current());
        EXPECT_EQ(r->dtaskUID(), 1001);
        StartupThread::_DepInjection(EDepInjCmd::eInject, true);  // not frozen: accepted
        EXPECT_TRUE(cap.Records().empty());
    });
}

TEST(StartupThreadTest, ConcurrentFirstUseAndReads) {
    testsupport::RunWithTimeLimit(30s, [] {
        vlogapi::ReportCapture cap;
        constexpr int kThreads = 8;
        std::vector<std::shared_ptr<StartupThread>> got(kThreads);
        std::latch go(kThreads);
        std::vector<std::thread> ts;
        for (int i = 0; i < kThreads; ++i) {
            ts.emplace_back([&, i] {
                go.arrive_and_wait();
                got[i] = StartupThread::_GetInstance();
            });
        }
        for (auto& t : ts) t.join();
        for (const auto& g : got) EXPECT_EQ(g, got[0]);
        EXPECT_TRUE(cap.Records().empty());  // no false second construction

        // Readers while the record is rebound, cleaned up and made again: each
        // value read is none or one that a binding thread wrote, never torn.
        const auto self = PyThread::Current();
        const auto first = got[0]->hostThread();  // one of the eight
        ASSERT_NE(first, nullptr);
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            const auto me = PyThread::Current();
            while (!stop.load()) {
                auto r = StartupThread::_GetInstance();
                const auto name = r->hostThreadName();
                const auto uid = r->hostThreadUID();
                if (name) {
                    EXPECT_TRUE(*name == self->name() || *name == me->name() || *name == first->name()) << *name;
                }
                if (uid) {
                    EXPECT_TRUE(*uid == self->uid() || *uid == me->uid() || *uid == first->uid()) << *uid;
                }
                (void)r->ToString();
                (void)TaskTools::IsStartupThread(me);
            }
        });
        for (int i = 0; i < 200; ++i) {
            StartupThread::_DepInjection(EDepInjCmd::eInject, false);
            StartupThread::_GetInstance()->CleanUp();
        }
        stop = true;
        reader.join();
    });
}

TEST(AutoEnclosedThreadsBagTest, StateTable) {
    testsupport::RunWithTimeLimit(20s, [] {
        Worker a, b;
        const auto A = a.rec();
        const auto B = b.rec();
        using Bag = AutoEnclosedThreadsBag;
        auto on = [](Worker& w_) { return w_.Run([] { return Bag::_IsProcessingCurPyThread(); }); };
        struct Case {
            const char* name;
            std::function<void()> step;
            bool inA;
            bool inB;
        };
        const std::vector<Case> cases = {
            {"inactive: add does nothing", [&] { Bag::_AddPyThread(A); }, false, false},
            {"inject", [] { Bag::_DepInjection(EDepInjCmd::eInject); }, false, false},
            {"add A", [&] { Bag::_AddPyThread(A); }, true, false},
            {"add A again", [&] { Bag::_AddPyThread(A); }, true, false},
            {"remove A once empties", [&] { Bag::_RemovePyThread(A); }, false, false},
            {"add A and B", [&] { Bag::_AddPyThread(A), Bag::_AddPyThread(B); }, true, true},
            {"remove A, B stays", [&] { Bag::_RemovePyThread(A); }, false, true},
            {"remove one never added", [&] { Bag::_RemovePyThread(PyThread::Create(nullptr)); }, false, true},
            {"remove null", [&] { Bag::_RemovePyThread(nullptr); }, false, true},
            {"second inject empties", [] { Bag::_DepInjection(EDepInjCmd::eInject); }, false, false},
            {"still active", [&] { Bag::_AddPyThread(B); }, false, true},
            {"add A on its own thread", [&] { a.Run([] { Bag::_AddPyThread(PyThread::Current()); }); }, true, true},
            {"de-inject with entries", [] { Bag::_DepInjection(EDepInjCmd::eDeInject); }, false, false},
            {"inactive again", [&] { Bag::_AddPyThread(A), Bag::_AddPyThread(B); }, false, false},
            {"re-inject", [&] { Bag::_DepInjection(EDepInjCmd::eReInject), Bag::_AddPyThread(B); }, false, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            c.step();
            EXPECT_EQ(Bag::_IsProcessingCurPyThread(A), c.inA);
            EXPECT_EQ(Bag::_IsProcessingCurPyThread(B), c.inB);
            EXPECT_EQ(on(a), c.inA);  // the calling thread
            EXPECT_EQ(on(b), c.inB);
            EXPECT_FALSE(Bag::_IsProcessingCurPyThread());  // this thread was never added
        }
    });
}

TEST(AutoEnclosedThreadsBagTest, ConcurrentUseWhileInjecting) {
    testsupport::RunWithTimeLimit(30s, [] {
        using Bag = AutoEnclosedThreadsBag;
        std::atomic<bool> stop{false};
        std::vector<std::thread> ts;
        for (int i = 0; i < 4; ++i) {
            ts.emplace_back([&] {
                auto me = PyThread::Current();
                while (!stop.load()) {
                    Bag::_AddPyThread(me);
                    (void)Bag::_IsProcessingCurPyThread();
                    Bag::_RemovePyThread(me);
                    EXPECT_FALSE(Bag::_IsProcessingCurPyThread());  // only this thread adds itself
                }
            });
        }
        for (int i = 0; i < 500; ++i) Bag::_DepInjection(i % 2 ? EDepInjCmd::eDeInject : EDepInjCmd::eInject);
        stop = true;
        for (auto& t : ts) t.join();
    });
}

// ---------------------------------------------------------------------------
// Runnable API guide
// ---------------------------------------------------------------------------

// A slot whose callable answers its own number.
RblApiFunc Marker(int n_) {
    return [n_](std::vector<std::any>&) -> std::any { return n_; };
}

int Call(const RblApiFunc& f_) {
    std::vector<std::any> args;
    return std::any_cast<int>(f_(args));
}

// Slots filled for the bits of mask_ (bit n: the slot of ERblApiID value n).
RblApiCallbacks SlotsOf(std::uint32_t mask_) {
    RblApiCallbacks cbs;
    RblApiFunc* slots[] = {&cbs.runExecutable,     &cbs.setUpRunnable,     &cbs.tearDownRunnable,
                           &cbs.procInternalMsg,   &cbs.procExternalMsg,   &cbs.procInternalQueue,
                           &cbs.procExternalQueue, &cbs.onTimeoutExpired,  &cbs.onRunProgressNotification,
                           &cbs.prepareCeasing,    &cbs.runCeaseIteration, &cbs.procFwcErrorHandlerCallback};
    for (int i = 0; i < 12; ++i)
        if (mask_ & (1u << i)) *slots[i] = Marker(i);
    return cbs;
}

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

TEST(ARblApiGuideTest, ProvidedAndExcludedCallbacks) {
    using T = ERblApiFuncTag;
    struct Case {
        const char* name;
        std::uint32_t provided;
        std::optional<T> excl;
        std::uint32_t mask;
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
        EXPECT_EQ(g.exclApiMask(), c.excl);
        EXPECT_EQ(g._runnable(), &rbl);
        const auto getters = GettersOf(g);
        const auto preds = PredicatesOf(g);
        for (int i = 0; i < 12; ++i) {
            SCOPED_TRACE(i);
            const bool on = (c.mask >> i) & 1u;
            EXPECT_EQ(static_cast<bool>(getters[i]), on);
            EXPECT_EQ(preds[i], on);
            EXPECT_EQ(g._IsProvidingApiFunction(static_cast<T>(1u << i)), on);
            if (on) {
                EXPECT_EQ(Call(getters[i]), i);
            }
        }
        EXPECT_FALSE(g._IsProvidingApiFunction(T::eNone));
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
        ARblApiGuide bad(&rbl, SlotsOf(0xFFF), 64);
        EXPECT_EQ(testsupport::Codes(cap), (std::vector{EFwErrorCode::VFE_00148}));
        EXPECT_EQ(bad.apiMask(), std::nullopt);
        EXPECT_EQ(bad._runnable(), nullptr);
        for (const auto& f : GettersOf(bad)) EXPECT_FALSE(f);
        for (bool p : PredicatesOf(bad)) EXPECT_FALSE(p);
        EXPECT_EQ(bad._ToString(true), std::nullopt);
        EXPECT_EQ(bad.ToString(), "");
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
    EXPECT_EQ(g.apiMask(), ERblApiFuncTag::eRFTRunExecutable);
    EXPECT_FALSE(g._isProvidingTearDownRunnable());
    {
        vlogapi::ReportCapture cap;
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

    g._SetGetReturnedExecCmd(true);
    g.CleanUp();
    EXPECT_EQ(g.apiMask(), std::nullopt);
    EXPECT_EQ(g.exclApiMask(), std::nullopt);
    EXPECT_EQ(g._xcmdReturn(), std::nullopt);
    EXPECT_FALSE(g.getRunLoopCycleTimeout());
    EXPECT_FALSE(g._isProvidingRunExecutable());
    EXPECT_EQ(g._ToString(false), std::nullopt);
    EXPECT_EQ(g.ToString(), "");
    g.CleanUp();  // a second clean-up does nothing
}

TEST(ARblApiGuideTest, ReturnedCommandReadFromAnotherThread) {
    testsupport::RunWithTimeLimit(20s, [] {
        FakeRunnable rbl;
        ARblApiGuide g(&rbl, SlotsOf(0x1));
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            while (!stop.load()) {
                const auto x = g._xcmdReturn();
                if (x) {
                    EXPECT_TRUE(x->isContinue() || x->isStop());
                }
                (void)g._isProvidingRunExecutable();
            }
        });
        for (int i = 0; i < 2000; ++i) (void)g._SetGetReturnedExecCmd(i % 2 == 0);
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

struct GuideChain {
    std::shared_ptr<FakeXTask> xt = std::make_shared<FakeXTask>();
    std::shared_ptr<FakeAgent> agent = std::make_shared<FakeAgent>();
    std::shared_ptr<FakeConn> conn = std::make_shared<FakeConn>();
    FakeFwThread thrd;

    // Bit 0: run (answers CONTINUE), bit 1: set-up (STOP), bit 2: tear-down (CANCEL).
    explicit GuideChain(unsigned provided_) {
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

TEST(UTaskApiGuideTest, BrokenChainFailsLikeANullThread) {
    struct Case {
        const char* name;
        std::function<void(GuideChain&)> brk;
        bool bNullThread;
    };
    const Case cases[] = {
        {"no thread", [](GuideChain&) {}, true},
        {"no connection", [](GuideChain& c) { c.thrd.conn = nullptr; }, false},
        {"no agent", [](GuideChain& c) { c.conn->agent = nullptr; }, false},
        {"no task object", [](GuideChain& c) { c.agent->xt = nullptr; }, false},
    };
    for (const auto& c : cases) {
        for (std::optional<EUTaskApiFuncTag> excl :
             {std::optional<EUTaskApiFuncTag>(), std::optional(EUTaskApiFuncTag::eXFTRunXTask)}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(excl.has_value());
            GuideChain chain(0x7);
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
    g.runXTask([](const Value&, const Value&) { return XCmd::STOP; });
    EXPECT_EQ(g.runXTask()(Value::array(), Value::object()), XCmd::STOP);
    {
        vlogapi::ReportCapture cap;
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
    EXPECT_FALSE(g.runXTask());
    EXPECT_FALSE(g.tearDownXTask());
    EXPECT_EQ(g._ToString(true), std::nullopt);
    EXPECT_EQ(g.ToString(), "");
    g.CleanUp();
}

}  // namespace
}  // namespace trte
