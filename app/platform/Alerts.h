#pragma once
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// Warning alert attached to `window` (window-modal), not waited for; `dismissed` runs on the
// GUI thread when the user has closed it.
void showAlertSheet(QWidget* window, const QString& title, const QString& message, std::function<void()> dismissed);

// Warning alert, application-modal; returns when the user has closed it.
void runModalAlert(QWidget* parent, const QString& title, const QString& message);

// Application-modal password question with a hidden-text field. The answer, possibly empty,
// or nothing when cancelled. The dialog's own copy of the text is cleared before returning.
std::optional<QString> runPasswordPrompt(QWidget* parent, const QString& message, const QString& okText,
                                         const QString& cancelText);

// Overwrites the characters of a string that held a secret, then empties it.
void wipeString(QString& secret);
