// The five IPTC fields that the application moves between the IPTC record and the XMP packet.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace iptc {

/// Title, description, headline, country and keywords; every text is optional, the list may be
/// empty.
struct IimFields {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> headline;
    std::optional<std::string> country;
    std::vector<std::string> keywords;

    bool operator==(const IimFields&) const = default;
};

} // namespace iptc
