#pragma once

// File logger of the file sink: UTF-8 text lines appended to one file,
// buffered until the next Flush() or Close(). Any thread: calls are
// serialised by the logger's own lock, under which nothing calls out.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

namespace trte {

class FileLogger {
    struct Key {};

public:
    // Opens path_ for appending, creating it when missing (an existing file
    // keeps its content). With bAppend_ false only a new file is made: an
    // existing one is refused. Null on a refusal, reported as a warning.
    [[nodiscard]] static std::shared_ptr<FileLogger> Create(const std::string& path_, bool bAppend_ = true);

    FileLogger(Key, int fdOpen_, std::string path_);
    // Writes what is buffered and closes the file.
    ~FileLogger();
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // Buffers text_ and a line feed; nothing once closed.
    void info(std::string_view text_);
    // Writes the buffered lines; false when the file took them only in part
    // (the rest is dropped) or the logger is closed.
    bool Flush();
    // Flushes and closes; a second call does nothing.
    void Close();
    bool isOpen() const;
    const std::string& path() const { return p_; }

private:
    bool Flush_() TRTE_REQUIRES(m_);

    const std::string p_;
    mutable HostMutex m_;
    int fd_ TRTE_GUARDED_BY(m_);
    std::string buf_ TRTE_GUARDED_BY(m_);
};

}  // namespace trte
