// Relief pack downloads: the service's addresses, the published checksums, and the resumable
// transfer of one pack part into the terrain folder.
#pragma once

#include "terrain/terrain_error.hpp"
#include "terrain/terrain_state.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace db {
class Connection;
}
namespace net {
struct Answer;
}

namespace terrain::download {

/// The resource service's root followed by "terrain/". Fails with the root's error when this
/// build or its environment names no usable root.
TerrainResult<std::string> default_base_url();

/// Where the packs are fetched from, always ending in "/": `WRENLO_TERRAIN_URL` as given when
/// it is set and not blank, else the "terrain_url" setting read on `conn` (trimmed) when not
/// blank, else `default_base_url` (whose failure it returns).
TerrainResult<std::string> base_url(db::Connection& conn);

/// `base_url` without a database: the variable, else `default_base_url`.
TerrainResult<std::string> base_url();

/// The staging folder of downloads in the terrain folder `folder` ("pack-download"). Never fails.
std::filesystem::path staging_dir(const std::filesystem::path& folder);

/// The checksum of a published ".sha256" text: its first word when that is 64 hexadecimal
/// digits, lowered; nothing otherwise.
std::optional<std::string> parse_sha256(std::string_view text);

/// The file's SHA-256 as 64 lower-case hexadecimal digits, read in 1 MiB blocks. Fails with the
/// opening or reading error. Blocking.
TerrainResult<std::string> sha256_file(const std::filesystem::path& path);

/// The total size an answer announces: the number after the last "/" of a visible-ASCII
/// Content-Range, else its Content-Length plus `already`; nothing when neither gives a number.
std::optional<std::uint64_t> total_from(const net::Answer& head, std::uint64_t already);

/// Fetches `part` from `base` (an "https://" address ending in "/") into `folder`: the published
/// checksum, then the pack into "pack-download/{file}.partial", resumed from what that file
/// holds; checks it and renames it to `folder`/{file}. Reports progress through `state`'s
/// download status and stops with "annulé" once `cancel` is set. Returns the installed file's
/// path, or the failure (see the messages in transfer.cpp); the partial file is kept for the
/// next attempt unless its checksum was wrong.
TerrainResult<std::filesystem::path> download_part(const std::filesystem::path& folder,
                                                   const std::string& base, const PartSpec& part,
                                                   const std::atomic<bool>& cancel,
                                                   TerrainState& state);

/// Test seam: how long the transfer waits for the next piece of the pack (60 s unless set; at
/// least 1 s). Never fails.
void set_idle_limit_for_tests(std::optional<std::chrono::seconds> limit);

} // namespace terrain::download
