// Reading a request into its record: the query string, a JSON body and a numeric path
// parameter. A request that cannot be read is answered with the frame's plain-text rejection
// (400, 415 or 422) before the handler does any work.
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// A request refused by a reader: its status and plain-text reason.
struct Rejection {
    int status = 400;
    std::string text;

    /// The plain-text answer of the rejection.
    Response response() const;
};

/// A value read from a request, or the rejection that answers it.
template <class T> using Read = std::expected<T, Rejection>;

/// The flag rule of query strings: on when present with a value that is not empty, not "0"
/// and not "false" (exact, case-sensitive).
bool flag_on(const std::optional<std::string>& value);

/// The keys of a query string, URL-decoded ("+" is a blank), read one typed field at a time.
/// Keys that no reader asks for are ignored. A key or value that decodes to invalid UTF-8, a key
/// asked for that was given twice, or whose value does not read as its type or lies outside its
/// range, makes `finish` fail with a 400 whose text begins with "Failed to deserialize query
/// string".
class QueryFields {
public:
    /// Splits `query` at "&" and each piece at its first "="; never fails.
    static QueryFields parse(std::optional<std::string_view> query);

    /// The value as text; nothing when absent.
    std::optional<std::string> text(std::string_view key);
    /// The value as text where a route's contract lets a repeated key stand: the last one given
    /// wins instead of the 400. Nothing when absent.
    std::optional<std::string> last_text(std::string_view key) const;
    /// A signed 64-bit decimal integer (optional sign, digits only).
    std::optional<std::int64_t> int64(std::string_view key);
    /// An unsigned 64-bit decimal integer (optional "+", digits only).
    std::optional<std::uint64_t> uint64(std::string_view key);
    /// A signed 64-bit decimal integer within [lo, hi]; one outside is refused ("number too
    /// small/large to fit in target type").
    std::optional<std::int64_t> int64_in(std::string_view key, std::int64_t lo, std::int64_t hi);
    /// An unsigned 64-bit decimal integer of at most `max`; a larger one is refused.
    std::optional<std::uint64_t> uint64_at_most(std::string_view key, std::uint64_t max);
    /// The same for a required key: a missing one records "missing field `key`" and gives 0.
    std::uint64_t required_uint64(std::string_view key);
    /// The same for a required text: a missing one records "missing field `key`" and gives "".
    std::string required_text(std::string_view key);
    /// A 32-bit float ("1.5", ".5", "1e3", "inf" and "NaN" read).
    std::optional<float> float32(std::string_view key);
    /// "true" or "false".
    std::optional<bool> boolean(std::string_view key);

    /// The first failure met by the readers above, as the 400 rejection.
    Read<void> finish() const;

    /// Every key with its value; for a key given more than once the last value wins.
    std::map<std::string, std::string> last_values() const;

private:
    const std::string* single(std::string_view key);
    void fail(std::string reason);

    std::multimap<std::string, std::string, std::less<>> pairs_;
    std::optional<std::string> error_;
};

/// The query string as a map of texts (a key given twice keeps its last value); the 400 of
/// `QueryFields::finish` when it cannot be read.
Read<std::map<std::string, std::string>> read_query_map(const Request& request);

/// Checks that the body was sent as JSON and parses it: 415 "Expected request with
/// `Content-Type: application/json`" without a JSON content type; 400 beginning "Failed to parse
/// the request body as JSON" for text that is not JSON; 422 beginning "Failed to deserialize
/// the JSON body into the target type" when the top-level object names a key twice.
Read<nlohmann::json> read_json_body(const Request& request);

/// Which objects of a JSON body may not name a key twice.
enum class RepeatedKeys { top_level, every_object };

/// `read_json_body`, refusing a key given twice in every object of the body when asked (bodies
/// made only of records; a body holding a map keeps the top-level check).
Read<nlohmann::json> read_json_body(const Request& request, RepeatedKeys refused);

/// The 422 of a body whose JSON does not fit its record, beginning "Failed to deserialize the
/// JSON body into the target type", for readers of nested records. Never fails.
Rejection body_shape_rejection(std::string_view reason);

/// Typed members of a JSON object body, read one field at a time. Members no reader asks for
/// are ignored; a member of the wrong type, a missing required member or a body that is not an
/// object makes `finish` fail with a 422 beginning "Failed to deserialize the JSON body into
/// the target type". A null member reads as absent for the optional readers.
class JsonFields {
public:
    explicit JsonFields(const nlohmann::json& body);

    std::optional<std::string> text(std::string_view key);
    std::optional<std::int64_t> int64(std::string_view key);
    std::optional<double> number(std::string_view key);
    std::optional<bool> boolean(std::string_view key);
    /// A list of texts; absent gives nothing, null or any other value is a wrong type.
    std::optional<std::vector<std::string>> text_list(std::string_view key);
    /// A list of texts given bare or as the `nodes` of an object, the form the scope chooser
    /// sends ({"nodes": [..]}); absent gives nothing, and anything else (null, an object without
    /// `nodes`, `nodes` not a list of texts) is a wrong type. The texts come back as given.
    std::optional<std::vector<std::string>> node_list(std::string_view key);
    /// A list of signed 64-bit integers; absent gives nothing, null or any other value is a
    /// wrong type.
    std::optional<std::vector<std::int64_t>> int64_list(std::string_view key);
    /// An object of numbers by name; absent gives nothing, null or any other value is a wrong
    /// type.
    std::optional<std::map<std::string, double>> number_map(std::string_view key);
    /// A JSON object member; absent or null gives nothing, any other value is a wrong type.
    std::optional<nlohmann::json> object(std::string_view key);
    /// A list of JSON objects; absent or null gives nothing, any other value (or item) is a
    /// wrong type. The items are read with a `JsonFields` of their own.
    std::optional<std::vector<nlohmann::json>> object_list(std::string_view key);
    /// Every member of the body as text, for bodies that are a map of texts; a member of any
    /// other type (null included) is a wrong type.
    std::map<std::string, std::string> text_members();

    /// Required members: a missing one records "missing field `key`" and returns a default.
    std::string required_text(std::string_view key);
    std::int64_t required_int64(std::string_view key);
    double required_number(std::string_view key);
    bool required_boolean(std::string_view key);
    /// A required list of signed 64-bit integers; a missing, null or mistyped one fails.
    std::vector<std::int64_t> required_int64_list(std::string_view key);
    /// A required list of texts; a missing, null or mistyped one fails.
    std::vector<std::string> required_text_list(std::string_view key);

    /// The first failure met by the readers above, as the 422 rejection.
    Read<void> finish() const;

private:
    const nlohmann::json* member(std::string_view key);
    void require(std::string_view key, std::string_view expected);
    void fail(std::string reason);

    const nlohmann::json& body_;
    std::optional<std::string> error_;
};

/// The longest name or id a request may name (catalogs, photos): no stored one is longer, and a
/// longer text would reach the database's index as a key it refuses.
inline constexpr std::size_t MAX_NAME_BYTES = 16 * 1024;

/// Nothing when `text` holds at most `MAX_NAME_BYTES` bytes; else 400 "`key` is longer than
/// 16384 bytes", before any query sees it.
Read<void> check_name_length(std::string_view key, std::string_view text);

/// The path parameter `name` as a signed 64-bit integer; 400 with a plain-text reason when it
/// is missing or not an integer.
Read<std::int64_t> read_path_id(const Request& request, std::string_view name = "id");

/// The path parameter `name` as an unsigned decimal integer of at most `max`; 400 "Invalid URL:
/// Cannot parse `{text}` to a `{type}`" when it is not one (type names the target, as "u8"),
/// or a 400 naming the parameter when it is missing.
Read<std::uint64_t> read_path_unsigned(const Request& request, std::string_view name,
                                       std::uint64_t max, std::string_view type);

} // namespace server
