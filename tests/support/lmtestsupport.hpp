#pragma once

// Test support of the log manager: a capture of what the log manager hands
// to delivery, a start configuration, task and delegate doubles. Header only.
// Any thread may print while a capture is alive; the doubles are set up by
// the test's thread before other threads use them.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tavrinrte/api/itaskerror.hpp"
#include "trte/rfw/fwssys/assys/ifs/ifmultitask.hpp"
#include "trte/rfw/fwssys/fwcore/base/fwinvocable.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/coretaskerror.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/taskidentity.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcdelegatedefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logitem.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logmngr.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logmngrdata.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"

namespace trte::testsupport {

// One print as it was handed to delivery; an item or a line record is
// rendered at once (a line record has no item).
struct LMPrinted {
    std::string text;
    EColorCode color = EColorCode::NONE;  // the colour handed over (an item's: its record's)
    std::shared_ptr<LogItem> item;
};

// While alive, every print of the log manager is recorded here instead of
// being delivered. One capture at a time.
class LMPrintCapture {
public:
    // Cur() is set and the hook installed under one lock, so a print that reaches the hook at once
    // waits and then finds this capture.
    LMPrintCapture() {
        std::lock_guard lk(Mtx());
        Cur() = this;
        prev_ = lmprint::SetPrintHook(&Hook_);
    }
    // The old hook goes back first, so that new prints bypass this capture. A print already inside
    // Hook_ either adds its record before the lock is taken here, while recs_ still exists, or
    // finds Cur() null and is dropped.
    ~LMPrintCapture() {
        (void)lmprint::SetPrintHook(prev_);
        std::lock_guard lk(Mtx());
        Cur() = nullptr;
    }
    LMPrintCapture(const LMPrintCapture&) = delete;
    LMPrintCapture& operator=(const LMPrintCapture&) = delete;

    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // printing.
    std::vector<LMPrinted> Prints() const {
        std::lock_guard lk(Mtx());
        return recs_;
    }
    std::size_t Count() const {
        std::lock_guard lk(Mtx());
        return recs_.size();
    }
    // Number of prints whose text holds part_.
    std::size_t CountText(const std::string& part_) const {
        std::lock_guard lk(Mtx());
        std::size_t n = 0;
        // Counts prints, not occurrences: for part_ "ab" the text "ab ab" adds 1. An empty part_
        // is found in every text, so the result then equals Count().
        for (const auto& r : recs_) n += r.text.find(part_) != std::string::npos ? 1 : 0;
        return n;
    }
    void Clear() {
        std::lock_guard lk(Mtx());
        recs_.clear();
    }

private:
    static std::mutex& Mtx() {
        static std::mutex m;
        return m;
    }
    // Returns a reference so that the constructor and destructor can assign through it; callers
    // hold Mtx().
    static LMPrintCapture*& Cur() {
        static LMPrintCapture* c = nullptr;
        return c;
    }
    // The first source present decides: line record, item, then plain text, so an entry with both
    // a record and an item is stored with a null item. Rendering comes before the lock, so slow
    // rendering holds up no other printing thread, and a print made while rendering cannot lock
    // the mutex twice.
    static bool Hook_(const LMPrintEntry& e_) {
        LMPrinted p;
        p.color = e_.color;
        if (e_.rec) {
            p.text = e_.rec->_recToStr().value_or(std::string());
            p.color = e_.rec->_recColor().value_or(EColorCode::NONE);
        } else if (e_.item) {
            p.item = e_.item;
            p.text = e_.item->ToString();
            // An item without a record keeps the entry's colour set above; a record without a
            // colour turns it into NONE.
            if (const auto rec = e_.item->_logRec()) p.color = rec->_recColor().value_or(EColorCode::NONE);
        } else {
            p.text = e_.text.value_or(std::string());
        }
        std::lock_guard lk(Mtx());
        if (Cur() != nullptr) Cur()->recs_.push_back(std::move(p));
        return false;
    }

    lmprint::PrintHook prev_ = nullptr;
    std::vector<LMPrinted> recs_;
};

// Start configuration: by default the values of the current log configuration.
struct FakeStartConfig : IFwStartConfig {
    // Release mode counts as on when the configuration leaves it unset. A test can overwrite the
    // fields after construction.
    FakeStartConfig() {
        const LogConfig c;
        rm = c.isReleaseModeEnabled().value_or(true);
        fw = c.logLevel();
        user = c.userLogLevel();
    }
    bool _isValid() const override { return valid; }
    bool _isReleaseModeEnabled() const override { return rm; }
    std::optional<ELogLevel> _fwLogLevel() const override { return fw; }
    std::optional<ELogLevel> _userLogLevel() const override { return user; }

    bool valid = true;
    bool rm = true;
    std::optional<ELogLevel> fw;
    std::optional<ELogLevel> user;
};

// Application-task connection with a current error.
struct FakeUTaskConn : IUTaskConn, ILogMngrUTaskConnErrView {
    std::shared_ptr<tavrinrte::api::ITaskError> _currentError() const override { return err; }
    // Leaves err in place, so _currentError() goes on answering the same error after a clear; a
    // test that wants it gone resets err itself.
    bool _ClearCurrentError() override {
        ++clears;
        return clearAnswer;
    }
    std::shared_ptr<tavrinrte::api::ITaskError> err;
    bool clearAnswer = true;
    int clears = 0;
};

// A task as its record reads it, with a real identity and error record.
struct FakeTask : ITaskInfoView, IErrLogTask, ILogMngrTaskLcView {
    // bExtended_: the record takes errors of other tasks too (the root's).
    FakeTask(std::int64_t uid_, std::string name_, ETaskRightFlag rights_, std::int64_t threadUID_,
             bool bExtended_ = false)
        : uid(uid_), name(std::move(name_)), thr(threadUID_) {
        // Uses the member name, because name_ has been moved from by now. id and cb must both
        // exist before te, which takes them.
        id = std::make_shared<TaskIdentity>(
            TaskIdentityArgs{.taskName_ = name, .taskID_ = uid, .taskType_ = ETaskType::eCoreTask, .trMask_ = rights_});
        // The callable holds a bare this, so the task must outlive any call through it. The error
        // is kept in seen first; then onError decides if it is set, and answer otherwise.
        cb = std::make_shared<FwInvocable>([this](std::shared_ptr<ErrLog> e_) -> bool {
            seen.push_back(e_);
            if (onError) return onError(e_);
            return answer;
        });
        te = bExtended_ ? std::make_shared<TaskErrorExtended>(Mutex::Create(), id, cb)
                        : std::make_shared<CoreTaskError>(Mutex::Create(), id, cb);
    }
    ~FakeTask() override = default;
    // te goes before id, which it was built with. The pointers stay set, so taskError() and
    // taskIdentity() still return the cleaned-up objects.
    void CleanUp() {
        if (te) te->CleanUp();
        if (id) id->CleanUp();
    }

    bool isInLcCeaseMode() const override { return cease; }
    std::shared_ptr<TaskIdentity> taskIdentity() const override { return id; }
    std::shared_ptr<CoreTaskError> taskError() const override { return te; }
    bool isAutoEnclosed() const override { return autoEncl; }
    bool isEnclosingPyThread() const override { return false; }
    bool isDrivingXTask() const override { return driving; }
    std::optional<std::int64_t> dtaskUID() const override { return uid; }
    std::optional<std::string> dtaskName() const override { return name; }
    std::optional<std::int64_t> threadUID() const override { return thr; }
    std::optional<bool> isHostThreadAlive() const override { return true; }
    std::shared_ptr<IUTaskConn> _utConn() const override { return conn; }
    std::optional<std::int64_t> xrNumber() const override { return std::nullopt; }
    ETaskXPhaseID taskXPhase() const override { return phase; }
    bool isValid() const override { return true; }
    std::optional<ELcCompID> GetLcCompID() const override { return comp; }

    std::int64_t uid;
    std::string name;
    std::int64_t thr;
    std::shared_ptr<TaskIdentity> id;
    std::shared_ptr<FwInvocable> cb;
    std::shared_ptr<CoreTaskError> te;
    bool answer = true;
    std::function<bool(const std::shared_ptr<ErrLog>&)> onError;
    std::vector<std::shared_ptr<ErrLog>> seen;  // written by the notifying thread only
    bool cease = false;
    bool autoEncl = false;
    bool driving = false;
    ETaskXPhaseID phase = ETaskXPhaseID::eNA;
    std::optional<ELcCompID> comp = ELcCompID::eMiscComp;
    std::shared_ptr<IUTaskConn> conn;
};

inline constexpr ETaskRightFlag kRootRights =
    ETaskRightFlag::eCoreTask | ETaskRightFlag::eErrorObserver | ETaskRightFlag::eDieXcpTarget | ETaskRightFlag::eDieXcpDelegateTarget;

// The framework root and the tasks of the calling threads, with a delegate
// that answers each thread's proxy information.
struct TaskWorld {
    explicit TaskWorld(ETaskRightFlag rootRights_ = kRootRights) {
        root = std::make_shared<FakeTask>(1, "FwRoot", rootRights_, 1, true);
        rootMtx = Mutex::Create();
        rootInfo = std::make_shared<TaskInfo>(root, rootMtx);
    }
    // Takes no lock, so threads that use this world must have finished with it by now.
    ~TaskWorld() {
        rootInfo->CleanUp();
        root->CleanUp();
        for (auto& t : tasks) t->CleanUp();
    }
    // A task run by the calling thread.
    std::shared_ptr<FakeTask> Task(std::int64_t uid_, ETaskRightFlag rights_ = ETaskRightFlag::eAppTask) {
        // The name and thread UID are derived from uid_: 5 gives "Task_5" and 1005. The thread UID
        // is made up and unrelated to the std::thread::id used as key in byThread.
        auto t = std::make_shared<FakeTask>(uid_, "Task_" + std::to_string(uid_), rights_, uid_ + 1000);
        {
            std::lock_guard lk(m);
            tasks.push_back(t);
        }
        // Bind locks m itself and std::mutex is not recursive, so the scope above has to end
        // first.
        Bind(t);
        return t;
    }
    // A later call on the same thread replaces its binding. A task passed here directly is not
    // added to tasks, so the destructor does not clean it up.
    void Bind(const std::shared_ptr<FakeTask>& t_) {
        std::lock_guard lk(m);
        byThread[std::this_thread::get_id()] = t_;
    }
    // Null for a thread without a binding. Otherwise each call builds a new ProxyInfo, outside the
    // lock, from the thread's task and the one rootInfo.
    std::shared_ptr<ProxyInfo> Pxy() {
        std::shared_ptr<FakeTask> t;
        {
            std::lock_guard lk(m);
            const auto it = byThread.find(std::this_thread::get_id());
            if (it == byThread.end()) return nullptr;
            t = it->second;
        }
        return std::make_shared<ProxyInfo>(t, rootInfo);
    }

    std::shared_ptr<FakeTask> root;
    std::shared_ptr<Mutex> rootMtx;
    std::shared_ptr<TaskInfo> rootInfo;
    std::vector<std::shared_ptr<FakeTask>> tasks;
    std::mutex m;
    std::map<std::thread::id, std::shared_ptr<FakeTask>> byThread;
};

struct FakeDelegate : ILcDelegate {
    FakeDelegate(CtorKey key_, std::optional<std::int64_t> ppass_) : ILcDelegate(key_, ppass_) {}

    std::optional<bool> _PxyIsLcDelegateModeShutdown() const override { return false; }
    std::optional<ELcOperationModeID> _PxyGetLcDelegateOperationMode() const override {
        return ELcOperationModeID::eLcNormal;
    }
    std::optional<bool> _PxyHasLcAnyFailureState() const override { return anyFailure; }
    std::optional<bool> _PxyHasLcCompAnyFailureState(ELcCompID, const LcTask&) const override { return compFailure; }
    std::shared_ptr<ProxyInfo> _PxyGetCurProxyInfo() override { return world ? world->Pxy() : nullptr; }
    std::shared_ptr<ITTMgr> _PxyGetTTaskMngr() override { return tmgr; }
    // Records the failure but leaves anyFailure and compFailure alone; a test sets those itself to
    // change what the failure queries answer.
    void _PxyNotifyLcFailure(ELcCompID cid_, const std::shared_ptr<FatalLog>& frc_, const LcTask&) override {
        std::lock_guard lk(m);
        failures.emplace_back(cid_, frc_);
    }

    // Not owned; while it is null, every thread gets a null proxy.
    TaskWorld* world = nullptr;
    bool anyFailure = false;
    bool compFailure = false;
    std::shared_ptr<ITTMgr> tmgr;
    std::mutex m;
    std::vector<std::pair<ELcCompID, std::shared_ptr<FatalLog>>> failures;
};

inline std::shared_ptr<FakeDelegate> MakeDelegate(TaskWorld* world_ = nullptr) {
    auto d = ProtAbsSlotsObject::Create<FakeDelegate>(0);
    d->world = world_;
    return d;
}

}  // namespace trte::testsupport
