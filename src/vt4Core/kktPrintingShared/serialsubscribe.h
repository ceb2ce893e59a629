#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Receiver of one serial port's incoming bytes and errors.
class ISerialSubscribe
{
public:
    virtual ~ISerialSubscribe() = default;
    virtual void handleRead(const QByteArray &data) = 0;
    virtual void handleError(const QString &message) = 0;
};

// A subscriber made of two callbacks; an empty callback is skipped.
class CallbackSerialSubscribe : public ISerialSubscribe
{
public:
    using ReadCallback = std::function<void(const QByteArray &)>;
    using ErrorCallback = std::function<void(const QString &)>;

    CallbackSerialSubscribe(ReadCallback onRead, ErrorCallback onError)
        : m_onRead(std::move(onRead))
        , m_onError(std::move(onError))
    {
    }

    void handleRead(const QByteArray &data) override
    {
        if (m_onRead)
            m_onRead(data);
    }

    void handleError(const QString &message) override
    {
        if (m_onError)
            m_onError(message);
    }

private:
    ReadCallback m_onRead;
    ErrorCallback m_onError;
};

namespace KktPrintingShared {
using ISerialSubscribe = ::ISerialSubscribe;
using CallbackSerialSubscribe = ::CallbackSerialSubscribe;
} // namespace KktPrintingShared
