// The program's own folders, listed afresh for every caller: the data folder's entries change
// as the program runs (a backup made, a dump folder written).
#include "core/config/program_folders.hpp"

#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "core/config/data_folder_entries.hpp"
#include "core/platform/folders.hpp"
#include "core/platform/path_text.hpp"

#include <system_error>

namespace config {

std::vector<std::filesystem::path> program_folders(const std::filesystem::path& data_dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(data_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        if (program_data_entry(it->path().filename().string()) && it->is_directory(type_ec))
            out.push_back(it->path());
    }
    out.push_back(resolve_backup_dir(data_dir));
    out.push_back(resources_root());
    if (const auto log = applog::log_path()) out.push_back(log->parent_path());
    return out;
}

std::optional<std::filesystem::path> program_folder_holding(const std::filesystem::path& folder,
                                                            const std::filesystem::path& data_dir) {
    std::error_code ec;
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(folder, ec);
    for (const std::filesystem::path& own : program_folders(data_dir)) {
        std::error_code own_ec;
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(own, own_ec);
        const std::filesystem::path& compared = own_ec ? own : canonical;
        const std::filesystem::path& given = ec ? folder : wanted;
        if (platform::same_components(given, compared) ||
            platform::strictly_inside(given, compared))
            return own;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> never_walked_folders(const std::filesystem::path& data_dir) {
    std::vector<std::filesystem::path> out = program_folders(data_dir);
    out.push_back(home_trash_dir());
    for (std::filesystem::path& cache : desktop_thumbnail_dirs()) out.push_back(std::move(cache));
    return out;
}

std::vector<std::filesystem::path> desktop_thumbnail_dirs() {
    return {platform::cache_base_dir() / "thumbnails", platform::home_dir() / ".thumbnails"};
}

std::filesystem::path home_trash_dir() { return platform::data_base_dir() / "Trash"; }

} // namespace config
