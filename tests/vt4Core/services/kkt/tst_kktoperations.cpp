/*
 * Runs Kkt::Service against a fresh temporary database and checks what comes out of it: arguments
 * of the QML callback, service signals, and rows of kkt, kkt_task and sync. Registers seeded as
 * table rows are ScriptedKkt devices whose answers a case can hold back; a register saved in mock
 * mode becomes a PrintingMock. A typical case seeds rows with start(), takes the register with
 * holdingRegister(), invokes a slot, waits for the task in held, answers it and polls Recorder for
 * the callback. init() builds database, environment, models, service and script engine in that
 * order, and cleanup() takes them down with the service first. The captured log lines and
 * PrintingMock's static fields outlive a case, so init() resets them.
 */
#include "appenv.h"
#include "kkt/atol/atolanswereparser.h"
#include "kkt/deviceregistry.h"
#include "kkt/mock/mockkkt.h"
#include "models/kkttaskmodel.h"
#include "models/legalentitymodel.h"
#include "models/usermodel.h"
#include "printing/abstractprintabledocument.h"
#include "scriptedkkt.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/env/configs/terminalconfig.h"
#include "services/kkt/kktservice.h"
#include "shared/logger.h"
#include "testsupport.h"

#include <algorithm>

#include <QJSEngine>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <memory>

namespace {

// Filled through the logger hook for the whole run and emptied in init(), so a case finds only
// lines written since its own setup began.
QStringList g_lines;
// Has the signature Logger::writeToDb expects; only level and message are kept. Level 2 with
// "[KKT] op=remove" is stored as "2 [KKT] op=remove", the form removeAnswers() searches for.
void captureLine(const QString &message, const char *, const char *, int, int level)
{
    // The message is substituted last, so a percent sequence inside it is not taken for a
    // placeholder.
    g_lines << QStringLiteral("%1 %2").arg(level).arg(message);
}

// The mock register that records the test pages it was handed and may refuse them.
class PrintingMock : public Mock::KktDevice
{
public:
    using Mock::KktDevice::KktDevice;

    // Code with which print tasks are refused; 0 lets them through to the mock. It is static
    // because the device is created by the registered factory during save(), before a case could
    // reach the instance to set it up.
    static inline int printCode = 0;
    // Shared pointers keep the tasks readable after the device is done with them. Refused pages
    // are listed too.
    static inline QList<QSharedPointer<Kkt::PrintTask>> printed;

    // Handles a print task before the base class sees it: record first, then either refuse or pass
    // on. Tasks of other types go straight to the mock.
    void taskExecute(const QSharedPointer<Kkt::ITask> &task) override
    {
        if (task->type == Kkt::ITask::Print) {
            printed << task.staticCast<Kkt::PrintTask>();
            if (printCode != 0) {
                // The refusal is reported through the same signal that carries an ordinary result,
                // and the return after it keeps the base class from answering the same task a
                // second time.
                Q_EMIT _taskExecuted(task, QJsonDocument(), printCode, QStringLiteral("Нет бумаги"));
                return;
            }
        }
        Mock::KktDevice::taskExecute(task);
    }
};

// What QML callbacks were called with, and whether any call came off the main thread.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // Flattens one callback call into a single string, so that expectations can be written as
    // literals: (false, "Смена открыта") becomes "false|Смена открыта". A trailing bar means an
    // empty second argument. A lone empty string and a call without arguments both give "".
    Q_INVOKABLE void add(const QVariantList &arguments)
    {
        QStringList texts;
        for (const QVariant &value : arguments)
            texts << (value.typeId() == QMetaType::Bool ? (value.toBool() ? "true" : "false") : value.toString());
        calls << texts.join(QLatin1Char('|'));
        // The application object lives on the main thread, so its thread is the reference. Calls
        // are counted rather than failed here, and the cases compare the counter with 0.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++offMainThread;
    }

    // One entry per call in order of arrival; the size therefore also shows whether a callback ran
    // twice.
    QStringList calls;
    int offMainThread = 0;
};

// A register row of table kkt: the scripted register, or the mock.
QString kktRow(const QString &uuid, const QString &name, int legalEntity, int fiscalUser = 0,
               const QString &type = ScriptedKkt::TYPE)
{
    // The name inside the data JSON differs from the name column on purpose of comparison: a case
    // expecting "Первая" fails if "Из данных" wins. A fiscal user of 0 is written as NULL, meaning
    // none is chosen, and the register is marked as a mock.
    return QStringLiteral("INSERT INTO kkt (uuid, type, name, data, legal_entity_id, fiscal_user_id, terminal_user_id,"
                          " created_at, updated_at) VALUES ('%1', '%2', '%3', '{\"is_mock\": true, \"name\": \"Из данных\"}',"
                          " %4, %5, NULL, 1, 1)")
        .arg(uuid, type, name)
        .arg(legalEntity)
        .arg(fiscalUser ? QString::number(fiscalUser) : QStringLiteral("NULL"));
}

// The type is tested first because the static_cast is valid only for a Custom task; the && keeps
// other tasks from reaching it.
bool isStatus(const Kkt::ITask &task)
{
    return task.type == Kkt::ITask::Custom && static_cast<const Kkt::CustomTask &>(task).name.startsWith("status");
}

} // namespace

// Each slot with a _data partner runs once per row of that table, with init() and cleanup() around
// every row, so rows share no database or service.
class TstKktOperations : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;
    // The service is given a raw pointer to this object, so it has to outlive m_kkt.
    std::unique_ptr<AppEnv> m_env;
    std::unique_ptr<Kkt::Service> m_kkt;
    // Engine and recorder are plain pointers made in init() and deleted in cleanup(), where their
    // place in the order matters.
    QJSEngine *m_engine = nullptr;
    Recorder *m_rec = nullptr;
    // A script function that forwards its arguments to Recorder::add(). It belongs to m_engine and
    // has to be cleared before the engine is deleted.
    QJSValue m_cb;

    // Reads one scalar as an integer. Mostly a COUNT(*), but repeat() also uses it for a timestamp
    // column.
    int count(const QString &sql) const { return m_db->scalar(sql).toInt(); }

    // Rows go in before run(), which loads the registers. Loading finishes later, so the helper
    // polls until the list has the expected size; without that wait byUuid() could find nothing.
    void start(const QStringList &rows, int expected)
    {
        QVERIFY(m_db->execAll(rows));
        m_kkt->run();
        QTRY_COMPARE_WITH_TIMEOUT(m_kkt->kktCount(), expected, 30000);
    }

    // The scripted register k1; its own tasks (not its status requests) wait for answerHeld().
    ScriptedKkt *holdingRegister()
    {
        // The result is null when k1 is not in the list or is not a scripted register. Call this
        // after start(), because the plan is set on the live device and governs only tasks it
        // takes from then on.
        auto *kkt = qobject_cast<ScriptedKkt *>(m_kkt->factory()->byUuid(QStringLiteral("k1")));
        if (kkt)
            kkt->plan = [](const Kkt::ITask &task) {
                // Status requests keep being answered so that they do not fill held; index 0 is
                // then the first task the case itself caused.
                return isStatus(task) ? ScriptedKkt::Answer::Now : ScriptedKkt::Answer::Never;
            };
        return kkt;
    }

    // Answers the held task from a pool thread, as a driver's own thread would.
    static void answerOffMainThread(ScriptedKkt *kkt, int index, int code, const QString &error,
                                    const QJsonDocument &answer = QJsonDocument(QJsonObject{{"ok", true}}))
    {
        // Waiting makes sure answerHeld() has returned before the case goes on. The service may
        // still have to pass the result to the main thread, so callers poll for the callback
        // afterwards instead of checking it at once.
        QtConcurrent::run([=] { kkt->answerHeld(index, answer, code, error); }).waitForFinished();
    }

    void invoke(const char *slot, const QString &uuid)
    {
        // Slots are called by name so that data tables can list them. The two arguments select the
        // overload with a callback; clockNotices() uses the one taking only a uuid. Service and
        // test share a thread, so the slot has run by the time this returns, and an unknown slot
        // name fails the check.
        QVERIFY(QMetaObject::invokeMethod(m_kkt.get(), slot, Q_ARG(QString, uuid), Q_ARG(QJSValue, m_cb)));
    }

    // Collects one argument position over all recorded signals. For error and request, 0 is the
    // title and 1 the detail; for push, 0 is the PushType and 1 the text.
    QStringList texts(const QSignalSpy &spy, int argument) const
    {
        QStringList out;
        for (const QList<QVariant> &signal : spy)
            out << signal.at(argument).toString();
        return out;
    }

private Q_SLOTS:
    // Driver registration is process-wide and done once. Only the scripted driver and the mock are
    // entered here; saveWithoutMockModeNeedsTheMaker() depends on the real maker being absent.
    void initTestCase()
    {
        Logger::writeToDb = &captureLine;
        registerScriptedDriver();
        Kkt::DriverEntry entry;
        // Puts PrintingMock in the place of the plain mock, so a register saved in mock mode
        // records its test page.
        entry.create = [](const QJsonObject &settings) -> Kkt::IDevice * { return new PrintingMock(settings); };
        entry.deviceType = Kkt::IDevice::Atol;
        entry.answerParser = [] { return std::make_shared<AtolAnswereParser>(); };
        Kkt::DeviceRegistry::instance()->registerMock(std::move(entry));
    }

    // The order matters: the schema and rows must exist before the models read them, and the
    // models must be loaded before a settings page offers their content.
    void init()
    {
        g_lines.clear();
        PrintingMock::printCode = 0;
        PrintingMock::printed.clear();
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(CumulativeMigration().up(m_db->db()));
        // The rows cover the uneven cases: entity ids are not inserted in ascending order, user 3
        // has no first name and user 9 no patronymic. The cashier and settings page expectations
        // are built on these values.
        QVERIFY(m_db->execAll({
            QStringLiteral("INSERT INTO legal_entity (id, uuid, name) VALUES (7, 'le-7', 'ООО Ромашка'),"
                           " (8, 'le-8', 'ИП Иванов'), (6, 'le-6', 'АО Берёзка')"),
            QStringLiteral("INSERT INTO user_general (id, firstname, lastname, patronymic, inn, is_active) VALUES"
                           " (1, 'Иван', 'Петров', 'Ильич', '111', 1), (3, NULL, 'Кузнецова', 'Анна', '333', 1),"
                           " (9, 'Ольга', 'Смирнова', NULL, '999', 1)"),
        }));
        m_env = std::make_unique<AppEnv>();
        User current;
        // Id 9 matches a row of user_general, so a register can name the current user as its
        // fiscal user too. Inn 999 tells this cashier apart from 111 and 333.
        current.id = 9;
        current.lastname = QStringLiteral("Смирнова");
        current.firstname = QStringLiteral("Ольга");
        current.inn = QStringLiteral("999");
        m_env->user.set(current);
        // Makes newly added registers mocks. A case that needs the opposite switches it off after
        // start().
        m_env->useMockMode.set(true);
        // Both updates are asynchronous; waiting keeps the page cases from seeing empty lists.
        QVERIFY(waitForFuture(m_env->legalEntityModel.update()));
        QVERIFY(waitForFuture(m_env->userModel.update()));
        m_kkt = std::make_unique<Kkt::Service>(m_env.get());

        m_engine = new QJSEngine;
        m_rec = new Recorder;
        // The recorder has no parent, so newQObject() would otherwise hand it to the script
        // engine's garbage collector, while cleanup() deletes it as well.
        QJSEngine::setObjectOwnership(m_rec, QJSEngine::CppOwnership);
        m_engine->globalObject().setProperty("rec", m_engine->newQObject(m_rec));
        // Turns the arguments object into a real array, which converts to the QVariantList of
        // add(); callbacks with one or two arguments thus go through the same function.
        m_cb = m_engine->evaluate("(function() { rec.add(Array.prototype.slice.call(arguments)); })");
        QVERIFY(m_cb.isCallable());
    }

    // Also runs after a failed case, so it cannot count on tasks being answered. The service goes
    // first, which stops new work and drops the callbacks it holds.
    void cleanup()
    {
        m_kkt.reset();
        // Pool jobs may still be using the environment or the database, both destroyed below.
        QThreadPool::globalInstance()->waitForDone();
        // A QJSValue must not outlive its engine, so the callback is replaced with an empty value
        // before the delete.
        m_cb = QJSValue();
        delete m_engine;
        delete m_rec;
        m_env.reset();
        m_db.reset();
    }

    // --- The settings page ---

    // Legal entities in model order with the first chosen; "Текущий пользователь" (0) first
    // and chosen, users as "last first" (a missing first name keeps the space).
    void pageOffersLegalEntitiesAndUsers()
    {
        m_kkt->add();
        // The page is kept in a local because the items below are read through pointers obtained
        // from it.
        AMenu page = m_kkt->settings()->settings();
        const AMenuItem *legal = page.byName("legal_entity_id");
        // The expected order is read from the model, not spelled out: the case fixes that the page
        // follows the model, whatever sorting the model applies.
        QStringList modelOrder;
        for (int row = 0; row < m_env->legalEntityModel.rowCount(); ++row)
            modelOrder << m_env->legalEntityModel.at(row).name;
        QCOMPARE(modelOrder.size(), 3);
        QCOMPARE(legal->menuNames(), modelOrder);
        // value() is the text shown and realValue() the id behind it; both have to point at the
        // same first row.
        QCOMPARE(legal->value().toString(), modelOrder.first());
        QCOMPARE(legal->realValue().toInt(), m_env->legalEntityModel.at(0).id);
        const AMenuItem *user = page.byName("fiscal_user_id");
        // User 1 has a patronymic, yet the list shows only "Петров Иван". User 3 has no first
        // name, which gives "Кузнецова" plus the separating space.
        QCOMPARE(user->menuNames(), (QStringList{"Текущий пользователь", "Петров Иван", "Кузнецова ", "Смирнова Ольга"}));
        QCOMPARE(user->value().toString(), QStringLiteral("Текущий пользователь"));
        QCOMPARE(user->realValue().toInt(), 0);
    }

    // Editing shows the register's own record over keys of its settings; a new page after it
    // brings uuid, name and type back to the defaults.
    void editThenAdd()
    {
        start({kktRow("k1", "Первая", 8, 3)}, 1);
        invoke("edit", "nope");
        invoke("edit", "k1");
        // An unknown uuid gives an error text; a found one gives a single empty string, which is
        // how success looks for this slot.
        QCOMPARE(m_rec->calls, (QStringList{"Устройство не найдено", ""}));
        QJsonObject json = m_kkt->settings()->toJson();
        QCOMPARE(json.value("uuid").toString(), QStringLiteral("k1"));
        // The column value is expected here, not the "Из данных" stored under the same key in the
        // data JSON.
        QCOMPARE(json.value("name").toString(), QStringLiteral("Первая"));
        QCOMPARE(json.value("legal_entity_id").toInt(), 8);
        QCOMPARE(json.value("fiscal_user_id").toInt(), 3);
        QCOMPARE(m_kkt->settings()->settings().byName("fiscal_user_id")->value().toString(), QStringLiteral("Кузнецова "));

        // Follows an edit on the same settings object, so values of k1 left behind would show up
        // here. The uuid matters most: a new register must not carry that of an existing one.
        m_kkt->add();
        json = m_kkt->settings()->toJson();
        QCOMPARE(json.value("uuid").toString(), QString());
        QCOMPARE(json.value("name").toString(), QStringLiteral("ККТ"));
        QCOMPARE(json.value("type").toString(), QStringLiteral("atol"));
        QCOMPARE(json.value("fiscal_user_id").toInt(), 0);
    }

    // Each row breaks a single rule against the stored register "Первая" of entity 7. The second
    // row, for instance, takes the used name but the free entity 8, so the name alone must cause
    // the refusal.
    void saveRefusesAnInvalidPage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("legalEntity");
        QTest::newRow("empty_name") << QString() << 8;
        QTest::newRow("name_taken") << QStringLiteral("Первая") << 8;
        QTest::newRow("legal_entity_taken") << QStringLiteral("Вторая") << 7;
    }

    // Nothing stored, no callback: the page shows its messages.
    void saveRefusesAnInvalidPage()
    {
        QFETCH(QString, name);
        QFETCH(int, legalEntity);
        start({kktRow("k1", "Первая", 7)}, 1);
        m_kkt->add();
        m_kkt->settings()->setValueByName("name", name);
        m_kkt->settings()->setValueByName("legal_entity_id", legalEntity);
        m_kkt->save(true, m_cb);
        // Something that must not happen cannot be polled for, so the event loop gets 100 ms in
        // which a wrong callback or write could appear.
        QTest::qWait(100);
        QVERIFY(m_rec->calls.isEmpty());
        QCOMPARE(count("SELECT COUNT(*) FROM kkt"), 1);
        QCOMPARE(m_kkt->kktCount(), 1);
    }

    // The second row makes the mock refuse the page with -3: one error notice is expected, while
    // the register stays stored and the callback still reports success.
    void saveStoresAndPrintsTheTestPage_data()
    {
        QTest::addColumn<int>("printCode");
        QTest::addColumn<int>("errors");
        QTest::newRow("printed") << 0 << 0;
        QTest::newRow("print_refused_register_kept") << -3 << 1;
    }

    // A new register in mock mode is the mock; the test page is printed on it primitive by
    // primitive, and a refused page only raises the error notice.
    void saveStoresAndPrintsTheTestPage()
    {
        QFETCH(int, printCode);
        QFETCH(int, errors);
        // Has to be set before save(), which creates the device and prints on it.
        PrintingMock::printCode = printCode;
        start({kktRow("k1", "Первая", 7)}, 1);
        // Created after start(), so only errors raised from here on are counted.
        QSignalSpy errorSpy(m_kkt.get(), &IService::error);
        m_kkt->add();
        m_kkt->settings()->setValueByName("name", QStringLiteral("Вторая"));
        m_kkt->settings()->setValueByName("legal_entity_id", 8);
        m_kkt->save(true, m_cb);
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->calls.size(), 1, 30000);
        // A single empty string means the save succeeded, in the refused row too: printing does
        // not decide the outcome.
        QCOMPARE(m_rec->calls.first(), QString());
        QCOMPARE(m_kkt->kktCount(), 2);
        // json_extract() returns 1 for a JSON true, so the last condition proves that mock mode
        // reached the stored data.
        QCOMPARE(count("SELECT COUNT(*) FROM kkt WHERE name = 'Вторая' AND legal_entity_id = 8 AND type = 'atol'"
                       " AND json_extract(data, '$.is_mock') = 1"),
                 1);
        QVERIFY(count("SELECT COUNT(*) FROM sync WHERE name = 'kkt'") >= 1);
        // Index 1 is the new register, placed after k1. PrintingMock has no Q_OBJECT of its own,
        // so dynamic_cast is needed to tell it from the plain mock.
        QVERIFY(dynamic_cast<PrintingMock *>(m_kkt->factory()->kkt(1)));

        QCOMPARE(PrintingMock::printed.size(), 1);
        const QSharedPointer<Kkt::PrintTask> page = PrintingMock::printed.first();
        QCOMPARE(page->width, 256);
        QCOMPARE(page->asJson, 1);
        QVERIFY(page->document && !page->document->primitives.isEmpty());
        QCOMPARE(errorSpy.size(), errors);
        if (errors)
            QCOMPARE(errorSpy.first(), (QList<QVariant>{"Ошибка", "Не удалось напечатать документ"}));
        QCOMPARE(m_rec->offMainThread, 0);
    }

    // A refused write reaches the callback; the list keeps what it had.
    void saveReportsARefusedWrite()
    {
        start({kktRow("k1", "Первая", 7)}, 1);
        // Installed after start(), since the trigger aborts every insert into kkt and would have
        // refused the row of k1 as well.
        QVERIFY(m_db->execAll({QStringLiteral("CREATE TRIGGER refuse_kkt BEFORE INSERT ON kkt"
                                              " BEGIN SELECT RAISE(ABORT, 'refused'); END")}));
        m_kkt->add();
        m_kkt->settings()->setValueByName("name", QStringLiteral("Вторая"));
        m_kkt->settings()->setValueByName("legal_entity_id", 8);
        m_kkt->save(false, m_cb);
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->calls.size(), 1, 30000);
        // Only a non-empty first argument is required, so the case does not depend on the
        // database's wording.
        QVERIFY2(!m_rec->calls.first().isEmpty(), "no failure reported");
        QCOMPARE(m_kkt->kktCount(), 1);
        QVERIFY(PrintingMock::printed.isEmpty());
    }

    // Mock mode off: "is_mock" false asks for the real maker, which this process has not
    // entered; the refusal reaches the callback and nothing is stored.
    void saveWithoutMockModeNeedsTheMaker()
    {
        start({kktRow("k1", "Первая", 7)}, 1);
        // Switched after k1 is running, so only the register added below is affected.
        m_env->useMockMode.set(false);
        m_kkt->add();
        m_kkt->settings()->setValueByName("name", QStringLiteral("Вторая"));
        m_kkt->settings()->setValueByName("legal_entity_id", 8);
        m_kkt->save(true, m_cb);
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->calls.size(), 1, 30000);
        // The bar at the end is the empty second argument: the refusal has a title and no detail.
        QCOMPARE(m_rec->calls.first(), QStringLiteral("Неизвестный тип устройства|"));
        QCOMPARE(m_kkt->kktCount(), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM kkt"), 1);
        QVERIFY(PrintingMock::printed.isEmpty());
    }

    // Walks through the three outcomes of remove() on one service: busy register, unknown uuid,
    // success. The recorder keeps counting, so the awaited sizes are 1, 2 and 3.
    void removeAnswers()
    {
        start({kktRow("k1", "Первая", 7)}, 1);
        ScriptedKkt *kkt = holdingRegister();
        QJSValue cb = m_cb;
        m_kkt->xReport(QStringLiteral("k1"), QJSValue()); // busy while its task is held
        // Only once the task is held is the register certainly busy; removing it earlier could
        // succeed.
        QTRY_COMPARE_WITH_TIMEOUT(kkt->held.size(), 1, 30000);
        m_kkt->remove(QStringLiteral("k1"), cb);
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->calls.size(), 1, 30000);
        QCOMPARE(m_rec->calls.last(), QStringLiteral("Устройство занято, попробуйте позже|"));
        kkt->answerHeld(0);

        m_kkt->remove(QStringLiteral("nope"), cb);
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->calls.size(), 2, 30000);
        QCOMPARE(m_rec->calls.last(), QStringLiteral("Устройство не найдено|"));
        // The leading 2 is the log level put there by captureLine(). Exactly one match shows that
        // the failure is logged once.
        QCOMPARE(g_lines.filter("2 [KKT] op=remove status=error msg=\"Устройство не найдено\" desc=\"\"").size(), 1);

        // The register may stay busy for a moment after its answer, and a removal in that time
        // would get the busy message again.
        QTRY_VERIFY_WITH_TIMEOUT(!m_kkt->factory()->kkt(0)->deviceBusy(), 30000);
        m_kkt->remove(QStringLiteral("k1"), cb);
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->calls.size(), 3, 30000);
        QCOMPARE(m_rec->calls.last(), QStringLiteral("false"));
        QCOMPARE(m_kkt->kktCount(), 0);
        // Removal keeps the row and marks it with deleted_at, so the list shrinks while the table
        // does not.
        QCOMPARE(count("SELECT COUNT(*) FROM kkt WHERE uuid = 'k1' AND deleted_at IS NOT NULL"), 1);
    }

    // --- Operator operations ---

    void missingRegisterAnswersAtOnce_data()
    {
        // The operations on a register answer with a title and a reason. repeatTaskByUuid takes
        // the uuid of a task, not of a register, and answers with one text.
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QString>("answer");
        QTest::newRow("openKKtShift") << "openKKtShift" << "Не удалось открыть смену|ККТ не найден";
        QTest::newRow("closeKktShift") << "closeKktShift" << "Не удалось закрыть смену|ККТ не найден";
        QTest::newRow("xReport") << "xReport" << "Не удалось напечатать X-отчет|ККТ не найден";
        QTest::newRow("ofdDiagnostics") << "ofdDiagnostics" << "Не удалось выполнить диагностику ОФД|ККТ не найден";
        QTest::newRow("syncDateTime") << "syncDateTime" << "Не удалось синхронизировать время|ККТ не найден";
        QTest::newRow("repeatTaskByUuid") << "repeatTaskByUuid" << "Задача не найдена";
    }

    void missingRegisterAnswersAtOnce()
    {
        QFETCH(QString, slot);
        QFETCH(QString, answer);
        start({kktRow("k1", "Первая", 7)}, 1);
        invoke(slot.toLatin1().constData(), QStringLiteral("nope"));
        // Compared without waiting: the answer has to arrive within the call itself.
        QCOMPARE(m_rec->calls, QStringList{answer});
    }

    void slotCallbacksOffTheMainThread_data()
    {
        // Columns are the slot, the code and text the register answers with, the expected
        // callback, and whether the register list is loaded again afterwards.
        QTest::addColumn<QString>("slot");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("reloads");

        // Success starts with false in place of an error text. Opening and closing a shift are the
        // two operations that also reload the list.
        QTest::newRow("shift_opened") << "openKKtShift" << 0 << QString() << "false|Смена открыта" << true;
        QTest::newRow("shift_closed") << "closeKktShift" << 0 << QString() << "false|Смена закрыта" << true;
        QTest::newRow("x_report") << "xReport" << 0 << QString() << "false" << false;
        // A refusal passes the register's text first and the code second. With no text the first
        // argument stays empty, hence "|Код ошибки: 136" in the next row.
        QTest::newRow("unreachable_-3") << "xReport" << -3 << "Невозможно установить соединение с ККТ Первая"
                                        << "Невозможно установить соединение с ККТ Первая|Код ошибки: -3" << false;
        QTest::newRow("refused_without_text") << "openKKtShift" << 136 << QString() << "|Код ошибки: 136" << false;
        // Clock synchronisation words its result itself: the register's name is in the title and a
        // refusal puts the register's text second, without the code.
        QTest::newRow("clock_set") << "syncDateTime" << 0 << QString()
                                   << "false|Время на ККТ 'Первая' синхронизировано" << false;
        QTest::newRow("clock_refused") << "syncDateTime" << -3 << "Нет связи"
                                       << "Время на ККТ 'Первая' не синхронизировано|Нет связи" << false;
    }

    // The register answers on another thread; the callback runs once, on the main thread.
    void slotCallbacksOffTheMainThread()
    {
        QFETCH(QString, slot);
        QFETCH(int, code);
        QFETCH(QString, error);
        QFETCH(QString, answer);
        QFETCH(bool, reloads);
        start({kktRow("k1", "Первая", 7)}, 1);
        ScriptedKkt *kkt = holdingRegister();
        QVERIFY(kkt);
        invoke(slot.toLatin1().constData(), QStringLiteral("k1"));
        QTRY_COMPARE_WITH_TIMEOUT(kkt->held.size(), 1, 30000);
        // The task is still held, so a call recorded by now would mean the service reported before
        // the register answered.
        QVERIFY(m_rec->calls.isEmpty());
        // A row the list does not hold yet shows whether the list is reloaded.
        QVERIFY(m_db->execAll({kktRow("k2", "Вторая", 8)}));
        answerOffMainThread(kkt, 0, code, error);
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->calls.size(), 1, 30000);
        QCOMPARE(m_rec->calls.first(), answer);
        QCOMPARE(m_rec->offMainThread, 0);
        if (reloads)
            QTRY_COMPARE_WITH_TIMEOUT(m_kkt->kktCount(), 2, 30000);
        // Leaves time for a second callback or an unwanted reload; the two comparisons below would
        // then see 2 calls or 2 registers.
        QTest::qWait(100);
        QCOMPARE(m_kkt->kktCount(), reloads ? 2 : 1);
        QCOMPARE(m_rec->calls.size(), 1);
    }

    // Expected values have the form operatorName|operatorVatin. A shift is opened under the
    // current user's last name even though the register names fiscal user 1; the X report prefers
    // the fiscal user and falls back to the current one for an unknown id or none.
    void cashierOfTheTask_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<int>("fiscalUser");
        QTest::addColumn<QString>("cashier");

        QTest::newRow("shift_last_name_only") << "openKKtShift" << 1 << "Смирнова|999";
        QTest::newRow("x_report_fiscal_user_in_full") << "xReport" << 1 << "Петров Иван Ильич|111";
        // The empty first name keeps both separators: "Кузнецова", space, nothing, space, "Анна"
        // gives two spaces in a row.
        QTest::newRow("x_report_no_first_name") << "xReport" << 3 << "Кузнецова  Анна|333";
        QTest::newRow("x_report_fiscal_user_is_current") << "xReport" << 9 << "Смирнова Ольга|999";
        QTest::newRow("x_report_unknown_fiscal_user") << "xReport" << 42 << "Смирнова Ольга|999";
        QTest::newRow("x_report_no_fiscal_user") << "xReport" << 0 << "Смирнова Ольга|999";
    }

    void cashierOfTheTask()
    {
        QFETCH(QString, slot);
        QFETCH(int, fiscalUser);
        start({kktRow("k1", "Первая", 7, fiscalUser)}, 1);
        ScriptedKkt *kkt = holdingRegister();
        invoke(slot.toLatin1().constData(), QStringLiteral("k1"));
        QTRY_COMPARE_WITH_TIMEOUT(kkt->held.size(), 1, 30000);
        // Read while the task is still held, so these are the values the register was given.
        const Kkt::ITask &task = *kkt->held.first();
        QTEST(task.operatorName + "|" + task.operatorVatin, "cashier");
        // Answers the task and awaits the callback, so that no operation is left pending when
        // cleanup() starts.
        kkt->answerHeld(0);
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->calls.size(), 1, 30000);
    }

    void ofdDiagnosticsGivesTheObjectAsText()
    {
        start({kktRow("k1", "Первая", 7)}, 1);
        invoke("ofdDiagnostics", QStringLiteral("k1"));
        // The register answers by itself here, no holding plan being set. Its diagnostics object
        // reaches the callback as JSON text, "{}" when empty.
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->calls, QStringList{"false|{}"}, 30000);
    }

    // --- Clock and serial number ---

    // An open shift: the instruction alone. A closed one: the question; "no" queues nothing,
    // "yes" sets the clock of that register, found by uuid when the answer comes.
    void wrongClock()
    {
        start({kktRow("k1", "Первая", 7)}, 1);
        // Taken without a holding plan, because the clock task has to run to its end.
        auto *kkt = qobject_cast<ScriptedKkt *>(m_kkt->factory()->byUuid("k1"));
        QSignalSpy errors(m_kkt.get(), &IService::error);
        QSignalSpy requests(m_kkt.get(), &IService::request);
        QSignalSpy pushes(m_kkt.get(), &IService::push);
        // A recognisable moment whose fragments are searched for at the end: the messages must not
        // show the wrong time.
        const QDateTime clock = QDateTime::fromString("2001-02-03T04:05:06", Qt::ISODate);
        // Counts clock tasks by name in everything the register has executed, so its other tasks
        // do not disturb the result.
        const auto clockTasks = [kkt] {
            return std::count_if(kkt->executed.cbegin(), kkt->executed.cend(), [](const auto &task) {
                return task->getNameTask() == QLatin1String("SyncDataTime");
            });
        };

        // The factory's signal is emitted by hand in place of a real clock check; the last
        // argument says whether a shift is open. The handlers run inside the emit, so the spies
        // are read at once.
        Q_EMIT m_kkt->factory()->dateTimeIsError(kkt, clock, true);
        QCOMPARE(texts(errors, 0), QStringList{"Время на ККТ 'Первая' неправильное"});
        QCOMPARE(texts(errors, 1), QStringList{"Закройте смену на ККТ и синхронизируйте время"});
        QCOMPARE(requests.size(), 0);

        Q_EMIT m_kkt->factory()->dateTimeIsError(kkt, clock, false);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().at(0).toString(), QStringLiteral("Время на ККТ 'Первая' неправильное"));
        QCOMPARE(requests.first().at(1).toString(), QStringLiteral("Синхронизировать время?"));
        // The request carries its reply function as third argument. The copy can be called twice,
        // first with a refusal and then with consent, on the same question.
        const auto answer = requests.first().at(2).value<RequestCallback>();
        answer(false);
        QTest::qWait(50);
        // The register's own start-up tasks may still run meanwhile; only the clock task must not.
        QCOMPARE(clockTasks(), 0);
        answer(true);
        QTRY_COMPARE_WITH_TIMEOUT(pushes.size(), 1, 30000);
        QCOMPARE(pushes.first().at(0).value<PushType>(), PushType::Success);
        QCOMPARE(pushes.first().at(1).toString(), QStringLiteral("Время на ККТ 'Первая' синхронизировано"));
        QCOMPARE(kkt->executed.last()->getNameTask(), QStringLiteral("SyncDataTime"));
        // Still only the error from the open shift case; neither the question nor the
        // synchronisation added one.
        QCOMPARE(errors.size(), 1);
        for (const QString &text : texts(errors, 1) + texts(requests, 1) + texts(pushes, 1))
            QVERIFY(!text.contains("2001") && !text.contains("04:05"));
    }

    // The notice form: an unknown register gets the failure notice at once; a refused clock
    // task the error dialog with the register's text, answered off the main thread.
    void clockNotices()
    {
        start({kktRow("k1", "Первая", 7)}, 1);
        ScriptedKkt *kkt = holdingRegister();
        QSignalSpy errors(m_kkt.get(), &IService::error);
        QSignalSpy pushes(m_kkt.get(), &IService::push);
        // The overload without a callback reports through signals: a push for a missing register,
        // as here, and an error for a refused task, as below.
        QVERIFY(QMetaObject::invokeMethod(m_kkt.get(), "syncDateTime", Q_ARG(QString, "nope")));
        QCOMPARE(pushes.size(), 1);
        QCOMPARE(pushes.first().at(0).value<PushType>(), PushType::Failure);
        QCOMPARE(pushes.first().at(1).toString(), QStringLiteral("Не удалось синхронизировать время. ККТ не найдена."));

        QVERIFY(QMetaObject::invokeMethod(m_kkt.get(), "syncDateTime", Q_ARG(QString, "k1")));
        QTRY_COMPARE_WITH_TIMEOUT(kkt->held.size(), 1, 30000);
        answerOffMainThread(kkt, 0, -3, QStringLiteral("Невозможно установить соединение с ККТ Первая"));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 30000);
        QCOMPARE(texts(errors, 0), QStringList{"Время на ККТ 'Первая' не синхронизировано"});
        QCOMPARE(texts(errors, 1), QStringList{"Невозможно установить соединение с ККТ Первая"});
        // The refused task must not raise a push on top of its error dialog, so the count remains
        // at the one from the unknown register.
        QCOMPARE(pushes.size(), 1);
    }

    void serialNumberChange()
    {
        QSignalSpy errors(m_kkt.get(), &IService::error);
        // The new number contains "%2", which would be replaced if the text were used as a format
        // again after insertion; it has to come through unchanged.
        Q_EMIT m_kkt->factory()->serialNumberChanged("Первая", "001", "0%2");
        QCOMPARE(texts(errors, 0), QStringList{"Изменился заводской номер для ККТ: 'Первая'"});
        QCOMPARE(texts(errors, 1), QStringList{"Старый: 001\n Новый: 0%2"});
    }

    // --- Mass task files ---

    void massFile_data()
    {
        // The codes list holds one register answer for each task expected to be sent. An answer
        // ending in ": " is only a prefix, completed by a reason the table does not fix.
        QTest::addColumn<QByteArray>("file"); // empty: no such file
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("progress");

        // Only the two objects are sent, but the total counts all four array elements, so progress
        // ends at 2 of 4.
        QTest::newRow("objects_among_other_values")
            << QByteArray(R"([1, {"a": 1}, "s", {"b": 2}])") << QList<int>{0, 0} << QString()
            << QStringList{"Выполнено 1 из 4 заданий", "Выполнено 2 из 4 заданий"};
        QTest::newRow("single_object") << QByteArray(R"({"a": 1})") << QList<int>{0} << QString()
                                       << QStringList{"Выполнено 1 из 1 заданий"};
        QTest::newRow("empty_array") << QByteArray("[]") << QList<int>{} << QString() << QStringList{};
        // The refused task gives no progress message yet still counts: the texts go from 1 of 3 to
        // 3 of 3. Its code and its position, counted from 1, end up in the error text, and the
        // third task runs all the same.
        QTest::newRow("second_of_three_refused")
            << QByteArray("[{}, {}, {}]") << QList<int>{0, 5, 0}
            << QStringLiteral("Не удалось выполнить задание|Бумага. Код ошибки: 5 (Задание 2) \n")
            << QStringList{"Выполнено 1 из 3 заданий", "Выполнено 3 из 3 заданий"};
        QTest::newRow("not_json") << QByteArray("[{]") << QList<int>{} << QStringLiteral("Ошибка парсинга JSON: ")
                                  << QStringList{};
        QTest::newRow("no_such_file") << QByteArray() << QList<int>{} << QStringLiteral("Не удалось открыть файл: ")
                                      << QStringList{};
    }

    void massFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<int>, codes);
        QFETCH(QString, answer);
        QFETCH(QStringList, progress);
        start({kktRow("k1", "Первая", 7)}, 1);
        ScriptedKkt *kkt = holdingRegister();
        QTemporaryDir dir;
        const QString path = dir.filePath("tasks.json");
        if (!file.isEmpty()) {
            // The block closes the file when it ends, so the content is on disk before the service
            // reads it.
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        // Stands in for the file dialog and returns the path directly.
        m_kkt->setFileChooser([path] { return path; });
        QSignalSpy pushes(m_kkt.get(), &IService::push);

        m_kkt->massOperation(QStringLiteral("k1"), m_cb);
        // The register takes its queue one task at a time.
        for (int i = 0; i < codes.size(); ++i) {
            // Earlier tasks stay in held after being answered, so task i is at index i and the
            // size to wait for is i + 1.
            QTRY_COMPARE_WITH_TIMEOUT(kkt->held.size(), i + 1, 30000);
            answerOffMainThread(kkt, i, codes.at(i), codes.at(i) ? QStringLiteral("Бумага") : QString());
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->calls.size(), 1, 30000);
        // For a prefix the answer must start with it and go on, which proves that a reason was
        // appended.
        if (answer.endsWith(": "))
            QVERIFY2(m_rec->calls.first().startsWith(answer) && m_rec->calls.first() != answer,
                     qPrintable(m_rec->calls.first()));
        else
            QCOMPARE(m_rec->calls.first(), answer);
        QCOMPARE(texts(pushes, 1), progress);
        QCOMPARE(m_rec->offMainThread, 0);
        // Tasks from a file must not be flagged for the journal.
        for (const QSharedPointer<Kkt::ITask> &task : kkt->held)
            QVERIFY(!task->journaled);
    }

    void massFileChooserCancelledOrRegisterMissing()
    {
        start({kktRow("k1", "Первая", 7)}, 1);
        // An empty path stands for a cancelled dialog; the answer then comes within the call.
        m_kkt->setFileChooser([] { return QString(); });
        m_kkt->massOperation(QStringLiteral("k1"), m_cb);
        QCOMPARE(m_rec->calls, QStringList{"Файл не выбран"});

        // The path does not exist either, yet the expected answer names the missing register, so
        // that failure takes precedence over the file's.
        m_kkt->setFileChooser([] { return QStringLiteral("/nonexistent/tasks.json"); });
        m_kkt->massOperation(QStringLiteral("nope"), m_cb);
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->calls.size(), 2, 30000);
        QCOMPARE(m_rec->calls.last(), QStringLiteral("Устройство не найдено"));
    }

    // --- Repetition of a journalled task ---

    void repeat_data()
    {
        // The stored task starts as failed with -3. A code of 1 is a marker of this table for a
        // task that must not reach the register, not an answer.
        QTest::addColumn<QString>("kkt");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("code"); // the register's answer; 1: never asked
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("row"); // is_completed|error_code|error_message

        // On success the completed flag is set and both error fields are empty, giving "1||".
        QTest::newRow("done_error_cleared") << "k1" << "XReport" << R"({"type":"report"})" << 0 << "false" << "1||";
        QTest::newRow("body_not_json_sends_empty_object") << "k1" << "XReport" << "не json" << 0 << "false" << "1||";
        QTest::newRow("register_refuses_row_kept") << "k1" << "XReport" << "{}" << -3
                                                   << "Не удалось повторить задачу|Нет связи" << "0|-3|Нет связи";
        QTest::newRow("register_gone") << "gone" << "XReport" << "{}" << 1
                                       << "Не удалось повторить задачу|Устройство не найдено" << "0|-3|Нет связи";
        // Refused because of the task's name, although its register is present; the row keeps its
        // old error.
        QTest::newRow("fiscal_receipt_never_replayed") << "k1" << "Sell" << "{}" << 1
                                                       << "Не удалось повторить задачу|Повтор фискального чека запрещён"
                                                       << "0|-3|Нет связи";
    }

    // The stored body goes to the same register unchanged; a good answer completes the row
    // and journals it, anything else leaves it as it was.
    void repeat()
    {
        QFETCH(QString, kkt);
        QFETCH(QString, name);
        QFETCH(QString, body);
        QFETCH(int, code);
        start({kktRow("k1", "Первая", 7)}, 1);
        QSqlQuery insert(m_db->db());
        QVERIFY(insert.prepare("INSERT INTO kkt_task (uuid, kkt_uuid, kkt_name, name, body, error_code, error_message,"
                               " is_completed, created_at, updated_at) VALUES ('t-1', ?, 'Первая', ?, ?, -3,"
                               " 'Нет связи', 0, 1, 1)"));
        insert.addBindValue(kkt);
        insert.addBindValue(name);
        insert.addBindValue(body);
        QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        // The row was inserted after init() had loaded the models, so the task model has to be
        // refreshed for the service to find it.
        QVERIFY(waitForFuture(m_env->kktTaskModel.update()));
        ScriptedKkt *device = holdingRegister();

        invoke("repeatTaskByUuid", QStringLiteral("t-1"));
        if (code != 1) {
            QTRY_COMPARE_WITH_TIMEOUT(device->held.size(), 1, 30000);
            const auto *sent = dynamic_cast<const Kkt::CustomTask *>(device->held.first().data());
            QVERIFY(sent);
            // For a body that is not JSON, fromJson() gives a null document whose object() is
            // empty. The same comparison therefore covers the row expecting an empty object.
            QCOMPARE(sent->body.toObject(), QJsonDocument::fromJson(body.toUtf8()).object());
            answerOffMainThread(device, 0, code, code ? QStringLiteral("Нет связи") : QString(),
                                QJsonDocument(QJsonObject{{"repeated", true}}));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_rec->calls.size(), 1, 30000);
        QTEST(m_rec->calls.first(), "answer");
        // In SQLite, joining with NULL makes the whole result NULL, so IFNULL() turns missing
        // error fields into empty text.
        QTEST(m_db->scalar("SELECT is_completed || '|' || IFNULL(error_code, '') || '|' || IFNULL(error_message, '')"
                           " FROM kkt_task WHERE uuid = 't-1'")
                  .toString(),
              "row");
        // A sync entry is expected only for a completed repetition; a refused one must leave no
        // trace there.
        QCOMPARE(count("SELECT COUNT(*) FROM sync WHERE name = 'kkt_task' AND entity_uuid = 't-1'"), code == 0 ? 1 : 0);
        if (code == 0) {
            // The answer is stored as compact JSON, without spaces or line breaks.
            QCOMPARE(m_db->scalar("SELECT answer FROM kkt_task WHERE uuid = 't-1'").toString(),
                     QStringLiteral("{\"repeated\":true}"));
            // The insert leaves completed_at out, so a value above 1 shows that completion wrote a
            // time.
            QVERIFY(count("SELECT completed_at FROM kkt_task WHERE uuid = 't-1'") > 1);
        }
        QCOMPARE(m_rec->offMainThread, 0);
    }
};

// Provides a QCoreApplication without a GUI: the event loop behind the polling and queued calls is
// needed, windows are not. The moc output is included below because classes with Q_OBJECT are
// defined in this source.
QTEST_GUILESS_MAIN(TstKktOperations)
#include "tst_kktoperations.moc"
