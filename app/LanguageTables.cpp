/*
 * Turns an English text into the user's language. lookup takes a code from the preferred
 * languages, cleans the text, and finds its escaped key in the table for that code and table name.
 * Each table is read from disk on first use and kept under a mutex, so a missing or unreadable
 * file is kept as an empty table and lookup falls back to the cleaned English.
 */
#include "app/LanguageTables.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

QString languageCodeFor(const QStringList& preferredLanguages) {
  if (preferredLanguages.isEmpty()) return "EN";
  const QString first = preferredLanguages.first();
  // Script forms are checked before the plain cut, so "zh-Hant-HK" gives "ZH-TW" rather than "ZH".
  if (first.startsWith("zh-Hans") || first.startsWith("zh-CN")) return "ZH-CN";
  if (first.startsWith("zh-Hant") || first.startsWith("zh-TW")) return "ZH-TW";
  const QString code = first.section('-', 0, 0).toUpper();
  // The code is empty only when the first language is empty or starts with '-'.
  return code.isEmpty() ? QString("EN") : code;
}

QString cleanString(const QString& text) {
  QString cleaned;
  cleaned.reserve(text.size());
  for (const QChar unit : text) {
    const QChar::Category category = unit.category();
    const bool control = category == QChar::Other_Control || category == QChar::Other_Format;
    // Newline and tab are themselves control characters, so they are let through by name.
    if (!control || unit == '\n' || unit == '\t') cleaned.append(unit);
  }
  return cleaned;
}

QString languageKey(const QString& cleanedText) {
  QString key = cleanedText;
  // A file holds a newline as "[n]" and a quote as \", so "a\nb" is looked up as "a[n]b".
  key.replace("\n", "[n]");
  key.replace("\"", "\\\"");
  return key;
}

namespace {

std::optional<QString> decode(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  // UTF-8 is tried first; an odd byte count cannot be UTF-16, so decoding gives up.
  if (bytes.size() % 2 != 0) return std::nullopt;
  // Without a byte-order mark UTF-16 is taken as big-endian.
  const bool littleEndian = bytes.startsWith("\xFF\xFE");
  QStringDecoder utf16(littleEndian ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
  const bool hasMark = littleEndian || bytes.startsWith("\xFE\xFF");
  // The mark is cut off before decoding so that it does not become text.
  text = utf16.decode(hasMark ? bytes.mid(2) : bytes);
  if (utf16.hasError()) return std::nullopt;
  return text;
}

// The middle of three parts cut at double quotes, or nothing.
std::optional<QString> quoted(const QString& part) {
  const QStringList pieces = part.split('"');
  // Each side must hold exactly two double quotes.
  if (pieces.size() != 3) return std::nullopt;
  return pieces[1];
}

}  // namespace

std::optional<LanguageTable> loadNibLanguageFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  std::optional<QString> text = decode(file.readAll());
  if (!text) return std::nullopt;
  // A UTF-8 file with a byte-order mark decodes to a leading U+FEFF, dropped here.
  if (text->startsWith(QChar(0xFEFF))) text->remove(0, 1);
  LanguageTable table;
  for (const QString& line : text->split('\n')) {
    const QStringList sides = line.split('=');
    // A line with '=' inside its key or value splits into more than two sides and is skipped.
    if (sides.size() != 2) continue;
    const std::optional<QString> key = quoted(sides[0]);
    const std::optional<QString> value = quoted(sides[1]);
    if (key && value) table.insert(*key, *value);
  }
  return table;
}

LanguageTables::LanguageTables(QString folder, LanguagesProvider languages)
    : folder_(std::move(folder)), languages_(std::move(languages)) {}

QString LanguageTables::language() const { return languageCodeFor(languages_()); }

QString LanguageTables::tablePath(const QString& code, const QString& name) const {
  return QDir(folder_).filePath(code + "-" + name + ".strings");
}

bool LanguageTables::hasTable(const QString& code, const QString& name) const {
  return QFile::exists(tablePath(code, name));
}

int LanguageTables::filesLoaded() const {
  QMutexLocker lock(&mutex_);
  return filesLoaded_;
}

std::shared_ptr<const LanguageTable> LanguageTables::table(const QString& code, const QString& name) {
  const QString fileName = code + "-" + name;
  QMutexLocker lock(&mutex_);
  auto found = tables_.constFind(fileName);
  if (found != tables_.constEnd()) return *found;
  // Counted once per file name, since later calls find the cached table.
  ++filesLoaded_;
  auto loaded = std::make_shared<const LanguageTable>(
      loadNibLanguageFile(tablePath(code, name)).value_or(LanguageTable()));
  tables_.insert(fileName, loaded);
  return loaded;
}

QString LanguageTables::lookup(const QString& tableName, const QString& english) {
  const QString code = language();
  // English skips cleaning and the table read.
  if (code == QLatin1String("EN")) return english;
  const QString cleaned = cleanString(english);
  const std::shared_ptr<const LanguageTable> translations = table(code, tableName);
  const auto found = translations->constFind(languageKey(cleaned));
  if (found == translations->constEnd()) return cleaned;
  // The translation's "[n]" marks become newlines again.
  return QString(*found).replace("[n]", "\n");
}
