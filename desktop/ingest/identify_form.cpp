// Reading and checking the identify form, and its answers.
#include "desktop/ingest/identify_form.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/geo/mappable.hpp"
#include "core/image_source/exposure_forms.hpp"
#include "desktop/lightroom/lrcat_pixels.hpp"
#include "desktop/server/multipart.hpp"
#include "desktop/server/path_reader.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fmt/format.h>
#include <limits>

namespace server {
namespace {

// A single field is never larger than the route's limit; this only bounds a runaway part.
constexpr std::size_t IDENTIFY_FIELD_MAX = 134'217'728;

// Makes a field sent blank look the same as one never sent, so later code has a single absent case
// to test.
std::optional<std::string> identify_nonempty(std::string value) {
    if (value.empty()) return std::nullopt;
    return value;
}

// The match is exact and case-sensitive: "True", "yes" and blank text all give false. Repeating a
// field can therefore clear it, since "1" followed by "0" ends as false.
bool identify_flag(std::string_view text) { return text == "true" || text == "1"; }

// std::from_chars takes no leading plus, so one is removed first: "+12" gives 12, while "++12"
// still fails on the second plus. A minus sign is refused as well, because the target is unsigned.
std::optional<std::uint64_t> identify_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: ec reports overflow or text with no leading digits, while the end
    // pointer catches trailing characters, as in "12a", where parsing stops successfully after 12.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int32_t> identify_signed(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Without this test "+-5" would pass as -5, because from_chars accepts a minus sign once
        // the plus is gone.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Follows the same sign and whole-text rules as identify_signed. from_chars ignores the locale, so
// the decimal mark is always a point: "48.5" parses, but "48,5" stops at the comma and gives
// nothing.
std::optional<double> identify_float(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

nlohmann::json identify_detection_json(const inference::Detection& d) {
    // Keys of a plain json object come out sorted.
    return nlohmann::json{{"classIndex", d.class_index}, {"className", d.class_name},
                          {"confidence", d.confidence}, {"x1", d.x1},
                          {"x2", d.x2},                 {"y1", d.y1},
                          {"y2", d.y2}};
}

} // namespace

lrcat::IptcPlace IdentifyForm::place() const {
    // The values are matched by position, and this order differs from the form's own, where state
    // comes before city. All five have the same type, so a swapped pair would still compile.
    return lrcat::IptcPlace{country, iso_country_code, city, location, state};
}

// Absent members are copied too, so a field the new place lacks is cleared rather than left at its
// old value.
void IdentifyForm::set_place(const lrcat::IptcPlace& place) {
    country = place.country;
    iso_country_code = place.iso_country_code;
    city = place.city;
    location = place.location;
    state = place.state;
}

// Each call overwrites the field, even with nothing: a rating of "3" followed by "x" ends absent.
// Only one branch runs, so moving value out is harmless to the others. A name added here must also
// be in IDENTIFY_FIELDS, or read_identify_form will skip it before this function is reached.
void set_identify_field(IdentifyForm& f, std::string_view name, std::string value) {
    // Stored without the blank-to-absent step, so an image part of zero bytes still counts as
    // present in check_identify_form.
    if (name == "image") f.image = std::move(value);
    else if (name == "lr_id") f.lr_id = std::move(value);
    else if (name == "catalog") f.catalog = identify_nonempty(std::move(value));
    else if (name == "catalog_path") f.catalog_path = identify_nonempty(std::move(value));
    else if (name == "index") f.index = identify_unsigned(value);
    else if (name == "total") f.total = identify_unsigned(value);
    else if (name == "filename") f.filename = identify_nonempty(std::move(value));
    else if (name == "path") f.path = identify_nonempty(std::move(value));
    else if (name == "force") f.force = identify_flag(value);
    else if (name == "refresh") f.refresh = identify_flag(value);
    else if (name == "manual_select") f.manual_select = identify_flag(value);
    else if (name == "edited") f.edited = identify_flag(value);
    else if (name == "rating") f.rating = identify_signed(value);
    else if (name == "color_label") f.color_label = clean_color_label(value);
    else if (name == "captured_at") f.captured_at = identify_nonempty(std::move(value));
    else if (name == "lat") f.lat = identify_float(value);
    else if (name == "lon") f.lon = identify_float(value);
    else if (name == "country") f.country = identify_nonempty(std::move(value));
    else if (name == "iso_country_code") f.iso_country_code = identify_nonempty(std::move(value));
    else if (name == "state") f.state = identify_nonempty(std::move(value));
    else if (name == "city") f.city = identify_nonempty(std::move(value));
    else if (name == "location") f.location = identify_nonempty(std::move(value));
    else if (name == "lr_crop") f.lr_crop = parse_lr_crop(value);
    else if (name == "develop_sig") f.develop_sig = identify_nonempty(std::move(value));
    else if (name == "thumb_source") f.thumb_source = identify_nonempty(std::move(value));
    else if (name == "export_ms") f.export_ms = identify_float(value);
    else if (name == "camera_make") f.camera_make = identify_nonempty(std::move(value));
    else if (name == "camera_model") f.camera_model = identify_nonempty(std::move(value));
    else if (name == "lens") f.lens = identify_nonempty(std::move(value));
    else if (name == "iso") f.iso = identify_nonempty(std::move(value));
    else if (name == "aperture") f.aperture = identify_nonempty(std::move(value));
    else if (name == "shutter_speed") f.shutter_speed = identify_nonempty(std::move(value));
    else if (name == "focal_length") f.focal_length = image_source::parse_focal_mm(value);
}

namespace {

// Must hold the same names as the chain in set_identify_field. A name found only here would have
// its content read and then dropped.
constexpr std::string_view IDENTIFY_FIELDS[] = {
    "image",         "lr_id",        "catalog",     "catalog_path",     "index",
    "total",         "filename",     "path",        "force",            "refresh",
    "manual_select", "edited",       "rating",      "color_label",      "captured_at",
    "lat",           "lon",          "country",     "iso_country_code", "state",
    "city",          "location",     "lr_crop",     "develop_sig",      "thumb_source",
    "export_ms",     "camera_make",  "camera_model", "lens",            "iso",
    "aperture",      "shutter_speed", "focal_length",
};

bool identify_known_field(std::string_view name) {
    for (std::string_view known : IDENTIFY_FIELDS)
        if (known == name) return true;
    return false;
}

} // namespace

IdentifyForm read_identify_form(MultipartReader& reader) {
    IdentifyForm form;
    for (;;) {
        auto head = reader.next_part();
        // next_part has three outcomes: an error, which ends the reading with its text kept; an
        // empty result, which is the normal end of the form; and a part to look at.
        if (!head) {
            form.stream_error = head.error().message;
            break;
        }
        if (!*head) break;
        // The name is checked before read_all, so the content of an unknown or unnamed part is
        // never gathered into a string here.
        if ((*head)->name.empty() || !identify_known_field((*head)->name)) continue;
        // The limit of 134'217'728 bytes (128 MiB) applies to each field separately, not to the
        // form as a whole.
        auto content = reader.read_all(IDENTIFY_FIELD_MAX);
        // A part that breaks off midway is not stored at all, so an earlier field of the same name
        // keeps its value.
        if (!content) {
            form.stream_error = content.error().message;
            break;
        }
        set_identify_field(form, (*head)->name, std::move(*content));
    }
    // Has to wait until the loop is over, because lat and lon arrive as separate parts in either
    // order. It also runs after a broken stream, where lat may have been read but lon not.
    apply_coordinate_rule(form);
    return form;
}

void apply_coordinate_rule(IdentifyForm& form) {
    if (geo::mappable_pair(form.lat, form.lon)) return;
    form.lat.reset();
    form.lon.reset();
}

std::optional<std::string> clean_color_label(std::optional<std::string_view> label) {
    if (!label) return std::nullopt;
    // Trimming and lower-casing come before the comparison, so " Grey " counts as no label and
    // "Red" is stored as "red".
    std::string lower = common::lower_unicode(common::trim_unicode(*label));
    if (lower.empty() || lower == "none" || lower == "grey" || lower == "gray")
        return std::nullopt;
    return lower;
}

// A stream error alone does not refuse the form: when lr_id and image were both read before the
// break, the request goes on. The error text only adds detail to a refusal for a missing field.
std::optional<Response> check_identify_form(const IdentifyForm& form) {
    std::string_view reason;
    if (form.lr_id.empty()) reason = "missing lr_id";
    else if (!form.image) reason = "missing image";
    else {
        // The first path that fails decides the answer, with "path" tested before "catalog_path".
        // This return skips the durable log line below, which is written only for a missing field.
        for (const auto& [key, path] :
             {std::pair{"path", &form.path}, std::pair{"catalog_path", &form.catalog_path}})
            if (auto clean = read_request_path(key, *path); !clean) return clean.error().response();
        return std::nullopt;
    }
    std::string multipart =
        form.stream_error ? fmt::format(" (multipart: {})", *form.stream_error) : std::string();
    // lr_id comes from the request, so its control characters are escaped before it enters the log
    // line; a missing one shows as "?".
    applog::durable(fmt::format("/identify REFUSED — {}{}, lr_id={}", reason, multipart,
                                form.lr_id.empty() ? std::string("?")
                                                   : applog::escape_control(form.lr_id)));
    nlohmann::json body{{"error", reason}, {"detail", nullptr}};
    if (form.stream_error) body["detail"] = *form.stream_error;
    // The replace handler substitutes invalid UTF-8 in the multipart error text; with the default
    // strict handler, dump would throw instead of producing the refusal.
    return Response::json(400, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Response identify_main_answer(std::string_view lr_id,
                              std::span<const inference::Detection> detections,
                              std::string_view control) {
    // Created explicitly as an array so that no detections gives [] in the answer; a default json
    // value would be written as null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : detections)
        list.push_back(identify_detection_json(d));
    nlohmann::json body{{"control", control},
                        {"count", detections.size()},
                        {"detections", std::move(list)},
                        {"lr_id", lr_id}};
    // lr_id is echoed as received and may not be valid UTF-8, hence the replace handler here too.
    return Response::json(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Passing an empty span gives the same keys as the main answer, with count 0 and an empty list, so
// the client can read both in one way.
Response identify_short_answer(std::string_view lr_id, std::string_view control) {
    return identify_main_answer(lr_id, {}, control);
}

} // namespace server
