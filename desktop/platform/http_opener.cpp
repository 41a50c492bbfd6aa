// The http(s) opener: one validation (Boost.URL) and one way to the browser.
#include "desktop/platform/http_opener.hpp"

#include "core/common/text.hpp"
#include "desktop/platform/desktop_services.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace platform {

std::optional<std::string> url_http_valide(std::string_view text) {
    const std::string_view trimmed = common::trim_unicode(text);
    auto parsed = boost::urls::parse_uri(trimmed);
    if (!parsed) return std::nullopt;
    boost::urls::url url(*parsed);
    url.normalize();
    if (url.scheme() != "http" && url.scheme() != "https") return std::nullopt;
    if (!url.has_authority() || url.encoded_host().empty()) return std::nullopt;
    // A bare host gets the root path, as browsers write it.
    if (url.encoded_path().empty()) url.set_path_absolute(true);
    return std::string(url.buffer());
}

Result<void> ouvrir_url_http(DesktopServices& desktop, std::string_view text) {
    auto url = url_http_valide(text);
    if (!url) return fail(Errc::invalid_argument, std::string(ONLY_HTTP_URLS));
    return desktop.open(*url);
}

} // namespace platform
