/*
 * Turns an updater error into a translated message and, for a missing connection, a hint on what
 * to do. The texts are looked up on each call, so they follow the translators installed at that
 * moment.
 */
#include "updaterexception.h"

#include <QCoreApplication>

UpdaterException::UpdaterException(UpdaterError error, int code, QString text)
    : m_error(error), m_code(code), m_text(std::move(text))
{
}

QString UpdaterException::message() const
{
    switch (m_error) {
    case ArchiveCorrupted: return QCoreApplication::translate("QObject", "Архивные материалы повреждены");
    case NoInternetConnection: return QCoreApplication::translate("QObject", "Отсутствует подключение к интернету");
    case FileWriteFailed: return QCoreApplication::translate("QObject", "Невозможно записать файл");
    }
    // Reached only by a value outside the enum; without a default label the compiler can point out
    // an enumerator that has no text.
    return QCoreApplication::translate("QObject", "Неизвестная ошибка");
}

QString UpdaterException::description() const
{
    if (m_error == NoInternetConnection)
        return QCoreApplication::translate("QObject", "Проверте подкоючение к интернету");
    return QString();
}
