// Photos whose capture time lies more than a day after the start of their import session (or
// after now, without a session): the implausible dates of a source report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// One implausible photo: its id, its file name and its capture time ("%Y-%m-%d %H:%M").
struct ImplausibleCapture {
    std::string lr_id;
    std::string file;
    std::string captured_at;
};

/// The number of implausible photos of `catalog`; 0 when the query fails.
std::int64_t implausible_capture_count(db::Connection& conn, std::string_view catalog);

/// At most `limit` implausible photos of `catalog`, newest capture first, then by id. The file
/// name is the stored master name when not empty, else the last component of the path (after
/// "/" or "\"), else the id. Empty when the query fails; an unreadable row is skipped.
std::vector<ImplausibleCapture> implausible_capture_rows(db::Connection& conn,
                                                         std::string_view catalog,
                                                         std::int64_t limit);

} // namespace server
