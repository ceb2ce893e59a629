// The core object the screens reach as "appCore".
#include "qmlappcore.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestQmlAppCore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void qmlSeesTheSevenObjects();
    void languageChangeReachesTheCore();

private:
    QTemporaryDir m_home;
};

void TestQmlAppCore::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath("share").toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
}

void TestQmlAppCore::qmlSeesTheSevenObjects()
{
    QmlAppCore core;
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("appCore"), &core);
    const auto read = [&engine](const QString &expression) {
        QQmlExpression e(engine.rootContext(), nullptr, expression);
        const QVariant value = e.evaluate();
        return e.hasError() ? QVariant(QStringLiteral("error: ") + e.error().toString()) : value;
    };
    QCOMPARE(read("appCore.qmlEnv").value<QObject *>(), core.qmlEnv());
    QCOMPARE(read("appCore.env").value<QObject *>(), core.appEnv());
    QCOMPARE(read("appCore.syncDBService").value<QObject *>(), core.backSyncDBService());
    QCOMPARE(read("appCore.localSyncDBService").value<QObject *>(), core.localSync());
    QCOMPARE(read("appCore.authPage").value<QObject *>(), core.authPage());
    QCOMPARE(read("appCore.orderspage").value<QObject *>(), core.ordersPage());
    QCOMPARE(read("appCore.settingspage").value<QObject *>(), core.settingsPage());
    // The names are exact: the camel-case spellings are not there.
    QCOMPARE(read("appCore.ordersPage === undefined").toBool(), true);
    QCOMPARE(read("appCore.settingsPage === undefined").toBool(), true);
}

void TestQmlAppCore::languageChangeReachesTheCore()
{
    QmlAppCore core;
    QSignalSpy retranslate(&core, &QmlAppCore::retranslateUI);
    Q_EMIT core.settingsPage()->retranslateUI();
    QCOMPARE(retranslate.size(), 1);
}

QTEST_MAIN(TestQmlAppCore)
#include "tst_qmlappcore.moc"
