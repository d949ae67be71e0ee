/*
 * Walks a widget tree, a menu tree or a single action and replaces each text with what the
 * translate callback returns, choosing how to reach the texts by the widget's exact class name.
 * Every text goes through translated(), which uses two dynamic properties per slot to recover the
 * English source, so the callback is always handed English. Containers translate their own texts
 * first, then recurse into their children.
 */
#include "app/WidgetTranslator.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>

namespace {

// The English source of one text slot of an object. The object keeps the source and the text
// last shown; when the current text differs from that, the program changed it and the current
// text is the new source.
class SourceText {
 public:
  SourceText(QObject* object, const QString& slot) : object_(object), slot_(slot.toUtf8()) {}

  // On first sight there is no source property, so `current` is stored and returned. Later, with
  // source "Open" and shown "Ouvrir", a current "Ouvrir" gives back "Open", while a current "Save"
  // is stored and returned as the new source.
  QString sourceFor(const QString& current) const {
    const QVariant source = object_->property("voSource_" + slot_);
    const QVariant shown = object_->property("voShown_" + slot_);
    if (source.isValid() && shown.toString() == current) return source.toString();
    object_->setProperty("voSource_" + slot_, current);
    return current;
  }

  void shown(const QString& text) const { object_->setProperty("voShown_" + slot_, text); }

 private:
  QObject* object_;
  QByteArray slot_;
};

// The source must be resolved before shown() overwrites the last shown text, because sourceFor()
// compares `current` against that older value.
QString translated(QObject* object, const QString& slot, const QString& current, const Translate& translate) {
  SourceText source(object, slot);
  const QString text = translate(source.sourceFor(current));
  source.shown(text);
  return text;
}

bool isExcluded(const QWidget* widget) {
  return widget->property("identifier").toString().contains(QLatin1String("_nl_"));
}

void translateHeaders(QAbstractItemView* view, const Translate& translate) {
  QAbstractItemModel* model = view->model();
  if (!model) return;
  for (int column = 0; column < model->columnCount(); ++column) {
    const QString current = model->headerData(column, Qt::Horizontal).toString();
    // The per-column slot names ("header0", "header1", ...) are stored on the view, not the model,
    // so each column keeps its own source.
    model->setHeaderData(column, Qt::Horizontal, translated(view, QString("header%1").arg(column), current, translate));
  }
}

void translateChildren(QWidget* parent, const Translate& translate);

void translateWidget(QWidget* widget, const Translate& translate) {
  if (isExcluded(widget)) return;
  // An exact name match means a QLabel subclass other than voTextField takes the last branch, and
  // only its children are visited.
  const QByteArray className = widget->metaObject()->className();
  if (className == "voTextField" || className == "QLabel") {
    auto* label = static_cast<QLabel*>(widget);
    label->setText(translated(label, "text", label->text(), translate));
  } else if (className == "QLineEdit") {
    auto* edit = static_cast<QLineEdit*>(widget);
    // Password and other non-normal echo modes are skipped, so their contents never reach
    // translate.
    if (edit->echoMode() == QLineEdit::Normal) edit->setText(translated(edit, "text", edit->text(), translate));
  } else if (className == "QTabWidget") {
    auto* tabs = static_cast<QTabWidget*>(widget);
    for (int index = 0; index < tabs->count(); ++index) {
      tabs->setTabText(index, translated(tabs, QString("tab%1").arg(index), tabs->tabText(index), translate));
      // Only the page's children go through translateWidget, so the page widget's own class branch
      // and its exclusion check are not applied.
      translateChildren(tabs->widget(index), translate);
    }
  } else if (className == "QGroupBox") {
    auto* box = static_cast<QGroupBox*>(widget);
    box->setTitle(translated(box, "title", box->title(), translate));
    translateChildren(box, translate);
  } else if (className == "QComboBox") {
    auto* combo = static_cast<QComboBox*>(widget);
    // Editable combo boxes keep their items, and their children are not visited.
    if (combo->isEditable()) return;
    for (int index = 0; index < combo->count(); ++index) {
      combo->setItemText(index, translated(combo, QString("item%1").arg(index), combo->itemText(index), translate));
    }
  } else if (className == "QTableView" || className == "QTableWidget" || className == "QTreeView" ||
             className == "QTreeWidget") {
    // Views get only their header texts; their children are not visited.
    translateHeaders(static_cast<QAbstractItemView*>(widget), translate);
  } else if (className == "QPushButton" || className == "QCheckBox" || className == "QRadioButton") {
    auto* button = static_cast<QAbstractButton*>(widget);
    button->setText(translated(button, "text", button->text(), translate));
    translateChildren(button, translate);
  } else {
    translateChildren(widget, translate);
  }
}

void translateChildren(QWidget* parent, const Translate& translate) {
  for (QObject* child : parent->children()) {
    // Layouts and other non-widget children are skipped.
    if (child->isWidgetType()) translateWidget(static_cast<QWidget*>(child), translate);
  }
}

}  // namespace

void translateWidgetTree(QWidget* root, const Translate& translate) {
  // A null root does nothing, and the root's own texts are never translated.
  if (root) translateChildren(root, translate);
}

void translateMenu(QWidget* menu, const Translate& translate) {
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    SourceText source(action, "text");
    const QString english = source.sourceFor(action->text());
    // An empty text is never sent to translate and leaves the shown property as it was.
    if (!english.isEmpty()) {
      const QString text = translate(english);
      if (!text.isEmpty()) {
        action->setText(text);
        source.shown(text);
      } else {
        // Recording the untouched text as shown lets the next call recognise it and keep the same
        // English source.
        source.shown(action->text());
      }
    }
    // Submenus are recursed into even when the item's own text was empty.
    if (QMenu* submenu = action->menu()) translateMenu(submenu, translate);
  }
}

void translateAction(QAction* action, const Translate& translate) {
  // Unlike translateMenu, an empty translation is applied as it is.
  action->setText(translated(action, "text", action->text(), translate));
}
