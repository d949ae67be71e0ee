// The main window as Linux programs have it: size and position kept between runs, the table's
// keys, and the German menu and size texts.
#include <QAction>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "app/AppDelegate.h"
#include "app/voFileTableModel.h"
#include "app_test_support.h"

using namespace apptest;

namespace {

// Scans the model's rows in order and returns the index of the first row whose name matches, or -1
// when none does; the tests pass the result straight to selectRow.
int rowNamed(AppDelegate& app, const QString& name) {
  const std::vector<voFileRow>& rows = app.outlets._tableModel->rows();
  for (size_t row = 0; row < rows.size(); ++row) {
    if (rows[row].name == name) return int(row);
  }
  return -1;
}

// Gives the name only when exactly one row is selected; with none or several it returns an empty
// string, so a compare against a name then fails.
QString selectedName(AppDelegate& app) {
  const QModelIndexList selected = app.outlets.tvFileList->selectionModel()->selectedRows();
  return selected.size() == 1 ? app.outlets._tableModel->rows()[selected.first().row()].name : QString();
}

}  // namespace

// Every slot launches its own app, but all of them share the settings folder set in initTestCase.
class WindowTest : public QObject {
  Q_OBJECT
  QTemporaryDir config_;

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    // Points user-scope INI settings at the temporary folder before any app is launched.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_.path());
  }

  void sizeAndPositionKeptBetweenRuns() {
    auto first = launchApp();
    const QRect placed(70, 90, 900, 610);
    first->outlets.window->setGeometry(placed);
    // Polled, since the window system may apply the new geometry only after the call returns.
    QTRY_COMPARE(first->outlets.window->geometry(), placed);
    // The terminate hook runs before the window closes. The second launch must then come up with
    // the same size and the same top-left corner, checked apart so a failure shows which one
    // moved.
    first->applicationWillTerminate();
    closeWindow(*first);

    auto second = launchApp();
    QCOMPARE(second->outlets.window->geometry().size(), placed.size());
    QCOMPARE(second->outlets.window->geometry().topLeft(), placed.topLeft());
    closeWindow(*second);
  }

  // Return opens the selected row as a double click does; Backspace and Alt+Up go to the
  // parent folder and select the folder left; the table keeps the keyboard all along.
  void tableKeys() {
    auto app = launchApp();
    app->_hlp.setPref("vortel.file.action", true);
    openAndWait(*app, fixture("basic.zip"));
    app->outlets.window->activateWindow();
    // The window is made active and the table given focus before any key is sent; after entering a
    // folder, hasFocus shows the table kept it.
    QVERIFY(QTest::qWaitForWindowActive(app->outlets.window));
    app->outlets.tvFileList->setFocus();
    app->outlets.tvFileList->selectRow(rowNamed(*app, "docs"));

    QTest::keyClick(app->outlets.tvFileList, Qt::Key_Return);
    QTRY_COMPARE(app->session._currentPath, QString("/docs"));
    QVERIFY(app->outlets.tvFileList->hasFocus());
    app->outlets.tvFileList->selectRow(rowNamed(*app, "nested"));
    // The keypad Enter key, sent with the keypad modifier, must open the folder just as Return
    // does.
    QTest::keyClick(app->outlets.tvFileList, Qt::Key_Enter, Qt::KeypadModifier);
    QTRY_COMPARE(app->session._currentPath, QString("/docs/nested"));

    QTest::keyClick(app->outlets.tvFileList, Qt::Key_Backspace);
    QTRY_COMPARE(app->session._currentPath, QString("/docs"));
    // After going up, the folder just left is the single selected row.
    QTRY_COMPARE(selectedName(*app), QString("nested"));
    QTest::keyClick(app->outlets.tvFileList, Qt::Key_Up, Qt::AltModifier);
    QTRY_COMPARE(app->session._currentPath, QString("/"));
    QTRY_COMPARE(selectedName(*app), QString("docs"));
    // With docs selected after going up, Extract must be available.
    QVERIFY(app->outlets.tbtnExtractSelected->isEnabled());
    // At the top, going up does nothing; Return with the folder selected enters it again.
    QTest::keyClick(app->outlets.tvFileList, Qt::Key_Backspace);
    // Nothing should change here, and an absence cannot be polled for, so the test waits a fixed
    // 50 ms and then compares once.
    QTest::qWait(50);
    QCOMPARE(app->session._currentPath, QString("/"));
    QTest::keyClick(app->outlets.tvFileList, Qt::Key_Return);
    QTRY_COMPARE(app->session._currentPath, QString("/docs"));
    // Plain Up still moves in the table.
    app->outlets.tvFileList->selectRow(rowNamed(*app, "readme.txt"));
    // From readme.txt, Up without Alt lands on nested, the row above it in /docs, and the folder
    // shown stays the same.
    QTest::keyClick(app->outlets.tvFileList, Qt::Key_Up);
    QTRY_COMPARE(selectedName(*app), QString("nested"));
    QCOMPARE(app->session._currentPath, QString("/docs"));
    closeWindow(*app);
  }

  // German menu names as German Linux programs have them, and sizes in German words.
  void germanMenusAndSizes() {
    // Built directly rather than through launchApp, so that the locale list can be given as de-DE.
    // startProgram becomes a lambda that does nothing, and the launch steps are then called by
    // hand in this order.
    auto app = std::make_unique<AppDelegate>([] { return QStringList{"de-DE"}; });
    app->startProgram = [](const QString&, const QStringList&) {};
    app->loadMainWindow();
    app->applicationDidFinishLaunching();
    app->outlets.window->show();
    QStringList menus;
    for (QAction* menu : app->outlets.mainMenu->actions()) menus << menu->text();
    // The top-level menus are compared in their menu-bar order.
    QCOMPARE(menus, QStringList({"Datei", "Bearbeiten", "Hilfe"}));
    QStringList items;
    for (QAction* menu : app->outlets.mainMenu->actions()) {
      for (QAction* item : menu->menu()->actions()) {
        if (!item->isSeparator()) items << item->text();
      }
    }
    // Items from all menus, separators left out, are sorted so the check does not depend on which
    // menu holds which item.
    items.sort();
    QCOMPARE(items, QStringList({"Archiv öffnen …", "Einstellungen …", "Nach Aktualisierungen suchen …",
                                 "Neues Archiv …", "Schließen", "Vortel beenden", "Vortel-Hilfe", "Über Vortel"}));

    openAndWait(*app, fixture("app/one.zip"));
    // Row 0's size column as shown: the same six-byte member reads "6 Bytes" here and "6 bytes"
    // under launchApp's default locale list below.
    QCOMPARE(app->outlets._tableModel->data(app->outlets._tableModel->index(0, voFileTableModel::kSize), Qt::DisplayRole).toString(),
             QString("6 Bytes"));
    closeWindow(*app);

    auto english = launchApp();
    openAndWait(*english, fixture("app/one.zip"));
    QCOMPARE(english->outlets._tableModel->data(english->outlets._tableModel->index(0, voFileTableModel::kSize), Qt::DisplayRole).toString(),
             QString("6 bytes"));
    closeWindow(*english);
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
