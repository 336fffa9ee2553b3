/*
 * Keeps the process's shared runtime configuration: a bit mask of policies plus an optional file
 * sink and TCP sink. A request gathers its changes in a Request_ while it holds l_, and they are
 * taken over only if nothing was refused. Closing or removing the files of a refused or replaced
 * sink and logging the reports wait until the lock is released. Policy queries read an atomic copy
 * of the mask without locking, while the sinks and the last error are read under l_. A refusal
 * stays in m_, makes the configuration invalid and stops later requests that name a policy.
 */
#include "trtea/rfwa/fwruntimeconfig.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/tcpsock.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace fs = std::filesystem;

namespace {

SharedSlot<FwRuntimeConfig>& Slot() {
    static auto& s = *new SharedSlot<FwRuntimeConfig>();  // never destroyed: tasks may outlast static clean-up
    return s;
}

// What the slot's instance answers for "messaging disabled" (false while the
// slot is empty). Only the slot's instance takes requests, so only it stores
// here, under its l_: when a request sets its mask and when it is cleaned up.
constinit std::atomic<bool> gXMsgOff{false};

// Stands in for a missing address both when the sink is set up and when a repeated request is
// compared with it, so leaving the address out and naming this one are the same setting.
constexpr const char* kDefaultIp = "127.0.0.1";

// A value without a name is shown as its number, so the text of a refusal can still tell what was
// passed.
std::string TextOf(ERtePolicyID p_) {
    if (auto n = fwenum::Name(p_)) return std::string(*n);
    return std::to_string(fwenum::ToInt(p_));
}
std::string TextOf(ELineEnding le_) {
    if (auto n = fwenum::Name(le_)) return std::string(*n);
    return std::to_string(fwenum::ToInt(le_));
}
std::string TextOf(const std::optional<std::int64_t>& v_) { return v_ ? std::to_string(*v_) : std::string("None"); }
const char* TextOf(bool b_) { return b_ ? "True" : "False"; }

bool IsSink(ERtePolicyID p_) {
    return p_ == ERtePolicyID::eEnableLogRDFileSink || p_ == ERtePolicyID::eEnableLogRDTcpSink;
}

// Works on its own copy to fold the case, so "UTF-8" and "Utf8" both pass. The lambda takes
// unsigned char because std::tolower is undefined for negative char values.
bool IsUtf8(std::string enc_) {
    std::transform(enc_.begin(), enc_.end(), enc_.begin(), [](unsigned char c) { return std::tolower(c); });
    return enc_ == "utf-8" || enc_ == "utf8";
}

// A value outside the four enumerators leaves the switch without a match and gives nullopt, which
// SetUpTcpSink_ turns into a refusal.
std::optional<std::string> MapLineEnding(ELineEnding le_) {
    switch (le_) {
        case ELineEnding::NOLE: return std::string();
        case ELineEnding::LF: return std::string("\n");
        case ELineEnding::CR: return std::string("\r");
        case ELineEnding::CRLF: return std::string("\r\n");
    }
    return std::nullopt;
}

// Run by SetUpFileSink_ after its checks of the target and just before the open, the gap in which
// the path may come to mean something else.
StepPauseHook<>& FileOpenHook() {
    static StepPauseHook<> h;
    return h;
}

// The file path_ reaches (through links); none when there is none.
std::optional<FileId> FileIdOf(const std::string& path_) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return std::nullopt;
    return FileId::Of(st);
}

// The advice of a refusal on a symbolic link at path_ that reaches no file
// (to nothing, or a loop of links), after base_; none when path_ is no such link.
std::optional<std::string> BrokenLinkAdvice(const std::string& path_, const std::string& base_) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || ::stat(path_.c_str(), &st) == 0) {
        return std::nullopt;
    }
    // Still the error of the failed stat, the last call the condition made. ELOOP is told apart
    // first because a loop has no target to name; other errors, such as EACCES, do not show that
    // the target is missing and give no advice.
    const int e = errno;
    if (e == ELOOP) return FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_034, base_);
    if (e != ENOENT && e != ENOTDIR) return std::nullopt;
    std::error_code ec;
    const fs::path to = fs::read_symlink(path_, ec);
    if (ec) return std::nullopt;
    // Appending makes the file it names where that file's directory exists.
    const fs::path at = fs::path(path_).parent_path() / to;
    // Example: a link logs/app.log to old/app.log gives at = logs/old/app.log, and the text
    // depends on whether logs/old is a directory. An absolute target replaces the link's parent in
    // the join above.
    const bool bDir = ::stat(at.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return FmtTxt(bDir ? EFwTxtID::eLogMsg_FwRuntimeConfig_TID_032 : EFwTxtID::eLogMsg_FwRuntimeConfig_TID_033, base_,
                  to.string());
}

// Makes a new log file under a made-up name in dir_: the name of at_, or,
// while a name is taken, the one a millisecond later (every name of the
// form at most). Null with the system's error number in *err_ when none can
// be made, and the name the open was refused on in *name_ when given.
std::shared_ptr<FileLogger> MakeUpLogFile(const std::string& dir_, std::chrono::system_clock::time_point at_,
                                          int* err_, std::string* name_ = nullptr) {
    // The milliseconds of one day: 24 * 60 * 60 * 1000 = 86,400,000 names at most.
    constexpr std::int64_t kNames = std::int64_t{24} * 60 * 60 * 1000;
    for (std::int64_t k = 0; k < kNames; ++k) {
        const std::string path = BaseTools::MadeUpLogFilePath(dir_, at_ + std::chrono::milliseconds(k));
        if (name_ != nullptr) *name_ = path;
        if (auto lg = FileLogger::Create(path, false, err_, false)) return lg;
        // EEXIST alone means that the name is taken and the next one is worth a try. Any other
        // error ends the loop at once and stays in *err_ for the caller's message.
        if (*err_ != EEXIST) return nullptr;
    }
    return nullptr;
}

// Removes the log file a request made at path_, only while that name itself
// (not followed through a link) still holds that very file and it is empty.
// The name is looked at and removed through its directory, so a directory
// renamed or replaced by a link in between cannot lead to another file.
void RemoveMadeFile(const std::string& path_, const FileId& id_) {
    const fs::path p(path_);
    const std::string name = p.filename().string();
    // A path that ends in a slash has an empty file name, and the two dot names are directories,
    // so there is no log file to remove.
    if (name.empty() || name == "." || name == "..") return;
    // O_PATH needs no read permission on the directory, and the descriptor stays with that
    // directory whatever happens to its path. Both the look and the removal below go through it.
    const int dfd = ::open(p.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    struct stat st {};
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
        FileId::Of(st) == id_) {
        (void)::unlinkat(dfd, name.c_str(), 0);
    }
    ::close(dfd);
}

}  // namespace

// Uses the policy's number as a bit position: number 3 gives 1 << 3 = 8. Membership is tested
// first, since a shift by 32 or more would be undefined.
std::optional<EFwRtePolicyID> FromFwRtePolicyID(ERtePolicyID policyID_) noexcept {
    if (!fwenum::IsMember<ERtePolicyID>(fwenum::ToInt(policyID_))) return std::nullopt;
    return static_cast<EFwRtePolicyID>(std::uint32_t{1} << static_cast<unsigned>(policyID_));
}

// ---------------------------------------------------------------------------

RDFileHandler::RDFileHandler(std::shared_ptr<FileLogger> logger_) : lg_(std::move(logger_)) {}

// Drops one trailing newline at most, so "a\n\n" goes on as "a\n". The caller's text is not
// changed, since only the view is shortened.
void RDFileHandler::emit(std::string_view msg_) {
    if (!msg_.empty() && msg_.back() == '\n') msg_.remove_suffix(1);
    lg_->info(msg_);
}

bool RDFileHandler::Flush() { return lg_->Flush(); }
void RDFileHandler::Close() { lg_->Close(); }
const std::string& RDFileHandler::filePath() const { return lg_->path(); }

// One type serves both sinks. SetUpFileSink_ gives path, mode and logger; SetUpTcpSink_ leaves
// those empty and gives address, port and line ending. Instances are shared as pointers to const,
// so a changed setting means a new object and a reader's copy of the pointer keeps the old values.
RDSinkConfig::RDSinkConfig(bool bFileSink_, std::optional<std::string> filePath_, std::optional<std::string> fileMode_,
                           std::shared_ptr<RDFileHandler> pyLogger_, std::optional<std::string> ipAddr_,
                           std::optional<std::int64_t> port_, std::optional<std::string> lineEnding_)
    : bF_(bFileSink_),
      fp_(std::move(filePath_)),
      fm_(std::move(fileMode_)),
      pl_(std::move(pyLogger_)),
      ip_(std::move(ipAddr_)),
      pt_(port_),
      le_(std::move(lineEnding_)) {}

// A single argument sits at the front of l_ even when it is no policy, so its membership is
// tested. A list counts as soon as it has an element; its items are judged one by one in
// _ConfigureRtePolicy.
bool RtePolicyArg::namesPolicy() const noexcept {
    if (bSingle_) return fwenum::IsMember<ERtePolicyID>(fwenum::ToInt(l_.front()));
    return !l_.empty();
}

// ---------------------------------------------------------------------------

// Working state of one request: nothing reaches the configuration before the
// commit; reports go out after the lock is released.
struct FwRuntimeConfig::Request_ {
    // One message held back until Emit. bWarn is looked at before code, and an entry with neither
    // goes out as an error without a number.
    struct Report {
        std::optional<EFwErrorCode> code;
        std::string msg;
        bool bWarn = false;
    };
    // A starting value only: a policy request overwrites it with the current mask before it adds
    // bits.
    EFwRtePolicyID bm = EFwRtePolicyID::bfEnableAutoStopByDefault;
    std::shared_ptr<const RDSinkConfig> fc;
    std::shared_ptr<const RDSinkConfig> tc;
    std::optional<FileOrigin_> fo;  // of fc
    std::vector<Report> reps;
    bool bRefused = false;
    // Taken: the file sink it replaced, and the file it made, to remove when empty.
    std::shared_ptr<const RDSinkConfig> replaced;
    std::optional<FileId> replacedMade;

    // Closes the log file of the file sink this taken request replaced, and
    // removes it when its request made it and nothing was written to it.
    void Retire() {
        // Has work only after CommitSinks_ replaced a file sink. The close comes before the
        // removal, so the size test of RemoveMadeFile sees the file as the closed logger left it.
        if (!replaced) return;
        if (replaced->pyLogger()) replaced->pyLogger()->Close();
        if (replacedMade && replaced->filePath()) RemoveMadeFile(*replaced->filePath(), *replacedMade);
        replaced.reset();
    }

    // Closes what a refused request opened and removes the file it made.
    void Discard() {
        // A request can fail after its sink was set up: with the file sink listed first and an
        // unknown policy second, the file is already open when the second item is refused. Setting
        // up a file sink fills fc and fo together, so the file's origin is known here.
        if (fc && fc->pyLogger()) fc->pyLogger()->Close();
        if (fc && fo && fo->bMade && fc->filePath()) RemoveMadeFile(*fc->filePath(), fo->file);
        fc.reset();
        fo.reset();
        tc.reset();
    }
    // Must run without l_ held: log code that asks the configuration for its sinks has to take
    // that lock.
    void Emit() const {
        for (const auto& r : reps) {
            if (r.bWarn) {
                logapi::XLogWarning(r.msg);
            } else if (r.code) {
                logapi::XLogErrorEC(*r.code, r.msg);
            } else {
                logapi::XLogErrorEC(std::optional<std::int64_t>{}, r.msg);
            }
        }
    }
};

FwRuntimeConfig::FwRuntimeConfig(Key) : bm_(EFwRtePolicyID::bfEnableAutoStopByDefault) {
    std::lock_guard lk(l_);
    MirrorMask_();
}

// Packs the optional mask into one 64-bit number: the mask itself, or -1 when there is none. Going
// through uint32_t keeps bit 31 from turning the number negative and reading as "none". Call it
// under l_ after each change of bm_, because IsRtePolicySet looks at this copy alone; the release
// store pairs with the acquire load there.
void FwRuntimeConfig::MirrorMask_() {
    bmA_.store(bm_ ? static_cast<std::int64_t>(static_cast<std::uint32_t>(*bm_)) : -1, std::memory_order_release);
}

// Gives the slot's instance and makes one when the slot is empty. Two threads may both make one;
// the slot keeps one of them, both callers go on with that, and the other is cleaned up. That
// clean-up leaves gXMsgOff alone, because an instance that took no request has bXMsgOffSet_ unset.
std::shared_ptr<FwRuntimeConfig> FwRuntimeConfig::_GetInstance(bool bFreeze_) {
    auto sp = Slot().Get();
    if (!sp) {
        auto made = std::make_shared<FwRuntimeConfig>(Key{});
        sp = Slot().SetIfEmpty(made);
        if (sp != made) made->CleanUp();
        static std::once_flag once;
        // Registered once for the process. The lambda asks the slot at each call, so it also finds
        // an instance made after a clean-up, and the address of gXMsgOff does not change.
        std::call_once(once, [] {
            fwsubsysshare::SetRteConfigSource([]() -> std::shared_ptr<IFwRuntimeConfigView> { return Slot().Get(); },
                                              &gXMsgOff);
        });
    }
    if (bFreeze_) sp->bF_.store(true);
    return sp;
}

void FwRuntimeConfig::_SetFileOpenHookForTests(void (*fn_)()) { FileOpenHook().Install(fn_); }

// Opens the configuration for requests again. bCorrecting_ then stays set until _CleanUp and lets
// ConfigureRDSink_ accept a sink that is already in place.
void FwRuntimeConfig::_Unfreeze() {
    std::lock_guard lk(l_);
    bF_.store(false);
    bCorrecting_ = true;
}

// bF_ alone does not freeze: with an error in m_, or after the mask was cleaned up, the answer is
// false. Call it with l_ held, which guards bm_ and m_.
bool FwRuntimeConfig::IsFrozen_() const { return bm_ && !m_ && bF_.load(); }

void FwRuntimeConfig::Refuse_(Request_& rq_, EFwErrorCode code_, std::string msg_) {
    // Copied here and moved in the next line; the other order would store a moved-from string as
    // the last error.
    m_ = msg_;
    rq_.reps.push_back({code_, std::move(msg_)});
    rq_.bRefused = true;
}

// Works on rq.bm, a copy of the mask, and stores it only after the items and their combinations
// have passed. Policies add up over several requests; the only bit taken away is
// bfEnableAutoStopByDefault. An instance cleaned up in the meantime has no mask, and the request
// changes nothing.
std::shared_ptr<FwRuntimeConfig> FwRuntimeConfig::_ConfigureRtePolicy(const RtePolicyArg& fwrtePolicy_,
                                                                      const RDSinkArgs& sinkArgs_) {
    auto sp = _GetInstance();
    Request_ rq;
    {
        std::lock_guard lk(sp->l_);
        if (sp->IsFrozen_()) {
            // A warning instead of Refuse_, so m_ stays empty and the frozen configuration remains
            // valid. A request that names no policy gets no report.
            if (fwrtePolicy_.namesPolicy()) rq.reps.push_back({std::nullopt, Txt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_001), true});
        } else if (sp->bm_) {
            rq.bm = *sp->bm_;
            for (ERtePolicyID p : fwrtePolicy_.items()) {
                const auto flag = FromFwRtePolicyID(p);
                if (!flag) {
                    sp->Refuse_(rq, EFwErrorCode::UE_00212, FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_005, TextOf(p)));
                    break;
                }
                // The sink is set up before its bit joins the mask. A failure shows in m_, which
                // the next test reads; that test also stops the request on an error left by an
                // earlier one.
                if (IsSink(p)) sp->ConfigureRDSink_(rq, p, sinkArgs_);
                if (sp->m_) {
                    rq.bRefused = true;
                    break;
                }
                rq.bm = EBitMask::AddEnumBitFlag(rq.bm, *flag);
            }
            if (!rq.bRefused) {
                using F = EFwRtePolicyID;
                // The first bit brings the second along, so a query that tests only
                // bfDisableSubSysXMPXcpTracking gets the right answer.
                if (EBitMask::IsEnumBitFlagSet(rq.bm, F::bfDisableSubSysXMP) &&
                    !EBitMask::IsEnumBitFlagSet(rq.bm, F::bfDisableSubSysXMPXcpTracking)) {
                    rq.bm = EBitMask::AddEnumBitFlag(rq.bm, F::bfDisableSubSysXMPXcpTracking);
                }
                const bool bAS = EBitMask::IsEnumBitFlagSet(rq.bm, F::bfEnableAutoStop);
                const bool bFAS = EBitMask::IsEnumBitFlagSet(rq.bm, F::bfEnableForcedAutoStop);
                const bool bTM = EBitMask::IsEnumBitFlagSet(rq.bm, F::bfEnableTerminalMode);
                // Tested on the merged mask, so a conflict with an earlier request counts too:
                // forced auto stop asked for after a taken auto stop is refused, even in a
                // separate call.
                if (bAS && bFAS) {
                    sp->Refuse_(rq, EFwErrorCode::UE_00214, Txt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_007));
                } else if (bTM && (bAS || bFAS)) {
                    sp->Refuse_(rq, EFwErrorCode::UE_00211, Txt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_004));
                } else {
                    // An explicit mode displaces the default. With terminal mode, for instance, a
                    // remaining default bit would keep _isAutoStopEnabled true.
                    if ((bAS || bFAS || bTM) && EBitMask::IsEnumBitFlagSet(rq.bm, F::bfEnableAutoStopByDefault)) {
                        rq.bm = EBitMask::RemoveEnumBitFlag(rq.bm, F::bfEnableAutoStopByDefault);
                    }
                    // An old error can be present here only when the request lists no policy,
                    // since the loop refuses at its first item otherwise. Such a request makes the
                    // configuration valid again.
                    sp->m_.reset();
                    sp->bm_ = rq.bm;
                    sp->MirrorMask_();
                    // Must follow MirrorMask_: the query reads the mirrored mask and would
                    // otherwise give the answer from before this request.
                    gXMsgOff.store(sp->_isSubSystemMessagingDisabled(), std::memory_order_release);
                    sp->bXMsgOffSet_ = true;
                    sp->CommitSinks_(rq);
                }
            }
        }
    }
    // At most one of the next two calls has work: Discard handles a refused request, and Retire
    // needs the replaced sink that only a commit fills in.
    if (rq.bRefused) rq.Discard();
    rq.Retire();
    rq.Emit();
    return sp;
}

// Sets up a sink but leaves the policy mask alone; the sink's bit is added by _ConfigureRtePolicy.
// On a frozen configuration ConfigureRDSink_ returns with rq empty, and the commit then changes
// nothing.
std::shared_ptr<FwRuntimeConfig> FwRuntimeConfig::_ConfigureRDSink(ERtePolicyID fwrtePolicy_,
                                                                   const RDSinkArgs& sinkArgs_) {
    auto sp = _GetInstance();
    Request_ rq;
    {
        std::lock_guard lk(sp->l_);
        if (sp->bm_) {
            sp->ConfigureRDSink_(rq, fwrtePolicy_, sinkArgs_);
            if (!rq.bRefused && !sp->m_) {
                sp->CommitSinks_(rq);
            } else {
                rq.bRefused = true;
            }
        }
    }
    if (rq.bRefused) rq.Discard();
    rq.Retire();
    rq.Emit();
    return sp;
}

// Expects l_ to be held. A new sink goes into rq_ only, so fc_ and tc_ keep their values until
// CommitSinks_. The order of the checks decides which error is reported: kind of policy, then a
// sink already set, then an earlier error.
void FwRuntimeConfig::ConfigureRDSink_(Request_& rq_, ERtePolicyID policy_, const RDSinkArgs& args_) {
    if (IsFrozen_()) return;
    const bool bFile = policy_ == ERtePolicyID::eEnableLogRDFileSink;
    if (!IsSink(policy_)) {
        Refuse_(rq_, EFwErrorCode::UE_00261, FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_005, TextOf(policy_)));
        return;
    }
    // Once a start was refused, a sink set before this request may be asked
    // again: the same settings leave it as it is, others replace it.
    const bool bSet = bFile ? fc_ != nullptr : tc_ != nullptr;
    // True only after _Unfreeze and for a sink committed by an earlier request. Once this request
    // has filled rq_.fc or rq_.tc, a second item for the same sink is refused as a duplicate.
    const bool bOpen = bCorrecting_ && bSet && !(bFile ? rq_.fc : rq_.tc);
    if (bFile && (fc_ || rq_.fc) && !bOpen) {
        Refuse_(rq_, EFwErrorCode::UE_00262, Txt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_010));
        return;
    }
    if (!bFile && (tc_ || rq_.tc) && !bOpen) {
        Refuse_(rq_, EFwErrorCode::UE_00263, Txt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_011));
        return;
    }
    if (m_) {
        // Adds a report that quotes the earlier error without going through Refuse_, so m_ keeps
        // the first cause.
        rq_.reps.push_back({std::nullopt, FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_020, *m_)});
        rq_.bRefused = true;
        return;
    }
    // Returning with rq_ untouched counts as success: the sink stays in place with its open file.
    if (bOpen && IsSameSink_(bFile, args_)) return;
    if (bFile) {
        SetUpFileSink_(rq_, args_);
    } else {
        SetUpTcpSink_(rq_, args_);
    }
}

// Finds the file name, refuses unsuitable targets, opens the file and puts the sink into rq_. When
// dir is set, the file name is made up in that directory, and the checks of an existing target are
// skipped. Failures of the checks, the open and the file system calls end in fail, which refuses
// the request under one error code.
void FwRuntimeConfig::SetUpFileSink_(Request_& rq_, const RDSinkArgs& args_) {
    const std::string mode = args_.fwrdFileSinkAppend_ ? "a" : "w";
    auto fail = [&](const char* cls_, const std::string& what_) {
        Refuse_(rq_, EFwErrorCode::UE_00264, FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_014, cls_, what_));
    };
    try {
        const auto dir = BaseTools::GetLogFileDir(args_.fwrdFileSinkPath_);
        const auto at = BaseTools::LogNameTime();
        const std::string path =
            dir ? BaseTools::MadeUpLogFilePath(*dir, at) : BaseTools::GetLogFilePath(args_.fwrdFileSinkPath_);
        if (!IsUtf8(args_.fwrdFileSinkEncoding_)) {
            fail("invalid_argument", FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_017, args_.fwrdFileSinkEncoding_));
            return;
        }
        // A path that ends in a slash names a directory: without one there it
        // is refused as a path in a missing directory is.
        if (!dir && args_.fwrdFileSinkPath_ && args_.fwrdFileSinkPath_->ends_with('/')) {
            struct stat st {};
            // GetLogFileDir found no directory, so a stat that succeeds has met something else and
            // is reported as ENOTDIR.
            const int e = ::stat(path.c_str(), &st) != 0 ? errno : ENOTDIR;
            fail("filesystem_error",
                 fs::filesystem_error("log file", fs::path(path + "/"), std::error_code(e, std::generic_category()))
                     .what());
            return;
        }
        fs::path fp(path);
        const auto exists = [&] {
            return fs::filesystem_error("log file", fp, std::make_error_code(std::errc::file_exists));
        };
        // A socket or a special file is refused in either mode.
        const auto refuseKind = [&](ELogTargetKind kind_) {
            fail("filesystem_error",
                 FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_023, exists().what(),
                        Txt(kind_ == ELogTargetKind::eSocket ? EFwTxtID::eLogMsg_FwRuntimeConfig_TID_024
                                                             : EFwTxtID::eLogMsg_FwRuntimeConfig_TID_025)));
        };
        const auto kind = dir ? ELogTargetKind::eNone : LogTargetKindOf(path);
        if (kind == ELogTargetKind::eSocket || kind == ELogTargetKind::eSpecial) {
            refuseKind(kind);
            return;
        }
        // A link that reaches no file: no new file is made through it.
        if (const auto link = dir ? std::nullopt : BrokenLinkAdvice(path, exists().what());
            link && !args_.fwrdFileSinkAppend_) {
            // Append mode does not stop here; if its open fails, the link is looked at again
            // below.
            fail("filesystem_error", *link);
            return;
        }
        // Mode "w" takes no target that already exists, so it overwrites nothing. A FIFO gets its
        // own text, and append mode goes on to the open.
        if (kind != ELogTargetKind::eNone && !args_.fwrdFileSinkAppend_) {
            // The refusal names the setting that would take the file.
            fail("filesystem_error", FmtTxt(kind == ELogTargetKind::eFifo ? EFwTxtID::eLogMsg_FwRuntimeConfig_TID_022
                                                                          : EFwTxtID::eLogMsg_FwRuntimeConfig_TID_019,
                                            exists().what()));
            return;
        }
        (void)FileOpenHook().Run();
        // Reported if the open fails without setting an error number.
        int err = EIO;
        std::string refusedOn = path;
        // A made-up name is a file of this request's own, in either mode.
        auto lg = dir ? MakeUpLogFile(*dir, at, &err, &refusedOn)
                      : FileLogger::Create(path, args_.fwrdFileSinkAppend_, &err);
        // Asks about what was really opened, since the target may have changed after
        // LogTargetKindOf looked at the path.
        if (lg && lg->isSpecial()) {
            lg->Close();
            refuseKind(ELogTargetKind::eSpecial);
            return;
        }
        if (!lg) {
            // The system's own cause of the refused open, with the name it was refused on.
            fp = refusedOn;
            const fs::filesystem_error e("log file", fp, std::error_code(err, std::generic_category()));
            // Looked up again after the failure, because the earlier kind may be out of date.
            // ENXIO on a FIFO is the system's answer to a non-blocking open for writing while no
            // reader has it open, so that case gets its own text.
            const auto now = dir ? ELogTargetKind::eNone : LogTargetKindOf(path);
            if (err == ENXIO && now == ELogTargetKind::eFifo) {
                fail("filesystem_error", FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_021, e.what()));
            } else if (now == ELogTargetKind::eSocket || now == ELogTargetKind::eSpecial) {
                refuseKind(now);
            } else if (const auto link = dir ? std::nullopt : BrokenLinkAdvice(path, e.what())) {
                fail("filesystem_error", *link);
            } else {
                fail("filesystem_error", e.what());
            }
            return;
        }
        // The logger's file id, origin and path are read before lg is moved into the handler. The
        // directory is kept by its id, so IsSameSink_ can recognise it under another path.
        rq_.fo = FileOrigin_{lg->fileId(), dir ? FileIdOf(*dir) : std::nullopt, lg->made()};
        const std::string made = lg->path();
        rq_.fc = std::make_shared<const RDSinkConfig>(true, made, mode, std::make_shared<RDFileHandler>(std::move(lg)));
    } catch (const fs::filesystem_error& e) {
        fail("filesystem_error", e.what());
    }
}

// Checks whether the sink's path still leads to the file opened for it, and if not opens a log
// file anew and swaps it in. Gives a line of text about a swap or a failed attempt, and none when
// there was nothing to do. It looks only at an existing instance and makes none.
std::optional<std::string> FwRuntimeConfig::_RenewGoneLogFile() {
    const auto sp = Slot().Get();
    if (!sp) return std::nullopt;
    std::shared_ptr<const RDSinkConfig> gone;
    std::string line;
    {
        std::lock_guard lk(sp->l_);
        const auto& fc = sp->fc_;
        if (!fc || !sp->fo_ || !fc->filePath() || !fc->pyLogger()) return std::nullopt;
        const std::string path = *fc->filePath();
        // A path that leads nowhere gives no id, which is unequal to the stored one, so a deleted
        // file and a replaced one both go on from here.
        if (FileIdOf(path) == sp->fo_->file) return std::nullopt;
        const std::string mode = fc->fileMode().value_or("w");
        const bool bAppend = mode == "a";
        int err = EIO;
        // A made-up name is made up afresh from the current time in the same directory; a name the
        // request gave is opened again in its old mode.
        auto lg = sp->fo_->dir ? MakeUpLogFile(fs::path(path).parent_path().string(), BaseTools::LogNameTime(), &err)
                               : FileLogger::Create(path, bAppend, &err, false);
        if (lg && lg->isSpecial()) {
            lg->Close();
            lg.reset();
            // The open itself succeeded, so err may still hold the initial EIO; EEXIST makes the
            // message say that something is in the way.
            err = EEXIST;
        }
        // The file the request opened, when it still has a name: moved, not deleted.
        const auto now = fc->pyLogger()->logger()->nowPath();
        const std::string why = now ? FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_031, *now)
                                    : Txt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_030);
        if (!lg) {
            // Lines go on to the file the request opened.
            return FmtTxt(now ? EFwTxtID::eLogMsg_FwRuntimeConfig_TID_029 : EFwTxtID::eLogMsg_FwRuntimeConfig_TID_027,
                          path, why, std::strerror(err));
        }
        line = lg->made() ? FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_026, path, why, lg->path())
                          : FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_028, path, why);
        // fc is a reference to sp->fc_ and will mean the new sink after the assignment below. This
        // copy keeps the old one for the close after the lock is released.
        gone = fc;
        // The new id becomes the one the next check compares with. Without it each later call
        // would take the new file for a gone one.
        sp->fo_ = FileOrigin_{lg->fileId(), sp->fo_->dir, lg->made()};
        const std::string made = lg->path();
        sp->fc_ =
            std::make_shared<const RDSinkConfig>(true, made, mode, std::make_shared<RDFileHandler>(std::move(lg)));
    }
    gone->pyLogger()->Close();
    return line;
}

// Stores checked settings only; no listener is kept in the request. The line ending is checked
// first, then the presence of a port, then address and port together.
void FwRuntimeConfig::SetUpTcpSink_(Request_& rq_, const RDSinkArgs& args_) {
    const auto le = MapLineEnding(args_.fwrdTcpSinkLineEnding_);
    const std::string ip = args_.fwrdTcpSinkIpAddr_.value_or(kDefaultIp);
    if (!le) {
        Refuse_(rq_, EFwErrorCode::UE_00266,
                FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_016, TextOf(args_.fwrdTcpSinkLineEnding_), ip,
                       TextOf(args_.fwrdTcpSinkPort_)));
        return;
    }
    std::optional<SockError> res;
    if (!args_.fwrdTcpSinkPort_) {
        // A missing port takes the form of a socket error, so it shares the refusal below with the
        // errors of _CheckListenerParams.
        res = SockError{EINVAL, Txt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_018)};
    } else {
        res = TCPListenerSocket::_CheckListenerParams(ip, *args_.fwrdTcpSinkPort_,
                                                      TCPListenerSocket::kDEFAULT_LISTENER_TIMEOUT);
    }
    if (res) {
        Refuse_(rq_, EFwErrorCode::UE_00265,
                FmtTxt(EFwTxtID::eLogMsg_FwRuntimeConfig_TID_015, "SockError", ip, TextOf(args_.fwrdTcpSinkPort_),
                       res->text));
        return;
    }
    rq_.tc = std::make_shared<const RDSinkConfig>(false, std::nullopt, std::nullopt, nullptr, ip,
                                                  args_.fwrdTcpSinkPort_, *le);
}

// Tells whether args_ describe the sink already in place. Where that cannot be established, as
// after a filesystem_error, the answer is false and the request goes on to set up a new sink.
bool FwRuntimeConfig::IsSameSink_(bool bFile_, const RDSinkArgs& args_) const {
    if (bFile_) {
        if (!fc_ || !fo_ || !IsUtf8(args_.fwrdFileSinkEncoding_)) return false;
        if (fc_->fileMode() != std::string(args_.fwrdFileSinkAppend_ ? "a" : "w")) return false;
        // The same file by any name, or a name to be made up in the same
        // directory while the file made there still has its name in it.
        try {
            if (const auto dir = BaseTools::GetLogFileDir(args_.fwrdFileSinkPath_)) {
                // Without a stored directory the file had a name given by the request, so a
                // made-up name is a different setting. Directories are compared by id, and so two
                // paths to one directory count as equal.
                if (!fo_->dir || FileIdOf(*dir) != fo_->dir || !fc_->filePath()) return false;
                const fs::path name = fs::path(*fc_->filePath()).filename();
                return FileIdOf((fs::path(*dir) / name).string()) == fo_->file;
            }
            return FileIdOf(BaseTools::GetLogFilePath(args_.fwrdFileSinkPath_)) == fo_->file;
        } catch (const fs::filesystem_error&) {
            return false;
        }
    }
    // The address is compared as text: "localhost" differs from the numeric default even where
    // both reach the same host.
    return tc_ && tc_->ip() == args_.fwrdTcpSinkIpAddr_.value_or(kDefaultIp) && tc_->port() == args_.fwrdTcpSinkPort_ &&
           tc_->lineEnding() == MapLineEnding(args_.fwrdTcpSinkLineEnding_);
}

void FwRuntimeConfig::CommitSinks_(Request_& rq_) {
    if (rq_.fc) {
        if (fc_) {
            // Handed to the request so that Retire can close it outside the lock. replacedMade
            // stays empty when no request made the old file or the new sink opened that same file;
            // the file is then closed but not removed.
            rq_.replaced = fc_;
            // The replacing sink may have opened the same file.
            if (fo_ && fo_->bMade && fo_->file != rq_.fo->file) rq_.replacedMade = fo_->file;
        }
        // Comes after the comparison above, which still needs the origin of the old file.
        fo_ = std::move(rq_.fo);
        fc_ = std::move(rq_.fc);
    }
    if (rq_.tc) tc_ = std::move(rq_.tc);
}

// ---------------------------------------------------------------------------

bool FwRuntimeConfig::_isValid() const {
    std::lock_guard lk(l_);
    return bm_ && !m_;
}

bool FwRuntimeConfig::_isFrozen() const {
    std::lock_guard lk(l_);
    return IsFrozen_();
}

// Takes no lock, so _ConfigureRtePolicy and _ToString can reach it while they hold l_. The -1 of a
// cleaned-up instance fails the first test, and each policy then reads as not set.
bool FwRuntimeConfig::IsRtePolicySet(EFwRtePolicyID rtePolicyID_) const {
    const std::int64_t v = bmA_.load(std::memory_order_acquire);
    return v >= 0 && EBitMask::IsEnumBitFlagSet(static_cast<EFwRtePolicyID>(static_cast<std::uint32_t>(v)), rtePolicyID_);
}

bool FwRuntimeConfig::IsRtePolicySet(ERtePolicyID rtePolicyID_) const {
    const auto flag = FromFwRtePolicyID(rtePolicyID_);
    return flag && IsRtePolicySet(*flag);
}

bool FwRuntimeConfig::_isAutoStopEnabledByDefault() const {
    return IsRtePolicySet(EFwRtePolicyID::bfEnableAutoStopByDefault);
}
bool FwRuntimeConfig::_isAutoStopEnabled() const {
    return IsRtePolicySet(ERtePolicyID::eEnableAutoStop) || _isAutoStopEnabledByDefault();
}
bool FwRuntimeConfig::_isForcedAutoStopEnabled() const { return IsRtePolicySet(ERtePolicyID::eEnableForcedAutoStop); }
bool FwRuntimeConfig::_isTerminalModeEnabled() const { return IsRtePolicySet(ERtePolicyID::eEnableTerminalMode); }
bool FwRuntimeConfig::_isSubSystemMessagingDisabled() const {
    return IsRtePolicySet(ERtePolicyID::eDisableSubSystemMessaging);
}
bool FwRuntimeConfig::_isSubSystemMultiProcessingDisabled() const {
    return IsRtePolicySet(ERtePolicyID::eDisableSubSystemMultiProcessing);
}
bool FwRuntimeConfig::_isExceptionTrackingOfChildProcessesDisabled() const {
    return IsRtePolicySet(ERtePolicyID::eDisableExceptionTrackingOfChildProcesses);
}
bool FwRuntimeConfig::_isLogRDConsoleSinkDisabled() const {
    return IsRtePolicySet(ERtePolicyID::eDisableLogRDConsoleSink);
}
bool FwRuntimeConfig::_isLogRDFileSinkEnabled() const { return IsRtePolicySet(ERtePolicyID::eEnableLogRDFileSink); }
bool FwRuntimeConfig::_isLogRDTcpSinkEnabled() const { return IsRtePolicySet(ERtePolicyID::eEnableLogRDTcpSink); }
bool FwRuntimeConfig::_isLogRDActiveServiceRequired() const {
    return _isLogRDFileSinkEnabled() || _isLogRDTcpSinkEnabled();
}

// The returned pointer keeps the settings alive after the sink is replaced, but the logger in them
// may be closed by then.
std::shared_ptr<const RDSinkConfig> FwRuntimeConfig::_rdFileSinkConfig() const {
    std::lock_guard lk(l_);
    return fc_;
}
std::shared_ptr<const RDSinkConfig> FwRuntimeConfig::_rdTcpSinkConfig() const {
    std::lock_guard lk(l_);
    return tc_;
}
std::optional<std::string> FwRuntimeConfig::_lastError() const {
    std::lock_guard lk(l_);
    return m_;
}

// The sinks move into locals declared outside the locked block, so if these are the last
// references, the sinks are destroyed after l_ is released.
void FwRuntimeConfig::_CleanUp() {
    std::shared_ptr<const RDSinkConfig> fc, tc;
    {
        std::lock_guard lk(l_);
        bm_.reset();
        MirrorMask_();
        // Skipped by an instance that never stored the flag, so cleaning up a spare one from
        // _GetInstance cannot clear what the slot's instance has set.
        if (bXMsgOffSet_) gXMsgOff.store(false, std::memory_order_release);
        bXMsgOffSet_ = false;
        m_.reset();
        bF_.store(false);
        bCorrecting_ = false;
        fo_.reset();
        fc = std::move(fc_);
        tc = std::move(tc_);
    }
    Slot().ResetIf(this);
}

std::optional<std::string> FwRuntimeConfig::_ToString() const {
    std::lock_guard lk(l_);
    if (!bm_) return std::nullopt;
    std::string as = TextOf(_isAutoStopEnabled());
    if (_isAutoStopEnabledByDefault()) as += " " + Txt(EFwTxtID::eFwRuntimeConfig_ToString_07);
    // Both the label and the layout of the row come from the text table.
    auto row = [](EFwTxtID label_, const std::string& value_) {
        return FmtTxt(EFwTxtID::eFwRuntimeConfig_ToString_11, Txt(label_), value_);
    };
    std::string res = Txt(EFwTxtID::eFwRuntimeConfig_ToString_01);
    res += row(EFwTxtID::eFwRuntimeConfig_ToString_02, as);
    res += row(EFwTxtID::eFwRuntimeConfig_ToString_06, TextOf(_isForcedAutoStopEnabled()));
    res += row(EFwTxtID::eFwRuntimeConfig_ToString_03, TextOf(_isTerminalModeEnabled()));
    res += row(EFwTxtID::eFwRuntimeConfig_ToString_08, TextOf(_isSubSystemMessagingDisabled()));
    res += row(EFwTxtID::eFwRuntimeConfig_ToString_09, TextOf(_isSubSystemMultiProcessingDisabled()));
    res += row(EFwTxtID::eFwRuntimeConfig_ToString_10, TextOf(_isExceptionTrackingOfChildProcessesDisabled()));
    res += row(EFwTxtID::eFwRuntimeConfig_ToString_12, TextOf(_isLogRDConsoleSinkDisabled()));
    res += row(EFwTxtID::eFwRuntimeConfig_ToString_13, TextOf(_isLogRDFileSinkEnabled()));
    res += row(EFwTxtID::eFwRuntimeConfig_ToString_14, TextOf(_isLogRDTcpSinkEnabled()));
    // Present only while the configuration is invalid; the rows above still show the last mask
    // that was taken.
    if (m_) res += FmtTxt(EFwTxtID::eFwRuntimeConfig_ToString_05, *m_);
    return res;
}

}  // namespace trte
