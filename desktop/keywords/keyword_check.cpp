// The keyword check: read each Lightroom catalog's keywords in place, keep the photos whose
// keywords name one species, and report those whose every shown detection names another.
// It only reads: catalogs read-only, the main database through the read pool.
#include "desktop/keywords/keyword_check.hpp"

#include "core/applog/applog.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/chunk_stream.hpp"
#include "core/keyword_rewrite/rewrite.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/keywords.hpp"
#include "core/taxonomy/names.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/keywords/keyword_check_reading.hpp"
#include "desktop/keywords/lr_keyword_import.hpp"
#include "desktop/rt/own_thread.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <compare>
#include <iostream>
#include <deque>
#include <future>
#include <system_error>
#include <set>
#include <thread>
#include <unordered_set>

namespace server {
namespace {

using json = nlohmann::json;

std::vector<std::string> kwcheck_string_array(std::string_view text) {
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return {};
    std::vector<std::string> out;
    for (const auto& item : parsed) {
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

struct KwCheckCatalog {
    std::string name;
    std::string path;
    std::string kind;
};

// A catalog's keyword paths and what they name, kept until the answer is written.
struct KwCheckMatched {
    ShownColumns boxes; ///< the photo ids by index, and their shown boxes
    server::TaggedPaths paths;
    server::TaggedMatches matches;
};

// A contradicted photo, kept lean until the rows shown are written out.
struct KwCheckFound {
    const std::string* lr_id = nullptr;
    std::size_t catalog = 0; ///< index among the checked catalogs
    std::int64_t detection_id = 0;
    std::size_t boxes = 0;
    bool confirmed = false;
    const KwCheckMatched* matched = nullptr;
    const server::TagMatch* match = nullptr;
    std::optional<std::size_t> keyword_rank;
    std::optional<double> keyword_confidence;
    const std::string* top_label = nullptr; ///< a label entry's, or a validated species in `matched`
    double top_confidence = 0.0;
};

} // namespace

std::vector<std::string> ignored(db::Connection& conn) {
    return kwcheck_string_array(database_migrations::get_setting(conn, "keyword_check_ignored", "[]"));
}

void add_ignored(db::Connection& writer, const std::string& lr_id, const std::string& keyword_species) {
    auto list = ignored(writer);
    std::string key = lr_id + "|" + binomial_of(keyword_species);
    if (std::find(list.begin(), list.end(), key) != list.end()) return;
    list.push_back(key);
    const std::string text = json(list).dump(-1, ' ', false, json::error_handler_t::replace);
    // The answer stays as it is (the removals were asked for), but a lost dismissal is not silent.
    if (auto stored = database_migrations::set_setting(writer, "keyword_check_ignored", text); !stored)
        std::cerr << fmt::format("[wrenlo] keyword check: dismissal of {} not stored: {}\n", applog::escape_control(key),
                                 stored.error().message);
}

std::size_t remove_keyword_paths(ServerState& state, const std::string& lr_id,
                                 const std::vector<std::vector<std::string>>& paths) {
    std::size_t removed = 0;
    for (const auto& path : paths) {
        if (path.empty()) continue;
        route_keywords_impl(state, lr_id, KwOp::remove, {path.back()}, false, std::nullopt,
                            std::string_view(path.front()));
        ++removed;
    }
    return removed;
}

namespace {

// What the check runs on: the catalogs to check, the application's keyword roots and the
// dismissed findings.
struct KwCheckSetup {
    std::vector<KwCheckCatalog> catalogs;
    std::vector<std::string> roots;
    std::set<std::string> ignore;
};

std::expected<KwCheckSetup, std::string> check_setup(AppState& app, const std::optional<std::string>& catalog) {
    KwCheckSetup out;
    db::ReadGuard conn = app.db.read_pool.lock();
    auto rows = conn->query("SELECT name, COALESCE(path, ''), COALESCE(kind, 'lightroom') FROM catalogs ORDER BY name");
    if (!rows) return std::unexpected(rows.error().message);
    auto& catalogs = out.catalogs;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto name = rows->get_text(r, 0);
        auto path = rows->get_text(r, 1);
        auto kind = rows->get_text(r, 2);
        if (name && path && kind) catalogs.push_back({std::move(*name), std::move(*path), std::move(*kind)});
    }
    if (catalog) {
        auto it = std::find_if(catalogs.begin(), catalogs.end(),
                               [&](const KwCheckCatalog& c) { return c.name == *catalog; });
        if (it == catalogs.end()) return std::unexpected(std::string("unknown_catalog"));
        if (!is_lightroom_kind(it->kind) || it->path.empty()) return std::unexpected(std::string("not_lightroom"));
    }
    std::erase_if(catalogs, [&](const KwCheckCatalog& c) {
        return !is_lightroom_kind(c.kind) || c.path.empty() || (catalog && c.name != *catalog);
    });
    auto history = kwcheck_string_array(database_migrations::get_setting(*conn, "keyword_root_history", "[]"));
    const std::string root = app.settings.with([](const ServerSettings& s) { return s.keyword_root_node; });
    out.roots = keyword_rewrite::roots_to_sweep(root, history);
    for (auto& key : ignored(*conn)) out.ignore.insert(std::move(key));
    return out;
}

// A photo keyworded with one species, by its place among the catalog's photos.
struct KwCheckPhoto {
    std::size_t photo;
    const server::TagMatch* match;
    const std::string* species;
};

// The memos one thread of the verdicts reads and fills; they live as long as the check, as the
// found rows point into them.
struct KwCheckMemos {
    BinomialMemo binomials;
    LabelMemo labels{binomials};
};

// Below this many photos a catalog's candidates and verdicts are not worth a second thread.
constexpr std::size_t kJudgeSplit = 4096;

// Every box's candidates of a catalog, read beside its keyword rows (neither needs the other):
// a large catalog's photos in two halves at once, each half with its own memos. Waits for the
// reading when it goes, as the reading points into the boxes and the memos.
class CandidatesBeside {
public:
    CandidatesBeside(const ShownColumns& boxes, std::array<KwCheckMemos, 2>& memos)
        : boxes_(boxes), spans_(boxes.ids.size()), validated_(boxes.ids.size()) {
        const std::size_t photos = boxes.photos.size();
        const std::size_t half = photos >= kJudgeSplit ? photos / 2 : photos;
        split_ = boxes.first[half];
        halves_[0] = rt::on_own_thread([this, &memos] { read(0, 0, split_, memos[0]); });
        if (split_ < boxes.ids.size())
            halves_[1] = rt::on_own_thread([this, &memos] { read(1, split_, boxes_.ids.size(), memos[1]); });
    }
    CandidatesBeside(const CandidatesBeside&) = delete;
    CandidatesBeside& operator=(const CandidatesBeside&) = delete;
    ~CandidatesBeside() {
        for (auto& half : halves_)
            if (half.valid()) half.wait();
    }
    /// Waits for the reading (its exception, if any, comes out here).
    void finish() {
        for (auto& half : halves_)
            if (half.valid()) half.get();
    }
    /// Box b's candidates, once finished.
    std::span<const LeanCand> of(std::size_t b) const {
        const auto& list = cands_[b < split_ ? 0 : 1];
        return {list.data() + spans_[b].first, spans_[b].second};
    }
    /// The binomial of box b's validated species (null without one), once finished.
    const std::string* validated_binomial(std::size_t b) const { return validated_[b]; }

private:
    void read(std::size_t part, std::size_t from, std::size_t to, KwCheckMemos& memos) {
        auto& list = cands_[part];
        for (std::size_t b = from; b < to; ++b) {
            const auto start = static_cast<std::uint32_t>(list.size());
            for_each_candidate(boxes_.candidates[b], [&](std::string_view label, double confidence) {
                const LabelEntry& entry = memos.labels.of(label);
                if (entry.binomial) list.push_back(LeanCand{&entry, confidence});
            });
            spans_[b] = {start, static_cast<std::uint32_t>(list.size()) - start};
            if (boxes_.validated[b]) validated_[b] = &memos.binomials.of(*boxes_.validated[b]);
        }
    }

    const ShownColumns& boxes_;
    std::size_t split_ = 0; ///< the first box of the second half
    std::array<std::vector<LeanCand>, 2> cands_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;
    std::vector<const std::string*> validated_;
    std::array<std::future<void>, 2> halves_;
};

// The contradicted photos of `photos` (in photo order) into `found`; `species_binomial` gives the
// binomial of each keyword species, by the match's own text.
template <class CanonicalOf>
void judge_part(const KwCheckMatched& held, std::size_t cat_index, std::span<const KwCheckPhoto> photos,
                const CandidatesBeside& candidates,
                const std::unordered_map<const std::string*, const std::string*>& species_binomial,
                const CanonicalOf& canonical_ref, std::vector<KwCheckFound>& found) {
    const ShownColumns& boxes = held.boxes;
    struct Reported {
        std::size_t box;
        KeyVerdict verdict;
        const std::string* label;
        double confidence;
    };
    std::unordered_map<const std::string*, KeywordKey> keys;
    for (const auto& c : photos) {
        const std::size_t count = boxes.first[c.photo + 1] - boxes.first[c.photo];
        if (count == 0) continue;
        const std::string& species = *species_binomial.find(c.species)->second;
        auto key = keys.find(c.species);
        if (key == keys.end()) key = keys.emplace(c.species, keyword_key(species, canonical_ref)).first;
        std::optional<Reported> reported;
        bool contradicted = true;
        for (std::size_t b = boxes.first[c.photo]; b < boxes.first[c.photo + 1]; ++b) {
            const auto& validated = boxes.validated[b];
            const bool confirmed = validated && !::taxonomy::trim(*validated).empty() &&
                                   (boxes.states[b] == "validated" || boxes.states[b] == "overridden");
            Reported now{b, {}, nullptr, 1.0};
            if (confirmed) {
                now.verdict = judge_validated(*candidates.validated_binomial(b), species, canonical_ref);
                now.label = &*validated;
            } else {
                const std::span<const LeanCand> list = candidates.of(b);
                now.verdict = judge_key(key->second, list, canonical_ref);
                if (!list.empty()) {
                    now.label = &list.front().entry->label;
                    now.confidence = list.front().confidence;
                }
            }
            if (now.verdict.kind != KeyVerdict::Kind::contradicts) {
                contradicted = false;
                break;
            }
            if (!reported || std::strong_order(now.confidence, reported->confidence) >= 0) reported = now;
        }
        if (!contradicted || !reported) continue;
        const std::size_t b = reported->box;
        found.push_back(KwCheckFound{&boxes.photos[c.photo], cat_index, boxes.ids[b], count,
                                     boxes.states[b] != "to_review", &held, c.match,
                                     reported->verdict.keyword_rank, reported->verdict.keyword_confidence,
                                     reported->label, reported->confidence});
    }
}

// The contradicted photos among `to_check` (in photo order), appended to `found_rows`, once the
// candidates are read. A large list is judged in two halves at once.
void judge_photos(const TaxonomyHandle& taxonomy, const KwCheckMatched& held, std::size_t cat_index,
                  const std::vector<KwCheckPhoto>& to_check, CandidatesBeside& candidates,
                  std::array<KwCheckMemos, 2>& memos, std::vector<KwCheckFound>& found_rows) {
    candidates.finish();
    // The keyword species' binomials join the first memo (a few texts for many photos).
    std::unordered_map<const std::string*, const std::string*> species_binomial;
    for (const auto& c : to_check) {
        auto& binomial = species_binomial[c.species];
        if (!binomial) binomial = &memos[0].binomials.of(*c.species);
    }
    // Every binomial the memos hold: those met here and perhaps a few more, which change no
    // lookup.
    auto names = memos[0].binomials.all();
    for (auto& name : memos[1].binomials.all()) names.push_back(std::move(name));
    const auto current = current_names(taxonomy, std::move(names));
    auto canonical_ref = [&current](const std::string& name) -> const std::string& {
        auto it = current.find(name);
        return it == current.end() ? name : it->second;
    };
    for (auto& memo : memos) memo.labels.resolve(canonical_ref);

    const std::span<const KwCheckPhoto> all(to_check);
    const std::size_t half = to_check.size() >= kJudgeSplit ? to_check.size() / 2 : to_check.size();
    std::vector<KwCheckFound> second_found;
    auto judge = [&](std::span<const KwCheckPhoto> photos, std::vector<KwCheckFound>& found) {
        judge_part(held, cat_index, photos, candidates, species_binomial, canonical_ref, found);
    };
    if (half == to_check.size()) {
        judge(all, found_rows);
        return;
    }
    auto second = rt::on_own_thread([&] { judge(all.subspan(half), second_found); });
    judge(all.first(half), found_rows);
    second.get();
    found_rows.insert(found_rows.end(), std::make_move_iterator(second_found.begin()),
                      std::make_move_iterator(second_found.end()));
}

// The keyword rows of the catalog file at `path` (`which` of them), read on a thread of their
// own (in place when no thread can be started); the error text when the file cannot be opened
// or read.
std::future<std::expected<lrcat::KeywordLinks, std::string>> read_catalog_beside(const std::string& path,
                                                                                 lrcat::KeywordRows which) {
    auto read = [path, which]() -> std::expected<lrcat::KeywordLinks, std::string> {
        auto opened = lrcat::open_catalog(path);
        if (!opened) return std::unexpected(opened.error().message);
        auto rows = lrcat::read_keyword_links(*opened, which);
        if (!rows) return std::unexpected(rows.error().message);
        return std::move(*rows);
    };
    return rt::on_own_thread(read);
}

// The keyword rows of a catalog, its links read on a second connection at the same time.
class CatalogRowsBeside {
public:
    explicit CatalogRowsBeside(const std::string& path)
        : head_(read_catalog_beside(path, lrcat::KeywordRows::keywords_and_photos)),
          links_(read_catalog_beside(path, lrcat::KeywordRows::links)) {}
    /// The keywords and photo rows, or why they could not be read (asked first, once).
    std::expected<lrcat::KeywordLinks, std::string> head() { return head_.get(); }
    /// The links moved into `rows` (the head's answer), or why their file could not be read.
    std::expected<void, std::string> add_links(lrcat::KeywordLinks& rows) {
        auto links = links_.get();
        if (!links) return std::unexpected(links.error());
        rows.links = std::move(links->links);
        rows.links_error = std::move(links->links_error);
        return {};
    }

private:
    std::future<std::expected<lrcat::KeywordLinks, std::string>> head_, links_;
};

// Frees what a check kept on a thread of its own, so that the answer does not wait for it (in
// place when no thread can be started). The engine's chunks are freed here: the engine may be
// closed before that thread ends.
void release_beside(std::deque<KwCheckMatched> kept, std::vector<lrcat::KeywordLinks> rows) {
    for (auto& held : kept) std::vector<db::Chunk>().swap(held.boxes.held);
    try {
        std::thread([kept = std::move(kept), rows = std::move(rows)] {}).detach();
    } catch (const std::system_error&) {
    }
}

// One row of the answer.
json found_row(const TaxonomyHandle& taxonomy, const std::vector<KwCheckCatalog>& catalogs, const KwCheckFound& f,
               std::unordered_map<std::string, std::string>& labels) {
    json row;
    row["lrId"] = *f.lr_id;
    row["catalog"] = catalogs[f.catalog].name;
    row["detectionId"] = f.detection_id;
    row["boxes"] = f.boxes;
    row["confirmed"] = f.confirmed;
    const auto one = one_species(f.matched->matches, *f.match, f.matched->paths.paths);
    row["keyword"] = one.keyword;
    row["keywordPaths"] = one.paths;
    row["keywordSpecies"] = one.species;
    auto label = labels.find(one.species);
    if (label == labels.end()) label = labels.emplace(one.species, species_label(taxonomy, one.species)).first;
    row["keywordLabel"] = label->second;
    row["wrenloLabel"] = *f.top_label;
    row["confidence"] = f.top_confidence;
    row["keywordRank"] = f.keyword_rank ? json(*f.keyword_rank + 1) : json(nullptr);
    row["keywordConfidence"] = f.keyword_confidence ? json(*f.keyword_confidence) : json(nullptr);
    return row;
}

} // namespace

std::expected<json, std::string> check_keywords(const ServerState& state, const std::optional<std::string>& catalog) {
    AppState* app = state.app();
    if (!app) return std::unexpected(std::string("not_available_in_this_build"));
    const TaxonomyHandle taxonomy{app->taxonomy_mutex, app->taxonomy};
    auto setup = check_setup(*app, catalog);
    if (!setup) return std::unexpected(setup.error());
    const auto& catalogs = setup->catalogs;
    const auto& roots = setup->roots;
    const auto& ignore = setup->ignore;
    const float threshold = app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });

    std::uint64_t checked = 0;
    json unreadable = json::array();
    // The matches of every catalog stay until the answer is written: the found rows point into them.
    std::deque<KwCheckMatched> kept;
    std::vector<lrcat::KeywordLinks> read_rows; // freed after the answer too
    std::vector<KwCheckFound> found_rows;
    std::array<KwCheckMemos, 2> memos; // one for each half of a catalog's candidates
    for (std::size_t cat_index = 0; cat_index < catalogs.size(); ++cat_index) {
        const auto& cat = catalogs[cat_index];
        // The catalog's rows are read beside its shown detections: neither needs the other.
        CatalogRowsBeside catalog_rows(cat.path);
        // One read of the catalog's shown detections gives both its photos and their boxes.
        auto& held = kept.emplace_back();
        {
            db::ReadGuard conn = app->db.read_pool.lock();
            auto fetched = catalog_shown_columns(*conn, cat.name, threshold);
            if (!fetched) return std::unexpected(fetched.error());
            held.boxes = std::move(*fetched);
        }
        if (held.boxes.photos.empty()) {
            kept.pop_back();
            continue;
        }
        const auto& photos = held.boxes.photos;
        // Every box's candidates are read while the keyword rows still come.
        CandidatesBeside candidates(held.boxes, memos);

        lrcat::KeywordTags tags;
        {
            auto unreadable_catalog = [&](const std::string& message) {
                applog::durable(fmt::format("[keywords] I456 check: {} unreadable: {}", applog::escape_control(cat.name),
                                            applog::escape_control(message)));
                unreadable.push_back(cat.name);
            };
            auto rows = catalog_rows.head();
            if (!rows) {
                unreadable_catalog(rows.error());
                continue;
            }
            // The photos are placed while the links are still being read.
            const lrcat::AskedPhotos asked(*rows, photos);
            if (auto links = catalog_rows.add_links(*rows); !links) {
                unreadable_catalog(links.error());
                continue;
            }
            auto read = lrcat::keyword_tags_of(*rows, asked);
            read_rows.push_back(std::move(*rows));
            if (!read) {
                unreadable_catalog(read.error().message);
                continue;
            }
            tags = std::move(*read);
        }

        // Paths under a root the application writes under are its own keywords, not the user's.
        std::vector<bool> own(tags.paths.size());
        for (std::size_t p = 0; p < tags.paths.size(); ++p) {
            const auto& path = tags.paths[p];
            own[p] = path.size() >= 2 && std::find(roots.begin(), roots.end(), path.front()) != roots.end();
        }
        for (auto& list : tags.photo_paths)
            std::erase_if(list, [&](std::uint32_t p) { return own[p]; });
        held.paths.paths = std::move(tags.paths);
        held.paths.photo_paths = std::move(tags.photo_paths);
        auto matches = match_tagged(state, held.paths);
        if (!matches) return std::unexpected(matches.error());
        held.matches = std::move(*matches);

        // The memos are the candidates' until they are read: the ignore list's binomials made here.
        std::unordered_map<const std::string*, std::string> species_binomial;
        std::vector<KwCheckPhoto> to_check;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const auto& match = held.matches.photos[i];
            if (match.kind != TagMatch::Kind::one) continue;
            const std::string& species = held.matches.named[match.first]->species;
            if (!ignore.empty()) {
                auto [binomial, added] = species_binomial.try_emplace(&species);
                if (added) binomial->second = binomial_of(species);
                if (ignore.contains(photos[i] + "|" + binomial->second)) continue;
            }
            to_check.push_back({i, &match, &species});
        }
        checked += to_check.size();
        if (to_check.empty()) continue;
        judge_photos(taxonomy, held, cat_index, to_check, candidates, memos, found_rows);
    }

    // Surest first; among equals, catalogs in order and photos by id. Only the rows shown are
    // put in order.
    const std::size_t shown = std::min<std::size_t>(found_rows.size(), 1000);
    std::partial_sort(found_rows.begin(), found_rows.begin() + static_cast<std::ptrdiff_t>(shown), found_rows.end(),
                      [](const KwCheckFound& a, const KwCheckFound& b) {
                          if (const auto order = std::strong_order(a.top_confidence, b.top_confidence); order != 0)
                              return order > 0;
                          if (a.catalog != b.catalog) return a.catalog < b.catalog;
                          return *a.lr_id < *b.lr_id;
                      });
    const std::size_t total = found_rows.size();
    // Only the rows shown are written out; rows of one species share their label.
    std::unordered_map<std::string, std::string> labels;
    json out_rows = json::array();
    for (std::size_t i = 0; i < shown; ++i)
        out_rows.push_back(found_row(taxonomy, catalogs, found_rows[i], labels));
    applog::durable(fmt::format("[keywords] I456 check ({}): {} photo(s) keyworded with one species, {} contradicted",
                                catalog ? applog::escape_control(*catalog) : std::string("all Lightroom catalogs"), checked, total));
    release_beside(std::move(kept), std::move(read_rows));
    return json{{"ok", true},
                {"checked", checked},
                {"total", total},
                {"unreadable", std::move(unreadable)},
                {"rows", std::move(out_rows)}};
}

} // namespace server
