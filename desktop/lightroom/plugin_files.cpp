// Finding the shipped Lightroom plug-in and reading the version it declares.
#include "desktop/lightroom/plugin_files.hpp"

#include "core/platform/path_text.hpp"
#include "desktop/shell/shell.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace server {

namespace {

/// The desktop sources this program was built from: a development run without installed
/// resources takes the plug-in from the source tree. The build names the folder (the compiler
/// cache may compile with relative paths, so __FILE__ cannot be trusted to be absolute).
std::filesystem::path desktop_source_dir() { return WRENLO_DESKTOP_SOURCE_DIR; }

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

} // namespace

std::filesystem::path plugin_source_dir(const shell::Shell& app) {
    if (auto resources = app.resource_dir()) {
        auto shipped = *resources / PLUGIN_DIR_NAME;
        std::error_code ec;
        if (std::filesystem::exists(shipped, ec)) return shipped;
    }
    return desktop_source_dir() / "../lightroom-plugin" / PLUGIN_DIR_NAME;
}

std::optional<std::string> plugin_version_in(const std::filesystem::path& folder) {
    auto text = read_file(folder / PLUGIN_INIT_FILE);
    if (!text || !platform::utf8_valid(*text)) return std::nullopt;

    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.find("PLUGIN_VERSION") == std::string_view::npos) continue;

        // Only the first line naming the version counts, even when it holds no quote.
        const auto open = line.find('"');
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = line.find('"', open + 1);
        return std::string(line.substr(
            open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
    }
    return std::nullopt;
}

std::optional<std::string> bundled_plugin_version(const shell::Shell& app) {
    return plugin_version_in(plugin_source_dir(app));
}

} // namespace server
