/*
 * Parses an RSS update feed with a streaming XML reader and picks the item with the highest
 * numeric version. read() tracks the depth, the current item and the field whose text is being
 * gathered; each item's end checks its version and may make it the newest. A DTD, an undeclared
 * entity, nesting too deep, a wrong root or a bad version ends the reading with an error.
 */
#include "app/platform/UpdateFeed.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace updatefeed {
namespace {

// A version of at most eight parts of at most nine digits each: no part overflows.
std::optional<QList<int>> versionParts(const QString& text) {
  // Nine digits stay below 10^9, inside int; "1.2.3" passes while "1..2" and "v1" do not.
  static const QRegularExpression pattern(R"(^\d{1,9}(\.\d{1,9}){0,7}$)");
  if (!pattern.match(text).hasMatch()) return std::nullopt;
  QList<int> parts;
  for (const QString& part : text.split('.')) parts << part.toInt();
  return parts;
}

QUrl secureLink(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  // Anything but a valid https URL with a host becomes an empty URL, so an http or relative link
  // is dropped rather than refusing the feed.
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return QUrl();
  return url;
}

}  // namespace

std::optional<int> compareVersions(const QString& a, const QString& b) {
  const auto left = versionParts(a);
  const auto right = versionParts(b);
  if (!left || !right) return std::nullopt;
  // The shorter version is padded with zeros: "1.2" against "1.2.0" gives 0, and "1.10" against
  // "1.9" gives 1, as parts compare as numbers.
  for (qsizetype i = 0; i < std::max(left->size(), right->size()); ++i) {
    const int x = i < left->size() ? left->at(i) : 0;
    const int y = i < right->size() ? right->at(i) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

Reading read(const QByteArray& document) {
  // A feed is four or five elements deep; far deeper ones are refused before they cost anything.
  constexpr int kMaxDepth = 32;
  Reading reading;
  QXmlStreamReader xml(document);
  bool sawRoot = false;
  int depth = 0;
  std::optional<Release> item;  // the item being read
  // The field of the item whose text is being gathered (its child elements' text included), and
  // the depth at which it ends.
  QString field;
  int fieldDepth = 0;
  QString text;

  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::DTD:
        reading.error = "document type declarations are not accepted";
        return reading;
      case QXmlStreamReader::EntityReference:
        reading.error = "undeclared entity";
        return reading;
      case QXmlStreamReader::StartElement: {
        if (++depth > kMaxDepth) {
          reading.error = "elements are nested too deeply";
          return reading;
        }
        const QStringView name = xml.name();
        if (!sawRoot) {
          sawRoot = true;
          if (name != QLatin1String("rss")) {
            reading.error = "the document is not an RSS feed";
            return reading;
          }
        } else if (!field.isEmpty()) {
          // Elements inside a field being gathered start no field of their own; their text still
          // joins the field's text.
          break;
        } else if (name == QLatin1String("item")) {
          item = Release();
        } else if (item && (name == QLatin1String("version") || name == QLatin1String("shortVersionString") ||
                            name == QLatin1String("releaseNotesLink") || name == QLatin1String("link"))) {
          // Only these four names, and only inside an item, start a field; fieldDepth marks the
          // level at which it closes.
          field = name.toString();
          fieldDepth = depth;
          text.clear();
        }
        break;
      }
      case QXmlStreamReader::Characters:
        if (!field.isEmpty()) text += xml.text();
        break;
      case QXmlStreamReader::EndElement:
        // Comparing depths lets a nested element of the same name close only its own level, not
        // the field.
        if (!field.isEmpty() && depth == fieldDepth) {
          const QString value = text.trimmed();
          if (field == QLatin1String("version")) item->version = value;
          else if (field == QLatin1String("shortVersionString")) item->shortVersion = value;
          else if (field == QLatin1String("releaseNotesLink")) item->releaseNotes = secureLink(value);
          else item->downloadPage = secureLink(value);
          field.clear();
        } else if (field.isEmpty() && item && xml.name() == QLatin1String("item")) {
          if (!versionParts(item->version)) {
            reading.error = "an item has no valid version";
            return reading;
          }
          // Both versions have passed versionParts, so compareVersions gives a value here; an item
          // whose version equals the newest one keeps the earlier item.
          if (!reading.newest || *compareVersions(item->version, reading.newest->version) > 0) reading.newest = item;
          item.reset();
        }
        --depth;
        break;
      default:
        break;
    }
  }
  if (xml.hasError()) {
    reading.error = xml.errorString();
    // A parse error found after some items discards the newest item already chosen.
    reading.newest.reset();
    return reading;
  }
  // Reached only when the reader found no element and reported no error.
  if (!sawRoot) {
    reading.error = "empty document";
    return reading;
  }
  reading.ok = true;
  return reading;
}

}  // namespace updatefeed
