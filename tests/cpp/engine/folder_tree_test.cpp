// The shared walk over a filesystem's folders: paths, order, and what it
// does with the trees a damaged image can make (cycles, endless depth,
// folders that cannot be listed, more names than the image could hold).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "enginelib/core/folder_tree.h"

namespace {

using enginelib::FolderEntry;
using enginelib::ListedTree;

// A tree as a map from folder id to its entries: (name, child folder id or
// -1 for a file). Folder ids missing from the map cannot be listed.
using FakeTree = std::map<UInt64, std::vector<std::pair<std::u16string, long>>>;

// The status starts as E_FAIL, so a result that was never filled in cannot pass for a success.
struct Walked {
    HRESULT status = E_FAIL;
    ListedTree<UInt64> tree;

    std::vector<std::u16string> paths() const {
        std::vector<std::u16string> out;
        for (const auto& item : tree.items) {
            out.push_back(*item.path);
        }
        return out;
    }
    // Gives the state of the first item with this path. A path that is not listed fails the test
    // without stopping it.
    bool failed(const std::u16string& path) const {
        for (const auto& item : tree.items) {
            if (*item.path == path) {
                return item.failure.has_value();
            }
        }
        ADD_FAILURE() << "no such path";
        return false;
    }
};

// Walks the fake from folder 1. The listing has three outcomes: S_OK with entries, S_FALSE for an
// id missing from the map, and `failureOf99` for folder 99, which lets a test inject a real error.
Walked walk(const FakeTree& fake, std::size_t maxEntries = 1000, HRESULT failureOf99 = S_FALSE) {
    const enginelib::FolderListing<UInt64> list = [&](const UInt64& folder,
                                                      std::vector<FolderEntry<UInt64>>& entries) -> HRESULT {
        if (folder == 99) {
            return failureOf99;
        }
        const auto found = fake.find(folder);
        if (found == fake.end()) {
            return S_FALSE;
        }
        for (const auto& [name, child] : found->second) {
            FolderEntry<UInt64> entry;
            entry.name = name;
            entry.node = child < 0 ? 0 : static_cast<UInt64>(child);
            // Only folders get a folderId; a file leaves it unset, and its node is 0.
            if (child >= 0) {
                entry.folderId = static_cast<UInt64>(child);
            }
            entries.push_back(std::move(entry));
        }
        return S_OK;
    };
    Walked walked;
    walked.status = enginelib::listFolderTree<UInt64>(1, 1, list, maxEntries, walked.tree);
    return walked;
}

TEST(FolderTree, ListsDepthFirstWithJoinedPathsSkippingDotNames) {
    // The dot entries name folders already on the path, so following them would be a cycle. They
    // must be dropped without marking anything as failed.
    const FakeTree fake{
        {1, {{u".", 1}, {u"..", 1}, {u"a.txt", -1}, {u"sub", 2}, {u"z", -1}}},
        {2, {{u".", 2}, {u"..", 1}, {u"inner", 3}, {u"b", -1}}},
        {3, {}},
    };
    const Walked walked = walk(fake);
    ASSERT_EQ(walked.status, S_OK);
    EXPECT_EQ(walked.paths(), (std::vector<std::u16string>{u"a.txt", u"sub", u"sub/inner", u"sub/b", u"z"}));
    EXPECT_TRUE(walked.tree.items[1].isDir);
    EXPECT_FALSE(walked.tree.items[0].isDir);
    // `nodes` runs parallel to `items`: index 1 is "sub", whose child id is 2.
    EXPECT_EQ(walked.tree.nodes[1], 2u);
    for (const auto& item : walked.tree.items) {
        EXPECT_FALSE(item.failure.has_value());
    }
}

TEST(FolderTree, DamagedTreesAreListedAsFarAsTheyGoWithTheFolderFailing) {
    struct Case {
        const char* what;
        FakeTree fake;
        std::vector<std::u16string> paths;
        std::u16string failing;
    };
    // In the first two cases the walk meets a folder id a second time, root 1 under "back" and
    // folder 2 under "b". The second name is listed and fails, but is not entered. In the third,
    // folder 5 is not in the map, and its neighbour "after" is still listed.
    const std::vector<Case> cases{
        {"a folder that holds its parent", {{1, {{u"loop", 2}}}, {2, {{u"back", 1}, {u"f", -1}}}},
         {u"loop", u"loop/back", u"loop/f"}, u"loop/back"},
        {"a folder listed under two names", {{1, {{u"a", 2}, {u"b", 2}}}, {2, {{u"f", -1}}}},
         {u"a", u"a/f", u"b"}, u"b"},
        {"a folder that cannot be read", {{1, {{u"bad", 5}, {u"after", -1}}}}, {u"bad", u"after"}, u"bad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Walked walked = walk(c.fake);
        ASSERT_EQ(walked.status, S_OK);
        EXPECT_EQ(walked.paths(), c.paths);
        EXPECT_TRUE(walked.failed(c.failing));
    }
}

TEST(FolderTree, EndlessDepthStopsAtTheLimit) {
    // Ids past 99, the fake's failing folder.
    FakeTree fake{{1, {{u"d", 100}}}};
    // Each folder from 100 to 999 holds the next, far deeper than the walk should go. The bound of
    // 100000 entries below keeps the entry limit from ending it first.
    for (UInt64 id = 100; id < 1000; ++id) {
        fake[id] = {{u"d", static_cast<long>(id + 1)}};
    }
    const Walked walked = walk(fake, 100000);
    ASSERT_EQ(walked.status, S_OK);
    EXPECT_EQ(walked.tree.items.size(), enginelib::kMaxFolderDepth + 1);
    // The deepest folder listed carries the failure, so the cut is visible to the caller.
    EXPECT_TRUE(walked.tree.items.back().failure.has_value());
}

TEST(FolderTree, StopsAtTheEntryBoundAndFlagsTheFolderCut) {
    const FakeTree fake{{1, {{u"sub", 2}}}, {2, {{u"a", -1}, {u"b", -1}, {u"c", -1}}}};
    // "sub", "a" and "b" use up the bound of 3 while "c" is still waiting, so the failure goes to
    // "sub", the folder being listed.
    const Walked walked = walk(fake, 3);
    ASSERT_EQ(walked.status, S_OK);
    EXPECT_EQ(walked.paths(), (std::vector<std::u16string>{u"sub", u"sub/a", u"sub/b"}));
    EXPECT_TRUE(walked.failed(u"sub"));
}

TEST(FolderTree, RootThatCannotBeListedOrAFailingStreamEndsTheWalk) {
    // Below the root S_FALSE only fails one folder, but for the root it becomes the status of the
    // whole walk.
    EXPECT_EQ(walk({}).status, S_FALSE);
    const FakeTree fake{{1, {{u"x", 99}, {u"y", -1}}}};
    // A real error code in a nested folder is passed up unchanged and not turned into a failed
    // item.
    EXPECT_EQ(walk(fake, 1000, E_OUTOFMEMORY).status, E_OUTOFMEMORY);
}

}  // namespace
