#include "app/platform/Alerts.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// Every alert's words, for reading a session's trail; off unless QT_LOGGING_RULES turns on
// "vortel.alerts.info".
Q_LOGGING_CATEGORY(alertsLog, "vortel.alerts", QtWarningMsg)

// A label breaks its lines only where words end, so a long name without one (a file name of 200
// letters) would run past the edge of the alert and be cut off: a zero-width space after every
// so many letters without a break gives the line a place to break.
QString breakable(const QString& text) {
  constexpr qsizetype kLongestRun = 40;
  QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
  QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, text);
  QString shown;
  qsizetype run = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    lines.setPosition(i);
    letters.setPosition(i);
    if (lines.isAtBoundary()) run = 0;
    if (run >= kLongestRun && letters.isAtBoundary()) {
      shown += QChar(0x200B);
      run = 0;
    }
    shown += text[i];
    ++run;
  }
  return shown;
}

QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message,
                       QMessageBox::Icon icon = QMessageBox::Warning) {
  qCInfo(alertsLog).noquote() << "alert:" << title << "|" << message;
  auto* box = new QMessageBox(icon, QCoreApplication::applicationName(), breakable(title), QMessageBox::Ok, parent);
  box->setInformativeText(breakable(message));
  return box;
}

}  // namespace

void showAlertSheet(QWidget* window, const QString& title, const QString& message, std::function<void()> dismissed,
                    bool information) {
  QMessageBox* box = makeAlert(window, title, message, information ? QMessageBox::Information : QMessageBox::Warning);
  box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)](int) {
    if (dismissed) dismissed();
  });
  box->open();
}

QWidget* showConfirmation(QWidget* parent, const QString& title, const QString& message, const QString& no,
                      const QString& yes, std::function<void()> confirmed) {
  auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), breakable(title),
                              QMessageBox::NoButton, parent);
  box->setInformativeText(breakable(message));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  QPushButton* noButton = box->addButton(no, QMessageBox::RejectRole);
  QPushButton* yesButton = box->addButton(yes, QMessageBox::AcceptRole);
  box->setDefaultButton(noButton);
  box->setEscapeButton(noButton);
  QObject::connect(box, &QMessageBox::finished, box, [box, yesButton, confirmed = std::move(confirmed)](int) {
    if (box->clickedButton() == yesButton) confirmed();
  });
  box->open();
  return box;
}

void runModalAlert(QWidget* parent, const QString& title, const QString& message) {
  QMessageBox* box = makeAlert(parent, title, message);
  box->setWindowModality(Qt::ApplicationModal);
  box->exec();
  delete box;
}

void runModalInformation(QWidget* parent, const QString& title, const QString& message) {
  QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName(), breakable(title), QMessageBox::Ok,
                  parent);
  box.setInformativeText(breakable(message));
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

PromptAnswer runModalPrompt(QWidget* parent, const QString& title, const QString& message, const QString& first,
                            const QString& second, const QString& boxText) {
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), breakable(title), QMessageBox::NoButton,
                  parent);
  box.setWindowModality(Qt::ApplicationModal);
  box.setInformativeText(breakable(message));
  QPushButton* firstButton = box.addButton(first, QMessageBox::AcceptRole);
  QPushButton* secondButton = box.addButton(second, QMessageBox::RejectRole);
  box.setDefaultButton(firstButton);
  box.setEscapeButton(secondButton);
  box.setCheckBox(new QCheckBox(boxText, &box));
  box.exec();
  return {box.clickedButton() == firstButton ? 1000 : 1001, box.checkBox()->isChecked()};
}

std::optional<QString> runPasswordPrompt(QWidget* parent, const QString& message, const QString& okText,
                                         const QString& cancelText) {
  QInputDialog dialog(parent);
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setLabelText(message);
  dialog.setOkButtonText(okText);
  dialog.setCancelButtonText(cancelText);
  std::optional<QString> answer;
  if (dialog.exec() == QDialog::Accepted) answer = dialog.textValue();
  dialog.setTextValue(QString());
  return answer;
}

void wipeString(QString& secret) {
  if (!secret.isDetached()) {
    // Another holder shares the characters; drop our reference rather than copy the secret.
    secret = QString();
    return;
  }
  std::fill(secret.data(), secret.data() + secret.size(), QChar(0));
  secret.clear();
}
