/*
 * Implements the framework's exception classes and the means to inspect, wrap and compare
 * exceptions of other kinds. AnyXcp holds either a framework exception or a host exception
 * pointer, and TavBaseException wraps one, giving it a kind, a unique ID and a message.
 * Constructors check their arguments and report a refusal through _RaiseSystemExit, which throws
 * only outside release mode, so each refusal also leaves an object in a defined, uninitialised
 * state. CleanUp empties an exception along with a framework exception it encloses. Task
 * exceptions keep their data in a shared XTaskXcpImpl, and the predicates at the end classify
 * exceptions by class or kind.
 */
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"

#include <cxxabi.h>

#include <any>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ios>
#include <system_error>
#include <typeinfo>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

namespace {

constexpr const char* kDash = "-";
constexpr const char* kNone = "None";

std::string OptText(const std::optional<std::string>& s_) { return s_ ? *s_ : std::string(kNone); }

template <class T>
std::string OptNum(const std::optional<T>& v_) {
    return v_ ? fmt::format("{}", *v_) : std::string(kNone);
}

std::string KindText(const std::optional<ETavXcpType>& e_) {
    if (!e_) return kNone;
    if (IsETavXcpTypeMember(*e_)) return fmt::format("ETavXcpType.{}", Name(*e_));
    return fmt::format("{}", static_cast<std::int32_t>(*e_));
}

// Being a local static, the flag is set up on first use, even by code that runs during static
// initialisation. It starts as true, so failed checks stay silent until _DepInjection says
// otherwise.
std::atomic<bool>& ReleaseModeFlag() {
    static std::atomic<bool> bRM{true};
    return bRM;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace tavxcp_detail {

// Turns a type_info name into a bare class name, such as "trte::LogXcp" into "LogXcp". If
// demangling fails, the mangled name is processed instead. The demangler allocates its result with
// malloc, hence the free, which also accepts null.
std::string ShortTypeName(const char* mangled_) {
    int status = 0;
    char* dem = abi::__cxa_demangle(mangled_, nullptr, nullptr, &status);
    std::string full = (status == 0 && dem != nullptr) ? std::string(dem) : std::string(mangled_);
    std::free(dem);
    // ABI tags are no part of the name.
    for (std::size_t p = full.find("[abi:"); p != std::string::npos; p = full.find("[abi:", p)) {
        const std::size_t e = full.find(']', p);
        // An unclosed tag has to end the loop, because p would not move and the search would find
        // the same tag forever.
        if (e == std::string::npos) break;
        full.erase(p, e - p + 1);
    }
    // Drop the namespace and class qualifiers outside template arguments.
    int depth = 0;
    // Marks where the last unqualified part begins. In "trte::LogXcp" the colons at 4 and 5 set it
    // to 6. Colons inside brackets are skipped, so "std::vector<trte::LogXcp>" becomes
    // "vector<trte::LogXcp>" and not "LogXcp>".
    std::size_t start = 0;
    for (std::size_t i = 0; i < full.size(); ++i) {
        const char c = full[i];
        if (c == '<' || c == '(') {
            ++depth;
        } else if (c == '>' || c == ')') {
            --depth;
        } else if (depth == 0 && c == ':' && i + 1 < full.size() && full[i + 1] == ':') {
            start = i + 2;
            ++i;
        }
    }
    return full.substr(start);
}

}  // namespace tavxcp_detail

// ---------------------------------------------------------------------------
// Kinds

bool IsETavXcpTypeMember(ETavXcpType e_) { return !Name(e_).empty(); }

std::optional<ETavXcpType> ETavXcpTypeFromValue(std::int64_t value_) {
    switch (value_) {
#define TRTE_X(name, value) \
    case value:             \
        return ETavXcpType::name;
        TRTE_TAVXCPTYPE_LIST(TRTE_X)
#undef TRTE_X
        default:
            return std::nullopt;
    }
}

std::string_view Name(ETavXcpType e_) {
    switch (e_) {
#define TRTE_X(name, value) \
    case ETavXcpType::name: \
        return #name;
        TRTE_TAVXCPTYPE_LIST(TRTE_X)
#undef TRTE_X
    }
    return {};
}

// Drops the leading "e", so eLogXcp gives "LogXcp". A kind valued above eBaseException whose name
// starts with that word loses the whole word, leaving "OSError" of eBaseExceptionOSError, while
// eBaseException itself gives "BaseException". The empty check matters because substr(1) throws on
// an empty name.
std::string_view compactName(ETavXcpType e_) {
    const std::string_view n = Name(e_);
    if (n.empty()) return {};
    constexpr std::string_view kBase = "eBaseException";
    if (static_cast<std::int32_t>(e_) > static_cast<std::int32_t>(ETavXcpType::eBaseException) &&
        n.substr(0, kBase.size()) == kBase) {
        return n.substr(kBase.size());
    }
    return n.substr(1);
}

// ---------------------------------------------------------------------------
// AnyXcp

AnyXcp::AnyXcp(std::shared_ptr<TavException> xcp_) : tav_(std::move(xcp_)) {
    if (tav_) {
        const TavException& x = *tav_;
        typeName_ = tavxcp_detail::ShortTypeName(typeid(x).name());
    }
}

// The type behind an exception_ptr can be learned only by rethrowing it. TavException has to be
// caught before std::exception, its base class, or it would be recorded as a mere host exception
// with tav_ left null.
AnyXcp::AnyXcp(std::exception_ptr xcp_) : host_(std::move(xcp_)) {
    if (!host_) return;
    try {
        std::rethrow_exception(host_);
    } catch (TavException& x) {
        // Refers to the exception object held by host_, which it keeps alive.
        auto keep = std::make_shared<std::exception_ptr>(host_);
        tav_ = std::shared_ptr<TavException>(keep, &x);
        typeName_ = tavxcp_detail::ShortTypeName(typeid(x).name());
    } catch (const std::exception& x) {
        // what() is read when the text is asked for: a task exception's text
        // holds its call stack, which takes long to resolve.
        typeName_ = tavxcp_detail::ShortTypeName(typeid(x).name());
        bWhat_ = true;
    } catch (const SystemExit& x) {
        typeName_ = "SystemExit";
        hostText_ = x.message();
    } catch (const KeyboardInterrupt& x) {
        typeName_ = "KeyboardInterrupt";
        hostText_ = x.message();
    } catch (abi::__forced_unwind&) {
        // A forced unwind, as used for thread cancellation, must be passed on; the process is
        // aborted if a handler swallows it.
        throw;
    } catch (...) {
        // Names thrown objects that none of the handlers above match: throw 42 gives "int" as both
        // type name and text. The type can be null for an exception foreign to C++, which is why
        // there is a fallback.
        const std::type_info* ti = abi::__cxa_current_exception_type();
        typeName_ = ti != nullptr ? tavxcp_detail::ShortTypeName(ti->name()) : std::string("unknown");
        hostText_ = typeName_;
    }
}

std::string AnyXcp::text() const {
    if (tav_) return OptText(tav_->ToString());
    if (host_ && bWhat_) {
        try {
            std::rethrow_exception(host_);
        } catch (const std::exception& x) {  // the only kind bWhat_ marks
            return x.what();
        }
    }
    if (host_) return hostText_;
    return kNone;
}

// Framework exceptions are compared by content, host exceptions by identity: two separately thrown
// runtime_errors with the same text differ, while copies of one exception_ptr are equal. Two empty
// objects are equal, and a framework exception never equals a host one.
bool AnyXcp::operator==(const AnyXcp& rhs_) const {
    if (tav_ || rhs_.tav_) {
        if (!tav_ || !rhs_.tav_) return false;
        return *tav_ == *rhs_.tav_;
    }
    return host_ == rhs_.host_;
}

// ---------------------------------------------------------------------------
// Root classes

TavXcpRootBase::TavXcpRootBase(std::optional<std::string> xcpMsg_) : hostArg_(std::move(xcpMsg_)) {}

TavXcpRootBase::TavXcpRootBase(const TavXcpRootBase& other_) : std::exception(other_), hostArg_(other_.hostArg_) {}

// The cached text belongs to the old content and is dropped, so pointers obtained from what()
// before an assignment are no longer valid. The constructors below that assign to their own base
// part pass through here too.
TavXcpRootBase& TavXcpRootBase::operator=(const TavXcpRootBase& other_) {
    if (this != &other_) {
        hostArg_ = other_.hostArg_;
        HostLock lk(whatMtx_);
        what_.reset();
    }
    return *this;
}

TavXcpRootBase::~TavXcpRootBase() = default;

std::string TavXcpRootBase::_WhatText() const { return OptText(hostArg_); }

// Builds the text once through the virtual _WhatText and caches it, so the returned pointer lasts
// beyond the call. Two threads may both build a text, but only the first is stored, as replacing
// it would invalidate a pointer already given out. If _WhatText throws, an empty text is cached.
const char* TavXcpRootBase::what() const noexcept {
    {
        HostLock lk(whatMtx_);
        if (what_) return what_->c_str();
    }
    std::string txt;  // made outside the lock: _WhatText may call out
    try {
        txt = _WhatText();
    } catch (...) {  // noexcept: no exception of any kind may leave
    }
    HostLock lk(whatMtx_);
    if (!what_) what_ = std::move(txt);  // the first text stays
    return what_->c_str();
}

TavXcpRootImpl::TavXcpRootImpl(std::optional<ETavXcpType> eXcpType_, std::optional<std::string> xcpMsg_,
                               std::optional<std::string> tb_, std::optional<std::string> cst_)
    : TavXcpRootBase(xcpMsg_),
      _tb(std::move(tb_)),
      _cst(std::move(cst_)),
      _xcpMsg(std::move(xcpMsg_)),
      _eXcpType((eXcpType_ && IsETavXcpTypeMember(*eXcpType_)) ? *eXcpType_ : ETavXcpType::eBaseException) {}

// A stored text wins; otherwise the captured stack is turned into text on request, and again on
// each later call.
std::optional<std::string> TavXcpRootImpl::_callstack() const {
    if (_cst || !_csf) return _cst;
    return TextOf(*_csf);
}

bool TavXcpRootImpl::_isXTaskException() const {
    return _eXcpType && (isXTaskException(*_eXcpType) || isXTaskDieException(*_eXcpType));
}

bool TavXcpRootImpl::_isXTaskDieException() const { return _eXcpType && isXTaskDieException(*_eXcpType); }

std::optional<std::string> TavXcpRootImpl::_exceptionTypeName() const {
    if (!_eXcpType) return std::nullopt;
    return std::string(compactName(*_eXcpType));
}

// ---------------------------------------------------------------------------
// Framework exception

TavException::TavException(std::optional<ETavXcpType> eXcpType_, std::optional<std::string> xcpMsg_,
                           std::optional<std::string> tb_, AnyXcp enclXcp)
    : TavXcpRootImpl() {
    // Checks of the arguments; typing rules out wrong kinds of message,
    // traceback and enclosed object.
    std::optional<std::string> err;
    // Only the first failed check is reported. An enclosed framework exception must be a log or
    // VSystemExit exception; host exceptions are not restricted.
    if (!eXcpType_ || !IsETavXcpTypeMember(*eXcpType_)) {
        err = FmtTxt(EFwTxtID::eLogMsg_TavException_TID_001, KindText(eXcpType_));
    } else if (const auto& t = enclXcp.tavXcp(); t && !(t->_isLogXcp() || t->_isVSystemExitXcp())) {
        err = FmtTxt(EFwTxtID::eLogMsg_TavException_TID_005, Name(*eXcpType_), enclXcp.text());
    }
    if (err) {
        // The reset comes before the raise because in release mode the constructor goes on to
        // return, and the object must then hold the root defaults.
        _ResetToRootDefaults();
        _RaiseSystemExit(*err);
        return;
    }

    std::optional<std::string> msg = std::move(xcpMsg_);
    // A message is taken from the enclosed exception only if none was given. Wrapping
    // runtime_error("disk full") without one yields "disk full", whereas an explicitly empty
    // message becomes "-" and not the enclosed text. This has to happen before enclXcp is moved
    // away.
    if (enclXcp && !msg) {
        if (const auto& t = enclXcp.tavXcp()) {
            msg = OptText(t->shortMessage());
        } else {
            msg = enclXcp.text();
        }
    }
    if (!msg || msg->empty()) msg = kDash;

    this->enclXcp_ = std::move(enclXcp);
    _tb = std::move(tb_);
    _cst.reset();
    _xcpMsg = msg;
    _eXcpType = *eXcpType_;
    _SetHostArg(std::move(msg));
}

TavException::~TavException() = default;

void TavException::_ResetToRootDefaults() {
    _tb.reset();
    _cst.reset();
    _xcpMsg.reset();
    _eXcpType = ETavXcpType::eBaseException;
    _SetHostArg(std::nullopt);
}

// A class with its own notion of equality answers through _IsEqual; without an answer only the
// same object counts as equal.
bool TavException::IsEqual(const TavException* rhs_) const {
    if (auto r = _IsEqual(rhs_)) return *r;
    return rhs_ == this;
}

bool TavException::isTavBaseXcp() const { return _eXcpType && isBaseException(*_eXcpType); }

std::optional<std::int64_t> TavException::errorCode() const {
    if (!uniqueID()) return std::nullopt;
    if (_isLogXcp() || _isDieXcp()) {
        // The enclosed log exception answers with its fatal entry's code.
        auto lx = _enclosedLogXcp();
        return lx ? lx->errorCode() : std::nullopt;
    }
    return std::nullopt;
}

// Callers must not rely on this ending their work: in release mode it simply returns, so each one
// needs its own way out after the call. Otherwise the throw also leaves a running constructor, and
// no object comes into being.
void TavException::_RaiseSystemExit(const std::string& msg_) {
    if (ReleaseModeFlag().load()) return;
    throw SystemExit(msg_);
}

// The mode is one flag for the whole process, so a change affects exceptions in every thread.
void TavException::_DepInjection(EDepInjCmd /*dinjCmd_*/, bool bRelMode_) { ReleaseModeFlag().store(bRelMode_); }

bool TavException::_IsReleaseMode() { return ReleaseModeFlag().load(); }

bool TavException::_isLogXcp() const { return _eXcpType && isLogXcp(*_eXcpType); }
bool TavException::_isDieXcp() const { return _eXcpType && isDieXcp(*_eXcpType); }
bool TavException::_isInternalErrorXcp() const { return _eXcpType && isInternalErrorXcp(*_eXcpType); }
bool TavException::_isVSystemExitXcp() const { return _eXcpType && isVSystemExitXcp(*_eXcpType); }

// Asks the enclosed log exception, whose LogXcp override returns its own entry and so ends the
// search.
std::shared_ptr<FatalLog> TavException::_enclosedFatalEntry() const {
    auto lx = _enclosedLogXcp();
    return lx ? lx->_enclosedFatalEntry() : nullptr;
}

// An enclosed framework exception without a unique ID counts as cleaned up and is reported as
// none, though enclXcp_ still holds it.
AnyXcp TavException::_enclosedXcp() const {
    if (const auto& t = enclXcp_.tavXcp(); t && !t->uniqueID()) return {};
    return enclXcp_;
}

// Can also return a VSystemExit exception, since the constructor accepts that as enclosed; callers
// that need a log exception have to check.
std::shared_ptr<TavException> TavException::_enclosedLogXcp() const { return _enclosedXcp().tavXcp(); }

// Works once per exception. The test looks at the raw member, so even an enclosed exception that
// has lost its unique ID blocks a new one. Unlike the constructor, this accepts log exceptions
// only.
void TavException::_SetEnclosedLogXcp(std::shared_ptr<TavException> enclXcp) {
    if (this->enclXcp_) {
        _RaiseSystemExit(FmtTxt(EFwTxtID::eLogMsg_TavException_TID_006, OptText(ToString())));
        return;
    }
    if (!enclXcp || !enclXcp->_isLogXcp()) {
        _RaiseSystemExit(FmtTxt(EFwTxtID::eLogMsg_TavException_TID_007,
                                _eXcpType ? std::string(compactName(*_eXcpType)) : std::string(kNone),
                                enclXcp ? OptText(enclXcp->ToString()) : std::string(kNone)));
        return;
    }
    this->enclXcp_ = AnyXcp(std::move(enclXcp));
}

void TavException::_CleanUp() {
    // A missing kind marks an exception that was cleaned up already, so repeated calls do nothing.
    if (!_eXcpType) return;
    // An enclosed framework exception that has lost its unique ID is no longer ours.
    if (auto t = _enclosedXcp().tavXcp()) t->CleanUp();
    _tb.reset();
    _xcpMsg.reset();
    _eXcpType.reset();
    enclXcp_ = {};
}

std::string TavException::_WhatText() const { return OptText(ToString()); }

// ---------------------------------------------------------------------------
// Wrapped base exception

ETavXcpType TavBaseException::KindOf(const std::exception_ptr& xcp_) {
    if (!xcp_) return ETavXcpType::eBaseException;
    // The order of handlers decides the kind. TavException comes first because it derives from
    // std::exception. What no handler names, such as a plain runtime_error, ends as
    // eBaseException.
    try {
        std::rethrow_exception(xcp_);
    } catch (const TavException& x) {
        return x._isVSystemExitXcp() ? ETavXcpType::eBaseExceptionVSystemExit : ETavXcpType::eBaseException;
    } catch (const SystemExit&) {
        return ETavXcpType::eBaseExceptionSystemExit;
    } catch (const KeyboardInterrupt&) {
        return ETavXcpType::eBaseExceptionKeyboardInterrupt;
    } catch (const std::system_error& x) {
        // Errors of system operations (also filesystem_error, ios_base::failure).
        const std::error_condition c = x.code().default_error_condition();
        // Comparing the portable condition instead of the raw code treats the errors of different
        // categories alike. On POSIX, EACCES and EPERM both become a permission error, ENOENT
        // becomes file not found, and something like EIO stays a general OSError.
        if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted) {
            return ETavXcpType::eBaseExceptionPermissionError;
        }
        if (c == std::errc::no_such_file_or_directory) return ETavXcpType::eBaseExceptionFileNotFoundError;
        return ETavXcpType::eBaseExceptionOSError;
    } catch (const nlohmann::json::type_error&) {
        return ETavXcpType::eBaseExceptionTypeError;
    } catch (const std::invalid_argument&) {
        // Type errors are reported as invalid_argument in this run time.
        return ETavXcpType::eBaseExceptionTypeError;
    } catch (const std::bad_cast&) {
        // Also covers std::bad_any_cast, which derives from bad_cast.
        return ETavXcpType::eBaseExceptionTypeError;
    } catch (const std::bad_typeid&) {
        return ETavXcpType::eBaseExceptionTypeError;
    } catch (const std::bad_variant_access&) {
        return ETavXcpType::eBaseExceptionTypeError;
    } catch (const std::bad_function_call&) {
        return ETavXcpType::eBaseExceptionTypeError;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return ETavXcpType::eBaseException;
    }
}

TavBaseException::TavBaseException(AnyXcp baseXcp_, std::optional<std::string> tb_, std::optional<std::int64_t> taskID)
    : TavException(ETavXcpType::eBaseException) {
    // The base part stays uninitialised on a refusal.
    _ResetToRootDefaults();
    // A log exception or another TavBaseException cannot be wrapped; SettleEntry in logxcp.cpp
    // therefore reuses an existing wrapper rather than making a second one.
    if (const auto& t = baseXcp_.tavXcp(); t && !t->_isVSystemExitXcp()) {
        _RaiseSystemExit(FmtTxt(EFwTxtID::eLogMsg_TavException_TID_008, baseXcp_.text()));
        return;
    }
    if (!baseXcp_) {
        _RaiseSystemExit(FmtTxt(EFwTxtID::eLogMsg_TavException_TID_009, baseXcp_.text()));
        return;
    }
    this->taskID_ = taskID;
    // Drawn only after both checks, so a refused object has no unique ID, and _CleanUp and _Clone
    // can tell it by that.
    uniqueID_ = LogUniqueID::_GetNextUniqueID();
    // The kind must be settled before the next line moves baseXcp_ away. After the checks above, a
    // framework exception here can only be a VSystemExit one.
    const ETavXcpType kind = baseXcp_.tavXcp() ? ETavXcpType::eBaseExceptionVSystemExit : KindOf(baseXcp_.hostXcp());
    static_cast<TavException&>(*this) = TavException(kind, std::nullopt, std::move(tb_), std::move(baseXcp_));
}

void TavBaseException::_SetTaskID(std::optional<std::int64_t> taskID) {
    if (!this->taskID_) this->taskID_ = taskID;
}

// Unique ID and task ID are left out, so two wrappers made separately around the same exception,
// with the same traceback, are equal.
std::optional<bool> TavBaseException::_IsEqual(const TavException* rhs_) const {
    if (rhs_ == nullptr) return false;
    if (rhs_ == this) return true;
    // All four parts are compared; a cleaned-up side has none in each of them.
    bool b = true;
    b = (xcpType() == rhs_->xcpType()) && b;
    b = (message() == rhs_->message()) && b;
    b = (traceback() == rhs_->traceback()) && b;
    b = (_enclosedXcp() == rhs_->_enclosedXcp()) && b;
    return b;
}

TavBaseException::TavBaseException(const TavBaseException& src_, CloneTag_)
    : TavException(ETavXcpType::eBaseException) {
    _ResetToRootDefaults();
    const auto kind = src_.xcpType();
    AnyXcp encl = src_._enclosedXcp();
    if (!kind || !encl) return;  // left uninitialised: the clone is refused
    // The enclosed exception is shared with the source, not copied, and the message is derived
    // from it anew. The clone also takes over the source's unique ID instead of drawing its own.
    static_cast<TavException&>(*this) = TavException(*kind, std::nullopt, src_.traceback(), std::move(encl));
    taskID_ = src_.dtaskUID();
    uniqueID_ = src_.uniqueID();
}

std::shared_ptr<TavException> TavBaseException::_Clone() const {
    if (!xcpType()) return nullptr;
    auto res = std::make_shared<TavBaseException>(*this, CloneTag_{});
    if (!res->xcpType() || !res->uniqueID_) {
        res->CleanUp();
        return nullptr;
    }
    return res;
}

std::optional<std::string> TavBaseException::_ToString() const {
    std::string res = FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, OptNum(uniqueID()));
    if (dtaskUID()) res += FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, *dtaskUID());
    const AnyXcp encl = _enclosedXcp();
    // Prefers the class name of the wrapped exception, for example "runtime_error", over the
    // coarser kind name, which for the same object would be "BaseException".
    const std::string kindName =
        encl ? encl.typeName() : (xcpType() ? std::string(compactName(*xcpType())) : std::string(kNone));
    res += FmtTxt(EFwTxtID::eTavException_TavBaseException_ToString_01, kindName, OptText(message()),
                  traceback() ? *traceback() : std::string(kDash));
    return res;
}

std::shared_ptr<IFatalLogCause> TavBaseException::_CloneCause() {
    return std::dynamic_pointer_cast<TavBaseException>(Clone());
}

bool TavBaseException::_IsEqualCause(const IFatalLogCause* rhs_) const {
    // A cause of another class, or null, becomes a null pointer in the cast and compares as
    // unequal.
    return IsEqual(dynamic_cast<const TavBaseException*>(rhs_));
}

std::string TavBaseException::_CauseText() const { return OptText(ToString()); }

void TavBaseException::_CleanUp() {
    // Without a unique ID the object was refused or cleaned up before, and there is nothing to
    // release.
    if (!uniqueID_) return;
    taskID_.reset();
    uniqueID_.reset();
    TavException::_CleanUp();
}

// ---------------------------------------------------------------------------
// Task exceptions

XTaskXcpImpl::XTaskXcpImpl(const Args& args_) : TavXcpRootImpl(ETavXcpType::eXTaskException) {
    std::optional<std::string> xm, tb, cst;
    std::shared_ptr<const CallStackText> csf;
    std::optional<std::int64_t> ec, uid;
    bool bDie = false;
    // A clone ignores the other arguments. Its call stack is fetched as finished text, so _csf
    // stays empty, whereas a new exception keeps the captured stack and leaves the costly
    // conversion for later.
    if (args_.clone_ != nullptr) {
        xm = args_.clone_->_message();
        ec = args_.clone_->errorCode();
        tb = args_.clone_->_traceback();
        cst = args_.clone_->_callstack();
        uid = args_.clone_->uniqueID();
        bDie = args_.clone_->_isXTaskDieException();
    } else {
        xm = args_.xm_;
        ec = args_.ec_;
        tb = args_.tb_;
        cst = args_.cst_;
        csf = args_.csf_;
        uid = args_.uid_;
        bDie = args_.bDieXcp_;
    }
    ec_ = ec;
    uid_ = uid;
    static_cast<TavXcpRootImpl&>(*this) =
        TavXcpRootImpl(bDie ? ETavXcpType::eXTaskDieException : ETavXcpType::eXTaskException, std::move(xm),
                       std::move(tb), std::move(cst));
    // Has to follow the assignment above, which overwrites the whole base part, including this
    // member.
    _csf = std::move(csf);
}

std::string XTaskXcpImpl::ToString() const {
    std::string res = FmtTxt(EFwTxtID::eTavException_XTaskExceptionBase_ToString_01, OptNum(uid_));
    // Anonymous error codes are left out of the text; a code of 42 that is not anonymous shows as
    // "[42]".
    if (ec_ && !LogErrorCode::_IsAnonymousErrorCode(ec_)) res += fmt::format("[{}]", *ec_);
    res += " ";
    res += OptText(_message());
    if (const auto cs = _callstack()) {
        std::string c = *cs;
        while (!c.empty() && std::isspace(static_cast<unsigned char>(c.back()))) c.pop_back();
        res += FmtTxt(EFwTxtID::eLogItem_ToString_01, c);
    }
    return res;
}

XTaskXcpBase::XTaskXcpBase(std::shared_ptr<const XTaskXcpImpl> xcp) : TavXcpRootBase() {
    xcp = xcp ? std::move(xcp) : std::make_shared<const XTaskXcpImpl>(XTaskXcpImpl::Args{.xm_ = kNone});
    this->xcp_ = std::move(xcp);
}

XTaskXcpBase::XTaskXcpBase(const std::string& xcpText_)
    : TavXcpRootBase(), xcp_(std::make_shared<const XTaskXcpImpl>(XTaskXcpImpl::Args{.xm_ = xcpText_})) {}

std::optional<std::string> XTaskXcpBase::message() const {
    const auto& m = xcp_->_message();
    return m ? m : std::optional<std::string>(kNone);
}

// ---------------------------------------------------------------------------
// Predicates

bool HMETA(const std::exception& xcp_) {
    // Both bases are required. The casts go sideways from std::exception, so they work only on the
    // complete object's real class.
    return dynamic_cast<const tavrinrte::api::ITaskException*>(&xcp_) != nullptr &&
           dynamic_cast<const XTaskXcpFacadeBase*>(&xcp_) != nullptr;
}

bool IsLogXcp(const TavXcpRootBase& xx_) {
    const auto* t = dynamic_cast<const TavException*>(&xx_);
    return t != nullptr && t->_isLogXcp();
}

bool IsLogXcp(const std::exception& xx_) {
    const auto* t = dynamic_cast<const TavException*>(&xx_);
    return t != nullptr && t->_isLogXcp();
}

bool IsLogXcp(const std::exception_ptr& xx_) {
    // AnyXcp does the rethrowing and also accepts a null pointer, for which the result is false.
    const AnyXcp a(xx_);
    return a.tavXcp() && a.tavXcp()->_isLogXcp();
}

bool IsXTXcp(const std::exception& xx_) { return HMETA(xx_) || dynamic_cast<const XTaskXcpBase*>(&xx_) != nullptr; }

bool IsXTDieXcp(const std::exception& xx_) {
    // An object that passes HMETA counts as a die exception without being asked; an XTaskXcpBase
    // decides through _isDieXcp.
    if (HMETA(xx_)) return true;
    const auto* b = dynamic_cast<const XTaskXcpBase*>(&xx_);
    return b != nullptr && b->_isDieXcp();
}

namespace {

template <class Fn>
bool OnStdXcp(const std::exception_ptr& xx_, Fn fn_) {
    // Rethrowing a null exception_ptr is undefined behaviour, so null is answered here. fn_ runs
    // inside the handler, while the exception is alive; thrown objects outside std::exception give
    // false.
    if (!xx_) return false;
    try {
        std::rethrow_exception(xx_);
    } catch (const std::exception& x) {
        return fn_(x);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool IsXTXcp(const std::exception_ptr& xx_) {
    return OnStdXcp(xx_, [](const std::exception& x) { return IsXTXcp(x); });
}

bool IsXTDieXcp(const std::exception_ptr& xx_) {
    return OnStdXcp(xx_, [](const std::exception& x) { return IsXTDieXcp(x); });
}

}  // namespace trte
