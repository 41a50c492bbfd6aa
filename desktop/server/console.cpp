// Whole-line writes to the standard streams.
#include "desktop/server/console.hpp"

#include "core/applog/applog.hpp"

#include <climits>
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

/// Writes `parts` to standard error, the rest after a short write (a full pipe). Standard error
/// has no stdio buffer: no stream lock, copy or flush is involved.
void write_stderr(iovec* part, int count) {
    while (count > 0) {
        const ssize_t written = ::writev(STDERR_FILENO, part, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return; // a closed or absent stream is ignored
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

/// A batch up to this size reaches a pipe in one piece, never mixed with other threads' lines.
constexpr std::size_t BATCH_LIMIT = PIPE_BUF;

struct Batch {
    std::string lines;
    int holders = 0;

    void flush() {
        if (lines.empty()) return;
        iovec part{lines.data(), lines.size()};
        write_stderr(&part, 1);
        lines.clear();
    }
    // A thread that ends leaves nothing unwritten.
    ~Batch() { flush(); }
};

Batch& batch() {
    thread_local Batch instance;
    return instance;
}

} // namespace

void stderr_line(std::string_view line) {
    Batch& kept = batch();
    if (kept.holders > 0 && line.size() < BATCH_LIMIT) {
        if (kept.lines.size() + line.size() + 1 > BATCH_LIMIT) kept.flush();
        kept.lines.append(line).push_back('\n');
        return;
    }
    // Written now: what the thread kept goes first, so that its lines stay in order.
    kept.flush();
    iovec parts[2] = {{const_cast<char*>(line.data()), line.size()},
                      {const_cast<char*>("\n"), 1}};
    write_stderr(parts, 2);
}

void stdout_line(std::string_view line) {
    write_line(stdout, line);
}

StderrBatch::StderrBatch() {
    ++batch().holders;
}

StderrBatch::~StderrBatch() {
    --batch().holders;
}

bool stderr_batch_waiting() {
    return !batch().lines.empty();
}

void flush_stderr_batch() {
    batch().flush();
}

void log_failure(std::string_view what, std::string_view detail) {
    std::string line = "[wrenlo] ";
    line.append(what).append(": ").append(applog::escape_control(detail));
    stderr_line(line);
}

std::string_view logged_failure(std::string_view sentence, std::string_view detail) {
    log_failure(sentence, detail);
    return sentence;
}

} // namespace server
