#pragma once

#include "kktPrintingShared/appexception.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QSqlError>
#include <QString>

// The core's own failures, on the exception family shared with the device libraries.

class DBException : public AppException
{
public:
    explicit DBException(QSqlError error);

    void raise() const override { throw *this; }
    DBException *clone() const override { return new DBException(*this); }
    QString message() const override;
    // The driver's text, except for a constraint failure: that text names our tables and
    // columns, so screens and peers get a text of our own and the driver's stays in detail().
    QString description() const override;
    const QSqlError &error() const { return m_error; }
    // The driver's own text, for the local log only.
    QString detail() const { return m_error.text(); }
    // SQLite refused the row (NOT NULL, UNIQUE, CHECK, FOREIGN KEY, a trigger's RAISE).
    bool isConstraint() const;
    // Another connection holds the file (SQLITE_BUSY) or a table (SQLITE_LOCKED): the same
    // statement may well succeed a little later.
    bool isBusy() const;
    static bool isBusy(const QSqlError &error);

private:
    QSqlError m_error;
};

// The DBException of a busy or locked database, thrown as its own type so that a retry can
// catch exactly it (Repeater).
class DBBusyException : public DBException
{
public:
    using DBException::DBException;

    void raise() const override { throw *this; }
    DBBusyException *clone() const override { return new DBBusyException(*this); }
};

// Throws the DBException of `error`: a DBBusyException for a busy or locked database.
[[noreturn]] void throwDBException(const QSqlError &error);

// The detail a local log line shows for a failure: the driver's text of a database failure,
// description() for any other.
QString logDescription(const AppException &e);

class VTAPIException : public NetworkException
{
public:
    // httpStatus: the reply's HTTP status, 0 when no HTTP answer came (refused, time-out, TLS).
    VTAPIException(QNetworkReply::NetworkError error, QJsonObject body, int httpStatus = 0);

    void raise() const override { throw *this; }
    VTAPIException *clone() const override { return new VTAPIException(*this); }
    QString message() const override;
    QString description() const override;

    int code() const;
    const QJsonObject &body() const { return m_body; }
    int httpStatus() const { return m_httpStatus; }
    // The cloud answered and refused: an HTTP error status or one of its own codes.
    bool isRefusal() const;
    // The point refused this terminal with a plain 403 and none of the cloud's own codes: it
    // does not know the terminal, or has not approved its registration yet. (Its codes tell of
    // an outdated version or missing headers, a refusal of another kind.)
    bool isUnknownTerminal() const;

private:
    QJsonObject m_body;
    qint32 m_httpStatus = 0;
};

class VTException : public AppException
{
public:
    enum VTError {
        RowNotFound = 0,
        ShiftOpenTooLong = 1,
        UnknownBusinessError = 2,
        KktNotSelected = 3,
        KktDeviceError = 4,
    };

    explicit VTException(VTError error);

    void raise() const override { throw *this; }
    VTException *clone() const override { return new VTException(*this); }
    QString message() const override;
    QString description() const override;
    VTError code() const { return static_cast<VTError>(m_error); }

private:
    qint32 m_error;
};
