#pragma once

// Base of the main service: creates the other defined framework services
// (ascending service ID) when it is built, starts them on request
// (descending service ID, stopping what it started when one fails), tells
// whether that custom set-up is awaited, done or failed, and cleans the
// created services up (highest ID first) at its own clean-up. Built and
// started on the framework root's threads; the queries come from any thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/fws/absfwservice.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

namespace trte {

class SvcMainBase : public AbsFwService {
public:
    ~SvcMainBase() override;

    // Root task's thread. True when only the main service is defined, or
    // when every created service was started and runs; otherwise false after
    // VFE_00075 (a start refused or raised) or VFE_00076 (not running after
    // its start), with the services that run stopped again. A service
    // refused for lack of a thread names it in VFE_00075 and records the
    // start's set-up failure (FE_LCSF_081) with that reason.
    [[nodiscard]] bool _StartFWCs();
    // Any thread. Whether _StartFWCs failed as a service's thread could not
    // be created.
    bool _isThreadRefused() const;

    // Any thread.
    bool _isAwaitingCustomSetup() const;
    bool _isCustomSetupDone() const;
    bool _isCustomSetupFailed() const;
    // Any thread. How often the awaited custom set-up ended so far (start
    // finished or main service cleaned up).
    std::uint64_t _customSetupEnds() const;
    // Any thread. Returns once that count differs from seen_ (true), at the
    // latest after ms_ (false).
    bool _AwaitCustomSetupEnd(std::uint64_t seen_, std::int64_t ms_) const;
    // The service IDs of the created services, ascending.
    std::vector<EFwsID> _createdFws() const;

    // The service base's names and the four callbacks every main service provides.
    [[nodiscard]] static std::optional<std::vector<std::string>> _GetMCApiMNL();

protected:
    // Refuses (VFE_00067) unless services are defined, the main service among
    // them: the runnable set-up is then skipped.
    SvcMainBase();

    // Checks the four callbacks (VFE_00068), then creates the defined
    // services; on a failure cleans up what it created (highest ID first)
    // and reports VFE_00069.
    bool _SetUpFwsPart() override;
    // The service of a defined ID, made and registered in the service table;
    // the table's instance is taken afterwards. Replaced by tests.
    virtual void _CreateFws(EFwsID fwSID_);
    // Base clean-up first, then the created services, highest ID first
    // (their tasks have ended by then).
    void _CleanUp() override;

private:
    using Table_ = std::map<std::int16_t, std::shared_ptr<AbsFwService>>;
    static bool IsRefused_();
    static FwServiceArgs Args_();
    bool CreateAll_();
    bool AddFws_(std::optional<EFwsID> fwSID_, const std::shared_ptr<AbsFwService>& fwc_);
    void DropCreated_();
    std::vector<std::shared_ptr<AbsFwService>> Descending_() const;

    bool bRefused_ = false;  // creating thread only
    // Guarded by the runnable's data mutex (md_), published last.
    std::shared_ptr<Mutex> md_;
    std::optional<Table_> dc_;
    std::optional<bool> bA_;
    mutable HostMutex pm_;  // leaf: guards md_ only
    void CustomSetupEnded_() { ends_.Notify(); }
    ChangeEvent ends_;  // ends of the awaited custom set-up
    std::atomic<bool> bThreadRefused_{false};
};

}  // namespace trte
