// UI event payloads and the forwarder to the shell.
#include "desktop/server/ui_events.hpp"

#include "desktop/shell/launch_mode.hpp"
#include "desktop/shell/shell.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace {
using json = nlohmann::json;

// An absent value is sent as JSON null rather than left out, so the key is present in each payload
// that uses this.
json opt_text(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

// Visitor with one overload for each alternative of UIEvent and no catch-all, so a new alternative
// without an overload here stops the build. In the payloads, the inner braces are key and value: a
// list of pairs that each start with a string becomes a JSON object.
struct PayloadOf {
    std::pair<std::string, json> operator()(const server::DetectionsChanged& e) const {
        return {"wrenlo://detections-changed", {{"lrId", e.lr_id}}};
    }
    std::pair<std::string, json> operator()(const server::SpeciesIdentified& e) const {
        return {"wrenlo://species-identified", {{"lrId", e.lr_id}}};
    }
    std::pair<std::string, json> operator()(const server::HiresReady& e) const {
        return {"wrenlo://image-updated", {{"lrId", e.lr_id}}};
    }
    // Same name and payload as HiresReady, so the page cannot tell the two apart.
    std::pair<std::string, json> operator()(const server::ThumbnailUpdated& e) const {
        return {"wrenlo://image-updated", {{"lrId", e.lr_id}}};
    }
    std::pair<std::string, json> operator()(const server::DataChanged&) const {
        return {"wrenlo://data-changed", {{"lrId", nullptr}}};
    }
    std::pair<std::string, json> operator()(const server::GeoVerdicts& e) const {
        return {"wrenlo://geo-verdicts", {{"lrIds", e.lr_ids}}};
    }
    std::pair<std::string, json> operator()(const server::OpenIn& e) const {
        return {
            "wrenlo://open-in-wrenlo",
            {{"focus", opt_text(e.focus)}, {"lrIds", e.lr_ids}, {"origin", opt_text(e.origin)}}};
    }
    std::pair<std::string, json> operator()(const server::BringToFront&) const {
        return {"wrenlo://bring-to-front", {{"lrId", nullptr}}};
    }
    std::pair<std::string, json> operator()(const server::OpenHome& e) const {
        return {"wrenlo://open-home", {{"origin", opt_text(e.origin)}}};
    }
    std::pair<std::string, json> operator()(const server::FilesWritten& e) const {
        return {"wrenlo://files-written", {{"lrId", e.lr_id}}};
    }
    std::pair<std::string, json> operator()(const server::LrOpenResult& e) const {
        return {"wrenlo://lr-open-result",
                {{"catalog", e.catalog}, {"found", e.found}, {"missing", e.missing}}};
    }
    std::pair<std::string, json> operator()(const server::MobilePresence& e) const {
        // With exceptions turned off, malformed text gives a discarded value instead of a throw.
        // That value is not valid JSON to send on, so it is swapped for null: the text "[1," ends
        // up as {"devices": null}.
        json devices = json::parse(e.devices_json, nullptr, false);
        if (devices.is_discarded()) devices = nullptr;
        return {"wrenlo://mobile-presence", {{"devices", std::move(devices)}}};
    }
};
} // namespace

std::pair<std::string, nlohmann::json> page_event(const UIEvent& event) {
    return std::visit(PayloadOf{}, event);
}

bool shows_main_window(const UIEvent& event) {
    return std::holds_alternative<OpenIn>(event) ||
           std::holds_alternative<BringToFront>(event) ||
           std::holds_alternative<OpenHome>(event);
}

// Takes the receiver by value and holds it until recv reports the channel closed, the only way out
// of the loop.
void forward_ui_events(shell::Shell& shell, UiEventReceiver receiver) {
    for (;;) {
        auto got = receiver.recv();
        using Kind = rt::Received<UIEvent>::Kind;
        if (got.kind == Kind::closed) return;
        // Handled before the value is read below, since this outcome stands for lost events and
        // not for one to forward.
        if (got.kind == Kind::lagged) {
            // Events were lost: one refresh brings the page back in step with the data.
            auto [name, payload] = page_event(DataChanged{});
            // An exception leaving this block would end the loop, and with it the forwarding of
            // later events.
            try {
                shell.emit(name, payload);
            } catch (...) {
            }
            continue;
        }
        // Refers into `got`, which lives until the end of this turn of the loop.
        const UIEvent& event = *got.value;
        auto [name, payload] = page_event(event);
        try {
            // The window comes first, then the event. If showing it throws, this event is not
            // emitted and the loop goes on.
            if (shows_main_window(event)) launch_mode::show_main_window(shell);
            shell.emit(name, payload);
        } catch (...) {
            // The page may be gone; the next event is still forwarded.
        }
    }
}

} // namespace server
