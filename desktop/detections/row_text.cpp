// Row documents of the detection list written from result vectors. A table names each member
// once (key, column, how it is read); sorted by key it gives the order the documents have
// always had, since the page's rows were first written by a JSON library that sorts its keys.
#include "desktop/detections/row_text.hpp"

#include "core/common/json_text.hpp"
#include "core/focus_advanced/focus_advanced.hpp"
#include "core/geo/mappable.hpp"
#include "desktop/detections/chunk_workers.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace server {
// Named, not anonymous: the build joins sources, and these names are common ones.

using db::ColumnType;
using db::ColumnView;

enum class Cell : std::uint8_t {
    int_required,   // BIGINT; NULL leaves the row out
    text_required,  // VARCHAR; NULL leaves the row out
    bool_required,  // BOOLEAN; NULL leaves the row out
    text,           // VARCHAR or null
    integer,        // whole number or null
    flag,           // BOOLEAN or null
    real,           // number or null, as stored
    single,         // number or null, widened from single precision
    single_or_null, // number widened, null for anything else
    single_or_zero, // number widened, 0 for anything else
    version,        // whole number above 0, else 0
    candidates,     // the candidate list, parsed and re-written
    parsed,         // a stored JSON text, parsed and re-written
    eyes,           // the eye information
    lat,            // a coordinate, null unless the pair is mappable
    lon,
    species_num,    // the species number of the detection's binomial
    file_name,      // the photo's file name, from its path
};

struct RowMember {
    std::string_view key;
    Cell read;
    std::size_t column;
    bool light_drops = false;
};

constexpr std::size_t ROW_TEXT_COLUMNS = 60;
constexpr std::size_t NO_COLUMN = ROW_TEXT_COLUMNS;
constexpr std::size_t STATE = 6;
constexpr std::size_t VALIDATED_SPECIES = 7;
constexpr std::size_t CANDIDATES = 15;
constexpr std::size_t LR_PATH = 3;
constexpr std::size_t LAT = 48;
constexpr std::size_t LON = 49;

constexpr RowMember MEMBERS[] = {
    {"id", Cell::int_required, 0},
    {"imageId", Cell::int_required, 1},
    {"lrId", Cell::text_required, 2},
    {"lrPath", Cell::text, 3, true},
    {"thumbnailPath", Cell::text, 4, true},
    {"animalClass", Cell::text_required, 5},
    {"state", Cell::text_required, STATE},
    {"validatedSpecies", Cell::text, VALIDATED_SPECIES},
    {"bboxX", Cell::single_or_zero, 8},
    {"bboxY", Cell::single_or_zero, 9},
    {"bboxW", Cell::single_or_zero, 10},
    {"bboxH", Cell::single_or_zero, 11},
    {"focusScore", Cell::single_or_null, 12},
    {"focusLabel", Cell::text, 13},
    {"iucnRarityScore", Cell::single_or_null, 14},
    {"candidates", Cell::candidates, CANDIDATES},
    {"speciesNum", Cell::species_num, NO_COLUMN},
    {"shotType", Cell::text, 16},
    {"country", Cell::text, 17},
    {"createdAt", Cell::text, 18},
    {"location", Cell::text, 19},
    {"countryCode", Cell::text, 20},
    {"capturedAt", Cell::text, 21},
    {"rating", Cell::integer, 22},
    {"colorLabel", Cell::text, 23},
    {"manual", Cell::bool_required, 24},
    {"catalog", Cell::text, 25},
    {"cameraMake", Cell::text, 26, true},
    {"cameraModel", Cell::text, 27, true},
    {"lens", Cell::text, 28, true},
    {"focalLength", Cell::real, 29, true},
    {"iso", Cell::text, 30, true},
    {"aperture", Cell::text, 31, true},
    {"shutterSpeed", Cell::text, 32, true},
    {"rtdetrConfidence", Cell::single_or_null, 33},
    {"thumbVersion", Cell::version, 34},
    {"displayVersion", Cell::version, 35},
    {"aesthetics", Cell::single_or_null, 36},
    {"edited", Cell::flag, 37},
    {"relDir", Cell::text, 38},
    {"sessionId", Cell::integer, 39},
    {"locationManual", Cell::bool_required, 40},
    {"insectGated", Cell::bool_required, 41},
    {"breed", Cell::text, 42},
    {"breedProb", Cell::single, 43},
    {"focusScoreAdvanced", Cell::single, 44},
    {"focusLabelAdvanced", Cell::text, 45},
    {"blurGated", Cell::bool_required, 46},
    {"eyeInfo", Cell::eyes, 47},
    {"lat", Cell::lat, LAT},
    {"lon", Cell::lon, LON},
    {"validatedTaxonomy", Cell::text, 50},
    {"outOfFrame", Cell::bool_required, 51},
    {"lowQuality", Cell::flag, 52},
    {"lowQualityGated", Cell::bool_required, 53},
    {"cropLongPx", Cell::integer, 54},
    {"validatedForm", Cell::text, 55},
    {"breedAlts", Cell::parsed, 56},
    {"breedManual", Cell::bool_required, 57},
    {"validationSource", Cell::text, 58},
    {"validationDevice", Cell::text, 59},
    {"filename", Cell::file_name, LR_PATH},
};

/// The members in key order, each with its key already quoted behind a comma.
struct Layout {
    struct Entry {
        RowMember member;
        std::string head; // ,"key": (the first member's without its comma)
    };
    std::vector<Entry> entries;
};

const Layout& layout() {
    static const Layout sorted = [] {
        Layout out;
        for (const RowMember& m : MEMBERS)
            out.entries.push_back({m, ",\"" + std::string(m.key) + "\":"});
        std::sort(out.entries.begin(), out.entries.end(),
                  [](const auto& a, const auto& b) { return a.member.key < b.member.key; });
        return out;
    }();
    return sorted;
}

constexpr std::string_view NULL_TEXT = "null";

bool is_whole(ColumnType t) { return t == ColumnType::i32 || t == ColumnType::i64; }
bool is_number(ColumnType t) { return is_whole(t) || t == ColumnType::f32 || t == ColumnType::f64; }

bool type_fits(Cell read, ColumnType t) {
    switch (read) {
    case Cell::int_required:
    case Cell::integer:
    case Cell::version: return is_whole(t);
    case Cell::bool_required:
    case Cell::flag: return t == ColumnType::boolean;
    case Cell::real:
    case Cell::single:
    case Cell::single_or_null:
    case Cell::single_or_zero:
    case Cell::lat:
    case Cell::lon: return is_number(t);
    case Cell::species_num: return true;
    default: return t == ColumnType::varchar;
    }
}

std::optional<double> row_number(const ColumnView& v, std::size_t r) {
    if (is_whole(v.type())) {
        auto i = v.int64(r);
        return i ? std::optional<double>(static_cast<double>(*i)) : std::nullopt;
    }
    return v.f64(r);
}

// Stored single-precision values reach the page widened: 0.1 is written 0.10000000149011612.
double row_widen(double value) {
    return static_cast<double>(static_cast<float>(value));
}

void append_null_or(std::string& out, const std::optional<double>& value) {
    if (value)
        common::append_json_number(out, *value);
    else
        out += NULL_TEXT;
}

void append_eyes(std::string& out, std::string_view stored) {
    auto info = focus_advanced::eye_info_from_json(stored);
    if (!info) {
        out += NULL_TEXT;
        return;
    }
    out += "{\"eyes\":[";
    bool first = true;
    for (const auto& eye : info->eyes) {
        if (!first) out += ',';
        first = false;
        out += "{\"confidence\":";
        common::append_json_number(out, static_cast<double>(eye.confidence));
        out += ",\"x\":";
        common::append_json_number(out, static_cast<double>(eye.x));
        out += ",\"y\":";
        common::append_json_number(out, static_cast<double>(eye.y));
        out += '}';
    }
    out += "],\"thresholdUsed\":";
    common::append_json_number(out, static_cast<double>(info->threshold_used));
    out += '}';
}

/// What one chunk's rows became: their documents joined by commas, their count and the texts
/// of the rows left out.
struct ChunkText {
    std::string items;
    RowsText rows;
    bool utf8 = true;
};

/// Writes the rows of one chunk; `columns` holds the chunk's 60 column views.
class RowWriter {
public:
    RowWriter(const SpeciesNumbers& numbers, bool light, const std::vector<std::string>& names,
              RowsText& out, std::string& items)
        : numbers_(numbers), light_(light), names_(names), out_(out), items_(items) {}

    /// False when a text is not valid UTF-8 (the engine never hands out such text).
    bool row(const std::array<const ColumnView*, ROW_TEXT_COLUMNS>& columns, std::size_t r) {
        for (const RowMember& m : MEMBERS) {
            const bool required = m.read == Cell::int_required || m.read == Cell::text_required ||
                                  m.read == Cell::bool_required;
            if (required && !columns[m.column]->valid(r)) {
                out_.row_errors.push_back(fmt::format("column {} ({}): unexpected NULL", m.column,
                                                      names_[m.column]));
                return true;
            }
        }
        // The candidate list comes before the species number in key order: the number is read
        // from the taxonomy the list's writing saw.
        std::string& items = items_;
        const std::size_t start = items.size();
        if (out_.count > 0) items += ',';
        items += '{';
        bool first = true;
        common::FirstTaxon taxon;
        for (const auto& entry : layout().entries) {
            if (light_ && entry.member.light_drops) continue;
            items += first ? std::string_view(entry.head).substr(1) : std::string_view(entry.head);
            first = false;
            if (!value(entry.member, columns, r, taxon)) {
                items.resize(start);
                return false;
            }
        }
        items += '}';
        ++out_.count;
        return true;
    }

private:
    bool text(const ColumnView& v, std::size_t r) {
        auto t = v.text(r);
        if (!t) {
            items_ += NULL_TEXT;
            return true;
        }
        return common::append_json_string(items_, *t);
    }

    bool value(const RowMember& m, const std::array<const ColumnView*, ROW_TEXT_COLUMNS>& columns,
               std::size_t r, common::FirstTaxon& taxon) {
        std::string& items = items_;
        const ColumnView* v = m.column < ROW_TEXT_COLUMNS ? columns[m.column] : nullptr;
        switch (m.read) {
        case Cell::int_required: common::append_json_int(items, *v->int64(r)); return true;
        case Cell::text_required:
        case Cell::text: return text(*v, r);
        case Cell::bool_required:
        case Cell::flag: {
            auto b = v->boolean(r);
            items += !b ? NULL_TEXT : *b ? std::string_view("true") : std::string_view("false");
            return true;
        }
        case Cell::integer: {
            auto i = v->int64(r);
            if (i)
                common::append_json_int(items, *i);
            else
                items += NULL_TEXT;
            return true;
        }
        case Cell::real: append_null_or(items, row_number(*v, r)); return true;
        case Cell::single:
        case Cell::single_or_null: {
            auto n = row_number(*v, r);
            append_null_or(items, n ? std::optional<double>(row_widen(*n)) : std::nullopt);
            return true;
        }
        case Cell::single_or_zero:
            common::append_json_number(items, row_widen(row_number(*v, r).value_or(0.0)));
            return true;
        case Cell::version: {
            auto i = v->int64(r);
            common::append_json_int(items, i && *i > 0 ? *i : 0);
            return true;
        }
        case Cell::candidates: {
            auto stored = v->text(r);
            common::append_parsed_json(items, stored.value_or("[]"), light_, &taxon);
            return true;
        }
        case Cell::parsed: {
            auto t = v->text(r);
            if (t)
                common::append_parsed_json(items, *t);
            else
                items += NULL_TEXT;
            return true;
        }
        case Cell::eyes: {
            auto t = v->text(r);
            if (t)
                append_eyes(items, *t);
            else
                items += NULL_TEXT;
            return true;
        }
        case Cell::lat:
        case Cell::lon: {
            auto lat = row_number(*columns[LAT], r);
            auto lon = row_number(*columns[LON], r);
            if (lat && lon && geo::is_mappable(row_widen(*lat), row_widen(*lon)))
                common::append_json_number(items, row_widen(m.read == Cell::lat ? *lat : *lon));
            else
                items += NULL_TEXT;
            return true;
        }
        case Cell::species_num: {
            auto state = columns[STATE]->text(r);
            auto validated = columns[VALIDATED_SPECIES]->text(r);
            auto view = [](const std::optional<std::string>& text) {
                return text ? std::optional<std::string_view>(*text) : std::nullopt;
            };
            auto key = species_number_key(*state, validated, view(taxon.genus), view(taxon.species),
                                          joined_);
            auto found = key ? numbers_.find(*key) : numbers_.end();
            if (found != numbers_.end())
                common::append_json_int(items, found->second);
            else
                items += NULL_TEXT;
            return true;
        }
        case Cell::file_name: {
            auto path = v->text(r);
            if (!path) {
                items += NULL_TEXT;
                return true;
            }
            const std::size_t cut = path->find_last_of("/\\");
            std::string_view name = cut == std::string_view::npos ? *path : path->substr(cut + 1);
            if (name.empty()) {
                items += NULL_TEXT;
                return true;
            }
            return common::append_json_string(items, name);
        }
        }
        return true;
    }

    const SpeciesNumbers& numbers_;
    bool light_;
    const std::vector<std::string>& names_;
    RowsText& out_;
    std::string& items_;
    std::string joined_; // the species number key, when genus and species are joined
};

// Room for the rows still to come, at the first chunk's bytes per row and an eighth more:
// reserved pages that stay unused are never touched.
void reserve_rest(std::string& out, std::size_t written, std::size_t rows_written,
                  std::size_t rows_left) {
    if (rows_written == 0 || rows_left == 0) return;
    const std::size_t per_row = written / rows_written + 1;
    const std::size_t rest = per_row * rows_left;
    out.reserve(out.size() + rest + rest / 8 + 4096);
}

// The next chunk, which holds every column of the list statement.
Result<std::optional<db::Chunk>> next_chunk(db::ChunkStream& stream) {
    auto chunk = stream.next();
    if (chunk && *chunk && (*chunk)->column_count() < ROW_TEXT_COLUMNS)
        return fail(Errc::internal,
                    "result chunk has " + std::to_string((*chunk)->column_count()) + " columns");
    return chunk;
}

// The chunk's columns in the writer's array; the chunk has every column (checked before).
std::array<const ColumnView*, ROW_TEXT_COLUMNS> columns_of(const db::Chunk& chunk) {
    std::array<const ColumnView*, ROW_TEXT_COLUMNS> columns{};
    for (std::size_t c = 0; c < ROW_TEXT_COLUMNS; ++c)
        columns[c] = *chunk.column(c);
    return columns;
}

// Writes the chunk's rows into `out`, which is emptied first and keeps its room.
void chunk_text(const db::Chunk& chunk, const SpeciesNumbers& numbers, bool light,
                const std::vector<std::string>& names, ChunkText& out) {
    out.items.clear();
    out.rows = {};
    out.utf8 = true;
    RowWriter writer(numbers, light, names, out.rows, out.items);
    const auto columns = columns_of(chunk);
    for (std::size_t r = 0; r < chunk.rows() && out.utf8; ++r)
        out.utf8 = writer.row(columns, r);
}

Result<RowsText> rows_in_place(db::ChunkStream& stream, const SpeciesNumbers& numbers, bool light,
                               std::optional<std::size_t> total, std::string& items) {
    RowsText out;
    RowWriter writer(numbers, light, stream.names(), out, items);
    std::size_t rows_read = 0;
    for (;;) {
        auto chunk = next_chunk(stream);
        if (!chunk) return std::unexpected(chunk.error());
        if (!*chunk) break;
        const auto columns = columns_of(**chunk);
        const std::size_t before = items.size();
        for (std::size_t r = 0; r < (*chunk)->rows(); ++r)
            if (!writer.row(columns, r))
                return fail(Errc::internal, "a text of the list is not valid UTF-8");
        if (rows_read == 0 && total)
            reserve_rest(items, items.size() - before, (*chunk)->rows(),
                         *total > (*chunk)->rows() ? *total - (*chunk)->rows() : 0);
        rows_read += (*chunk)->rows();
    }
    return out;
}

// The answer's size guessed from the first rows of the first chunk, a quarter more for rows
// that run longer: room reserved and never written costs no memory, since its pages are never
// touched.
std::size_t guessed_size(const db::Chunk& first, std::size_t total, const SpeciesNumbers& numbers,
                         bool light, const std::vector<std::string>& names) {
    constexpr std::size_t SAMPLE = 64;
    ChunkText sample;
    RowWriter writer(numbers, light, names, sample.rows, sample.items);
    const auto columns = columns_of(first);
    const std::size_t rows = std::min(first.rows(), SAMPLE);
    for (std::size_t r = 0; r < rows && writer.row(columns, r); ++r) {
    }
    const std::size_t per_row = sample.items.size() / std::max<std::size_t>(1, rows) + 1;
    return per_row * total + per_row * total / 4 + 65536;
}

/// A chunk's text on its way into the answer: where it goes, once its turn came.
struct Placed {
    ChunkText* text = nullptr;
    std::optional<std::size_t> at; // offset in the answer; nothing when it went to the tail
    bool comma = false;
};

// Large results: the chunks are written on a few threads, each into a buffer of its own, and
// copied into the answer by the same threads, each into its own region once the rows before it
// are written. The answer is sized once, from a guess: what does not fit goes to a tail joined
// at the end.
Result<RowsText> rows_on_threads(db::ChunkStream& stream, db::Chunk first,
                                 const SpeciesNumbers& numbers, bool light, std::size_t total,
                                 std::size_t writers, std::string& items) {
    RowsText out;
    const std::size_t start = items.size();
    const std::size_t room = guessed_size(first, total, numbers, light, stream.names());
    const std::size_t room_per_row = room / std::max<std::size_t>(1, total);
    std::vector<ChunkText> buffers(writers);
    std::vector<std::string> tail; // chunks past the guessed room, in order
    bool utf8 = true;
    bool whole_chunks = true;
    Result<void> worked;
    std::exception_ptr thrown; // carried out of the buffer's writing, which must not throw
    items.resize_and_overwrite(start + room, [&](char* answer, std::size_t size) {
        std::size_t end = start;
        try {
            worked = work_chunks_in_order(
                stream, &first, writers,
                [&](const db::Chunk& chunk, std::size_t w) {
                    if (chunk.column_count() < ROW_TEXT_COLUMNS) return Placed{};
                    // Each writer's buffer takes a chunk of rows at the guessed size at once.
                    if (buffers[w].items.capacity() == 0)
                        buffers[w].items.reserve(room_per_row * chunk.rows());
                    chunk_text(chunk, numbers, light, stream.names(), buffers[w]);
                    return Placed{&buffers[w]};
                },
                [&](Placed& part) {
                    if (!part.text) return whole_chunks = false;
                    ChunkText& text = *part.text;
                    if (!text.utf8) return utf8 = false;
                    part.comma = out.count > 0 && text.rows.count > 0;
                    const std::size_t length = text.items.size() + (part.comma ? 1 : 0);
                    if (tail.empty() && end + length <= size) {
                        part.at = end;
                        end += length;
                    } else if (length > 0) {
                        tail.push_back(part.comma ? "," + text.items : std::move(text.items));
                    }
                    out.count += text.rows.count;
                    for (std::string& error : text.rows.row_errors)
                        out.row_errors.push_back(std::move(error));
                    return true;
                },
                [&](Placed& part, std::size_t) {
                    if (!part.at) return;
                    char* to = answer + *part.at;
                    if (part.comma) *to++ = ',';
                    std::memcpy(to, part.text->items.data(), part.text->items.size());
                });
        } catch (...) {
            thrown = std::current_exception();
            return start;
        }
        return end;
    });
    if (thrown) std::rethrow_exception(thrown);
    if (!worked) return std::unexpected(worked.error());
    if (!whole_chunks) return fail(Errc::internal, "a result chunk lacks columns");
    if (!utf8) return fail(Errc::internal, "a text of the list is not valid UTF-8");
    for (const std::string& text : tail)
        items += text;
    return out;
}

std::string written_rows_count_sql(std::string_view list_sql) {
    std::string columns, kept;
    for (std::size_t c = 0; c < ROW_TEXT_COLUMNS; ++c)
        columns += (c ? ", c" : "c") + std::to_string(c);
    for (const RowMember& m : MEMBERS)
        if (m.read == Cell::int_required || m.read == Cell::text_required ||
            m.read == Cell::bool_required)
            kept += (kept.empty() ? " WHERE c" : " AND c") + std::to_string(m.column) +
                    " IS NOT NULL";
    return fmt::format("SELECT count(*) FROM ({}) AS written({}){}", list_sql, columns, kept);
}

std::string detection_list_head(std::size_t count) {
    return "{\"count\":" + std::to_string(count) + ",\"detections\":[";
}

// The stream's columns are those of the full statement, of the types the writer reads.
Result<void> check_list_schema(const db::ChunkStream& stream) {
    const auto& schema = stream.schema();
    if (schema.size() != ROW_TEXT_COLUMNS || stream.names().size() != ROW_TEXT_COLUMNS)
        return fail(Errc::internal, "the list statement has " + std::to_string(schema.size()) +
                                        " columns, not " + std::to_string(ROW_TEXT_COLUMNS));
    for (const RowMember& m : MEMBERS)
        if (m.column < ROW_TEXT_COLUMNS && !type_fits(m.read, schema[m.column]))
            return fail(Errc::internal, fmt::format("column {} ({}): value of an unexpected type",
                                                    m.column, stream.names()[m.column]));
    return {};
}

Result<RowsText> detection_rows_text(db::ChunkStream& stream, const SpeciesNumbers& numbers,
                                     bool light, std::string& items,
                                     std::optional<std::size_t> expected_rows) {
    if (auto checked = check_list_schema(stream); !checked) return std::unexpected(checked.error());
    const std::optional<std::size_t> total =
        stream.row_count() ? stream.row_count() : expected_rows;
    const std::size_t writers = chunk_worker_count(total);
    if (writers <= 1) return rows_in_place(stream, numbers, light, total, items);
    auto first = next_chunk(stream);
    if (!first) return std::unexpected(first.error());
    if (!*first) return RowsText{};
    return rows_on_threads(stream, std::move(**first), numbers, light, *total, writers, items);
}

// Writers of a list sent as it is made: each holds a chunk's text while the connection takes
// the one before it, and three keep the connection busy.
constexpr std::size_t SENT_LIST_WRITERS = 3;

Result<RowsText> send_detection_rows(db::ChunkStream& stream, const SpeciesNumbers& numbers,
                                     bool light, std::optional<std::size_t> expected_rows,
                                     const std::function<bool(std::string)>& send) {
    if (auto checked = check_list_schema(stream); !checked) return std::unexpected(checked.error());
    RowsText out;
    bool whole_chunks = true;
    bool utf8 = true;
    // The most bytes a row took in a chunk so far: a chunk's text is given its room at once, as a
    // text grown by doubling holds up to twice its bytes while it waits to be sent.
    std::atomic<std::size_t> per_row{0};
    Result<void> worked = work_chunks_in_order(
        stream, nullptr, std::min(SENT_LIST_WRITERS, chunk_worker_count(expected_rows)),
        [&](const db::Chunk& chunk, std::size_t) {
            std::optional<ChunkText> text;
            if (chunk.column_count() < ROW_TEXT_COLUMNS) return text;
            text.emplace();
            if (const std::size_t known = per_row.load(std::memory_order_relaxed); known > 0)
                text->items.reserve(chunk.rows() * known + chunk.rows() * known / 8);
            chunk_text(chunk, numbers, light, stream.names(), *text);
            if (chunk.rows() > 0) {
                const std::size_t mine = text->items.size() / chunk.rows() + 1;
                std::size_t known = per_row.load(std::memory_order_relaxed);
                while (mine > known && !per_row.compare_exchange_weak(known, mine)) {
                }
            }
            return text;
        },
        [&](std::optional<ChunkText>& text) {
            if (!text) return whole_chunks = false;
            if (!text->utf8) return utf8 = false;
            if (text->rows.count > 0) {
                if (out.count > 0 && !send(",")) return false;
                if (!send(std::move(text->items))) return false;
            }
            out.count += text->rows.count;
            for (std::string& error : text->rows.row_errors)
                out.row_errors.push_back(std::move(error));
            return true;
        },
        [](std::optional<ChunkText>&, std::size_t) {});
    if (!worked) return std::unexpected(worked.error());
    if (!whole_chunks) return fail(Errc::internal, "a result chunk lacks columns");
    if (!utf8) return fail(Errc::internal, "a text of the list is not valid UTF-8");
    return out;
}

Result<ListText> detection_list_text(db::ChunkStream& stream, const SpeciesNumbers& numbers,
                                     bool light, std::optional<std::size_t> expected_rows) {
    const std::optional<std::size_t> expected =
        stream.row_count() ? stream.row_count() : expected_rows;
    ListText out;
    out.body = detection_list_head(expected.value_or(0));
    const std::size_t head_size = out.body.size();
    Result<RowsText> rows = detection_rows_text(stream, numbers, light, out.body, expected);
    if (!rows) return std::unexpected(rows.error());
    if (rows->count != expected.value_or(0))
        out.body.replace(0, head_size, detection_list_head(rows->count));
    out.body += "],\"total\":" + std::to_string(rows->count) + "}";
    out.row_errors = std::move(rows->row_errors);
    return out;
}

} // namespace server
