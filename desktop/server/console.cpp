// Whole-line writes to the standard streams.
#include "desktop/server/console.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace server {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    // One call per line: stdio locks the stream for it, so concurrent lines stay whole.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

void stderr_line(std::string_view line) {
    // Standard error has no stdio buffer: the line and its line feed go out in one system call,
    // without the stream's lock, a copy or a flush, so lines of concurrent requests stay whole.
    iovec parts[2] = {{const_cast<char*>(line.data()), line.size()},
                      {const_cast<char*>("\n"), 1}};
    iovec* part = parts;
    int count = 2;
    while (count > 0) {
        const ssize_t written = ::writev(STDERR_FILENO, part, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return; // a closed or absent stream is ignored
        // A short write (a full pipe): the rest follows.
        auto left = static_cast<std::size_t>(written);
        while (count > 0 && left >= part->iov_len) {
            left -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + left;
            part->iov_len -= left;
        }
    }
}

void stdout_line(std::string_view line) {
    write_line(stdout, line);
}

} // namespace server
