// Add-on download failures: one sentence for each kind of failure, the text in the log.
#include "desktop/models/download_failure.hpp"

#include "core/net/http_client.hpp"
#include "desktop/server/console.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace server {

// Chooses by the error code alone; the message is never copied into the sentence.
std::string download_failure_sentence(const Error& error) {
    switch (error.code) {
    case Errc::busy:
        return "Another model download is running. Try again once it is over.";
    case Errc::not_found:
        return "The resource service does not offer this model. Update Wrenlo, then try again.";
    case Errc::timeout:
        return "The download timed out. Check the internet connection, then try again.";
    case Errc::unavailable:
        // Without an address nothing can be reached: the check is on the setting, not the text.
        if (!net::resource_service_root())
            return "This installation cannot download models: resource service not configured.";
        return "The resource service could not be reached or did not send the model. Check the "
               "internet connection, then try again.";
    // download_one refuses a spec without a digest with invalid_argument, so that refusal is also
    // told to the user as a checksum problem.
    case Errc::invalid_argument:
    case Errc::parse:
    case Errc::too_large:
        return "The model could not be checked against its checksum or unpacked, so it was not "
               "installed. Try again later.";
    case Errc::no_space:
        return "The disk is full: no space is left for the model. Free some space, then try "
               "again.";
    case Errc::io:
        return "The model could not be saved in the models folder. Check the folder's "
               "permissions and the free space, then try again.";
    // Catches the codes not named above, so a newly added one still yields a usable sentence,
    // though the compiler will not point out that it is missing here.
    default:
        return "The model could not be downloaded. Try again, or report the problem.";
    }
}

// The status is 502 for each kind of failure, local ones such as a full disk included; a client
// can tell them apart only by the sentence.
Response download_failed_answer(std::string_view what, const Error& error) {
    stderr_line(fmt::format("[wrenlo] {}: {}", what, error.message));
    return Response::json(502, nlohmann::json{{"error", download_failure_sentence(error)}}.dump());
}

} // namespace server
