#pragma once

// Named shared-memory block of this process: POSIX shm_open (created
// exclusively, mode 0600), ftruncate, shm_unlink, and positioned reads and
// writes on its descriptor. Nothing is mapped: another process that shrinks
// the block makes a read come back short, never fault. One owner at a time;
// no lock and no report (the child side uses it too).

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
    // A closed block of that name, opened later by OpenNamed.
    [[nodiscard]] static std::unique_ptr<ShmBlock> Named(const std::string& name_);
    // Throws std::system_error; a missing name is errc::no_such_file_or_directory.
    static void Unlink(const std::string& name_);

    ~ShmBlock() { Close(); }
    ShmBlock(const ShmBlock&) = delete;
    ShmBlock& operator=(const ShmBlock&) = delete;

    const std::string& name() const { return name_; }
    // Size in bytes when created or opened; kept after Close.
    std::size_t size() const { return size_; }
    bool isOpen() const { return fd_ >= 0; }
    // Up to n_ bytes from offset off_ into dst_: the count read, short when
    // the block now ends before off_ + n_; none once closed or on an error.
    [[nodiscard]] std::optional<std::size_t> ReadAt(std::size_t off_, void* dst_, std::size_t n_) const noexcept;
    // All n_ bytes at offset off_; false once closed or on an error.
    [[nodiscard]] bool WriteAt(std::size_t off_, const void* src_, std::size_t n_) const noexcept;
    // Opens the block of this name as Open does, with nothing allocated;
    // throws as Open does. Nothing happens when it is open already.
    void OpenNamed();
    // Closes the descriptor; the block and its name stay.
    void Close() noexcept;

private:
    ShmBlock(std::string name_arg, int fd_arg, std::size_t size_arg)
        : name_(std::move(name_arg)), fd_(fd_arg), size_(size_arg) {}

    std::string name_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

}  // namespace trte
