#pragma once
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// The update feed: an RSS 2.0 document whose items describe published versions. An item
// carries its version in an element named "version" (compared with ours), a text for people in
// "shortVersionString", its release notes in "releaseNotesLink" and its download page in the
// RSS "link"; the elements are found by local name, whatever namespace prefix the feed uses.
namespace updatefeed {

struct Release {
  QString version;
  QString shortVersion;
  QUrl releaseNotes;  // https only, else empty
  QUrl downloadPage;  // https only, else empty
};

struct Reading {
  bool ok = false;
  QString error;                  // why the feed was refused
  std::optional<Release> newest;  // the item with the highest version, when there is one
};

// Reads a feed. A document type declaration (and with it every entity definition), a document
// that is not well formed, elements nested more than 32 deep, a root other than "rss", or an
// item without a well-formed version makes the whole feed an error.
Reading read(const QByteArray& document);

// Compares dotted versions of decimal numbers ("1.10.2"): negative, 0 or positive as a is
// older, the same or newer than b; missing parts count as 0. Nothing when either is not such
// a version.
std::optional<int> compareVersions(const QString& a, const QString& b);

}  // namespace updatefeed
