// The page's file commands: the native dialogs (a thesaurus file, a folder, bug-report
// attachments) and the saves of what the page produced (share images and files, the source
// report as CSV, images written into a folder chosen in this run).
#pragma once

#include "desktop/page/desktop_commands.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace platform {
class DesktopServices;
} // namespace platform

namespace server {

/// Attachments are read only from 1 to this many bytes.
inline constexpr std::uint64_t ATTACHMENT_LIMIT = 20'971'520;

/// One file chosen for a bug report: its name, its content in base64 (empty when it was not
/// read) and its size.
struct PickedAttachment {
    std::string name;
    std::string data;
    std::uint64_t size = 0;
};

/// The attachment record of `path`. Fails with "{path}: {system text}" when its metadata or
/// content cannot be read.
Result<PickedAttachment> read_attachment(const std::filesystem::path& path);

/// Remembers `dir` as a folder the user chose in this run (`pick_directory`).
void remember_picked_dir(const std::filesystem::path& dir);

/// How many names `write_png_into` tries before it gives up.
inline constexpr std::uint64_t WRITE_PNG_NAME_TRIES = 10'000;

/// Writes `data` into `dir` (a folder the user chose in this run) under the first free name of
/// `export_image_name(filename)`: "photo.png", "photo-2.png"... created exclusively, at most
/// `tries` names. Fails when `filename` holds a control character, when the folder was not
/// chosen, when no name tried was free, or with the system's text.
Result<std::filesystem::path> write_png_into(const std::filesystem::path& dir,
                                             const std::string& filename,
                                             std::span<const std::uint8_t> data,
                                             std::uint64_t tries = WRITE_PNG_NAME_TRIES);

/// The save of the source report: a save dialog, then a POST of `body` to `base_url` +
/// "/source/report.csv" with `token`, the answer's bytes written to the chosen path. The path
/// written, "" when cancelled (no request is sent), or the failure text.
Outcome save_report_csv_with(platform::DesktopServices& desktop,
                                               const std::string& base_url,
                                               const std::string& token,
                                               const std::string& filename,
                                               const nlohmann::json& body);

Outcome pick_thesaurus_file(const Call& call);
Outcome pick_folder(const Call& call);
Outcome pick_directory(const Call& call);
Outcome pick_bug_attachments(const Call& call);
Outcome save_share_png(const Call& call);
Outcome save_share_file(const Call& call);
Outcome save_report_csv(const Call& call);
Outcome write_png(const Call& call);

} // namespace server
