#pragma once

// Capture of what the process writes to one of its descriptors (standard
// output or standard error) while the capture is alive. One thread only.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace trte::testsupport {

class FdCapture {
public:
    explicit FdCapture(int target_ = STDOUT_FILENO) : fd_(target_) {
        std::fflush(nullptr);
        tmp_ = std::tmpfile();
        saved_ = ::dup(fd_);
        ::dup2(::fileno(tmp_), fd_);
    }
    ~FdCapture() {
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        std::fclose(tmp_);
    }
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;

    // Everything written so far; stdio buffers are flushed first.
    std::string Text() const {
        std::fflush(nullptr);
        struct stat st {};
        ::fstat(::fileno(tmp_), &st);
        std::string out(static_cast<std::size_t>(st.st_size), '\0');
        const ssize_t n = ::pread(::fileno(tmp_), out.data(), out.size(), 0);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

private:
    int fd_;
    std::FILE* tmp_ = nullptr;
    int saved_ = -1;
};

}  // namespace trte::testsupport
