// Streamed results over DuckDB's C interface: execute_prepared_streaming, then fetch_chunk until
// the end; each chunk's vectors become typed views.
#include "core/db/chunk_stream.hpp"

#include "core/db/duckdb_handles.hpp"

#include <duckdb.h>

#include <string>

namespace db {

// These types stand for DuckDB's own cells in vector memory. With a different size, each cell
// after the first would be read from the wrong offset.
static_assert(sizeof(StringCell) == sizeof(duckdb_string_t), "text cell layout");
static_assert(sizeof(ListCell) == sizeof(duckdb_list_entry), "list cell layout");

namespace {

// The result must be destroyed after a failed execution too, since it holds the error message.
// Starting it zeroed makes the destructor valid before anything has run.
struct StreamResultOwner {
    duckdb_result res{};
    ~StreamResultOwner() { duckdb_destroy_result(&res); }
};

// The pointers in a chunk's column views lead into this memory, so it has to live as long as they
// are read.
struct ChunkOwner {
    duckdb_data_chunk chunk = nullptr;
    ~ChunkOwner() {
        if (chunk) duckdb_destroy_data_chunk(&chunk);
    }
};

// Types without a case, such as dates or decimals, become `other`, for which `view_of` hands out
// no data. A query has to cast them to a listed type to read them.
ColumnType column_type_of(duckdb_logical_type type) {
    switch (duckdb_get_type_id(type)) {
    case DUCKDB_TYPE_BOOLEAN: return ColumnType::boolean;
    case DUCKDB_TYPE_INTEGER: return ColumnType::i32;
    case DUCKDB_TYPE_BIGINT: return ColumnType::i64;
    case DUCKDB_TYPE_FLOAT: return ColumnType::f32;
    case DUCKDB_TYPE_DOUBLE: return ColumnType::f64;
    case DUCKDB_TYPE_VARCHAR: return ColumnType::varchar;
    case DUCKDB_TYPE_LIST: return ColumnType::list;
    default: return ColumnType::other;
    }
}

const ColumnView& empty_column_view() {
    static const ColumnView empty;
    return empty;
}

} // namespace

// Turns DuckDB's handles into the public types: `start` runs the statement and records the
// columns, `next` fetches a raw chunk, `chunk_of` takes ownership of it and `view_of` describes
// each vector.
struct ChunkAccess {
    // Copies no cells: the view borrows pointers from the vector and is valid only while its chunk
    // lives. The logical type is a separate allocation and is freed at once.
    static ColumnView view_of(duckdb_vector vector, std::size_t rows) {
        ColumnView view;
        duckdb_logical_type type = duckdb_vector_get_column_type(vector);
        view.type_ = column_type_of(type);
        duckdb_destroy_logical_type(&type);
        view.rows_ = rows;
        if (view.type_ == ColumnType::other) return view;
        view.data_ = duckdb_vector_get_data(vector);
        // DuckDB gives a null mask when the vector has no NULLs, so null here means that all rows
        // are valid.
        view.validity_ = duckdb_vector_get_validity(vector);
        if (view.type_ == ColumnType::list) {
            duckdb_vector child = duckdb_list_vector_get_child(vector);
            // The child counts the elements of all lists together: the rows [1, 2], [] and [3, 4]
            // have a child of 4 rows. A list of lists recurses once per level.
            const std::size_t child_rows = duckdb_list_vector_get_size(vector);
            view.child_ = std::make_shared<ColumnView>(view_of(child, child_rows));
        }
        return view;
    }

    static Chunk chunk_of(duckdb_data_chunk raw) {
        // Ownership is taken before the views are built, so an exception while they are built
        // still frees the raw chunk. Copies of the finished chunk share the owner.
        auto owner = std::make_shared<ChunkOwner>();
        owner->chunk = raw;
        Chunk chunk;
        chunk.rows_ = duckdb_data_chunk_get_size(raw);
        const idx_t columns = duckdb_data_chunk_get_column_count(raw);
        chunk.columns_.reserve(columns);
        for (idx_t c = 0; c < columns; ++c)
            chunk.columns_.push_back(view_of(duckdb_data_chunk_get_vector(raw, c), chunk.rows_));
        chunk.owner_ = std::move(owner);
        return chunk;
    }

    // Streaming leaves the rows to be produced as they are fetched; the other mode has the full
    // result on return. Both feed the same `next`.
    static Result<ChunkStream> start(Statement& statement, bool streaming) {
        auto owner = std::make_shared<StreamResultOwner>();
        const duckdb_state state =
            streaming ? duckdb_execute_prepared_streaming(statement.handle()->stmt, &owner->res)
                      : duckdb_execute_prepared(statement.handle()->stmt, &owner->res);
        if (state == DuckDBError) {
            const char* message = duckdb_result_error(&owner->res);
            // The message belongs to the result, so it is copied before `owner` destroys it on
            // return.
            return fail(Errc::database,
                        message ? std::string(message) : "duckdb: streaming query failed");
        }
        ChunkStream stream;
        const idx_t columns = duckdb_column_count(&owner->res);
        for (idx_t c = 0; c < columns; ++c) {
            duckdb_logical_type type = duckdb_column_logical_type(&owner->res, c);
            stream.schema_.push_back(column_type_of(type));
            duckdb_destroy_logical_type(&type);
            const char* name = duckdb_column_name(&owner->res, c);
            stream.names_.emplace_back(name ? name : "");
        }
        // Set only for a whole result, because the number of rows of a streamed one is not known
        // before its end.
        if (!streaming) stream.row_count_ = static_cast<std::size_t>(duckdb_row_count(&owner->res));
        stream.statement_ = statement;
        stream.result_ = std::move(owner);
        return stream;
    }

    // Gives a chunk, an empty optional at the end, or an error. Both the end and an error set
    // `done_`, so an error is reported once and later calls return the empty optional.
    static Result<std::optional<Chunk>> next(ChunkStream& stream) {
        if (stream.done_) return std::optional<Chunk>{};
        // `start` stored exactly this type in `result_`; the two must change together.
        auto* owner = static_cast<StreamResultOwner*>(stream.result_.get());
        duckdb_data_chunk raw = duckdb_fetch_chunk(owner->res);
        // A null chunk can mean the end or a failure during streaming, and only the result's error
        // text tells them apart.
        if (!raw) {
            stream.done_ = true;
            const char* message = duckdb_result_error(&owner->res);
            if (message && *message) return fail(Errc::database, std::string(message));
            return std::optional<Chunk>{};
        }
        return std::optional<Chunk>{chunk_of(raw)};
    }
};

// A view without a child returns a shared empty view, so the reference is valid for columns that
// are not lists too.
const ColumnView& ColumnView::child() const {
    return child_ ? *child_ : empty_column_view();
}

// Positions start at 0: with three columns, 2 is the last and 3 gives the error. The pointer leads
// into this chunk's own list of columns and must not outlive it.
Result<const ColumnView*> Chunk::column(std::size_t position) const {
    if (position >= columns_.size())
        return fail(Errc::internal, "result chunk has " + std::to_string(columns_.size()) +
                                        " columns, column " + std::to_string(position) +
                                        " was asked for");
    return &columns_[position];
}

Result<std::optional<Chunk>> ChunkStream::next() {
    return ChunkAccess::next(*this);
}

Result<ChunkStream> execute_streaming(Statement& statement) {
    return ChunkAccess::start(statement, true);
}

Result<ChunkStream> execute_whole(Statement& statement) {
    return ChunkAccess::start(statement, false);
}

// A library's detections fill few row groups (122,880 rows each) and the engine gives each its
// own thread: the JSON reads of a whole-library summary ran on about two.
Result<ChunkStream> execute_whole_spread(Connection& conn, Statement& statement) {
    if (auto spread = conn.exec("PRAGMA verify_parallelism"); !spread)
        return std::unexpected(spread.error());
    // Must be the whole mode: the query then runs to its end while the setting is on. A streamed
    // one would do work in later fetches, after it was switched off.
    auto stream = execute_whole(statement);
    // Runs after a failed query as well, because the setting would otherwise stay on for the
    // connection's next statements.
    auto restored = conn.exec("PRAGMA disable_verify_parallelism");
    // A failed query keeps its own error; the error of switching back is returned only when the
    // query succeeded, and its result is then dropped.
    if (stream && !restored) return std::unexpected(restored.error());
    return stream;
}

} // namespace db
