#pragma once

// Log-record delivery service: writes the records the delivery agent hands
// it to the console, a log file and one TCP peer, in batches every 200 ms, at
// the next cycle after an error record, at once after a fatal record or in
// PM mode. Records arrive from every logging thread (under the agent's lock),
// run and tear-down steps on the service's own task. Lock order: agent lock,
// service lock; the listener for a TCP peer is polled without the service
// lock. Sinks, file and socket live as long as the last owner of the service.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/fws/absfwservice.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/iflogrdservice.hpp"
#include "trte/rfw/fwssys/fwcore/logrd/logrec.hpp"

namespace trte {

class IRDSinkSettingsView;
class LogSinkBase;
class TCPListenerSocket;
class TCPSink;
class TimeAlert;

class SvcLogRD : public AbsFwService, public ILogRDService {
protected:
    struct CtorKey_ {
        explicit CtorKey_() = default;
    };

public:
    static constexpr std::int64_t kFreqMS = 50;
    static constexpr std::int64_t kMaxProcMS = 50;
    static constexpr std::int64_t kCeaseMS = 20;
    static constexpr std::int64_t kRunLogAlertSec = 3;
    static constexpr std::int64_t kFlushAlertMS = 200;
    static constexpr bool kHighlighting = true;

    // Where the sink settings come from; null restores the run-time configuration.
    using SinkSettingsSource = std::function<std::shared_ptr<const IRDSinkSettingsView>()>;
    static void _SetSinkSettingsSource(SinkSettingsSource src_);

    explicit SvcLogRD(CtorKey_ key_);
    ~SvcLogRD() override;

    // Any thread. The singleton; with bCreate_ a new one when none is
    // registered. Null when refused (reported: VFE_00984 a singleton exists,
    // VFE_00985 its task profile is not valid, or the base's codes).
    [[nodiscard]] static std::shared_ptr<SvcLogRD> _GetInstance(bool bCreate_ = false);

    // --- delivery (any thread) ---
    bool _IsPMEnabled() const override { return bPF_.load(std::memory_order_acquire); }
    void _AddLR(const LogRec& logRec_) override;
    // Creates the sinks from the settings (console unless disabled, file,
    // TCP with its listener) and delivers the backlog. Once per service.
    void _FlushBacklog(const LogRecList& backlog_, bool bHLEnabled_) override;
    // One way: every active sink writes its queue once, then every record at once.
    void _EnablePM() override;

    // --- steps (service task's thread) ---
    // False once not running (PM mode switched on).
    bool _RunExecutable();
    // PM mode on; answers isRunning.
    bool _TearDownExecutable();

    // Any thread. None when invalid.
    std::optional<std::string> _ToString() const override;

    // Any thread. The latched record type, the number of sinks and whether a
    // TCP sink has a peer.
    ELRType _latchedType() const;
    std::size_t _numSinks() const;
    bool _isTcpPeerAttached() const;

protected:
    RblApiCallbacks _GetApiCallbacks() const override;
    // The registered singleton: unregistered with its profile. Any instance:
    // PM mode on (the agent may still hand records), flush alert and
    // listener dropped, then the base clean-up.
    void _CleanUp() override;

    // The singleton and its task profile.
    static FwsSgltnSlot<SvcLogRD>& _SgltnSlot();

    template <class S>
    [[nodiscard]] static std::shared_ptr<S> _CreateSvc() {
        return _CreateSgltnFws<S>(_SgltnSlot(), EFwErrorCode::VFE_00984, CtorKey_{});
    }

private:
    static FwServiceArgs Args_();
    void EnablePM_();     // l_ held
    void FlushActive_();  // l_ held

    mutable std::recursive_mutex l_;
    std::vector<std::shared_ptr<LogSinkBase>> as_;  // guarded by l_
    std::shared_ptr<TimeAlert> fa_;                 // guarded by l_
    ELRType lt_ = ELRType::LR_FREE;                 // guarded by l_
    std::shared_ptr<TCPSink> ts_;                   // guarded by l_
    std::shared_ptr<TCPListenerSocket> tl_;         // guarded by l_; polled without it
    std::atomic<bool> bPF_{false};                  // written under l_
};

}  // namespace trte
