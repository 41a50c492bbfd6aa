// Whether a photo seen again must be analysed again: pure decisions over stored and fresh
// signatures; callers read the values and pass them in.
#pragma once

#include <optional>
#include <string>

namespace refresh_decision {

/// Direct catalog scan: true when the photo has no row, or when a just-read signature differs
/// from the stored develop signature ("d:" form) or, failing that, from the preview digest.
/// False for a known photo without a new signature.
bool direct_needs_analysis(bool known, const std::optional<std::string>& stored_develop_sig,
                           const std::optional<std::string>& stored_preview_digest,
                           const std::optional<std::string>& new_sig);

/// What an upload of a photo is compared on.
struct ReanalysisFacts {
    bool known = false;
    std::optional<double> new_aspect;
    std::optional<double> old_aspect;
    std::optional<std::string> stored_preview_digest;
    std::optional<std::string> current_preview_digest;
    std::optional<std::string> stored_develop_sig;
    std::optional<std::string> sent_develop_sig;
};

/// True when an upload may skip analysis: something could be compared and nothing changed
/// (aspect ratios within 1 %, equal digests, equal plain develop signatures).
bool should_skip_reanalysis(const ReanalysisFacts& facts);

} // namespace refresh_decision
