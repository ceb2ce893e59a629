#include "kkt/atol/atoltaskbuilder.h"
#include "kkt/kassatka/kassatkataskbuilder.h"
#include "kkt/mitsu/mitsutaskbuilder.h"
#include "kkt/rrelectro/rrelectrotaskbuilder.h"
#include "kkt/tasks.h"
#include "printing/primitive.h"
#include "printingfixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// Every text a JSON request carries, wherever it sits.
void collectTexts(const QJsonValue &value, QStringList &out)
{
    if (value.isString()) {
        out << value.toString();
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectTexts(element, out);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            collectTexts(it.value(), out);
    }
}

// The texts of the request the maker's builder makes of one non-fiscal print task.
QStringList printed(const QString &maker, const QSharedPointer<Kkt::ITask> &task)
{
    QStringList texts;
    if (maker == QLatin1String("atol")) {
        collectTexts(Atol::TaskBuilder().fromITask(task, 576), texts);
    } else if (maker == QLatin1String("rr_electro")) {
        collectTexts(RRElectro::TaskBuilder().fromITask(task, 576), texts);
    } else if (maker == QLatin1String("kassatka")) {
        collectTexts(Kassatka::TaskBuilder().fromITask(task, 576).second, texts);
    } else if (maker == QLatin1String("mitsu")) {
        for (const QByteArray &command : Mitsu::TaskBuilder().fromITask(task, 576))
            texts << QString::fromUtf8(command);
    }
    return texts;
}

// Characters a printed text must not carry; the line feed is text.
bool isControl(QChar c)
{
    return (c.unicode() < 0x20 && c != QLatin1Char('\n')) || c.unicode() == 0x7f;
}

} // namespace

class TestRegisterPrintText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void makers_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::newRow("ATOL") << "atol";
        QTest::newRow("RR-Electro") << "rr_electro";
        QTest::newRow("Kassatka") << "kassatka";
        QTest::newRow("Mitsu") << "mitsu";
    }

    // Text from outside (a dish name, a comment) with control bytes in it: the register gets
    // the printable text only, for free text and for both sides of a table row, whatever the
    // layout.
    void makers()
    {
        QFETCH(QString, maker);
        const QString nul(QChar(u'\0'));
        QList<Printing::Primitive *> content{
            new Printing::Text(QStringLiteral("Сто\x1bл\r\n5\tкофе\x7f") + nul, Qt::AlignCenter),
            new Printing::Table(Printing::Table::Inline, {Printing::Table::Item(QStringLiteral("Чай\x07"), QStringLiteral("1\x1b" "00"))}),
            new Printing::Table(Printing::Table::Cascade, {Printing::Table::Item(QStringLiteral("\x1d" "Сок"), QStringLiteral("2\x10" "50"))}),
        };
        const auto document = QSharedPointer<Printing::AbstractPrintableDocument>(
            new TestDocument(Printing::Predcheck, content));
        const QStringList texts = printed(maker, QSharedPointer<Kkt::ITask>(new Kkt::PrintTask(document, 576, 1)));
        QVERIFY(!texts.isEmpty());

        for (const QString &text : texts) {
            for (QChar c : text)
                QVERIFY2(!isControl(c), qPrintable(QStringLiteral("U+%1 in %2").arg(c.unicode(), 4, 16, QLatin1Char('0')).arg(text)));
        }
        const QString all = texts.join(QLatin1Char('|'));
        for (const char *kept : {"Стол", "5кофе", "Чай", "100", "Сок", "250"})
            QVERIFY2(all.contains(QString::fromUtf8(kept)), qPrintable(all));
    }
};

QTEST_GUILESS_MAIN(TestRegisterPrintText)
#include "tst_registerprinttext.moc"
