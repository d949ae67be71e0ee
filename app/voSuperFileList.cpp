/*
 * Builds an in-memory tree of folders and files from "/"-separated paths, with a list of user data
 * per file. Paths added with addFile or addFolder are placed at once. Archive entries are only
 * appended to one shared byte buffer and linked into their folder's pending list, and a folder
 * settles that list the first time it is looked into. Folders are never replaced by files; files
 * in the way of a folder are. voSuperFileList and voSimpleFileList wrap the tree with one map or
 * one number per file.
 */
#include "app/voSuperFileList.h"

#include <QDebug>
#include <QVarLengthArray>

#include "app/platform/NativePath.h"

#include <functional>
#include <optional>
#include <vector>

namespace {

// Marks an empty pending list and the end of a linked one.
constexpr size_t kNoPending = SIZE_MAX;

// The names of a path's components: empty ones and "." are passed over.
QVarLengthArray<QStringView, 16> namesOf(QStringView path) {
  QVarLengthArray<QStringView, 16> names;
  // Empty parts and "." are dropped, so "//a/./b" gives "a", "b", and no child is ever named "" or
  // ".".
  for (QStringView part : path.tokenize(u'/', Qt::SkipEmptyParts)) {
    if (part != u".") names.append(part);
  }
  return names;
}

}  // namespace

QVariantMap voArchiveFileInfo::toMap() const {
  QVariantMap map;
  map.insert("name", name);
  map.insert("date", QVariant::fromValue<qint64>(date));
  map.insert("size", QVariant::fromValue<quint64>(size));
  map.insert("index", QVariant::fromValue<quint64>(index));
  map.insert("enc", encrypted);
  return map;
}

struct voFileList::PendingFile {
  // An offset rather than a pointer, since appending to the shared string may reallocate it.
  size_t path_start;  // the entry path, UTF-8, in PendingFiles::paths
  size_t path_size;
  qint64 date;
  quint64 size;
  quint64 index;
  size_t next;  // the folder's next pending file
  bool encrypted;
};

struct voFileList::PendingFiles {
  std::vector<PendingFile> files;
  std::string paths;
};

struct voFileList::Node {
  bool is_folder = true;
  mutable QHash<QString, Node*> children;  // folders; owned
  // Archive files not yet among `children`: a listing only appends them to one list of the
  // tree, linked per folder, and a folder places its own the first time it is looked into. A
  // folder of the same name wins over them, as it wins over a file added before it.
  mutable PendingFiles* pending = nullptr;
  mutable size_t pending_first = kNoPending;
  mutable size_t pending_last = kNoPending;
  QVariantList data;                       // files
  std::optional<voArchiveFileInfo> entry;  // files of an archive, until `data` is first asked for

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Deleting a folder deletes its whole subtree.
  ~Node() { qDeleteAll(children); }

  // Names are looked up through views, so that walking a path copies no text.
  static QString key(QStringView name) { return QString::fromRawData(name.data(), name.size()); }

  // Worked: files 5 then 9 into an empty folder give first 5, files[5].next = 9 and last 9.
  void addPending(PendingFiles& files, size_t file) {
    if (pending_first == kNoPending) {
      pending = &files;
      pending_first = file;
    } else {
      files.files[pending_last].next = file;
    }
    pending_last = file;
  }
  void settle() const {
    // The next index is read before anything else, and the list is emptied only after the walk.
    for (size_t at = pending_first; at != kNoPending;) {
      const PendingFile& p = pending->files[at];
      at = p.next;
      QString path = native::fromBytes(QByteArrayView(pending->paths.data() + p.path_start, qsizetype(p.path_size)));
      // The name is taken from the full stored path, which also covers entries like "docs/sub/"
      // whose name precedes the last slash.
      const QStringView name = namesOf(path).last();
      auto it = children.find(key(name));
      // An existing folder wins and the entry is dropped; an existing file is replaced by the
      // later entry.
      if (it != children.end() && (*it)->is_folder) continue;
      if (it == children.end()) it = children.insert(name.toString(), nullptr);
      delete *it;
      *it = new Node;
      (*it)->is_folder = false;
      (*it)->entry = voArchiveFileInfo{std::move(path), p.date, p.size, p.index, p.encrypted};
    }
    pending_first = pending_last = kNoPending;
  }
  Node* child(QStringView name) const {
    settle();
    return children.value(key(name));
  }
  // The folder of that name, made or put in place of a file of that name (placed or pending).
  Node* folderOnPath(QStringView name) {
    auto it = children.find(key(name));
    if (it == children.end()) it = children.insert(name.toString(), nullptr);
    // A missing slot gets a new folder; a file there is deleted and replaced. An existing folder
    // is kept, so cached folder pointers stay valid.
    if (*it == nullptr || !(*it)->is_folder) {
      delete *it;
      *it = new Node;
    }
    return *it;
  }
  // The child of that name, replaced by `node` when there is one.
  Node* put(QStringView name, std::unique_ptr<Node> node) {
    // Settling first keeps a later pending file from overwriting what is put here.
    settle();
    auto it = children.find(key(name));
    if (it == children.end()) return *children.insert(name.toString(), node.release());
    delete *it;
    *it = node.release();
    return *it;
  }
  QVariantList& userData() {
    if (entry) {
      // The map is made once and then stored, so edits made through the returned list persist.
      data = QVariantList{QVariant(entry->toMap())};
      entry.reset();
    }
    return data;
  }
};

// The buffer exists from construction on, so addArchiveFile can append without checking.
voFileList::voFileList() : pending_(std::make_unique<PendingFiles>()) {}
voFileList::~voFileList() = default;

voFileList::Node* voFileList::placeFile(QStringView path) {
  const auto names = namesOf(path);
  if (names.isEmpty()) return nullptr;
  if (!root_holder_) root_holder_ = std::make_unique<Node>();
  Node* folder = root_holder_.get();
  // For "/a/b/c", "a" and "b" are the folders and "c" is the file.
  for (qsizetype i = 0; i + 1 < names.size(); ++i) {
    Node* next = folder->child(names[i]);
    // A file in the way becomes a folder.
    if (!next || !next->is_folder) next = folder->put(names[i], std::make_unique<Node>());
    folder = next;
  }
  // Adding a file where a folder has its name stores nothing.
  if (Node* last = folder->child(names.last()); last && last->is_folder) return nullptr;
  auto file = std::make_unique<Node>();
  file->is_folder = false;
  return folder->put(names.last(), std::move(file));
}

void voFileList::addFile(const QString& path, const QVariantList& userData) {
  if (Node* file = placeFile(path)) file->data = userData;
}

voFileList::Node* voFileList::folderOf(std::string_view folderPath) {
  // Entries of one folder share their folder part, so each folder's path is converted and walked
  // once.
  if (auto seen = folders_seen_.find(folderPath); seen != folders_seen_.end()) return seen->second;
  if (!root_holder_) root_holder_ = std::make_unique<Node>();
  Node* folder = root_holder_.get();
  const QString path = native::fromBytes(QByteArrayView(folderPath.data(), qsizetype(folderPath.size())));
  for (QStringView name : namesOf(path)) folder = folder->folderOnPath(name);
  folders_seen_.emplace(folderPath, folder);
  return folder;
}

void voFileList::addArchiveFile(std::string_view path, qint64 date, quint64 size, quint64 index, bool encrypted) {
  // For "docs/a.txt", slash is 4, last is "a.txt" and the folder part is "docs"; a path without
  // "/" uses "" and so the root.
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  Node* folder = nullptr;
  if (!last.empty() && last != ".") {
    // The fast path is used only when the text after the last slash is a real name.
    folder = folderOf(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
  } else {
    // The file's name comes before the last "/": its folder is found by all the names.
    const QString text = native::fromBytes(QByteArrayView(path.data(), qsizetype(path.size())));
    const auto names = namesOf(text);
    if (names.isEmpty()) return;
    if (!root_holder_) root_holder_ = std::make_unique<Node>();
    folder = root_holder_.get();
    for (qsizetype i = 0; i + 1 < names.size(); ++i) folder = folder->folderOnPath(names[i]);
  }
  pending_->files.push_back({pending_->paths.size(), path.size(), date, size, index, kNoPending, encrypted});
  pending_->paths.append(path);
  folder->addPending(*pending_, pending_->files.size() - 1);
}

void voFileList::addFolder(const QString& path) {
  const auto names = namesOf(path);
  if (names.isEmpty()) return;
  if (!root_holder_) root_holder_ = std::make_unique<Node>();
  Node* folder = root_holder_.get();
  for (QStringView name : names) {
    Node* next = folder->child(name);
    if (!next) next = folder->put(name, std::make_unique<Node>());
    // A file on the path stops the walk and is left as it is.
    if (!next->is_folder) return;
    folder = next;
  }
}

voFileList::Node* voFileList::lookup(const QString& path) const {
  if (!root_holder_) return nullptr;
  // "/" is the root itself; it has no name to split.
  if (path == u"/") return root_holder_.get();
  const QStringList parts = path.split(u'/');
  // The first, empty, component names the root; a path without a leading "/" finds nothing.
  if (parts.isEmpty() || !parts.first().isEmpty()) return nullptr;
  Node* node = root_holder_.get();
  // "/a/b" splits into "", "a", "b". A trailing "/" adds an empty part, which no child matches.
  for (qsizetype i = 1; i < parts.size() && node; ++i) node = node->is_folder ? node->child(parts[i]) : nullptr;
  return node;
}

std::unique_ptr<QStringList> voFileList::getFilesForPath(const QString& path) const {
  const Node* node = lookup(path);
  if (node == nullptr || !node->is_folder) return nullptr;
  node->settle();
  return std::make_unique<QStringList>(node->children.keys());
}

bool voFileList::isFolder(const QString& path) const {
  const Node* node = lookup(path);
  return node != nullptr && node->is_folder;
}

QVariantList* voFileList::getUserDataForFile(const QString& path) {
  Node* node = lookup(path);
  return node != nullptr && !node->is_folder ? &node->userData() : nullptr;
}

void voFileList::delFile(const QString& path) {
  if (path == u"/" || !root_holder_) return;
  // The cache may hold the removed folder or one inside it, so it is emptied whatever is deleted.
  folders_seen_.clear();
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0) return;
  // For "/a/b", slash is 2, the parent is looked up as "/a" and the name is "b"; slash 0 means the
  // root.
  Node* parent = slash == 0 ? root_holder_.get() : lookup(path.left(slash));
  if (parent == nullptr || !parent->is_folder) return;
  // Settling first makes a pending file of that name present, so it can be deleted.
  parent->settle();
  auto it = parent->children.find(Node::key(QStringView(path).mid(slash + 1)));
  if (it == parent->children.end()) return;
  delete *it;
  parent->children.erase(it);
}

void voFileList::clear() {
  folders_seen_.clear();
  // The nodes go before the buffer their pending lists refer to, and a fresh buffer is put in
  // place.
  root_holder_.reset();
  pending_ = std::make_unique<PendingFiles>();
}

void voFileList::reserveArchiveFiles(size_t files, size_t pathBytes) {
  // Adding to the current sizes lets several batches be reserved in turn.
  pending_->files.reserve(pending_->files.size() + files);
  pending_->paths.reserve(pending_->paths.size() + pathBytes);
}

void voFileList::dump() const {
  std::function<void(const Node&, const QString&)> print = [&](const Node& node, const QString& prefix) {
    node.settle();
    for (auto it = node.children.constBegin(); it != node.children.constEnd(); ++it) {
      const Node* child = it.value();
      const QString path = prefix + u'/' + it.key();
      if (child->is_folder) {
        qDebug().noquote() << path + u'/';
        print(*child, path);
      } else {
        // A file whose map was never asked for is printed from its entry without being converted.
        qDebug().noquote() << path << (child->entry ? QVariantList{child->entry->toMap()} : child->data);
      }
    }
  };
  if (root_holder_) print(*root_holder_, QString());
}

void voSuperFileList::addFile(const QString& path, const QVariantMap& userData) {
  m_List.addFile(path, QVariantList{QVariant(userData)});
}

QVariantMap* voSuperFileList::getUserDataForFile(const QString& path) {
  QVariantList* list = m_List.getUserDataForFile(path);
  if (list == nullptr || list->isEmpty()) return nullptr;
  QVariant& first = (*list)[0];
  // The type is checked so that the cast below applies only to a stored map.
  if (first.typeId() != QMetaType::QVariantMap) return nullptr;
  // The stored map itself, so that the caller's changes reach the tree.
  return reinterpret_cast<QVariantMap*>(first.data());
}

void voSimpleFileList::addFile(const QString& path, quint64 userData) {
  m_List.addFile(path, QVariantList{QVariant::fromValue(userData)});
}

quint64 voSimpleFileList::getUserDataForFile(const QString& path) {
  QVariantList* list = m_List.getUserDataForFile(path);
  // A missing file and a stored 0 both give 0.
  if (list == nullptr || list->isEmpty()) return 0;
  return list->first().toULongLong();
}
