#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

std::shared_ptr<FileLogger> FileLogger::Create(const std::string& path_, bool bAppend_) {
    const int flags = O_WRONLY | O_CLOEXEC | O_CREAT | (bAppend_ ? O_APPEND : O_EXCL);
    const int fd = ::open(path_.c_str(), flags, 0644);
    if (fd < 0) {
        const int e = errno;
        if (e == EEXIST) {
            logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_FileLogger_TID_001, path_));
        } else {
            logapi::LogWarning(FmtTxt(EFwTxtID::eLogMsg_FileLogger_TID_002, path_, std::strerror(e)));
        }
        return nullptr;
    }
    return std::make_shared<FileLogger>(Key{}, fd, path_);
}

FileLogger::FileLogger(Key, int fdOpen_, std::string path_) : p_(std::move(path_)), fd_(fdOpen_) {}

FileLogger::~FileLogger() { Close(); }

void FileLogger::info(std::string_view text_) {
    HostLock lk(m_);
    if (fd_ < 0) return;
    buf_ += text_;
    buf_ += '\n';
}

bool FileLogger::Flush() {
    HostLock lk(m_);
    return Flush_();
}

bool FileLogger::Flush_() {
    if (fd_ < 0) return false;
    std::size_t off = 0;
    while (off < buf_.size()) {
        const ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    const bool bAll = off == buf_.size();
    buf_.clear();
    return bAll;
}

void FileLogger::Close() {
    HostLock lk(m_);
    if (fd_ < 0) return;
    (void)Flush_();
    ::close(fd_);
    fd_ = -1;
}

bool FileLogger::isOpen() const {
    HostLock lk(m_);
    return fd_ >= 0;
}

}  // namespace trte
