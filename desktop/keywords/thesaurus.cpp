// Thesaurus import and save: read the list or the catalog's keywords, match them on the
// taxonomy, merge with the saved leaves; save the reviewed leaves whole. Each step holds at most
// one of: a read connection, the taxonomy lock, the writer.
#include "desktop/keywords/thesaurus.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/database/thesaurus_store.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/keywords.hpp"
#include "core/platform/path_text.hpp"
#include "core/platform/regular_file.hpp"
#include "core/taxonomy/names.hpp"
#include "core/taxonomy/thesaurus_lookup.hpp"
#include "core/thesaurus/leaves.hpp"
#include "core/thesaurus/merge.hpp"
#include "core/thesaurus/records.hpp"
#include "core/thesaurus/resolve.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>

namespace server {
namespace {

namespace th = ::thesaurus;
using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Failures here share one error code, so callers can tell them apart only by the text: a fixed
// token such as "missing_path", or a message passed on from a lower layer.
Error thesaurus_error(std::string text) { return Error{Errc::invalid_argument, std::move(text)}; }

ojson leaves_json(const std::vector<th::MappedLeaf>& leaves) {
    ojson out = ojson::array();
    for (const auto& leaf : leaves) out.push_back(leaf);
    return out;
}

// Writes one code point as one to four UTF-8 bytes. U+00E9 takes the second branch: 0xC0 | 3 and
// 0x80 | 0x29 give C3 A9. The caller must not pass a surrogate half or a value above 0x10FFFF,
// since neither is checked here; decode_text keeps to that.
void thesaurus_append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The whole file, when it is a regular file of at most 16 MiB: the path comes from the request,
// so a device, a FIFO or a huge file must neither hang nor exhaust the server.
Result<std::string> read_keyword_list_file(const std::string& path) {
    std::error_code ec;
    // status follows symbolic links, so a link to a regular file is accepted and it is the
    // target's type that is tested.
    const auto status = fs::status(path, ec);
    if (ec) return std::unexpected(thesaurus_error("read: " + ec.message()));
    if (!fs::exists(status)) return std::unexpected(thesaurus_error("read: " + std::make_error_code(std::errc::no_such_file_or_directory).message()));
    if (!fs::is_regular_file(status)) return std::unexpected(thesaurus_error("read: not a regular file"));
    const auto size = fs::file_size(path, ec);
    if (ec) return std::unexpected(thesaurus_error("read: " + ec.message()));
    // A file of exactly the limit still passes; only a larger one is refused, before any of it is
    // read.
    if (size > kMaxListBytes) return std::unexpected(thesaurus_error("read: file larger than 16 MiB"));
    // Opened without waiting: the file may have been swapped for a FIFO since the check above.
    platform::RegularFile file = platform::RegularFile::open(path);
    // errno is read directly after the failed open, because a later library call could overwrite
    // it.
    if (!file.ok()) return std::unexpected(thesaurus_error("read: " + platform::open_failure_text(errno)));
    // The read asks for the size that passed the check, not for whatever the file may have grown
    // to since.
    auto bytes = file.read(static_cast<std::size_t>(size));
    if (!bytes) return std::unexpected(thesaurus_error("read: " + std::make_error_code(std::errc::io_error).message()));
    return std::move(*bytes);
}

struct ImportedLeaves {
    std::vector<th::ThesaurusLeaf> leaves;
    std::string source;
};

Result<ImportedLeaves> leaves_from_list(const ImportBody& body) {
    // Trimming serves only the test for a blank path. The file is opened under the path as it was
    // sent, spaces included.
    if (!body.path || common::trim_unicode(*body.path).empty()) return std::unexpected(thesaurus_error("missing_path"));
    auto bytes = read_keyword_list_file(*body.path);
    if (!bytes) return std::unexpected(bytes.error());
    auto leaves = th::parse_thesaurus(decode_text(*bytes));
    if (!leaves) return std::unexpected(thesaurus_error(leaves.error().message));
    // Only the file name goes into the source, not its folder: "/lists/birds.csv" gives
    // "csv:birds.csv". A native name may hold bytes that are not UTF-8, and the source ends up in
    // the JSON answer, hence the conversion.
    const std::string name = platform::lossy_utf8(fs::path(*body.path).filename().native());
    return ImportedLeaves{std::move(*leaves), "csv:" + name};
}

Result<ImportedLeaves> leaves_from_catalog(AppState& app, const ImportBody& body) {
    if (!body.catalog || common::trim_unicode(*body.catalog).empty())
        return std::unexpected(thesaurus_error("missing_catalog"));
    std::string path;
    std::string kind;
    {
        // The block copies path and kind out so that the read connection is given back before the
        // slower work on the catalog file begins.
        db::ReadGuard conn = app.db.read_pool.lock();
        // COALESCE settles the null columns: a null path turns into an empty one, refused below as
        // "not_lightroom", and a null kind counts as Lightroom.
        auto rows = conn->execute(
            "SELECT COALESCE(path, ''), COALESCE(kind, 'lightroom') FROM catalogs WHERE name = ?",
            {*body.catalog});
        if (!rows || rows->row_count() == 0) return std::unexpected(thesaurus_error("unknown_catalog"));
        auto p = rows->get_text(0, 0);
        auto k = rows->get_text(0, 1);
        if (!p || !k) return std::unexpected(thesaurus_error("unknown_catalog"));
        path = std::move(*p);
        kind = std::move(*k);
    }
    // This is a list of exclusions: a kind that is not named here is treated as a Lightroom
    // catalog.
    constexpr std::array<std::string_view, 6> kNotLightroom = {"apple", "folder", "havrel",
                                                               "google", "lrcloud", "independent"};
    if (path.empty() || std::find(kNotLightroom.begin(), kNotLightroom.end(), kind) != kNotLightroom.end())
        return std::unexpected(thesaurus_error("not_lightroom"));
    std::error_code ec;
    const auto catalog_status = fs::status(path, ec);
    if (ec || !fs::exists(catalog_status)) return std::unexpected(thesaurus_error("catalog_unreachable"));

    auto conn = lrcat::open_catalog_live(path);
    if (!conn) {
        // A "-wal" file can hold committed changes that SQLite has not yet copied into the main
        // file. Reading the main file alone could miss them, so the plain open below is tried only
        // when no such file exists.
        if (fs::exists(fs::path(path + "-wal"), ec)) return std::unexpected(thesaurus_error("lightroom_open_wal"));
        std::cerr << fmt::format("[thesaurus] live open of {} failed ({}), reading the file as it is\n", path,
                                 conn.error().message);
        conn = lrcat::open_catalog(path);
        if (!conn) return std::unexpected(thesaurus_error("lrcat: " + conn.error().message));
    }
    auto tree = lrcat::read_keyword_tree(*conn);
    if (!tree) return std::unexpected(thesaurus_error("lrcat: " + tree.error().message));
    // Catalog texts are raw bytes: invalid UTF-8 would make every taxonomy statement refuse the
    // names, and the answer could not be written as JSON.
    for (auto& row : tree->rows)
        if (row.name && !platform::utf8_valid(*row.name)) row.name = platform::lossy_utf8(*row.name);
    for (auto& [id, names] : tree->synonyms)
        for (auto& name : names)
            if (!platform::utf8_valid(name)) name = platform::lossy_utf8(name);
    return ImportedLeaves{th::leaves_from_tree(tree->rows, tree->synonyms), "lrcat:" + *body.catalog};
}

// The read guard ends with this function, so callers can take the taxonomy lock or the writer
// afterwards without holding a connection.
Result<std::vector<th::MappedLeaf>> load_saved_leaves(AppState& app) {
    db::ReadGuard conn = app.db.read_pool.lock();
    auto saved = database_migrations::load_thesaurus(*conn);
    if (!saved) return std::unexpected(thesaurus_error(saved.error().message));
    return saved;
}

std::size_t mapped_leaf_count(const std::vector<th::MappedLeaf>& leaves) {
    // The status alone is not enough: save_leaves clears the scientific name of a manual leaf
    // whose id it cannot find, and such a leaf is saved but not counted as mapped.
    return static_cast<std::size_t>(std::count_if(leaves.begin(), leaves.end(), [](const th::MappedLeaf& leaf) {
        return leaf.scientific &&
               (leaf.status == th::LeafStatus::resolved || leaf.status == th::LeafStatus::manual);
    }));
}

} // namespace

// Each leaf adds to the total and to the counter of its status. Three leaves with the statuses
// resolved, resolved and manual give leaves 3, resolved 2, manual 1 and 0 for the other two.
ojson counts(const std::vector<th::MappedLeaf>& leaves) {
    std::uint64_t resolved = 0, manual = 0, unresolved = 0, not_species = 0;
    for (const auto& leaf : leaves) {
        switch (leaf.status) {
        case th::LeafStatus::resolved: ++resolved; break;
        case th::LeafStatus::manual: ++manual; break;
        case th::LeafStatus::unresolved: ++unresolved; break;
        case th::LeafStatus::not_species: ++not_species; break;
        }
    }
    return ojson{{"leaves", static_cast<std::uint64_t>(leaves.size())},
                 {"manual", manual},
                 {"notSpecies", not_species},
                 {"resolved", resolved},
                 {"unresolved", unresolved}};
}

// The byte order mark picks the decoding: FE FF means big-endian UTF-16, FF FE little-endian.
// Anything else, including input shorter than two bytes, is taken as UTF-8 with invalid bytes
// replaced.
std::string decode_text(std::string_view bytes) {
    const bool big = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
    const bool little = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    if (!big && !little) return platform::lossy_utf8(bytes);
    std::vector<char16_t> units;
    units.reserve(bytes.size() / 2);
    // Starts after the two mark bytes and drops an odd byte at the end. FE FF 00 41 00 yields the
    // single unit 0x0041, thus "A".
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        // Plain char may be signed; without the cast a byte of 0x80 or more could turn negative
        // and spoil the upper bits when the two are joined.
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(big ? (a << 8) | b : (b << 8) | a));
    }
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // A high and a low surrogate form one code point: D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600. The extra increment then skips the low half, which would
            // otherwise be read again as a lone one.
            thesaurus_append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form, so the replacement
            // character is written instead, as EF BF BD.
            thesaurus_append_utf8(out, 0xFFFD);
        } else {
            thesaurus_append_utf8(out, u);
        }
    }
    return out;
}

Result<ojson> read_saved(const ServerState& state) {
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(thesaurus_error(available.error().message));
    AppState* app = *available;
    auto leaves = load_saved_leaves(*app);
    if (!leaves) return std::unexpected(leaves.error());

    // The names of the leaves and of their alternatives are gathered first, so that a single
    // taxonomy lookup serves them all. Sorting has to come before unique, which removes only
    // adjacent duplicates.
    std::vector<std::string> names;
    for (const auto& leaf : *leaves) {
        if (leaf.scientific) names.push_back(*leaf.scientific);
        for (const auto& alt : leaf.alternatives) names.push_back(alt.scientific);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (!names.empty()) {
        // The saved leaves were loaded before this lock, so no connection is held while waiting
        // for it. Without a loaded taxonomy the answer still goes out, with the stored ids.
        std::lock_guard lock(app->taxonomy_mutex);
        if (app->taxonomy) {
            // A failed lookup leaves the stored ids as they are.
            if (auto ids = app->taxonomy->node_ids_for(names)) {
                for (auto& leaf : *leaves) {
                    // A name missing from the lookup result keeps its stored id. The refreshed ids
                    // go into the answer only; nothing is written back to the database.
                    if (leaf.scientific)
                        if (auto it = ids->find(*leaf.scientific); it != ids->end()) leaf.node_id = it->second;
                    for (auto& alt : leaf.alternatives)
                        if (auto it = ids->find(alt.scientific); it != ids->end()) alt.node_id = it->second;
                }
            }
        }
    }
    ojson out = ojson::object();
    out["counts"] = counts(*leaves);
    out["leaves"] = leaves_json(*leaves);
    out["ok"] = true;
    return out;
}

// Builds a draft and stores no leaves: the merged list goes back to the client, and only
// save_leaves writes one. The saved leaves are read here so that the merge can carry over earlier
// manual choices.
Result<ojson> import_draft(const ServerState& state, const ImportBody& body) {
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(thesaurus_error(available.error().message));
    AppState* app = *available;
    Result<ImportedLeaves> read = body.source == "csv"     ? leaves_from_list(body)
                              : body.source == "lrcat" ? leaves_from_catalog(*app, body)
                                                       : std::unexpected(thesaurus_error("unknown_source"));
    if (!read) return std::unexpected(read.error());
    // An empty read ends here, so it never reaches the merge as a list from which every saved leaf
    // has gone.
    if (read->leaves.empty()) return std::unexpected(thesaurus_error("empty_thesaurus"));

    auto saved = load_saved_leaves(*app);
    if (!saved) return std::unexpected(saved.error());

    // Declared outside the block so that the taxonomy lock covers only the matching; the merge,
    // the log line and the JSON are made without it.
    std::vector<th::Resolution> verdicts;
    {
        std::lock_guard lock(app->taxonomy_mutex);
        if (!app->taxonomy) return std::unexpected(thesaurus_error("taxonomy_not_ready"));
        taxonomy::ThesaurusLookup lookup(*app->taxonomy);
        auto resolved = th::resolve(read->leaves, lookup);
        if (!resolved) return std::unexpected(thesaurus_error(resolved.error().message));
        verdicts = std::move(*resolved);
    }
    auto merged = th::merge_reimport(*saved, th::to_mapped(read->leaves, verdicts, read->source));
    const auto& stats = merged.stats;
    applog::durable(fmt::format("[thesaurus] import {}: {} leaves, {} added, {} removed, {} moved, {} manual kept",
                                read->source, merged.leaves.size(), stats.added, stats.removed, stats.moved,
                                stats.kept_manual));
    ojson out = ojson::object();
    out["counts"] = counts(merged.leaves);
    // True when nothing was saved before this import; saved still holds the leaves as they were
    // loaded, ahead of the merge.
    out["firstImport"] = saved->empty();
    out["leaves"] = leaves_json(merged.leaves);
    out["ok"] = true;
    out["source"] = read->source;
    out["stats"] = stats;
    return out;
}

// Takes the body by value and corrects its leaves in place before writing them. Manual choices are
// checked against the taxonomy first, and the writer is taken only after that lock is released.
Result<ojson> save_leaves(const ServerState& state, SaveBody body) {
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(thesaurus_error(available.error().message));
    AppState* app = *available;
    auto& leaves = body.leaves;
    std::vector<std::int64_t> ids;
    for (const auto& leaf : leaves)
        if (leaf.status == th::LeafStatus::manual && leaf.node_id) ids.push_back(*leaf.node_id);

    {
        // The lock is declared out here because the loop below still uses the taxonomy in
        // is_form_of. With no manual ids it is not taken and species stays empty; each manual leaf
        // then leaves its case before the taxonomy is touched, so saving works even while none is
        // loaded.
        std::unique_lock<std::mutex> lock;
        std::map<std::int64_t, th::ThesaurusCandidate> species;
        if (!ids.empty()) {
            lock = std::unique_lock(app->taxonomy_mutex);
            if (!app->taxonomy) return std::unexpected(thesaurus_error("taxonomy_not_ready"));
            auto found = app->taxonomy->thesaurus_species_by_id(ids);
            if (!found) return std::unexpected(thesaurus_error(found.error().message));
            species = std::move(*found);
        }
        for (auto& leaf : leaves) {
            // The key is derived again from the segments, so the value sent by the client has no
            // effect on what is stored.
            leaf.path_key = th::path_key(leaf.segments);
            switch (leaf.status) {
            // Resolved leaves are stored as they were sent, apart from the path key.
            case th::LeafStatus::resolved:
                break;
            case th::LeafStatus::manual: {
                leaf.method = th::MatchMethod::manual;
                leaf.warning.reset();
                // An absent id and an id the taxonomy does not know are handled alike: the leaf
                // stays manual but loses its id, name and form, so no unconfirmed species is
                // saved.
                auto it = leaf.node_id ? species.find(*leaf.node_id) : species.end();
                if (it == species.end()) {
                    leaf.node_id.reset();
                    leaf.scientific.reset();
                    leaf.form.reset();
                    break;
                }
                // The id and the name both come from the taxonomy, so a name sent along with the
                // id cannot contradict it.
                leaf.node_id = it->second.node_id;
                leaf.scientific = it->second.scientific;
                const std::string form = leaf.form ? std::string(common::trim_unicode(*leaf.form)) : std::string();
                // The form survives only if the taxonomy accepts it as a form of the chosen
                // species, and then in normalized spelling. A blank or unrelated form is cleared
                // while the species itself is kept.
                if (!form.empty() && app->taxonomy->is_form_of(form, it->second.scientific))
                    leaf.form = taxonomy::normalize_scientific(form);
                else
                    leaf.form.reset();
                break;
            }
            // Without an accepted species a form has nothing to belong to, so it is cleared; the
            // other fields stay as sent.
            case th::LeafStatus::unresolved:
            case th::LeafStatus::not_species:
                leaf.form.reset();
                break;
            }
        }
    }
    {
        // The block above has ended, so the taxonomy lock is free before the writer is requested.
        // If saving fails, the function returns here and the success line is not logged.
        db::WriterGuard writer = app->db.writer.lock();
        if (auto saved = database_migrations::save_thesaurus(*writer, leaves); !saved)
            return std::unexpected(thesaurus_error(saved.error().message));
    }
    applog::durable(fmt::format("[thesaurus] saved {} leaves, {} mapped", leaves.size(), mapped_leaf_count(leaves)));
    ojson out = ojson::object();
    out["counts"] = counts(leaves);
    out["ok"] = true;
    out["saved"] = static_cast<std::uint64_t>(leaves.size());
    return out;
}

} // namespace server
