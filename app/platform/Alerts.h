#pragma once
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

// Warning alert attached to `window` (window-modal), not waited for; `dismissed` runs on the
// GUI thread when the user has closed it. `information` gives it the information icon.
void showAlertSheet(QWidget* window, const QString& title, const QString& message, std::function<void()> dismissed,
                    bool information = false);

// A warning question as a sheet on `parent`, `no` first and the default; `confirmed` runs only
// after `yes`. Returns the question's window.
QWidget* showConfirmation(QWidget* parent, const QString& title, const QString& message, const QString& no,
                      const QString& yes, std::function<void()> confirmed);

// Warning alert, application-modal; returns when the user has closed it.
void runModalAlert(QWidget* parent, const QString& title, const QString& message);

// Informational alert, application-modal; returns when the user has closed it.
void runModalInformation(QWidget* parent, const QString& title, const QString& message);

// The answer of a two-button question: 1000 for the first button, 1001 for the second, and
// whether its apply-to-all box was ticked.
struct PromptAnswer {
  int64_t button = 1000;
  bool applyToAll = false;
};

// Warning question, application-modal, with two buttons and an apply-to-all box; returns when
// the user has answered. Closing it without a button counts as the second button.
PromptAnswer runModalPrompt(QWidget* parent, const QString& title, const QString& message, const QString& first,
                            const QString& second, const QString& boxText);

// Application-modal password question with a hidden-text field. The answer, possibly empty,
// or nothing when cancelled. The dialog's own copy of the text is cleared before returning.
std::optional<QString> runPasswordPrompt(QWidget* parent, const QString& message, const QString& okText,
                                         const QString& cancelText);

// Overwrites the characters of a string that held a secret, then empties it.
void wipeString(QString& secret);
