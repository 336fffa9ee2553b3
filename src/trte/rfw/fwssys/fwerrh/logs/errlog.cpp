#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"

#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <sstream>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/lockres.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {

namespace {

// Gives the impact mutex back when leaving a scope.
struct ImpactLockGuard {
    std::shared_ptr<Mutex> m;
    ~ImpactLockGuard() {
        if (m) {
            (void)m->Give();
        }
    }
};

extern "C" char** environ;

// Output of addr2line for the given offsets of one module: two lines per
// offset (function, file:line); empty when the tool cannot be run.
std::vector<std::string> RunAddr2Line(const std::string& module_, const std::vector<std::uintptr_t>& offs_) {
    std::vector<std::string> args = {"addr2line", "-C", "-f", "-e", module_};
    for (auto o : offs_) {
        args.push_back(fmt::format("{:#x}", o));
    }
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "addr2line", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fds[0]);
    if (rc != 0) {
        return {};
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    std::vector<std::string> lines;
    std::istringstream is(out);
    for (std::string l; std::getline(is, l);) {
        lines.push_back(l);
    }
    return lines;
}

// Path of the program itself (the main program's link map has no name).
std::string SelfExe() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("/proc/self/exe");
}

// One text entry per frame, outermost first: "  function at file:line", or
// "  address in module" where no symbol is known.
std::vector<std::string> FormatFrames(const boost::stacktrace::stacktrace& st_) {
    struct Frame {
        std::string module;
        std::uintptr_t off = 0;
        std::string text;
    };
    std::vector<Frame> frames;
    std::map<std::string, std::vector<std::size_t>> byModule;
    for (std::size_t i = 0; i < st_.size(); ++i) {
        const void* addr = st_[i].address();
        Frame f;
        f.text = fmt::format("{}", addr);
        Dl_info info{};
        link_map* lm = nullptr;
        if (dladdr1(addr, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) != 0 && lm) {
            f.module = (lm->l_name && lm->l_name[0]) ? std::string(lm->l_name) : SelfExe();
            const auto a = reinterpret_cast<std::uintptr_t>(addr);
            f.off = a - static_cast<std::uintptr_t>(lm->l_addr);
            if (i > 0 && f.off > 0) {
                --f.off;  // a return address: look up the call
            }
            f.text = fmt::format("{} in {}", addr, info.dli_fname ? info.dli_fname : f.module.c_str());
            byModule[f.module].push_back(frames.size());
        }
        frames.push_back(std::move(f));
    }
    for (const auto& [mod, idx] : byModule) {
        std::vector<std::uintptr_t> offs;
        for (auto i : idx) {
            offs.push_back(frames[i].off);
        }
        const auto lines = RunAddr2Line(mod, offs);
        if (lines.size() < 2 * idx.size()) {
            continue;
        }
        for (std::size_t k = 0; k < idx.size(); ++k) {
            const std::string& fn = lines[2 * k];
            const std::string& loc = lines[2 * k + 1];
            if (fn != "??") {
                frames[idx[k]].text = loc.rfind("??", 0) == 0 ? fn : fmt::format("{} at {}", fn, loc);
            }
        }
    }
    std::vector<std::string> res;
    res.reserve(frames.size());
    for (std::size_t i = frames.size(); i-- > 0;) {
        res.push_back("  " + frames[i].text + "\n");
    }
    return res;
}

bool IsImpactMember(std::optional<EErrorImpact> e_) {
    return e_ && EErrorImpactFromValue(toInt(*e_)).has_value();
}

}  // namespace

// --- ErrLog: construction ----------------------------------------------------------

std::shared_ptr<ErrLog> ErrLog::Create(std::optional<ELogType> errLogType_, const ErrLogArgs& args_) {
    std::shared_ptr<ErrLog> el(new ErrLog());
    el->InitErrLog_(errLogType_, args_);
    return el;
}

void ErrLog::InitErrLog_(std::optional<ELogType> errLogType_, const ErrLogArgs& a_) {
    const LogItemArgs skip{.doSkipSetup_ = true};
    if (a_.doSkipSetup_) {
        InitLogItem_(std::nullopt, skip);
        return;
    }
    if (!errLogType_ || !IsELogTypeMember(*errLogType_) || !trte::isError(*errLogType_)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00429);
        InitLogItem_(std::nullopt, skip);
        return;
    }
    std::optional<std::int64_t> code;
    if (!a_.errCode_) {
        code = LogErrorCode::_GetAnonymousErrorCode();
    } else if (*a_.errCode_ != LogErrorCode::_GetInvalidErrorCode()) {
        code = a_.errCode_;
    } else if (isFwApiLogType(*errLogType_)) {
        vlogapi::XLogErrorEC(EFwErrorCode::UE_00260,
                             fmt::format(fmt::runtime(FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_ErrLog_TID_001)),
                                         "int", *a_.errCode_));
    } else {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00430);
    }
    // Only an error log can be the source of an error log: a copy of any
    // other item would be an error log of a non-error type.
    if (a_.cloneby_ && !dynamic_cast<const ErrLog*>(a_.cloneby_.get())) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00422);
        InitLogItem_(std::nullopt, skip);
        return;
    }
    InitLogItem_(errLogType_, LogItemArgs{.taskName_ = a_.taskName_,
                                          .taskID_ = a_.taskID_,
                                          .shortMsg_ = a_.shortMsg_,
                                          .longMsg_ = a_.longMsg_,
                                          .cloneby_ = a_.cloneby_,
                                          .xrn_ = a_.xrn_});
    if (isInvalid()) {
        return;
    }
    if (a_.cloneby_) {
        code = a_.cloneby_->errorCode();
    }
    if (code) {
        std::lock_guard lk(em_);
        c_ = code;
    }
}

// --- ErrLog: queries ---------------------------------------------------------------------

std::optional<EErrorImpact> ErrLog::RawImpact_() const {
    std::lock_guard lk(em_);
    return ei_;
}

std::shared_ptr<Mutex> ErrLog::_LockInstance() const {
    std::shared_ptr<Mutex> m;
    {
        std::lock_guard lk(em_);
        m = m_;
    }
    if (!m || isInvalid()) {
        return nullptr;
    }
    (void)m->Take();
    return m;
}

std::optional<EErrorImpact> ErrLog::errorImpact() const {
    ImpactLockGuard g{_LockInstance()};
    return RawImpact_();
}

bool ErrLog::_isClone() const {
    if (isInvalid()) {
        return false;
    }
    std::lock_guard lk(em_);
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
    return !e || !isImpact(*e);
}

bool ErrLog::hasNoImpactByFrcLinkage() const {
    const auto e = isValid() ? errorImpact() : std::nullopt;
    return e && isFrcLinkage(*e);
}

std::optional<std::int64_t> ErrLog::errorCode() const {
    std::lock_guard lk(em_);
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
    std::lock_guard lk(em_);
    return i_.lock();
}

bool ErrLog::_isShared() const {
    if (isInvalid()) {
        return false;
    }
    std::lock_guard lk(em_);
    return m_ != nullptr;
}

bool ErrLog::isAnonymousError() const { return LogErrorCode::_IsAnonymousErrorCode(errorCode()); }

// --- ErrLog: operations ----------------------------------------------------------------------

void ErrLog::_SetTaskInstance(const std::shared_ptr<IErrLogTask>& tskInst_, bool bAdaptTaskInfo_) {
    if (isInvalid()) {
        return;
    }
    {
        std::lock_guard lk(em_);
        i_ = tskInst_;
    }
    if (bAdaptTaskInfo_ && tskInst_ && tskInst_->isValid()) {
        _Adapt({.taskName_ = tskInst_->dtaskName(), .taskID_ = tskInst_->dtaskUID()});
    }
}

void ErrLog::_SetErrorImpact(std::optional<EErrorImpact> eErrImpact_, std::shared_ptr<Mutex> mtxErrImpact_) {
    if (!IsImpactMember(eErrImpact_)) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00424);
        return;
    }
    std::optional<EFwErrorCode> refusal;
    {
        ImpactLockGuard g{_LockInstance()};
        std::lock_guard lk(em_);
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
    if (!RawImpact_()) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00428);
        return;
    }
    ImpactLockGuard g{_LockInstance()};
    std::lock_guard lk(em_);
    if (!ei_) {
        return;  // cleaned up meanwhile
    }
    EErrorImpact e = *eErrImpact_;
    if (isFrcLinkage(e) && *ei_ == EErrorImpact::eByAbortCmd) {
        e = EErrorImpact::eNIByFrcLinkageDueAbortCmd;
    }
    ei_ = e;
}

void ErrLog::_MakeClone(std::optional<EErrorImpact> eErrorImpact_, const std::shared_ptr<IErrLogTask>& tskInst_) {
    if (isInvalid()) {
        return;
    }
    std::lock_guard lk(em_);
    i_ = tskInst_;
    bC_ = true;
    ei_ = eErrorImpact_;
}

std::shared_ptr<LogItem> ErrLog::_Clone() {
    if (isInvalid()) {
        return nullptr;
    }
    auto n = ErrLog::Create(logType(), {.cloneby_ = shared_from_this()});
    if (n->isInvalid()) {
        n->CleanUp();
        return nullptr;
    }
    n->_MakeClone(errorImpact(), _taskInstance());
    return n;
}

void ErrLog::_CleanUp() {
    LogItem::_CleanUp();
    std::shared_ptr<Mutex> m;  // released outside the lock
    std::lock_guard lk(em_);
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
    const ErrLogArgs skip{.doSkipSetup_ = true};
    const auto* src = dynamic_cast<const FatalLog*>(a_.cloneby_.get());
    if (a_.cloneby_) {
        if (!src || src->isInvalid()) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00431);
            InitErrLog_(std::nullopt, skip);
            return;
        }
    } else {
        const ELogType t = (logType_ && IsELogTypeMember(*logType_)) ? *logType_ : ELogType::FTL;
        if (absValue(t) == toInt(ELogType::FTL_SOX) && !a_.tavBaseXcp_) {
            vlogapi::LogOEC(true, EFwErrorCode::VFE_00432);
            InitErrLog_(std::nullopt, skip);
            return;
        }
    }
    InitErrLog_(logType_, ErrLogArgs{.errCode_ = a_.errCode_,
                                     .taskName_ = a_.taskName_,
                                     .taskID_ = a_.taskID_,
                                     .shortMsg_ = a_.shortMsg_,
                                     .longMsg_ = a_.longMsg_,
                                     .cloneby_ = a_.cloneby_,
                                     .xrn_ = a_.xrn_});
    if (isInvalid()) {
        return;
    }
    if (src) {
        std::shared_ptr<IFatalLogCause> srcBx;
        std::optional<std::string> srcCs;
        {
            std::lock_guard lk(src->xm_);
            srcBx = src->bx_;
            srcCs = src->cs_;
        }
        auto bx = srcBx ? srcBx->_CloneCause() : nullptr;
        std::lock_guard lk(xm_);
        bP_ = true;
        cs_ = std::move(srcCs);
        bx_ = std::move(bx);
        return;
    }
    std::string cs = _CaptureCallStack();
    const auto lt = logType();
    std::lock_guard lk(xm_);
    bP_ = true;
    cs_ = std::move(cs);
    if (lt && absValue(*lt) == toInt(ELogType::FTL_SOX)) {
        bx_ = a_.tavBaseXcp_;
    }
}

std::string FatalLog::_CutCallStack(const std::vector<std::string>& entries_,
                                    const std::vector<std::string>& patterns_) {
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
    if (bShorten) {
        res += FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_ErrLog_TID_006);
    }
    return res;
}

std::string FatalLog::_CaptureCallStack() {
    const boost::stacktrace::stacktrace st;
    const std::vector<std::string> entries = FormatFrames(st);
    std::vector<std::string> patterns;
    std::istringstream is(FwTxtDbEngine::GetText(EFwTxtID::eLogMsg_ErrLog_TID_005));
    for (std::string w; is >> w;) {
        patterns.push_back(w);
    }
    return _CutCallStack(entries, patterns);
}

std::optional<std::string> FatalLog::callstack() const {
    std::lock_guard lk(xm_);
    return cs_;
}

std::shared_ptr<IFatalLogCause> FatalLog::_causedBySystemException() const {
    std::lock_guard lk(xm_);
    return bx_;
}

std::shared_ptr<IFatalLogXcp> FatalLog::_logXcpEnclosedBy() const {
    std::lock_guard lk(xm_);
    return lx_.lock();
}

std::shared_ptr<IFatalLogXcp> FatalLog::_nestedLogXcp() const {
    const auto lx = _logXcpEnclosedBy();
    return lx ? lx->_LinkedNestedXcp() : nullptr;
}

void FatalLog::_SetLogXcp(const std::shared_ptr<IFatalLogXcp>& logXcp_) {
    std::shared_ptr<IFatalLogXcp> keep;  // released outside the lock
    std::lock_guard lk(xm_);
    lx_ = logXcp_;
    if (lxKeep_ != logXcp_) {
        keep = std::move(lxKeep_);
        lxKeep_.reset();
    }
}

void FatalLog::_SetCleanUpPermission(bool bCleanupPermitted_) {
    std::lock_guard lk(xm_);
    bP_ = bCleanupPermitted_;
}

std::optional<bool> FatalLog::_isCleanUpPermitted() const {
    std::lock_guard lk(xm_);
    return bP_;
}

std::shared_ptr<FatalLog> FatalLog::_Clone(bool bCalledByLogXcp_) {
    if (isInvalid()) {
        return nullptr;
    }
    if (const auto lx = _logXcpEnclosedBy(); lx && lx->_LinkedFatalEntry() && !bCalledByLogXcp_) {
        auto nx = lx->_CloneLinkedXcp();
        if (!nx) {
            return nullptr;
        }
        auto fl = nx->_LinkedFatalEntry();
        if (fl) {
            std::lock_guard lk(fl->xm_);
            fl->lxKeep_ = nx;
        }
        return fl;
    }
    auto self = std::static_pointer_cast<FatalLog>(shared_from_this());
    auto n = FatalLog::Create(logType(), {.cloneby_ = self});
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
    if (uid && *uid != LogUtil::GetInvalidUniqueID() && uid == rhs->uniqueID()) {
        return true;
    }
    const auto bx = _causedBySystemException();
    const auto rbx = rhs->_causedBySystemException();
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
    ImpactLockGuard g{_LockInstance()};
    const auto e = errorImpact();
    if (e && *e != EErrorImpact::eNIBySharedCleanup) {
        _UpdateErrorImpact(EErrorImpact::eNIBySharedCleanup);
    }
    {
        std::lock_guard lk(xm_);
        bP_ = true;
    }
    CleanUp();
}

void FatalLog::_CleanUp() {
    if (isInvalid()) {
        return;
    }
    if (_isCleanUpPermitted() != true) {
        ResetCleanupFlag();
        return;
    }
    const auto e = errorImpact();
    if (_isShared() && e != EErrorImpact::eNIBySharedCleanup) {
        ResetCleanupFlag();
        if (e) {
            _UpdateErrorImpact(EErrorImpact::eNIBySharedCleanup);
        }
        return;
    }
    ErrLog::_CleanUp();
    std::shared_ptr<IFatalLogCause> bx;
    std::shared_ptr<IFatalLogXcp> keep;
    {
        std::lock_guard lk(xm_);
        bx = std::move(bx_);
        keep = std::move(lxKeep_);
        bP_.reset();
        bx_.reset();
        cs_.reset();
        lx_.reset();
        lxKeep_.reset();
    }
    if (bx) {
        bx->_CleanUpCause();
    }
}

}  // namespace trte
