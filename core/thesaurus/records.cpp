// Verdicts paired with leaves, keyword paths of species, and the JSON of mapped leaves.
#include "core/thesaurus/records.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace thesaurus {
namespace {

using ojson = nlohmann::ordered_json;

// Combines leaves with their verdicts into mapped leaves, selects keyword paths by species name,
// and converts mapped leaves to and from JSON. Reading goes through small typed helpers that
// return an error as a value; each caller passes the first error on, so a leaf is either read
// completely or not at all. Writing gives every member, with null for an absent optional, and
// reading takes null and absence of such a member as the same thing. The status and method texts
// come from the same functions in both directions.
template <class T>
ojson leaf_json_or_null(const std::optional<T>& value) {
    return value ? ojson(*value) : ojson(nullptr);
}

Error leaf_field_error(std::string_view key, std::string_view expected) {
    return Error{Errc::invalid_argument,
                 "invalid type for `" + std::string(key) + "`, expected " + std::string(expected)};
}

// Optional members: absent or null reads as nothing; any other type is an error.
Result<std::optional<std::string>> leaf_optional_text(const nlohmann::json& obj, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected(leaf_field_error(key, "a string"));
    return std::optional<std::string>{it->get<std::string>()};
}

Result<std::optional<std::int64_t>> leaf_optional_id(const nlohmann::json& obj, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::int64_t>{};
    // A number with a fraction part, even 3.0, is refused, since the JSON library keeps it as a
    // floating-point value.
    if (!it->is_number_integer()) return std::unexpected(leaf_field_error(key, "an integer"));
    return std::optional<std::int64_t>{it->get<std::int64_t>()};
}

Result<std::vector<std::string>> leaf_text_list(const nlohmann::json& obj, std::string_view key) {
    std::vector<std::string> out;
    auto it = obj.find(key);
    // Absence gives an empty list, but null is an error here, unlike in the optional helpers
    // above.
    if (it == obj.end()) return out;
    if (!it->is_array()) return std::unexpected(leaf_field_error(key, "a sequence"));
    for (const auto& item : *it) {
        // One item of another type fails the whole list; nothing is skipped or converted.
        if (!item.is_string()) return std::unexpected(leaf_field_error(key, "a sequence of strings"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Error leaf_missing_field(std::string_view key) {
    return Error{Errc::invalid_argument, "missing field `" + std::string(key) + "`"};
}

} // namespace

// Sets neither a candidate nor a method, so `to_mapped` leaves the species members of such a leaf
// empty and fills just the suggestion and the alternatives.
Resolution Resolution::ambiguous(std::optional<ThesaurusCandidate> suggestion,
                                 const std::vector<ThesaurusCandidate>& candidates) {
    Resolution out;
    out.alternatives = candidates;
    out.warning = "ambiguous";
    out.suggestion = std::move(suggestion);
    out.status = LeafStatus::unresolved;
    return out;
}

std::vector<MappedLeaf> to_mapped(const std::vector<ThesaurusLeaf>& leaves,
                                  const std::vector<Resolution>& verdicts, const std::string& source) {
    std::vector<MappedLeaf> out;
    // Leaves and verdicts are paired by position; with 5 leaves and 3 verdicts, the last two
    // leaves are dropped.
    const std::size_t count = std::min(leaves.size(), verdicts.size());
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ThesaurusLeaf& leaf = leaves[i];
        const Resolution& verdict = verdicts[i];
        MappedLeaf mapped;
        // Derived from the segments with the same function the de-duplication uses, so keys agree
        // across both.
        mapped.path_key = path_key(leaf.segments);
        mapped.segments = leaf.segments;
        mapped.synonyms = leaf.synonyms;
        mapped.status = verdict.status;
        mapped.method = verdict.method;
        // Without a candidate the id, name and form all stay empty; they are set together or not
        // at all.
        if (verdict.candidate) {
            mapped.node_id = verdict.candidate->node_id;
            mapped.scientific = verdict.candidate->scientific;
            mapped.form = verdict.candidate->form;
        }
        mapped.warning = verdict.warning;
        if (verdict.suggestion) {
            mapped.suggestion_node_id = verdict.suggestion->node_id;
            mapped.suggestion = verdict.suggestion->scientific;
            mapped.suggestion_form = verdict.suggestion->form;
        }
        for (const auto& alt : verdict.alternatives)
            mapped.alternatives.push_back(Alternative{alt.node_id, alt.scientific, alt.form});
        mapped.source = source;
        out.push_back(std::move(mapped));
    }
    return out;
}

// Returns each matching path once, in sorted order and not in the order of the leaves.
std::vector<std::vector<std::string>> paths_for(const std::vector<MappedLeaf>& leaves,
                                                const std::vector<std::string>& names) {
    std::vector<std::vector<std::string>> out;
    for (const auto& leaf : leaves) {
        // Other statuses are passed over even when the leaf carries a suggestion, as a suggestion
        // is not a decision.
        if (leaf.status != LeafStatus::resolved && leaf.status != LeafStatus::manual) continue;
        if (!leaf.scientific) continue;
        // The name must match exactly, case included.
        if (std::find(names.begin(), names.end(), *leaf.scientific) == names.end()) continue;
        out.push_back(leaf.segments);
    }
    // `unique` drops only neighbouring repeats, so the sort has to come first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Result<LeafStatus> status_from_text(std::string_view text) {
    // Compares with the texts `status_text` writes, so both directions share one spelling. A new
    // status has to be added to this list and to the message below, or it could be written but not
    // read back.
    for (auto status : {LeafStatus::resolved, LeafStatus::manual, LeafStatus::unresolved,
                        LeafStatus::not_species})
        if (status_text(status) == text) return status;
    return fail(Errc::invalid_argument,
                "unknown variant `" + std::string(text) +
                    "`, expected one of `resolved`, `manual`, `unresolved`, `not_species`");
}

Result<MatchMethod> method_from_text(std::string_view text) {
    // The same rule holds here: a new method needs an entry in this list as well as in
    // `method_text`.
    for (auto method : {MatchMethod::exact, MatchMethod::normalized, MatchMethod::sibling,
                        MatchMethod::spelling, MatchMethod::manual})
        if (method_text(method) == text) return method;
    return fail(Errc::invalid_argument,
                "unknown variant `" + std::string(text) +
                    "`, expected one of `exact`, `normalized`, `sibling`, `spelling`, `manual`");
}

void to_json(nlohmann::ordered_json& out, const Alternative& alternative) {
    out = ojson{{"nodeId", alternative.node_id},
                {"scientific", alternative.scientific},
                {"form", leaf_json_or_null(alternative.form)}};
}

void to_json(nlohmann::ordered_json& out, const MappedLeaf& leaf) {
    ojson alternatives = ojson::array();
    // The conversion to JSON goes through the overload for `Alternative` above.
    for (const auto& alt : leaf.alternatives) alternatives.push_back(alt);
    out = ojson::object();
    // The ordered JSON type keeps insertion order, so the order of these assignments is the order
    // in the output.
    out["pathKey"] = leaf.path_key;
    out["segments"] = leaf.segments;
    out["synonyms"] = leaf.synonyms;
    out["status"] = status_text(leaf.status);
    // The method is an enumeration, so it needs its text first and cannot use the shared helper.
    out["method"] = leaf.method ? ojson(method_text(*leaf.method)) : ojson(nullptr);
    out["nodeId"] = leaf_json_or_null(leaf.node_id);
    out["scientific"] = leaf_json_or_null(leaf.scientific);
    out["form"] = leaf_json_or_null(leaf.form);
    out["warning"] = leaf_json_or_null(leaf.warning);
    out["suggestionNodeId"] = leaf_json_or_null(leaf.suggestion_node_id);
    out["suggestion"] = leaf_json_or_null(leaf.suggestion);
    out["suggestionForm"] = leaf_json_or_null(leaf.suggestion_form);
    out["alternatives"] = std::move(alternatives);
    out["source"] = leaf.source;
}

Result<Alternative> alternative_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return fail(Errc::invalid_argument, "invalid type: expected an alternative object");
    Alternative out;
    auto id = leaf_optional_id(value, "nodeId");
    if (!id) return std::unexpected(id.error());
    // Two layers are checked: the outer one holds a type error, the inner one is empty for an
    // absent or null member. The id is required, so null is reported as a missing field too.
    if (!*id) return std::unexpected(leaf_missing_field("nodeId"));
    out.node_id = **id;
    auto scientific = leaf_optional_text(value, "scientific");
    if (!scientific) return std::unexpected(scientific.error());
    if (!*scientific) return std::unexpected(leaf_missing_field("scientific"));
    // Double dereference, through the result and then the optional; both were checked just above.
    out.scientific = std::move(**scientific);
    auto form = leaf_optional_text(value, "form");
    if (!form) return std::unexpected(form.error());
    out.form = std::move(*form);
    return out;
}

Result<MappedLeaf> mapped_leaf_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return fail(Errc::invalid_argument, "invalid type: expected a leaf object");
    MappedLeaf leaf;
    // Presence is settled first because `operator[]` on a constant JSON object requires the key to
    // exist. A null value passes this loop and is refused by the type checks below.
    for (const char* key : {"pathKey", "segments", "status"})
        if (!value.contains(key)) return std::unexpected(leaf_missing_field(key));

    const auto& key = value["pathKey"];
    if (!key.is_string()) return std::unexpected(leaf_field_error("pathKey", "a string"));
    // Taken as stored and not compared with the segments read next.
    leaf.path_key = key.get<std::string>();
    auto segments = leaf_text_list(value, "segments");
    if (!segments) return std::unexpected(segments.error());
    leaf.segments = std::move(*segments);
    auto synonyms = leaf_text_list(value, "synonyms");
    if (!synonyms) return std::unexpected(synonyms.error());
    leaf.synonyms = std::move(*synonyms);

    const auto& status = value["status"];
    if (!status.is_string()) return std::unexpected(leaf_field_error("status", "a string"));
    // An unknown status text fails the leaf; there is no fallback value.
    auto parsed_status = status_from_text(status.get<std::string>());
    if (!parsed_status) return std::unexpected(parsed_status.error());
    leaf.status = *parsed_status;

    auto method = leaf_optional_text(value, "method");
    if (!method) return std::unexpected(method.error());
    // An absent or null method stays empty, while a text that is present must be a known one.
    if (*method) {
        auto parsed = method_from_text(**method);
        if (!parsed) return std::unexpected(parsed.error());
        leaf.method = *parsed;
    }
    auto node_id = leaf_optional_id(value, "nodeId");
    auto suggestion_node_id = leaf_optional_id(value, "suggestionNodeId");
    // Both ids are read before either is checked; if both are wrong, the error names `nodeId`.
    if (!node_id) return std::unexpected(node_id.error());
    if (!suggestion_node_id) return std::unexpected(suggestion_node_id.error());
    leaf.node_id = *node_id;
    leaf.suggestion_node_id = *suggestion_node_id;

    // The two arrays run in parallel: position i of the keys fills position i of the targets. A
    // new text member needs an entry at the same place in both and a higher loop bound.
    std::optional<std::string>* texts[] = {&leaf.scientific, &leaf.form, &leaf.warning,
                                           &leaf.suggestion, &leaf.suggestion_form};
    const char* text_keys[] = {"scientific", "form", "warning", "suggestion", "suggestionForm"};
    for (std::size_t i = 0; i < 5; ++i) {
        auto text = leaf_optional_text(value, text_keys[i]);
        if (!text) return std::unexpected(text.error());
        *texts[i] = std::move(*text);
    }
    // Absence leaves the list empty; null is refused, because it is not an array.
    if (auto it = value.find("alternatives"); it != value.end()) {
        if (!it->is_array()) return std::unexpected(leaf_field_error("alternatives", "a sequence"));
        for (const auto& item : *it) {
            auto alt = alternative_from_json(item);
            // One bad alternative fails the whole leaf, with that alternative's own error.
            if (!alt) return std::unexpected(alt.error());
            leaf.alternatives.push_back(std::move(*alt));
        }
    }
    auto source = leaf_optional_text(value, "source");
    if (!source) return std::unexpected(source.error());
    // Absent and null both become the empty string, as the member is not optional.
    leaf.source = source->value_or("");
    return leaf;
}

} // namespace thesaurus
