// A stored detection box turned back into the detector's output record, so that code which
// classifies stored boxes hands them to the species engine as if the detector had just run.
#pragma once

#include "core/inference/detector.hpp"

#include <limits>
#include <string_view>

namespace server {

/// The class index of a stored label outside the detector's six classes ("manual", "unknown",
/// "", "Bird" ...): the all-ones value, which names no detector class.
inline constexpr unsigned kNoDetectorClass = std::numeric_limits<unsigned>::max();

/// The detection of a stored box: a copy of `animal_class`, its class index (exact byte match
/// with "amphibian" 0, "bird" 1, "insect" 2, "mammal" 3, "marine animals" 4, "reptiles" 5, else
/// `kNoDetectorClass`), confidence 1.0 and the corners unchanged. Callers turn the stored
/// (x, y, w, h) into corners (x, y, x + w, y + h). Never fails.
inference::Detection detection_from_row(std::string_view animal_class, float x1, float y1, float x2,
                                        float y2);

} // namespace server
