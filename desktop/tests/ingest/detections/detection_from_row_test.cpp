// A stored box handed back to the species engine as a detector record.
#include "desktop/ingest/detection_from_row.hpp"

#include <gtest/gtest.h>

namespace detection_from_row_test {

TEST(DetectionFromRow, LabelsAndBox) {
    struct Case {
        const char* label;
        unsigned class_index;
    };
    static const Case cases[] = {
        {"amphibian", 0},
        {"bird", 1},
        {"insect", 2},
        {"mammal", 3},
        {"marine animals", 4},
        {"reptiles", 5},
        {"Bird", server::kNoDetectorClass},
        {"reptile", server::kNoDetectorClass},
        {"marine animals ", server::kNoDetectorClass},
        {"manual", server::kNoDetectorClass},
        {"unknown", server::kNoDetectorClass},
        {"", server::kNoDetectorClass},
    };
    for (const auto& c : cases) {
        const auto d = server::detection_from_row(c.label, 0.1f, 0.2f, 0.6f, 0.9f);
        EXPECT_EQ(d.class_index, c.class_index) << '"' << c.label << '"';
        EXPECT_EQ(d.class_name, c.label);
        // The stored detector confidence is never carried.
        EXPECT_EQ(d.confidence, 1.0f);
        EXPECT_EQ(d.x1, 0.1f);
        EXPECT_EQ(d.y1, 0.2f);
        EXPECT_EQ(d.x2, 0.6f);
        EXPECT_EQ(d.y2, 0.9f);
    }
    // An unknown label names no detector class.
    EXPECT_EQ(inference::class_name(server::kNoDetectorClass), "");
}

} // namespace detection_from_row_test
