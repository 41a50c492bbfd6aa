// Embedded focus classifier: the document's values, the probabilities at known points and the
// label rule.
#include "core/focus_advanced/focus_classifier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using focus_advanced::FeatureMap;

FeatureMap medians() {
    FeatureMap m;
    // The document stores doubles but features are floats, so the medians are narrowed here as a
    // caller's values would be.
    for (const auto &[name, v] : focus_advanced::classifier().medians)
        m[name] = float(v);
    return m;
}

TEST(FocusClassifier, EmbeddedDocument) {
    const auto &spec = focus_advanced::classifier();
    ASSERT_EQ(spec.features.size(), 9u);
    EXPECT_EQ(spec.features.front(), "lap_salw");
    EXPECT_EQ(spec.features.back(), "subj_frac");
    EXPECT_EQ(spec.log1p_features.size(), 7u);
    EXPECT_EQ(spec.classes, (std::vector<std::string>{"flou", "acceptable", "net"}));
    EXPECT_DOUBLE_EQ(spec.t_net, 0.72);
    EXPECT_DOUBLE_EQ(spec.t_flou, 0.5800000000000001);
    EXPECT_DOUBLE_EQ(spec.medians.at("lap_max"), 3044.3500000000004);
    // The first text lacks its closing brace and is not JSON at all; the second is valid JSON but
    // has none of the other required fields.
    EXPECT_FALSE(focus_advanced::parse_classifier("{\"features\": []"));
    EXPECT_FALSE(focus_advanced::parse_classifier("{\"features\": [\"a\"]}"));
}

TEST(FocusClassifier, KnownPoints) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN marks a feature as missing, so this map must score the same as the medians and as an
    // empty map.
    FeatureMap all_nan;
    for (const auto &name : focus_advanced::classifier().features)
        all_nan[name] = nan;
    FeatureMap zeros;
    for (const auto &name : focus_advanced::classifier().features)
        zeros[name] = 0.0f;

    struct Case {
        const char *name;
        FeatureMap features;
        float p_flou, p_acceptable, p_net;
        const char *label;
    };
    // The medians give "soft" because p_net 0.5752 is under 0.72 and p_flou 0.1070 is under 0.58.
    // The expected values are rounded to four decimals, hence the tolerance of 1e-4.
    const Case cases[] = {
        {"medians", medians(), 0.1070f, 0.3177f, 0.5752f, "soft"},
        {"all NaN take the medians", all_nan, 0.1070f, 0.3177f, 0.5752f, "soft"},
        {"no features take the medians", {}, 0.1070f, 0.3177f, 0.5752f, "soft"},
    };
    for (const auto &c : cases) {
        const auto got = focus_advanced::classify(c.features);
        EXPECT_NEAR(got.p_flou, c.p_flou, 1e-4) << c.name;
        EXPECT_NEAR(got.p_acceptable, c.p_acceptable, 1e-4) << c.name;
        EXPECT_NEAR(got.p_net, c.p_net, 1e-4) << c.name;
        EXPECT_EQ(got.label, c.label) << c.name;
        EXPECT_NEAR(got.p_flou + got.p_acceptable + got.p_net, 1.0f, 1e-6) << c.name;
    }
    // Zero is a real measurement and not a missing one: it is not replaced by the median and
    // drives the result almost fully to "blurry".
    const auto blurry = focus_advanced::classify(zeros);
    EXPECT_NEAR(blurry.p_flou, 0.99994f, 2e-5);
    EXPECT_EQ(blurry.label, "blurry");

    // A negative variance counts as 0 for the log1p transform.
    auto negative = medians();
    // Without the clamp, log1p(-50) would be NaN, so exact equality with the zero case shows that
    // the clamp comes before the transform.
    negative["lap_salw"] = -50.0f;
    auto zero = medians();
    zero["lap_salw"] = 0.0f;
    EXPECT_EQ(focus_advanced::classify(negative).p_net, focus_advanced::classify(zero).p_net);
}

TEST(FocusClassifier, LabelRule) {
    struct Case {
        float p_flou, p_net;
        const char *label;
    };
    // Both limits are inclusive and the sharp test comes first, so 0.9 / 0.9 is "sharp". The 0.58f
    // row needs the limit in float precision: 0.58f is about 0.57999998, which would fall below
    // the double 0.5800000000000001 and turn the row "soft".
    static const Case cases[] = {
        {0.0f, 0.72f, "sharp"}, {0.0f, 0.7199999f, "soft"}, {0.58f, 0.3f, "blurry"},
        {0.57f, 0.3f, "soft"},  {0.9f, 0.9f, "sharp"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(focus_advanced::focus_label(c.p_flou, c.p_net), c.label)
            << c.p_flou << " " << c.p_net;
}

} // namespace
