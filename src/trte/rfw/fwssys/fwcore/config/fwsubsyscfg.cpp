/*
 * Holds the configuration records of the core subsystems and the supervisor that creates, hands
 * out and cleans them up. Each record passes the start policy and start configuration to a common
 * base, which accepts them or leaves the record invalid, so derived constructors test the base
 * before they go on. The supervisor claims a process-wide registration, builds the logging and IPC
 * records under its own pass and publishes them as one table. Clean-up runs the other way:
 * registration, then the records, then the base state. Queries on an invalid or cleaned-up record
 * answer none, null, false or zero.
 */
#include "trte/rfw/fwssys/fwcore/config/fwsubsyscfg.hpp"

#include <typeinfo>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/config/fwstartconfig.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

// ---------------------------------------------------------------------------
// Log header format

LogHeaderFormat::LogHeaderFormat(CtorKey key_, std::optional<std::int64_t> ppass_, bool bFW_, bool bRelMode_)
    : ProtAbsSlotsObject(key_, ppass_) {
    // Example: a framework format in release mode starts with only kCs_, kRi_, kTn_ and kTs_ on.
    // Outside release mode a user format adds kUid_, and a framework format adds kUid_ and the six
    // bits of the loop below.
    const bool bDbg = !bRelMode_;
    const bool bFwDbg = bFW_ && bDbg;
    std::uint32_t w = kValidBit_;
    auto set = [&w](Bit_ b_, bool v_) {
        if (v_) w |= 1u << b_;
    };
    set(kCs_, true);
    set(kRi_, true);
    set(kTn_, true);
    set(kTs_, true);
    set(kTid_, false);
    set(kUid_, bDbg);
    for (Bit_ b : {kEi_, kFn_, kNo_, kFcn_, kXph_, kXrn_}) set(b, bFwDbg);
    // The flags and the valid bit share one word, so a single atomic store publishes them together
    // and a reader cannot see a half-built format.
    w_.store(w);
}

std::shared_ptr<LogHeaderFormat> LogHeaderFormat::CreateLogHeaderFormat(std::optional<std::int64_t> ppass_, bool bFW_,
                                                                        bool bRelMode_) {
    auto res = ProtAbsSlotsObject::Create<LogHeaderFormat>(ppass_, bFW_, bRelMode_);
    if (!res->_isValid()) return nullptr;
    return res;
}

std::optional<bool> LogHeaderFormat::Get_(Bit_ b_) const {
    const std::uint32_t w = w_.load();
    // Tests the valid bit first, so that a cleaned-up format answers none rather than false, which
    // would read as a flag switched off.
    if ((w & kValidBit_) == 0) return std::nullopt;
    return (w & (1u << b_)) != 0;
}

void LogHeaderFormat::_Update(const LogHeaderFormatUpdate& upd_) {
    // When rbyinfo_ is not given, kRi_ follows callstack_. An update with only callstack_ = false
    // therefore clears both kCs_ and kRi_; if callstack_ is absent too, kRi_ keeps its value.
    const std::optional<bool> rbyinfo = upd_.rbyinfo_ ? upd_.rbyinfo_ : upd_.callstack_;
    const std::pair<Bit_, std::optional<bool>> vals[] = {
        {kUid_, upd_.uniqueID_}, {kTs_, upd_.timestamp_}, {kTn_, upd_.taskName_}, {kTid_, upd_.taskID_},
        {kFcn_, upd_.funcName_}, {kFn_, upd_.fileName_},  {kNo_, upd_.lineNo_},   {kCs_, upd_.callstack_},
        {kRi_, rbyinfo},         {kXrn_, upd_.xrn_},      {kEi_, upd_.errImp_},   {kXph_, upd_.xphaseID_},
    };
    std::uint32_t w = w_.load();
    std::uint32_t nw = 0;
    do {
        // Checked again on each round, because a failed exchange reloads w. A clean-up that stores
        // 0 in between ends the update here instead of being overwritten with a valid word.
        if ((w & kValidBit_) == 0) return;
        // Restarts from the freshly loaded word, so changes made by a concurrent update to other
        // flags are kept.
        nw = w;
        for (const auto& [b, v] : vals) {
            // An absent value leaves its bit as it was; only true and false change it.
            if (!v) continue;
            nw = *v ? (nw | (1u << b)) : (nw & ~(1u << b));
        }
    } while (!w_.compare_exchange_weak(w, nw));
}

std::optional<std::string> LogHeaderFormat::_ToString() const {
    if (!_isValid()) return std::nullopt;
    return std::string(CommonDefines::_STR_EMPTY);
}

void LogHeaderFormat::_CleanUpByOwnerRequest() { w_.store(0); }

// ---------------------------------------------------------------------------
// Base record

FwSSysConfigBase::FwSSysConfigBase(CtorKey key_, std::optional<std::int64_t> ppass_, ESubSysID eSSysID_,
                                   std::shared_ptr<FwStartPolicy> suPolicy_, std::shared_ptr<FwStartConfig> startupCfg_)
    : ProtAbsSlotsObject(key_, ppass_) {
    // Both objects must be present and valid at this moment. The pointers are tested before they
    // are followed, and s_ stays null if one condition fails, which is what isValid and the
    // derived constructors rely on.
    const bool ok = fwenum::IsMember<ESubSysID::Enum>(eSSysID_.value()) && suPolicy_ && suPolicy_->isValid() &&
                    startupCfg_ && startupCfg_->_isValid();
    if (!ok) {
        CleanUpByOwnerRequest(ppass_);
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00056);
        return;
    }
    s_.Set(std::make_shared<const State_>(State_{std::move(suPolicy_), std::move(startupCfg_), eSSysID_}));
}

std::optional<ESubSysID> FwSSysConfigBase::subsystemID() const {
    const auto s = s_.Get();
    if (!s) return std::nullopt;
    return s->sid;
}

std::shared_ptr<FwStartPolicy> FwSSysConfigBase::fwStartPolicy() const {
    const auto s = s_.Get();
    // The returned pointer shares ownership, so a caller may go on using the policy after this
    // record has been cleaned up.
    return s ? s->sp : nullptr;
}

std::shared_ptr<FwStartConfig> FwSSysConfigBase::fwStartConfig() const {
    const auto s = s_.Get();
    return s ? s->sc : nullptr;
}

std::optional<std::string> FwSSysConfigBase::_ToString() const {
    if (!isValid()) return std::nullopt;
    // typeid on the dereferenced object yields its dynamic type, so a logging record that calls
    // this base version is still reported under its own class.
    return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_006, AbsFwProfile::ClassNameOf(typeid(*this)));
}

void FwSSysConfigBase::_CleanUpByOwnerRequest() { s_.Set(nullptr); }

// ---------------------------------------------------------------------------
// Logging record

SSConfigLogging::SSConfigLogging(CtorKey key_, std::optional<std::int64_t> ppass_,
                                 std::shared_ptr<FwStartPolicy> suPolicy_, std::shared_ptr<FwStartConfig> startupCfg_)
    : FwSSysConfigBase(key_, ppass_, ESubSysID::eLogging, std::move(suPolicy_), std::move(startupCfg_)) {
    // Null here means that the base rejected its arguments, since an accepted record has a
    // configuration.
    const auto cfg = fwStartConfig();
    if (!cfg) {
        CleanUpByOwnerRequest(ppass_);  // spent by the rejection: nothing happens
        return;
    }
    const bool bRM = cfg->_isReleaseModeEnabled();
    const bool bCS = cfg->_isLogCallstackEnabled();
    const bool bTS = cfg->_isLogTimestampEnabled();
    // The formats are created under this record's own pass, not the caller's, and the clean-up
    // below must present the same one.
    const auto pass = _myPPass();
    auto hf = LogHeaderFormat::CreateLogHeaderFormat(pass, true, bRM);
    if (!hf) return;
    // Only these two switches come from the start options. With bTS true and bCS false the format
    // keeps its timestamp, loses kCs_ and kRi_, and leaves the other bits as constructed.
    hf->_Update({.timestamp_ = bTS, .callstack_ = bCS});
    auto hfu = LogHeaderFormat::CreateLogHeaderFormat(pass, false, bRM);
    if (!hfu) return;
    hfu->_Update({.timestamp_ = bTS, .callstack_ = bCS});
    // Publishes both formats in one step, so readers find either the pair or nothing.
    f_.Set(std::make_shared<const Formats_>(Formats_{std::move(hf), std::move(hfu)}));
}

bool SSConfigLogging::isTavExceptionReleaseModeEnabled() const {
    const auto cfg = fwStartConfig();
    return cfg && cfg->_isReleaseModeEnabled();
}

bool SSConfigLogging::isLogHighlightingEnabled() const {
    const auto cfg = fwStartConfig();
    return cfg && cfg->_isLogHighlightingEnabled();
}

std::optional<ELogLevel> SSConfigLogging::fwLogLevel() const {
    const auto cfg = fwStartConfig();
    // None covers both a record without configuration and a configuration that has no level to
    // give.
    return cfg ? cfg->_fwLogLevel() : std::nullopt;
}

std::optional<ELogLevel> SSConfigLogging::userLogLevel() const {
    const auto cfg = fwStartConfig();
    return cfg ? cfg->_userLogLevel() : std::nullopt;
}

std::shared_ptr<LogHeaderFormat> SSConfigLogging::fwLogHeaderFormat() const {
    const auto f = f_.Get();
    return f ? f->hf : nullptr;
}

std::shared_ptr<LogHeaderFormat> SSConfigLogging::userLogHeaderFormat() const {
    const auto f = f_.Get();
    return f ? f->hfu : nullptr;
}

std::optional<std::string> SSConfigLogging::_ToString() const {
    if (!subsystemID()) return std::nullopt;
    return FwSSysConfigBase::_ToString();
}

void SSConfigLogging::_CleanUpByOwnerRequest() {
    // Emptying the slot first hands the pair to this call alone; a repeated clean-up gets null and
    // skips the block. Callers still holding a format see it turn invalid, because its word
    // becomes 0.
    if (const auto f = f_.Set(nullptr)) {
        const auto pass = _myPPass();
        f->hfu->CleanUpByOwnerRequest(pass);
        f->hf->CleanUpByOwnerRequest(pass);
    }
    FwSSysConfigBase::_CleanUpByOwnerRequest();
}

// ---------------------------------------------------------------------------
// IPC record

namespace {
constexpr std::int64_t kLcMonCyclicRunPauseMS = 50;
constexpr std::int64_t kLcWardenRunCycleLoopMS = 20;
constexpr std::int64_t kFwGateConnOnDisconnectMS = 100;
}  // namespace

SSConfigIPC::SSConfigIPC(CtorKey key_, std::optional<std::int64_t> ppass_, std::shared_ptr<FwStartPolicy> suPolicy_,
                         std::shared_ptr<FwStartConfig> startupCfg_)
    : FwSSysConfigBase(key_, ppass_, ESubSysID::eIPC, std::move(suPolicy_), std::move(startupCfg_)) {
    if (!isValid()) {
        CleanUpByOwnerRequest(ppass_);  // spent by the rejection: nothing happens
        return;
    }
    // Set last, and only for an accepted base. The guard and timespan getters depend on this flag
    // alone and give none while it is false.
    bV_.store(true);
}

bool SSConfigIPC::isSilentFwLogLevel() const {
    const auto cfg = fwStartConfig();
    return cfg && cfg->_isSilentFwLogLevel();
}

std::optional<bool> SSConfigIPC::isLockResourceGuardEnabled() const {
    if (!bV_.load()) return std::nullopt;
    return true;
}

std::optional<std::int64_t> SSConfigIPC::lcMonCyclicRunPauseTimespanMS() const {
    if (!bV_.load()) return std::nullopt;
    return kLcMonCyclicRunPauseMS;
}

std::optional<std::int64_t> SSConfigIPC::lcWardenRunCycleLoopTimespanMS() const {
    if (!bV_.load()) return std::nullopt;
    return kLcWardenRunCycleLoopMS;
}

std::optional<std::int64_t> SSConfigIPC::fwGateConnectorOnDisconnectTimespanMS() const {
    if (!bV_.load()) return std::nullopt;
    return kFwGateConnOnDisconnectMS;
}

std::optional<std::string> SSConfigIPC::_ToString() const {
    if (!subsystemID()) return std::nullopt;
    return std::string(CommonDefines::_STR_EMPTY);
}

void SSConfigIPC::_CleanUpByOwnerRequest() {
    // Cleared before the base state, so the timespan getters stop answering no later than the base
    // queries do.
    bV_.store(false);
    FwSSysConfigBase::_CleanUpByOwnerRequest();
}

// ---------------------------------------------------------------------------
// Supervisor

namespace {

// The registered supervisor; identity only, never dereferenced.
std::atomic<const SSConfigSupervisor*>& Registered() {
    static std::atomic<const SSConfigSupervisor*> r{nullptr};
    return r;
}

}  // namespace

// The two pointers are copied to the base, not moved, because the body passes them on to the
// records. Moved-from pointers would be null and make the base of each record reject them.
SSConfigSupervisor::SSConfigSupervisor(CtorKey key_, std::optional<std::int64_t> ppass_,
                                       std::shared_ptr<FwStartPolicy> suPolicy_,
                                       std::shared_ptr<FwStartConfig> startupCfg_)
    : FwSSysConfigBase(key_, ppass_, ESubSysID::eSupervisor, suPolicy_, startupCfg_) {
    // Leaves before the registration, so a rejected supervisor does not occupy the slot.
    if (!isValid()) return;  // reported by the base

    const SSConfigSupervisor* none = nullptr;
    // Only one supervisor can replace null. A second one cleans itself up, and that does not
    // disturb the first, since the clean-up releases the slot only if it holds the caller's own
    // address.
    if (!Registered().compare_exchange_strong(none, this)) {
        CleanUpByOwnerRequest(ppass_);
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00934);
        return;
    }

    const auto pass = _myPPass();
    Table_ tbl;
    for (const auto v : fwenum::Values<ESubSysID::Enum>()) {
        const ESubSysID id(v);
        if (id._isTLSubsystem() || !id._isCoreMember() || id._isSupervisor()) continue;
        std::shared_ptr<FwSSysConfigBase> rec;
        if (id._isLogging()) {
            rec = ProtAbsSlotsObject::Create<SSConfigLogging>(pass, suPolicy_, startupCfg_);
        } else if (id._isIPC()) {
            rec = ProtAbsSlotsObject::Create<SSConfigIPC>(pass, suPolicy_, startupCfg_);
        }
        // A core member with no record type above is passed over here; the count check after the
        // loop then rejects the whole supervisor.
        if (!rec) continue;
        const auto sid = rec->subsystemID();
        // No ID means that the record's base refused it. Stopping here leaves the table short,
        // which the count check turns into a failure.
        if (!sid) {
            rec->CleanUpByOwnerRequest(pass);
            break;
        }
        tbl.emplace_back(sid->value(), std::move(rec));
    }
    // The supervisor is a core member but has no entry in its own table, hence the minus one: with
    // three core members, two records are required.
    const bool ok = static_cast<int>(tbl.size()) == ESubSysID::_GetCoreMembersCount() - 1;
    // Published even when incomplete, because the clean-up finds the records through this slot.
    // Cleaning up first would miss those already built.
    ac_.Set(std::make_shared<const Table_>(std::move(tbl)));
    if (!ok) {
        CleanUpByOwnerRequest(pass);
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00935);
    }
}

std::shared_ptr<SSConfigSupervisor> SSConfigSupervisor::Create(std::optional<std::int64_t> ppass_,
                                                               std::shared_ptr<FwStartPolicy> suPolicy_,
                                                               std::shared_ptr<FwStartConfig> startupCfg_) {
    return ProtAbsSlotsObject::Create<SSConfigSupervisor>(ppass_, std::move(suPolicy_), std::move(startupCfg_));
}

std::int64_t SSConfigSupervisor::numSubsystems() const {
    if (!isValid()) return 0;
    const auto t = ac_.Get();
    // Tested again after isValid, as a clean-up on another thread may empty the table between the
    // two calls.
    return t ? static_cast<std::int64_t>(t->size()) : 0;
}

std::shared_ptr<FwSSysConfigBase> SSConfigSupervisor::GetSubSystemConfig(ESubSysID eSSysID_) const {
    if (!isValid()) return nullptr;
    if (!fwenum::IsMember<ESubSysID::Enum>(eSSysID_.value())) {
        vlogapi::LogOEC(true, EFwErrorCode::VFE_00936);
        return nullptr;
    }
    // The supervisor is not in its table, where a shared pointer to itself would keep it alive.
    // The weak pointer yields null while no shared pointer owns the object yet, as during
    // construction.
    if (eSSysID_._isSupervisor()) return std::const_pointer_cast<SSConfigSupervisor>(weak_from_this().lock());
    const auto t = ac_.Get();
    if (!t) return nullptr;
    for (const auto& [k, rec] : *t) {
        if (k == eSSysID_.value()) return rec;
    }
    // Reached for a valid ID that the constructor gave no record; unlike an unknown value, it is
    // not reported.
    return nullptr;
}

std::shared_ptr<SSConfigLogging> SSConfigSupervisor::subsystemConfigLogging() const {
    // The cast passes a null result through, so callers need to test only the returned pointer.
    return std::dynamic_pointer_cast<SSConfigLogging>(GetSubSystemConfig(ESubSysID::eLogging));
}

std::shared_ptr<SSConfigIPC> SSConfigSupervisor::subsystemConfigIPC() const {
    return std::dynamic_pointer_cast<SSConfigIPC>(GetSubSystemConfig(ESubSysID::eIPC));
}

std::shared_ptr<SSConfigSupervisor> SSConfigSupervisor::subsystemConfigSupervisor() const {
    return std::dynamic_pointer_cast<SSConfigSupervisor>(GetSubSystemConfig(ESubSysID::eSupervisor));
}

std::optional<std::string> SSConfigSupervisor::_ToString() const {
    if (!isValid()) return std::nullopt;
    return fmt::format("{}:  #SSConfig={}", AbsFwProfile::ClassNameOf(typeid(*this)), numSubsystems());
}

void SSConfigSupervisor::_CleanUpByOwnerRequest() {
    const SSConfigSupervisor* self = this;
    // Releases the slot only if this object holds it; otherwise the exchange fails and the other
    // registration stands.
    Registered().compare_exchange_strong(self, nullptr);
    // The local pointer keeps the table and its records alive through the loop, while lookups
    // already find the slot empty.
    if (const auto t = ac_.Set(nullptr)) {
        const auto pass = _myPPass();
        for (const auto& [k, rec] : *t) {
            if (rec) rec->CleanUpByOwnerRequest(pass);
        }
    }
    // Runs last, so isValid may still be true for a moment after the table is gone; the lookups
    // allow for that with their own null test.
    FwSSysConfigBase::_CleanUpByOwnerRequest();
}

}  // namespace trte
