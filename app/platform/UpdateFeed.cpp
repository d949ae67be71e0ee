#include "app/platform/UpdateFeed.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace updatefeed {
namespace {

// A version of at most eight parts of at most nine digits each: no part overflows.
std::optional<QList<int>> versionParts(const QString& text) {
  static const QRegularExpression pattern(R"(^\d{1,9}(\.\d{1,9}){0,7}$)");
  if (!pattern.match(text).hasMatch()) return std::nullopt;
  QList<int> parts;
  for (const QString& part : text.split('.')) parts << part.toInt();
  return parts;
}

QUrl secureLink(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return QUrl();
  return url;
}

}  // namespace

std::optional<int> compareVersions(const QString& a, const QString& b) {
  const auto left = versionParts(a);
  const auto right = versionParts(b);
  if (!left || !right) return std::nullopt;
  for (qsizetype i = 0; i < std::max(left->size(), right->size()); ++i) {
    const int x = i < left->size() ? left->at(i) : 0;
    const int y = i < right->size() ? right->at(i) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

Reading read(const QByteArray& document) {
  Reading reading;
  QXmlStreamReader xml(document);
  bool sawRoot = false;
  std::optional<Release> item;  // the item being read

  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::DTD:
        reading.error = "document type declarations are not accepted";
        return reading;
      case QXmlStreamReader::EntityReference:
        reading.error = "undeclared entity";
        return reading;
      case QXmlStreamReader::StartElement: {
        const QStringView name = xml.name();
        if (!sawRoot) {
          sawRoot = true;
          if (name != QLatin1String("rss")) {
            reading.error = "the document is not an RSS feed";
            return reading;
          }
        } else if (name == QLatin1String("item")) {
          item = Release();
        } else if (item) {
          const QString field = name.toString();
          if (field == QLatin1String("version") || field == QLatin1String("shortVersionString") ||
              field == QLatin1String("releaseNotesLink") || field == QLatin1String("link")) {
            const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            if (field == QLatin1String("version")) item->version = text;
            else if (field == QLatin1String("shortVersionString")) item->shortVersion = text;
            else if (field == QLatin1String("releaseNotesLink")) item->releaseNotes = secureLink(text);
            else item->downloadPage = secureLink(text);
          }
        }
        break;
      }
      case QXmlStreamReader::EndElement:
        if (item && xml.name() == QLatin1String("item")) {
          if (!versionParts(item->version)) {
            reading.error = "an item has no valid version";
            return reading;
          }
          if (!reading.newest || *compareVersions(item->version, reading.newest->version) > 0) reading.newest = item;
          item.reset();
        }
        break;
      default:
        break;
    }
  }
  if (xml.hasError()) {
    reading.error = xml.errorString();
    reading.newest.reset();
    return reading;
  }
  if (!sawRoot) {
    reading.error = "empty document";
    return reading;
  }
  reading.ok = true;
  return reading;
}

}  // namespace updatefeed
