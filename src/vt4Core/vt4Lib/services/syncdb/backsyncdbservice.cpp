#include "services/syncdb/backsyncdbservice.h"

#include "appenv.h"
#include "services/syncdb/vtapi.h"

#include <QMutexLocker>

BackSyncDBService::BackSyncDBService(VTAPI *api, AppEnv *env, QObject *parent)
    : ISyncDBService(env, parent), api(api)
{
    timer.setSingleShot(false);
    connect(&timer, &QTimer::timeout, this, &BackSyncDBService::update);
    connect(&env->isOnline, &PrivateEnvVariable::changed, this, &BackSyncDBService::run);
}

BackSyncDBService::~BackSyncDBService() = default;

const QList<QString> &BackSyncDBService::backSyncTables()
{
    static const QList<QString> tables = {
        QStringLiteral("shift"), QStringLiteral("shift_amount"), QStringLiteral("shift_transaction"),
        QStringLiteral("order"), QStringLiteral("receipt"), QStringLiteral("receipt_item"),
        QStringLiteral("receipt_item_status_at"), QStringLiteral("receipt_item_recipe_change"),
        QStringLiteral("receipt_payment"), QStringLiteral("client"), QStringLiteral("menu"),
        QStringLiteral("keg"), QStringLiteral("keg_action"), QStringLiteral("kkt"), QStringLiteral("kkt_task"),
        QStringLiteral("printer"), QStringLiteral("acquiring"), QStringLiteral("scanner"),
        QStringLiteral("scale"), QStringLiteral("order_screen_app"),
    };
    return tables;
}

const QMap<QString, QString> &BackSyncDBService::syncTables()
{
    static const QMap<QString, QString> tables = [] {
        static const char *const names[] = {
            "acquiring", "barcode", "client", "config", "department", "discount", "discount_step",
            "finance_category", "hall", "keg", "keg_action", "kkt", "kkt_payment_object", "kkt_task",
            "legal_entity", "menu", "menu_category", "nomenclature", "nomenclature_category",
            "nomenclature_packaging", "order", "order_screen_app", "order_status", "payment_type", "printer",
            "promo_image", "receipt", "receipt_fiscal", "receipt_item", "receipt_item_recipe_change",
            "receipt_manual", "receipt_manual_item", "receipt_payment", "recipe", "recipe_change",
            "recipe_change_group", "recipe_change_group_rule", "recipe_change_to", "recipe_change_to_size",
            "recipe_item", "recipe_size", "scale", "scanner", "shift", "shift_amount", "shift_transaction",
            "supplier", "table", "table_booking", "table_booking_to_table", "tap", "user_general",
            "warehouse", "warehouse_remaining", "warehouse_writeoff_reason",
        };
        QMap<QString, QString> map;
        for (const char *name : names)
            map.insert(QString::fromLatin1(name), QString::fromLatin1(name));
        return map;
    }();
    return tables;
}

const QMap<QString, QString> &BackSyncDBService::httpPaths()
{
    static const QMap<QString, QString> paths = {
        {QStringLiteral("orders"), QStringLiteral("/orders")},
        {QStringLiteral("warehouse_writeoff"), QStringLiteral("/warehouse/writeoffs")},
        {QStringLiteral("warehouse_invoice"), QStringLiteral("/warehouse/invoices")},
        {QStringLiteral("warehouse_inventory"), QStringLiteral("/warehouse/inventories")},
    };
    return paths;
}

bool BackSyncDBService::isConnect() const
{
    return env->isOnline.get();
}

bool BackSyncDBService::isFirstSyncPending() const
{
    QMutexLocker locker(&m_lock);
    return firstSync;
}

int BackSyncDBService::syncErrors() const
{
    QMutexLocker locker(&m_lock);
    return syncErrorCount;
}

int BackSyncDBService::httpErrors() const
{
    QMutexLocker locker(&m_lock);
    return httpErrorCount;
}

void BackSyncDBService::run() {}

void BackSyncDBService::stop()
{
    QMutexLocker locker(&m_lock);
    firstSync = true;
    locker.unlock();
    timer.stop();
}

void BackSyncDBService::update()
{
    terminalSync(syncEnabled);
    httpSync(syncEnabled);
}

QFuture<void> BackSyncDBService::terminalSync(bool force)
{
    Q_UNUSED(force);
    return QtFuture::makeReadyFuture();
}

QFuture<void> BackSyncDBService::httpSync(bool force)
{
    Q_UNUSED(force);
    return QtFuture::makeReadyFuture();
}

QFuture<void> BackSyncDBService::manualSync()
{
    return QtFuture::makeReadyFuture();
}

QFuture<void> BackSyncDBService::forciblySync()
{
    return QtFuture::makeReadyFuture();
}

void BackSyncDBService::httpRequest(const QJsonObject &batch)
{
    Q_UNUSED(batch);
}

QFuture<QJsonObject> BackSyncDBService::httpRequestFuture(const QJsonObject &request)
{
    Q_UNUSED(request);
    return QtFuture::makeReadyFuture(QJsonObject());
}

void BackSyncDBService::insertBackSync(const QJsonObject &body)
{
    Q_UNUSED(body);
}

void BackSyncDBService::updateTable(QString table, const QJsonArray &rows)
{
    Q_UNUSED(table);
    Q_UNUSED(rows);
}

QList<QString> BackSyncDBService::tableColumnNames(const QString &table) const
{
    Q_UNUSED(table);
    return {};
}

QString BackSyncDBService::sqlPlaceholder(int columns, int rows) const
{
    QStringList groups;
    for (int r = 0; r < rows; ++r) {
        QStringList marks;
        for (int c = 0; c < columns; ++c)
            marks.append(QStringLiteral("?"));
        groups.append(QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')'));
    }
    return groups.join(QLatin1Char(','));
}

QList<Sync> BackSyncDBService::mergeSyncs(const QList<Sync> &rows) const
{
    Q_UNUSED(rows);
    return {};
}
