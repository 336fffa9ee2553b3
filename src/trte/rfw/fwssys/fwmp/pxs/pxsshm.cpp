#include "trte/rfw/fwssys/fwmp/pxs/pxsshm.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace trte {

namespace {

std::string SysName(const std::string& name_) { return "/" + name_; }

[[noreturn]] void Fail(int err_, const std::string& what_) {
    throw std::system_error(err_, std::generic_category(), what_);
}

}  // namespace

std::unique_ptr<ShmBlock> ShmBlock::Create(const std::string& name_arg, std::size_t size_arg) {
    if (size_arg == 0) Fail(EINVAL, "shared-memory block of size 0");
    const int fd = ::shm_open(SysName(name_arg).c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) Fail(errno, "shm_open " + name_arg);
    if (::ftruncate(fd, static_cast<off_t>(size_arg)) != 0) {
        const int e = errno;
        ::close(fd);
        (void)::shm_unlink(SysName(name_arg).c_str());
        Fail(e, "ftruncate " + name_arg);
    }
    void* p = ::mmap(nullptr, size_arg, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        const int e = errno;
        ::close(fd);
        (void)::shm_unlink(SysName(name_arg).c_str());
        Fail(e, "mmap " + name_arg);
    }
    return std::unique_ptr<ShmBlock>(new ShmBlock(name_arg, fd, static_cast<std::uint8_t*>(p), size_arg));
}

std::unique_ptr<ShmBlock> ShmBlock::Open(const std::string& name_arg) {
    const int fd = ::shm_open(SysName(name_arg).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) Fail(errno, "shm_open " + name_arg);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        Fail(e, "fstat " + name_arg);
    }
    if (st.st_size <= 0) {
        ::close(fd);
        Fail(EINVAL, "empty shared-memory block " + name_arg);
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        const int e = errno;
        ::close(fd);
        Fail(e, "mmap " + name_arg);
    }
    return std::unique_ptr<ShmBlock>(new ShmBlock(name_arg, fd, static_cast<std::uint8_t*>(p), size));
}

void ShmBlock::Unlink(const std::string& name_arg) {
    if (::shm_unlink(SysName(name_arg).c_str()) != 0) Fail(errno, "shm_unlink " + name_arg);
}

std::optional<std::size_t> ShmBlock::CurrentSize() const noexcept {
    if (fd_ < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<std::size_t>(st.st_size);
}

void ShmBlock::Close() noexcept {
    if (p_ != nullptr) {
        (void)::munmap(p_, size_);
        p_ = nullptr;
    }
    if (fd_ >= 0) {
        (void)::close(fd_);
        fd_ = -1;
    }
}

}  // namespace trte
