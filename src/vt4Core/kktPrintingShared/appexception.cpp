/*
 * Supplies the texts shown for failures, computed at the moment a caller asks for them. The base
 * class answers with a general text, the text class returns the strings it was built with, and the
 * network class looks its text up from a numeric code. That code comes from Qt's network errors or
 * from the class's own enum: both public constructors cast to int and delegate to one private
 * constructor. Since tr() runs on each call to the lookup, the text follows the translator
 * installed at that time, not at the throw.
 */
#include "appexception.h"

// Fallback for a class that does not override it, so a handler holding an AppException reference
// gets a non-empty text here.
QString AppException::message() const
{
    return QObject::tr("Неизвестная ошибка");
}

QString AppException::description() const
{
    return {};
}

// Both strings are taken by value and moved into the members, so a caller passing temporaries pays
// for no extra copy of the text.
TextException::TextException(QString message, QString description)
    : m_message(std::move(message)), m_description(std::move(description))
{
}

QString TextException::message() const
{
    return m_message;
}

QString TextException::description() const
{
    return m_description;
}

// Target of both public constructors; it stores the code without checking it, and message() deals
// with unknown values in its default branch.
NetworkException::NetworkException(int error, int statusCode, const QJsonObject &json)
    : m_error(error), m_statusCode(statusCode), m_json(json)
{
}

// The cast selects the private int overload; without it the call would resolve to this same
// constructor and delegate to itself.
NetworkException::NetworkException(QNetworkReply::NetworkError error, int statusCode, const QJsonObject &json)
    : NetworkException(static_cast<int>(error), statusCode, json)
{
}

// For example, ReplyParseError with status 1 is stored as m_error 5002 and m_statusCode 1, and
// message() then finds the 5002 case.
NetworkException::NetworkException(CustomError error, int statusCode, const QJsonObject &json)
    : NetworkException(static_cast<int>(error), statusCode, json)
{
}

QString NetworkException::message() const
{
    // The switch runs on a plain int, so labels from two unrelated enums can stand side by side.
    // Their values must stay distinct, because a duplicate label does not compile.
    switch (m_error) {
    case QNetworkReply::ConnectionRefusedError: return QObject::tr("Cервер отказал в подключении");
    case QNetworkReply::RemoteHostClosedError: return QObject::tr("Cервер преждевременно разорвал соединение");
    case QNetworkReply::HostNotFoundError: return QObject::tr("Имя хоста не найдено");
    case QNetworkReply::TimeoutError: return QObject::tr("Время ожидания подключения к серверу истекло");
    case QNetworkReply::OperationCanceledError: return QObject::tr("Запрос был отменен");
    case QNetworkReply::SslHandshakeFailedError: return QObject::tr("Не удалось установить связь по протоколу SSL/TLS");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QObject::tr("Соединение было прервано из-за отключения от сети");
    case QNetworkReply::BackgroundRequestNotAllowedError: return QObject::tr("Запрос в настоящее время запрещен из-за политики платформы");
    case QNetworkReply::TooManyRedirectsError: return QObject::tr("Слишком много перенаправлений");
    case QNetworkReply::InsecureRedirectError:
        return QObject::tr("При отслеживании перенаправлений API сетевого доступа обнаружил перенаправление с зашифрованного протокола (https) на незашифрованный (http)");
    case QNetworkReply::ProxyConnectionRefusedError: return QObject::tr("В подключении к прокси-серверу было отказано");
    case QNetworkReply::ProxyConnectionClosedError: return QObject::tr("Прокси-сервер преждевременно разорвал соединение");
    case QNetworkReply::ProxyNotFoundError: return QObject::tr("Имя прокси-сервера не было найдено");
    case QNetworkReply::ProxyTimeoutError: return QObject::tr("Время ожидания подключения к прокси-серверу истекло,");
    case QNetworkReply::ProxyAuthenticationRequiredError: return QObject::tr("Прокси-сервер требует аутентификации для выполнения запроса");
    case QNetworkReply::UnknownProxyError: return QObject::tr("Неизвестная ошибка прокси");
    case QNetworkReply::ContentAccessDenied: return QObject::tr("Требуется авторизация");
    case QNetworkReply::ContentOperationNotPermittedError: return QObject::tr("Запрошенная операция с удаленным контентом запрещена");
    case QNetworkReply::ContentNotFoundError: return QObject::tr("Контент не был найден на сервере");
    case QNetworkReply::AuthenticationRequiredError: return QObject::tr("Требуется аутентификация");
    case QNetworkReply::ContentReSendError: return QObject::tr("Запрос не удалось отправить повторно");
    case QNetworkReply::ContentConflictError: return QObject::tr("Запрос не удалось выполнить из-за конфликта с текущим состоянием ресурса.");
    case QNetworkReply::ContentGoneError: return QObject::tr("запрошенный ресурс больше не доступен на сервере");
    case QNetworkReply::UnknownContentError: return QObject::tr("Неизвестная ошибка запроса");
    case QNetworkReply::ProtocolUnknownError: return QObject::tr("Неизвестный протокол");
    case QNetworkReply::ProtocolInvalidOperationError:
        // The one branch that puts the status into the text: a status of 400 replaces %1 and the
        // text ends in "(400)".
        return QObject::tr("Операция невалидна на уровне протокола (%1)").arg(m_statusCode);
    case QNetworkReply::ProtocolFailure: return QObject::tr("Ошибка протокола");
    case QNetworkReply::InternalServerError: return QObject::tr("Внутрення ошибка сервера");
    case QNetworkReply::OperationNotImplementedError: return QObject::tr("Сервер не поддерживает функциональность, необходимую для выполнения запроса.");
    case QNetworkReply::ServiceUnavailableError: return QObject::tr("В данный момент сервер не может обработать запрос.");
    case QNetworkReply::UnknownServerError: return QObject::tr("Неизвестная ошибка сервера");
    case UnknownDataTypeError: return QObject::tr("Неизвестный тип данных от сервера");
    case ReplyParseError: return QObject::tr("Неудалось разобрать ответ от сервера");
    // Also reached for codes without a label, such as NoError and UnknownNetworkError.
    default: return QObject::tr("Неизвестная ошибка сети");
    }
}

// Always empty; the status code and the JSON are available through statusCode() and json()
// instead.
QString NetworkException::description() const
{
    return {};
}

