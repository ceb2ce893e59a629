/*
 * Sets up and changes the data that screen tests run on, by two routes. The direct one writes SQL
 * on the default database connection and then announces the changed tables to the core's
 * environment; the other hands JSON rows to an EntitiesUpdater, as a change from another terminal.
 * Terminal switches and the current shift are set on the environment itself. Methods find each
 * other's rows by derived ids (receipt "r-" plus the order uuid), and reset() has to come first,
 * because orders refer to the shift, dishes, tables and users it creates.
 */
#include "screenfixture.h"

#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "entities/shift.h"
#include "qmlappcore.h"
#include "services/env/configs/terminalconfig.h"
#include "services/syncdb/shared/entitiesupdater.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

namespace {

// Must stay equal to the uuid written out in the shift INSERT of reset(): inserted orders and
// receipts, and a close by the peer, refer to it.
const QString kShift = QStringLiteral("g1");

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

ScreenFixture::ScreenFixture(QmlAppCore *core, QObject *parent) : QObject(parent), core(core)
{
}

// Defined here, where EntitiesUpdater is a complete type, as deleting the object held by the
// unique_ptr needs.
ScreenFixture::~ScreenFixture() = default;

// Runs the statements in one transaction: the first failure is logged, rolls back what came before
// it and gives false. Values are bound by position, so their order must be that of the
// placeholders. Any question mark in the text counts as a placeholder, even one inside a literal.
bool ScreenFixture::exec(const QStringList &statements, const QVariantList &values) const
{
    QSqlDatabase db = QSqlDatabase::database();
    db.transaction();
    for (const QString &sql : statements) {
        QSqlQuery query(db);
        query.prepare(sql);
        // Values go to the statement that has placeholders for them (one per call at most).
        if (sql.contains(QLatin1Char('?'))) {
            for (const QVariant &value : values)
                query.addBindValue(value);
        }
        if (!query.exec()) {
            qWarning("fixture statement failed: %s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

// Statements run through exec() go past the core, so it learns of them only here. Call it after
// the commit; methods that write several orders call it once at the end.
void ScreenFixture::announce()
{
    core->appEnv()->notifyTablesChanged<Order, Receipt, ReceiptItem>();
}

void ScreenFixture::reset()
{
    // Rows that refer to others are deleted before the rows they refer to, items before receipts
    // before orders, and inserted after them. Menu ids must stay 1 to 6 without a gap, since
    // addOrder() computes them.
    exec({
        "DELETE FROM receipt_item", "DELETE FROM receipt", "DELETE FROM `order`", "DELETE FROM menu",
        "DELETE FROM department", "DELETE FROM `table`", "DELETE FROM hall", "DELETE FROM user_general",
        "DELETE FROM shift",
        "INSERT INTO shift (uuid, type, number, created_at, updated_at, closed_at)"
        " VALUES ('g1', 'general', 1, 1000, 1000, 0)",
        "INSERT INTO department (id, name, color) VALUES (1, 'Кухня', '#F36E0E'), (2, 'Бар', '#009CF3'),"
        " (3, 'Кондитерская', '#64CC64')",
        "INSERT INTO menu (id, uuid, department_id, name, price, is_bulk, is_active, is_free_price, sort_position,"
        " measurement, created_at, updated_at) VALUES"
        " (1, 'm1', 1, 'Борщ с пампушками', 350, 0, 1, 0, 1, 'шт', 1, 1),"
        " (2, 'm2', 2, 'Лимонад облепиховый', 250, 1, 1, 0, 2, 'л', 1, 1),"
        " (3, 'm3', 1, 'Паста карбонара', 490, 0, 1, 0, 3, 'шт', 1, 1),"
        " (4, 'm4', 3, 'Чизкейк', 320, 0, 1, 0, 4, 'шт', 1, 1),"
        " (5, 'm5', 1, 'Салат с тёплой говядиной и овощами гриль', 560, 0, 1, 0, 5, 'шт', 1, 1),"
        " (6, 'm6', 2, 'Чай чёрный', 150, 0, 1, 0, 6, 'шт', 1, 1)",
        "INSERT INTO hall (id, uuid, name) VALUES (1, 'h1', 'Основной зал'), (2, 'h2', 'Веранда')",
        "INSERT INTO `table` (id, uuid, hall_uuid, name, x, y, width, height, shape, max_guests) VALUES"
        " (1, 't1', 'h1', '5', 0, 0, 1, 1, 'rect', 4), (2, 't2', 'h2', '12', 0, 0, 1, 1, 'rect', 4)",
        "INSERT INTO user_general (id, firstname, lastname) VALUES (5, 'Анна', 'Смирнова'), (6, 'Олег', 'Ким')",
    });
    // The environment holds a shift record of its own, so it gets one with the uuid and times of
    // the row just inserted.
    Shift shift;
    shift.uuid = kShift;
    shift.type = Shift::GENERAL_TYPE;
    shift.created_at = 1000;
    shift.updated_at = 1000;
    core->appEnv()->generalShift.set(shift);
    setSwitches(true, true);
    announce();
}

// Writes an order, its one receipt and its items, each in a transaction of its own, and leaves
// announcing to the caller. An empty table uuid or a zero creator is stored as NULL. Order "d1"
// with three items gets receipt "r-d1" and items "d1-i0" to "d1-i2", created one second apart so
// that their times keep the order of the list.
void ScreenFixture::insertOrder(const QString &uuid, const QString &number, qint64 createdAt, const QString &status,
                                const QString &tableUuid, int createdBy, const QList<QPair<int, QString>> &items,
                                qint64 itemsCreatedAt)
{
    exec({"INSERT INTO `order` (uuid, shift_uuid, table_uuid, number, status, is_paid, created_by, created_at)"
          " VALUES (?, ?, ?, ?, ?, 1, ?, ?)"},
         {uuid, kShift, tableUuid.isEmpty() ? QVariant() : QVariant(tableUuid), number, status,
          createdBy ? QVariant(createdBy) : QVariant(), createdAt});
    exec({"INSERT INTO receipt (uuid, shift_uuid, order_uuid, type) VALUES (?, ?, ?, 'full')"},
         {QStringLiteral("r-") + uuid, kShift, uuid});
    for (int i = 0; i < items.size(); ++i) {
        exec({"INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, status, in_work, created_at)"
              " VALUES (?, ?, ?, 1, ?, 1, ?)"},
             {uuid + QStringLiteral("-i") + QString::number(i), QStringLiteral("r-") + uuid, items.at(i).first,
              items.at(i).second, itemsCreatedAt + i});
    }
}

void ScreenFixture::addOrder(const QString &uuid, const QString &number, qint64 createdAt, const QString &itemStates,
                             const QString &status)
{
    QList<QPair<int, QString>> items;
    int menu = 1;
    // Dishes rotate so that neighbours differ: the counter starts at 1, giving menu ids 2, 3, 4,
    // 5, 6, then 1 for the sixth item, and 2 again for the seventh.
    for (const QString &state : itemStates.split(QLatin1Char(','), Qt::SkipEmptyParts))
        items.append({menu++ % 6 + 1, state.trimmed()});
    insertOrder(uuid, number, createdAt, status, {}, 0, items, createdAt);
    announce();
}

// Every item is dish 1, so the order holds repeats of one dish, where addOrder() varies them.
void ScreenFixture::addOrderOfOneDish(const QString &uuid, const QString &number, qint64 createdAt,
                                      const QString &itemStates)
{
    QList<QPair<int, QString>> items;
    for (const QString &state : itemStates.split(QLatin1Char(','), Qt::SkipEmptyParts))
        items.append({1, state.trimmed()});
    insertOrder(uuid, number, createdAt, QStringLiteral("created"), {}, 0, items, createdAt);
    announce();
}

// Orders are a minute apart, starting from an hour ago: "o1" is 59 minutes old, "o2" 58, and "o60"
// is created now. A larger count gives times in the future.
void ScreenFixture::addOrders(int count, const QString &itemState)
{
    const qint64 start = now() - 3600;
    for (int i = 1; i <= count; ++i) {
        insertOrder(QStringLiteral("o%1").arg(i), QString::number(i), start + i * 60, QStringLiteral("created"), {}, 0,
                    {{1, itemState}}, start + i * 60);
    }
    announce();
}

void ScreenFixture::setItemStates(const QString &orderUuid, const QString &state)
{
    exec({"UPDATE receipt_item SET status = ? WHERE receipt_uuid = ?"}, {state, QStringLiteral("r-") + orderUuid});
    announce();
}

void ScreenFixture::setOrderStatus(const QString &uuid, const QString &status)
{
    exec({"UPDATE `order` SET status = ? WHERE uuid = ?"}, {status, uuid});
    announce();
}

// Only the order row goes; its receipt and items stay. The environment hears nothing until a later
// call announces the tables.
void ScreenFixture::removeOrderUnannounced(const QString &uuid)
{
    exec({"DELETE FROM `order` WHERE uuid = ?"}, {uuid});
}

// Reads the database rather than a model; a missing order and a failed query both give an empty
// string.
QString ScreenFixture::statusOf(const QString &uuid) const
{
    QSqlQuery query(QSqlDatabase::database());
    query.prepare(QStringLiteral("SELECT status FROM `order` WHERE uuid = ?"));
    query.addBindValue(uuid);
    if (!query.exec() || !query.next())
        return {};
    return query.value(0).toString();
}

// True when rows came or went in time, false on timeout. Only signals sent during the wait count:
// a reload applied before the call is missed, and a change of data within existing rows does not
// end it.
bool ScreenFixture::waitForOrderRowsChange(int timeoutMs)
{
    QAbstractItemModel *orders = core->ordersPage()->allOrderViewModel();
    QEventLoop loop;
    // The loop ends once the event that applies the reload has been handled whole; what that
    // reload posts waits for the next turn.
    const auto changed = [&loop] { loop.exit(0); };
    connect(orders, &QAbstractItemModel::rowsInserted, &loop, changed);
    connect(orders, &QAbstractItemModel::rowsRemoved, &loop, changed);
    // The loop is the context of the timer as well as of the connections, so a timeout still
    // pending when the loop is destroyed is dropped with it.
    QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == 0;
}

// Waits for the model's own signal instead of row signals, so it does not depend on rows being
// inserted or removed. It too misses what was applied before the call.
bool ScreenFixture::waitForOrdersApplied(int timeoutMs)
{
    SqlOrdersViewModel *orders = core->ordersPage()->allOrderViewModel();
    QEventLoop loop;
    connect(orders, &SqlOrdersViewModel::listApplied, &loop, [&loop] { loop.exit(0); });
    QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == 0;
}

QString ScreenFixture::environment(const QString &name) const
{
    return qEnvironmentVariable(qPrintable(name));
}

// Reads the whole config, edits it and sets it back, so the other settings survive. Grouping is
// turned off on every call, reset() included, so setGrouping(true) has to come after.
void ScreenFixture::setSwitches(bool packaged, bool given)
{
    TermianlConfig config = core->appEnv()->terminalConfig.get();
    config.is_packaged = packaged;
    config.is_given = given;
    // One line per item, so a card's list length is the number of items written.
    config.is_group_receipt_item = false;
    core->appEnv()->terminalConfig.set(config);
}

void ScreenFixture::setGrouping(bool grouped)
{
    TermianlConfig config = core->appEnv()->terminalConfig.get();
    config.is_group_receipt_item = grouped;
    core->appEnv()->terminalConfig.set(config);
    announce();
}

// Affects the whole process, and reset() does not restore it, so a test that changes the locale
// must set it back.
void ScreenFixture::setLocale(const QString &name)
{
    QLocale::setDefault(name == QLatin1String("C") ? QLocale::c() : QLocale(name));
}

// A zero closed_at means open. The time has to grow even within one second: if the last change was
// at T and the clock still shows T, the new one gets T + 1.
void ScreenFixture::setShiftOpen(bool open)
{
    Shift shift = core->appEnv()->generalShift.get();
    shift.closed_at = open ? 0 : now();
    // The environment tells a record's change by its time.
    shift.updated_at = qMax(shift.updated_at + 1, now());
    core->appEnv()->generalShift.set(shift);
}

// Created on first use and then kept; it works on the core's own environment and logic service, so
// the core must outlive its use.
EntitiesUpdater *ScreenFixture::peerUpdater()
{
    if (!peer)
        peer = std::make_unique<EntitiesUpdater>(core->appEnv(), core->appServices().logicService);
    return peer.get();
}

// Opening does not reopen "g1" but brings a new shift "g2", while closing is for "g1" whichever
// came last. Orders inserted afterwards still belong to "g1".
void ScreenFixture::setShiftOpenByPeer(bool open)
{
    const qint64 t = now();
    // A close carries only what it changed, as in the closing terminal's journal row; a new
    // shift carries the whole record.
    const QJsonObject row = open ? QJsonObject{{QStringLiteral("uuid"), QStringLiteral("g2")},
                                               {QStringLiteral("type"), Shift::GENERAL_TYPE},
                                               {QStringLiteral("number"), 2},
                                               {QStringLiteral("created_at"), t},
                                               {QStringLiteral("updated_at"), t},
                                               {QStringLiteral("closed_at"), 0}}
                                 : QJsonObject{{QStringLiteral("uuid"), kShift},
                                               {QStringLiteral("closed_at"), t},
                                               {QStringLiteral("updated_at"), t}};
    (void)peerUpdater()->update({{QStringLiteral("shift"), QJsonArray{row}}});
}

// The stamp is shared with changeByPeer(). Three calls within second T get T, T + 1 and T + 2; a
// fourth in the next second gets T + 3, not the clock's T + 1.
void ScreenFixture::setOrderStatusByPeer(const QString &uuid, const QString &status)
{
    // Each change newer than the last, however many come within a second.
    peerStamp = qMax(peerStamp + 1, now());
    const QJsonObject row{{QStringLiteral("uuid"), uuid},
                          {QStringLiteral("status"), status},
                          {QStringLiteral("updated_at"), peerStamp}};
    (void)peerUpdater()->update({{QStringLiteral("order"), QJsonArray{row}}});
}

// Both maps are keyed by order uuid, and an item state applies to all items of that order.
// Everything goes in one batch under one stamp, so a test can change orders and items together.
void ScreenFixture::changeByPeer(const QVariantMap &orderStatuses, const QVariantMap &itemStates)
{
    peerStamp = qMax(peerStamp + 1, now());
    QJsonArray orders;
    for (auto it = orderStatuses.cbegin(); it != orderStatuses.cend(); ++it) {
        orders.append(QJsonObject{{QStringLiteral("uuid"), it.key()},
                                  {QStringLiteral("status"), it.value().toString()},
                                  {QStringLiteral("updated_at"), peerStamp}});
    }
    QJsonArray items;
    QSqlQuery query(QSqlDatabase::database());
    query.prepare(QStringLiteral("SELECT uuid FROM receipt_item WHERE receipt_uuid = ?"));
    for (auto it = itemStates.cbegin(); it != itemStates.cend(); ++it) {
        // The query is prepared once; after each exec() positional binding starts over, so this
        // value replaces the previous one.
        query.addBindValue(QStringLiteral("r-") + it.key());
        if (!query.exec())
            continue;
        while (query.next()) {
            items.append(QJsonObject{{QStringLiteral("uuid"), query.value(0).toString()},
                                     {QStringLiteral("status"), it.value().toString()},
                                     {QStringLiteral("updated_at"), peerStamp}});
        }
    }
    QJsonObject batch;
    if (!orders.isEmpty())
        batch.insert(QStringLiteral("order"), orders);
    if (!items.isEmpty())
        batch.insert(QStringLiteral("receipt_item"), items);
    (void)peerUpdater()->update(batch);
}

// Needs the tables, users and dishes of reset(). The orders cover all items ready, mixed states,
// none ready, and a packaged one without a table. "d5" is written last but is the oldest, over an
// hour, so insertion order and age differ. Items are created 5 to 20 seconds after their order.
void ScreenFixture::addDemonstrationOrders()
{
    const qint64 t = now();
    insertOrder("d1", "101", t - 1520, "created", "t1", 5, {{1, "ready"}, {2, "ready"}, {4, "ready"}}, t - 1500);
    insertOrder("d2", "102", t - 1210, "created", "t2", 6, {{3, "ready"}, {5, "preparing"}, {6, "pending"}}, t - 1200);
    insertOrder("d3", "103", t - 905, "packaged", {}, 5, {{6, "ready"}, {4, "ready"}}, t - 900);
    insertOrder("d4", "104", t - 610, "created", "t1", 6, {{5, "preparing"}, {1, "pending"}}, t - 600);
    insertOrder("d5", "105", t - 4000, "created", "t2", 5, {{2, "ready"}, {3, "ready"}}, t - 3980);
    announce();
}

#include "moc_screenfixture.cpp"
