// The plug-in's work channel: poll, acknowledgement, push, keyword report.
#include "desktop/keywords/pending_actions.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/db/writer_db.hpp"
#include "core/journal/journal.hpp"
#include "desktop/lightroom/process_control.hpp"
#include "desktop/lightroom/action_queue.hpp"
#include "desktop/lightroom/reported_facts.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/keywords/delivery_seams.hpp"
#include "desktop/keywords/keyword_deliveries.hpp"
#include "desktop/keywords/keyword_parking.hpp"
#include "desktop/lightroom/lr_liveness.hpp"
#include "desktop/server/server_state.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <set>

namespace server {
namespace {

// Runs the queue between the server and the plug-in: a poll takes queued actions, an
// acknowledgement settles those sent, and two further handlers queue client actions and store
// keyword reports. Control passes from the get/post handlers through the handle_ functions to the
// queue under `pending_mutex` and to `keyword_deliveries`. With ack=1 a tracked action stays in
// `in_flight` until it is confirmed, dropped, or handed to parking after five sends; without it,
// handing an action out counts as confirmation. An acknowledged poll must therefore empty
// `in_flight` and sort what it found before it sends anything new.
constexpr std::uint64_t kMaxPollWaitSeconds = 60;
/// Polls that may wait at once: each holds a handler thread, so more would starve the pool.
/// The plug-in polls one at a time; a poll past the cap answers at once.
constexpr int kMaxWaitingPolls = 2;
// Counts polls inside `wait_for_queued_action` across all requests, including one about to be
// turned away, because the increment comes before the cap test.
std::atomic<int> waiting_polls{0};
// Sends of one tracked action, the first included. An action is sent with counts 1 to 5; the
// acknowledged poll that finds it still in flight at 5 hands it to parking instead.
constexpr std::uint8_t kMaxSends = 5;

/// A delivery that goes out again in this poll.
struct Resend {
    PendingAction action;
    // Sends already made; `acknowledged_answer` adds one when it files the action again.
    std::uint8_t sends = 0;
    // The id of the first send, carried through every resend. It tells how old the action is,
    // which the current ack id cannot, since that changes with each send.
    std::uint64_t first_ack_id = 0;
};

// `direct_answer` dereferences `tracked_photo()` on the strength of this test, so a kind that has
// a keyword op must also name a tracked photo.
bool is_keyword_kind(const PendingAction& action) { return action.keyword_op().has_value(); }

/// Records "metadata_written" (via the plug-in) for each photo, with one timestamp; set-based,
/// since one drained queue can confirm thousands of photos. The rows go into the writer's next
/// grouped commit, shared with the confirmations (and other writes) that arrive while a commit
/// runs; it returns once they are committed, so a confirmation is answered only when durable.
void journal_written_by_plugin(const ServerState& state, const std::set<std::string>& photos) {
    AppState* app = state.app();
    if (app == nullptr || photos.empty()) return;
    const std::uint64_t now = unix_seconds_now();
    const std::vector<std::string> lr_ids(photos.begin(), photos.end());
    // Filled inside the write and read after the commit. Both lambdas refer to locals of this
    // function, which works because `write_grouped` returns after the commit has run.
    std::size_t rows = 0;
    db::GroupedWrite write;
    write.write = [&](db::Connection& conn) -> Result<void> {
        auto written = journal::write_changes_for_lr_ids(
            conn, lr_ids, journal::metadata_written, [now](const std::string& lr_id) {
                return nlohmann::json{
                    {"lightroom", {{"idGlobal", lr_id}, {"via", "plugin"}, {"writtenAt", now}}}};
            });
        if (!written) return std::unexpected(written.error());
        rows = *written;
        return {};
    };
    // Readers are woken only once the rows can be read.
    write.after_commit = [&rows](db::Connection&) {
        if (rows > 0) journal::notify_written();
    };
    (void)app->db.writer.write_grouped(write); // a failed journal write leaves the answer as it is
}

/// Waits for a push when the queue is empty: registered first, so a push between the check and
/// the wait is not missed. No lock is held while waiting. Past `kMaxWaitingPolls` waiting polls
/// it returns at once.
void wait_for_queued_action(AppState& app, std::uint64_t seconds) {
    // The destructor gives the count back on every path, the refused one included. With two polls
    // waiting, a third reads 2, fails 2 < 2, returns at once and brings the count from 3 back to
    // 2.
    struct Slot {
        bool taken = waiting_polls.fetch_add(1) < kMaxWaitingPolls;
        ~Slot() { waiting_polls.fetch_sub(1); }
    } slot;
    if (!slot.taken) return;
    {
        // This first look is a shortcut that spares the registration. The second look, after
        // `enlist`, is the one that catches an action queued in between.
        std::lock_guard lock(app.pending_mutex);
        if (!app.pending_actions.empty()) return;
    }
    const std::uint64_t ticket = app.pending_notify.enlist();
    {
        std::lock_guard lock(app.pending_mutex);
        if (!app.pending_actions.empty()) return;
    }
    if (long_poll_clock_for_tests) {
        (void)long_poll_clock_for_tests(std::chrono::seconds(seconds));
        return;
    }
    (void)app.pending_notify.wait_for_since(ticket, std::chrono::seconds(seconds));
}

nlohmann::json action_element(const PendingAction& action) {
    try {
        return pending_action_json(action);
    } catch (const nlohmann::json::exception&) {
        return nullptr; // sent as null, tracked all the same
    }
}

/// Hands the given-up deliveries to the parking, with the live ops that came after them.
void give_up_deliveries(const ServerState& state,
                        std::vector<std::pair<PendingAction, std::uint64_t>> given_up,
                        const std::map<std::string, std::vector<MemoryLiveMark>>& live,
                        const std::vector<Resend>& resends) {
    // Gathers two sources: marks of confirmed ops that are newer than something unconfirmed, and
    // the actions about to be resent. Nothing is filtered by age here; each op carries its
    // sequence number so that the parking can compare it with the given-up action's first ack id.
    std::vector<LiveOp> ops;
    for (const auto& [photo, marks] : live)
        for (const MemoryLiveMark& m : marks) ops.push_back({photo, m.op, m.keywords, m.seq});
    // A resend counts by its first ack id, not by the new one it is about to get. Otherwise an old
    // action would look newer than ops that were issued after it.
    for (const Resend& r : resends)
        if (auto op = live_op_of(r.action, r.first_ack_id)) ops.push_back(std::move(*op));
    park_unconfirmed_keywords_ordered(state, std::move(given_up), std::move(ops));
}

// Builds the list and files the tracked actions under one lock, so an acknowledgement sees the
// whole batch in flight or none of it. Each send gets a fresh ack id, while `first_ack_id` stays:
// an action first sent as 7 and resent as 12 is filed as (12, 7). Acknowledging 7 after that
// matches nothing.
nlohmann::json acknowledged_answer(AppState& app, std::vector<Resend> resends,
                                   std::vector<PendingAction> taken) {
    nlohmann::json list = nlohmann::json::array();
    app.keyword_deliveries.with([&](KeywordDeliveries& deliveries) {
        auto send = [&](PendingAction action, std::uint8_t sends,
                        std::optional<std::uint64_t> first_ack_id) {
            // The element has to be made before the action is moved into `in_flight` below.
            nlohmann::json element = action_element(action);
            if (action.tracked_photo()) {
                const std::uint64_t ack_id = ++deliveries.next_ack_id;
                // An action that could not be written arrives here as null. Turned into an object
                // it can still carry its id, for example {"ack_id": 8}, so the plug-in has
                // something to answer. An untracked one stays null in the list.
                if (!element.is_object()) element = nlohmann::json::object();
                element["ack_id"] = ack_id;
                deliveries.in_flight.push_back(
                    {std::move(action), ack_id, sends, first_ack_id.value_or(ack_id)});
            }
            list.push_back(std::move(element));
        };
        // Resends go before newly taken actions, so older work on a photo reaches the plug-in
        // ahead of newer work.
        for (Resend& r : resends)
            send(std::move(r.action), static_cast<std::uint8_t>(r.sends + 1), r.first_ack_id);
        for (PendingAction& action : taken) send(std::move(action), 1, std::nullopt);
        // Has to come after the loops: `in_flight` was emptied at the start of the poll, and only
        // now holds the resent deliveries again.
        deliveries.prune_confirmed_after_older();
    });
    return list;
}

// Delivery without acknowledgement: no ack ids are given and nothing enters `in_flight`, so these
// actions are never resent. The follow-up work that `handle_pending_actions_ack` does on
// confirmation is done here up front, including the journal commit, before the answer is built.
nlohmann::json direct_answer(const ServerState& state, AppState& app,
                             const std::vector<PendingAction>& taken) {
    rewrite_on_confirmed(state, taken);
    app.keyword_deliveries.with([&taken](KeywordDeliveries& deliveries) {
        settle_flush(deliveries, taken, SettleOutcome::confirmed);
    });
    std::set<std::string> written;
    std::size_t opens = 0;
    for (const PendingAction& action : taken) {
        // Goes by keyword op alone, whereas the acknowledgement journals any confirmed action with
        // a tracked photo.
        if (is_keyword_kind(action)) written.emplace(*action.tracked_photo());
        if (action.get<PendingAction::OpenInLr>() != nullptr) ++opens;
    }
    journal_written_by_plugin(state, written);
    if (opens > 0)
        std::cerr << fmt::format("[wrenlo] /pending-actions drained {} action(s) ({} open_in_lr)\n",
                                 taken.size(), opens);
    nlohmann::json list = nlohmann::json::array();
    for (const PendingAction& action : taken) list.push_back(action_element(action));
    return list;
}

std::string quoted_catalog(std::string_view catalog) { return common::debug_quoted(catalog); }

} // namespace

// The order matters: unconfirmed deliveries are sorted into resends and given-up ones first, the
// given-up ones are parked, and then the queue is waited on and drained. Without an app state the
// answer is an empty list, though the poll is still noted.
nlohmann::json handle_pending_actions(const ServerState& state, const PendingActionsQuery& query) {
    note_poll(unix_seconds_now());
    AppState* app = state.app();
    if (app == nullptr) return {{"actions", nlohmann::json::array()}};
    // A missing wait means 0, so no waiting; a wait of 300 becomes 60.
    const std::uint64_t wait = std::min(query.wait.value_or(0), kMaxPollWaitSeconds);
    const bool acknowledged = query.ack == 1;

    std::vector<Resend> resends;
    if (acknowledged) {
        std::vector<Delivery> taken_flight;
        std::map<std::string, std::vector<MemoryLiveMark>> live;
        // `in_flight` and `live` are read under one lock so that they describe the same moment.
        // The slower work below then runs without holding it.
        app->keyword_deliveries.with([&](KeywordDeliveries& deliveries) {
            taken_flight = std::exchange(deliveries.in_flight, {});
            live = deliveries.live;
        });
        std::vector<std::pair<PendingAction, std::uint64_t>> given_up;
        for (Delivery& d : taken_flight) {
            // Whatever is still in flight when the next acknowledged poll arrives counts as
            // unconfirmed. With 4 sends it goes out a fifth time; with 5 it is given up.
            if (d.sends < kMaxSends)
                resends.push_back({std::move(d.action), d.sends, d.first_ack_id});
            else
                given_up.emplace_back(std::move(d.action), d.first_ack_id);
        }
        if (!resends.empty())
            std::cerr << fmt::format("[wrenlo] /pending-actions: {}: keyword action(s) not "
                                     "confirmed by Lightroom, sent again\n",
                                     resends.size());
        if (!given_up.empty()) give_up_deliveries(state, std::move(given_up), live, resends);
    }

    // A true result wakes the other waiting polls. This one has not registered yet and reads the
    // queue itself below.
    if (run_feed_recalc(state)) app->pending_notify.notify_waiters();
    // A poll that has something to resend does not wait, since those actions would sit idle for up
    // to a minute.
    if (wait > 0 && resends.empty()) wait_for_queued_action(*app, wait);
    std::vector<PendingAction> taken = take_all_actions(state);

    nlohmann::json list = acknowledged
                              ? acknowledged_answer(*app, std::move(resends), std::move(taken))
                              : direct_answer(state, *app, taken);
    return {{"actions", std::move(list)}};
}

std::string handle_pending_actions_wire(const ServerState& state,
                                        const PendingActionsQuery& query) {
    const nlohmann::json answer = handle_pending_actions(state, query);
    std::string text;
    try {
        text = answer.dump();
    } catch (const nlohmann::json::exception&) {
        // `dump` throws on text that is not valid UTF-8, and then the whole answer is lost, not
        // just one action. In acknowledged mode the tracked actions are already in flight, so the
        // next acknowledged poll sends them again.
        text = "{}";
    }
    return escape_braces_in_json_strings(text);
}

// Settles deliveries by their current ack id: confirmed ones are finished, missing ones are
// dropped or kept for parking, and the rest stay in flight. Ids that match no delivery are
// ignored. The counts in the answer are actions, not photos.
nlohmann::json handle_pending_actions_ack(const ServerState& state, const AckBody& body) {
    AppState* app = state.app();
    nlohmann::json answer = {{"confirmed", 0}, {"dropped", 0}, {"ok", true}, {"parked", 0}};
    if (app == nullptr) return answer;
    const std::set<std::uint64_t> confirmed_ids(body.ids.begin(), body.ids.end());
    // Confirmation wins over a missing report for the same id: ids [4, 5] with missing [5, 6]
    // leaves 6 as missing.
    std::set<std::uint64_t> missing_ids;
    for (std::uint64_t id : body.missing)
        if (!confirmed_ids.contains(id)) missing_ids.insert(id);

    // Catalogs are looked up before the sorting below, so the deliveries' lock is not held during
    // database reads. A photo without a row or with a NULL catalog maps to an empty text, which
    // means "unknown" further down.
    std::map<std::string, std::string> photo_catalog;
    if (!missing_ids.empty()) {
        std::set<std::string> photos;
        app->keyword_deliveries.with([&](KeywordDeliveries& deliveries) {
            for (const Delivery& d : deliveries.in_flight)
                if (missing_ids.contains(d.ack_id))
                    if (auto photo = d.action.tracked_photo()) photos.emplace(*photo);
        });
        auto writer = app->db.writer.lock();
        for (const std::string& photo : photos) {
            auto rows = writer->execute("SELECT COALESCE(catalog, '') FROM images WHERE lr_id = ?",
                                        {photo});
            photo_catalog[photo] =
                rows && rows->row_count() > 0 ? rows->get_text(0, 0).value_or("") : "";
        }
    }
    // The catalog named in the body comes first; an absent or empty one falls back to the last
    // catalog known to be open, which may be empty too.
    std::string reference;
    if (body.catalog && !body.catalog->empty())
        reference = *body.catalog;
    else
        reference = app->lr_open_catalog.get().value_or("");

    std::vector<PendingAction> confirmed, dropped;
    std::vector<std::string> dropped_photos, rerouted;
    app->keyword_deliveries.with([&](KeywordDeliveries& deliveries) {
        std::vector<Delivery> confirmed_deliveries, kept;
        // `in_flight` is emptied and rebuilt from `kept`, so a delivery that is neither confirmed
        // nor dropped has to be pushed there or it is lost.
        for (Delivery& d : std::exchange(deliveries.in_flight, {})) {
            if (confirmed_ids.contains(d.ack_id)) {
                confirmed_deliveries.push_back(std::move(d));
                continue;
            }
            if (missing_ids.contains(d.ack_id)) {
                const std::string photo(d.action.tracked_photo().value_or(""));
                const std::string& own = photo_catalog[photo];
                // A missing photo that belongs to another catalog was merely not reachable now.
                // With own "Birds" and "Travel" open, the action is kept for parking; with own
                // "Travel", or no known catalog, it is dropped.
                if (!own.empty() && own != reference) {
                    rerouted.push_back(fmt::format("{} ({})", photo, own));
                    d.sends = kMaxSends; // the next acknowledged poll parks it for its catalog
                    kept.push_back(std::move(d));
                } else {
                    dropped_photos.push_back(photo);
                    dropped.push_back(std::move(d.action));
                }
                continue;
            }
            kept.push_back(std::move(d));
        }
        deliveries.in_flight = std::move(kept);
        // Rerouted actions are left out of this settlement because they are still in flight.
        settle_flush(deliveries, dropped, SettleOutcome::missing);

        // The oldest unconfirmed first ack id of each photo, taken after `in_flight` has been
        // rebuilt, so it covers rerouted deliveries as well.
        std::map<std::string, std::uint64_t, std::less<>> oldest_in_flight;
        for (const Delivery& d : deliveries.in_flight) {
            auto photo = d.action.tracked_photo();
            if (!photo) continue;
            auto [it, fresh] = oldest_in_flight.try_emplace(std::string(*photo), d.first_ack_id);
            if (!fresh) it->second = std::min(it->second, d.first_ack_id);
        }
        // A confirmed op leaves a live mark when an older op on the same photo is still
        // unconfirmed, since the older one may be parked and replayed later and would undo the
        // newer. With 7 in flight, confirming 9 leaves a mark; with 12 as the oldest in flight, it
        // leaves none.
        for (const Delivery& d : confirmed_deliveries) {
            auto op = live_op_of(d.action, d.first_ack_id);
            if (!op) continue;
            auto it = oldest_in_flight.find(op->lr_id);
            if (it == oldest_in_flight.end() || it->second >= d.first_ack_id) continue;
            deliveries.live[op->lr_id].push_back({op->seq, op->op, std::move(op->keywords)});
        }
        deliveries.prune_confirmed_after_older();
        // The actions can be moved out only now, because `live_op_of` above still reads them.
        for (Delivery& d : confirmed_deliveries) confirmed.push_back(std::move(d.action));
        settle_flush(deliveries, confirmed, SettleOutcome::confirmed);
    });

    // These run after the deliveries' lock is released, on the lists collected under it.
    rewrite_on_confirmed(state, confirmed);
    rewrite_on_dropped(state, dropped);
    record_lr_written_fields(state, confirmed);

    // Caps the log line at five entries and escapes control characters, since the texts come from
    // photo ids and catalog names.
    auto first_five = [](const std::vector<std::string>& list) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < list.size() && i < 5; ++i)
            out.push_back(applog::escape_control(list[i]));
        return out;
    };
    if (!dropped_photos.empty())
        applog::durable(fmt::format(
            "[keywords] {} keyword action(s) dropped: Lightroom's open catalog {}, the photos' "
            "own, no longer has them — {}",
            dropped_photos.size(), quoted_catalog(reference),
            fmt::join(first_five(dropped_photos), ", ")));
    if (!rerouted.empty())
        applog::durable(fmt::format(
            "[keywords] {} keyword action(s) not in the open catalog {} → parked for their own "
            "catalog — {}",
            rerouted.size(), quoted_catalog(reference), fmt::join(first_five(rerouted), ", ")));

    std::set<std::string> written;
    for (const PendingAction& action : confirmed)
        if (auto photo = action.tracked_photo()) written.emplace(*photo);
    // Returns after the commit, so the plug-in gets its answer when the journal rows are stored.
    journal_written_by_plugin(state, written);

    answer["confirmed"] = confirmed.size();
    answer["dropped"] = dropped.size();
    // Counts actions marked for parking; the parking itself happens in the next acknowledged poll.
    answer["parked"] = rerouted.size();
    return answer;
}

Result<Response> get_pending_actions(ServerState& state, const Request& request) {
    auto query = read_pending_actions_query(request);
    if (!query) return query.error().response();
    return Response::json(200, handle_pending_actions_wire(state, *query));
}

Result<Response> post_pending_actions_ack(ServerState& state, const Request& request) {
    auto body = read_ack_body(request);
    if (!body) return body.error().response();
    return Response::json(200, handle_pending_actions_ack(state, *body).dump());
}

namespace {

// An allow list: a kind not named here, such as removing or rewriting keywords, is refused, so a
// newly added kind stays closed to clients until it is listed.
bool pushable_by_client(const PendingAction& action) {
    return action.get<PendingAction::WriteKeywords>() != nullptr ||
           action.get<PendingAction::OpenInLr>() != nullptr ||
           action.get<PendingAction::RequestHires>() != nullptr ||
           action.get<PendingAction::SyncCollections>() != nullptr ||
           action.get<PendingAction::SyncMetadata>() != nullptr;
}

} // namespace

Result<Response> post_pending_action(ServerState& state, const Request& request) {
    auto action = read_pending_action(request);
    if (!action) return action.error().response();
    if (!pushable_by_client(*action)) {
        std::cerr << "[wrenlo] /pending-action refusé : action réservée au serveur\n";
        // The refusal has status 200, so the caller has to read "ok" to notice it.
        return Response::json(200, R"({"error":"action_not_allowed","ok":false})");
    }
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    // Size 0 stands for the configured thumbnail size. The priority is set to `screen` whatever
    // the client sent.
    if (auto* hires = std::get_if<PendingAction::RequestHires>(&action->kind)) {
        if (hires->size == 0)
            hires->size = app->settings.with([](const ServerSettings& s) { return s.thumbnail_size; });
        hires->prio = HiresPrio::screen;
    }
    {
        std::lock_guard lock(app->pending_mutex);
        if (const auto* open = action->get<PendingAction::OpenInLr>()) {
            // The pending count is read under the lock and before the push, so it leaves this
            // action out. An empty `lr_ids` is logged as one photo.
            applog::durable(fmt::format(
                "[open-in-lr] {}",
                fmt::format("selection queued for the plug-in (lr_id={}, {} photo(s)), {} "
                            "action(s) already pending",
                            applog::escape_control(open->lr_id),
                            std::max<std::size_t>(open->lr_ids.size(), 1),
                            app->pending_actions.size())));
            activate_lightroom(lightroom_host(state));
        }
        // Image requests jump the queue, the newest first: with [A] queued, pushing H1 and then H2
        // gives [H2, H1, A]. Other kinds keep their order of arrival.
        if (action->get<PendingAction::RequestHires>() != nullptr)
            app->pending_actions.push_front(std::move(*action));
        else
            app->pending_actions.push_back(std::move(*action));
    }
    // Comes after the push, with the mutex released, so a woken poll finds the action and can lock
    // at once.
    app->pending_notify.notify_waiters();
    return Response::json(200, R"({"ok":true})");
}

Result<Response> post_lr_keywords_report(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    std::string lr_id = fields.required_text("lr_id");
    // A missing list counts as an empty one, and is stored and answered with count 0.
    std::vector<std::string> keywords = fields.text_list("keywords").value_or(std::vector<std::string>{});
    if (auto done = fields.finish(); !done) return done.error().response();
    // An absent "fields" and an explicit null are treated alike: `store_reported` gets a null
    // pointer for both.
    std::optional<nlohmann::json> reported_fields;
    if (auto it = body->find("fields"); it != body->end() && !it->is_null()) reported_fields = *it;
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    // Taken before `keywords` is moved away below.
    const std::size_t count = keywords.size();
    store_reported(*app, lr_id, std::move(keywords),
                   reported_fields ? &*reported_fields : nullptr);
    const nlohmann::json answer = {{"count", count}, {"lr_id", lr_id}, {"ok", true}};
    return Response::json(200, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace server
