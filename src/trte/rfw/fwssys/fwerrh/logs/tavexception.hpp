#pragma once

// The run time's tree of exceptions: kinds, root classes, the framework
// exception, the wrapper of a caught foreign exception and the task exception
// handed to the application.

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/errlog.hpp"

namespace tavrinrte::api {
class ITaskException;
}  // namespace tavrinrte::api

namespace trte {

class FatalLog;
class TavException;

// ---------------------------------------------------------------------------
// Host requests. They are not ordinary errors: they do not derive from
// std::exception, so `catch (const std::exception&)` lets them pass.
// ---------------------------------------------------------------------------

// Request to end the program, carrying the reason.
class SystemExit {
public:
    explicit SystemExit(std::string msg = {}) : msg_(std::move(msg)) {}
    const std::string& message() const { return msg_; }

private:
    std::string msg_;
};

// Interrupt of the program by the user (Ctrl-C).
class KeyboardInterrupt {
public:
    explicit KeyboardInterrupt(std::string msg = {}) : msg_(std::move(msg)) {}
    const std::string& message() const { return msg_; }

private:
    std::string msg_;
};

// ---------------------------------------------------------------------------
// Exception kinds
// ---------------------------------------------------------------------------

#define TRTE_TAVXCPTYPE_LIST(X)             \
    X(eVSystemExitException, 10)            \
    X(eDieException, 11)                    \
    X(eLogXcp, 12)                          \
    X(eInternalErrorException, 13)          \
    X(eXTaskException, 40)                  \
    X(eXTaskDieException, 41)               \
    X(eBaseException, 100)                  \
    X(eBaseExceptionAssertionErrorr, 101)   \
    X(eBaseExceptionAttributeError, 102)    \
    X(eBaseExceptionNameError, 103)         \
    X(eBaseExceptionOSError, 104)           \
    X(eBaseExceptionPermissionError, 105)   \
    X(eBaseExceptionSyntaxError, 106)       \
    X(eBaseExceptionSystemError, 107)       \
    X(eBaseExceptionSystemExit, 108)        \
    X(eBaseExceptionTypeError, 109)         \
    X(eBaseExceptionFileNotFoundError, 110) \
    X(eBaseExceptionKeyboardInterrupt, 111) \
    X(eBaseExceptionVSystemExit, 112)

// Kind of an exception. Plain enumeration: values are fixed, not contiguous.
enum class ETavXcpType : std::int32_t {
#define TRTE_X(name, value) name = value,
    TRTE_TAVXCPTYPE_LIST(TRTE_X)
#undef TRTE_X
};

template <>
struct FwEnumTraits<ETavXcpType> {
    static constexpr EFwEnumKind kKind = EFwEnumKind::eEnum;
    static constexpr std::array kMembers = {
#define TRTE_X(name, value) TRTE_FWENUM_MEMBER(ETavXcpType, name),
        TRTE_TAVXCPTYPE_LIST(TRTE_X)
#undef TRTE_X
    };
};
static_assert(fwenum::HasUniqueValues<ETavXcpType>());

inline constexpr std::size_t kETavXcpTypeCount = 19;

// Whether the value is one of the kinds (guards against casts of other integers).
bool IsETavXcpTypeMember(ETavXcpType e_);
std::optional<ETavXcpType> ETavXcpTypeFromValue(std::int64_t value_);
// Member name, e.g. "eBaseExceptionKeyboardInterrupt"; "" for a non-member.
std::string_view Name(ETavXcpType e_);
// "KeyboardInterrupt" for the wrapped kinds above eBaseException, else the
// name without its first letter ("LogXcp", "BaseException").
std::string_view compactName(ETavXcpType e_);

constexpr bool isXTaskException(ETavXcpType e_) { return e_ == ETavXcpType::eXTaskException; }
constexpr bool isXTaskDieException(ETavXcpType e_) { return e_ == ETavXcpType::eXTaskDieException; }
constexpr bool isLogXcp(ETavXcpType e_) { return e_ == ETavXcpType::eLogXcp; }
constexpr bool isDieXcp(ETavXcpType e_) { return e_ == ETavXcpType::eDieException; }
constexpr bool isInternalErrorXcp(ETavXcpType e_) { return e_ == ETavXcpType::eInternalErrorException; }
constexpr bool isVSystemExitXcp(ETavXcpType e_) { return e_ == ETavXcpType::eVSystemExitException; }
constexpr bool isBaseException(ETavXcpType e_) {
    return static_cast<std::int32_t>(e_) >= static_cast<std::int32_t>(ETavXcpType::eBaseException);
}
constexpr bool isBaseExceptionAtrributeError(ETavXcpType e_) { return e_ == ETavXcpType::eBaseExceptionAttributeError; }

// ---------------------------------------------------------------------------
// A caught exception of any kind
// ---------------------------------------------------------------------------

// One caught exception: a framework exception, or any other exception object
// held by its std::exception_ptr. A framework exception found inside an
// exception_ptr is recognised (the pointer then refers into the exception
// object, which it keeps alive).
class AnyXcp {
public:
    AnyXcp() = default;
    AnyXcp(std::nullptr_t) {}
    AnyXcp(std::shared_ptr<TavException> xcp_);
    AnyXcp(std::exception_ptr xcp_);

    bool isNone() const { return !tav_ && !host_; }
    explicit operator bool() const { return !isNone(); }

    // The framework exception, or null.
    const std::shared_ptr<TavException>& tavXcp() const { return tav_; }
    // The exception object as caught; null for a framework exception given by pointer.
    const std::exception_ptr& hostXcp() const { return host_; }
    // Class name without namespaces ("out_of_range", "LogXcpFatal"); "" for none.
    const std::string& typeName() const { return typeName_; }
    // Text form: ToString() of a framework exception, what() of a standard
    // exception, the message of a host request; "None" for none.
    std::string text() const;

    // Framework exceptions compare with their own equality, others by identity.
    bool operator==(const AnyXcp& rhs_) const;

private:
    std::shared_ptr<TavException> tav_;
    std::exception_ptr host_;
    std::string typeName_;
    std::string hostText_;  // the text of a host request or of an object of another type
    bool bWhat_ = false;    // host_ holds a standard exception: its text is its what()
};

// ---------------------------------------------------------------------------
// Root classes
// ---------------------------------------------------------------------------

// Root of the run time's exceptions. Every query answers none here.
class TavXcpRootBase : public std::exception {
public:
    explicit TavXcpRootBase(std::optional<std::string> xcpMsg_ = std::nullopt);
    TavXcpRootBase(const TavXcpRootBase& other_);
    TavXcpRootBase& operator=(const TavXcpRootBase& other_);
    ~TavXcpRootBase() override;

    virtual bool _isDieXcp() const { return false; }
    virtual std::optional<std::int64_t> uniqueID() const { return std::nullopt; }
    virtual std::optional<std::string> message() const { return std::nullopt; }
    virtual std::optional<std::int64_t> errorCode() const { return std::nullopt; }
    virtual std::optional<std::string> callstack() const { return std::nullopt; }
    virtual std::optional<std::string> traceback() const { return std::nullopt; }

    // The single argument given to the root.
    const std::optional<std::string>& hostArg() const { return hostArg_; }

    // Text form as of the first call (the object may change later, the
    // returned pointer stays valid for the object's life).
    const char* what() const noexcept override;

protected:
    // Text form used by what(); the root's argument by default.
    virtual std::string _WhatText() const;
    void _SetHostArg(std::optional<std::string> arg_) { hostArg_ = std::move(arg_); }

private:
    std::optional<std::string> hostArg_;
    mutable HostMutex whatMtx_;
    mutable std::optional<std::string> what_ TRTE_GUARDED_BY(whatMtx_);
};

// Root implementation: stores kind, message, traceback and call stack (a
// text, or the frames of a fatal log whose text is made on the first read).
class TavXcpRootImpl : public TavXcpRootBase {
public:
    explicit TavXcpRootImpl(std::optional<ETavXcpType> eXcpType_ = std::nullopt,
                            std::optional<std::string> xcpMsg_ = std::nullopt,
                            std::optional<std::string> tb_ = std::nullopt,
                            std::optional<std::string> cst_ = std::nullopt);

    bool _isXTaskException() const;
    bool _isXTaskDieException() const;
    const std::optional<std::string>& _message() const { return _xcpMsg; }
    // The stored text, else the text of the stored frames, else none.
    std::optional<std::string> _callstack() const;
    const std::optional<std::string>& _traceback() const { return _tb; }
    // Compact name of the kind; none once the kind is gone.
    std::optional<std::string> _exceptionTypeName() const;
    std::optional<ETavXcpType> _eExceptionType() const { return _eXcpType; }

protected:
    std::optional<std::string> _tb;
    std::optional<std::string> _cst;
    std::shared_ptr<const CallStackText> _csf;  // read where _cst is none
    std::optional<std::string> _xcpMsg;
    std::optional<ETavXcpType> _eXcpType;
};

// ---------------------------------------------------------------------------
// Framework exception
// ---------------------------------------------------------------------------

// Exception of the run time's own failures and base of its specialised
// exceptions. A failed argument check is reported through _RaiseSystemExit:
// with release mode on it is passed over and the object keeps the root's
// default state; with release mode off SystemExit carries the text.
class TavException : public TavXcpRootImpl {
public:
    explicit TavException(std::optional<ETavXcpType> eXcpType_ = std::nullopt,
                          std::optional<std::string> xcpMsg_ = std::nullopt,
                          std::optional<std::string> tb_ = std::nullopt, AnyXcp enclXcp_ = {});
    TavException(const TavException&) = default;
    TavException& operator=(const TavException&) = default;
    ~TavException() override;

    // Equality: the class's _IsEqual hook, identity where a class has none.
    bool operator==(const TavException& rhs_) const { return IsEqual(&rhs_); }
    bool IsEqual(const TavException* rhs_) const;

    bool isTavBaseXcp() const;
    bool isClone() const { return _isClone(); }
    std::optional<std::int64_t> uniqueID() const override { return _uniqueID(); }
    std::optional<std::int64_t> dtaskUID() const { return _taskID(); }
    std::optional<std::string> dtaskName() const { return _taskName(); }
    std::optional<std::string> xcpTypeName() const { return _exceptionTypeName(); }
    std::optional<ETavXcpType> xcpType() const { return _eExceptionType(); }
    std::optional<std::string> message() const override { return _message(); }
    virtual std::optional<std::string> shortMessage() const { return _xcpMsg; }
    std::optional<std::string> traceback() const override { return _traceback(); }
    std::optional<std::string> callstack() const override { return _callstackHook(); }
    std::optional<std::int64_t> errorCode() const override;

    [[nodiscard]] std::shared_ptr<TavException> Clone() const { return _Clone(); }
    std::optional<std::string> ToString() const { return _ToString(); }
    virtual void CleanUp() { _CleanUp(); }

    // Throws a copy of this object; every subclass overrides it to throw its own class.
    [[noreturn]] virtual void Raise() const { throw *this; }

    // Reporting step of the argument checks of the exception classes.
    static void _RaiseSystemExit(const std::string& msg_);
    // Stores the release mode for all framework exceptions, whatever the command.
    static void _DepInjection(EDepInjCmd dinjCmd_, bool bRelMode_);
    static bool _IsReleaseMode();

    bool _isLogXcp() const;
    bool _isDieXcp() const override;
    bool _isInternalErrorXcp() const;
    bool _isVSystemExitXcp() const;

    virtual bool _isClone() const { return false; }
    virtual std::optional<std::int64_t> _uniqueID() const { return std::nullopt; }
    virtual std::optional<std::int64_t> _taskID() const { return std::nullopt; }
    virtual std::optional<std::string> _taskName() const { return std::nullopt; }
    // Fatal log entry of the enclosed log exception.
    virtual std::shared_ptr<FatalLog> _enclosedFatalEntry() const;
    // The enclosed exception; an enclosed framework exception that has lost
    // its unique ID is forgotten (answered as none).
    AnyXcp _enclosedXcp() const;
    std::shared_ptr<TavException> _enclosedLogXcp() const;
    virtual std::shared_ptr<TavException> _nestedLogXcp() const { return nullptr; }

    // Attaches a log exception once; reported (and ignored) otherwise.
    void _SetEnclosedLogXcp(std::shared_ptr<TavException> enclXcp_);

protected:
    virtual std::optional<std::string> _callstackHook() const { return _callstack(); }
    virtual std::optional<std::string> _ToString() const { return message(); }
    virtual void _CleanUp();
    [[nodiscard]] virtual std::shared_ptr<TavException> _Clone() const { return nullptr; }
    // Equality hook; none means "not provided" (identity decides).
    virtual std::optional<bool> _IsEqual(const TavException* /*rhs_*/) const { return std::nullopt; }

    std::string _WhatText() const override;

    // Root's default state, used when a check fails.
    void _ResetToRootDefaults();

private:
    AnyXcp enclXcp_;
};

// ---------------------------------------------------------------------------
// Wrapped base exception
// ---------------------------------------------------------------------------

// A caught foreign exception (or a VSystemExit exception) as a framework
// exception: kind from its class, a unique ID, the task it was caught in.
class TavBaseException : public TavException, public IFatalLogCause {
    struct CloneTag_ {
        explicit CloneTag_() = default;
    };

public:
    explicit TavBaseException(AnyXcp baseXcp_, std::optional<std::string> tb_ = std::nullopt,
                              std::optional<std::int64_t> taskID_ = std::nullopt);
    // A copy of src_ with its kind, IDs and traceback, for _Clone: the
    // exception is not raised again to find its kind.
    TavBaseException(const TavBaseException& src_, CloneTag_);

    std::optional<std::int64_t> _uniqueID() const override { return uniqueID_; }
    std::optional<std::int64_t> _taskID() const override { return taskID_; }
    void _SetTaskID(std::optional<std::int64_t> taskID_);

    // Kind of a caught exception by its class (eBaseException for any other class).
    static ETavXcpType KindOf(const std::exception_ptr& xcp_);

    [[noreturn]] void Raise() const override { throw *this; }

    // As the causing exception of a fatal log.
    std::shared_ptr<IFatalLogCause> _CloneCause() override;
    void _CleanUpCause() override { CleanUp(); }
    bool _IsEqualCause(const IFatalLogCause* rhs_) const override;
    std::string _CauseText() const override;

protected:
    std::optional<bool> _IsEqual(const TavException* rhs_) const override;
    std::shared_ptr<TavException> _Clone() const override;
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    std::optional<std::int64_t> taskID_;
    std::optional<std::int64_t> uniqueID_;
};

// ---------------------------------------------------------------------------
// Task exceptions
// ---------------------------------------------------------------------------

// Value of a task exception: unique ID, message, error code, traceback, call
// stack and the die flag.
class XTaskXcpImpl : public TavXcpRootImpl {
public:
    struct Args {
        std::optional<std::int64_t> uid_ = std::nullopt;
        std::optional<std::string> xm_ = std::nullopt;
        std::optional<std::int64_t> ec_ = std::nullopt;
        std::optional<std::string> tb_ = std::nullopt;
        std::optional<std::string> cst_ = std::nullopt;
        // Frames of a fatal log, resolved on the first read where cst_ is none.
        std::shared_ptr<const CallStackText> csf_ = nullptr;
        bool bDieXcp_ = false;
        const TavException* clone_ = nullptr;
    };
    XTaskXcpImpl() : XTaskXcpImpl(Args{}) {}
    explicit XTaskXcpImpl(const Args& args_);

    bool _isDieXcp() const override { return _isXTaskDieException(); }
    std::optional<std::int64_t> _uniqueID() const { return uid_; }
    std::optional<std::int64_t> _errorCode() const { return ec_; }

    std::string ToString() const;

protected:
    std::string _WhatText() const override { return ToString(); }

private:
    std::optional<std::int64_t> ec_;
    std::optional<std::int64_t> uid_;
};

// Read-only view over one task exception value.
class XTaskXcpBase : public TavXcpRootBase {
public:
    explicit XTaskXcpBase(std::shared_ptr<const XTaskXcpImpl> xcp_);
    // Any other object becomes a value carrying its text form.
    explicit XTaskXcpBase(const std::string& xcpText_);

    bool _isDieXcp() const override { return xcp_->_isDieXcp(); }
    std::optional<std::int64_t> uniqueID() const override { return xcp_->_uniqueID(); }
    std::optional<std::string> message() const override;
    std::optional<std::int64_t> errorCode() const override { return xcp_->_errorCode(); }
    std::optional<std::string> callstack() const override { return xcp_->_callstack(); }
    std::optional<std::string> traceback() const override { return xcp_->_traceback(); }

    const std::shared_ptr<const XTaskXcpImpl>& _xcp() const { return xcp_; }
    std::string ToString() const { return xcp_->ToString(); }

protected:
    std::string _WhatText() const override { return ToString(); }

private:
    std::shared_ptr<const XTaskXcpImpl> xcp_;
};

// Base of the task exception objects the API hands to the application (an
// ITaskException holding one XTaskXcpBase). The predicates below recognise
// those objects by this type.
class XTaskXcpFacadeBase {
public:
    virtual ~XTaskXcpFacadeBase() = default;
    virtual const XTaskXcpBase& _xtaskXcp() const = 0;
};

// Is the object the API's task exception?
bool HMETA(const std::exception& xcp_);
// Is the object a log exception?
bool IsLogXcp(const TavXcpRootBase& xx_);
bool IsLogXcp(const std::exception& xx_);
bool IsLogXcp(const std::exception_ptr& xx_);
// Is the object a task exception, in either form?
bool IsXTXcp(const std::exception& xx_);
bool IsXTXcp(const std::exception_ptr& xx_);
// Is the object a task die exception? (The API's task exception always counts.)
bool IsXTDieXcp(const std::exception& xx_);
bool IsXTDieXcp(const std::exception_ptr& xx_);

namespace tavxcp_detail {
// Demangled name without namespaces of a type name from typeid().name().
std::string ShortTypeName(const char* mangled_);
}  // namespace tavxcp_detail

}  // namespace trte
