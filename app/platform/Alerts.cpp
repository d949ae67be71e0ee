#include "app/platform/Alerts.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QInputDialog>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextBoundaryFinder>

#include <algorithm>

#include "app/platform/NativePath.h"
#include "app/platform/Sheet.h"

namespace {

// Every alert's words, for reading a session's trail; off unless QT_LOGGING_RULES turns on
// "vortel.alerts.info".
Q_LOGGING_CATEGORY(alertsLog, "vortel.alerts", QtWarningMsg)

// A word longer than this (a member path of thousands of folders) would make an alert taller
// than the screen: its middle is left out, so that its beginning and its name stay.
constexpr qsizetype kLongestWord = 400;

QString elidedInTheMiddle(const QString& word) {
  QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, word);
  letters.setPosition(kLongestWord / 2);
  const qsizetype head = letters.isAtBoundary() ? letters.position() : letters.toPreviousBoundary();
  letters.setPosition(word.size() - kLongestWord / 2);
  const qsizetype tail = letters.isAtBoundary() ? letters.position() : letters.toNextBoundary();
  return word.left(head) + QChar(0x2026) + word.mid(tail);
}

QString withLongWordsElided(const QString& text) {
  QString shown;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !text[i].isSpace()) continue;
    const QString word = text.mid(start, i - start);
    shown += word.size() > kLongestWord ? elidedInTheMiddle(word) : word;
    if (i < text.size()) shown += text[i];
    start = i + 1;
  }
  return shown;
}

// The widest an alert's text may make it.
int widestLine(const QWidget* box) {
  const QScreen* screen = box->screen() ? box->screen() : QGuiApplication::primaryScreen();
  return screen ? std::max(320, screen->availableGeometry().width() * 3 / 5) : 480;
}

// The text as a label shows it, and the width it needs: a label breaks its lines only where
// words end (after a "/" in a path, say), so the label is made as wide as the longest piece
// without such a place, up to `widest`. Only a piece wider than that (a name of hundreds of
// letters) gets zero-width spaces where its lines may break, instead of running past the edge.
struct FittedText {
  QString text;
  int width = 0;
};
FittedText fitted(const QString& text, const QFontMetrics& metrics, int widest) {
  const QString elided = withLongWordsElided(text);
  QTextBoundaryFinder lines(QTextBoundaryFinder::Line, elided);
  FittedText result;
  qsizetype start = 0;
  while (start < elided.size()) {
    lines.setPosition(start);
    qsizetype end = lines.toNextBoundary();
    if (end < 0) end = elided.size();
    const QString piece = elided.mid(start, end - start);
    const int width = metrics.horizontalAdvance(piece.trimmed());
    if (width <= widest) {
      result.text += piece;
      result.width = std::max(result.width, width);
    } else {
      // Broken where the line is full, between letters.
      QTextBoundaryFinder letters(QTextBoundaryFinder::Grapheme, piece);
      qsizetype from = 0;
      for (qsizetype at = letters.toNextBoundary(); at > 0; at = letters.toNextBoundary()) {
        if (metrics.horizontalAdvance(piece.mid(from, at - from)) > widest && at - from > 1) {
          const qsizetype cut = letters.toPreviousBoundary();
          result.text += piece.mid(from, cut - from) + QChar(0x200B);
          from = cut;
          letters.setPosition(cut);
        }
      }
      result.text += piece.mid(from);
      result.width = widest;
    }
    start = end;
  }
  return result;
}

void setTexts(QMessageBox* box, const QString& title, const QString& message) {
  const QFontMetrics metrics(box->font());
  const int widest = widestLine(box);
  // Paths keep their bytes up to here; the alert shows a readable form of them.
  const FittedText shownTitle = fitted(native::shown(title), metrics, widest);
  const FittedText shownMessage = fitted(native::shown(message), metrics, widest);
  box->setText(shownTitle.text);
  box->setInformativeText(shownMessage.text);
  // The message wraps; the title keeps the width of its one line. A short message stays on one
  // line and a long one wraps at a width that reads well, never narrower than its widest word.
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    int longestLine = 0;
    for (const QString& line : shownMessage.text.split('\n')) {
      longestLine = std::max(longestLine, metrics.horizontalAdvance(line));
    }
    // The label lays text out with fractional advances: a line exactly as wide as its measure
    // may still wrap, so each measure gets a character's room.
    const int room = metrics.averageCharWidth();
    const int comfortable = std::min({longestLine + room, widest, metrics.averageCharWidth() * 60});
    label->setMinimumWidth(std::max({label->minimumSizeHint().width(), std::min(shownMessage.width + room, widest),
                                     comfortable}));
  }
}

QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message,
                       QMessageBox::Icon icon = QMessageBox::Warning) {
  qCInfo(alertsLog).noquote() << "alert:" << title << "|" << message;
  auto* box = new QMessageBox(icon, QCoreApplication::applicationName(), QString(), QMessageBox::Ok, parent);
  setTexts(box, title, message);
  return box;
}

}  // namespace

void showAlertSheet(QWidget* window, const QString& title, const QString& message, std::function<void()> dismissed,
                    bool information) {
  QMessageBox* box = makeAlert(window, title, message, information ? QMessageBox::Information : QMessageBox::Warning);
  box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  returnFocusWhenFinished(box, window);
  QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)](int) {
    if (dismissed) dismissed();
  });
  box->open();
}

QWidget* showConfirmation(QWidget* parent, const QString& title, const QString& message, const QString& no,
                      const QString& yes, std::function<void()> confirmed) {
  auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), QString(),
                              QMessageBox::NoButton, parent);
  setTexts(box, title, message);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  returnFocusWhenFinished(box, parent);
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
  QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName(), QString(), QMessageBox::Ok, parent);
  setTexts(&box, title, message);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

PromptAnswer runModalPrompt(QWidget* parent, const QString& title, const QString& message, const QString& first,
                            const QString& second, const QString& boxText) {
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), QString(), QMessageBox::NoButton, parent);
  box.setWindowModality(Qt::ApplicationModal);
  setTexts(&box, title, message);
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
