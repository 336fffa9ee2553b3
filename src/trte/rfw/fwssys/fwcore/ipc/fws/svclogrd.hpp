#pragma once

// Log-record delivery service: writes the records the delivery agent hands
// it to the console, a log file and one TCP peer, in batches every 200 ms, at
// the next cycle after an error record, at once after a fatal record or in
// PM mode, and whenever kWriteAt records wait. Records arrive from every
// logging thread without the agent's lock: a logging thread only queues its
// record, unless it is the one that fills a batch, which it then writes. Each
// record is rendered once, by whoever writes its batch, and every sink writes
// that one line; the TCP sink sends through a thread of its own. Run and
// tear-down steps run on the service's own task. Lock order: agent lock,
// service lock l_, queue lock qm_ (held only to queue or take records); the
// listener for a TCP peer is polled without the service lock. Sinks, file and
// socket live as long as the last owner of the service; the TCP sender ends
// at the clean-up.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trte/rfw/fwssys/fwcore/ipc/fws/absfwservice.hpp"
#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"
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
    // Waiting records that make the logging thread that adds the last one
    // write the batch.
    static constexpr std::size_t kWriteAt = 256;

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
    // Renders the record now (the agent cleans it up on return) and queues it.
    void _AddLR(const LogRec& logRec_) override;
    bool _TakesLR() const override { return true; }
    // Queues the record; a record of an error type is rendered now, since its
    // log item may still change. Writes the batch at once after a fatal
    // record, in PM mode or when kWriteAt records wait.
    void _TakeLR(std::shared_ptr<LogRec> logRec_) override;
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
    // l_ held: the oldest max_ waiting records to every sink, then every active sink's queue.
    void FlushActive_(std::size_t max_ = SIZE_MAX);
    void Queue_(std::shared_ptr<LogRec> rec_, ELRType type_);
    // Takes l_ (with bWait_ false only when no other writer holds it), then
    // writes the waiting records.
    void WriteNow_(bool bWait_);
    // l_ held: renders the oldest max_ waiting records once and hands the
    // lines to every sink (an inactive one queues them).
    void TakeWaiting_(std::size_t max_);

    mutable std::recursive_mutex l_;
    std::vector<std::shared_ptr<LogSinkBase>> as_;  // guarded by l_
    std::shared_ptr<TimeAlert> fa_;                 // guarded by l_
    std::shared_ptr<TCPSink> ts_;                   // guarded by l_
    std::shared_ptr<TCPListenerSocket> tl_;         // guarded by l_; polled without it
    std::atomic<bool> bPF_{false};                  // written under l_

    mutable HostMutex qm_;  // innermost; nothing is called under it
    LogRecList w_ TRTE_GUARDED_BY(qm_);  // records waiting to be written, oldest first
    LogRecList wt_;                      // guarded by l_: the writer's list, swapped with w_
    bool bTaking_ = false;               // guarded by l_: wt_ in use
    ELRType lt_ TRTE_GUARDED_BY(qm_) = ELRType::LR_FREE;  // latched record type
};

}  // namespace trte
