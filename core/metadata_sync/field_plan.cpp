// Field write planning.
#include "core/metadata_sync/field_plan.hpp"

#include "core/common/text.hpp"

namespace metadata_sync {

namespace {

constexpr std::string_view kAppendSeparator = " \u00b7 ";

// Pairs two texts that differ when appending: `value` is the whole text for the field, while the
// record keeps just `new_value`. plan_field_write relies on that later, when it looks for our own
// part inside a longer field and swaps it.
FieldPlan fplan_writing(FieldPlan::Kind kind, std::string value, const WriteContext& context,
                       std::string_view new_value, const xmp::WriteMode& mode) {
    FieldPlan plan;
    plan.kind = kind;
    plan.value = std::move(value);
    plan.record = record(context, new_value, mode);
    return plan;
}

FieldPlan fplan_conflict(ConflictReason::Kind kind, std::string text) {
    FieldPlan plan;
    plan.kind = FieldPlan::Kind::conflict;
    plan.conflict = ConflictReason{kind, std::move(text)};
    return plan;
}

} // namespace

xmp::WrittenField record(const WriteContext& context, std::string_view value, const xmp::WriteMode& mode) {
    xmp::WrittenField out;
    out.field = context.field;
    out.value = std::string(value);
    out.lang = context.lang;
    out.mode = mode;
    out.template_id = context.template_id;
    out.written_at = context.written_at;
    out.run_id = context.run_id;
    return out;
}

FieldPlan plan_field_write(const std::optional<std::string>& current, std::string_view new_value,
                           const xmp::WriteMode& mode, const std::optional<xmp::WrittenField>& previous,
                           const WriteContext& context) {
    using Kind = xmp::WriteMode::Kind;
    // Both texts are trimmed before any comparison, so white space around them can't make a field
    // look foreign. A new value of white space alone gives the default plan, `nothing`.
    const std::string fresh(common::trim_unicode(new_value));
    if (fresh.empty()) return {};
    const std::string cur = current ? std::string(common::trim_unicode(*current)) : std::string();
    const bool field_empty = cur.empty();
    // `replace` is exempt because it overwrites whatever is there, and an empty field has nothing
    // to lose.
    if (previous && mode.kind() != Kind::replace && previous->mode.kind() == Kind::other && !field_empty)
        return fplan_conflict(ConflictReason::Kind::unknown_previous_mode, previous->mode.text());

    auto write = [&](std::string value) {
        return fplan_writing(FieldPlan::Kind::write, std::move(value), context, fresh, mode);
    };
    auto append_to_current = [&] {
        return fplan_writing(FieldPlan::Kind::append_to_current,
                            cur + std::string(kAppendSeparator) + fresh, context, fresh, mode);
    };

    switch (mode.kind()) {
    case Kind::other: return {};
    case Kind::replace: return write(fresh);
    case Kind::fill_if_empty:
        if (field_empty) return write(fresh);
        // The field still holds exactly what the last run wrote, so refreshing it destroys
        // nobody's text. Any other content counts as foreign and is left alone.
        if (previous && cur == previous->value) return write(fresh);
        return fplan_conflict(ConflictReason::Kind::foreign_content, cur);
    case Kind::append: break;
    }
    if (field_empty) return write(fresh);
    // An empty previous value must not reach the search below: an empty pattern matches at
    // position 0 of any text.
    if (!previous || previous->value.empty()) return append_to_current();
    const std::string& before = previous->value;
    if (cur == before) return write(fresh);
    // The patterns with a separator come first so that the separator goes away with the old value.
    // With "Beach · Fox" in the field, "Fox" written before and "Wolf" now, " · Fox" is cut,
    // "Beach" is kept and "Beach · Wolf" is written. Cutting the bare "Fox" first would leave
    // "Beach ·" and give "Beach · · Wolf".
    const std::string patterns[] = {std::string(kAppendSeparator) + before,
                                    before + std::string(kAppendSeparator), before};
    for (const std::string& pattern : patterns) {
        const auto at = cur.find(pattern);
        if (at == std::string::npos) continue;
        const std::string joined = cur.substr(0, at) + cur.substr(at + pattern.size());
        const std::string kept(common::trim_unicode(joined));
        if (kept.empty()) return write(fresh);
        return write(kept + std::string(kAppendSeparator) + fresh);
    }
    // The old value can't be found any more, so the present text is kept whole and the new value
    // goes behind it.
    return append_to_current();
}

} // namespace metadata_sync
