// The two re-analysis decisions.
#include "core/refresh_decision/refresh_decision.hpp"

#include <cmath>
#include <string_view>

namespace refresh_decision {

namespace {

// Separates the two stored forms: "d:" followed by a signature, and a plain signature.
bool is_digest_develop_sig(const std::string& sig) {
    return sig.size() >= 2 && std::string_view(sig).starts_with("d:");
}

} // namespace

bool direct_needs_analysis(bool known, const std::optional<std::string>& stored_develop_sig,
                           const std::optional<std::string>& stored_preview_digest,
                           const std::optional<std::string>& new_sig) {
    // Tested before the missing signature, so an unknown photo is analysed even without one.
    if (!known) return true;
    if (!new_sig) return false;
    // The prefix is cut off before comparing: stored "d:ab" matches new "ab".
    if (stored_develop_sig && is_digest_develop_sig(*stored_develop_sig))
        return std::string_view(*stored_develop_sig).substr(2) != *new_sig;
    // A missing digest counts as a difference.
    return !(stored_preview_digest && *stored_preview_digest == *new_sig);
}

bool should_skip_reanalysis(const ReanalysisFacts& f) {
    if (!f.known) return false;
    const bool aspect_comparable = f.new_aspect && f.old_aspect && *f.old_aspect > 0.0;
    // Relative to the old ratio: 1.50 to 1.51 (0.67 %) is unchanged, 1.50 to 1.52 (1.33 %) is
    // changed.
    const bool aspect_changed =
        aspect_comparable && std::fabs(*f.new_aspect - *f.old_aspect) / *f.old_aspect > 0.01;
    const bool digest_comparable = f.stored_preview_digest && f.current_preview_digest;
    const bool digest_changed =
        digest_comparable && *f.stored_preview_digest != *f.current_preview_digest;
    if (f.stored_develop_sig && f.sent_develop_sig &&
        !is_digest_develop_sig(*f.stored_develop_sig)) {
        // Equal signatures suffice when neither aspect nor digest can be compared.
        return *f.stored_develop_sig == *f.sent_develop_sig && !aspect_changed && !digest_changed;
    }
    // Without the comparable test, absent values would pass as unchanged.
    return (aspect_comparable || digest_comparable) && !aspect_changed && !digest_changed;
}

} // namespace refresh_decision
