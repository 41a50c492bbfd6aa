// The resources folder at start-up: a staged move under a progress note, then the reachability
// check with its questions.
#include "desktop/startup_guard/startup_guard.hpp"

#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "core/platform/path_text.hpp"
#include "core/resources_dir/resources_dir.hpp"

namespace startup_guard {

namespace {

namespace fs = std::filesystem;

std::string text_of(const Path &p) {
    return platform::display_text(p);
}

// An empty string counts as blank too, since the search finds nothing in it.
bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// True when `models` holds at least one entry of any kind. A missing or unreadable folder sets
// `ec` and counts as having none, without an exception.
bool has_models(const Path &folder) {
    std::error_code ec;
    fs::directory_iterator it(folder / "models", ec);
    return !ec && it != fs::directory_iterator();
}

// Asks until the user picks a folder with models or cancels. It returns nothing: the caller's loop
// reads the configuration again and so finds out whether the choice took effect.
void locate_resources(Context &ctx, Lang lang) {
    while (true) {
        auto picked = ctx.dialogs.pick_folder(tr(lang, Msg::pick_resources_folder));
        if (!picked) return;
        if (has_models(*picked)) {
            // The whole record is read just before the change, so that writing it back keeps the
            // other settings.
            config::WrenloConfig record = config::read();
            record.resources_dir = text_of(*picked);
            if (auto written = config::write(record); !written)
                ctx.dialogs.notify(
                    fill(tr(lang, Msg::save_choice_failed), "error", written.error().message));
            else
                applog::durable("[resources] user located the folder at " +
                                applog::escape_control(text_of(*picked)));
            return;
        }
        ctx.dialogs.notify(fill(tr(lang, Msg::no_models_here), "path", text_of(*picked)));
    }
}

void download_again(Context &ctx, Lang lang) {
    auto answer = ctx.dialogs.choose(
        fill(tr(lang, Msg::download_again_confirm), "path", text_of(ctx.support_dir)), "",
        {std::string(tr(lang, Msg::btn_cancel)), std::string(tr(lang, Msg::btn_download_again))});
    // The index follows the button order: 0 is cancel, 1 is download. A dialog closed without an
    // answer is an empty optional, which also differs from 1, so it changes nothing.
    if (answer != 1u) return;
    config::WrenloConfig record = config::read();
    // Nothing is downloaded here; dropping the recorded folder merely makes the next reachability
    // check run without it.
    record.resources_dir.reset();
    if (auto written = config::write(record); !written)
        ctx.dialogs.notify(
            fill(tr(lang, Msg::save_choice_failed), "error", written.error().message));
    else
        applog::durable(
            "[resources] user chose to download the models again into Application Support");
}

} // namespace

// Returns nullopt when start-up may go on, or the exit code to leave with. The staged move comes
// first, because it can change which folder the check has to look at.
std::optional<ExitRequest> resources_ready_or_ask(Context &ctx) {
    {
        const config::WrenloConfig record = config::read();
        // Declared outside the `if` so that the note stays up during the move and is closed by the
        // end of the block, before any question appears.
        std::unique_ptr<BackgroundNote> note;
        if (record.pending_resources_move_to && !blank(*record.pending_resources_move_to)) {
            const Lang lang = ctx.language();
            note = ctx.dialogs.start_note(
                fill(tr(lang, Msg::moving_models_note), "path", *record.pending_resources_move_to));
        }
        // Runs even when no note was shown; the hook, if set, replaces the built-in move rather
        // than adding to it.
        if (ctx.apply_resources_move)
            ctx.apply_resources_move();
        else
            (void)resources_dir::apply_pending_now_in(ctx.support_dir);
    } // the note closes here

    while (true) {
        // Read afresh on every pass, because the locate and download answers act by rewriting the
        // configuration.
        const config::WrenloConfig record = config::read();
        const auto reach = resources_dir::reachability(
            record,
            [](const Path &p) {
                // The `error_code` overload keeps a failing path from throwing; an error simply
                // counts as not existing.
                std::error_code ec;
                return fs::exists(p, ec);
            },
            ctx.mounted);
        if (std::holds_alternative<resources_dir::reach::Ok>(reach)) break;
        const Lang lang = ctx.language();
        std::string title;
        Path folder;
        if (auto *d = std::get_if<resources_dir::reach::DiskAbsent>(&reach)) {
            title = fill(tr(lang, Msg::models_disk_absent_title), "disk", d->disk);
            folder = d->path;
        } else {
            // `Ok` has already left the loop, so this expects `Missing`; `std::get` would throw
            // for any further alternative, which would need its own branch.
            folder = std::get<resources_dir::reach::Missing>(reach).path;
            title = fill(tr(lang, Msg::models_missing_title), "path", text_of(folder));
        }
        const std::string body = fill(tr(lang, Msg::models_missing_body), "path", text_of(folder));
        applog::durable("[resources] " +
                        applog::escape_control(resources_dir::debug_string(reach)) +
                        " \u2014 asking the user");
        // The answer is an index into this array, and the buttons are built from it in the same
        // order. Answer 2, for instance, is `btn_download_internal`, so entries can be moved here
        // without touching the switch.
        const Msg keys[] = {Msg::btn_retry, Msg::btn_locate, Msg::btn_download_internal,
                            Msg::btn_quit};
        std::vector<std::string> buttons;
        for (Msg k : keys)
            buttons.emplace_back(tr(lang, k));
        auto answer = ctx.dialogs.choose(title, body, buttons);
        // No answer is not the same as quitting: the question is shown as a plain error and the
        // exit code is 1, while the quit button gives 0.
        if (!answer) {
            ctx.dialogs.show_error("Wrenlo", title + "\n\n" + body);
            return ExitRequest{1};
        }
        switch (keys[*answer]) {
        case Msg::btn_quit:
            applog::durable("[resources] user chose Quit");
            return ExitRequest{0};
        case Msg::btn_locate:
            locate_resources(ctx, lang);
            break;
        case Msg::btn_download_internal:
            download_again(ctx, lang);
            break;
        // Retry needs no work of its own, as the next pass repeats the check, for example after a
        // disk has been plugged in.
        default:
            break;
        }
    }
    // Reached only once the check has returned `Ok`; both exit paths return before it.
    if (ctx.seal_resources) ctx.seal_resources();
    return std::nullopt;
}

} // namespace startup_guard
