#include "trte/rfw/fwssys/fwcore/config/fwstartoptionsimpl.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "trte/rfw/fwssys/fwcore/base/fwargsparser.hpp"
#include "trte/rfw/fwssys/fwcore/config/fwstartpolicy.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
#include "trte/rfw/fwssys/fwcore/lc/lcxstatus.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

// Class-wide caches of the start options; once set, never reset.
struct OptionsClassState {
    HostMutex m;
    std::optional<std::string> usage TRTE_GUARDED_BY(m);
    std::unique_ptr<FwArgsParser> parser TRTE_GUARDED_BY(m);
    std::optional<std::vector<std::string>> unsupported TRTE_GUARDED_BY(m);
    std::optional<FwStartOptionsImpl::OptionSpecTable> specTable TRTE_GUARDED_BY(m);
    std::optional<std::map<std::int32_t, std::string>> nameTable TRTE_GUARDED_BY(m);
};

OptionsClassState& ClassState() {
    static auto& s = *new OptionsClassState();  // never destroyed: tasks may outlast static clean-up
    return s;
}

constexpr std::int32_t Key(EFwStartOptionID id_) { return static_cast<std::int32_t>(id_); }

EFwTxtID NameTxtID(EFwStartOptionID id_) {
    switch (id_) {
        case EFwStartOptionID::eUserLogLevel:
            return EFwTxtID::eFwStartOptionsImpl_ArgSpec_Name_UserLogLevel;
        case EFwStartOptionID::eFwLogLevel:
            return EFwTxtID::eFwStartOptionsImpl_ArgSpec_Name_FwLogLevel;
        case EFwStartOptionID::eDisableLogTimestamp:
            return EFwTxtID::eFwStartOptionsImpl_ArgSpec_Name_DisableLogTimestamp;
        case EFwStartOptionID::eDisableLogHighlighting:
            return EFwTxtID::eFwStartOptionsImpl_ArgSpec_Name_DisableLogHighlighting;
        case EFwStartOptionID::eDisableLogCallstack:
            return EFwTxtID::eFwStartOptionsImpl_ArgSpec_Name_DisableLogCallstack;
        case EFwStartOptionID::eSuppressStartPreamble:
            return EFwTxtID::eFwStartOptionsImpl_ArgSpec_Name_SuppressStartPreamble;
    }
    return EFwTxtID::eInvalidText;
}

bool IsSpace(char c_) { return c_ == ' ' || c_ == '\t' || c_ == '\n' || c_ == '\r' || c_ == '\f' || c_ == '\v'; }

std::string Strip(const std::string& s_) {
    std::size_t b = 0;
    std::size_t e = s_.size();
    while (b < e && IsSpace(s_[b])) ++b;
    while (e > b && IsSpace(s_[e - 1])) --e;
    return s_.substr(b, e - b);
}

// Words of a text split at runs of white space; no empty words.
std::vector<std::string> SplitWords(const std::string& txt_) {
    std::vector<std::string> res;
    std::string cur;
    for (const char c : txt_) {
        if (IsSpace(c)) {
            if (!cur.empty()) res.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) res.push_back(std::move(cur));
    return res;
}

// Destinations the parser derives from the option names.
constexpr const char* kDestUserLevel = "log_level";
constexpr const char* kDestFwLevel = "fw_log_level";
constexpr const char* kDestNoTimestamp = "disable_log_timestamp";
constexpr const char* kDestNoHighlighting = "disable_log_highlighting";
constexpr const char* kDestNoCallstack = "disable_log_callstack";
constexpr const char* kDestSuppressPreamble = "suppress_start_preamble";

}  // namespace

// ---------------------------------------------------------------------------
// Option table

const FwStartOptionsImpl::OptionSpecTable* FwStartOptionsImpl::GetOptionsSpecTable_(const FwStartPolicy* startupPolicy_,
                                                                                    Reports_& reps_) {
    auto& cs = ClassState();
    if (cs.specTable) return &*cs.specTable;
    if (startupPolicy_ == nullptr || !startupPolicy_->isValid()) {
        reps_.push_back({true, EFwErrorCode::FE_LCSF_009, std::nullopt});
        return nullptr;
    }

    std::map<std::int32_t, std::string> names;
    for (const auto id : fwenum::Values<EFwStartOptionID>()) names.emplace(Key(id), Txt(NameTxtID(id)));
    cs.nameTable = std::move(names);

    using ID = EFwStartOptionID;
    const OptionSpecTable* t = nullptr;
    const struct {
        ID id;
        EFwTxtID help;
        DefaultArg_ def;
    } opts[] = {
        {ID::eUserLogLevel, EFwTxtID::eFwStartOptionsImpl_ArgSpec_Help_UserLogLevel, EFwTxtID::eMisc_LogLevel_Info},
        {ID::eFwLogLevel, EFwTxtID::eFwStartOptionsImpl_ArgSpec_Help_FwLogLevel, EFwTxtID::eMisc_LogLevel_Error},
        {ID::eDisableLogTimestamp, EFwTxtID::eFwStartOptionsImpl_ArgSpec_Help_DisableLogTimestamp, false},
        {ID::eDisableLogHighlighting, EFwTxtID::eFwStartOptionsImpl_ArgSpec_Help_DisableLogHighlighting, false},
        {ID::eDisableLogCallstack, EFwTxtID::eFwStartOptionsImpl_ArgSpec_Help_DisableLogCallstack, false},
        {ID::eSuppressStartPreamble, EFwTxtID::eFwStartOptionsImpl_ArgSpec_Help_SuppressStartPreamble, false},
    };
    for (const auto& o : opts) {
        t = AddOption_(o.id, true, o.help, o.def, reps_);
        if (t == nullptr) break;
    }
    if (t == nullptr) {
        // A failed build leaves every cache unset, to be tried again.
        cs.nameTable.reset();
        cs.specTable.reset();
        return nullptr;
    }

    const std::pair<ID, EFwTxtID> choices[] = {
        {ID::eUserLogLevel, EFwTxtID::eFwStartOptionsImpl_ArgSpec_Choices_UserLogLevel},
        {ID::eFwLogLevel, EFwTxtID::eFwStartOptionsImpl_ArgSpec_Choices_FwLogLevel},
    };
    for (const auto& [id, txt] : choices) {
        if (FwStartOptionSpec* spec = GetOptionSpec_(id, reps_)) spec->SetOptionChoices(SplitWords(Txt(txt)));
    }

    std::vector<std::string> unsupported;
    for (const auto& [k, spec] : *cs.specTable) {
        if (!spec.isSupported()) unsupported.push_back(spec.optionName());
    }
    if (!unsupported.empty()) cs.unsupported = std::move(unsupported);
    return t;
}

FwStartOptionSpec* FwStartOptionsImpl::GetOptionSpec_(EFwStartOptionID optID_, Reports_& reps_) {
    if (GetOptionsSpecTable_(nullptr, reps_) == nullptr) return nullptr;
    auto& tbl = *ClassState().specTable;
    const auto it = tbl.find(Key(optID_));
    return it == tbl.end() ? nullptr : &it->second;
}

const FwStartOptionsImpl::OptionSpecTable* FwStartOptionsImpl::AddOption_(EFwStartOptionID optID_, bool bSupported_,
                                                                          EFwTxtID helpID_, const DefaultArg_& default_,
                                                                          Reports_& reps_) {
    auto& cs = ClassState();
    if (!cs.nameTable) {
        reps_.push_back({true, EFwErrorCode::FE_LCSF_007, std::nullopt});
        return nullptr;
    }
    Value def;  // none
    if (const auto* txt = std::get_if<EFwTxtID>(&default_)) def = Txt(*txt);
    if (const auto* b = std::get_if<bool>(&default_)) def = *b;
    const auto nit = cs.nameTable->find(Key(optID_));
    FwStartOptionSpec spec(nit == cs.nameTable->end() ? std::string() : nit->second, std::move(def), Txt(helpID_),
                           bSupported_);
    if (!cs.specTable) cs.specTable.emplace();
    cs.specTable->insert_or_assign(Key(optID_), std::move(spec));
    return &*cs.specTable;
}

std::optional<FwStartOptionsImpl::OptionSpecTable> FwStartOptionsImpl::OptionsSpecTable_(
    const FwStartPolicy* startupPolicy_) {
    Reports_ reps;
    std::optional<OptionSpecTable> res;
    {
        HostLock lk(ClassState().m);
        if (const auto* t = GetOptionsSpecTable_(startupPolicy_, reps)) res = *t;
    }
    Emit_(reps);
    return res;
}

std::optional<FwStartOptionSpec> FwStartOptionsImpl::OptionSpec_(EFwStartOptionID optID_) {
    Reports_ reps;
    std::optional<FwStartOptionSpec> res;
    {
        HostLock lk(ClassState().m);
        if (const auto* s = GetOptionSpec_(optID_, reps)) res = *s;
    }
    Emit_(reps);
    return res;
}

std::optional<std::map<std::int32_t, std::string>> FwStartOptionsImpl::OptionNameTable_() {
    auto& cs = ClassState();
    HostLock lk(cs.m);
    return cs.nameTable;
}

// ---------------------------------------------------------------------------
// Shared parser

bool FwStartOptionsImpl::BuildParser_(Reports_& reps_) {
    auto& cs = ClassState();
    if (cs.parser) return true;
    const std::string prog = Txt(EFwTxtID::eFwStartOptionsImpl_ParserProgName);
    if (prog.empty()) {
        reps_.push_back({true, EFwErrorCode::FE_LCSF_006, std::nullopt});
        return false;
    }

    std::vector<std::pair<std::string, ArgSpec>> regs;
    for (const auto& [k, spec] : *cs.specTable) {
        ArgSpec a;
        const Value& d = spec.optionDefault();
        if (d.is_boolean()) {
            a.action = Txt(d.get<bool>() ? EFwTxtID::eMisc_PyParserArgAction_StoreFalse
                                         : EFwTxtID::eMisc_PyParserArgAction_StoreTrue);
        } else {
            a.action = Txt(EFwTxtID::eMisc_PyParserArgAction_Store);
        }
        if (!d.is_null()) a.defaultValue = d;
        a.help = spec.optionHelp();
        if (spec.optionChoices()) a.choices = spec.optionChoices();
        regs.emplace_back(spec.optionName(), std::move(a));
    }

    auto p = std::make_unique<FwArgsParser>(FwArgsParserOptions{
        .prog_ = prog, .argumentDefault_ = std::nullopt, .bAddHelp_ = false, .bExitOnError_ = false});
    bool ok = p->isErrorFree();
    if (ok) {
        try {
            for (const auto& [name, spec] : regs) p->AddArgument(name, spec);
        } catch (const std::exception&) {
            ok = false;  // a declaration the parser refuses
        }
    }
    if (!ok) {
        reps_.push_back({true, EFwErrorCode::FE_LCSF_008, std::nullopt});
        return false;
    }

    std::string usage = p->GetUsage();
    if (cs.unsupported) {
        usage = FmtTxt(EFwTxtID::eLogMsg_FwStartOptionsImpl_TID_094, usage,
                       fmt::join(*cs.unsupported, CommonDefines::_CHAR_SIGN_SPACE));
    }
    cs.usage = std::move(usage);
    cs.parser = std::move(p);
    return true;
}

std::optional<std::string> FwStartOptionsImpl::_GetUsage() {
    auto& cs = ClassState();
    HostLock lk(cs.m);
    return cs.usage;
}

std::optional<std::vector<std::string>> FwStartOptionsImpl::_GetUnsupportedOptionsNameList() {
    auto& cs = ClassState();
    HostLock lk(cs.m);
    return cs.unsupported;
}

// ---------------------------------------------------------------------------
// Construction

void FwStartOptionsImpl::Emit_(const Reports_& reps_) {
    for (const auto& r : reps_) {
        if (r.bSetupFailure) {
            LcFailure::CheckSetLcSetupFailure(r.code);
            vlogapi::LogOEC(true, r.code);
        } else {
            vlogapi::XLogErrorEC(r.code, r.msg);
        }
    }
}

std::optional<std::vector<std::string>> FwStartOptionsImpl::Filter_(
    const std::optional<std::vector<std::string>>& opts_, Reports_& reps_) {
    std::vector<std::string> res;
    if (!opts_) return res;
    for (const auto& item : *opts_) {
        std::string s = Strip(item);
        if (s.empty()) {
            reps_.push_back({false, EFwErrorCode::UE_00189,
                             FmtTxt(EFwTxtID::eLogMsg_FwStartOptionsImpl_TID_098, fmt::format("{}", *opts_))});
            return std::nullopt;
        }
        if (s.starts_with(CommonDefines::_CHAR_SIGN_HASH)) break;
        res.push_back(std::move(s));
    }
    return res;
}

std::optional<FwStartOptionsImpl::State_> FwStartOptionsImpl::Parse_(const std::vector<std::string>& ao_,
                                                                     Reports_& reps_) {
    auto& cs = ClassState();
    FwArgsParser* p = cs.parser.get();
    if (p == nullptr || !p->isErrorFree()) return std::nullopt;

    std::shared_ptr<ParsedNamespace> ns;
    try {
        ns = p->Parse(ao_);
    } catch (const std::exception& xcp_) {
        // An error the parser recorded as it threw is reported once, below,
        // with the usage; only a throw of another kind is reported here.
        if (p->isErrorFree()) {
            reps_.push_back(
                {false, EFwErrorCode::UE_00190, FmtTxt(EFwTxtID::eLogMsg_FwStartOptionsImpl_TID_092, xcp_.what())});
            return std::nullopt;
        }
        ns = nullptr;
    }
    const std::string optsTxt = ao_.empty() ? std::string(CommonDefines::_CHAR_SIGN_DASH)
                                            : fmt::format("{}", fmt::join(ao_, CommonDefines::_CHAR_SIGN_SPACE));
    if (ns && p->isErrorFree()) {
        auto text = [&](const char* dest_) -> std::optional<std::string> {
            if (!ns->Has(dest_) || !ns->Get(dest_).is_string()) return std::nullopt;
            return ns->Get(dest_).get<std::string>();
        };
        auto flag = [&](const char* dest_) {
            return ns->Has(dest_) && ns->Get(dest_).is_boolean() && ns->Get(dest_).get<bool>();
        };
        State_ st;
        st.ao = ao_;
        st.userLevel = text(kDestUserLevel);
        st.fwLevel = text(kDestFwLevel);
        st.bNoTimestamp = flag(kDestNoTimestamp);
        st.bNoHighlighting = flag(kDestNoHighlighting);
        st.bNoCallstack = flag(kDestNoCallstack);
        st.bSuppressPreamble = flag(kDestSuppressPreamble);
        return st;
    }
    const std::string usage = cs.usage.value_or(std::string());
    std::string msg;
    // For the failure record: the text's first line, the parser's message after it.
    std::string why = FmtTxt(EFwTxtID::eLogMsg_FwStartOptionsImpl_TID_093, optsTxt, std::string());
    while (!why.empty() && why.back() == '\n') why.pop_back();
    if (p->isErrorFree()) {
        msg = FmtTxt(EFwTxtID::eLogMsg_FwStartOptionsImpl_TID_093, optsTxt, usage);
    } else {
        // The parser's message on a line of its own, the usage after it.
        std::string em = p->errorMessage().value_or(std::string());
        while (!em.empty() && em.back() == '\n') em.pop_back();
        if (!em.empty()) {
            why = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_005, why, em);
            em += '\n';
        }
        msg = FmtTxt(EFwTxtID::eLogMsg_FwStartOptionsImpl_TID_096, optsTxt, em, usage);
        p->ClearError();
    }
    reps_.push_back({false, EFwErrorCode::UE_00191, std::move(msg), std::move(why)});
    return std::nullopt;
}

FwStartOptionsImpl::FwStartOptionsImpl(CtorKey key_, std::optional<std::int64_t> ppass_,
                                       const std::shared_ptr<FwStartPolicy>& startupPolicy_,
                                       const std::optional<std::vector<std::string>>& startOptions_)
    : ProtAbsSlotsObject(key_, ppass_) {
    auto& cs = ClassState();
    Reports_ reps;
    std::optional<State_> st;
    bool ready = false;
    {
        HostLock lk(cs.m);
        ready =
            cs.parser != nullptr || (GetOptionsSpecTable_(startupPolicy_.get(), reps) != nullptr && BuildParser_(reps));
    }
    if (ready) {
        if (const auto ao = Filter_(startOptions_, reps)) {
            HostLock lk(cs.m);
            st = Parse_(*ao, reps);
        }
    }
    Emit_(reps);
    if (!st) {
        for (const auto& r : reps) {
            if (!r.bSetupFailure && !why_) why_ = r.why ? r.why : r.msg;
        }
        CleanUpByOwnerRequest(ppass_);
        return;
    }
    s_.Set(std::make_shared<const State_>(std::move(*st)));
}

std::shared_ptr<FwStartOptionsImpl> FwStartOptionsImpl::Create(
    std::optional<std::int64_t> ppass_, const std::shared_ptr<FwStartPolicy>& startupPolicy_,
    const std::optional<std::vector<std::string>>& startOptions_) {
    return ProtAbsSlotsObject::Create<FwStartOptionsImpl>(ppass_, startupPolicy_, startOptions_);
}

// ---------------------------------------------------------------------------
// Queries

bool FwStartOptionsImpl::_isLogTimestampDisabled() const {
    const auto s = s_.Get();
    return s && s->bNoTimestamp;
}

bool FwStartOptionsImpl::_isLogHighlightingDisabled() const {
    const auto s = s_.Get();
    return s && s->bNoHighlighting;
}

bool FwStartOptionsImpl::_isLogCallstackDisabled() const {
    const auto s = s_.Get();
    return s && s->bNoCallstack;
}

bool FwStartOptionsImpl::_isSuppressStartPreambleEnabled() const {
    const auto s = s_.Get();
    if (!s) return false;
    return _IsSilentFwLogLevel() || s->bSuppressPreamble;
}

std::optional<std::string> FwStartOptionsImpl::_userLogLevel() const {
    const auto s = s_.Get();
    if (!s) return std::nullopt;
    return s->userLevel;
}

std::optional<std::string> FwStartOptionsImpl::_fwLogLevel() const {
    const auto s = s_.Get();
    if (!s) return std::nullopt;
    return s->fwLevel;
}

std::optional<std::vector<std::string>> FwStartOptionsImpl::_fwStartOptionsList() const {
    const auto s = s_.Get();
    if (!s) return std::nullopt;
    return s->ao;
}

bool FwStartOptionsImpl::_IsFwLogLevelEnabled(ELogLevel loglevl_) const {
    const auto lvl = _fwLogLevel();
    if (!lvl) return false;
    const auto d = DecodeLogLevel(*lvl);
    return d && IsEnclosing(*d, loglevl_);
}

bool FwStartOptionsImpl::_IsSilentFwLogLevel() const {
    if (!_isValid()) return false;
    return !_IsFwLogLevelEnabled(ELogLevel::eWarning);
}

std::optional<std::string> FwStartOptionsImpl::_ToString() const {
    if (!_isValid()) return std::nullopt;
    return std::string(CommonDefines::_STR_EMPTY);
}

void FwStartOptionsImpl::_CleanUpByOwnerRequest() { s_.Set(nullptr); }

}  // namespace trte
