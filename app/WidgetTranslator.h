#pragma once
#include <QAction>
#include <QString>
#include <QWidget>

#include <functional>

// Translates the texts of a window, a menu or a toolbar action. Every text is translated from
// its English source, which is kept on the object the first time it is seen; a text that the
// program set later becomes the new source. So showing a window twice never translates a
// translation.
using Translate = std::function<QString(const QString& english)>;

// The widgets below `root` (not `root` itself), by their exact class: labels, voTextField and
// plain line edits; tab widgets (tab labels, then pages); group boxes (title, then children);
// non-editable combo boxes (items); table and tree views (header texts); push buttons, check
// boxes and radio buttons (text, then children). Other widgets are passed through. A widget
// whose "identifier" property contains "_nl_" keeps its texts and so does everything inside it.
void translateWidgetTree(QWidget* root, const Translate& translate);

// Menu item texts, through every submenu; an empty translation keeps the English text.
void translateMenu(QWidget* menu, const Translate& translate);

// A toolbar action's text.
void translateAction(QAction* action, const Translate& translate);
