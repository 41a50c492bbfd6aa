// The placement runner.
#include "desktop/geography/trips_apply.hpp"

#include "core/applog/applog.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"

#include <fmt/format.h>

namespace server {

std::uint64_t apply_trips(const ServerState& state, const ::trips::ApplyScope& scope) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    // Most libraries have no trips: the answer is read without queueing for the writer, which
    // every photo of a scan would otherwise take once more for nothing. A trip created after
    // this read places every photo again itself.
    {
        db::ReadGuard reader = app->db.read_pool.lock();
        if (auto any = ::trips::any_trip_placement(reader.conn()); any && !*any) return 0;
    }
    Result<std::vector<std::string>> changed = [&] {
        db::WriterGuard writer = app->db.writer.lock();
        return ::trips::apply(writer.conn(), scope);
    }();
    if (!changed) {
        stderr_line("[wrenlo] trips apply: " + changed.error().message);
        return 0;
    }
    if (changed->empty()) return 0;
    const std::uint64_t count = changed->size();
    if (std::holds_alternative<::trips::ApplyAll>(scope) ||
        std::holds_alternative<::trips::ApplyNewerThan>(scope))
        applog::durable(fmt::format("[trips] {} photo(s) placees ou rendues a leur lieu", count));
    state.send_ui(DataChanged{});
    state.send_ui(GeoVerdicts{std::move(*changed)});
    return count;
}

} // namespace server
