// The work the server queues for the Lightroom plug-in, one record per action, with its JSON form
// (a fixed interface: the plug-in reads it as it is), its readers, and the small request records
// the plug-in and the page send about actions, catalogs and open requests.
#pragma once

#include "core/common/result.hpp"
#include "core/keyword_rewrite/rewrite.hpp"
#include "desktop/thumbnails/hires_store.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace server {

/// One action waiting for the plug-in. In JSON: an object whose "type" names the kind and whose
/// other keys are that kind's fields; optional fields are written only when set.
struct PendingAction {
    struct WriteKeywords {
        std::string lr_id;
        std::vector<std::string> keywords;
    };
    struct RemoveKeywords {
        std::string lr_id;
        std::vector<std::string> keywords;
        /// The trimmed root keyword; written only when not empty.
        std::string root;
    };
    struct RewriteKeywords {
        std::string lr_id;
        /// keywords, roots, chains, groups, leaves and the ids marked once confirmed.
        keyword_rewrite::RewriteWire wire;
    };
    struct OpenInLr {
        std::string lr_id;
        std::vector<std::string> lr_ids;
    };
    struct RequestHires {
        std::string lr_id;
        std::uint32_t size = 0;
        HiresPrio prio = HiresPrio::background;
    };
    struct AnalyzeCatalog {
        std::string scope;
        std::string selection_token;
        std::uint64_t selection_count = 0;
    };
    struct SyncCollections {};
    struct SyncMetadata {};
    struct DumpKeywords {
        std::string lr_id;
    };
    struct DumpSelection {};
    struct AuditKeywords {
        std::string audit_id;
        std::vector<std::string> keywords;
    };
    struct WriteLocation {
        std::string lr_id;
        std::optional<std::string> country;
        std::optional<std::string> iso_country_code;
        /// A value that is not finite is written as null.
        std::optional<double> gps_lat;
        std::optional<double> gps_lon;
    };
    struct WriteFields {
        std::string lr_id;
        std::optional<std::string> title, title_mode, title_prev;
        std::optional<std::string> caption, caption_mode, caption_prev;
        std::optional<std::string> headline, headline_mode, headline_prev;
        std::optional<std::vector<std::string>> keywords;
        std::optional<std::string> keywords_mode;
        std::optional<std::vector<std::string>> keywords_prev;
    };

    using Kind = std::variant<WriteKeywords, RemoveKeywords, RewriteKeywords, OpenInLr,
                              RequestHires, AnalyzeCatalog, SyncCollections, SyncMetadata,
                              DumpKeywords, DumpSelection, AuditKeywords, WriteLocation,
                              WriteFields>;
    Kind kind;

    template <class K>
        requires std::is_constructible_v<Kind, K&&>
    PendingAction(K&& k) : kind(std::forward<K>(k)) {} // NOLINT: one kind is one action

    /// The kind's name, the "type" of the JSON form.
    std::string_view type() const;
    /// The photo of a delivery-tracked kind (write_keywords, remove_keywords, rewrite_keywords,
    /// write_location, write_fields); nothing for the other kinds.
    std::optional<std::string_view> tracked_photo() const;
    /// "write", "remove" or "rewrite" for the three keyword kinds; nothing otherwise.
    std::optional<std::string_view> keyword_op() const;

    template <class K>
    const K* get() const {
        return std::get_if<K>(&kind);
    }
};

/// The JSON object of an action (keys in ascending byte order once dumped).
nlohmann::json pending_action_json(const PendingAction& action);

/// Reads an already parsed JSON value: "type" must name one of the kinds exactly, the kind's
/// required fields must be present and of their type; unknown keys are ignored. Errc::parse
/// with the reason otherwise.
Result<PendingAction> pending_action_from_json(const nlohmann::json& value);

/// Reads a request body as an action: the JSON body reader's 415 / 400 / 422 (a key given twice
/// included), then 422 for a record `pending_action_from_json` refuses.
Read<PendingAction> read_pending_action(const Request& request);

/// Replaces "{" and "}" inside JSON string values by "\u007b" and "\u007d"; structure, escapes
/// and every other character are kept.
std::string escape_braces_in_json_strings(std::string_view json);

/// The plug-in's acknowledgement of delivered actions.
struct AckBody {
    std::vector<std::uint64_t> ids;
    std::vector<std::uint64_t> missing;
    std::optional<std::string> catalog;
};
Read<AckBody> read_ack_body(const Request& request);

/// The query of the pending-actions poll.
struct PendingActionsQuery {
    std::optional<std::uint64_t> wait;
    std::optional<std::uint8_t> ack;
};
Read<PendingActionsQuery> read_pending_actions_query(const Request& request);

/// The plug-in's report after an open_in_lr action.
struct LrOpenResultBody {
    std::uint64_t found = 0;
    std::vector<std::string> missing;
    std::string catalog;
};
Read<LrOpenResultBody> read_lr_open_result_body(const Request& request);

/// An open-in-app request.
struct OpenInWrenloBody {
    std::vector<std::string> lr_ids;
    std::optional<std::string> focus;
    std::optional<std::string> origin;
    std::optional<std::string> catalog;
    std::optional<std::string> catalog_path;
};
Read<OpenInWrenloBody> read_open_in_wrenlo_body(const Request& request);

/// The page's request to open a catalog in Lightroom: a file path, or a catalogs row's name.
struct CatalogOpenBody {
    std::optional<std::string> name;
    std::optional<std::string> path;
};
Read<CatalogOpenBody> read_catalog_open_body(const Request& request);

} // namespace server
