/*
 * Gives message IDs their names, their serialised form and their validity checks, and builds label
 * clusters on top of those checks. An ID is a kind plus an integer, and an application ID can also
 * carry a name from a process-wide store. The SubsysMsgUtil checks log a user error for what they
 * refuse, except the bare task ID check. MessageCluster runs its input through them before it
 * stores or compares labels, and a refused construction leaves it without cluster and labels.
 */
#include "trte/rfw/fwssys/fwmsg/msg/msgdefs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "trte/rfw/fwssys/fwcore/base/tsannot.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

using tavrinrte::api::EXmsgPredefinedID;

// A value missing from this table has no name and, through IsMemberOfKind, is refused when an
// eXPredefined ID is read back from its serialised form.
constexpr std::array<std::pair<EXmsgPredefinedID, std::string_view>, 4> kXPredefinedNames = {{
    {EXmsgPredefinedID::DontCare, "DontCare"},
    {EXmsgPredefinedID::Broadcast, "Broadcast"},
    {EXmsgPredefinedID::MainTask, "MainTask"},
    {EXmsgPredefinedID::MinUserDefinedID, "MinUserDefinedID"},
}};

// Read afresh at every check.
std::int64_t MinUserDefinedID() { return fwenum::ToInt(EXmsgPredefinedID::MinUserDefinedID); }

template <class E>
std::optional<std::string_view> MemberName(std::int64_t v_) {
    if (auto e = fwenum::FromValue<E>(v_)) return fwenum::Name(*e);
    return std::nullopt;
}

// Decides for FromValue whether a number may stand under a kind. Application members and plain
// integers have no member table here, so every value passes for them.
bool IsMemberOfKind(EMsgIDKind k_, std::int64_t v_) {
    switch (k_) {
        case EMsgIDKind::eType:
            return fwenum::IsMember<EMessageType>(v_);
        case EMsgIDKind::eChannel:
            return fwenum::IsMember<EMessageChannel>(v_);
        case EMsgIDKind::eCluster:
            return fwenum::IsMember<EMessageCluster>(v_);
        case EMsgIDKind::eLabel:
            return fwenum::IsMember<EMessageLabel>(v_);
        case EMsgIDKind::ePeer:
            return fwenum::IsMember<EMessagePeer>(v_);
        case EMsgIDKind::eXPredefined:
            return XPredefinedName(v_).has_value();
        case EMsgIDKind::eAppEnum:
        case EMsgIDKind::eInt:
            return true;
    }
    return false;
}

// True for an empty list, as std::all_of is. The validity checks therefore test for an empty list
// themselves, and the membership query relies on them having refused one.
template <class L, class F>
bool ScanList_(const L& list_, F&& check_) {
    return std::all_of(list_.begin(), list_.end(), std::forward<F>(check_));
}

}  // namespace

std::optional<std::string_view> XPredefinedName(std::int64_t value_) {
    for (const auto& [e, n] : kXPredefinedNames)
        if (fwenum::ToInt(e) == value_) return n;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// MsgID

MsgID MsgID::AppMember(std::string name_, std::int64_t value_) {
    // The argument string ends with this call, so the ID is given the kept copy of the name
    // instead.
    return MsgID(EMsgIDKind::eAppEnum, value_, KeptName_(name_));
}

std::string_view MsgID::KeptName_(std::string_view n_) {
    // Made once and never freed, so an ID read late in the process's exit
    // still finds its name. Leaf lock: nothing is called under it.
    struct Kept {
        HostMutex m;
        std::set<std::string, std::less<>> names TRTE_GUARDED_BY(m);
    };
    // Initialisation of a function-local static runs once even when several threads arrive
    // together, so the store needs no lock of its own for that.
    static Kept& k = *new Kept();
    HostLock lk(k.m);
    // The transparent comparator lets the view be looked up directly; a string is built only for a
    // name seen for the first time.
    auto it = k.names.find(n_);
    if (it == k.names.end()) it = k.names.emplace(n_).first;
    // The view points into a set node. Insertions do not move nodes and nothing is erased here, so
    // it stays valid after the lock is released, and equal names share one copy.
    return *it;
}

// None comes back only for a plain integer. For example, a cluster ID cast from 777 that matches
// no member gives "777", while a plain integer 777 gives none and StringizeID writes the digits.
std::optional<std::string> MsgID::name() const {
    std::optional<std::string_view> n;
    switch (kind_) {
        case EMsgIDKind::eType:
            n = MemberName<EMessageType>(val_);
            break;
        case EMsgIDKind::eChannel:
            n = MemberName<EMessageChannel>(val_);
            break;
        case EMsgIDKind::eCluster:
            n = MemberName<EMessageCluster>(val_);
            break;
        case EMsgIDKind::eLabel:
            n = MemberName<EMessageLabel>(val_);
            break;
        case EMsgIDKind::ePeer:
            n = MemberName<EMessagePeer>(val_);
            break;
        case EMsgIDKind::eXPredefined:
            n = XPredefinedName(val_);
            break;
        case EMsgIDKind::eAppEnum:
            if (nd_ != nullptr) return std::string(Name_());
            break;
        case EMsgIDKind::eInt:
            return std::nullopt;
    }
    if (n) return std::string(*n);
    // A cast value without a member name is shown by its digits.
    return std::to_string(val_);
}

// The kind is written by name, so the form does not depend on the enumerators' numbers. The name
// entry is written only for an application member, and FromValue refuses it on any other kind, so
// the two must change together.
Value MsgID::ToValue() const {
    Value res = Value::object();
    res["k"] = std::string(*fwenum::Name(kind_));
    res["v"] = val_;
    if (kind_ == EMsgIDKind::eAppEnum && nd_ != nullptr) res["n"] = std::string(Name_());
    return res;
}

// Every malformed input gives none, without a log. Extra keys are ignored.
std::optional<MsgID> MsgID::FromValue(const Value& v_) {
    if (!v_.is_object()) return std::nullopt;
    const auto k = v_.find("k");
    const auto v = v_.find("v");
    if (k == v_.end() || v == v_.end() || !k->is_string() || !v->is_number_integer()) return std::nullopt;
    std::optional<EMsgIDKind> kind;
    for (const auto& m : fwenum::Members<EMsgIDKind>())
        if (m.name == k->get_ref<const std::string&>()) kind = m.value;
    if (!kind) return std::nullopt;
    // An unsigned number above the signed range is refused before the conversion;
    // 9223372036854775808 would otherwise come out as a negative value.
    if (v->is_number_unsigned() && !std::in_range<std::int64_t>(v->get<std::uint64_t>())) return std::nullopt;
    const std::int64_t val = v->get<std::int64_t>();
    // Stricter than name() and ToValue(): a cast value that is no member of its kind can be shown
    // and written, but is not read back.
    if (!IsMemberOfKind(*kind, val)) return std::nullopt;
    std::string_view name;
    // The name may be absent, even for an application member. When present it is copied into the
    // store, because the ID must not depend on the lifetime of v_.
    if (const auto n = v_.find("n"); n != v_.end()) {
        if (*kind != EMsgIDKind::eAppEnum || !n->is_string()) return std::nullopt;
        name = KeptName_(n->get_ref<const std::string&>());
    }
    return MsgID(*kind, val, name);
}

// ---------------------------------------------------------------------------
// SubsysMsgUtil

bool SubsysMsgUtil::IsValidCL_(const MsgID& v_, EMsgIDKind ownKind_, std::int64_t min_) {
    if (v_.kind() == ownKind_) return true;
    return v_.value() >= min_;
}

// Not a quiet question: each refusal writes a user error to the log.
bool SubsysMsgUtil::IsValidClusterID(const MsgID& anID_, bool /*bAllowAsList_*/) {
    const auto min = MinUserDefinedID();
    if (IsValidCL_(anID_, EMsgIDKind::eCluster, min)) return true;
    logapi::LogErrorEC(EFwErrorCode::UE_00137, FmtTxt(EFwTxtID::eLogMsg_SubsysMsgUtil_TID_003, StringizeID(anID_)));
    return false;
}

bool SubsysMsgUtil::IsValidClusterID(const MsgIDList& anID_, bool bAllowAsList_) {
    const auto min = MinUserDefinedID();
    if (!bAllowAsList_) {
        logapi::LogErrorEC(EFwErrorCode::UE_00137, FmtTxt(EFwTxtID::eLogMsg_Shared_TID_004, StringizeID(anID_)));
        return false;
    }
    // An empty list is refused with the same error as a list holding a bad ID. The minimum was
    // read once, so all elements are measured against the same value.
    if (!anID_.empty() && ScanList_(anID_, [&](const MsgID& e_) { return IsValidCL_(e_, EMsgIDKind::eCluster, min); }))
        return true;
    logapi::LogErrorEC(EFwErrorCode::UE_00137, FmtTxt(EFwTxtID::eLogMsg_SubsysMsgUtil_TID_003, StringizeID(anID_)));
    return false;
}

namespace {
std::string GroupPart(const std::optional<MsgID>& grp_) {
    if (!grp_) return std::string(CommonDefines::_STR_EMPTY);
    return FmtTxt(EFwTxtID::eLogMsg_SubsysMsgUtil_TID_001, SubsysMsgUtil::StringizeID(grp_));
}
}  // namespace

// The group only adds context to the error text; it has no influence on the verdict.
bool SubsysMsgUtil::IsValidLabelID(const MsgID& anID_, bool /*bAllowAsList_*/,
                                   const std::optional<MsgID>& grpIDCalledFor_) {
    const auto min = MinUserDefinedID();
    if (IsValidCL_(anID_, EMsgIDKind::eLabel, min)) return true;
    logapi::LogErrorEC(EFwErrorCode::UE_00138,
                       FmtTxt(EFwTxtID::eLogMsg_SubsysMsgUtil_TID_002, GroupPart(grpIDCalledFor_), StringizeID(anID_)));
    return false;
}

bool SubsysMsgUtil::IsValidLabelID(const MsgIDList& anID_, bool bAllowAsList_,
                                   const std::optional<MsgID>& grpIDCalledFor_) {
    const auto min = MinUserDefinedID();
    if (!bAllowAsList_) {
        logapi::LogErrorEC(EFwErrorCode::UE_00138, FmtTxt(EFwTxtID::eLogMsg_Shared_TID_004, StringizeID(anID_)));
        return false;
    }
    if (!anID_.empty() && ScanList_(anID_, [&](const MsgID& e_) { return IsValidCL_(e_, EMsgIDKind::eLabel, min); }))
        return true;
    logapi::LogErrorEC(EFwErrorCode::UE_00138,
                       FmtTxt(EFwTxtID::eLogMsg_SubsysMsgUtil_TID_002, GroupPart(grpIDCalledFor_), StringizeID(anID_)));
    return false;
}

bool SubsysMsgUtil::IsValidPeerID(const MsgID& anID_, bool /*bAllowAsList_*/, bool bSender_) {
    if (IsValidTaskID(anID_, bSender_)) return true;
    logapi::LogErrorEC(EFwErrorCode::UE_00139, FmtTxt(EFwTxtID::eLogMsg_SubsysMsgUtil_TID_004, StringizeID(anID_)));
    return false;
}

bool SubsysMsgUtil::IsValidPeerID(const MsgIDList& anID_, bool bAllowAsList_, bool bSender_) {
    if (!bAllowAsList_) {
        logapi::LogErrorEC(EFwErrorCode::UE_00139, FmtTxt(EFwTxtID::eLogMsg_Shared_TID_004, StringizeID(anID_)));
        return false;
    }
    if (!anID_.empty() && ScanList_(anID_, [&](const MsgID& e_) { return IsValidTaskID(e_, bSender_); })) return true;
    logapi::LogErrorEC(EFwErrorCode::UE_00139, FmtTxt(EFwTxtID::eLogMsg_SubsysMsgUtil_TID_004, StringizeID(anID_)));
    return false;
}

// A framework peer passes by its kind, except a broadcast peer as sender, since broadcast is only
// a destination. Other IDs are judged by their number as an application or core task ID. Nothing
// is logged here; IsValidPeerID does that.
bool SubsysMsgUtil::IsValidTaskID(const MsgID& anID_, bool bSender_) {
    if (const auto p = anID_.As<EMessagePeer>()) return !(bSender_ && isPBroadcast(*p));
    const std::int64_t v = anID_.value();
    return TaskTools::IsValidAppTaskID(v) || TaskTools::IsValidCoreTaskID(v);
}

std::string SubsysMsgUtil::StringizeID(const std::optional<MsgID>& someID_) {
    if (!someID_) return std::string(CommonDefines::_STR_NONE);
    if (auto n = someID_->name()) return *n;
    return std::to_string(someID_->value());
}

// Unlike the single form, this shows numbers only, even for named members: two IDs of values 12
// and 15 give "[12, 15]", an empty list "[]".
std::string SubsysMsgUtil::StringizeID(const MsgIDList& someID_) {
    std::string res = "[";
    for (std::size_t i = 0; i < someID_.size(); ++i) {
        if (i > 0) res += ", ";
        res += std::to_string(someID_[i].value());
    }
    return res + "]";
}

// ---------------------------------------------------------------------------
// MessageCluster

MessageCluster::MessageCluster(const MsgID& clrID_) { Init_(clrID_, nullptr, true, false); }

MessageCluster::MessageCluster(const MsgID& clrID_, const MsgID& lblID_) {
    Init_(clrID_, std::make_shared<LabelList>(LabelList{lblID_}), false, true);
}

MessageCluster::MessageCluster(const MsgID& clrID_, std::shared_ptr<LabelList> lblID_) {
    // Taken before the call, because the order in which arguments are evaluated is unspecified and
    // the pointer could already be moved from. The list is shared with the caller, not copied:
    // labels added later by UpdateCluster appear in the caller's list too.
    const bool bNone = !lblID_;
    Init_(clrID_, std::move(lblID_), bNone, false);
}

MessageCluster::~MessageCluster() = default;

void MessageCluster::Init_(const MsgID& clrID_, std::shared_ptr<LabelList> lbls_, bool bNoLabels_, bool bSingle_) {
    auto refuse = [](EFwErrorCode ec_) { vlogapi::LogOEC(true, ec_); };
    if (!SubsysMsgUtil::IsValidClusterID(clrID_)) return refuse(EFwErrorCode::VFE_00555);
    // Must come before the list is touched, since the pointer is null in this case.
    if (bNoLabels_) return refuse(EFwErrorCode::VFE_00556);
    if (!bSingle_ && lbls_->empty()) return refuse(EFwErrorCode::VFE_00557);
    const bool bLblOK = bSingle_ ? SubsysMsgUtil::IsValidLabelID(lbls_->front(), false, clrID_)
                                 : SubsysMsgUtil::IsValidLabelID(*lbls_, true, clrID_);
    if (!bLblOK) return refuse(EFwErrorCode::VFE_00558);
    // The don't-care label is a member of the label kind and so passes the validity check above;
    // it needs this test of its own.
    for (const auto& l : *lbls_) {
        if (const auto e = l.As<EMessageLabel>(); e && isLDontCare(*e)) return refuse(EFwErrorCode::VFE_00559);
    }
    // Set together and only after every check. _ToString tests c_ alone and then reads the list
    // through al_, so one must not be set without the other.
    c_ = clrID_;
    al_ = std::move(lbls_);
}

// Needs al_ to be set; the callers ask isValid() first.
bool MessageCluster::Contains_(const MsgID& lbl_) const {
    return std::find(al_->begin(), al_->end(), lbl_) != al_->end();
}

// An invalid label is logged by the check, while a valid label that is not in the cluster gives a
// silent false.
bool MessageCluster::IsMember(const MsgID& lblID_) const {
    if (!isValid() || !SubsysMsgUtil::IsValidLabelID(lblID_, true, c_)) return false;
    return Contains_(lblID_);
}

bool MessageCluster::IsMember(const LabelList& lblID_) const {
    if (!isValid() || !SubsysMsgUtil::IsValidLabelID(lblID_, true, c_)) return false;
    return ScanList_(lblID_, [this](const MsgID& l_) { return Contains_(l_); });
}

// True means the label is in the cluster afterwards, whether it was added now or already there.
bool MessageCluster::UpdateCluster(const MsgID& lblID_) {
    if (!isValid() || !SubsysMsgUtil::IsValidLabelID(lblID_, true, c_)) return false;
    if (const auto e = lblID_.As<EMessageLabel>(); e && isLDontCare(*e)) return false;
    if (!Contains_(lblID_)) al_->push_back(lblID_);
    return true;
}

bool MessageCluster::UpdateCluster(const LabelList& lblID_) {
    if (!isValid() || !SubsysMsgUtil::IsValidLabelID(lblID_, true, c_)) return false;
    // Copied first: the argument may be the cluster's own list.
    const LabelList todo = lblID_;
    for (const auto& l : todo) {
        if (const auto e = l.As<EMessageLabel>(); e && isLDontCare(*e)) return false;
        // Tested against the growing list, so a label repeated in the argument is added once: 4,
        // 4, 9 on a cluster holding 9 adds a single 4.
        if (!Contains_(l)) al_->push_back(l);
    }
    return true;
}

std::optional<std::string> MessageCluster::_ToString() const {
    if (!c_) return std::nullopt;
    return FmtTxt(EFwTxtID::eMessageCluster_ToString_01, AbsFwProfile::ClassNameOf(typeid(*this)), clusterName(),
                  SubsysMsgUtil::StringizeID(*al_));
}

void MessageCluster::_CleanUp() {
    // Empties the list itself, so a caller sharing it sees it empty as well; the reset below only
    // gives up this cluster's share. The pointer is null after a refused construction or an
    // earlier clean-up.
    if (al_) al_->clear();
    c_.reset();
    al_.reset();
}

}  // namespace trte
