#include "trte/rfw/fwssys/fwcore/logrd/filelogger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

FileLogger::Loss FileLogger::FlushLines() {
    HostLock lk(m_);
    return Flush_();
}

bool FileLogger::Flush() {
    HostLock lk(m_);
    return fd_ >= 0 && Flush_().lines == 0;
}

FileLogger::Loss FileLogger::Flush_() {
    if (fd_ < 0 || (buf_.empty() && rest_.empty())) return {};
    // The first line has its start in the file already when a rest waits.
    const bool bRest = !rest_.empty();
    if (bRest) buf_.insert(0, rest_);
    rest_.clear();
    std::size_t off = 0;
    int err = 0;
    while (off < buf_.size()) {
        const ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            err = n < 0 ? errno : EIO;
            break;
        }
    }
    Loss loss;
    if (off < buf_.size()) {
        loss.error = err;
        // The line the write stopped in and every line after it are lost,
        // unless the stopped line must be finished at the next flush.
        const std::size_t nl = off == 0 ? std::string::npos : buf_.rfind('\n', off - 1);
        const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
        loss.lines = std::count(buf_.begin() + static_cast<std::ptrdiff_t>(start), buf_.end(), '\n');
        const bool bKeepRest = (start == 0 && bRest) || (off > start && !CutBack_(off - start));
        if (bKeepRest) {
            rest_.assign(buf_, off, buf_.find('\n', off) + 1 - off);
            --loss.lines;
        }
    }
    buf_.clear();
    return loss;
}

bool FileLogger::CutBack_(std::size_t n_) {
    struct stat st{};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    return end >= static_cast<off_t>(n_) && ::ftruncate(fd_, end - static_cast<off_t>(n_)) == 0;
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
