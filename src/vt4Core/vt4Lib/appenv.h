#pragma once

#include "entities/order.h"
#include "entities/shift.h"
#include "entities/user.h"
#include "services/env/envvariable.h"
#include "shared/tableset.h"

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class BarcodeModel;
class ChzLogModel;
class DepartmentModel;
class DiscountModel;
class DiscountStepModel;
class FinanceCategoryModel;
class HallModel;
class KktPaymentObjectModel;
class KktTaskModel;
class LegalEntityModel;
class MenuCategoriesModel;
class MenuModel;
class OrderStatusModel;
class PaymentTypeModel;
class PromoImageModel;
class RecipeChangeModel;
class RecipeChangeToModel;
class RecipeModel;
class ShiftModel;
class SyncModel;
class TableModel;
class UserModel;
class WarehouseWriteoffReasonModel;

class CommonConfig;
class DeliveryConfig;
class LocalSyncConfig;
class LogConfig;
class MqttConfig;
class PointConfig;
class PrintConfig;
class RemoteControlConfig;
class SyncConfig;
class TermianlConfig;
class TipsConfig;
class WaiterConfig;

using VoidFuture = QFuture<void>;

// The shared state of the running point. Lives on the main thread; its variables are
// filled by the configuration loading service, the login flows and the sync services.
//
// The list models and the configuration variables live in a part of their own and are named
// here only: a user includes the header of each model or configuration record it touches.
class AppEnv : public QObject
{
    Q_OBJECT

    // Built before everything below, which refers into it.
    struct Parts;
    std::unique_ptr<Parts> m_parts;

public:
    explicit AppEnv(QObject *parent = nullptr);
    ~AppEnv() override;

    AppEnv(const AppEnv &) = delete;
    AppEnv &operator=(const AppEnv &) = delete;

    // Identity of the build.
    ConstEnvVariable<QString> version;
    ConstEnvVariable<QString> channel;
    ConstEnvVariable<QString> versionCode;
    ConstEnvVariable<QString> shortAppName;
    ConstEnvVariable<QString> longAppName;
    ConstEnvVariable<QString> sslVersion;

    // Connection settings and switches.
    EnvVariable<QString> currency;
    EnvVariable<long long> lastUpdate;
    // This point.db's own identity, new with every emptied or new database ("database_id" of
    // the config table): the other terminals tell by it that this one lost what they sent it.
    EnvVariable<QString> databaseId;
    // The cloud is reachable (kept by the point service).
    EnvVariable<bool> isOnline;
    // In lower case (see pointDomain()): the cloud takes a domain whatever its case, and the
    // terminals of a point compare theirs.
    LockEnvVariable<QString> domain;
    EnvVariable<bool> useHttps;
    EnvVariable<bool> ignoreSslError;
    LockEnvVariable<QString> host;
    // The uuid this terminal acts as: its own, or while a support sign-in acts as another
    // terminal, that one's (until reset()).
    LockEnvVariable<QString> terminalUuid;
    EnvVariable<bool> useVirtualKeyboard;
    EnvVariable<bool> isFullscreen;
    EnvVariable<bool> isSupportMode;
    EnvVariable<bool> useMockMode;

    // The open general shift of the point and the current user's personal shift.
    EnvVariable<Shift> generalShift;
    EnvVariable<Shift> personalShift;
    // The signed-in user.
    EnvVariable<User> user;
    // The current (selected) order.
    EnvVariable<Order> currentOrder;

    // Configuration records of the `config` table.
    EnvVariable<PointConfig> &pointConfig;
    EnvVariable<CommonConfig> &commonConfig;
    EnvVariable<TermianlConfig> &terminalConfig;
    EnvVariable<WaiterConfig> &waiterConfig;
    EnvVariable<SyncConfig> &syncConfig;
    EnvVariable<LocalSyncConfig> &localSyncConfig;
    EnvVariable<MqttConfig> &mqttConfig;
    EnvVariable<LogConfig> &logConfig;
    EnvVariable<QString> markingCdns;
    EnvVariable<DeliveryConfig> &deliveryConfig;
    EnvVariable<PrintConfig> &printConfig;
    EnvVariable<TipsConfig> &tipsConfig;
    EnvVariable<RemoteControlConfig> &remoteControlConfig;

    // Raised by the inter-terminal updater when other terminals' items arrive.
    EnvVariable<bool> hasNewReceiptItems;

    // The list models, built without a parent and living as long as the environment (they go
    // first when it ends).
    UserModel &userModel;
    ShiftModel &shiftModel;
    FinanceCategoryModel &financeCategoryModel;
    PaymentTypeModel &paymentTypeModel;
    OrderStatusModel &orderStatusModel;
    HallModel &hallModel;
    TableModel &tableModel;
    MenuCategoriesModel &menuCategoriesModel;
    MenuModel &menuModel;
    BarcodeModel &barcodeModel;
    ChzLogModel &chzLogModel;
    DepartmentModel &departmentModel;
    LegalEntityModel &legalEntityModel;
    DiscountModel &discountModel;
    DiscountStepModel &discountStepModel;
    // The outgoing change journal; built with `user`, owned for the environment's whole life.
    SyncModel *const syncModel;
    KktTaskModel &kktTaskModel;
    KktPaymentObjectModel &kktPaymentObjectModel;
    RecipeChangeModel &recipeChangeModel;
    RecipeChangeToModel &recipeChangeToModel;
    RecipeModel &recipeModel;
    PromoImageModel &promoImageModel;
    WarehouseWriteoffReasonModel &warehouseWriteoffReasonModel;

    // True until the first full model load has finished; while true, updateModel() does nothing.
    // Read and written on the environment's thread only.
    bool isFirstLoad = true;

    // Reloads the list model that shows `table` ("user_general", "menu", "shift", ...; see
    // modelTables()) and returns the future of that load. Goes through the loader set by
    // setModelLoader() when there is one.
    VoidFuture reloadModel(const QString &table);
    // The same without the replaceable loader: the environment's own model.
    VoidFuture reloadOwnModel(const QString &table);
    // The names reloadModel() knows.
    static const QStringList &modelTables();
    // A typed or stored sign-in text with its domain, what stands before the first "/", in
    // lower case (Latin letters); the rest (a support login's terminal uuid) stays as it is,
    // the cloud knowing a terminal by that very text.
    static QString pointDomain(const QString &text);
    // The point's domain alone, in lower case: a support login's "/<terminal uuid>" dropped.
    // What a terminal stores and holds as its point, a support session lasting one run only.
    static QString domainOf(const QString &text);
    // Test seam: replaces how a model is reloaded (a null function restores the models).
    using ModelLoader = std::function<VoidFuture(const QString &table)>;
    void setModelLoader(ModelLoader loader) { m_modelLoader = std::move(loader); }
    // Whether a full model load is running (main chain or shift branch).
    bool isFullLoadRunning() const { return m_fullLoadRunning; }

    // The terminal's own uuid (given with --uuid, else the machine's), which reset() gives back
    // to terminalUuid; told by the configuration service when it applies the command line.
    // Empty until then. On the environment's thread.
    void setOwnTerminalUuid(const QString &uuid) { m_ownTerminalUuid = uuid; }
    QString ownTerminalUuid() const { return m_ownTerminalUuid; }

    // Runs the work the models have queued to this thread (the installs of their loads and
    // writes). For a shutdown that waits for the pool without an event loop: pool work may be
    // waiting for exactly that.
    void runQueuedModelWork();
    // Every list model's loads end cancelled from now on, those under way included, and the
    // full load stops without reporting them; for a program that is quitting.
    void cancelLoads();

    // Announces the tables of the given records on the environment's thread, always queued,
    // so a writer on a pool thread hands the notice over after its own work. Writers of records
    // use syncModel->store() (or syncModel->announce()), which announce after their commit.
    template <typename... Records>
    void notifyTablesChanged()
    {
        static_assert(sizeof...(Records) > 0);
        TableSet tables;
        (tables.insert(Records::staticTableName), ...);
        QMetaObject::invokeMethod(this, [this, tables] { Q_EMIT tablesChanged(tables); }, Qt::QueuedConnection);
    }

public Q_SLOTS:
    // Back to a signed-out point: no shifts, no current order, no last update, the default waiter
    // link, online, and the sign-in's domain, host and terminal uuid let go of (unlocked; the
    // domain empty, the host, the cloud's, as it is, the uuid the terminal's own), so that the
    // next login may name another point; support mode ends (the journal records again); then
    // logOut(). The current user and the other configuration records stay. From another thread
    // it runs on the environment's thread.
    void reset();
    // A sync service wrote `table`: reload the model that shows it and announce the table once
    // the reload has ended, or announce at once for tables without a model. Nothing before the
    // first full load has ended.
    void updateModel(const QString &table);
    // Loads every list model in its fixed order (and the shifts beside it), then opens the gate
    // of updateModel(). A call while a full load runs makes one more full load after it.
    void updateAllModels();

Q_SIGNALS:
    // The named tables changed in the database.
    void tablesChanged(TableSet tables);
    // Emitted by reset(): the point was signed out.
    void logOut();
    // The `config` table changed.
    void updateEnv();
    // The row behind the general shift or the current order may have changed.
    void updateEnvEntity(QString table);

private:
    struct LoadEnd
    {
        bool failed = false;
        QString message;
        QString description;
    };
    // Runs `next` on the environment's thread once `load` has ended, however it ended.
    void afterLoad(VoidFuture load, std::function<void(const LoadEnd &)> next);
    void refreshStep(const QString &table);
    void runFullLoadStep(int index);
    void fullLoadBranchEnded();

    ModelLoader m_modelLoader;
    QString m_ownTerminalUuid;
    bool m_fullLoadRunning = false;
    bool m_fullLoadAgain = false;
    bool m_loadsCancelled = false;
    int m_fullLoadBranches = 0;
};
