// Reading and writing the observation records, the observation id rule.
#include "desktop/mobile/observation_records.hpp"

#include "core/common/json_depth.hpp"
#include "core/common/text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>
#include <stdexcept>

namespace server {
namespace {

Error parse_error(std::string_view what) { return Error{Errc::parse, std::string(what)}; }

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

Result<std::optional<std::string>> opt_text(const nlohmann::json& object, const char* key) {
    const auto* v = member(object, key);
    if (!v) return std::optional<std::string>{};
    if (!v->is_string()) return std::unexpected(parse_error(std::string(key) + ": expected a string"));
    return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<double>> opt_number(const nlohmann::json& object, const char* key) {
    const auto* v = member(object, key);
    if (!v) return std::optional<double>{};
    if (!v->is_number()) return std::unexpected(parse_error(std::string(key) + ": expected a number"));
    return std::optional<double>(v->get<double>());
}

Result<std::optional<std::int64_t>> opt_integer(const nlohmann::json& object, const char* key) {
    const auto* v = member(object, key);
    if (!v) return std::optional<std::int64_t>{};
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return std::unexpected(parse_error(std::string(key) + ": expected a 64-bit integer"));
    if (!v->is_number_integer())
        return std::unexpected(parse_error(std::string(key) + ": expected an integer"));
    return std::optional<std::int64_t>(v->get<std::int64_t>());
}

std::optional<float> as_float(std::optional<double> value) {
    if (!value) return std::nullopt;
    return float(*value);
}

#define TRY_ASSIGN(target, expr)                                                                   \
    do {                                                                                           \
        auto got_ = (expr);                                                                        \
        if (!got_) return std::unexpected(got_.error());                                           \
        target = std::move(*got_);                                                                 \
    } while (false)

Result<TaxonRef> taxon_from(const nlohmann::json& v, const char* where) {
    if (!v.is_object()) return std::unexpected(parse_error(std::string(where) + ": expected an object"));
    TaxonRef ref;
    TRY_ASSIGN(ref.taxon_id, opt_integer(v, "taxonId"));
    TRY_ASSIGN(ref.scientific_name, opt_text(v, "scientificName"));
    return ref;
}

Result<std::optional<TaxonRef>> opt_taxon(const nlohmann::json& object) {
    const auto* v = member(object, "taxon");
    if (!v) return std::optional<TaxonRef>{};
    auto ref = taxon_from(*v, "taxon");
    if (!ref) return std::unexpected(ref.error());
    return std::optional<TaxonRef>(std::move(*ref));
}

/// The decision keys a zone and a zone edit share: "state" (required), "taxon", "rank".
Result<void> read_decision(const nlohmann::json& v, std::string& state,
                           std::optional<TaxonRef>& taxon, std::optional<std::string>& rank) {
    std::optional<std::string> text;
    TRY_ASSIGN(text, opt_text(v, "state"));
    if (!text) return std::unexpected(parse_error("state: missing"));
    state = std::move(*text);
    TRY_ASSIGN(taxon, opt_taxon(v));
    TRY_ASSIGN(rank, opt_text(v, "rank"));
    return {};
}

Result<Zone> zone_from(const nlohmann::json& v) {
    if (!v.is_object()) return std::unexpected(parse_error("zones: expected objects"));
    Zone zone;
    const auto* box = member(v, "box");
    if (!box || !box->is_object()) return std::unexpected(parse_error("box: missing or not an object"));
    float* corners[] = {&zone.box.x1, &zone.box.y1, &zone.box.x2, &zone.box.y2};
    const char* names[] = {"x1", "y1", "x2", "y2"};
    for (int i = 0; i < 4; ++i) {
        std::optional<double> n;
        TRY_ASSIGN(n, opt_number(*box, names[i]));
        if (!n) return std::unexpected(parse_error(std::string("box.") + names[i] + ": missing"));
        *corners[i] = float(*n);
    }
    if (auto decided = read_decision(v, zone.state, zone.taxon, zone.rank); !decided)
        return std::unexpected(decided.error());
    if (const auto* s = member(v, "suggestion")) {
        if (!s->is_object()) return std::unexpected(parse_error("suggestion: expected an object"));
        Suggestion suggestion;
        TRY_ASSIGN(suggestion.taxon_id, opt_integer(*s, "taxonId"));
        TRY_ASSIGN(suggestion.scientific_name, opt_text(*s, "scientificName"));
        std::optional<double> score;
        TRY_ASSIGN(score, opt_number(*s, "score"));
        suggestion.score = as_float(score);
        zone.suggestion = std::move(suggestion);
    }
    TRY_ASSIGN(zone.detector_class, opt_text(v, "detectorClass"));
    std::optional<double> score;
    TRY_ASSIGN(score, opt_number(v, "detectorScore"));
    zone.detector_score = as_float(score);
    TRY_ASSIGN(zone.source, opt_text(v, "source"));
    return zone;
}

/// Parses JSON text, refusing an object that repeats a key.
Result<nlohmann::json> parse_unique_keys(std::string_view text) {
    std::vector<std::set<std::string>> open;
    auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) open.emplace_back();
        else if (event == E::object_end && !open.empty()) open.pop_back();
        else if (event == E::key && !open.empty() &&
                 !open.back().insert(parsed.get<std::string>()).second)
            throw std::invalid_argument("duplicate key \"" + parsed.get<std::string>() + "\"");
        return true;
    };
    // The phone's text is outside input: the one depth limit before the parser recurses, and
    // the parser's own words (which quote the input) stay out of the answer.
    if (!common::json_depth_within(text))
        return std::unexpected(parse_error("nested deeper than " +
                                           std::to_string(common::kMaxJsonDepth) + " levels"));
    try {
        return nlohmann::json::parse(text, callback);
    } catch (const nlohmann::json::parse_error& e) {
        return std::unexpected(parse_error(common::json_syntax_error_text(text, e.byte)));
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(parse_error("syntax error"));
    } catch (const std::invalid_argument& e) {
        return std::unexpected(parse_error(e.what()));
    }
}

nlohmann::ordered_json number_or_null(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

nlohmann::ordered_json float_or_null(std::optional<float> value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

template <class T> nlohmann::ordered_json or_null(const std::optional<T>& value) {
    if (!value) return nullptr;
    return *value;
}

nlohmann::ordered_json taxon_json(const std::optional<TaxonRef>& ref) {
    if (!ref) return nullptr;
    nlohmann::ordered_json out;
    out["taxonId"] = or_null(ref->taxon_id);
    out["scientificName"] = or_null(ref->scientific_name);
    return out;
}

} // namespace

bool TaxonRef::names_taxon() const {
    return taxon_id || (scientific_name && !common::trim_unicode(*scientific_name).empty());
}

Result<Observation> observation_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(parse_error("expected an observation object"));
    Observation obs;
    std::optional<std::string> id;
    TRY_ASSIGN(id, opt_text(value, "observationId"));
    if (!id) return std::unexpected(parse_error("observationId: missing"));
    obs.observation_id = std::move(*id);
    TRY_ASSIGN(obs.captured_at, opt_text(value, "capturedAt"));
    TRY_ASSIGN(obs.lat, opt_number(value, "lat"));
    TRY_ASSIGN(obs.lon, opt_number(value, "lon"));
    if (const auto* zones = member(value, "zones")) {
        if (!zones->is_array()) return std::unexpected(parse_error("zones: expected an array"));
        for (const auto& z : *zones) {
            auto zone = zone_from(z);
            if (!zone) return std::unexpected(zone.error());
            obs.zones.push_back(std::move(*zone));
        }
    }
    return obs;
}

Result<Edit> edit_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(parse_error("expected an edit object"));
    Edit edit;
    std::optional<std::int64_t> revision;
    TRY_ASSIGN(revision, opt_integer(value, "revision"));
    if (!revision) return std::unexpected(parse_error("revision: missing"));
    edit.revision = *revision;
    const auto* zones = member(value, "zones");
    if (!zones || !zones->is_array())
        return std::unexpected(parse_error("zones: missing or not an array"));
    for (const auto& z : *zones) {
        if (!z.is_object()) return std::unexpected(parse_error("zones: expected objects"));
        ZoneEdit ze;
        const auto* index = member(z, "index");
        if (!index || !index->is_number_unsigned())
            return std::unexpected(parse_error("index: missing or not an unsigned integer"));
        ze.index = index->get<std::uint64_t>();
        if (auto decided = read_decision(z, ze.state, ze.taxon, ze.rank); !decided)
            return std::unexpected(decided.error());
        edit.zones.push_back(std::move(ze));
    }
    return edit;
}

Result<Observation> parse_observation(std::string_view text) {
    auto json = parse_unique_keys(text);
    if (!json) return std::unexpected(json.error());
    return observation_from_json(*json);
}

Result<Edit> parse_edit(std::string_view text) {
    auto json = parse_unique_keys(text);
    if (!json) return std::unexpected(json.error());
    auto edit = edit_from_json(*json);
    if (edit && edit->revision < 1) return std::unexpected(parse_error("revision must be at least 1"));
    return edit;
}

nlohmann::ordered_json to_json(const Zone& zone) {
    nlohmann::ordered_json out;
    nlohmann::ordered_json box;
    box["x1"] = float_or_null(zone.box.x1);
    box["y1"] = float_or_null(zone.box.y1);
    box["x2"] = float_or_null(zone.box.x2);
    box["y2"] = float_or_null(zone.box.y2);
    out["box"] = std::move(box);
    out["state"] = zone.state;
    out["taxon"] = taxon_json(zone.taxon);
    out["rank"] = or_null(zone.rank);
    if (zone.suggestion) {
        nlohmann::ordered_json s;
        s["taxonId"] = or_null(zone.suggestion->taxon_id);
        s["scientificName"] = or_null(zone.suggestion->scientific_name);
        s["score"] = float_or_null(zone.suggestion->score);
        out["suggestion"] = std::move(s);
    } else {
        out["suggestion"] = nullptr;
    }
    out["detectorClass"] = or_null(zone.detector_class);
    out["detectorScore"] = float_or_null(zone.detector_score);
    out["source"] = or_null(zone.source);
    return out;
}

nlohmann::ordered_json to_json(const Observation& observation) {
    nlohmann::ordered_json out;
    out["observationId"] = observation.observation_id;
    out["capturedAt"] = or_null(observation.captured_at);
    out["lat"] = number_or_null(observation.lat);
    out["lon"] = number_or_null(observation.lon);
    nlohmann::ordered_json zones = nlohmann::ordered_json::array();
    for (const Zone& zone : observation.zones) zones.push_back(to_json(zone));
    out["zones"] = std::move(zones);
    return out;
}

std::string observation_text(const Observation& observation) {
    return to_json(observation).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> normalize_uuid(std::string_view text) {
    const std::string id = common::ascii_lower(common::trim_unicode(text));
    if (id.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    return id;
}

std::size_t raw_zone_count(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return 0;
    auto it = json.find("zones");
    return it != json.end() && it->is_array() ? it->size() : 0;
}

} // namespace server
