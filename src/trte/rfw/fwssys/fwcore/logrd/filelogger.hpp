#pragma once

// File logger of the file sink: UTF-8 text lines appended to one file,
// buffered until the next Flush() or Close(). A file that refuses a write
// (a full disk) loses the lines it did not take, whole: a line it took only
// in part is cut back out of a regular file, and otherwise finished first at
// the next flush, so no cut line ever stands before another line; once the
// stop began (EndWaitsBy) a cut line the file still does not take is dropped
// and counted with the lines after it, and nothing more is written. A write
// the file cannot take now (a FIFO or a terminal whose reader is slow) waits
// for it, as for a slow disk, and gives up (EAGAIN) only when the file took
// nothing for kSTALL_BOUND while its owner says a logging call waits for it
// (Press), or when the end its owner set (EndWaitsBy, the stop's) has come.
// After a write gave up the flushes wait for the file no more until it takes
// something again. Any thread: calls are serialised by the logger's own
// lock, under which nothing calls out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

namespace trte {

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
    // The longest a write waits for a file that takes nothing while a
    // logging call waits for it.
    static constexpr std::chrono::seconds kSTALL_BOUND{2};
    // The longest the stop waits for the file, in all.
    static constexpr std::chrono::seconds kSTOP_BOUND{2};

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
    // (a write gave up on it and it took nothing since); and whether the
    // stop's end ended the wait (EAGAIN only).
    struct Loss {
        std::int64_t lines = 0;
        int error = 0;
        std::int64_t written = 0;
        bool stalled = false;
        bool atStop = false;
    };
    // Writes the buffered lines; those the file refused are dropped.
    Loss FlushLines();
    // As FlushLines; false when a line was dropped or the logger is closed.
    bool Flush();
    // Flushes, waiting for the file kSTOP_BOUND at most (less when an end
    // set earlier comes first), and closes; a second call does nothing.
    void Close();
    // Any thread, under any lock (no lock taken): a logging call starts
    // (true) or ends (false) waiting for this file's writes; while one does,
    // a write gives up on a file that took nothing for kSTALL_BOUND.
    void Press(bool bOn_);
    // Any thread, under any lock (no lock taken): no write waits for the
    // file past end_; the earliest end set holds.
    void EndWaitsBy(std::chrono::steady_clock::time_point end_);
    bool isOpen() const;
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
    Loss Flush_() TRTE_REQUIRES(m_);
    // Drops the line cut after n_ of its bytes, or keeps its rest for the next flush.
    bool CutBack_(std::size_t n_) TRTE_REQUIRES(m_);
    // Waits until the file takes a write; false when it gave up (see above),
    // with *atStop_ true when the end set by EndWaitsBy came.
    bool AwaitRoom_(bool* atStop_) TRTE_REQUIRES(m_);
    // Bytes written that the file's reader has not taken yet (a pipe, a
    // FIFO); none when the file does not tell.
    std::optional<int> Unread_() const TRTE_REQUIRES(m_);
    // Whether the file is stalled still; a file that took something since
    // the write gave up on it is not.
    bool Stalled_() TRTE_REQUIRES(m_);

    const std::string p_;
    const bool bMade_;
    const FileId id_;
    const bool bSpecial_;
    const bool bPipe_;
    mutable HostMutex m_;
    int fd_ TRTE_GUARDED_BY(m_);
    std::string buf_ TRTE_GUARDED_BY(m_);
    std::string rest_ TRTE_GUARDED_BY(m_);  // the unwritten end of a cut line that could not be cut back
    bool bStalled_ TRTE_GUARDED_BY(m_) = false;  // a write gave up on the file, and it took nothing since
    std::optional<int> stallUnread_ TRTE_GUARDED_BY(m_);  // Unread_() when the write gave up
    bool bCutOff_ TRTE_GUARDED_BY(m_) = false;  // a cut line was dropped at the stop: nothing more is written
    std::atomic<int> nPress_{0};                // logging calls waiting for the file
    std::atomic<std::int64_t> pressSince_{0};   // steady clock, ns: since when one waits; 0 none
    static constexpr std::int64_t kNO_END = INT64_MAX;
    std::atomic<std::int64_t> endNs_{kNO_END};  // steady clock, ns: no wait past it
};

}  // namespace trte
