#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"

#include <utility>

#include "trte/rfw/fwssys/fwcore/config/fwstartoptionsimpl.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"

namespace trte {

FwStartConfig::FwStartConfig(CtorKey key_, std::optional<std::int64_t> ppass_,
                             std::shared_ptr<FwStartPolicy> fwStartPolicy_, std::shared_ptr<FwStartOptionsImpl> fwSOpt_)
    : ProtAbsSlotsObject(key_, ppass_) {
    if (!fwStartPolicy_ || !fwStartPolicy_->isValid() || !fwSOpt_ || !fwSOpt_->_isValid()) {
        CleanUpByOwnerRequest(ppass_);
        return;
    }
    s_.Set(std::make_shared<const State_>(State_{std::move(fwStartPolicy_), std::move(fwSOpt_)}));
}

std::shared_ptr<FwStartConfig> FwStartConfig::Create(std::optional<std::int64_t> ppass_,
                                                     std::shared_ptr<FwStartPolicy> fwStartPolicy_,
                                                     std::shared_ptr<FwStartOptionsImpl> fwSOpt_) {
    return ProtAbsSlotsObject::Create<FwStartConfig>(ppass_, std::move(fwStartPolicy_), std::move(fwSOpt_));
}

bool FwStartConfig::_isReleaseModeEnabled() const {
    const auto s = s_.Get();
    return s && s->sup->_isReleaseModeEnabled();
}

bool FwStartConfig::_isSilentFwLogLevel() const {
    const auto s = s_.Get();
    return s && s->sopt->_IsSilentFwLogLevel();
}

bool FwStartConfig::_isLogTimestampEnabled() const {
    const auto s = s_.Get();
    return s && !s->sopt->_isLogTimestampDisabled();
}

bool FwStartConfig::_isLogHighlightingEnabled() const {
    const auto s = s_.Get();
    return s && !s->sopt->_isLogHighlightingDisabled();
}

bool FwStartConfig::_isLogCallstackEnabled() const {
    const auto s = s_.Get();
    return s && !s->sopt->_isLogCallstackDisabled();
}

bool FwStartConfig::_isUserSuppressFwWarningsEnabled() const {
    const auto s = s_.Get();
    return s && s->sopt->_isUserSuppressFwWarningsEnabled();
}

std::optional<ELogLevel> FwStartConfig::_userLogLevel() const {
    const auto s = s_.Get();
    if (!s) return std::nullopt;
    const auto n = s->sopt->_userLogLevel();
    return n ? DecodeLogLevel(*n) : std::nullopt;
}

std::optional<ELogLevel> FwStartConfig::_fwLogLevel() const {
    const auto s = s_.Get();
    if (!s) return std::nullopt;
    const auto n = s->sopt->_fwLogLevel();
    return n ? DecodeLogLevel(*n) : std::nullopt;
}

std::optional<std::string> FwStartConfig::_ToString() const {
    if (!_isValid()) return std::nullopt;
    return std::string(CommonDefines::_STR_EMPTY);
}

void FwStartConfig::_CleanUpByOwnerRequest() { s_.Set(nullptr); }

}  // namespace trte
