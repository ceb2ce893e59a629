/*
 * Declares the exception family that carries failures from worker threads to whoever reads the
 * result. A handler can catch AppException by reference and call the virtual message() and
 * description(), or catch a derived class to reach its extra data. Qt's futures store such an
 * exception through clone() and rethrow it through raise().
 */
#pragma once

#include <QException>
#include <QJsonObject>
#include <QNetworkReply>
#include <QString>

// Every failure of the system travels as one of these, inside futures and across threads.
// Each class overrides raise() and clone() so a stored copy keeps its dynamic type.
class AppException : public QException
{
public:
    AppException() = default;
    ~AppException() override = default;

    // A throw expression uses the static type of *this, so an inherited raise() would slice a
    // derived object down to this class.
    void raise() const override { throw *this; }
    // The caller owns the returned copy.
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

class NetworkException : public AppException
{
public:
    // These values share m_error with Qt's codes, so they start far above Qt's range.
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

    // May hold a value of either enum.
    int errorCode() const { return m_error; }
    int statusCode() const { return m_statusCode; }
    const QJsonObject &json() const { return m_json; }

private:
    NetworkException(int error, int statusCode, const QJsonObject &json);

    qint32 m_error;
    qint32 m_statusCode;
    QJsonObject m_json;
};

namespace KktPrintingShared {
using AppException = ::AppException;
using TextException = ::TextException;
using NetworkException = ::NetworkException;
} // namespace KktPrintingShared
