// The plug-in's action records and their JSON form.
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/server/path_reader.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <type_traits>

namespace server {
namespace {

// Added only by `shape_rejection`. `pending_action_from_json` returns its messages without it, so
// `read_pending_action` can add it exactly once.
constexpr std::string_view ACTION_SHAPE_PREFIX =
    "Failed to deserialize the JSON body into the target type: ";

/// Typed members of one action object; the first failure is kept and ends the read.
class ActionFields {
public:
    explicit ActionFields(const nlohmann::json& object) : object_(object) {}

    // An explicit null counts as absent, so {"title": null} reads like {}. The pointer refers into
    // the object being read and is valid only as long as that object is.
    const nlohmann::json* present(std::string_view key) {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    // Only the first reason is kept, but reading goes on: later getters still run and hand back
    // empty values. A record is therefore meaningful only once `error()` has been found empty.
    void fail(std::string reason) {
        if (!error_) error_ = std::move(reason);
    }
    void missing(std::string_view key) { fail(fmt_missing(key)); }
    // Static because `pending_action_from_json` words a missing "type" with it before any reader
    // exists.
    static std::string fmt_missing(std::string_view key) {
        return "missing field `" + std::string(key) + "`";
    }
    void wrong(std::string_view key, std::string_view expected) {
        fail("invalid type for `" + std::string(key) + "`, expected " + std::string(expected));
    }

    // An absent member gives nullopt without an error, a member of another type gives nullopt with
    // one. The return value alone does not tell them apart; `error()` does.
    std::optional<std::string> text(std::string_view key) {
        const nlohmann::json* v = present(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) {
            wrong(key, "a string");
            return std::nullopt;
        }
        return v->get<std::string>();
    }
    // Absence is recorded first, after which `text` finds nothing and adds no second error. A
    // number under the key passes the presence test and is recorded as a wrong type instead. An
    // empty string is accepted.
    std::string required_text(std::string_view key) {
        if (!present(key)) missing(key);
        return text(key).value_or("");
    }
    std::optional<std::vector<std::string>> texts(std::string_view key) {
        const nlohmann::json* v = present(key);
        if (!v) return std::nullopt;
        std::vector<std::string> out;
        if (v->is_array()) {
            for (const auto& item : *v) {
                // Stopping early leaves `out` shorter than the array, which the size test below
                // turns into a refusal: ["a", 3, "b"] gives 1 against 3. An empty array passes as
                // 0 against 0 and returns an engaged empty list, distinct from an absent one.
                if (!item.is_string()) break;
                out.push_back(item.get<std::string>());
            }
            if (out.size() == v->size()) return out;
        }
        wrong(key, "a sequence of strings");
        return std::nullopt;
    }
    std::vector<std::string> required_texts(std::string_view key) {
        if (!present(key)) missing(key);
        return texts(key).value_or(std::vector<std::string>{});
    }
    // Takes whole numbers from 0 to `max`, bounds included. A number stored as floating point is
    // refused even when it is whole, such as 5.0.
    std::optional<std::uint64_t> unsigned_number(std::string_view key, std::uint64_t max) {
        const nlohmann::json* v = present(key);
        if (!v) return std::nullopt;
        if (v->is_number_unsigned() && v->get<std::uint64_t>() <= max)
            return v->get<std::uint64_t>();
        // Covers integers held as signed, as a value built in code can be. The library also counts
        // unsigned values as integers, so one that was too large above arrives here too: with a
        // max of 4294967295, 4294967296 fails this comparison as well, and a value beyond the
        // signed range turns negative and fails the zero test.
        if (v->is_number_integer() && v->get<std::int64_t>() >= 0 &&
            static_cast<std::uint64_t>(v->get<std::int64_t>()) <= max)
            return static_cast<std::uint64_t>(v->get<std::int64_t>());
        wrong(key, "an unsigned integer in range");
        return std::nullopt;
    }
    // An absent list is simply empty and no error. Items that do not fit are skipped, and the size
    // test then refuses the whole list: [1, -2, 3] collects 2 of 3 and gives an error, never a
    // shortened list.
    std::vector<std::uint64_t> unsigned_list(std::string_view key) {
        const nlohmann::json* v = present(key);
        std::vector<std::uint64_t> out;
        if (!v) return out;
        if (v->is_array()) {
            for (const auto& item : *v)
                if (item.is_number_unsigned() ||
                    (item.is_number_integer() && item.get<std::int64_t>() >= 0))
                    out.push_back(item.get<std::uint64_t>());
            if (out.size() == v->size()) return out;
        }
        wrong(key, "a sequence of unsigned integers");
        return {};
    }
    std::vector<std::int64_t> signed_list(std::string_view key) {
        const nlohmann::json* v = present(key);
        std::vector<std::int64_t> out;
        if (!v) return out;
        if (v->is_array()) {
            // Unsigned items are compared with the signed maximum before conversion, because
            // 9223372036854775808 would otherwise wrap to a negative number. An item left out
            // makes the sizes differ, so the whole list is refused.
            for (const auto& item : *v)
                if (item.is_number_integer() && (!item.is_number_unsigned() ||
                                                 item.get<std::uint64_t>() <=
                                                     static_cast<std::uint64_t>(
                                                         std::numeric_limits<std::int64_t>::max())))
                    out.push_back(item.get<std::int64_t>());
            if (out.size() == v->size()) return out;
        }
        wrong(key, "a sequence of signed integers");
        return {};
    }
    std::optional<double> real(std::string_view key) {
        const nlohmann::json* v = present(key);
        if (!v) return std::nullopt;
        // Integers count as numbers here, so a coordinate sent as 52 reads as 52.0.
        if (!v->is_number()) {
            wrong(key, "a number");
            return std::nullopt;
        }
        return v->get<double>();
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    // Borrowed, not copied: the JSON object must outlive the reader.
    const nlohmann::json& object_;
    std::optional<std::string> error_;
};

// A name's position is the index of its alternative in `PendingAction::Kind`. `type()` looks names
// up by that index, `pending_action_from_json` turns a name back into it, and the case numbers in
// `read_kind` and `keyword_op` rely on it. Reordering the variant means changing all of these
// together.
constexpr std::string_view KIND_NAMES[] = {
    "write_keywords", "remove_keywords", "rewrite_keywords", "open_in_lr",
    "request_hires",  "analyze_catalog", "sync_collections", "sync_metadata",
    "dump_keywords",  "dump_selection",  "audit_keywords",   "write_location",
    "write_fields",
};
// Catches an alternative added without a name, or the reverse. It compares counts only, so two
// swapped names would still compile.
static_assert(std::size(KIND_NAMES) == std::variant_size_v<PendingAction::Kind>);

// Fills the alternative at `index`, which the caller has checked against the table. After a
// failure the result is still returned with empty members, so the caller must look at the error of
// `f` before using it. Fields are read in order and the first failure wins: a write_keywords
// action without any fields reports `lr_id`, not `keywords`.
PendingAction::Kind read_kind(std::size_t index, ActionFields& f) {
    using A = PendingAction;
    switch (index) {
    case 0: {
        A::WriteKeywords k;
        k.lr_id = f.required_text("lr_id");
        k.keywords = f.required_texts("keywords");
        return k;
    }
    case 1: {
        A::RemoveKeywords k;
        k.lr_id = f.required_text("lr_id");
        k.keywords = f.required_texts("keywords");
        k.root = f.text("root").value_or("");
        return k;
    }
    case 2: {
        A::RewriteKeywords k;
        k.lr_id = f.required_text("lr_id");
        k.wire.keywords = f.required_texts("keywords");
        k.wire.roots = f.required_texts("roots");
        k.wire.chains = f.required_texts("chains");
        k.wire.groups = f.required_texts("groups");
        k.wire.leaves = f.required_texts("leaves");
        // Unlike the five lists above, an absent `mark` is accepted and reads as empty.
        k.wire.mark = f.signed_list("mark");
        return k;
    }
    case 3: {
        A::OpenInLr k;
        k.lr_id = f.required_text("lr_id");
        k.lr_ids = f.texts("lr_ids").value_or(std::vector<std::string>{});
        return k;
    }
    case 4: {
        A::RequestHires k;
        k.lr_id = f.required_text("lr_id");
        // The bound handed to the reader matches the target type, so the cast loses no bits:
        // 4294967296 is refused rather than cut to 0. An absent size does read as 0.
        k.size = static_cast<std::uint32_t>(
            f.unsigned_number("size", std::numeric_limits<std::uint32_t>::max()).value_or(0));
        // Without this member `prio` keeps the default from its declaration. An unreadable one
        // goes through `fail`, so an earlier failure of the same action keeps its place.
        if (const nlohmann::json* prio = f.present("prio")) {
            auto read = hires_prio_from_json(*prio);
            if (read)
                k.prio = *read;
            else
                f.fail(read.error().message);
        }
        return k;
    }
    case 5: {
        A::AnalyzeCatalog k;
        k.scope = f.required_text("scope");
        k.selection_token = f.text("selection_token").value_or("");
        k.selection_count =
            f.unsigned_number("selection_count", std::numeric_limits<std::uint64_t>::max())
                .value_or(0);
        return k;
    }
    case 6:
        // Kinds without fields accept whatever else the object holds; in the other kinds too,
        // members that nobody asks for are ignored.
        return A::SyncCollections{};
    case 7:
        return A::SyncMetadata{};
    case 8:
        return A::DumpKeywords{f.required_text("lr_id")};
    case 9:
        return A::DumpSelection{};
    case 10: {
        A::AuditKeywords k;
        k.audit_id = f.required_text("audit_id");
        k.keywords = f.required_texts("keywords");
        return k;
    }
    case 11: {
        A::WriteLocation k;
        k.lr_id = f.required_text("lr_id");
        k.country = f.text("country");
        k.iso_country_code = f.text("iso_country_code");
        k.gps_lat = f.real("gps_lat");
        k.gps_lon = f.real("gps_lon");
        return k;
    }
    // Index 12, the last name in the table. A new kind needs its own case above, or its fields
    // would be read as these.
    default: {
        A::WriteFields k;
        k.lr_id = f.required_text("lr_id");
        // The optionals keep "absent" apart from "empty": {"title": ""} is held and written back
        // as an empty text, while a missing or null title stays unset and is left out on writing.
        k.title = f.text("title");
        k.title_mode = f.text("title_mode");
        k.title_prev = f.text("title_prev");
        k.caption = f.text("caption");
        k.caption_mode = f.text("caption_mode");
        k.caption_prev = f.text("caption_prev");
        k.headline = f.text("headline");
        k.headline_mode = f.text("headline_mode");
        k.headline_prev = f.text("headline_prev");
        k.keywords = f.texts("keywords");
        k.keywords_mode = f.text("keywords_mode");
        k.keywords_prev = f.texts("keywords_prev");
        return k;
    }
    }
}

template <class T>
void put_optional(nlohmann::json& out, std::string_view key, const std::optional<T>& value) {
    // Leaves the key out instead of writing null. An engaged but empty value, such as an empty
    // keyword list, is still written.
    if (value) out[std::string(key)] = *value;
}

void put_real(nlohmann::json& out, std::string_view key, const std::optional<double>& value) {
    if (!value) return;
    // JSON has no NaN or infinity, so such a value becomes null. The key is then present, but
    // `present` treats null as absent when the action is read back.
    out[std::string(key)] = std::isfinite(*value) ? nlohmann::json(*value) : nlohmann::json();
}

// Adds the fields to an object that already carries "type". The chain has no final else: kinds
// without fields write nothing, and a new kind with fields but no branch here would compile and
// silently lose them. The keys must match those in `read_kind`.
void write_kind(nlohmann::json& out, const PendingAction::Kind& kind) {
    using A = PendingAction;
    std::visit(
        [&out](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, A::WriteKeywords>) {
                out["lr_id"] = k.lr_id;
                out["keywords"] = k.keywords;
            } else if constexpr (std::is_same_v<K, A::RemoveKeywords>) {
                out["lr_id"] = k.lr_id;
                out["keywords"] = k.keywords;
                // Leaving out an empty root loses nothing, since `read_kind` reads an absent root
                // as empty.
                if (!k.root.empty()) out["root"] = k.root;
            } else if constexpr (std::is_same_v<K, A::RewriteKeywords>) {
                out["lr_id"] = k.lr_id;
                out["keywords"] = k.wire.keywords;
                out["roots"] = k.wire.roots;
                out["chains"] = k.wire.chains;
                out["groups"] = k.wire.groups;
                out["leaves"] = k.wire.leaves;
                out["mark"] = k.wire.mark;
            } else if constexpr (std::is_same_v<K, A::OpenInLr>) {
                out["lr_id"] = k.lr_id;
                // Written even when empty, although reading does not require it.
                out["lr_ids"] = k.lr_ids;
            } else if constexpr (std::is_same_v<K, A::RequestHires>) {
                out["lr_id"] = k.lr_id;
                out["size"] = k.size;
                out["prio"] = hires_prio_name(k.prio);
            } else if constexpr (std::is_same_v<K, A::AnalyzeCatalog>) {
                out["scope"] = k.scope;
                out["selection_token"] = k.selection_token;
                out["selection_count"] = k.selection_count;
            } else if constexpr (std::is_same_v<K, A::DumpKeywords>) {
                out["lr_id"] = k.lr_id;
            } else if constexpr (std::is_same_v<K, A::AuditKeywords>) {
                out["audit_id"] = k.audit_id;
                out["keywords"] = k.keywords;
            } else if constexpr (std::is_same_v<K, A::WriteLocation>) {
                out["lr_id"] = k.lr_id;
                put_optional(out, "country", k.country);
                put_optional(out, "iso_country_code", k.iso_country_code);
                put_real(out, "gps_lat", k.gps_lat);
                put_real(out, "gps_lon", k.gps_lon);
            } else if constexpr (std::is_same_v<K, A::WriteFields>) {
                out["lr_id"] = k.lr_id;
                put_optional(out, "title", k.title);
                put_optional(out, "title_mode", k.title_mode);
                put_optional(out, "title_prev", k.title_prev);
                put_optional(out, "caption", k.caption);
                put_optional(out, "caption_mode", k.caption_mode);
                put_optional(out, "caption_prev", k.caption_prev);
                put_optional(out, "headline", k.headline);
                put_optional(out, "headline_mode", k.headline_mode);
                put_optional(out, "headline_prev", k.headline_prev);
                put_optional(out, "keywords", k.keywords);
                put_optional(out, "keywords_mode", k.keywords_mode);
                put_optional(out, "keywords_prev", k.keywords_prev);
            }
        },
        kind);
}

Rejection shape_rejection(std::string reason) {
    return Rejection{422, std::string(ACTION_SHAPE_PREFIX) + reason};
}

/// Reads a JSON body and then its record with `read`; refusals of the record are 422.
template <class T, class F>
Read<T> read_body_record(const Request& request, F read) {
    auto body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    // Looking up a key in a non-object finds nothing rather than failing. Without this test a body
    // of [] would pass as a record with every member absent wherever all members are optional.
    if (!body->is_object())
        return std::unexpected(shape_rejection("invalid type, expected a map"));
    ActionFields fields(*body);
    T record = read(fields);
    // Checked only after `read` has run to its end, because the getters signal failure through
    // `fields` and not through the record.
    if (fields.error()) return std::unexpected(shape_rejection(*fields.error()));
    return record;
}

} // namespace

std::string_view PendingAction::type() const { return KIND_NAMES[kind.index()]; }

// The view points into the action's own `lr_id`, so it must not outlive the action or a change to
// it. `OpenInLr`, `RequestHires` and `DumpKeywords` carry an `lr_id` too, yet give nullopt.
std::optional<std::string_view> PendingAction::tracked_photo() const {
    return std::visit(
        [](const auto& k) -> std::optional<std::string_view> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, WriteKeywords> || std::is_same_v<K, RemoveKeywords> ||
                          std::is_same_v<K, RewriteKeywords> || std::is_same_v<K, WriteLocation> ||
                          std::is_same_v<K, WriteFields>)
                return std::string_view(k.lr_id);
            else
                return std::nullopt;
        },
        kind);
}

// The cases are variant indexes, in step with the first three entries of `KIND_NAMES`. A
// `WriteFields` action gives nullopt even when it carries keywords.
std::optional<std::string_view> PendingAction::keyword_op() const {
    switch (kind.index()) {
    case 0: return "write";
    case 1: return "remove";
    case 2: return "rewrite";
    default: return std::nullopt;
    }
}

nlohmann::json pending_action_json(const PendingAction& action) {
    nlohmann::json out = nlohmann::json::object();
    out["type"] = action.type();
    write_kind(out, action.kind);
    return out;
}

Result<PendingAction> pending_action_from_json(const nlohmann::json& value) {
    if (!value.is_object())
        return std::unexpected(Error{Errc::parse, "an action must be a JSON object"});
    auto type = value.find("type");
    // A "type" of another JSON type is reported as missing too: {"type": 5} gives "missing field
    // `type`".
    if (type == value.end() || !type->is_string())
        return std::unexpected(Error{Errc::parse, ActionFields::fmt_missing("type")});
    const std::string& name = type->get_ref<const std::string&>();
    // One past the last index stands for "not found" and is tested after the loop, before
    // `read_kind` can see it.
    std::size_t index = std::size(KIND_NAMES);
    for (std::size_t i = 0; i < std::size(KIND_NAMES); ++i)
        if (KIND_NAMES[i] == name) index = i;
    if (index == std::size(KIND_NAMES))
        return std::unexpected(Error{Errc::parse, "unknown variant `" + name + "`"});
    ActionFields fields(value);
    PendingAction action(read_kind(index, fields));
    // Needed before returning: after a failure `action` already exists, with empty texts or lists
    // where the fields should be.
    if (fields.error()) return std::unexpected(Error{Errc::parse, *fields.error()});
    return action;
}

Read<PendingAction> read_pending_action(const Request& request) {
    auto body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    auto action = pending_action_from_json(*body);
    // A body that is not JSON keeps the rejection from `read_json_body`; one that parses but is no
    // valid action becomes a 422 with the shape prefix.
    if (!action) return std::unexpected(shape_rejection(action.error().message));
    return std::move(*action);
}

std::string escape_braces_in_json_strings(std::string_view json) {
    // Bytes are walked one by one: every byte of a multi-byte character is neither a quote, a
    // backslash nor a brace, so whole characters pass through unchanged.
    std::string out;
    // A lower bound, not the final size: each replaced brace grows from one byte to six.
    out.reserve(json.size());
    bool in_string = false;
    bool escaped = false;
    for (char c : json) {
        if (!in_string) {
            out.push_back(c);
            if (c == '"') in_string = true;
        } else if (escaped) {
            out.push_back(c);
            escaped = false;
        } else if (c == '"') {
            out.push_back(c);
            in_string = false;
        } else if (c == '\\') {
            out.push_back(c);
            escaped = true;
        } else if (c == '{') {
            out += "\\u007b";
        } else if (c == '}') {
            out += "\\u007d";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Every member is optional, so {} is accepted and gives two empty lists and no catalog.
Read<AckBody> read_ack_body(const Request& request) {
    return read_body_record<AckBody>(request, [](ActionFields& f) {
        AckBody body;
        body.ids = f.unsigned_list("ids");
        body.missing = f.unsigned_list("missing");
        body.catalog = f.text("catalog");
        return body;
    });
}

Read<PendingActionsQuery> read_pending_actions_query(const Request& request) {
    QueryFields fields = QueryFields::parse(request.query);
    PendingActionsQuery query;
    query.wait = fields.uint64("wait");
    std::optional<std::uint64_t> ack = fields.uint64("ack");
    // Failures of both numbers are collected by `fields` and surface here, so this test comes
    // before `ack` is used.
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    if (ack) {
        // Tested before narrowing to eight bits, where 256 would become 0 and pass for a different
        // value. Refusals of the query are 400, those of a body's shape 422.
        if (*ack > 255)
            return std::unexpected(Rejection{
                400, "Failed to deserialize query string: ack: number too large to fit in target type"});
        query.ack = static_cast<std::uint8_t>(*ack);
    }
    return query;
}

Read<LrOpenResultBody> read_lr_open_result_body(const Request& request) {
    return read_body_record<LrOpenResultBody>(request, [](ActionFields& f) {
        LrOpenResultBody body;
        // Absent members get neutral values, so {} reads as 0 found, nothing missing and an empty
        // catalog name; only members of a wrong type are refused.
        body.found =
            f.unsigned_number("found", std::numeric_limits<std::uint64_t>::max()).value_or(0);
        body.missing = f.texts("missing").value_or(std::vector<std::string>{});
        body.catalog = f.text("catalog").value_or("");
        return body;
    });
}

Read<OpenInWrenloBody> read_open_in_wrenlo_body(const Request& request) {
    auto body = read_body_record<OpenInWrenloBody>(request, [](ActionFields& f) {
        OpenInWrenloBody body;
        body.lr_ids = f.texts("lr_ids").value_or(std::vector<std::string>{});
        body.focus = f.text("focus");
        body.origin = f.text("origin");
        body.catalog = f.text("catalog");
        body.catalog_path = f.text("catalog_path");
        return body;
    });
    // Has to come before the path step, which reaches into the record and would have none after a
    // failure.
    if (!body) return body;
    // The path is moved out, checked in a second step under the key it had in the body, and stored
    // back below; a refusal returns that step's own rejection. Code that uses `catalog_path`
    // relies on both steps having run.
    auto path = read_request_path("catalog_path", std::move(body->catalog_path));
    if (!path) return std::unexpected(path.error());
    body->catalog_path = std::move(*path);
    return body;
}

// Neither member is required: {} passes here and is turned down later by `handle_catalog_open`, as
// an unknown catalog path.
Read<CatalogOpenBody> read_catalog_open_body(const Request& request) {
    auto body = read_body_record<CatalogOpenBody>(request, [](ActionFields& f) {
        CatalogOpenBody body;
        body.name = f.text("name");
        body.path = f.text("path");
        return body;
    });
    if (!body) return body;
    // The same second step as for `catalog_path`; the key passed in must be the name used in this
    // body.
    auto path = read_request_path("path", std::move(body->path));
    if (!path) return std::unexpected(path.error());
    body->path = std::move(*path);
    return body;
}

} // namespace server
