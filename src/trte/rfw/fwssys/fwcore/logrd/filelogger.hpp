#pragma once

// File logger of the file sink: UTF-8 text lines appended to one file,
// buffered until the next Flush() or Close(). A file that refuses a write
// (a full disk) loses the lines it did not take, whole: a line it took only
// in part is cut back out of a regular file, and otherwise finished first at
// the next flush, so no cut line ever stands before another line; once the
// stop began (EndWaitsBy) a cut line the file still does not take is dropped
// and counted with the lines after it, and nothing more is written. A write
// the file cannot take now (a FIFO or a terminal whose reader is slow) waits
// for it, as for a slow disk. What the file's reader took is counted in
// whole lines, the same way for every file: the bytes written less those the
// system says wait unread (a pipe's count; none elsewhere, where a write is
// the reader's). A terminal shows what its reader took only in steps of its
// buffer (kTTY_STEP), so it is given kSTALL_BOUND for each line such a step
// holds (of the lines written to it so far). Lines a pipe's reader left in
// it are counted as dropped only when asked (AwaitTaken): a reader that
// opens a FIFO later still takes them. A write gives up (EAGAIN) on a file that took no whole line
// within that bound while a logging call (Press) or the stop (EndWaitsBy)
// waits for it, and when the stop's end has come. After a write gave up the
// flushes wait for the file no more until it takes a whole line again.
// With a writer thread (StartThread) a flush of a pipe or a terminal, which
// never holds a write (O_NONBLOCK), writes the lines itself while the thread
// holds none and the file takes them at once; a write that would wait, and
// every flush after it until the thread wrote them all, go to the thread.
// Any other file (a regular file, which a frozen or stalled file system may
// hold in its write) is written by the thread alone: a flush only hands its
// lines over. Who writes in each case is the logger's state (EWriter). The
// thread writes them as above, and the lines it holds (held()) are the
// owner's to bound. Such a file's write that has not returned within
// kSTALL_BOUND while a logging call waits (Press) gives the file up
// (roomHeld()): the lines handed until that write returns are dropped and
// counted, and those held before are written after it. Any thread: calls
// are serialised by the logger's own locks, under which nothing calls out
// but the owner's room hook (StartThread) and the test hook of a write that
// may block (WriteHook).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

namespace trte {

class PyThread;

// A file itself, whatever name reaches it.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
    static FileId Of(const struct stat& st_) {
        return {static_cast<std::uint64_t>(st_.st_dev), static_cast<std::uint64_t>(st_.st_ino)};
    }
};

// What a log file's path reaches, as far as the file sink tells kinds apart:
// nothing, a file it writes (a regular file, a character device), a FIFO, a
// socket, or a special file it does not write (a block device, a file of a
// kernel's pseudo file system such as /proc or /sys).
enum class ELogTargetKind { eNone, eFile, eFifo, eSocket, eSpecial };
// Of the object path_ reaches, links followed.
ELogTargetKind LogTargetKindOf(const std::string& path_);

class FileLogger {
    struct Key {};

public:
    // The longest a write waits for a file that takes no whole line while a
    // logging call or the stop waits for it.
    static constexpr std::chrono::seconds kSTALL_BOUND{2};
    // The longest the stop waits for the file, in all: a reader of 1,000
    // lines a second takes 20,000 lines within it.
    static constexpr std::chrono::seconds kSTOP_BOUND{30};
    // The most bytes a terminal frees at once while its reader reads slowly.
    static constexpr std::size_t kTTY_STEP = 512;
    // Bytes handed to an idle writer thread that wake it although the
    // thread that handed them hands more soon (HandsSoon).
    static constexpr std::size_t kWAKE_BYTES = 256 * 1024;

    // Who writes the file's lines; Move_ makes every change of it.
    enum class EWriter : std::uint8_t {
        eCaller,   // no writer thread (none started yet): a flush writes the lines itself
        eIdle,     // the thread waits and holds no line: a flush of a pipe or a terminal
                   // writes at once, any other file's flush hands its lines to the thread
        eAtOnce,   // a flush writes a pipe or a terminal at once, without waiting; the
                   // flushes meanwhile hand their lines to the thread
        eOwed,     // lines handed to the idle thread, not woken yet: more follow soon
        eHanded,   // the thread is to take the lines handed to it
        eWriting,  // the thread writes a batch; none handed since
        eHeldOff,  // the thread's write has not returned within the bound while a logging
                   // call waited: a flush drops its lines until the write returns
        eEnding,   // the thread writes what is left and what is handed meanwhile, then ends
        eHeldOffEnding,  // given up as eHeldOff, and the thread is to end: once the
                         // write returns, as eEnding
        eEnded,    // the thread ended for good: a flush writes the lines itself
        eCutOff,   // a cut line was dropped at the stop: nothing more is written
    };

    // Opens path_ for appending, creating it when missing (an existing file
    // keeps its content). With bAppend_ false only a new file is made: an
    // existing one is refused. The open never waits: a FIFO without a reader
    // is refused (ENXIO). Null on a refusal, reported as a warning unless
    // bWarn_ is false; the system's error number of the refused open goes to
    // *err_ when given.
    [[nodiscard]] static std::shared_ptr<FileLogger> Create(const std::string& path_, bool bAppend_ = true,
                                                            int* err_ = nullptr, bool bWarn_ = true);

    FileLogger(Key, int fdOpen_, std::string path_, bool bCreated_);
    // Writes what is buffered and closes the file.
    ~FileLogger();
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // Buffers text_ and a line feed; nothing once closed.
    void info(std::string_view text_);
    // What one flush could not write: the lines dropped, and the system's
    // error number of the refused write (0 when the file took every line);
    // and the lines it wrote whole; and whether the file is stalled still
    // (a write gave up on it and it took no whole line since); and whether
    // the stop's end ended the wait (EAGAIN only); and, for a write that gave
    // up on a file that took no whole line, whether the stop waited for it
    // and for how long it took none (whole seconds). With a writer thread:
    // what the thread wrote and dropped since the last flush.
    struct Loss {
        std::int64_t lines = 0;
        int error = 0;
        std::int64_t written = 0;
        bool stalled = false;
        bool atStop = false;
        bool stopWaited = false;
        std::int64_t stallSec = 0;
        // A keyboard interrupt ended the stop's wait (Interrupt), with atStop.
        bool interrupted = false;
        // The stop cut a line the file does not take: nothing more is written.
        bool cut = false;
        // A write of the file did not return within the bound (eHeldOff).
        bool held = false;
    };
    // Writes the buffered lines (with a writer thread: as said above); those
    // the file refused are dropped.
    Loss FlushLines();
    // As FlushLines; false when a line was dropped or the logger is closed.
    bool Flush();
    // Ends the writer thread, then flushes, waiting for the file while it
    // takes lines, kSTOP_BOUND at most (less when an end set earlier comes
    // first), and closes; a second call does nothing.
    void Close();
    // Starts the writer thread (once; false when none could be made: the
    // flushes write themselves). room_ runs on that thread when it has
    // written or dropped lines while a logging call waits (Press), under the
    // write lock only, which no hand-over takes (info, FlushLines with the
    // thread, held, Press, EndWaitsBy); it must not call into this logger.
    bool StartThread(std::function<void()> room_);
    // Ends the writer thread for good once it wrote what it holds, and what
    // is handed to it meanwhile, waiting for the file as the stop does (an
    // end kSTOP_BOUND from now unless one was set); with bAwaitTaken_ the
    // thread waits for a pipe's reader then as AwaitTaken does. The flushes
    // write themselves afterwards. Not on that thread. With step_ the wait
    // for the thread's end runs it every 20 ms (it may call Interrupt).
    void EndThread(bool bAwaitTaken_ = false, const std::function<void()>& step_ = {});
    // Not on the writer thread, once it has ended: waits, as the stop waits
    // for the file, for a pipe's reader to take the lines written to it, and
    // counts those it has not taken then in the next flush's loss, each line
    // once (a line it took in part among them): no reader has them, and they
    // are lost unless one takes them later. No wait once the reader has
    // gone, the stop's end has come or the file was given up; nothing to
    // count for a file that is no pipe. The write lock is held only between
    // the wait's steps, so a flush meanwhile writes as usual.
    void AwaitTaken();
    // Any thread, under any lock (no lock taken): the stop's waits for the
    // file end now, as at the stop's end, their loss marked interrupted.
    void Interrupt();
    // The calling thread hands lines to this logger's writer thread again
    // soon (the log writer within its run of batches): while within_ is
    // more than zero, a hand-over of fewer than kWAKE_BYTES leaves the idle
    // thread asleep until Wake or a later hand-over, which wakes it once the
    // oldest line so left has waited within_ (see owedDue). Zero: each
    // hand-over wakes it. Per thread, for every logger.
    static void HandsSoon(std::chrono::microseconds within_);
    // Any thread, under any lock (no lock taken): when the oldest line
    // handed without a wake-up will have waited within_; none when no line
    // waits so. Whoever handed them wakes the thread then (Wake).
    std::optional<std::chrono::steady_clock::time_point> owedDue(std::chrono::microseconds within_) const;
    // Any thread: wakes the writer thread for lines handed without a wake-up.
    void Wake();
    // Test seam: runs before each write of a file whose write may block (no
    // pipe, no terminal), on the thread that writes, under the write lock.
    static StepPauseHook<>& WriteHook();
    // Test seam: replaces each pause (its ms given) of the stop's wait for a
    // pipe's reader while installed; no lock of the logger is held there.
    static StepPauseHook<int>& TakenPauseHook();
    // Any thread but the writer's: waits, at most timeout_, until the writer
    // thread wrote (or dropped) every line handed to it; true at once
    // without one.
    [[nodiscard]] bool AwaitWritten(std::chrono::milliseconds timeout_);
    // Any thread, under any lock (no lock taken): lines handed over that
    // the file has not taken yet (written or dropped).
    std::int64_t held() const { return nHeld_.load(std::memory_order_acquire); }
    // Any thread, under any lock but the logger's own (m_ taken only when
    // the file is given up): the lines the owner's room is to count, held(),
    // or none once the file is given up, which this does while a logging
    // call waits (Press) and the writer thread's write has not returned for
    // kSTALL_BOUND. heldDue() is when to ask again at the latest.
    std::int64_t roomHeld() TRTE_EXCLUDES(m_);
    std::chrono::steady_clock::time_point heldDue() const;
    // Any thread, under any lock (no lock taken): a logging call starts
    // (true) or ends (false) waiting for this file's writes; while one does,
    // a write gives up on a file that takes no whole line within the bound.
    void Press(bool bOn_);
    // Any thread, under any lock (no lock taken): the stop waits for the
    // file from now on, and no write waits for it past end_; the earliest
    // end set holds.
    void EndWaitsBy(std::chrono::steady_clock::time_point end_);
    bool isOpen() const;
    // Any thread: who writes the file's lines now.
    EWriter writer() const TRTE_EXCLUDES(m_);
    const std::string& path() const { return p_; }
    // The open file; a zero identity when the system did not tell.
    const FileId& fileId() const { return id_; }
    // The open created the file at path() itself: not one that was there,
    // nor one made through a symbolic link at path().
    bool made() const { return bMade_; }
    // The open file is a special file (no file sink's target).
    bool isSpecial() const { return bSpecial_; }
    // The name the open file has now, when it still has one (a file moved,
    // or in a directory renamed, since the open); none once deleted or closed.
    std::optional<std::string> nowPath() const;

private:
    // What changes who writes the file (see Move_).
    enum class EMove : std::uint8_t {
        eStart,    // the writer thread starts
        eFailed,   // it could not start
        eHand,     // a flush hands its lines over (bSoon_: more follow soon)
        eWake,     // lines handed without a wake-up are to be written
        eAtOnce,   // a flush begins to write at once
        eAtOnceEnd,
        eHandBack,  // the write at once would wait: the rest goes to the thread
        eTake,     // the thread takes the lines handed to it
        eWritten,  // the thread wrote its batch
        eEnd,      // the thread is to end (or, without one, none may start)
        eJoined,   // the thread has ended
        eCut,      // a cut line was dropped at the stop
        eHoldOff,  // the thread's write has not returned within the bound while a call waits
        eReturned,  // that write returned (bSoon_: lines handed before wait for the thread)
    };
    // The one place the writer state changes: the state after mv_ from st_,
    // and whether the writer thread is to be woken. A move that does not
    // apply to a state leaves it.
    struct Next {
        EWriter st;
        bool bWake;
    };
    static Next Move_(EWriter st_, EMove mv_, bool bSoon_ = false);
    // Applies Move_ to the logger's state; true when the thread is to be woken.
    bool Apply_(EMove mv_, bool bSoon_ = false) TRTE_REQUIRES(m_);
    // The file is given up: a flush drops its lines (eHeldOff, eHeldOffEnding).
    static bool GivenUp_(EWriter st_) { return st_ == EWriter::eHeldOff || st_ == EWriter::eHeldOffEnding; }
    // A flush writes the lines itself (no writer thread).
    bool Direct_() const TRTE_REQUIRES(m_) { return st_ == EWriter::eCaller || st_ == EWriter::eEnded; }
    // Writes batch_ (then empty) to the file; on the writer thread when
    // bOnThread_. With bHandBack_ a write that would wait hands what is left
    // to the writer thread (HandBack_).
    Loss Flush_(std::string& batch_, bool bOnThread_, bool bHandBack_ = false) TRTE_REQUIRES(wm_) TRTE_EXCLUDES(m_);
    // Writes a pipe's or a terminal's buffered lines here (see above), what
    // it did merged into into_; false when the writer thread is to write them.
    bool WriteAtOnce_(Loss& into_) TRTE_EXCLUDES(wm_, m_);
    bool WriteAtOnceLocked_(Loss& into_) TRTE_REQUIRES(wm_) TRTE_EXCLUDES(m_);
    // Every line handed over was written or dropped: no thread holds or writes one.
    bool WrittenAll_() const TRTE_REQUIRES(m_) {
        return Direct_() || st_ == EWriter::eIdle || st_ == EWriter::eCutOff;
    }
    // Counts the buffered lines as dropped once nothing more is written.
    Loss DropCut_() TRTE_REQUIRES(m_);
    // The wait for a pipe's reader (AwaitTaken), step_ run after each pause.
    void AwaitTaken_(const std::function<void()>& step_) TRTE_EXCLUDES(wm_, m_);
    // One step of it (bGivenUp_: the file was given up when it began): the
    // pause before the next step in ms (50 at most, less when a bound comes
    // first), or -1 once it ended, what is left then merged into the next
    // flush's loss.
    int TakenStep_(bool bGivenUp_) TRTE_REQUIRES(wm_) TRTE_EXCLUDES(m_);
    // The pause between two such steps, no lock held.
    void TakenPause_(int ms_) const TRTE_EXCLUDES(wm_, m_);
    // The file took batch_ up to off_ only: the cut line's rest and the
    // lines after it go to the writer thread, before what was buffered since.
    void HandBack_(std::string& batch_, std::size_t off_) TRTE_REQUIRES(wm_) TRTE_EXCLUDES(m_);
    // lines_ were written or dropped: no longer held.
    void Took_(std::int64_t lines_, bool bOnThread_) TRTE_REQUIRES(wm_);
    // Drops the line cut after n_ of its bytes, or keeps its rest for the next flush.
    bool CutBack_(std::size_t n_) TRTE_REQUIRES(wm_);
    // Waits until the file takes a write; false when it gave up (see above),
    // with *loss_ telling why. next_ is what the file is to take next.
    bool AwaitRoom_(std::string_view next_, Loss* loss_) TRTE_REQUIRES(wm_);
    // Bytes written that the file's reader has not taken yet (a pipe, a
    // FIFO); none when the file does not tell.
    std::optional<int> Unread_() const TRTE_REQUIRES(wm_);
    // Notes data_ as written.
    void Wrote_(std::string_view data_) TRTE_REQUIRES(wm_);
    // Whether the file took a whole line since it was last asked.
    bool TookLine_() TRTE_REQUIRES(wm_);
    // Notes the whole lines a pipe's reader took (the ends it passed).
    void Seen_() TRTE_REQUIRES(wm_);
    // Whether the file is stalled still; a file that took a whole line since
    // the write gave up on it is not.
    bool Stalled_() TRTE_REQUIRES(wm_);
    // The writer thread: writes what is handed to it until ended.
    void Run_();
    // Counts the lines dropped while the file was given up (eHeldOff).
    Loss DropHeld_() TRTE_REQUIRES(m_);
    // The thread's write that may block begins, or returned.
    void WriteBegins_();
    void WriteReturned_() TRTE_EXCLUDES(m_);

    const std::string p_;
    const bool bMade_;
    const FileId id_;
    const bool bSpecial_;
    const bool bPipe_;
    const bool bTty_;
    const bool bNoWait_;  // a pipe or a terminal: no write of it waits (O_NONBLOCK)
    // Lock order: the write lock wm_, then m_; only m_ is held while a
    // thread hands lines over, so no hand-over waits for the file.
    mutable HostMutex wm_;
    mutable HostMutex m_;
    const int fdw_;              // written under wm_ while fd_ is open
    int fd_ TRTE_GUARDED_BY(m_);  // -1 once closed
    std::string buf_ TRTE_GUARDED_BY(m_);
    Loss acc_ TRTE_GUARDED_BY(m_);                      // the writer thread's, since the last flush
    std::shared_ptr<PyThread> th_ TRTE_GUARDED_BY(m_);  // the writer thread while it runs
    EWriter st_ TRTE_GUARDED_BY(m_) = EWriter::eCaller;  // who writes the lines
    bool bEndAwaits_ TRTE_GUARDED_BY(m_) = false;        // the thread's end waits for a pipe's reader
    std::int64_t nHeldOff_ TRTE_GUARDED_BY(m_) = 0;      // lines dropped in eHeldOff, not yet counted
    std::function<void()> roomFn_ TRTE_GUARDED_BY(wm_);
    int nAwait_ TRTE_GUARDED_BY(m_) = 0;                // callers in AwaitWritten
    std::condition_variable cv_;                        // wakes the writer thread
    std::condition_variable cvw_;                       // wakes AwaitWritten and the end's wait
    std::string rest_ TRTE_GUARDED_BY(wm_);  // the unwritten end of a cut line that could not be cut back
    std::string now_ TRTE_GUARDED_BY(wm_);   // a flush's own batch (its capacity kept)
    bool bStalled_ TRTE_GUARDED_BY(wm_) = false;  // a write gave up on the file, and it took no whole line since
    std::uint64_t out_ TRTE_GUARDED_BY(wm_) = 0;  // bytes written
    std::int64_t linesOut_ TRTE_GUARDED_BY(wm_) = 0;  // lines written (a terminal)
    std::deque<std::uint64_t> ends_ TRTE_GUARDED_BY(wm_);  // where the lines written end, not yet seen taken (a pipe)
    std::int64_t lineNs_ TRTE_GUARDED_BY(wm_) = 0;         // steady clock, ns: the file last took a whole line
    bool bTook_ TRTE_GUARDED_BY(wm_) = false;              // it took one since TookLine_ was last asked
    std::atomic<std::int64_t> nHeld_{0};                   // lines handed over, not written or dropped yet
    std::atomic<int> nPress_{0};                // logging calls waiting for the file
    std::atomic<std::int64_t> pressSince_{0};   // steady clock, ns: since when one waits; 0 none
    static constexpr std::int64_t kNO_END = INT64_MAX;
    std::atomic<std::int64_t> endNs_{kNO_END};  // steady clock, ns: no wait past it
    std::atomic<std::int64_t> stopSince_{0};    // steady clock, ns: the stop waits since; 0 not yet
    std::atomic<bool> bInterrupted_{false};     // Interrupt ended the stop's waits
    std::atomic<std::int64_t> writeNs_{0};      // steady clock, ns: the thread's write began; 0 none
    std::atomic<bool> bHeldOff_{false};         // the file is given up (GivenUp_), or is about to be
    std::atomic<std::int64_t> owedNs_{0};       // steady clock, ns: the oldest line handed without a wake-up; 0 none
};

}  // namespace trte
