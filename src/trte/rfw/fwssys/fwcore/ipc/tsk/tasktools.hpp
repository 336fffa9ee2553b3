#pragma once

// Task tools: the host-thread record, the task-ID scheme and its counters,
// the startup-thread record and the bag of threads being enclosed; with the
// task enumerations and the API guides (tasktools_enums.hpp,
// tasktools_apiguide.hpp), the module's whole vocabulary. Every class says per
// member which thread may call it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>

#include "tavrinrte/api/compoundtuid.hpp"
#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools_apiguide.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools_enums.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwtdb/fwtxtid.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

// ===========================================================================
// Host-thread record
// ===========================================================================

// Record of one host thread: a std::thread the run time starts through it,
// or, made on first use of PyThread::Current(), any other thread (the main
// thread included). The UID is never reused within the process. Shared by
// the thread itself and by whoever holds it; the record of a started thread
// lives at least until its thread has finished its work.
class PyThread : public std::enable_shared_from_this<PyThread> {
public:
    using Target = std::function<void()>;

    PyThread(const PyThread&) = delete;
    PyThread& operator=(const PyThread&) = delete;
    ~PyThread();

    // Any thread. A record of a thread still to start; an empty name becomes
    // "Thread-<uid>". The OS thread gets the first 15 bytes of the name.
    [[nodiscard]] static std::shared_ptr<PyThread> Create(Target target_, std::string name_ = {});
    // Any thread. The calling thread's record, made on its first call for a thread the run time did not
    // start; one record to the thread's very end (then marked ended), after it a shared ended record.
    [[nodiscard]] static std::shared_ptr<PyThread> Current();
    // Any thread. The main thread's record (its native ID is the process ID).
    [[nodiscard]] static std::shared_ptr<PyThread> Main();

    // Any thread.
    std::int64_t uid() const noexcept { return uid_; }
    const std::string& name() const noexcept { return name_; }
    // Native (kernel) thread ID; none until the thread runs.
    std::optional<std::int64_t> nativeID() const noexcept;
    bool isAlive() const noexcept { return bAlive_.load(std::memory_order_acquire); }
    bool isStarted() const;
    // A record made for a thread the run time did not start.
    bool isForeign() const noexcept { return bForeign_; }
    bool isMainThread() const noexcept;

    // Any thread. Starts the thread once. Throws std::logic_error when the
    // record was started before or is foreign; std::system_error when the
    // host cannot start a thread (the record may then be started again).
    void Start();
    // Any thread but its own. Waits until the thread has ended, at most
    // timeout_ (none: no bound); true when it has ended. Throws
    // std::logic_error for a record never started or for the calling
    // thread's own record.
    [[nodiscard]] bool Join(std::optional<std::chrono::nanoseconds> timeout_ = std::nullopt);

private:
    struct CtorKey {
        explicit CtorKey() = default;
    };

public:
    PyThread(CtorKey, Target target_, std::string name_, bool bForeign_, std::optional<std::int64_t> nativeID_);

private:
    friend struct PyThreadAccess;
    void Run_();
    void MarkEnded_();
    static std::int64_t NextUID_() noexcept;

    const std::int64_t uid_;
    const std::string name_;
    const bool bForeign_;
    std::atomic<std::int64_t> nid_;  // 0: not running yet
    std::atomic<bool> bAlive_{false};

    mutable HostMutex m_;
    std::condition_variable cv_;
    Target target_ TRTE_GUARDED_BY(m_);
    bool bStarted_ TRTE_GUARDED_BY(m_) = false;
    bool bEnded_ TRTE_GUARDED_BY(m_) = false;
    std::thread thr_ TRTE_GUARDED_BY(m_);
};

using PyThreadPtr = std::shared_ptr<PyThread>;

// ===========================================================================
// Task IDs
// ===========================================================================

class TaskIDDefines {
public:
    TaskIDDefines() = delete;

    static constexpr std::int64_t _STARTUP_THREAD_ID = 1001;
    static constexpr std::int64_t _TASK_ID_RANGE_SIZE = 100000;
    static constexpr std::int64_t _TASK_ID_BASE_FACTOR = 5;
    static constexpr std::int64_t _TASK_ID_RANGE_MAXSIZE = 10000000;
    static constexpr std::int64_t _ENCL_TASK_ID_BASE_FACTOR = 1;
    static constexpr std::int64_t _INVALID_TASK_ID = Limits::MIN_INT;
    static constexpr std::int64_t _PUID_BASE = 2000;
    static constexpr std::int64_t _UTASK_ID_BASE =
        _TASK_ID_RANGE_SIZE * _TASK_ID_BASE_FACTOR + (_STARTUP_THREAD_ID - 1);
    static constexpr std::int64_t _CORETASK_ID_BASE = _STARTUP_THREAD_ID;
    static constexpr std::int64_t _AENCL_TASK_ID_BASE =
        _TASK_ID_RANGE_SIZE * _ENCL_TASK_ID_BASE_FACTOR + (_STARTUP_THREAD_ID - 1);

    static constexpr std::int64_t GetStartupThreadID() noexcept { return _STARTUP_THREAD_ID; }
};
static_assert(TaskIDDefines::_UTASK_ID_BASE == 501000 && TaskIDDefines::_AENCL_TASK_ID_BASE == 101000);

class StartupThread;

// Task IDs, alias names and host-thread tools. Static only; any thread.
class TaskTools {
public:
    TaskTools() = delete;

    // --- IDs ---

    // Next ID of the kind the first true flag selects (bEnclSThrd_, then
    // bAEnclHThrd_, then bAppTask_; none: core task). Application tasks get
    // an index. None, reported with VFE_00320, once the kind's band is used up.
    [[nodiscard]] static std::optional<tavrinrte::api::CompoundTUID> GetNextTaskID(bool bAppTask_,
                                                                                   bool bEnclSThrd_ = false,
                                                                                   bool bAEnclHThrd_ = false);
    // The next application-task ID, as GetNextTaskID(true) draws it, held
    // in the same step. A held ID is one that a task made while no run was up
    // keeps for its start in a later run: until it is released, the
    // application-task counter made afresh for a run (each run numbers anew)
    // starts above every held ID, so that no task of that run draws it.
    [[nodiscard]] static std::optional<tavrinrte::api::CompoundTUID> GetNextHeldAppTaskID();
    // Holds an ID drawn before (a counter below it goes on above it); each
    // hold is released once.
    static void HoldAppTaskID(std::int64_t tskID_);
    static void ReleaseAppTaskID(std::int64_t tskID_);
    // Next child-process ID with its index; none, reported with VFE_00320, at the end of the range.
    [[nodiscard]] static std::optional<tavrinrte::api::CompoundTUID> GetNextProcessID();

    // Integers (booleans count as 0 and 1) and members of integer enumerations
    // are tested; any other value gives false.
    template <class T>
    static constexpr bool IsValidCoreTaskID(const T& tskID_) noexcept {
        auto v = ToTaskIDValue_(tskID_);
        return v && TaskIDDefines::_CORETASK_ID_BASE < *v && *v < TaskIDDefines::_AENCL_TASK_ID_BASE;
    }
    template <class T>
    static constexpr bool IsValidAppTaskID(const T& tskID_) noexcept {
        auto v = ToTaskIDValue_(tskID_);
        return v && *v > TaskIDDefines::_UTASK_ID_BASE;
    }
    static constexpr std::int64_t GetInvalidTaskID() noexcept { return TaskIDDefines::_INVALID_TASK_ID; }
    // The name of an application task's own task: its prefix (that of a
    // callback-driven task with bRc_) and its ID, as every line names it.
    static std::string AppTaskName(bool bRc_, std::optional<std::int64_t> tskID_);
    // A task's or child's name as lines give it: the name, and the alias in
    // brackets beside it where there is one that differs.
    static std::string NameWithAlias(std::string name_, const std::optional<std::string>& alias_);
    // Whether the current counter has handed out this application-task ID
    // (handed out in increasing order, so none needs to be kept).
    static bool IsGivenAppTaskID(std::int64_t tskID_);
    // Non-empty, valid UTF-8, every character printable (no separator,
    // control, format, private-use or unassigned character: letters and
    // other signs beyond ASCII are) and no space; of any length.
    static bool IsValidAliasName(std::string_view aliasName_) noexcept;
    // Why aliasName_ is no valid alias name: the text of the first rule it
    // breaks; none for a valid one.
    static std::optional<EFwTxtID> AliasNameFault(std::string_view aliasName_) noexcept;

    // De-inject drops the counters, every other command creates the missing
    // ones at their bases (the application-task one above the held IDs).
    // Serialised with GetNextTaskID and GetNextProcessID. Held IDs stay.
    static void _DepInjection(EDepInjCmd dinjCmd_);

    // --- host threads ---

    static constexpr bool IsNativeThreadIdSupported() noexcept { return true; }
    static bool IsCurPyThread(const PyThread* hthrd_);
    static bool IsCurPyThread(const PyThreadPtr& hthrd_) { return IsCurPyThread(hthrd_.get()); }
    static bool IsStartupThread(const PyThread* hthrd_);
    static bool IsStartupThread(const PyThreadPtr& hthrd_) { return IsStartupThread(hthrd_.get()); }
    // Its native ID is the process ID.
    static bool IsMainPyThread(const PyThread* hthrd_) noexcept { return hthrd_ != nullptr && hthrd_->isMainThread(); }
    static bool IsMainPyThread(const PyThreadPtr& hthrd_) noexcept { return IsMainPyThread(hthrd_.get()); }
    [[nodiscard]] static std::shared_ptr<StartupThread> GetStartupThread();
    [[nodiscard]] static PyThreadPtr GetMainPyThread() { return PyThread::Main(); }
    [[nodiscard]] static PyThreadPtr GetCurPyThread() { return PyThread::Current(); }
    static std::optional<std::int64_t> GetPyThreadUID(const PyThread* hthrd_) noexcept {
        return hthrd_ ? std::optional<std::int64_t>(hthrd_->uid()) : std::nullopt;
    }
    static std::optional<std::int64_t> GetPyThreadUID(const PyThreadPtr& hthrd_) noexcept {
        return GetPyThreadUID(hthrd_.get());
    }
    static std::int64_t GetCurPyThreadUID() { return PyThread::Current()->uid(); }
    // Native thread ID of the calling thread.
    static std::int64_t GetCurPyThreadRuntimeID() noexcept;

    // Waits for the thread to end, at most timeoutSEC_ seconds (none: until
    // it ends; negative: not at all). Ask isAlive() for the outcome. Throws
    // std::invalid_argument for a null record, std::logic_error as
    // PyThread::Join does.
    static void JoinPyThread(const PyThreadPtr& thrd_, std::optional<double> timeoutSEC_ = std::nullopt);

    // Sleeps timeMS_ ms: an integer above 0 (booleans count as 0 and 1),
    // anything else 1 ms, at most the longest wait of a timeout. bSMS_ has no effect.
    template <class T>
    static void SleepMS(const T& timeMS_, bool bSMS_ = false) {
        (void)bSMS_;
        if constexpr (std::is_integral_v<T>) {
            SleepSpanMS_(static_cast<std::int64_t>(timeMS_));
        } else {
            SleepSpanMS_(1);
        }
    }
    // The span SleepMS sleeps for an integer span.
    static std::int64_t _GetSleepSpanMS(std::int64_t timeMS_) noexcept;

    static bool _IsGilDisabled() noexcept { return SystemInfo::_IsGilDisabled(); }
    // False for a null or running record; otherwise starts it (throws
    // std::logic_error as PyThread::Start does for a record started before).
    static bool _StartHThread(const PyThreadPtr& hthrd_, bool bNPRD_ = true);
    // The last thread of a PyThread record that could not be created (its
    // Start threw std::system_error): its name and the system's reason.
    // Any thread; taking it clears it.
    struct ThreadCreateFailure {
        std::string threadName;
        std::string reason;
    };
    [[nodiscard]] static std::optional<ThreadCreateFailure> _TakeThreadCreateFailure();
    // The same, left in place.
    [[nodiscard]] static std::optional<ThreadCreateFailure> _PeekThreadCreateFailure();
    // Pre-run delay of a runnable's thread: none.
    static void _HMVPR();

private:
    static constexpr std::int64_t HMPRVZ_() noexcept { return 0; }
    static void SleepSpanMS_(std::int64_t timeMS_);

    template <class T>
    static constexpr std::optional<std::int64_t> ToTaskIDValue_(const T& v_) noexcept {
        using U = std::remove_cvref_t<T>;
        if constexpr (std::is_integral_v<U>) {
            return static_cast<std::int64_t>(v_);
        } else if constexpr (FwIntEnumeration<U>) {
            return fwenum::ToInt(v_);
        } else if constexpr (requires {
                                 typename U::value_type;
                                 v_.has_value();
                             }) {
            return v_.has_value() ? ToTaskIDValue_(*v_) : std::nullopt;
        } else {
            return std::nullopt;
        }
    }
};

// ===========================================================================
// Startup-thread record
// ===========================================================================

// The process-wide record of the startup thread: its host thread and the task
// UID of the task that encloses it. One record is current at a time; the
// freeze flag belongs to the class. Any thread.
class StartupThread {
private:
    struct CtorKey {
        explicit CtorKey() = default;
    };

public:
    StartupThread(CtorKey);
    StartupThread(const StartupThread&) = delete;
    StartupThread& operator=(const StartupThread&) = delete;

    // Any thread. A new record bound to the calling thread with taskID_ (none:
    // 1001), made current. While a record is current: VFE_00317 and an empty
    // record that does not become current.
    [[nodiscard]] static std::shared_ptr<StartupThread> Create(std::optional<std::int64_t> taskID_ = std::nullopt);
    // Any thread. The current record, created bound to the calling thread
    // when there is none.
    [[nodiscard]] static std::shared_ptr<StartupThread> _GetInstance();
    // Life-cycle step's thread. Accepts a de-inject, or a freeze update while
    // not frozen, and then binds the record to the calling thread; refuses
    // with VFE_00318 (record without thread) or VFE_00319 (freeze update while frozen).
    static void _DepInjection(EDepInjCmd dinjCmd_, std::optional<bool> bFreezeUpdate_ = std::nullopt);
    // A freeze update is a bool or none, nothing that merely converts to one.
    template <class B>
    requires(!std::is_same_v<B, bool> && !std::is_same_v<B, std::nullopt_t> &&
             !std::is_same_v<B, std::optional<bool>>) static void _DepInjection(EDepInjCmd dinjCmd_,
                                                                                B bFreezeUpdate_) = delete;

    // Any thread.
    bool isMainPyThread() const;
    std::optional<std::string> dtaskName() const { return hostThreadName(); }
    std::optional<std::int64_t> dtaskUID() const;
    std::optional<std::string> hostThreadName() const;
    std::optional<std::int64_t> hostThreadUID() const;
    // The bound thread, or null.
    PyThreadPtr hostThread() const;
    // The thread's name; empty without a thread.
    std::string ToString() const;
    // Empties the record and withdraws it if it is the current one.
    void CleanUp();

private:
    mutable HostMutex m_;
    PyThreadPtr h_ TRTE_GUARDED_BY(m_);
    std::optional<std::int64_t> tid_ TRTE_GUARDED_BY(m_);
};

std::ostream& operator<<(std::ostream& os_, const StartupThread& st_);

// ===========================================================================
// Auto-enclosed threads bag
// ===========================================================================

// Host threads being enclosed as tasks at this moment. Active between an
// injection and a de-inject; inactive, it answers false and ignores changes.
// Membership is by record identity. Static only; any thread.
class AutoEnclosedThreadsBag {
public:
    AutoEnclosedThreadsBag() = delete;

    // Whether the thread (null: the calling thread) is in the bag.
    static bool _IsProcessingCurPyThread(const PyThreadPtr& curPyThrd_ = nullptr);
    static void _AddPyThread(const PyThreadPtr& pythrd_);
    static void _RemovePyThread(const PyThreadPtr& pythrd_);
    // Empties the bag; de-inject deactivates it, any other command activates it.
    static void _DepInjection(EDepInjCmd dinjCmd_);
};

}  // namespace trte
