#pragma once

// Thread profile: the keyed attribute set a framework thread is created from
// (an application-task connection, a thread target or an enclosed host
// thread, with task name, rights and start arguments), its construction and
// validation, freezing and queries. Built, validated and frozen on the
// creating thread; queries may come from any thread and answer as for a
// profile that is not valid once it is cleaned up.

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trte/rfw/fwssys/fwcore/ipc/tsk/tasktools.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes.hpp"
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

class FwInvocable;
class IUTaskConn;

// Value types under the keys: connection std::shared_ptr<IUTaskConn>, thread
// target std::shared_ptr<FwInvocable>, enclosed thread PyThreadPtr, task name
// std::string, rights ETaskRightFlag, auto-start flag bool, start arguments
// Value (array / object), task ID std::int64_t. A value of another type is
// refused like a value of the wrong kind; a null pointer counts as none.
//
//   auto prf = FwThreadProfile::CreateProfile({.utaskConn_ = conn, .tpAttrs_ = &attrs});
//   if (prf->isValid() && prf->isDrivingXTaskTaskProfile()) ...
class FwThreadProfile : public AbsFwProfile {
public:
    struct Params {
        std::shared_ptr<IUTaskConn> utaskConn_ = {};
        std::optional<std::string> taskName_ = {};
        PyThreadPtr enclHThrd_ = {};
        std::optional<bool> bASEnclHThrd_ = {};
        std::shared_ptr<FwInvocable> thrdTgtCIF_ = {};
        std::optional<Value> args_ = {};
        std::optional<Value> kwargs_ = {};
        // Read only; entries whose value is none are skipped.
        const AttrTable* tpAttrs_ = nullptr;
    };

    // Always a profile; a refused construction is reported by code and
    // leaves a profile that is not valid.
    [[nodiscard]] static std::shared_ptr<FwThreadProfile> CreateProfile(const Params& params_);

    FwThreadProfile(CtorKey key_, const Params& params_);

    // Keys of the class; the shared ones (start arguments, name, rights,
    // enclosed thread and its auto-start) are the base's.
    static const std::string& _ATTR_KEY_XTASK_CONN();
    static const std::string& _ATTR_KEY_THREAD_TARGET();

    // Queries; any thread. A profile that is not valid answers null. The task
    // queries (name, ID, rights, enclosed thread, start arguments) are the base's.
    std::shared_ptr<FwInvocable> threadTarget() const;
    std::shared_ptr<IUTaskConn> utConn() const;

    // Creating thread only. False when refused (reported by code).
    bool Freeze() override { return Freeze(0, std::nullopt); }
    [[nodiscard]] bool Freeze(std::int64_t thrdID_, const std::optional<std::string>& thrdName_);

    // The binding setters; creating thread only, during validation. The
    // profile's isValid afterwards. A null connection, target or thread is
    // refused.
    bool SetXTaskConn(const std::shared_ptr<IUTaskConn>& utaskConn_,
                      const std::optional<std::string>& taskName_ = std::nullopt,
                      std::optional<ETaskRightFlag> trMask_ = std::nullopt);
    bool SetThreadTarget(const std::shared_ptr<FwInvocable>& thrdTgtCIF_,
                         const std::optional<std::string>& taskName_ = std::nullopt,
                         std::optional<ETaskRightFlag> trMask_ = std::nullopt);
    bool SetEnclosedPyThread(const PyThreadPtr& enclHThrd_, const std::shared_ptr<IUTaskConn>& utaskConn_ = nullptr,
                             const std::optional<std::string>& taskName_ = std::nullopt,
                             std::optional<ETaskRightFlag> trMask_ = std::nullopt,
                             std::optional<bool> bASEnclHThrd_ = std::nullopt);
    // Creating thread only. A copy is stored, once; the profile's isValid afterwards.
    bool SetArgs(const Value& args_);
    bool SetKwargs(const Value& kwargs_);

    // True when a connection is stored.
    bool _isDrivingXTaskTaskProfile() const override { return utConn() != nullptr; }

    void _Validate(const AttrTable* dictAttrs_) override;

protected:
    std::optional<std::string> _ToString() const override;
    void _CleanUp() override;

private:
    struct CtorState {
        std::optional<AttrTable> dict;
        bool bInvalid = false;
    };
    FwThreadProfile(CtorKey key_, CtorState&& st_);
    static CtorState Collect_(const Params& params_);
    static const HandlerList& HandlerTable_();
    static bool RegisterHandlers_();

    // Checks a connection (and an enclosed thread) for a connection-driven
    // profile; the refusal is reported by code. Calls the connection, its
    // agent and configuration; takes no lock.
    static bool ValidateUTaskConn_(const std::any& enclHThrd_, const std::any& utConn_);

    // True to go on; false when the profile was not in status eNone.
    bool StatusGate_(EFwErrorCode frozen_, EFwErrorCode valid_, EFwErrorCode invalid_);
    bool SetXTaskConn_(const std::any& utaskConn_, const std::any& taskName_, const std::any& trMask_);
    bool SetThreadTarget_(const std::any& thrdTgtCIF_, const std::any& taskName_, const std::any& trMask_);
    bool SetEnclosedPyThread_(const std::any& enclHThrd_, const std::any& utaskConn_, const std::any& taskName_,
                              const std::any& trMask_, const std::any& bASEnclHThrd_);

    // Set by the constructor; read and cleared by the first validation, which
    // Create runs before the profile is shared.
    bool bCtorRun_ = true;
    bool bCtorInvalid_ = false;
    std::optional<AttrTable> ctorDict_;
};

}  // namespace trte
