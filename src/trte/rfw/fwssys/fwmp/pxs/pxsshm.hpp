#pragma once

// Named shared-memory block of this process: POSIX shm_open (created
// exclusively, mode 0600), ftruncate, mmap, munmap and shm_unlink. One owner
// at a time; no lock and no report (the child side uses it too).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace trte {

class ShmBlock {
public:
    // Throw std::system_error (errc::file_exists for a name in use).
    [[nodiscard]] static std::unique_ptr<ShmBlock> Create(const std::string& name_, std::size_t size_);
    [[nodiscard]] static std::unique_ptr<ShmBlock> Open(const std::string& name_);
    // Throws std::system_error; a missing name is errc::no_such_file_or_directory.
    static void Unlink(const std::string& name_);

    ~ShmBlock() { Close(); }
    ShmBlock(const ShmBlock&) = delete;
    ShmBlock& operator=(const ShmBlock&) = delete;

    const std::string& name() const { return name_; }
    // Mapped size in bytes; kept after Close.
    std::size_t size() const { return size_; }
    bool isOpen() const { return p_ != nullptr; }
    // The mapping; null once closed.
    std::uint8_t* data() const { return p_; }
    // The block's size as the system has it now (another process may have
    // shrunk it); none once closed or when it cannot be read.
    [[nodiscard]] std::optional<std::size_t> CurrentSize() const noexcept;
    // Unmaps and closes; the block and its name stay.
    void Close() noexcept;

private:
    ShmBlock(std::string name_arg, int fd_arg, std::uint8_t* p_arg, std::size_t size_arg)
        : name_(std::move(name_arg)), fd_(fd_arg), p_(p_arg), size_(size_arg) {}

    std::string name_;
    int fd_ = -1;
    std::uint8_t* p_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace trte
