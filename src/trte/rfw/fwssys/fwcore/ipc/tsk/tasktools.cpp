/*
 * Keeps the process-wide state of host threads and tasks: thread records, task-ID counters, the
 * startup-thread record and the bag of threads being enclosed. A thread gets its record either
 * through Create() and Start(), where Run_() puts it in a thread-specific slot before calling the
 * target, or on its first Current(). Join() waits for the ended mark before it joins the OS
 * thread. ID requests go through NextID(), which draws from a numbered band under one lock. The
 * counters, the startup record and the bag sit in heap objects that are not freed, and their
 * _DepInjection() methods reset them between runs.
 */
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/base/utf8.hpp"
#include "trte/rfw/fwssys/fwcore/base/gentimeout.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

using tavrinrte::api::CompoundTUID;

namespace {

// The longest wait: that of a timeout, in nanoseconds.
constexpr std::int64_t kMaxWaitNS = Timeout::TIMEOUT_MAX_TICKS;
// Rounded down, so a span capped here and turned back into nanoseconds does not exceed kMaxWaitNS.
constexpr std::int64_t kMaxWaitMS = kMaxWaitNS / 1000000;

// On Linux the main thread's kernel ID equals the process ID; Current() and isMainThread() rely on
// that to recognise it.
std::int64_t OsThreadID() noexcept { return static_cast<std::int64_t>(::syscall(SYS_gettid)); }

}  // namespace

// ===========================================================================
// Task rights
// ===========================================================================

void tasktools_detail::ReportRightsMisuse(EFwErrorCode errCode_) { vlogapi::LogOEC(true, errCode_); }

// An invalid mask is reported and answered with no value rather than an exception, so the caller
// has to test the result.
std::optional<ETaskRightFlag> AddXTaskTaskRight(ETaskRightFlag trMask_) {
    if (!IsValidTaskRightMask(trMask_)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00315);
        return std::nullopt;
    }
    return EBitMask::AddEnumBitFlag(trMask_, ETaskRightFlag::eXTaskTask);
}

std::optional<ETaskRightFlag> AddUnitTestTaskRight(ETaskRightFlag trMask_) {
    if (!IsValidTaskRightMask(trMask_)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00316);
        return std::nullopt;
    }
    return EBitMask::AddEnumBitFlag(trMask_, ETaskRightFlag::eUTTask);
}

// ===========================================================================
// Callback names
// ===========================================================================

std::string functionName(EUTaskApiID id_) {
    return Txt(fwtxtid::Offset(EFwTxtID::eEUTaskApiID_RunXTask, static_cast<int>(fwenum::ToInt(id_))));
}

// The tag's rightmost set bit gives the enumerator's value, so a tag with several bits is named
// after that one bit. A position without an enumerator throws.
std::string functionName(EUTaskApiFuncTag t_) {
    const auto id = fwenum::FromValue<EUTaskApiID>(rightMostBitPosition(t_));
    if (!id) {
        throw std::invalid_argument(fmt::format("{} is not a valid EUTaskApiID", rightMostBitPosition(t_)));
    }
    return functionName(*id);
}

std::string functionName(ERblApiID id_) {
    return std::string(CommonDefines::_CHAR_SIGN_UNDERSCORE) + std::string(compactName(id_));
}

std::string functionName(ERblApiFuncTag t_) {
    const auto id = fwenum::FromValue<ERblApiID>(rightMostBitPosition(t_));
    if (!id) {
        throw std::invalid_argument(fmt::format("{} is not a valid ERblApiID", rightMostBitPosition(t_)));
    }
    return functionName(*id);
}

// ===========================================================================
// Host-thread record
// ===========================================================================

struct PyThreadAccess {
    static void MarkEnded(PyThread& t_) { t_.MarkEnded_(); }
    // The one record answered to a thread whose own record is gone: never
    // alive, joined at once.
    static std::shared_ptr<PyThread> Ended() {
        // Held through a pointer that is not deleted, so a thread that ends while static objects
        // are being destroyed can still ask for it. Being foreign, the record counts as started;
        // MarkEnded_() then clears the alive flag, so Join() returns true at once instead of
        // throwing.
        static const std::shared_ptr<PyThread>* rec = [] {
            auto* r = new std::shared_ptr<PyThread>(
                std::make_shared<PyThread>(PyThread::CtorKey{}, nullptr, "EndedThread", true, std::nullopt));
            (*r)->MarkEnded_();
            return r;
        }();
        return *rec;
    }
};

namespace {

// The calling thread's record. A thread-specific key holds it: the key's
// clean-up runs after every thread_local object of the thread is destroyed,
// so the thread keeps its one record to the end, and the clean-up marks a
// foreign record ended. The two plain fields stay readable after it. The
// main thread's record lives as long as the process and needs no key.
thread_local PyThread* tlsCur = nullptr;
thread_local bool tlsGone = false;

// Runs as the key's destructor with the box HoldRecord() stored. The two plain fields are set
// first, so a Current() call made from here on neither follows the old pointer nor makes a second
// record for this thread.
void ReleaseRecord(void* box_) {
    auto* rec = static_cast<std::shared_ptr<PyThread>*>(box_);
    tlsGone = true;
    tlsCur = nullptr;
    // A thread started through Start() has been marked by Run_() already; a foreign one has no
    // such wrapper, so its end is noted here.
    if (*rec && (*rec)->isForeign()) PyThreadAccess::MarkEnded(**rec);
    delete rec;
}

// One key serves all threads and is made on first use. Without it no record could be kept for a
// thread, so failure ends the process.
pthread_key_t RecordKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        if (::pthread_key_create(&k, &ReleaseRecord) != 0) {
            std::fprintf(stderr, "no thread-specific key for the host-thread records\n");
            std::abort();
        }
        return k;
    }();
    return key;
}

void HoldRecord(std::shared_ptr<PyThread> rec_) {
    // Taken before rec_ is moved from. The raw pointer stays valid because the box in the slot
    // owns a reference until ReleaseRecord() deletes it.
    PyThread* const raw = rec_.get();
    const pthread_key_t key = RecordKey();
    if (auto* box = static_cast<std::shared_ptr<PyThread>*>(::pthread_getspecific(key))) {
        *box = std::move(rec_);
    } else {
        box = new std::shared_ptr<PyThread>(std::move(rec_));
        if (::pthread_setspecific(key, box) != 0) {
            std::fprintf(stderr, "no thread-specific slot for a host-thread record\n");
            std::abort();
        }
    }
    tlsCur = raw;
}

std::string CurThreadName() { return PyThread::Current()->name(); }

// Called by Create(), Main() and the slow path of Current(), so the provider is in place once a
// record has been obtained through them.
void InstallNameProvider() {
    static std::once_flag once;
    std::call_once(once, [] { SetCurThreadNameProvider(&CurThreadName); });
}

// A failed query gives an empty string, which the PyThread constructor replaces with
// "Thread-<uid>".
std::string OsThreadName() {
    char buf[64] = {};
    if (::pthread_getname_np(::pthread_self(), buf, sizeof(buf)) != 0) return {};
    return buf;
}

}  // namespace

// uid_ is declared before name_ and so is ready when the default name is built: an unnamed record
// with UID 4 becomes "Thread-4". A foreign record begins alive and started, because its thread is
// running already; a missing native ID is stored as 0.
PyThread::PyThread(CtorKey, Target target, std::string name, bool bForeign, std::optional<std::int64_t> nativeID_)
    : uid_(NextUID_()),
      name_(name.empty() ? "Thread-" + std::to_string(uid_) : std::move(name)),
      bForeign_(bForeign),
      nid_(nativeID_.value_or(0)),
      bAlive_(bForeign),
      target_(std::move(target)),
      bStarted_(bForeign) {}

PyThread::~PyThread() {
    // The thread holds its record while it runs, so it is past its work here;
    // it may be this very thread, which cannot join itself.
    if (thr_.joinable()) thr_.detach();
}

std::int64_t PyThread::NextUID_() noexcept {
    // The counter only has to give distinct values and orders no other memory, so relaxed access
    // is enough. The first UID is 1.
    static std::atomic<std::int64_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::shared_ptr<PyThread> PyThread::Create(Target target_, std::string name_) {
    InstallNameProvider();
    return std::make_shared<PyThread>(CtorKey{}, std::move(target_), std::move(name_), false, std::nullopt);
}

// Any thread may be the first to ask: the native ID is taken from the process, not from the
// caller. The record is not freed, which lets Current() cache a raw pointer to it without a slot.
std::shared_ptr<PyThread> PyThread::Main() {
    InstallNameProvider();
    static const std::shared_ptr<PyThread>* rec =
        new std::shared_ptr<PyThread>(std::make_shared<PyThread>(CtorKey{}, nullptr, "MainThread", true, ::getpid()));
    return *rec;
}

// A thread keeps its one record to its very end, through the destruction of
// its thread_local objects; a foreign record is then marked ended. Asked after
// that (from the thread's last clean-up), the shared ended record.
std::shared_ptr<PyThread> PyThread::Current() {
    // The usual path, without a system call: the cached pointer is turned back into a shared one.
    if (tlsCur != nullptr) return tlsCur->shared_from_this();
    InstallNameProvider();
    const std::int64_t tid = OsThreadID();
    if (tid == static_cast<std::int64_t>(::getpid())) {
        auto rec = Main();
        tlsCur = rec.get();
        return rec;
    }
    // Tested before a record is made, because a new one would fill the slot again while the thread
    // is being torn down.
    if (tlsGone) return PyThreadAccess::Ended();
    auto rec = std::make_shared<PyThread>(CtorKey{}, nullptr, OsThreadName(), true, tid);
    HoldRecord(rec);
    return rec;
}

std::optional<std::int64_t> PyThread::nativeID() const noexcept {
    const std::int64_t v = nid_.load(std::memory_order_acquire);
    return v == 0 ? std::nullopt : std::optional<std::int64_t>(v);
}

bool PyThread::isMainThread() const noexcept { return nid_.load(std::memory_order_acquire) == ::getpid(); }

bool PyThread::isStarted() const {
    HostLock lk(m_);
    return bStarted_;
}

namespace {

struct ThreadCreateFailureCls {
    HostMutex m;
    std::optional<TaskTools::ThreadCreateFailure> last TRTE_GUARDED_BY(m);
};

// Not destroyed at exit, so a Start() that fails late can still note its reason here.
ThreadCreateFailureCls& TcfCls() {
    static ThreadCreateFailureCls& c = *new ThreadCreateFailureCls;  // lives as long as the process
    return c;
}

}  // namespace

// shared_from_this() needs a record owned by a shared_ptr, which Create() provides. The lambda's
// copy keeps the record alive while the thread runs, even if its creator drops it. m_ is held
// across the creation, so Run_() cannot take the target or mark the end before thr_ is assigned.
void PyThread::Start() {
    std::shared_ptr<PyThread> self = shared_from_this();
    HostLock lk(m_);
    if (bForeign_) throw std::logic_error("a thread the run time did not start cannot be started: " + name_);
    if (bStarted_) throw std::logic_error("threads can only be started once: " + name_);
    bStarted_ = true;
    // Set before the thread exists: isAlive() reads without the lock, and the new thread could
    // otherwise find itself not alive.
    bAlive_.store(true, std::memory_order_release);
    try {
        thr_ = std::thread([self] { self->Run_(); });
    } catch (const std::system_error& e) {
        // Undone so that Start() can be tried again; target_ is still in place, since only Run_()
        // takes it.
        bStarted_ = false;
        bAlive_.store(false, std::memory_order_release);
        auto& c = TcfCls();
        {
            // Taken while m_ is held. The take and peek functions lock only this mutex, so the
            // nesting cannot form a cycle with them.
            HostLock lc(c.m);
            c.last = TaskTools::ThreadCreateFailure{.threadName = name_, .reason = e.code().message()};
        }
        throw;
    } catch (...) {
        bStarted_ = false;
        bAlive_.store(false, std::memory_order_release);
        throw;
    }
}

void PyThread::Run_() {
    // Comes first, so that Current() on this thread finds this record instead of making a foreign
    // one.
    HoldRecord(shared_from_this());
    nid_.store(OsThreadID(), std::memory_order_release);
    (void)::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
    // The target is moved out and called without m_, so it may query its own record, for instance
    // with isStarted(), without blocking itself.
    Target t;
    {
        HostLock lk(m_);
        t.swap(target_);
    }
    try {
        // glibc carries out thread cancellation and pthread_exit() as this exception, and it has
        // to be rethrown or the process is aborted. The end is marked first, so that joiners wake.
        if (t) t();
    } catch (abi::__forced_unwind&) {
        MarkEnded_();
        throw;
    } catch (const std::exception& xcp_) {
        // Printed and swallowed, because an exception leaving a std::thread's function would
        // terminate the process.
        std::fprintf(stderr, "Exception in thread %s: %s\n", name_.c_str(), xcp_.what());
    } catch (...) {
        std::fprintf(stderr, "Exception in thread %s\n", name_.c_str());
    }
    // Destroys the callable and what it captured before the end is announced, so a joiner finds
    // those objects already released by this thread.
    t = nullptr;
    MarkEnded_();
}

// The flag changes under m_, so a joiner cannot test it, miss the notification and then sleep. The
// notification follows the unlock, so a woken joiner does not run straight into a held lock.
void PyThread::MarkEnded_() {
    {
        HostLock lk(m_);
        bEnded_ = true;
        bAlive_.store(false, std::memory_order_release);
    }
    cv_.notify_all();
}

// Works in two stages: wait for bEnded_, then join the OS thread. Several threads may call it; the
// first past the wait moves thr_ out, and the others find it not joinable and just return true. A
// foreign record has no thr_, so the wait is all there is.
bool PyThread::Join(std::optional<std::chrono::nanoseconds> timeout_) {
    if (tlsCur == this) throw std::logic_error("cannot join the current thread: " + name_);
    std::thread t;
    {
        HostLock lk(m_);
        if (!bStarted_) throw std::logic_error("cannot join a thread before it is started: " + name_);
        auto ended = [this]() TRTE_REQUIRES(m_) { return bEnded_; };
        if (!timeout_) {
            lk.Wait(cv_, ended);  // no bound: the caller asked to wait until the thread ends
        } else {
            // A negative span becomes zero, which only tests the flag; a huge one is capped, so
            // that adding it to the current time does not overflow.
            const auto span = std::clamp(*timeout_, std::chrono::nanoseconds(0), std::chrono::nanoseconds(kMaxWaitNS));
            if (!lk.WaitFor(cv_, span, ended)) return false;
        }
        if (thr_.joinable()) t = std::move(thr_);
    }
    // Done outside the lock: the ending thread may still be destroying its thread_local objects,
    // and these may ask this record.
    if (t.joinable()) t.join();
    return true;
}

// ===========================================================================
// Task IDs
// ===========================================================================

namespace {

// IDs lie above base and up to top inclusive, since NextID() increments before it hands one out;
// base itself is not drawn.
struct IdCounter {
    std::int64_t base;
    std::int64_t top;  // highest ID of the band
};

// The task bands touch without overlapping: core tasks get 1002 to 100999, enclosed threads 101001
// to 501000, application tasks 501001 upwards.
constexpr IdCounter kCoreIDs{TaskIDDefines::_CORETASK_ID_BASE, TaskIDDefines::_AENCL_TASK_ID_BASE - 1};
constexpr IdCounter kAEnclIDs{TaskIDDefines::_AENCL_TASK_ID_BASE, TaskIDDefines::_UTASK_ID_BASE};
constexpr IdCounter kUTaskIDs{TaskIDDefines::_UTASK_ID_BASE, std::numeric_limits<std::int64_t>::max()};
constexpr IdCounter kProcIDs{TaskIDDefines::_PUID_BASE, std::numeric_limits<std::int64_t>::max()};

// The last ID handed out of each kind; none while the counter does not exist.
struct IdCounters {
    HostMutex m;
    std::optional<std::int64_t> nextPUID TRTE_GUARDED_BY(m);
    std::optional<std::int64_t> nextUTaskID TRTE_GUARDED_BY(m);
    std::optional<std::int64_t> nextCoreTaskID TRTE_GUARDED_BY(m);
    std::optional<std::int64_t> nextAEnclTaskID TRTE_GUARDED_BY(m);
    // Application-task IDs held by tasks waiting for their start in a later run.
    std::multiset<std::int64_t> heldUTaskIDs TRTE_GUARDED_BY(m);
};

IdCounters& Ids() {
    static IdCounters& c = *new IdCounters;  // lives as long as the process
    return c;
}

// Where a counter made afresh starts: at its base, the application-task one
// above every held ID.
std::int64_t FreshStart(const IdCounters& c_, std::optional<std::int64_t> IdCounters::*ctr_, const IdCounter& kind_)
    TRTE_REQUIRES(c_.m) {
    // With 501003 and 501007 held, the counter starts at 501007 and the first ID drawn is 501008;
    // with none held it starts at 501000 and gives 501001.
    if (ctr_ != &IdCounters::nextUTaskID || c_.heldUTaskIDs.empty()) return kind_.base;
    return std::max(kind_.base, *c_.heldUTaskIDs.rbegin());
}

// Next ID of a counter, created at its fresh start when missing, and held
// with bHold_; none, reported, once the band is used up.
std::optional<std::int64_t> NextID(std::optional<std::int64_t> IdCounters::*ctr_, const IdCounter& kind_,
                                   bool bHold_ = false) {
    IdCounters& c = Ids();
    std::optional<std::int64_t> res;
    {
        // Drawing and holding share one lock, so a de-inject cannot come between them and let a
        // fresh counter give out the same ID.
        HostLock lk(c.m);
        auto& v = c.*ctr_;
        if (!v) v = FreshStart(c, ctr_, kind_);
        // Compared before the increment, which also keeps a band that ends at the largest 64-bit
        // value from overflowing.
        if (*v < kind_.top) res = ++*v;
        if (res && bHold_) c.heldUTaskIDs.insert(*res);
    }
    // Reported after the lock is released, so that logging does not run with the counters locked.
    if (!res) vlogapi::LogOEC(true, EFwErrorCode::VFE_00320);
    return res;
}

}  // namespace

// The startup thread uses up no counter: it answers with the current record's UID, or 1001 if that
// record has been emptied. Asking for it creates the record, bound to the caller, when there is
// none.
std::optional<CompoundTUID> TaskTools::GetNextTaskID(bool bAppTask_, bool bEnclSThrd_, bool bAEnclHThrd_) {
    if (bEnclSThrd_) {
        const auto uid = GetStartupThread()->dtaskUID();
        return CompoundTUID{uid.value_or(TaskIDDefines::GetStartupThreadID()), std::nullopt};
    }
    if (bAEnclHThrd_) {
        const auto id = NextID(&IdCounters::nextAEnclTaskID, kAEnclIDs);
        if (!id) return std::nullopt;
        return CompoundTUID{*id, std::nullopt};
    }
    if (bAppTask_) {
        const auto id = NextID(&IdCounters::nextUTaskID, kUTaskIDs);
        if (!id) return std::nullopt;
        // The index counts from 1: ID 501001 has index 1.
        return CompoundTUID{*id, *id - TaskIDDefines::_UTASK_ID_BASE};
    }
    const auto id = NextID(&IdCounters::nextCoreTaskID, kCoreIDs);
    if (!id) return std::nullopt;
    return CompoundTUID{*id, std::nullopt};
}

std::optional<CompoundTUID> TaskTools::GetNextHeldAppTaskID() {
    const auto id = NextID(&IdCounters::nextUTaskID, kUTaskIDs, true);
    if (!id) return std::nullopt;
    return CompoundTUID{*id, *id - TaskIDDefines::_UTASK_ID_BASE};
}

void TaskTools::HoldAppTaskID(std::int64_t tskID_) {
    IdCounters& c = Ids();
    HostLock lk(c.m);
    // The same ID may be held more than once; each hold is an entry of its own. With the counter
    // at 501002, holding 501010 makes the next draw 501011. Without a counter nothing is raised
    // here, as FreshStart() will take the hold into account.
    c.heldUTaskIDs.insert(tskID_);
    // An ID of an earlier numbering: the counter there now goes on above it.
    if (c.nextUTaskID && *c.nextUTaskID < tskID_) c.nextUTaskID = tskID_;
}

void TaskTools::ReleaseAppTaskID(std::int64_t tskID_) {
    IdCounters& c = Ids();
    HostLock lk(c.m);
    // Erases by iterator to drop a single hold; erasing by value would drop every equal one. An ID
    // that is not held is ignored, and the counter does not go back.
    if (const auto it = c.heldUTaskIDs.find(tskID_); it != c.heldUTaskIDs.end()) c.heldUTaskIDs.erase(it);
}

std::optional<CompoundTUID> TaskTools::GetNextProcessID() {
    const auto id = NextID(&IdCounters::nextPUID, kProcIDs);
    if (!id) return std::nullopt;
    return CompoundTUID{*id, *id - TaskIDDefines::_PUID_BASE};
}

std::string TaskTools::AppTaskName(bool bRc_, std::optional<std::int64_t> tskID_) {
    return Txt(bRc_ ? EFwTxtID::eMisc_TNPrefix_CRCTask : EFwTxtID::eMisc_TNPrefix_CXTask) +
           (tskID_ ? std::to_string(*tskID_) : std::string());
}

// Name "A" with alias "B" gives "A (B)"; an alias equal to the name adds nothing.
std::string TaskTools::NameWithAlias(std::string name_, const std::optional<std::string>& alias_) {
    if (alias_ && *alias_ != name_) name_ += " (" + *alias_ + ")";
    return name_;
}

// Compares against the range above the base up to the counter, so after a de-inject the answer is
// false until a counter exists again.
bool TaskTools::IsGivenAppTaskID(std::int64_t tskID_) {
    IdCounters& c = Ids();
    HostLock lk(c.m);
    return c.nextUTaskID && kUTaskIDs.base < tskID_ && tskID_ <= *c.nextUTaskID;
}

void TaskTools::_DepInjection(EDepInjCmd dinjCmd_) {
    IdCounters& c = Ids();
    HostLock lk(c.m);
    // A later draw makes a missing counter itself, so IDs can still be had between a de-inject and
    // the next injection.
    if (dinjCmd_.isDeInject()) {
        c.nextUTaskID.reset();
        c.nextAEnclTaskID.reset();
        c.nextCoreTaskID.reset();
        c.nextPUID.reset();
        return;
    }
    // Only missing counters are made: repeating an injection does not restart a numbering in
    // progress.
    if (!c.nextUTaskID) c.nextUTaskID = FreshStart(c, &IdCounters::nextUTaskID, kUTaskIDs);
    if (!c.nextAEnclTaskID) c.nextAEnclTaskID = kAEnclIDs.base;
    if (!c.nextCoreTaskID) c.nextCoreTaskID = kCoreIDs.base;
    if (!c.nextPUID) c.nextPUID = kProcIDs.base;
}

bool TaskTools::IsValidAliasName(std::string_view aliasName_) noexcept { return !AliasNameFault(aliasName_); }

// Walks the name from the left and stops at the first offending character: "a b" fails at its
// second byte with the text for a space, even if a control character follows later.
std::optional<EFwTxtID> TaskTools::AliasNameFault(std::string_view aliasName_) noexcept {
    if (aliasName_.empty()) return EFwTxtID::eLogMsg_XTaskCfgBase_TID_014;
    // Read as unsigned bytes: where char is signed, a byte of 0x80 or more would be negative and
    // pass as ASCII.
    const auto* p = reinterpret_cast<const unsigned char*>(aliasName_.data());
    const std::size_t n = aliasName_.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            // Printable ASCII without the space; the other white space and
            // every control character are not.
            if (c == 0x20) return EFwTxtID::eLogMsg_XTaskCfgBase_TID_015;
            if (c < 0x20 || c == 0x7F) return EFwTxtID::eLogMsg_XTaskCfgBase_TID_016;
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t len = utf8::DecodeAt(p, n, i, cp);
        // A length of 0 means the bytes do not decode; returning here also matters to the loop,
        // which would otherwise not advance.
        if (len == 0) return EFwTxtID::eLogMsg_XTaskCfgBase_TID_017;
        if (!utf8::IsPrintable(cp)) return EFwTxtID::eLogMsg_XTaskCfgBase_TID_018;
        i += len;
    }
    return std::nullopt;
}

// A thread's kernel ID stays the same while it runs, so one system call per thread is enough.
std::int64_t TaskTools::GetCurPyThreadRuntimeID() noexcept {
    thread_local const std::int64_t tid = OsThreadID();
    return tid;
}

// ===========================================================================
// Host-thread tools
// ===========================================================================

bool TaskTools::IsCurPyThread(const PyThread* hthrd_) {
    return hthrd_ != nullptr && hthrd_ == PyThread::Current().get();
}

// Compares UIDs, which are not reused, so a later record at the same address cannot match. With no
// current startup record, the query creates one bound to the caller.
bool TaskTools::IsStartupThread(const PyThread* hthrd_) {
    if (hthrd_ == nullptr) return false;
    const auto uid = StartupThread::_GetInstance()->hostThreadUID();
    return uid && *uid == hthrd_->uid();
}

std::shared_ptr<StartupThread> TaskTools::GetStartupThread() { return StartupThread::_GetInstance(); }

void TaskTools::JoinPyThread(const PyThreadPtr& thrd_, std::optional<double> timeoutSEC_) {
    if (!thrd_) throw std::invalid_argument("JoinPyThread: no thread given");
    std::optional<std::chrono::nanoseconds> span;
    if (timeoutSEC_) {
        // 0.25 s becomes 250000000 ns. The range is tested while the value is still a double,
        // because converting one that does not fit into an integer is undefined.
        const double ns = *timeoutSEC_ * 1e9;
        if (!(ns > 0)) {
            span = std::chrono::nanoseconds(0);  // negative or not a number: no wait
        } else if (ns >= static_cast<double>(kMaxWaitNS)) {
            span = std::chrono::nanoseconds(kMaxWaitNS);
        } else {
            span = std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
        }
    }
    (void)thrd_->Join(span);
}

// Zero and negative spans still sleep 1 ms.
std::int64_t TaskTools::_GetSleepSpanMS(std::int64_t timeMS_) noexcept {
    if (timeMS_ <= 0) return 1;
    return std::min(timeMS_, kMaxWaitMS);
}

void TaskTools::SleepSpanMS_(std::int64_t timeMS_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(_GetSleepSpanMS(timeMS_)));
}

std::optional<TaskTools::ThreadCreateFailure> TaskTools::_TakeThreadCreateFailure() {
    auto& c = TcfCls();
    HostLock lk(c.m);
    // Read and cleared under one lock, so each failure goes to a single taker.
    return std::exchange(c.last, std::nullopt);
}

std::optional<TaskTools::ThreadCreateFailure> TaskTools::_PeekThreadCreateFailure() {
    auto& c = TcfCls();
    HostLock lk(c.m);
    return c.last;
}

// The alive test is only a quick filter. If two threads pass it together, Start() lets one through
// and throws std::logic_error for the other, as it does for a thread that has already ended.
bool TaskTools::_StartHThread(const PyThreadPtr& hthrd_, bool bNPRD_) {
    if (!hthrd_ || hthrd_->isAlive()) return false;
    hthrd_->Start();
    if (!bNPRD_) {
        const std::int64_t delay = HMPRVZ_();
        if (delay > 0) SleepMS(delay);
    }
    return true;
}

void TaskTools::_HMVPR() {
    const std::int64_t delay = HMPRVZ_();
    if (delay > 0) SleepMS(delay);
}

// ===========================================================================
// Startup-thread record
// ===========================================================================

namespace {

// Where both locks are needed, this one is taken before the record's own m_; keep that order, or
// two threads can block each other. The flag lives here and not in the record, so it outlasts a
// replaced record.
struct StartupThreadCls {
    HostMutex m;
    std::shared_ptr<StartupThread> sgltn TRTE_GUARDED_BY(m);
    bool bF TRTE_GUARDED_BY(m) = false;  // freeze flag
};

StartupThreadCls& StCls() {
    static StartupThreadCls& c = *new StartupThreadCls;  // lives as long as the process
    return c;
}

}  // namespace

StartupThread::StartupThread(CtorKey) {}

// The caller's thread record is fetched before locking. When a record is already current, the one
// returned has neither thread nor task UID, and the refusal is logged once the lock is free.
std::shared_ptr<StartupThread> StartupThread::Create(std::optional<std::int64_t> taskID_) {
    auto cur = PyThread::Current();
    auto rec = std::make_shared<StartupThread>(CtorKey{});
    StartupThreadCls& c = StCls();
    bool bRefused = false;
    {
        HostLock lk(c.m);
        if (c.sgltn) {
            bRefused = true;
        } else {
            {
                HostLock rl(rec->m_);
                rec->h_ = std::move(cur);
                rec->tid_ = taskID_.value_or(TaskIDDefines::GetStartupThreadID());
            }
            c.sgltn = rec;
        }
    }
    if (bRefused) vlogapi::LogOEC(true, EFwErrorCode::VFE_00317);
    return rec;
}

std::shared_ptr<StartupThread> StartupThread::_GetInstance() {
    StartupThreadCls& c = StCls();
    {
        HostLock lk(c.m);
        if (c.sgltn) return c.sgltn;
    }
    // Built without the lock and then checked again under it, so that if two threads arrive
    // together, one record becomes current and both get it.
    auto cur = PyThread::Current();
    auto rec = std::make_shared<StartupThread>(CtorKey{});
    HostLock lk(c.m);
    if (c.sgltn) return c.sgltn;  // made by another thread meanwhile
    {
        HostLock rl(rec->m_);
        rec->h_ = std::move(cur);
        rec->tid_ = TaskIDDefines::GetStartupThreadID();
    }
    c.sgltn = rec;
    return rec;
}

// While not frozen, an update of true freezes and rebinds to the caller; a following update of
// false is then refused with VFE_00319, and only a de-inject without an update lifts the freeze. A
// command that is neither a de-inject nor an update changes nothing.
void StartupThread::_DepInjection(EDepInjCmd dinjCmd_, std::optional<bool> bFreezeUpdate_) {
    auto cur = PyThread::Current();
    auto rec = _GetInstance();
    StartupThreadCls& c = StCls();
    std::optional<EFwErrorCode> err;
    // Declared before the locks and so destroyed after them: if this was the last reference, the
    // old thread record goes away with no lock held.
    PyThreadPtr old;
    {
        HostLock lk(c.m);
        HostLock rl(rec->m_);
        // The record can have lost its thread through a CleanUp() between the fetch above and this
        // lock.
        if (!rec->h_) {
            err = EFwErrorCode::VFE_00318;
        } else if (c.bF && bFreezeUpdate_) {
            err = EFwErrorCode::VFE_00319;
        } else if (dinjCmd_.isDeInject() || bFreezeUpdate_) {
            c.bF = dinjCmd_.isDeInject() ? false : *bFreezeUpdate_;
            old = std::exchange(rec->h_, std::move(cur));
        }
    }
    if (err) vlogapi::LogOEC(true, *err);
}

bool StartupThread::isMainPyThread() const {
    HostLock lk(m_);
    return h_ && h_->isMainThread();
}

std::optional<std::int64_t> StartupThread::dtaskUID() const {
    HostLock lk(m_);
    return tid_;
}

std::optional<std::string> StartupThread::hostThreadName() const {
    HostLock lk(m_);
    if (!h_) return std::nullopt;
    return h_->name();
}

std::optional<std::int64_t> StartupThread::hostThreadUID() const {
    HostLock lk(m_);
    if (!h_) return std::nullopt;
    return h_->uid();
}

PyThreadPtr StartupThread::hostThread() const {
    HostLock lk(m_);
    return h_;
}

std::string StartupThread::ToString() const {
    return hostThreadName().value_or(std::string(CommonDefines::_STR_EMPTY));
}

// The locals outlive both locks. oldRec may be the last reference to this very object, and
// releasing it earlier would destroy m_ while it is locked.
void StartupThread::CleanUp() {
    StartupThreadCls& c = StCls();
    std::shared_ptr<StartupThread> oldRec;
    PyThreadPtr oldH;
    {
        HostLock lk(c.m);
        {
            HostLock rl(m_);
            oldH = std::move(h_);
            h_ = nullptr;
            tid_.reset();
        }
        // A record that Create() refused is not the current one; cleaning it up leaves the current
        // one in place.
        if (c.sgltn.get() == this) oldRec = std::exchange(c.sgltn, nullptr);
    }
}

std::ostream& operator<<(std::ostream& os_, const StartupThread& st_) { return os_ << st_.ToString(); }

// ===========================================================================
// Auto-enclosed threads bag
// ===========================================================================

namespace {

// Entries are non-null and distinct, and the bag is empty while inactive, because additions are
// ignored then and each injection command swaps it out.
struct BagCls {
    HostMutex m;  // one lock for the life of the process
    bool bActive TRTE_GUARDED_BY(m) = false;
    std::vector<PyThreadPtr> bag TRTE_GUARDED_BY(m);
};

BagCls& Bag() {
    static BagCls& b = *new BagCls;  // lives as long as the process
    return b;
}

}  // namespace

bool AutoEnclosedThreadsBag::_IsProcessingCurPyThread(const PyThreadPtr& curPyThrd_) {
    // A null argument is resolved before locking, since Current() may have to create a record.
    const PyThreadPtr t = curPyThrd_ ? curPyThrd_ : PyThread::Current();
    BagCls& b = Bag();
    HostLock lk(b.m);
    return b.bActive && std::find(b.bag.begin(), b.bag.end(), t) != b.bag.end();
}

void AutoEnclosedThreadsBag::_AddPyThread(const PyThreadPtr& pythrd_) {
    if (!pythrd_) return;
    BagCls& b = Bag();
    HostLock lk(b.m);
    if (!b.bActive) return;
    if (std::find(b.bag.begin(), b.bag.end(), pythrd_) == b.bag.end()) b.bag.push_back(pythrd_);
}

void AutoEnclosedThreadsBag::_RemovePyThread(const PyThreadPtr& pythrd_) {
    // Declared ahead of the lock, so the bag's reference is dropped after unlocking.
    PyThreadPtr removed;
    BagCls& b = Bag();
    HostLock lk(b.m);
    if (!b.bActive) return;
    auto it = std::find(b.bag.begin(), b.bag.end(), pythrd_);
    if (it == b.bag.end()) return;
    removed = std::move(*it);
    b.bag.erase(it);
}

void AutoEnclosedThreadsBag::_DepInjection(EDepInjCmd dinjCmd_) {
    // Receives the old entries and releases them after the lock. An injection while already active
    // also starts with an empty bag.
    std::vector<PyThreadPtr> old;
    BagCls& b = Bag();
    HostLock lk(b.m);
    old.swap(b.bag);
    b.bActive = !dinjCmd_.isDeInject();
}

}  // namespace trte
