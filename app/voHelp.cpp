/*
 * Implements voHelp's helpers. Settings go through the settings module, sizes and numbers are
 * turned into text, type names and icons come from the MIME database, file questions use stat and
 * lstat, and extended attributes go through the xattrs module. The anonymous identifier is the one
 * helper that keeps data: a random value is stored under one settings key on first use and reused
 * later, with a checksum appended. Function-local statics, a checksum table and a mutex, are built
 * once and shared by all calls.
 */
#include "app/voHelp.h"

#include <sys/stat.h>

#include <QFileIconProvider>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>

#include <array>
#include <charconv>
#include <mutex>

#include "app/MessageFormat.h"
#include "app/platform/ExtendedAttributes.h"
#include "app/platform/NativePath.h"
#include "app/platform/Settings.h"
#include "common/secure.h"

namespace {

// This is the settings key of the stored identifier. It follows the rule that keys begin with
// "vortel.".
const QString kInstallationIdKey = QStringLiteral("vortel.installation.id");

// The identifier scheme's own constants: which checksum table entry differs and its value.
constexpr uint8_t kChangedChecksumEntry = 0x5B;
constexpr uint32_t kChangedChecksumValue = 0x2F6D1C3Bu;

}  // namespace

bool voHelp::isPref(const QString& key) const { return settings::readBool(settings::value(key)); }

void voHelp::setPref(const QString& key, bool value) const { settings::setValue(key, value); }

QString voHelp::getPrefStr(const QString& key) const {
  const QVariant value = settings::value(key);
  // An absent key reads as an empty string, not a null one.
  return value.isValid() ? value.toString() : QString("");
}

void voHelp::setPrefStr(const QString& key, const QString& value) const { settings::setValue(key, value); }

int voHelp::getPrefInt(const QString& key) const { return settings::readInt(settings::value(key)); }

void voHelp::setPrefInt(const QString& key, int value) const { settings::setValue(key, value); }

QString voHelp::stringForFileSize(uint64_t bytes, const std::function<QString(const QString&)>& localize) const {
  const auto format = [&localize](const QString& english) { return localize ? localize(english) : english; };
  // Sizes up to 1022 bytes are printed as a whole count. The brace alternatives in the format are
  // left to formatMessage.
  if (bytes <= 1022) return formatMessage(format("%i {byte|bytes}"), {QString::number(bytes)});
  // Single precision on purpose: the unit steps at 1023 of the current unit and the printed
  // tenths follow float rounding.
  static constexpr std::array<const char*, 4> kUnits = {"%1.1f KB", "%1.1f MB", "%1.1f GB", "%1.1f TB"};
  float x = static_cast<float>(bytes);
  size_t unit = 0;
  // Each step multiplies by 1/1024. The loop stops below 1023 or at TB, which has no larger unit,
  // so TB figures can pass 1023. For 1048000 bytes, the KB value is 1023.44, which is not below
  // 1023, so one more step gives 0.9995 MB, printed as "1.0 MB". For 1023 bytes the KB value is
  // 0.999, printed as "1.0 KB".
  for (;; ++unit) {
    x *= 0.0009765625f;
    if (x < 1023.0f || unit + 1 == kUnits.size()) break;
  }
  char digits[64];
  // to_chars rounds as printf does but never uses the locale's decimal separator: put it in.
  const auto result =
      std::to_chars(digits, digits + sizeof digits, static_cast<double>(x), std::chars_format::fixed, 1);
  // The period from to_chars becomes the locale's decimal point, so 1.5 prints as "1,5" in a
  // locale that uses a comma.
  const QString number = QString::fromLatin1(digits, result.ptr - digits).replace('.', QLocale().decimalPoint());
  // Only the "%1.1f" placeholder of the localized format is replaced. A translation may move or
  // reword the unit around it.
  return format(kUnits[unit]).replace("%1.1f", number);
}

QString voHelp::stringForNumber(uint64_t number, const QLocale& locale) const {
  QLocale grouped = locale;
  // Clearing OmitGroupSeparator makes the number always grouped, while the locale's other options
  // stay. In an English locale, 1234567 becomes "1,234,567".
  grouped.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return grouped.toString(static_cast<qulonglong>(number));
}

QString voHelp::fileTypeName(const QString& extension) const {
  // The made-up name "file.<extension>" is matched by extension alone, without touching the disk.
  // The database's default type means unknown, so it gives null, as does an empty description. An
  // empty extension also gives null.
  const QMimeType type = QMimeDatabase().mimeTypeForFile("file." + extension, QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault() || type.comment().isEmpty()) return QString();
  // The desktop's name in the locale's language, as the database spells it: case carries
  // meaning ("CSV document", "PNG image", "HTML-Dokument").
  return type.comment().trimmed();
}

QString voHelp::viewingType(const QString& path) const {
  const QMimeDatabase types;
  // Content is read only when the name gives the default type and has no dot after its first
  // character. "notes.xyz" returns the default type from the name, without reading the content.
  // ".bashrc", with its dot at position 0, and "README" are read for content.
  const QMimeType byName = types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
  // An extension the database does not know is still left to the desktop's opener.
  if (!byName.isDefault() || QFileInfo(path).fileName().lastIndexOf('.') > 0) return byName.name();
  const QMimeType byContent = types.mimeTypeForFile(path, QMimeDatabase::MatchContent);
  return byContent.isDefault() ? QString() : byContent.name();
}

QIcon voHelp::tableViewIconForFileType(const QString& type) const {
  QFileIconProvider provider;
  // The quoted pseudo-types are the ones voFileTableModel::icon produces, and anything else is
  // taken as an extension. Each lookup falls back in turn: the theme icon named by the MIME type,
  // then its generic icon, then the provider's plain file icon.
  if (type == QLatin1String("'fldr'")) return provider.icon(QFileIconProvider::Folder);
  if (type == QLatin1String("'APPL'")) {
    return QIcon::fromTheme("application-x-executable", provider.icon(QFileIconProvider::File));
  }
  const QMimeType mime = QMimeDatabase().mimeTypeForFile("file." + type, QMimeDatabase::MatchExtension);
  return QIcon::fromTheme(mime.iconName(),
                          QIcon::fromTheme(mime.genericIconName(), provider.icon(QFileIconProvider::File)));
}

bool voHelp::fsIsDirectory(const QString& path) const {
  struct stat info {};
  // stat follows a symbolic link, so a link to a directory counts as one. Any failure, such as a
  // missing path or no permission, answers false.
  return ::stat(native::toBytes(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

uint64_t voHelp::fsGetFileSize(const QString& path) const {
  struct stat info {};
  // lstat reports a symbolic link itself, not its target. A failure gives 0, which looks the same
  // as an empty file.
  if (lstat(native::toBytes(path).constData(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

std::optional<QMap<QString, QByteArray>> voHelp::getExtendedAttributes(const QString& path) const {
  return xattrs::read(path);
}

bool voHelp::setExtendedAttributes(const QString& path, const QMap<QString, QByteArray>& attributes) const {
  return xattrs::write(path, attributes);
}

uint32_t voHelp::anonymousChecksum(const QByteArray& text) {
  // The table is built on the first call, through thread-safe static initialization, as the CRC-32
  // table. One entry is then overwritten, so the results differ from plain CRC-32 for any input
  // that reaches that entry.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> entries{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
    entries[kChangedChecksumEntry] = kChangedChecksumValue;
    return entries;
  }();
  // Empty input returns 0 without running the loop. Other input gets the usual starting value and
  // final inversion.
  if (text.isEmpty()) return 0;
  uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : text) crc = (crc >> 8) ^ table[(static_cast<uint8_t>(byte) ^ crc) & 0xFF];
  return ~crc;
}

QString voHelp::anonymousUUID() const {
  // Two threads asking for the first time must not draw two different identifiers.
  static std::mutex drawing;
  std::lock_guard lock(drawing);
  QByteArray id = getPrefStr(kInstallationIdKey).toLatin1();
  // A stored value is used only if it is exactly 32 hex digits that survive decoding and
  // upper-case re-encoding unchanged. This rejects lower case and characters that are not hex
  // digits.
  const bool valid = id.size() == 32 && QByteArray::fromHex(id).toHex().toUpper() == id;
  if (!valid) {
    unsigned char random[16];
    // If no random bytes can be drawn, nothing is saved and the result is empty, so a later call
    // tries again. Otherwise the new value is saved before it is used.
    if (!vortel::random_bytes(random, sizeof random)) return QString();
    id = QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex().toUpper();
    setPrefStr(kInstallationIdKey, QString::fromLatin1(id));
  }
  // The checksum is computed over the hex text, not the raw bytes. It is printed in upper-case hex
  // and padded to at least two digits.
  const QString checksum = QString::number(anonymousChecksum(id), 16).rightJustified(2, '0').toUpper();
  return "anon-" + QString::fromLatin1(id) + checksum;
}
