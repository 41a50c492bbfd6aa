// Launch path file: the path is rewritten only when it changed, through a temporary file.
#include "core/app_bundle/app_bundle.hpp"

#include "core/platform/atomic_file.hpp"

#include <fstream>
#include <iterator>

namespace app_bundle {

namespace {

// Works out which path to record for an executable and writes it only when the stored one differs.
// record_launch_path asks launch_path_of, which tries the bundle first, then the .exe ending, then
// a leading slash. That order matters, since a path inside a bundle normally starts with a slash
// too.
bool ends_with_exe(std::string_view text) {
    if (text.size() < 4) return false;
    auto tail = text.substr(text.size() - 4);
    for (std::size_t i = 0; i < 4; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ".exe"[i]) return false;
    }
    return true;
}

} // namespace

std::optional<std::string> bundle_path_of(std::string_view exe) {
    constexpr std::string_view marker = ".app/Contents/MacOS/";
    // The last marker wins, so a bundle nested in another yields the inner one. The 4 below is the
    // length of ".app": "/Apps/W.app/Contents/MacOS/w" gives "/Apps/W.app".
    auto at = exe.rfind(marker);
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(exe.substr(0, at + 4));
}

std::optional<std::string> launch_path_of(std::string_view exe) {
    if (auto bundle = bundle_path_of(exe)) return bundle;
    if (ends_with_exe(exe)) {
        constexpr std::string_view verbatim = "\\\\?\\";
        if (exe.starts_with(verbatim)) exe.remove_prefix(verbatim.size());
        return std::string(exe);
    }
    if (exe.starts_with('/')) return std::string(exe);
    return std::nullopt;
}

Result<bool> record_launch_path(const std::filesystem::path& folder, std::string_view exe) {
    auto launch = launch_path_of(exe);
    if (!launch) return false;
    const auto file = folder / "app-path.txt";
    // A file that is missing or cannot be read counts as changed and falls through to the write.
    if (std::ifstream in{file, std::ios::binary}) {
        std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.bad() && current == *launch) return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(Errc::io, "cannot create " + folder.string() + ": " + ec.message());
    auto written = platform::write_file_atomic(file, *launch);
    if (!written) return std::unexpected(written.error());
    return true;
}

} // namespace app_bundle
