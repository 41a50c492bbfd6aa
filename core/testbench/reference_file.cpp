// Reference files of the test bench: one pretty-printed JSON object per source, named by its slug.
#include "core/testbench/testbench.hpp"

#include "core/platform/atomic_file.hpp"
#include "core/platform/regular_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>

namespace testbench {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string quote_text(std::string_view text) {
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// The reader's own text ("parse error at line L, column C: ...") without its exception tag.
std::string reader_message(const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    if (what.starts_with("[json.exception.")) {
        const auto end = what.find("] ");
        if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

// Where an object sits in a reference document; only the record objects reject a member twice.
enum class Place { root, tolerances, photos, photo, other };

bool is_record_member(Place place, const std::string& key) {
    static const std::set<std::string, std::less<>> root{"schema", "source", "kind", "tolerances",
                                                         "photos"};
    static const std::set<std::string, std::less<>> tolerances{"box", "focusScore",
                                                               "focusScoreLegacy"};
    static const std::set<std::string, std::less<>> photo{"photo", "boxes"};
    switch (place) {
    case Place::root:
        return root.contains(key);
    case Place::tolerances:
        return tolerances.contains(key);
    case Place::photo:
        return photo.contains(key);
    default:
        return false;
    }
}

// Parses `text` strictly (nothing but blanks after the value) and reports the first record
// member given twice; value maps keep the last of repeated keys.
Result<json> parse_document(const std::string& text) {
    struct Frame {
        Place place;
        bool is_object;
        std::string key; // the latest member key read in this object
        std::set<std::string> seen;
    };
    std::vector<Frame> stack;
    std::optional<std::string> duplicate;

    auto place_of_child = [&]() {
        if (stack.empty()) return Place::root;
        const Frame& top = stack.back();
        if (!top.is_object) return Place::other;
        switch (top.place) {
        case Place::root:
            if (top.key == "tolerances") return Place::tolerances;
            if (top.key == "photos") return Place::photos;
            return Place::other;
        case Place::photos:
            return Place::photo;
        default:
            return Place::other;
        }
    };
    json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start: {
            const bool is_object = event == json::parse_event_t::object_start;
            const Place place = place_of_child();
            stack.push_back(Frame{is_object ? place : Place::other, is_object, {}, {}});
            break;
        }
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            if (!stack.empty()) stack.pop_back();
            break;
        case json::parse_event_t::key:
            if (!stack.empty() && parsed.is_string()) {
                Frame& top = stack.back();
                top.key = parsed.get<std::string>();
                if (is_record_member(top.place, top.key) && !top.seen.insert(top.key).second &&
                    !duplicate)
                    duplicate = top.key;
            }
            break;
        case json::parse_event_t::value:
            break;
        }
        return true;
    };

    json doc;
    try {
        doc = json::parse(text, callback, true, false);
    } catch (const json::exception& e) {
        return fail(Errc::parse, reader_message(e));
    }
    if (duplicate) return fail(Errc::parse, "duplicate member " + quote_text(*duplicate));
    return doc;
}

Result<ValueMap> read_value_map(const json& value, const std::string& what) {
    if (!value.is_object()) return fail(Errc::parse, what + " is not an object");
    ValueMap map;
    for (auto it = value.begin(); it != value.end(); ++it) map.emplace(it.key(), it.value());
    return map;
}

Result<Tolerances> read_tolerances(const json& value) {
    if (!value.is_object()) return fail(Errc::parse, "member \"tolerances\" is not an object");
    Tolerances tolerances;
    const std::pair<const char*, double*> members[] = {
        {"box", &tolerances.box},
        {"focusScore", &tolerances.focus_score},
        {"focusScoreLegacy", &tolerances.focus_score_legacy},
    };
    for (const auto& [name, target] : members) {
        const auto it = value.find(name);
        if (it == value.end()) continue;
        if (!it->is_number())
            return fail(Errc::parse,
                        std::string("tolerance ") + quote_text(name) + " is not a number");
        *target = it->get<double>();
    }
    return tolerances;
}

Result<PhotoRef> read_photo(const json& value, const std::string& key) {
    const std::string where = "photo " + quote_text(key);
    if (!value.is_object()) return fail(Errc::parse, where + " is not an object");
    PhotoRef entry;
    if (const auto it = value.find("photo"); it != value.end()) {
        auto map = read_value_map(*it, where + ": member \"photo\"");
        if (!map) return std::unexpected(map.error());
        entry.photo = std::move(*map);
    }
    if (const auto it = value.find("boxes"); it != value.end()) {
        if (!it->is_array()) return fail(Errc::parse, where + ": member \"boxes\" is not an array");
        for (std::size_t i = 0; i < it->size(); ++i) {
            auto box = read_value_map((*it)[i], where + ": box " + std::to_string(i));
            if (!box) return std::unexpected(box.error());
            entry.boxes.push_back(std::move(*box));
        }
    }
    return entry;
}

Result<Reference> read_reference(const json& doc) {
    if (!doc.is_object()) return fail(Errc::parse, "a reference must be a JSON object");
    Reference reference;

    const auto schema = doc.find("schema");
    if (schema == doc.end()) return fail(Errc::parse, "missing member \"schema\"");
    const bool schema_fits =
        (schema->is_number_unsigned() &&
         schema->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) ||
        (schema->is_number_integer() && !schema->is_number_unsigned() &&
         schema->get<std::int64_t>() >= 0 &&
         schema->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max());
    if (!schema_fits)
        return fail(Errc::parse, "member \"schema\" is not an unsigned 32-bit integer");
    reference.schema = schema->get<std::uint32_t>();

    const auto source = doc.find("source");
    if (source == doc.end()) return fail(Errc::parse, "missing member \"source\"");
    if (!source->is_string()) return fail(Errc::parse, "member \"source\" is not a text");
    reference.source = source->get<std::string>();

    if (const auto kind = doc.find("kind"); kind != doc.end()) {
        if (!kind->is_string()) return fail(Errc::parse, "member \"kind\" is not a text");
        reference.kind = kind->get<std::string>();
    }
    if (const auto tolerances = doc.find("tolerances"); tolerances != doc.end()) {
        auto read = read_tolerances(*tolerances);
        if (!read) return std::unexpected(read.error());
        reference.tolerances = *read;
    }
    if (const auto photos = doc.find("photos"); photos != doc.end()) {
        if (!photos->is_object()) return fail(Errc::parse, "member \"photos\" is not an object");
        for (auto it = photos->begin(); it != photos->end(); ++it) {
            auto entry = read_photo(it.value(), it.key());
            if (!entry) return std::unexpected(entry.error());
            reference.photos.emplace(it.key(), std::move(*entry));
        }
    }
    return reference;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    platform::RegularFile file = platform::RegularFile::open(path);
    if (!file.ok()) return fail(Errc::io, platform::open_failure_text(errno));
    auto bytes = file.read();
    if (!bytes) return fail(Errc::io, std::strerror(errno));
    return std::move(*bytes);
}

ordered_json value_map_json(const ValueMap& map) {
    ordered_json object = ordered_json::object();
    for (const auto& [key, value] : map) object[key] = ordered_json(value);
    return object;
}

ordered_json reference_json(const Reference& reference) {
    ordered_json doc = ordered_json::object();
    doc["schema"] = 1; // every written reference uses the current format, whatever was loaded
    doc["source"] = reference.source;
    doc["kind"] = reference.kind;
    ordered_json tolerances = ordered_json::object();
    tolerances["box"] = reference.tolerances.box;
    tolerances["focusScore"] = reference.tolerances.focus_score;
    tolerances["focusScoreLegacy"] = reference.tolerances.focus_score_legacy;
    doc["tolerances"] = std::move(tolerances);
    ordered_json photos = ordered_json::object();
    for (const auto& [key, entry] : reference.photos) {
        if (entry.is_empty()) continue;
        ordered_json photo = ordered_json::object();
        if (!entry.photo.empty()) photo["photo"] = value_map_json(entry.photo);
        if (!entry.boxes.empty()) {
            ordered_json boxes = ordered_json::array();
            for (const auto& box : entry.boxes) boxes.push_back(value_map_json(box));
            photo["boxes"] = std::move(boxes);
        }
        photos[key] = std::move(photo);
    }
    doc["photos"] = std::move(photos);
    return doc;
}

} // namespace

std::string slug(std::string_view source) {
    // Every byte of a multi-byte character is "other", and a run of others gives one "-", so
    // working on bytes gives the same result as working on characters.
    std::string out;
    for (const char ch : source) {
        if (ch >= 'A' && ch <= 'Z') {
            out += static_cast<char>(ch - 'A' + 'a');
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
            out += ch;
        } else if (out.empty() || out.back() != '-') {
            out += '-';
        }
    }
    const auto first = out.find_first_not_of('-');
    if (first == std::string::npos) return "source";
    const auto last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

std::filesystem::path reference_path(const std::filesystem::path& folder, std::string_view source) {
    return folder / (slug(source) + ".json");
}

Result<Reference> load(const std::filesystem::path& folder, std::string_view source,
                       std::string_view kind) {
    const auto path = reference_path(folder, source);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return Reference(std::string(source), std::string(kind));

    auto text = read_whole_file(path);
    if (!text)
        return fail(text.error().code, "reading " + path.string() + ": " + text.error().message);
    if (!valid_utf8(*text))
        return fail(Errc::parse,
                    "reading " + path.string() + ": stream did not contain valid UTF-8");

    auto doc = parse_document(*text);
    if (!doc) return fail(Errc::parse, "parsing " + path.string() + ": " + doc.error().message);
    auto reference = read_reference(*doc);
    if (!reference)
        return fail(Errc::parse, "parsing " + path.string() + ": " + reference.error().message);

    reference->source = std::string(source);
    if (reference->kind.empty()) reference->kind = std::string(kind);
    return reference;
}

Result<std::filesystem::path> save(const std::filesystem::path& folder,
                                   const Reference& reference) {
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return fail(Errc::io, "creating " + folder.string() + ": " + ec.message());
    }
    const auto path = reference_path(folder, reference.source);
    auto temp = path;
    temp += ".tmp";

    std::string bytes;
    try {
        bytes = reference_json(reference).dump(2);
    } catch (const nlohmann::json::exception& e) {
        return fail(Errc::invalid_argument, "writing " + temp.string() + ": " + reader_message(e));
    }
    bytes += '\n';

    // The temporary file is itself written atomically and flushed, so the rename below can only
    // ever put a complete file in place.
    if (auto written = platform::write_file_atomic(temp, bytes); !written)
        return fail(written.error().code,
                    "writing " + temp.string() + ": " + written.error().message);
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) return fail(Errc::io, "renaming into " + path.string() + ": " + ec.message());
    return path;
}

} // namespace testbench
