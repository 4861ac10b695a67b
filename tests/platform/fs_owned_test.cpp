// The door every removal and overwrite under a folder from outside goes
// through: each of its calls, with a link planted at each component of the
// name it is given, changes nothing outside the folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fs_owned.hpp"
#include "support/files.hpp"

using namespace mendrel::platform;
using mendrel::test::slurp;
using mendrel::test::TempFolder;
namespace fs = std::filesystem;

namespace {

// Every entry under `dir`: a file's bytes, a link's target, a folder's
// mark; nothing followed.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
    // Keyed by relative path and sorted, so two snapshots compare with a single ==, which catches
    // entries added, removed or changed.
    std::map<std::string, std::string> out;
    // By default this iterator does not descend into linked folders, so the snapshot stays within
    // `dir`.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = fs::relative(it->path(), dir).string();
        // The link test has to come first: is_directory() follows links, and a link to a folder
        // would be recorded as a plain folder.
        if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[rel] = "/";
        else out[rel] = slurp(it->path());
    }
    return out;
}

void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

}  // namespace

// Crosses each call with each name, each position of the link and both kinds of target. The names
// have one, two and three components, which gives 1 + 2 + 3 = 6 positions and, with two targets
// each, 12 fresh setups per call.
TEST(OwnedFolder, NoCallReachesOutsideThroughALinkAtAnyComponent) {
    using Call = std::function<void(const OwnedFolder&, const fs::path& root, const std::string& name)>;
    // The results of the calls are dropped on purpose: whether a call fails or acts on the link
    // itself is left open, and only its effect outside counts. A move is listed twice so that the
    // link stands once in the source name and once in the target name. The keys serve as labels in
    // failure messages.
    const std::map<std::string, Call> calls = {
        {"remove", [](const OwnedFolder& f, const fs::path&, const std::string& n) { f.remove(n); }},
        {"remove_tree", [](const OwnedFolder& f, const fs::path&, const std::string& n) { f.remove_tree(n); }},
        {"remove_empty_folder",
         [](const OwnedFolder& f, const fs::path&, const std::string& n) { f.remove_empty_folder(n); }},
        {"write", [](const OwnedFolder& f, const fs::path&, const std::string& n) { f.write(n, "new"); }},
        {"append", [](const OwnedFolder& f, const fs::path&, const std::string& n) { f.append(n, "new"); }},
        {"write_replacing",
         [](const OwnedFolder& f, const fs::path&, const std::string& n) { f.write_replacing(n, "new"); }},
        {"copy_in",
         [](const OwnedFolder& f, const fs::path& root, const std::string& n) { f.copy_in(n, root / "source"); }},
        {"move from", [](const OwnedFolder& f, const fs::path&, const std::string& n) { f.move(n, "moved"); }},
        {"move to", [](const OwnedFolder& f, const fs::path&, const std::string& n) { f.move("own.txt", n); }},
        {"make_folder", [](const OwnedFolder& f, const fs::path&, const std::string& n) { f.make_folder(n); }},
        {"read", [](const OwnedFolder& f, const fs::path&, const std::string& n) { (void)f.read(n, 1024); }},
        {"names_in", [](const OwnedFolder& f, const fs::path&, const std::string& n) { (void)f.names_in(n); }},
        {"remove_own_file",
         [](const OwnedFolder& f, const fs::path&, const std::string& n) { remove_own_file(f.path(), n); }},
        {"remove_own_tree",
         [](const OwnedFolder& f, const fs::path&, const std::string& n) { remove_own_tree(f.path(), n); }},
        {"remove_own_empty_folder",
         [](const OwnedFolder& f, const fs::path&, const std::string& n) { remove_own_empty_folder(f.path(), n); }},
    };
    // Followed through the link, these names meet real entries: with `a` linked to the outside
    // folder, "a/b/c.txt" leads to outside/b/c.txt, and with `a/b` linked it leads to
    // outside/c.txt. A call that follows the link thus has something to change.
    const std::vector<std::string> names = {"a", "a/b", "a/b/c.txt"};
    for (const auto& [what, call] : calls) {
        for (const auto& name : names) {
            // The link stands at each component of the name in turn.
            for (size_t at = 0; at <= size_t(std::count(name.begin(), name.end(), '/')); ++at) {
                // A link to a folder tries the components passed on the way; a link to a file
                // tries writing or removing through the last one.
                for (const bool to_folder : {true, false}) {
                    // A new folder for each combination, as a call may remove or move what the
                    // next one needs.
                    TempFolder dir;
                    const fs::path root = dir.path / "own";
                    const fs::path outside = dir.path / "outside";
                    put(outside / "c.txt", "outside");
                    put(outside / "b/c.txt", "outside deeper");
                    put(outside / "empty/.keep", "");
                    fs::create_directory(outside / "b/empty");
                    put(dir.path / "source", "source");
                    put(root / "own.txt", "own");
                    // No call names this file, so it has to survive them all; own.txt may go,
                    // since "move to" takes it as its source.
                    put(root / "beside.txt", "beside");
                    size_t cut = 0;
                    // Finds where component `at` begins. For "a/b/c.txt" and at = 1, cut becomes 2
                    // and the next slash is at 3, so the link is "a/b". For at = 2 no slash
                    // follows, and substr() with npos takes the whole name.
                    for (size_t i = 0; i < at; ++i) cut = name.find('/', cut) + 1;
                    const size_t end = name.find('/', cut);
                    const std::string link = name.substr(0, end);
                    // The components before the link are real folders, so the link is the only
                    // thing on the way that leads outside.
                    fs::create_directories((root / link).parent_path());
                    fs::create_symlink(to_folder ? outside : outside / "c.txt", root / link);
                    // Taken after the setup and right before the call, so a difference can only
                    // come from opening the folder or from the call.
                    const auto before = tree_of(outside);
                    auto folder = OwnedFolder::open(root);
                    ASSERT_TRUE(folder.ok());
                    call(folder.value(), dir.path, name);
                    const std::string cell = what + " " + name + ", a link at " + link +
                                             (to_folder ? " to a folder" : " to a file");
                    EXPECT_EQ(tree_of(outside), before) << cell;
                    EXPECT_EQ(slurp(root / "beside.txt"), "beside") << cell;
                    // Guards the file copy_in reads from, which lies outside the owned folder but
                    // not in the tree compared above.
                    EXPECT_EQ(slurp(dir.path / "source"), "source") << cell;
                }
            }
        }
    }
}

// What the calls do inside: a file written and replaced whole, a tree
// removed with the links in it as links, names that leave the folder
// refused.
TEST(OwnedFolder, WritesRemovesAndRefusesNamesOutside) {
    TempFolder dir;
    const fs::path root = dir.path / "own";
    put(dir.path / "outside/keep.txt", "keep");
    // Only the outside folder exists so far; the flag has open() create the root, which the test
    // above made beforehand.
    auto folder = OwnedFolder::open(root, true);
    ASSERT_TRUE(folder.ok());
    const OwnedFolder& f = folder.value();
    // Neither x nor x/y exists yet: write makes the missing folders on the way.
    ASSERT_TRUE(f.write("x/y/z.txt", "first").ok());
    ASSERT_TRUE(f.write_replacing("x/y/z.txt", "second").ok());
    EXPECT_EQ(slurp(root / "x/y/z.txt"), "second");
    // No temporary neighbour of this name may be left once the replacement is done.
    EXPECT_FALSE(fs::exists(root / "x/y/z.txt.tmp"));
    ASSERT_TRUE(f.append("x/log", "a").ok());
    ASSERT_TRUE(f.append("x/log", "b").ok());
    EXPECT_EQ(slurp(root / "x/log"), "ab");
    // The file holds two bytes and the limit is one: read fails with EFBIG instead of returning a
    // shortened text.
    EXPECT_EQ(f.read("x/log", 1).error().code, EFBIG);
    fs::create_directory_symlink(dir.path / "outside", root / "x/y/linked");
    // The tree now contains a link to the outside folder. Removal has to take the link and leave
    // keep.txt behind it.
    ASSERT_TRUE(f.remove_tree("x").ok());
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_EQ(slurp(dir.path / "outside/keep.txt"), "keep");
    EXPECT_TRUE(f.remove_tree("x").ok()) << "nothing there is no error";
    EXPECT_TRUE(f.remove("none").ok());
    ASSERT_TRUE(f.make_folder("d").ok());
    EXPECT_EQ(f.remove("d").error().code, EISDIR) << "remove takes no folder";
    // The spelling decides, not where the path would end up: "a//b" and "./a" would stay inside
    // and are refused all the same, as are the empty name, absolute paths and names that climb out
    // further along.
    for (const char* outside : {"../outside/keep.txt", "/etc/hostname", "a//b", "./a", "", "a/../../x"}) {
        EXPECT_FALSE(is_name_inside(outside)) << outside;
        EXPECT_FALSE(f.remove(outside).ok()) << outside;
        EXPECT_FALSE(f.write(outside, "x").ok()) << outside;
    }
    EXPECT_EQ(slurp(dir.path / "outside/keep.txt"), "keep");
    // Not even the parents exist here, so a folder missing at a higher level also counts as
    // already removed.
    EXPECT_TRUE(remove_own_tree(dir.path / "none/at/all").ok()) << "no folder there is no error";
}
