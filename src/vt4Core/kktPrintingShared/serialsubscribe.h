#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <functional>

// Receiver of one serial port's incoming bytes and errors.
class ISerialSubscribe
{
public:
    virtual ~ISerialSubscribe() = default;
    virtual void handleRead(const QByteArray &data) = 0;
    virtual void handleError(const QString &message) = 0;
    // False once whoever listened is gone: the port's name is free for a new subscriber.
    virtual bool isAlive() const { return true; }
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

// A subscriber made of two member functions of a QObject receiver, guarded: once the
// receiver is destroyed nothing is called and the subscriber counts as gone.
template <typename T>
class SlotSerialSubscribe : public ISerialSubscribe
{
public:
    using ReadMember = void (T::*)(const QByteArray &);
    using ErrorMember = void (T::*)(const QString &);

    SlotSerialSubscribe(T *receiver, ReadMember onRead, ErrorMember onError)
        : m_receiver(receiver)
        , m_onRead(onRead)
        , m_onError(onError)
    {
    }

    void handleRead(const QByteArray &data) override
    {
        if (T *receiver = m_receiver.data(); receiver && m_onRead)
            (receiver->*m_onRead)(data);
    }

    void handleError(const QString &message) override
    {
        if (T *receiver = m_receiver.data(); receiver && m_onError)
            (receiver->*m_onError)(message);
    }

    bool isAlive() const override { return !m_receiver.isNull(); }

private:
    QPointer<T> m_receiver;
    ReadMember m_onRead;
    ErrorMember m_onError;
};

namespace KktPrintingShared {
using ISerialSubscribe = ::ISerialSubscribe;
using CallbackSerialSubscribe = ::CallbackSerialSubscribe;
template <typename T>
using SlotSerialSubscribe = ::SlotSerialSubscribe<T>;
} // namespace KktPrintingShared
