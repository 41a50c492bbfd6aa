// Placement of parked (".pending") model files.
#include "core/download/pending.hpp"

#include "core/applog/applog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace download {

namespace {
// Maps a model's install path to its parked twin and back through one text suffix, which the
// naming, the scan and the placement all use. The scan returns a complete list before placement
// starts, so removals and renames do not disturb a directory walk in progress. A failure on one
// file is logged and the loop goes on to the next.
constexpr std::string_view kSuffix = ".pending";
}

std::filesystem::path pending_path(const std::filesystem::path& path) {
    return std::filesystem::path(path.string() + std::string(kSuffix));
}

std::vector<std::filesystem::path> pending_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const std::string name = it->path().filename().string();
        if (name.size() >= kSuffix.size() && name.ends_with(kSuffix)) out.push_back(it->path());
    }
    // Directory iteration has no defined order; sorting makes the placement order repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

std::size_t apply_pending(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& parked : pending_in(folder)) {
        const std::string text = parked.string();
        // Undoes pending_path: "m/det.onnx.pending" becomes "m/det.onnx".
        const std::filesystem::path target = text.substr(0, text.size() - kSuffix.size());
        std::error_code ec;
        // A rename cannot put a file over an existing folder, so a target of either kind is
        // cleared first. An absent target is no error.
        std::filesystem::remove_all(target, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            applog::durable(
                fmt::format("[models] {} toujours utilisé ({}) — l'installation reste en attente",
                            target.string(), ec.message()));
            continue;
        }
        std::filesystem::rename(parked, target, ec);
        if (ec) {
            applog::durable(fmt::format("[models] impossible de poser {} → {} : {}", text,
                                        target.string(), ec.message()));
            continue;
        }
        applog::durable(
            fmt::format("[models] installation en attente posée : {}", target.string()));
        ++count;
    }
    return count;
}

} // namespace download
