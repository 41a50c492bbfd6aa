// JSON forms of the species-decision records: event sources, candidate origins, resolved
// candidates and identification paths. Objects are nlohmann::json, so keys come out in byte
// order.
#include "core/taxonomy/candidates.hpp"
#include "core/taxonomy/event_source.hpp"
#include "core/taxonomy/identification.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace taxonomy {
namespace {

using nlohmann::json;

// Builds the shared parse error from the record and member names: for "EventSource" and "name" the
// message is "EventSource: missing or invalid `name`". Absence and a wrong type give the same
// text.
Error bad_member(std::string_view record, std::string_view key) {
    return Error{Errc::parse, std::string(record) + ": missing or invalid `" + std::string(key) + "`"};
}

// Reads object members; the first problem is kept and every later read is skipped.
class Fields {
public:
    // A value that is not an object sets the error at once, so the reads that follow return
    // placeholders and the caller needs just one check of error() at the end. The object keeps
    // references to the JSON value and to the characters of the record name, so both must outlive
    // it.
    Fields(const json& value, std::string_view record) : value_(value), record_(record) {
        if (!value.is_object()) error_ = Error{Errc::parse, std::string(record) + ": expected an object"};
    }
    // Returns null both for an absent key and once an error is held. Callers may therefore treat
    // null as a failure: fail_on() leaves an earlier error in place.
    const json* find(std::string_view key) {
        if (error_) return nullptr;
        auto it = value_.find(key);
        return it == value_.end() ? nullptr : &*it;
    }
    // Keeps the first error, so the message names the first member that failed in reading order,
    // not a later consequence.
    void fail_on(std::string_view key) {
        if (!error_) error_ = bad_member(record_, key);
    }
    // On failure the empty string is a placeholder; it can be told from a stored empty string only
    // through error().
    std::string text(std::string_view key) {
        const json* v = find(key);
        if (!v || !v->is_string()) return fail_on(key), std::string();
        return v->get<std::string>();
    }
    // Absent and null both read as no value, while a value of another type is an error rather than
    // no value.
    std::optional<std::string> opt_text(std::string_view key) {
        const json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_string()) return fail_on(key), std::nullopt;
        return v->get<std::string>();
    }
    std::int64_t int64(std::string_view key) {
        const json* v = find(key);
        // The library counts unsigned numbers as integers too, so the range is tested before the
        // signed read: 9223372036854775807 passes, 9223372036854775808 is refused instead of
        // wrapping to a negative number.
        if (!v || !v->is_number_integer() || (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX))
            return fail_on(key), 0;
        return v->get<std::int64_t>();
    }
    std::optional<std::int64_t> opt_int64(std::string_view key) {
        const json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        // Looks the key up again through int64(), so type and range follow the same rule. A bad
        // value yields an optional holding 0 with the error set.
        return int64(key);
    }
    std::uint64_t uint64(std::string_view key) {
        const json* v = find(key);
        // Accepts only numbers held as unsigned, the form the JSON parser gives to non-negative
        // integers; -1 and 3.0 both fail.
        if (!v || !v->is_number_unsigned()) return fail_on(key), 0;
        return v->get<std::uint64_t>();
    }
    double number(std::string_view key) {
        const json* v = find(key);
        // Integers are accepted as well as fractions, so 1 reads as 1.0.
        if (!v || !v->is_number()) return fail_on(key), 0.0;
        return v->get<double>();
    }
    std::optional<double> opt_number(std::string_view key) {
        const json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        return number(key);
    }
    // With `missing` given, an absent key yields that default; without it, absence is an error. A
    // key that is present with null fails in either case. After an earlier error the default may
    // come back too, which does no harm because error() still reports the failure.
    bool boolean(std::string_view key, std::optional<bool> missing = std::nullopt) {
        const json* v = find(key);
        if (!v && missing) return *missing;
        if (!v || !v->is_boolean()) return fail_on(key), false;
        return v->get<bool>();
    }
    template <class T, class Read>
    T nested(std::string_view key, Read read) {
        // Null is handed to `read` like any other value, so it is the inner reader that accepts or
        // refuses it. T must be default constructible for the failure returns.
        const json* v = find(key);
        if (!v) return fail_on(key), T{};
        auto r = read(*v);
        if (!r) {
            // The inner error is passed on unchanged, so its text names the inner record and
            // member, not `key`.
            if (!error_) error_ = r.error();
            return T{};
        }
        return std::move(*r);
    }
    template <class T, class Read>
    std::optional<T> opt_nested(std::string_view key, Read read) {
        const json* v = find(key);
        // Handles null here, before the inner reader could reject it as not being an object.
        if (!v || v->is_null()) return std::nullopt;
        return nested<T>(key, read);
    }
    const std::optional<Error>& error() const { return error_; }

private:
    const json& value_;
    std::string_view record_;
    std::optional<Error> error_;
};

json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json opt_source(const std::optional<EventSource>& source) { return source ? json(*source) : json(nullptr); }

std::vector<std::string> text_list(Fields& f, std::string_view key) {
    std::vector<std::string> out;
    const json* v = f.find(key);
    if (!v || !v->is_array()) return f.fail_on(key), out;
    for (const auto& item : *v) {
        // One item that is not a string fails the whole list. The error names the list's key, not
        // the item's position, and the partial result is to be discarded.
        if (!item.is_string()) return f.fail_on(key), out;
        out.push_back(item.get<std::string>());
    }
    return out;
}

} // namespace

// --- event sources ---------------------------------------------------------------------------

EventSource event_source(std::string source, std::optional<std::string> reference, std::optional<std::string> date) {
    EventSource out{std::move(source), std::move(reference), std::move(date), std::nullopt};
    // Tests the fields of `out`, since the parameters have already been moved from. A reference of
    // "123" gives the base address followed by 123; the text is appended as it is, without
    // escaping.
    if (out.name == "inat_taxon_change" && out.reference && !out.reference->empty())
        out.url = std::string(kInatTaxonChangeUrl) + *out.reference;
    return out;
}

void to_json(json& out, const EventSource& source) {
    out = json::object();
    out["name"] = source.name;
    out["reference"] = opt(source.reference);
    out["date"] = opt(source.date);
    out["url"] = opt(source.url);
}

Result<EventSource> event_source_from_json(const json& value) {
    Fields f(value, "EventSource");
    // Braced initialisation evaluates left to right, so with several bad members `name` is
    // reported first. The link is read as stored, not rebuilt from the reference.
    EventSource out{f.text("name"), f.opt_text("reference"), f.opt_text("date"), f.opt_text("url")};
    if (f.error()) return std::unexpected(*f.error());
    return out;
}

// --- stored candidates, candidate origins and resolved candidates -----------------------------

std::optional<std::int64_t> stored_catalog_id(const json& item) {
    // Unlike the record readers, this gives no value instead of an error for a non-object, a
    // missing key or a non-integer. The key is "catalogId" here, while resolved candidates use
    // "catalog_id".
    if (!item.is_object()) return std::nullopt;
    auto it = item.find("catalogId");
    if (it == item.end() || !it->is_number_integer()) return std::nullopt;
    // The signed limit is cast so that both sides compare as unsigned; a larger id counts as
    // absent rather than turning negative.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return it->get<std::int64_t>();
}

// Absent, null and non-numeric values all become 0, so the caller cannot tell them from a stored
// 0.
float stored_number(const json& item, std::string_view key) {
    if (!item.is_object()) return 0.0f;
    auto it = item.find(key);
    return it != item.end() && it->is_number() ? it->get<float>() : 0.0f;
}

std::string candidate_label(const std::string& scientific_name, const std::optional<std::string>& common) {
    // "Parus major" with the common name "Great Tit" becomes "Parus major (Great Tit)"; without
    // one the scientific name stands alone.
    return common ? scientific_name + " (" + *common + ")" : scientific_name;
}

std::string_view origin_reason(const CandidateOrigin& origin) {
    constexpr std::string_view kinds[] = {"direct", "renamed", "split", "also_known_as", "homonym"};
    // Indexed by the variant's active alternative, so the table must keep the order in which
    // CandidateOrigin lists its types. The text for index 2 is "split", whereas the JSON kind of a
    // split member is "split_member"; the two sets are not interchangeable.
    return kinds[origin.index()];
}

void to_json(json& out, const CandidateOrigin& origin) {
    out = json::object();
    // The "kind" written here selects the branch in candidate_origin_from_json, so both must
    // change together. The final else takes whatever alternative is not named above it.
    std::visit(
        [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, OriginDirect>) {
                out["kind"] = "direct";
            } else if constexpr (std::is_same_v<T, OriginRenamed>) {
                out["kind"] = "renamed";
                out["from"] = o.from;
            } else if constexpr (std::is_same_v<T, OriginSplitMember>) {
                out["kind"] = "split_member";
                out["from"] = o.from;
                out["tied"] = o.tied;
            } else if constexpr (std::is_same_v<T, OriginAlsoKnownAs>) {
                out["kind"] = "also_known_as";
                out["target"] = o.target;
                out["confidence"] = o.confidence;
            } else {
                out["kind"] = "homonym";
                out["targets"] = o.targets;
            }
        },
        origin);
}

Result<CandidateOrigin> candidate_origin_from_json(const json& value) {
    Fields f(value, "CandidateOrigin");
    // If "kind" is missing this is empty and matches no branch. The test of f.error() in the last
    // branch then lets the missing-member error through instead of reporting an unknown variant.
    const std::string kind = f.text("kind");
    CandidateOrigin out;
    if (kind == "direct") out = OriginDirect{};
    else if (kind == "renamed") out = OriginRenamed{f.text("from")};
    else if (kind == "split_member") out = OriginSplitMember{f.text("from"), f.boolean("tied")};
    else if (kind == "also_known_as") out = OriginAlsoKnownAs{f.text("target"), f.text("confidence")};
    else if (kind == "homonym") out = OriginHomonym{text_list(f, "targets")};
    else if (!f.error()) return fail(Errc::parse, "CandidateOrigin: unknown variant `" + kind + "`");
    if (f.error()) return std::unexpected(*f.error());
    return out;
}

void to_json(json& out, const ResolvedCandidate& c) {
    out = json::object();
    // A missing catalogue id is written as null, while the badge, distance and domestic flag below
    // are left out altogether when unset.
    out["catalog_id"] = c.catalog_id ? json(*c.catalog_id) : json(nullptr);
    out["node_id"] = c.node_id;
    out["scientific_name"] = c.scientific_name;
    // The float is widened to double, so 0.1f may print as 0.10000000149011612; narrowing on
    // reading restores the same float.
    out["score"] = c.score;
    out["origin"] = json(c.origin);
    out["has_range"] = c.has_range;
    if (c.geo_badge) out["geo_badge"] = *c.geo_badge;
    if (c.geo_km) out["geo_km"] = *c.geo_km;
    if (c.domestic) out["domestic"] = true;
    out["taxonomy"] = json(c.taxonomy);
}

Result<ResolvedCandidate> resolved_candidate_from_json(const json& value) {
    Fields f(value, "ResolvedCandidate");
    ResolvedCandidate c;
    c.catalog_id = f.opt_int64("catalog_id");
    c.node_id = f.int64("node_id");
    c.scientific_name = f.text("scientific_name");
    // A non-finite score is written as null; it reads back as NaN.
    const json* score = f.find("score");
    // An absent score is not the null case: find() returns null, number() runs and records the
    // error.
    c.score = score && score->is_null() ? std::numeric_limits<float>::quiet_NaN()
                                        : static_cast<float>(f.number("score"));
    c.origin = f.nested<CandidateOrigin>("origin", candidate_origin_from_json);
    c.has_range = f.boolean("has_range");
    c.geo_badge = f.opt_text("geo_badge");
    c.geo_km = f.opt_number("geo_km");
    // The writer emits this key only when true, so absence has to read as false.
    c.domestic = f.boolean("domestic", false);
    c.taxonomy = f.nested<Taxonomy>("taxonomy", taxonomy_from_json);
    if (f.error()) return std::unexpected(*f.error());
    return c;
}

// --- identification paths --------------------------------------------------------------------

std::string_view level_text(IdentifiableLevel level) {
    constexpr std::string_view texts[] = {"core", "former_name", "by_location", "candidate", "not_identifiable"};
    // Positions follow the enumerator values, which start at 0, so `level` must be one of the five
    // enumerators; nothing here checks the index.
    return texts[static_cast<int>(level)];
}

// Inverts level_text by trying each level in turn, so both directions share one table. The loop
// ends at not_identifiable, which must stay the last enumerator. Matching is exact, including
// case.
Result<IdentifiableLevel> level_from_text(std::string_view text) {
    for (int i = 0; i <= static_cast<int>(IdentifiableLevel::not_identifiable); ++i)
        if (level_text(static_cast<IdentifiableLevel>(i)) == text) return static_cast<IdentifiableLevel>(i);
    return fail(Errc::parse, "IdentifiableLevel: unknown variant `" + std::string(text) + "`");
}

// A level is a bare JSON string, not an object like the other records here.
void to_json(json& out, IdentifiableLevel level) { out = std::string(level_text(level)); }

Result<IdentifiableLevel> identifiable_level_from_json(const json& value) {
    if (!value.is_string()) return fail(Errc::parse, "IdentifiableLevel: expected a string");
    return level_from_text(value.get<std::string>());
}

void to_json(json& out, const RouteStep& step) {
    out = json::object();
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, StepDirect>) {
                out["kind"] = "direct";
            } else if constexpr (std::is_same_v<T, StepRenamed>) {
                out["kind"] = "renamed";
                out["source"] = opt_source(s.source);
            } else if constexpr (std::is_same_v<T, StepSplit>) {
                out["kind"] = "split";
                // A count, not the list of members. It is stored as an unsigned number, the form
                // uint64() requires on reading.
                out["members"] = s.members;
                out["location_can_decide"] = s.location_can_decide;
                out["source"] = opt_source(s.source);
            } else if constexpr (std::is_same_v<T, StepAlsoKnownAs>) {
                out["kind"] = "also_known_as";
                out["confidence"] = s.confidence;
                out["source"] = opt_source(s.source);
            } else {
                out["kind"] = "elsewhere";
                out["node_id"] = s.node_id;
                out["name"] = s.name;
                out["reason"] = s.reason;
            }
        },
        step);
}

Result<RouteStep> route_step_from_json(const json& value) {
    Fields f(value, "RouteStep");
    // Decides which members are read next; members belonging to another kind are ignored. As with
    // candidate origins, a missing kind keeps its own error rather than becoming an unknown
    // variant.
    const std::string kind = f.text("kind");
    RouteStep out;
    if (kind == "direct") out = StepDirect{};
    else if (kind == "renamed") out = StepRenamed{f.opt_nested<EventSource>("source", event_source_from_json)};
    else if (kind == "split")
        out = StepSplit{f.uint64("members"), f.boolean("location_can_decide"),
                        f.opt_nested<EventSource>("source", event_source_from_json)};
    else if (kind == "also_known_as")
        out = StepAlsoKnownAs{f.text("confidence"), f.opt_nested<EventSource>("source", event_source_from_json)};
    else if (kind == "elsewhere") out = StepElsewhere{f.int64("node_id"), f.text("name"), f.text("reason")};
    else if (!f.error()) return fail(Errc::parse, "RouteStep: unknown variant `" + kind + "`");
    if (f.error()) return std::unexpected(*f.error());
    return out;
}

void to_json(json& out, const IdentificationRoute& route) {
    out = json::object();
    out["catalog_id"] = route.catalog_id;
    out["learned_node_id"] = route.learned_node_id;
    out["learned_name"] = route.learned_name;
    out["step"] = json(route.step);
    out["level"] = json(route.level);
}

Result<IdentificationRoute> identification_route_from_json(const json& value) {
    Fields f(value, "IdentificationRoute");
    IdentificationRoute route;
    route.catalog_id = f.int64("catalog_id");
    route.learned_node_id = f.int64("learned_node_id");
    route.learned_name = f.text("learned_name");
    route.step = f.nested<RouteStep>("step", route_step_from_json);
    // Taken as stored; it is not checked against the step read just before.
    route.level = f.nested<IdentifiableLevel>("level", identifiable_level_from_json);
    if (f.error()) return std::unexpected(*f.error());
    return route;
}

void to_json(json& out, const IdentificationPath& path) {
    out = json::object();
    out["level"] = json(path.level);
    // Starts as an empty array so that a path without routes is written as [] and not left out;
    // the reader insists on an array.
    out["routes"] = json::array();
    for (const auto& route : path.routes) out["routes"].push_back(json(route));
}

Result<IdentificationPath> identification_path_from_json(const json& value) {
    Fields f(value, "IdentificationPath");
    IdentificationPath path;
    path.level = f.nested<IdentifiableLevel>("level", identifiable_level_from_json);
    // If the level already failed, find() returns null and the else branch runs, but fail_on()
    // keeps the level's error.
    if (const json* routes = f.find("routes"); routes && routes->is_array()) {
        for (const auto& item : *routes) {
            auto route = identification_route_from_json(item);
            // The first bad route rejects the whole path. Its message names the route's member, or
            // that of a record nested in it, without the position in the array.
            if (!route) return std::unexpected(route.error());
            path.routes.push_back(std::move(*route));
        }
    } else {
        f.fail_on("routes");
    }
    if (f.error()) return std::unexpected(*f.error());
    return path;
}

void to_json(json& out, const SplitMemberInfo& member) {
    out = json::object();
    out["node_id"] = member.node_id;
    out["name"] = member.name;
    out["nominate"] = member.nominate;
}

Result<SplitMemberInfo> split_member_info_from_json(const json& value) {
    Fields f(value, "SplitMemberInfo");
    // No default is passed for `nominate`, so leaving it out is an error, unlike `domestic` of a
    // resolved candidate.
    SplitMemberInfo member{f.int64("node_id"), f.text("name"), f.boolean("nominate")};
    if (f.error()) return std::unexpected(*f.error());
    return member;
}

} // namespace taxonomy
