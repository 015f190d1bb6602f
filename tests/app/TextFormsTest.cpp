#include <QTest>

#include "TextForms.h"

class TextFormsTest : public QObject {
    Q_OBJECT

private slots:
    void windows1252MapsEveryByte_data() {
        QTest::addColumn<QByteArray>("Bytes");
        QTest::addColumn<QString>("Text");
        QTest::newRow("ascii") << QByteArray("ACME CORP") << QString("ACME CORP");
        QTest::newRow("latin-1 range") << QByteArray("CAF\xC9 \xFF") << QStringLiteral("CAFÉ ÿ");
        QTest::newRow("windows range") << QByteArray("\x80\x8A\x99\x9F") << QStringLiteral("€Š™Ÿ");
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
        QTest::newRow("C, month named") << QLocale::c() << '.' << "2005-03-05";
    }
    void settingsFollowTheLocaleWithFourDigitYears() {
        QFETCH(QLocale, Locale);
        QFETCH(char, Separator);
        QFETCH(QString, Date);
        const metastock::TFormatSettings Settings = FormatSettingsFromLocale(Locale);
        QCOMPARE(Settings.DecimalSeparator, Separator);
        QCOMPARE(QString::fromStdString(metastock::DateToStr(metastock::EncodeDate(2005, 3, 5), Settings)),
                 Date);
    }
};

QTEST_MAIN(TextFormsTest)
#include "TextFormsTest.moc"
