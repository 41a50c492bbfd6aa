// Whole-line writes to standard error and standard output, one system call each, so that lines
// of concurrent requests never interleave. An I/O thread may keep its lines in a batch that it
// writes once per turn of its loop.
#pragma once

#include <string_view>

namespace server {

/// Writes `line` and a line feed to standard error; a closed or absent stream is ignored.
/// While a `StderrBatch` lives on the calling thread, the line is kept in the thread's batch
/// instead.
void stderr_line(std::string_view line);

/// Writes `line` and a line feed to standard error; a closed or absent stream is ignored.
void stdout_line(std::string_view line);

/// "[wrenlo] <what>: <detail>" through `stderr_line`, control characters of `detail` escaped:
/// the library's own text of a failure whose answer carries a sentence of the route's instead.
void log_failure(std::string_view what, std::string_view detail);

/// `log_failure(sentence, detail)`, then `sentence` for the answer: the route says what failed
/// in its own words, the library's text goes to the log only.
std::string_view logged_failure(std::string_view sentence, std::string_view detail);

/// While alive, the standard-error lines of its thread are kept, in order, in the thread's
/// batch. The batch goes out whole lines in one call: at `flush_stderr_batch`, before it would
/// outgrow what a pipe takes in one piece, before a line of the thread written outside a batch,
/// and when the thread ends. Nests.
class StderrBatch {
public:
    StderrBatch();
    ~StderrBatch();
    StderrBatch(const StderrBatch&) = delete;
    StderrBatch& operator=(const StderrBatch&) = delete;
};

/// Whether the calling thread has kept lines not written yet.
bool stderr_batch_waiting();

/// Writes the calling thread's kept lines in one call; nothing when there are none.
void flush_stderr_batch();

} // namespace server
