// Stored box to detector record: the label table is the detector's, read backwards.
#include "desktop/ingest/detection_from_row.hpp"

#include <string>

namespace server {

namespace {

unsigned stored_label_class(std::string_view label) {
    for (unsigned index = 0; index < inference::kDetectorClasses; ++index)
        if (label == inference::class_name(index)) return index;
    return kNoDetectorClass;
}

} // namespace

inference::Detection detection_from_row(std::string_view animal_class, float x1, float y1, float x2,
                                        float y2) {
    inference::Detection d;
    d.class_index = stored_label_class(animal_class);
    d.class_name = std::string(animal_class);
    d.confidence = 1.0f;
    d.x1 = x1;
    d.y1 = y1;
    d.x2 = x2;
    d.y2 = y2;
    return d;
}

} // namespace server
