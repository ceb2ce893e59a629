#pragma once

// What the screen suites change behind the real core: the orders of the open general shift,
// their items, and the terminal's switches. Each change is announced as a flow announces it,
// so the core's order lists reload on their own. Main thread.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class EntitiesUpdater;
class QmlAppCore;

class ScreenFixture : public QObject
{
    Q_OBJECT
public:
    explicit ScreenFixture(QmlAppCore *core, QObject *parent = nullptr);
    ~ScreenFixture() override;

    // Empties the orders, opens the general shift "g1" and switches packaging and giving on.
    Q_INVOKABLE void reset();
    // One paid order of "g1"; `itemStates` lists its items' kitchen states ("ready,pending").
    Q_INVOKABLE void addOrder(const QString &uuid, const QString &number, qint64 createdAt,
                              const QString &itemStates, const QString &status = QStringLiteral("created"));
    // Orders "o1".."oN" numbered 1..N, oldest first, each with one item in the given state.
    Q_INVOKABLE void addOrders(int count, const QString &itemState);
    Q_INVOKABLE void setItemStates(const QString &orderUuid, const QString &state);
    Q_INVOKABLE void setOrderStatus(const QString &uuid, const QString &status);
    // Removes the order without announcing it: the lists still show it, the flow won't find it.
    Q_INVOKABLE void removeOrderUnannounced(const QString &uuid);
    Q_INVOKABLE QString statusOf(const QString &uuid) const;
    // One paid order of "g1" whose items are all the same dish, in the given kitchen states.
    Q_INVOKABLE void addOrderOfOneDish(const QString &uuid, const QString &number, qint64 createdAt,
                                       const QString &itemStates);
    Q_INVOKABLE void setSwitches(bool packaged, bool given);
    // Equal items of a dish on one line (the terminal's grouping); reset() switches it off.
    Q_INVOKABLE void setGrouping(bool grouped);
    // The default locale the screens format with: "ru_RU", "en_US", "C".
    Q_INVOKABLE void setLocale(const QString &name);
    Q_INVOKABLE void setShiftOpen(bool open);
    // Another terminal closes "g1" (false) or opens the next general shift "g2" (true): its
    // change, as the transports hand it over, goes through the core's entities updater on the
    // pool. Returns at once.
    Q_INVOKABLE void setShiftOpenByPeer(bool open);
    // Another terminal sets an order's status: its row goes through the entities updater on
    // the pool, which writes and announces it. Returns at once.
    Q_INVOKABLE void setOrderStatusByPeer(const QString &uuid, const QString &status);
    // Another terminal changes, in one batch, the statuses of some orders ({uuid: status}) and
    // the kitchen state of every item of some orders ({uuid: state}), as setOrderStatusByPeer.
    Q_INVOKABLE void changeByPeer(const QVariantMap &orderStatuses, const QVariantMap &itemStates);
    // Runs the event loop until the orders list applies a reload that adds or removes rows and
    // returns right after it, before anything that reload queued has run; false when none came
    // within the bound. A pointer event sent next is handled as one that was waiting behind the
    // reload in the event queue.
    Q_INVOKABLE bool waitForOrderRowsChange(int timeoutMs = 120000);
    // As waitForOrderRowsChange, for any reload of the orders list that changes it.
    Q_INVOKABLE bool waitForOrdersApplied(int timeoutMs = 120000);
    // The value of an environment variable of the test process; empty when it is not set.
    Q_INVOKABLE QString environment(const QString &name) const;
    // Orders with tables, halls, waiters and several items, for the pictures.
    Q_INVOKABLE void addDemonstrationOrders();

private:
    bool exec(const QStringList &statements, const QVariantList &values = {}) const;
    void insertOrder(const QString &uuid, const QString &number, qint64 createdAt, const QString &status,
                     const QString &tableUuid, int createdBy, const QList<QPair<int, QString>> &items,
                     qint64 itemsCreatedAt);
    void announce();
    EntitiesUpdater *peerUpdater();

    QmlAppCore *const core;
    std::unique_ptr<EntitiesUpdater> peer;
    qint64 peerStamp = 0;
};
