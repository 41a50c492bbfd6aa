// Embedded three-class logistic focus classifier: nine sharpness features in, the probabilities
// of "flou", "acceptable" and "net" and a focus label out.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace focus_advanced {

/// The classifier definition as read from the embedded document.
struct ClassifierSpec {
    std::vector<std::string> features;       ///< feature names in model order
    std::vector<std::string> log1p_features; ///< features passed through ln(1 + max(v, 0))
    std::vector<double> scaler_mean;
    std::vector<double> scaler_scale;
    std::vector<std::vector<double>> coef; ///< one row per class (flou, acceptable, net)
    std::vector<double> intercept;
    std::vector<std::string> classes;      ///< read but not consulted: the order is fixed
    std::map<std::string, double> medians; ///< fallback for a missing or NaN feature
    double t_net = 0.0;
    double t_flou = 0.0;
};

/// Feature name to value.
using FeatureMap = std::map<std::string, float>;

/// Output of the classifier.
struct FocusClass {
    float p_flou = 0.0f;
    float p_acceptable = 0.0f;
    float p_net = 0.0f;
    std::string label; ///< "sharp", "soft" or "blurry"
};

/// The embedded definition document, byte for byte.
std::string_view classifier_json();

/// The parsed definition, built once on first use and shared by all threads. A malformed
/// embedded document ends the program (it is part of the build, so this cannot happen at run time
/// unless the binary itself is broken).
const ClassifierSpec &classifier();

/// Parses a definition document; nullopt when it is malformed or misses a key.
std::optional<ClassifierSpec> parse_classifier(std::string_view json);

/// Focus label from the probabilities, compared in 32-bit floats: "sharp" when p_net >= T_net,
/// else "blurry" when p_flou >= T_flou, else "soft". Never fails.
std::string focus_label(float p_flou, float p_net, const ClassifierSpec &spec = classifier());

/// Evaluates `spec` (the embedded one by default) on the features; missing or NaN features take
/// their median. Never fails.
FocusClass classify(const FeatureMap &features, const ClassifierSpec &spec = classifier());

} // namespace focus_advanced
