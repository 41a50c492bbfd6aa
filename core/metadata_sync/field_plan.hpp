// Field write planning: whether and what to write into one text field of a photo's packet, from
// the write mode, the field's present value and the record of what was written there last.
#pragma once

#include "core/xmp/written.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace metadata_sync {

/// What the new written record carries besides value and mode.
struct WriteContext {
    std::string field; ///< the property, e.g. "dc:title"
    std::string written_at;
    std::string run_id;
    std::optional<std::string> lang;
    std::optional<std::string> template_id;
};

/// Why a field is left alone.
struct ConflictReason {
    enum class Kind { foreign_content, unknown_previous_mode };
    Kind kind = Kind::foreign_content;
    /// `foreign_content`: the field's trimmed present value; `unknown_previous_mode`: the
    /// previous record's mode text.
    std::string text;
    friend bool operator==(const ConflictReason&, const ConflictReason&) = default;
};

/// The decision for one field.
struct FieldPlan {
    enum class Kind { write, append_to_current, conflict, nothing };
    Kind kind = Kind::nothing;
    /// `write` / `append_to_current`: the value to write and the record to keep.
    std::string value;
    std::optional<xmp::WrittenField> record;
    /// `conflict`: why.
    std::optional<ConflictReason> conflict;
    friend bool operator==(const FieldPlan&, const FieldPlan&) = default;
};

/// The written record of `value` (taken as given) in `mode` with the context's members.
xmp::WrittenField record(const WriteContext& context, std::string_view value, const xmp::WriteMode& mode);

/// Plans the write of `new_value` over `current` in `mode`; never touches a file. An empty new
/// value never clears a field.
FieldPlan plan_field_write(const std::optional<std::string>& current, std::string_view new_value,
                           const xmp::WriteMode& mode, const std::optional<xmp::WrittenField>& previous,
                           const WriteContext& context);

} // namespace metadata_sync
