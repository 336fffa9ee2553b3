#pragma once

// File logger of the file sink: UTF-8 text lines appended to one file,
// buffered until the next Flush() or Close(). A file that refuses a write
// (a full disk) loses the lines it did not take, whole: a line it took only
// in part is cut back out of a regular file, and otherwise finished first at
// the next flush, so no cut line ever stands before another line. Any
// thread: calls are serialised by the logger's own lock, under which nothing
// calls out.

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

class FileLogger {
    struct Key {};

public:
    // Opens path_ for appending, creating it when missing (an existing file
    // keeps its content). With bAppend_ false only a new file is made: an
    // existing one is refused. The open never waits: a FIFO without a reader
    // is refused (ENXIO). Null on a refusal, reported as a warning; the
    // system's error number of the refused open goes to *err_ when given.
    [[nodiscard]] static std::shared_ptr<FileLogger> Create(const std::string& path_, bool bAppend_ = true,
                                                            int* err_ = nullptr);

    FileLogger(Key, int fdOpen_, std::string path_, bool bCreated_);
    // Writes what is buffered and closes the file.
    ~FileLogger();
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // Buffers text_ and a line feed; nothing once closed.
    void info(std::string_view text_);
    // What one flush could not write: the lines dropped, and the system's
    // error number of the refused write (0 when the file took every line);
    // and the lines it wrote whole.
    struct Loss {
        std::int64_t lines = 0;
        int error = 0;
        std::int64_t written = 0;
    };
    // Writes the buffered lines; those the file refused are dropped.
    Loss FlushLines();
    // As FlushLines; false when a line was dropped or the logger is closed.
    bool Flush();
    // Flushes and closes; a second call does nothing.
    void Close();
    bool isOpen() const;
    const std::string& path() const { return p_; }
    // The open file; a zero identity when the system did not tell.
    const FileId& fileId() const { return id_; }
    // The open created the file at path() itself: not one that was there,
    // nor one made through a symbolic link at path().
    bool made() const { return bMade_; }

private:
    Loss Flush_() TRTE_REQUIRES(m_);
    // Drops the line cut after n_ of its bytes, or keeps its rest for the next flush.
    bool CutBack_(std::size_t n_) TRTE_REQUIRES(m_);

    const std::string p_;
    const bool bMade_;
    const FileId id_;
    mutable HostMutex m_;
    int fd_ TRTE_GUARDED_BY(m_);
    std::string buf_ TRTE_GUARDED_BY(m_);
    std::string rest_ TRTE_GUARDED_BY(m_);  // the unwritten end of a cut line that could not be cut back
};

}  // namespace trte
