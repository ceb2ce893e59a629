#include "appenv.h"

#include <QSignalSpy>
#include <QtTest>

class TestAppEnv : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void resetSignsThePointOut_data();
    void resetSignsThePointOut();
};

void TestAppEnv::resetSignsThePointOut_data()
{
    QTest::addColumn<bool>("domainLocked");
    QTest::newRow("domain unlocked") << false;
    QTest::newRow("domain locked by a login") << true;
}

void TestAppEnv::resetSignsThePointOut()
{
    QFETCH(bool, domainLocked);
    AppEnv env;
    User cashier;
    cashier.id = 3;
    env.user.set(cashier);
    Shift general;
    general.uuid = QStringLiteral("g-1");
    env.generalShift.set(general);
    Shift personal;
    personal.uuid = QStringLiteral("p-1");
    env.personalShift.set(personal);
    Order order;
    order.uuid = QStringLiteral("o-1");
    env.currentOrder.set(order);
    env.lastUpdate.set(1700000000);
    env.domain.set(QStringLiteral("bar"));
    if (domainLocked)
        env.domain.lock();
    WaiterConfig waiter;
    waiter.host_ip = QStringLiteral("127.0.0.1");
    waiter.user_id = 4;
    env.waiterConfig.set(waiter);
    env.isOnline.set(false);

    QSignalSpy loggedOut(&env, &AppEnv::logOut);
    QSignalSpy userChanged(&env.user, &PrivateEnvVariable::changed);
    QSignalSpy generalChanged(&env.generalShift, &PrivateEnvVariable::changed);
    QSignalSpy waiterChanged(&env.waiterConfig, &PrivateEnvVariable::changed);
    // logOut comes last: its listeners find the point already signed out.
    QStringList seenAtLogOut;
    connect(&env, &AppEnv::logOut, this, [&] {
        seenAtLogOut << env.generalShift.get().uuid << env.currentOrder.get().uuid
                     << QString::number(env.isOnline.get());
    });

    env.reset();
    QCOMPARE(loggedOut.size(), 1);
    QCOMPARE(seenAtLogOut, QStringList({"", "", "1"}));
    QCOMPARE(env.personalShift.get().uuid, QString());
    QCOMPARE(env.lastUpdate.get(), 0);
    QCOMPARE(env.domain.get(), domainLocked ? QStringLiteral("bar") : QString());
    QCOMPARE(env.waiterConfig.get().toJSON(), WaiterConfig().toJSON());
    QCOMPARE(env.user.get().id, 3);
    QCOMPARE(userChanged.size(), 0);

    // A second reset finds nothing left to change but still signs out.
    env.reset();
    QCOMPARE(loggedOut.size(), 2);
    QCOMPARE(generalChanged.size(), 1);
    QCOMPARE(waiterChanged.size(), 1);
}

QTEST_GUILESS_MAIN(TestAppEnv)
#include "tst_appenv.moc"
