// What QML binds to besides the order lists: the environment view, the authorisation page
// controller and the settings page controller, with changes made on pool threads as flows and
// the cloud sync make them.
#include <QCoreApplication>
#include "appfixture.h"
#include "entities/order.h"
#include "models/syncmodel.h"
#include "models/usermodel.h"
#include "pages/authpage/authpage.h"
#include "pages/settingspage/settingspage.h"
#include "qmlappenv.h"
#include "services/env/configs/commonconfig.h"
#include "services/env/configs/logconfig.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"

#include <QLocale>
#include <QMetaProperty>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The cloud sync service as the controller sees it: it announces each table it writes,
// from a pool thread.
class FakeSyncService : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    // The page gets this object in place of the real service, so the signal must keep the name and
    // argument the page listens for.
    void tableSyncing(QString table);
};

// Records the thread each emission of a signal ran on.
class ThreadProbe : public QObject
{
    Q_OBJECT
public:
    // Takes the signal as a QMetaMethod, so a notify signal found by property name at run time can
    // be probed. hit() has no parameters and therefore fits a signal with any arguments.
    ThreadProbe(QObject *sender, const QMetaMethod &signal)
    {
        // The direct connection is what makes the probe work: hit() runs on the emitting thread.
        // An automatic connection would queue the call to the probe's own thread and record the
        // main thread every time.
        connect(sender, signal, this, metaObject()->method(metaObject()->indexOfSlot("hit()")), Qt::DirectConnection);
    }
    // Accepts an ordinary signal pointer, such as &AuthPage::infoChanged, and hands its
    // QMetaMethod to the constructor above.
    template <typename Signal>
    ThreadProbe(QObject *sender, Signal signal) : ThreadProbe(sender, QMetaMethod::fromSignal(signal))
    {
    }
    // False when nothing was recorded, so a signal that never fired cannot pass as one that fired
    // on the right thread.
    bool allOnMainThread() const
    {
        return !threads.isEmpty() && std::all_of(threads.begin(), threads.end(), [](QThread *t) {
            return t == QCoreApplication::instance()->thread();
        });
    }
    QList<QThread *> threads;

private Q_SLOTS:
    void hit() { threads << QThread::currentThread(); }
};

// Fills a record in memory and writes nothing to user_general, so a test can give it texts that
// differ from the stored row.
User user(int id, const QString &first, const QString &last, const QString &role, quint64 updatedAt = 1)
{
    User u;
    u.id = id;
    u.firstname = first;
    u.lastname = last;
    u.role_description = role;
    u.updated_at = updatedAt;
    return u;
}

// Used before checking that nothing happened, where there is no condition for QTRY_COMPARE to wait
// on. Several passes are made because handling one queued call may post another.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Each test gets its own point database and environment from init() and builds the view or
// controller it checks on top of them. Changes are mostly made on a pool thread and awaited with
// QTRY macros, since they reach the object through the main event loop; a ThreadProbe then
// confirms where the signals ran. Settings tests share one temporary store, which init() empties.
class TestQmlBridge : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void envViewFollowsVariablesOnMainThread_data();
    void envViewFollowsVariablesOnMainThread();
    void envViewShiftFlagStartsOpen();
    void envViewUserTextsFollowTheCurrentUser();
    void envViewQmlWriteLastsUntilTheNextChange();
    void envViewDomainEmptiesOnReset_data();
    void envViewDomainEmptiesOnReset();

    void authProgressTextFromPoolThread_data();
    void authProgressTextFromPoolThread();
    void authUnsyncedCountFollowsTheJournal();
    void authInfoFollowsItsSources_data();
    void authInfoFollowsItsSources();
    void authVersionStrings();

    void settingsDefaults_data();
    void settingsDefaults();
    void settingsUnknownStoredThemeReadsDark();
    void settingsThemeIsStoredAndKept();
    void settingsLanguageChangeTranslates();
    void settingsStartInEnglishTranslatesAtOnce();

private:
    // Returning by value works only through the guaranteed copy elision of C++17, as QSettings
    // cannot be copied. The object opens the store named by the organisation and application set
    // in initTestCase().
    QSettings store() const { return QSettings(); }

    QTemporaryDir configDir;
    std::unique_ptr<PointDatabase> db;
    // Declared after the database, so it is also destroyed before it if cleanup() did not run.
    std::unique_ptr<AppEnv> env;
};

void TestQmlBridge::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(configDir.isValid());
    // Has to come before the first QSettings object, because setPath() does not affect objects
    // that already exist.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir.path());
    QCoreApplication::setOrganizationName("Vantaro");
    QCoreApplication::setApplicationName("Vantaro Package");
    QCoreApplication::setApplicationVersion("1.0.0");
    // Supplies the middle part of the long version text that authVersionStrings() expects: 1.0.0,
    // then 72, then stable.
    QCoreApplication::instance()->setProperty("VERSION_CODE", "72");
}

void TestQmlBridge::init()
{
    // The database comes first so that the environment is built with a point database already in
    // place.
    db = std::make_unique<PointDatabase>();
    QVERIFY(db->ok());
    env = std::make_unique<AppEnv>();
    // settingsDefaults() expects a store without any keys, and a language left by an earlier test
    // would win over the locale.
    QSettings().clear();
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

void TestQmlBridge::cleanup()
{
    // The reverse of init(): the environment goes while its database still exists.
    env.reset();
    db.reset();
}

// ---- QmlAppEnv ----

void TestQmlBridge::envViewFollowsVariablesOnMainThread_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("domain") << QByteArray("domain") << QVariant("cafe.example");
    // A row's value must differ from what a new view reads, or there would be no change to see.
    // The online flag starts as true, so this row sets false.
    QTest::newRow("online flag") << QByteArray("isOnline") << QVariant(false);
    QTest::newRow("last cloud download") << QByteArray("lastUpdate") << QVariant(qlonglong(1700000000));
    QTest::newRow("full screen") << QByteArray("isFullscreen") << QVariant(true);
    QTest::newRow("on-screen keyboard") << QByteArray("useVirtualKeyboard") << QVariant(true);
}

void TestQmlBridge::envViewFollowsVariablesOnMainThread()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);

    QmlAppEnv view(env.get());
    // Looks up the notify signal through the property itself, so the test listens to exactly the
    // signal a QML binding would use.
    const QMetaProperty meta = view.metaObject()->property(view.metaObject()->indexOfProperty(property));
    QSignalSpy changed(&view, meta.notifySignal());
    ThreadProbe probe(&view, meta.notifySignal());
    // Guards the test against a row whose value is already there; the check after the change would
    // then prove nothing.
    QVERIFY(view.property(property) != value);

    // The variables have different types, so the row's name selects the variable and the
    // conversion. A name without a branch changes nothing and fails at the wait below.
    if (property == "domain")
        setFromPool(env->domain, value.toString());
    else if (property == "isOnline")
        setFromPool(env->isOnline, value.toBool());
    else if (property == "lastUpdate")
        setFromPool(env->lastUpdate, value.toLongLong());
    else if (property == "isFullscreen")
        setFromPool(env->isFullscreen, value.toBool());
    else if (property == "useVirtualKeyboard")
        setFromPool(env->useVirtualKeyboard, value.toBool());

    // The change was made on another thread, so the signal arrives once the event loop runs. The
    // count of one also rules out a double announcement.
    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(view.property(property), value);
    QVERIFY(probe.allOnMainThread());
}

void TestQmlBridge::envViewShiftFlagStartsOpen()
{
    QmlAppEnv view(env.get());
    QSignalSpy changed(&view, &QmlAppEnv::isGeneralShiftOpenedChanged);
    // Whatever the environment holds (no shift), the flag reads open until the shift changes.
    QVERIFY(view.generalShiftOpened());

    // The second argument makes this shift read as not open; g2 below is built without it and
    // reads as open.
    setFromPool(env->generalShift, generalShift("g1", 2000));
    QTRY_COMPARE(changed.size(), 1);
    QVERIFY(!view.generalShiftOpened());

    setFromPool(env->generalShift, generalShift("g2"));
    QTRY_COMPARE(changed.size(), 2);
    QVERIFY(view.generalShiftOpened());

    // The same shift again is no change.
    setFromPool(env->generalShift, generalShift("g2"));
    // The count should stay at 2, so the queued calls are run first; checking at once could miss a
    // late third signal.
    settle();
    QCOMPARE(changed.size(), 2);
}

void TestQmlBridge::envViewUserTextsFollowTheCurrentUser()
{
    QmlAppEnv view(env.get());
    QStringList order;
    // The three signals share one pointer type, which allows a single loop. Each lambda compares
    // its captured pointer to choose the label it appends, so the list shows the order of emission
    // as well as the count.
    for (auto signal : {&QmlAppEnv::userRoleNameChanged, &QmlAppEnv::userFirstnameChanged,
                        &QmlAppEnv::userLastnameChanged}) {
        connect(&view, signal, this, [&order, signal] {
            order << (signal == &QmlAppEnv::userRoleNameChanged    ? "role"
                      : signal == &QmlAppEnv::userFirstnameChanged ? "first"
                                                                   : "last");
        });
    }
    ThreadProbe probe(&view, &QmlAppEnv::userFirstnameChanged);
    QCOMPARE(view.userFirstname(), QString());

    // The point's users as the cloud sync stores them; the list reloads (a model reset).
    QVERIFY(db->exec({"INSERT INTO user_general (id, firstname, lastname, role_description, is_active) VALUES"
                      " (5, 'Ann', 'Smith', 'Cook', 1), (6, 'Bob', 'Brown', 'Packer', 1)"}));
    // Created before update(), so the reset cannot slip by before the spy listens.
    QSignalSpy reset(&env->userModel, &QAbstractItemModel::modelReset);
    env->userModel.update();
    QTRY_COMPARE(reset.size(), 1);
    // The reload announces all three texts although no user is set, because the view cannot rely
    // on the old list any more.
    QTRY_COMPARE(order, (QStringList{"role", "first", "last"}));
    QCOMPARE(view.userFirstname(), QString()); // nobody signed in yet

    // A PIN login sets the user from a pool thread; the texts come from the user list, not
    // from the record the login kept.
    order.clear();
    setFromPool(env->user, user(5, "Ann", "Old", "Waiter"));
    QTRY_COMPARE(order, (QStringList{"role", "first", "last"}));
    // The login record says Waiter and Old while row 5 says Cook and Smith, so these values show
    // which of the two was read.
    QCOMPARE(view.userRoleName(), "Cook");
    QCOMPARE(view.userFirstname(), "Ann");
    QCOMPARE(view.userLastname(), "Smith");
    QVERIFY(probe.allOnMainThread());

    // Asked again, it announces all three even when nothing changed.
    order.clear();
    view.invalidateUser();
    // No wait here: the three signals are emitted before invalidateUser() returns.
    QCOMPARE(order, (QStringList{"role", "first", "last"}));

    // An edit of the list reaches the header at its reload.
    QVERIFY(db->exec({"UPDATE user_general SET role_description = 'Chef' WHERE id = 5"}));
    // The UPDATE went straight to the table, past the model, so the view keeps showing Cook until
    // this reload.
    env->userModel.update();
    QTRY_COMPARE(view.userRoleName(), "Chef");

    // A user the list does not hold shows three empty texts.
    setFromPool(env->user, user(42, "Eve", "Gone", "Cook"));
    // The role was Chef until now, so waiting for it to empty really waits for the change.
    QTRY_COMPARE(view.userRoleName(), QString());
    QCOMPARE(view.userFirstname(), QString());
    QCOMPARE(view.userLastname(), QString());
}

void TestQmlBridge::envViewQmlWriteLastsUntilTheNextChange()
{
    QmlAppEnv view(env.get());
    QSignalSpy changed(&view, &QmlAppEnv::domainChanged);
    // setProperty() returns true only for a declared property that accepted the write, so this
    // also checks that QML may write the domain.
    QVERIFY(view.setProperty("domain", "typed"));
    QVERIFY(view.setProperty("domain", "typed")); // a write always announces itself
    QCOMPARE(changed.size(), 2);
    // The write stays in the view; the environment still holds its empty domain.
    QCOMPARE(env->domain.get(), QString());

    // Set on the main thread this time, so the view has the new value as soon as set() returns.
    env->domain.set("stored");
    QCOMPARE(view.domain(), "stored");
}

// A reset follows the removal of the data: the sign-in page and the support panel show no
// domain, also after this run's login, and then the domain of the next login.
void TestQmlBridge::envViewDomainEmptiesOnReset_data()
{
    QTest::addColumn<bool>("locked");
    QTest::newRow("before a login") << false;
    QTest::newRow("locked by a login") << true;
}

void TestQmlBridge::envViewDomainEmptiesOnReset()
{
    QFETCH(bool, locked);

    QmlAppEnv view(env.get());
    AuthPage panel(env.get(), nullptr, nullptr);
    env->domain.set("demo");
    // The checks are the same for both rows: the reset has to empty a locked domain too, and the
    // later set() must take effect.
    if (locked)
        env->domain.lock();
    QCOMPARE(view.domain(), "demo");
    QSignalSpy changed(&view, &QmlAppEnv::domainChanged);
    QSignalSpy info(&panel, &AuthPage::infoChanged);
    env->reset();
    QCOMPARE(view.domain(), QString());
    // What matters is that the change was announced; the number of signals during a reset is left
    // open.
    QVERIFY(!changed.isEmpty());
    QCOMPARE(panel.domain(), QString());
    QVERIFY(!info.isEmpty());

    env->domain.set("cafe2");
    QCOMPARE(view.domain(), "cafe2");
    QCOMPARE(panel.domain(), "cafe2");
}

// ---- AuthPage ----

void TestQmlBridge::authProgressTextFromPoolThread_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("text");
    QTest::newRow("orders") << "order" << "Обновление заказов";
    QTest::newRow("order items") << "receipt_item" << "Обновление позиций заказов";
    QTest::newRow("a table without a text") << "keg" << "";
}

// Sends two tables in turn, "menu" and then the row's own, so that the text is not empty when the
// second arrives. For "keg" this makes the step from a text to nothing visible.
void TestQmlBridge::authProgressTextFromPoolThread()
{
    QFETCH(QString, table);
    QFETCH(QString, text);

    FakeSyncService sync;
    AuthPage page(env.get(), &sync, nullptr);
    QCOMPARE(page.loadingStatus(), QString());
    QSignalSpy changed(&page, &AuthPage::loadingStatusChanged);
    ThreadProbe probe(&page, &AuthPage::loadingStatusChanged);

    // Something shown before: an unknown table still replaces it (with nothing) and signals.
    QtConcurrent::run([&sync] { Q_EMIT sync.tableSyncing("menu"); }).waitForFinished();
    // waitForFinished() covers the emission only. The page takes the table over on the main
    // thread, which needs the event loop, hence the retrying check.
    QTRY_COMPARE(page.loadingStatus(), "Обновление меню");
    QtConcurrent::run([&sync, table] { Q_EMIT sync.tableSyncing(table); }).waitForFinished();
    QTRY_COMPARE(changed.size(), 2);
    QCOMPARE(page.loadingStatus(), text);
    QVERIFY(probe.allOnMainThread());
}

void TestQmlBridge::authUnsyncedCountFollowsTheJournal()
{
    AuthPage page(env.get(), nullptr, nullptr);
    QCOMPARE(page.countUnsyncEntity(), 0);
    QSignalSpy changed(&page, &AuthPage::countUnsyncEntityChanged);
    ThreadProbe probe(&page, &AuthPage::countUnsyncEntityChanged);

    Order first, second;
    first.uuid = "o1";
    second.uuid = "o2";
    // A flow journals its changes on a pool thread.
    QtConcurrent::run([this, first, second] {
        // The pool thread waits for the insert and the main thread waits for the pool thread, so
        // no events are handled meanwhile. The page learns of the two rows in the QTRY_COMPARE
        // below.
        env->syncModel->insert(QList<Order>{first, second}).waitForFinished();
    }).waitForFinished();
    QTRY_COMPARE(page.countUnsyncEntity(), 2);
    QVERIFY(!changed.isEmpty());

    // Sent to the cloud: the count drops, and QML is told so.
    changed.clear();
    // Passing -1 returns both unsent rows.
    const QList<Sync> unsent = QtConcurrent::run([this] { return env->syncModel->unsyncEnities(-1).result(); }).result();
    QCOMPARE(unsent.size(), 2);
    // Marks one of the two rows as sent, so the count must go from 2 to 1; marking both could not
    // tell a proper count from a plain clearing.
    QtConcurrent::run([this, uuid = unsent.first().uuid] { env->syncModel->synced({uuid}).waitForFinished(); })
        .waitForFinished();
    QTRY_COMPARE(page.countUnsyncEntity(), 1);
    QVERIFY(!changed.isEmpty());
    QVERIFY(probe.allOnMainThread());
}

void TestQmlBridge::authInfoFollowsItsSources_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("support mode") << "support" << QByteArray("terminalName") << QVariant("#support");
    QTest::newRow("terminal") << "terminal" << QByteArray("terminalName") << QVariant("Pass 2");
    QTest::newRow("point") << "point" << QByteArray("pointName") << QVariant("Cafe");
    QTest::newRow("common") << "common" << QByteArray("supportPhone") << QVariant("+7 900 000-00-01");
    QTest::newRow("log") << "log" << QByteArray("lvlPushLog") << QVariant(4);
    QTest::newRow("domain") << "domain" << QByteArray("domain") << QVariant("cafe.example");
}

// Changes one source per row and reads the matching property by name, as QML would. All the
// sources share the single signal infoChanged, so one change must give exactly one signal.
void TestQmlBridge::authInfoFollowsItsSources()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);

    AuthPage page(env.get(), nullptr, nullptr);
    QSignalSpy info(&page, &AuthPage::infoChanged);
    ThreadProbe probe(&page, &AuthPage::infoChanged);

    if (source == "support") {
        setFromPool(env->isSupportMode, true);
    } else if (source == "terminal") {
        // Only the field under test is filled in; the rest of the configuration keeps its
        // defaults.
        TermianlConfig config;
        config.terminalName = value.toString();
        setFromPool(env->terminalConfig, config);
    } else if (source == "point") {
        PointConfig config;
        config.pointName = value.toString();
        setFromPool(env->pointConfig, config);
    } else if (source == "common") {
        CommonConfig config;
        config.support_phone = value.toString();
        setFromPool(env->commonConfig, config);
    } else if (source == "log") {
        LogConfig config;
        config.push_lvl = value.toInt();
        setFromPool(env->logConfig, config);
    } else if (source == "domain") {
        setFromPool(env->domain, value.toString());
    }
    QTRY_COMPARE(info.size(), 1);
    QCOMPARE(page.property(property), value);
    QVERIFY(probe.allOnMainThread());

    if (source == "support") {
        // Support over: the configured name returns.
        setFromPool(env->isSupportMode, false);
        QTRY_COMPARE(info.size(), 2);
        // No terminal configuration was set in this row, so the configured name that returns is
        // the empty one.
        QCOMPARE(page.terminalName(), QString());
    }
}

void TestQmlBridge::authVersionStrings()
{
    AuthPage page(env.get(), nullptr, nullptr);
    QCOMPARE(page.shortVersionString(), "1.0.0");
    QCOMPARE(page.longVersionString(), "1.0.0-72-stable");
}

// ---- SettingsPage ----

void TestQmlBridge::settingsDefaults_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("lang");
    QTest::newRow("English, United States") << QLocale(QLocale::English, QLocale::UnitedStates) << "en_US";
    // A locale outside the two offered languages falls back to Russian.
    QTest::newRow("German: not offered") << QLocale(QLocale::German, QLocale::Germany) << "ru_RU";
    QTest::newRow("Russian") << QLocale(QLocale::Russian, QLocale::Russia) << "ru_RU";
}

void TestQmlBridge::settingsDefaults()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, lang);

    // The page picks its language while it is built, and with an empty store the locale decides.
    QLocale::setDefault(locale);
    SettingsPage page(env.get());
    QCOMPARE(page.currentLang().value("action").toString(), lang);
    QCOMPARE(page.currentTheme(), "dark");
    QCOMPARE(page.langModel().size(), 2);
    QCOMPARE(page.themeModel().size(), 2);
    // Nothing is stored until the user chooses.
    QVERIFY(store().allKeys().isEmpty());
    // The source texts are Russian, so translate() returns its own key when Russian is chosen.
    // Only the English row proves that building the page loaded a translation.
    const bool english = lang == "en_US";
    QCOMPARE(QCoreApplication::translate("AuthPage", "Обновление заказов"),
             english ? QString("Updating orders") : QString("Обновление заказов"));
    // The core's own texts follow the same choice.
    QCOMPARE(QCoreApplication::translate("AppCore", "Сервер не доступен"),
             english ? QString("Server unavailable") : QString("Сервер не доступен"));
}

void TestQmlBridge::settingsUnknownStoredThemeReadsDark()
{
    store().setValue("theme", "purple");
    SettingsPage page(env.get());
    QCOMPARE(page.currentTheme(), "dark");
    // The fallback is applied when reading; the stored value is not overwritten.
    QCOMPARE(store().value("theme").toString(), "purple");
}

void TestQmlBridge::settingsThemeIsStoredAndKept()
{
    {
        SettingsPage page(env.get());
        QSignalSpy changed(&page, &SettingsPage::currentThemeChanged);
        page.setTheme("light");
        page.setTheme("light");
        // Choosing the theme that is already set still signals, so two calls give two signals.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(page.currentTheme(), "light");
        QCOMPARE(store().value("theme").toString(), "light");
    }
    // The first page is gone by now, so "light" can only come from the store.
    SettingsPage next(env.get());
    QCOMPARE(next.currentTheme(), "light");
}

void TestQmlBridge::settingsLanguageChangeTranslates()
{
    SettingsPage page(env.get());
    QSignalSpy lang(&page, &SettingsPage::currentLangChanged);
    QSignalSpy retranslate(&page, &SettingsPage::retranslateUI);
    QSignalSpy themes(&page, &SettingsPage::themeModelChanged);

    page.setLang("en_US");
    QCOMPARE(page.currentLang().value("name").toString(), "English");
    // The theme names follow the running program's language.
    QCOMPARE(themes.size(), 1);
    // Index 0 is the light theme and index 1 the dark one. The name is translated, while the
    // action is a fixed code that stays the same in both languages.
    QCOMPARE(page.themeModel().at(0).toObject().value("name").toString(), "Light");
    QCOMPARE(page.themeModel().at(1).toObject().value("action").toString(), "dark");
    QCOMPARE(store().value("lang").toString(), "en_US");
    QCOMPARE(QCoreApplication::translate("AuthPage", "Обновление заказов"), "Updating orders");
    // A controller built now speaks English.
    FakeSyncService sync;
    AuthPage auth(env.get(), &sync, nullptr);
    // Emitted on the main thread, where the page lives, so its text is ready without waiting.
    Q_EMIT sync.tableSyncing("menu");
    QCOMPARE(auth.loadingStatus(), "Updating the menu");

    page.setLang("ru_RU");
    QCOMPARE(QCoreApplication::translate("AuthPage", "Обновление заказов"), "Обновление заказов");
    QCOMPARE(page.currentLang().value("action").toString(), "ru_RU");
    QCOMPARE(page.themeModel().at(0).toObject().value("name").toString(), "Светлая");

    // A language not offered is stored as asked; the texts stay Russian.
    page.setLang("de_DE");
    QVERIFY(page.currentLang().isEmpty());
    QCOMPARE(store().value("lang").toString(), "de_DE");
    QCOMPARE(QCoreApplication::translate("AuthPage", "Обновление заказов"), "Обновление заказов");
    // One signal for each of the three calls, en_US, ru_RU and de_DE; the language that is not
    // offered counts as well.
    QCOMPARE(lang.size(), 3);
    QCOMPARE(retranslate.size(), 3);

    // Stored outside the list, it starts in Russian and the store keeps the code.
    SettingsPage next(env.get());
    // The running page reports no language after de_DE, but a new page with the same stored code
    // falls back to ru_RU.
    QCOMPARE(next.currentLang().value("action").toString(), "ru_RU");
    QCOMPARE(store().value("lang").toString(), "de_DE");
}

void TestQmlBridge::settingsStartInEnglishTranslatesAtOnce()
{
    // init() set a Russian locale, so English below shows that the stored choice wins over it.
    store().setValue("lang", "en_US");
    SettingsPage page(env.get());
    QCOMPARE(page.currentLang().value("action").toString(), "en_US");
    QCOMPARE(page.themeModel().at(0).toObject().value("name").toString(), "Light");
    QCOMPARE(page.themeModel().at(1).toObject().value("action").toString(), "dark");
    // setLang() was never called here, so the translation has to be in place from the constructor
    // alone.
    QCOMPARE(QCoreApplication::translate("AuthPage", "Обновление заказов"), "Updating orders");
}

QTEST_MAIN(TestQmlBridge)
#include "tst_qmlbridge.moc"
