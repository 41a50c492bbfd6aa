// What the metadata templates know of one photo.
#pragma once

#include "core/metadata_sync/subject.hpp"

#include <optional>
#include <string>
#include <vector>

namespace metadata_sync {

/// The facts of one photo; an empty text is stored as absent by whoever fills them.
struct PhotoFacts {
    /// One entry per validated detection, in database order.
    std::vector<Subject> subjects;
    /// The allowed alternative name languages ("sync.alt_languages").
    std::vector<std::string> alt_languages;
    std::optional<std::string> date;
    std::optional<std::string> camera;
    std::optional<std::string> lens;
    std::optional<std::string> focal_length;
    std::optional<std::string> location;

    friend bool operator==(const PhotoFacts&, const PhotoFacts&) = default;
};

} // namespace metadata_sync
