/*
 * Checks the way from stored order to printed kitchen ticket: PrintOrder loads an order by uuid,
 * byDepartment() cuts out the lines for one department, and ManufactoryCheckDocument lays them out
 * as primitives. Each test fills its own PrintFixture first, since PrintOrder::init() gets only a
 * uuid and reads whatever database is set up. Failures travel inside the returned futures and are
 * rethrown by waitForFinished(). Layouts are compared as plain lines of text, so expected values
 * depend on line positions and on the fixture's rows.
 */
#include "printfixture.h"

#include "printing/printingexception.h"
#include "services/printing/manufactorycheckdocument.h"
#include "services/printing/printorder.h"
#include "shared/appexception.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QTest>

using namespace Printing;

namespace {

// The document's primitives as lines: texts, "---" for a separator, table rows as
// "left | right" with children indented.
QStringList flatten(const AbstractPrintableDocument &doc)
{
    QStringList lines;
    // A std::function rather than auto, because the lambda calls itself through the captured name.
    // Each level of children adds two spaces, so a recipe name under a dish reads "  (Большой) |
    // ".
    std::function<void(const Table::Item &, int)> item = [&](const Table::Item &row, int depth) {
        lines << QString(depth * 2, QLatin1Char(' ')) + row.left + QStringLiteral(" | ") + row.right;
        for (const Table::Item &child : row.children)
            item(child, depth + 1);
    };
    // The type tag decides which cast is valid. Primitives of other types add no line, while an
    // empty text adds an empty one, which the layout test uses to find the end of the table.
    for (const Primitive *p : doc.primitives) {
        if (p->type == PrimitiveType::Text)
            lines << static_cast<const Text *>(p)->text;
        else if (p->type == PrimitiveType::Line)
            lines << QStringLiteral("---");
        else if (p->type == PrimitiveType::Table)
            for (const Table::Item &row : static_cast<const Table *>(p)->items)
                item(row, 0);
    }
    return lines;
}

QStringList uuids(const QList<PrintReceiptItem> &items)
{
    QStringList list;
    for (const PrintReceiptItem &i : items)
        list << i.uuid;
    return list;
}

} // namespace

class TestOrderDocuments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loadsTheOrderWithNamesAndRecipeChanges();
    void unknownAndCraftedUuidsMatchNothing_data();
    void unknownAndCraftedUuidsMatchNothing();
    void loadsOffTheMainThreadAtOnce();
    void departmentSubsets_data();
    void departmentSubsets();
    void kitchenTicketLayout();
    void cancelTicketDiffersOnlyInHeading();
    void ticketWithoutTableOrCreator();
    void emptySubsetFailsWithNothingToPrint();
};

void TestOrderDocuments::loadsTheOrderWithNamesAndRecipeChanges()
{
    PrintFixture f;
    QVERIFY(f.ok());
    PrintOrder order;
    QFuture<void> loaded = order.init(PrintFixture::orderUuid);
    QVERIFY(waitForFuture(loaded));
    // Rethrows an exception stored in the future, so a failed load stops here and not at a
    // misleading comparison below.
    loaded.waitForFinished();

    QCOMPARE(order.orderNumber(), QStringLiteral("15"));
    QCOMPARE(order.tableName(), QStringLiteral("7"));
    QCOMPARE(order.hallName(), QStringLiteral("Основной"));
    QCOMPARE(order.userFullname(), QStringLiteral("Анна Петрова"));
    QCOMPARE(order.userRolename(), QStringLiteral("Официант"));
    QCOMPARE(order.userTipCode(), QStringLiteral("A/B?1#2"));
    QCOMPARE(order.clientFullname(), QStringLiteral("Иван Иванов"));
    QCOMPARE(order.clientBonusBalance(), 350);
    // Loading keeps deleted lines and the one in work; leaving them out is up to byDepartment().
    // Positions follow the fixture's ids, so index 5 is ri-6 and index 10 is ri-11.
    QCOMPARE(order.getItems().size(), 12);

    const PrintReceiptItem changed = order.getItems().at(5);
    QCOMPARE(changed.fullName(), QStringLiteral("Борщ (Большой)"));
    QCOMPARE(changed.departmentName(), QStringLiteral("Кухня"));
    QVERIFY(changed.isChange());
    QVERIFY(!changed.isGroup());
    // The deleted change is not read; the removal carries the removed ingredient's name.
    const QList<PrintRecipeChange> changes = changed.listRecipe();
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes[0].nomenclatureName, QStringLiteral("Сметана"));
    QCOMPARE(changes[0].quantity, 2);
    QVERIFY(changes[1].isRemoved);
    QCOMPARE(changes[1].nomenclatureName, QStringLiteral("Чеснок"));
    QCOMPARE(changes[2].type, QStringLiteral("change"));
    QCOMPARE(changes[2].quantity, 1); // 1.7 truncated

    const PrintReceiptItem plain = order.getItems().at(10);
    QVERIFY(plain.isGroup());
    // Without a recipe the name still gets its parentheses, only empty.
    QCOMPARE(plain.fullName(), QStringLiteral("Чай ()"));
    QVERIFY(!order.getItems().at(3).isGroup()); // comment
    QVERIFY(!order.getItems().at(9).isGroup()); // bulk
    // A line whose menu item has no department reads as department 0, the value used to ask for
    // such lines in departmentSubsets.
    QCOMPARE(order.getItems().at(11).departmentId(), 0);
}

void TestOrderDocuments::unknownAndCraftedUuidsMatchNothing_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::newRow("unknown") << QStringLiteral("order-404");
    // Pasted into a quoted SQL condition, this text would make it true for every row. Taken as a
    // plain value it equals no uuid in the fixture.
    QTest::newRow("quote") << QStringLiteral("x' OR '1'='1");
    // Pasted into a statement, this one would select order-1 and turn the rest into a comment, so
    // a wrongly loaded order would be the real one.
    QTest::newRow("comment") << QStringLiteral("order-1'; --");
}

void TestOrderDocuments::unknownAndCraftedUuidsMatchNothing()
{
    QFETCH(QString, uuid);
    PrintFixture f;
    QVERIFY(f.ok());
    PrintOrder order;
    QFuture<void> loaded = order.init(uuid);
    QVERIFY(waitForFuture(loaded));
    // DBException is caught first so that a statement broken by the uuid is not taken for the
    // expected outcome, a plain AppException with the default message.
    try {
        loaded.waitForFinished();
        QFAIL("an unknown order loaded");
    } catch (const DBException &) {
        QFAIL("the uuid reached the statement");
    } catch (const AppException &e) {
        QCOMPARE(e.message(), AppException().message());
    }
    QVERIFY(order.getItems().isEmpty());
}

// On a worker thread init() has to finish the load before it returns, so the future is already
// complete when the lambda looks at it. The order is captured by reference, and the test reads it
// only after the outer future is done.
void TestOrderDocuments::loadsOffTheMainThreadAtOnce()
{
    PrintFixture f;
    QVERIFY(f.ok());
    PrintOrder order;
    QFuture<bool> done = QtConcurrent::run([&order] {
        QFuture<void> loaded = order.init(PrintFixture::orderUuid);
        return loaded.isFinished();
    });
    QVERIFY(waitForFuture(done));
    QVERIFY(done.result());
    QCOMPARE(order.getItems().size(), 12);
}

// A normal subset takes lines that are neither deleted nor in work, which leaves out ri-7, ri-8
// and ri-9. A cancel subset takes deleted lines that have a write-off reason, so ri-8 appears in
// neither. Department 3 is unknown here because only shiftStatements() adds it.
void TestOrderDocuments::departmentSubsets_data()
{
    QTest::addColumn<int>("department");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("kitchen live, not in work") << 1 << false
                                                << QStringList{"ri-1", "ri-2", "ri-3", "ri-4", "ri-5", "ri-6"};
    QTest::newRow("kitchen cancel: deleted with reason") << 1 << true << QStringList{"ri-7"};
    QTest::newRow("bar") << 2 << false << QStringList{"ri-10", "ri-11"};
    QTest::newRow("bar cancel empty") << 2 << true << QStringList{};
    QTest::newRow("no department") << 0 << false << QStringList{"ri-12"};
    QTest::newRow("unknown department") << 3 << false << QStringList{};
}

void TestOrderDocuments::departmentSubsets()
{
    QFETCH(int, department);
    QFETCH(bool, cancel);
    QFETCH(QStringList, expected);
    PrintFixture f;
    QVERIFY(f.ok());
    PrintOrder order;
    QVERIFY(waitForFuture(order.init(PrintFixture::orderUuid)));
    // Compares uuids in order, so a subset that holds the right lines in another sequence fails as
    // well.
    QCOMPARE(uuids(order.byDepartment(department, cancel).getItems()), expected);
    QCOMPARE(order.getItems().size(), 12); // the source keeps its lines
}

void TestOrderDocuments::kitchenTicketLayout()
{
    PrintFixture f;
    QVERIFY(f.ok());
    PrintOrder order;
    QVERIFY(waitForFuture(order.init(PrintFixture::orderUuid)));
    // The ticket is given the address of f.env, so the fixture is declared first and destroyed
    // last.
    ManufactoryCheckDocument ticket(&f.env, order.byDepartment(1, false), 1, QStringLiteral("Кухня"), false);
    // Layout is complete when init() returns; no event loop is needed before reading the
    // primitives.
    QVERIFY(ticket.init().isFinished());
    QCOMPARE(ticket.type, DocType::Department);
    QCOMPARE(ticket.departmentId, 1);

    const QStringList lines = flatten(ticket);
    // The department name is passed as "Кухня" and printed in capitals.
    QCOMPARE(lines.at(0), QStringLiteral(" ЗАКАЗ  \"КУХНЯ\""));
    QCOMPARE(lines.at(2), QStringLiteral("ЗАКАЗ #15"));
    QCOMPARE(lines.at(3), QStringLiteral("Официант: Анна Петрова"));
    QVERIFY(lines.at(4).startsWith(QStringLiteral("Открыт: ")));
    QVERIFY(lines.at(5).startsWith(QStringLiteral("Напечатан: ")));
    QCOMPARE(lines.at(6), QStringLiteral("Зал: Основной"));
    QCOMPARE(lines.at(7), QStringLiteral("Стол: 7"));
    // The table starts at index 9 and ends before the first empty line. The expected 12 rows take
    // indexes 9 to 20, so the empty line is found at 21 and mid() takes 21 - 9 = 12.
    const QStringList rows = lines.mid(9, lines.indexOf(QString(), 9) - 9);
    // 1 + 0.5 + 0.5 big portions merge into "2" at the first line's place; the commented
    // and the changed lines keep rows of their own.
    QCOMPARE(rows, (QStringList{
                       "Борщ | 2 порц", "  (Большой) | ",
                       "Борщ | 1 порц", "  (Малый) | ",
                       "Борщ | 2 порц", "  (Большой) | ", "  - без соли | ",
                       "Борщ | 1 порц", "  (Большой) | ", "  + Сметана | 2", "  - Чеснок | ", "  * Гренки | 1",
                   }));
    QCOMPARE(lines.mid(lines.size() - 3),
             (QStringList{"Комментарий к заказу: Быстрее", "\n", "\n"}));
    // Only ri-1, ri-2 and ri-5 are grouped: 1 + 0.5 + 0.5 = 2. Adding the commented ri-4 (2) and
    // the changed ri-6 (1) under the same name would give 5.
    QCOMPARE(ticket.groupItems().value(QStringLiteral("Борщ (Большой)")), 2.0);
}

void TestOrderDocuments::cancelTicketDiffersOnlyInHeading()
{
    PrintFixture f;
    QVERIFY(f.ok());
    PrintOrder order;
    QVERIFY(waitForFuture(order.init(PrintFixture::orderUuid)));
    const PrintOrder subset = order.byDepartment(2, false);
    ManufactoryCheckDocument kitchen(&f.env, subset, 2, QStringLiteral("Бар"), false);
    ManufactoryCheckDocument cancel(&f.env, subset, 2, QStringLiteral("Бар"), true);
    kitchen.init();
    cancel.init();
    QStringList k = flatten(kitchen);
    QStringList c = flatten(cancel);
    QCOMPARE(c.at(0), QStringLiteral(" Отмена блюда  \"БАР\""));
    // The printed time may tick between the two.
    k.removeAt(5);
    // Index 5 is the "Напечатан: " line, as checked in kitchenTicketLayout. A new line above it in
    // the layout means changing this index too.
    c.removeAt(5);
    QCOMPARE(c.mid(1), k.mid(1));
    QVERIFY(k.contains(QStringLiteral("Пиво | 0.35 л")));
    QVERIFY(k.contains(QStringLiteral("Чай | 2 шт")));
}

void TestOrderDocuments::ticketWithoutTableOrCreator()
{
    PrintFixture f;
    QVERIFY(f.ok());
    // The receipt of order-2 has no lines in the fixture, and a ticket without lines fails. The
    // row has to be inserted before order.init(), which reads the lines.
    QVERIFY(f.db.execAll({QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity) VALUES"
                                         " ('ri-20', 'receipt-2', 3, 1)")}));
    PrintOrder order;
    QVERIFY(waitForFuture(order.init(QStringLiteral("order-2"))));
    QVERIFY(order.userFullname().isEmpty());
    QVERIFY(order.clientFullname().isEmpty());
    ManufactoryCheckDocument ticket(&f.env, order.byDepartment(2, false), 2, QStringLiteral("Бар"), false);
    ticket.init();
    const QStringList lines = flatten(ticket);
    // The line is built as role, colon, name. With no user found both parts are empty, yet the
    // line stays, so the positions below it do not move.
    QCOMPARE(lines.at(3), QStringLiteral(": "));
    for (const QString &line : lines) {
        QVERIFY(!line.startsWith(QStringLiteral("Зал: ")));
        QVERIFY(!line.startsWith(QStringLiteral("Стол: ")));
        QVERIFY(!line.startsWith(QStringLiteral("Комментарий")));
    }
}

void TestOrderDocuments::emptySubsetFailsWithNothingToPrint()
{
    PrintFixture f;
    QVERIFY(f.ok());
    PrintOrder order;
    QVERIFY(waitForFuture(order.init(PrintFixture::orderUuid)));
    // The bar has no deleted lines, so the cancel subset is empty.
    ManufactoryCheckDocument ticket(&f.env, order.byDepartment(2, true), 2, QStringLiteral("Бар"), true);
    // Called outside the try block: init() itself is expected to return normally and to hand over
    // the failure through the future.
    QFuture<void> laid = ticket.init();
    try {
        laid.waitForFinished();
        QFAIL("an empty ticket was laid out");
    } catch (const PrintingException &e) {
        QCOMPARE(e.code(), PrintingException::NoItemsToPrint);
    }
    // The failure leaves no half-built ticket behind: not even the heading has been added.
    QVERIFY(ticket.primitives.isEmpty());
}

// Supplies main() with an application object for the event loop. The moc include after it is
// needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestOrderDocuments)
#include "tst_orderdocuments.moc"
