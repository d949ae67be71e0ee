#pragma once
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

using LanguageTable = QHash<QString, QString>;

// The language code of the first preferred language: "EN" for none, "ZH-CN" and "ZH-TW" for
// the two Chinese scripts, otherwise the upper-cased language part ("pt-BR" gives "PT").
QString languageCodeFor(const QStringList& preferredLanguages);

// The text without control and format characters, newline and tab excepted.
QString cleanString(const QString& text);

// The key under which a language file holds an English text.
QString languageKey(const QString& cleanedText);

// Reads a language file: UTF-8, or UTF-16 with its byte-order mark; one "key" = "value" pair
// per line; lines that break the rules are skipped and a later key replaces an earlier one.
// Nothing when the file cannot be read or decoded.
std::optional<LanguageTable> loadNibLanguageFile(const QString& path);

// The translations of the user's language, table by table: each file is read at most once per
// run and kept under its language and table. Safe for use from any thread.
class LanguageTables {
 public:
  using LanguagesProvider = std::function<QStringList()>;

  // `folder` holds the files "<CODE>-<table>.strings"; `languages` gives the preferred
  // languages, asked anew at every lookup.
  LanguageTables(QString folder, LanguagesProvider languages);

  QString language() const;
  // The text to show for an English text of a table.
  QString lookup(const QString& table, const QString& english);
  // How many language files were read from disk so far (missing ones included).
  int filesLoaded() const;
  // Whether the table NAME exists in language CODE.
  bool hasTable(const QString& code, const QString& name) const;

 private:
  std::shared_ptr<const LanguageTable> table(const QString& code, const QString& name);
  QString tablePath(const QString& code, const QString& name) const;

  QString folder_;
  LanguagesProvider languages_;
  mutable QMutex mutex_;
  QHash<QString, std::shared_ptr<const LanguageTable>> tables_;
  int filesLoaded_ = 0;
};
