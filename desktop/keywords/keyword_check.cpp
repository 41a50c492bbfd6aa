// The keyword check: read each Lightroom catalog's keywords in place, keep the photos whose
// keywords name one species, and report those whose every shown detection names another.
// It only reads: catalogs read-only, the main database through the read pool.
#include "desktop/keywords/keyword_check.hpp"

#include "core/applog/applog.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/sql_text.hpp"
#include "core/keyword_rewrite/rewrite.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/keywords.hpp"
#include "core/taxonomy/names.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/keywords/lr_keyword_import.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <compare>
#include <iostream>
#include <set>

namespace server::keyword_check {
namespace {

using json = nlohmann::json;

std::size_t kwcheck_word_count(std::string_view text) { return ::taxonomy::split_whitespace(text).size(); }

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

// A row with the confidence it is sorted by.
struct KwCheckRow {
    json row;
    double confidence = 0.0;
};

} // namespace

std::vector<std::pair<std::size_t, std::size_t>> chunks_of(std::size_t count) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t start = 0; start < count; start += CHUNK)
        out.emplace_back(start, std::min(CHUNK, count - start));
    return out;
}

std::string binomial_of(std::string_view text) {
    const auto bracket = text.find('(');
    auto words = ::taxonomy::split_whitespace(text.substr(0, bracket));
    if (words.size() > 2) words.resize(2);
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::expected<ShownBoxes, std::string> shown_boxes(db::Connection& conn, const std::string& catalog,
                                                    float threshold, std::span<const std::string> ids) {
    ShownBoxes out;
    if (ids.empty()) return out;
    for (const auto& [start, count] : chunks_of(ids.size())) {
        std::string sql =
            "SELECT i.lr_id, d.id, COALESCE(d.state, ''), d.validated_species, "
            "COALESCE(NULLIF(d.candidates_geo,'[]'), d.candidates, '[]') FROM images i JOIN detections d "
            "ON d.image_id = i.id WHERE i.catalog = ? AND ";
        sql += SHOWN_CLAUSE;
        sql += " AND i.lr_id IN (" + db::placeholders(count) + ") ORDER BY d.id";
        std::vector<db::Param> params{catalog, static_cast<double>(threshold)};
        for (std::size_t i = start; i < start + count; ++i) params.emplace_back(ids[i]);
        auto rows = conn.execute(sql, params);
        if (!rows) return std::unexpected(rows.error().message);
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            auto lr_id = rows->get_text(r, 0);
            auto id = rows->get_int64(r, 1);
            auto state = rows->get_text(r, 2);
            auto candidates = rows->get_text(r, 4);
            if (!lr_id || !id || !state || !candidates) continue;
            out[*lr_id].push_back(ShownBox{*id, std::move(*state), rows->get_text(r, 3), std::move(*candidates)});
        }
    }
    return out;
}

std::vector<Cand> parse_candidates(std::string_view json_text) {
    auto parsed = json::parse(json_text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return {};
    std::vector<Cand> out;
    for (const auto& item : parsed) {
        if (!item.is_object()) continue;
        auto label = item.find("label");
        if (label == item.end() || !label->is_string()) continue;
        std::string trimmed = ::taxonomy::trim(label->get_ref<const std::string&>());
        if (trimmed.empty()) continue;
        double confidence = 0.0;
        if (auto c = item.find("confidence"); c != item.end() && c->is_number()) confidence = c->get<double>();
        std::string binomial = binomial_of(trimmed);
        out.push_back(Cand{std::move(binomial), std::move(trimmed), confidence});
    }
    return out;
}

std::map<std::string, std::string> current_names(const TaxonomyHandle& taxonomy, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::map<std::string, std::string> out;
    std::lock_guard lock(taxonomy.mutex);
    if (!taxonomy.taxonomy) return out;
    for (const auto& [start, count] : chunks_of(names.size())) {
        std::vector<std::string> chunk(names.begin() + static_cast<std::ptrdiff_t>(start),
                                       names.begin() + static_cast<std::ptrdiff_t>(start + count));
        auto nodes = taxonomy.taxonomy->current_nodes(chunk);
        if (!nodes) continue;
        for (auto& [name, node] : *nodes) out.emplace(name, node.name);
    }
    return out;
}

Canonical canonical_from(const std::map<std::string, std::string>& current) {
    return [&current](const std::string& name) {
        auto it = current.find(name);
        return it == current.end() ? name : it->second;
    };
}

Verdict judge(const std::string& keyword_species, std::span<const Cand> candidates, const Canonical& canonical) {
    const std::string k = canonical(binomial_of(keyword_species));
    if (candidates.empty()) return Undecided{};
    if (kwcheck_word_count(k) < 2) return Undecided{};
    const Cand& top = candidates.front();
    if (canonical(top.binomial) == k) return Confirms{};
    if (top.confidence < 0.8) return Undecided{};
    Contradicts out{std::nullopt, std::nullopt, top.label, top.binomial, top.confidence};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (canonical(candidates[i].binomial) != k) continue;
        if (candidates[i].confidence >= 0.1) return Undecided{};
        out.keyword_rank = i;
        out.keyword_confidence = candidates[i].confidence;
        break;
    }
    return out;
}

Verdict judge_confirmed(const std::string& keyword_species, const std::string& validated_species,
                        const Canonical& canonical) {
    const std::string v = binomial_of(validated_species);
    if (kwcheck_word_count(v) < 2) return Undecided{};
    if (v.ends_with(" sp.") || v.ends_with(" sp")) return Undecided{};
    if (canonical(v) == canonical(binomial_of(keyword_species))) return Confirms{};
    return Contradicts{std::nullopt, std::nullopt, validated_species, v, 1.0};
}

std::string species_label(const TaxonomyHandle& taxonomy, const std::string& species) {
    std::lock_guard lock(taxonomy.mutex);
    if (!taxonomy.taxonomy) return species;
    auto found = taxonomy.taxonomy->by_name(species);
    if (!found || !*found || !(*found)->common || ::taxonomy::trim(*(*found)->common).empty()) return species;
    return species + " (" + *(*found)->common + ")";
}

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

std::expected<json, std::string> check_keywords(const ServerState& state, const std::optional<std::string>& catalog) {
    AppState* app = state.app();
    if (!app) return std::unexpected(std::string("not_available_in_this_build"));
    const TaxonomyHandle taxonomy{app->taxonomy_mutex, app->taxonomy};

    std::vector<KwCheckCatalog> catalogs;
    std::vector<std::string> roots;
    std::set<std::string> ignore;
    {
        db::ReadGuard conn = app->db.read_pool.lock();
        auto rows = conn->query(
            "SELECT name, COALESCE(path, ''), COALESCE(kind, 'lightroom') FROM catalogs ORDER BY name");
        if (!rows) return std::unexpected(rows.error().message);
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
            if (!is_lightroom_kind(it->kind) || it->path.empty())
                return std::unexpected(std::string("not_lightroom"));
        }
        std::erase_if(catalogs, [&](const KwCheckCatalog& c) {
            return !is_lightroom_kind(c.kind) || c.path.empty() || (catalog && c.name != *catalog);
        });
        auto history = kwcheck_string_array(database_migrations::get_setting(*conn, "keyword_root_history", "[]"));
        const std::string root =
            app->settings.with([](const ServerSettings& s) { return s.keyword_root_node; });
        roots = keyword_rewrite::roots_to_sweep(root, history);
        for (auto& key : ignored(*conn)) ignore.insert(std::move(key));
    }
    const float threshold = app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });

    std::uint64_t checked = 0;
    json unreadable = json::array();
    std::vector<KwCheckRow> rows;
    // Rows of one species share their label: one taxonomy lookup per species and run.
    std::unordered_map<std::string, std::string> labels;
    for (const auto& cat : catalogs) {
        std::vector<std::string> photos;
        {
            db::ReadGuard conn = app->db.read_pool.lock();
            std::string sql = "SELECT DISTINCT i.lr_id FROM images i JOIN detections d ON d.image_id = i.id "
                              "WHERE i.catalog = ? AND ";
            sql += SHOWN_CLAUSE;
            auto listed = conn->execute(sql, {cat.name, static_cast<double>(threshold)});
            if (!listed) return std::unexpected(listed.error().message);
            for (std::size_t r = 0; r < listed->row_count(); ++r)
                if (auto id = listed->get_text(r, 0)) photos.push_back(std::move(*id));
        }
        if (photos.empty()) continue;

        lrcat::KeywordPaths paths;
        {
            auto unreadable_catalog = [&](const std::string& message) {
                applog::durable(fmt::format("[keywords] I456 check: {} unreadable: {}", applog::escape_control(cat.name),
                                            applog::escape_control(message)));
                unreadable.push_back(cat.name);
            };
            auto opened = lrcat::open_catalog(cat.path);
            if (!opened) {
                unreadable_catalog(opened.error().message);
                continue;
            }
            auto read = lrcat::read_keyword_paths(*opened, photos);
            if (!read) {
                unreadable_catalog(read.error().message);
                continue;
            }
            paths = std::move(*read);
        }

        // Paths under a root the application writes under are its own keywords, not the user's.
        lr_keyword_import::PhotoPaths user_paths;
        for (auto& [lr_id, list] : paths) {
            std::erase_if(list, [&](const std::vector<std::string>& path) {
                return path.size() >= 2 && std::find(roots.begin(), roots.end(), path.front()) != roots.end();
            });
            if (!list.empty()) user_paths.emplace(lr_id, std::move(list));
        }
        auto matches = lr_keyword_import::match_photos(state, user_paths);
        if (!matches) return std::unexpected(matches.error());

        std::vector<std::pair<std::string, const lr_keyword_import::OneSpecies*>> to_check;
        for (const auto& [lr_id, match] : *matches) {
            const auto* one = std::get_if<lr_keyword_import::OneSpecies>(&match);
            if (!one || ignore.contains(lr_id + "|" + binomial_of(one->species))) continue;
            to_check.emplace_back(lr_id, one);
        }
        std::sort(to_check.begin(), to_check.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        checked += to_check.size();
        if (to_check.empty()) continue;

        std::vector<std::string> ids;
        ids.reserve(to_check.size());
        for (const auto& [lr_id, one] : to_check) ids.push_back(lr_id);
        ShownBoxes boxes;
        {
            db::ReadGuard conn = app->db.read_pool.lock();
            auto fetched = shown_boxes(*conn, cat.name, threshold, ids);
            if (!fetched) return std::unexpected(fetched.error());
            boxes = std::move(*fetched);
        }

        std::unordered_map<std::int64_t, std::vector<Cand>> cands;
        std::vector<std::string> names;
        for (const auto& [lr_id, list] : boxes)
            for (const auto& box : list) {
                auto parsed = parse_candidates(box.candidates);
                for (const auto& c : parsed) names.push_back(c.binomial);
                if (box.validated_species) names.push_back(binomial_of(*box.validated_species));
                cands.emplace(box.id, std::move(parsed));
            }
        for (const auto& [lr_id, one] : to_check) names.push_back(binomial_of(one->species));
        const auto current = current_names(taxonomy, std::move(names));
        const Canonical canonical = canonical_from(current);

        for (const auto& [lr_id, one] : to_check) {
            auto found = boxes.find(lr_id);
            if (found == boxes.end() || found->second.empty()) continue;
            const auto& list = found->second;
            std::optional<std::pair<const ShownBox*, Contradicts>> reported;
            bool contradicted = true;
            for (const auto& box : list) {
                const bool confirmed = box.validated_species && !::taxonomy::trim(*box.validated_species).empty() &&
                                       (box.state == "validated" || box.state == "overridden");
                Verdict verdict = confirmed ? judge_confirmed(one->species, *box.validated_species, canonical)
                                            : judge(one->species, cands[box.id], canonical);
                const auto* against = std::get_if<Contradicts>(&verdict);
                if (!against) {
                    contradicted = false;
                    break;
                }
                if (!reported ||
                    std::strong_order(against->top_confidence, reported->second.top_confidence) >= 0)
                    reported.emplace(&box, *against);
            }
            if (!contradicted || !reported) continue;
            const auto& [box, verdict] = *reported;
            json row;
            row["lrId"] = lr_id;
            row["catalog"] = cat.name;
            row["detectionId"] = box->id;
            row["boxes"] = list.size();
            row["confirmed"] = box->state != "to_review";
            row["keyword"] = one->keyword;
            row["keywordPaths"] = one->paths;
            row["keywordSpecies"] = one->species;
            auto label = labels.find(one->species);
            if (label == labels.end()) label = labels.emplace(one->species, species_label(taxonomy, one->species)).first;
            row["keywordLabel"] = label->second;
            row["wrenloLabel"] = verdict.top_label;
            row["confidence"] = verdict.top_confidence;
            row["keywordRank"] = verdict.keyword_rank ? json(*verdict.keyword_rank + 1) : json(nullptr);
            row["keywordConfidence"] = verdict.keyword_confidence ? json(*verdict.keyword_confidence) : json(nullptr);
            rows.push_back(KwCheckRow{std::move(row), verdict.top_confidence});
        }
    }

    std::stable_sort(rows.begin(), rows.end(), [](const KwCheckRow& a, const KwCheckRow& b) {
        return std::strong_order(a.confidence, b.confidence) > 0;
    });
    const std::size_t total = rows.size();
    json out_rows = json::array();
    for (std::size_t i = 0; i < rows.size() && i < 1000; ++i) out_rows.push_back(std::move(rows[i].row));
    applog::durable(fmt::format("[keywords] I456 check ({}): {} photo(s) keyworded with one species, {} contradicted",
                                catalog ? applog::escape_control(*catalog) : std::string("all Lightroom catalogs"), checked, total));
    return json{{"ok", true},
                {"checked", checked},
                {"total", total},
                {"unreadable", std::move(unreadable)},
                {"rows", std::move(out_rows)}};
}

} // namespace server::keyword_check
