// Arguments another terminal sends with "runFlow", through the core's remote road on the real
// point.db: a booking without a table and a client of wrongly typed or oversized fields are
// refused before anything is sent to the cloud or written.

#include "appcore.h"
#include "cloudsimulatorprocess.h"
#include "cloudtestsupport.h"
#include "shared/threadstorage.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The using-declarations lift protected members of AppCore into public reach, so the test can set
// the environment, ask for a token and raise a peer's request. No behaviour is overridden: the
// core under test is the real one.
class RemoteCore : public AppCore
{
public:
    using AppCore::api;
    using AppCore::env;
    using AppCore::localSyncDBService;
};

// Gives the first column of the first row, or -1 when the query fails or has no row. A count over
// an empty table is 0, so the two cases stay apart.
int count(const QString &sql)
{
    QSqlQuery query(ThreadStorage::instance()->database());
    if (!query.exec(sql) || !query.next())
        return -1;
    return query.value(0).toInt();
}

} // namespace

class TestRemoteFlowArguments : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void bookingWithoutATableIsRefused_data();
    void bookingWithoutATableIsRefused();
    void clientWithBadFieldsIsRefused_data();
    void clientWithBadFieldsIsRefused();

private:
    // The peer's request as the core receives it; "message|description" of its refusal, or
    // "ok" when the flow ran through.
    QString runFromPeer(const QString &name, const QJsonObject &args);
    int orderRequests();

    // Declared first and so destroyed last: the directory outlives the core and the simulator
    // process that are declared after it.
    QTemporaryDir m_home;
    std::unique_ptr<CloudSimulatorProcess> m_cloud;
    // Rebuilt by init() for every data row, while the cloud process is shared by the whole run.
    std::unique_ptr<RemoteCore> m_core;
};

void TestRemoteFlowArguments::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Has to come before init() builds the first core. HOME and test mode decide where
    // QStandardPaths puts its folders, so without this the run could touch the real profile of
    // whoever starts it.
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", m_home.filePath("share").toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    // The identity the cloud asks of every request.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QCoreApplication::instance()->setProperty("VERSION_CODE", "72");
    QCoreApplication::instance()->setProperty("SHORT_APP_NAME", "pk");
    QCoreApplication::instance()->setProperty("LONG_APP_NAME", "package");
    m_cloud = std::make_unique<CloudSimulatorProcess>();
    // A failure here skips the whole run, and the message shows which binary path was tried.
    QVERIFY2(m_cloud->isRunning(), qPrintable(CloudSimulatorProcess::binaryPath()));
}

// Qt Test calls this before each data row. The order counts: the environment must point to the
// simulator before the token is requested, and the request log is emptied last.
void TestRemoteFlowArguments::init()
{
    m_cloud->reset();
    m_core = std::make_unique<RemoteCore>();
    // A point the cloud knows and takes bookings for: only the request itself is refused here.
    m_core->env.useHttps.set(false);
    m_core->env.host.set(m_cloud->host());
    const Outcome token = outcomeOf(m_core->api.requestToken(QStringLiteral("demo"), QStringLiteral("term-remote")));
    QVERIFY2(token.ok, qPrintable(token.message));
    // Drops the token request from the log, so a row sees only the requests its own flow caused.
    m_cloud->clearRequests();
}

void TestRemoteFlowArguments::cleanup()
{
    // Releasing the core here keeps two from existing at once: the assignment in init() would
    // build the new core before it destroyed the old one.
    m_core.reset();
}

// Emits the signal by which the sync service hands over a peer's request, then waits for the
// promise passed along with it. The three outcomes become plain text, so a row can compare message
// and description in one step.
QString TestRemoteFlowArguments::runFromPeer(const QString &name, const QJsonObject &args)
{
    // Shared ownership lets the receiver hold the promise after the emit has returned, which a
    // flow that finishes later needs.
    auto promise = QSharedPointer<QPromise<FlowResult>>::create();
    Q_EMIT m_core->localSyncDBService.runFlow(name, args, promise);
    QFuture<FlowResult> answer = promise->future();
    // A timeout has a text of its own, so a flow that hangs shows up in the comparison as "no
    // answer" and not as a refusal or a success.
    if (!waitForFuture(answer, 60000))
        return QStringLiteral("no answer");
    try {
        // Rethrows the exception stored in the future. The result itself is not read, since only
        // success or refusal matters here.
        answer.waitForFinished();
    } catch (const AppException &e) {
        return e.message() + QLatin1Char('|') + e.description();
    }
    return QStringLiteral("ok");
}

// Counts logged requests with "/orders" anywhere in their path. The log starts empty after init(),
// so 0 means the flow sent no such request.
int TestRemoteFlowArguments::orderRequests()
{
    int found = 0;
    for (const QJsonValue &request : m_cloud->requests()) {
        if (request.toObject().value(QStringLiteral("path")).toString().contains(QStringLiteral("/orders")))
            ++found;
    }
    return found;
}

// The rows go inwards through the arguments: first the booking object is missing or of a wrong
// type, then the table list is missing, empty or no list, and last the list has entries but none
// names a table.
void TestRemoteFlowArguments::bookingWithoutATableIsRefused_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("description");
    // Taking a QJsonValue lets the same helper wrap an array or a bare text as "table_uuids". The
    // guest's name is always present, so the tables are the only thing wrong.
    const auto booking = [](const QJsonValue &tables) {
        return QJsonObject{{"booking", QJsonObject{{"table_uuids", tables}, {"name", "Анна"}}}};
    };
    const QString noTable = QStringLiteral("Не выбран стол");
    const QString junk = QStringLiteral("Неверный стол в бронировании");
    QTest::newRow("no arguments") << QJsonObject{} << "Нет данных бронирования";
    QTest::newRow("booking is a text") << QJsonObject{{"booking", "t1"}} << "Нет данных бронирования";
    QTest::newRow("no table list") << QJsonObject{{"booking", QJsonObject{{"name", "Анна"}}}} << noTable;
    QTest::newRow("empty table list") << booking(QJsonArray{}) << noTable;
    QTest::newRow("table list is a text") << booking("t1") << noTable;
    QTest::newRow("number, text, null") << booking(QJsonArray{1, "x", QJsonValue::Null}) << junk;
    QTest::newRow("empty object") << booking(QJsonArray{QJsonObject{}}) << junk;
    QTest::newRow("empty table uuid") << booking(QJsonArray{QJsonObject{{"table_uuid", ""}}}) << junk;
}

void TestRemoteFlowArguments::bookingWithoutATableIsRefused()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, description);
    // Tables a booking could leave rows in. The backticks are needed because ORDER is an SQL
    // keyword.
    const QStringList tables{QStringLiteral("table_booking"), QStringLiteral("table_booking_to_table"),
                             QStringLiteral("`order`")};
    QList<int> before;
    for (const QString &table : tables)
        before << count(QStringLiteral("SELECT count(*) FROM ") + table);

    // The message half is the same for all rows; only the description after the bar tells the
    // reasons apart.
    QCOMPARE(runFromPeer(QStringLiteral("booking_table_flow"), args),
             QStringLiteral("Не удалось сохранить бронирование|") + description);
    QCOMPARE(orderRequests(), 0);
    QList<int> after;
    for (const QString &table : tables)
        after << count(QStringLiteral("SELECT count(*) FROM ") + table);
    QCOMPARE(after, before);
}

void TestRemoteFlowArguments::clientWithBadFieldsIsRefused_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("description");
    // Starts from a valid name and phone, then insert() replaces the key or adds it. For example,
    // client("fullname", 5) keeps the good phone, so the refusal can only come from the name.
    const auto client = [](const char *key, const QJsonValue &value) {
        QJsonObject args{{"fullname", "Сидоров Сидор"}, {"phone", "+79000000002"}};
        args.insert(QLatin1String(key), value);
        return args;
    };
    const auto wrong = [](const char *key) { return QStringLiteral("Неверное значение поля «%1»").arg(QLatin1String(key)); };
    QTest::newRow("no arguments") << QJsonObject{} << "Не указано имя клиента";
    QTest::newRow("blank name") << client("fullname", "   ") << "Не указано имя клиента";
    QTest::newRow("name a number") << client("fullname", 5) << wrong("fullname");
    QTest::newRow("name a list") << client("fullname", QJsonArray{"Сидоров"}) << wrong("fullname");
    // Written as a double because the number does not fit a 32-bit int; JSON numbers are doubles
    // anyway.
    QTest::newRow("phone a number") << client("phone", 79000000002.0) << wrong("phone");
    QTest::newRow("e-mail an object") << client("email", QJsonObject{{"a", 1}}) << wrong("email");
    QTest::newRow("uuid a number") << client("uuid", 17) << wrong("uuid");
    QTest::newRow("programme id a text") << client("discountId", "5") << wrong("discountId");
    QTest::newRow("programme id a fraction") << client("discountId", 1.5) << wrong("discountId");
    QTest::newRow("programme id negative") << client("discountId", -1) << wrong("discountId");
    QTest::newRow("gender a text") << client("isMale", "true") << wrong("isMale");
    // 4 << 20 is 4194304 characters, far past the limit of 255, while the comment row below goes
    // just one character over its limit of 1000.
    QTest::newRow("4 MiB name") << client("fullname", QString(4 << 20, QLatin1Char('a')))
                                << "Поле «fullname» длиннее 255 символов";
    QTest::newRow("comment past its length") << client("comment", QString(1001, QLatin1Char('c')))
                                             << "Поле «comment» длиннее 1000 символов";
}

void TestRemoteFlowArguments::clientWithBadFieldsIsRefused()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, description);
    // Both the client table and its entries in the sync journal are counted, since a refused
    // client must leave neither a record nor a journal entry to pass on.
    const int clients = count(QStringLiteral("SELECT count(*) FROM client"));
    const int journalled = count(QStringLiteral("SELECT count(*) FROM sync WHERE name = 'client'"));

    QCOMPARE(runFromPeer(QStringLiteral("create_client"), args), QStringLiteral("Невозможно создать|") + description);
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM client")), clients);
    QCOMPARE(count(QStringLiteral("SELECT count(*) FROM sync WHERE name = 'client'")), journalled);
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRemoteFlowArguments)
#include "tst_remoteflowarguments.moc"
