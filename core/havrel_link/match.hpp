// Recognising a photo that another application describes: the description (`MatchCandidate`
// with its host, the ids this library wrote into it and its file facts), one stored photo as
// the grading sees it (`KnownPhoto`) and the grading rules.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace havrel_link {

/// Where a declared photo or source lives: "lightroom", "folder", "apple" or "havrel".
enum class HostKind { lightroom, folder, apple, havrel };

/// The exact lower-case text of a host kind (also the catalog kind stored for it).
std::string_view host_kind_text(HostKind kind);
/// The host kind of its exact text; nothing for any other text (case counts).
std::optional<HostKind> host_kind_of(std::string_view text);

/// Certainty of a match, lowest first; `grade` never yields `weak`.
enum class MatchLevel { weak, probable, strong, exact };

/// "weak", "probable", "strong" or "exact".
std::string_view match_level_text(MatchLevel level);

struct MatchHost {
    std::optional<HostKind> kind;
    std::optional<std::string> catalog_path; ///< the catalog file of a Lightroom host
    std::optional<std::string> external_id;  ///< the photo's id in its host
};

/// The ids this library wrote into the photo's metadata, as the host read them back.
struct MatchWrenlo {
    std::string photo_id;
    std::string install_id;
};

/// Facts of the photo's master file; `mtime` in whole seconds since the Unix epoch.
struct MatchFile {
    std::optional<std::string> name;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> mtime;
    std::optional<std::string> captured_at;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
};

/// A photo as another application describes it; `ref` is its own reference, echoed back.
struct MatchCandidate {
    std::string ref;
    std::optional<MatchHost> host;
    std::optional<MatchWrenlo> wrenlo;
    std::vector<std::string> paths;
    std::optional<MatchFile> file;
};

/// Readers of the JSON forms: unknown keys ignored, null read as absent for optional keys.
/// Fail with Errc::parse and a reason naming the key for a value that is not an object, a
/// missing required key, an unknown host kind or a value of the wrong type.
Result<MatchHost> match_host_from_json(const nlohmann::json& value);
Result<MatchWrenlo> match_wrenlo_from_json(const nlohmann::json& value);
Result<MatchFile> match_file_from_json(const nlohmann::json& value);
Result<MatchCandidate> match_candidate_from_json(const nlohmann::json& value);

/// One stored photo as the grading sees it; `captured_at` is "%Y-%m-%dT%H:%M:%S" and
/// `folder_root` the catalog path of a folder catalog.
struct KnownPhoto {
    std::string lr_id;
    std::string kind = "lightroom";
    std::optional<std::string> catalog_path;
    std::optional<std::string> folder_root;
    std::optional<std::string> path;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> mtime;
    std::optional<std::string> captured_at;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
};

/// A level with the rule that proved it: "xmp_photo_id", "host_id", "same_path",
/// "path_suffix_in_folder_source" or "name_and_capture_instant".
struct Grade {
    MatchLevel level = MatchLevel::weak;
    std::string_view proof;
    bool operator==(const Grade&) const = default;
};

/// Grades `known` against `candidate` (this installation's id `install_id`), first rule that
/// holds: this library's own ids, the host's id, the same path, a path inside the folder source,
/// then the file name with the capture instant. Nothing when none holds. Never fails.
std::optional<Grade> grade(const MatchCandidate& candidate, std::string_view install_id,
                           const KnownPhoto& known);

/// The ids the candidate's row may carry: its Wrenlo photo id, then its host's external id
/// ("ap:" before it for an Apple host). Never fails.
std::vector<std::string> candidate_ids(const MatchCandidate& candidate);

/// Up to three file names to look for: the file's name, then the last component of each path;
/// empty ones skipped. Never fails.
std::vector<std::string> candidate_names(const MatchCandidate& candidate);

} // namespace havrel_link
