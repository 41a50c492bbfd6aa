// Query string, JSON body and path readers with the frame's plain-text rejections.
#include "desktop/server/request_readers.hpp"

#include "core/common/json_depth.hpp"
#include "core/platform/path_text.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <set>

namespace server {
namespace {

// Each prefix goes with a status: an unreadable query string or JSON syntax answers 400, while
// JSON that parsed but has the wrong shape answers 422.
constexpr std::string_view QUERY_PREFIX = "Failed to deserialize query string: ";
constexpr std::string_view BODY_SYNTAX_PREFIX = "Failed to parse the request body as JSON: ";
constexpr std::string_view BODY_SHAPE_PREFIX =
    "Failed to deserialize the JSON body into the target type: ";

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit; form_decode checks for -1
// before it combines two digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a blank, "%XX" a byte; a malformed escape stays as written.
std::string form_decode(std::string_view text) {
    std::string out;
    // Decoding never lengthens the text, as three characters become one byte at most, so one
    // reservation is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A. The byte may be part of a longer UTF-8
            // character, so validity can only be judged on the whole decoded text, which
            // QueryFields::parse does.
            out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            // Skips the two digits; the loop's own step then passes the percent sign.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A leading "+" is accepted before a digit or a dot, as the integer and float grammars allow.
std::string_view without_plus(std::string_view text) {
    // std::from_chars takes no leading plus, so it is removed here. A plus before another sign
    // stays, because "+-5" would otherwise read as -5; a lone "+" stays too and fails in the
    // parser.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+')
        return text.substr(1);
    return text;
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
    text = without_plus(text);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12a" stops at the letter and is refused rather than read
    // as 12.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The reason an integer text did not read.
std::string integer_error(std::string_view text) {
    // Expects a text that already failed to parse. That is why a text made of digits only, after
    // an optional sign, can be put down to range: the sign then tells too small from too large. A
    // sign without digits counts as an invalid digit.
    if (text.empty()) return "cannot parse integer from empty string";
    std::string_view digits = text;
    bool negative = digits.front() == '-';
    if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
    bool all_digits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!all_digits) return "invalid digit found in string";
    return negative ? "number too small to fit in target type"
                    : "number too large to fit in target type";
}

std::optional<float> parse_float32(std::string_view text) {
    text = without_plus(text);
    if (text.empty()) return std::nullopt;
    float value = 0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Tested before the range error, since from_chars also reports where the number ended when it
    // is out of range. Trailing characters therefore make the text invalid whatever the size of
    // the number.
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large reads as infinity and too small as zero, like the usual float grammar.
        bool negative = text.front() == '-';
        // A range error leaves the float untouched and does not tell which side was crossed, so
        // the text is read again as a double. "1e39" fits there and narrows to infinity, "1e-50"
        // narrows to zero.
        double wide = 0;
        auto [wend, wec] = std::from_chars(text.data(), text.data() + text.size(), wide);
        (void)wend;
        if (wec != std::errc()) return negative ? -0.0f : 0.0f;
        return static_cast<float>(wide);
    }
    if (ec != std::errc()) return std::nullopt;
    return value;
}

// Describes a value for the "invalid type" messages. Scalars are shown with their value, strings
// quoted and escaped by dump; arrays and objects are named by kind only, which keeps their content
// out of the message.
std::string type_name(const nlohmann::json& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "boolean `" + value.dump() + "`";
    if (value.is_number_integer()) return "integer `" + value.dump() + "`";
    if (value.is_number_float()) return "floating point `" + value.dump() + "`";
    if (value.is_string()) return "string " + value.dump();
    if (value.is_array()) return "sequence";
    return "map";
}

bool is_json_content_type(std::optional<std::string_view> header) {
    if (!header) return false;
    // Parameters after ";" are dropped, so "application/json; charset=utf-8" is judged by its
    // first part.
    std::string_view mime = header->substr(0, header->find(';'));
    while (!mime.empty() && mime.back() == ' ')
        mime.remove_suffix(1);
    while (!mime.empty() && mime.front() == ' ')
        mime.remove_prefix(1);
    std::string lower;
    for (char c : mime)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (!lower.starts_with("application/")) return false;
    // 12 is the length of "application/". What follows must be "json" or end in "+json", so
    // "application/problem+json" is accepted as well.
    std::string_view sub = std::string_view(lower).substr(12);
    return sub == "json" || sub.ends_with("+json");
}

} // namespace

Response Rejection::response() const {
    return Response::text(status, text);
}

// A key given without a value is off, like "0" and "false". Other texts, "no" included, count as
// on; use QueryFields::boolean where only true and false may pass.
bool flag_on(const std::optional<std::string>& value) {
    return value && !value->empty() && *value != "0" && *value != "false";
}

// --- query string --------------------------------------------------------------------------

QueryFields QueryFields::parse(std::optional<std::string_view> query) {
    // Parsing does not report a failure by itself: the first one is kept in the result until
    // finish is called. A missing query gives the same empty set of fields as an empty one.
    QueryFields out;
    if (!query) return out;
    std::string_view rest = *query;
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        // The text is split at "&" and "=" before decoding, so an escaped "%26" or "%3D" ends up
        // inside a key or value instead of cutting it.
        std::string_view piece = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        // Empty pieces are skipped: "a=1&&b=2" holds two fields.
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        // Without "=" the whole piece is the key and the value is empty, so "x" and "x=" read
        // alike.
        std::string key = form_decode(piece.substr(0, eq));
        std::string value =
            eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
        // Every reader hands text on to the database, JSON and file names: bytes that are not
        // UTF-8 are refused here once for every route.
        if (!platform::utf8_valid(key) || !platform::utf8_valid(value))
            out.fail("invalid UTF-8 in the query string");
        // Repeated keys are all stored. Whether a repeat is an error depends on the reader: single
        // refuses it, last_text and last_values take the last one.
        out.pairs_.emplace(std::move(key), std::move(value));
    }
    return out;
}

// Null means absent or given more than once; only the second case records an error. The pointer
// leads into pairs_, so it must not outlive these fields.
const std::string* QueryFields::single(std::string_view key) {
    auto [first, last] = pairs_.equal_range(key);
    if (first == last) return nullptr;
    if (std::next(first) != last) {
        fail("duplicate field `" + std::string(key) + "`");
        return nullptr;
    }
    return &first->second;
}

void QueryFields::fail(std::string reason) {
    // The first reason wins, so the order in which a handler reads its fields decides which error
    // the client sees. Invalid UTF-8, found during parse, comes before them all.
    if (!error_) error_ = std::move(reason);
}

std::optional<std::string> QueryFields::text(std::string_view key) {
    const std::string* value = single(key);
    if (!value) return std::nullopt;
    return *value;
}

// Tolerates repeats and records nothing: "a=1&a=2" gives "2".
std::optional<std::string> QueryFields::last_text(std::string_view key) const {
    auto [first, last] = pairs_.equal_range(key);
    if (first == last) return std::nullopt;
    return std::prev(last)->second;
}

std::optional<std::int64_t> QueryFields::int64(std::string_view key) {
    const std::string* value = single(key);
    if (!value) return std::nullopt;
    auto parsed = parse_int64(*value);
    // A key present with an empty value is an error here, not an absent field.
    if (!parsed) fail(integer_error(*value));
    return parsed;
}

std::optional<std::uint64_t> QueryFields::uint64(std::string_view key) {
    const std::string* value = single(key);
    if (!value) return std::nullopt;
    const std::string_view text = without_plus(*value);
    std::uint64_t parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        // A negative number gets its own case: integer_error would call "-5" too small, as it does
        // for signed fields, whereas for an unsigned field the minus itself is the invalid digit.
        fail(text.starts_with('-') && text.size() > 1 &&
                     text.find_first_not_of("0123456789", 1) == std::string_view::npos
                 ? "invalid digit found in string"
                 : integer_error(*value));
        return std::nullopt;
    }
    return parsed;
}

std::optional<std::int64_t> QueryFields::int64_in(std::string_view key, std::int64_t lo,
                                                  std::int64_t hi) {
    auto value = int64(key);
    if (!value) return std::nullopt;
    // Both bounds are allowed values. With lo = 1 and hi = 100, a 0 is reported as too small and
    // 101 as too large. The message names the key, unlike the one for a text that is no integer.
    if (*value < lo || *value > hi) {
        fail(std::string(key) + ": number too " + (*value < lo ? "small" : "large") +
             " to fit in target type");
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> QueryFields::uint64_at_most(std::string_view key, std::uint64_t max) {
    auto value = uint64(key);
    if (!value) return std::nullopt;
    // The maximum itself passes. A value refused here leaves an error behind, so the caller sees
    // the same empty result as for an absent key until it calls finish.
    if (*value > max) {
        fail(std::string(key) + ": number too large to fit in target type");
        return std::nullopt;
    }
    return value;
}

std::uint64_t QueryFields::required_uint64(std::string_view key) {
    // Looks the key up directly because single returns null both for absent and for repeated keys;
    // only the absent one is a missing field. A repeated key goes on to uint64, which reports the
    // duplicate.
    if (pairs_.find(key) == pairs_.end()) {
        fail("missing field `" + std::string(key) + "`");
        return 0;
    }
    // The 0 after a failure only fills the return type. It cannot be told from a real 0 until
    // finish has been checked.
    return uint64(key).value_or(0);
}

std::string QueryFields::required_text(std::string_view key) {
    if (pairs_.find(key) == pairs_.end()) {
        fail("missing field `" + std::string(key) + "`");
        return {};
    }
    // An empty value given by the client is accepted; only absence or repetition records an error.
    return text(key).value_or(std::string());
}

std::optional<float> QueryFields::float32(std::string_view key) {
    const std::string* value = single(key);
    if (!value) return std::nullopt;
    // "inf" and "nan" are in the grammar of from_chars, so the result is not necessarily finite.
    auto parsed = parse_float32(*value);
    if (!parsed)
        fail(value->empty() ? "cannot parse float from empty string" : "invalid float literal");
    return parsed;
}

std::optional<bool> QueryFields::boolean(std::string_view key) {
    const std::string* value = single(key);
    if (!value) return std::nullopt;
    // Exact, case-sensitive match: "1", "True" or an empty value is an error, not false.
    if (*value == "true") return true;
    if (*value == "false") return false;
    fail("provided string was not `true` or `false`");
    return std::nullopt;
}

// To be called after the last field was read and before the values are used, since the readers
// return plain defaults or nothing on failure.
Read<void> QueryFields::finish() const {
    if (error_) return std::unexpected(Rejection{400, std::string(QUERY_PREFIX) + *error_});
    return {};
}

// --- JSON body -----------------------------------------------------------------------------

std::map<std::string, std::string> QueryFields::last_values() const {
    std::map<std::string, std::string> out;
    // Equal keys keep their order of insertion, so the last assignment is the last given.
    for (const auto& [key, value] : pairs_)
        out[key] = value;
    return out;
}

Read<std::map<std::string, std::string>> read_query_map(const Request& request) {
    const QueryFields fields = QueryFields::parse(request.query);
    // No typed reader has run at this point, so the only failure possible is invalid UTF-8.
    // Repeated keys are accepted and the last value is kept.
    if (auto readable = fields.finish(); !readable) return std::unexpected(readable.error());
    return fields.last_values();
}

Read<nlohmann::json> read_json_body(const Request& request) {
    // Without a choice by the caller, only the keys of the outermost object are checked for
    // repeats.
    return read_json_body(request, RepeatedKeys::top_level);
}

Read<nlohmann::json> read_json_body(const Request& request, RepeatedKeys refused) {
    // The checks run from cheap to costly: content type (415), nesting depth (400), syntax (400),
    // then repeated keys (422). The body may be any kind of JSON value; JsonFields is what insists
    // on an object.
    if (!is_json_content_type(request.header("content-type")))
        return std::unexpected(
            Rejection{415, "Expected request with `Content-Type: application/json`"});
    // Keys of the open objects, to refuse one given twice (the parser keeps the last).
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    // The parser calls this for each event while it builds the tree. A key directly in the
    // outermost object comes at depth 1. For a body such as [{"a":1,"a":2}] the keys come at depth
    // 2, so top_level lets the repeat pass and every_object refuses it.
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            open_objects.emplace_back();
        } else if (event == Event::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == Event::key && !open_objects.empty() &&
                   (refused == RepeatedKeys::every_object ||
                    (depth == 1 && open_objects.size() == 1))) {
            // A failed insert means the key was already seen in the innermost open object. The
            // same name in a sibling or nested object goes into another set and is no repeat. Only
            // the first repeat is remembered for the message.
            if (!open_objects.back().insert(parsed.get<std::string>()).second && !duplicate)
                duplicate = parsed.get<std::string>();
        }
        // Returning false would make the parser drop the value, so the callback only watches.
        return true;
    };
    // Checked on the raw text before parsing, so a body nested too deeply is not turned into a
    // tree at all.
    if (!common::json_depth_within(request.body))
        return std::unexpected(
            Rejection{400, std::string(BODY_SYNTAX_PREFIX) + "nested deeper than " +
                               std::to_string(common::kMaxJsonDepth) + " levels"});
    nlohmann::json body;
    try {
        body = nlohmann::json::parse(request.body, watch);
    } catch (const nlohmann::json::parse_error& e) {
        // parse_error derives from the general exception type below and has to be caught first, as
        // it alone carries the byte position used for the message.
        return std::unexpected(Rejection{
            400, std::string(BODY_SYNTAX_PREFIX) + common::json_syntax_error_text(request.body, e.byte)});
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(Rejection{400, std::string(BODY_SYNTAX_PREFIX) + "syntax error"});
    }
    // Looked at only after a complete parse, so a syntax error further on takes precedence:
    // {"a":1,"a":} answers 400, not 422.
    if (duplicate)
        return std::unexpected(Rejection{422, std::string(BODY_SHAPE_PREFIX) + "duplicate field `" +
                                                  *duplicate + "`"});
    return body;
}

JsonFields::JsonFields(const nlohmann::json& body) : body_(body) {
    // Recorded before any field is read, so this is the error reported for a body that is no
    // object. The readers then find no members and add nothing.
    if (!body_.is_object()) fail("invalid type: " + type_name(body_) + ", expected a map");
}

// Null means that there is no such member. A member whose value is JSON null is still returned,
// and each reader decides whether that counts as absent.
const nlohmann::json* JsonFields::member(std::string_view key) {
    if (!body_.is_object()) return nullptr;
    auto it = body_.find(key);
    if (it == body_.end()) return nullptr;
    return &*it;
}

void JsonFields::fail(std::string reason) {
    if (!error_) error_ = std::move(reason);
}

std::optional<std::string> JsonFields::text(std::string_view key) {
    const nlohmann::json* value = member(key);
    // An explicit null reads like an absent member. Callers that must refuse it go through require
    // first.
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) {
        fail(std::string(key) + ": invalid type: " + type_name(*value) + ", expected a string");
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<nlohmann::json> JsonFields::object(std::string_view key) {
    const nlohmann::json* value = member(key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_object()) {
        fail(std::string(key) + ": invalid type: " + type_name(*value) + ", expected a map");
        return std::nullopt;
    }
    // The caller gets its own copy of the object, independent of the body.
    return *value;
}

std::optional<std::vector<nlohmann::json>> JsonFields::object_list(std::string_view key) {
    const nlohmann::json* value = member(key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_array()) {
        fail(std::string(key) + ": invalid type: " + type_name(*value) + ", expected a sequence");
        return std::nullopt;
    }
    // One item of another kind fails the whole list, and nothing is copied until all items have
    // passed.
    for (const nlohmann::json& item : *value)
        if (!item.is_object()) {
            fail(std::string(key) + ": invalid type: " + type_name(item) + ", expected a map");
            return std::nullopt;
        }
    return value->get<std::vector<nlohmann::json>>();
}

std::map<std::string, std::string> JsonFields::text_members() {
    std::map<std::string, std::string> out;
    if (!body_.is_object()) return out;
    for (const auto& [key, value] : body_.items()) {
        if (!value.is_string()) {
            fail(key + ": invalid type: " + type_name(value) + ", expected a string");
            // Goes on with the other members, but the error stays recorded, so a map returned with
            // gaps ends in a rejection at finish.
            continue;
        }
        out.emplace(key, value.get<std::string>());
    }
    return out;
}

std::optional<std::int64_t> JsonFields::int64(std::string_view key) {
    const nlohmann::json* value = member(key);
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_number_integer()) {
        // The parser stores non-negative integers as unsigned. 9223372036854775808 is one above
        // the signed maximum and would turn negative in the conversion, so it is refused first.
        if (value->is_number_unsigned() &&
            value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            fail(std::string(key) + ": invalid value: " + type_name(*value) + ", expected i64");
            return std::nullopt;
        }
        return value->get<std::int64_t>();
    }
    // Numbers written with a fraction or exponent land here too: 3.0 is not taken as the integer
    // 3.
    fail(std::string(key) + ": invalid type: " + type_name(*value) + ", expected i64");
    return std::nullopt;
}

std::optional<double> JsonFields::number(std::string_view key) {
    const nlohmann::json* value = member(key);
    if (!value || value->is_null()) return std::nullopt;
    // Integers are accepted as well and converted to double.
    if (!value->is_number()) {
        fail(std::string(key) + ": invalid type: " + type_name(*value) + ", expected a number");
        return std::nullopt;
    }
    return value->get<double>();
}

std::optional<bool> JsonFields::boolean(std::string_view key) {
    const nlohmann::json* value = member(key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_boolean()) {
        fail(std::string(key) + ": invalid type: " + type_name(*value) + ", expected a boolean");
        return std::nullopt;
    }
    return value->get<bool>();
}

std::optional<std::vector<std::string>> JsonFields::text_list(std::string_view key) {
    const nlohmann::json* value = member(key);
    if (!value) return std::nullopt;
    // Unlike the single-value readers, a list given as null is an error: only an absent member
    // gives nothing.
    if (!value->is_array()) {
        fail(std::string(key) + ": invalid type: " + type_name(*value) + ", expected a sequence");
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const nlohmann::json& item : *value) {
        if (!item.is_string()) {
            fail(std::string(key) + ": invalid type: " + type_name(item) + ", expected a string");
            return std::nullopt;
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Accepts two forms, a plain list ["a","b"] or an object {"nodes":["a","b"]}. Whatever is not an
// object, null and absence included, is left to text_list.
std::optional<std::vector<std::string>> JsonFields::node_list(std::string_view key) {
    const nlohmann::json* value = member(key);
    if (value == nullptr || !value->is_object()) return text_list(key);
    JsonFields inner(*value);
    std::vector<std::string> nodes = inner.required_text_list("nodes");
    // The inner reader keeps its own error, and its empty list alone would not show a failure, so
    // the error is passed on with the outer key in front. For key "x" and {"nodes":[1]} the reason
    // reads "x: nodes: invalid type: integer `1`, expected a string".
    if (inner.error_) {
        fail(std::string(key) + ": " + *inner.error_);
        return std::nullopt;
    }
    return nodes;
}

void JsonFields::require(std::string_view key, std::string_view expected) {
    // The constructor already recorded that the body is no object, so there is nothing to add.
    if (!body_.is_object()) return;
    const nlohmann::json* value = member(key);
    if (!value)
        fail("missing field `" + std::string(key) + "`");
    else if (value->is_null())
        fail(std::string(key) + ": invalid type: null, expected " + std::string(expected));
}

std::optional<std::vector<std::int64_t>> JsonFields::int64_list(std::string_view key) {
    const nlohmann::json* value = member(key);
    if (!value) return std::nullopt;
    if (!value->is_array()) {
        fail(std::string(key) + ": invalid type: " + type_name(*value) + ", expected a sequence");
        return std::nullopt;
    }
    std::vector<std::int64_t> out;
    out.reserve(value->size());
    for (const nlohmann::json& item : *value) {
        // Same range rule as int64: an unsigned value above the signed maximum does not fit and
        // fails the list.
        const bool fits = item.is_number_integer() &&
                          !(item.is_number_unsigned() &&
                            item.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
        if (!fits) {
            fail(std::string(key) + ": invalid type: " + type_name(item) + ", expected i64");
            return std::nullopt;
        }
        out.push_back(item.get<std::int64_t>());
    }
    return out;
}

std::optional<std::map<std::string, double>> JsonFields::number_map(std::string_view key) {
    const nlohmann::json* value = member(key);
    if (!value) return std::nullopt;
    if (!value->is_object()) {
        fail(std::string(key) + ": invalid type: " + type_name(*value) + ", expected a map");
        return std::nullopt;
    }
    std::map<std::string, double> out;
    for (const auto& [name, item] : value->items()) {
        // The values are kept as double, without a range check against the f32 named in the
        // message.
        if (!item.is_number()) {
            fail(std::string(key) + ": invalid type: " + type_name(item) + ", expected f32");
            return std::nullopt;
        }
        out.emplace(name, item.get<double>());
    }
    return out;
}

std::vector<std::int64_t> JsonFields::required_int64_list(std::string_view key) {
    // Runs before the read so that absence and null are recorded as errors; int64_list takes an
    // absent member as fine. The other required readers follow the same order.
    require(key, "a sequence");
    return int64_list(key).value_or(std::vector<std::int64_t>{});
}

std::vector<std::string> JsonFields::required_text_list(std::string_view key) {
    require(key, "a sequence");
    return text_list(key).value_or(std::vector<std::string>{});
}

std::string JsonFields::required_text(std::string_view key) {
    require(key, "a string");
    // The empty text stands in after a failure and also for a client's own "", so only finish
    // tells them apart.
    return text(key).value_or(std::string());
}

std::int64_t JsonFields::required_int64(std::string_view key) {
    require(key, "i64");
    return int64(key).value_or(0);
}

bool JsonFields::required_boolean(std::string_view key) {
    require(key, "a boolean");
    return boolean(key).value_or(false);
}

double JsonFields::required_number(std::string_view key) {
    require(key, "f32");
    return number(key).value_or(0.0);
}

// Takes a reason from any source, so a check made outside JsonFields can answer in the same form
// as finish.
Rejection body_shape_rejection(std::string_view reason) {
    return Rejection{422, std::string(BODY_SHAPE_PREFIX) + std::string(reason)};
}

Read<void> JsonFields::finish() const {
    // Call it once all fields are read: until then, the defaults returned by the required readers
    // may hide an error.
    if (error_) return std::unexpected(body_shape_rejection(*error_));
    return {};
}

// --- path ----------------------------------------------------------------------------------

Read<void> check_name_length(std::string_view key, std::string_view text) {
    // Counts bytes, not characters, so accented letters use up the limit faster. A text of exactly
    // the limit passes.
    if (text.size() <= MAX_NAME_BYTES) return {};
    return std::unexpected(Rejection{400, "`" + std::string(key) + "` is longer than " +
                                              std::to_string(MAX_NAME_BYTES) + " bytes"});
}

Read<std::int64_t> read_path_id(const Request& request, std::string_view name) {
    auto text = request.param(name);
    if (!text)
        return std::unexpected(
            Rejection{400, "Invalid URL: missing path parameter `" + std::string(name) + "`"});
    // The parameter is already percent-decoded. Signed values are allowed, so "-3" and "+3" both
    // read, and a caller that needs a positive id must check it.
    auto value = parse_int64(*text);
    if (!value)
        return std::unexpected(
            Rejection{400, "Invalid URL: Cannot parse `" + std::string(*text) + "` to a `i64`"});
    return *value;
}

Read<std::uint64_t> read_path_unsigned(const Request& request, std::string_view name,
                                       std::uint64_t max, std::string_view type) {
    auto text = request.param(name);
    if (!text)
        return std::unexpected(
            Rejection{400, "Invalid URL: missing path parameter `" + std::string(name) + "`"});
    const std::string_view digits = without_plus(*text);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The maximum is inclusive and `type` only words the message, so the two must agree. With max
    // 255 and type "u8", "256" parses but gives "Cannot parse `256` to a `u8`"; "-1" is refused
    // because an unsigned read takes no minus.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > max)
        return std::unexpected(Rejection{400, "Invalid URL: Cannot parse `" + std::string(*text) +
                                                  "` to a `" + std::string(type) + "`"});
    return value;
}

} // namespace server
