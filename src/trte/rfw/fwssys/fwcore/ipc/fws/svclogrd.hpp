#pragma once

// Log-record delivery service: writes the records the delivery agent hands
// it to the console, a log file and one TCP peer. A writer thread of the
// service's own writes what waits as soon as it can, so the lines reach the
// sinks at the speed of the sinks: a logging thread only queues its record
// and wakes the writer when it waits; whatever is queued while the writer
// writes, or within kLinger after it, is its next batch. A fatal record and
// every record in PM mode are written at once by the logging thread, and
// without a writer (its thread could not start, or it has stopped) the
// logging thread that fills a batch of kWriteAt records writes it. At most
// kMaxWaiting records wait for the writer: a logging call that finds them
// there waits for room, which the writer makes when it takes them for its
// next batch; nothing is dropped. A writer woken for a record that another
// writer took meanwhile (a cycle, a logging call) sleeps as idle again, so
// the next record wakes it. A regular log file is written by a thread of
// its own (the file logger's), woken once a good part of a page cache write
// was handed to it, a logging call waits for room, or the oldest line handed
// to it without a wake-up has waited kFileLinger; a pipe or a terminal
// by the batch's writer while it takes each write at once (it never waits),
// else by that thread, so no batch waits on the file: the lines that thread holds,
// and the records taken for the sinks, count as waiting too, and past
// kMaxWaiting in all a logging call waits for room, which that thread makes
// as the file takes lines. While a logging
// call waits so (or writes the batch itself) the log file is told, so that
// its writes give up on a file that takes no whole line within its stall
// bound; from the stop on (PM mode, the writer's end) the stop waits for the
// file too, and at the clean-up for its thread, while the file takes lines
// and a pipe's reader the lines in it, within the stop's bound in all, or
// until a keyboard interrupt; the logging calls meanwhile hand their lines
// to that thread. Those bounds end the waits for a file that takes lines
// slowly or not at all; a write that the system holds (a regular file on a
// frozen file system) ends only when the system returns it, and the
// clean-up waits for it as long as that takes. How late a line reaches a
// sink while the sinks keep up: the console, a pipe, a terminal and the TCP
// sender at the writer's next batch (kLinger and the batch's time after its
// call), a regular file kFileLinger later at most, and that file's write.
// A crash or a kill loses the lines that wait so, those of the last few
// milliseconds. A thread that holds the service lock (the
// writer itself, a cycle, a sink that logs) never waits for room. Each
// record is rendered once, by whoever writes its batch, and every sink
// writes that one line; the TCP sink sends through a thread of its own. Run
// and tear-down steps run on the service's own task; each cycle still writes
// what waits every 200 ms and at the next cycle after an error record, and
// listens for a TCP peer. Lock order: agent lock, service lock l_, queue
// lock qm_ (held only to queue or take records, and by the writer's wait);
// the listener for a TCP peer is polled without the service lock. Sinks,
// file and socket live as long as the last owner of the service; the writer,
// the file's thread and the TCP sender end at the clean-up. The file's
// thread calls FileRoom_ under the file logger's write lock only, which no
// thread takes while it holds l_ or qm_ but a sink's sync write under l_
// (order: l_, the file logger's locks, qm_).

#include <chrono>
#include <condition_variable>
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

class FileLogger;
class IRDSinkSettingsView;
class LogSinkBase;
class PyThread;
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
    // Without a writer: waiting records that make the logging thread that
    // adds the last one write the batch.
    static constexpr std::size_t kWriteAt = 256;
    // How long the writer waits for more lines after a batch before it
    // waits to be woken: with the batch's time, a bound on how late a line
    // reaches the console, a pipe, a terminal or the TCP sender.
    static constexpr std::chrono::microseconds kLinger{200};
    // The longest a line the writer's batches handed a regular log file's
    // thread waits for that thread's wake-up: the writer wakes it once the
    // oldest line it handed without one has waited so long, at its next
    // batch or, idle, then. So the file's thread takes a line within
    // kLinger + kFileLinger of its logging call, and a batch's time, at any
    // rate (and writes it in its own time: the file's write).
    static constexpr std::chrono::microseconds kFileLinger{2000};
    // Records that wait for the writer at most; past them a logging call
    // waits for room (a fatal record and PM mode write at once instead).
    static constexpr std::size_t kMaxWaiting = 8192;
    // The room a chunk handed to the sinks must leave before it wakes a
    // logging call that waits (the take's last chunk wakes one in any case).
    static constexpr std::size_t kWakeRoom = kMaxWaiting / 4;

    // Where the sink settings come from; null restores the run-time configuration.
    using SinkSettingsSource = std::function<std::shared_ptr<const IRDSinkSettingsView>()>;
    static void _SetSinkSettingsSource(SinkSettingsSource src_);

    explicit SvcLogRD(CtorKey_ key_);
    // Stops the writer when no clean-up did.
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
    // Queues the record and wakes the writer; a record of an error type is
    // rendered now, since its log item may still change. Writes the batch at
    // once after a fatal record or in PM mode; without a writer when
    // kWriteAt records wait.
    void _TakeLR(std::shared_ptr<LogRec> logRec_) override;
    // Creates the sinks from the settings (console unless disabled, the file
    // sink with the configured file logger, TCP with its listener), delivers
    // the backlog and starts the writer. Once per service.
    void _FlushBacklog(const LogRecList& backlog_, bool bHLEnabled_) override;
    // One way: every active sink writes its queue once, then every record at once.
    void _EnablePM() override;
    // Any sink writes a line now: the console, a file that took its last
    // pass, a TCP peer attached.
    bool _WritesLines() const override;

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
    // Any thread. The file sink's logger; none without a file sink.
    std::shared_ptr<FileLogger> _fileLogger() const;
    // Any thread but the writer's. Waits, at most timeout_, until every
    // record queued before the call was handed to every sink and the active
    // ones wrote it (the file's thread too, its drops counted); false when
    // the bound passed first.
    [[nodiscard]] bool _WaitWritten(std::chrono::milliseconds timeout_);
    // Any thread. The most records that waited at once (for the writer, or,
    // with a log file, for the file's thread too: a chunk being handed to
    // the file counts twice for a moment), and the logging calls waiting for
    // room now.
    std::size_t _waitingHigh() const;
    int _roomWaiters() const;
    // Test seam: runs on a logging call that is to wake the idle writer,
    // once its record is queued and before the wake-up, no lock held.
    static StepPauseHook<>& WakeHook();

protected:
    RblApiCallbacks _GetApiCallbacks() const override;
    // The registered singleton: unregistered with its profile. Any instance:
    // the writer stopped, PM mode on (the agent may still hand records),
    // flush alert and listener dropped, then the base clean-up.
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
    // l_ held: the oldest max_ waiting records to every sink, then every
    // active sink's queue; counts what was taken as written.
    void FlushActive_(std::size_t max_ = SIZE_MAX);
    // l_ held. Starts the writer's thread; without it records are written
    // as if it had stopped.
    void StartWriter_();
    // Neither l_ nor qm_ held. Ends the writer after its batch and waits for
    // its thread.
    void StopWriter_();
    // qm_ not held. From now on the file's writes wait until the stop's end at most.
    void BeginStop_();
    // The writer's thread: waits for records and writes them, until stopped.
    void WriterLoop_();
    // Queues a record; past kMaxWaiting waits for room first (see above).
    void Queue_(std::shared_ptr<LogRec> rec_, ELRType type_);
    // qm_ held: true when a logging call may queue now without waiting.
    bool HasRoom_() const TRTE_REQUIRES(qm_);
    // qm_ held: room for a logging call that waits, worth its wake-up while
    // taken records are still being handed to the sinks: kWakeRoom at least,
    // so that the writer wakes a waiting call once a take, not once a chunk.
    bool WakeRoom_() const TRTE_REQUIRES(qm_);
    // qm_ held: with a log file, the records taken for the sinks and the
    // lines the file's thread holds; 0 without one.
    std::size_t FileWaiting_() const TRTE_REQUIRES(qm_);
    // Any thread, no lock held: the file's writer thread made room (its hook).
    void FileRoom_();
    // Neither l_ nor qm_ held: ends the file's writer thread, once it wrote
    // what it holds within the stop's bounds; with bAwaitTaken_, the thread
    // then waits for a pipe's reader to take the lines in it
    // (FileLogger::AwaitTaken). A keyboard interrupt ends these waits.
    void EndFileThread_(bool bAwaitTaken_ = false);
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
    bool bTcpDownSaid_ = false;                     // service's thread only: the sink's failure to listen was said
    std::atomic<bool> bPF_{false};                  // written under l_

    std::shared_ptr<PyThread> wr_;                  // guarded by l_: the writer's thread
    std::uint64_t nTaken_ = 0;                      // guarded by l_: taken, not yet counted as written

    mutable HostMutex qm_;  // innermost; nothing is called under it
    LogRecList w_ TRTE_GUARDED_BY(qm_);  // records waiting to be written, oldest first
    LogRecList wt_;                      // guarded by l_: the writer's list, swapped with w_
    std::vector<std::shared_ptr<const LogRec>> wl_;  // guarded by l_: the writer's rendered lines
    bool bTaking_ = false;               // guarded by l_: wt_ and wl_ in use
    ELRType lt_ TRTE_GUARDED_BY(qm_) = ELRType::LR_FREE;  // latched record type
    std::condition_variable qc_;                     // wakes the writer
    std::condition_variable qw_;                     // wakes _WaitWritten
    std::condition_variable qr_;                     // wakes one logging call waiting for room
    bool bWOn_ TRTE_GUARDED_BY(qm_) = false;         // a writer takes the records
    bool bWIdle_ TRTE_GUARDED_BY(qm_) = false;       // the writer waits for records
    bool bWStop_ TRTE_GUARDED_BY(qm_) = false;       // the writer is to end
    std::uint64_t nIn_ TRTE_GUARDED_BY(qm_) = 0;     // records queued so far
    std::uint64_t nOut_ TRTE_GUARDED_BY(qm_) = 0;    // of them, written so far
    int nWaiting_ TRTE_GUARDED_BY(qm_) = 0;          // callers in _WaitWritten
    int nRoom_ TRTE_GUARDED_BY(qm_) = 0;             // logging calls waiting for room
    std::size_t nHigh_ TRTE_GUARDED_BY(qm_) = 0;     // most records waiting at once
    std::size_t nFly_ TRTE_GUARDED_BY(qm_) = 0;      // taken from w_, not yet handed to every sink
    std::shared_ptr<FileLogger> fl_ TRTE_GUARDED_BY(qm_);  // the file sink's logger, told of waits and the stop
};

}  // namespace trte
