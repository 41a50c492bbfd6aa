// SQLite C interface behind the RAII layer; the only file of the reader that includes sqlite3.h.
#include "core/lrcat/sqlite.hpp"

#include "core/lrcat/catalog.hpp"
#include "core/platform/regular_file.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>

namespace lrcat {
namespace {

// Opens a SQLite catalog read-only and hands its cells out as typed values or errors. Opening
// first checks that the database and its side files are regular files, then configures the
// connection. That connection prepares statements, which are bound, stepped and read through a row
// that borrows the statement's handle. Typed reads check a cell's storage class before fetching
// it, so a cell of an unaccepted class comes back as an empty optional and not as a converted
// value. Failed SQLite calls that are reported pass through one helper, which separates busy or
// locked databases from other database errors.
std::unexpected<Error> sqlite_error(sqlite3* db, int code, std::string_view what) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    // Extended codes keep the primary code in their low byte, so the mask is needed once open_uri
    // has switched them on: 517 (a busy snapshot) & 0xff is 5, SQLITE_BUSY.
    const Errc kind = (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED
                          ? Errc::busy
                          : Errc::database;
    return fail(kind, fmt::format("{}: {} (code {})", what, msg ? msg : "unknown", code));
}

/// The file a "file:" URI names (its percent escapes decoded, its query left out); a plain
/// name as it is.
std::string uri_file(const std::string& uri) {
    if (!uri.starts_with("file:")) return uri;
    // For "file:/a%20b?immutable=1" the '?' is at 11, so 6 characters are taken: "/a%20b". With no
    // '?' the count stays far beyond the end and substr clamps it.
    const std::string_view rest = std::string_view(uri).substr(5, uri.find('?') - 5);
    std::string out;
    out.reserve(rest.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // An escape needs two hex digits after the '%'; a cut-off or malformed one, such as a
        // final "%2", is copied literally.
        if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 &&
            hex(rest[i + 2]) >= 0) {
            // "%20" gives 2 * 16 + 0 = 32, a blank.
            out += char(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

/// Refuses a database, or the -wal and -shm files of a WAL one, that is there but is no regular
/// file: SQLite's own open would wait on a FIFO until a writer comes, or read a device without
/// end. A missing file is left to SQLite, which says so in its own words.
Result<void> check_regular_files(const std::string& uri) {
    const std::filesystem::path file = uri_file(uri);
    // An empty name or one such as ":memory:" stands for no file on disk, so there is nothing to
    // check.
    if (file.empty() || file.native().starts_with(":")) return {};
    auto refused = [](const std::filesystem::path& path) {
        return fail(Errc::io, "open " + path.string() + ": " + platform::open_failure_text(EINVAL));
    };
    if (!platform::opens_as_regular_file(file)) {
        // EINVAL marks a path that is there but is not a regular file. Other failures, a missing
        // file among them, pass as success here so that SQLite's open reports them.
        if (errno == EINVAL) return refused(file);
        return {};
    }
    // An immutable open reads the database file alone.
    if (uri.find("immutable=1") != std::string::npos || !is_wal_mode(file)) return {};
    for (const char* suffix : {"-wal", "-shm"}) {
        // The suffix is joined to the file name itself, not added as a path component: "a.db"
        // gives "a.db-wal".
        const std::filesystem::path sibling(file.native() + suffix);
        std::error_code ec;
        // An absent side file is normal and skipped. symlink_status looks at a link itself, so a
        // link counts as present even when its target is gone; the error_code overload keeps a
        // failed lookup from throwing.
        if (!std::filesystem::exists(std::filesystem::symlink_status(sibling, ec))) continue;
        if (!platform::opens_as_regular_file(sibling) && errno == EINVAL) return refused(sibling);
    }
    return {};
}

} // namespace

// Readers must ask for the class before fetching, because SQLite leaves the reported type
// undefined after a converting fetch.
Cell Row::cell(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
        return Cell::integer;
    case SQLITE_FLOAT:
        return Cell::real;
    case SQLITE_TEXT:
        return Cell::text;
    case SQLITE_BLOB:
        return Cell::blob;
    default:
        return Cell::null;
    }
}

// No coercion takes place: the text "12" or the real 12.0 gives nothing.
std::optional<std::int64_t> Row::integer(int col) const {
    if (cell(col) != Cell::integer) return std::nullopt;
    return sqlite3_column_int64(stmt_, col);
}

// Integers beyond 2^53 in magnitude may be rounded on their way to double.
std::optional<double> Row::number(int col) const {
    const Cell c = cell(col);
    if (c != Cell::integer && c != Cell::real) return std::nullopt;
    return sqlite3_column_double(stmt_, col);
}

std::optional<std::optional<std::int64_t>> Row::whole_number(int col) const {
    using Inner = std::optional<std::int64_t>;
    switch (cell(col)) {
    case Cell::null:
        return Inner{};
    case Cell::integer:
        return Inner(sqlite3_column_int64(stmt_, col));
    case Cell::real: {
        const double v = sqlite3_column_double(stmt_, col);
        // NaN fails both range comparisons below, so it has to be caught before the cast, which is
        // undefined for it.
        if (std::isnan(v)) return Inner(0);
        // The literal is 2^63 as a double, one more than the largest int64, so equality must
        // saturate too. The next double below it fits, and the cast at the end then only drops the
        // fraction: -2.7 becomes -2.
        if (v >= 9.2233720368547758e18) return Inner(std::numeric_limits<std::int64_t>::max());
        if (v <= -9.2233720368547758e18) return Inner(std::numeric_limits<std::int64_t>::min());
        return Inner(std::int64_t(v));
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::string> Row::text(int col) const {
    if (cell(col) != Cell::text) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // The length comes from SQLite and not from a terminator, so text with embedded zero bytes is
    // kept whole. The pointer is fetched first, since sqlite3_column_bytes reports the size of the
    // form last fetched.
    return std::string(p ? p : "", std::size_t(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string_view> Row::text_view(int col) const {
    if (cell(col) != Cell::text) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!p) return std::string_view();
    return std::string_view(p, std::size_t(sqlite3_column_bytes(stmt_, col)));
}

// Each reader asks for the cell's class once: on a catalog of 100,000 photos with thirty
// columns a row, a second call per cell is measurable.
std::optional<std::optional<std::int64_t>> Row::opt_integer(int col) const {
    using Inner = std::optional<std::int64_t>;
    switch (cell(col)) {
    // Inner{} is a present outer value holding an empty inner one, which means NULL. Returning
    // std::nullopt here would instead report a conversion failure.
    case Cell::null:
        return Inner{};
    case Cell::integer:
        return Inner(sqlite3_column_int64(stmt_, col));
    default:
        return std::nullopt;
    }
}

std::optional<std::optional<double>> Row::opt_number(int col) const {
    using Inner = std::optional<double>;
    switch (cell(col)) {
    case Cell::null:
        return Inner{};
    case Cell::integer:
    case Cell::real:
        return Inner(sqlite3_column_double(stmt_, col));
    default:
        return std::nullopt;
    }
}

std::optional<std::optional<std::string_view>> Row::opt_text_view(int col) const {
    using Inner = std::optional<std::string_view>;
    switch (cell(col)) {
    case Cell::null:
        return Inner{};
    case Cell::text: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        if (!p) return Inner(std::string_view());
        return Inner(std::string_view(p, std::size_t(sqlite3_column_bytes(stmt_, col))));
    }
    default:
        return std::nullopt;
    }
}

// Copies what opt_text_view finds, so the result outlives the next step. The two levels are
// unwrapped in turn: no outer value is a wrong class, no inner value is NULL.
std::optional<std::optional<std::string>> Row::opt_text(int col) const {
    auto view = opt_text_view(col);
    if (!view) return std::nullopt;
    if (!*view) return std::optional<std::string>{};
    return std::optional<std::string>(std::string(**view));
}

std::optional<std::vector<std::uint8_t>> Row::bytes(int col) const {
    const Cell c = cell(col);
    if (c != Cell::blob && c != Cell::text) return std::nullopt;
    const auto* p = static_cast<const std::uint8_t*>(
        c == Cell::blob ? sqlite3_column_blob(stmt_, col) : sqlite3_column_text(stmt_, col));
    const auto n = std::size_t(sqlite3_column_bytes(stmt_, col));
    // SQLite gives a null pointer for a zero-length blob; that becomes an empty vector, distinct
    // from the nothing returned for a wrong class.
    return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>{};
}

void Statement::Finalize::operator()(sqlite3_stmt* s) const {
    sqlite3_finalize(s);
}

// Binding has to come before the first step: SQLite refuses it on a statement that was stepped and
// not reset.
Result<void> Statement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_.get(), index, value);
    if (rc != SQLITE_OK) return sqlite_error(db_, rc, "bind");
    return {};
}

Result<void> Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go
    // away before the statement is stepped.
    const int rc = sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return sqlite_error(db_, rc, "bind");
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqlite_error(db_, rc, "step");
}

void Connection::Close::operator()(sqlite3* db) const {
    // The v2 close waits for unfinalised statements, so a Statement may outlive its Connection and
    // still use the raw handle it keeps for error messages.
    sqlite3_close_v2(db);
}

Result<Connection> Connection::open_uri(const std::string& uri) {
    // This must precede the open, which could itself block on a FIFO.
    if (auto regular = check_regular_files(uri); !regular) return std::unexpected(regular.error());
    sqlite3* raw = nullptr;
    // A connection is used by one thread at a time, so SQLite's own per-call mutex is only a
    // cost (two lock operations for every cell read).
    const int rc = sqlite3_open_v2(uri.c_str(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    Connection conn;
    // SQLite usually hands back a handle even when opening fails. Owning it before the result is
    // tested closes it on every path, while the error text is still read from it first.
    conn.db_.reset(raw);
    if (rc != SQLITE_OK) return sqlite_error(raw, rc, "open");
    sqlite3_extended_result_codes(raw, 1);
    // A locked database is retried for up to 5 seconds before a call reports busy.
    sqlite3_busy_timeout(raw, 5000);
    // Catalog files come from outside: no extensions, no schema-defined functions or views
    // that could run code, no writes through corrupted shadow tables.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    return conn;
}

Result<Statement> Connection::prepare(std::string_view sql) const {
    sqlite3_stmt* raw = nullptr;
    // With no tail pointer requested, only the first statement in the text is compiled and
    // whatever follows it is ignored.
    const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), int(sql.size()), &raw, nullptr);
    Statement st;
    st.stmt_.reset(raw);
    st.db_ = db_.get();
    if (rc != SQLITE_OK) return sqlite_error(db_.get(), rc, "prepare");
    // Blank or comment-only SQL compiles successfully to a null statement, which must not reach
    // bind or step.
    if (!raw) return fail(Errc::database, "prepare: empty statement");
    return st;
}

Result<std::int64_t> Connection::single_int(std::string_view sql) const {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return fail(Errc::database, "no row");
    // A NULL cell fails here as well, so SUM over no rows is an error where COUNT(*) gives 0.
    auto v = st->row().integer(0);
    if (!v) return fail(Errc::database, "not an integer");
    return *v;
}

// For n = 3, "IN ({})" becomes "IN (?,?,?)"; for n = 0 it becomes "IN ()". Only the first "{}" is
// replaced, and text without one is returned unchanged.
std::string with_placeholders(std::string_view sql, std::size_t n) {
    std::string marks;
    marks.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i)
        marks += i ? ",?" : "?";
    std::string out(sql);
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, marks);
    return out;
}

} // namespace lrcat
