/*
 * Runs the X report flow for fiscal registers against scripted devices, with the database,
 * environment and register service rebuilt for each test. Registers are kkt rows tied to legal
 * entities: start() loads them, the flow hands them X reports, and the tests look at the executed
 * tasks, the flow's answer and its log lines. The answer is empty on success, otherwise a title
 * and a text, which for failing registers is collected over the legal entities. A register can be
 * looked up or given a plan of answers only after start() has loaded it.
 */
#include "appenv.h"
#include "appservices.h"
#include "flows/flowfactory.h"
#include "flows/printxreportkktflow.h"
#include "kkt/kktexception.h"
#include "kkt/tasks.h"
#include "models/legalentitymodel.h"
#include "models/usermodel.h"
#include "scriptedkkt.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/env/configs/terminalconfig.h"
#include "services/kkt/kktservice.h"
#include "shared/flowresult.h"
#include "shared/logger.h"
#include "testsupport.h"

#include <QMutex>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace {

// The hook and the tests share g_lines; the lock keeps a line logged on another thread from
// changing it during a read.
QMutex g_linesMutex;
QStringList g_lines;
void captureLine(const QString &message, const char *, const char *, int, int level)
{
    QMutexLocker lock(&g_linesMutex);
    // The level comes first, so this flow's failures, logged at level 2, start with "2 [FLOW]".
    g_lines << QStringLiteral("%1 %2").arg(level).arg(message);
}

QStringList flowLines()
{
    QMutexLocker lock(&g_linesMutex);
    QStringList out;
    for (const QString &line : std::as_const(g_lines)) {
        if (line.contains(QLatin1String("[FLOW][PRINTXREPORTKKT]")))
            out << line;
    }
    return out;
}

// A scripted register row of table kkt, bound to a legal entity, shared by every terminal.
QString kktRow(const QString &uuid, int legalEntity, const QString &fiscalUser = QStringLiteral("NULL"))
{
    // The uuid doubles as the name, since %1 occurs twice. The fiscal user goes in without quotes,
    // so it can be NULL or a number such as 404.
    return QStringLiteral("INSERT INTO kkt (uuid, type, name, data, legal_entity_id, fiscal_user_id, created_at,"
                          " updated_at) VALUES ('%1', 'scripted', '%1', '{}', %2, %3, 1, 1)")
        .arg(uuid)
        .arg(legalEntity)
        .arg(fiscalUser);
}

} // namespace

class TestRegisterXReportFlow : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<AppEnv> m_env;
    // Built on m_env, so it is declared after it and taken down before it.
    std::unique_ptr<Kkt::Service> m_kkt;

    // Loads the registers of the rows and waits until each has ended its first status scan.
    bool start(const QStringList &rows)
    {
        if (!m_db->execAll(rows))
            return false;
        m_kkt->run();
        // The count must equal the number of rows given, so start() expects a kkt table without
        // earlier rows. qWaitFor keeps events running, which a blocking wait would hold back.
        if (!QTest::qWaitFor([&] { return m_kkt->kktCount() == rows.size(); }, 30000))
            return false;
        for (int row = 0; row < m_kkt->kktCount(); ++row) {
            Kkt::IDevice *device = m_kkt->factory()->kkt(row);
            if (!QTest::qWaitFor([device] { return !device->isScanning(); }, 20000))
                return false;
        }
        return true;
    }

    // Gives null when no register has this uuid, and also when the one found is not a ScriptedKkt.
    ScriptedKkt *registerNamed(const QString &uuid) const
    {
        for (int row = 0; row < m_kkt->kktCount(); ++row) {
            if (m_kkt->factory()->kkt(row)->uuid == uuid)
                return qobject_cast<ScriptedKkt *>(m_kkt->factory()->kkt(row));
        }
        return nullptr;
    }

    QList<QSharedPointer<Kkt::ITask>> xReports(const ScriptedKkt *device) const
    {
        QList<QSharedPointer<Kkt::ITask>> out;
        for (const auto &task : device->executed) {
            // A device may also have executed tasks of other types, so only the X reports are
            // counted.
            if (task->type == Kkt::ITask::XReport)
                out << task;
        }
        return out;
    }

    // Keeps the flow alive together with its future, so a test can act between startFlow() and
    // finish().
    struct Started
    {
        std::shared_ptr<IFlow> flow;
        QFuture<QList<QJSValue>> future;
    };
    Started startFlow()
    {
        AppServices services;
        services.kktService = m_kkt.get();
        std::shared_ptr<IFlow> flow(FlowFactory::create(QStringLiteral("print_xreport_kkt_flow"), m_env.get(), services, {}));
        return {flow, flow->run()};
    }
    // The answer's elements as texts.
    static QStringList finish(const Started &started)
    {
        // One element marks a timeout, distinct from the empty success and the two-element
        // failure.
        if (!waitForFuture(started.future, 30000))
            return {QStringLiteral("timed out")};
        QStringList texts;
        for (const QJSValue &value : started.future.result())
            texts << value.toString();
        return texts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        Logger::writeToDb = &captureLine;
        registerScriptedDriver();
    }

    void init()
    {
        {
            // The block releases the lock before the setup below: captureLine takes the same
            // non-recursive mutex, so a line logged on this thread would otherwise deadlock.
            QMutexLocker lock(&g_linesMutex);
            g_lines.clear();
        }
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(CumulativeMigration().up(m_db->db()));
        // kktRow() refers to these legal entities by id, and the joined failure text is expected
        // in the order 7, 8, 9.
        QVERIFY(m_db->execAll({
            QStringLiteral("INSERT INTO legal_entity (id, uuid, name) VALUES (7, 'le-7', 'ООО Ромашка'),"
                           " (8, 'le-8', 'ИП Иванов'), (9, 'le-9', 'ИП Сидоров')"),
            QStringLiteral("INSERT INTO user_general (id, firstname, lastname, patronymic, inn, is_active) VALUES"
                           " (1, 'Иван', 'Петров', 'Ильич', '111', 1)"),
        }));
        m_env = std::make_unique<AppEnv>();
        TermianlConfig terminal;
        terminal.user_id = 5;
        m_env->terminalConfig.set(terminal);
        User cashier;
        // Matches row 1 of user_general; the reports are expected to carry this name and inn.
        cashier.id = 1;
        cashier.firstname = QStringLiteral("Иван");
        cashier.lastname = QStringLiteral("Петров");
        cashier.patronymic = QStringLiteral("Ильич");
        cashier.inn = QStringLiteral("111");
        m_env->user.set(cashier);
        // Both models must finish loading the rows inserted above before a flow relies on them.
        QVERIFY(waitForFuture(m_env->legalEntityModel.update()));
        QVERIFY(waitForFuture(m_env->userModel.update()));
        m_kkt = std::make_unique<Kkt::Service>(m_env.get());
    }

    void cleanup()
    {
        // Taken down from user to used: the service first, then pool work still running, then the
        // environment and last the database.
        m_kkt.reset();
        QThreadPool::globalInstance()->waitForDone();
        m_env.reset();
        m_db.reset();
    }

    // No kkt row exists here, so the flow answers with one general message instead of a text for
    // each legal entity.
    void withoutRegistersNothingIsAsked()
    {
        QCOMPARE(finish(startFlow()), (QStringList{"Не удалось распечатать отчет", "Ккт не найдены"}));
        const QStringList lines = flowLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("2 [FLOW][PRINTXREPORTKKT] status=error msg=\"Не удалось распечатать отчет\""),
                 qPrintable(lines.first()));
    }

    // A missing patronymic leaves no space at the end, but a missing first name leaves both
    // separators, hence the two spaces in the last row.
    void cashierName_data()
    {
        QTest::addColumn<QString>("lastname");
        QTest::addColumn<QString>("firstname");
        QTest::addColumn<QString>("patronymic");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full name") << "Петров" << "Иван" << "Ильич" << "Петров Иван Ильич";
        QTest::newRow("no patronymic") << "Сидоров" << "Пётр" << "" << "Сидоров Пётр";
        QTest::newRow("no first name") << "Кузнецова" << "" << "Анна" << "Кузнецова  Анна";
    }

    void cashierName()
    {
        QFETCH(QString, lastname);
        QFETCH(QString, firstname);
        QFETCH(QString, patronymic);
        QFETCH(QString, expected);
        User user;
        user.lastname = lastname;
        user.firstname = firstname;
        user.patronymic = patronymic;
        QCOMPARE(PrintXReportKktFlow::cashierName(user), expected);
    }

    // Every legal entity's register prints one report signed by the current user.
    void everyRegisterPrints()
    {
        QVERIFY(start({kktRow("k7", 7), kktRow("k8", 8)}));
        // le-9 has no register and would turn the answer into a failure, so it is deleted and the
        // model reloaded before the flow starts.
        QVERIFY(m_db->execAll({QStringLiteral("DELETE FROM legal_entity WHERE id = 9")}));
        QVERIFY(waitForFuture(m_env->legalEntityModel.update()));

        QCOMPARE(finish(startFlow()), QStringList());
        for (const QString &uuid : {QStringLiteral("k7"), QStringLiteral("k8")}) {
            const auto reports = xReports(registerNamed(uuid));
            QCOMPARE(reports.size(), 1);
            QCOMPARE(reports.first()->operatorName, QStringLiteral("Петров Иван Ильич"));
            QCOMPARE(reports.first()->operatorVatin, QStringLiteral("111"));
        }
        QVERIFY(flowLines().isEmpty());
    }

    // The failures arrive in another order than the legal entities; the answer lists them in
    // legal-entity order, and the register that printed is not undone.
    void failuresJoinInLegalEntityOrder()
    {
        // le-7: answers last, with an error; le-8: its fiscal user is unknown (a register
        // exception at once); le-9: no register.
        QVERIFY(start({kktRow("k7", 7), kktRow("k8", 8, QStringLiteral("404"))}));
        ScriptedKkt *first = registerNamed("k7");
        QVERIFY(first);
        // Set after start(), when the device exists. X reports stay in held until the test answers
        // them, while other tasks are answered at once.
        first->plan = [](const Kkt::ITask &task) {
            return task.type == Kkt::ITask::XReport ? ScriptedKkt::Answer::Never : ScriptedKkt::Answer::Now;
        };

        const Started started = startFlow();
        // Handed out before anything is awaited: the first register still holds its task.
        QTRY_COMPARE_WITH_TIMEOUT(first->held.size(), 1, 20000);
        // le-8 and le-9 fail without a device's answer, so the open future shows that the flow is
        // waiting for k7.
        QVERIFY(!started.future.isFinished());
        first->answerHeld(0, QJsonDocument(QJsonObject{{"ok", false}}), -1, QStringLiteral("Нет бумаги"));

        const KktException unknownUser(KktException::KktUserNotFound);
        // One part per legal entity, each ended by a line feed: the device's text for le-7, the
        // exception's message and description run together for le-8, the missing register for
        // le-9. Reading the exception's texts here keeps the test in step with their wording.
        const QString expected = QStringLiteral("Нет бумаги\n") + unknownUser.message() + unknownUser.description()
            + QStringLiteral("\nККТ не выбран\n");
        QCOMPARE(finish(started), (QStringList{"Не удалось напечатать X-отчет", expected}));
        const QStringList lines = flowLines();
        QCOMPARE(lines.size(), 1);
        // The line feeds of the joined text are escaped in the line.
        QVERIFY2(lines.first().startsWith("2 [FLOW][PRINTXREPORTKKT] status=error msg=\"Не удалось напечатать X-отчет\" desc=\"Нет бумаги\\n"),
                 qPrintable(lines.first()));
    }
};

QTEST_MAIN(TestRegisterXReportFlow)
#include "tst_registerxreportflow.moc"
