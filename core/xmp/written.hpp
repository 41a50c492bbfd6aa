// The application's own record, inside the packet, of every field that metadata write-back wrote.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xmp {

/// How a value was applied: one of the three known modes, or any other text kept as it was read.
class WriteMode {
public:
    /// The three known modes, or `other` for free text.
    enum class Kind { fill_if_empty, replace, append, other };

    WriteMode() = default;
    /// The mode named by the text ("fillIfEmpty", "replace", "append", case-sensitive); any other
    /// text, the empty one included, is kept as a free-text mode.
    static WriteMode from_text(std::string_view text);
    /// The three known modes.
    static WriteMode fill_if_empty() { return from_text("fillIfEmpty"); }
    static WriteMode replace() { return from_text("replace"); }
    static WriteMode append() { return from_text("append"); }

    /// Which mode this is.
    Kind kind() const { return kind_; }
    /// The text written for the mode.
    const std::string& text() const { return text_; }

    bool operator==(const WriteMode&) const = default;

private:
    Kind kind_ = Kind::other;
    std::string text_;
};

/// One written field; each member is stored in the own element named after it (Field, Value,
/// Lang, Mode, TemplateId, WrittenAt, RunId).
struct WrittenField {
    std::string field;
    std::string value;
    std::optional<std::string> lang;
    WriteMode mode;
    std::optional<std::string> template_id;
    std::string written_at;
    std::string run_id;

    bool operator==(const WrittenField&) const = default;
};

/// The records of the packet's Written bag, in order; records without a Field are skipped and an
/// empty list comes back when there is no bag.
std::vector<WrittenField> parse_written_packet(std::string_view packet);
/// Same as `parse_written_packet`.
std::vector<WrittenField> parse_written(std::string_view packet);

/// The records of a sidecar; empty when it cannot be read as UTF-8 text.
std::vector<WrittenField> read_written(const std::filesystem::path& path);

/// Replaces the record with the same `field` where it stands, or appends the new one.
void upsert_written(std::vector<WrittenField>& records, WrittenField record);

/// The Written bag block for the own prefix (without the colon); empty for an empty list.
std::string written_block(const std::vector<WrittenField>& records, std::string_view prefix);

/// The packet whose Written bag holds exactly the list (removed when it is empty). Never fails.
std::string set_written_in_packet(std::string_view packet,
                                  const std::vector<WrittenField>& records);

} // namespace xmp
