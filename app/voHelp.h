#pragma once
#include <QByteArray>
#include <QIcon>
#include <QLocale>
#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Settings, display texts, file types, file-system questions, extended attributes and the
// anonymous installation identifier. It holds no state, so any number of instances behave
// alike; everything but the icon may be used from any thread.
class voHelp {
 public:
  // Settings; every key begins with "vortel.". Absent keys read false, 0 and "".
  bool isPref(const QString& key) const;
  void setPref(const QString& key, bool value) const;
  QString getPrefStr(const QString& key) const;
  void setPrefStr(const QString& key, const QString& value) const;
  int getPrefInt(const QString& key) const;
  void setPrefInt(const QString& key, int value) const;

  // "%i {byte|bytes}", "%1.1f KB" ... "%1.1f TB"; `localize`, when given, translates the format first.
  QString stringForFileSize(uint64_t bytes, const std::function<QString(const QString&)>& localize = {}) const;
  QString stringForNumber(uint64_t number, const QLocale& locale = QLocale()) const;

  // The system's description of the type of files with that extension, in the locale's language
  // as the database words it; null when it has none.
  QString fileTypeName(const QString& extension) const;
  // The MIME type that chooses a viewer for the file at `path`: from its name where that gives
  // one (an extension, or a known name such as "Makefile"), else from its content. Null only
  // for a name without an extension whose content tells nothing either: no application could
  // be chosen for it.
  QString viewingType(const QString& path) const;
  // The icon of a type: an extension, or "'fldr'" for a folder and "'APPL'" for a program.
  // GUI thread only.
  QIcon tableViewIconForFileType(const QString& type) const;

  bool fsIsDirectory(const QString& path) const;      // follows a symbolic link
  uint64_t fsGetFileSize(const QString& path) const;  // of the item itself; 0 when unknown

  std::optional<QMap<QString, QByteArray>> getExtendedAttributes(const QString& path) const;
  bool setExtendedAttributes(const QString& path, const QMap<QString, QByteArray>& attributes) const;

  // "anon-", 32 upper-case hexadecimal digits of a random value drawn once and kept in the
  // settings, then its checksum in upper-case hexadecimal. Empty when no random value could
  // be drawn.
  QString anonymousUUID() const;
  // The checksum of the identifier: CRC-32 with one entry of its table changed.
  static uint32_t anonymousChecksum(const QByteArray& text);
};
