#include "app/voSuperFileList.h"

#include <QDebug>
#include <QVarLengthArray>

#include <functional>
#include <optional>
#include <vector>

namespace {

// The names of a path's components: empty ones and "." are passed over.
QVarLengthArray<QStringView, 16> namesOf(QStringView path) {
  QVarLengthArray<QStringView, 16> names;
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

struct voFileList::Node {
  // An archive's file not yet among `children`: a listing only appends these, and a folder
  // places its own the first time it is looked into. A folder of the same name wins over them,
  // as it wins over a file added before it.
  struct Pending {
    voArchiveFileInfo entry;
    qsizetype leaf_start;  // the file's name within entry.name
    qsizetype leaf_size;
  };

  bool is_folder = true;
  mutable QHash<QString, Node*> children;  // folders; owned
  mutable std::vector<Pending> pending;    // folders
  QVariantList data;                       // files
  std::optional<voArchiveFileInfo> entry;  // files of an archive, until `data` is first asked for

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node() { qDeleteAll(children); }

  // Names are looked up through views, so that walking a path copies no text.
  static QString key(QStringView name) { return QString::fromRawData(name.data(), name.size()); }

  void settle() const {
    if (pending.empty()) return;
    children.reserve(children.size() + qsizetype(pending.size()));
    for (Pending& p : pending) {
      const QStringView name = QStringView(p.entry.name).mid(p.leaf_start, p.leaf_size);
      auto it = children.find(key(name));
      if (it != children.end() && (*it)->is_folder) continue;
      if (it == children.end()) it = children.insert(name.toString(), nullptr);
      delete *it;
      *it = new Node;
      (*it)->is_folder = false;
      (*it)->entry = std::move(p.entry);
    }
    std::vector<Pending>().swap(pending);
  }
  Node* child(QStringView name) const {
    settle();
    return children.value(key(name));
  }
  // The folder of that name, made or put in place of a file of that name (placed or pending).
  Node* folderOnPath(QStringView name) {
    auto it = children.find(key(name));
    if (it == children.end()) it = children.insert(name.toString(), nullptr);
    if (*it == nullptr || !(*it)->is_folder) {
      delete *it;
      *it = new Node;
    }
    return *it;
  }
  // The child of that name, replaced by `node` when there is one.
  Node* put(QStringView name, std::unique_ptr<Node> node) {
    settle();
    auto it = children.find(key(name));
    if (it == children.end()) return *children.insert(name.toString(), node.release());
    delete *it;
    *it = node.release();
    return *it;
  }
  QVariantList& userData() {
    if (entry) {
      data = QVariantList{QVariant(entry->toMap())};
      entry.reset();
    }
    return data;
  }
};

voFileList::voFileList() = default;
voFileList::~voFileList() = default;

voFileList::Node* voFileList::placeFile(QStringView path) {
  const auto names = namesOf(path);
  if (names.isEmpty()) return nullptr;
  if (!root_holder_) root_holder_ = std::make_unique<Node>();
  Node* folder = root_holder_.get();
  for (qsizetype i = 0; i + 1 < names.size(); ++i) {
    Node* next = folder->child(names[i]);
    // A file in the way becomes a folder.
    if (!next || !next->is_folder) next = folder->put(names[i], std::make_unique<Node>());
    folder = next;
  }
  if (Node* last = folder->child(names.last()); last && last->is_folder) return nullptr;
  auto file = std::make_unique<Node>();
  file->is_folder = false;
  return folder->put(names.last(), std::move(file));
}

void voFileList::addFile(const QString& path, const QVariantList& userData) {
  if (Node* file = placeFile(path)) file->data = userData;
}

void voFileList::addArchiveFile(voArchiveFileInfo&& entry) {
  const auto names = namesOf(entry.name);
  if (names.isEmpty()) return;
  if (!root_holder_) root_holder_ = std::make_unique<Node>();
  Node* folder = root_holder_.get();
  for (qsizetype i = 0; i + 1 < names.size(); ++i) folder = folder->folderOnPath(names[i]);
  const QStringView leaf = names.last();
  const qsizetype leaf_start = leaf.data() - entry.name.constData();
  folder->pending.push_back({std::move(entry), leaf_start, leaf.size()});
}

void voFileList::addFolder(const QString& path) {
  const auto names = namesOf(path);
  if (names.isEmpty()) return;
  if (!root_holder_) root_holder_ = std::make_unique<Node>();
  Node* folder = root_holder_.get();
  for (QStringView name : names) {
    Node* next = folder->child(name);
    if (!next) next = folder->put(name, std::make_unique<Node>());
    if (!next->is_folder) return;
    folder = next;
  }
}

voFileList::Node* voFileList::lookup(const QString& path) const {
  if (!root_holder_) return nullptr;
  if (path == u"/") return root_holder_.get();
  const QStringList parts = path.split(u'/');
  // The first, empty, component names the root; a path without a leading "/" finds nothing.
  if (parts.isEmpty() || !parts.first().isEmpty()) return nullptr;
  Node* node = root_holder_.get();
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
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0) return;
  Node* parent = slash == 0 ? root_holder_.get() : lookup(path.left(slash));
  if (parent == nullptr || !parent->is_folder) return;
  parent->settle();
  auto it = parent->children.find(Node::key(QStringView(path).mid(slash + 1)));
  if (it == parent->children.end()) return;
  delete *it;
  parent->children.erase(it);
}

void voFileList::clear() { root_holder_.reset(); }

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
  if (first.typeId() != QMetaType::QVariantMap) return nullptr;
  // The stored map itself, so that the caller's changes reach the tree.
  return reinterpret_cast<QVariantMap*>(first.data());
}

void voSimpleFileList::addFile(const QString& path, quint64 userData) {
  m_List.addFile(path, QVariantList{QVariant::fromValue(userData)});
}

quint64 voSimpleFileList::getUserDataForFile(const QString& path) {
  QVariantList* list = m_List.getUserDataForFile(path);
  if (list == nullptr || list->isEmpty()) return 0;
  return list->first().toULongLong();
}
