/*
 * Checks the plumbing around flows: how a key finds its flow, what a flow receives, how an answer
 * list is read and what reaches the log. Most tests are tables that compare one call's result with
 * an expected value. A flow and a creator registered here at program start let the factory be
 * tested with known behaviour beside the real keys. The last test runs the logout flow against a
 * real AppEnv and checks which of its state changes.
 */
#include "appenv.h"
#include "appservices.h"
#include "flows/flowfactory.h"
#include "flows/flowlog.h"
#include "flows/unknownflow.h"
#include "shared/flowresult.h"
#include "shared/logger.h"
#include "shared/secretmask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

struct LoggedLine
{
    QString text;
    QString file;
    int level;
};

// Lines written through the logger while the capture lives.
struct LogCapture
{
    // Static because the hook captures nothing. There is no lock, so the capture suits only code
    // that logs on the test's own thread.
    static inline QList<LoggedLine> lines;
    LogCapture()
    {
        lines.clear();
        Logger::writeToDb = [](const QString &message, const char *file, const char *, int, int level) {
            lines.append({message, QString::fromLatin1(file), level});
        };
    }
    // Removes the hook, so nothing is appended after the test and only one capture should exist at
    // a time.
    ~LogCapture() { Logger::writeToDb = nullptr; }
};

// A flow registered by this test: keeps what it was built from.
class RecordingFlow : public IFlow
{
public:
    // The internal name differs on purpose from the registered key "test_recording", so a test can
    // tell which of the two flowName() reports.
    RecordingFlow(AppEnv *env, AppServices services, QJsonObject args)
        : IFlow(env, services, std::move(args), QStringLiteral("recording_flow"))
    {
    }
    // The tests build this flow but do not run it, so an empty future is enough.
    QFuture<QList<QJSValue>> run() override { return {}; }

    AppEnv *environment() const { return env; }
    QJsonObject arguments() const { return args; }
    // Untyped pointers let ten unrelated service types be compared as one list. The order here
    // must match the expected list in flowKeepsItsArgumentsAndTheTenServices().
    QList<const void *> services() const
    {
        return {userAccessService, businessAccessService, kktService,   printService,          acquiringService,
                scanService,       mathCoreService,       logicService, docsInBoxEgaisService, docsInBoxMarkingService};
    }
};

} // namespace

// Placed at file scope so that the registration is done before main() starts the tests, like the
// nullCreator object below.
VT_REGISTER_FLOW("test_recording", RecordingFlow)

namespace {
// Its constructor runs while static objects are set up. It adds a key that exists in the registry
// but whose creator returns nullptr, a case distinct from a key that is not registered.
const struct NullCreator
{
    NullCreator()
    {
        FlowRegistry::instance().insert(QStringLiteral("test_null_creator"),
                                        [](AppEnv *, const AppServices &, QJsonObject) -> IFlow * { return nullptr; });
    }
} nullCreator;

// Makes a recognisable pointer out of a number. Nothing lives at that address, so the result may
// be copied and compared but must not be dereferenced.
template <typename T>
T *fake(quintptr address)
{
    return reinterpret_cast<T *>(address);
}

// Returns a marker text for an unfinished future instead of calling result(), which would block
// the test; the comparison then fails with a readable value.
QList<QJSValue> resultOf(const QFuture<QList<QJSValue>> &future)
{
    return future.isFinished() ? future.result() : QList<QJSValue>{QJSValue(QStringLiteral("not finished"))};
}

} // namespace

class TestFlowFramework : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void factoryFindsFlowsByExactKey_data();
    void factoryFindsFlowsByExactKey();
    void localOnlyKeys_data();
    void localOnlyKeys();
    void flowKeepsItsArgumentsAndTheTenServices();
    void resultListReading_data();
    void resultListReading();
    void logQuoting_data();
    void logQuoting();
    void dispatchArgumentsAreMaskedAndCut_data();
    void dispatchArgumentsAreMaskedAndCut();
    void maskSecrets_data();
    void maskSecrets();
    void logoutEmptiesOnlyTheCurrentUser();
};

// Keys must match character for character: another letter case or a blank at either end leads to
// the unknown flow. Key and internal name are separate columns because they can differ beyond the
// suffix, as auth_pin_code and auth_pincode_flow do.
void TestFlowFramework::factoryFindsFlowsByExactKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("flowName"); // the built flow's internal name
    QTest::addColumn<bool>("unknown");
    // Nothing here refers to the logout flow's code: its registration is linked in all the same.
    QTest::newRow("logout_user") << "logout_user" << "logout_user_flow" << false;
    QTest::newRow("auth_domain") << "auth_domain" << "auth_domain_flow" << false;
    QTest::newRow("auth_pin_code") << "auth_pin_code" << "auth_pincode_flow" << false;
    QTest::newRow("init_user_flow") << "init_user_flow" << "init_user_flow" << false;
    QTest::newRow("auth_qr") << "auth_qr" << "auth_qr_flow" << false;
    QTest::newRow("remove_db") << "remove_db" << "remove_db_flow" << false;
    QTest::newRow("other letter case of a login key") << "Auth_Pin_Code" << "unknown_flow" << true;
    QTest::newRow("registered by a test") << "test_recording" << "recording_flow" << false;
    QTest::newRow("other letter case") << "Logout_user" << "unknown_flow" << true;
    QTest::newRow("leading blank") << " logout_user" << "unknown_flow" << true;
    QTest::newRow("trailing blank") << "logout_user " << "unknown_flow" << true;
    QTest::newRow("empty") << "" << "unknown_flow" << true;
    QTest::newRow("secret_menu") << "secret_menu" << "unknown_flow" << true;
    // The quote matters for the log check: the key must appear there escaped, as name="a\"b", and
    // not end the quoted value early.
    QTest::newRow("quote in the key") << "a\"b" << "unknown_flow" << true;
    // The key is found here, yet the caller must still receive a usable flow and the same log line
    // as for an unregistered key.
    QTest::newRow("creator gives none") << "test_null_creator" << "unknown_flow" << true;
}

void TestFlowFramework::factoryFindsFlowsByExactKey()
{
    QFETCH(QString, key);
    QFETCH(QString, flowName);
    QFETCH(bool, unknown);
    LogCapture log;
    // No environment and no services are passed, so merely building one of these flows must not
    // use them; the unique_ptr takes ownership of the flow.
    std::unique_ptr<IFlow> flow(FlowFactory::create(key, nullptr, AppServices(), QJsonObject()));
    QVERIFY(flow);
    QCOMPARE(flow->flowName(), flowName);
    QCOMPARE(dynamic_cast<UnknownFlow *>(flow.get()) != nullptr, unknown);

    // A key that resolves must build its flow silently; the log checks that follow apply to the
    // fallback only.
    if (!unknown) {
        QVERIFY(LogCapture::lines.isEmpty());
        return;
    }
    // Exactly one line at level 2 is expected, and it names the factory's source file, so the
    // report comes from the lookup and not from the flow it returns.
    QCOMPARE(LogCapture::lines.size(), 1);
    QCOMPARE(LogCapture::lines[0].level, 2);
    QCOMPARE(LogCapture::lines[0].file, QStringLiteral("flowfactory.cpp"));
    QCOMPARE(LogCapture::lines[0].text,
             QStringLiteral("[FLOW][FACTORY] status=error reason=unknown-flow-type name=") + FlowLog::quoted(key));

    // The fallback answers at once with its one text and logs nothing more.
    const QList<QJSValue> answer = resultOf(flow->run());
    QCOMPARE(answer.size(), 1);
    QCOMPARE(answer[0].toString(), QStringLiteral("Неизвестное действие"));
    // The single text has to read as a failure with an empty description, so callers can treat an
    // unknown key like any other failed flow.
    QVERIFY(FlowResult(answer).isFailure());
    QCOMPARE(FlowResult(answer).errorDescription(), QString());
    QCOMPARE(LogCapture::lines.size(), 1);
}

// The match is as strict as the factory's: "Remove_db" and "logout_user " are not local-only,
// although they differ from listed keys by one character.
void TestFlowFramework::localOnlyKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("localOnly");
    // The key doubles as the row's name, so a failure report shows which of the six is wrong.
    for (const char *key : {"remove_db", "auth_domain", "auth_qr", "auth_pin_code", "init_user_flow", "logout_user"})
        QTest::newRow(key) << key << true;
    QTest::newRow("an order flow") << "order_status" << false;
    QTest::newRow("other letter case") << "Remove_db" << false;
    QTest::newRow("trailing blank") << "logout_user " << false;
    QTest::newRow("empty") << "" << false;
}

void TestFlowFramework::localOnlyKeys()
{
    QFETCH(QString, key);
    QFETCH(bool, localOnly);
    QCOMPARE(FlowFactory::isLocalOnly(key), localOnly);
}

void TestFlowFramework::flowKeepsItsArgumentsAndTheTenServices()
{
    // Every field a distinct address: a pointer copied from the wrong field shows.
    AppServices services;
    // The 24 fields get the addresses 0x10 to 0x180 in steps of 0x10. Only ten of them reach a
    // flow; the others are filled so that copying a neighbour by mistake gives a wrong address
    // instead of a null.
    services.dbService = fake<DBService>(0x10);
    services.envService = fake<ENVService>(0x20);
    services.syncDBService = fake<BackSyncDBService>(0x30);
    services.kktService = fake<Kkt::Service>(0x40);
    services.printService = fake<Printing::PrintService>(0x50);
    services.cashdrawService = fake<CashdrawService>(0x60);
    services.fiscalKktService = fake<FiscalKktService>(0x70);
    services.codeCheckService = fake<CodeCheckService>(0x80);
    services.rotationDBService = fake<RotationDBService>(0x90);
    services.logService = fake<LogService>(0xa0);
    services.pointService = fake<VTApiService>(0xb0);
    services.mathCoreService = fake<MathCoreService>(0xc0);
    services.scanService = fake<ScanService>(0xd0);
    services.scaleService = fake<ScaleService>(0xe0);
    services.acquiringService = fake<AcquiringService>(0xf0);
    services.businessAccessService = fake<BusinessAccessService>(0x100);
    services.userAccessService = fake<UserAccessService>(0x110);
    services.crashDumpService = fake<CrashDumpService>(0x120);
    services.logicService = fake<LogicService>(0x130);
    services.docsInBoxEgaisService = fake<DocsInBoxEgaisService>(0x140);
    services.docsInBoxMarkingService = fake<DocsInBoxMarkingService>(0x150);
    services.orderScreenAppService = fake<OrderScreenAppService>(0x160);
    services.updateTerminalService = fake<UpdateTerminalService>(0x170);
    services.localSyncDBService = fake<LocalSyncDBService>(0x180);

    AppEnv *env = fake<AppEnv>(0x1000);
    // The nested pin is there to show that masking belongs to logging: the flow itself must
    // receive the real value.
    const QJsonObject args{{"uuid", "o-1"}, {"nested", QJsonObject{{"pin", "1234"}}}};
    std::unique_ptr<IFlow> flow(FlowFactory::create(QStringLiteral("test_recording"), env, services, args));
    auto *recording = dynamic_cast<RecordingFlow *>(flow.get());
    QVERIFY(recording);
    QCOMPARE(recording->environment(), env);
    QCOMPARE(recording->arguments(), args); // whole and unmasked
    // Listed in the same order as RecordingFlow::services(); a new service in a flow has to be
    // added in both places.
    const QList<const void *> expected{services.userAccessService, services.businessAccessService,
                                       services.kktService,        services.printService,
                                       services.acquiringService,  services.scanService,
                                       services.mathCoreService,   services.logicService,
                                       services.docsInBoxEgaisService, services.docsInBoxMarkingService};
    QCOMPARE(recording->services(), expected);
}

// The first element decides. A non-empty text or true means failure, while an empty list, false,
// 0, undefined and an empty text mean success. The second element is the description, even when
// the list counts as a success.
void TestFlowFramework::resultListReading_data()
{
    QTest::addColumn<QList<QJSValue>>("list");
    QTest::addColumn<bool>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("description");
    QTest::newRow("empty") << QList<QJSValue>{} << false << "" << "";
    QTest::newRow("[false]") << QList<QJSValue>{QJSValue(false)} << false << "false" << "";
    // Easy to misread: [true] is a failure whose message is "true", so a flow must not answer true
    // to report success.
    QTest::newRow("[true]") << QList<QJSValue>{QJSValue(true)} << true << "true" << "";
    QTest::newRow("message and description")
        << FlowResult::failure(QStringLiteral("Смена закрыта"), QStringLiteral("d")) << true << "Смена закрыта" << "d";
    QTest::newRow("message only") << FlowResult::failure(QStringLiteral("m")) << true << "m" << "";
    QTest::newRow("empty message counts as success")
        << QList<QJSValue>{QJSValue(QString()), QJSValue(QStringLiteral("d"))} << false << "" << "d";
    QTest::newRow("zero") << QList<QJSValue>{QJSValue(0)} << false << "0" << "";
    QTest::newRow("undefined") << QList<QJSValue>{QJSValue()} << false << "undefined" << "";
    // Elements past the second affect neither message nor description, but they still count in
    // size().
    QTest::newRow("three elements") << QList<QJSValue>{QJSValue("m"), QJSValue("d"), QJSValue("x")} << true << "m" << "d";
}

void TestFlowFramework::resultListReading()
{
    QFETCH(QList<QJSValue>, list);
    QFETCH(bool, failure);
    QFETCH(QString, message);
    QFETCH(QString, description);
    const FlowResult result(list);
    QCOMPARE(result.isFailure(), failure);
    // The static form and the object must agree for every row, since callers can use either.
    QCOMPARE(FlowResult::isFailure(list), failure);
    QCOMPARE(result.errorMessage(), message);
    QCOMPARE(result.errorDescription(), description);
    QCOMPARE(result.size(), list.size());
}

// The result is always one line in double quotes: quotes, backslashes, line breaks and control
// characters are escaped, other letters stay readable.
void TestFlowFramework::logQuoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "order_status" << "\"order_status\"";
    QTest::newRow("empty") << "" << "\"\"";
    QTest::newRow("quote and backslash") << "a\"b\\c" << "\"a\\\"b\\\\c\"";
    QTest::newRow("line break and tab") << "a\nb\tc" << "\"a\\nb\\tc\"";
    QTest::newRow("control character") << QString(QChar(0x01)) << "\"\\u0001\"";
    QTest::newRow("Cyrillic unchanged") << "Неизвестное действие" << "\"Неизвестное действие\"";
    QTest::newRow("256 characters whole") << QString(256, QLatin1Char('x'))
                                          << "\"" + QString(256, QLatin1Char('x')) + "\"";
    // The limit is 256 characters of content: 100000 letters become 256 letters, an ellipsis and
    // the two quotes, 259 characters in all.
    QTest::newRow("longer outside text cut") << QString(100000, QLatin1Char('x'))
                                             << "\"" + QString(256, QLatin1Char('x')) + QChar(0x2026) + "\"";
}

void TestFlowFramework::logQuoting()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    QCOMPARE(FlowLog::quoted(text), quoted);
}

void TestFlowFramework::dispatchArgumentsAreMaskedAndCut_data()
{
    // {"a":"xxx..."} is 8 bytes around the value.
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("logged");
    // 1016 letters plus the 8 bytes around them make exactly 1024, the longest text that is kept
    // whole.
    const QString at1024(1016, QLatin1Char('x'));
    QTest::newRow("exactly 1024 bytes: whole") << QJsonObject{{"a", at1024}}
                                               << QStringLiteral("{\"a\":\"%1\"}").arg(at1024);
    // One more letter makes 1025 bytes, so the closing brace is lost and the logged text is no
    // longer valid JSON.
    QTest::newRow("1025 bytes: the last byte goes")
        << QJsonObject{{"a", at1024 + QLatin1Char('y')}} << QStringLiteral("{\"a\":\"%1y\"").arg(at1024);
    // A two-byte letter whose second byte is the 1025th: the whole letter goes.
    const QString before(1017, QLatin1Char('x'));
    QTest::newRow("a letter cut in the middle")
        << QJsonObject{{"a", before + QStringLiteral("ж")}} << QStringLiteral("{\"a\":\"%1").arg(before);
    // Here 6 + 1016 = 1022, so the letter takes bytes 1023 and 1024 and just fits; the y and the
    // closing characters go.
    QTest::newRow("a letter ending at the 1024th byte stays")
        << QJsonObject{{"a", QString(1016, QLatin1Char('x')) + QStringLiteral("жy")}}
        << QStringLiteral("{\"a\":\"%1ж").arg(QString(1016, QLatin1Char('x')));
    // The order of steps shows in this row: cutting first would spend the limit on 2000 digits and
    // lose the uuid, while masking first shrinks the whole text below the limit.
    QTest::newRow("masked before the cut") << QJsonObject{{"code", QString(2000, QLatin1Char('1'))}, {"uuid", "u"}}
                                           << QStringLiteral("{\"code\":\"***\",\"uuid\":\"u\"}");
}

void TestFlowFramework::dispatchArgumentsAreMaskedAndCut()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, logged);
    QCOMPARE(FlowLog::argumentsText(args), logged);
}

void TestFlowFramework::maskSecrets_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QJsonObject>("masked");
    // "codes" stays as it is: a name must match a secret name entirely, not just begin with it.
    QTest::newRow("nothing secret") << QJsonObject{{"uuid", "o-1"}, {"codes", "1"}, {"n", 2}}
                                    << QJsonObject{{"uuid", "o-1"}, {"codes", "1"}, {"n", 2}};
    QTest::newRow("every secret name")
        << QJsonObject{{"code", "1234"},         {"pin", "1"},           {"pin_code", "2"},
                       {"password", "p"},        {"token", "t"},         {"access_token", "a"},
                       {"refresh_token", "r"}}
        << QJsonObject{{"code", "***"},  {"pin", "***"},          {"pin_code", "***"},     {"password", "***"},
                       {"token", "***"}, {"access_token", "***"}, {"refresh_token", "***"}};
    // The value is replaced whatever it is, so a number, an object and even null all become the
    // text "***", and the original type is not visible.
    QTest::newRow("any letter case, any value type")
        << QJsonObject{{"PIN", 1234}, {"Password", QJsonObject{{"x", 1}}}, {"TOKEN", QJsonValue::Null}}
        << QJsonObject{{"PIN", "***"}, {"Password", "***"}, {"TOKEN", "***"}};
    // Only member names count. The bare text "code" inside the array is a value and stays, while
    // the object beside it still has its token masked.
    QTest::newRow("any depth, inside arrays")
        << QJsonObject{{"user", QJsonObject{{"pin", "0000"}, {"id", 3}}},
                       {"list", QJsonArray{QJsonObject{{"token", "t"}}, "code", 5}}}
        << QJsonObject{{"user", QJsonObject{{"pin", "***"}, {"id", 3}}},
                       {"list", QJsonArray{QJsonObject{{"token", "***"}}, "code", 5}}};
    // A domain is masked only from its first slash on, so the part that identifies the place stays
    // readable in the log.
    QTest::newRow("domain with a support uuid") << QJsonObject{{"domain", "bar/6f1c-uuid"}}
                                                << QJsonObject{{"domain", "bar/***"}};
    QTest::newRow("domain with two slashes") << QJsonObject{{"Domain", "bar/a/b"}} << QJsonObject{{"Domain", "bar/***"}};
    // Nothing follows the slash, yet the stars are added all the same.
    QTest::newRow("domain ending in a slash") << QJsonObject{{"domain", "bar/"}} << QJsonObject{{"domain", "bar/***"}};
    QTest::newRow("plain domain") << QJsonObject{{"domain", "bar"}} << QJsonObject{{"domain", "bar"}};
    QTest::newRow("nested domain") << QJsonObject{{"point", QJsonObject{{"domain", "a/b"}}}}
                                   << QJsonObject{{"point", QJsonObject{{"domain", "a/***"}}}};
    // A number has no slash to look for, so it passes through, unlike the secret names, whose
    // values are masked for every type.
    QTest::newRow("domain that is not a text") << QJsonObject{{"domain", 7}} << QJsonObject{{"domain", 7}};
}

void TestFlowFramework::maskSecrets()
{
    QFETCH(QJsonObject, args);
    QFETCH(QJsonObject, masked);
    // The leading :: is needed because inside this class the plain name means the test method
    // itself.
    QCOMPARE(::maskSecrets(args), masked);
    // The debug form used by remote runs is masked the same way.
    const QString debug = FlowLog::argumentsDebugText(args);
    QVERIFY2(debug.startsWith(QStringLiteral("QJsonObject(")), qPrintable(debug));
    QVERIFY2(debug.contains(QString::fromUtf8(QJsonDocument(masked).toJson(QJsonDocument::Compact))), qPrintable(debug));
}

// Logging out must clear the user and nothing else: both shifts and the current order survive, and
// neither the logOut nor the tablesChanged signal is sent.
void TestFlowFramework::logoutEmptiesOnlyTheCurrentUser()
{
    LogCapture log;
    AppEnv env;
    User cashier;
    cashier.id = 7;
    cashier.updated_at = 100;
    Shift shift;
    shift.uuid = QStringLiteral("s-1");
    Order order;
    order.uuid = QStringLiteral("o-1");
    // Set before the spies are created, so the signals caused by this preparation are not counted.
    env.user.set(cashier);
    env.personalShift.set(shift);
    env.generalShift.set(shift);
    env.currentOrder.set(order);
    QSignalSpy userChanged(&env.user, &PrivateEnvVariable::changed);
    QSignalSpy loggedOut(&env, &AppEnv::logOut);
    QSignalSpy tables(&env, &AppEnv::tablesChanged);

    // The first run changes the user id from 7 to 0 and signals once. The second finds no user and
    // must still succeed, with the signal count staying at 1.
    for (int run = 0; run < 2; ++run) { // the second time no user is current
        std::unique_ptr<IFlow> flow(FlowFactory::create(QStringLiteral("logout_user"), &env, AppServices(),
                                                        QJsonObject{{"ignored", true}}));
        const QFuture<QList<QJSValue>> future = flow->run();
        // The flow is expected to finish inside run(), so its result can be read here without an
        // event loop.
        QVERIFY(future.isFinished());
        QVERIFY(future.result().isEmpty());
        QCOMPARE(env.user.get().id, 0);
        QCOMPARE(userChanged.size(), 1);
    }
    QCOMPARE(env.personalShift.get().uuid, QStringLiteral("s-1"));
    QCOMPARE(env.generalShift.get().uuid, QStringLiteral("s-1"));
    QCOMPARE(env.currentOrder.get().uuid, QStringLiteral("o-1"));
    // Gives queued signals a chance to arrive, so the zero counts below mean that none was sent.
    QCoreApplication::processEvents();
    QCOMPARE(loggedOut.size(), 0);
    QCOMPARE(tables.size(), 0);
    QVERIFY(LogCapture::lines.isEmpty());
}

QTEST_GUILESS_MAIN(TestFlowFramework)
#include "tst_flowframework.moc"
