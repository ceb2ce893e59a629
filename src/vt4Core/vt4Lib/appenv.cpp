#include "appenv.h"

#include "shared/appexception.h"
#include "shared/continueon.h"
#include "shared/logger.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSslSocket>
#include <QThread>
#include <QThreadPool>

#include <exception>

namespace {

QString appProperty(const char *name)
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app ? app->property(name).toString() : QString();
}

// The main chain of the full load, in its fixed order (the shift branch runs beside it).
const QStringList &fullLoadSteps()
{
    static const QStringList steps{
        QStringLiteral("user_general"),       QStringLiteral("menu_category"),
        QStringLiteral("menu"),               QStringLiteral("barcode"),
        QStringLiteral("payment_type"),       QStringLiteral("hall"),
        QStringLiteral("table"),              QStringLiteral("legal_entity"),
        QStringLiteral("order_status"),       QStringLiteral("finance_category"),
        QStringLiteral("chz_log"),            QStringLiteral("department"),
        QStringLiteral("discount"),           QStringLiteral("discount_step"),
        QStringLiteral("kkt_payment_object"), QStringLiteral("recipe_change"),
        QStringLiteral("recipe_change_to"),   QStringLiteral("recipe"),
        QStringLiteral("promo_image"),        QStringLiteral("warehouse_writeoff_reason"),
    };
    return steps;
}

// Tables written by the sync services that have no model here: announced at once.
bool isAnnouncedTable(const QString &table)
{
    static const QSet<QString> tables{
        QStringLiteral("receipt"),           QStringLiteral("client"),
        QStringLiteral("receipt_item"),      QStringLiteral("receipt_payment"),
        QStringLiteral("receipt_manual"),    QStringLiteral("receipt_manual_item"),
        QStringLiteral("receipt_item_recipe_change"), QStringLiteral("shift_amount"),
        QStringLiteral("shift_transaction"), QStringLiteral("keg"),
        QStringLiteral("tap"),               QStringLiteral("table_booking"),
        QStringLiteral("table_booking_to_table"),
    };
    return tables.contains(table);
}

QString sslVersionText()
{
    return QSslSocket::supportsSsl() ? QSslSocket::sslLibraryVersionString() : QStringLiteral("ssl not supported");
}

} // namespace

AppEnv::AppEnv(QObject *parent)
    : QObject(parent)
    , version(QCoreApplication::applicationVersion())
    , channel(QStringLiteral("stable"))
    , versionCode(appProperty("VERSION_CODE"))
    , shortAppName(appProperty("SHORT_APP_NAME"))
    , longAppName(appProperty("LONG_APP_NAME"))
    , sslVersion(sslVersionText())
    , currency(QStringLiteral("\u0420"))
    , lastUpdate(0)
    , isOnline(true)
    , useHttps(true)
    , ignoreSslError(false)
    , useVirtualKeyboard(false)
    , isFullscreen(false)
    , isSupportMode(false)
    , useMockMode(false)
    , hasNewReceiptItems(false)
    , syncModel(new SyncModel(&user))
{
    // A newly held open general shift makes the order lists reload, in the thread that set it.
    connect(&generalShift, &PrivateEnvVariable::changed, &generalShift, [this] {
        if (!generalShift.get().uuid.isEmpty())
            Q_EMIT tablesChanged(TableSet{Order::staticTableName});
    }, Qt::DirectConnection);
    // The currency sign follows the common configuration (an absent sign empties it).
    connect(&commonConfig, &PrivateEnvVariable::changed, &commonConfig, [this] {
        currency.set(commonConfig.get().currency_symbol);
    }, Qt::DirectConnection);
}

AppEnv::~AppEnv()
{
    // Loads still reading on the pool finish before the models they fill go away; what they
    // queue for the models afterwards is dropped with them.
    QThreadPool::globalInstance()->waitForDone();
    delete syncModel;
}

void AppEnv::reset()
{
    // Every step, and logOut() after them, on the environment's thread: a reset asked on a pool
    // thread must not announce logOut() before the variables have been written.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &AppEnv::reset, Qt::QueuedConnection);
        return;
    }
    generalShift.set(Shift());
    personalShift.set(Shift());
    currentOrder.set(Order());
    lastUpdate.set(0);
    domain.set(QString());
    waiterConfig.set(WaiterConfig());
    isOnline.set(true);
    Q_EMIT logOut();
}

const QStringList &AppEnv::modelTables()
{
    static const QStringList tables = [] {
        QStringList all = fullLoadSteps();
        all.append(QStringLiteral("shift"));
        return all;
    }();
    return tables;
}

VoidFuture AppEnv::reloadModel(const QString &table)
{
    if (m_modelLoader)
        return m_modelLoader(table);
    return reloadOwnModel(table);
}

VoidFuture AppEnv::reloadOwnModel(const QString &table)
{
    if (table == QLatin1String("user_general"))
        return userModel.update();
    if (table == QLatin1String("shift"))
        return shiftModel.update();
    if (table == QLatin1String("menu"))
        return menuModel.update();
    if (table == QLatin1String("menu_category"))
        return menuCategoriesModel.update();
    if (table == QLatin1String("recipe_change"))
        return recipeChangeModel.update();
    if (table == QLatin1String("barcode"))
        return barcodeModel.update();
    if (table == QLatin1String("payment_type"))
        return paymentTypeModel.update();
    if (table == QLatin1String("hall"))
        return hallModel.update();
    if (table == QLatin1String("table"))
        return tableModel.update();
    if (table == QLatin1String("order_status"))
        return orderStatusModel.update();
    if (table == QLatin1String("finance_category"))
        return financeCategoryModel.update();
    if (table == QLatin1String("chz_log"))
        return chzLogModel.update();
    if (table == QLatin1String("department"))
        return departmentModel.update();
    if (table == QLatin1String("legal_entity"))
        return legalEntityModel.update();
    if (table == QLatin1String("discount"))
        return discountModel.update();
    if (table == QLatin1String("discount_step"))
        return discountStepModel.update();
    if (table == QLatin1String("kkt_payment_object"))
        return kktPaymentObjectModel.update();
    if (table == QLatin1String("recipe"))
        return recipeModel.update();
    if (table == QLatin1String("recipe_change_to"))
        return recipeChangeToModel.update();
    if (table == QLatin1String("promo_image"))
        return promoImageModel.update();
    if (table == QLatin1String("warehouse_writeoff_reason"))
        return warehouseWriteoffReasonModel.update();
    return QtFuture::makeReadyFuture();
}

void AppEnv::afterLoad(VoidFuture load, std::function<void(const LoadEnd &)> next)
{
    continueOn(this, load, [next](VoidFuture finished) {
        LoadEnd end;
        if (finished.isCanceled()) {
            end = LoadEnd{true, QStringLiteral("cancelled"), QString()};
            // A cancelled future that holds an exception reports the exception.
            try {
                finished.waitForFinished();
            } catch (const AppException &e) {
                end = LoadEnd{true, e.message(), e.description()};
            } catch (const std::exception &e) {
                end = LoadEnd{true, tr("Внутренняя ошибка"), QString::fromUtf8(e.what())};
            } catch (...) {
                end = LoadEnd{true, tr("Внутренняя ошибка"), QString()};
            }
        }
        next(end);
    });
}

void AppEnv::updateModel(const QString &table)
{
    if (isFirstLoad)
        return;
    const bool openShift = !generalShift.get().uuid.isEmpty();
    if (modelTables().contains(table) && table != QLatin1String("chz_log")) {
        if (table == QLatin1String("table") && !openShift)
            return;
        refreshStep(table);
        return;
    }
    if (table == QLatin1String("order")) {
        if (!openShift)
            return;
        Q_EMIT tablesChanged(TableSet{table});
        Q_EMIT updateEnvEntity(table);
        return;
    }
    if (isAnnouncedTable(table)) {
        Q_EMIT tablesChanged(TableSet{table});
        return;
    }
    if (table == QLatin1String("config"))
        Q_EMIT updateEnv();
}

void AppEnv::refreshStep(const QString &table)
{
    // The follow-up runs on this thread once the model holds its new rows; a failed reload
    // (the order statuses, the payment objects, the promo images) announces nothing.
    continueOn(this, reloadModel(table), [this, table](VoidFuture finished) {
        if (finished.isCanceled())
            return;
        if (table == QLatin1String("user_general"))
            user.set(userModel.byId(user.get().id));
        Q_EMIT tablesChanged(TableSet{table});
        if (table == QLatin1String("shift"))
            Q_EMIT updateEnvEntity(table);
    });
}

void AppEnv::updateAllModels()
{
    if (m_fullLoadRunning) {
        m_fullLoadAgain = true;
        return;
    }
    m_fullLoadRunning = true;
    m_fullLoadBranches = 2;

    // Shift branch: a general shift (the newest, open or closed) makes its dependants reload.
    afterLoad(reloadModel(QStringLiteral("shift")), [this](const LoadEnd &end) {
        if (!end.failed && !shiftModel.lastGeneral().uuid.isEmpty())
            Q_EMIT tablesChanged(TableSet{QStringLiteral("shift_transaction"), QStringLiteral("order")});
        fullLoadBranchEnded();
    });
    runFullLoadStep(0);
}

void AppEnv::runFullLoadStep(int index)
{
    const QStringList &steps = fullLoadSteps();
    if (index >= steps.size()) {
        isFirstLoad = false;
        fullLoadBranchEnded();
        return;
    }
    const QString table = steps.at(index);
    afterLoad(reloadModel(table), [this, index, table](const LoadEnd &end) {
        // A failed model does not stop the others: the gate must still open.
        if (end.failed) {
            QString line;
            QDebug(&line).nospace() << "[ENV] op=updateAllModels status=error model=" << table
                                    << " msg=" << end.message << " desc=" << end.description;
            LOG_CRITICAL(line);
        }
        runFullLoadStep(index + 1);
    });
}

void AppEnv::fullLoadBranchEnded()
{
    if (--m_fullLoadBranches > 0)
        return;
    m_fullLoadRunning = false;
    if (m_fullLoadAgain) {
        m_fullLoadAgain = false;
        updateAllModels();
    }
}

#include "moc_appenv.cpp"
