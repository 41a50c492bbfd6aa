// Readers of the cloud API's JSON records.
#include "desktop/lrcloud/model.hpp"

#include "core/common/text.hpp"
#include "core/hash/blake3.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <limits>

namespace server {
namespace {

using nlohmann::json;

// Turns the cloud's JSON into assets, albums and accounts that the rest of the program can use
// without touching JSON. The three parse functions walk the document through member, which passes
// null along, so a missing branch ends as an empty field. Small readers then convert each value
// and refuse one of the wrong type or shape. A record is dropped as a whole only when its id is
// missing or, for an album, when its subtype is another. Date, prefix and hashing helpers stand
// beside them, and nothing here keeps state between calls.
constexpr RenditionKind ALL_KINDS[] = {RenditionKind::Thumbnail2x, RenditionKind::Px640,
                                       RenditionKind::Px1280, RenditionKind::Px2048};

// The member `key` of an object; null for anything else.
const json* member(const json* object, const char* key) {
    // The null test lets calls be nested: with no "payload", the lookups of "location" and "city"
    // below it each return null. The result points into the document, which must outlive it.
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> date_of(const json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return normalize_date(value->get_ref<const std::string&>());
}

// A coordinate from a number or a decimal text, kept when finite and within `limit`.
std::optional<double> coordinate(const json* value, double limit) {
    double out = 0;
    if (value && value->is_number()) {
        out = value->get<double>();
    } else if (value && value->is_string()) {
        const auto text = common::trim_ascii(value->get_ref<const std::string&>());
        if (text.empty()) return std::nullopt;
        // The whole text has to be a number: "52.5" is read, while "52.5N" stops before its end
        // and is refused.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // from_chars also accepts texts such as "nan", and a NaN compares false against the limit, so
    // finiteness needs its own test. The limit itself is allowed: 90 is a latitude, 90.1 is not.
    if (!std::isfinite(out) || std::fabs(out) > limit) return std::nullopt;
    return out;
}

std::optional<std::uint32_t> dimension(const json* value) {
    const auto n = read_int(value);
    // Zero is no usable size, and the upper bound is the largest 32-bit value, so the cast below
    // loses nothing.
    if (!n || *n < 1 || *n > 4294967295LL) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

// Collects the sizes an asset offers from the names of its links: "/rels/rendition_type/1280"
// leaves "1280", which from_path turns into Px1280. Links of other kinds and unknown sizes are
// passed over.
std::vector<RenditionKind> announced_renditions(const json* links) {
    std::vector<RenditionKind> out;
    if (!links || !links->is_object()) return out;
    constexpr std::string_view prefix = "/rels/rendition_type/";
    for (const auto& [key, _] : links->items())
        if (key.size() > prefix.size() && key.starts_with(prefix))
            if (auto kind = from_path(std::string_view(key).substr(prefix.size())))
                out.push_back(*kind);
    // unique removes only neighbours, so the kinds are sorted first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Takes the highest rating among the entries: 3 and 5 give 5. Entries without a readable rating
// are skipped, and if none has one the result is empty rather than zero.
std::optional<std::int32_t> best_rating(const json* ratings) {
    if (!ratings || !ratings->is_object()) return std::nullopt;
    std::optional<std::int32_t> best;
    for (const auto& [_, entry] : ratings->items())
        if (auto r = read_int(member(&entry, "rating"))) {
            const auto value = static_cast<std::int32_t>(*r);
            if (!best || value > *best) best = value;
        }
    return best;
}

bool digits(std::string_view text, std::size_t from, std::size_t count) {
    // The length is tested before any character is read, so callers may ask about positions past
    // the end and get false. A count of zero gives true, which is why read_int rules out a lone
    // sign itself.
    if (text.size() < from + count) return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

} // namespace

std::string_view path_name(RenditionKind kind) {
    switch (kind) {
    case RenditionKind::Thumbnail2x: return "thumbnail2x";
    case RenditionKind::Px640: return "640";
    case RenditionKind::Px1280: return "1280";
    case RenditionKind::Px2048: return "2048";
    }
    return "2048";
}

std::uint32_t long_edge(RenditionKind kind) {
    switch (kind) {
    case RenditionKind::Thumbnail2x: return 320;
    case RenditionKind::Px640: return 640;
    case RenditionKind::Px1280: return 1280;
    case RenditionKind::Px2048: return 2048;
    }
    return 2048;
}

// The inverse of path_name, found by comparing against it, so a new kind needs an entry in
// ALL_KINDS as well as in both switches.
std::optional<RenditionKind> from_path(std::string_view name) {
    for (auto kind : ALL_KINDS)
        if (path_name(kind) == name) return kind;
    return std::nullopt;
}

// Lists the kinds whose long edge reaches min_edge, smallest first because ALL_KINDS is in that
// order. An edge of 1000 gives 1280 and 2048. For 3000 none is large enough, and the largest kind
// is returned alone, so the list is never empty.
std::vector<RenditionKind> ladder(std::uint32_t min_edge) {
    std::vector<RenditionKind> out;
    for (auto kind : ALL_KINDS)
        if (long_edge(kind) >= min_edge) out.push_back(kind);
    if (out.empty()) out.push_back(RenditionKind::Px2048);
    return out;
}

// Numbers are accepted as text, so an id sent as 42 becomes "42". A string of blanks counts as
// absent, which lets callers treat an empty result as the one sign of a missing value.
std::optional<std::string> read_text(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) {
        const auto text = common::trim_ascii(value->get_ref<const std::string&>());
        if (text.empty()) return std::nullopt;
        return std::string(text);
    }
    if (value->is_number()) return value->dump();
    return std::nullopt;
}

// Reads integers, fractions and decimal texts alike. Numbers too large for 64 signed bits are held
// at the limit, whereas a text that overflows is refused. A fraction is cut toward zero as a
// number, 12.7 giving 12, but the text "12.7" gives nothing.
std::optional<std::int64_t> read_int(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value->is_number_float()) {
        const double d = std::trunc(value->get<double>());
        if (!std::isfinite(d)) return std::nullopt;
        // As a double this constant is 2 to the 63rd, one past the largest integer. Equality must
        // therefore be caught here, since casting that value would be undefined.
        if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    if (value->is_string()) {
        auto text = common::trim_ascii(value->get_ref<const std::string&>());
        if (text.empty() || text == "+" || text == "-") return std::nullopt;
        const bool plus = text.front() == '+';
        // from_chars does not take a leading plus, so it is removed. No minus is accepted after
        // it: "+5" gives 5, and "+-5" fails the digit test.
        if (plus) text.remove_prefix(1);
        const std::size_t sign = !plus && text.front() == '-' ? 1 : 0;
        if (text.size() == sign || !digits(text, sign, text.size() - sign)) return std::nullopt;
        std::int64_t out = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

// Brings a timestamp to the form "YYYY-MM-DDTHH:MM:SS" in its own local time, dropping fraction
// and zone. "2024-05-01 10:20" becomes "2024-05-01T10:20:00", and a bare date gets midnight. A
// malformed time refuses the whole value instead of falling back to the date.
std::optional<std::string> normalize_date(std::string_view text) {
    text = common::trim_ascii(text);
    if (!digits(text, 0, 4) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2) ||
        text[7] != '-' || !digits(text, 8, 2) || text.substr(0, 4) == "0000")
        return std::nullopt;
    std::string out(text.substr(0, 10));
    if (text.size() > 10 && (text[10] == 'T' || text[10] == ' ')) {
        if (!digits(text, 11, 2) || text.size() < 16 || text[13] != ':' || !digits(text, 14, 2))
            return std::nullopt;
        const bool has_seconds = text.size() >= 19 && text[16] == ':' && digits(text, 17, 2);
        out += 'T';
        out += text.substr(11, 5);
        out += ':';
        out += has_seconds ? text.substr(17, 2) : std::string_view("00");
    } else {
        out += "T00:00:00";
    }
    return out;
}

// Converts a timestamp to UTC. "2024-05-01T01:30:00+02:00" has an offset of 120 minutes, which is
// subtracted to give "2024-04-30T23:30:00Z". A time without a zone is taken as UTC already, and a
// bare date gives nothing because it names no instant.
std::optional<std::string> utc_instant(std::string_view text) {
    text = common::trim_ascii(text);
    auto local = normalize_date(text);
    if (!local || text.size() < 16) return std::nullopt;
    // The zone follows the minutes, the seconds and any fraction.
    std::size_t at = 16;
    if (text.size() >= 19 && text[16] == ':') at = 19;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
    }
    const std::string_view zone = text.substr(at);
    int offset_minutes = 0;
    if (!zone.empty() && zone != "Z" && zone != "z") {
        const bool plus = zone[0] == '+';
        if (!plus && zone[0] != '-') return std::nullopt;
        std::string_view rest = zone.substr(1);
        std::string hhmm;
        // Dropping the colon lets "+05:30" and "+0530" share one path; two digits alone, as in
        // "+05", are whole hours.
        for (char c : rest)
            if (c != ':') hhmm += c;
        if ((hhmm.size() != 2 && hhmm.size() != 4) || !digits(hhmm, 0, hhmm.size()))
            return std::nullopt;
        const int hours = (hhmm[0] - '0') * 10 + (hhmm[1] - '0');
        const int minutes = hhmm.size() == 4 ? (hhmm[2] - '0') * 10 + (hhmm[3] - '0') : 0;
        if (hours > 23 || minutes > 59) return std::nullopt;
        offset_minutes = (plus ? 1 : -1) * (hours * 60 + minutes);
    }
    // Reads from the normalized text, whose fields stand at fixed positions, with seconds always
    // present.
    const auto number = [&](std::size_t from, std::size_t count) {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i)
            value = value * 10 + ((*local)[i] - '0');
        return value;
    };
    using namespace std::chrono;
    const year_month_day day{year{number(0, 4)}, month{unsigned(number(5, 2))},
                             std::chrono::day{unsigned(number(8, 2))}};
    // normalize_date checks only the digits, so a day such as February 30 is turned away here.
    if (!day.ok()) return std::nullopt;
    const sys_seconds instant = sys_days{day} + hours{number(11, 2)} + minutes{number(14, 2)} +
                                seconds{number(17, 2)} - minutes{offset_minutes};
    const auto utc_day = year_month_day{floor<days>(instant)};
    const hh_mm_ss clock{instant - floor<days>(instant)};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(utc_day.year()),
                  unsigned(utc_day.month()), unsigned(utc_day.day()),
                  int(clock.hours().count()), int(clock.minutes().count()),
                  int(clock.seconds().count()));
    return std::string(out);
}

// Removes the guard "while (1) {}" in front of a JSON body, with blanks allowed between its
// characters after the word. If any part of it does not match, the body is returned whole, so
// plain JSON passes through unchanged.
std::string_view strip_json_prefix(std::string_view body) {
    std::size_t at = 0;
    const auto skip_blanks = [&] {
        while (at < body.size() && (body[at] == ' ' || body[at] == '\t' || body[at] == '\n' ||
                                    body[at] == '\f' || body[at] == '\r'))
            ++at;
    };
    if (!body.starts_with("while")) return body;
    at = 5;
    for (char expected : {'(', '1', ')', '{', '}'}) {
        skip_blanks();
        if (at >= body.size() || body[at] != expected) return body;
        ++at;
    }
    skip_blanks();
    return body.substr(at);
}

// Writes JSON without blanks and with sorted keys, so equal values give equal text: {"b": 1, "a":
// [2, 3]} becomes {"a":[2,3],"b":1}. Array order is kept, as it carries meaning.
void canonical_json(const json& value, std::string& out) {
    if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            canonical_json(element, out);
        }
        out += ']';
    } else if (value.is_object()) {
        // nlohmann's object keeps its keys in std::map order: ascending bytes.
        std::vector<const std::string*> keys;
        for (const auto& [key, _] : value.items())
            keys.push_back(&key);
        std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
        out += '{';
        bool first = true;
        for (const auto* key : keys) {
            if (!first) out += ',';
            first = false;
            out += json(*key).dump();
            out += ':';
            canonical_json(value.at(*key), out);
        }
        out += '}';
    } else {
        out += value.dump();
    }
}

// Changing the text form in canonical_json changes every hash, and a develop signature stored
// earlier would no longer match the same settings.
std::string canonical_hash(const json& value) {
    std::string text;
    canonical_json(value, text);
    hash::Blake3 hasher;
    hasher.update(std::string_view(text));
    return hasher.finalize_hex();
}

std::optional<CloudAsset> parse_asset(const json& item) {
    auto id = read_text(member(&item, "id"));
    if (!id) return std::nullopt;
    CloudAsset a;
    a.id = std::move(*id);
    if (const auto* subtype = member(&item, "subtype"); subtype && subtype->is_string()) {
        const auto& s = subtype->get_ref<const std::string&>();
        // A deleted asset is still returned, marked as such, and "deleted_image" also counts as an
        // image. Without a text subtype both flags keep their defaults.
        a.deleted = s.size() >= 8 && s.starts_with("deleted_");
        a.is_image = s == "image" || s == "deleted_image";
    }
    a.updated = date_of(member(&item, "updated"));
    if (const auto* updated = member(&item, "updated"); updated && updated->is_string())
        a.updated_utc = utc_instant(updated->get_ref<const std::string&>());
    const json* payload = member(&item, "payload");
    const json* source = member(payload, "importSource");
    const json* location = member(payload, "location");
    a.capture_date = date_of(member(payload, "captureDate"));
    a.file_name = read_text(member(source, "fileName"));
    if (auto size = read_int(member(source, "fileSize")); size && *size >= 0)
        a.file_size = static_cast<std::uint64_t>(*size);
    a.width = dimension(member(source, "originalWidth"));
    a.height = dimension(member(source, "originalHeight"));
    a.latitude = coordinate(member(location, "latitude"), 90);
    a.longitude = coordinate(member(location, "longitude"), 180);
    a.city = read_text(member(location, "city"));
    a.country = read_text(member(location, "country"));
    a.iso_country = read_text(member(location, "isoCountryCode"));
    const json* xmp = member(payload, "xmp");
    a.camera_make = read_text(member(member(xmp, "tiff"), "Make"));
    a.camera_model = read_text(member(member(xmp, "tiff"), "Model"));
    a.lens = read_text(member(member(xmp, "aux"), "Lens"));
    a.rating = best_rating(member(payload, "ratings"));
    // An empty develop object still gets a signature; only a missing one, or one of another type,
    // leaves it unset.
    if (const auto* develop = member(payload, "develop"); develop && develop->is_object())
        a.develop_sig = canonical_hash(*develop);
    a.renditions = announced_renditions(member(&item, "links"));
    return a;
}

std::optional<Album> parse_album(const json& item) {
    const auto* subtype = member(&item, "subtype");
    if (!subtype || !subtype->is_string()) return std::nullopt;
    const auto& s = subtype->get_ref<const std::string&>();
    if (s != "collection" && s != "collection_set") return std::nullopt;
    auto id = read_text(member(&item, "id"));
    if (!id) return std::nullopt;
    const json* payload = member(&item, "payload");
    Album album;
    album.id = std::move(*id);
    // An album without a name is kept with an empty one, as only the id is required.
    album.name = read_text(member(payload, "name")).value_or("");
    album.parent = read_text(member(member(payload, "parent"), "id"));
    album.updated = date_of(member(&item, "updated"));
    album.is_set = s == "collection_set";
    return album;
}

std::optional<Account> parse_account(const json& doc) {
    auto id = read_text(member(&doc, "id"));
    if (!id) return std::nullopt;
    Account account;
    account.id = std::move(*id);
    account.full_name = read_text(member(&doc, "full_name"));
    account.email = read_text(member(&doc, "email"));
    if (const auto* status = member(member(&doc, "entitlement"), "status");
        status && status->is_string() && !status->get_ref<const std::string&>().empty())
        account.entitlement_status = status->get<std::string>();
    // An absent status equals neither text, so such an account is not entitled.
    account.entitled =
        account.entitlement_status == "trial" || account.entitlement_status == "subscriber";
    return account;
}

} // namespace server
