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
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/rlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// Objects destroyed while initialised and never cleaned up.
std::atomic<std::int64_t>& MissingCleanupCounter() {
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

AOBase::AOBase(const AOBase&) noexcept : bCleanedUp_(EFlag::eFalse) {}

AOBase::~AOBase() { AOCommon::BuiltinDel(*this); }

std::string AOBase::ToString() const { return AOCommon::ToString(*this); }

void AOBase::CleanUp() { AOCommon::CleanUp(*this); }

void AOBase::ResetCleanupFlag() { AOCommon::ResetCleanupFlag(*this); }

bool AOBase::isCleanedUp() const noexcept { return bCleanedUp_.load() == EFlag::eTrue; }

void AOBase::_CleanUp() {}

void AOBase::_CleanUpByOwnerRequest() {}

std::optional<std::string> AOBase::_ToString() const {
    commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00471);
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os_, const AOBase& obj_) { return os_ << AOCommon::BuiltinStr(obj_); }

// ---------------------------------------------------------------------------
// AOCommon
// ---------------------------------------------------------------------------

const std::string& AOCommon::_CLEANUP_METHOD_PROTECTED() {
    static const std::string txt = FwTxtDbEngine::GetText(EFwTxtID::ePreDefinedMethod_CleanUpByOwnerRequest);
    return txt;
}

const std::string& AOCommon::_CLEANUP_METHOD_STD() {
    static const std::string txt = FwTxtDbEngine::GetText(EFwTxtID::ePreDefinedMethod_CleanUp);
    return txt;
}

const std::string& AOCommon::TOSTRING_METHOD_STD_() {
    static const std::string txt = FwTxtDbEngine::GetText(EFwTxtID::ePreDefinedMethod_ToString);
    return txt;
}

std::int64_t AOCommon::totalNumMissingManagedCleanup() { return MissingCleanupCounter().load(); }

std::string AOCommon::BuiltinStr(const AOBase& self_) { return self_.ToString(); }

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

void AOCommon::ResetCleanupFlag(AOBase& self_) {
    auto cur = AOBase::EFlag::eTrue;
    self_.bCleanedUp_.compare_exchange_strong(cur, AOBase::EFlag::eFalse);
}

std::string AOCommon::ToString(const AOBase& self_) {
    auto res = self_._ToString();
    return res.has_value() ? std::move(*res) : std::string();
}

void AOCommon::CleanUp(AOBase& self_, std::optional<std::string_view> cleanupMethodName_) {
    auto cur = AOBase::EFlag::eFalse;
    if (!self_.bCleanedUp_.compare_exchange_strong(cur, AOBase::EFlag::eTrue)) {
        if (cur == AOBase::EFlag::eUnset)
            commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00472);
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
    std::lock_guard lk(mtx_);
    return p_;
}

std::optional<bool> OwnerPass::ban() const {
    std::lock_guard lk(mtx_);
    return bBC_;
}

void OwnerPass::Set(std::optional<std::int64_t> p_arg, std::optional<bool> bc_arg) {
    std::lock_guard lk(mtx_);
    p_ = p_arg;
    bBC_ = bc_arg;
}

bool OwnerPass::Matches(std::optional<std::int64_t> p_arg) const {
    std::lock_guard lk(mtx_);
    return p_.has_value() && p_arg.has_value() && *p_ == *p_arg;
}

}  // namespace commontypes2_detail

template <class Base_, EFwErrorCode kRefusedCode_>
ProtObjectBase<Base_, kRefusedCode_>::ProtObjectBase(CtorKey, std::optional<std::int64_t> ppass_,
                                                     bool bBanCleanup_) {
    if (!ppass_.has_value())
        bRefused_ = true;
    else
        pp_.Set(ppass_, bBanCleanup_);
}

template <class Base_, EFwErrorCode kRefusedCode_>
void ProtObjectBase<Base_, kRefusedCode_>::FinishConstruction_() {
    if (!bRefused_)
        return;
    bRefused_ = false;
    Base_::CleanUp();
    commontypes2_detail::ReportVFE(kRefusedCode_);
}

template <class Base_, EFwErrorCode kRefusedCode_>
void ProtObjectBase<Base_, kRefusedCode_>::CleanUp() {
    if (pp_.ban().value_or(false) || !bStdHook_)
        return;
    AOCommon::CleanUp(*this);
}

template <class Base_, EFwErrorCode kRefusedCode_>
void ProtObjectBase<Base_, kRefusedCode_>::CleanUpByOwnerRequest(std::optional<std::int64_t> ppass_) {
    if (!pp_.Matches(ppass_))
        return;
    AOCommon::CleanUp(*this, AOCommon::_CLEANUP_METHOD_PROTECTED());
    pp_.Set(std::nullopt, std::nullopt);
}

template class ProtObjectBase<AbsObject, EFwErrorCode::VFE_00485>;
template class ProtObjectBase<AbsSlotsObject, EFwErrorCode::VFE_00486>;

// ---------------------------------------------------------------------------
// Profile base
// ---------------------------------------------------------------------------

namespace {

struct ProfileRegistry {
    std::mutex mtx;
    // Node-based: registered lists never move.
    std::map<std::string, AbsFwProfile::HandlerList> lists;
};

ProfileRegistry& GetProfileRegistry() {
    static ProfileRegistry reg;
    return reg;
}

bool IsProfileType(AbsFwProfile::EProfileType t_) {
    const auto v = static_cast<std::int32_t>(t_);
    return v >= 0 && v <= 2;
}

}  // namespace

AbsFwProfile::AbsFwProfile(CtorKey, std::optional<EProfileType> ptype_, const AttrTable* profileAttrs_)
    : ps_(EValidationStatus::eNone), aa_(AttrTable{}) {
    if (!ptype_.has_value() || !IsProfileType(*ptype_)) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00416);
        return;
    }
    pt_ = ptype_;
    if (profileAttrs_ != nullptr)
        pending_ = std::make_unique<AttrTable>(*profileAttrs_);
    bPendingValidation_ = true;
}

void AbsFwProfile::FinishConstruction_() {
    if (!bPendingValidation_)
        return;
    bPendingValidation_ = false;
    const std::unique_ptr<AttrTable> attrs = std::move(pending_);
    _Validate(attrs.get());
}

#define TRTE_PRF_KEY(fn, id)                                    \
    const std::string& AbsFwProfile::fn() {                     \
        static const std::string txt = FwTxtDbEngine::GetText(EFwTxtID::id); \
        return txt;                                             \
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
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(ti_.name(), nullptr, nullptr, &status), std::free);
    std::string name = (status == 0 && dem) ? std::string(dem.get()) : std::string(ti_.name());
    // Drop namespaces and enclosing classes, but not those of template arguments.
    int depth = 0;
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

bool AbsFwProfile::isValid() const {
    return ps_.has_value() && static_cast<std::int32_t>(*ps_) >= static_cast<std::int32_t>(EValidationStatus::eValid);
}
bool AbsFwProfile::isFrozen() const { return ps_ == EValidationStatus::eFrozen; }
bool AbsFwProfile::isTimerProfile() const { return pt_ == EProfileType::eTimer; }
bool AbsFwProfile::isTaskProfile() const { return pt_ == EProfileType::eTask; }
bool AbsFwProfile::isThreadProfile() const { return pt_ == EProfileType::eThread; }

bool AbsFwProfile::Freeze() {
    if (!isValid()) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00417);
        return false;
    }
    if (!isFrozen())
        ps_ = EValidationStatus::eFrozen;
    return true;
}

bool AbsFwProfile::_SetProfileHandlersList(const std::string& className_, HandlerList profileHandlersList_) {
    auto& reg = GetProfileRegistry();
    {
        std::lock_guard lk(reg.mtx);
        if (reg.lists.find(className_) == reg.lists.end()) {
            reg.lists.emplace(className_, std::move(profileHandlersList_));
            return true;
        }
    }
    rlogapi::LogOEC(true, EFwErrorCode::FE_00826);
    return false;
}

bool AbsFwProfile::_CheckMutuallyExclusiveAttrs(const AttrTable& dictAttrs_, const std::vector<std::string>& mutuallyExclusiveAttrs_) {
    if (dictAttrs_.empty() || mutuallyExclusiveAttrs_.empty())
        return true;
    std::size_t cnt = 0;
    for (const auto& k : mutuallyExclusiveAttrs_)
        if (dictAttrs_.find(k) != dictAttrs_.end())
            ++cnt;
    if (cnt < 2)
        return true;
    rlogapi::LogOEC(true, EFwErrorCode::FE_00418);
    return false;
}

const AbsFwProfile::HandlerList* AbsFwProfile::GetProfileHandlersList_(const std::string& className_) {
    auto& reg = GetProfileRegistry();
    std::lock_guard lk(reg.mtx);
    auto it = reg.lists.find(className_);
    return it == reg.lists.end() ? nullptr : &it->second;
}

const AbsFwProfile::HandlerList* AbsFwProfile::_GetProfileHandlersList() const {
    return GetProfileHandlersList_(ClassNameOf(typeid(*this)));
}

std::any AbsFwProfile::_GetProfileAttr(const std::string& attrName_, bool bIgnoreStatus_) const {
    if (!(isValid() || bIgnoreStatus_) || !aa_.has_value())
        return {};
    auto it = aa_->find(attrName_);
    return it == aa_->end() ? std::any{} : it->second;
}

void AbsFwProfile::_Validate(const AttrTable* dictAttrs_) {
    const HandlerList* hl = _GetProfileHandlersList();
    if (hl == nullptr) {
        ps_ = EValidationStatus::eInvalid;
        rlogapi::LogOEC(true, EFwErrorCode::FE_00419);
        return;
    }
    if (ps_ != EValidationStatus::eNone) {
        ps_ = EValidationStatus::eInvalid;
        rlogapi::LogOEC(true, EFwErrorCode::FE_00827);
        return;
    }
    if (dictAttrs_ == nullptr || dictAttrs_->empty())
        return;
    for (const auto& rec : *hl) {
        auto it = dictAttrs_->find(rec.attrName());
        if (it == dictAttrs_->end())
            continue;
        std::vector<std::any> opt;
        if (rec.optAttrsNames().has_value()) {
            for (const auto& n : *rec.optAttrsNames()) {
                auto oit = dictAttrs_->find(n);
                opt.push_back(oit == dictAttrs_->end() ? std::any{} : oit->second);
            }
        }
        if (rec.handler())
            rec.handler()(*this, it->second, opt);
    }
}

std::optional<std::string> AbsFwProfile::_ToString() const { return ClassNameOf(typeid(*this)); }

void AbsFwProfile::_CleanUp() {
    if (!aa_.has_value())
        return;
    aa_->clear();
    aa_.reset();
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

AtomicInteger::AtomicInteger(HolderPtr holder_) {
    if (!holder_ || !holder_->value()) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00420);
        return;
    }
    bA_ = true;
    h_ = std::move(holder_);
}

void AtomicInteger::CheckUsable_() const {
    if (bCleanedUp_)
        throw std::logic_error("atomic integer used after its clean-up");
}

std::optional<std::int64_t> AtomicInteger::Read_() const {
    if (!bA_)
        return v_;
    return h_ ? h_->value() : std::nullopt;
}

std::int64_t AtomicInteger::ReadOrThrow_() const {
    const auto v = Read_();
    if (!v)
        throw std::logic_error("atomic integer has no value");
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
        if (auto n = h_->name())
            return *n;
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

std::int64_t AtomicInteger::SetValue(HolderPtr holder_) {
    std::lock_guard lk(l_);
    CheckUsable_();
    if (!bA_)
        throw std::logic_error("atomic integer holds an integer: an object cannot replace it");
    if (!holder_)
        (void)BaseTools::GetAttribute(nullptr, ValueAttrName());
    else if (!holder_->value())
        ReportMissingValue(Value::object());
    h_ = std::move(holder_);
    return ReadOrThrow_();
}

std::int64_t AtomicInteger::Step_(std::int64_t step_) {
    // The held object is not stepped: the call fails after the report.
    if (bA_) {
        rlogapi::LogOEC(true, step_ > 0 ? EFwErrorCode::FE_00421 : EFwErrorCode::FE_00422);
        throw std::logic_error("atomic integer over a held object cannot step");
    }
    std::lock_guard lk(l_);
    CheckUsable_();
    if (!v_)
        throw std::logic_error("atomic integer has no value");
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

int AtomicInteger::CompareBeyond_(bool bAbove_) const {
    std::lock_guard lk(l_);
    CheckUsable_();
    (void)ReadOrThrow_();
    return bAbove_ ? -1 : 1;
}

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

std::strong_ordering AtomicInteger::operator<=>(const HolderPtr& other_) const {
    return CompareHolder_(other_) <=> 0;
}

bool AtomicInteger::operator==(const AtomicInteger& other_) const { return (*this <=> other_) == 0; }

std::strong_ordering AtomicInteger::operator<=>(const AtomicInteger& other_) const {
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
    if (bits_ == 0)
        return res;
    const std::uint64_t mag = bNegative_ ? (~bits_ + 1) : bits_;
    const int len = std::bit_width(mag);
    for (int i = 0; i < len; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if ((bit & bits_) != 0)
            res.push_back(bit);
    }
    return res;
}

void EBitMask::ReportMismatch_(EFwErrorCode errCode_) { rlogapi::LogOEC(true, errCode_); }

// ---------------------------------------------------------------------------
// Serialiser
// ---------------------------------------------------------------------------

namespace {

// Protocol version of this encoding.
constexpr EPPVersion kPPVersion = EPPVersion::eVersion5;
static_assert(static_cast<int>(kPPVersion) == 5);

[[noreturn]] void Malformed(const char* why_) { throw std::runtime_error(std::string("malformed serialised data: ") + why_); }

bool IsValidUtf8(const std::uint8_t* p_, std::size_t n_) {
    std::size_t i = 0;
    while (i < n_) {
        const std::uint8_t c = p_[i];
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n_ - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p_[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p_[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Checks, without recursion, that data_ holds exactly one well-formed item
// whose nesting and declared lengths fit the input, so that the decoder
// behind it never recurses deeply or allocates beyond the input's size.
// Tags are accepted only as the subtype of a byte string.
void CheckCbor(SerDes::ByteView data_) {
    struct Frame {
        std::uint64_t left;  // items still expected (definite containers)
        bool bIndef;
        bool bMap;
        std::uint64_t seen;  // items seen (indefinite maps)
    };
    const std::uint8_t* p = data_.data();
    const std::size_t n = data_.size();
    std::size_t pos = 0;
    std::vector<Frame> st;
    st.push_back({1, false, false, 0});

    auto readArg = [&](std::uint8_t ai_) -> std::uint64_t {
        if (ai_ < 24)
            return ai_;
        std::size_t len = 0;
        switch (ai_) {
            case 24: len = 1; break;
            case 25: len = 2; break;
            case 26: len = 4; break;
            case 27: len = 8; break;
            default: Malformed("reserved additional information");
        }
        if (n - pos < len)
            Malformed("truncated argument");
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < len; ++k)
            v = (v << 8) | p[pos + k];
        pos += len;
        return v;
    };
    auto checkText = [&](std::size_t start_, std::uint64_t len_) {
        if (!IsValidUtf8(p + start_, static_cast<std::size_t>(len_)))
            Malformed("text is not UTF-8");
    };
    // One item of the top frame is complete; closes finished containers.
    auto itemDone = [&]() {
        while (!st.empty()) {
            Frame& f = st.back();
            if (f.bIndef) {
                ++f.seen;
                return;
            }
            if (--f.left > 0)
                return;
            st.pop_back();
        }
    };

    while (!st.empty()) {
        if (pos >= n)
            Malformed("truncated input");
        const std::uint8_t ib = p[pos++];
        const std::uint8_t major = ib >> 5;
        const std::uint8_t ai = ib & 0x1F;

        if (ib == 0xFF) {
            Frame& f = st.back();
            if (!f.bIndef)
                Malformed("unexpected break");
            if (f.bMap && (f.seen % 2) != 0)
                Malformed("map without value");
            st.pop_back();
            itemDone();
            continue;
        }
        switch (major) {
            case 0:
                readArg(ai);
                itemDone();
                break;
            case 1:
                // -1 - n must fit a 64-bit signed integer.
                if (readArg(ai) > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    Malformed("negative integer out of range");
                itemDone();
                break;
            case 2:
            case 3:
                if (ai == 31) {
                    // Chunks of definite strings of the same kind up to a break.
                    for (;;) {
                        if (pos >= n)
                            Malformed("truncated string");
                        const std::uint8_t cb = p[pos++];
                        if (cb == 0xFF)
                            break;
                        if ((cb >> 5) != major || (cb & 0x1F) == 31)
                            Malformed("bad string chunk");
                        const std::uint64_t len = readArg(cb & 0x1F);
                        if (len > n - pos)
                            Malformed("string longer than input");
                        if (major == 3)
                            checkText(pos, len);
                        pos += static_cast<std::size_t>(len);
                    }
                } else {
                    const std::uint64_t len = readArg(ai);
                    if (len > n - pos)
                        Malformed("string longer than input");
                    if (major == 3)
                        checkText(pos, len);
                    pos += static_cast<std::size_t>(len);
                }
                itemDone();
                break;
            case 4:
            case 5: {
                const bool bMap = major == 5;
                if (st.size() > SerDes::kMaxNestingDepth)
                    Malformed("nesting too deep");
                if (ai == 31) {
                    st.push_back({0, true, bMap, 0});
                    break;
                }
                const std::uint64_t len = readArg(ai);
                const std::uint64_t items = bMap ? len * 2 : len;
                if (len > n - pos || (bMap && items / 2 != len) || items > n - pos)
                    Malformed("container longer than input");
                if (items == 0)
                    itemDone();
                else
                    st.push_back({items, false, bMap, 0});
                break;
            }
            case 6:
                // Only the subtype of a byte string.
                if (ai < 24 || ai > 27)
                    Malformed("unsupported tag");
                readArg(ai);
                if (pos >= n || (p[pos] >> 5) != 2)
                    Malformed("tag not followed by bytes");
                break;
            case 7:
                if (ai == 20 || ai == 21 || ai == 22) {
                    // false, true, null
                } else if (ai == 25 || ai == 26 || ai == 27) {
                    readArg(ai);
                } else {
                    Malformed("unsupported simple value");
                }
                itemDone();
                break;
        }
    }
    if (pos != n)
        Malformed("bytes after the end of the value");
}

void CheckText(const std::string& txt_) {
    if (!IsValidUtf8(reinterpret_cast<const std::uint8_t*>(txt_.data()), txt_.size()))
        throw std::invalid_argument("text is not UTF-8");
}

// Check of a value before encoding, without recursion: what is written must
// pass CheckCbor when read back (depth, texts and keys in UTF-8).
void CheckValue(const Value& obj_) {
    std::vector<std::pair<const Value*, std::size_t>> todo{{&obj_, 0}};
    while (!todo.empty()) {
        auto [v, depth] = todo.back();
        todo.pop_back();
        if (v->is_discarded())
            throw std::invalid_argument("a discarded value cannot be serialised");
        if (v->is_string()) {
            CheckText(v->get_ref<const std::string&>());
        } else if (v->is_array() || v->is_object()) {
            if (depth >= SerDes::kMaxNestingDepth)
                throw std::invalid_argument("value nested too deep to be serialised");
            for (auto it = v->cbegin(); it != v->cend(); ++it) {
                if (v->is_object())
                    CheckText(it.key());
                todo.emplace_back(&*it, depth + 1);
            }
        }
    }
}

std::string PyBool(bool b_) { return b_ ? "True" : "False"; }

}  // namespace

SerDes::SerDes(std::optional<std::string> filePath_arg, bool) : filePath_(std::move(filePath_arg)), binaryFormat_(true) {}

SerDes::~SerDes() = default;

SerDes::ByteString SerDes::Encode_(const Value& obj_) {
    CheckValue(obj_);
    (void)kPPVersion;
    return Value::to_cbor(obj_);
}

Value SerDes::Decode_(ByteView data_) {
    CheckCbor(data_);
    return Value::from_cbor(data_.begin(), data_.end(), true, true, Value::cbor_tag_handler_t::store);
}

bool SerDes::IsNoneDump(ByteView data_) { return data_.size() == 1 && data_[0] == 0xF6; }

void SerDes::ReportObjectFailure_(bool bSerialize_, const std::exception& xcp_, bool bTreatAsUserError_) {
    const auto msg = FmtTxt(bSerialize_ ? EFwTxtID::eLogMsg_SerDes_TID_003 : EFwTxtID::eLogMsg_SerDes_TID_004,
                            Txt(EFwTxtID::eLogMsg_SerDes_TID_002), xcp_.what());
    if (bTreatAsUserError_)
        logapi::LogErrorEC(bSerialize_ ? EFwErrorCode::UE_00111 : EFwErrorCode::UE_00112, msg);
    else
        logapi::LogFatalEC(bSerialize_ ? EFwErrorCode::FE_00045 : EFwErrorCode::FE_00046, msg);
}

std::optional<SerDes::ByteString> SerDes::SerializeObject(const Value& obj_, bool bTreatAsUserError_, bool bAllowNone_) {
    if (obj_.is_null() && !bAllowNone_) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00932);
        return std::nullopt;
    }
    ByteString res;
    try {
        res = Encode_(obj_);
    } catch (const std::exception& xcp_) {
        ReportObjectFailure_(true, xcp_, bTreatAsUserError_);
        return std::nullopt;
    }
    return res;
}

std::optional<Value> SerDes::DeserializeData(ByteView data_, bool bTreatAsUserError_) {
    Value res;
    try {
        res = Decode_(data_);
    } catch (const std::exception& xcp_) {
        ReportObjectFailure_(false, xcp_, bTreatAsUserError_);
        return std::nullopt;
    }
    return res;
}

std::optional<SerDes::ByteString> SerDes::Serialize(const Value& obj_) {
    if (obj_.is_null()) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00435);
        return std::nullopt;
    }
    ByteString res;
    try {
        res = Encode_(obj_);
    } catch (const std::exception& xcp_) {
        const auto msg = FmtTxt(EFwTxtID::eLogMsg_SerDes_TID_005, Txt(EFwTxtID::eLogMsg_SerDes_TID_002), ToString());
        logapi::LogSysExceptionEC(EFwErrorCode::FE_00006, msg, &xcp_, logapi::GetFormattedTraceback());
        return std::nullopt;
    }
    return res;
}

std::optional<Value> SerDes::Deserialize(std::optional<ByteView> data_) {
    if (!data_.has_value()) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00436);
        return std::nullopt;
    }
    Value res;
    try {
        res = Decode_(*data_);
    } catch (const std::exception& xcp_) {
        const auto msg = FmtTxt(EFwTxtID::eLogMsg_SerDes_TID_006, Txt(EFwTxtID::eLogMsg_SerDes_TID_002), ToString());
        logapi::LogSysExceptionEC(EFwErrorCode::FE_00007, msg, &xcp_, logapi::GetFormattedTraceback());
        return std::nullopt;
    }
    return res;
}

bool SerDes::OpenFile_(bool writeMode_) {
    if (!filePath_.has_value()) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00438);
        return false;
    }
    if (IsFileOpen_(!writeMode_)) {
        if (writeOpened_)
            logapi::LogImplErrorEC(EFwErrorCode::FE_00828, FmtTxt(EFwTxtID::eLogMsg_SerDes_TID_009, ToString()));
        else
            logapi::LogImplErrorEC(EFwErrorCode::FE_00829, FmtTxt(EFwTxtID::eLogMsg_SerDes_TID_010, ToString()));
        return false;
    }
    if (IsFileOpen_(writeMode_))
        return true;

    try {
        std::string mode(writeMode_ ? CommonDefines::_CHAR_SIGN_FILE_MODE_WRITE : CommonDefines::_CHAR_SIGN_FILE_MODE_READ);
        mode += isBinaryFormat() ? CommonDefines::_CHAR_SIGN_FILE_MODE_BINARY : CommonDefines::_STR_EMPTY;
        std::ios::openmode om = writeMode_ ? (std::ios::out | std::ios::trunc) : std::ios::in;
        if (mode.find('b') != std::string::npos)
            om |= std::ios::binary;
        auto fh = std::make_unique<std::fstream>();
        errno = 0;
        fh->open(*filePath_, om);
        if (!fh->is_open())
            throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), *filePath_);
        std::uint64_t size = 0;
        if (!writeMode_) {
            fh->seekg(0, std::ios::end);
            const auto end = fh->tellg();
            fh->seekg(0, std::ios::beg);
            if (end < 0 || !*fh)
                throw std::system_error(EIO, std::generic_category(), *filePath_);
            size = static_cast<std::uint64_t>(end);
        }
        fh_ = std::move(fh);
        readSize_ = size;
    } catch (const std::exception& xcp_) {
        const auto msg = FmtTxt(EFwTxtID::eLogMsg_SerDes_TID_011, Txt(EFwTxtID::eLogMsg_SerDes_TID_002), ToString());
        logapi::LogSysExceptionEC(EFwErrorCode::FE_00010, msg, &xcp_, logapi::GetFormattedTraceback());
        return false;
    }
    if (writeMode_)
        writeOpened_ = true;
    else
        readOpened_ = true;
    return true;
}

bool SerDes::SerializeToFile(const Value& obj_, bool autoCloseFile_) {
    if (obj_.is_null()) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00437);
        return false;
    }
    if (filePath_.has_value()) {
        // A bare file name has no directory to make.
        const auto dir = std::filesystem::path(*filePath_).parent_path().string();
        if (!dir.empty())
            BaseTools::MkDir(dir);
    }
    if (!IsFileOpen_(true) && !OpenFile_(true))
        return false;
    try {
        const ByteString bytes = Encode_(obj_);
        std::uint8_t prefix[8];
        std::uint64_t len = bytes.size();
        for (int k = 0; k < 8; ++k)
            prefix[k] = static_cast<std::uint8_t>(len >> (8 * k));
        fh_->write(reinterpret_cast<const char*>(prefix), sizeof(prefix));
        fh_->write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        fh_->flush();
        if (!*fh_)
            throw std::system_error(EIO, std::generic_category(), "write to " + *filePath_);
    } catch (const std::exception& xcp_) {
        const auto msg = FmtTxt(EFwTxtID::eLogMsg_SerDes_TID_007, Txt(EFwTxtID::eLogMsg_SerDes_TID_002), ToString());
        logapi::LogSysExceptionEC(EFwErrorCode::FE_00008, msg, &xcp_, logapi::GetFormattedTraceback());
        CloseFile();
        return false;
    }
    if (autoCloseFile_)
        CloseFile();
    return true;
}

std::optional<Value> SerDes::DeserializeFromFile(bool autoCloseFile_) {
    if (!IsFileOpen_(false) && !OpenFile_(false))
        return std::nullopt;
    std::optional<Value> res;
    try {
        const auto at = fh_->tellg();
        if (at < 0)
            throw std::system_error(EIO, std::generic_category(), "read from " + *filePath_);
        const std::uint64_t left = readSize_ - std::min<std::uint64_t>(readSize_, static_cast<std::uint64_t>(at));
        if (left != 0) {
            std::uint8_t prefix[8];
            if (left < sizeof(prefix))
                Malformed("truncated length");
            fh_->read(reinterpret_cast<char*>(prefix), sizeof(prefix));
            if (!*fh_)
                throw std::system_error(EIO, std::generic_category(), "read from " + *filePath_);
            std::uint64_t len = 0;
            for (int k = 7; k >= 0; --k)
                len = (len << 8) | prefix[k];
            if (len > left - sizeof(prefix))
                Malformed("length beyond the end of the file");
            ByteString bytes(static_cast<std::size_t>(len));
            fh_->read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(len));
            if (!*fh_)
                throw std::system_error(EIO, std::generic_category(), "read from " + *filePath_);
            res = Decode_(bytes);
        }
    } catch (const std::exception& xcp_) {
        const auto msg = FmtTxt(EFwTxtID::eLogMsg_SerDes_TID_008, Txt(EFwTxtID::eLogMsg_SerDes_TID_002), ToString());
        logapi::LogSysExceptionEC(EFwErrorCode::FE_00009, msg, &xcp_, logapi::GetFormattedTraceback());
        res.reset();
    }
    if (autoCloseFile_ || !res.has_value() || res->is_null())
        CloseFile();
    return res;
}

void SerDes::CloseFile() {
    if (!writeOpened_ && !readOpened_)
        return;
    fh_->close();
    fh_.reset();
    writeOpened_ = false;
    readOpened_ = false;
    readSize_ = 0;
}

std::string SerDes::ToString(bool bPropsOnly_) const { return _ToString(bPropsOnly_); }

std::string SerDes::_ToString(bool bPropsOnly_) const {
    const std::string props = filePath_.has_value()
                                  ? FmtTxt(EFwTxtID::eSerDes_ToString_04, PyBool(binaryFormat_), *filePath_)
                                  : FmtTxt(EFwTxtID::eSerDes_ToString_03, PyBool(binaryFormat_));
    return bPropsOnly_ ? props : FmtTxt(EFwTxtID::eSerDes_ToString_02, props);
}

void SerDes::_CleanUp() {
    CloseFile();
    filePath_.reset();
}

}  // namespace trte
