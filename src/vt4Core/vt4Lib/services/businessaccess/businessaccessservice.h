#pragma once

#include "services/businessaccess/accessanswer.h"
#include "services/iservice.h"
#include "shared/schedulechecker.h"

#include <QHash>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QVariant>

class AppEnv;
class LogicService;
class Order;
class Receipt;
class ReceiptItem;

// Whether a business action may run now: each action has one rule over the working day's
// state (the environment's shifts, current order and configuration, and rows read through the
// query facade), answered as allowed or refused with the operator's reason.
//
// Threads: can(Action, QVariant) runs on the caller's thread and takes copies of the
// environment's values. Flows ask it on their pool thread inside their open transaction, so
// the reads run at once on that thread's connection and see the transaction's own rows; a
// failed read throws its exception out of can(). On the main thread the reads also run at
// once, on the main thread's own connection: the main thread never waits on pool work.
// The two slots for QML never throw: a failed read becomes a refusal with its message.
class BusinessAccessService : public IService
{
    Q_OBJECT
public:
    // Any int converts to it (fixed underlying type); numbers outside 0 to 15 are refused.
    enum Action : int {
        OpenShift = 0,
        CloseShift = 1,
        CreateTransaction = 2,
        OpenPersonalShift = 3,
        ClosePersonalShift = 4,
        RemoveOrder = 5,
        EditOrder = 6,
        PrintedPredcheck = 7,
        EditAfterCorrection = 8,
        CreateOrder = 9,
        PayOrder = 10,
        CreateClient = 11, // no name string: reachable from C++ only
        UndoDiscountReceipt = 12,
        UndoDiscountItem = 13,
        NeedDeletedReasonForReceiptItem = 14,
        ApplyReadyDiscount = 15,
    };

    // The marking verdict of one item: may it be sold, and if not, why.
    using MarkVerdict = QPair<bool, QString>;

    BusinessAccessService(AppEnv *env, LogicService *logic, QObject *parent = nullptr);

    // Runs the action's rule with its argument taken from `value` (see the .cpp for each).
    // A number outside the enum is refused. Throws the exception of a failed read.
    AccessAnswer can(Action action, const QVariant &value) const;

    // The clock the ready-discount schedule is checked against; the system clock when empty.
    void setClock(ScheduleChecker::Clock clock);

    // Actions 0 to 9: shifts, cash transactions, orders, pre-check.
    AccessAnswer isCanOpenShift() const;
    AccessAnswer isCanCloseShift() const;
    AccessAnswer isCanCreateTransaction(long long processedAt, bool isFiscal) const;
    AccessAnswer isCanOpenPersonalShift() const;
    AccessAnswer isCanClosePersonalShift() const;
    AccessAnswer isCanRemoveOrder(const QString &orderUuid) const;
    AccessAnswer isCanEditOrder(const QString &orderUuid) const;
    AccessAnswer isCanPrintPredcheck(const QString &orderUuid) const;
    AccessAnswer isCanEditAfterCorrection(const QString &orderUuid) const;
    AccessAnswer isCanCreateOrder() const;

    // Actions 10 to 15: payment, client, discounts, deletion without a reason.
    AccessAnswer isCanPayOrder() const;
    AccessAnswer isCanCreateClient(const QJsonObject &client) const;
    AccessAnswer isCanUndoDiscountReceipt() const;
    AccessAnswer isCanUndoDiscountItem(const QString &itemUuid) const;
    AccessAnswer isCanDeleteWithoutReason(const QJsonArray &itemUuids, int count) const;
    AccessAnswer isCanApplyReadyDiscount(const QJsonObject &schedule) const;

    // Whether a marked item may be sold under the marking-check mode ("none", "basic",
    // "strict"; any other mode fails every item that carries a mark code).
    MarkVerdict isSeccuseMarkcode(const ReceiptItem &item, const QString &mode) const;

public Q_SLOTS:
    void run() override {}
    void stop() override {}
    // Calls cb once, before returning, with false when allowed or the refusal text.
    void can(QString action, QJSValue cb);
    bool accessTo(QString action);

private:
    // The answer of a named action for the QML slots; never throws.
    AccessAnswer answerByName(const QString &action) const;
    // The environment's current order, or the stored order when another uuid is named.
    Order orderInQuestion(const QString &orderUuid) const;
    static AccessAnswer receiptsUntouched(const QList<Receipt> &receipts);

    AppEnv *m_env;
    LogicService *m_logic;
    QHash<QString, Action> m_actions;
    mutable QMutex m_clockLock;
    ScheduleChecker::Clock m_clock;
};
