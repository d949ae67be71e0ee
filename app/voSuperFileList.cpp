#include "app/voSuperFileList.h"

#include <QDebug>

#include <functional>

struct voFileList::Node {
  bool is_folder = true;
  QVariantList data;                              // files only
  QHash<QString, std::shared_ptr<Node>> children;  // folders only

  static std::shared_ptr<Node> folder() { return std::make_shared<Node>(); }
  static std::shared_ptr<Node> file(const QVariantList& data) {
    auto n = std::make_shared<Node>();
    n->is_folder = false;
    n->data = data;
    return n;
  }
};

voFileList::voFileList() = default;
voFileList::~voFileList() = default;

void voFileList::addFile(const QString& path, const QVariantList& userData) {
  QStringList names;
  for (const QString& part : path.split(u'/')) {
    if (!part.isEmpty() && part != u".") names.append(part);
  }
  if (names.isEmpty()) return;
  if (!root_holder_) root_holder_ = std::make_unique<Node>();
  Node* folder = root_holder_.get();
  for (qsizetype i = 0; i + 1 < names.size(); ++i) {
    auto& child = folder->children[names[i]];
    if (!child || !child->is_folder) child = Node::folder();  // a file in the way becomes a folder
    folder = child.get();
  }
  auto& last = folder->children[names.last()];
  if (last && last->is_folder) return;
  last = Node::file(userData);
}

void voFileList::addFolder(const QString& path) {
  QStringList names;
  for (const QString& part : path.split(u'/')) {
    if (!part.isEmpty() && part != u".") names.append(part);
  }
  if (names.isEmpty()) return;
  if (!root_holder_) root_holder_ = std::make_unique<Node>();
  Node* folder = root_holder_.get();
  for (const QString& name : names) {
    auto& child = folder->children[name];
    if (!child) child = Node::folder();
    if (!child->is_folder) return;
    folder = child.get();
  }
}

voFileList::Node* voFileList::lookup(const QString& path) const {
  if (!root_holder_) return nullptr;
  if (path == u"/") return root_holder_.get();
  const QStringList parts = path.split(u'/');
  // The first, empty, component names the root; a path without a leading "/" finds nothing.
  if (parts.isEmpty() || !parts.first().isEmpty()) return nullptr;
  Node* node = root_holder_.get();
  for (qsizetype i = 1; i < parts.size(); ++i) {
    if (!node->is_folder) return nullptr;
    auto it = node->children.constFind(parts[i]);
    if (it == node->children.constEnd()) return nullptr;
    node = it->get();
  }
  return node;
}

std::unique_ptr<QStringList> voFileList::getFilesForPath(const QString& path) const {
  const Node* node = lookup(path);
  if (node == nullptr || !node->is_folder) return nullptr;
  return std::make_unique<QStringList>(node->children.keys());
}

QVariantList* voFileList::getUserDataForFile(const QString& path) {
  Node* node = lookup(path);
  return node != nullptr && !node->is_folder ? &node->data : nullptr;
}

void voFileList::delFile(const QString& path) {
  if (path == u"/" || !root_holder_) return;
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0) return;
  Node* parent = slash == 0 ? root_holder_.get() : lookup(path.left(slash));
  if (parent == nullptr || !parent->is_folder) return;
  parent->children.remove(path.mid(slash + 1));
}

void voFileList::clear() { root_holder_.reset(); }

void voFileList::dump() const {
  std::function<void(const Node&, const QString&)> print = [&](const Node& node, const QString& prefix) {
    for (auto it = node.children.constBegin(); it != node.children.constEnd(); ++it) {
      const QString path = prefix + u'/' + it.key();
      if (it.value()->is_folder) {
        qDebug().noquote() << path + u'/';
        print(*it.value(), path);
      } else {
        qDebug().noquote() << path << it.value()->data;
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

bool voSuperFileList::isFolder(const QString& path) const { return m_List.getFilesForPath(path) != nullptr; }

void voSimpleFileList::addFile(const QString& path, quint64 userData) {
  m_List.addFile(path, QVariantList{QVariant::fromValue(userData)});
}

quint64 voSimpleFileList::getUserDataForFile(const QString& path) {
  QVariantList* list = m_List.getUserDataForFile(path);
  if (list == nullptr || list->isEmpty()) return 0;
  return list->first().toULongLong();
}
