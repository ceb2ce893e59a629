#include "shared/appexception.h"

#include <QJsonDocument>
#include <QtConcurrent>
#include <QtTest>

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
    void networkMessages();
    void vtMessages();
};

void TestAppException::crossesPoolThreadWithDynamicType_data()
{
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
    auto done = future.then(this, [](int) {}).onFailed(this, [&](const AppException &e) {
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        gotMessage = e.message();
        gotDescription = e.description();
        gotType = typeid(e).name();
    });
    QVERIFY(QTest::qWaitFor([&] { return done.isFinished(); }));
    QVERIFY(onMain);
    QCOMPARE(gotMessage, message);
    QCOMPARE(gotDescription, description);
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
    const QString notFound = QStringLiteral("Контент не был найден на сервере");
    QTest::newRow("1003") << QByteArray(R"({"code":1003})") << 1003 << "Терминал с таким uuid уже зарегистрирован в системе" << "";
    QTest::newRow("1008 same as 1003") << QByteArray(R"({"code":1008})") << 1008 << "Терминал с таким uuid уже зарегистрирован в системе" << "";
    QTest::newRow("1010 network text") << QByteArray(R"({"code":1010})") << 1010 << notFound << "";
    QTest::newRow("1000 network text") << QByteArray(R"({"code":1000})") << 1000 << notFound << "";
    QTest::newRow("null code") << QByteArray(R"({"code":null})") << 500 << notFound << "";
    QTest::newRow("missing code") << QByteArray(R"({"message":"m"})") << 0 << notFound << "m";
    QTest::newRow("numeric message") << QByteArray(R"({"code":1007,"message":5})") << 1007 << "Версия программы устарела, обновите программу" << "";
    QTest::newRow("text code") << QByteArray(R"({"code":"1001"})") << 0 << notFound << "";
}

void TestAppException::vtapiMessages()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, description);
    const VTAPIException e(QNetworkReply::ContentNotFoundError, QJsonDocument::fromJson(body).object());
    QCOMPARE(e.code(), code);
    QCOMPARE(e.message(), message);
    QCOMPARE(e.description(), description);
    QCOMPARE(e.statusCode(), 1);
}

void TestAppException::dbMessages_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::newRow("none") << int(QSqlError::NoError) << "Неизвестная ошибка базы данных";
    QTest::newRow("connection") << int(QSqlError::ConnectionError) << "Ошибка подключения к базе данных";
    QTest::newRow("statement") << int(QSqlError::StatementError) << "Синтаксическая ошибка SQL";
    QTest::newRow("transaction") << int(QSqlError::TransactionError) << "Ошибка транзакции";
    QTest::newRow("unknown") << int(QSqlError::UnknownError) << "Ошибка подключения к базе данных";
}

void TestAppException::dbMessages()
{
    QFETCH(int, type);
    QFETCH(QString, message);
    const DBException e(QSqlError(QStringLiteral("drv"), QStringLiteral("db"), QSqlError::ErrorType(type)));
    QCOMPARE(e.message(), message);
    QCOMPARE(e.description(), QSqlError(QStringLiteral("drv"), QStringLiteral("db"), QSqlError::ErrorType(type)).text());
}

void TestAppException::networkMessages()
{
    QCOMPARE(NetworkException(QNetworkReply::ProtocolInvalidOperationError, 1, {}).message(),
             QStringLiteral("Операция невалидна на уровне протокола (1)"));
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
    QCOMPARE(AppException().message(), QStringLiteral("Неизвестная ошибка"));
    std::unique_ptr<AppException> copy(VTException(VTException::KktDeviceError).clone());
    QVERIFY(dynamic_cast<VTException *>(copy.get()));
    QCOMPARE(copy->message(), QStringLiteral("Ошибка ККТ"));
}

QTEST_GUILESS_MAIN(TestAppException)
#include "tst_appexception.moc"
