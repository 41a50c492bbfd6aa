// Whole-line writes to the standard streams.
#include "desktop/server/console.hpp"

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
    write_line(stderr, line);
}

void stdout_line(std::string_view line) {
    write_line(stdout, line);
}

} // namespace server
