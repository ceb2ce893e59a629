#pragma once

#include "mathcoretypes.h"
#include "services/iservice.h"

#include "entities/discount.h"
#include "entities/discountstep.h"
#include "entities/menu.h"
#include "models/discountviewmodel.h"

#include <QList>
#include <QString>

class DiscountModel;
class IMenuCatalogue;
class LogicService;
class MenuModel;

// The money arithmetic of discounts and loyalty bonuses. Percentages are in hundredths of
// a percent, amounts in minor units; the menu's limits are in whole percent.
//
// It also offers the simple discounts that apply now, to a receipt and to a receipt item, as
// two views over the environment's discount model, kept current by their minute timers.
class MathCoreService : public IService
{
    Q_OBJECT
    Q_PROPERTY(DiscountReceiptItemViewModel *discountReceiptItemViewModel READ discountReceiptItemViewModel CONSTANT)
    Q_PROPERTY(DiscountReceiptViewModel *discountReceiptViewModel READ discountReceiptViewModel CONSTANT)
public:
    // menus may be null (every position then has 100 % limits); neither pointer is owned.
    // The discount views have no source and stay empty.
    MathCoreService(const IMenuCatalogue *menus, LogicService *logic, QObject *parent = nullptr);
    // The environment's menu and discount models (not owned); the discount model becomes the
    // source of both views, whose minute timers then run until this service is destroyed.
    MathCoreService(MenuModel *menus, DiscountModel *discounts, LogicService *logic, QObject *parent = nullptr);
    ~MathCoreService() override;

    DiscountReceiptItemViewModel *discountReceiptItemViewModel() { return &m_discountReceiptItemViewModel; }
    DiscountReceiptViewModel *discountReceiptViewModel() { return &m_discountReceiptViewModel; }

    MathCoreResult distributeDiscount(const MathCoreInput &input);

    // The percent a client's "client_simple" discount grants (its step's when stepped).
    // Blocks on up to three reads; a failed read rethrows its DBException.
    int clientDiscountPercent(const QString &clientUuid);

    int calculateBonusesForClient(const Discount &discount, const DiscountStep &step, const QList<ReceiptItem> &items);
    int sumReplenishmentBonuses(const QList<ReceiptItem> &items);
    int sumExpenseBonuses(const QList<ReceiptItem> &items);
    int maxCanExpenseBonuses(const QList<ReceiptItem> &items, const Discount &discount);
    QList<ReceiptItem> accureReplenishmentBonus(const QList<ReceiptItem> &items, const Discount &discount,
                                                const DiscountStep &step, bool add);
    QList<ReceiptItem> accureExpenseBonus(const QList<ReceiptItem> &items, int amount, bool add);

public Q_SLOTS:
    void run() override {}
    void stop() override {}

private:
    int readClientDiscountPercent(const QString &clientUuid);
    // Whether the catalogue holds the position; fills `menu` when it does.
    bool findMenu(int menuId, Menu &menu) const;

    const IMenuCatalogue *m_menus;
    LogicService *m_logic;
    DiscountReceiptItemViewModel m_discountReceiptItemViewModel;
    DiscountReceiptViewModel m_discountReceiptViewModel;
};
