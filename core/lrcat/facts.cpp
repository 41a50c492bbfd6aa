// Readers and converters of photo facts stored in a catalog.
#include "core/lrcat/facts.hpp"

#include "core/common/text.hpp"
#include "core/image_source/exposure_format.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/platform/path_text.hpp"
#include "core/xmp/text_util.hpp"

#include <zlib.h>

#include <array>
#include <cmath>

namespace lrcat {
namespace {

// Each id takes one bound parameter, and SQLite limits how many a statement may have.
constexpr std::size_t kFactIdsPerStatement = 500;

// Runs `sql` once per chunk of ids and hands every row to `fold`, which collects through
// references into one container of the caller. After an error, rows of earlier chunks may already
// be in that container, so the readers below return the error and drop it.
template <class Id, class Fold>
Result<void> chunked(const Connection& conn, std::string_view sql, std::span<const Id> ids,
                     Fold fold) {
    return for_chunks<Id>(ids, kFactIdsPerStatement, [&](std::span<const Id> chunk) -> Result<void> {
        auto st = conn.prepare(with_placeholders(sql, chunk.size()));
        if (!st) return std::unexpected(st.error());
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            // SQLite numbers its parameters from 1, while the chunk is indexed from 0.
            Result<void> b;
            if constexpr (std::is_same_v<Id, std::string>)
                b = st->bind(int(i + 1), std::string_view(chunk[i]));
            else
                b = st->bind(int(i + 1), chunk[i]);
            if (!b) return b;
        }
        return st->each(fold);
    });
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement is never scanned again and the
    // loop ends even when `to` contains `from`.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::optional<std::string> inflate_text(std::span<const std::uint8_t> bytes) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::nullopt;
    zs.next_in = const_cast<Bytef*>(bytes.data());
    zs.avail_in = uInt(bytes.size());
    std::string out;
    std::array<char, 32 * 1024> buffer{};
    int rc = Z_OK;
    // Each pass empties the output buffer into `out`, so the text may be larger than 32 KiB. Any
    // zlib result other than progress or stream end leaves the loop.
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
        zs.avail_out = uInt(buffer.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.append(buffer.data(), buffer.size() - zs.avail_out);
        // Spare output room means zlib holds nothing back, so with no input left the end can never
        // come. A full buffer with no input left is different: more output may be pending, and the
        // loop goes round again.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            rc = Z_DATA_ERROR; // truncated stream
            break;
        }
    }
    inflateEnd(&zs);
    // Text from a damaged or unfinished stream is dropped whole, not returned in part.
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

} // namespace

// Trimming only decides whether the text is blank; the stored text is returned with its outer
// white space.
std::optional<std::string> non_blank_text(const Row& row, int col) {
    auto text = row.text(col);
    if (!text || common::trim_unicode(*text).empty()) return std::nullopt;
    return text;
}

std::optional<FrameFacts> frame_facts(const Connection& conn, std::string_view id_global) {
    auto st = conn.prepare("SELECT COALESCE(orientation, 'AB'), fileWidth, fileHeight FROM "
                           "Adobe_images WHERE id_global = ?1");
    // A failed query and an unknown id both give no facts; the caller cannot tell them apart.
    if (!st || !st->bind(1, id_global)) return std::nullopt;
    auto more = st->step();
    if (!more || !*more) return std::nullopt;
    const Row row = st->row();
    auto code = row.text(0);
    if (!code) return std::nullopt;
    auto w = row.opt_number(1), h = row.opt_number(2);
    // Both the outer and the inner optional must hold a value before the number is read. Zero and
    // negative sizes are refused, so callers always get positive dimensions.
    if (!w || !h || !*w || !*h || **w <= 0 || **h <= 0) return std::nullopt;
    return FrameFacts{*code, **w, **h};
}

Result<std::unordered_map<std::string, IptcPlace>> read_places(const Connection& conn,
                                                               std::span<const std::string> ids) {
    std::unordered_map<std::string, IptcPlace> out;
    const std::string sql = "SELECT i.id_global, " + std::string(kIptcSelect) +
                            " FROM Adobe_images i" + std::string(kIptcJoins) +
                            " WHERE i.id_global IN ({})";
    auto done = chunked<std::string>(conn, sql, ids, [&](const Row& row) {
        auto id = row.text(0);
        if (!id) return;
        // One place column that is neither null nor text leaves out the whole photo, so no
        // half-read place is returned.
        for (int c = 1; c <= 5; ++c)
            if (!row.is_null(c) && row.cell(c) != Cell::text) return;
        // A photo whose place columns are all null or blank still gets an entry, with five absent
        // fields.
        out[*id] = IptcPlace{non_blank_text(row, 1), non_blank_text(row, 2), non_blank_text(row, 3),
                             non_blank_text(row, 4), non_blank_text(row, 5)};
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

// Photos with no packet, an unreadable packet or no make are missing from the map and are not
// errors; only a failing statement is.
Result<std::unordered_map<std::int64_t, std::string>>
read_camera_makes(const Connection& conn, std::span<const std::int64_t> id_locals) {
    std::unordered_map<std::int64_t, std::string> out;
    auto done = chunked<std::int64_t>(
        conn, "SELECT image, xmp FROM Adobe_AdditionalMetadata WHERE image IN ({})", id_locals,
        [&](const Row& row) {
            auto image = row.integer(0);
            if (!image || row.is_null(1)) return;
            auto blob = row.bytes(1);
            if (!blob) return;
            auto text = xmp_packet_text(*blob);
            if (!text) return;
            if (auto make = xmp_tag_value(*text, "tiff:Make")) out[*image] = std::move(*make);
        });
    if (!done) return std::unexpected(done.error());
    return out;
}

Result<std::unordered_map<std::string, std::string>>
read_capture_times(const Connection& conn, std::span<const std::string> ids) {
    std::unordered_map<std::string, std::string> out;
    auto done = chunked<std::string>(
        conn, "SELECT id_global, captureTime FROM Adobe_images WHERE id_global IN ({})", ids,
        [&](const Row& row) {
            auto id = row.text(0);
            auto time = non_blank_text(row, 1);
            // Ids without a usable time are left out, so look them up with `find` and do not
            // expect an entry for each id asked for.
            if (id && time) out[*id] = std::move(*time);
        });
    if (!done) return std::unexpected(done.error());
    return out;
}

// A photo counts as edited from its second history step on; a single step is not enough. The set
// is empty when the statement cannot be prepared, and holds the rows read so far when reading
// stops early.
std::unordered_set<std::int64_t> edited_image_ids(const Connection& conn) {
    std::unordered_set<std::int64_t> out;
    auto st = conn.prepare("SELECT image FROM Adobe_libraryImageDevelopHistoryStep GROUP BY image "
                           "HAVING count(*) > 1");
    if (!st) return out;
    (void)st->each([&](const Row& row) {
        if (auto id = row.integer(0)) out.insert(*id);
    });
    return out;
}

bool direct_available(const std::filesystem::path& catalog) {
    std::error_code ec;
    (void)std::filesystem::status(catalog, ec);
    // A catalog whose status cannot be read is treated like an absent one.
    if (ec || !std::filesystem::exists(catalog, ec)) return false;
    auto previews = lrdata_dir(catalog);
    // A path without a usable stem has no previews folder, and the left side guards the
    // dereference.
    return previews && std::filesystem::exists(*previews / "previews.db", ec);
}

// Accepts two stored forms, told apart by the first byte that is not blank: plain XML starts with
// "<", and everything else is tried as a zlib stream.
std::optional<std::string> xmp_packet_text(std::span<const std::uint8_t> blob) {
    std::size_t first = 0;
    auto blank = [](std::uint8_t c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    };
    while (first < blob.size() && blank(blob[first]))
        ++first;
    if (first == blob.size()) return std::nullopt;
    // Plain packets are returned whole, leading blanks included, with invalid UTF-8 replaced.
    // Inflated text that is not valid UTF-8 is refused instead.
    if (blob[first] == '<')
        return platform::lossy_utf8(
            std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
    // Four bytes are skipped before the stream, and a zlib header takes two more, so anything
    // shorter cannot be inflated.
    if (blob.size() < 6) return std::nullopt;
    auto text = inflate_text(blob.subspan(4));
    if (!text || !platform::utf8_valid(*text)) return std::nullopt;
    return text;
}

// Looks for the attribute form first and for the element form only when no attribute is found. The
// first occurrence in the packet is used.
std::optional<std::string> xmp_tag_value(std::string_view packet, std::string_view name) {
    std::optional<std::string_view> raw;
    const std::string attr = std::string(name) + "=\"";
    if (auto at = packet.find(attr); at != std::string_view::npos) {
        const auto start = at + attr.size();
        const auto end = packet.find('"', start);
        // An attribute without its closing quote ends the search; the element form is not tried.
        if (end == std::string_view::npos) return std::nullopt;
        raw = packet.substr(start, end - start);
    } else {
        const std::string open = "<" + std::string(name) + ">";
        const auto at2 = packet.find(open);
        if (at2 == std::string_view::npos) return std::nullopt;
        const auto start = at2 + open.size();
        // The value runs to the next closing tag of whatever name, so the element is expected to
        // hold plain text.
        const auto end = packet.find("</", start);
        if (end == std::string_view::npos) return std::nullopt;
        raw = packet.substr(start, end - start);
    }
    std::string value(*raw);
    value = replace_all(std::move(value), "&quot;", "\"");
    value = replace_all(std::move(value), "&apos;", "'");
    value = replace_all(std::move(value), "&lt;", "<");
    value = replace_all(std::move(value), "&gt;", ">");
    // The ampersand must be decoded last. The stored text "&amp;lt;" stands for "&lt;"; decoding
    // the ampersand first would turn it into "<".
    value = replace_all(std::move(value), "&amp;", "&");
    const auto trimmed = common::trim_unicode(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> canonical_color_label(std::string_view text) {
    struct Label {
        const char* canonical;
        std::initializer_list<std::string_view> names;
    };
    // Names are compared with a lower-cased key, so a new name must be added in lower case or it
    // can never match.
    static const Label labels[] = {
        {"red", {"red", "rouge", "rot", "rojo", "rosso", "vermelho", "レッド", "红色", "紅色"}},
        {"yellow",
         {"yellow", "jaune", "gelb", "amarillo", "giallo", "amarelo", "イエロー", "黄色", "黃色"}},
        {"green", {"green", "vert", "grün", "verde", "グリーン", "绿色", "綠色"}},
        {"blue", {"blue", "bleu", "blau", "azul", "blu", "ブルー", "蓝色", "藍色"}},
        {"purple", {"purple", "violet", "lila", "morado", "viola", "roxo", "パープル", "紫色"}},
    };
    // " Rouge " becomes "rouge" and gives "red". Comparison is on the whole text, so "dark red"
    // gives nothing.
    const std::string key = xmp::to_lower_unicode(common::trim_unicode(text));
    for (const auto& label : labels)
        for (auto name : label.names)
            if (key == name) return label.canonical;
    return std::nullopt;
}

// An APEX time value v means an exposure of 2^-v seconds: 5 gives 1/32 s, and negative values give
// more than one second.
std::string format_shutter_apex(double v) {
    return image_source::format_shutter_seconds(std::pow(2.0, -v));
}

// An APEX aperture value v means the f-number 2^(v/2): 4 gives f/4 and 6 gives f/8.
std::string format_aperture_apex(double v) {
    return image_source::format_aperture_fnumber(std::pow(2.0, v / 2));
}

} // namespace lrcat
