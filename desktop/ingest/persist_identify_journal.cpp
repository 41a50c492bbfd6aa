// The journal of a stored photo: its "detections_changed" entry, committed with its rows or,
// when its kept boxes were moved, after them unless the move journalled the photo already.
#include "desktop/ingest/persist_identify_parts.hpp"

#include "core/applog/applog.hpp"
#include "core/db/writer_db.hpp"
#include "core/journal/journal.hpp"
#include "desktop/server/console.hpp"

#include <fmt/format.h>

namespace server {

void journal_identify_write(db::GroupedWrite& write, const std::string& lr_id, bool reproject,
                            const IdentifyCommitNote& note) {
    // Journalled in the group's transaction with the photos of the same group in one go (one
    // commit for rows and journal; the hook below only logs); with kept boxes to move, whether
    // the move journalled the photo already is known only after the write.
    if (!reproject) {
        journal::note_change(write, lr_id, journal::detections_changed);
        write.changes_in_transaction = &journal::noted_changes_in_transaction;
    }
    write.after_commit = [&lr_id, reproject, &note](db::Connection& conn) {
        stderr_line(fmt::format("[wrenlo] identify persisted lr_id={} session={} catalog={:?}",
                                applog::escape_control(lr_id), note.session_id,
                                note.session_catalog));
        const std::int64_t ids[] = {note.image_id};
        if (reproject && !note.journalled)
            journal::record_changes_for_images(conn, ids, journal::detections_changed);
    };
}

} // namespace server
