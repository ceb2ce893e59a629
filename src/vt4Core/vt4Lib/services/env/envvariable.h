#pragma once

#include "iconfig.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <type_traits>

// Base of the observable variables: one parameterless signal, emitted after a write that
// really changed the value. Variables belong to the thread that built them (the main
// thread); a write from any other thread is handed to that thread by a queued call, so
// stores and changed() always happen there, in the order the writes were made.
class PrivateEnvVariable : public QObject
{
    Q_OBJECT
public:
    explicit PrivateEnvVariable(QObject *parent = nullptr) : QObject(parent) {}

Q_SIGNALS:
    void changed();

protected:
    bool onOwnerThread() const { return QThread::currentThread() == thread(); }

    // Guards the stored value so a copy taken on another thread never sees a half write.
    mutable QMutex m_mutex;
};

namespace EnvVariableDetail {

// The change test of each value type: configuration records by their JSON image, synchronised
// records by uuid and updated_at (and closed_at where they have one: a shift closed in the
// second of its last change is still a change), users by id and updated_at, everything else
// by value (a null and an empty QString compare equal).
template <typename T>
bool sameValue(const T &a, const T &b)
{
    if constexpr (std::is_base_of_v<IConfig, T>) {
        return static_cast<const IConfig &>(a) == static_cast<const IConfig &>(b);
    } else if constexpr (requires { a.uuid; a.updated_at; a.closed_at; }) {
        return a.uuid == b.uuid && a.updated_at == b.updated_at && a.closed_at == b.closed_at;
    } else if constexpr (requires { a.uuid; a.updated_at; }) {
        return a.uuid == b.uuid && a.updated_at == b.updated_at;
    } else if constexpr (requires { a.id; a.updated_at; }) {
        return a.id == b.id && a.updated_at == b.updated_at;
    } else {
        return a == b;
    }
}

} // namespace EnvVariableDetail

template <typename T>
class EnvVariable : public PrivateEnvVariable
{
public:
    explicit EnvVariable(const T &initial = T()) : m_value(initial) {}

    // A copy of the current value; safe on any thread.
    T get() const
    {
        QMutexLocker locker(&m_mutex);
        return m_value;
    }

    virtual void set(const T &value)
    {
        if (!onOwnerThread()) {
            QMetaObject::invokeMethod(this, [this, value] { set(value); }, Qt::QueuedConnection);
            return;
        }
        {
            QMutexLocker locker(&m_mutex);
            if (EnvVariableDetail::sameValue(m_value, value))
                return;
            m_value = value;
        }
        Q_EMIT changed();
    }

private:
    T m_value;
};

// A variable that refuses every write while locked; while unlocked every write is stored and
// announced, equal or not.
template <typename T>
class LockEnvVariable : public PrivateEnvVariable
{
public:
    explicit LockEnvVariable(const T &initial = T()) : m_value(initial) {}

    T get() const
    {
        QMutexLocker locker(&m_mutex);
        return m_value;
    }

    virtual void set(const T &value)
    {
        if (!onOwnerThread()) {
            QMetaObject::invokeMethod(this, [this, value] { set(value); }, Qt::QueuedConnection);
            return;
        }
        if (m_locked.load())
            return;
        {
            QMutexLocker locker(&m_mutex);
            m_value = value;
        }
        Q_EMIT changed();
    }

    // Until unlock(). From another thread the lock is queued behind that thread's earlier writes.
    void lock()
    {
        if (!onOwnerThread()) {
            QMetaObject::invokeMethod(this, [this] { lock(); }, Qt::QueuedConnection);
            return;
        }
        m_locked.store(true);
    }

    // Takes writes again; the value stays and nothing is announced. Queued like lock().
    void unlock()
    {
        if (!onOwnerThread()) {
            QMetaObject::invokeMethod(this, [this] { unlock(); }, Qt::QueuedConnection);
            return;
        }
        m_locked.store(false);
    }

    bool isLocked() const { return m_locked.load(); }

private:
    T m_value;
    std::atomic<bool> m_locked{false};
};

// Fixed at construction; never emits.
template <typename T>
class ConstEnvVariable : public PrivateEnvVariable
{
public:
    explicit ConstEnvVariable(const T &value) : m_value(value) {}

    const T &get() const { return m_value; }

private:
    const T m_value;
};
