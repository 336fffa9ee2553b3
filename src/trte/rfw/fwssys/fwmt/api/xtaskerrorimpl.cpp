/*
 * Holds a task error's values and renders them as text, with a missing UID or message spelled
 * "None".
 */
#include "trte/rfw/fwssys/fwmt/api/xtaskerrorimpl.hpp"

#include <fmt/format.h>

#include <utility>

#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {
template <class T>
std::string TextOf(const std::optional<T>& v_) {
    return v_ ? fmt::format("{}", *v_) : std::string("None");
}
}  // namespace

XTaskErrorImpl::XTaskErrorImpl(std::optional<std::int64_t> uid, bool bFatal_, std::optional<std::string> errMsg_,
                               std::optional<std::int64_t> errCode_)
    : uid_(uid), em_(std::move(errMsg_)), ec_(errCode_), bFE_(bFatal_), bDE_(bFatal_) {}

std::string XTaskErrorImpl::ToString() const {
    std::string res = Txt(bFE_ ? EFwTxtID::eXTaskErrorImpl_ToString_01 : EFwTxtID::eXTaskErrorImpl_ToString_02);
    res += "[" + TextOf(uid_) + "]";
    // Unlike a missing UID, which still prints "[None]", a missing or anonymous code drops its
    // whole bracket.
    if (ec_ && !LogErrorCode::_IsAnonymousErrorCode(ec_)) res += "[" + TextOf(ec_) + "]";
    // With UID, code and message all missing, the text ends in "[None] None".
    res += " " + TextOf(em_);
    return res;
}

}  // namespace trte
