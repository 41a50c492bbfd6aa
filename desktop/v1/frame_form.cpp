// Reading a frame form part by part and its JSON description.
#include "desktop/v1/frame_form.hpp"

#include "desktop/server/multipart.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/v1/api_error.hpp"
#include "desktop/v1/ingest_json.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>

namespace server {

namespace {

using Failure = std::unexpected<std::string>;

// A member that the record refuses as null (records and flags).
std::optional<std::string> null_refused(const nlohmann::json& object, const char* key,
                                        std::string_view expected) {
    // An absent key passes; only a key present with null is refused, so {"force": null} gives
    // "force: invalid type: null, expected a boolean". Other wrong types are left to the
    // JsonFields reads.
    auto it = object.find(key);
    if (it != object.end() && it->is_null())
        return fmt::format("{}: invalid type: null, expected {}", key, expected);
    return std::nullopt;
}

// All keys are read before `finish` is asked, and the values count only once it succeeds. The kind
// is looked up after that, so a type error in another key is reported ahead of an unknown kind.
std::expected<FrameHost, std::string> read_host(const nlohmann::json& value) {
    FrameHost host;
    JsonFields fields(value);
    auto kind = fields.text("kind");
    host.catalog = fields.text("catalog");
    host.catalog_path = fields.text("catalog_path");
    host.external_id = fields.text("external_id");
    host.havrel_source_uuid = fields.text("havrel_source_uuid");
    host.label = fields.text("label");
    if (auto done = fields.finish(); !done) return Failure("host: " + done.error().text);
    if (kind) {
        host.kind = havrel_link::host_kind_of(*kind);
        if (!host.kind)
            return Failure(fmt::format("host.kind: unknown variant `{}`, expected one of "
                                       "`lightroom`, `folder`, `apple`, `havrel`",
                                       *kind));
    }
    return host;
}

std::expected<FrameMaster, std::string> read_master(const nlohmann::json& value) {
    FrameMaster master;
    JsonFields fields(value);
    master.path = fields.text("path");
    master.size = fields.int64("size");
    master.mtime = fields.int64("mtime");
    master.ino = fields.int64("ino");
    master.width = fields.int64("width");
    master.height = fields.int64("height");
    if (auto done = fields.finish(); !done) return Failure("master: " + done.error().text);
    return master;
}

std::expected<FrameMetadata, std::string> read_metadata(const nlohmann::json& value) {
    FrameMetadata metadata;
    JsonFields fields(value);
    metadata.lat = fields.number("lat");
    metadata.lon = fields.number("lon");
    metadata.captured_at = fields.text("captured_at");
    // Held in 64 bits until the range check below: 2147483648 is a valid integer in the JSON but
    // does not fit in 32 bits, and a bare cast would store another number.
    auto rating = fields.int64("rating");
    metadata.color_label = fields.text("color_label");
    metadata.camera_make = fields.text("camera_make");
    metadata.camera_model = fields.text("camera_model");
    metadata.lens = fields.text("lens");
    if (auto done = fields.finish(); !done) return Failure("metadata: " + done.error().text);
    if (rating) {
        if (*rating < std::numeric_limits<std::int32_t>::min() ||
            *rating > std::numeric_limits<std::int32_t>::max())
            return Failure("metadata.rating: number out of range for i32");
        metadata.rating = static_cast<std::int32_t>(*rating);
    }
    return metadata;
}

// Null counts as absent here, unlike for host, master and metadata. The value is dumped back to
// text because the geometry parser takes text, not a parsed object.
std::expected<std::optional<havrel_link::Geometry>, std::string>
read_geometry(const nlohmann::json& object) {
    auto it = object.find("geometry");
    if (it == object.end() || it->is_null()) return std::nullopt;
    auto geometry = havrel_link::geometry_from_json(it->dump());
    if (!geometry) return Failure("geometry: " + geometry.error().message);
    return *geometry;
}

// Returns -1 for anything that is not a hex digit, which callers must test before shifting the
// result in; 'b' and 'B' both give 11.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The frame routes' own limit, counted here so that it holds whatever the frame in front does.
class LimitedBody final : public BodyReader {
public:
    // Holds a reference only, so the inner reader must outlive this one.
    explicit LimitedBody(BodyReader& inner) : inner_(inner) {}
    Result<std::size_t> read(std::span<char> out) override {
        auto n = inner_.read(out);
        if (!n) return n;
        seen_ += *n;
        // The total runs over all reads and never goes down: 33554432 bytes pass, one more fails
        // the read, and so does any later read that the inner reader still serves.
        if (seen_ > FRAME_BODY_LIMIT)
            return std::unexpected(Error{Errc::too_large, "the frame body is too large"});
        return n;
    }

private:
    BodyReader& inner_;
    std::size_t seen_ = 0;
};

Response frame_too_large() {
    return api_error(413, "frame_too_large",
                         fmt::format("a frame body may hold at most {} bytes", FRAME_BODY_LIMIT));
}

} // namespace

// Checks run from the outside in: JSON, map, refused nulls, top-level types, then host, master,
// metadata and geometry. The first failure ends the reading, so the text names a single fault.
std::expected<FrameMeta, std::string> read_frame_meta(std::string_view text) {
    auto parsed = parse_json_text(text);
    if (!parsed) return Failure(parsed.error());
    const nlohmann::json& object = *parsed;
    if (!object.is_object()) return Failure("invalid type: expected a map");
    for (auto [key, expected] : {std::pair{"host", "struct FrameHost"},
                                 {"master", "struct FrameMaster"},
                                 {"metadata", "struct FrameMetadata"},
                                 {"edited", "a boolean"},
                                 {"force", "a boolean"}})
        if (auto refused = null_refused(object, key, expected)) return Failure(*refused);

    FrameMeta meta;
    JsonFields fields(object);
    meta.run_id = fields.text("run_id");
    meta.photo_id = fields.text("photo_id");
    auto host = fields.object("host");
    meta.havrel_ref = fields.text("havrel_ref");
    meta.basis = fields.text("basis");
    meta.edited = fields.boolean("edited").value_or(false);
    meta.render_sig = fields.text("render_sig");
    meta.render_sig_kind = fields.text("render_sig_kind");
    auto master = fields.object("master");
    auto metadata = fields.object("metadata");
    meta.force = fields.boolean("force").value_or(false);
    // Must pass before the nested records are read: until then a value may be empty because its
    // type was wrong, not because the key was absent.
    if (auto done = fields.finish(); !done) return Failure(done.error().text);

    // A missing host is no error at this point. `meta.host` stays empty, and `frame_catalog`
    // refuses it later for want of a kind.
    if (host) {
        auto read = read_host(*host);
        if (!read) return Failure(read.error());
        meta.host = std::move(*read);
    }
    if (master) {
        auto read = read_master(*master);
        if (!read) return Failure(read.error());
        meta.master = std::move(*read);
    }
    if (metadata) {
        auto read = read_metadata(*metadata);
        if (!read) return Failure(read.error());
        meta.metadata = std::move(*read);
    }
    auto geometry = read_geometry(object);
    if (!geometry) return Failure(geometry.error());
    meta.geometry = *geometry;
    return meta;
}

// Parts may come in either order, so the missing image is judged only after the loop. A bad "meta"
// part returns at once and therefore wins over a missing image.
std::expected<FrameParts, Response> read_frame_parts(MultipartReader& form) {
    std::optional<std::string> image;
    std::optional<FrameMeta> meta;
    for (;;) {
        auto head = form.next_part();
        if (!head) {
            // Too large is refused even when a whole image was already read; other errors keep
            // what has arrived so far.
            if (head.error().code == Errc::too_large) return std::unexpected(frame_too_large());
            break; // a broken body ends the form where it broke
        }
        if (!*head) break;
        if ((*head)->name == "image") {
            auto bytes = form.read_all(FRAME_BODY_LIMIT);
            if (!bytes && bytes.error().code == Errc::too_large)
                return std::unexpected(frame_too_large());
            // A later image replaces an earlier one even when its own read fails: a whole first
            // image followed by a broken second one leaves nothing, and the form is refused with
            // "image_required".
            image = bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt;
        } else if ((*head)->name == "meta") {
            auto text = form.read_all(FRAME_BODY_LIMIT);
            if (!text && text.error().code == Errc::too_large)
                return std::unexpected(frame_too_large());
            // A description cut off midway is not parsed in part; its text is dropped whole.
            auto read = read_frame_meta(text ? *text : std::string());
            if (!read) return std::unexpected(api_error(400, "bad_meta", read.error()));
            // A second "meta" part replaces the first entirely; keys of the two are not merged.
            meta = std::move(*read);
        }
    }
    if (!image)
        return std::unexpected(
            api_error(400, "image_required", "the `image` part (JPEG) is required"));
    return FrameParts{std::move(*image), meta ? std::move(*meta) : FrameMeta{}};
}

std::expected<FrameParts, Response> read_frame_form(const Request& request) {
    auto boundary = multipart_boundary(request.header("content-type").value_or(""));
    if (!boundary || !request.body_reader)
        return std::unexpected(
            Response::text(400, "expected a multipart/form-data body with a boundary"));
    // A declared length over the limit is refused before any byte is read.
    if (auto length = request.header("content-length")) {
        // Only a clean number can refuse here: "40000000" is over 33554432, and a value too big
        // for size_t is over it as well. Something like "12abc" passes, since LimitedBody counts
        // the real bytes anyway.
        std::size_t declared = 0;
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
        if (ec == std::errc::result_out_of_range ||
            (ec == std::errc() && end == length->data() + length->size() &&
             declared > FRAME_BODY_LIMIT))
            return std::unexpected(frame_too_large());
    }
    // Declared before the form reader that is built on it, so it is destroyed after it.
    LimitedBody limited(*request.body_reader);
    MultipartReader form(limited, *boundary);
    return read_frame_parts(form);
}

std::optional<std::uint64_t> phash_parse(std::string_view text) {
    // Only one sign is taken off: the second one in "++1f" fails as a digit, and "+" alone is
    // refused as empty.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hex_value(c);
        if (digit < 0) return std::nullopt;
        // Tested before the shift, which would push the top four bits out. Sixteen "f" digits
        // pass, a seventeenth is refused, while leading zeros keep the value small and may run on.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
        // "1f" goes 1, then 1 * 16 + 15 = 31.
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

// The zero padding gives each hash one fixed width: 31 becomes "000000000000001f", which
// `phash_parse` reads back as 31.
std::string phash_text(std::uint64_t hash) {
    return fmt::format("{:016x}", hash);
}

} // namespace server
