// JSON forms of the taxonomy records.
#include "core/taxonomy/records.hpp"

#include <nlohmann/json.hpp>

namespace taxonomy {
namespace {

// Integers, unsigned integers and floats all end in the default branch, so 1.5 in an integer field
// reads "invalid type: number, expected i64".
std::string kind_of(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "number";
    }
}

Error shape_error(const nlohmann::json& value, std::string_view expected) {
    return Error{Errc::parse, "invalid type: " + kind_of(value) + ", expected " + std::string(expected)};
}

// Reads member `key` with `read`; a missing member is an error unless `optional`.
template <class T, class Read>
Result<void> member(const nlohmann::json& object, const char* key, T& out, Read read, std::string_view expected,
                    bool optional = false) {
    // `out` is written only by a successful `read`, so a missing optional member leaves the
    // default in place. The `optional` flag covers a missing key only; whether null is accepted
    // depends on the reader passed in.
    auto it = object.find(key);
    if (it == object.end()) {
        if (optional) return {};
        return fail(Errc::parse, std::string("missing field `") + key + "`");
    }
    if (!read(*it, out)) return std::unexpected(shape_error(*it, expected));
    return {};
}

bool read_text(const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}
bool read_opt_text(const nlohmann::json& v, std::optional<std::string>& out) {
    // The comma expression clears the value and then returns true, so null counts as a successful
    // read of "absent".
    if (v.is_null()) return out.reset(), true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}
bool read_int(const nlohmann::json& v, std::int64_t& out) {
    // The test looks at the stored JSON type, not the value: 3 is accepted, 3.0 is a float and is
    // refused.
    if (!v.is_number_integer()) return false;
    out = v.get<std::int64_t>();
    return true;
}
bool read_opt_int(const nlohmann::json& v, std::optional<std::int64_t>& out) {
    if (v.is_null()) return out.reset(), true;
    if (!v.is_number_integer()) return false;
    out = v.get<std::int64_t>();
    return true;
}
bool read_bool(const nlohmann::json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

} // namespace

void to_json(nlohmann::ordered_json& out, const Taxon& taxon) {
    // Starting from a new object discards whatever `out` held. The ordered type keeps insertion
    // order, so the assignments below fix the order of the written keys.
    out = nlohmann::ordered_json::object();
    out["id"] = taxon.id;
    out["rank"] = taxon.rank;
    out["name"] = taxon.name;
    // Both branches are wrapped because the conditional operator needs one common type for text
    // and null.
    out["common"] = taxon.common ? nlohmann::ordered_json(*taxon.common) : nlohmann::ordered_json(nullptr);
    out["parent_id"] = taxon.parent_id ? nlohmann::ordered_json(*taxon.parent_id) : nlohmann::ordered_json(nullptr);
}

Result<Taxon> taxon_from_json(const nlohmann::json& value) {
    // Without this check, a lookup in a non-object would find nothing and the error would wrongly
    // report a missing `id`.
    if (!value.is_object()) return std::unexpected(shape_error(value, "struct Taxon"));
    Taxon taxon;
    // Members are read in this order and the first failure ends the read, so a value with several
    // problems reports only the earliest one.
    if (auto r = member(value, "id", taxon.id, read_int, "i64"); !r) return std::unexpected(r.error());
    if (auto r = member(value, "rank", taxon.rank, read_text, "a string"); !r) return std::unexpected(r.error());
    if (auto r = member(value, "name", taxon.name, read_text, "a string"); !r) return std::unexpected(r.error());
    if (auto r = member(value, "common", taxon.common, read_opt_text, "a string", true); !r)
        return std::unexpected(r.error());
    if (auto r = member(value, "parent_id", taxon.parent_id, read_opt_int, "i64", true); !r)
        return std::unexpected(r.error());
    return taxon;
}

void to_json(nlohmann::json& out, const Locale& locale) {
    // The plain json type sorts its keys, so the order of these assignments has no effect on the
    // output.
    out = nlohmann::json::object();
    out["code"] = locale.code;
    out["display_name"] = locale.display_name;
    out["fallback_code"] = locale.fallback_code ? nlohmann::json(*locale.fallback_code) : nlohmann::json(nullptr);
    out["name_count"] = locale.name_count;
    out["is_core"] = locale.is_core;
}

// Only `fallback_code` may be missing or null. `name_count` and `is_core` must be present although
// the struct has defaults for them, so an incomplete stored record fails instead of reading as
// zero or false.
Result<Locale> locale_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(shape_error(value, "struct Locale"));
    Locale locale;
    if (auto r = member(value, "code", locale.code, read_text, "a string"); !r) return std::unexpected(r.error());
    if (auto r = member(value, "display_name", locale.display_name, read_text, "a string"); !r)
        return std::unexpected(r.error());
    if (auto r = member(value, "fallback_code", locale.fallback_code, read_opt_text, "a string", true); !r)
        return std::unexpected(r.error());
    if (auto r = member(value, "name_count", locale.name_count, read_int, "i64"); !r)
        return std::unexpected(r.error());
    if (auto r = member(value, "is_core", locale.is_core, read_bool, "a boolean"); !r)
        return std::unexpected(r.error());
    return locale;
}

} // namespace taxonomy
