/*
 * Builds error logs and fatal logs, guards their state, and turns the stack frames of a fatal log
 * into text. Create makes an object and runs the Init chain, FatalLog through ErrLog to LogItem;
 * input that fails a check is reported, and the log is then set up with doSkipSetup_ and returned,
 * not null. A fatal log takes raw frame addresses when it is made, and the costly symbolisation
 * waits for the first read of the text. The error impact has two locks: the optional impact mutex,
 * which may be shared, is taken first, then the log's own em_. Clean-up of a fatal log can be put
 * off by a missing permission or by a shared impact mutex, so it may need more than one call.
 */
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"

#include <cxxabi.h>
#include <dlfcn.h>

#include <boost/stacktrace.hpp>
#include <cstdint>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <sstream>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

struct backtrace_state;  // gcc's libbacktrace

namespace trte {

namespace {

// Symbolisation through gcc's libbacktrace, with one state for the whole
// process: the state holds the parsed debug information and is never freed,
// so it is made once, not once per thread.
extern "C" {
using BtErrorFn = void (*)(void* data_, const char* msg_, int errnum_);
using BtFullFn = int (*)(void* data_, std::uintptr_t pc_, const char* file_, int line_, const char* func_);
using BtSymFn = void (*)(void* data_, std::uintptr_t pc_, const char* sym_, std::uintptr_t val_, std::uintptr_t size_);
// These signatures are written by hand with C linkage, so neither compiler nor linker notices if
// they differ from the library's. They must match it exactly.
backtrace_state* backtrace_create_state(const char* filename_, int threaded_, BtErrorFn cb_, void* data_);
int backtrace_pcinfo(backtrace_state* st_, std::uintptr_t pc_, BtFullFn cb_, BtErrorFn ecb_, void* data_);
int backtrace_syminfo(backtrace_state* st_, std::uintptr_t pc_, BtSymFn cb_, BtErrorFn ecb_, void* data_);
}

// The library reports failures through this callback. Dropping them is enough here, because a
// failed lookup leaves the result empty and AddFrameEntries then falls back to a plainer entry.
void IgnoreBtError(void* /*data_*/, const char* /*msg_*/, int /*errnum_*/) {}

backtrace_state* BtState() {
    // A function-local static is initialised once even when threads race to it. The null file name
    // lets the library find the running program itself, and the 1 asks for a state that threads
    // may share.
    static backtrace_state* const st = backtrace_create_state(nullptr, 1, &IgnoreBtError, nullptr);
    return st;  // null when the program cannot be read: addresses only
}

std::string Demangled(const char* name_) {
    int rc = 0;
    // The result is a malloc'ed buffer, or null on failure, so it is copied into res before the
    // free. A name that is not a mangled C++ name, such as that of a C function, is returned
    // unchanged; freeing null does nothing.
    char* dm = abi::__cxa_demangle(name_, nullptr, nullptr, &rc);
    std::string res = (rc == 0 && dm) ? dm : name_;
    std::free(dm);
    return res;
}

// One function level at an address. Where g is inlined into f, a single address yields two of
// these, g first and then f.
struct FrameInfo {
    std::string func;
    std::string file;
    int line = 0;
};

// The entries of one frame, outermost first: one per function inlined at the
// address, each "function at file:line"; else one "function in module" or
// "address in module".
void AddFrameEntries(const void* addr_, std::vector<std::string>& out_) {
    // A return address: its call instruction lies one byte before it.
    const auto pc = reinterpret_cast<std::uintptr_t>(addr_) - 1;
    std::vector<FrameInfo> levels;  // innermost first
    std::string sym;
    if (backtrace_state* st = BtState()) {
        (void)backtrace_pcinfo(
            st, pc,
            [](void* d_, std::uintptr_t, const char* file_, int line_, const char* func_) {
                // A level without a function name or file is dropped. If this leaves levels empty,
                // the symbol table is tried next.
                if (func_ && file_) {
                    static_cast<std::vector<FrameInfo>*>(d_)->push_back({Demangled(func_), file_, line_});
                }
                // Zero tells the library to go on with the next inlined level; any other value
                // would end the walk.
                return 0;
            },
            &IgnoreBtError, &levels);
        // Without line information the symbol table may still give the function's name, though no
        // file or line.
        if (levels.empty()) {
            (void)backtrace_syminfo(
                st, pc,
                [](void* d_, std::uintptr_t, const char* sym_, std::uintptr_t, std::uintptr_t) {
                    if (sym_) *static_cast<std::string*>(d_) = Demangled(sym_);
                },
                &IgnoreBtError, &sym);
        }
    }
    // Walked backwards to get outermost first: levels {g, f} adds the entry of f and then that of
    // g, matching the order in which Text passes the frames.
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        out_.push_back(fmt::format("  {} at {}:{}\n", it->func, it->file, it->line));
    }
    if (!levels.empty()) {
        return;
    }
    Dl_info dl{};
    const char* mod = (dladdr(addr_, &dl) != 0 && dl.dli_fname) ? dl.dli_fname : nullptr;
    // With no symbol found the raw address stands in for the name. If the module is unknown too,
    // the entry is that name or address alone, so each frame still adds an entry.
    const std::string who = sym.empty() ? fmt::format("{}", addr_) : sym;
    out_.push_back(mod ? fmt::format("  {} in {}\n", who, mod) : fmt::format("  {}\n", who));
}

}  // namespace

// The frames of the calling thread's stack, taken when a fatal log is made,
// and their text, made in this process on the first read and kept. Shared by
// a fatal log and its clones; readable from any thread.
class CallStackText {
public:
    // The frames are taken by the default initialisation of st_, on the thread that runs this
    // constructor. The cut patterns are read here as well, split at white space, so a text of "a
    // b" gives the two patterns "a" and "b".
    CallStackText() {
        std::istringstream is(FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_ErrLog_TID_005));
        for (std::string w; is >> w;) {
            patterns_.push_back(w);
        }
    }

    // Any thread.
    const std::string& Text() const {
        // If the work throws, once_ stays unset and the next reader tries again. Once it has
        // succeeded txt_ no longer changes, so the returned reference stays valid for the life of
        // this object.
        std::call_once(once_, [this] {
            // The symboliser keeps state of its own for the process that is
            // not safe for two threads at once: one stack's text at a time.
            static std::mutex symbolising;
            // once_ belongs to one object, so it does not keep two different stacks apart; this
            // static mutex does.
            std::lock_guard lk(symbolising);
            std::vector<std::string> entries;
            entries.reserve(st_.size());
            // The stack trace holds the innermost frame at index 0. Counting down from size() puts
            // the outermost first, and the test before the decrement keeps the unsigned index from
            // wrapping, also for an empty stack.
            for (std::size_t i = st_.size(); i-- > 0;) {  // outermost first
                AddFrameEntries(st_[i].address(), entries);
            }
            txt_ = FatalLog::_CutCallStack(entries, patterns_);
        });
        return txt_;
    }

private:
    // Being const and without an initialiser, it is filled by the default constructor, which
    // records the current stack. Making the object elsewhere or later would record another stack.
    const boost::stacktrace::stacktrace st_;  // addresses only
    std::vector<std::string> patterns_;
    mutable std::once_flag once_;
    mutable std::string txt_;  // written once, under once_
};

namespace {

// Gives the impact mutex back when leaving a scope.
struct ImpactLockGuard {
    // Holds shared ownership, so the mutex outlives the guard even if a clean-up drops the log's
    // own reference meanwhile. Null means nothing was taken and nothing is given back.
    std::shared_ptr<Mutex> m;
    ~ImpactLockGuard() {
        if (m) {
            (void)m->Give();
        }
    }
};

// False for none and also for a number cast to the enum that is no member of it.
bool IsImpactMember(std::optional<EErrorImpact> e_) { return e_ && fwenum::IsMember<EErrorImpact>(toInt(*e_)); }

}  // namespace

// --- ErrLog: construction ----------------------------------------------------------

std::shared_ptr<ErrLog> ErrLog::Create(std::optional<ELogType> errLogType_, const ErrLogArgs& args_) {
    // The constructor is protected, which rules out make_shared. Callers must test isInvalid() on
    // the result, as _Clone does.
    std::shared_ptr<ErrLog> el(new ErrLog());
    el->InitErrLog_(errLogType_, args_);
    return el;
}

void ErrLog::InitErrLog_(std::optional<ELogType> errLogType_, const ErrLogArgs& a_) {
    const LogItemArgs skip{.doSkipSetup_ = true};
    const std::shared_ptr<LogItem>& src = a_.item_.cloneby_;
    if (a_.item_.doSkipSetup_) {
        InitLogItem_(std::nullopt, skip);
        return;
    }
    if (!errLogType_ || !fwenum::IsMember<ELogType>(toInt(*errLogType_)) || !trte::isError(*errLogType_)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00429);
        InitLogItem_(std::nullopt, skip);
        return;
    }
    // Stays none when the caller passes the invalid code explicitly: that is reported below, but
    // the log is still made, without a code. A code left out becomes the anonymous one.
    std::optional<std::int64_t> code;
    if (!a_.errCode_) {
        code = LogErrorCode::_GetAnonymousErrorCode();
    } else if (*a_.errCode_ != LogErrorCode::_GetInvalidErrorCode()) {
        code = a_.errCode_;
    } else if (isFwApiLogType(*errLogType_)) {
        vlogapi::XLogErrorEC(
            EFwErrorCode::UE_00260,
            fmt::format(fmt::runtime(FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_ErrLog_TID_001)), "int", *a_.errCode_));
    } else {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00430);
    }
    // Only an error log can be the source of an error log: a copy of any
    // other item would be an error log of a non-error type.
    if (src && !dynamic_cast<const ErrLog*>(src.get())) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00422);
        InitLogItem_(std::nullopt, skip);
        return;
    }
    InitLogItem_(errLogType_, a_.item_);
    if (isInvalid()) {
        return;
    }
    // A clone takes the code of its source, whatever was worked out above; _Clone passes no code,
    // which would otherwise make the copy anonymous.
    if (src) {
        code = src->errorCode();
    }
    if (code) {
        HostLock lk(em_);
        c_ = code;
    }
}

// --- ErrLog: queries ---------------------------------------------------------------------

std::optional<EErrorImpact> ErrLog::RawImpact_() const {
    // Reads without the impact mutex, for callers that already hold it or need only a first look.
    HostLock lk(em_);
    return ei_;
}

std::shared_ptr<Mutex> ErrLog::_LockInstance() const {
    std::shared_ptr<Mutex> m;
    {
        // Only the pointer is copied under em_; Take may block and comes after em_ is released.
        // _SetErrorImpact locks em_ while holding the impact mutex, so taking them here in the
        // opposite order could deadlock.
        HostLock lk(em_);
        m = m_;
    }
    if (!m || isInvalid()) {
        return nullptr;
    }
    (void)m->Take();
    return m;
}

std::optional<EErrorImpact> ErrLog::errorImpact() const {
    // The guard is destroyed after the return value has been made, so the read lies wholly within
    // the impact mutex.
    ImpactLockGuard g{_LockInstance()};
    return RawImpact_();
}

bool ErrLog::_isClone() const {
    if (isInvalid()) {
        return false;
    }
    HostLock lk(em_);
    return bC_.value_or(false);
}

bool ErrLog::_isPendingResolution() const {
    if (isInvalid()) {
        return false;
    }
    ImpactLockGuard g{_LockInstance()};
    const auto e = RawImpact_();
    return e && isImpact(*e);
}

bool ErrLog::hasErrorImpact() const {
    const auto e = isValid() ? errorImpact() : std::nullopt;
    return e && isImpact(*e);
}

bool ErrLog::hasNoErrorImpact() const {
    const auto e = isValid() ? errorImpact() : std::nullopt;
    // An invalid log, or one whose impact was not set, counts as having no impact.
    return !e || !isImpact(*e);
}

bool ErrLog::hasNoImpactByFrcLinkage() const {
    const auto e = isValid() ? errorImpact() : std::nullopt;
    return e && isFrcLinkage(*e);
}

std::optional<std::int64_t> ErrLog::errorCode() const {
    HostLock lk(em_);
    return c_;
}

std::optional<std::string> ErrLog::_errorCode2String() const {
    const auto c = errorCode();
    if (!c || LogErrorCode::_IsAnonymousErrorCode(c)) {
        return std::nullopt;
    }
    return std::to_string(*c);
}

std::shared_ptr<IErrLogTask> ErrLog::_taskInstance() const {
    HostLock lk(em_);
    // The task is held weakly: the result is null once the task is gone, even if it was set
    // before.
    return i_.lock();
}

bool ErrLog::_isShared() const {
    if (isInvalid()) {
        return false;
    }
    HostLock lk(em_);
    // Shared means that an impact mutex was given to _SetErrorImpact. Clones do not inherit it.
    return m_ != nullptr;
}

bool ErrLog::isAnonymousError() const { return LogErrorCode::_IsAnonymousErrorCode(errorCode()); }

// --- ErrLog: operations ----------------------------------------------------------------------

void ErrLog::_SetTaskInstance(const std::shared_ptr<IErrLogTask>& tskInst_, bool bAdaptTaskInfo_) {
    if (isInvalid()) {
        return;
    }
    {
        HostLock lk(em_);
        i_ = tskInst_;
    }
    // Runs after em_ is released, as both the task and _Adapt are called here. A null task only
    // clears the link and leaves the recorded task name and ID alone.
    if (bAdaptTaskInfo_ && tskInst_ && tskInst_->isValid()) {
        _Adapt({.taskName_ = tskInst_->dtaskName(), .taskID_ = tskInst_->dtaskUID()});
    }
}

void ErrLog::_SetErrorImpact(std::optional<EErrorImpact> eErrImpact_, std::shared_ptr<Mutex> mtxErrImpact_) {
    if (!IsImpactMember(eErrImpact_)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00424);
        return;
    }
    // The refusal is noted under the locks and logged after both are released, so the logging call
    // does not run while they are held.
    std::optional<EFwErrorCode> refusal;
    {
        ImpactLockGuard g{_LockInstance()};
        HostLock lk(em_);
        // The first impact stands: a second call is refused and must go through
        // _UpdateErrorImpact. On the first call there is normally no mutex to take yet, and the
        // one passed in is stored without being taken.
        if (ei_) {
            refusal = EFwErrorCode::VFE_00425;
        } else if (mtxErrImpact_ && m_) {
            refusal = EFwErrorCode::VFE_00426;
        } else {
            m_ = std::move(mtxErrImpact_);
            ei_ = eErrImpact_;
        }
    }
    if (refusal) {
        vlogapi::LogOEC(true, *refusal);
    }
}

void ErrLog::_UpdateErrorImpact(std::optional<EErrorImpact> eErrImpact_) {
    if (!IsImpactMember(eErrImpact_)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00427);
        return;
    }
    // A first look, to report an update without an earlier set. The impact is tested again below,
    // since waiting for the mutex leaves time for a clean-up to clear it.
    if (!RawImpact_()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00428);
        return;
    }
    ImpactLockGuard g{_LockInstance()};
    HostLock lk(em_);
    if (!ei_) {
        return;  // cleaned up meanwhile
    }
    EErrorImpact e = *eErrImpact_;
    // Keeps the abort visible in the new value: if *ei_ is eByAbortCmd and a linkage impact comes
    // in, eNIByFrcLinkageDueAbortCmd is stored. Every other combination stores the value as given.
    if (isFrcLinkage(e) && *ei_ == EErrorImpact::eByAbortCmd) {
        e = EErrorImpact::eNIByFrcLinkageDueAbortCmd;
    }
    ei_ = e;
}

void ErrLog::_MakeClone(std::optional<EErrorImpact> eErrorImpact_, const std::shared_ptr<IErrLogTask>& tskInst_) {
    if (isInvalid()) {
        return;
    }
    // Sets the impact directly, without the checks of _SetErrorImpact, because the source may have
    // none. m_ is left unset, so the clone is not shared and its clean-up is not put off on that
    // ground.
    HostLock lk(em_);
    i_ = tskInst_;
    bC_ = true;
    ei_ = eErrorImpact_;
}

std::shared_ptr<LogItem> ErrLog::_Clone() {
    if (isInvalid()) {
        return nullptr;
    }
    auto n = ErrLog::Create(logType(), {.item_ = {.cloneby_ = shared_from_this()}});
    if (n->isInvalid()) {
        n->CleanUp();
        return nullptr;
    }
    // Create copies the code, while impact and task are handed over here, read from the source
    // through its own locks.
    n->_MakeClone(errorImpact(), _taskInstance());
    return n;
}

void ErrLog::_CleanUp() {
    LogItem::_CleanUp();
    // Declared before the lock guard and so destroyed after it: if this is the last reference, the
    // mutex is destroyed with em_ already free.
    std::shared_ptr<Mutex> m;  // released outside the lock
    HostLock lk(em_);
    c_.reset();
    i_.reset();
    m = std::move(m_);
    m_.reset();
    bC_.reset();
    ei_.reset();
}

// --- FatalLog ------------------------------------------------------------------------------------

std::shared_ptr<FatalLog> FatalLog::Create(std::optional<ELogType> logType_, const FatalLogArgs& args_) {
    std::shared_ptr<FatalLog> fl(new FatalLog());
    fl->InitFatalLog_(logType_, args_);
    return fl;
}

void FatalLog::InitFatalLog_(std::optional<ELogType> logType_, const FatalLogArgs& a_) {
    const ErrLogArgs skip{.item_ = {.doSkipSetup_ = true}};
    // The cast gives null both for no source and for a source of another type; the test of
    // cloneby_ below tells the two apart.
    const auto* src = dynamic_cast<const FatalLog*>(a_.item_.cloneby_.get());
    if (a_.item_.cloneby_) {
        if (!src || src->isInvalid()) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00431);
            InitErrLog_(std::nullopt, skip);
            return;
        }
    } else {
        // The default FTL serves only the check that FTL_SOX comes with a cause. InitErrLog_ still
        // gets the original logType_ and rejects a missing or unknown one.
        const ELogType t = (logType_ && fwenum::IsMember<ELogType>(toInt(*logType_))) ? *logType_ : ELogType::FTL;
        if (absValue(t) == toInt(ELogType::FTL_SOX) && !a_.tavBaseXcp_) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00432);
            InitErrLog_(std::nullopt, skip);
            return;
        }
    }
    InitErrLog_(logType_, ErrLogArgs{.errCode_ = a_.errCode_, .item_ = a_.item_});
    if (isInvalid()) {
        return;
    }
    if (src) {
        std::shared_ptr<IFatalLogCause> srcBx;
        std::shared_ptr<const CallStackText> srcCs;
        {
            // The members are copied under the source's lock, and the cause is cloned with neither
            // log's lock held. The frames are shared, not copied, so text made for the source or
            // any clone serves them all. The enclosing exception is not taken over; _SetLogXcp
            // records it.
            HostLock lk(src->xm_);
            srcBx = src->bx_;
            srcCs = src->cs_;
        }
        auto bx = srcBx ? srcBx->_CloneCause() : nullptr;
        HostLock lk(xm_);
        bP_ = true;
        cs_ = std::move(srcCs);
        bx_ = std::move(bx);
        return;
    }
    const auto lt = logType();
    // The exception the run time caught is recorded without the stack where
    // it was caught: that holds the run time's own frames only, the
    // thrower's having unwound.
    const bool bSox = lt && absValue(*lt) == toInt(ELogType::FTL_SOX);
    // Made before xm_ is locked, because the constructor walks the stack and reads the pattern
    // text.
    auto cs = bSox ? nullptr : std::make_shared<const CallStackText>();
    HostLock lk(xm_);
    bP_ = true;
    cs_ = std::move(cs);
    if (bSox) {
        bx_ = a_.tavBaseXcp_;
    }
}

std::string FatalLog::_CutCallStack(const std::vector<std::string>& entries_,
                                    const std::vector<std::string>& patterns_) {
    // With 5 entries and the first match at index 2, numSkip is 5 - 2 - 1 = 2 and entries 0 to 2
    // stay, the matching one included. A match at index 4 gives 0, so nothing is cut.
    const std::size_t n = entries_.size();
    std::size_t numSkip = 0;
    for (std::size_t k = 0; k < n; ++k) {
        bool bMatch = false;
        for (const auto& p : patterns_) {
            if (!p.empty() && entries_[k].find(p) != std::string::npos) {
                bMatch = true;
                break;
            }
        }
        if (bMatch) {
            // A match in the very first entry is ignored and the whole stack is kept; otherwise a
            // single entry would remain. The search ends there too, so later matches do not count.
            if (k > 0) {
                numSkip = n - k - 1;
            }
            break;
        }
    }
    std::size_t csSize = n;
    const bool bShorten = numSkip > 0 && numSkip < csSize;
    if (bShorten) {
        csSize -= numSkip;
    }
    std::string res;
    for (std::size_t i = 0; i < csSize; ++i) {
        if (entries_[i].find_first_not_of(" \t\n\r\f\v") != std::string::npos) {
            res += entries_[i];
        }
    }
    const auto e = res.find_last_not_of(" \t\n\r\f\v");
    res = (e == std::string::npos) ? std::string{} : res.substr(0, e + 1);
    // The closing text is added only after a real cut, and after the trailing white space has been
    // removed.
    if (bShorten) {
        res += FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_ErrLog_TID_006);
    }
    return res;
}

// The temporary dies at the end of this statement; returning by value copies the text before that.
std::string FatalLog::_CaptureCallStack() { return CallStackText().Text(); }

// Gives code that sees only the forward declaration, such as deferredstacks::Resolve, access to
// the text.
const std::string& TextOf(const CallStackText& cs_) { return cs_.Text(); }

// Does not symbolise anything. The shared pointer keeps the frames usable after this log is
// cleaned up, which the marks of deferredstacks depend on.
std::shared_ptr<const CallStackText> FatalLog::_callstackFrames() const {
    HostLock lk(xm_);
    return cs_;
}

std::optional<std::string> FatalLog::callstack() const {
    const auto cs = _callstackFrames();
    if (!cs) {
        return std::nullopt;
    }
    return cs->Text();  // symbolised outside the lock
}

std::shared_ptr<IFatalLogCause> FatalLog::_causedBySystemException() const {
    HostLock lk(xm_);
    return bx_;
}

std::shared_ptr<IFatalLogXcp> FatalLog::_logXcpEnclosedBy() const {
    HostLock lk(xm_);
    // None when no exception was recorded, and also once the recorded one has gone.
    return lx_.lock();
}

std::shared_ptr<IFatalLogXcp> FatalLog::_nestedLogXcp() const {
    const auto lx = _logXcpEnclosedBy();
    return lx ? lx->_LinkedNestedXcp() : nullptr;
}

void FatalLog::_SetLogXcp(const std::shared_ptr<IFatalLogXcp>& logXcp_) {
    HostLock lk(xm_);
    lx_ = logXcp_;
}

void FatalLog::_SetCleanUpPermission(bool bCleanupPermitted_) {
    HostLock lk(xm_);
    bP_ = bCleanupPermitted_;
}

std::optional<bool> FatalLog::_isCleanUpPermitted() const {
    HostLock lk(xm_);
    return bP_;
}

std::shared_ptr<FatalLog> FatalLog::_Clone(bool bCalledByLogXcp_) {
    if (isInvalid()) {
        return nullptr;
    }
    // A log that its exception still links to is cloned by cloning the exception, so that the copy
    // has an enclosing exception too. With bCalledByLogXcp_ true this branch is skipped, which
    // keeps the exception's own cloning from coming back here.
    if (const auto lx = _logXcpEnclosedBy(); lx && lx->_LinkedFatalEntry() && !bCalledByLogXcp_) {
        auto nx = lx->_CloneLinkedXcp();
        if (!nx) {
            return nullptr;
        }
        auto fl = nx->_LinkedFatalEntry();
        if (!fl) {
            return nullptr;
        }
        // The copy shares the ownership of its new log exception, which keeps it.
        return std::shared_ptr<FatalLog>(std::move(nx), fl.get());
    }
    // The plain copy: a log without a live enclosing exception, or a call from that exception.
    auto self = std::static_pointer_cast<FatalLog>(shared_from_this());
    auto n = FatalLog::Create(logType(), {.item_ = {.cloneby_ = self}});
    if (n->isInvalid()) {
        n->CleanUp();
        return nullptr;
    }
    n->_MakeClone(errorImpact(), _taskInstance());
    return n;
}

bool FatalLog::_IsEqual(const LogItem* rhs_) const {
    const auto* rhs = dynamic_cast<const FatalLog*>(rhs_);
    if (!rhs) {
        return false;
    }
    if (rhs == this) {
        return true;
    }
    // The invalid unique ID of logs that never got one is no identity.
    const auto uid = uniqueID();
    // Equal valid IDs settle it at once. Different IDs do not make the logs unequal, since the
    // comparison goes on with the causes.
    if (uid && *uid != LogUtil::GetInvalidUniqueID() && uid == rhs->uniqueID()) {
        return true;
    }
    const auto bx = _causedBySystemException();
    const auto rbx = rhs->_causedBySystemException();
    // Two absent causes match; one present and one absent do not.
    if (bx ? !bx->_IsEqualCause(rbx.get()) : rbx != nullptr) {
        return false;
    }
    if (!_logXcpEnclosedBy()) {
        return rhs->_logXcpEnclosedBy() == nullptr;
    }
    return true;
}

void FatalLog::_ForceCleanUp() {
    if (isInvalid()) {
        return;
    }
    // Held to the end of the method, so other users of the impact mutex wait until the clean-up is
    // over. The calls below take the same mutex again on this thread, so they rely on it allowing
    // that. The guard's reference also keeps it alive after _CleanUp drops m_.
    ImpactLockGuard g{_LockInstance()};
    const auto e = errorImpact();
    // _CleanUp puts off a shared log until its impact is eNIBySharedCleanup, so the value is set
    // beforehand.
    if (e && *e != EErrorImpact::eNIBySharedCleanup) {
        _UpdateErrorImpact(EErrorImpact::eNIBySharedCleanup);
    }
    {
        HostLock lk(xm_);
        bP_ = true;
    }
    CleanUp();
}

void FatalLog::_CleanUp() {
    if (isInvalid()) {
        return;
    }
    // The comparison with true also refuses when no permission is recorded at all.
    if (_isCleanUpPermitted() != true) {
        ResetCleanupFlag();
        return;
    }
    const auto e = errorImpact();
    // A shared log with an impact goes in two steps: the first call changes the impact to
    // eNIBySharedCleanup and returns with the content kept, and a later call finds that value and
    // clears the log.
    if (_isShared() && e != EErrorImpact::eNIBySharedCleanup) {
        ResetCleanupFlag();
        if (e) {
            _UpdateErrorImpact(EErrorImpact::eNIBySharedCleanup);
        }
        return;
    }
    ErrLog::_CleanUp();
    std::shared_ptr<IFatalLogCause> bx;
    {
        HostLock lk(xm_);
        // Moved out under the lock so that _CleanUpCause runs without it. Resetting cs_ drops only
        // this log's share of the frames; clones and marks that hold them can still read the text.
        bx = std::move(bx_);
        bP_.reset();
        bx_.reset();
        cs_.reset();
        lx_.reset();
    }
    if (bx) {
        bx->_CleanUpCause();
    }
}

}  // namespace trte
