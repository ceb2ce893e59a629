/*
 * Drives the real core from outside for the sign-in suites: it writes rows to the core's database,
 * replaces values in its environment, fires its sync service's signals, and talks to a cloud
 * simulator and a second terminal process. After SQL writes comes a reload or a table
 * notification, so the models catch up with rows written behind them. Asynchronous work is awaited
 * with bounded waits that keep the event loop running and only warn on a timeout. Console
 * recording stands apart: it is process-wide state behind one mutex, filled by a Qt message
 * handler and by a thread that reads stdout.
 */
#include "signinfixture.h"

#include "buildpath.h"
#include "cloudsimulatorprocess.h"
#include "entities/order.h"
#include "entities/receipt.h"
#include "entities/receiptitem.h"
#include "entities/shift.h"
#include "loopbackpeer.h"
#include "models/syncmodel.h"
#include "models/usermodel.h"
#include "qmlappcore.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/logs/logwriter.h"
#include "services/syncdb/localsyncdbservice.h"
#include "shared/threadstorage.h"
#include "terminalprocess.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// Guards g_console, which logging threads and the pipe reader append to while consoleCount() walks
// it. Lines are never removed, so a count covers everything since recordConsole().
QMutex g_consoleMutex;
QStringList g_console;
QtMessageHandler g_previousHandler = nullptr;

void recordLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The lock ends before the previous handler is called. If that handler writes to stdout
        // while the pipe is full, it waits for the reader thread, and the reader needs this mutex
        // to store its lines; holding it here would block both.
        QMutexLocker lock(&g_consoleMutex);
        g_console.append(message);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

// The log service writes its lines straight to stdout: the descriptor is turned into a pipe
// whose reader keeps every line and passes it on to the real stdout.
void SignInFixture::recordConsole()
{
    g_previousHandler = qInstallMessageHandler(recordLine);
    // Empties stdio's buffer while descriptor 1 is still the real stdout, so earlier output does
    // not travel through the pipe.
    std::fflush(stdout);
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    // Keeps the real stdout reachable under a new descriptor, since dup2 below makes descriptor 1
    // the pipe's write end.
    const int original = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    // The thread is detached and outlives this call, so it takes both descriptors by value. It
    // runs until read() reports the end of the pipe or an error.
    std::thread([in = fds[0], original] {
        // Bytes after the last newline wait here for the next read: the chunks "ab\ncd" and "ef\n"
        // give the lines "ab" and "cdef". Converting whole lines only also keeps a UTF-8 character
        // that was split between two reads intact.
        QByteArray pending;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(in, buffer, sizeof buffer)) > 0) {
            [[maybe_unused]] const ssize_t written = ::write(original, buffer, size_t(n));
            pending.append(buffer, n);
            qsizetype end = 0;
            while ((end = pending.indexOf('\n')) >= 0) {
                QMutexLocker lock(&g_consoleMutex);
                g_console.append(QString::fromUtf8(pending.left(end)));
                pending.remove(0, end + 1);
            }
        }
    }).detach();
}

// Counts lines, not occurrences: a line holding the needle twice adds 1. A message that the
// previous handler prints to stdout can be recorded by both routes, so compare counts before and
// after a step rather than expecting an exact number.
int SignInFixture::consoleCount(const QString &needle) const
{
    QMutexLocker lock(&g_consoleMutex);
    int n = 0;
    for (const QString &line : g_console)
        n += line.contains(needle) ? 1 : 0;
    return n;
}

SignInFixture::SignInFixture(QmlAppCore *core, CloudSimulatorProcess *cloud, QObject *parent)
    : QObject(parent), core(core), cloud(cloud), discoveryPort(freeUdpPort())
{
    // The discovery port is kept in a member because startOtherTerminal() hands the same one to
    // the second terminal; with different ports the two could not discover each other.
    WebSocketPeer::Options lan = loopbackPeerOptions(reservedTcpPort(), discoveryPort);
    lan.reconnectIntervalMs = 300;
    core->localSync()->setPeerOptions(lan);
}

// Defined here, where the types held by the unique_ptr members are complete. Members go in reverse
// order of declaration, so the other terminal's object is destroyed before its data folder.
SignInFixture::~SignInFixture() = default;

QString SignInFixture::cloudHost() const
{
    return cloud ? cloud->host() : QString();
}

// Runs the statements as one transaction: the first failure rolls back those before it and returns
// false.
bool SignInFixture::exec(const QStringList &statements) const
{
    QSqlDatabase db = ThreadStorage::instance()->database();
    db.transaction();
    for (const QString &sql : statements) {
        QSqlQuery query(db);
        if (!query.exec(sql)) {
            qWarning("fixture statement failed: %s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

void SignInFixture::reloadUsers()
{
    // The wait runs the event loop, so a reload that needs the main thread can finish. The
    // processEvents() call afterwards delivers what the reload left queued before the suite goes
    // on.
    QFuture<void> done = core->appEnv()->userModel.update();
    if (!QTest::qWaitFor([&done] { return done.isFinished(); }, 10000))
        qWarning("fixture: the user list did not reload");
    QCoreApplication::processEvents();
}

// The rows are written before the user list is reloaded, as the reload has to find them. The "g1"
// row and the shift that setShiftOpen() builds describe the same shift, with the same uuid, type
// and created_at of 1000, so change them together.
void SignInFixture::seedStaff()
{
    exec({
        "DELETE FROM user_general",
        "INSERT INTO user_general (id, firstname, lastname, pin, is_active, deleted_at, updated_at) VALUES"
        " (1, 'Анна', 'Смирнова', '1111', 1, NULL, 5), (2, 'Борис', 'Ким', '1230', 1, NULL, 5),"
        " (3, 'Вера', 'Лебедева', '', 1, NULL, 5)",
        "DELETE FROM shift",
        "INSERT INTO shift (uuid, parent_uuid, type, number, user_id, created_at, closed_at) VALUES"
        " ('g1', NULL, 'general', 1, 1, 1000, NULL)",
    });
    reloadUsers();
    setShiftOpen(true);
    setSwitches(true, true);
}

// Replaces the current shift in the core's environment and runs no SQL itself. The shift found on
// the first call is saved once; later calls leave it alone, so restoreShift() does not bring back
// a "g1" set here.
void SignInFixture::setShiftOpen(bool open)
{
    // A closed shift stays the current one: an empty one would make a PIN login look for
    // the last general shift in the database.
    if (!savedShift)
        savedShift = core->appEnv()->generalShift.get();
    Shift shift;
    shift.uuid = QStringLiteral("g1");
    shift.type = Shift::GENERAL_TYPE;
    shift.created_at = 1000;
    // An open shift has updated_at 1000 and closed_at 0; a closed one has 2000 in both, so closing
    // also makes it the newer version.
    shift.updated_at = open ? 1000 : 2000;
    shift.closed_at = open ? 0 : 2000;
    core->appEnv()->generalShift.set(shift);
    QCoreApplication::processEvents();
}

// Before any setShiftOpen() there is nothing saved and the current shift stays. The saved value is
// kept afterwards, so the pair can be used repeatedly.
void SignInFixture::restoreShift()
{
    if (savedShift)
        core->appEnv()->generalShift.set(*savedShift);
    QCoreApplication::processEvents();
}

void SignInFixture::setSwitches(bool packaged, bool given)
{
    // Edits a copy of the whole configuration, so the fields other than these two switches keep
    // their values.
    TermianlConfig config = core->appEnv()->terminalConfig.get();
    config.is_packaged = packaged;
    config.is_given = given;
    core->appEnv()->terminalConfig.set(config);
}

void SignInFixture::setDomain(const QString &domain)
{
    core->appEnv()->domain.set(domain);
    QCoreApplication::processEvents();
}

// Sends the signal alone, without an exchange with the cloud; forceSync() is the one that runs a
// real cycle.
void SignInFixture::emitSyncFinished()
{
    Q_EMIT core->backSyncDBService()->syncFinished();
}

void SignInFixture::emitSyncError(const QString &text)
{
    Q_EMIT core->backSyncDBService()->syncError(text);
}

void SignInFixture::emitTableSyncing(const QString &table)
{
    Q_EMIT core->backSyncDBService()->tableSyncing(table);
}

// A null object or one that is not a window is ignored. sendEvent() delivers before it returns,
// which is why the event can live on the stack.
void SignInFixture::key(QObject *window, int key, int modifiers, bool autoRepeat, bool release, const QString &text)
{
    auto *target = qobject_cast<QWindow *>(window);
    if (!target)
        return;
    QKeyEvent event(release ? QEvent::KeyRelease : QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text,
                    autoRepeat);
    QCoreApplication::sendEvent(target, &event);
}

void SignInFixture::holdKey(QObject *window, int key, int repeats)
{
    // The int parameter hides the method of the same name, hence "this->". With repeats = 2 the
    // window gets six events: press, release and press twice over flagged as auto-repeat, then a
    // plain release.
    this->key(window, key, Qt::NoModifier, false, false);
    for (int i = 0; i < repeats; ++i) {
        this->key(window, key, Qt::NoModifier, true, true);
        this->key(window, key, Qt::NoModifier, true, false);
    }
    this->key(window, key, Qt::NoModifier, false, true);
}

void SignInFixture::finishKitchen(const QString &orderNumber)
{
    QSqlQuery q(ThreadStorage::instance()->database());
    // Goes from the number to the orders, their receipts and the receipts' items, so every order
    // sharing the number is finished. The backticks are needed because "order" is an SQL keyword.
    q.prepare(QStringLiteral("UPDATE receipt_item SET status = 'ready' WHERE receipt_uuid IN (SELECT uuid FROM receipt"
                             " WHERE order_uuid IN (SELECT uuid FROM `order` WHERE number = ?))"));
    q.addBindValue(orderNumber);
    if (!q.exec())
        qWarning("fixture: kitchen update failed: %s", qPrintable(q.lastError().text()));
    core->appEnv()->notifyTablesChanged<Order, Receipt, ReceiptItem>();
}

void SignInFixture::addOrder(const QString &uuid, const QString &number, const QString &status,
                             const QString &itemState)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Ids derive from the order's: "o1" gets the receipt "r-o1" and the item "o1-i", so a uuid
    // must not be reused while its rows exist.
    const QString receipt = QStringLiteral("r-") + uuid;
    QSqlDatabase db = ThreadStorage::instance()->database();
    db.transaction();
    const auto run = [&db](const QString &sql, const QVariantList &values) {
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant &value : values)
            q.addBindValue(value);
        if (!q.exec())
            qWarning("fixture: order insert failed: %s", qPrintable(q.lastError().text()));
    };
    run(QStringLiteral("INSERT INTO `order` (uuid, shift_uuid, number, status, is_paid, created_at)"
                       " VALUES (?, 'g1', ?, ?, 1, ?)"),
        {uuid, number, status, now});
    run(QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, type) VALUES (?, 'g1', ?, 'full')"),
        {receipt, uuid});
    run(QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, quantity, status, in_work, created_at)"
                       " VALUES (?, ?, 1, 1, ?, 1, ?)"),
        {uuid + QStringLiteral("-i"), receipt, itemState, now});
    // Committed before the notification, so that lists reloading because of it find the order
    // together with its receipt and item.
    db.commit();
    core->appEnv()->notifyTablesChanged<Order, Receipt, ReceiptItem>();
}

void SignInFixture::forceSync()
{
    QFuture<void> done = core->backSyncDBService()->forciblySync();
    if (!QTest::qWaitFor([&done] { return done.isFinished(); }, 30000))
        qWarning("fixture: the cloud sync did not finish");
}

// Any database name other than "logs" reads point.db. A log database that cannot be opened, a
// failed statement and a statement without result rows all give an empty list.
QVariantList SignInFixture::query(const QString &database, const QString &sql, const QVariantList &values) const
{
    QSqlDatabase db = ThreadStorage::instance()->database();
    if (database == QLatin1String("logs")) {
        const QString name = QStringLiteral("signin-fixture-logs");
        // The connection is registered under a fixed name on first use and found again by later
        // calls.
        db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(LogWriter::databasePath());
        if (!db.isOpen() && !db.open())
            return {};
    }
    QVariantList rows;
    QSqlQuery q(db);
    q.prepare(sql);
    for (const QVariant &value : values)
        q.addBindValue(value);
    if (!q.exec())
        qWarning("fixture read failed: %s", qPrintable(q.lastError().text()));
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << q.value(i);
        // Wrapped in a QVariant so the row is appended as one element. Streaming the bare list
        // would join the two lists: two rows of three columns would become six loose values.
        rows << QVariant(row);
    }
    return rows;
}

void SignInFixture::addCloudFault(const QVariantMap &fault)
{
    if (cloud)
        cloud->addFault(QJsonObject::fromVariantMap(fault));
}

void SignInFixture::clearCloudFaults()
{
    if (cloud)
        cloud->clearFaults();
}

// Waits for the count to finish and then delivers queued events, so a suite can check the result
// right after the call.
void SignInFixture::recountJournal()
{
    const QFuture<void> counted = core->appEnv()->syncModel->update();
    if (!QTest::qWaitFor([&counted] { return counted.isFinished(); }, 10000))
        qWarning("fixture: the journal was not counted");
    QCoreApplication::processEvents();
}

QVariantList SignInFixture::cloudRequests(const QString &suffix) const
{
    return cloud ? cloud->requests(suffix).toVariantList() : QVariantList();
}

QVariantList SignInFixture::cloudRows(const QString &domain, const QString &table) const
{
    return cloud ? cloud->rows(domain, table).toVariantList() : QVariantList();
}

QVariantMap SignInFixture::addCloudOrder(const QVariantList &menuIds)
{
    if (!cloud)
        return {};
    const QJsonObject reply = cloud->control("POST", QStringLiteral("/__control/demo-order"),
                                             {{QStringLiteral("menu_ids"), QJsonArray::fromVariantList(menuIds)}});
    // A reply without a uuid counts as a refusal and gives the same empty map as having no
    // simulator.
    if (!reply.contains(QStringLiteral("uuid")))
        return {};
    return reply.toVariantMap();
}

// The domain and point id are read from the core at this moment, so it must be signed in first.
// The new terminal gets its own folder and TCP port but shares the discovery port.
bool SignInFixture::startOtherTerminal()
{
    const AppEnv *env = core->appEnv();
    otherData = std::make_unique<QTemporaryDir>();
    other = std::make_unique<TerminalProcess>(buildPath(VT_TEST_TERMINAL_BIN));
    return other->start(otherData->path(), QStringLiteral("5d0c1a52-7e21-4c3b-9a40-000000000002"), 2, freeTcpPort(),
                        discoveryPort,
                        {QStringLiteral("--domain"), env->domain.get(), QStringLiteral("--point"),
                         QString::number(env->pointConfig.get().id), QStringLiteral("--reconnect-ms"),
                         QStringLiteral("300"), QStringLiteral("--backoff-max-ms"), QStringLiteral("1000")});
}

bool SignInFixture::otherTerminalLinked()
{
    // Anything but the exact answer "link 1" counts as not linked, and a terminal that was not
    // started is not asked.
    return other && other->ask(QStringLiteral("link")) == QLatin1String("link 1");
}

#include "moc_signinfixture.cpp"
