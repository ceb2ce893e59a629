/*
 * Runs flow commands against a temporary database and compares three things with exact expected
 * texts: the rows of flow_commands_hash, the answered lists and the captured log lines. Commands
 * come from the factory by name; a scripted one answers or throws what a test sets, while a name
 * without a usable creator leads to the fallback. The usual order is initializeRecord() to create
 * the row, up() to run the forward work and store its outcome, then a plain SQL read. Later tests
 * read the same rows through FlowHashReader or drop the table to provoke errors.
 */
#include "../../repos/journalfixture.h"

#include "appservices.h"
#include "flows/commands/flowcommandsfactory.h"
#include "flows/commands/unknownflowcommand.h"
#include "flows/flowbody.h"
#include "shared/appexception.h"
#include "shared/flowhashreader/flowhashreader.h"
#include "shared/flowresult.h"
#include "shared/logger.h"
#include "testsupport.h"

#include <QJsonDocument>
#include <QSemaphore>
#include <QtConcurrent>
#include <QtTest>

#include <memory>

using namespace JournalFixture;

namespace {

struct LoggedLine
{
    QString text;
    QString function;
    int level;
};

// Replaces the process-wide log hook for its lifetime, so keep one instance alive at a time: a
// second would clear the first one's lines, and whichever is destroyed first removes the hook for
// both. The storage is static because the hook captures nothing and take() is called without an
// instance.
struct LogCapture
{
    static inline QMutex mutex;
    static inline QList<LoggedLine> lines;
    LogCapture()
    {
        lines.clear();
        // Lines can arrive from pool threads, as in failingStatementsAreLoggedNotThrown(), so the
        // append takes the mutex that take() uses as well.
        Logger::writeToDb = [](const QString &message, const char *, const char *function, int, int level) {
            QMutexLocker lock(&mutex);
            lines.append({message, QString::fromLatin1(function), level});
        };
    }
    ~LogCapture() { Logger::writeToDb = nullptr; }
    // Hands over the collected lines and leaves the list empty, so a second call within one test
    // counts from zero again.
    static QList<LoggedLine> take()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(lines, {});
    }
};

// A command whose forward and backward work answer what the test gives, or throw.
class ScriptedCommand : public IFlowCommand
{
public:
    using IFlowCommand::IFlowCommand;

    // The quotes and the %1 in the name have to reach the journal unchanged; building SQL by
    // pasting, or a further arg() pass over the text, would alter or break them.
    QString getName() const override { return QStringLiteral("scripted 'cmd' %1"); }
    QFuture<QList<QJSValue>> templateRun() override { return answer(); }
    QFuture<QList<QJSValue>> templateDown() override { return answer(); }

    QList<QJSValue> list;
    // Wins over list: when set, both directions return the exception and list is not looked at.
    bool throws = false;

private:
    QFuture<QList<QJSValue>> answer()
    {
        // The exception is stored in the returned future instead of leaving the call itself, so
        // up() and down() have to handle it when they take the future's result.
        if (throws)
            return QtFuture::makeExceptionalFuture<QList<QJSValue>>(
                TextException(QStringLiteral("шаг %1 'не'"), QStringLiteral("desc")));
        return FlowBody::ready(list);
    }
};

} // namespace

// scripted() casts the factory's result to ScriptedCommand without a check, so this key must stay
// bound to that class.
VT_REGISTER_FLOW_COMMAND("test_scripted", ScriptedCommand)

namespace {
// A namespace-scope object whose constructor registers the creator during static initialisation,
// before main() starts the tests. Its creator returns nullptr, which is how the "creator gives
// none" row reaches the fallback although the name is registered.
const struct NullCommandCreator
{
    NullCommandCreator()
    {
        FlowCommandRegistry::instance().insert(
            QStringLiteral("test_null"),
            [](AppEnv *, const AppServices &, const QJsonObject &, const QString &, const QString &) -> IFlowCommand * {
                return nullptr;
            });
    }
} nullCommandCreator;

// A journal row as text: "message|description|finished|args", NULLs as "<null>".
struct Row
{
    QString flow;
    QString command;
    QString entity;
    QString state;
};

// Sorted by id so that tests can index rows in the order they were inserted, rows[1] being the
// second command initialised. The read is plain SQL and does not use FlowHashReader, so a mistake
// in the reader cannot hide one in the writer.
QList<Row> journal(const TempDatabase &db)
{
    QList<Row> rows;
    QSqlQuery q(db.db());
    q.exec(QStringLiteral("SELECT flow_name, command_name, entity_uuid, error_message, error_description, is_finished,"
                          " flow_args FROM flow_commands_hash ORDER BY id"));
    // toString() gives an empty text for NULL and for '' alike. The marker keeps them apart, which
    // the checks on empty messages and empty flow names depend on.
    auto text = [&](int i) { return q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString(); };
    while (q.next())
        rows.append({text(0), text(1), text(2), QStringList{text(3), text(4), text(5), text(6)}.join(QLatin1Char('|'))});
    return rows;
}

QStringList texts(const QList<QJSValue> &list)
{
    QStringList out;
    for (const QJSValue &value : list)
        out << value.toString();
    return out;
}

// result() rethrows an exception held by the future, so a command that let one escape would fail
// the test here instead of yielding a list.
template <typename T>
T waited(const QFuture<T> &future)
{
    waitForFuture(future);
    return future.result();
}

// These identity texts hold a single quote and placeholders, so each test that uses the defaults
// also checks that values pass through SQL and string formatting unchanged.
const QString kFlow = QStringLiteral("flow 'x' %1");
const QString kEntity = QStringLiteral("u'1 %2");
const QJsonObject kArgs{{"comment", "it's \"%1\""}, {"n", 2}};

} // namespace

class TestFlowCommandJournal : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void factoryFallsBackToTheUnknownCommand_data();
    void factoryFallsBackToTheUnknownCommand();
    void forwardRunRecordsItsOutcome_data();
    void forwardRunRecordsItsOutcome();
    void initializingKeepsOneRowAndItsOutcome();
    void concurrentInitializationLeavesOneRow();
    void deletionCoversEveryFlowOfTheEntity();
    void backwardRunJournalsNothing();
    void failingStatementsAreLoggedNotThrown();
    void readerListsUnfinishedRowsOfOneFlowAndEntity();
    void readerAnswersLikeAnEmptyJournalOnFailure();

private:
    // The environment is null and the services are default-built, which is enough because
    // ScriptedCommand uses neither. The caller owns the returned command; tests vary flow and
    // entity while the arguments stay kArgs.
    std::unique_ptr<ScriptedCommand> scripted(const QString &flow = kFlow, const QString &entity = kEntity)
    {
        return std::unique_ptr<ScriptedCommand>(static_cast<ScriptedCommand *>(
            FlowCommandsFactory::create(QStringLiteral("test_scripted"), nullptr, AppServices(), kArgs, flow, entity)));
    }

    // Owned by this class from init() to cleanup(); both run around each test function and each
    // data row, so a row sees none of the records another one wrote.
    TempDatabase *m_db = nullptr;
};

void TestFlowCommandJournal::init()
{
    m_db = new TempDatabase;
    QVERIFY(applySchema(*m_db));
}

void TestFlowCommandJournal::cleanup()
{
    delete m_db;
    m_db = nullptr;
}

void TestFlowCommandJournal::factoryFallsBackToTheUnknownCommand_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("unknown");
    QTest::newRow("registered") << "test_scripted" << false;
    QTest::newRow("unregistered") << "close_receipt" << true;
    QTest::newRow("empty name") << "" << true;
    // The fallback's name is not a registered key, so asking for it logs the same line as any
    // unregistered name.
    QTest::newRow("the fallback's own name") << "UnknowFlowCommand" << true;
    QTest::newRow("creator gives none") << "test_null" << true;
}

// The fallback must still carry the flow, entity and arguments it was asked for, since those go
// into its journal row. A registered name must log nothing.
void TestFlowCommandJournal::factoryFallsBackToTheUnknownCommand()
{
    QFETCH(QString, name);
    QFETCH(bool, unknown);
    LogCapture log;
    const QJsonObject args{{"pin", "1234"}, {"uuid", "o-1"}};
    std::unique_ptr<IFlowCommand> command(
        FlowCommandsFactory::create(name, nullptr, AppServices(), args, QStringLiteral("f"), QStringLiteral("e")));
    QVERIFY(command);
    QCOMPARE(command->getName(), unknown ? QStringLiteral("UnknowFlowCommand") : QStringLiteral("scripted 'cmd' %1"));
    QCOMPARE(command->flowName(), QStringLiteral("f"));
    QCOMPARE(command->entityUuid(), QStringLiteral("e"));
    QCOMPARE(command->arguments(), args);

    const QList<LoggedLine> lines = LogCapture::take();
    QCOMPARE(lines.size(), unknown ? 1 : 0);
    if (unknown) {
        // The value of "pin" is masked in the logged arguments while "uuid" is printed as it is;
        // the command itself keeps the full arguments, as the comparison above shows.
        QCOMPARE(lines[0].level, 2);
        QCOMPARE(lines[0].text, QStringLiteral("unknown command type \"%1\" QJsonObject({\"pin\":\"***\",\"uuid\":\"o-1\"})"
                                               " \"f\" \"e\"")
                                    .arg(name));
        // Both directions of the fallback answer [] at once.
        QVERIFY(command->templateRun().result().isEmpty());
        QVERIFY(command->templateDown().result().isEmpty());
    }
}

void TestFlowCommandJournal::forwardRunRecordsItsOutcome_data()
{
    QTest::addColumn<bool>("initialized");
    QTest::addColumn<QList<QJSValue>>("list");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<QString>("state"); // message|description|finished|args, empty for no row
    // The arguments are stored as compact JSON with keys in sorted order, the order QJsonObject
    // keeps them in, so "comment" comes before "n".
    const QString args = QStringLiteral("{\"comment\":\"it's \\\"%1\\\"\",\"n\":2}");
    QTest::newRow("success") << true << QList<QJSValue>{} << false << QStringList{}
                             << QStringLiteral("<null>|<null>|1|") + args;
    // Success is decided by the list being empty, not by the truth of its first element. For
    // [false] the text "false" becomes the message, the description stays NULL and is_finished is
    // 0.
    QTest::newRow("[false] is a failure") << true << QList<QJSValue>{QJSValue(false)} << false << QStringList{"false"}
                                          << QStringLiteral("false|<null>|0|") + args;
    QTest::newRow("failure with quotes and %1")
        << true << QList<QJSValue>{QJSValue("it's %1"), QJSValue("\"d\" %2")} << false
        << QStringList{"it's %1", "\"d\" %2"} << QStringLiteral("it's %1|\"d\" %2|0|") + args;
    QTest::newRow("empty message is stored as NULL")
        << true << QList<QJSValue>{QJSValue(""), QJSValue("d")} << false << QStringList{"", "d"}
        << QStringLiteral("<null>|d|0|") + args;
    QTest::newRow("elements after the second are ignored")
        << true << QList<QJSValue>{QJSValue("m"), QJSValue("d"), QJSValue("x")} << false << QStringList{"m", "d", "x"}
        << QStringLiteral("m|d|0|") + args;
    // An exception becomes a three-element answer of false, title and description, but no status
    // is written: the row keeps the NULL, NULL, 0 that initializeRecord() gave it.
    QTest::newRow("exception: answered, row untouched")
        << true << QList<QJSValue>{} << true << QStringList{"false", "шаг %1 'не'", "desc"}
        << QStringLiteral("<null>|<null>|0|") + args;
    // up() updates an existing row and never inserts one here, so running without
    // initializeRecord() succeeds and leaves the table empty.
    QTest::newRow("no row without initialisation") << false << QList<QJSValue>{} << false << QStringList{} << QString();
}

// Order matters: initializeRecord() has to come before up(), and the answer must be waited for
// before the table is read. The answer always carries the full list, even where the row keeps just
// its first two elements.
void TestFlowCommandJournal::forwardRunRecordsItsOutcome()
{
    QFETCH(bool, initialized);
    QFETCH(QList<QJSValue>, list);
    QFETCH(bool, throws);
    QFETCH(QStringList, answer);
    QFETCH(QString, state);
    LogCapture log;
    auto command = scripted();
    command->list = list;
    command->throws = throws;
    if (initialized)
        command->initializeRecord();
    QCOMPARE(texts(waited(command->up())), answer);

    const QList<Row> rows = journal(*m_db);
    QCOMPARE(rows.size(), state.isEmpty() ? 0 : 1);
    if (!state.isEmpty()) {
        QCOMPARE(rows[0].flow, kFlow);
        QCOMPARE(rows[0].command, QStringLiteral("scripted 'cmd' %1"));
        QCOMPARE(rows[0].entity, kEntity);
        QCOMPARE(rows[0].state, state);
    }
    const QList<LoggedLine> lines = LogCapture::take();
    // A failure answered as a list is not logged; an exception gives exactly one line, with the %1
    // of its title left in place.
    QCOMPARE(lines.size(), throws ? 1 : 0);
    if (throws) {
        QCOMPARE(lines[0].text, QStringLiteral("[FLOW_CMD] op=up status=error msg=\"шаг %1 'не'\" desc=\"desc\""));
        QCOMPARE(lines[0].level, 2);
    }
}

// A row is identified by flow, command and entity. Repeating initializeRecord() for the same
// identity neither adds a row nor resets the stored outcome, whereas each later up() overwrites it
// in either direction: failed, finished, then failed again.
void TestFlowCommandJournal::initializingKeepsOneRowAndItsOutcome()
{
    auto command = scripted();
    command->list = FlowResult::failure(QStringLiteral("m"), QStringLiteral("d"));
    command->initializeRecord();
    waited(command->up());
    command->initializeRecord(); // the failed outcome stays
    QCOMPARE(journal(*m_db).size(), 1);
    QVERIFY(journal(*m_db)[0].state.startsWith(QStringLiteral("m|d|0|")));

    // A finished outcome can turn back into a failure on a later run.
    command->list = {};
    waited(command->up());
    QVERIFY(journal(*m_db)[0].state.startsWith(QStringLiteral("<null>|<null>|1|")));
    command->list = FlowResult::failure(QStringLiteral("again"));
    waited(command->up());
    // With one argument to failure() the description is NULL again, so nothing of the earlier "d"
    // is left over.
    QVERIFY(journal(*m_db)[0].state.startsWith(QStringLiteral("again|<null>|0|")));

    // Empty arguments and empty identity texts are stored as texts, not NULL.
    std::unique_ptr<IFlowCommand> unknown(
        FlowCommandsFactory::create(QStringLiteral("x"), nullptr, AppServices(), QJsonObject(), QString(), QString()));
    unknown->initializeRecord();
    QVERIFY(unknown->up().result().isEmpty());
    const QList<Row> rows = journal(*m_db);
    QCOMPARE(rows.size(), 2);
    // If a null QString were bound as NULL, journal() would return "<null>" here and the
    // comparison would fail.
    QCOMPARE(rows[1].flow, QString(""));
    QCOMPARE(rows[1].command, QStringLiteral("UnknowFlowCommand"));
    QCOMPARE(rows[1].entity, QString(""));
    QCOMPARE(rows[1].state, QStringLiteral("<null>|<null>|1|{}"));
}

// Checks that checking for a row and inserting it act as one step. Ten rounds with four callers
// each make 40 calls to initializeRecord(), of which ten may leave a row.
void TestFlowCommandJournal::concurrentInitializationLeavesOneRow()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // Each caller blocks its pool thread in go.acquire(). With fewer than four threads the fourth
    // would never start, and ready.acquire(kCallers) below would wait forever.
    pool->setMaxThreadCount(qMax(threads, 4));
    // A scope guard, because a failing QVERIFY returns early and the global pool must get its old
    // limit back for the tests that follow.
    auto restore = qScopeGuard([&] { pool->setMaxThreadCount(threads); });

    // Several identities, each initialised by four callers released together.
    constexpr int kCallers = 4;
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        // Two-step start: ready counts the callers that have built their command, go then lets all
        // four on together, so the inserts overlap as closely as possible.
        QSemaphore ready, go;
        QList<QFuture<void>> calls;
        for (int i = 0; i < kCallers; ++i) {
            calls << QtConcurrent::run(pool, [&, round] {
                auto command = scripted(kFlow, QStringLiteral("e-%1").arg(round));
                ready.release();
                go.acquire();
                command->initializeRecord();
            });
        }
        ready.acquire(kCallers);
        go.release(kCallers);
        // The tasks use the two semaphores by reference, so they must have ended before the round
        // does and destroys them.
        for (const auto &call : calls)
            QVERIFY(waitForFuture(call, 60000));
    }
    QCOMPARE(count(*m_db, "SELECT COUNT(*) FROM flow_commands_hash"), kRounds);
    // A total of ten could also come from duplicates in one round and none in another; ten
    // distinct entities rule that out.
    QCOMPARE(count(*m_db, "SELECT COUNT(DISTINCT entity_uuid) FROM flow_commands_hash"), kRounds);
}

// deleteCommandRecord() matches the command name and the entity and ignores the flow. Of four rows
// it removes flow-a and flow-b of the scripted command; the same command on another entity and
// another command on the same entity stay.
void TestFlowCommandJournal::deletionCoversEveryFlowOfTheEntity()
{
    scripted(QStringLiteral("flow-a"))->initializeRecord();
    scripted(QStringLiteral("flow-b"))->initializeRecord();
    scripted(QStringLiteral("flow-a"), QStringLiteral("other entity"))->initializeRecord();
    std::unique_ptr<IFlowCommand> unknown(
        FlowCommandsFactory::create(QStringLiteral("x"), nullptr, AppServices(), kArgs, QStringLiteral("flow-a"), kEntity));
    unknown->initializeRecord();
    QCOMPARE(journal(*m_db).size(), 4);

    // No row was ever written for this flow name, which shows that the command's own flow plays no
    // part in the match.
    scripted(QStringLiteral("any flow"))->deleteCommandRecord();
    QStringList left;
    for (const Row &row : journal(*m_db))
        left << row.command + QLatin1Char('/') + row.entity;
    QCOMPARE(left, (QStringList{QStringLiteral("scripted 'cmd' %1/other entity"), QStringLiteral("UnknowFlowCommand/") + kEntity}));
}

// down() hands on the list of the backward work but leaves the row as initialised, whether that
// work fails or throws.
void TestFlowCommandJournal::backwardRunJournalsNothing()
{
    LogCapture log;
    auto command = scripted();
    command->initializeRecord();
    command->list = FlowResult::failure(QStringLiteral("m"), QStringLiteral("d"));
    QCOMPARE(texts(waited(command->down())), (QStringList{"m", "d"}));
    command->throws = true;
    const QList<QJSValue> failed = waited(command->down());
    QCOMPARE(failed.size(), 2);
    QCOMPARE(failed[0].toBool(), false);
    // Unlike up(), which answers the exception's title and description, down() answers false and
    // this fixed text; the details appear in the log line alone.
    QCOMPARE(failed[1].toString(), QStringLiteral("std::exception"));
    QVERIFY(journal(*m_db)[0].state.startsWith(QStringLiteral("<null>|<null>|0|")));
    const QList<LoggedLine> lines = LogCapture::take();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].text, QStringLiteral("[FLOW_CMD] op=down status=error msg=\"шаг %1 'не'\" desc=\"desc\""));
}

// With the table gone, each of the three journal calls must log one line and return normally, so
// that a broken journal does not stop the flow.
void TestFlowCommandJournal::failingStatementsAreLoggedNotThrown()
{
    QVERIFY(m_db->execAll({QStringLiteral("DROP TABLE flow_commands_hash")}));
    LogCapture log;
    auto command = scripted();
    // From the main thread and from a pool thread alike.
    for (bool onPool : {false, true}) {
        auto calls = [&] {
            command->initializeRecord();
            command->writeStatusRecord({}, true);
            command->deleteCommandRecord();
        };
        if (onPool)
            QVERIFY(waitForFuture(QtConcurrent::run(calls)));
        else
            calls();
        // Taking the lines empties the capture, so the second pass, on a pool thread, is again
        // compared with three and not six.
        const QList<LoggedLine> lines = LogCapture::take();
        QCOMPARE(lines.size(), 3);
        const QStringList ops{"initializeRecord", "writeStatusRecord", "deleteCommandRecord"};
        for (int i = 0; i < 3; ++i) {
            const QString prefix = QStringLiteral("[FLOW_CMD] op=%1 status=error msg=\"").arg(ops[i]);
            QVERIFY2(lines[i].text.startsWith(prefix), qPrintable(lines[i].text));
            QVERIFY2(lines[i].text.contains(QStringLiteral("no such table")), qPrintable(lines[i].text));
            QCOMPARE(lines[i].level, 2);
        }
    }
    // up() still answers the forward list.
    command->list = FlowResult::failure(QStringLiteral("m"));
    QCOMPARE(texts(waited(command->up())), QStringList{"m"});
}

// The rows cover an outcome that failed, one that was never run, one that finished, one of another
// identity and one written by hand. getFailedCommands() returns those not finished, so the
// never-run one counts too, while containsFlowHash() is true for finished rows as well.
void TestFlowCommandJournal::readerListsUnfinishedRowsOfOneFlowAndEntity()
{
    auto failed = scripted();
    failed->list = FlowResult::failure(QStringLiteral("m"), QStringLiteral("d"));
    failed->initializeRecord();
    waited(failed->up());
    std::unique_ptr<IFlowCommand> pending(
        FlowCommandsFactory::create(QStringLiteral("x"), nullptr, AppServices(), kArgs, kFlow, kEntity));
    pending->initializeRecord();
    auto finished = scripted(QStringLiteral("finished flow"));
    finished->initializeRecord();
    waited(finished->up());
    scripted(QStringLiteral("other flow"), QStringLiteral("other entity"))->initializeRecord();
    // A row written by hand whose arguments are not a JSON object.
    QVERIFY(m_db->execAll({QStringLiteral("INSERT INTO flow_commands_hash (flow_name, command_name, entity_uuid,"
                                          " flow_args) VALUES ('raw', 'c', 'e', '[1,2]')")}));

    for (bool onPool : {false, true}) {
        auto read = [](const QString &flow, const QString &entity) {
            return qMakePair(waited(FlowHashReader::getFailedCommands(flow, entity)),
                             waited(FlowHashReader::containsFlowHash(flow, entity)));
        };
        // Asks the same question on the test thread or from a pool thread; the reference captures
        // hold because the future is waited for before the lambda returns.
        auto ask = [&](const QString &flow, const QString &entity) {
            if (!onPool)
                return read(flow, entity);
            auto f = QtConcurrent::run([&] { return read(flow, entity); });
            waitForFuture(f);
            return f.result();
        };

        auto [unfinished, contains] = ask(kFlow, kEntity);
        QVERIFY(contains);
        QCOMPARE(unfinished.size(), 2);
        QCOMPARE(unfinished[0].commandName, QStringLiteral("scripted 'cmd' %1"));
        QCOMPARE(unfinished[0].errorMessage, QStringLiteral("m"));
        QCOMPARE(unfinished[0].errorDescription, QStringLiteral("d"));
        QCOMPARE(unfinished[0].flowArgs, kArgs);
        QCOMPARE(unfinished[0].isFinished, false);
        QCOMPARE(unfinished[1].commandName, QStringLiteral("UnknowFlowCommand"));
        QCOMPARE(unfinished[1].errorMessage, QString()); // NULL reads as empty
        QCOMPARE(unfinished[1].errorDescription, QString());

        std::tie(unfinished, contains) = ask(QStringLiteral("finished flow"), kEntity);
        QVERIFY(unfinished.isEmpty());
        QVERIFY(contains);
        // This flow exists, and so does this entity, but not in the same row: both must match
        // together.
        std::tie(unfinished, contains) = ask(QStringLiteral("other flow"), kEntity);
        QVERIFY(unfinished.isEmpty());
        QVERIFY(!contains);
        std::tie(unfinished, contains) = ask(QStringLiteral("raw"), QStringLiteral("e"));
        QCOMPARE(unfinished.size(), 1);
        // An array is not an object, so the arguments read as an empty object and the row is still
        // listed.
        QCOMPARE(unfinished[0].flowArgs, QJsonObject());
        // Pasted into the statement, these quotes would turn the condition into one that is true
        // for every row. As plain values they match nothing.
        std::tie(unfinished, contains) = ask(QStringLiteral("' OR '1'='1"), QStringLiteral("' OR '1'='1"));
        QVERIFY(unfinished.isEmpty());
        QVERIFY(!contains);
    }
}

// An unreadable table gives the same answers as an empty one, no commands and no hash, so callers
// cannot tell the two apart except by the log: one line per query, at level 1 where the commands
// use 2.
void TestFlowCommandJournal::readerAnswersLikeAnEmptyJournalOnFailure()
{
    QVERIFY(m_db->execAll({QStringLiteral("DROP TABLE flow_commands_hash")}));
    LogCapture log;
    QVERIFY(waited(FlowHashReader::getFailedCommands(kFlow, kEntity)).isEmpty());
    QVERIFY(!waited(FlowHashReader::containsFlowHash(kFlow, kEntity)));
    const QList<LoggedLine> lines = LogCapture::take();
    QCOMPARE(lines.size(), 2);
    for (const LoggedLine &line : lines) {
        QCOMPARE(line.level, 1);
        // The name a lambda's call operator reports, so the lines are logged from inside one;
        // moving that code into a named function would change this text.
        QCOMPARE(line.function, QStringLiteral("operator()"));
        // The message and the description, each quoted, then a blank.
        static const QRegularExpression shape(QStringLiteral("^\"[^\"]+\" \"no such table[^\"]*\" $"));
        QVERIFY2(shape.match(line.text).hasMatch(), qPrintable(line.text));
    }
}

QTEST_GUILESS_MAIN(TestFlowCommandJournal)
#include "tst_flowcommandjournal.moc"
