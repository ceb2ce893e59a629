/*
 * Checks that control characters are removed from text bound for the printer while line feeds and
 * everything from the space up stay. Each row pairs an input with the exact string expected back.
 */
#include "kktPrintingShared/printabletext.h"

#include <QtTest>

using KktPrintingShared::printableText;

class TestPrintableText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dropsControlCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("printed");
        QTest::newRow("plain text unchanged") << QStringLiteral("Итого: 150 ₽ (x2)") << QStringLiteral("Итого: 150 ₽ (x2)");
        QTest::newRow("line feed kept") << QStringLiteral("Стол 5\nЗал") << QStringLiteral("Стол 5\nЗал");
        // Characters are judged one by one: 0x1b goes, but the @ after it is printed as ordinary
        // text.
        QTest::newRow("escape command dropped, its letters stay") << QStringLiteral("a\x1b@b\x1dV\x01") << QStringLiteral("a@bV");
        QTest::newRow("carriage return, tab, bell, delete") << QStringLiteral("a\r\nb\tc\x07\x7f") << QStringLiteral("a\nbc");
        // Text after a NUL must survive, so the string cannot be handled as NUL-terminated.
        QTest::newRow("NUL in the middle") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") << QStringLiteral("ab");
        QTest::newRow("only control characters") << QStringLiteral("\x1b\x10\x7f") << QString();
        // The emoji is two UTF-16 code units, and both have to pass.
        QTest::newRow("space and above kept, emoji whole") << QStringLiteral(" ~\u00a0😀") << QStringLiteral(" ~\u00a0😀");
    }

    void dropsControlCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, printed);
        QCOMPARE(printableText(text), printed);
    }
};

QTEST_GUILESS_MAIN(TestPrintableText)
#include "tst_printabletext.moc"
