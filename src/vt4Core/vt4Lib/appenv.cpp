/*
 * Holds the application's shared state and refreshes its models from the tables. A full load runs
 * two branches side by side; once its main chain has ended for the first time, a change notice for
 * a single table is acted on too. Both paths go through reloadModel() and pick up the result on
 * the environment's thread, from where signals tell listeners which tables changed. The load flags
 * carry no lock here, so a full load has to be started on that thread as well. Destruction drains
 * the global thread pool before the models go.
 */
#include "appenv.h"

#include "models/barcodemodel.h"
#include "models/chzlogmodel.h"
#include "models/departmentmodel.h"
#include "models/discountmodel.h"
#include "models/discountstepmodel.h"
#include "models/financecategorymodel.h"
#include "models/hallmodel.h"
#include "models/kktpaymentobjectmodel.h"
#include "models/kkttaskmodel.h"
#include "models/legalentitymodel.h"
#include "models/menucategoriesmodel.h"
#include "models/menumodel.h"
#include "models/orderstatusmodel.h"
#include "models/paymenttypemodel.h"
#include "models/promoimagemodel.h"
#include "models/recipechangemodel.h"
#include "models/recipechangetomodel.h"
#include "models/recipemodel.h"
#include "models/shiftmodel.h"
#include "models/syncmodel.h"
#include "models/tablemodel.h"
#include "models/usermodel.h"
#include "models/warehousewriteoffreasonmodel.h"
#include "services/env/configs/commonconfig.h"
#include "services/env/configs/deliveryconfig.h"
#include "services/env/configs/localsyncconfig.h"
#include "services/env/configs/logconfig.h"
#include "services/env/configs/mqttconfig.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/printconfig.h"
#include "services/env/configs/remotecontrolconfig.h"
#include "services/env/configs/syncconfig.h"
#include "services/env/configs/terminalconfig.h"
#include "services/env/configs/tipsconfig.h"
#include "services/env/configs/waiterconfig.h"
#include "shared/appexception.h"
#include "kktPrintingShared/futurechain.h"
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
    // The constructor reads these properties once, so they have to be set on the application
    // object before the environment is built. An unset property, like a missing application
    // object, gives an empty string.
    const QCoreApplication *app = QCoreApplication::instance();
    return app ? app->property(name).toString() : QString();
}

// The main chain of the full load, in its fixed order (the shift branch runs beside it).
const QStringList &fullLoadSteps()
{
    // These names must match the ones reloadOwnModel() compares with: a misspelt name would get a
    // finished future there and pass for a loaded model. The list also feeds modelTables().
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
    // "order" and "config" are left out because updateModel() treats them separately: the first
    // depends on an open shift, the second has its own signal.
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
    // This is the version of the SSL library loaded at run time, which can differ from the one Qt
    // was built against.
    return QSslSocket::supportsSsl() ? QSslSocket::sslLibraryVersionString() : QStringLiteral("ssl not supported");
}

} // namespace

// Owns the configuration variables and the models; the environment's public members of the same
// names are references into this object. It therefore has to be created before those references
// are bound, and they must not be used once it is gone.
struct AppEnv::Parts
{
    EnvVariable<PointConfig> pointConfig;
    EnvVariable<CommonConfig> commonConfig;
    EnvVariable<TermianlConfig> terminalConfig;
    EnvVariable<WaiterConfig> waiterConfig;
    EnvVariable<SyncConfig> syncConfig;
    EnvVariable<LocalSyncConfig> localSyncConfig;
    EnvVariable<MqttConfig> mqttConfig;
    EnvVariable<LogConfig> logConfig;
    EnvVariable<DeliveryConfig> deliveryConfig;
    EnvVariable<PrintConfig> printConfig;
    EnvVariable<TipsConfig> tipsConfig;
    EnvVariable<RemoteControlConfig> remoteControlConfig;

    UserModel userModel;
    ShiftModel shiftModel;
    FinanceCategoryModel financeCategoryModel;
    PaymentTypeModel paymentTypeModel;
    OrderStatusModel orderStatusModel;
    HallModel hallModel;
    TableModel tableModel;
    MenuCategoriesModel menuCategoriesModel;
    MenuModel menuModel;
    BarcodeModel barcodeModel;
    ChzLogModel chzLogModel;
    DepartmentModel departmentModel;
    LegalEntityModel legalEntityModel;
    DiscountModel discountModel;
    DiscountStepModel discountStepModel;
    KktTaskModel kktTaskModel;
    KktPaymentObjectModel kktPaymentObjectModel;
    RecipeChangeModel recipeChangeModel;
    RecipeChangeToModel recipeChangeToModel;
    RecipeModel recipeModel;
    PromoImageModel promoImageModel;
    WarehouseWriteoffReasonModel warehouseWriteoffReasonModel;

    // Every model, for the work they queue to the environment's thread.
    QList<QObject *> models()
    {
        // A model left out of this list would get neither its queued calls during destruction nor
        // the request to cancel its loads. syncModel is not part of this object, so its queued
        // calls are handled separately.
        return {&userModel, &shiftModel, &financeCategoryModel, &paymentTypeModel, &orderStatusModel, &hallModel,
                &tableModel, &menuCategoriesModel, &menuModel, &barcodeModel, &chzLogModel, &departmentModel,
                &legalEntityModel, &discountModel, &discountStepModel, &kktTaskModel, &kktPaymentObjectModel,
                &recipeChangeModel, &recipeChangeToModel, &recipeModel, &promoImageModel,
                &warehouseWriteoffReasonModel};
    }
};

// The initialisers run in the order the class declares its members, so m_parts must be declared
// ahead of the references taken from it. The sync model receives the address of the user member
// and must not outlive it.
AppEnv::AppEnv(QObject *parent)
    : QObject(parent)
    , m_parts(std::make_unique<Parts>())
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
    , pointConfig(m_parts->pointConfig)
    , commonConfig(m_parts->commonConfig)
    , terminalConfig(m_parts->terminalConfig)
    , waiterConfig(m_parts->waiterConfig)
    , syncConfig(m_parts->syncConfig)
    , localSyncConfig(m_parts->localSyncConfig)
    , mqttConfig(m_parts->mqttConfig)
    , logConfig(m_parts->logConfig)
    , deliveryConfig(m_parts->deliveryConfig)
    , printConfig(m_parts->printConfig)
    , tipsConfig(m_parts->tipsConfig)
    , remoteControlConfig(m_parts->remoteControlConfig)
    , hasNewReceiptItems(false)
    , userModel(m_parts->userModel)
    , shiftModel(m_parts->shiftModel)
    , financeCategoryModel(m_parts->financeCategoryModel)
    , paymentTypeModel(m_parts->paymentTypeModel)
    , orderStatusModel(m_parts->orderStatusModel)
    , hallModel(m_parts->hallModel)
    , tableModel(m_parts->tableModel)
    , menuCategoriesModel(m_parts->menuCategoriesModel)
    , menuModel(m_parts->menuModel)
    , barcodeModel(m_parts->barcodeModel)
    , chzLogModel(m_parts->chzLogModel)
    , departmentModel(m_parts->departmentModel)
    , legalEntityModel(m_parts->legalEntityModel)
    , discountModel(m_parts->discountModel)
    , discountStepModel(m_parts->discountStepModel)
    , syncModel(new SyncModel(&user))
    , kktTaskModel(m_parts->kktTaskModel)
    , kktPaymentObjectModel(m_parts->kktPaymentObjectModel)
    , recipeChangeModel(m_parts->recipeChangeModel)
    , recipeChangeToModel(m_parts->recipeChangeToModel)
    , recipeModel(m_parts->recipeModel)
    , promoImageModel(m_parts->promoImageModel)
    , warehouseWriteoffReasonModel(m_parts->warehouseWriteoffReasonModel)
{
    // What the writers commit is announced from their thread; the order lists hear it here.
    syncModel->setAnnouncer([this](const TableSet &tables) {
        // The table set is copied into the queued call, so the writer goes on without waiting for
        // the listeners. A call still pending when the environment is destroyed is dropped.
        QMetaObject::invokeMethod(this, [this, tables] { Q_EMIT tablesChanged(tables); }, Qt::QueuedConnection);
    });
    // A newly held open general shift makes the order lists reload, in the thread that set it.
    connect(&generalShift, &PrivateEnvVariable::changed, &generalShift, [this] {
        // An empty uuid counts as no open shift, so setting such a shift announces nothing.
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
    // queue for the models afterwards is dropped with them. Pool work waiting for a model's
    // install gets it meanwhile.
    QThreadPool *pool = QThreadPool::globalInstance();
    // A pool task may itself be waiting for a call queued to this thread, and one endless wait
    // here would then block both sides. Waiting in slices of 20 ms lets the queued calls run in
    // between. What is queued after the last pass is not delivered.
    do {
        runQueuedModelWork();
    } while (!pool->waitForDone(20));
    // The sync model points at the user member, so it goes while that member still exists. reset()
    // then nulls m_parts before it deletes the object, which is how a continuation fired by a
    // dying model can tell that the environment is ending.
    delete syncModel;
    m_parts.reset();
}

// Delivers queued calls without an event loop, which the destructor cannot count on. Qt requires
// this to run in the receivers' own thread. The MetaCall filter leaves other kinds of events in
// the queue.
void AppEnv::runQueuedModelWork()
{
    QCoreApplication::sendPostedEvents(syncModel, QEvent::MetaCall);
    for (QObject *model : m_parts->models())
        QCoreApplication::sendPostedEvents(model, QEvent::MetaCall);
}

void AppEnv::cancelLoads()
{
    // Set before the models are asked to cancel, so that a step ending because of it is not logged
    // as an error. The chain still walks through its remaining steps.
    m_loadsCancelled = true;
    for (QObject *model : m_parts->models()) {
        if (auto *entities = qobject_cast<EntityModel *>(model))
            entities->cancelLoads();
    }
}

void AppEnv::reset()
{
    // Every step, and logOut() after them, on the environment's thread: a reset asked on a pool
    // thread must not announce logOut() before the variables have been written.
    if (QThread::currentThread() != thread()) {
        // The caller gets control back before anything has been reset; logOut() is the sign that
        // it is done.
        QMetaObject::invokeMethod(this, &AppEnv::reset, Qt::QueuedConnection);
        return;
    }
    generalShift.set(Shift());
    personalShift.set(Shift());
    currentOrder.set(Order());
    lastUpdate.set(0);
    // The domain is unlocked and emptied, while the host is unlocked but keeps its value.
    domain.unlock();
    domain.set(QString());
    host.unlock();
    // A support session acted as another terminal, read-only: what the next sign-in's operator
    // does is this terminal's own again and must reach the journal.
    isSupportMode.set(false);
    syncModel->setReadOnly(false);
    terminalUuid.unlock();
    // Without a remembered uuid of its own the terminal keeps the current one. The comparison
    // avoids writing a value that is already there.
    if (!m_ownTerminalUuid.isEmpty() && terminalUuid.get() != m_ownTerminalUuid)
        terminalUuid.set(m_ownTerminalUuid);
    waiterConfig.set(WaiterConfig());
    isOnline.set(true);
    // Comes last, so that listeners find the cleared variables.
    Q_EMIT logOut();
}

// Folds the part before the first slash and leaves the rest as typed: "MyPoint/Login" becomes
// "mypoint/Login". Without a slash the whole text is folded. A general Unicode lowercase would not
// do, since it turns the Kelvin sign U+212A into a plain "k".
QString AppEnv::pointDomain(const QString &text)
{
    // A domain is one DNS label: only Latin letters have a case there. Any other letter stays
    // (and is refused) rather than become a Latin one.
    QString folded = text;
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    for (qsizetype i = 0, end = slash < 0 ? text.size() : slash; i < end; ++i) {
        const char16_t c = folded.at(i).unicode();
        // For example "P" is 0x50, and 0x50 - 0x41 + 0x61 gives 0x70, which is "p".
        if (c >= u'A' && c <= u'Z')
            folded[i] = QChar(char16_t(c - u'A' + u'a'));
    }
    return folded;
}

// Cuts first and folds afterwards, so "Shop/Till" gives "shop". Text without a slash is used
// whole, and text that starts with one gives an empty domain.
QString AppEnv::domainOf(const QString &text)
{
    return pointDomain(text.section(QLatin1Char('/'), 0, 0));
}

const QStringList &AppEnv::modelTables()
{
    // Built once, on the first call: the 20 steps of the main chain plus "shift", which the full
    // load reads in its other branch.
    static const QStringList tables = [] {
        QStringList all = fullLoadSteps();
        all.append(QStringLiteral("shift"));
        return all;
    }();
    return tables;
}

VoidFuture AppEnv::reloadModel(const QString &table)
{
    // A loader that has been set replaces the models' own loading for any table name. Its future
    // must finish, because the full load waits for it before going on.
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
    // An unknown name counts as loaded at once, so a caller waiting for the result is not held up.
    return QtFuture::makeReadyFuture();
}

// Reduces the end of a load to a LoadEnd and passes it to `next` on the environment's thread,
// after success and failure alike. Callers can thus continue a chain without handling exceptions
// themselves.
void AppEnv::afterLoad(VoidFuture load, std::function<void(const LoadEnd &)> next)
{
    continueOn(this, load, [this, next](VoidFuture finished) {
        // The models cancel what they still owe as they go, while this environment is ending:
        // nothing follows on from that.
        if (!m_parts)
            return;
        LoadEnd end;
        if (finished.isCanceled()) {
            // Remains the result when waitForFinished() returns without throwing, which means a
            // plain cancellation.
            end = LoadEnd{true, QStringLiteral("cancelled"), QString()};
            // A cancelled future that holds an exception reports the exception.
            try {
                finished.waitForFinished();
            } catch (const AppException &e) {
                // Tried first so that the exception's own message and description are kept instead
                // of the general text below.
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
    // Until the main chain of the first full load has ended, notices are dropped, including those
    // for tables without a model.
    if (isFirstLoad)
        return;
    const bool openShift = !generalShift.get().uuid.isEmpty();
    // "chz_log" has a model but is excluded here and matches no later test, so a notice for it
    // does nothing. It is read again by a full load.
    if (modelTables().contains(table) && table != QLatin1String("chz_log")) {
        // Without an open general shift the tables are not reloaded, just as "order" is not
        // announced below.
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
        // A future that ended with an exception also reports itself as cancelled, so this one test
        // covers both cases.
        if (finished.isCanceled() || !m_parts)
            return;
        // The current user is a copy held apart from the model, so it is looked up again by id.
        // This happens before the announcement, so that listeners see the new data.
        if (table == QLatin1String("user_general"))
            user.set(userModel.byId(user.get().id));
        Q_EMIT tablesChanged(TableSet{table});
        if (table == QLatin1String("shift"))
            Q_EMIT updateEnvEntity(table);
    });
}

void AppEnv::updateAllModels()
{
    // Requests made during a running load are merged: three of them lead to one further load, not
    // three. That load starts after the current one, so it also picks up changes to tables already
    // read.
    if (m_fullLoadRunning) {
        m_fullLoadAgain = true;
        return;
    }
    m_fullLoadRunning = true;
    // Both branches are counted before either starts. A branch that ends early brings the count to
    // 1 and cannot close the load by itself.
    m_fullLoadBranches = 2;

    // Shift branch: a general shift (the newest, open or closed) makes its dependants reload.
    afterLoad(reloadModel(QStringLiteral("shift")), [this](const LoadEnd &end) {
        // A failed shift load announces nothing but still ends its branch; otherwise the load
        // would stay marked as running and later requests would just set the repeat flag.
        if (!end.failed && !shiftModel.lastGeneral().uuid.isEmpty())
            Q_EMIT tablesChanged(TableSet{QStringLiteral("shift_transaction"), QStringLiteral("order")});
        fullLoadBranchEnded();
    });
    runFullLoadStep(0);
}

// Loads one table and calls itself with the next index when that load has ended, so the main chain
// reads one model at a time. Indexes 0 to 19 are tables, and 20 finishes the chain.
void AppEnv::runFullLoadStep(int index)
{
    const QStringList &steps = fullLoadSteps();
    if (index >= steps.size()) {
        // From here updateModel() acts on notices. This does not wait for the shift branch, which
        // may still be loading.
        isFirstLoad = false;
        fullLoadBranchEnded();
        return;
    }
    const QString table = steps.at(index);
    afterLoad(reloadModel(table), [this, index, table](const LoadEnd &end) {
        // A failed model does not stop the others: the gate must still open. Loads cancelled
        // for the quit are no failure.
        if (end.failed && !m_loadsCancelled) {
            QString line;
            // QDebug writes into the string at the latest when the temporary is destroyed at the
            // end of this statement, so the line is complete before it is logged.
            QDebug(&line).nospace() << "[ENV] op=updateAllModels status=error model=" << table
                                    << " msg=" << end.message << " desc=" << end.description;
            LOG_CRITICAL(line);
        }
        runFullLoadStep(index + 1);
    });
}

void AppEnv::fullLoadBranchEnded()
{
    // The first branch to end takes the count from 2 to 1 and leaves; the second reaches 0 and
    // closes the load.
    if (--m_fullLoadBranches > 0)
        return;
    // Cleared before the restart, because updateAllModels() would otherwise see a running load and
    // merely set the repeat flag again.
    m_fullLoadRunning = false;
    if (m_fullLoadAgain) {
        m_fullLoadAgain = false;
        updateAllModels();
    }
}

#include "moc_appenv.cpp"
