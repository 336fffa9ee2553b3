#include "trte/rfw/fwssys/fwcore/logging/compactline.hpp"

#include <chrono>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/base/blockpool.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte::compactline {

namespace {

constexpr const char* kSpace = " \t\n\r\f\v";

bool IsSpace(char c_) { return std::char_traits<char>::find(kSpace, 6, c_) != nullptr; }

// Whether Strip would change s_ (an empty text: no).
bool HasSpaceAtAnEnd(const std::string& s_) { return !s_.empty() && (IsSpace(s_.front()) || IsSpace(s_.back())); }

// The text without white space at either end.
std::string Strip(const std::string& s_) {
    const auto b = s_.find_first_not_of(kSpace);
    if (b == std::string::npos) {
        return {};
    }
    const auto e = s_.find_last_not_of(kSpace);
    return s_.substr(b, e - b + 1);
}

// A text of the table as AppendTxt uses it: at is the place of its one
// plain "{}", kNoBraces or kFormatted (other braces: formatted).
constexpr std::size_t kNoBraces = std::string::npos;
constexpr std::size_t kFormatted = std::string::npos - 1;
struct PlainTxt {
    EFwTxtID id;
    std::string text;
    std::size_t at;
};

// The texts of the table and the tags of the log types this thread used,
// kept while the text engine answers the same texts.
struct TxtCache {
    std::uint64_t version = 0;
    bool bSet = false;
    std::vector<PlainTxt> txt;
    std::vector<std::pair<ELogType, std::optional<std::string>>> tag;
};
TxtCache& Cache() {
    thread_local TxtCache c;
    const std::uint64_t v = FwTxtDbEngine::_TextsVersion();
    if (!c.bSet || c.version != v) {
        c.txt.clear();
        c.tag.clear();
        c.version = v;
        c.bSet = true;
    }
    return c;
}

// Txt(id_) and its split, read once per thread while the texts stay the
// same; valid until the thread's next call.
const PlainTxt& CachedTxt(EFwTxtID id_) {
    auto& c = Cache();
    for (const auto& e : c.txt) {
        if (e.id == id_) return e;
    }
    std::string t = Txt(id_);
    auto at = t.find_first_of("{}");
    if (at != kNoBraces && (t.compare(at, 2, "{}") != 0 || t.find_first_of("{}", at + 2) != std::string::npos))
        at = kFormatted;
    return c.txt.emplace_back(PlainTxt{.id = id_, .text = std::move(t), .at = at});
}

// Appends a text of the table, formatted with the text arg_. A text whose
// only braces are one plain "{}" is its two sides around arg_.
void AppendTxt(std::string& out_, EFwTxtID id_, std::string_view arg_) {
    const PlainTxt& p = CachedTxt(id_);
    if (p.at == kNoBraces) {
        out_ += p.text;
        return;
    }
    if (p.at != kFormatted) {
        out_.append(p.text, 0, p.at);
        out_.append(arg_);
        out_.append(p.text, p.at + 2);
        return;
    }
    fmt::format_to(std::back_inserter(out_), fmt::runtime(p.text), arg_);
}

// A text in blocks of the block pool: made on the logging thread, let go on
// the writer's, its storage goes back to the thread that made it.
using PooledText = std::basic_string<char, std::char_traits<char>, BlockAllocator<char>>;

// A compact non-error line made of its raw parts, rendered on demand. Never
// changed after construction, so it needs no lock.
class CompactLine final : public IRDLogRP {
public:
    CompactLine(ELogType logType_, std::string tagText_, std::string taskName_, LogItem::TimePoint time_,
                std::string_view msg_)
        : t_(logType_), tag_(std::move(tagText_)), tn_(std::move(taskName_)), ts_(time_), ms_(msg_) {}
    std::optional<std::string> _recStr() const override {
        std::string txt;
        txt.reserve(tag_.size() + tn_->size() + ms_.size() + 24);
        AppendCompactHeader(txt, tag_, LogItem::_GetHeaderSwitches(isFwApiLogType(t_)), tn_, ts_);
        AppendTxt(txt, EFwTxtID::eMisc_Shared_FmtStr_016, ms_);
        return txt;
    }

private:
    const ELogType t_;
    const std::string tag_;
    const std::optional<std::string> tn_;
    const LogItem::TimePoint ts_;
    const PooledText ms_;
};

}  // namespace

EColorCode ColorOf(ELogType logType_) {
    const auto grp = LogUtil::GetLogTypeGroup(logType_);
    if (grp && trte::isError(*grp)) return EColorCode::RED;
    if (grp == ELogType::KPI) return EColorCode::BLUE;
    if (grp == ELogType::WNG) return isUrgentWarning(logType_) ? EColorCode::RED : EColorCode::YELLOW;
    return EColorCode::NONE;
}

namespace {

std::optional<std::string> TagOf_(ELogType logType_) {
    const auto grp = LogUtil::GetLogTypeGroup(logType_);
    if (!grp || *grp == ELogType::FREE) return std::nullopt;
    if (isFwApiLogType(logType_)) {
        const auto x = fwenum::FromValue<ELogType>(-toInt(*grp));
        return std::string(fwenum::Name(x ? *x : logType_).value_or(""));
    }
    return compactName(*grp);
}

}  // namespace

std::optional<std::string> TagOf(ELogType logType_) {
    auto& c = Cache();
    for (const auto& [t, tag] : c.tag) {
        if (t == logType_) return tag;
    }
    auto tag = TagOf_(logType_);
    return c.tag.emplace_back(logType_, std::move(tag)).second;
}

std::string ShortMsgOf(ELogType logType_, const std::optional<std::string>& shortMsg_) {
    if (!shortMsg_) return {};
    return isFree(logType_) ? *shortMsg_ : Strip(*shortMsg_);
}

std::optional<std::string> TaskNameOf(const std::optional<std::string>& taskName_, std::optional<bool> bXTaskTask_) {
    if (!taskName_ || (bXTaskTask_ && !*bXTaskTask_)) return std::nullopt;
    std::string s = Strip(*taskName_);
    if (s.empty()) return std::nullopt;
    return s;
}

void AppendCompactHeader(std::string& out_, const std::string& tag_, const LogHeaderSwitches& sw_,
                         const std::optional<std::string>& tn_, const std::optional<LogItem::TimePoint>& ts_) {
    const bool bTn = sw_.taskName && tn_;
    if (!sw_.timestamp && !bTn) {
        AppendTxt(out_, EFwTxtID::eMisc_Shared_FmtStr_010, tag_);
        return;
    }
    if (sw_.timestamp) {
        AppendTxt(out_, EFwTxtID::eMisc_Shared_FmtStr_020, LogUtil::GetLogTimestamp(ts_));
    } else {
        out_ += CommonDefines::_CHAR_SIGN_LEFT_SQUARED_BRACKET;
    }
    AppendTxt(out_, EFwTxtID::eMisc_Shared_FmtStr_022, tag_);
    if (bTn) AppendTxt(out_, EFwTxtID::eMisc_Shared_FmtStr_010, *tn_);
}

std::shared_ptr<LogRec> CreateLineRec(ELogType logType_, std::optional<std::string> taskName_,
                                      std::optional<bool> bXTaskTask_, std::optional<std::string> shortMsg_) {
    if (!isNonError(logType_)) return nullptr;
    auto tag = TagOf(logType_);
    if (!tag) return nullptr;
    // The header names the task, else the thread that made the line. A name
    // with nothing to strip is taken as it is.
    std::optional<std::string> tn;
    if (taskName_ && !(bXTaskTask_ && !*bXTaskTask_) && !taskName_->empty() && !HasSpaceAtAnEnd(*taskName_)) {
        tn = std::move(taskName_);
    } else {
        tn = TaskNameOf(taskName_, bXTaskTask_);
    }
    std::string name = tn ? std::move(*tn) : GetCurThreadName();
    // The message as ShortMsgOf makes it, taken over where nothing is to strip.
    std::string msg = shortMsg_ && (isFree(logType_) || !HasSpaceAtAnEnd(*shortMsg_)) ? std::move(*shortMsg_)
                                                                                    : ShortMsgOf(logType_, shortMsg_);
    // Made here, written and let go by the writer: the line, its message and
    // its record are blocks that come back to this thread's pool, so a steady
    // stream of lines reuses its storage (a long task name, rare, is the
    // only part on the heap).
    auto line = MakePooled<CompactLine>(logType_, std::move(*tag), std::move(name), std::chrono::system_clock::now(),
                                        std::string_view(msg));
    return MakePooled<LogRec>(std::static_pointer_cast<IRDLogRP>(std::move(line)), ColorOf(logType_),
                              toLRLogType(logType_));
}

}  // namespace trte::compactline
