// Bodies of the reference and documentation commands; the documents open through
// `open_local_target`, never through a shell.
#include "desktop/page/reference_commands.hpp"

#include "core/common/text.hpp"
#include "desktop/page/app_commands.hpp"
#include "desktop/page/desktop_services_of.hpp"
#include "desktop/platform/http_opener.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <system_error>

namespace server {

namespace {

// Remembers the last accepted reference address for the whole process and opens references, guides
// and bundled pages. References go to the "reference" window by way of `open_reference`, which the
// menu also uses; documents are looked up in the "docs" resource folder and handed to the local
// opener. The address is read and written under the mutex beside it, since the accessors may be
// called from different threads.
struct LastRef {
    std::mutex mutex;
    std::optional<std::string> url;
};

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
LastRef& last_ref() {
    static LastRef last;
    return last;
}

// The error_code overload does not throw, so a path that cannot be examined counts as no file and
// the caller moves on to its fallback.
bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

Result<std::filesystem::path> docs_dir(const shell::Shell& app) {
    auto resources = app.resource_dir();
    if (!resources) return fail(Errc::not_found, "the application's resource folder is unknown");
    return *resources / "docs";
}

Outcome open_document(const Call& call, const std::filesystem::path& file) {
    // `open_local_target` answers with a reason when it refuses and with nothing on success, so a
    // value here is the failure.
    if (auto refused =
            open_local_target(*server::desktop_services(call.state), file.string()))
        return std::unexpected(*refused);
    return nlohmann::json(nullptr);
}

} // namespace

std::optional<std::string> last_ref_url() {
    LastRef& last = last_ref();
    std::lock_guard lock(last.mutex);
    return last.url;
}

std::string guide_file(std::string_view lang) {
    const std::string lower = common::ascii_lower(lang);
    // Cuts at the first "-" or "_": "FR_ca" becomes "fr_ca", then "fr". Without a separator the
    // whole tag is kept, and "zh-Hans" gives "zh", which matches no entry and falls to English.
    const std::string base = lower.substr(0, lower.find_first_of("-_"));
    static constexpr std::pair<std::string_view, std::string_view> guides[] = {
        {"fr", "FR"}, {"de", "DE"}, {"es", "ES"}, {"it", "IT"}, {"ja", "JA"}};
    for (const auto& [code, suffix] : guides)
        if (base == code) return fmt::format("Wrenlo-Guide-{}.pdf", suffix);
    return "Wrenlo-Guide-EN.pdf";
}

Result<void> open_reference(shell::Shell& app, const std::string& url, bool only_if_open) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return fail(Errc::invalid_argument, parsed.error().message());
    // Lowered for the comparison because schemes ignore letter case, so "HTTPS" passes.
    const std::string scheme = common::ascii_lower(parsed->scheme());
    if (scheme != "http" && scheme != "https")
        return fail(Errc::invalid_argument, std::string(platform::ONLY_HTTP_URLS));
    {
        // The inner block releases the lock before the window calls. Storing before looking for
        // the window lets the menu reopen this address even when there is no window yet.
        LastRef& last = last_ref();
        std::lock_guard lock(last.mutex);
        last.url = url;
    }
    auto window = app.window("reference");
    if (!window) return {};
    // A visibility query that fails counts as hidden, so an only-if-open request then leaves the
    // window untouched.
    const bool visible = window->is_visible().value_or(false);
    if (only_if_open && !visible) return {};
    if (auto navigated = window->navigate(std::string(parsed->buffer()), only_if_open); !navigated)
        return navigated;
    if (!only_if_open) {
        (void)window->show();
        (void)window->set_focus();
    }
    return {};
}

Outcome open_ref_window(const Call& call) {
    auto url = call.args.text("url");
    if (!url) return reject(url.error());
    // Title and hideOnDeactivate are checked for type only: a wrong type rejects the call before
    // anything is remembered or opened.
    if (auto title = call.args.optional_text("title"); !title)
        return reject(title.error());
    auto only_if_open = call.args.optional_boolean("onlyIfOpen");
    if (!only_if_open) return reject(only_if_open.error());
    if (auto hide = call.args.optional_boolean("hideOnDeactivate"); !hide)
        return reject(hide.error());
    if (auto opened = open_reference(call.app, *url, *only_if_open); !opened)
        return reject(opened.error());
    return nlohmann::json(nullptr);
}

Outcome open_documentation(const Call& call) {
    auto lang = call.args.optional_text("lang");
    if (!lang) return reject(lang.error());
    auto docs = docs_dir(call.app);
    if (!docs) return reject(docs.error());
    const std::filesystem::path chosen = *docs / guide_file(lang->value_or("en"));
    const std::filesystem::path english = *docs / "Wrenlo-Guide-EN.pdf";
    // The guide for the language comes first, then the English one; NO_GUIDE is the answer only
    // when neither is a regular file.
    if (is_file(chosen)) return open_document(call, chosen);
    if (is_file(english)) return open_document(call, english);
    return std::unexpected(std::string(NO_GUIDE));
}

Outcome open_bundled_page(const Call& call) {
    auto page = call.args.text("page");
    if (!page) return reject(page.error());
    std::string file;
    // The page's word selects one of two fixed file names and never becomes part of a path itself.
    if (*page == "references")
        file = "References.html";
    else if (*page == "licences")
        file = "Acknowledgements.html";
    else
        return std::unexpected(fmt::format("unknown page {}", *page));
    auto docs = docs_dir(call.app);
    if (!docs) return reject(docs.error());
    if (!is_file(*docs / file)) return std::unexpected(fmt::format("{} not bundled", file));
    return open_document(call, *docs / file);
}

} // namespace server
