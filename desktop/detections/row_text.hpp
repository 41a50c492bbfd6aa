// The full and compact forms of the detection list written as text straight from the list
// statement's result chunks: no document per row, the rows written into the answer's buffer.
#pragma once

#include "core/common/result.hpp"
#include "core/db/chunk_stream.hpp"
#include "desktop/detections/detection_rows.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// What was written of a page: the count of rows, and the rows left out.
struct RowsText {
    std::size_t count = 0;
    /// One text per row left out because a required column was NULL, in row order.
    std::vector<std::string> row_errors;
};

/// Reads every chunk of the full statement's `stream` and appends each row's document to `out`,
/// joined by commas (the bytes a JSON library's compact dump of the row document writes), the
/// light variant with `light`. The rows expected are the stream's own count or, for a streamed
/// result, `expected_rows` (a count taken before it ran): when known, `out` grows once, by an
/// estimate taken from the first chunk, and a result of many chunks has its chunks written on a
/// few threads at once (as they come) and joined in order. The count is only a guess: any
/// number of rows may come. Fails with Errc::database and the engine's text when fetching
/// fails, and with Errc::internal when the result's columns are not those of the full statement.
Result<RowsText> detection_rows_text(db::ChunkStream& stream, const SpeciesNumbers& numbers,
                                     bool light, std::string& out,
                                     std::optional<std::size_t> expected_rows = std::nullopt);

/// The rows of `detection_rows_text` handed to `send` as they are written, a chunk of rows at a
/// time in their order (the commas between them sent apart), on a few threads for a long list
/// (`expected_rows`). Stops at the first `send` that returns false (the rows sent so far are
/// counted). Fails as `detection_rows_text`.
Result<RowsText> send_detection_rows(db::ChunkStream& stream, const SpeciesNumbers& numbers,
                                     bool light, std::optional<std::size_t> expected_rows,
                                     const std::function<bool(std::string)>& send);

/// The statement counting the rows of `list_sql` (the full statement, with its binds) that the
/// writer keeps: those without NULL in a required column.
std::string written_rows_count_sql(std::string_view list_sql);

/// The head of a row list's answer up to its first row: `{"count":N,"detections":[`.
std::string detection_list_head(std::size_t count);

/// A full or compact list's answer and the texts of the rows it left out.
struct ListText {
    std::string body;
    std::vector<std::string> row_errors;
};

/// The whole answer of the full form, `{"count":N,"detections":[...],"total":N}` with N the rows
/// written: the rows as `detection_rows_text` writes them, after a head that counts the rows
/// expected (written again only when another number of rows came). Fails as
/// `detection_rows_text`.
Result<ListText> detection_list_text(db::ChunkStream& stream, const SpeciesNumbers& numbers,
                                     bool light,
                                     std::optional<std::size_t> expected_rows = std::nullopt);

} // namespace server
