#pragma once

// The abstract log manager: the access point to the log manager singleton and
// the operations through which the logging interface reaches it.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/borrowslot.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"
#include "trte/rfw/fwssys/fwerrh/fwerrcodes.hpp"

namespace tavrinrte::api {
class ITaskError;
}  // namespace tavrinrte::api

namespace trte {

class ErrLog;
class FatalLog;
class TavException;

// The error code of a request: none, a framework code, or an integer code
// (as the application passes it).
using LogErrCode = std::variant<std::monostate, EFwErrorCode, std::int64_t>;

// The values of one log request besides its type. Exception pointers are
// only borrowed for the call: what the log manager keeps, it copies.
struct AddLogArgs {
    std::optional<std::string> msg_{};
    // For an exception print (ePrintXcpOnly): the exception to print.
    const std::exception* msgXcp_ = nullptr;
    LogErrCode errCode_{};
    const std::exception* sysOpXcp_ = nullptr;
    std::optional<std::string> xcpTraceback_{};
    const TavException* unhTavBaseXcp_ = nullptr;
    // Left out: eDontCare; none (given as none) is read as eDontCare as well.
    std::optional<ELogapiOperationOption> logapiOpOption_ = ELogapiOperationOption::eDontCare;
    // With eSetErrorOnly: the run time's own setting of a refusal whose line
    // it holds back. It sets the task's current error where it can and
    // prints nothing wherever the request ends; a task's own set-only request
    // (without it) prints where its error cannot be set.
    bool bSilent_ = false;
};

// What a log request hands back.
struct AddLogAnswer {
    // For a fatal type: the exception its caller is to raise, or null.
    std::exception_ptr xcp;
    // For a create-only request: the new fatal log, or null.
    std::shared_ptr<FatalLog> fatalLog;
};

class AbsLogMngr {
public:
    AbsLogMngr() = default;
    AbsLogMngr(const AbsLogMngr&) = delete;
    AbsLogMngr& operator=(const AbsLogMngr&) = delete;
    virtual ~AbsLogMngr() = default;

    // The log manager while it exists, else null.
    [[nodiscard]] static std::shared_ptr<AbsLogMngr> GetInstance();

    // The log manager while it exists (else null), borrowed for one scope of
    // the calling thread without a lock or a count, as every log request
    // reads it (see BorrowSlot).
    using Borrowed = BorrowSlot<AbsLogMngr>::Borrow;
    [[nodiscard]] static Borrowed Borrow();

    virtual AddLogAnswer _AddLog(ELogType logType_, const AddLogArgs& args_ = {});
    // The same; what the request keeps of args_ may be moved out of it.
    virtual AddLogAnswer _AddLog(ELogType logType_, AddLogArgs&& args_) { return _AddLog(logType_, args_); }
    virtual std::shared_ptr<tavrinrte::api::ITaskError> _GetCurrentXTaskError();
    virtual std::shared_ptr<ErrLog> _GetCurrentXTaskErrorEntry(std::int64_t xuErrUniqueID_);
    virtual bool _ClearCurrentXTaskError();
    virtual bool _isReleaseModeEnabled() const;
    virtual void _PrintSummary(bool bLcCall_ = false);

protected:
    // Written by the concrete log manager only: once its construction has
    // succeeded, and back to null by its clean-up when it is the singleton.
    static void _SetSingleton(std::shared_ptr<AbsLogMngr> lm_);
    static void _ResetSingleton(const AbsLogMngr* lm_);
};

}  // namespace trte
