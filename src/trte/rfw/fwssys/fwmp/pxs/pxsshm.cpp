/*
 * Wraps a named POSIX shared-memory object that is read and written through its descriptor with
 * pread and pwrite instead of being mapped. One side calls Create; the other calls Open, or
 * prepares the object with Named and calls OpenNamed later, for example after a fork. Close gives
 * up the descriptor, while the name stays in the system until Unlink. Set-up failures are thrown
 * as std::system_error, but ReadAt and WriteAt report theirs in the return value.
 */
#include "trte/rfw/fwssys/fwmp/pxs/pxsshm.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

namespace trte {

namespace {

std::string SysName(const std::string& name_) { return "/" + name_; }

// Bound when the program is loaded: a forked child is the one that opens a
// block, and a call through the lazily bound stub would make each child look
// the symbol up again.
int (*const volatile gFstat)(int, struct stat*) = &::fstat;

[[noreturn]] void Fail(int err_, const std::string& what_) {
    throw std::system_error(err_, std::generic_category(), what_);
}

}  // namespace

std::unique_ptr<ShmBlock> ShmBlock::Create(const std::string& name_arg, std::size_t size_arg) {
    if (size_arg == 0) Fail(EINVAL, "shared-memory block of size 0");
    const std::string sys = SysName(name_arg);
    // O_EXCL makes an existing name an error, so a block left from elsewhere is never taken over.
    const int fd = ::shm_open(sys.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) Fail(errno, "shm_open " + name_arg);
    if (::ftruncate(fd, static_cast<off_t>(size_arg)) != 0) {
        // Saved at once, because close and shm_unlink may overwrite errno. The unlink keeps a
        // failed creation from leaving its name behind.
        const int e = errno;
        ::close(fd);
        (void)::shm_unlink(sys.c_str());
        Fail(e, "ftruncate " + name_arg);
    }
    return std::unique_ptr<ShmBlock>(new ShmBlock(name_arg, fd, size_arg));
}

std::unique_ptr<ShmBlock> ShmBlock::Open(const std::string& name_arg) {
    auto b = Named(name_arg);
    b->OpenNamed();
    return b;
}

std::unique_ptr<ShmBlock> ShmBlock::Named(const std::string& name_arg) {
    return std::unique_ptr<ShmBlock>(new ShmBlock(name_arg, -1, 0));
}

[[gnu::hot]] void ShmBlock::OpenNamed() {
    // A repeated call on an open block does nothing.
    if (fd_ >= 0) return;
    // The system name is made on the stack: a forked child opens its block.
    char sys[NAME_MAX + 2];
    // The buffer holds the slash, up to NAME_MAX characters and the terminating zero that the copy
    // below includes.
    if (name_.size() > NAME_MAX) Fail(ENAMETOOLONG, "shm_open " + name_);
    sys[0] = '/';
    std::memcpy(sys + 1, name_.c_str(), name_.size() + 1);
    const int fd = ::shm_open(sys, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) Fail(errno, "shm_open " + name_);
    struct stat st {};
    if (gFstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        Fail(e, "fstat " + name_);
    }
    // A new object has size 0 until Create has run ftruncate, so opening it in between ends here.
    if (st.st_size <= 0) {
        ::close(fd);
        Fail(EINVAL, "empty shared-memory block " + name_);
    }
    // Set last, so a failed attempt leaves the block closed and the call can be repeated.
    fd_ = fd;
    size_ = static_cast<std::size_t>(st.st_size);
}

void ShmBlock::Unlink(const std::string& name_arg) {
    if (::shm_unlink(SysName(name_arg).c_str()) != 0) Fail(errno, "shm_unlink " + name_arg);
}

// Fewer than n_ bytes is not an error: 10 bytes asked at offset 4090 of a 4096-byte block answer
// 6. The caller has to compare the count.
std::optional<std::size_t> ShmBlock::ReadAt(std::size_t off_, void* dst_, std::size_t n_) const noexcept {
    if (fd_ < 0) return std::nullopt;
    auto* p = static_cast<std::uint8_t*>(dst_);
    std::size_t got = 0;
    while (got < n_) {
        const ssize_t r = ::pread(fd_, p + got, n_ - got, static_cast<off_t>(off_ + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::nullopt;
        if (r == 0) break;  // the block ends here
        got += static_cast<std::size_t>(r);
    }
    return got;
}

[[gnu::hot]] bool ShmBlock::WriteAt(std::size_t off_, const void* src_, std::size_t n_) const noexcept {
    if (fd_ < 0) return false;
    const auto* p = static_cast<const std::uint8_t*>(src_);
    std::size_t put = 0;
    while (put < n_) {
        const ssize_t w = ::pwrite(fd_, p + put, n_ - put, static_cast<off_t>(off_ + put));
        if (w < 0 && errno == EINTR) continue;
        // Bytes from earlier rounds stay written, so after false the range may be partly changed.
        if (w <= 0) return false;
        put += static_cast<std::size_t>(w);
    }
    return true;
}

[[gnu::hot]] void ShmBlock::Close() noexcept {
    if (fd_ >= 0) {
        (void)::close(fd_);
        // Makes a second Close harmless, has reads and writes refused, and lets OpenNamed open the
        // block again.
        fd_ = -1;
    }
}

}  // namespace trte
