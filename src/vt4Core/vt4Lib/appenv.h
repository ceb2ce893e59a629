#pragma once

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
#include "entities/order.h"
#include "entities/shift.h"
#include "entities/user.h"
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
#include "services/env/envvariable.h"

#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>

// Names of changed tables (the records' staticTableName).
using TableSet = QSet<QString>;

// The shared state of the running point. Lives on the main thread; its variables are
// filled by the configuration loading service, the login flows and the sync services.
class AppEnv : public QObject
{
    Q_OBJECT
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
    // The cloud is reachable (kept by the point service).
    EnvVariable<bool> isOnline;
    LockEnvVariable<QString> domain;
    EnvVariable<bool> useHttps;
    EnvVariable<bool> ignoreSslError;
    LockEnvVariable<QString> host;
    LockEnvVariable<QString> terminalUuid;
    EnvVariable<bool> useVirtualKeyboard;
    EnvVariable<bool> isFullscreen;
    EnvVariable<bool> isSupportMode;
    EnvVariable<bool> useMockMode;

    // The open general shift of the point and the current user's personal shift.
    EnvVariable<Shift> generalShift;
    EnvVariable<Shift> personalShift;

    // Configuration records of the `config` table.
    EnvVariable<PointConfig> pointConfig;
    EnvVariable<CommonConfig> commonConfig;
    EnvVariable<TermianlConfig> terminalConfig;
    EnvVariable<WaiterConfig> waiterConfig;
    EnvVariable<SyncConfig> syncConfig;
    EnvVariable<LocalSyncConfig> localSyncConfig;
    EnvVariable<MqttConfig> mqttConfig;
    EnvVariable<LogConfig> logConfig;
    EnvVariable<QString> markingCdns;
    EnvVariable<DeliveryConfig> deliveryConfig;
    EnvVariable<PrintConfig> printConfig;
    EnvVariable<TipsConfig> tipsConfig;
    EnvVariable<RemoteControlConfig> remoteControlConfig;

    // Raised by the inter-terminal updater when other terminals' items arrive.
    EnvVariable<bool> hasNewReceiptItems;

    // The signed-in user.
    EnvVariable<User> user;
    // The current (selected) order.
    EnvVariable<Order> currentOrder;

    // The list models, built without a parent and living as long as the environment.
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
    // The outgoing change journal; built with `user`, owned for the environment's whole life.
    SyncModel *const syncModel;
    KktTaskModel kktTaskModel;
    KktPaymentObjectModel kktPaymentObjectModel;
    RecipeChangeModel recipeChangeModel;
    RecipeChangeToModel recipeChangeToModel;
    RecipeModel recipeModel;
    PromoImageModel promoImageModel;
    WarehouseWriteoffReasonModel warehouseWriteoffReasonModel;

    // True until the first full model load has finished.
    bool isFirstLoad = true;

    // Back to a signed-out point, on the calling thread: no shifts, no current order, no last
    // update, an empty domain (unless locked), the default waiter link, online; then logOut().
    // The current user and the other configuration records stay.
    void reset();

    // Announces the tables of the given records on the environment's thread, always queued,
    // so a writer on a pool thread hands the notice over after its own work.
    template <typename... Records>
    void notifyTablesChanged()
    {
        static_assert(sizeof...(Records) > 0);
        TableSet tables;
        (tables.insert(Records::staticTableName), ...);
        QMetaObject::invokeMethod(this, [this, tables] { Q_EMIT tablesChanged(tables); }, Qt::QueuedConnection);
    }

Q_SIGNALS:
    // The named tables changed in the database.
    void tablesChanged(TableSet tables);
    // Emitted by reset(): the point was signed out.
    void logOut();
    // The `config` table changed.
    void updateEnv();
    // The row behind the general shift or the current order may have changed.
    void updateEnvEntity(QString table);
};
