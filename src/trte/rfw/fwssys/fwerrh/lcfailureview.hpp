#pragma once

// View of one life-cycle component failure: the failed component, a private
// clone of the causing error entry, the reporter kind and the reporting host
// thread. A handed-out view belongs to its receiver, which cleans it up; it
// has no lock of its own (the failure record deriving from it is used under
// the life-cycle status lock).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/lc/lcdefs.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logdefs.hpp"

namespace trte {

class ErrLog;
class IErrLogTask;

// Construction arguments of a failure view; all of them are expected.
struct LcFailureViewArgs {
    ELcCompID cid_ = ELcCompID::eMiscComp;                // the failed component
    std::shared_ptr<ErrLog> ferr_ = nullptr;              // causing entry; only its clone is kept
    bool bFFE_ = false;                                   // the entry belongs to another task than the reporter
    std::optional<bool> bRTT_ = std::nullopt;             // none: host thread, true: core task, false: fw thread
    std::optional<std::string> thrdName_ = std::nullopt;  // name of the reporting host thread
    std::optional<std::int64_t> thrdID_ = std::nullopt;   // UID of the reporting host thread
};

class LcFailureView {
public:
    // A null entry, or one that cannot be cloned, gives a view that is invalid
    // from the start; the other fields are stored as passed.
    explicit LcFailureView(const LcFailureViewArgs& args_);
    virtual ~LcFailureView();
    LcFailureView(const LcFailureView&) = delete;
    LcFailureView& operator=(const LcFailureView&) = delete;

    bool isValid() const { return !_isInvalid(); }
    // Exactly one of the three reporter kinds is true.
    bool isReportedByPyThread() const { return !bR_.has_value(); }
    bool isReportedByCoreTask() const { return bR_.value_or(false); }
    bool isReportedByFwThread() const { return bR_.has_value() && !*bR_; }

    // None on an invalid view; otherwise the clone's values (which may be none).
    std::optional<std::int64_t> dtaskUID() const;
    std::optional<std::string> dtaskName() const;
    std::optional<std::string> errorMessage() const;
    // None as well for the anonymous error code.
    std::optional<std::int64_t> errorCode() const;
    std::optional<EErrorImpact> errorImpact() const;

    // The stored fields, valid view or not.
    std::optional<ELcCompID> lcCompID() const { return cid_; }
    std::optional<std::int64_t> hostThreadID() const { return id_; }
    std::optional<std::string> hostThreadName() const { return n_; }

    // None on an invalid view; built anew on every call.
    std::optional<std::string> asCompactString() const { return ToString_(false); }
    std::optional<std::string> asVerboseString() const { return ToString_(true); }
    std::optional<std::string> ToString() const { return ToString_(true); }

    // Releases the clone and unsets every field; does nothing on an invalid view.
    void CleanUp();

protected:
    bool _isInvalid() const { return c_ == nullptr; }
    bool _isFFE() const { return bF_.value_or(false); }
    // The view's own clone itself (not a copy); null when invalid.
    const std::shared_ptr<ErrLog>& _feClone() const { return c_; }
    // Switches the reporter kind and, given a task, adapts the clone's task
    // name and UID to it. Nothing happens on an invalid view. atsk_ is
    // borrowed for the call.
    void _UpdateTaskInfo(std::optional<bool> bRTT_, const IErrLogTask* atsk_);

private:
    std::optional<std::string> ToString_(bool bVerbose_) const;

    std::optional<ELcCompID> cid_;
    std::shared_ptr<ErrLog> c_;  // owned clone; null: invalid
    std::optional<bool> bF_;
    std::optional<bool> bR_;
    std::optional<std::int64_t> id_;
    std::optional<std::string> n_;
};

}  // namespace trte
