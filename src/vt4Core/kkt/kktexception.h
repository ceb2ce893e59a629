#pragma once

#include "kktPrintingShared/appexception.h"

#include <QString>

// A register error carried in futures. The same negative codes are the error codes of a
// task's answer (IDevice::PromiseAnswer).
class KktException : public KktPrintingShared::AppException
{
public:
    enum KktError : int {
        KktNotSelected = -2,
        KktNotConnected = -3,
        KktSettingsNotFound = -4,
        KktStatusFailed = -5,
        KktTaskFailed = -6,
        KktBusy = -8,
        KktUnsupported = -9,
        KktUserNotFound = -10,
    };

    KktException(KktError code, int deviceCode = 0, QString text = {});

    void raise() const override { throw *this; }
    KktException *clone() const override { return new KktException(*this); }
    QString message() const override;
    QString description() const override;

    KktError code() const { return m_code; }
    int deviceCode() const { return m_deviceCode; }
    QString text() const { return m_text; }

private:
    KktError m_code;
    int m_deviceCode;
    QString m_text;
};

namespace Kkt {
using KktException = ::KktException;

// A text a register or its driver library sent back (an error message) as answers, the task
// journal and log lines carry it: cut to the log-line limit, so a hostile or broken register
// cannot grow the answers, the kkt_task rows or the log by megabytes.
QString deviceText(const QString &text);
} // namespace Kkt
