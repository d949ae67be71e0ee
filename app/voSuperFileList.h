#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QStringView>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

// A file of an open archive as the main window lists it. Its dictionary ("name", "date", "size",
// "index", "enc") is made only when first asked for: a listing of a million entries makes a
// million of these, and most are never looked at.
struct voArchiveFileInfo {
  QString name;
  qint64 date = 0;
  quint64 size = 0;
  quint64 index = 0;
  bool encrypted = false;

  QVariantMap toMap() const;
};

// A tree of virtual folders built from "/"-separated file paths, with user data per file.
// Folders exist only because file paths run through them.
class voFileList {
 public:
  voFileList();
  ~voFileList();
  voFileList(const voFileList&) = delete;
  voFileList& operator=(const voFileList&) = delete;

  // Stores a file; a missing or doubled "/" and "." components are tolerated. Replaces a file
  // of the same path; stores nothing where a folder of that name exists.
  void addFile(const QString& path, const QVariantList& userData);
  // Stores an archive's file under its entry path (its bytes, UTF-8 or not), with the entry's dictionary,
  // made on first use, as the user data. Costs little more than appending to a list: the file
  // takes its place in its folder when that folder is first looked into. Lookups may therefore
  // finish such work: a tree is used by one thread at a time.
  void addArchiveFile(std::string_view path, qint64 date, quint64 size, quint64 index, bool encrypted);
  // Room for that many more archive files and bytes of their paths.
  void reserveArchiveFiles(size_t files, size_t pathBytes);
  // Stores a folder that holds no file (yet): the missing folders of the path are made; nothing
  // changes where a file stands on the path.
  void addFolder(const QString& path);
  void delFile(const QString& path);
  // Names of a folder's children in no defined order (callers sort); nullptr when the path is
  // not a folder.
  std::unique_ptr<QStringList> getFilesForPath(const QString& path) const;
  bool isFolder(const QString& path) const;
  // The file's stored array; nullptr for a folder or a missing path.
  QVariantList* getUserDataForFile(const QString& path);
  void clear();
  void dump() const;

 private:
  struct Node;
  struct PendingFile;
  struct PendingFiles;
  Node* lookup(const QString& path) const;
  // The node for a new file at `path`, its folders made; nullptr where a folder has the name.
  Node* placeFile(QStringView path);
  // The folder of an archive's file, made where missing, by the file's folder part (bytes).
  Node* folderOf(std::string_view folderPath);

  // Looked up by a view of the bytes.
  struct BytesHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unique_ptr<Node> root_holder_;  // the entry "" of the top dictionary; absent while empty
  // Archive files waiting for their folders to place them; kept until the tree is cleared.
  std::unique_ptr<PendingFiles> pending_;
  // The folders that archive files went into, by the folder part of their paths: a listing
  // looks each folder up once. Folders are removed only by delFile and clear, which empty it.
  std::unordered_map<std::string, Node*, BytesHash, std::equal_to<>> folders_seen_;
};

// The tree as the program uses it: one dictionary of user data per file.
class voSuperFileList {
 public:
  void addFile(const QString& path, const QVariantMap& userData);
  void addArchiveFile(std::string_view path, qint64 date, quint64 size, quint64 index, bool encrypted) {
    m_List.addArchiveFile(path, date, size, index, encrypted);
  }
  void reserveArchiveFiles(size_t files, size_t pathBytes) { m_List.reserveArchiveFiles(files, pathBytes); }
  void addFolder(const QString& path) { m_List.addFolder(path); }
  // The stored dictionary itself (changes reach the tree); nullptr when there is no file.
  QVariantMap* getUserDataForFile(const QString& path);
  bool isFolder(const QString& path) const { return m_List.isFolder(path); }
  std::unique_ptr<QStringList> getFilesForPath(const QString& path) const { return m_List.getFilesForPath(path); }
  void delFile(const QString& path) { m_List.delFile(path); }
  void clear() { m_List.clear(); }
  void dump() const { m_List.dump(); }

 private:
  voFileList m_List;
};

// The same tree with one unsigned 64-bit number per file.
class voSimpleFileList {
 public:
  void addFile(const QString& path, quint64 userData);
  quint64 getUserDataForFile(const QString& path);
  std::unique_ptr<QStringList> getFilesForPath(const QString& path) const { return m_List.getFilesForPath(path); }
  void delFile(const QString& path) { m_List.delFile(path); }
  void clear() { m_List.clear(); }
  void dump() const { m_List.dump(); }

 private:
  voFileList m_List;
};
