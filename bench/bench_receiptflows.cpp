// The receipt-line flows end to end, each dispatched by name one after another until its
// announcement has reached the main thread: "create_receipt_item" 200 times into one order
// whose receipt carries a 10 % receipt discount (the discount spread again over the whole
// order each time), and "receipt_item_status" 1 000 times (500 lines, each "pending" →
// "preparing" → "ready", one line a step). Against the same reads and writes through SQLite's
// C API on a file prepared alike, one transaction per call, in the same run: the same records and
// the same MathCoreService::distributeDiscount call, none of the flow framework.

#include "appenv.h"
#include "appservices.h"
#include "benchsqlite.h"
#include "entities/menu.h"
#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "entities/receiptitemrecipechange.h"
#include "entities/receiptitemstatus.h"
#include "entities/receiptitemstatusat.h"
#include "flows/flowfactory.h"
#include "models/discountmodel.h"
#include "models/menumodel.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/env/configs/terminalconfig.h"
#include "services/logic/logicservice.h"
#include "services/mathcore/mathcoreservice.h"
#include "shared/flowresult.h"
#include "shared/heaptuning.h"
#include "shared/sqlstatement.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

using namespace BenchSqlite;

namespace {

// Each create reads and spreads over all the lines added before it, so raising this number makes
// the later calls dearer, not just more numerous.
constexpr int kCreates = 200;
constexpr int kLines = 500; // two status steps each
// The line INSERT in prepareFile() has this id written out as 7, so the two have to change
// together.
constexpr int kUser = 7;
// These ids are handled as plain text. The letters o and r are not hex digits, so QUuid could not
// parse them.
const QString kOrder = QStringLiteral("00000000-0000-4000-8000-0000000000o1");
const QString kReceipt = QStringLiteral("00000000-0000-4000-8000-0000000000r1");
const QString kKitchenReceipt = QStringLiteral("00000000-0000-4000-8000-0000000000r2");

QString lineUuid(int i)
{
    return QStringLiteral("00000000-0000-4000-9000-%1").arg(i, 12, 10, QLatin1Char('0'));
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The point schema; order o1 with its receipt r1 (10 % receipt discount) to add to, order o2
// with receipt r2 and 500 pending lines for the kitchen; one plain-goods menu position.
bool prepareFile(QSqlDatabase db)
{
    // The schema and all rows go into one transaction, so the 500 lines cost a single commit.
    if (!db.transaction() || !CumulativeMigration().up(db))
        return false;
    // The rows depend on each other. The menu position carries the same legal entity and taxation
    // as the receipts, by which the baseline finds the receipt for a new line. A
    // discount_base_percent of 1000 stands for 10 %, and the updated_at of the first order is what
    // runFlows() later compares with.
    const QStringList statements = {
        QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, number, status, is_paid, created_at, updated_at)"
                       " VALUES ('%1', 'g1', '1', 'new', 0, 1700000000, 1700000000),"
                       " ('o2', 'g1', '2', 'new', 0, 1700000000, 1700000000)")
            .arg(kOrder),
        QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, legal_entity_uuid, taxation, type,"
                       " discount_amount, discount_base_percent, discount_base_sum, created_at, updated_at) VALUES"
                       " ('%1', 'g1', '%2', 'le1', 'osn', 'full', 0, 1000, 0, 1700000000, 1700000000),"
                       " ('%3', 'g1', 'o2', 'le1', 'osn', 'full', 0, 0, 0, 1700000000, 1700000000)")
            .arg(kReceipt, kOrder, kKitchenReceipt),
        QStringLiteral("INSERT INTO kkt_payment_object (id, system_code, system_name) VALUES (1, '1', 'goods')"),
        QStringLiteral("INSERT INTO nomenclature (id, uuid, name, sale_specification, created_at, updated_at)"
                       " VALUES (1, 'n1', 'Суп', 'simple', 1, 1)"),
        QStringLiteral("INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, is_stopped,"
                       " sort_position, nomenclature_id, kkt_payment_object_id, legal_entity_uuid, taxation,"
                       " created_at, updated_at) VALUES (10, 'm10', 'Суп', 300, 0, 1, 0, 0, 1, 1, 1, 'le1', 'osn', 1, 1)"),
    };
    for (const QString &sql : statements) {
        QSqlQuery q(db);
        if (!q.exec(sql))
            return false;
    }
    // Prepared once, with only two values changing per line. addBindValue() fills the marks in
    // order, so the line's id has to come before the receipt's.
    QSqlQuery line(db);
    line.prepare(QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, recipe_id, quantity, menu_price,"
                                " price, total, status, created_by, created_at, updated_at)"
                                " VALUES (?, ?, 10, 0, 1, 300, 300, 300, 'pending', 7, 1700000000, 1700000000)"));
    for (int i = 0; i < kLines; ++i) {
        line.addBindValue(lineUuid(i));
        line.addBindValue(kKitchenReceipt);
        if (!line.exec())
            return false;
    }
    return db.commit();
}

// The services both sides share: the environment with its menu and discount models loaded,
// and the discount arithmetic over them, as the program builds it.
struct Point
{
    // The file first: the environment reads it as it starts.
    bool prepared;
    // The order of these members matters: each service takes pointers to the ones above it, so
    // they must be built first and destroyed last.
    AppEnv env;
    LogicService logic{&env};
    BusinessAccessService access{&env, &logic};
    MathCoreService math{&env.menuModel, &env.discountModel, &logic};

    // Both sides build a Point before their clocks start, so preparing the file and loading the
    // models is not measured.
    explicit Point(const QString &path) : prepared(prepareFile(openMain(path)))
    {
        if (!prepared)
            std::fprintf(stderr, "could not prepare %s\n", qPrintable(path));
        // The signed-in user has the id the baseline writes into its own rows.
        User user;
        user.id = kUser;
        env.user.set(user);
        Shift shift;
        // The shift that the prepared orders and receipts belong to.
        shift.uuid = QStringLiteral("g1");
        shift.created_at = 1700000000;
        env.generalShift.set(shift);
        // One line a step: the step itself, not the grouping of like lines.
        TermianlConfig config = env.terminalConfig.get();
        config.is_group_receipt_item = false;
        env.terminalConfig.set(config);
        // The loads install on this thread: spin the loop until they have.
        const QFuture<void> menus = env.menuModel.update();
        const QFuture<void> discounts = env.discountModel.update();
        // Both loads are started before the wait, so they can overlap. A blocking wait would hold
        // up the very thread they need to finish on.
        while (!menus.isFinished() || !discounts.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

struct Times
{
    // Nanoseconds for the whole series of calls, not for one.
    qint64 create = 0;
    qint64 status = 0;
};

// What the two files hold at the end; equal on both sides when both did the same work.
QString outcome(QSqlDatabase db)
{
    QSqlQuery q(db);
    // Compares counts and sums only, since generated ids and times differ between the two files.
    // If the receipt had no lines, SUM would be NULL and so would the whole joined text, leaving
    // the first part empty.
    q.exec(QStringLiteral("SELECT (SELECT COUNT(*) || '/' || SUM(total) || '/' || SUM(discount_receipt) FROM receipt_item"
                          "  WHERE receipt_uuid = '%1'),"
                          " (SELECT discount_amount FROM receipt WHERE uuid = '%1'),"
                          " (SELECT COUNT(*) FROM receipt_item WHERE status = 'ready'),"
                          " (SELECT COUNT(*) FROM receipt_item_status_at WHERE ready_at IS NOT NULL),"
                          " (SELECT COUNT(*) FROM sync)")
               .arg(kReceipt));
    if (!q.next())
        return QStringLiteral("unreadable");
    QStringList parts;
    for (int i = 0; i < 5; ++i)
        parts << q.value(i).toString();
    return parts.join(QLatin1Char(' '));
}

// Dispatches `calls` flows one after another, each until its answer and its announcement.
qint64 runCalls(Point &point, AppServices services, const QString &name, int calls,
                const std::function<QJsonObject(int)> &args, int &announced)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i) {
        // The count is taken before the flow starts, so an announcement that arrives ahead of the
        // flow's answer is still noticed.
        const int before = announced;
        // The pointer keeps the flow alive until its future has finished and the result has been
        // read; it is deleted at the end of the iteration.
        std::unique_ptr<IFlow> flow(FlowFactory::create(name, &point.env, services, args(i)));
        QFuture<QList<QJSValue>> future = flow->run();
        // Both conditions must be met: the answer alone does not end the wait. Events are
        // processed here because the announcement is counted on this thread.
        while (!future.isFinished() || announced == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const FlowResult result(future.result());
        if (result.isFailure())
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(name), qPrintable(result.errorMessage()));
    }
    // The total includes building the arguments and creating the flow, as well as running it.
    return timer.nsecsElapsed();
}

// Prepares a point, runs the creates and then the status steps through runCalls(), and reads the
// final state. runBaseline() keeps the same order, so the two states can be compared.
Times runFlows(const QString &path, QString &state)
{
    Point point(path);
    AppServices services;
    // The services are borrowed from the point, which therefore has to outlive every flow.
    services.logicService = &point.logic;
    services.businessAccessService = &point.access;
    services.mathCoreService = &point.math;
    // The screen holds the order as stored.
    QFuture<Order> stored = point.logic.order(kOrder).order();
    stored.waitForFinished();
    point.env.currentOrder.set(stored.result());
    int announced = 0;
    // This signal is the announcement runCalls() waits for. The counter is shared by reference, so
    // both series go on counting from the same number.
    QObject::connect(&point.env, &AppEnv::tablesChanged, &point.env, [&announced] { ++announced; });

    Times times;
    times.create = runCalls(point, services, QStringLiteral("create_receipt_item"), kCreates, [](int) {
        // Menu id 10 is the one position that prepareFile() inserts.
        return QJsonObject{{QStringLiteral("id"), 10}, {QStringLiteral("qty"), 1}};
    }, announced);
    times.status = runCalls(point, services, QStringLiteral("receipt_item_status"), 2 * kLines, [](int i) {
        return QJsonObject{{QStringLiteral("uuid"), lineUuid(i % kLines)},
                           {QStringLiteral("receipt_uuid"), kKitchenReceipt},
                           {QStringLiteral("menu_id"), 10}};
    }, announced);
    // Lets events that are still queued arrive before the current order is checked.
    QCoreApplication::processEvents();
    // The order was stored with this time, so finding it unchanged means that the creates never
    // reached the copy in the environment.
    if (point.env.currentOrder.get().updated_at == 1700000000)
        std::fprintf(stderr, "the current order did not follow\n");
    state = outcome(QSqlDatabase::database());
    return times;
}

// ---- The baseline: prepared statements on a connection of its own ----------------------

void bindValues(sqlite3_stmt *stmt, const QVariantList &values)
{
    // SQLite numbers its parameters from 1 while the list starts at 0, hence c + 1.
    for (int c = 0; c < int(values.size()); ++c) {
        const QVariant &v = values.at(c);
        // The null test has to come first: a null variant may still carry a type and would
        // otherwise be stored as an empty text or 0.
        if (v.isNull())
            sqlite3_bind_null(stmt, c + 1);
        else if (v.typeId() == QMetaType::Double)
            sqlite3_bind_double(stmt, c + 1, v.toDouble());
        else if (v.typeId() == QMetaType::QString)
            bindText(stmt, c + 1, v.toString().toUtf8());
        else
            sqlite3_bind_int64(stmt, c + 1, v.toLongLong());
    }
}

// Serials of our own for the records' column maps, far from the program's statements.
quint64 nextSerial()
{
    // A plain counter without locking, so Readers have to be made on one thread.
    static quint64 serial = quint64(1) << 60;
    return ++serial;
}

// A prepared SELECT whose rows become records, and the INSERT that writes one back whole.
struct Reader
{
    sqlite3_stmt *stmt;
    // One serial per Reader is enough, because its statement returns the same columns for as long
    // as it lives.
    quint64 serial = nextSerial();

    Reader(sqlite3 *db, const QByteArray &sql) : stmt(prepare(db, sql)) {}
    // The Reader owns its statement. Readers are local to the baseline functions, so their
    // statements are gone before runBaseline() closes the connection.
    ~Reader() { sqlite3_finalize(stmt); }

    // The caller binds the parameters first. Any result other than a row ends the loop, an error
    // included.
    template <typename T>
    QList<T> all()
    {
        QList<T> out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            T record;
            // The values must be taken out now, since the next step replaces the row under the
            // statement.
            record.fromRow(SqlRow(stmt, serial));
            out << record;
        }
        // Makes the statement ready to be bound and run again; SQLite refuses new bindings on one
        // that is still in progress.
        sqlite3_reset(stmt);
        return out;
    }
    template <typename T>
    T one()
    {
        // Reads every row and keeps the first. With no row it returns a default record, which
        // callers recognise by its empty uuid.
        const QList<T> rows = all<T>();
        return rows.isEmpty() ? T() : rows.first();
    }
};

template <typename T>
struct Writer
{
    sqlite3_stmt *stmt;
    // Borrowed: all writers share the one journal statement, and runBaseline() finalizes it. The
    // destructor here frees only the writer's own INSERT.
    sqlite3_stmt *journal;

    Writer(sqlite3 *db, sqlite3_stmt *sync) : journal(sync)
    {
        // The column list and rowValues() must follow the same order, since store() binds by
        // position.
        const QStringList columns = T().columns();
        QByteArray marks;
        // Three columns give "?,?,?".
        for (qsizetype i = 0; i < columns.size(); ++i)
            marks += i ? ",?" : "?";
        // The backticks are needed because one of the tables is called order, an SQL keyword.
        // There is no UPDATE: changed rows go through the same INSERT as new ones.
        stmt = prepare(db, "INSERT INTO `" + T::staticTableName.toUtf8() + "` (" + columns.join(", ").toUtf8()
                               + ") VALUES (" + marks + ")");
    }
    ~Writer() { sqlite3_finalize(stmt); }

    // The row and its journal row with the changed fields.
    void store(const T &record, qint64 now)
    {
        bindValues(stmt, record.rowValues());
        if (sqlite3_step(stmt) != SQLITE_DONE)
            std::fprintf(stderr, "write failed: %s\n", sqlite3_errmsg(sqlite3_db_handle(stmt)));
        sqlite3_reset(stmt);
        // Parameters 1 to 6 follow the INSERT INTO sync in runBaseline(). There is_sync is a
        // literal 0, so updated_by is number 5.
        bindText(journal, 1, newUuid().toUtf8());
        bindText(journal, 2, record.uuid.toUtf8());
        bindText(journal, 3, T::staticTableName.toUtf8());
        // The body is built from the record's changed fields, so callers that alter a record mark
        // those fields before storing it.
        bindText(journal, 4, QJsonDocument(record.changedToJson()).toJson(QJsonDocument::Compact));
        sqlite3_bind_int64(journal, 5, kUser);
        sqlite3_bind_int64(journal, 6, now);
        if (sqlite3_step(journal) != SQLITE_DONE)
            std::fprintf(stderr, "journal failed\n");
        sqlite3_reset(journal);
    }
    // Only the records that differ from what was read.
    void storeChanged(const QList<T> &records, const QList<T> &read, qint64 now)
    {
        for (const T &record : records) {
            // Records are matched by uuid. One that was not among those read counts as new and is
            // written, which is how a freshly created line gets into the table.
            auto old = std::find_if(read.cbegin(), read.cend(), [&](const T &r) { return r.uuid == record.uuid; });
            if (old == read.cend() || !record.deepEqual(*old))
                store(record, now);
        }
    }
};

// For each new line it reads the order, checks it, builds the line, spreads the discount and
// writes what changed, all in one transaction. The discount is worked out by the same service the
// flows are given.
qint64 baselineCreates(sqlite3 *db, sqlite3_stmt *sync, MathCoreService &math)
{
    Reader order(db, "SELECT * FROM `order` WHERE uuid = ?");
    Reader receipts(db, "SELECT r.* FROM receipt r LEFT JOIN `order` o ON o.uuid = r.order_uuid"
                        " WHERE o.uuid = ? AND r.deleted_at IS NULL AND r.type = 'full'");
    Reader existing(db, "SELECT ri.* FROM receipt_item ri WHERE ri.uuid = ?");
    Reader menu(db, "SELECT * FROM menu WHERE id = ?");
    sqlite3_stmt *nomenclature = prepare(db, "SELECT nc.uuid, nc.sale_specification FROM nomenclature nc"
                                             " LEFT JOIN menu m ON nc.id = m.nomenclature_id WHERE m.id = ?");
    // The sort keys that test for NULL give 0 or 1, so live receipts come before deleted ones and
    // dated before undated. Then the oldest wins, with rowid settling equal times.
    Reader search(db, "SELECT r.* FROM receipt r WHERE r.order_uuid = ? AND r.legal_entity_uuid = ?"
                      " AND r.taxation = ? AND r.type = 'full' ORDER BY r.deleted_at IS NOT NULL,"
                      " r.created_at IS NULL, r.created_at ASC, r.rowid ASC LIMIT 1");
    Reader items(db, "SELECT ri.* FROM receipt_item ri LEFT JOIN receipt r ON r.uuid = ri.receipt_uuid"
                     " LEFT JOIN `order` o ON o.uuid = r.order_uuid"
                     " WHERE o.uuid = ? AND ri.deleted_at IS NULL AND r.type = 'full'");
    Reader modifiers(db, "SELECT rirc.* FROM receipt_item_recipe_change rirc"
                         " LEFT JOIN receipt_item ri ON ri.uuid = rirc.receipt_item_uuid"
                         " LEFT JOIN receipt r ON r.uuid = ri.receipt_uuid"
                         " WHERE ri.deleted_at IS NULL AND rirc.deleted_at IS NULL AND r.order_uuid = ?");
    Writer<ReceiptItem> writeItem(db, sync);
    Writer<Receipt> writeReceipt(db, sync);
    Writer<Order> writeOrder(db, sync);
    const QByteArray orderUuid = kOrder.toUtf8();

    QElapsedTimer timer;
    // The clock starts after all statements are prepared, so the loop pays only for binding and
    // running them.
    timer.start();
    for (int i = 0; i < kCreates; ++i) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString uuid = newUuid();
        // Takes the write lock at once, so the reads and the writes that depend on them happen
        // under the same lock.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        bindText(order.stmt, 1, orderUuid);
        const Order held = order.one<Order>();
        bindText(receipts.stmt, 1, orderUuid);
        const QList<Receipt> ownReceipts = receipts.all<Receipt>();
        // A paid order, or a paid or printed receipt, is only reported; the call still goes on.
        for (const Receipt &r : ownReceipts) {
            if (r.is_paid || r.is_printed || held.is_paid)
                std::fprintf(stderr, "order not editable\n");
        }
        bindText(existing.stmt, 1, uuid.toUtf8());
        // The id was generated a moment ago, so normally nothing is found and the default record
        // has an empty uuid.
        if (!existing.one<ReceiptItem>().uuid.isEmpty())
            std::fprintf(stderr, "line exists\n");
        sqlite3_bind_int(menu.stmt, 1, 10);
        const Menu position = menu.one<Menu>();
        sqlite3_bind_int(nomenclature, 1, 10);
        QString nomenclatureUuid;
        // SQLite's text pointer is valid only until the statement moves on or is reset, so the
        // value is copied before the reset.
        if (sqlite3_step(nomenclature) == SQLITE_ROW)
            nomenclatureUuid = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(nomenclature, 0)));
        sqlite3_reset(nomenclature);
        bindText(search.stmt, 1, orderUuid);
        bindText(search.stmt, 2, position.legal_entity_uuid.toUtf8());
        bindText(search.stmt, 3, position.taxation.toUtf8());
        // With the prepared data this finds the first order's receipt, whose legal entity and
        // taxation match the menu position.
        const Receipt receipt = search.one<Receipt>();

        ReceiptItem line;
        line.uuid = uuid;
        line.receipt_uuid = receipt.uuid;
        line.quantity = 1;
        line.menu_id = position.id;
        line.nomenclature_uuid = nomenclatureUuid;
        line.rr_status = ReceiptItemRrStatus::PENDING_STATUS;
        line.lmchz_status = line.oism_status = line.tspiot_status = QLatin1String("");
        line.created_at = line.updated_at = now;
        line.created_by = kUser;
        line.menu_price = line.price = position.price;
        line.status = ReceiptItemStatus::PENDING_STATUS;
        // The price times the quantity with any fraction dropped: 300 * 1 gives 300.
        line.total = int(std::trunc(position.price * line.quantity));
        // Marks the fields for the journal row, including some that this function leaves at their
        // defaults, such as markcode and recipe_id.
        line.mark({"uuid", "receipt_uuid", "quantity", "menu_id", "nomenclature_uuid", "markcode", "rr_status",
                   "rr_description", "lmchz_status", "oism_status", "tspiot_status", "created_at", "updated_at",
                   "created_by", "menu_price", "is_recipe_change", "price", "recipe_price", "recipe_id", "status",
                   "total"});

        bindText(items.stmt, 1, orderUuid);
        // Read before the new line is added, so this list is the stored state that the result is
        // compared with.
        const QList<ReceiptItem> storedItems = items.all<ReceiptItem>();
        bindText(modifiers.stmt, 1, orderUuid);
        MathCoreInput input{held, ownReceipts, storedItems, modifiers.all<ReceiptItemRecipeChange>(), {}};
        // QList copies itself on write, so adding the line here leaves storedItems as it was.
        // storeChanged() relies on that to see the line as new.
        input.items << line;
        input.params.type = QStringLiteral("percent");
        // The receipt's own percentage, 1000 for the prepared one, in the same units as it is
        // stored.
        input.params.percent = receipt.discount_base_percent;
        input.params.mode = 1;
        const MathCoreResult spread = math.distributeDiscount(input);
        // Of the lines that come back, only new ones and those whose values moved are written,
        // each with a journal row. The receipts and the order are treated the same way.
        writeItem.storeChanged(spread.items, storedItems, now);
        writeReceipt.storeChanged(spread.receipts, ownReceipts, now);
        if (!spread.order.deepEqual(held))
            writeOrder.store(spread.order, now);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // Taken before the cleanup, so finalizing the statements is not counted.
    const qint64 ns = timer.nsecsElapsed();
    sqlite3_finalize(nomenclature);
    return ns;
}

// Goes through the 500 lines twice. The first pass moves each to preparing and creates its times
// row; the second moves it to ready and completes that row, so it depends on the first.
qint64 baselineSteps(sqlite3 *db, sqlite3_stmt *sync)
{
    Reader line(db, "SELECT ri.* FROM receipt_item ri WHERE ri.uuid = ?");
    // The newest row of kitchen times for a line that is not deleted; rowid decides between rows
    // of the same second.
    Reader kitchenTimes(db, "SELECT * FROM receipt_item_status_at WHERE receipt_item_uuid = ? AND deleted_at IS NULL"
                     " ORDER BY created_at DESC, rowid DESC LIMIT 1");
    Writer<ReceiptItem> writeItem(db, sync);
    Writer<ReceiptItemStatusAt> writeTimes(db, sync);

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 2 * kLines; ++i) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QByteArray uuid = lineUuid(i % kLines).toUtf8();
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        bindText(line.stmt, 1, uuid);
        ReceiptItem item = line.one<ReceiptItem>();
        if (item.uuid.isEmpty() || item.deleted_at != 0 || item.receipt_uuid != kKitchenReceipt)
            std::fprintf(stderr, "line missing\n");
        ReceiptItemStatusAt statusAt;
        if (item.status == ReceiptItemStatus::PENDING_STATUS) {
            item.status = ReceiptItemStatus::PREPARING_STATUS;
            statusAt.uuid = newUuid();
            statusAt.receipt_item_uuid = item.uuid;
            statusAt.created_by = item.created_by;
            statusAt.created_at = statusAt.updated_at = statusAt.preparing_at = now;
            statusAt.mark({"uuid", "receipt_item_uuid", "created_by", "created_at", "updated_at", "preparing_at"});
        } else {
            item.status = ReceiptItemStatus::READY_STATUS;
            bindText(kitchenTimes.stmt, 1, uuid);
            // Loads the row written in the first pass, so the stored preparing time is kept when
            // the record is written back whole.
            statusAt = kitchenTimes.one<ReceiptItemStatusAt>();
            statusAt.ready_at = now;
            statusAt.mark("ready_at");
        }
        item.updated_at = now;
        item.mark({"status", "updated_at"});
        // Each step writes two records and a journal row for each, so the 1000 steps add 2000
        // journal rows.
        writeTimes.store(statusAt, now);
        writeItem.store(item, now);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    return timer.nsecsElapsed();
}

Times runBaseline(const QString &path, QString &state)
{
    // The Point prepares the file and supplies the discount service; the timed reads and writes
    // use the separate connection opened below.
    Point point(path);
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // The Point's own connection is open on the same file, so a lock is waited for up to five
    // seconds instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *sync = prepare(db, "INSERT INTO sync (uuid, entity_uuid, name, body, is_sync, updated_by,"
                                     " updated_at) VALUES (?, ?, ?, ?, 0, ?, ?)");
    Times times;
    times.create = baselineCreates(db, sync, point.math);
    times.status = baselineSteps(db, sync);
    // The shared journal statement has to go before the close, because SQLite does not close a
    // connection that still has statements.
    sqlite3_finalize(sync);
    sqlite3_close(db);
    // Read through Qt's default connection, as in runFlows(), which sees what the other connection
    // has committed.
    state = outcome(QSqlDatabase::database());
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepFreedMemory(); // as the program does
    QCoreApplication app(argc, argv);
    // Best of three rounds on fresh files, alternating sides, to keep machine noise out.
    Times base;
    Times ours;
    QString ourState;
    for (int round = 0; round < 3; ++round) {
        // A directory for each round, removed with its files when the round ends, so no round
        // starts with the rows of an earlier one.
        QTemporaryDir dir;
        QString baseState;
        const Times b = runBaseline(dir.filePath(QStringLiteral("baseline.db")), baseState);
        const Times o = runFlows(dir.filePath(QStringLiteral("point.db")), ourState);
        // A difference means the two sides did not do equal work, so the times of that round are
        // not comparable.
        if (baseState != ourState)
            std::fprintf(stderr, "the two sides differ: flows %s, C API %s\n", qPrintable(ourState),
                         qPrintable(baseState));
        // The first round sets the values outright: they start at 0, and a minimum with 0 would
        // stay 0. Each figure keeps its own best, so the create and status times may come from
        // different rounds.
        base.create = round == 0 ? b.create : qMin(base.create, b.create);
        base.status = round == 0 ? b.status : qMin(base.status, b.status);
        ours.create = round == 0 ? o.create : qMin(ours.create, o.create);
        ours.status = round == 0 ? o.status : qMin(ours.status, o.status);
    }
    auto ms = [](qint64 ns) { return double(ns) / 1e6; };
    // The ratio is flow time over C API time, so 2.00x means the flows took twice as long.
    std::printf("create_receipt_item, %d lines into one order with a 10%% receipt discount: flow %.1f ms, C API %.1f ms,"
                " ratio %.2fx\n",
                kCreates, ms(ours.create), ms(base.create), double(ours.create) / double(base.create));
    std::printf("receipt_item_status, %d steps over %d lines: flow %.1f ms, C API %.1f ms, ratio %.2fx\n", 2 * kLines,
                kLines, ms(ours.status), ms(base.status), double(ours.status) / double(base.status));
    // The state printed is the one the flows left in the last round.
    std::printf("both files hold (lines/total/receipt discount of the order, its receipt's discount, lines ready,"
                " kitchen times completed, journal rows): %s\n",
                qPrintable(ourState));
    return 0;
}
