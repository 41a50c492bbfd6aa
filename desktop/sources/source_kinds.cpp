// Import switches and the catalog lookup of the source routes.
#include "desktop/sources/source_kinds.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/server/server_settings.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

namespace server {

// Ties each source kind to its own lock-guarded flag and reads a catalog's kind, path and scope
// from the `catalogs` table. Both `import_on` and `set_import_on` find the flag through this
// switch, while `set_import_switches` writes the members directly. A kind that gets a flag
// therefore needs a case here and a line there; without the case the null return makes `import_on`
// refuse it and `set_import_on` do nothing.
rt::Locked<bool>* ImportSwitches::of(source::SourceKind kind) {
    using source::SourceKind;
    switch (kind) {
    case SourceKind::folder: return &folder;
    case SourceKind::apple: return &apple;
    case SourceKind::google: return &google;
    case SourceKind::lrcloud: return &lrcloud;
    case SourceKind::independent: return &independent;
    case SourceKind::lightroom:
    case SourceKind::havrel: break;
    }
    return nullptr;
}

void set_import_switches(ImportSwitches& switches, const ServerSettings& settings) {
    switches.folder.set(settings.folder_import_enabled);
    switches.apple.set(false); // Apple Photos imports start off at every start
    switches.google.set(settings.google_import_enabled);
    switches.lrcloud.set(settings.lrcloud_import_enabled);
    switches.independent.set(settings.independent_import_enabled);
}

std::optional<SourceKindPath> source_kind_path(const ServerState& state, std::string_view name) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    auto reader = app->db.read_pool.lock();
    auto rows = reader->execute(
        "SELECT COALESCE(kind, 'lightroom'), path, import_scope FROM catalogs WHERE name = ?",
        {std::string(name)});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    // A NULL column holds no string, so `get_if` gives null and the path or scope stays absent
    // instead of turning into an empty text.
    auto text_at = [&](std::size_t col) -> std::optional<std::string> {
        if (const auto* s = std::get_if<std::string>(&rows->at(0, col))) return *s;
        return std::nullopt;
    };
    SourceKindPath out;
    // The query already turns a NULL kind into 'lightroom'; the empty fallback only covers a value
    // that is not text.
    out.kind = source::from_kind(text_at(0).value_or(""));
    out.path = text_at(1);
    out.import_scope = text_at(2);
    return out;
}

bool import_on(const ServerState& state, source::SourceKind kind) {
    // Answered before the application state is looked at, because these two kinds have no flag
    // that `of` could return.
    if (kind == source::SourceKind::lightroom || kind == source::SourceKind::havrel) return true;
    AppState* app = state.app();
    if (app == nullptr) return false;
    rt::Locked<bool>* on = app->import_switches.of(kind);
    return on != nullptr && on->get();
}

void set_import_on(const ServerState& state, source::SourceKind kind, bool on) {
    AppState* app = state.app();
    if (app == nullptr) return;
    if (rt::Locked<bool>* flag = app->import_switches.of(kind)) flag->set(on);
}

nlohmann::json forbidden_source(source::SourceKind kind) {
    return {{"ok", false},
            {"error", std::string(source::kind_text(kind)) + "_import_disabled"}};
}

} // namespace server
