#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

#include <boost/stacktrace.hpp>
#include <fmt/format.h>

namespace trte::vlogapi {

struct ReportCaptureAccess {
    static std::mutex& Mtx() {
        static std::mutex m;
        return m;
    }
    static ReportCapture*& Top() {
        static ReportCapture* top = nullptr;
        return top;
    }
    // Records the report; answers whether the line still goes to stderr.
    static bool Record(ReportRecord&& rec_) {
        std::lock_guard<std::mutex> lk(Mtx());
        ReportCapture* cap = Top();
        if (cap == nullptr) return true;
        cap->recs_.push_back(std::move(rec_));
        return cap->bEcho_;
    }
};

namespace {

std::atomic<bool> gFirstFatal{false};
std::atomic<bool> gVSysExit{false};

std::string CodeText(const std::optional<EFwErrorCode>& ec_, const std::optional<std::int64_t>& ic_) {
    if (ec_) return fmt::format("{} ({})", fwerrcodes::Name(*ec_), toSInt(*ec_));
    if (ic_) return fmt::format("{}", *ic_);
    return {};
}

void Report(const char* func_, bool bFatal_, std::optional<EFwErrorCode> ec_,
            std::optional<std::int64_t> ic_, const Msg& msg_) {
    if (bFatal_) gFirstFatal.store(true);
    std::string line = fmt::format("[{}] {}", bFatal_ ? "FTL" : "LOG", func_);
    const std::string code = CodeText(ec_, ic_);
    if (!code.empty()) line += " " + code;
    if (msg_) line += ": " + *msg_;
    line += '\n';
    const bool bEcho = ReportCaptureAccess::Record(
        ReportRecord{func_, bFatal_, ec_, ic_, msg_});
    if (bEcho) std::fwrite(line.data(), 1, line.size(), stderr);
}

void Report(const char* func_, bool bFatal_, EFwErrorCode ec_, const Msg& msg_) {
    Report(func_, bFatal_, ec_, std::nullopt, msg_);
}

void Report(const char* func_, bool bFatal_, std::int64_t ic_, const Msg& msg_) {
    Report(func_, bFatal_, std::nullopt, ic_, msg_);
}

void Report(const char* func_, const Msg& msg_) {
    Report(func_, false, std::nullopt, std::nullopt, msg_);
}

std::string ClassName(const std::exception& x_) {
    const char* mangled = typeid(x_).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                               std::free);
    std::string name = (status == 0 && dem) ? std::string(dem.get()) : std::string(mangled);
    const auto pos = name.rfind("::");
    return pos == std::string::npos ? name : name.substr(pos + 2);
}

}  // namespace

bool IsReleaseModeEnabled() { return true; }
void LogNewline() { Report("LogNewline", std::string()); }
void LogFree(Msg msg_, bool) { Report("LogFree", msg_ ? msg_ : std::string()); }
void XLogTrace(Msg msg_) { Report("XLogTrace", msg_); }
void XLogDebug(Msg msg_) { Report("XLogDebug", msg_); }
void LogInfo(Msg msg_) { Report("LogInfo", msg_); }
void XLogInfo(Msg msg_, bool) { Report("XLogInfo", msg_); }
void LogKPI(Msg msg_, bool) { Report("LogKPI", msg_); }
void LogUrgentWarning(Msg msg_, bool) { Report("LogUrgentWarning", msg_); }
void LogWarning(Msg msg_, bool) { Report("LogWarning", msg_); }
void XLogWarning(Msg msg_, bool) { Report("XLogWarning", msg_); }

void LogErrorEC(EFwErrorCode errCode_, Msg msg_) { Report("LogErrorEC", false, errCode_, msg_); }
void XLogErrorEC(EFwErrorCode errCode_, Msg msg_, bool) { Report("XLogErrorEC", false, errCode_, msg_); }
void XLogErrorEC(std::int64_t errCode_, Msg msg_, bool) { Report("XLogErrorEC", false, errCode_, msg_); }
void LogNotSupportedEC(EFwErrorCode errCode_, Msg msg_) { Report("LogNotSupportedEC", false, errCode_, msg_); }
void XLogNotSupportedEC(EFwErrorCode errCode_, Msg msg_) { Report("XLogNotSupportedEC", false, errCode_, msg_); }
void XLogNotSupportedEC(std::int64_t errCode_, Msg msg_) { Report("XLogNotSupportedEC", false, errCode_, msg_); }
void LogFatalEC(EFwErrorCode errCode_, Msg msg_) { Report("LogFatalEC", true, errCode_, msg_); }
void XLogFatalEC(EFwErrorCode errCode_, Msg msg_, bool) { Report("XLogFatalEC", true, errCode_, msg_); }
void XLogFatalEC(std::int64_t errCode_, Msg msg_, bool) { Report("XLogFatalEC", true, errCode_, msg_); }
void LogBadUseEC(EFwErrorCode errCode_, Msg msg_) { Report("LogBadUseEC", true, errCode_, msg_); }
void LogImplErrorEC(EFwErrorCode errCode_, Msg msg_) { Report("LogImplErrorEC", true, errCode_, msg_); }
void LogNotImplementedEC(EFwErrorCode errCode_, Msg msg_) { Report("LogNotImplementedEC", true, errCode_, msg_); }
void LogSysErrorEC(EFwErrorCode errCode_, Msg msg_) { Report("LogSysErrorEC", true, errCode_, msg_); }
void LogSysExceptionEC(EFwErrorCode errCode_, Msg msg_, bool) { Report("LogSysExceptionEC", true, errCode_, msg_); }
void LogSysExceptionEC(std::int64_t errCode_, Msg msg_, bool) { Report("LogSysExceptionEC", true, errCode_, msg_); }

void PrintException(const std::exception* anyXcp_, bool) {
    if (anyXcp_ == nullptr) return;
    Report("PrintException", fmt::format("{}: {}", ClassName(*anyXcp_), anyXcp_->what()));
}

std::string GetFormattedTraceback() {
    return boost::stacktrace::to_string(boost::stacktrace::stacktrace());
}

bool GetFirstFatalError() { return gFirstFatal.load(); }
bool IsVSystemExitEnabled() { return gVSysExit.load(); }

void LogOEC(bool bFatal_, EFwErrorCode errCode_) { Report("LogOEC", bFatal_, errCode_, std::nullopt); }
void LogOEC(bool bFatal_, std::optional<std::int64_t> errCode_) {
    Report("LogOEC", bFatal_, std::nullopt, errCode_, std::nullopt);
}

void SetVSystemExitStatus(bool bVSysExitEnabled_) { gVSysExit.store(bVSysExitEnabled_); }
void ClearLogHistory() { gFirstFatal.store(false); }
void PutLR(const std::string& lrec_) { Report("PutLR", lrec_); }

ReportCapture::ReportCapture(bool bEchoToStderr_) : bEcho_(bEchoToStderr_) {
    std::lock_guard<std::mutex> lk(ReportCaptureAccess::Mtx());
    prev_ = ReportCaptureAccess::Top();
    ReportCaptureAccess::Top() = this;
}

ReportCapture::~ReportCapture() {
    std::lock_guard<std::mutex> lk(ReportCaptureAccess::Mtx());
    // Unlink, also when captures end out of order.
    ReportCapture** link = &ReportCaptureAccess::Top();
    while (*link != nullptr && *link != this) link = &(*link)->prev_;
    if (*link == this) *link = prev_;
}

std::vector<ReportRecord> ReportCapture::Records() const {
    std::lock_guard<std::mutex> lk(ReportCaptureAccess::Mtx());
    return recs_;
}

std::size_t ReportCapture::Count() const {
    std::lock_guard<std::mutex> lk(ReportCaptureAccess::Mtx());
    return recs_.size();
}

std::size_t ReportCapture::Count(const std::string& func_) const {
    std::lock_guard<std::mutex> lk(ReportCaptureAccess::Mtx());
    std::size_t n = 0;
    for (const auto& r : recs_) n += (r.func == func_) ? 1 : 0;
    return n;
}

bool ReportCapture::Has(EFwErrorCode errCode_) const {
    std::lock_guard<std::mutex> lk(ReportCaptureAccess::Mtx());
    for (const auto& r : recs_) {
        if (r.errCode == errCode_) return true;
    }
    return false;
}

void ReportCapture::Clear() {
    std::lock_guard<std::mutex> lk(ReportCaptureAccess::Mtx());
    recs_.clear();
}

}  // namespace trte::vlogapi
