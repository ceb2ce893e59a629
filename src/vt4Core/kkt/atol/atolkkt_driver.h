#pragma once

#include "kkt/atol/abstractatolkkt_driver.h"

#include <QJsonObject>
#include <QMutex>
#include <QThreadPool>

#include <memory>

namespace Atol::Fptr {

// The ATOL driver library (libfptr10.so), loaded from exactly one file of the driver folder,
// and one handle of it. Throws std::runtime_error when the file is missing or refused (another
// local user could have put it there), a required function is missing or no handle can be made.
class Fptr
{
public:
    // The parameter that carries a JSON task in and its answer out.
    static constexpr int JsonData = 65645;

    explicit Fptr(const QString &folder);
    ~Fptr();
    Fptr(const Fptr &) = delete;
    Fptr &operator=(const Fptr &) = delete;

    using Handle = void *;
    using CreateFn = int (*)(Handle *);
    using HandleFn = int (*)(Handle);
    using SetSettingsFn = int (*)(Handle, const wchar_t *);
    using SetParamStrFn = void (*)(Handle, int, const wchar_t *);
    using GetParamStrFn = int (*)(Handle, int, wchar_t *, int);
    using DescriptionFn = int (*)(Handle, wchar_t *, int);

    Handle handle = nullptr;
    CreateFn destroy = nullptr;
    SetSettingsFn setSettings = nullptr;
    HandleFn isOpened = nullptr;
    HandleFn errorCode = nullptr;
    DescriptionFn errorDescription = nullptr;
    SetParamStrFn setParamStr = nullptr;
    GetParamStrFn getParamStr = nullptr;
    // Optional: a library without them fails the operation that needs them.
    HandleFn open = nullptr;
    HandleFn close = nullptr;
    HandleFn processJson = nullptr;
};

} // namespace Atol::Fptr

// The transport of every ATOL device: the driver library, called on a thread of its own.
class AtolKkt_Driver : public AbstractAtolKktDriver
{
    Q_OBJECT
public:
    // Loads the library from the driver folder; throws std::runtime_error on failure.
    explicit AtolKkt_Driver(QObject *parent = nullptr);
    ~AtolKkt_Driver() override;

    void setSettings(const QJsonObject &settings);
    bool atolConnect() override;
    bool atolDisconnect() override;
    QFuture<AtolAnswer> execTask(const QString &task) override;
    bool connected() override { return m_connected.load(); }

    // First sizes of the answer and description buffers, in characters.
    static constexpr int AnswerBuffer = 256;
    static constexpr int DescriptionBuffer = 128;

private:
    enum class Pending { None, Connect, Disconnect, Task };
    bool changeLink(bool open);

    std::unique_ptr<Atol::Fptr::Fptr> m_fptr;
    // One thread: library calls never overlap, and the handle is closed after the last one.
    QThreadPool m_thread;
    std::atomic<bool> m_connected{false};
    std::atomic<Pending> m_pending{Pending::None};
    // Set once destruction begins: nothing new is started on the library.
    std::atomic<bool> m_closing{false};
};
