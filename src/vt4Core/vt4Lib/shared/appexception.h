#pragma once

#include <QException>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSqlError>
#include <QString>

// Every failure of the system travels as one of these, inside futures and across threads.
// Each class overrides raise() and clone() so a stored copy keeps its dynamic type.
class AppException : public QException
{
public:
    AppException() = default;
    ~AppException() override = default;

    void raise() const override { throw *this; }
    AppException *clone() const override { return new AppException(*this); }
    virtual QString message() const;
    virtual QString description() const;
};

class TextException : public AppException
{
public:
    TextException(QString message, QString description);

    void raise() const override { throw *this; }
    TextException *clone() const override { return new TextException(*this); }
    QString message() const override;
    QString description() const override;

private:
    QString m_message;
    QString m_description;
};

class DBException : public AppException
{
public:
    explicit DBException(QSqlError error);

    void raise() const override { throw *this; }
    DBException *clone() const override { return new DBException(*this); }
    QString message() const override;
    QString description() const override;
    const QSqlError &error() const { return m_error; }

private:
    QSqlError m_error;
};

class NetworkException : public AppException
{
public:
    enum CustomError {
        UnknownDataTypeError = 5001,
        ReplyParseError = 5002,
    };

    NetworkException(QNetworkReply::NetworkError error, int statusCode, const QJsonObject &json);
    NetworkException(CustomError error, int statusCode, const QJsonObject &json);

    void raise() const override { throw *this; }
    NetworkException *clone() const override { return new NetworkException(*this); }
    QString message() const override;
    QString description() const override;

    int errorCode() const { return m_error; }
    int statusCode() const { return m_statusCode; }
    const QJsonObject &json() const { return m_json; }

private:
    NetworkException(int error, int statusCode, const QJsonObject &json);

    qint32 m_error;
    qint32 m_statusCode;
    QJsonObject m_json;
};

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
