/*
 * Translates the interface by looking up English text in the language tables: getLocMsg reads the
 * "voMessages" table, and widget trees, menus and toolbar actions are each walked with that same
 * lookup. Qt's own dialog texts come from its shipped translations, matched to the chosen language
 * code.
 */
#include <QAction>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/AppDelegate.h"
#include "app/WidgetTranslator.h"

QString AppDelegate::language() const { return _languageFiles.language(); }

bool AppDelegate::loadQtTranslations(QTranslator& translator) const {
  const QString code = language();
  // Qt's translations load only for a language other than "EN" that has a "voMessages" table; the
  // file name is the lower-cased code with '-' turned into '_', so "PT-BR" asks for
  // "qtbase_pt_br".
  if (code == QLatin1String("EN") || !_languageFiles.hasTable(code, "voMessages")) return false;
  return translator.load("qtbase_" + code.toLower().replace('-', '_'),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QString AppDelegate::getNibLocString(const QString& table, const QString& english) {
  return _languageFiles.lookup(table, english);
}

QString AppDelegate::getLocMsg(const QString& english) { return getNibLocString("voMessages", english); }

void AppDelegate::localizeNib(const QString& table, QWidget* view) {
  translateWidgetTree(view, [this, &table](const QString& english) { return getNibLocString(table, english); });
}

void AppDelegate::localizeMenu(QWidget* menu, const QString& table) {
  translateMenu(menu, [this, &table](const QString& english) { return getNibLocString(table, english); });
}

void AppDelegate::locTBI(QAction* toolbarItem) {
  translateAction(toolbarItem, [this](const QString& english) { return getLocMsg(english); });
}
