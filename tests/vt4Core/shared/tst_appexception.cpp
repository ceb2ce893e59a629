/*
 * Pins down the texts, codes and types of the application's exceptions. The table-driven tests
 * build an exception from a raw error, such as a server reply, a QSqlError or a failing SQLite
 * statement, and compare what message(), description() and related calls make of it. Two of them
 * also throw on a pool thread and check that nothing is lost when the exception is caught through
 * its base type elsewhere.
 */
#include "kktPrintingShared/futurechain.h"
#include "shared/appexception.h"
#include "shared/sqlstatement.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

// Qt Test runs each slot once per row of the slot with the same name plus "_data";
// networkMessages() and vtMessages() have no rows and run once.
class TestAppException : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void crossesPoolThreadWithDynamicType_data();
    void crossesPoolThreadWithDynamicType();
    void vtapiMessages_data();
    void vtapiMessages();
    void dbMessages_data();
    void dbMessages();
    void constraintFailures_data();
    void constraintFailures();
    void networkMessages();
    void vtMessages();
};

void TestAppException::crossesPoolThreadWithDynamicType_data()
{
    // An index shared by three places: these rows, the switch that throws and the array of
    // expected types. A new kind has to be added at the same position in each.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("description");
    QTest::newRow("text") << 0 << "Текст" << "подробно";
    QTest::newRow("db") << 1 << "Синтаксическая ошибка SQL" << "near x";
    QTest::newRow("vtapi") << 2 << "Требуется uuid" << "need uuid";
    QTest::newRow("vt") << 3 << "ККТ не выбран" << "";
}

void TestAppException::crossesPoolThreadWithDynamicType()
{
    QFETCH(int, kind);
    QFETCH(QString, message);
    QFETCH(QString, description);

    // The lambda throws on a pool thread and the future stores the exception. Qt copies such
    // exceptions through the raise() and clone() of their class, so a subclass that does not
    // override them would arrive as its base class.
    QFuture<int> future = QtConcurrent::run([kind]() -> int {
        switch (kind) {
        case 0: throw TextException(QStringLiteral("Текст"), QStringLiteral("подробно"));
        case 1: throw DBException(QSqlError(QString(), QStringLiteral("near x"), QSqlError::StatementError));
        case 2: throw VTAPIException(QNetworkReply::ContentNotFoundError,
                                     QJsonObject{{"code", 1001}, {"message", "need uuid"}});
        default: throw VTException(VTException::KktNotSelected);
        }
    });

    QString gotMessage, gotDescription;
    QByteArray gotType;
    bool onMain = false;
    // The empty then() is skipped on failure and turns the result into void, which the onFailed()
    // handler must return too. Passing "this" makes the handler run in this object's thread. It
    // catches by base reference, yet typeid still gives the type that was thrown.
    auto done = gated(future).then(this, [](int) {}).onFailed(this, [&](const AppException &e) {
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        gotMessage = e.message();
        gotDescription = e.description();
        gotType = typeid(e).name();
    });
    // Waits while processing events, because the handler is delivered through the main thread's
    // event loop. A blocking wait here would keep it from running at all.
    QVERIFY(QTest::qWaitFor([&] { return done.isFinished(); }));
    QVERIFY(onMain);
    QCOMPARE(gotMessage, message);
    QCOMPARE(gotDescription, description);
    // Type names are compared, not type_info objects, so that a mismatch prints something
    // readable.
    const QByteArray expected[] = {typeid(TextException).name(), typeid(DBException).name(),
                                   typeid(VTAPIException).name(), typeid(VTException).name()};
    QCOMPARE(gotType, expected[kind]);
}

void TestAppException::vtapiMessages_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("description");
    // The text for the network error itself, used when the server's code has no text of its own,
    // as with 1010 and 1000.
    const QString notFound = QStringLiteral("Контент не был найден на сервере");
    QTest::newRow("1003") << QByteArray(R"({"code":1003})") << 1003 << "Терминал с таким uuid уже зарегистрирован в системе" << "";
    QTest::newRow("1008 same as 1003") << QByteArray(R"({"code":1008})") << 1008 << "Терминал с таким uuid уже зарегистрирован в системе" << "";
    QTest::newRow("1010 network text") << QByteArray(R"({"code":1010})") << 1010 << notFound << "";
    QTest::newRow("1000 network text") << QByteArray(R"({"code":1000})") << 1000 << notFound << "";
    // A null code counts as 500, but a missing one as 0. A code sent as text is not converted:
    // "1001" also ends up as 0 and so misses the text for 1001.
    QTest::newRow("null code") << QByteArray(R"({"code":null})") << 500 << notFound << "";
    QTest::newRow("missing code") << QByteArray(R"({"message":"m"})") << 0 << notFound << "m";
    // A message that is not a string is dropped and leaves the description empty; the text chosen
    // by the code is not affected.
    QTest::newRow("numeric message") << QByteArray(R"({"code":1007,"message":5})") << 1007 << "Версия программы устарела, обновите программу" << "";
    QTest::newRow("text code") << QByteArray(R"({"code":"1001"})") << 0 << notFound << "";
}

void TestAppException::vtapiMessages()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, description);
    // The network error is the same for each row, so differences in the texts come from the body
    // alone.
    const VTAPIException e(QNetworkReply::ContentNotFoundError, QJsonDocument::fromJson(body).object());
    QCOMPARE(e.code(), code);
    QCOMPARE(e.message(), message);
    QCOMPARE(e.description(), description);
    QCOMPARE(e.statusCode(), 1);
}

void TestAppException::dbMessages_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("code"); // SQLite's result code as the driver keeps it
    QTest::addColumn<QString>("message");
    QTest::newRow("none") << int(QSqlError::NoError) << "" << "Неизвестная ошибка базы данных";
    QTest::newRow("connection") << int(QSqlError::ConnectionError) << "" << "Ошибка подключения к базе данных";
    QTest::newRow("statement") << int(QSqlError::StatementError) << "1" << "Синтаксическая ошибка SQL";
    QTest::newRow("transaction") << int(QSqlError::TransactionError) << "" << "Ошибка транзакции";
    // An unknown error shares the text for a failed connection; only NoError gets the "unknown
    // database error" text.
    QTest::newRow("unknown") << int(QSqlError::UnknownError) << "" << "Ошибка подключения к базе данных";
    // A database another connection holds is busy, not unreachable, whatever the error's type.
    const QString busy = QStringLiteral("База данных занята");
    QTest::newRow("busy while fetching") << int(QSqlError::ConnectionError) << "5" << busy;
    // The low byte of an extended SQLite code is its primary code: 517 is 2 * 256 + 5 and counts
    // as 5, just as 262 below is 256 + 6 and counts as 6. Comparing the whole number would miss
    // both.
    QTest::newRow("busy snapshot") << int(QSqlError::ConnectionError) << "517" << busy;
    QTest::newRow("table locked") << int(QSqlError::StatementError) << "6" << busy;
    QTest::newRow("shared cache locked") << int(QSqlError::StatementError) << "262" << busy;
}

void TestAppException::dbMessages()
{
    QFETCH(int, type);
    QFETCH(QString, code);
    QFETCH(QString, message);
    // The type travels through the table as an int and is cast back to the enum here.
    const QSqlError error(QStringLiteral("drv"), QStringLiteral("db"), QSqlError::ErrorType(type), code);
    const DBException e(error);
    QCOMPARE(e.message(), message);
    QCOMPARE(e.description(), error.text());
    // Ties isBusy() to the text in both directions: true for the busy rows and false for the
    // others.
    QCOMPARE(e.isBusy(), message == QStringLiteral("База данных занята"));
}

void TestAppException::constraintFailures_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("description"); // empty: not a constraint failure
    QTest::addColumn<QString>("sqlite");      // SQLite's own text, kept for the log
    // The rows rely on the one dish that the test inserts beforehand, with id 1 and the name
    // "Суп".
    QTest::newRow("NOT NULL") << "INSERT INTO dish (id, name) VALUES (2, NULL)" << "Не заполнено обязательное поле"
                              << "NOT NULL constraint failed: dish.name";
    QTest::newRow("UNIQUE") << "INSERT INTO dish (id, name) VALUES (3, 'Суп')" << "Такая запись уже есть"
                            << "UNIQUE constraint failed: dish.name";
    // SQLite reports a repeated primary key as a UNIQUE failure, so both cases get the same
    // description.
    QTest::newRow("PRIMARY KEY") << "INSERT INTO dish (id, name) VALUES (1, 'Чай')" << "Такая запись уже есть"
                                 << "UNIQUE constraint failed: dish.id";
    // Just the start of SQLite's text is given, since the test looks for it inside the detail.
    QTest::newRow("CHECK") << "INSERT INTO dish (id, name, price) VALUES (4, 'Хлеб', -1)"
                           << "Значение вне допустимых пределов" << "CHECK constraint failed";
    QTest::newRow("FOREIGN KEY") << "INSERT INTO portion (dish_id) VALUES (99)"
                                 << "Запись ссылается на несуществующие данные" << "FOREIGN KEY constraint failed";
    // The name "stop" fires the trigger, whose RAISE(ABORT) counts as a constraint failure but
    // carries the trigger's own text.
    QTest::newRow("trigger") << "INSERT INTO dish (id, name) VALUES (5, 'stop')"
                             << "Запись отклонена правилом базы данных" << "dish refused";
    // The control case: it fails as well, but must not be taken for a constraint failure.
    QTest::newRow("no such table") << "INSERT INTO missing VALUES (1)" << QString() << "no such table: missing";
}

void TestAppException::constraintFailures()
{
    QFETCH(QString, statement);
    QFETCH(QString, description);
    QFETCH(QString, sqlite);
    QTemporaryDir dir;
    {
        // The inner block makes sure that the query and the database handle are gone before
        // removeDatabase(), which needs the connection to be out of use. The name is used again by
        // the next row, so it must be freed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("constraints"));
        db.setDatabaseName(dir.filePath(QStringLiteral("point.db")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const char *sql : {"PRAGMA foreign_keys = ON",
                                "CREATE TABLE dish (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
                                " price INTEGER CHECK (price >= 0))",
                                "CREATE TABLE portion (dish_id INTEGER REFERENCES dish (id))",
                                "CREATE TRIGGER refuse_stop BEFORE INSERT ON dish WHEN NEW.name = 'stop'"
                                " BEGIN SELECT RAISE(ABORT, 'dish refused'); END",
                                "INSERT INTO dish (id, name) VALUES (1, 'Суп')"})
            QVERIFY2(q.exec(QString::fromUtf8(sql)), qPrintable(q.lastError().text()));

        // The same failure through the Qt driver and through our own statements.
        QList<DBException> failures;
        if (!q.exec(statement))
            failures.append(DBException(q.lastError()));
        try {
            SqlStatement(db, statement).exec();
        } catch (const DBException &e) {
            failures.append(e);
        }
        // Both ways must have failed. A statement that went through on either side would otherwise
        // leave the loop below with less to check.
        QCOMPARE(failures.size(), 2);
        for (const DBException &e : failures) {
            QCOMPARE(e.isConstraint(), !description.isEmpty());
            QVERIFY2(e.detail().contains(sqlite), qPrintable(e.detail()));
            // The log gets SQLite's own text even where the description shown to the user is a
            // friendlier one.
            QCOMPARE(logDescription(e), e.detail());
            if (description.isEmpty()) {
                // Without a constraint there is no friendlier text, so the description is the
                // detail itself, and the rest of the loop does not apply.
                QCOMPARE(e.description(), e.detail());
                continue;
            }
            // The message is the same for all constraints; which one was broken shows only in the
            // description.
            QCOMPARE(e.message(), QStringLiteral("Данные не сохранены: нарушено ограничение базы данных"));
            QCOMPARE(e.description(), description);
            // Crossing a pool thread keeps both the texts and the detail.
            QFuture<void> f = QtConcurrent::run([e] { e.raise(); });
            try {
                f.waitForFinished();
                QFAIL("no exception");
            } catch (const AppException &carried) {
                QCOMPARE(carried.description(), description);
                // The catch is by base class, so this also shows that logDescription() finds the
                // detail through the dynamic type.
                QCOMPARE(logDescription(carried), e.detail());
            }
        }
        // Done while the database handle still exists, before the connection is removed below.
        SqlStatementCache::release(db);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("constraints"));
}

void TestAppException::networkMessages()
{
    // The number passed as second argument appears in brackets in this text; the next two are
    // built with the same 1 and show no number.
    QCOMPARE(NetworkException(QNetworkReply::ProtocolInvalidOperationError, 1, {}).message(),
             QStringLiteral("Операция невалидна на уровне протокола (1)"));
    // ReplyParseError is a code of NetworkException itself, accepted in the same place as Qt's
    // network errors.
    QCOMPARE(NetworkException(NetworkException::ReplyParseError, 1, {}).message(),
             QStringLiteral("Неудалось разобрать ответ от сервера"));
    QCOMPARE(NetworkException(QNetworkReply::UnknownNetworkError, 1, {}).message(),
             QStringLiteral("Неизвестная ошибка сети"));
    // The first letter is a Latin capital C.
    QVERIFY(NetworkException(QNetworkReply::ConnectionRefusedError, 1, {}).message().startsWith(QLatin1Char('C')));
    QVERIFY(NetworkException(QNetworkReply::ConnectionRefusedError, 1, {}).description().isEmpty());
}

void TestAppException::vtMessages()
{
    QCOMPARE(VTException(VTException::UnknownBusinessError).message(), QStringLiteral("Неизвестная бизнес ошибка"));
    QCOMPARE(VTException(VTException::RowNotFound).message(), QStringLiteral("Не удалось найти строку"));
    // The base class alone has a default text as well.
    QCOMPARE(AppException().message(), QStringLiteral("Неизвестная ошибка"));
    // The caller owns the clone. The original is a temporary that is gone by the next line, so the
    // checks also show that the copy stands on its own.
    std::unique_ptr<AppException> copy(VTException(VTException::KktDeviceError).clone());
    QVERIFY(dynamic_cast<VTException *>(copy.get()));
    QCOMPARE(copy->message(), QStringLiteral("Ошибка ККТ"));
}

// A QCoreApplication is needed even without a GUI: the thread test compares against its thread and
// waits on its event loop.
QTEST_GUILESS_MAIN(TestAppException)
#include "tst_appexception.moc"
