// The report route. Every refusal is answered before anything is sent or any phase recorded; the
// delivery then runs on a thread of its own with its own copies, so that it reaches its end (and
// its last phase) even when the page has closed the connection.
#include "desktop/reports/report_bug_routes.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/diagnostics/system_identity.hpp"
#include "desktop/reports/report_attachments.hpp"
#include "desktop/reports/report_delivery.hpp"
#include "desktop/reports/report_fallback.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace server {

namespace {

using SendResult = std::expected<Sent, WebToCaseError>;

Response answer(int status, const nlohmann::json& body) {
    // As with the attachment refusals, the keys are written in alphabetical order, whatever order
    // the caller's braces use.
    return Response::json(status, body.dump());
}

Response refusal(std::string_view error) {
    return answer(400, {{"error", error}, {"ok", false}});
}

bool blank(std::string_view text) {
    return common::trim_unicode(text).empty();
}

// The job of the report's kind.
SendResult deliver(std::string_view kind, ReportDelivery delivery, const ServerState& state,
                   const std::shared_ptr<SendSlot>& slot) {
    // `kind` is a label from report_kind_label, so the last line handles just "bug". Only that job
    // takes the state, because only a bug report gathers diagnostics.
    return send_once(slot, [&]() -> DeskOutcome {
        if (kind == "template") return send_template(std::move(delivery));
        if (kind == "suggestion") return send_suggestion(std::move(delivery));
        return send_bug_report(std::move(delivery), state);
    });
}

// Runs the delivery on a detached thread and waits for it; a failure of the thread itself is
// its text.
std::expected<SendResult, std::string>
run_detached(std::string kind, ReportDelivery delivery, ServerState state,
             std::shared_ptr<SendSlot> slot) {
    // Shared by this function and the detached thread, so the promise lives until the last of the
    // two lets go of it.
    auto promise = std::make_shared<std::promise<SendResult>>();
    auto result = promise->get_future();
    try {
        // Everything is moved into the closure and nothing refers to this frame, as a detached
        // thread must not depend on its creator's stack. `mutable` allows the delivery to be moved
        // on to its job.
        std::thread([promise, kind = std::move(kind), delivery = std::move(delivery),
                     state = std::move(state), slot = std::move(slot)]() mutable {
            // An exception leaving the thread would end the process; stored in the promise, it is
            // thrown again by get() below.
            try {
                promise->set_value(deliver(kind, std::move(delivery), state, slot));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        }).detach();
    } catch (const std::system_error& e) {
        // Reached when the system cannot start a thread: no job has run, so nothing was sent and
        // no phase was set by one.
        return std::unexpected(std::string(e.what()));
    }
    // get() blocks until the job has ended, so the answer to the page reports the real outcome of
    // the delivery.
    try {
        return result.get();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown failure"));
    }
}

} // namespace

std::optional<std::string_view> check_template_submission(const ReportBugBody& body,
                                                          std::string_view email) {
    const auto at = email.find('@');
    const bool email_ok = at != std::string_view::npos && at > 0 &&
                          email.substr(at + 1).find('.') != std::string_view::npos &&
                          !email.ends_with('.');
    if (!email_ok) return "email_required";
    // The test for an absent author must come first, since the two others dereference it.
    if (!body.author || blank(body.author->first) || blank(body.author->last))
        return "author_required";
    // One matching file is enough; the others may have any name. The comparison is case-sensitive
    // and uses the name before cleaning.
    for (const ReportBugAttachment& attachment : body.attachments)
        if (attachment.name.ends_with(".wrenlo-template.json")) return std::nullopt;
    return "template_file_required";
}

Result<Response> handle_report_bug(ServerState& state, const Request& request) {
    auto body = read_report_bug_body(request);
    // A refused body is a normal response, so the handler returns it as a success of its Result.
    if (!body) return body.error().response();
    const std::string kind(report_kind_label(body->kind));
    // Logged before the checks below, so a report refused for its title or attachments still
    // leaves a trace.
    applog::durable(fmt::format(
        "[report-bug] received: {} \u00b7 id {} \u00b7 {} attachment(s){}", kind,
        phase_key(body->report_id).value_or("(none)"), body->attachments.size(),
        body->skip_diagnostics ? " \u00b7 WITHOUT logs (asked)" : ""));

    ReportDelivery delivery;
    delivery.title = std::string(common::trim_unicode(body->title));
    delivery.email = std::string(common::trim_unicode(body->email));
    // The cheap text checks run before the attachments are decoded. The title is tested after
    // trimming, so one made of spaces counts as missing.
    if (delivery.title.empty()) return refusal("title required");
    if (kind == "template")
        if (auto problem = check_template_submission(*body, delivery.email))
            return refusal(*problem);
    delivery.os_version = os_version();
    auto attachments = decode_user_attachments(body->attachments);
    if (!attachments) return Response::json(attachments.error().status, attachments.error().body);
    delivery.attachments = std::move(*attachments);
    delivery.desk_origin = support_desk_origin(&state);

    // Stays null when dedupe_key gives no key. The variable hides the function of the same name,
    // hence the qualified call below. The key is made from `body`, so this must come before `body`
    // is moved.
    std::shared_ptr<SendSlot> slot;
    if (auto key = dedupe_key(body->report_id, body->kind, delivery.title,
                                               body->description, delivery.email))
        slot = server::slot(*key);
    // The files are decoded: the delivery does not need their base64 again.
    body->attachments.clear();
    delivery.body = std::move(*body);

    // The result has two layers: the outer one fails when the thread could not start or its job
    // threw, the inner one when the delivery itself reports an error. Both become a 502, the first
    // worded as an unreachable desk.
    auto ran = run_detached(kind, std::move(delivery), state, std::move(slot));
    if (!ran)
        return answer(502, WebToCaseError::unreachable("report task: " + ran.error()).to_json());
    if (!*ran) return answer(502, ran->error().to_json());
    if ((*ran)->already_sent) {
        applog::durable(fmt::format("[report-bug] {}: already sent, not sent again", kind));
        return answer(200, {{"alreadySent", true}, {"ok", true}});
    }
    return answer(200, {{"ok", true}});
}

Result<Response> handle_report_bug_status(ServerState&, const Request& request) {
    auto query = QueryFields::parse(request.query);
    const std::string id = query.required_text("id");
    // Must come before `id` is used: a missing "id" shows up only here.
    if (auto done = query.finish(); !done) return done.error().response();
    const auto phase = phase_of(id);
    // An id without a recorded phase is a normal 200 answer, so a page that asks early can simply
    // ask again.
    if (!phase) return answer(200, {{"ok", true}, {"phase", "unknown"}});
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(phase->second).count();
    return answer(
        200,
        {{"ok", true}, {"phase", phase_name(phase->first)}, {"sinceMs", since}});
}

} // namespace server
