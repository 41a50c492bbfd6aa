// Reading back what the detection edits stored, through the state's writer.
#pragma once

#include "desktop/tests/detections/detections_fixture.hpp"

#include <string>

namespace detection_edit_tests {

/// One cell of the first row of `sql`, as JSON (null for NULL).
inline nlohmann::json cell(detections_tests::Store& store, const std::string& sql,
                           const std::vector<db::Param>& binds = {}) {
    auto writer = store.app().db.writer.lock();
    auto rows = writer->execute(sql, binds);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
    if (!rows || rows->row_count() == 0 || rows->is_null(0, 0)) return nullptr;
    const db::Value& value = rows->at(0, 0);
    if (auto* b = std::get_if<bool>(&value)) return *b;
    if (auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (auto* d = std::get_if<double>(&value)) return *d;
    if (auto* t = std::get_if<std::string>(&value)) return *t;
    return nullptr;
}

/// A column of detection `id`.
inline nlohmann::json column(detections_tests::Store& store, std::int64_t id,
                             const std::string& name) {
    return cell(store, "SELECT " + name + " FROM detections WHERE id = ?", {id});
}

/// How many "detections_changed" entries the journal holds.
inline std::int64_t changes(detections_tests::Store& store) {
    return cell(store, "SELECT COUNT(*) FROM changes WHERE kind = 'detections_changed'")
        .get<std::int64_t>();
}

} // namespace detection_edit_tests
