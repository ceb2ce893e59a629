#pragma once

#include "services/iservice.h"

#include "clientlogic.h"
#include "departmentlogic.h"
#include "discountlogic.h"
#include "discountsteplogic.h"
#include "kegactionlogic.h"
#include "keglogic.h"
#include "menulogic.h"
#include "nomenclaturelogic.h"
#include "orderlogic.h"
#include "orderstatuslogic.h"
#include "paymenttypelogic.h"
#include "receiptitemlogic.h"
#include "receiptitemstatusatllogic.h"
#include "receiptlogic.h"
#include "receiptpaymentlogic.h"
#include "recipechangelogic.h"
#include "recipechangetologic.h"
#include "recipelogic.h"
#include "shiftlogic.h"
#include "tablebookinglogic.h"
#include "tablelogic.h"
#include "taplogic.h"

#include "entities/shift.h"

#include <QMutex>
#include <QString>

#include <functional>

class AppEnv;

// Hands out the query objects by key. Accessors may be called from any thread.
class LogicService : public IService
{
    Q_OBJECT
public:
    // The current general shift, as the environment holds it (the empty Shift before one is
    // known and after a reset). Called from any thread, so it must read a consistent copy.
    using GeneralShiftSource = std::function<Shift()>;

    explicit LogicService(AppEnv *env, QObject *parent = nullptr);

    // Where the current general shift is read: the environment's generalShift by default, the
    // empty Shift when the service was built without an environment. Replaceable for tests.
    void setGeneralShiftSource(GeneralShiftSource source);

    OrderLogic order(const QString &uuid) const { return OrderLogic(uuid); }
    ReceiptLogic receipt(const QString &uuid) const { return ReceiptLogic(uuid); }
    ReceiptItemLogic receiptItem(const QString &uuid) const { return ReceiptItemLogic(uuid); }
    KegLogic keg(const QString &uuid) const { return KegLogic(uuid); }
    KegActionLogic kegAction(const QString &uuid) const { return KegActionLogic(uuid); }
    MenuLogic menu(int id) const { return MenuLogic(id); }
    ShiftLogic personalShift(const QString &uuid) const { return ShiftLogic(uuid); }
    ReceiptPaymentLogic receiptPayment(const QString &uuid) const { return ReceiptPaymentLogic(uuid); }
    OrderStatusLogic orderStatus(const QString &name) const { return OrderStatusLogic(name); }
    RecipeChangeLogic recipeChange(const QString &uuid) const { return RecipeChangeLogic(uuid); }
    ClientLogic client(const QString &uuid) const { return ClientLogic(uuid); }
    NomenclatureLogic nomenclature(int id) const { return NomenclatureLogic(id); }
    RecipeLogic recipe(int id) const { return RecipeLogic(id); }
    PaymentTypeLogic paymentType(int id) const { return PaymentTypeLogic(id); }
    DepartmentLogic department(int id) const { return DepartmentLogic(id); }
    RecipeChangeToLogic recipeChangeTo(int id) const { return RecipeChangeToLogic(id); }
    DiscountLogic discount(int id) const { return DiscountLogic(id); }
    DiscountStepLogic discountStep(int id) const { return DiscountStepLogic(id); }
    TableBookingLogic tableBooking(const QString &uuid) const { return TableBookingLogic(uuid); }
    TableLogic table(const QString &uuid) const { return TableLogic(uuid); }
    ReceiptItemStatusAtlLogic receiptItemStatusAt(const QString &uuid) const { return ReceiptItemStatusAtlLogic(uuid); }
    TapLogic tap(QString id) const { return TapLogic(std::move(id)); }
    // An empty uuid means the current general shift.
    ShiftLogic shift(const QString &uuid) const;

public Q_SLOTS:
    void run() override {}
    void stop() override {}

private:
    AppEnv *m_env;
    mutable QMutex m_shiftSourceLock;
    GeneralShiftSource m_generalShift;
};
