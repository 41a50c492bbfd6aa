// Carrying a planned keyword change to where its photo lives: the Lightroom plug-in (queued when
// the photo's catalog is the open one and the plug-in is heard from, else parked in
// pending_keywords), the photo's file (embedded packet or XMP sidecar), or nowhere; the
// Lightroom field and location writes; and the count of photos whose keywords were held back.
#pragma once

#include "core/keywords/kw_action.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy

namespace server {

class ServerState;
struct PendingAction;

/// A keyword operation on one photo.
enum class KwOp { write, remove };

/// "write" or "remove".
std::string_view kw_op_text(KwOp op);

/// The U+001F "root:" marker that starts a parked removal's list when it was planned under an
/// explicit root.
inline constexpr std::string_view ROOT_MARKER = "\x1froot:";

/// Whether keyword routing counts the plug-in as connected: a heartbeat is known (`last_seen`,
/// seconds since 1970) and `now` minus it is under 30 s, or, with a reference time `at`, the
/// earlier of `now` and `at` minus it is under 30 s (differences floored at 0).
bool routing_plugin_connected(std::optional<std::int64_t> last_seen, std::uint64_t now,
                              std::optional<std::int64_t> at);

/// Delivers `action` to its photo's destination: removals first (the built list under the
/// configured root, then thesaurus paths grouped by their own root), then either the thesaurus
/// paths to write or the built lineage. `force_files` writes files even while
/// auto_write_keywords is off; `at` is a batch's reference time (seconds since 1970). Never
/// fails: every failure is reduced and swallowed.
void route_kw_action(ServerState& state, const keywords::KwAction& action, bool force_files,
                     std::optional<std::int64_t> at);

/// Routes one keyword operation of photo `lr_id`. Without `root` the configured root keyword is
/// put in front of `keywords`; with one the list goes unchanged and a parked removal keeps the
/// root behind the U+001F "root:" marker. A write while auto_write_hierarchical is off does
/// nothing.
void route_keywords_impl(ServerState& state, std::string_view lr_id, KwOp op,
                         const std::vector<std::string>& keywords, bool force_files,
                         std::optional<std::int64_t> at, std::optional<std::string_view> root);

/// Writes or removes `keywords` (root first) in the photo's file at `path` of catalog kind
/// `kind`: embedded packet of a JPEG or PSD when its switch is on (a havrel photo gets the
/// sidecar otherwise), else the XMP sidecar; re-stamps the photo's file identity and announces
/// the written file. An unreadable or unwritable file marks a photo outside Lightroom for a
/// later file sync.
void write_keywords_into_file(ServerState& state, std::string_view lr_id, std::string_view kind,
                              std::string_view path, KwOp op,
                              const std::vector<std::string>& keywords, std::string_view root,
                              bool force_files);

/// Queues a Lightroom field or location write (`op` "fields" or "location") when the photo's
/// catalog is open in a connected plug-in (an equal action already queued is not queued
/// twice); otherwise leaves one pending_keywords row (lr_id, catalog, op, "[]") per photo,
/// catalog and op.
void route_lr_write(ServerState& state, std::string_view lr_id, PendingAction action,
                    std::string_view op);

/// (lr_id, "write" / "remove" / "rewrite", keywords) of a keyword action (no keywords for a
/// rewrite); nothing for every other kind.
std::optional<std::tuple<std::string, std::string, std::vector<std::string>>>
keyword_op_of(const PendingAction& action);

/// The common name chosen for species `label` in the first name language of the keyword
/// language choice `spec`, read on `conn`; nothing when that choice has no name language.
std::optional<std::string> keyword_chosen_on(db::Connection& conn, std::string_view label,
                                             std::string_view spec,
                                             const taxonomy::TaxonomyDb* tax);

/// The keywords of a stored keyword text: a JSON array of texts as it is; otherwise the text
/// split at ",", trimmed, empty pieces dropped, each keyword kept at its first spelling (case
/// ignored).
std::vector<std::string> lr_written_keywords(std::string_view text);

/// The number of distinct listed photos of a file-based kind (folder, independent, havrel,
/// apple) while auto_write_keywords is off; 0 when it is on, the list is empty or the count
/// fails. A non-zero count is logged: always for a batch, once per process for single
/// validations.
std::uint64_t keywords_held_photos(const ServerState& state, std::vector<std::int64_t> image_ids,
                                   bool auto_write_keywords, bool batch);

/// Sets the detection's keywords_written; a failure is ignored.
void mark_detection_keywords_written(const ServerState& state, std::int64_t detection_id);

} // namespace server
