// Keyword rewrite rules and the rewrite wire.
#include "core/keyword_rewrite/rewrite.hpp"

#include "core/common/text.hpp"
#include "core/keywords/keyword_lang.hpp"

#include <nlohmann/json.hpp>

namespace keyword_rewrite {

namespace {

bool rewrite_contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Reads `count` segments from both lists without checking their lengths, so the caller must know
// that both have that many. `matches_rest` does: it passes the shape's full length, and only for a
// longer `rest`.
bool rewrite_starts_with(const Segments& path, const Segments& prefix, std::size_t count) {
    return std::equal(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(count), prefix.begin());
}

// Chains and groups differ only in the `short_ok` flag. Without a root, the start of a chain can
// match from two segments on, while a group matches only when leaf segments follow it.
bool rewrite_any_shape(const Segments& rest, const WrenloShapes& shapes, bool rooted) {
    for (const auto& chain : shapes.chains)
        if (matches_rest(rest, chain, true, rooted, shapes.leaves)) return true;
    for (const auto& group : shapes.groups)
        if (matches_rest(rest, group, false, rooted, shapes.leaves)) return true;
    return false;
}

// Unlike `rewrite_new_keys`, this keeps an entry for empty lists too, so the result lines up with
// the input by index.
std::vector<std::string> rewrite_joined(const std::vector<Segments>& lists) {
    std::vector<std::string> out;
    out.reserve(lists.size());
    for (const auto& segments : lists) out.push_back(xmp::leaf_path(segments));
    return out;
}

/// The new keys: each non-empty lineage joined with "|", in order.
std::vector<std::string> rewrite_new_keys(const std::vector<Segments>& lineages) {
    std::vector<std::string> keys;
    for (const auto& lineage : lineages)
        if (!lineage.empty()) keys.push_back(xmp::leaf_path(lineage));
    return keys;
}

// A missing field is an error, but an empty array is accepted. One item that is not a string
// rejects the whole list.
Result<std::vector<std::string>> rewrite_read_texts(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return fail(Errc::parse, std::string("missing field `") + key + "`");
    if (!it->is_array()) return fail(Errc::parse, std::string("`") + key + "` is not an array of strings");
    std::vector<std::string> out;
    for (const auto& item : *it) {
        if (!item.is_string()) return fail(Errc::parse, std::string("`") + key + "` is not an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

} // namespace

void WrenloShapes::push_unique(std::vector<std::string>& list, std::string text) {
    if (!rewrite_contains(list, text)) list.push_back(std::move(text));
}

void WrenloShapes::push_unique(std::vector<Segments>& list, Segments segments) {
    if (std::find(list.begin(), list.end(), segments) == list.end()) list.push_back(std::move(segments));
}

// The order is the configured root, the default one, then the history. Duplicates are found after
// trimming, so " Trips " and "Trips" give one entry, and blank candidates are dropped.
std::vector<std::string> roots_to_sweep(std::string_view configured, const std::vector<std::string>& history) {
    std::vector<std::string> roots;
    auto add = [&](std::string_view candidate) {
        auto trimmed = common::trim_unicode(candidate);
        if (!trimmed.empty() && !rewrite_contains(roots, trimmed)) roots.emplace_back(trimmed);
    };
    add(configured);
    add(keywords::kDefaultRootKeyword);
    for (const auto& root : history) add(root);
    return roots;
}

// With the shape A|B|C, a rooted `rest` matches as A, A|B or A|B|C. Unrooted, it needs `short_ok`
// and at least two segments, so a lone A, which could be anyone's keyword, is no match.
bool matches_rest(const Segments& rest, const Segments& shape, bool short_ok, bool rooted,
                  const std::vector<std::string>& leaves) {
    const std::size_t t = rest.size(), k = shape.size();
    if (k == 0) return false;
    // One or two segments beyond the full shape are accepted if each is a known leaf, whatever
    // `rooted` and `short_ok` say. For A|B with leaf x, both A|B|x and A|B|x|x match, but three
    // extra segments do not.
    if ((t == k + 1 || t == k + 2) && !leaves.empty() && rewrite_starts_with(rest, shape, k) &&
        std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(k), rest.end(),
                    [&](const std::string& segment) { return rewrite_contains(leaves, segment); }))
        return true;
    if (t == 0 || t > k) return false;
    if (!std::equal(rest.begin(), rest.end(), shape.begin())) return false;
    return rooted || (short_ok && t >= 2);
}

bool is_wrenlo_path(const Segments& path, const std::vector<std::string>& roots, const WrenloShapes& shapes) {
    if (path.empty()) return false;
    // The whole path is tried first under the stricter unrooted rules. Only then is a leading root
    // stripped and the remainder tried under the looser ones.
    if (rewrite_any_shape(path, shapes, false)) return true;
    if (path.size() == 1 || roots.empty()) return false;
    bool rooted = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        // A blank root is skipped, since it could otherwise equal the empty first segment of a
        // path such as "|x".
        return !common::trim_unicode(root).empty() && root == path.front();
    });
    if (!rooted) return false;
    return rewrite_any_shape(Segments(path.begin() + 1, path.end()), shapes, true);
}

std::vector<std::string> rewrite_paths(const std::vector<std::string>& paths, const std::vector<Segments>& lineages,
                                       const std::vector<std::string>& roots, const WrenloShapes& shapes) {
    const auto keys = rewrite_new_keys(lineages);
    std::vector<std::string> out;
    for (const auto& path : paths) {
        // An old path that is also a new key stays, and keeps its place in the list.
        if (is_wrenlo_path(split_path(path), roots, shapes) && !rewrite_contains(keys, path)) continue;
        // The added "|" limits the test to true ancestors: with the key "A|B|C", the path "A|B" is
        // dropped, but "A|Bx" is not.
        const std::string prefix = path + "|";
        if (std::any_of(keys.begin(), keys.end(), [&](const std::string& key) { return key.starts_with(prefix); }))
            continue;
        if (rewrite_contains(out, path)) continue;
        out.push_back(path);
    }
    // Appends the keys not yet present. This also brings back a key that was dropped above as the
    // ancestor of another: with keys "A" and "A|B", an existing "A" ends up here.
    for (const auto& key : keys)
        if (!rewrite_contains(out, key)) out.push_back(key);
    return out;
}

// The callback owns its roots and shapes, so it can outlive the caller's variables. It ignores its
// third argument.
xmp::RewritePaths rewrite_fn(std::vector<std::string> roots, WrenloShapes shapes) {
    return [roots = std::move(roots), shapes = std::move(shapes)](const std::vector<std::string>& paths,
                                                                  const std::vector<xmp::Lineage>& lineages,
                                                                  std::string_view) {
        return rewrite_paths(paths, lineages, roots, shapes);
    };
}

// `mark` starts empty here; empty lineages are left out of `keywords`.
RewriteWire RewriteWire::make(const std::vector<Segments>& lineages, const std::vector<std::string>& roots,
                              const WrenloShapes& shapes) {
    return RewriteWire{rewrite_new_keys(lineages), roots, rewrite_joined(shapes.chains), rewrite_joined(shapes.groups),
                       shapes.leaves, {}};
}

WrenloShapes RewriteWire::shapes() const {
    WrenloShapes out;
    for (const auto& chain : chains) out.chains.push_back(split_path(chain));
    for (const auto& group : groups) out.groups.push_back(split_path(group));
    out.leaves = leaves;
    return out;
}

std::vector<Segments> RewriteWire::new_lineages() const {
    std::vector<Segments> out;
    for (const auto& key : keywords) out.push_back(split_path(key));
    return out;
}

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// the members in the output.
void to_json(nlohmann::ordered_json& out, const RewriteWire& wire) {
    out = nlohmann::ordered_json::object();
    out["keywords"] = wire.keywords;
    out["roots"] = wire.roots;
    out["chains"] = wire.chains;
    out["groups"] = wire.groups;
    out["leaves"] = wire.leaves;
    out["mark"] = wire.mark;
}

Result<RewriteWire> rewrite_wire_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return fail(Errc::parse, "invalid type: expected struct RewriteWire");
    RewriteWire wire;
    // The table points into `wire`, so the loop fills its members directly. Fields are read in
    // this order, and the first bad one decides the error returned.
    std::pair<const char*, std::vector<std::string>*> fields[] = {
        {"keywords", &wire.keywords}, {"roots", &wire.roots},   {"chains", &wire.chains},
        {"groups", &wire.groups},     {"leaves", &wire.leaves},
    };
    for (auto& [key, target] : fields) {
        auto texts = rewrite_read_texts(value, key);
        if (!texts) return std::unexpected(texts.error());
        *target = std::move(*texts);
    }
    // `mark` is the one optional field: absent, it stays empty. If present, it must be an array of
    // integers, and even 1.0 is refused.
    if (auto mark = value.find("mark"); mark != value.end()) {
        if (!mark->is_array()) return fail(Errc::parse, "`mark` is not an array of integers");
        for (const auto& id : *mark) {
            if (!id.is_number_integer()) return fail(Errc::parse, "`mark` is not an array of integers");
            wire.mark.push_back(id.get<std::int64_t>());
        }
    }
    return wire;
}

// Empty segments are kept: "a||b" gives three segments and "a|" gives two. The result is never
// empty, as even "" yields one empty segment.
Segments split_path(std::string_view path) {
    Segments out;
    std::size_t from = 0;
    for (;;) {
        auto at = path.find('|', from);
        if (at == std::string_view::npos) break;
        out.emplace_back(path.substr(from, at - from));
        from = at + 1;
    }
    out.emplace_back(path.substr(from));
    return out;
}

} // namespace keyword_rewrite
