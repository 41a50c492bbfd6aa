// Reading the folder, collection and import trees of a catalog with their tallies.
#include "core/common/text.hpp"
#include "core/lrcat/scope.hpp"

#include "core/xmp/text_util.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

namespace lrcat {
namespace {

// Builds the folder, collection and import trees of a catalog, with the number of photos and of
// known photos per node. `read_tree` drives it: it first turns the known global ids into local
// ones, then hands that set to the three tree readers. Each reader runs its queries to the end,
// keeps the rows in memory and assembles nodes from them, so no query is run per node. Folders are
// nested by splitting paths, collections by following parent ids, while imports form a flat list.
// Rows with an unreadable column are skipped, whereas a failing statement ends the read with its
// error.
constexpr std::string_view kGroup = "com.adobe.ag.library.group";
constexpr std::string_view kSmart = "com.adobe.ag.library.smart_collection";

// Sorts by Unicode lower-case label, keeping the query order among equal labels.
template <class T, class Label> void sort_by_label(std::vector<T>& items, Label label) {
    // Each label is lowered once, not at every comparison, and carries the index of its item.
    // Labels "b", "A", "a" become the keys "b", "a", "a" and give the order "A", "a", "b".
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        keys.emplace_back(xmp::to_lower_unicode(label(items[i])), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    // Each index occurs once in `keys`, so no item is moved from twice.
    for (const auto& k : keys)
        sorted.push_back(std::move(items[k.second]));
    items = std::move(sorted);
}

bool is_blank(std::string_view text) {
    return common::trim_unicode(text).empty();
}

} // namespace

std::string last_path_segment(std::string_view text) {
    // "/Photos/2020//" is cut to "/Photos/2020" and gives "2020"; "///" is cut to nothing.
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    const auto slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

Result<std::int64_t> count_photos(const Connection& conn) {
    return conn.single_int("SELECT COUNT(*) FROM Adobe_images");
}

Result<LocalSet> known_locals(const Connection& conn, const IdSet& known) {
    LocalSet out;
    // Besides saving the query, an empty set makes every `done` tally in the trees zero.
    if (known.empty()) return out;
    auto st = conn.prepare("SELECT CAST(id_local AS INTEGER), id_global FROM Adobe_images");
    if (!st) return std::unexpected(st.error());
    auto done = st->each([&](const Row& row) {
        auto local = row.integer(0);
        auto global = row.text(1);
        // Ids in `known` that belong to no photo of this catalog drop out here.
        if (local && global && known.contains(*global)) out.insert(*local);
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

LrTreeNode build_folder_node(std::int64_t root_id, const std::string& prefix, std::string title,
                             const std::vector<const FolderRow*>& rows) {
    LrTreeNode node;
    // This is the id that `resolve_selection` splits again, so the two formats have to change
    // together.
    node.id = "f:" + std::to_string(root_id) + ":" + prefix;
    node.title = std::move(title);
    std::uint64_t count = 0, done = 0;
    std::set<std::string> child_names;
    std::vector<const FolderRow*> below;
    // One pass splits the rows in two: those at `prefix` itself add to this node's own tally,
    // deeper ones go to the children.
    for (const FolderRow* row : rows) {
        if (!row->path.starts_with(prefix)) continue;
        if (row->path.size() == prefix.size()) {
            count += row->count;
            done += row->done;
            continue;
        }
        // The children get only these rows, so each level scans a shorter list than the one above.
        below.push_back(row);
        std::string_view rest = std::string_view(row->path).substr(prefix.size());
        // Takes the first path part below the prefix. For prefix "2020/" and path "2020/May/Trip/"
        // the rest is "May/Trip/" and the name "May", which leads to a child with prefix
        // "2020/May/".
        rest = rest.substr(0, rest.find('/'));
        if (!rest.empty()) child_names.emplace(rest);
    }
    // The set yields each name once and in byte order. A folder that occurs just as part of deeper
    // paths gets a node as well.
    for (const auto& name : child_names) {
        auto child = build_folder_node(root_id, prefix + name + "/", name, below);
        // The dereference holds because `count` is assigned below on every node this function
        // returns. The sums make a node's tallies cover its whole subtree.
        count += *child.count;
        done += child.done;
        node.children.push_back(std::move(child));
    }
    node.count = count;
    node.done = done;
    return node;
}

Result<std::vector<LrTreeNode>> read_folder_tree(const Connection& conn, const LocalSet& known) {
    struct Tally {
        std::uint64_t count = 0, done = 0;
    };
    std::unordered_map<std::int64_t, Tally> tallies;
    // The join gives one row per image, so a file with two images counts twice in its folder.
    auto st = conn.prepare("SELECT CAST(f.folder AS INTEGER), CAST(i.id_local AS INTEGER) FROM "
                           "AgLibraryFile f JOIN Adobe_images i ON i.rootFile = f.id_local");
    if (!st) return std::unexpected(st.error());
    if (auto done = st->each([&](const Row& row) {
            auto folder = row.integer(0);
            auto local = row.integer(1);
            if (!folder || !local) return;
            // The first image of a folder creates its entry with both tallies at zero.
            auto& t = tallies[*folder];
            ++t.count;
            if (known.contains(*local)) ++t.done;
        });
        !done)
        return std::unexpected(done.error());

    struct Root {
        std::int64_t id;
        std::string label;
    };
    std::vector<Root> roots;
    st = conn.prepare("SELECT CAST(id_local AS INTEGER), COALESCE(name,''), "
                      "COALESCE(absolutePath,'') FROM AgLibraryRootFolder");
    if (!st) return std::unexpected(st.error());
    if (auto done = st->each([&](const Row& row) {
            auto id = row.integer(0);
            auto name = row.text(1);
            auto abs = row.text(2);
            if (!id || !name || !abs) return;
            // A root without a usable name is labelled by the end of its path: a blank name with
            // "/Volumes/Photos/" gives "Photos".
            roots.push_back({*id, is_blank(*name) ? last_path_segment(*abs) : *name});
        });
        !done)
        return std::unexpected(done.error());
    // The result keeps this order, since the nodes are built by walking `roots` below.
    sort_by_label(roots, [](const Root& r) -> const std::string& { return r.label; });

    std::vector<FolderRow> folders;
    st = conn.prepare("SELECT CAST(rootFolder AS INTEGER), COALESCE(pathFromRoot,''), "
                      "CAST(id_local AS INTEGER) FROM AgLibraryFolder");
    if (!st) return std::unexpected(st.error());
    if (auto done = st->each([&](const Row& row) {
            auto root = row.integer(0);
            auto path = row.text(1);
            auto id = row.integer(2);
            if (!root || !path || !id) return;
            // A folder without photos has no tally and is kept with zeros; only whole roots are
            // dropped for being empty.
            auto it = tallies.find(*id);
            folders.push_back({*root, *path, it == tallies.end() ? 0 : it->second.count,
                               it == tallies.end() ? 0 : it->second.done});
        });
        !done)
        return std::unexpected(done.error());

    // Holds pointers into `folders`, which must not grow or move from here on.
    std::unordered_map<std::int64_t, std::vector<const FolderRow*>> by_root;
    for (const auto& f : folders)
        by_root[f.root].push_back(&f);
    std::vector<LrTreeNode> out;
    for (const auto& root : roots) {
        // A root without folders gets an empty list from `[]`, ends up with count 0 and is left
        // out by the next test.
        auto node = build_folder_node(root.id, "", root.label, by_root[root.id]);
        if (node.count.value_or(0) > 0) out.push_back(std::move(node));
    }
    return out;
}

Result<std::vector<LrTreeNode>> read_collection_tree(const Connection& conn,
                                                     const LocalSet& known) {
    struct Coll {
        std::int64_t id;
        std::string name;
        std::optional<std::int64_t> parent;
        std::string kind;
    };
    std::vector<Coll> rows;
    auto st = conn.prepare("SELECT CAST(id_local AS INTEGER), COALESCE(name,''), parent, "
                           "COALESCE(creationId,''), COALESCE(CAST(systemOnly AS INTEGER), 0) "
                           "FROM AgLibraryCollection");
    if (!st) return std::unexpected(st.error());
    if (auto done = st->each([&](const Row& row) {
            auto id = row.integer(0);
            auto name = row.text(1);
            // A parent that can't be read skips the row, while a readable but absent one makes a
            // top-level collection.
            auto parent = row.whole_number(2);
            auto kind = row.text(3);
            auto system = row.integer(4);
            if (!id || !name || !parent || !kind || !system) return;
            // Dropped before `kept` is filled, so a child of a system collection finds no parent
            // there and moves to the top level.
            if (*system != 0) return;
            rows.push_back({*id, *name, *parent, *kind});
        });
        !done)
        return std::unexpected(done.error());

    std::unordered_map<std::int64_t, std::vector<std::int64_t>> images;
    st = conn.prepare("SELECT CAST(collection AS INTEGER), CAST(image AS INTEGER) FROM "
                      "AgLibraryCollectionImage");
    if (!st) return std::unexpected(st.error());
    if (auto done = st->each([&](const Row& row) {
            auto coll = row.integer(0);
            auto image = row.integer(1);
            if (coll && image) images[*coll].push_back(*image);
        });
        !done)
        return std::unexpected(done.error());

    // All ids have to be known before parents are looked up, as a child's row may come before its
    // parent's. The pointers stored from here on refer to `rows`, which must no longer change.
    std::unordered_set<std::int64_t> kept;
    std::unordered_map<std::int64_t, std::vector<const Coll*>> children;
    for (const auto& r : rows)
        kept.insert(r.id);
    std::vector<const Coll*> top;
    for (const auto& r : rows) {
        if (r.parent && kept.contains(*r.parent))
            children[*r.parent].push_back(&r);
        else
            top.push_back(&r);
    }
    auto by_name = [](std::vector<const Coll*>& list) {
        sort_by_label(list, [](const Coll* c) -> const std::string& { return c->name; });
    };

    // Builds a node and gathers the distinct images of its subtree into `subtree`; `visiting`
    // stops a parent chain that loops back on itself.
    std::unordered_set<std::int64_t> visiting;
    std::function<LrTreeNode(const Coll&, LocalSet&)> build = [&](const Coll& c,
                                                                  LocalSet& subtree) {
        LrTreeNode node;
        node.id = "c:" + std::to_string(c.id);
        node.title = c.name;
        // Marks the collection for as long as its descendants are built; the mark is removed
        // afterwards, so it covers the current chain of ancestors only.
        visiting.insert(c.id);
        // Collects the images of all children's subtrees as a set, so a photo held by two of them
        // counts once.
        LocalSet below;
        if (auto it = children.find(c.id); it != children.end()) {
            // A copy, so that sorting leaves the lists in `children` untouched.
            auto list = it->second;
            by_name(list);
            for (const Coll* child : list) {
                if (visiting.contains(child->id)) continue;
                node.children.push_back(build(*child, below));
                // Passes the mark upwards, so a smart collection at any depth also marks each set
                // above it.
                node.dynamic = node.dynamic || node.children.back().dynamic;
            }
        }
        visiting.erase(c.id);
        LocalSet own;
        if (auto it = images.find(c.id); it != images.end())
            own.insert(it->second.begin(), it->second.end());
        auto count_known = [&](const LocalSet& set) {
            std::uint64_t n = 0;
            for (auto id : set)
                n += known.contains(id);
            return n;
        };
        // A set counts the distinct photos of its subtree. With children holding {1, 2} and {2, 3}
        // the count is 3, not 4; if photo 2 is the known one, `done` is 1. When a smart collection
        // lies below, `count` stays unset but `done` is still filled from the listed images.
        if (c.kind == kGroup) {
            node.group = true;
            LocalSet all = below;
            all.insert(own.begin(), own.end());
            if (!node.dynamic) node.count = all.size();
            node.done = count_known(all);
        } else if (c.kind == kSmart) {
            // `count` stays unset and `done` stays 0, whatever rows are listed for it.
            node.dynamic = true;
        } else {
            // Unlike a set, an ordinary collection counts its own images and not those of
            // collections below it.
            node.count = own.size();
            node.done = count_known(own);
        }
        // The parent receives both sets whatever the kind of this node, so a set above counts
        // photos that this node's own tally leaves out.
        subtree.insert(below.begin(), below.end());
        subtree.insert(own.begin(), own.end());
        return node;
    };

    by_name(top);
    std::vector<LrTreeNode> out;
    for (const Coll* c : top) {
        // Top-level nodes have no parent to report to, so their gathered images are discarded.
        LocalSet ignored;
        out.push_back(build(*c, ignored));
    }
    return out;
}

Result<std::vector<LrTreeNode>> read_import_sessions(const Connection& conn,
                                                     const LocalSet& known) {
    struct Tally {
        std::uint64_t count = 0, done = 0;
    };
    std::unordered_map<std::int64_t, Tally> tallies;
    auto st = conn.prepare("SELECT CAST(\"import\" AS INTEGER), CAST(image AS INTEGER) FROM "
                           "AgLibraryImportImage");
    if (!st) return std::unexpected(st.error());
    if (auto done = st->each([&](const Row& row) {
            auto imp = row.integer(0);
            auto image = row.integer(1);
            if (!imp || !image) return;
            auto& t = tallies[*imp];
            ++t.count;
            if (known.contains(*image)) ++t.done;
        });
        !done)
        return std::unexpected(done.error());

    std::vector<std::pair<std::string, LrTreeNode>> dated;
    st = conn.prepare("SELECT CAST(id_local AS INTEGER), COALESCE(name,''), "
                      "COALESCE(importDate,'') FROM AgLibraryImport");
    if (!st) return std::unexpected(st.error());
    if (auto done = st->each([&](const Row& row) {
            auto id = row.integer(0);
            auto name = row.text(1);
            auto date = row.text(2);
            if (!id || !name || !date) return;
            auto it = tallies.find(*id);
            // No tally means no readable image row for this import, so it gets no node.
            if (it == tallies.end()) return;
            LrTreeNode node;
            node.id = "i:" + std::to_string(*id);
            // An import without a usable name shows its stored date text as the title.
            node.title = is_blank(*name) ? *date : *name;
            node.count = it->second.count;
            node.done = it->second.done;
            dated.emplace_back(*date, std::move(node));
        });
        !done)
        return std::unexpected(done.error());
    // Dates are compared as stored text in descending order, so an import without a date (an empty
    // text) comes last. Equal dates keep their query order.
    std::stable_sort(dated.begin(), dated.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<LrTreeNode> out;
    for (auto& d : dated)
        out.push_back(std::move(d.second));
    return out;
}

Result<LrTree> read_tree(const Connection& conn, const IdSet& known_ids) {
    // Read first because all three trees compare against this set of local ids.
    auto known = known_locals(conn, known_ids);
    if (!known) return std::unexpected(known.error());
    LrTree tree;
    auto folders = read_folder_tree(conn, *known);
    if (!folders) return std::unexpected(folders.error());
    tree.folders = std::move(*folders);
    auto collections = read_collection_tree(conn, *known);
    if (!collections) return std::unexpected(collections.error());
    tree.collections = std::move(*collections);
    auto imports = read_import_sessions(conn, *known);
    if (!imports) return std::unexpected(imports.error());
    tree.imports = std::move(*imports);
    auto total = count_photos(conn);
    if (!total) return std::unexpected(total.error());
    tree.total = *total;
    // Counts photos of this catalog, not the ids passed in: of 10 known ids with 7 matching
    // photos, it is 7.
    tree.known = std::int64_t(known->size());
    return tree;
}

} // namespace lrcat
