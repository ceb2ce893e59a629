#include "appexception.h"

#include <QCoreApplication>
#include <QJsonValue>

DBException::DBException(QSqlError error) : m_error(std::move(error)) {}

QString DBException::message() const
{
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
    return m_error.text();
}

VTAPIException::VTAPIException(QNetworkReply::NetworkError error, QJsonObject body, int httpStatus)
    : NetworkException(error, 1, QJsonObject()), m_body(std::move(body)), m_httpStatus(httpStatus)
{
}

bool VTAPIException::isRefusal() const
{
    const int cloudCode = code();
    return m_httpStatus >= 400 || (cloudCode >= 1001 && cloudCode <= 1008);
}

int VTAPIException::code() const
{
    const QJsonValue value = m_body.value(QStringLiteral("code"));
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
    default: return QObject::tr("Неизвестная бизнес ошибка");
    }
}

QString VTException::description() const
{
    return {};
}
