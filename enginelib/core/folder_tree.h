// Lists a filesystem image's files and folders as items: depth first, each
// folder before what it holds, paths joined with '/'. Every filesystem
// reader walks its tree through here, so that a damaged image meets one set
// of limits: a folder reached twice (a cycle, or two names for one folder)
// is listed but not entered again, a tree deeper than kMaxFolderDepth is
// not entered further, and the walk stops growing at the reader's bound on
// entries, which the image's size gives. A folder that cannot be listed, or
// is not entered for any of those reasons, carries kDataError, so that
// extraction reports it rather than dropping what it held in silence.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/properties.h"
#include "enginelib/core/item.h"

namespace enginelib {

inline constexpr std::size_t kMaxFolderDepth = 256;

// One name in a folder. `item` holds everything but the path; `node` is what
// the reader needs to decode or list it later (an inode number, a first
// cluster, ...). A folder sets `folderId` to what identifies it on the image
// (the same folder reached by two paths has the same id).
template <typename Node>
struct FolderEntry {
    std::u16string name;
    Item item;
    Node node{};
    std::optional<UInt64> folderId;
};

// The items of the walk, and the node of each, index for index.
template <typename Node>
struct ListedTree {
    std::vector<Item> items;
    std::vector<Node> nodes;
};

// Lists the entries of one folder into `entries` (empty on entry). Answers
// S_OK, S_FALSE (the folder is damaged: what it holds is not listed), or a
// stream failure, which ends the walk.
template <typename Node>
using FolderListing = std::function<HRESULT(const Node& folder, std::vector<FolderEntry<Node>>& entries)>;

namespace folder_tree_detail {

inline bool isDotName(const std::u16string& name) { return name == u"." || name == u".."; }

template <typename Node>
class Walk {
public:
    Walk(const FolderListing<Node>& listFolder, std::size_t maxEntries, ListedTree<Node>& tree)
        : m_listFolder(listFolder), m_maxEntries(maxEntries), m_tree(tree) {}

    // Lists `folder` (whose own item, if any, is `folderIndex`) under `prefix`.
    HRESULT enter(const Node& folder, UInt64 folderId, const std::u16string& prefix,
                  std::optional<std::size_t> folderIndex, std::size_t depth) {
        if (!m_entered.insert(folderId).second || depth > kMaxFolderDepth) {
            markDamaged(folderIndex);
            return S_OK;
        }
        std::vector<FolderEntry<Node>> entries;
        const HRESULT listed = m_listFolder(folder, entries);
        if (listed != S_OK) {
            if (!folderIndex) {
                return listed;  // the root: nothing to list at all
            }
            markDamaged(folderIndex);
            return listed == S_FALSE ? S_OK : listed;
        }
        for (FolderEntry<Node>& entry : entries) {
            if (isDotName(entry.name) || entry.name.empty()) {
                continue;
            }
            if (m_tree.items.size() >= m_maxEntries) {
                markDamaged(folderIndex);
                return S_OK;
            }
            const std::u16string path = prefix.empty() ? entry.name : prefix + u'/' + entry.name;
            entry.item.path = path;
            const std::optional<UInt64> childId = entry.folderId;
            entry.item.isDir = childId.has_value();
            const std::size_t index = m_tree.items.size();
            m_tree.items.push_back(std::move(entry.item));
            m_tree.nodes.push_back(entry.node);
            if (childId) {
                const HRESULT walked = enter(m_tree.nodes[index], *childId, path, index, depth + 1);
                if (walked != S_OK) {
                    return walked;
                }
            }
        }
        return S_OK;
    }

private:
    void markDamaged(std::optional<std::size_t> folderIndex) {
        if (folderIndex) {
            m_tree.items[*folderIndex].failure = engine::kDataError;
        }
    }

    const FolderListing<Node>& m_listFolder;
    const std::size_t m_maxEntries;
    ListedTree<Node>& m_tree;
    std::unordered_set<UInt64> m_entered;
};

}  // namespace folder_tree_detail

// Walks the tree under `root` (identified by `rootId`, listed without an item
// of its own). S_OK with the listing in `tree`; S_FALSE when the root itself
// cannot be listed; otherwise the stream failure that ended the walk.
template <typename Node>
HRESULT listFolderTree(const Node& root, UInt64 rootId, const FolderListing<Node>& listFolder, std::size_t maxEntries,
                       ListedTree<Node>& tree) {
    folder_tree_detail::Walk<Node> walk(listFolder, maxEntries, tree);
    return walk.enter(root, rootId, std::u16string(), std::nullopt, 0);
}

}  // namespace enginelib
