/*
 * Derives the user's texts from the stored error code at each call, so they come in the language
 * of the translator installed then, not when the error was thrown.
 */
#include "printingexception.h"

#include <QObject>

PrintingException::PrintingException(PrinterError code)
    : m_code(code)
{
}

QString PrintingException::message() const
{
    switch (m_code) {
    case PrinterNotSelected: return QObject::tr("Принтер не выбран");
    case PrinterNotConnected: return QObject::tr("Принтер не подключен");
    case SettingsNotFound: return QObject::tr("Настройки принтера не найдены");
    case StatusRequestFailed: return QObject::tr("Не удалось запросить состояние принтера");
    case DocumentDataCorrupted: return QObject::tr("Невозможно создать документ, данные повреждены");
    case NoItemsToPrint: return QObject::tr("Нет элементов для печати");
    // Shares the default branch, so a value outside the enum still gets a message.
    case UnknownError:
    default: return QObject::tr("Неизвестная ошибка принтера");
    }
}

QString PrintingException::description() const
{
    switch (m_code) {
    case PrinterNotSelected: return QObject::tr("Проверьте настройки принтера");
    case PrinterNotConnected: return QObject::tr("Проверьте принтер");
    case DocumentDataCorrupted: return QObject::tr("Проверьте базу данных");
    // Codes without advice for the user give an empty string, which callers must expect.
    default: return QString();
    }
}
