/*
 * Carries out the clean-up protocol of framework objects, owner-guarded clean-up, attribute
 * profiles, a lockable integer and bit-mask splitting. AOBase objects hold an atomic flag that
 * AOCommon sets before it calls the virtual clean-up hook; the destructor reads it to count
 * objects left without clean-up. Owner-protected objects and profiles are built in two steps,
 * constructor first and FinishConstruction_ second, because the second step needs the virtual
 * functions of the finished class. Profile validation finds its handlers by class name in a
 * process-wide registry, so registration must come first. Profile errors are logged after the
 * mutex is released, while AtomicInteger also throws.
 */
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

#include <cxxabi.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <ostream>
#include <system_error>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/rlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// Objects destroyed while initialised and never cleaned up.
std::atomic<std::int64_t>& MissingCleanupCounter() {
    // Trivially destructible, so objects destroyed late during static clean-up can still be
    // counted.
    static std::atomic<std::int64_t> counter{0};
    return counter;
}

}  // namespace

namespace commontypes2_detail {

void ReportVFE(EFwErrorCode errCode_) { vlogapi::LogOEC(true, errCode_); }

}  // namespace commontypes2_detail

// ---------------------------------------------------------------------------
// AOBase
// ---------------------------------------------------------------------------

AOBase::AOBase() noexcept : bCleanedUp_(EFlag::eFalse) {}

// The flag is not taken over: a copy of a cleaned-up object starts uncleaned and is counted by
// BuiltinDel unless it gets a clean-up itself.
AOBase::AOBase(const AOBase&) noexcept : bCleanedUp_(EFlag::eFalse) {}

// The derived part is already gone here, so no hook of the derived class could run any more; only
// the flag is examined.
AOBase::~AOBase() { AOCommon::BuiltinDel(*this); }

std::string AOBase::ToString() const { return AOCommon::ToString(*this); }

void AOBase::CleanUp() { AOCommon::CleanUp(*this); }

void AOBase::ResetCleanupFlag() { AOCommon::ResetCleanupFlag(*this); }

bool AOBase::isCleanedUp() const noexcept { return bCleanedUp_.load() == EFlag::eTrue; }

// Reached when a class provides no hook of its own. The flag has been set by then, so such an
// object still counts as cleaned up.
void AOBase::_CleanUp() {}

void AOBase::_CleanUpByOwnerRequest() {}

// Fallback for classes without a text form: the call is reported, and AOCommon::ToString turns the
// nullopt into an empty string.
std::optional<std::string> AOBase::_ToString() const {
    commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00471);
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os_, const AOBase& obj_) { return os_ << AOCommon::BuiltinStr(obj_); }

// ---------------------------------------------------------------------------
// AOCommon
// ---------------------------------------------------------------------------

const std::string& AOCommon::_CLEANUP_METHOD_PROTECTED() {
    // Allocated once and never freed, so the returned reference stays valid even for clean-ups
    // that run during static destruction.
    static const auto& txt = *new std::string(FwTxtDbEngine::GetText(EFwTxtID::ePreDefinedMethod_CleanUpByOwnerRequest));
    return txt;
}

const std::string& AOCommon::_CLEANUP_METHOD_STD() {
    static const auto& txt = *new std::string(FwTxtDbEngine::GetText(EFwTxtID::ePreDefinedMethod_CleanUp));
    return txt;
}

const std::string& AOCommon::TOSTRING_METHOD_STD_() {
    static const auto& txt = *new std::string(FwTxtDbEngine::GetText(EFwTxtID::ePreDefinedMethod_ToString));
    return txt;
}

std::int64_t AOCommon::totalNumMissingManagedCleanup() { return MissingCleanupCounter().load(); }

std::string AOCommon::BuiltinStr(const AOBase& self_) { return self_.ToString(); }

// Only eFalse raises the counter. An object whose clean-up has begun passes silently, whether or
// not its hook succeeded.
void AOCommon::BuiltinDel(AOBase& self_) {
    switch (self_.bCleanedUp_.load()) {
        case AOBase::EFlag::eUnset:
            commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00470);
            break;
        case AOBase::EFlag::eFalse:
            MissingCleanupCounter().fetch_add(1);
            break;
        case AOBase::EFlag::eTrue:
            break;
    }
}

// The exchange succeeds only from eTrue, so an object in state eUnset is not turned into an
// initialised one by a reset.
void AOCommon::ResetCleanupFlag(AOBase& self_) {
    auto cur = AOBase::EFlag::eTrue;
    self_.bCleanedUp_.compare_exchange_strong(cur, AOBase::EFlag::eFalse);
}

std::string AOCommon::ToString(const AOBase& self_) {
    auto res = self_._ToString();
    return res.has_value() ? std::move(*res) : std::string();
}

// Of several callers at once, the one whose exchange from eFalse to eTrue succeeds runs the hook.
// The others return immediately, possibly while that hook is still running. If the hook throws,
// the flag stays set and the hook is not retried until ResetCleanupFlag.
void AOCommon::CleanUp(AOBase& self_, std::optional<std::string_view> cleanupMethodName_) {
    auto cur = AOBase::EFlag::eFalse;
    if (!self_.bCleanedUp_.compare_exchange_strong(cur, AOBase::EFlag::eTrue)) {
        // The failed exchange has stored the actual state in cur, which tells an object in state
        // eUnset from one that is merely cleaned up already.
        if (cur == AOBase::EFlag::eUnset) commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00472);
        return;
    }
    if (!cleanupMethodName_.has_value()) {
        self_._CleanUp();
        return;
    }
    const std::string_view name = *cleanupMethodName_;
    if (name == _CLEANUP_METHOD_PROTECTED()) {
        self_._CleanUpByOwnerRequest();
        return;
    }
    // Another hook name of the object is refused; a name the object has no
    // member of is dropped silently.
    if (name == _CLEANUP_METHOD_STD() || name == TOSTRING_METHOD_STD_())
        commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00473);
}

// ---------------------------------------------------------------------------
// Owner-protected objects
// ---------------------------------------------------------------------------

namespace commontypes2_detail {

std::optional<std::int64_t> OwnerPass::pass() const {
    HostLock lk(mtx_);
    return p_;
}

std::optional<bool> OwnerPass::ban() const {
    HostLock lk(mtx_);
    return bBC_;
}

// Pass and ban change under one lock, so no reader meets a new pass while the old ban is still in
// place or the reverse.
void OwnerPass::Set(std::optional<std::int64_t> p_arg, std::optional<bool> bc_arg) {
    HostLock lk(mtx_);
    p_ = p_arg;
    bBC_ = bc_arg;
}

// Two absent passes do not match. Once CleanUpByOwnerRequest has forgotten the pass, no request
// gets through, not even one made without a pass.
bool OwnerPass::Matches(std::optional<std::int64_t> p_arg) const {
    HostLock lk(mtx_);
    return p_.has_value() && p_arg.has_value() && *p_ == *p_arg;
}

}  // namespace commontypes2_detail

// A missing pass is only noted here and pass and ban stay empty. The clean-up itself has to wait
// for FinishConstruction_, since virtual calls made in a constructor do not reach the derived
// class.
template <class Base_, EFwErrorCode kRefusedCode_>
ProtObjectBase<Base_, kRefusedCode_>::ProtObjectBase(CtorKey, std::optional<std::int64_t> ppass_, bool bBanCleanup_) {
    if (!ppass_.has_value())
        bRefused_ = true;
    else
        pp_.Set(ppass_, bBanCleanup_);
}

// Called by Create on the complete object. The clean-up comes before the report, and clearing
// bRefused_ first makes a second call do nothing.
template <class Base_, EFwErrorCode kRefusedCode_>
void ProtObjectBase<Base_, kRefusedCode_>::FinishConstruction_() {
    if (!bRefused_) return;
    bRefused_ = false;
    // The qualified call goes past this class's own CleanUp, whose bStdHook_ test would return
    // early for a class without a hook and leave the refused object marked as not cleaned up.
    Base_::CleanUp();
    commontypes2_detail::ReportVFE(kRefusedCode_);
}

template <class Base_, EFwErrorCode kRefusedCode_>
void ProtObjectBase<Base_, kRefusedCode_>::CleanUp() {
    // An absent ban counts as no ban. That is the state after an owner request, where the flag
    // already set makes the following call a no-op.
    if (pp_.ban().value_or(false) || !bStdHook_) return;
    AOCommon::CleanUp(*this);
}

// A wrong or absent pass is ignored without a report. The flag in AOCommon::CleanUp keeps the hook
// from running twice if two callers present the right pass together.
template <class Base_, EFwErrorCode kRefusedCode_>
void ProtObjectBase<Base_, kRefusedCode_>::CleanUpByOwnerRequest(std::optional<std::int64_t> ppass_) {
    if (!pp_.Matches(ppass_)) return;
    AOCommon::CleanUp(*this, AOCommon::_CLEANUP_METHOD_PROTECTED());
    // Forgotten only after the hook has returned, so the hook can still read _myPPass and _isCUB.
    pp_.Set(std::nullopt, std::nullopt);
}

// The member templates are defined in this source file, so users of the header can link only
// against the instances named here. A further base or error code needs a line of its own.
template class ProtObjectBase<AbsObject, EFwErrorCode::VFE_00485>;
template class ProtObjectBase<AbsSlotsObject, EFwErrorCode::VFE_00486>;

// ---------------------------------------------------------------------------
// Profile base
// ---------------------------------------------------------------------------

namespace {

struct ProfileRegistry {
    HostMutex mtx;
    // Node-based, never erased: registered lists never move.
    std::map<std::string, AbsFwProfile::HandlerList> lists TRTE_GUARDED_BY(mtx);
};

ProfileRegistry& GetProfileRegistry() {
    static auto& reg = *new ProfileRegistry();  // never destroyed: tasks may outlast static clean-up
    return reg;
}

// An enum variable can hold a number that is no member, for instance after a cast; such a value
// has no name and is rejected.
bool IsProfileType(AbsFwProfile::EProfileType t_) { return fwenum::Name(t_).has_value(); }

}  // namespace

// A refused type leaves pt_ empty, the status at eNone and bPendingValidation_ false, so
// FinishConstruction_ then skips validation altogether.
AbsFwProfile::AbsFwProfile(CtorKey, std::optional<EProfileType> ptype_, const AttrTable* profileAttrs_)
    : ps_(EValidationStatus::eNone), aa_(AttrTable{}) {
    if (!ptype_.has_value() || !IsProfileType(*ptype_)) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00416);
        return;
    }
    pt_ = ptype_;
    // A copy is kept because validation runs only after the constructor has returned, when a table
    // local to a derived constructor would be gone.
    if (profileAttrs_ != nullptr) pending_ = std::make_unique<AttrTable>(*profileAttrs_);
    bPendingValidation_ = true;
}

// Runs on the complete object, so _Validate reaches the derived override and typeid yields the
// derived class under which the handlers are registered. Without attributes a null pointer is
// passed on.
void AbsFwProfile::FinishConstruction_() {
    if (!bPendingValidation_) return;
    bPendingValidation_ = false;
    const std::unique_ptr<AttrTable> attrs = std::move(pending_);
    _Validate(attrs.get());
}

// Defines one accessor per key. The text is fetched at the first call and kept for the life of the
// process, so the reference, and the address that _ReleaseStartArgs takes of it, stay valid.
#define TRTE_PRF_KEY(fn, id)                                                 \
    const std::string& AbsFwProfile::fn() {                                  \
        static const auto& txt = *new std::string(FwTxtDbEngine::GetText(EFwTxtID::id)); \
        return txt;                                                          \
    }
TRTE_PRF_KEY(_ATTR_KEY_ARGS, eAbsFwP_AN_ATTR_KEY_ARGS)
TRTE_PRF_KEY(_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD, eAbsFwP_AN_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD)
TRTE_PRF_KEY(_ATTR_KEY_ENCLOSED_PYTHREAD, eAbsFwP_AN_ATTR_KEY_ENCLOSED_PYTHREAD)
TRTE_PRF_KEY(_ATTR_KEY_KWARGS, eAbsFwP_AN_ATTR_KEY_KWARGS)
TRTE_PRF_KEY(_ATTR_KEY_TASK_NAME, eAbsFwP_AN_ATTR_KEY_TASK_NAME)
TRTE_PRF_KEY(_ATTR_KEY_TASK_RIGHTS, eAbsFwP_AN_ATTR_KEY_TASK_RIGHTS)
TRTE_PRF_KEY(_ATTR_KEY_TASK_ID, eAbsFwP_AN_ATTR_KEY_TASK_ID)
#undef TRTE_PRF_KEY

std::string AbsFwProfile::ClassNameOf(const std::type_info& ti_) {
    // The demangled text is allocated with malloc, hence the std::free deleter. If demangling
    // fails, the raw type name is used instead.
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(ti_.name(), nullptr, nullptr, &status), std::free);
    std::string name = (status == 0 && dem) ? std::string(dem.get()) : std::string(ti_.name());
    // Drop namespaces and enclosing classes, but not those of template arguments.
    int depth = 0;
    // Remembers where the last name component begins. For "ns::Outer::Prf<ns::Arg>" it moves to 4,
    // then to 11; the "::" inside the angle brackets is met at depth 1 and ignored, which gives
    // "Prf<ns::Arg>". Classes that differ only in namespace therefore share one registry key.
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '(')
            ++depth;
        else if (c == '>' || c == ')')
            --depth;
        else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            start = i + 2;
            ++i;
        }
    }
    return name.substr(start);
}

namespace {
// Relies on the numeric order of the enum: eValid (2) and eFrozen (3) pass, eNone (0) and eInvalid
// (1) do not. An absent status, as after clean-up, is not valid either.
bool IsValidStatus(const std::optional<AbsFwProfile::EValidationStatus>& ps_) {
    return ps_.has_value() &&
           static_cast<std::int32_t>(*ps_) >= static_cast<std::int32_t>(AbsFwProfile::EValidationStatus::eValid);
}
}  // namespace

bool AbsFwProfile::isValid() const {
    HostLock lk(pm_);
    return IsValidStatus(ps_);
}
bool AbsFwProfile::isFrozen() const {
    HostLock lk(pm_);
    return ps_ == EValidationStatus::eFrozen;
}
bool AbsFwProfile::isTimerProfile() const { return profileType() == EProfileType::eTimer; }
bool AbsFwProfile::isTaskProfile() const { return profileType() == EProfileType::eTask; }
bool AbsFwProfile::isThreadProfile() const { return profileType() == EProfileType::eThread; }

std::optional<AbsFwProfile::EValidationStatus> AbsFwProfile::profileStatus() const {
    HostLock lk(pm_);
    return ps_;
}
void AbsFwProfile::SetProfileStatus(std::optional<EValidationStatus> val_) {
    HostLock lk(pm_);
    ps_ = val_;
}
void AbsFwProfile::SetProfileAttributes(std::optional<AttrTable> val_) {
    // Declared before the lock so that it is destroyed after the unlock: destructors of the old
    // attribute values must not run under pm_.
    std::optional<AttrTable> old;
    HostLock lk(pm_);
    old.swap(aa_);
    aa_ = std::move(val_);
}
std::optional<AbsFwProfile::EProfileType> AbsFwProfile::profileType() const {
    HostLock lk(pm_);
    return pt_;
}

// Freezing a frozen profile succeeds again, since eFrozen passes the validity test. The refusal is
// logged only after the inner block has released the mutex.
bool AbsFwProfile::Freeze() {
    {
        HostLock lk(pm_);
        if (IsValidStatus(ps_)) {
            ps_ = EValidationStatus::eFrozen;
            return true;
        }
    }
    rlogapi::LogOEC(true, EFwErrorCode::FE_00417);
    return false;
}

// Lookup and insertion share one lock, so of two threads registering the same class exactly one
// succeeds.
bool AbsFwProfile::_SetProfileHandlersList(const std::string& className_, HandlerList profileHandlersList_) {
    auto& reg = GetProfileRegistry();
    {
        HostLock lk(reg.mtx);
        if (reg.lists.find(className_) == reg.lists.end()) {
            reg.lists.emplace(className_, std::move(profileHandlersList_));
            return true;
        }
    }
    rlogapi::LogOEC(true, EFwErrorCode::FE_00826);
    return false;
}

// Counts how many of the names occur as keys, even where the value is empty. With names a, b, c, a
// table holding only a gives 1 and passes; one holding a and c gives 2 and is refused. Each
// occurrence in the name list counts, so the names should be distinct.
bool AbsFwProfile::_CheckMutuallyExclusiveAttrs(const AttrTable& dictAttrs_,
                                                const std::vector<std::string>& mutuallyExclusiveAttrs_) {
    if (dictAttrs_.empty() || mutuallyExclusiveAttrs_.empty()) return true;
    std::size_t cnt = 0;
    for (const auto& k : mutuallyExclusiveAttrs_)
        if (dictAttrs_.find(k) != dictAttrs_.end()) ++cnt;
    if (cnt < 2) return true;
    rlogapi::LogOEC(true, EFwErrorCode::FE_00418);
    return false;
}

// The pointer is used after the lock is gone. That works because entries are never erased or
// replaced, and a registered list is not modified afterwards.
const AbsFwProfile::HandlerList* AbsFwProfile::GetProfileHandlersList_(const std::string& className_) {
    auto& reg = GetProfileRegistry();
    HostLock lk(reg.mtx);
    auto it = reg.lists.find(className_);
    return it == reg.lists.end() ? nullptr : &it->second;
}

const AbsFwProfile::HandlerList* AbsFwProfile::_GetProfileHandlersList() const {
    return GetProfileHandlersList_(ClassNameOf(typeid(*this)));
}

// Hands out a copy made under the lock, so the caller keeps a usable value even if the attribute
// is replaced or the profile cleaned up meanwhile.
std::any AbsFwProfile::_GetProfileAttr(const std::string& attrName_, bool bIgnoreStatus_) const {
    HostLock lk(pm_);
    if (!(IsValidStatus(ps_) || bIgnoreStatus_) || !aa_.has_value()) return {};
    auto it = aa_->find(attrName_);
    return it == aa_->end() ? std::any{} : it->second;
}

bool AbsFwProfile::_SetProfileAttr(const std::string& attrName_, std::any val_) {
    // Takes the replaced value out of the table; being declared before the lock, it is destroyed
    // only once pm_ is free.
    std::any old;
    HostLock lk(pm_);
    if (!aa_.has_value()) return false;
    std::any& slot = (*aa_)[attrName_];
    old.swap(slot);
    slot = std::move(val_);
    return true;
}

// Accepts a profile only in state eNone; any other state, also the absent one after clean-up,
// becomes eInvalid. An empty table leaves the status at eNone. The method never sets eValid
// itself, so that step is left to the handlers or to an override.
void AbsFwProfile::_Validate(const AttrTable* dictAttrs_) {
    const HandlerList* hl = _GetProfileHandlersList();
    if (hl == nullptr) {
        SetProfileStatus(EValidationStatus::eInvalid);
        rlogapi::LogOEC(true, EFwErrorCode::FE_00419);
        return;
    }
    // Carries the finding out of the locked block so that the error is logged without holding pm_.
    bool bValidatedBefore = false;
    {
        HostLock lk(pm_);
        if (ps_ != EValidationStatus::eNone) {
            ps_ = EValidationStatus::eInvalid;
            bValidatedBefore = true;
        }
    }
    if (bValidatedBefore) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00827);
        return;
    }
    if (dictAttrs_ == nullptr || dictAttrs_->empty()) return;
    _RunProfileHandlers(*hl, *dictAttrs_);
}

// The tests run in a fixed order: missing list, failed construction, earlier validation. Unlike
// _Validate, a repeated validation is only reported here and the status stays as it was.
const AbsFwProfile::HandlerList* AbsFwProfile::_HandlersToValidate(bool bInvalidEnding_, EFwErrorCode noList_,
                                                                  EFwErrorCode again_) {
    const HandlerList* hl = _GetProfileHandlersList();
    if (hl == nullptr) {
        rlogapi::LogOEC(true, noList_);
        if (bInvalidEnding_) SetProfileStatus(EValidationStatus::eInvalid);
        return nullptr;
    }
    if (bInvalidEnding_) {
        SetProfileStatus(EValidationStatus::eInvalid);
        return nullptr;
    }
    if (profileStatus() != EValidationStatus::eNone) {
        rlogapi::LogOEC(true, again_);
        return nullptr;
    }
    return hl;
}

// Handlers run in the order of the list, not of the table, so a handler may rely on those
// registered before it. Attributes without a record are passed over silently, and a handler that
// invalidates the profile does not stop the later ones.
void AbsFwProfile::_RunProfileHandlers(const HandlerList& hl_, const AttrTable& dictAttrs_,
                                       const std::string* skipAttr_) {
    for (const auto& rec : hl_) {
        auto it = dictAttrs_.find(rec.attrName());
        if (it == dictAttrs_.end()) continue;
        if (skipAttr_ != nullptr && rec.attrName() == *skipAttr_) continue;
        std::vector<std::any> opt;
        if (rec.optAttrsNames().has_value()) {
            for (const auto& n : *rec.optAttrsNames()) {
                auto oit = dictAttrs_.find(n);
                // Absent attributes still take a place, so positions match the record's names: for
                // names a and b with only b given, the handler receives an empty value at index 0
                // and b at index 1.
                opt.push_back(oit == dictAttrs_.end() ? std::any{} : oit->second);
            }
        }
        if (rec.handler()) rec.handler()(*this, it->second, opt);
    }
}

// ---------------------------------------------------------------------------
// Task queries, freeze and start arguments of the task and thread profiles
// ---------------------------------------------------------------------------

bool AbsFwProfile::isEnclosingPyThread() const { return isValid() && enclosedPyThread() != nullptr; }
bool AbsFwProfile::isEnclosingStartupThread() const {
    if (!isEnclosingPyThread()) return false;
    // Fetched a second time because another thread may clean up the profile between the two reads;
    // the null test keeps an empty pointer from TaskTools.
    const auto t = enclosedPyThread();
    return t != nullptr && TaskTools::IsStartupThread(t);
}
std::optional<bool> AbsFwProfile::isAutoStartEnclHThrdEnabled() const {
    return _GetProfileAttrAs<bool>(_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD());
}
std::optional<std::int64_t> AbsFwProfile::dtaskUID() const { return _GetProfileAttrAs<std::int64_t>(_ATTR_KEY_TASK_ID()); }
std::optional<std::string> AbsFwProfile::dtaskName() const { return _GetProfileAttrAs<std::string>(_ATTR_KEY_TASK_NAME()); }
std::optional<ETaskRightFlag> AbsFwProfile::taskRightsMask() const {
    return _GetProfileAttrAs<ETaskRightFlag>(_ATTR_KEY_TASK_RIGHTS());
}
std::shared_ptr<PyThread> AbsFwProfile::enclosedPyThread() const {
    // An absent attribute, one of another type and an invalid profile all end up as a null
    // pointer.
    return _GetProfileAttrAs<PyThreadPtr>(_ATTR_KEY_ENCLOSED_PYTHREAD()).value_or(nullptr);
}
std::optional<Value> AbsFwProfile::args() const { return _GetProfileAttrAs<Value>(_ATTR_KEY_ARGS()); }
std::optional<Value> AbsFwProfile::kwargs() const { return _GetProfileAttrAs<Value>(_ATTR_KEY_KWARGS()); }

// The profile must be valid already, since nothing here makes it so. An invalid one shows no old
// name, hence no rename warning, and is refused at the Freeze step.
bool AbsFwProfile::_FreezeTaskProfile(std::int64_t tskID_, const std::optional<std::string>& tskName_,
                                      EFwTxtID renameTxt_, EFwErrorCode noName_, EFwErrorCode refused_) {
    // Warned only when the given name replaces another one.
    if (const auto old = dtaskName(); old && old != tskName_) rlogapi::LogWarning(FmtTxt(renameTxt_, *old));
    if (!tskName_.has_value()) {
        rlogapi::LogOEC(true, noName_);
        SetProfileStatus(EValidationStatus::eInvalid);
        return false;
    }
    (void)_SetProfileAttr(_ATTR_KEY_TASK_ID(), tskID_);
    (void)_SetProfileAttr(_ATTR_KEY_TASK_NAME(), *tskName_);
    // Missing start arguments become an empty array and an empty object, so a frozen profile
    // answers args and kwargs with values.
    if (!args().has_value()) (void)_SetProfileAttr(_ATTR_KEY_ARGS(), Value::array());
    if (!kwargs().has_value()) (void)_SetProfileAttr(_ATTR_KEY_KWARGS(), Value::object());
    // Named with its class to bypass virtual dispatch; an override of Freeze that calls this
    // helper would otherwise call itself again.
    if (!AbsFwProfile::Freeze()) {
        rlogapi::LogOEC(true, refused_);
        return false;
    }
    return true;
}

// A refusal because of the frozen or not valid state leaves the status alone. A value of the wrong
// kind, or a second setting, invalidates the profile.
bool AbsFwProfile::_SetStartArgs(const std::any& val_, bool bKw_, const StartArgsCodes& codes_) {
    // Tested before isValid, because a frozen profile is valid too and would pass that test.
    if (isFrozen()) {
        rlogapi::LogOEC(true, codes_.frozen_);
        return false;
    }
    if (!isValid()) {
        rlogapi::LogOEC(true, codes_.notValid_);
        return false;
    }
    const auto* v = std::any_cast<Value>(&val_);
    bool bOk = v != nullptr && (bKw_ ? v->is_object() : v->is_array());
    if (!bOk) rlogapi::LogOEC(true, EFwErrorCode::FE_00103);
    if (bOk && (bKw_ ? kwargs() : args()).has_value()) {
        rlogapi::LogOEC(true, codes_.again_);
        bOk = false;
    }
    if (!bOk) {
        SetProfileStatus(EValidationStatus::eInvalid);
    } else {
        (void)_SetProfileAttr(bKw_ ? _ATTR_KEY_KWARGS() : _ATTR_KEY_ARGS(), Value(*v));
        SetProfileStatus(EValidationStatus::eValid);
    }
    return isValid();
}

void AbsFwProfile::_ReleaseStartArgs() {
    for (const auto* k : {&_ATTR_KEY_ARGS(), &_ATTR_KEY_KWARGS()}) {
        // The status is ignored so that arguments of an invalid profile are dropped as well. The
        // keys stay in the table with an empty value, which reads as none.
        if (_GetProfileAttr(*k, true).has_value()) (void)_SetProfileAttr(*k, std::any{});
    }
}

namespace {
// For a text of two blanks, "ab" and one blank, b is 2 and e is 3, so two characters are kept. A
// text of white space alone gives the empty string before the subtraction is reached.
std::string StripWs(const std::string& s_) {
    static constexpr const char* kWs = " \t\n\r\f\v";
    const auto b = s_.find_first_not_of(kWs);
    if (b == std::string::npos) return {};
    const auto e = s_.find_last_not_of(kWs);
    return s_.substr(b, e - b + 1);
}
}  // namespace

void AbsFwProfile::_AddStartArgsHandlers(HandlerList& hl_, const StartArgsCodes& args_,
                                         const StartArgsCodes& kwargs_) {
    for (const bool bKw : {false, true}) {
        // A copy, which the handler below captures by value: the handler lives on in the list
        // after the references passed in have ended.
        const StartArgsCodes codes = bKw ? kwargs_ : args_;
        hl_.emplace_back(bKw ? _ATTR_KEY_KWARGS() : _ATTR_KEY_ARGS(),
                         [bKw, codes](AbsFwProfile& p_, const std::any& v_, const std::vector<std::any>&) {
                             (void)p_._SetStartArgs(v_, bKw, codes);
                         });
    }
}

// Skipped values cause no collision even if their key is in dict_. On a collision the entries
// merged before it remain in dict_, so the caller should discard the table when this returns
// false.
bool AbsFwProfile::_MergeCtorAttrs(AttrTable& dict_, const AttrTable* tpAttrs_, bool (*isNone_)(const std::any&),
                                   EFwErrorCode collision_) {
    if (tpAttrs_ == nullptr) return true;
    for (const auto& [k, v] : *tpAttrs_) {
        if (isNone_(v)) continue;
        if (dict_.find(k) != dict_.end()) {
            rlogapi::LogOEC(true, collision_);
            return false;
        }
        dict_.emplace(k, v);
    }
    return true;
}

// A value of another type is reported twice, first as a type error and then with the caller's
// code; a mask of the right type that fails the check gets only the latter.
bool AbsFwProfile::_CheckCtorRights(const std::any& rights_, EFwErrorCode refused_) {
    if (!rights_.has_value()) return true;
    const auto* m = std::any_cast<ETaskRightFlag>(&rights_);
    if (m == nullptr) rlogapi::LogOEC(true, EFwErrorCode::FE_00103);
    if (m == nullptr || !IsValidTaskRightMask(*m)) {
        rlogapi::LogOEC(true, refused_);
        return false;
    }
    return true;
}

// out_ is written only on success, so the caller's earlier value survives a refused name.
bool AbsFwProfile::_TakeTaskName(const std::any& taskName_, std::string& out_) {
    const auto* s = std::any_cast<std::string>(&taskName_);
    if (s == nullptr) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00032);
        return false;
    }
    if (!BaseTools::IsNonEmptyString(*s, true, true)) return false;
    out_ = StripWs(*s);
    return true;
}

bool AbsFwProfile::_TakeAutoStartFlag(const std::any& val_, bool& out_) {
    if (!val_.has_value()) return true;
    const auto* b = std::any_cast<bool>(&val_);
    if (b == nullptr) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00103);
        return false;
    }
    out_ = *b;
    return true;
}

std::optional<std::string> AbsFwProfile::_ToString() const { return ClassNameOf(typeid(*this)); }

// Table, status and type are cleared under one lock, so readers cannot find a status that is still
// valid beside a table already gone. Later attribute reads give none and _SetProfileAttr returns
// false.
void AbsFwProfile::_CleanUp() {
    // The values are released after the mutex is given back.
    std::optional<AttrTable> old;
    HostLock lk(pm_);
    if (!aa_.has_value()) return;
    old.swap(aa_);
    ps_.reset();
    pt_.reset();
}

// ---------------------------------------------------------------------------
// Atomic integer
// ---------------------------------------------------------------------------

namespace {

std::string ValueAttrName() { return FwTxtDbEngine::GetText(EFwTxtID::eMisc_Value); }

// Reports a value-less argument as a missing value attribute.
void ReportMissingValue(const Value& stand_) { (void)BaseTools::GetAttribute(&stand_, ValueAttrName()); }

}  // namespace

// A rejected holder leaves bA_ false, so the instance behaves as a plain integer without a value:
// reads throw until SetValue stores an integer, and a holder can no longer be set.
AtomicInteger::AtomicInteger(HolderPtr holder_) {
    if (!holder_ || !holder_->value()) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00420);
        return;
    }
    bA_ = true;
    h_ = std::move(holder_);
}

void AtomicInteger::CheckUsable_() const {
    if (bCleanedUp_) throw std::logic_error("atomic integer used after its clean-up");
}

// The caller must hold l_. In attribute mode h_ may be null, because SetValue stores a null holder
// after reporting it; that reads as no value.
std::optional<std::int64_t> AtomicInteger::Read_() const {
    if (!bA_) return v_;
    return h_ ? h_->value() : std::nullopt;
}

std::int64_t AtomicInteger::ReadOrThrow_() const {
    const auto v = Read_();
    if (!v) throw std::logic_error("atomic integer has no value");
    return *v;
}

std::int64_t AtomicInteger::value() const {
    std::lock_guard lk(l_);
    CheckUsable_();
    return ReadOrThrow_();
}

std::string AtomicInteger::name() const {
    std::lock_guard lk(l_);
    CheckUsable_();
    if (bA_ && h_) {
        // The name is returned without reading the value, so a held object that has a name but no
        // value still answers here, whereas ToString throws for it.
        if (auto n = h_->name()) return *n;
    }
    return std::to_string(ReadOrThrow_());
}

std::int64_t AtomicInteger::SetValue_(std::int64_t value_) {
    std::lock_guard lk(l_);
    CheckUsable_();
    if (bA_) {
        ReportMissingValue(Value(value_));
        throw std::logic_error("atomic integer holds an object: an integer cannot replace it");
    }
    v_ = value_;
    return *v_;
}

// Problems with the new holder are reported before it is stored. The final read then throws for a
// null or value-less one, yet the replacement remains in effect.
std::int64_t AtomicInteger::SetValue(HolderPtr holder_) {
    std::lock_guard lk(l_);
    CheckUsable_();
    if (!bA_) throw std::logic_error("atomic integer holds an integer: an object cannot replace it");
    if (!holder_)
        (void)BaseTools::GetAttribute(nullptr, ValueAttrName());
    else if (!holder_->value())
        ReportMissingValue(Value::object());
    h_ = std::move(holder_);
    return ReadOrThrow_();
}

// Adds 1 or -1. bA_ may be read before locking because only the constructor writes it.
std::int64_t AtomicInteger::Step_(std::int64_t step_) {
    // The held object is not stepped: the call fails after the report.
    if (bA_) {
        rlogapi::LogOEC(true, step_ > 0 ? EFwErrorCode::FE_00421 : EFwErrorCode::FE_00422);
        throw std::logic_error("atomic integer over a held object cannot step");
    }
    std::lock_guard lk(l_);
    CheckUsable_();
    if (!v_) throw std::logic_error("atomic integer has no value");
    // Checked before adding, since signed overflow is undefined behaviour. Steps are of size one,
    // so comparing with the limit is enough: max - 1 steps to max, and the next increment throws
    // with the value still max.
    if ((step_ > 0 && *v_ == std::numeric_limits<std::int64_t>::max()) ||
        (step_ < 0 && *v_ == std::numeric_limits<std::int64_t>::min()))
        throw std::overflow_error("atomic integer out of range");
    *v_ += step_;
    return *v_;
}

std::int64_t AtomicInteger::Increment() { return Step_(1); }

std::int64_t AtomicInteger::Decrement() { return Step_(-1); }

void AtomicInteger::CleanUp() {
    std::lock_guard lk(l_);
    bCleanedUp_ = true;
}

std::string AtomicInteger::ToString() const {
    std::lock_guard lk(l_);
    CheckUsable_();
    const std::int64_t v = ReadOrThrow_();
    if (bA_ && h_) {
        if (auto n = h_->name())
            return fmt::format(fmt::runtime(FwTxtDbEngine::GetText(EFwTxtID::eMisc_Shared_FmtStr_011)), *n, v);
    }
    return fmt::format(fmt::runtime(FwTxtDbEngine::GetText(EFwTxtID::eMisc_Shared_FmtStr_006)), v);
}

// The internal lock is released again on return; the caller has to lock the mutex itself. Because
// it is recursive, members can be called while the caller holds it.
std::recursive_mutex* AtomicInteger::_lock() const {
    std::lock_guard lk(l_);
    return bCleanedUp_ ? nullptr : &l_;
}

int AtomicInteger::Compare_(std::int64_t other_) const {
    std::lock_guard lk(l_);
    CheckUsable_();
    const std::int64_t own = ReadOrThrow_();
    return own < other_ ? -1 : (own > other_ ? 1 : 0);
}

// An integer beyond the range needs no numeric comparison: against 2^63 every stored value is less
// (-1), against one below the range it is greater (1). The value is read all the same, so a
// cleaned-up or empty instance throws as in any comparison.
int AtomicInteger::CompareBeyond_(bool bAbove_) const {
    std::lock_guard lk(l_);
    CheckUsable_();
    (void)ReadOrThrow_();
    return bAbove_ ? -1 : 1;
}

// The result is used only by its sign and by being zero or not, so -2 and -3 both mean unequal and
// less. On those two paths the own value is not read.
int AtomicInteger::CompareHolder_(const HolderPtr& other_) const {
    if (!other_) {
        std::lock_guard lk(l_);
        CheckUsable_();
        rlogapi::LogOEC(true, EFwErrorCode::FE_00423);
        return -2;
    }
    // The other value is read before the own lock is taken, so the held
    // object's code never runs under it.
    const auto other = other_->value();
    if (!other) {
        std::lock_guard lk(l_);
        CheckUsable_();
        (void)BaseTools::IsInstance<std::int64_t>(*other_, true);
        return -3;
    }
    return Compare_(*other);
}

bool AtomicInteger::operator==(const HolderPtr& other_) const { return CompareHolder_(other_) == 0; }

std::strong_ordering AtomicInteger::operator<=>(const HolderPtr& other_) const { return CompareHolder_(other_) <=> 0; }

bool AtomicInteger::operator==(const AtomicInteger& other_) const { return (*this <=> other_) == 0; }

std::strong_ordering AtomicInteger::operator<=>(const AtomicInteger& other_) const {
    // An object equals itself without comparing values, but a cleaned-up or value-less one must
    // still throw as it does against another instance.
    if (&other_ == this) {
        std::lock_guard lk(l_);
        CheckUsable_();
        (void)ReadOrThrow_();
        return std::strong_ordering::equal;
    }
    // Both locks at once, in an order free of deadlock whichever side compares.
    std::scoped_lock lk(l_, other_.l_);
    CheckUsable_();
    other_.CheckUsable_();
    return ReadOrThrow_() <=> other_.ReadOrThrow_();
}

// ---------------------------------------------------------------------------
// Bit-mask helpers
// ---------------------------------------------------------------------------

std::vector<std::uint64_t> EBitMask::GetIntegerBitFlagsList_(std::uint64_t bits_, bool bNegative_) {
    std::vector<std::uint64_t> res;
    if (bits_ == 0) return res;
    // Two's complement negation in unsigned arithmetic, which is defined for every input. For -5
    // the magnitude is 5, three bits long; the low three bits of the mask are 011, so the result
    // is 1 and 2. For the lowest int64 value the magnitude is 2^63, the length 64, and the largest
    // shift stays at 63.
    const std::uint64_t mag = bNegative_ ? (~bits_ + 1) : bits_;
    const int len = std::bit_width(mag);
    for (int i = 0; i < len; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if ((bit & bits_) != 0) res.push_back(bit);
    }
    return res;
}

void EBitMask::ReportMismatch_(EFwErrorCode errCode_) { rlogapi::LogOEC(true, errCode_); }

}  // namespace trte
