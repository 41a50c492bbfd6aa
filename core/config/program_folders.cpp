// The program's own folders, listed afresh for every caller: the data folder's entries change
// as the program runs (a backup made, a dump folder written).
#include "core/config/program_folders.hpp"

#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "core/config/data_folder_entries.hpp"
#include "core/platform/folders.hpp"
#include "core/platform/path_text.hpp"

#include <iterator>
#include <system_error>

namespace config {

// Gathers the folders that belong to the program and tells which of them holds a given path.
// program_folder_list does the gathering; the path-only list, the holder lookup and the
// never-walked list are built on it, directly or through one another, so a folder added there
// reaches all of them. The kind travels with each path so that a holder can be reported by a word.
std::string_view program_folder_kind_text(ProgramFolderKind kind) {
    switch (kind) {
    case ProgramFolderKind::data:
        return "data";
    case ProgramFolderKind::backup:
        return "backup";
    case ProgramFolderKind::resources:
        return "resources";
    case ProgramFolderKind::logs:
        return "logs";
    }
    return "data";
}

std::vector<ProgramFolder> program_folder_list(const std::filesystem::path& data_dir) {
    std::vector<ProgramFolder> out;
    std::error_code ec;
    // The error_code forms end the loop on a missing or unreadable data folder instead of
    // throwing, and the fixed folders below are still listed.
    for (std::filesystem::directory_iterator it(data_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        // Kept apart from `ec`: a failed type test skips this one entry, where sharing the code
        // would end the whole listing.
        std::error_code type_ec;
        if (program_data_entry(it->path().filename().string()) && it->is_directory(type_ec))
            out.push_back({it->path(), ProgramFolderKind::data});
    }
    out.push_back({resolve_backup_dir(data_dir), ProgramFolderKind::backup});
    out.push_back({resources_root(), ProgramFolderKind::resources});
    if (const auto log = applog::log_path())
        out.push_back({log->parent_path(), ProgramFolderKind::logs});
    return out;
}

std::vector<std::filesystem::path> program_folders(const std::filesystem::path& data_dir) {
    std::vector<std::filesystem::path> out;
    for (ProgramFolder& own : program_folder_list(data_dir))
        out.push_back(std::move(own.path));
    return out;
}

std::optional<ProgramFolder> program_folder_holding(const std::filesystem::path& folder,
                                                    const std::filesystem::path& data_dir) {
    std::error_code ec;
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(folder, ec);
    // When no canonical form can be had, the path is compared as it was given.
    const std::filesystem::path& given = ec ? folder : wanted;
    std::optional<ProgramFolder> holder;
    std::size_t holder_depth = 0;
    for (ProgramFolder& own : program_folder_list(data_dir)) {
        std::error_code own_ec;
        const std::filesystem::path canonical = std::filesystem::weakly_canonical(own.path, own_ec);
        const std::filesystem::path& compared = own_ec ? own.path : canonical;
        if (!platform::same_components(given, compared) &&
            !platform::strictly_inside(given, compared))
            continue;
        // A backup folder at a drive's root holds the data folder's own folders too: the
        // innermost one is the reason the page gives.
        const auto depth = std::size_t(std::distance(compared.begin(), compared.end()));
        // The strict comparison keeps the first listed among equals. With a backup folder /mnt (2
        // components) and a data entry /mnt/app/db (4), a folder below the latter reports the data
        // entry. The depth must be taken before the move, because `compared` may refer to
        // `own.path`.
        if (!holder || depth > holder_depth) {
            holder = std::move(own);
            holder_depth = depth;
        }
    }
    return holder;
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
