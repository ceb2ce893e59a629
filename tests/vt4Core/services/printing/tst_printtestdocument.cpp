/*
 * Checks the test receipt row by row against a fixed list of strings. An AppEnv is filled with the
 * currency, domain, point and terminal, init() lays the document out from it, and describe()
 * flattens the primitives into strings that can be compared as one list. The configuration has to
 * be in the environment before init(). The current time is the one value checked apart from the
 * list.
 */
#include "appenv.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/printing/printtestdocument.h"

#include <QDateTime>
#include <QtTest>

using namespace Printing;

namespace {

// "center|<text>", "left|<text>" or "line" per primitive, in order.
QStringList describe(const AbstractPrintableDocument &doc)
{
    QStringList out;
    for (const Primitive *primitive : doc.primitives) {
        if (primitive->type == PrimitiveType::Line) {
            out << QStringLiteral("line");
            continue;
        }
        // Whatever is not a line is taken for Text without a further check, so a document with a
        // third kind of primitive needs its own branch here.
        const auto *text = static_cast<const Text *>(primitive);
        const QString align = text->alignment == Qt::AlignCenter ? QStringLiteral("center")
            : text->alignment == Qt::AlignLeft                  ? QStringLiteral("left")
                                                                : QStringLiteral("other");
        // A doubled width or height adds a mark after the alignment, as in "left|big|...", so an
        // enlarged text cannot pass for a plain one.
        const QString size = (text->doubleWidth || text->doubleHeight) ? QStringLiteral("big|") : QString();
        out << align + QLatin1Char('|') + size + text->text;
    }
    return out;
}

} // namespace

class TstPrintTestDocument : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The version row shows the application's version, so it is set before the first layout.
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("4.2.1")); }

    void layout_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("address");

        QTest::newRow("full_installation") << QStringLiteral("demo") << QStringLiteral("ул. Ленина, 1");
        QTest::newRow("no_domain_no_address") << QString() << QString();
    }

    // Thirteen primitives: the centred title, lines second and last, eleven plain left texts;
    // an empty value prints its label alone, an empty address an empty line.
    void layout()
    {
        QFETCH(QString, domain);
        QFETCH(QString, address);

        AppEnv env;
        env.currency.set(QStringLiteral("Р"));
        env.domain.set(domain);
        PointConfig point;
        point.pointName = QStringLiteral("Кофейня");
        point.address = address;
        point.timezone = QStringLiteral("Europe/Moscow");
        env.pointConfig.set(point);
        TermianlConfig terminal;
        terminal.terminalName = QStringLiteral("Касса 1");
        env.terminalConfig.set(terminal);

        PrintTestDocument doc(&env);
        QCOMPARE(doc.type, DocType::Test);
        QVERIFY(doc.primitives.isEmpty()); // nothing is laid out before init()

        // The receipt shows minutes, not seconds: if init() runs over the turn of a minute, say
        // from 10:59 to 11:00, its time still equals one of these two stamps.
        const QString before = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm"));
        const QFuture<void> laidOut = doc.init();
        const QString after = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm"));
        // The future is done on return, so the primitives can be read without an event loop.
        QVERIFY(laidOut.isFinished());

        QStringList lines = describe(doc);
        QCOMPARE(lines.size(), 13);
        const QString time = lines.at(2);
        QVERIFY2(time == QStringLiteral("left|Текущее время: ") + before
                     || time == QStringLiteral("left|Текущее время: ") + after,
                 qPrintable(time));
        // Replaced by a fixed word, so that the whole list can be compared in one go.
        lines[2] = QStringLiteral("time");

        const QStringList expected{
            QStringLiteral("center|ТЕСТОВЫЙ ЧЕК"),
            QStringLiteral("line"),
            QStringLiteral("time"),
            QStringLiteral("left|Версия: 4.2.1"),
            QStringLiteral("left|Код версии: ") + env.versionCode.get(),
            QStringLiteral("left|Канал распространения: stable"),
            QStringLiteral("left|Домен: ") + domain,
            QStringLiteral("left|Точка: Кофейня"),
            QStringLiteral("left|") + address,
            QStringLiteral("left|Часовой пояс: Europe/Moscow"),
            QStringLiteral("left|Терминал: Касса 1"),
            QStringLiteral("left|Валюта: Р"),
            QStringLiteral("line"),
        };
        QCOMPARE(lines, expected);
    }
};

QTEST_GUILESS_MAIN(TstPrintTestDocument)
#include "tst_printtestdocument.moc"
