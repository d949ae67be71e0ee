/*
 * Exercises the application's localization from end to end as Qt tests. It covers picking a
 * language code from the preferred-language list, cleaning and escaping message keys, and reading
 * ".strings" tables in several encodings. It also covers cached per-language lookups, and
 * translating widget trees, menus and actions. The German resource files are checked through the
 * application delegate, the file table model and the shipped layouts. The anonymous-namespace
 * helpers build the raw files the reader tests feed to loadNibLanguageFile. Each private slot runs
 * on its own, and a "_data" slot supplies rows to the slot of the same name.
 */
#include <cerrno>

#include <QAction>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QTranslator>
#include <QTreeWidget>

#include <memory>

#include "app/AppDelegate.h"
#include "app/MessageFormat.h"
#include "app/voFileTableModel.h"
#include "app/voHelp.h"
#include "app/voNewArchive.h"
#include "app/voNewOptions.h"
#include "app/voProgress.h"
#include "app/LanguageTables.h"
#include "app/WidgetTranslator.h"
#include "app/platform/UiLoader.h"
#include "app/voTextField.h"

namespace {

// Produces UTF-16 bytes with a byte-order mark (FF FE for little-endian, FE FF for big-endian),
// then each code unit split into its high and low byte in that order. For example, "Ö" (U+00D6)
// becomes D6 00 little-endian and 00 D6 big-endian.
QByteArray utf16(const QString& text, bool littleEndian) {
  QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
  for (const QChar unit : text) {
    const char high = static_cast<char>(unit.unicode() >> 8), low = static_cast<char>(unit.unicode() & 0xFF);
    bytes.append(littleEndian ? low : high).append(littleEndian ? high : low);
  }
  return bytes;
}

// Writes the bytes under the given name inside the temporary folder and returns the full path for
// the loader under test.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(bytes);
  return path;
}

// Marks a text as passed through the translator, so "Label" becomes "<Label>". Any control that
// still shows its plain English was skipped by the walk.
QString bracket(const QString& english) { return "<" + english + ">"; }

}  // namespace

class LocalizationTest : public QObject {
  Q_OBJECT
 private slots:
  // Layouts are loaded below without an application object, which would register these.
  void initTestCase() { AppDelegate::registerWidgetClasses(); }

  // The first preferred entry decides. Hans or CN Chinese gives ZH-CN, Hant or TW gives ZH-TW, and
  // zh-HK gives plain ZH. Other regions collapse to the base language (pt-BR to PT). An empty list
  // or an empty first entry falls back to EN.
  void languageCodes_data() {
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<QString>("code");
    QTest::newRow("simplified") << QStringList{"zh-Hans-CN", "en"} << "ZH-CN";
    QTest::newRow("china") << QStringList{"zh-CN"} << "ZH-CN";
    QTest::newRow("taiwan") << QStringList{"zh-TW"} << "ZH-TW";
    QTest::newRow("traditional") << QStringList{"zh-Hant-HK"} << "ZH-TW";
    QTest::newRow("hong kong") << QStringList{"zh-HK"} << "ZH";
    QTest::newRow("brazil") << QStringList{"pt-BR"} << "PT";
    QTest::newRow("german") << QStringList{"de-DE", "en-US"} << "DE";
    QTest::newRow("british") << QStringList{"en-GB"} << "EN";
    QTest::newRow("empty list") << QStringList{} << "EN";
    QTest::newRow("empty first") << QStringList{""} << "EN";
  }
  void languageCodes() {
    QFETCH(QStringList, preferred);
    QFETCH(QString, code);
    QCOMPARE(languageCodeFor(preferred), code);
  }

  void cleaningAndKeys() {
    // cleanString drops carriage returns, U+FEFF, U+200B and the BEL control but keeps tab and
    // newline. languageKey then writes a newline as "[n]" and escapes each quote with a backslash,
    // the form keys take in the table files.
    QCOMPARE(cleanString(QString("a\rb\tc\nd") + QChar(0xFEFF) + QChar(0x200B) + QChar(0x0007) + "e"),
             QString("ab\tc\nde"));
    QCOMPARE(languageKey("Line one\nsays \"hi\""), QString("Line one[n]says \\\"hi\\\""));
  }

  void stringsReader_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");  // key, value, key, value, ...
    // Non-ASCII values show whether each encoding below is decoded correctly rather than just
    // passed through.
    const QString body = "\"Open\" = \"Öffnen\";\n\"Close\" = \"Schließen\";\n";
    QTest::newRow("utf-8") << body.toUtf8() << QStringList{"Open", "Öffnen", "Close", "Schließen"};
    QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF") + body.toUtf8()
                                    << QStringList{"Open", "Öffnen", "Close", "Schließen"};
    QTest::newRow("utf-16 le") << utf16(body, true) << QStringList{"Open", "Öffnen", "Close", "Schließen"};
    QTest::newRow("utf-16 be") << utf16(body, false) << QStringList{"Open", "Öffnen", "Close", "Schließen"};
    QTest::newRow("crlf") << QString(body).replace("\n", "\r\n").toUtf8()
                          << QStringList{"Open", "Öffnen", "Close", "Schließen"};
    // A lone CR does not end a line, so the whole body reads as one malformed line. The file still
    // loads, but as an empty table.
    QTest::newRow("cr only is one line") << QString(body).replace("\n", "\r").toUtf8() << QStringList{};
    // Only two entries survive. Comments, blank lines and "no equals" give nothing. The key
    // holding " = " gives nothing. A quote inside a key or value rejects the line. Spaces around
    // "=" and text after ";" are tolerated, and an empty key with an empty value is kept.
    QTest::newRow("malformed lines")
        << QByteArray(
               "/* comment */\n\n\"Size = 1\" = \"Größe\";\n\"A\"B\" = \"x\";\n\"Key\" = \"V\"al\";\n"
               "no equals\n  \"Spaced\"   =   \"Yes\" ; trailing\n\"\" = \"\";\n")
        << QStringList{"Spaced", "Yes", "", ""};
    // Entries are applied in file order, so a repeated key keeps the last value.
    QTest::newRow("later duplicate wins")
        << QByteArray("\"Open\" = \"Eins\";\n\"Open\" = \"Zwei\";\n") << QStringList{"Open", "Zwei"};
    // The reader does no unescaping: "[n]" stays literal and a backslash is an ordinary character.
    QTest::newRow("line breaks and backslashes")
        << QByteArray("\"One[n]Two\" = \"Eins[n]Zwei\";\n\"C:\\dir\" = \"x\\y\";\n")
        << QStringList{"One[n]Two", "Eins[n]Zwei", "C:\\dir", "x\\y"};
    // Keys are neither trimmed nor case-folded, so a leading blank or tab is part of the key.
    QTest::newRow("keys keep blanks and case")
        << QByteArray("\" open \" = \"auf\";\n\"\tTab\" = \"t\";\n") << QStringList{" open ", "auf", "\tTab", "t"};
  }
  void stringsReader() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    // An empty or partly malformed file still yields a table. Only an unreadable file gives no
    // value.
    const std::optional<LanguageTable> table = loadNibLanguageFile(writeFile(dir, "DE-x.strings", bytes));
    QVERIFY(table.has_value());
    LanguageTable wanted;
    // Rebuilds the expected table from the flattened key/value pairs. A trailing odd element would
    // be ignored.
    for (int i = 0; i + 1 < expected.size(); i += 2) wanted.insert(expected[i], expected[i + 1]);
    // Compares whole tables, so any extra entry the reader produced also fails.
    QCOMPARE(*table, wanted);
  }

  void unreadableFiles() {
    QTemporaryDir dir;
    // A file that cannot be opened gives no table, as distinct from an empty one.
    QVERIFY(!loadNibLanguageFile(dir.filePath("missing.strings")).has_value());
    // Neither UTF-8 nor UTF-16: an odd number of bytes that is not UTF-8.
    QVERIFY(!loadNibLanguageFile(writeFile(dir, "bad.strings", QByteArray("\xFF\xFE\x41", 3))).has_value());
  }

  void lookupRules() {
    QTemporaryDir dir;
    writeFile(dir, "DE-voMessages.strings",
              QByteArray("\"Open\" = \"Öffnen\";\n\"Two[n]Lines\" = \"Zwei[n]Zeilen\";\n\"Say \\\"hi\\\"\" = \"x\";\n"
                         "\"Empty\" = \"\";\n"));
    writeFile(dir, "FR-voMessages.strings", QByteArray("\"Open\" = \"Ouvrir\";\n"));
    QStringList languages{"de-DE"};
    // The callback captures the list by reference, so reassigning it later switches language on
    // the same object.
    LanguageTables tables(dir.path(), [&languages] { return languages; });

    QCOMPARE(tables.lookup("voMessages", "Open"), QString("Öffnen"));
    // The asked text is turned into a key first, so the newline matches the "[n]" entry and the
    // "[n]" in the value comes back as a newline.
    QCOMPARE(tables.lookup("voMessages", "Two\nLines"), QString("Zwei\nZeilen"));
    // The file spells this key with escaped quotes, but the reader rejects quotes inside keys, so
    // no entry exists and the English comes back.
    QCOMPARE(tables.lookup("voMessages", "Say \"hi\""), QString("Say \"hi\""));  // quotes can never match
    // An empty translation is returned as empty, not replaced by the English.
    QCOMPARE(tables.lookup("voMessages", "Empty"), QString(""));
    // On a miss the cleaned text is returned, so the CR is already gone (compare the English case
    // below).
    QCOMPARE(tables.lookup("voMessages", "Not\rthere"), QString("Notthere"));
    // No DE file exists for this table, so the English comes back unchanged.
    QCOMPARE(tables.lookup("voMain", "Open"), QString("Open"));  // missing file
    // The count includes attempts: DE-voMessages, plus the missing DE-voMain, makes 2.
    QCOMPARE(tables.filesLoaded(), 2);
    tables.lookup("voMain", "Other");
    tables.lookup("voMessages", "Other");
    QCOMPARE(tables.filesLoaded(), 2);  // every file is read once, missing ones too

    languages = {"fr-FR"};  // the cache is keyed by language too
    QCOMPARE(tables.lookup("voMessages", "Open"), QString("Ouvrir"));
    // The first French lookup reads FR-voMessages, the third file.
    QCOMPARE(tables.filesLoaded(), 3);

    languages = {"en-GB"};
    // For English no file is consulted and the text is returned as given, CR included.
    QCOMPARE(tables.lookup("voMessages", "Not\rthere"), QString("Not\rthere"));
    QCOMPARE(tables.filesLoaded(), 3);
  }

  void widgetWalkClassRules() {
    // Reads the walk layout from the test data folder named by the environment variable.
    QFile file(QDir(qEnvironmentVariable("VORTEL_TEST_DATA")).filePath("walk.ui"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    UiLoader loader;
    std::unique_ptr<QWidget> root(loader.load(&file));
    QVERIFY2(root, qPrintable(loader.errorString()));
    // Confirms the custom text-field class was built, which needs the registration done in
    // initTestCase.
    QVERIFY(root->findChild<voTextField*>("lblLink"));

    // Each row below shows one class rule. Labels, line edits, tab titles, group titles, check,
    // radio and push buttons, non-editable combo items and table and tree headers are translated.
    // Placeholders, tooltips, password edits, command-link and tool buttons, editable combos,
    // table cells and the window title keep their text. So do lblKept and boxKept.
    translateWidgetTree(root.get(), bracket);
    auto label = [&](const char* name) { return root->findChild<QLabel*>(name)->text(); };
    QCOMPARE(label("lblPlain"), QString("<Label>"));
    QCOMPARE(label("lblLink"), QString("<Link>"));
    QCOMPARE(label("lblInTab"), QString("<In Tab>"));
    QCOMPARE(label("lblInScroll"), QString("<Scrolled>"));
    QCOMPARE(label("lblKept"), QString("Kept Label"));
    QCOMPARE(root->findChild<QLineEdit*>("edtPlain")->text(), QString("<Edit>"));
    QCOMPARE(root->findChild<QLineEdit*>("edtPlain")->placeholderText(), QString("Placeholder"));
    QCOMPARE(root->findChild<QLineEdit*>("edtPassword")->text(), QString("Secret"));
    auto* tabs = root->findChild<QTabWidget*>("tabMain");
    QCOMPARE(tabs->tabText(0), QString("<First Tab>"));
    QCOMPARE(tabs->tabText(1), QString("<Second Tab>"));
    QCOMPARE(root->findChild<QGroupBox*>("boxOptions")->title(), QString("<Options>"));
    QCOMPARE(root->findChild<QGroupBox*>("boxKept")->title(), QString("Kept Box"));
    QCOMPARE(root->findChild<QAbstractButton*>("cbEncrypted")->text(), QString("<Encrypted>"));
    QCOMPARE(root->findChild<QAbstractButton*>("cbEncrypted")->toolTip(), QString("Tip"));
    QCOMPARE(root->findChild<QAbstractButton*>("rb256")->text(), QString("<Radio>"));
    QCOMPARE(root->findChild<QAbstractButton*>("btnCancel")->text(), QString("<Cancel>"));
    QCOMPARE(root->findChild<QAbstractButton*>("btnCommandLink")->text(), QString("Subclass Button"));
    QCOMPARE(root->findChild<QAbstractButton*>("btnTool")->text(), QString("Tool"));
    auto* combo = root->findChild<QComboBox*>("pubSplit");
    QCOMPARE(combo->itemText(0), QString("<Choice One>"));
    QCOMPARE(combo->itemText(1), QString("<Choice Two>"));
    QCOMPARE(combo->currentText(), QString("<Choice One>"));
    QCOMPARE(root->findChild<QComboBox*>("cmbEditable")->itemText(0), QString("Editable Item"));
    auto* table = root->findChild<QTableWidget*>("tvTable");
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QString("<Name>"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QString("<Size>"));
    QCOMPARE(table->item(0, 0)->text(), QString("Cell"));
    QCOMPARE(root->findChild<QTreeWidget*>("tvTree")->headerItem()->text(0), QString("<Tree Column>"));
    QCOMPARE(root->windowTitle(), QString("Window Title"));

    // Showing the window again translates from the English source, not from what is shown.
    translateWidgetTree(root.get(), bracket);
    // A second pass does not produce "<<Label>>": the walk keeps each control's English source and
    // translates that again.
    QCOMPARE(label("lblPlain"), QString("<Label>"));
    QCOMPARE(tabs->tabText(0), QString("<First Tab>"));
    QCOMPARE(combo->itemText(1), QString("<Choice Two>"));
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QString("<Name>"));
    // A text the program set in between is the new source.
    root->findChild<QLabel*>("lblPlain")->setText("Set By Code");
    translateWidgetTree(root.get(), bracket);
    QCOMPARE(label("lblPlain"), QString("<Set By Code>"));

    // An empty translation empties a control.
    translateWidgetTree(root.get(), [](const QString&) { return QString(""); });
    // The control really shows the empty translation, yet the next pass still remembers "Set By
    // Code" as its source.
    QCOMPARE(label("lblPlain"), QString(""));
    translateWidgetTree(root.get(), bracket);
    QCOMPARE(label("lblPlain"), QString("<Set By Code>"));
  }

  void menusAndToolbarItems() {
    QMenuBar bar;
    QMenu* file = bar.addMenu("File");
    QAction* open = file->addAction("Open");
    file->addSeparator();
    QAction* quit = file->addAction("Quit");
    QMenu* recent = file->addMenu("Recent");
    QAction* clear = recent->addAction("Clear");
    // "Quit" gets an empty translation to show that menu items, unlike widgets, keep their English
    // when the translation is empty.
    const auto translate = [](const QString& english) { return english == "Quit" ? QString("") : bracket(english); };
    // Runs twice to show menu translation also works from stored sources. Submenu titles and items
    // inside submenus are reached, and the separator is passed over.
    translateMenu(&bar, translate);
    translateMenu(&bar, translate);
    QCOMPARE(file->menuAction()->text(), QString("<File>"));
    QCOMPARE(open->text(), QString("<Open>"));
    QCOMPARE(quit->text(), QString("Quit"));
    QCOMPARE(recent->menuAction()->text(), QString("<Recent>"));
    QCOMPARE(clear->text(), QString("<Clear>"));

    QAction item("Extract All");
    // A lone action follows the same rule: translating twice still gives single brackets.
    translateAction(&item, bracket);
    translateAction(&item, bracket);
    QCOMPARE(item.text(), QString("<Extract All>"));
  }

  // The shipped German files, end to end through the application delegate.
  void germanEndToEnd() {
    // The delegate takes a callback for the preferred languages and resolves it to a language code
    // through the same rules as languageCodes.
    AppDelegate app([] { return QStringList{"de-DE"}; });
    QCOMPARE(app.language(), QString("DE"));
    QCOMPARE(app.getLocMsg("Cancel"), QString("Abbrechen"));
    QCOMPARE(app.getLocMsg("Extracted %@ {file|files}"), QString("%@ {Datei|Dateien} entpackt"));
    // Translates the progress window from the voProgress table, the same tables the shipped
    // layouts use.
    app.localizeNib("voProgress", app.outlets._progress->window());
    QCOMPARE(app.outlets._progress->btnCancel->text(), QString("Abbrechen"));
    QCOMPARE(app.outlets._progress->lblStatus->text(), QString("Bitte warten …"));
    QTranslator qtTexts;
    // Returns true only when Qt's own translations were found and loaded into the translator. The
    // English and French delegates below report false.
    QVERIFY(app.loadQtTranslations(qtTexts));  // the folder panel's own labels
    QCOMPARE(qtTexts.translate("QFileDialog", "Look in:"), QString("Suchen in:"));

    AppDelegate english([] { return QStringList{"en-US"}; });
    QCOMPARE(english.getLocMsg("Cancel"), QString("Cancel"));
    QTranslator none;
    QVERIFY(!english.loadQtTranslations(none));
    // A language the application does not have stays English throughout.
    AppDelegate french([] { return QStringList{"fr-FR"}; });
    QVERIFY(!french.loadQtTranslations(none));
  }

  // A count of one takes the singular, any other count the plural, in both languages.
  void countsSingularAndPlural_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("extracted");
    QTest::addColumn<QString>("size");  // of `count` bytes
    QTest::newRow("English 0") << "en-US" << "0" << "Extracted 0 files" << "0 bytes";
    QTest::newRow("English 1") << "en-US" << "1" << "Extracted 1 file" << "1 byte";
    QTest::newRow("English 2") << "en-US" << "2" << "Extracted 2 files" << "2 bytes";
    // The count uses the locale's grouping (1,000) while the byte size shows the raw digits.
    QTest::newRow("English 1000") << "en-US" << "1000" << "Extracted 1,000 files" << "1000 bytes";
    QTest::newRow("German 0") << "de-DE" << "0" << "0 Dateien entpackt" << "0 Bytes";
    QTest::newRow("German 1") << "de-DE" << "1" << "1 Datei entpackt" << "1 Byte";
    QTest::newRow("German 2") << "de-DE" << "2" << "2 Dateien entpackt" << "2 Bytes";
    QTest::newRow("German 1000") << "de-DE" << "1000" << "1.000 Dateien entpackt" << "1000 Bytes";
  }
  void countsSingularAndPlural() {
    QFETCH(QString, language);
    QFETCH(QString, count);
    QFETCH(QString, extracted);
    QFETCH(QString, size);
    AppDelegate app([language] { return QStringList{language}; });
    const QLocale locale(language);
    const uint64_t number = count.toULongLong();
    // The count is formatted for the locale and substituted for "%@". The "{file|files}" choice is
    // singular for one and plural otherwise, as the rows show.
    QCOMPARE(formatMessage(app.getLocMsg("Extracted %@ {file|files}"), {app._hlp.stringForNumber(number, locale)}),
             extracted);
    QCOMPARE(app._hlp.stringForFileSize(number, [&app](const QString& english) { return app.getLocMsg(english); }),
             size);
    // A brace without a choice in it is text.
    QCOMPARE(formatMessage("{%@} {a|b", {count}), "{" + count + "} {a|b");
  }

  // The desktop's German names of types, German decimal commas, German window titles.
  void germanDesktop() {
    const QLocale saved;
    // The model and dialogs format with the default locale. It is restored before any comparison,
    // so a failing QCOMPARE, which leaves the slot at once, cannot leave German set for later
    // tests.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    AppDelegate app([] { return QStringList{"de-DE"}; });
    voFileTableModel model([&app](const QString& english) { return app.getLocMsg(english); });
    // The last size is 5 << 30, exactly 5 GiB.
    model.setRows({{"page.html", "/page.html", false, 0, 50000},
                   {"picture.png", "/picture.png", false, 0, 1536},
                   {"notes.txt", "/notes.txt", false, 0, 1},
                   {"big.zip", "/big.zip", false, 0, uint64_t(5) << 30}});
    // Reads a cell's display text through the model's index API.
    const auto cell = [&model](int row, int column) { return model.index(row, column).data().toString(); };
    const QStringList kinds{cell(0, voFileTableModel::kKind), cell(1, voFileTableModel::kKind),
                            cell(2, voFileTableModel::kKind), cell(3, voFileTableModel::kKind)};
    // The sizes are computed in 1024 steps with one decimal and a German comma. 50000/1024 ≈ 48.8
    // KB, 1536/1024 = 1.5 KB, 1 stays "1 Byte", and 5·2^30 gives 5.0 GB.
    const QStringList sizes{cell(0, voFileTableModel::kSize), cell(1, voFileTableModel::kSize),
                            cell(2, voFileTableModel::kSize), cell(3, voFileTableModel::kSize)};
    // Opens New Archive and then its options sheet modally to read their translated titles. It
    // closes them in reverse order: cancelling the options first, then hiding the archive sheet.
    app.loadMainWindow();
    app.outlets._newarch->showModal(app.outlets.window);
    const QString newArchiveTitle = app.outlets._newarch->window()->windowTitle();
    app.outlets._newarch->_options->showModal(app.outlets._newarch->window());
    const QString optionsTitle = app.outlets._newarch->_options->window()->windowTitle();
    app.outlets._newarch->_options->btnCancelClicked();
    app.outlets._newarch->hideModal();
    QLocale::setDefault(saved);

    QCOMPARE(kinds, QStringList({"HTML-Dokument", "PNG-Bild", "Einfaches Textdokument", "Zip-Archiv"}));
    QCOMPARE(sizes, QStringList({"48,8 KB", "1,5 KB", "1 Byte", "5,0 GB"}));
    QCOMPARE(newArchiveTitle, QString("Neues Archiv"));
    QCOMPARE(optionsTitle, QString("Archivoptionen"));
  }

  // Texts that showed English or odd German.
  void germanMessages() {
    AppDelegate app([] { return QStringList{"de-DE"}; });
    const auto damaged = [](const char* detail) {
      // Builds a damaged-archive failure whose detail is a fixed engine text.
      return vo_failure(vo_failure_kind::damaged, vo_reason_detail(vo_reason::damaged, 0, detail));
    };
    const auto notPermitted = [](const char* detail) {
      // Builds an I/O failure carrying EPERM and a free-form detail, such as a path.
      return vo_failure(vo_failure_kind::io, vo_reason_detail(vo_reason::system, EPERM, detail));
    };
    // A known fixed detail is itself translated and appended after the translated reason.
    QCOMPARE(app.failureReasonText(damaged("CRC-32 mismatch")),
             QString("Das Archiv ist beschädigt: CRC-32-Prüfsumme stimmt nicht"));
    QCOMPARE(app.failureReasonText(damaged("CRC mismatch")),
             QString("Das Archiv ist beschädigt: CRC-Prüfsumme stimmt nicht"));
    // A detail that is no fixed text is shown as the engine gave it.
    QCOMPARE(app.failureReasonText(notPermitted("/x/y")), QString("Vorgang nicht zulässig: /x/y"));
    // The free-form detail is kept byte for byte, tab and U+200B included, unlike texts passed
    // through cleanString.
    QCOMPARE(app.failureReasonText(notPermitted("/x\ty\u200Bz")),
             QString("Vorgang nicht zulässig: /x\ty\u200Bz"));
    QCOMPARE(app.getLocMsg("None found embedded"), QString("Keine im Archiv enthalten"));
    // A line never breaks inside ".002" nor between it and the word before.
    for (const char* english :
         {"Please allow access by selecting the folder containing all parts of this archive. Make sure all parts "
          "(usually ending in .002, .003, etc.) are located in the same folder.",
          "Vortel could not find one or more of the required file parts, or you did not open the first part of the "
          "archive.  Make sure all parts (usually ending in .002, .003, etc) are located in the same folder and try "
          "again by selecting the first part."}) {
      const QString text = app.getLocMsg(english);
      // The translation must exist, or the break check below would test English.
      QVERIFY(text != QString(english));
      const qsizetype word = text.indexOf("Endung");
      const qsizetype number = text.indexOf("002");
      QVERIFY(word > 0 && number > word);
      QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
      // Checks every position from just after the start of "Endung" through the end of "002". A
      // line-break opportunity anywhere there fails, and the message shows the text up to the
      // offending position.
      for (qsizetype at = word + 1; at <= number + 2; ++at) {
        lines.setPosition(at);
        QVERIFY2(!lines.isAtBoundary(), qPrintable(text.mid(word, at - word) + "|"));
      }
    }
  }

  // Every message text the program asks for in its sources has a German translation.
  void germanMessagesComplete() {
    QDir resources(qEnvironmentVariable("VORTEL_RESOURCES"));
    const std::optional<LanguageTable> german = loadNibLanguageFile(resources.filePath("DE-voMessages.strings"));
    QVERIFY(german.has_value());
    QDir sources(resources.filePath("../app"));
    // Captures the literal text of each getLocMsg("...") call in the sources, allowing
    // backslash-escaped characters inside. Calls with a non-literal argument are not seen.
    const QRegularExpression asked(QStringLiteral("getLocMsg\\(\"((?:[^\"\\\\]|\\\\.)*)\"\\)"));
    QStringList missing;
    int found = 0;
    for (const QString& name : sources.entryList({"*.cpp"})) {
      QFile file(sources.filePath(name));
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QString source = QString::fromUtf8(file.readAll());
      for (auto match = asked.globalMatch(source); match.hasNext();) {
        QString english = match.next().captured(1);
        // Undoes only the two escapes the message texts use, newline and quote, before keying.
        english.replace("\\n", "\n").replace("\\\"", "\"");
        ++found;
        // The key is built the same way lookups build it, so a hit here means a runtime lookup
        // finds it too.
        if (!german->contains(languageKey(cleanString(english)))) missing << name + ": " + english;
      }
    }
    // Guards against a wrong folder or pattern matching nothing and passing vacuously.
    QVERIFY(found > 100);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join('\n')));
  }

  // Every text of every shipped layout has a German translation in the layout's own table.
  void germanLayoutsComplete() {
    QDir resources(qEnvironmentVariable("VORTEL_RESOURCES"));
    // Uses the shipped resource folder with German forced, so every layout's DE table is read from
    // it.
    LanguageTables tables(resources.path(), [] { return QStringList{"de"}; });
    const QStringList layouts = resources.entryList({"*.ui"});
    QVERIFY(!layouts.isEmpty());
    for (const QString& layout : layouts) {
      const QString table = QFileInfo(layout).completeBaseName();
      // Each layout must have its own German table named after the layout's base name.
      QVERIFY2(QFile::exists(resources.filePath("DE-" + table + ".strings")), qPrintable(table));
      std::unique_ptr<QWidget> root(loadLayout(table));
      QStringList missing;
      // Records each non-empty source whose lookup comes back unchanged, while still returning the
      // text so the walk finishes.
      translateWidgetTree(root.get(), [&](const QString& english) {
        const QString text = tables.lookup(table, english);
        if (!english.isEmpty() && text == english) missing << english;
        return text;
      });
      QVERIFY2(missing.isEmpty(), qPrintable(table + ": " + missing.join(", ")));
    }
  }
};

// Generates main() for this Q_OBJECT test class, whose moc output is included right after because
// the class lives in this source file.
QTEST_MAIN(LocalizationTest)
#include "localization_test.moc"
