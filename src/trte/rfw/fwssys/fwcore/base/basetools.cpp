#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"

namespace trte {

namespace fs = std::filesystem;

namespace basetools_detail {

std::string ClassName(const std::type_info& ti_) {
    if (ti_ == typeid(std::string)) return "string";
    if (ti_ == typeid(std::string_view)) return "string_view";
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(ti_.name(), nullptr, nullptr, &status), std::free);
    std::string full = (status == 0 && dem) ? std::string(dem.get()) : std::string(ti_.name());
    for (const std::string_view anon : {"(anonymous namespace)::", "{anonymous}::"}) {
        for (auto pos = full.find(anon); pos != std::string::npos; pos = full.find(anon)) full.erase(pos, anon.size());
    }
    // Drop every namespace or class qualifier, also inside template arguments.
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < full.size(); ++i) {
        const char c = full[i];
        if (c == ':' && i + 1 < full.size() && full[i + 1] == ':') {
            out.erase(start);
            ++i;
            continue;
        }
        out += c;
        if (c == '<' || c == ',' || c == ' ' || c == '(' || c == '>') start = out.size();
    }
    return out;
}

void ReportBadUse(EFwErrorCode ec_, std::string msg_) { logapi::LogBadUseEC(ec_, std::move(msg_)); }
void ReportFatal(EFwErrorCode ec_, std::string msg_) { logapi::LogFatalEC(ec_, std::move(msg_)); }
std::string Text(EFwTxtID tid_) { return FwTxtDbEngine::GetText(tid_); }
std::string TextF(EFwTxtID tid_, fmt::format_args args_) { return fmt::vformat(FwTxtDbEngine::GetText(tid_), args_); }

namespace {

// White space as the host's strings define it (ASCII part).
bool IsSpace(char c_) {
    switch (c_) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case '\v':
        case '\f':
        case '\x1c':
        case '\x1d':
        case '\x1e':
        case '\x1f':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string_view StripView(std::string_view s_) {
    std::size_t b = 0;
    std::size_t e = s_.size();
    while (b < e && IsSpace(s_[b])) ++b;
    while (e > b && IsSpace(s_[e - 1])) --e;
    return s_.substr(b, e - b);
}

bool IsNonEmptyStringImpl(std::string_view str_, bool bStripBefore_, bool bThrowx_) {
    const std::string_view s = bStripBefore_ ? StripView(str_) : str_;
    const bool res = !s.empty();
    if (!res && bThrowx_) ReportFatal(EFwErrorCode::FE_00034, Text(EFwTxtID::eLogMsg_StrUtil_TID_003));
    return res;
}

bool IsIdentifierText(std::string_view str_) {
    if (str_.empty()) return false;
    // Bytes of multi-byte UTF-8 sequences count as letters.
    auto isStart = [](unsigned char c_) { return c_ == '_' || std::isalpha(c_) || c_ >= 0x80; };
    auto isCont = [&](unsigned char c_) { return isStart(c_) || std::isdigit(c_); };
    if (!isStart(static_cast<unsigned char>(str_[0]))) return false;
    return std::all_of(str_.begin() + 1, str_.end(), [&](char c_) { return isCont(static_cast<unsigned char>(c_)); });
}

std::string DeCapializeText(std::string_view str_) {
    std::string res(str_);
    if (!res.empty()) {
        const auto c = static_cast<unsigned char>(res[0]);
        if (c < 0x80 && !std::islower(c)) res[0] = static_cast<char>(std::tolower(c));
    }
    return res;
}

}  // namespace basetools_detail

std::string BaseTools::Strip(std::string_view s_) { return std::string(basetools_detail::StripView(s_)); }

std::size_t BaseTools::MaxOf(const std::vector<std::size_t>& lens_) {
    if (lens_.empty()) throw std::invalid_argument("greatest length of an empty sequence");
    return *std::max_element(lens_.begin(), lens_.end());
}

std::string BaseTools::ReplaceText(std::string_view a_, std::string_view old_, std::string_view new_, int64_t count_) {
    std::string res;
    std::size_t pos = 0;
    for (int64_t n = 0; n < count_; ++n) {
        const std::size_t hit = a_.find(old_, pos);
        if (hit == std::string_view::npos) break;
        res.append(a_.substr(pos, hit - pos));
        res.append(new_);
        pos = hit + old_.size();
    }
    res.append(a_.substr(pos));
    return res;
}

std::optional<Value> BaseTools::GetAttribute(const Value* obj_, const std::optional<std::string>& attrname_,
                                             bool bThrowx_) {
    using namespace basetools_detail;
    if (obj_ == nullptr || !attrname_) {
        if (bThrowx_) {
            ReportBadUse(EFwErrorCode::FE_00104,
                         Fmt(EFwTxtID::eLogMsg_Util_TID_004, obj_ == nullptr ? std::string("None") : ToText(*obj_),
                             ToText(attrname_)));
        }
        return std::nullopt;
    }
    if (obj_->is_object()) {
        const auto it = obj_->find(*attrname_);
        if (it != obj_->end() && !it->is_null()) return *it;
    }
    if (bThrowx_) {
        ReportBadUse(EFwErrorCode::FE_00105, Fmt(EFwTxtID::eLogMsg_Util_TID_005, TypeName(*obj_), *attrname_));
    }
    return std::nullopt;
}

int64_t BaseTools::GetNumAttributes(const Value* obj_, const Value& attrNames_, bool bThrowx_) {
    using namespace basetools_detail;
    if (obj_ == nullptr || !attrNames_.is_array()) {
        if (bThrowx_) {
            ReportBadUse(EFwErrorCode::FE_00106,
                         Fmt(EFwTxtID::eLogMsg_Util_TID_006,
                             obj_ == nullptr ? std::string("NoneType") : TypeName(*obj_), TypeName(attrNames_)));
        }
        return -1;
    }
    int64_t n = 0;
    for (const auto& name : attrNames_) {
        if (!name.is_string() || !obj_->is_object()) continue;
        const auto it = obj_->find(name.get<std::string>());
        if (it != obj_->end() && !it->is_null()) ++n;
    }
    return n;
}

bool BaseTools::MkDir(const std::string& dirPath_, bool ignoreExists_, bool bThrowx_) {
    using namespace basetools_detail;
    auto existing = [&]() -> bool {
        if (ignoreExists_) return true;
        if (bThrowx_) ReportBadUse(EFwErrorCode::FE_00078, Fmt(EFwTxtID::eLogMsg_FSUtil_TID_001, dirPath_));
        return false;
    };
    // Trailing separators would make the creation look like a no-op.
    std::string dir = dirPath_;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::error_code ec;
    if (!dir.empty() && fs::is_directory(dir, ec)) return existing();

    ec.clear();
    const bool created = !dir.empty() && fs::create_directories(dir, ec);
    if (created && !ec) return true;
    // Someone else may have created it meanwhile: an existing directory is no failure.
    std::error_code ec2;
    if (!dir.empty() && fs::is_directory(dir, ec2)) return existing();
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (bThrowx_) {
        const fs::filesystem_error xcp("cannot create directory", fs::path(dirPath_), ec);
        logapi::LogSysExceptionEC(EFwErrorCode::FE_00011, Fmt(EFwTxtID::eLogMsg_FSUtil_TID_002, dirPath_, xcp.what()),
                                  &xcp, logapi::GetFormattedTraceback());
    }
    return false;
}

namespace {

// Lexical normalisation of a POSIX path: repeated separators, "." and "x/.."
// collapse; a leading "//" is kept; the empty path becomes ".".
std::string NormPath(const std::string& p_) {
    if (p_.empty()) return ".";
    std::size_t initial = 0;
    if (p_[0] == '/') initial = (p_.size() > 1 && p_[1] == '/' && (p_.size() < 3 || p_[2] != '/')) ? 2 : 1;
    std::vector<std::string> comps;
    std::size_t i = 0;
    while (i <= p_.size()) {
        std::size_t j = p_.find('/', i);
        if (j == std::string::npos) j = p_.size();
        const std::string comp = p_.substr(i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp != ".." || (initial == 0 && comps.empty()) || (!comps.empty() && comps.back() == "..")) {
            comps.push_back(comp);
        } else if (!comps.empty()) {
            comps.pop_back();
        }
    }
    std::string res(initial, '/');
    for (std::size_t k = 0; k < comps.size(); ++k) {
        if (k) res += '/';
        res += comps[k];
    }
    return res.empty() ? "." : res;
}

std::string JoinPath(const std::string& a_, const std::string& b_) {
    if (!b_.empty() && b_[0] == '/') return b_;
    if (a_.empty() || a_.back() == '/') return a_ + b_;
    return a_ + "/" + b_;
}

std::atomic<BaseTools::LogNameClock> gLogNameClock{nullptr};

// Local time of day of at_ as "HH_MM_SS_mmm", milliseconds truncated.
std::string TimeOfDayStamp(std::chrono::system_clock::time_point at_) {
    const auto now = at_;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(us / 1000000);
    const long ms = static_cast<long>((us % 1000000) / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return fmt::format("{:02}_{:02}_{:02}_{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

// The working directory, or the path normalised and taken from it.
std::string LogFileBase(const std::optional<std::string>& filePath_) {
    const std::string cwd = fs::current_path().string();
    if (!filePath_) return cwd;
    const std::string norm = NormPath(*filePath_);
    return (norm[0] == '/') ? norm : JoinPath(cwd, norm);
}

}  // namespace

std::optional<std::string> BaseTools::GetLogFileDir(const std::optional<std::string>& filePath_) {
    std::string base = LogFileBase(filePath_);
    std::error_code ec;
    if (fs::is_directory(base, ec)) return base;
    return std::nullopt;
}

std::string BaseTools::GetLogFilePath(const std::optional<std::string>& filePath_) {
    if (auto dir = GetLogFileDir(filePath_)) return MadeUpLogFilePath(*dir, LogNameTime());
    return LogFileBase(filePath_);
}

std::string BaseTools::MadeUpLogFilePath(const std::string& dir_, std::chrono::system_clock::time_point at_) {
    return NormPath(JoinPath(dir_, "tavrin_log__" + TimeOfDayStamp(at_) + ".txt"));
}

std::chrono::system_clock::time_point BaseTools::LogNameTime() {
    if (const auto fn = gLogNameClock.load(std::memory_order_acquire)) return fn();
    return std::chrono::system_clock::now();
}

void BaseTools::_SetLogNameClockForTests(LogNameClock fn_) { gLogNameClock.store(fn_, std::memory_order_release); }

}  // namespace trte
