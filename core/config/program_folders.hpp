// The folders that hold the program's own files, wherever the user put them: a folder source
// never takes their files for photos, and none can be added as a source.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace config {

/// Which of the program's folders one is: an entry of the data folder, the backup folder, the
/// resources folder or the folder of the logs.
enum class ProgramFolderKind { data, backup, resources, logs };

/// "data", "backup", "resources" or "logs": the word the page is sent.
std::string_view program_folder_kind_text(ProgramFolderKind kind);

/// One of the program's folders and which it is.
struct ProgramFolder {
    std::filesystem::path path;
    ProgramFolderKind kind = ProgramFolderKind::data;
};

/// The program's own folders: the entries of `data_dir` that `program_data_entry` names and
/// that are folders (as listed now), the backup folder, the resources folder and the folder of
/// the logs, in that order. The data folder itself is not one: it may hold the user's own
/// photos. Nothing is created or tested beyond the listing of `data_dir`.
std::vector<ProgramFolder> program_folder_list(const std::filesystem::path& data_dir);

/// The paths of `program_folder_list`, in its order.
std::vector<std::filesystem::path> program_folders(const std::filesystem::path& data_dir);

/// The program folder that `folder` is or lies inside (both compared in canonical form,
/// component by component): the innermost when several hold it, the first listed among equals;
/// nothing when it lies in none.
std::optional<ProgramFolder> program_folder_holding(const std::filesystem::path& folder,
                                                    const std::filesystem::path& data_dir);

/// What a folder source's walk is told never to enter: the program folders, the home trash (a
/// photo there was deleted; the trash folders of other disks the walk knows by their name) and
/// the desktop's thumbnail caches (`desktop_thumbnail_dirs`).
std::vector<std::filesystem::path> never_walked_folders(const std::filesystem::path& data_dir);

/// ${XDG_CACHE_HOME:-$HOME/.cache}/thumbnails and the older $HOME/.thumbnails: the previews a
/// file manager made of every photo it showed.
std::vector<std::filesystem::path> desktop_thumbnail_dirs();

/// ${XDG_DATA_HOME:-$HOME/.local/share}/Trash, the trash of the home folder's disk.
std::filesystem::path home_trash_dir();

} // namespace config
