#include "kktexception.h"

#include "kktPrintingShared/logtext.h"

#include <QObject>

KktException::KktException(KktError code, int deviceCode, QString text)
    : m_code(code)
    , m_deviceCode(deviceCode)
    , m_text(std::move(text))
{
}

QString KktException::message() const
{
    switch (m_code) {
    case KktNotSelected: return QObject::tr("ККТ не выбран");
    case KktNotConnected: return QObject::tr("ККТ не подключен");
    case KktSettingsNotFound: return QObject::tr("Настройки ККТ не найдены");
    case KktStatusFailed: return QObject::tr("Не удалось запросить состояние ККТ");
    case KktTaskFailed:
        return QObject::tr("ККТ не смог выполнить задание \n Код ошибки: %1 \n%2").arg(m_deviceCode).arg(m_text);
    case KktUnsupported: return QObject::tr("ККТ не поддерживает эту команду");
    case KktUserNotFound: return QObject::tr("Не найден пользователь ККТ");
    case KktBusy:
    default:
        return QObject::tr("Неизвестная ошибка ККТ");
    }
}

QString KktException::description() const
{
    switch (m_code) {
    case KktNotSelected: return QObject::tr("Проверьте настройки ККТ");
    case KktNotConnected: return QObject::tr("Проверьте ККТ");
    default: return {};
    }
}

QString Kkt::deviceText(const QString &text)
{
    return LogText::cut(text);
}
