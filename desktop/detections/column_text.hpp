// What the column-wise answers of the detection list ("queue1", "triage1") share when they are
// written as text from result chunks: typed cell reads, JSON arrays written a value at a time
// and objects of such arrays with their keys in ascending byte order (the order the documents
// have always had, since a JSON library that sorts its keys first wrote them).
#pragma once

#include "core/common/result.hpp"
#include "core/db/chunk_stream.hpp"
#include "desktop/detections/chunk_workers.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// A JSON array written one value at a time; `next()` gives the buffer for the next value.
struct ArrayText {
    std::string text;
    std::size_t size = 0;
    std::string& next() {
        if (size++ > 0) text += ',';
        return text;
    }
};

/// What a statement column holds: a whole number, any number, a text or a flag.
enum class Kind : std::uint8_t { whole, number, text, flag };

/// Fails with Errc::internal unless the stream has one column per entry of `kinds`, each of
/// that kind.
Result<void> check_columns(const db::ChunkStream& stream, std::span<const Kind> kinds);

/// "column N (name): unexpected NULL", the text a list row with a required NULL fails with.
std::string unexpected_null(const db::ChunkStream& stream, std::size_t column);

/// A whole or fractional cell as a double; nothing for NULL.
std::optional<double> column_number(const db::ColumnView& v, std::size_t r);

/// The photo's file name: the path after its last "/" or "\"; nothing when that is empty.
std::optional<std::string_view> column_file_name(std::optional<std::string_view> path);

/// Appends the quoted text, or null; false, with `out` unchanged, for text that is not UTF-8.
bool append_text_or_null(std::string& out, std::optional<std::string_view> text);
void append_number_or_null(std::string& out, std::optional<double> value);
void append_index_or_null(std::string& out, std::optional<std::size_t> index);

/// One member of an object: its key and its value's JSON text.
struct ColumnMember {
    std::string_view key;
    std::string json;
};

/// Appends {"key":value,...} with the keys in ascending byte order.
void append_members(std::string& out, std::vector<ColumnMember> members);

/// Appends {"key":array,...}, `keys[i]` naming `arrays[i]`, keys in ascending byte order.
void append_object(std::string& out, std::span<const std::string_view> keys,
                   std::span<const ArrayText> arrays);

/// Writes a column-wise document from every chunk of `stream`, whose columns must be `kinds`:
/// each worker thread reads chunks into parts with its own copy of `reader` (`read(chunk)`,
/// `recycle(part)` to fill it again), a `Writer` joins the parts in the chunks' order (`add`
/// gives the column of a required NULL, which stops the work) and `done()` gives the text. The
/// rows expected (the stream's own count, else `expected_rows`) tell how many threads work.
/// Fails as `check_columns`; with the engine's text when fetching fails; with Errc::database and
/// `unexpected_null`'s text at a required NULL; with Errc::internal when a text is not UTF-8.
template <class Writer, class Reader>
Result<std::string> column_document(db::ChunkStream& stream, std::span<const Kind> kinds,
                                    std::optional<std::size_t> expected_rows,
                                    const Reader& reader) {
    if (auto fits = check_columns(stream, kinds); !fits) return std::unexpected(fits.error());
    const std::size_t workers =
        chunk_worker_count(stream.row_count() ? stream.row_count() : expected_rows);
    std::vector<Reader> readers(workers, reader);
    Writer writer;
    std::optional<std::size_t> null_at;
    auto worked = work_chunks_in_order(
        stream, nullptr, workers,
        [&](const db::Chunk& chunk, std::size_t w) { return readers[w].read(chunk); },
        [&](auto& part) {
            null_at = writer.add(part);
            return !null_at;
        },
        [&](auto& part, std::size_t w) { readers[w].recycle(std::move(part)); });
    if (!worked) return std::unexpected(worked.error());
    if (null_at) return fail(Errc::database, unexpected_null(stream, *null_at));
    auto text = writer.done();
    if (!text) return fail(Errc::internal, "a text of the list is not valid UTF-8");
    return std::move(*text);
}

} // namespace server
