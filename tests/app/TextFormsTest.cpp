/*
 * Checks the conversions between the library's byte strings and Qt's text: UTF-8 text, folder
 * paths, Windows-1252 bytes, and the number and date settings taken from a locale. Qt Test runs
 * each test slot once per row that the slot of the same name ending in _data has added. QFETCH
 * finds a column by its name and needs the very type it was added with, so the two slots have to
 * change together. The path test alone works on disk, in a folder of its own.
 */
#include <QDir>
#include <QFile>
#include <QTest>
#include <filesystem>

#include "TestDatabase.h"
#include "TestSupport.h"
#include "TextForms.h"

class TextFormsTest : public QObject {
    Q_OBJECT

private slots:
    void libraryTextIsUtf8BothWays_data() {
        QTest::addColumn<QByteArray>("Bytes");
        QTest::addColumn<QString>("Text");
        QTest::newRow("ascii") << QByteArray("ACME CORP") << QString("ACME CORP");
        QTest::newRow("name from Windows-1252")
            << QByteArray("CAF\xC3\x89 S.A.") << QStringLiteral("CAFÉ S.A.");
        QTest::newRow("beyond any ANSI code page")
            << QByteArray("\xCE\xA9\xCE\xBC \xE6\xA0\xAA") << QStringLiteral("Ωμ 株");
        // U+1F4C8 takes four bytes in UTF-8 and two QChars, the surrogates D83D and DCC8, so a
        // conversion one unit at a time would fail here.
        QTest::newRow("beyond 16 bits")
            << QByteArray("\xF0\x9F\x93\x88") << QString::fromUtf16(u"\U0001F4C8");
        // The length 3 is given because a QByteArray built from a plain literal would end at the
        // zero byte and hold only "A".
        QTest::newRow("zero byte") << QByteArray("A\0B", 3) << QString(QChar(u'A')) + QChar(0) + QChar(u'B');
    }
    void libraryTextIsUtf8BothWays() {
        QFETCH(QByteArray, Bytes);
        QFETCH(QString, Text);
        QCOMPARE(FromLibraryText(Bytes.toStdString()), Text);
        QCOMPARE(QByteArray::fromStdString(ToLibraryText(Text)), Bytes);
    }

    // The library's path of a folder names the file that Qt names with the
    // folder's text, and back, also for names beyond ASCII and beyond the
    // ANSI code page.
    void libraryPathsNameTheFilesQtNames_data() {
        QTest::addColumn<QString>("Name");
        QTest::newRow("ascii") << QString("prices");
        QTest::newRow("accented") << QStringLiteral("café");
        QTest::newRow("greek and japanese, with a space") << QStringLiteral("Ωμέγα 株価");
    }
    void libraryPathsNameTheFilesQtNames() {
        QFETCH(QString, Name);
        const testsupport::TempDir Parent;
        const QDir Qt(FromLibraryPath(Parent.Path()));
        QVERIFY(Qt.mkdir(Name));
        const std::string Folder = ToLibraryPath(Qt.filePath(Name)) + metastock::PathDelim;
        // Qt made the folder and the library writes into it, so Qt finds MASTER only if both texts
        // name the same folder. A security without rates is enough for that.
        WriteDatabase(Folder, {{"ACME CORP", "ACM", 7, {}}});
        QVERIFY(QFile::exists(Qt.filePath(Name + "/MASTER")));
        // The folder as the library finds it on the file system.
        std::vector<QString> Listed;
        for (const auto& Entry : std::filesystem::directory_iterator(metastock::PathOfText(Parent.Path())))
            Listed.push_back(
                QDir::fromNativeSeparators(FromLibraryPath(metastock::TextOfPath(Entry.path()))));
        // Comparing the whole list also fails on a second, wrongly named folder beside the
        // expected one.
        QCOMPARE(Listed, std::vector<QString>{Qt.filePath(Name)});
    }

    void windows1252MapsEveryByte_data() {
        QTest::addColumn<QByteArray>("Bytes");
        QTest::addColumn<QString>("Text");
        QTest::newRow("ascii") << QByteArray("ACME CORP") << QString("ACME CORP");
        QTest::newRow("latin-1 range") << QByteArray("CAF\xC9 \xFF") << QStringLiteral("CAFÉ ÿ");
        QTest::newRow("windows range") << QByteArray("\x80\x8A\x99\x9F") << QStringLiteral("€Š™Ÿ");
        // Windows-1252 assigns these five bytes no character; each is expected as the control code
        // of the same number, 0x81 as U+0081.
        QTest::newRow("undefined bytes")
            << QByteArray("\x81\x8D\x8F\x90\x9D") << QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009D");
        QTest::newRow("zero byte") << QByteArray("A\0B", 3) << QString(QChar(u'A')) + QChar(0) + QChar(u'B');
    }
    void windows1252MapsEveryByte() {
        QFETCH(QByteArray, Bytes);
        QFETCH(QString, Text);
        QCOMPARE(FromWindows1252(Bytes.toStdString()), Text);
    }

    void settingsFollowTheLocaleWithFourDigitYears_data() {
        QTest::addColumn<QLocale>("Locale");
        QTest::addColumn<char>("Separator");
        QTest::addColumn<QString>("Date");
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << ',' << "05.03.2005";
        QTest::newRow("US") << QLocale(QLocale::English, QLocale::UnitedStates) << '.' << "3/5/2005";
        QTest::newRow("British") << QLocale(QLocale::English, QLocale::UnitedKingdom) << '.' << "05/03/2005";
        // The C locale's short date names the month, so the expected text is the all-digit
        // year-month-day form instead.
        QTest::newRow("C, month named") << QLocale::c() << '.' << "2005-03-05";
    }
    void settingsFollowTheLocaleWithFourDigitYears() {
        QFETCH(QLocale, Locale);
        QFETCH(char, Separator);
        QFETCH(QString, Date);
        const metastock::TFormatSettings Settings = FormatSettingsFromLocale(Locale);
        QCOMPARE(Settings.DecimalSeparator, Separator);
        // Day 5 and month 3 differ, so swapping them would show: 3/5/2005 for US but 05/03/2005
        // for British.
        QCOMPARE(QString::fromStdString(metastock::DateToStr(metastock::EncodeDate(2005, 3, 5), Settings)),
                 Date);
    }
};

QTEST_MAIN(TextFormsTest)
#include "TextFormsTest.moc"
