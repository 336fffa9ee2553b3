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

LogRec::LogRec(std::string rec_, EColorCode color_, ELRType logType_) : c_(color_), r_(std::move(rec_)), t_(logType_) {}

LogRec::LogRec(std::shared_ptr<IRDLogRP> rec_, EColorCode color_, ELRType logType_) : c_(color_), t_(logType_) {
    if (rec_) {
        r_ = std::move(rec_);
    }
}

std::optional<ELRType> LogRec::_recType() const {
    HostLock lk(m_);
    return t_;
}

std::optional<EColorCode> LogRec::_recColor() const {
    HostLock lk(m_);
    return c_;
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
        return prov->_recStr();
    }
    throw std::logic_error("log record has no content");
}

void LogRec::_CleanUp() {
    std::shared_ptr<IRDLogRP> prov;
    {
        HostLock lk(m_);
        if (std::holds_alternative<std::monostate>(r_)) {
            return;
        }
        if (auto* p = std::get_if<std::shared_ptr<IRDLogRP>>(&r_)) {
            if (!t_ || !isError(*t_)) {
                prov = *p;
            }
        }
        c_.reset();
        r_ = std::monostate{};
        t_.reset();
    }
    // Called outside the lock: the provider may read or drop this record.
    if (prov) {
        prov->_CleanUpLE();
    }
}

}  // namespace trte
