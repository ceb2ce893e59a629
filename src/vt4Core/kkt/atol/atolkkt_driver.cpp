#include "atolkkt_driver.h"

#include "kkt/driverfolder.h"
#include "kkt/kktexception.h"

#include <QDebug>
#include <QDir>
#include <QJsonDocument>
#include <QtConcurrent>

#include <stdexcept>
#include <string>
#include <vector>

namespace Atol::Fptr {

namespace {

template <typename Fn>
Fn resolve(void *library, const char *name, bool required)
{
    auto fn = reinterpret_cast<Fn>(Kkt::driverSymbol(library, name));
    if (!fn && required)
        throw std::runtime_error(std::string("method ") + name + "() not found");
    return fn;
}

} // namespace

Fptr::Fptr(const QString &folder)
{
    // Only the one file in the given folder, and only when no other local user can have put
    // it there: never the working folder, the loader's search path or a subfolder.
    QString error;
    bool refused = false;
    void *library =
        Kkt::loadDriverLibrary(QDir(folder).absoluteFilePath(QStringLiteral("libfptr10.so")), &error, &refused);
    if (refused)
        throw std::runtime_error("libfptr10.so refused");
    if (!library) {
        qWarning().noquote() << QStringLiteral("[KKT][ATOL] op=load status=error folder=%1 msg=%2").arg(folder, error);
        throw std::runtime_error("libfptr10.so not found");
    }
    // The library stays loaded for the life of the process: nothing unloads it.
    const auto create = resolve<CreateFn>(library, "libfptr_create", true);
    destroy = resolve<CreateFn>(library, "libfptr_destroy", true);
    setSettings = resolve<SetSettingsFn>(library, "libfptr_set_settings", true);
    isOpened = resolve<HandleFn>(library, "libfptr_is_opened", true);
    errorCode = resolve<HandleFn>(library, "libfptr_error_code", true);
    errorDescription = resolve<DescriptionFn>(library, "libfptr_error_description", true);
    setParamStr = resolve<SetParamStrFn>(library, "libfptr_set_param_str", true);
    getParamStr = resolve<GetParamStrFn>(library, "libfptr_get_param_str", true);
    open = resolve<HandleFn>(library, "libfptr_open", false);
    close = resolve<HandleFn>(library, "libfptr_close", false);
    processJson = resolve<HandleFn>(library, "libfptr_process_json", false);

    const int created = create(&handle);
    if (created == -2)
        throw std::runtime_error("Invalid [id] format");
    if (created != 0 || !handle)
        throw std::runtime_error("Can`t create driver handle");
}

Fptr::~Fptr()
{
    if (!handle)
        return;
    if (isOpened(handle) && close)
        close(handle);
    destroy(&handle);
}

} // namespace Atol::Fptr

namespace {

// A text the library hands out: read into a buffer of the first size, once more into one of
// the size it asks for when that is larger.
template <typename Read>
QString readText(int firstSize, Read read)
{
    std::vector<wchar_t> buffer(size_t(firstSize), L'\0');
    const int needed = read(buffer.data(), firstSize);
    if (needed > firstSize) {
        buffer.assign(size_t(needed), L'\0');
        read(buffer.data(), needed);
    }
    buffer.back() = L'\0';
    return QString::fromWCharArray(buffer.data());
}

} // namespace

AtolKkt_Driver::AtolKkt_Driver(QObject *parent)
    : AbstractAtolKktDriver(parent), m_fptr(std::make_unique<Atol::Fptr::Fptr>(Kkt::driverFolder()))
{
    m_thread.setMaxThreadCount(1);
    m_thread.setExpiryTimeout(-1);
}

AtolKkt_Driver::~AtolKkt_Driver()
{
    // Closed and released on the library's thread, after whatever call is in flight.
    m_closing.store(true);
    m_thread.start([this] { m_fptr.reset(); });
    m_thread.waitForDone();
}

void AtolKkt_Driver::setSettings(const QJsonObject &settings)
{
    if (isBusy()) {
        Q_EMIT error(tr("изменение настроек отменено, ККТ занят"));
        return;
    }
    const std::wstring text = QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Indented)).toStdWString();
    m_fptr->setSettings(m_fptr->handle, text.c_str());
}

bool AtolKkt_Driver::atolConnect()
{
    return changeLink(true);
}

bool AtolKkt_Driver::atolDisconnect()
{
    return changeLink(false);
}

bool AtolKkt_Driver::changeLink(bool open)
{
    const Pending asked = open ? Pending::Connect : Pending::Disconnect;
    if (m_closing.load())
        return false;
    if (!tryTakeBusy()) {
        // A second request for the same change joins the one pending: its signal answers both.
        if (m_pending.load() == asked)
            return true;
        Q_EMIT error(open ? tr("подключение отменено, ККТ занят") : tr("отключение отменено, ККТ занят"));
        return false;
    }
    m_pending.store(asked);
    m_thread.start([this, open] {
        Atol::Fptr::Fptr &fptr = *m_fptr;
        const auto change = open ? fptr.open : fptr.close;
        QString failure;
        if (change)
            change(fptr.handle);
        else
            failure = open ? QStringLiteral("method libfptr_open() not found")
                           : QStringLiteral("method libfptr_close() not found");
        const bool isOpen = fptr.isOpened(fptr.handle) != 0;
        m_connected.store(isOpen);
        m_pending.store(Pending::None);
        releaseBusy();
        if (!failure.isEmpty())
            Q_EMIT error(failure);
        Q_EMIT connectStateChanged(isOpen);
    });
    return true;
}

QFuture<AbstractAtolKktDriver::AtolAnswer> AtolKkt_Driver::execTask(const QString &task)
{
    if (m_closing.load())
        return QtFuture::makeExceptionalFuture<AtolAnswer>(KktException(KktException::KktNotConnected));
    if (!tryTakeBusy()) {
        Q_EMIT error(tr("выполнение задачи отменено, ККТ занят"));
        return QtFuture::makeExceptionalFuture<AtolAnswer>(KktException(KktException::KktBusy));
    }
    m_pending.store(Pending::Task);
    return QtConcurrent::run(&m_thread, [this, task]() -> AtolAnswer {
        // Busy ends with the job, whichever way it ends.
        struct Release {
            AtolKkt_Driver *driver;
            ~Release()
            {
                driver->m_pending.store(Pending::None);
                driver->releaseBusy();
            }
        } release{this};

        if (!m_fptr) // released by a destruction that began after the task was queued
            throw KktException(KktException::KktNotConnected);
        Atol::Fptr::Fptr &fptr = *m_fptr;
        if (!fptr.processJson)
            throw KktException(KktException::KktUnsupported, 0, QStringLiteral("method libfptr_process_json() not found"));
        const std::wstring text = task.toStdWString();
        fptr.setParamStr(fptr.handle, Atol::Fptr::Fptr::JsonData, text.c_str());
        const bool wasOpen = m_connected.load();
        AtolAnswer answer;
        const bool done = fptr.processJson(fptr.handle) == 0;
        if (done) {
            answer.answer = readText(AnswerBuffer, [&fptr](wchar_t *buffer, int size) {
                return fptr.getParamStr(fptr.handle, Atol::Fptr::Fptr::JsonData, buffer, size);
            });
        }
        answer.errorCode = fptr.errorCode(fptr.handle);
        answer.error = Kkt::deviceText(readText(DescriptionBuffer, [&fptr](wchar_t *buffer, int size) {
            return fptr.errorDescription(fptr.handle, buffer, size);
        }));
        if (done)
            return answer;
        // The register may have acted when the call failed without saying why, or when the
        // link went down under it: the outcome is unknown, never "not done".
        const bool isOpen = fptr.isOpened(fptr.handle) != 0;
        const bool dropped = wasOpen && !isOpen;
        if (dropped) {
            m_connected.store(false);
            Q_EMIT connectStateChanged(false);
        }
        if (answer.errorCode == 0 || dropped) {
            answer.errorCode = KktException::KktTaskFailed;
            if (answer.error.isEmpty())
                answer.error = tr("Неполный ответ ККТ");
        }
        return answer;
    });
}

#include "moc_atolkkt_driver.cpp"
