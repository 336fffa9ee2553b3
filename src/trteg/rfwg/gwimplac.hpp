#pragma once

// Error views handed to the application: the task error (XTaskError), the
// task exception (XTskXcp) and the exceptions a child process ended with
// (PTException, PTWrappedException). Each holds one immutable value, takes no
// lock and reports nothing; any thread may read it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "tavrinrte/api/iptexception.hpp"
#include "tavrinrte/api/itaskerror.hpp"
#include "tavrinrte/api/itaskexception.hpp"
#include "trte/rfw/fwssys/fwerrh/logs/tavexception.hpp"
#include "trte/rfw/fwssys/fwmt/api/xtaskerrorimpl.hpp"

namespace trte {

class PxsException;

class XTaskError : public tavrinrte::api::ITaskError {
public:
    explicit XTaskError(XTaskErrorImpl te_) : v_(std::move(te_)) {}

    bool isFatalError() const override { return v_._isFatalError(); }
    std::optional<std::int64_t> uniqueID() const override { return v_._uniqueID(); }
    std::optional<std::string> message() const override { return v_._message(); }
    std::optional<std::int64_t> errorCode() const override { return v_._errorCode(); }
    std::string ToString() const override { return v_.ToString(); }

private:
    XTaskErrorImpl v_;
};

// The task exception as the application raises and catches it; recognised by
// the run time through XTaskXcpFacadeBase.
class XTskXcp : public tavrinrte::api::ITaskException, public XTaskXcpFacadeBase {
public:
    // Null: a value whose message is "None".
    explicit XTskXcp(std::shared_ptr<const XTaskXcpImpl> xcp_) : b_(std::move(xcp_)) {}
    // Any other object: a value carrying its text form.
    explicit XTskXcp(const std::string& xcpText_) : b_(xcpText_) {}

    bool isDieException() const override { return b_._isDieXcp(); }
    std::optional<std::int64_t> uniqueID() const override { return b_.uniqueID(); }
    // "None" when the value holds no message.
    std::optional<std::string> message() const override { return b_.message(); }
    std::optional<std::int64_t> errorCode() const override { return b_.errorCode(); }
    std::optional<std::string> callstack() const override { return b_.callstack(); }
    std::optional<std::string> traceback() const override { return b_.traceback(); }
    std::string ToString() const override { return b_.ToString(); }
    const char* what() const noexcept override { return b_.what(); }
    // Releases nothing: the view keeps answering.
    void CleanUp() {}

    const XTaskXcpBase& _xtaskXcp() const override { return b_; }

private:
    XTaskXcpBase b_;
};

class PTException : public virtual tavrinrte::api::IPTException {
public:
    // Null: a record without message, code or cause.
    explicit PTException(std::shared_ptr<const PxsException> xcp_);

    // True exactly for a PTWrappedException.
    bool isWrappedException() const override;
    std::optional<std::string> message() const override;
    std::optional<std::int64_t> code() const override;
    std::optional<tavrinrte::api::PTReason> reason() const override;
    std::string ToString() const override;
    const char* what() const noexcept override;

protected:
    const std::shared_ptr<const PxsException>& _xcp() const { return rec_; }

private:
    std::shared_ptr<const PxsException> rec_;  // never null
};

class PTWrappedException : public PTException, public tavrinrte::api::IPTWrappedException {
public:
    explicit PTWrappedException(std::shared_ptr<const PxsException> xcp_) : PTException(std::move(xcp_)) {}

    std::optional<std::string> reasonType() const override;
    // Compares the class name of ti_ with the recorded one: no test of base classes.
    bool IsReasonTypeOf(const std::type_info& ti_) const override;
};

}  // namespace trte
