/*
 * The updater's own error type on top of the application's common exception base, carrying an
 * error value from which its texts are chosen.
 */
#pragma once

#include "shared/appexception.h"

#include <QString>

// A failure the self-updater detects itself. The texts depend on the error alone.
class UpdaterException : public AppException
{
public:
    enum UpdaterError : qint32 {
        ArchiveCorrupted = -2,
        NoInternetConnection = -3,
        FileWriteFailed = -4,
    };

    explicit UpdaterException(UpdaterError error, int code = 0, QString text = QString());

    // With clone(), lets code that holds only a base reference rethrow or copy the exception
    // without slicing it. The caller owns the clone.
    void raise() const override { throw *this; }
    UpdaterException *clone() const override { return new UpdaterException(*this); }
    QString message() const override;
    QString description() const override;

    UpdaterError error() const { return m_error; }

private:
    UpdaterError m_error;
    qint32 m_code;
    QString m_text;
};
