/*
 * Runs the register service against a temporary database with mock and scripted registers, and
 * checks which rows load, which register and cashier a task gets, what the journal stores and how
 * failures surface. Before a test function, init migrates and seeds the database, loads the AppEnv
 * models and creates the service. The test then passes register rows to start, which runs the
 * service as terminal user 5 and waits for the load. Results are read back through the factory,
 * the futures, SQL on the same database and the captured log lines.
 */
#include "appenv.h"
#include "kkt/drivers.h"
#include "kkt/kktexception.h"
#include "models/legalentitymodel.h"
#include "models/usermodel.h"
#include "scriptedkkt.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/env/configs/terminalconfig.h"
#include "services/kkt/kktservice.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <memory>

namespace {

// Shared by the whole process: captureLine appends and init empties it, so a test sees the lines
// logged since its own init.
QStringList g_lines;
void captureLine(const QString &message, const char *, const char *, int, int level)
{
    // The level goes in front so that a test can match level and text together, as in "0 [KKT]
    // op=ok". The message is substituted last, so a percent sign in it is not taken for a
    // placeholder.
    g_lines << QStringLiteral("%1 %2").arg(level).arg(message);
}

// A mock register row of table kkt.
QString kktRow(const QString &uuid, const QString &name, int legalEntity, const QString &fiscalUser = "NULL",
               const QString &terminalUser = "NULL", const QString &type = "atol")
{
    // The first arg call fills %1 to %3 in one pass, and the later calls take the lowest numbers
    // left. The two user ids stand unquoted, so "NULL" becomes an SQL NULL and "5" a number; uuid,
    // type and name are put between quotes without escaping and must not contain one.
    return QStringLiteral("INSERT INTO kkt (uuid, type, name, data, legal_entity_id, fiscal_user_id, terminal_user_id,"
                          " created_at, updated_at) VALUES ('%1', '%2', '%3', '{\"is_mock\": true}', %4, %5, %6, 1, 1)")
        .arg(uuid, type, name)
        .arg(legalEntity)
        .arg(fiscalUser, terminalUser);
}

// The message of the future's exception, of either family; empty for a value.
template <typename T>
QString failureOf(QFuture<T> future)
{
    // waitForFinished rethrows the exception stored in the future. An exception that is not an
    // AppException passes through to the caller.
    try {
        future.waitForFinished();
    } catch (const AppException &e) {
        return e.message();
    }
    return QString();
}

} // namespace

class TstKktService : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<AppEnv> m_env;
    // Built on a raw pointer to m_env, so it is declared after it and reset before it.
    std::unique_ptr<Kkt::Service> m_kkt;

    // A value that does not convert to an integer reads as 0.
    int count(const QString &sql) const { return m_db->scalar(sql).toInt(); }

    // Loads the registers the rows describe, as the terminal of user 5.
    void start(const QStringList &rows, int expected)
    {
        // The rows must be in the table before run reads it. A failed check here returns only from
        // start, and the calling test goes on.
        QVERIFY(m_db->execAll(rows));
        TermianlConfig terminal;
        // Matches the rows written with terminal user "5"; rows with NULL there load as well.
        terminal.user_id = 5;
        m_env->terminalConfig.set(terminal);
        m_kkt->run();
        // The load finishes asynchronously, so the count is polled while the event loop runs.
        QTRY_COMPARE_WITH_TIMEOUT(m_kkt->kktCount(), expected, 30000);
    }

    QStringList names() const
    {
        // Follows the row order of the factory, so comparing the result also checks the order of
        // loading.
        QStringList out;
        for (int row = 0; row < m_kkt->kktCount(); ++row)
            out << m_kkt->factory()->kkt(row)->name;
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The hook is a process-wide pointer, so setting it once serves all the tests.
        Logger::writeToDb = &captureLine;
        // Rows whose type has no registered driver are left out of the load, so both registrations
        // come before any service runs.
        Kkt::registerDrivers();
        registerScriptedDriver();
    }

    void init()
    {
        // Runs again for each data row as well, so no row sees the database or the log of another.
        g_lines.clear();
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(CumulativeMigration().up(m_db->db()));
        // User 2 has no patronymic and user 3 no first name, for the cases that build a cashier's
        // name from its parts.
        QVERIFY(m_db->execAll({
            QStringLiteral("INSERT INTO legal_entity (id, uuid, name) VALUES (7, 'le-7', 'ООО Ромашка'),"
                           " (8, 'le-8', 'ИП Иванов')"),
            QStringLiteral("INSERT INTO user_general (id, firstname, lastname, patronymic, inn, is_active) VALUES"
                           " (1, 'Иван', 'Петров', 'Ильич', '111', 1), (2, 'Пётр', 'Сидоров', NULL, '222', 1),"
                           " (3, NULL, 'Кузнецова', 'Анна', '333', 1)"),
        }));
        m_env = std::make_unique<AppEnv>();
        User current;
        // User 9 has no row in user_general. The id comes back as created_by in the journal, and
        // as the fiscal user that leaves the caller's cashier alone.
        current.id = 9;
        m_env->user.set(current);
        // Both models are loaded before the service exists, so its lookups of legal entities and
        // users do not race with the reading.
        QVERIFY(waitForFuture(m_env->legalEntityModel.update()));
        QVERIFY(waitForFuture(m_env->userModel.update()));
        m_kkt = std::make_unique<Kkt::Service>(m_env.get());
    }

    void cleanup()
    {
        m_kkt.reset();
        // Pool work the service has started may still use the environment or the database, so it
        // is waited for before either goes.
        QThreadPool::globalInstance()->waitForDone();
        m_env.reset();
        m_db.reset();
    }

    // This terminal's rows and the shared (NULL) ones load; another terminal's (-1 included),
    // deleted ones and unknown types do not, and deleted rows are purged.
    void loadsTheRowsAsWritten()
    {
        // Of the seven rows only k1 (user 5) and k2 (NULL) qualify. k5 differs from k1 in the case
        // of its type alone, so types are matched case-sensitively. kktRow has no deleted_at,
        // hence the UPDATE for k7.
        start({kktRow("k1", "Своя", 7, "NULL", "5"), kktRow("k2", "Общая", 7), kktRow("k3", "Минус", 7, "NULL", "-1"),
               kktRow("k4", "Чужая", 7, "NULL", "6"), kktRow("k5", "Регистр", 7, "NULL", "5", "ATOL"),
               kktRow("k6", "Неизвестная", 7, "NULL", "5", "epson"),
               QStringLiteral("UPDATE kkt SET terminal_user_id = -1 WHERE uuid = 'k3'"),
               kktRow("k7", "Удалённая", 7), QStringLiteral("UPDATE kkt SET deleted_at = 5 WHERE uuid = 'k7'")},
              2);
        QCOMPARE(names(), (QStringList{"Своя", "Общая"}));
        QCOMPARE(count("SELECT COUNT(*) FROM kkt WHERE uuid = 'k7'"), 0);

        // A second load keeps the same registers.
        m_kkt->run();
        // The count is 2 already, so there is nothing to poll for; the fixed wait gives a second
        // load time to add duplicates.
        QTest::qWait(200);
        QCOMPARE(m_kkt->kktCount(), 2);
    }

    // A reload while a register works keeps that register object, its queue and its task.
    void reloadKeepsABusyRegister()
    {
        start({kktRow("k1", "Первая", 7, "NULL", "5", ScriptedKkt::TYPE)}, 1);
        auto *kkt = qobject_cast<ScriptedKkt *>(m_kkt->factory()->byUuid("k1"));
        QVERIFY(kkt);
        // Only the X report is held back. Other tasks are answered at once, so they cannot block
        // the queue in front of it.
        kkt->plan = [](const Kkt::ITask &task) {
            return task.type == Kkt::ITask::XReport ? ScriptedKkt::Answer::Never : ScriptedKkt::Answer::Now;
        };
        const QFuture<QJsonObject> answer = m_kkt->exec(QStringLiteral("le-7"), QSharedPointer<Kkt::XReportTask>::create());
        // The reload must find the task already at the register; without this wait it could run
        // while the register is idle.
        QTRY_COMPARE_WITH_TIMEOUT(kkt->held.size(), 1, 30000);

        QVERIFY(waitForFuture(m_kkt->factory()->update()));
        // Compares pointers: a new object with the same uuid would fail here.
        QCOMPARE(m_kkt->factory()->byUuid("k1"), kkt);
        // Releases the held report, and the future handed out before the reload must still finish
        // with it.
        kkt->answerHeld(0);
        QVERIFY(waitForFuture(answer));
        QCOMPARE(failureOf(answer), QString());
    }

    void loadFailureIsRetriedThenReported()
    {
        QVERIFY(m_db->execAll({QStringLiteral("DROP TABLE kkt")}));
        // The spy has to exist before run, or the push could be missed.
        QSignalSpy pushes(m_kkt.get(), &IService::push);
        m_kkt->run();
        QTRY_COMPARE_WITH_TIMEOUT(pushes.size(), 1, 30000);
        QCOMPARE(pushes.first().at(0).value<PushType>(), PushType::Failure);
        // Only the start is fixed; what follows it is left open.
        QVERIFY(pushes.first().at(1).toString().startsWith(QStringLiteral("Неудалось прочитать настройки ККТ: ")));
        // One line is expected for the whole failed load, however many attempts it took.
        QCOMPARE(g_lines.filter(QStringLiteral("[KKT] op=run status=error msg=")).size(), 1);
    }

    void execChoosesRegisterAndCashier_data()
    {
        QTest::addColumn<QString>("legalEntity");
        QTest::addColumn<QString>("fiscalUser");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("cashier");
        QTest::addColumn<QString>("inn");

        QTest::newRow("fiscal_user_named_in_full") << "le-7" << "1" << QString() << "Петров Иван Ильич" << "111";
        QTest::newRow("no_patronymic_no_trailing_space") << "le-7" << "2" << QString() << "Сидоров Пётр" << "222";
        // The missing first name leaves its place empty between two separators, hence two spaces.
        // A missing patronymic at the end leaves no space, as the row above shows.
        QTest::newRow("no_first_name_two_spaces") << "le-7" << "3" << QString() << "Кузнецова  Анна" << "333";
        QTest::newRow("no_fiscal_user_keeps_caller_cashier") << "le-7" << "NULL" << QString() << "Кассир" << "000";
        QTest::newRow("current_user_keeps_caller_cashier") << "le-7" << "9" << QString() << "Кассир" << "000";
        // User 42 has no row. The task fails and its cashier stays as the caller set it.
        QTest::newRow("unknown_fiscal_user") << "le-7" << "42" << "Не найден пользователь ККТ" << "Кассир" << "000";
        QTest::newRow("legal_entity_without_register") << "le-8" << "NULL" << "ККТ не выбран" << "Кассир" << "000";
        // No legal entity has this uuid, and the task goes to a register with legal entity 0. The
        // known le-8 without a register fails instead.
        QTest::newRow("unknown_legal_entity_takes_register_without_one") << "nope" << "NULL" << QString() << "Кассир"
                                                                         << "000";
    }

    // The first register of the legal entity runs the task, with the cashier of its fiscal user.
    void execChoosesRegisterAndCashier()
    {
        QFETCH(QString, legalEntity);
        QFETCH(QString, fiscalUser);
        QFETCH(QString, failure);
        // k1 and k2 share legal entity 7, but only k1 has the fiscal user under test. Had k2 been
        // chosen, the cashier would stay "Кассир" in the rows that expect a name.
        start({kktRow("k1", "Первая", 7, fiscalUser), kktRow("k2", "Вторая", 7), kktRow("k0", "Без юрлица", 0)}, 3);

        // The service writes the cashier into this same object, so the test keeps its pointer to
        // read the fields afterwards.
        auto task = QSharedPointer<Kkt::XReportTask>::create();
        task->operatorName = QStringLiteral("Кассир");
        task->operatorVatin = QStringLiteral("000");
        const QFuture<QJsonObject> answer = m_kkt->exec(legalEntity, task);
        QVERIFY(waitForFuture(answer));
        QCOMPARE(failureOf(answer), failure);
        QTEST(task->operatorName, "cashier");
        QTEST(task->operatorVatin, "inn");
        // Taking the result of a failed future would throw, so it is read only for the successful
        // rows.
        if (failure.isEmpty())
            QVERIFY(!answer.result().isEmpty());
    }

    // From pool threads the register is chosen on the main thread; every caller gets its answer.
    void execFromPoolThreads()
    {
        start({kktRow("k1", "Первая", 7)}, 1);
        QList<QFuture<QString>> calls;
        for (int i = 0; i < 4; ++i) {
            // failureOf blocks the pool thread until the answer is there, and returns text so that
            // the comparison is made on the main thread.
            calls << QtConcurrent::run([this] {
                QFuture<QJsonObject> answer = m_kkt->exec(QStringLiteral("le-7"), QSharedPointer<Kkt::XReportTask>::create());
                return failureOf(answer);
            });
        }
        for (const QFuture<QString> &call : calls) {
            // Keeps the main thread's event loop turning; blocking it here would stop the calls
            // that wait for it to choose a register.
            QVERIFY(waitForFuture(call));
            QCOMPARE(call.result(), QString());
        }
    }

    void execByAllKktsAnswersPerRegisterInOrder()
    {
        // Asked before start, with no registers loaded: the future must finish with an empty list,
        // not hang.
        QFuture<QList<Kkt::IDevice::PromiseAnswer>> none = m_kkt->execByAllKkts(QSharedPointer<Kkt::XReportTask>::create());
        QVERIFY(waitForFuture(none));
        QVERIFY(none.result().isEmpty());

        start({kktRow("k1", "Первая", 7), kktRow("k2", "Вторая", 8)}, 2);
        QFuture<QList<Kkt::IDevice::PromiseAnswer>> all = m_kkt->execByAllKkts(QSharedPointer<Kkt::XReportTask>::create());
        QVERIFY(waitForFuture(all));
        QStringList answered;
        // Each answer carries its own error code, so "Первая:0" stands for the first register
        // succeeding.
        for (const Kkt::IDevice::PromiseAnswer &answer : all.result())
            answered << QStringLiteral("%1:%2").arg(answer.kktName).arg(answer.errorCode);
        QCOMPARE(answered, (QStringList{"Первая:0", "Вторая:0"}));
    }

    void journal_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QJsonDocument>("answer");
        QTest::addColumn<QString>("row"); // is_completed|error_code|error_message|answer
        QTest::addColumn<QString>("logged");

        // The row reads completed 1, no code, no text, then the answer, which gives "1|||{...}".
        // The logged text begins with the level, 0 here and 2 for the error.
        QTest::newRow("success") << 0 << QString() << QJsonDocument(QJsonObject{{"ok", true}})
                                 << QStringLiteral("1|||{\"ok\":true}") << QStringLiteral("0 [KKT] op=ok");
        // Some drivers describe a success too: that is no error text.
        QTest::newRow("success_described") << 0 << QStringLiteral("Ошибок нет") << QJsonDocument(QJsonObject{{"ok", true}})
                                           << QStringLiteral("1|||{\"ok\":true}") << QStringLiteral("0 [KKT] op=ok");
        QTest::newRow("unreachable_-3") << -3 << QStringLiteral("Нет связи") << QJsonDocument()
                                        << QStringLiteral("0|-3|Нет связи|")
                                        << QStringLiteral("2 [KKT] op=error task-uuid=\"t-1\" code=-3 error=\"Нет связи\"");
    }

    // A start row replaced by the end row with its sync journal row, even when the end comes
    // right after the start.
    void journal()
    {
        QFETCH(int, code);
        QFETCH(QString, error);
        QFETCH(QJsonDocument, answer);
        QFETCH(QString, row);
        QFETCH(QString, logged);
        start({kktRow("k1", "Первая", 7)}, 1);

        Kkt::KktFactory *factory = m_kkt->factory();
        // The signals are emitted by hand, so no driver takes part and the code and text are
        // exactly those of the data row.
        Q_EMIT factory->deviceStartExecute("k1", "t-1", "XReport", QJsonDocument(QJsonObject{{"type", "report"}}));
        Q_EMIT factory->deviceEndExecute("k1", "t-1", answer, code, error);

        // The sync row comes with the end row, so once it is there the kkt_task row can be read in
        // its final state.
        QTRY_COMPARE_WITH_TIMEOUT(count("SELECT COUNT(*) FROM sync WHERE name = 'kkt_task' AND entity_uuid = 't-1'"), 1,
                                  30000);
        QCOMPARE(count("SELECT COUNT(*) FROM kkt_task WHERE uuid = 't-1'"), 1);
        // IFNULL is needed because one NULL would turn the whole concatenation into NULL. It also
        // makes NULL and an empty string look the same.
        QCOMPARE(m_db->scalar("SELECT is_completed || '|' || IFNULL(error_code, '') || '|' || IFNULL(error_message, '')"
                              " || '|' || IFNULL(answer, '') FROM kkt_task WHERE uuid = 't-1'")
                     .toString(),
                 row);
        // These values come from the start signal, the register's name and the current user, and
        // must survive the end row.
        QCOMPARE(m_db->scalar("SELECT kkt_name || '|' || name || '|' || body || '|' || created_by FROM kkt_task"
                              " WHERE uuid = 't-1'")
                     .toString(),
                 QStringLiteral("Первая|XReport|{\"type\":\"report\"}|9"));
        QVERIFY2(!g_lines.filter(logged).isEmpty(), qPrintable(g_lines.join('\n')));
    }

    void journalIgnoresUnknownRegistersAndUnstartedTasks()
    {
        start({kktRow("k1", "Первая", 7)}, 1);
        Kkt::KktFactory *factory = m_kkt->factory();
        // No loaded register is called "gone", while t-2 below names a known register but was
        // never started.
        Q_EMIT factory->deviceStartExecute("gone", "t-1", "XReport", QJsonDocument());
        Q_EMIT factory->deviceEndExecute("gone", "t-1", QJsonDocument(), 0, QString());
        Q_EMIT factory->deviceEndExecute("k1", "t-2", QJsonDocument(), 0, QString());
        QTest::qWait(200);
        QCOMPARE(count("SELECT COUNT(*) FROM kkt_task WHERE uuid IN ('t-1', 't-2')"), 0);
        // Two signals name the missing register, yet a single line is expected.
        QCOMPARE(g_lines.filter(QStringLiteral("reason=device-not-found device=\"gone\"")).size(), 1);
    }

    // A write the database refuses changes nothing: no row in the list, no journal row.
    void refusedWriteChangesNothing()
    {
        start({kktRow("k1", "Первая", 7)}, 1);
        // Created after start, so that k1 could still be inserted.
        QVERIFY(m_db->execAll({QStringLiteral("CREATE TRIGGER refuse_kkt BEFORE INSERT ON kkt"
                                              " BEGIN SELECT RAISE(ABORT, 'refused'); END")}));
        // Only the register's own rows: start-up tasks of the running register journal theirs meanwhile.
        const int journal = count("SELECT COUNT(*) FROM sync WHERE name = 'kkt'");
        QFuture<Kkt::IDevice *> added = m_kkt->factory()->upsert(
            {{"type", "atol"}, {"is_mock", true}, {"name", "Новая"}, {"legal_entity_id", 8}});
        QVERIFY(waitForFuture(added));
        QVERIFY(!failureOf(added).isEmpty());
        QCOMPARE(m_kkt->kktCount(), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM sync WHERE name = 'kkt'"), journal);

        QVERIFY(m_db->execAll({QStringLiteral("DROP TRIGGER refuse_kkt")}));
        // The same values now succeed, which shows that the refusal came from the trigger and left
        // nothing behind to block a second try.
        added = m_kkt->factory()->upsert({{"type", "atol"}, {"is_mock", true}, {"name", "Новая"}, {"legal_entity_id", 8}});
        QVERIFY(waitForFuture(added));
        QCOMPARE(failureOf(added), QString());
        QCOMPARE(m_kkt->kktCount(), 2);
        QVERIFY(count("SELECT COUNT(*) FROM sync WHERE name = 'kkt'") >= 1);
        QCOMPARE(count("SELECT COUNT(*) FROM kkt WHERE name = 'Новая' AND legal_entity_id = 8"), 1);
    }

    void repeatRefusesFiscalReceipts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        for (const char *sale : {"Sell", "SellReturn", "Buy", "BuyReturn"})
            QTest::newRow(sale) << QString::fromLatin1(sale) << QStringLiteral("Повтор фискального чека запрещён");
    }

    void repeatRefusesFiscalReceipts()
    {
        QFETCH(QString, name);
        start({kktRow("k1", "Первая", 7)}, 1);
        KktTask task;
        task.uuid = QStringLiteral("t-1");
        task.kkt_uuid = QStringLiteral("k1");
        task.name = name;
        // The task is built by hand and has no row in kkt_task; the rows of this test differ only
        // in its name.
        QFuture<void> repeated = m_kkt->repeatTask(QStringLiteral("Первая"), task.uuid, task);
        QVERIFY(waitForFuture(repeated));
        // failureOf returns only the message, and the description has to be checked too.
        try {
            repeated.waitForFinished();
            QFAIL("repeated");
        } catch (const AppException &e) {
            QCOMPARE(e.message(), QStringLiteral("Не удалось повторить задачу"));
            QTEST(e.description(), "description");
        }
    }

    void rolesOfTheList()
    {
        // Legal entity 9 is not seeded, so k2 shows an empty name; with no fiscal user it shows
        // the current-user text.
        start({kktRow("k1", "Первая", 7, "2"), kktRow("k2", "Вторая", 9)}, 2);
        const Kkt::KktFactory *factory = m_kkt->factory();
        QCOMPARE(factory->data(factory->index(0), Kkt::BaseFactory::LegalEntityNameRole).toString(),
                 QStringLiteral("ООО Ромашка"));
        QCOMPARE(factory->data(factory->index(0), Kkt::BaseFactory::UserNameRole).toString(), QStringLiteral("Сидоров Пётр"));
        QCOMPARE(factory->data(factory->index(1), Kkt::BaseFactory::LegalEntityNameRole).toString(), QString());
        QCOMPARE(factory->data(factory->index(1), Kkt::BaseFactory::UserNameRole).toString(),
                 QStringLiteral("Текущий пользователь"));
        QCOMPARE(factory->data(factory->index(1), Kkt::BaseFactory::FnStateDescriptionRole).toString(),
                 QStringLiteral("без ошибок"));
    }
};

// The tests need an event loop but no GUI. The moc include below is required because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TstKktService)
#include "tst_kktservice.moc"
