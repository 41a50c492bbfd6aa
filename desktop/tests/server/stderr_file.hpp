// Standard error sent to a temporary file for a test's span, readable at any time while other
// threads go on writing to it (gtest's capture can be read only once, when it ends).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace server_tests {

class StderrFile {
public:
    StderrFile() {
        char name[] = "/tmp/wrenlo-stderr-XXXXXX";
        fd_ = ::mkstemp(name);
        ::unlink(name);
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(fd_, STDERR_FILENO);
    }
    ~StderrFile() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(fd_);
    }
    StderrFile(const StderrFile&) = delete;
    StderrFile& operator=(const StderrFile&) = delete;

    /// Everything written so far.
    std::string text() const {
        std::string out;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
        return out;
    }

private:
    int fd_ = -1;
    int saved_ = -1;
};

} // namespace server_tests
