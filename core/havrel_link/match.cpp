// The JSON readers of match candidates and the grading of a stored photo against one.
#include "core/havrel_link/match.hpp"

#include "core/common/text.hpp"
#include "core/havrel_link/ids.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace havrel_link {

namespace {

Error match_parse_error(std::string reason) {
    return Error{Errc::parse, std::move(reason)};
}

/// Reads the members of one object; the first failure is kept and reported by `finish`.
class MatchFields {
public:
    // Keeps a reference, so the JSON value must outlive the reader. A value that is no object
    // fails here, before a key is read, so this reason wins over later ones.
    explicit MatchFields(const nlohmann::json& value) : value_(value) {
        if (!value_.is_object()) fail("invalid type: expected a map");
    }

    // An absent key and a null both give nullptr, which is how null comes to mean absent in the
    // accessors below. The pointer leads into the caller's JSON.
    const nlohmann::json* member(std::string_view key) const {
        if (!value_.is_object()) return nullptr;
        auto it = value_.find(key);
        if (it == value_.end() || it->is_null()) return nullptr;
        return &*it;
    }

    std::optional<std::string> text(std::string_view key) {
        const nlohmann::json* value = member(key);
        if (!value) return std::nullopt;
        if (!value->is_string()) {
            fail(std::string(key) + ": invalid type, expected a string");
            return std::nullopt;
        }
        return value->get<std::string>();
    }

    // An absent or null key fails as missing, while a wrong type is reported by `text`. On a
    // non-object the constructor has already failed, so no field is named. The empty string given
    // on failure never gets out, because `finish` then yields the error.
    std::string required_text(std::string_view key) {
        if (value_.is_object() && !member(key)) {
            fail("missing field `" + std::string(key) + "`");
            return {};
        }
        return text(key).value_or("");
    }

    std::optional<std::int64_t> int64(std::string_view key) {
        const nlohmann::json* value = member(key);
        if (!value) return std::nullopt;
        // An unsigned number must be compared before the conversion: 9223372036854775807 passes,
        // while 9223372036854775808 does not fit and fails. A float such as 5.0 is no integer here
        // and fails too.
        if (value->is_number_integer() &&
            (!value->is_number_unsigned() ||
             value->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)))
            return value->get<std::int64_t>();
        fail(std::string(key) + ": invalid type, expected i64");
        return std::nullopt;
    }

    std::vector<std::string> text_list(std::string_view key) {
        std::vector<std::string> out;
        const nlohmann::json* value = member(key);
        if (!value) return out;
        if (!value->is_array()) {
            fail(std::string(key) + ": invalid type, expected a sequence");
            return out;
        }
        for (const auto& item : *value) {
            if (!item.is_string()) {
                fail(std::string(key) + ": invalid type, expected a string");
                return {};
            }
            out.push_back(item.get<std::string>());
        }
        return out;
    }

    // Runs a nested reader and puts the key and a dot before its reason, so a bad size inside
    // "file" reads "file.size: invalid type, expected i64". A nested failure fails the outer
    // object as well.
    template <class T, class Reader>
    std::optional<T> object(std::string_view key, Reader read) {
        const nlohmann::json* value = member(key);
        if (!value) return std::nullopt;
        auto parsed = read(*value);
        if (!parsed) {
            fail(std::string(key) + "." + parsed.error().message);
            return std::nullopt;
        }
        return std::move(*parsed);
    }

    // Only the first reason is stored, so the message names the earliest problem in reading order.
    void fail(std::string reason) {
        if (!error_) error_ = std::move(reason);
    }

    template <class T> Result<T> finish(T value) const {
        if (error_) return std::unexpected(match_parse_error(*error_));
        return value;
    }

private:
    const nlohmann::json& value_;
    std::optional<std::string> error_;
};

// The comparison form of a capture time: blanks become "T", the first 19 characters count;
// nothing unless there are exactly 19.
std::optional<std::string> instant_form(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Trimming comes before the replacement, since a leading blank would become a "T" and shift
    // the 19 characters. "2024-05-01 10:20:30.25+02:00" gives "2024-05-01T10:20:30": fraction and
    // zone are dropped, not converted. A date alone has 10 characters and gives nothing.
    std::string form(common::trim_unicode(*text));
    for (char& c : form)
        if (c == ' ') c = 'T';
    if (form.size() > 19) form.resize(19);
    if (form.size() != 19) return std::nullopt;
    return form;
}

bool same_instant(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    auto left = instant_form(a);
    auto right = instant_form(b);
    return left && right && *left == *right;
}

// Comparing the optionals directly would call two absent values equal; here an unknown value
// proves nothing.
template <class T> bool both_equal(const std::optional<T>& a, const std::optional<T>& b) {
    return a && b && *a == *b;
}

// Compares by the host's own id. For an Apple host "ap:" goes before the external id, so "12"
// meets a stored "ap:12"; a Lightroom id is compared as it stands. Other kinds prove nothing, and
// `grade` then goes on to its file rules.
std::optional<Grade> host_grade(const MatchHost& host, const KnownPhoto& known) {
    if (!host.kind || !host.external_id || host.external_id->empty()) return std::nullopt;
    const std::string& external = *host.external_id;
    if (*host.kind == HostKind::apple) {
        if (known.kind == "apple" && known.lr_id == "ap:" + external)
            return Grade{MatchLevel::exact, "host_id"};
        return std::nullopt;
    }
    if (*host.kind != HostKind::lightroom || known.kind != "lightroom") return std::nullopt;
    // A catalog path missing on either side cannot contradict, so the id alone then decides. Two
    // known paths must agree in their `norm` form, because equal ids from different catalogs prove
    // nothing.
    const bool either_unknown = !host.catalog_path || host.catalog_path->empty() ||
                                !known.catalog_path || known.catalog_path->empty();
    if (!either_unknown && norm(*host.catalog_path) != norm(*known.catalog_path))
        return std::nullopt;
    if (external == known.lr_id) return Grade{MatchLevel::exact, "host_id"};
    return std::nullopt;
}

// The candidate's file name for the name rules: that of its file, else of its first path.
std::optional<std::string_view> candidate_file_name(const MatchCandidate& candidate) {
    if (candidate.file && candidate.file->name) return last_component(*candidate.file->name);
    if (!candidate.paths.empty()) return last_component(candidate.paths.front());
    return std::nullopt;
}

bool inside_folder_root(const std::vector<std::string>& paths, const std::string& root) {
    const std::string base = norm(root);
    for (const std::string& path : paths) {
        const std::string form = norm(path);
        // The separator after the base keeps sibling folders out: for root "/photos",
        // "/photos/a.jpg" is inside and "/photos2/a.jpg" is not. `norm` took trailing separators
        // off the root, so "C:\" becomes "c:" and still meets one here. The size test comes first
        // to keep the index in range.
        if (form.size() > base.size() + 1 && form.starts_with(base) &&
            (form[base.size()] == '/' || form[base.size()] == '\\'))
            return true;
    }
    return false;
}

} // namespace

std::string_view host_kind_text(HostKind kind) {
    switch (kind) {
    case HostKind::folder: return "folder";
    case HostKind::apple: return "apple";
    case HostKind::havrel: return "havrel";
    case HostKind::lightroom: break;
    }
    return "lightroom";
}

std::optional<HostKind> host_kind_of(std::string_view text) {
    // Searches through `host_kind_text`, so the two directions cannot disagree. A new kind must be
    // added to this list too, or its text stays unknown.
    for (HostKind kind : {HostKind::lightroom, HostKind::folder, HostKind::apple, HostKind::havrel})
        if (host_kind_text(kind) == text) return kind;
    return std::nullopt;
}

std::string_view match_level_text(MatchLevel level) {
    switch (level) {
    case MatchLevel::probable: return "probable";
    case MatchLevel::strong: return "strong";
    case MatchLevel::exact: return "exact";
    case MatchLevel::weak: break;
    }
    return "weak";
}

Result<MatchHost> match_host_from_json(const nlohmann::json& value) {
    MatchFields fields(value);
    MatchHost host;
    if (auto kind = fields.text("kind")) {
        host.kind = host_kind_of(*kind);
        if (!host.kind) fields.fail("kind: unknown variant `" + *kind + "`");
    }
    host.catalog_path = fields.text("catalog_path");
    host.external_id = fields.text("external_id");
    return fields.finish(std::move(host));
}

Result<MatchWrenlo> match_wrenlo_from_json(const nlohmann::json& value) {
    MatchFields fields(value);
    MatchWrenlo ids;
    ids.photo_id = fields.required_text("photo_id");
    ids.install_id = fields.required_text("install_id");
    return fields.finish(std::move(ids));
}

Result<MatchFile> match_file_from_json(const nlohmann::json& value) {
    MatchFields fields(value);
    MatchFile file;
    file.name = fields.text("name");
    file.size = fields.int64("size");
    file.mtime = fields.int64("mtime");
    file.captured_at = fields.text("captured_at");
    file.width = fields.int64("width");
    file.height = fields.int64("height");
    return fields.finish(std::move(file));
}

Result<MatchCandidate> match_candidate_from_json(const nlohmann::json& value) {
    MatchFields fields(value);
    MatchCandidate candidate;
    candidate.ref = fields.required_text("ref");
    candidate.host = fields.object<MatchHost>("host", match_host_from_json);
    candidate.wrenlo = fields.object<MatchWrenlo>("wrenlo", match_wrenlo_from_json);
    candidate.paths = fields.text_list("paths");
    candidate.file = fields.object<MatchFile>("file", match_file_from_json);
    return fields.finish(std::move(candidate));
}

std::optional<Grade> grade(const MatchCandidate& candidate, std::string_view install_id,
                           const KnownPhoto& known) {
    // The photo id counts only together with this installation's id. The installation ids are
    // compared without regard to ASCII case, the photo ids exactly.
    if (candidate.wrenlo && common::equals_ascii_nocase(candidate.wrenlo->install_id, install_id) &&
        candidate.wrenlo->photo_id == known.lr_id)
        return Grade{MatchLevel::exact, "xmp_photo_id"};
    // A host that proves nothing does not rule the photo out; the file rules still get their turn.
    if (candidate.host)
        if (auto by_host = host_grade(*candidate.host, known)) return by_host;

    // Each rule from here on needs the stored path or the file name in it.
    if (!known.path || known.path->empty()) return std::nullopt;
    // Supplies empty facts for a candidate without a file, so that size, mtime and capture time
    // simply compare as unequal.
    static const MatchFile no_file;
    const MatchFile& file = candidate.file ? *candidate.file : no_file;
    const bool size_equal = both_equal(file.size, known.size);
    // One second apart still counts as the same time: 100 and 101 match, 100 and 102 do not.
    const bool mtime_close =
        file.mtime && known.mtime && std::llabs(*file.mtime - *known.mtime) < 2;
    const bool instant = same_instant(file.captured_at, known.captured_at);
    const auto name = candidate_file_name(candidate);
    const std::string_view known_name = last_component(*known.path);
    // An empty name names no file: two paths ending in a separator are not the same file.
    const bool names_equal = name && !name->empty() && !known_name.empty() &&
                             common::equals_ascii_nocase(*name, known_name);

    const std::string known_form = norm(*known.path);
    for (const std::string& path : candidate.paths) {
        // The mtime and size tests do not depend on the entry, so after the first path that
        // matches, further ones could not change the outcome. A file changed in place falls
        // through to the rules below.
        if (norm(path) != known_form) continue;
        if (mtime_close && size_equal) return Grade{MatchLevel::strong, "same_path"};
        break;
    }
    // The place inside the folder may differ from the stored one, so size, name and capture time
    // must all agree to make up for it.
    if (known.folder_root && !known.folder_root->empty() &&
        inside_folder_root(candidate.paths, *known.folder_root) && size_equal && names_equal &&
        instant)
        return Grade{MatchLevel::strong, "path_suffix_in_folder_source"};
    if (names_equal && instant) {
        // Dimensions can only refute. If one of the four is unknown the match stands; if all are
        // known they must agree, directly or swapped, so 4000 x 3000 fits 3000 x 4000 for a photo
        // turned by 90 degrees.
        const bool sizes_known = file.width && file.height && known.width && known.height;
        const bool sizes_fit =
            !sizes_known || (*file.width == *known.width && *file.height == *known.height) ||
            (*file.width == *known.height && *file.height == *known.width);
        if (sizes_fit) return Grade{MatchLevel::probable, "name_and_capture_instant"};
    }
    return std::nullopt;
}

std::vector<std::string> candidate_ids(const MatchCandidate& candidate) {
    std::vector<std::string> ids;
    // These are ids to look for, not proof: the install id is checked in `grade`, not here.
    if (candidate.wrenlo) ids.push_back(candidate.wrenlo->photo_id);
    if (candidate.host && candidate.host->external_id && !candidate.host->external_id->empty()) {
        const bool apple = candidate.host->kind == HostKind::apple;
        ids.push_back((apple ? "ap:" : "") + *candidate.host->external_id);
    }
    return ids;
}

std::vector<std::string> candidate_names(const MatchCandidate& candidate) {
    std::vector<std::string> names;
    if (candidate.file && candidate.file->name && !candidate.file->name->empty())
        names.push_back(*candidate.file->name);
    for (const std::string& path : candidate.paths) {
        std::string_view name = last_component(path);
        if (!name.empty()) names.emplace_back(name);
    }
    // The file's own name went in first, so the limit drops names of later paths. Repeated names
    // are not merged and count towards the three.
    if (names.size() > 3) names.resize(3);
    return names;
}

} // namespace havrel_link
