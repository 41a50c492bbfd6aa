// The embedded focus classifier document, its one-time parse and its evaluation.
#include "core/focus_advanced/focus_classifier.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace focus_advanced {

namespace {

// Turns the named sharpness features of one box into three class probabilities and a label with a
// linear softmax model. The model is this JSON literal, which classifier() parses once and shares;
// classify() runs on it or on a spec the caller passes. Position ties the lists together: entry i
// of features, scaler_mean, scaler_scale and every coef row belongs to the same feature, so they
// must be reordered together. The log1p list and the medians are looked up by name instead.
constexpr std::string_view kDocument = R"({
  "features": ["lap_salw", "lap_salw_norm", "lap_p90", "lap_p95", "lap_max", "lap_patch_m", "lap_p90_m", "lap_max_m", "subj_frac"],
  "log1p_features": ["lap_salw", "lap_p90", "lap_p95", "lap_max", "lap_patch_m", "lap_p90_m", "lap_max_m"],
  "scaler_mean": [6.9416058319023035, 0.6983623880597015, 6.8237252212413075, 7.092347986379231, 7.808227844373086, 6.109888047470138, 6.924655724639273, 7.564943919561615, 0.26158059701492536],
  "scaler_scale": [1.2703693394487852, 0.6290060699849239, 1.4407149182695524, 1.4249467628070454, 1.3736069989366022, 1.9295553979319822, 1.5018721758124078, 1.4584623358629216, 0.17221296754509618],
  "coef": [
    [-0.06730326323914045, 0.409832537205975, 0.41852585967118294, -0.4966713444113931, -0.48191783001271543, -1.2041381729953933, -0.0010920294987862757, -0.3065642361343799, -0.1669999115753691],
    [0.024023738570900816, 0.06833455514648454, 0.2600606771156614, -0.17291779878225372, -0.2686339714961769, -0.09557015104610503, -0.2536009073296365, 0.7753852563994473, -0.0473419262373042],
    [0.0432795246682392, -0.47816709235245825, -0.6785865367868468, 0.6695891431936467, 0.7505518015088932, 1.2997083240414948, 0.25469293682842076, -0.46882102026507033, 0.21434183781267296]
  ],
  "intercept": [-0.3825539371802665, 0.15084426240668167, 0.23170967477359347],
  "classes": ["flou", "acceptable", "net"],
  "medians": {"lap_salw": 1351.13, "lap_salw_norm": 0.5305, "lap_p90": 1084.79, "lap_p95": 1455.54, "lap_max": 3044.3500000000004, "lap_patch_m": 702.21, "lap_p90_m": 1253.54, "lap_max_m": 2412.915, "subj_frac": 0.26},
  "T_net": 0.72,
  "T_flou": 0.5800000000000001,
  "usage": "label = sharp si p_net >= T_net ; sinon blurry si p_flou >= T_flou ; sinon soft"
}
)";

} // namespace

std::string_view classifier_json() {
    return kDocument;
}

std::optional<ClassifierSpec> parse_classifier(std::string_view text) {
    ClassifierSpec spec;
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    // at() throws on a missing key and get_to() on a value of the wrong type, so both end as
    // nullopt. Keys not read here, such as usage, are ignored.
    try {
        doc.at("features").get_to(spec.features);
        doc.at("log1p_features").get_to(spec.log1p_features);
        doc.at("scaler_mean").get_to(spec.scaler_mean);
        doc.at("scaler_scale").get_to(spec.scaler_scale);
        doc.at("coef").get_to(spec.coef);
        doc.at("intercept").get_to(spec.intercept);
        doc.at("classes").get_to(spec.classes);
        doc.at("medians").get_to(spec.medians);
        doc.at("T_net").get_to(spec.t_net);
        doc.at("T_flou").get_to(spec.t_flou);
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
    // classify() indexes these lists without bounds checks, so their lengths are settled here.
    // Longer lists pass and the surplus is not read; with nine features, each coef row and both
    // scaler lists need at least nine numbers.
    if (spec.intercept.size() < 3 || spec.coef.size() < 3) return std::nullopt;
    for (const auto &row : spec.coef)
        if (row.size() < spec.features.size()) return std::nullopt;
    if (spec.scaler_mean.size() < spec.features.size() ||
        spec.scaler_scale.size() < spec.features.size())
        return std::nullopt;
    return spec;
}

const ClassifierSpec &classifier() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait for it.
    static const ClassifierSpec spec = [] {
        auto parsed = parse_classifier(kDocument);
        if (!parsed) {
            std::fputs("focus_classifier.json embarqué est malformé\n", stderr);
            std::abort();
        }
        return *std::move(parsed);
    }();
    return spec;
}

FocusClass classify(const FeatureMap &features, const ClassifierSpec &spec) {
    double logits[3];
    for (size_t k = 0; k < 3; ++k)
        logits[k] = spec.intercept[k];
    for (size_t i = 0; i < spec.features.size(); ++i) {
        const std::string &name = spec.features[i];
        const auto found = features.find(name);
        double v;
        // One NaN would spread through the sums into all three logits, hence the explicit test.
        // The median is in raw units and so is chosen before the logarithm: a missing lap_salw
        // becomes 1351.13, then ln(1352.13) = 7.209, then z = (7.209 - 6.942) / 1.270 = 0.21.
        if (found == features.end() || std::isnan(found->second)) {
            const auto median = spec.medians.find(name);
            v = median == spec.medians.end() ? 0.0 : median->second;
        } else {
            v = found->second;
        }
        if (std::find(spec.log1p_features.begin(), spec.log1p_features.end(), name) !=
            spec.log1p_features.end())
            v = std::log1p(std::max(v, 0.0));
        const double z = (v - spec.scaler_mean[i]) / spec.scaler_scale[i];
        for (size_t k = 0; k < 3; ++k)
            logits[k] += spec.coef[k][i] * z;
    }
    // Subtracting the largest logit leaves the ratios unchanged but makes the biggest term exp(0)
    // = 1, so large logits cannot overflow and the sum is at least 1. Logits 1000, 999 and 998
    // give 1, 0.368 and 0.135, hence probabilities 0.665, 0.245 and 0.090.
    const double m = std::max({logits[0], logits[1], logits[2]});
    double e[3], sum = 0.0;
    for (size_t k = 0; k < 3; ++k)
        sum += (e[k] = std::exp(logits[k] - m));
    FocusClass out;
    out.p_flou = static_cast<float>(e[0] / sum);
    out.p_acceptable = static_cast<float>(e[1] / sum);
    out.p_net = static_cast<float>(e[2] / sum);
    out.label = focus_label(out.p_flou, out.p_net, spec);
    return out;
}

std::string focus_label(float p_flou, float p_net, const ClassifierSpec &spec) {
    // The thresholds are narrowed to float so that a probability equal to one at that precision
    // counts as reaching it. With the embedded 0.72 and 0.58, p_net 0.50 and p_flou 0.30 reach
    // neither and give "soft".
    if (p_net >= static_cast<float>(spec.t_net)) return "sharp";
    if (p_flou >= static_cast<float>(spec.t_flou)) return "blurry";
    return "soft";
}

} // namespace focus_advanced
