// The last "PANIC at" lines of the application log's tail.
#include "desktop/diagnostics/recent_panics.hpp"

#include "core/applog/applog.hpp"
#include "core/platform/path_text.hpp"

#include <algorithm>
#include <fstream>

namespace server {

namespace {

// The window bounds how much log text is read and scanned, and the line limit bounds what is
// returned. The file reader applies the window before loading, and the text scanner applies it
// again for callers that pass in longer text.
constexpr std::size_t PANIC_WINDOW = 65'536;
constexpr std::size_t PANIC_LINES = 5;

} // namespace

std::vector<std::string> panic_lines_of(std::string_view text) {
    if (text.size() > PANIC_WINDOW) text = text.substr(text.size() - PANIC_WINDOW);
    const std::string decoded = platform::lossy_utf8(text);
    std::vector<std::string> found;
    // These views point into the decoded string, so it must outlive the loop; matches are copied
    // out as strings.
    std::string_view rest = decoded;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack a line feed. Without this case, npos + 1 would wrap to 0 and the
        // loop would scan the same text forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find("PANIC at") != std::string_view::npos) found.emplace_back(line);
    }
    // Drops from the front to keep the newest lines: of 8 matches the first 3 go.
    if (found.size() > PANIC_LINES) found.erase(found.begin(), found.end() - PANIC_LINES);
    return found;
}

std::vector<std::string> panic_lines_in(const std::optional<std::filesystem::path>& log) {
    if (!log) return {};
    std::ifstream in(*log, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size < 0) return {};
    const auto window = std::min<std::streamoff>(size, PANIC_WINDOW);
    std::string tail(static_cast<std::size_t>(window), '\0');
    in.seekg(size - window);
    // A read that comes up short, as when the file shrank after its size was taken, gives an empty
    // list and not a partial tail.
    if (!in.read(tail.data(), window)) return {};
    return panic_lines_of(tail);
}

std::vector<std::string> recent_panic_lines() {
    return panic_lines_in(applog::log_path());
}

} // namespace server
