/*
 * Turns failures of the database, the cloud and the business rules into texts for the user and
 * yes-or-no answers for calling code. Database errors are sorted by SQLite's native code first and
 * Qt's error type second; throwDBException() uses the same code to pick the type it throws. Cloud
 * errors are judged by the HTTP status and the "code" field of the reply body.
 */
#include "appexception.h"

#include <QCoreApplication>
#include <QJsonValue>

namespace {

// SQLite's primary result codes; extended codes keep them in the low byte.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteConstraint = 19;

int primaryCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // A UNIQUE violation arrives as 2067, and 2067 & 0xff is 19. An error without a numeric native
    // code gives -1, which equals none of the constants above.
    return ok ? (code & 0xff) : -1;
}

} // namespace

DBException::DBException(QSqlError error) : m_error(std::move(error)) {}

bool DBException::isConstraint() const
{
    return primaryCode(m_error) == kSqliteConstraint;
}

bool DBException::isBusy() const
{
    return isBusy(m_error);
}

bool DBException::isBusy(const QSqlError &error)
{
    const int code = primaryCode(error);
    return code == kSqliteBusy || code == kSqliteLocked;
}

QString DBException::message() const
{
    // The code is asked before the type: by type alone, a busy database reported as a
    // StatementError would be called an SQL syntax error.
    if (isConstraint())
        return QObject::tr("Данные не сохранены: нарушено ограничение базы данных");
    if (isBusy())
        return QObject::tr("База данных занята");
    switch (m_error.type()) {
    case QSqlError::ConnectionError:
    case QSqlError::UnknownError:
        return QObject::tr("Ошибка подключения к базе данных");
    case QSqlError::StatementError:
        return QObject::tr("Синтаксическая ошибка SQL");
    case QSqlError::TransactionError:
        return QObject::tr("Ошибка транзакции");
    default:
        return QObject::tr("Неизвестная ошибка базы данных");
    }
}

QString DBException::description() const
{
    if (!isConstraint())
        return m_error.text();
    // SQLite's own wording tells the kinds apart.
    const QString text = m_error.databaseText();
    // Only the start is compared, because SQLite appends the table and column names after it.
    if (text.startsWith(QLatin1String("NOT NULL constraint failed")))
        return QObject::tr("Не заполнено обязательное поле");
    if (text.startsWith(QLatin1String("UNIQUE constraint failed")))
        return QObject::tr("Такая запись уже есть");
    if (text.startsWith(QLatin1String("CHECK constraint failed")))
        return QObject::tr("Значение вне допустимых пределов");
    if (text.startsWith(QLatin1String("FOREIGN KEY constraint failed")))
        return QObject::tr("Запись ссылается на несуществующие данные");
    // A trigger's RAISE ends up here, since its text is worded by the trigger.
    return QObject::tr("Запись отклонена правилом базы данных");
}

void throwDBException(const QSqlError &error)
{
    // A catch for DBBusyException goes by the type thrown, so a busy error thrown as a plain
    // DBException would slip past a retry.
    if (DBException::isBusy(error))
        throw DBBusyException(error);
    throw DBException(error);
}

QString logDescription(const AppException &e)
{
    // The cast matches DBBusyException too, being a DBException.
    if (const auto *db = dynamic_cast<const DBException *>(&e))
        return db->detail();
    return e.description();
}

VTAPIException::VTAPIException(QNetworkReply::NetworkError error, QJsonObject body, int httpStatus)
    : NetworkException(error, 1, QJsonObject()), m_body(std::move(body)), m_httpStatus(httpStatus)
{
}

bool VTAPIException::isRefusal() const
{
    // A time-out with an empty body has status 0 and code 0 and is no refusal; status 200 with
    // code 1007 is one.
    const int cloudCode = code();
    return m_httpStatus >= 400 || (cloudCode >= 1001 && cloudCode <= 1008);
}

bool VTAPIException::isUnknownTerminal() const
{
    const int cloudCode = code();
    return m_httpStatus == 403 && !(cloudCode >= 1001 && cloudCode <= 1008);
}

int VTAPIException::code() const
{
    const QJsonValue value = m_body.value(QStringLiteral("code"));
    // Null and missing differ: a null "code" gives 500, a missing or non-numeric one 0. Both lie
    // outside 1001 to 1008, so the HTTP status then decides in isRefusal() and
    // isUnknownTerminal().
    if (value.isNull())
        return 500;
    return value.toInt(0);
}

QString VTAPIException::message() const
{
    switch (m_body.value(QStringLiteral("code")).toInt(0)) {
    case 1001: return QObject::tr("Требуется uuid");
    case 1002: return QObject::tr("Запрос на регистрацию уже отправлен");
    case 1003:
    case 1008:
        return QObject::tr("Терминал с таким uuid уже зарегистрирован в системе");
    case 1004: return QObject::tr("X-App требуется в заголовке");
    case 1005: return QObject::tr("X-Version-Name требуется в заголовке");
    case 1006: return QObject::tr("X-Version-Code требуется в заголовке");
    case 1007: return QObject::tr("Версия программы устарела, обновите программу");
    default: return NetworkException::message();
    }
}

QString VTAPIException::description() const
{
    const QJsonValue value = m_body.value(QStringLiteral("message"));
    return value.isString() ? value.toString() : QString();
}

VTException::VTException(VTError error) : m_error(error) {}

QString VTException::message() const
{
    switch (m_error) {
    case RowNotFound: return QObject::tr("Не удалось найти строку");
    case ShiftOpenTooLong: return QObject::tr("Смена открыта больше чем 24 часа");
    case KktNotSelected: return QObject::tr("ККТ не выбран");
    case KktDeviceError: return QObject::tr("Ошибка ККТ");
    // UnknownBusinessError has no case of its own and takes this text.
    default: return QObject::tr("Неизвестная бизнес ошибка");
    }
}

QString VTException::description() const
{
    return {};
}
