#include "trte/rfw/fwssys/fwcore/logrd/logrec.hpp"

#include <stdexcept>
#include <utility>

namespace trte {

std::string_view code(EColorCode c_) {
    switch (c_) {
        case EColorCode::END:
            return "\x1b[0m";
        case EColorCode::GREEN:
            return "\x1b[32m";
        case EColorCode::BLUE:
            return "\x1b[34m";
        case EColorCode::RED:
            return "\x1b[31m";
        case EColorCode::YELLOW:
            return "\x1b[33m";
        default:
            return {};
    }
}

LogRec::LogRec(std::string rec_, EColorCode color_, ELRType logType_)
    : r_(std::move(rec_)), c_(toInt(color_)), t_(toInt(logType_)) {}

LogRec::LogRec(std::shared_ptr<IRDLogRP> rec_, EColorCode color_, ELRType logType_)
    : c_(toInt(color_)), t_(toInt(logType_)) {
    if (rec_) {
        r_ = std::move(rec_);
    }
}

std::optional<ELRType> LogRec::_recType() const {
    const int t = t_.load(std::memory_order_acquire);
    return t == kNone ? std::nullopt : std::optional<ELRType>(static_cast<ELRType>(t));
}

std::optional<EColorCode> LogRec::_recColor() const {
    const int c = c_.load(std::memory_order_acquire);
    return c == kNone ? std::nullopt : std::optional<EColorCode>(static_cast<EColorCode>(c));
}

const std::string* LogRec::_recText() const {
    HostLock lk(m_);
    return std::get_if<std::string>(&r_);
}

LogRec::Content LogRec::_recItem() const {
    HostLock lk(m_);
    return r_;
}

std::optional<std::string> LogRec::_recToStr() const {
    std::shared_ptr<IRDLogRP> prov;
    {
        HostLock lk(m_);
        if (auto* s = std::get_if<std::string>(&r_)) {
            return *s;
        }
        if (auto* p = std::get_if<std::shared_ptr<IRDLogRP>>(&r_)) {
            prov = *p;
        }
    }
    // Rendered outside the lock: the provider may read this record.
    if (prov) {
        auto text = prov->_recStr();
        // A provider cleaned up while it rendered has kept its whole text
        // here first (_KeepText): that text, not the one rendered meanwhile.
        // The lock only then: every rendered line would pay for it.
        if (bKept_.load(std::memory_order_acquire)) {
            HostLock lk(m_);
            if (auto* s = std::get_if<std::string>(&r_)) return *s;
        }
        return text;
    }
    throw std::logic_error("log record has no content");
}

void LogRec::_KeepText() {
    std::shared_ptr<IRDLogRP> prov;
    {
        HostLock lk(m_);
        if (auto* p = std::get_if<std::shared_ptr<IRDLogRP>>(&r_)) prov = *p;
    }
    if (!prov) return;
    // Rendered outside the lock: the provider may read this record.
    auto text = prov->_recStr();
    if (!text) return;
    HostLock lk(m_);
    if (auto* p = std::get_if<std::shared_ptr<IRDLogRP>>(&r_); p && *p == prov) {
        r_ = std::move(*text);
        bKept_.store(true, std::memory_order_release);
    }
}

void LogRec::_CleanUp() {
    std::shared_ptr<IRDLogRP> prov;
    {
        HostLock lk(m_);
        if (std::holds_alternative<std::monostate>(r_)) {
            return;
        }
        if (auto* p = std::get_if<std::shared_ptr<IRDLogRP>>(&r_)) {
            const auto t = _recType();
            if (!t || !isError(*t)) {
                prov = std::move(*p);
            }
        }
        c_.store(kNone, std::memory_order_release);
        r_ = std::monostate{};
        t_.store(kNone, std::memory_order_release);
    }
    // Called outside the lock: the provider may read or drop this record.
    if (prov) {
        prov->_CleanUpLE();
    }
}

}  // namespace trte
