#include <gtest/gtest.h>

#include "app/voSuperFileList.h"

namespace {

QStringList sorted_names(const voSuperFileList& tree, const QString& path) {
  auto names = tree.getFilesForPath(path);
  if (!names) return {"<nil>"};
  names->sort();
  return *names;
}

QVariantMap data(int n) { return {{"size", n}}; }

}  // namespace

TEST(FileTree, EmptyTreeAndClear) {
  voSuperFileList tree;
  EXPECT_EQ(tree.getFilesForPath("/"), nullptr);
  EXPECT_FALSE(tree.isFolder("/"));
  tree.addFile("/a.txt", data(1));
  EXPECT_EQ(sorted_names(tree, "/"), QStringList{"a.txt"});
  EXPECT_TRUE(tree.isFolder("/"));
  tree.clear();
  EXPECT_EQ(tree.getFilesForPath("/"), nullptr);
  EXPECT_FALSE(tree.isFolder("/"));
}

TEST(FileTree, InsertionRules) {
  struct Case {
    const char* name;
    QStringList adds;          // each added with data(i)
    QString folder;            // folder to list afterwards
    QStringList names;         // its sorted children, or {"<nil>"}
    QString file;              // a file to look up
    int data;                  // its "size", or -1 for no file
  };
  const Case cases[] = {
      {"file creates its folder", {"/a/b.txt"}, "/", {"a"}, "/a/b.txt", 0},
      {"folder is not a file", {"/a/b.txt"}, "/a", {"b.txt"}, "/a", -1},
      {"same path twice keeps the second", {"/x", "/x"}, "/", {"x"}, "/x", 1},
      {"file over a folder stores nothing", {"/a/b", "/a"}, "/a", {"b"}, "/a", -1},
      {"folder over a file replaces it", {"/a/b", "/a/b/c"}, "/a/b", {"c"}, "/a/b/c", 1},
      {"missing and doubled slashes", {"a/b", "//a/./c"}, "/a", {"b", "c"}, "/a/b", 0},
      {"lookups need the exact form", {"/a/b"}, "/a/", {"<nil>"}, "a/b", -1},
      {"doubled slash lookup finds nothing", {"/a/b"}, "//a", {"<nil>"}, "/a//b", -1},
      {"dot-dot is an ordinary name", {"/../x", "/a/../y"}, "/..", {"x"}, "/a/../y", 1},
      {"paths naming no file", {"/", "", "/./"}, "/", {"<nil>"}, "/", -1},
      {"hidden names", {"/.h/.i"}, "/.h", {".i"}, "/.h/.i", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    voSuperFileList tree;
    for (int i = 0; i < c.adds.size(); ++i) tree.addFile(c.adds[i], data(i));
    EXPECT_EQ(sorted_names(tree, c.folder), c.names);
    QVariantMap* found = tree.getUserDataForFile(c.file);
    if (c.data < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->value("size").toInt(), c.data);
    }
  }
}

TEST(FileTree, StoredDataIsACopyButLookupsReturnTheStoredOne) {
  voSuperFileList tree;
  QVariantMap info{{"name", "a"}};
  tree.addFile("/a", info);
  info["name"] = "changed";
  ASSERT_NE(tree.getUserDataForFile("/a"), nullptr);
  EXPECT_EQ(tree.getUserDataForFile("/a")->value("name").toString(), "a");
  (*tree.getUserDataForFile("/a"))["index"] = 5;
  EXPECT_EQ(tree.getUserDataForFile("/a")->value("index").toInt(), 5);
}

TEST(FileTree, Removal) {
  voSuperFileList tree;
  for (const char* p : {"/a/b/c", "/a/b/d", "/a/e", "/f"}) tree.addFile(p, data(0));
  tree.delFile("/");
  EXPECT_EQ(sorted_names(tree, "/"), (QStringList{"a", "f"}));
  tree.delFile("/a/b/c");
  EXPECT_EQ(sorted_names(tree, "/a/b"), QStringList{"d"});
  tree.delFile("/a/b/d");
  EXPECT_EQ(sorted_names(tree, "/a/b"), QStringList{}) << "an emptied folder stays";
  EXPECT_TRUE(tree.isFolder("/a/b"));
  tree.delFile("/a");
  EXPECT_EQ(sorted_names(tree, "/"), QStringList{"f"});
  EXPECT_FALSE(tree.isFolder("/a/b"));
  tree.delFile("/missing/x");
  tree.delFile("/f/x");
  EXPECT_EQ(sorted_names(tree, "/"), QStringList{"f"});
}

TEST(FileTree, SimpleListKeepsNumbers) {
  voSimpleFileList tree;
  tree.addFile("/a/b", 18446744073709551615ull);
  EXPECT_EQ(tree.getUserDataForFile("/a/b"), 18446744073709551615ull);
  EXPECT_EQ(tree.getUserDataForFile("/a"), 0u);
  EXPECT_EQ(tree.getUserDataForFile("/nope"), 0u);
  ASSERT_NE(tree.getFilesForPath("/a"), nullptr);
}

TEST(FileTree, FoldersWithoutFiles) {
  voSuperFileList tree;
  tree.addFile("/f", data(1));
  tree.addFile("/d/x", data(2));
  tree.addFolder("/empty/");
  tree.addFolder("/d/inner");
  tree.addFolder("/f/sub");  // a file on the path: nothing changes
  tree.addFolder("/./d//");
  EXPECT_EQ(sorted_names(tree, "/"), QStringList({"d", "empty", "f"}));
  EXPECT_EQ(sorted_names(tree, "/empty"), QStringList());
  EXPECT_TRUE(tree.isFolder("/empty"));
  EXPECT_EQ(sorted_names(tree, "/d"), QStringList({"inner", "x"}));
  EXPECT_FALSE(tree.isFolder("/f"));
  ASSERT_NE(tree.getUserDataForFile("/f"), nullptr);
  EXPECT_EQ(tree.getUserDataForFile("/d/x")->value("size"), 2);
}

TEST(FileTree, ArchiveFilesGetTheirDictionaryWhenFirstAskedFor) {
  voSuperFileList tree;
  tree.addArchiveFile("/d/a.txt", -5, 7, 3, true);
  tree.addArchiveFile("/d//./b", 1, 2, 4, false);
  tree.addArchiveFile("/d", 0, 0, 9, false);  // a folder of that name: nothing stored
  tree.addArchiveFile("/x", 0, 0, 10, false);
  tree.addFile("/x", data(11));  // a later file of the same path replaces it
  EXPECT_EQ(sorted_names(tree, "/"), QStringList({"d", "x"}));
  EXPECT_EQ(sorted_names(tree, "/d"), QStringList({"a.txt", "b"}));
  EXPECT_TRUE(tree.isFolder("/d"));
  EXPECT_FALSE(tree.isFolder("/d/a.txt"));
  EXPECT_EQ(tree.getUserDataForFile("/d"), nullptr);

  QVariantMap* a = tree.getUserDataForFile("/d/a.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->keys(), QStringList({"date", "enc", "index", "name", "size"}));
  EXPECT_EQ(a->value("name").toString(), "/d/a.txt");
  EXPECT_EQ(a->value("date").toLongLong(), -5);
  EXPECT_EQ(a->value("size").toULongLong(), 7u);
  EXPECT_EQ(a->value("index").toULongLong(), 3u);
  EXPECT_TRUE(a->value("enc").toBool());
  (*a)["index"] = 0;
  EXPECT_EQ(tree.getUserDataForFile("/d/a.txt")->value("index").toInt(), 0) << "the made dictionary is kept";

  // The entry's own path, also where the tree's path is written differently.
  EXPECT_EQ(tree.getUserDataForFile("/d/b")->value("name").toString(), "/d//./b");
  EXPECT_EQ(tree.getUserDataForFile("/x")->value("size").toInt(), 11);
  EXPECT_FALSE(tree.getUserDataForFile("/x")->contains("index"));
}

TEST(FileTree, ArchiveFilesFollowTheInsertionRulesInTheOrderAdded) {
  voSuperFileList tree;
  auto add = [&](const char* path, quint64 size) { tree.addArchiveFile(path, 0, size, 0, false); };
  add("/p/f", 1);
  tree.addFile("/p/f", data(2));  // later: replaces it
  tree.addFile("/q", data(1));
  add("/q", 2);  // later: replaces it
  add("/r/f", 1);
  add("/r/f/g", 2);  // the file in the way becomes a folder
  add("/s/f", 1);
  tree.addFolder("/s/f/sub");  // a file stands there: nothing changes
  add("/t/f", 1);
  add("/t/f", 2);  // the second of the same path is kept
  add("/t/gone", 1);
  tree.delFile("/t/gone");
  add("/u/v/.", 3);  // the name before a final "."
  add("w", 4);       // no leading "/"
  add("/k/a", 1);
  tree.delFile("/k");
  add("/k/b", 2);  // the folder is made again

  EXPECT_EQ(tree.getUserDataForFile("/p/f")->value("size").toInt(), 2);
  EXPECT_EQ(tree.getUserDataForFile("/q")->value("size").toInt(), 2);
  EXPECT_TRUE(tree.isFolder("/r/f"));
  EXPECT_EQ(sorted_names(tree, "/r/f"), QStringList{"g"});
  EXPECT_FALSE(tree.isFolder("/s/f"));
  EXPECT_EQ(tree.getUserDataForFile("/s/f")->value("size").toInt(), 1);
  EXPECT_EQ(sorted_names(tree, "/t"), QStringList{"f"});
  EXPECT_EQ(tree.getUserDataForFile("/t/f")->value("size").toInt(), 2);
  EXPECT_EQ(tree.getUserDataForFile("/u/v")->value("size").toInt(), 3);
  EXPECT_EQ(tree.getUserDataForFile("/w")->value("size").toInt(), 4);
  EXPECT_EQ(sorted_names(tree, "/k"), QStringList{"b"});
}
