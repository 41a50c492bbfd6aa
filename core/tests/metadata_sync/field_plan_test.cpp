// Field write planning against the present value and the previous written record.
#include "core/metadata_sync/field_plan.hpp"

#include "core/common/text.hpp"

#include <gtest/gtest.h>

namespace field_plan_test {

using metadata_sync::ConflictReason;
using metadata_sync::FieldPlan;
using xmp::WriteMode;

metadata_sync::WriteContext title_context() {
    // The values are positional: field, write time, run id, language and template id. All of them
    // are strings, so a swapped pair would still compile.
    return {"dc:title", "@1700000000Z", "r1700000000", "x-default", "title.user"};
}

std::optional<xmp::WrittenField> previous(const char* value, WriteMode mode = WriteMode::append()) {
    // Only field, value and mode are set, so the plans below may depend on nothing else in the
    // earlier record.
    xmp::WrittenField record;
    record.field = "dc:title";
    record.value = value;
    record.mode = mode;
    return record;
}

TEST(FieldPlan, Table) {
    using Kind = FieldPlan::Kind;
    struct Case {
        const char* name;
        std::optional<std::string> current;
        std::string fresh;
        WriteMode mode;
        std::optional<xmp::WrittenField> previous;
        Kind kind;
        // For a write or an append this is the complete text the field should hold afterwards, not
        // just the new part. It is empty when nothing is to be written or a conflict stops the
        // plan.
        std::string value;
        std::optional<ConflictReason> conflict;
    };
    const Case cases[] = {
        {"blank new value", "x", "   ", WriteMode::replace(), std::nullopt, Kind::nothing, "", std::nullopt},
        {"fill empty", std::nullopt, " Red Fox ", WriteMode::fill_if_empty(), std::nullopt, Kind::write, "Red Fox",
         std::nullopt},
        {"fill blank", "  ", "Red Fox", WriteMode::fill_if_empty(), std::nullopt, Kind::write, "Red Fox", std::nullopt},
        {"fill foreign", "My fox", "Red Fox", WriteMode::fill_if_empty(), std::nullopt, Kind::conflict, "",
         ConflictReason{ConflictReason::Kind::foreign_content, "My fox"}},
        {"fill own text", " Red Fox ", "Wolf", WriteMode::fill_if_empty(), previous("Red Fox"), Kind::write, "Wolf",
         std::nullopt},
        {"replace over unknown mode", "x", "Wolf", WriteMode::replace(), previous("x", WriteMode::from_text("odd")),
         Kind::write, "Wolf", std::nullopt},
        {"unknown previous mode", "x", "Wolf", WriteMode::append(), previous("x", WriteMode::from_text("")),
         Kind::conflict, "", ConflictReason{ConflictReason::Kind::unknown_previous_mode, ""}},
        {"append without record", "Nice shot", "Red Fox", WriteMode::append(), std::nullopt, Kind::append_to_current,
         "Nice shot \u00b7 Red Fox", std::nullopt},
        {"append replaces own tail", "Nice shot \u00b7 Red Fox", "Wolf", WriteMode::append(), previous("Red Fox"),
         Kind::write, "Nice shot \u00b7 Wolf", std::nullopt},
        {"append replaces own head", "Red Fox \u00b7 Nice shot", "Wolf", WriteMode::append(), previous("Red Fox"),
         Kind::write, "Nice shot \u00b7 Wolf", std::nullopt},
        {"append over own text only", "Red Fox", "Wolf", WriteMode::append(), previous("Red Fox"), Kind::write, "Wolf",
         std::nullopt},
        {"append after user edit", "Nice shot, fox", "Wolf", WriteMode::append(), previous("Red Fox"),
         Kind::append_to_current, "Nice shot, fox \u00b7 Wolf", std::nullopt},
        {"free-text mode writes nothing", std::nullopt, "Wolf", WriteMode::from_text("odd"), std::nullopt,
         Kind::nothing, "", std::nullopt},
    };
    for (const Case& c : cases) {
        const FieldPlan plan = metadata_sync::plan_field_write(c.current, c.fresh, c.mode, c.previous, title_context());
        EXPECT_EQ(plan.kind, c.kind) << c.name;
        EXPECT_EQ(plan.value, c.value) << c.name;
        EXPECT_EQ(plan.conflict, c.conflict) << c.name;
        // Only these two kinds change the field, so only they must carry a record. The ASSERT
        // inside protects the dereference that follows it.
        if (plan.kind == Kind::write || plan.kind == Kind::append_to_current) {
            ASSERT_TRUE(plan.record) << c.name;
            EXPECT_EQ(*plan.record, metadata_sync::record(title_context(), std::string(common::trim_unicode(c.fresh)), c.mode)) << c.name;
        }
    }
}

TEST(FieldPlan, RecordCarriesContext) {
    // Each context value is checked under its own name, which would reveal two strings that had
    // changed places in the context.
    const auto rec = metadata_sync::record(title_context(), "Wolf", WriteMode::append());
    EXPECT_EQ(rec.field, "dc:title");
    EXPECT_EQ(rec.value, "Wolf");
    EXPECT_EQ(rec.lang, "x-default");
    EXPECT_EQ(rec.mode, WriteMode::append());
    EXPECT_EQ(rec.template_id, "title.user");
    EXPECT_EQ(rec.written_at, "@1700000000Z");
    EXPECT_EQ(rec.run_id, "r1700000000");
}

} // namespace field_plan_test
