// The core object the screens reach as "appCore".
#include "qmlappcore.h"

#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Builds a fresh QmlAppCore in each test and looks at it from both sides: through a QML engine, by
// the property names the screens use, and through the signals of its services and controllers.
// Signals are emitted by hand, so no cloud or sign-in is needed, and results are read at once
// because everything runs on the main thread. The language depends on the default locale and the
// stored settings, so both must be in place before a core is built; cleanup() puts them back for
// the next test.
class TestQmlAppCore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void qmlSeesTheSevenObjects();
    void languageChangeReachesTheCore();
    void loadingTextInTheStartLanguage_data();
    void loadingTextInTheStartLanguage();
    void loadingTextFollowsALanguageSwitch();
    void cleanup();

private:
    QTemporaryDir m_home;
};

void TestQmlAppCore::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The environment is redirected before the first core exists, because a core built earlier
    // could already have taken its paths from the real home.
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath("share").toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // The language choice is kept here, not in the user's settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.filePath("config"));
}

void TestQmlAppCore::cleanup()
{
    // setLang() leaves a stored language behind, which would override the locale the next test
    // starts with.
    QSettings().clear();
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

void TestQmlAppCore::qmlSeesTheSevenObjects()
{
    QmlAppCore core;
    // Declared after the core, so the engine goes first and its context never holds a pointer to a
    // destroyed object.
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("appCore"), &core);
    // A failed evaluation comes back as an "error: " text. It does not convert to a QObject
    // pointer, so the comparison fails instead of passing on an empty value.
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
    // Emitting the controller's signal directly checks the relay alone, without a real language
    // change.
    Q_EMIT core.settingsPage()->retranslateUI();
    QCOMPARE(retranslate.size(), 1);
}

// The progress text of the loading page in the language the program starts in (LANG): the
// controller is built before the translation is loaded.
void TestQmlAppCore::loadingTextInTheStartLanguage_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "Updating users";
    QTest::newRow("ru_RU") << QLocale(QLocale::Russian, QLocale::Russia) << "Обновление пользователей";
}

void TestQmlAppCore::loadingTextInTheStartLanguage()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, text);

    // Must precede the core, which settles its language while it is being built.
    QLocale::setDefault(locale);
    QmlAppCore core;
    Q_EMIT core.backSyncDBService()->tableSyncing("user_general");
    QCOMPARE(core.authPage()->loadingStatus(), text);
}

// A text shown before the switch is shown again in the new language, and QML hears of it.
void TestQmlAppCore::loadingTextFollowsALanguageSwitch()
{
    QmlAppCore core;
    AuthPage *auth = core.authPage();
    Q_EMIT core.backSyncDBService()->tableSyncing("user_general");
    QCOMPARE(auth->loadingStatus(), "Обновление пользователей");
    QSignalSpy changed(auth, &AuthPage::loadingStatusChanged);

    core.settingsPage()->setLang("en_US");
    QCOMPARE(changed.size(), 1);
    QCOMPARE(auth->loadingStatus(), "Updating users");
    Q_EMIT core.backSyncDBService()->tableSyncing("order");
    QCOMPARE(auth->loadingStatus(), "Updating orders");

    core.settingsPage()->setLang("ru_RU");
    // Three changes in all: the switch to English, the "order" table, and the switch back to
    // Russian.
    QCOMPARE(changed.size(), 3);
    QCOMPARE(auth->loadingStatus(), "Обновление заказов");
}

QTEST_MAIN(TestQmlAppCore)
#include "tst_qmlappcore.moc"
