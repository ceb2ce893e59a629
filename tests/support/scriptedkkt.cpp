/*
 * Plays a register driver from the script in its public fields. taskExecute() records the task and
 * asks plan how to answer it; respond() then answers from the calling thread, the pool or the
 * driver's own thread, or holds the task for answerHeld(). m_running counts tasks not yet
 * answered, which is how overlapping ones are noticed. Answers end in _taskExecuted, and the busy
 * flag, when used, is lowered after it.
 */
#include "scriptedkkt.h"

#include "kkt/deviceregistry.h"

#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

// --- ScriptedKkt ---

ScriptedKkt::ScriptedKkt(const QJsonObject &settings, QObject *parent)
    : Kkt::IDevice(settings, Kkt::IDevice::Atol, parent)
{
    // Thrown before the driver's thread starts, so there is nothing to stop.
    if (settings.value(QStringLiteral("throw_in_constructor")).toBool())
        throw std::runtime_error("driver library not found");
    // A missing or non-boolean setting counts as true.
    setConstConnection(settings.value(QStringLiteral("const_connection")).toBool(true));

    for (int i = 0; i < 3; ++i) {
        auto task = QSharedPointer<Kkt::ITask>(
            new Kkt::CustomTask(QStringLiteral("status%1").arg(i), QJsonObject{{"type", i}}));
        // The position in this list is the scanIndex that statusAnswer and statusCode get.
        m_scanTasks << task;
        // Writes only what the answer carries.
        registerStatusHandler(task, [this](const QJsonDocument &answer) {
            const QJsonObject o = answer.object();
            Kkt::DeviceStatus status;
            if (o.contains("serial"))
                status.serialNumber = o.value("serial").toString();
            if (o.contains("model"))
                status.modelName = o.value("model").toString();
            if (o.contains("modelCode"))
                status.modelCode = o.value("modelCode").toInt();
            if (o.contains("shift"))
                status.shiftStateName = o.value("shift").toString();
            if (o.contains("clock"))
                status.deviceDateTime = QDateTime::fromSecsSinceEpoch(o.value("clock").toInteger());
            applyStatus(status);
        });
    }

    // Without a parent, because Qt does not move an object that has one to another thread.
    // OwnThread answers run in its event loop.
    m_threadObject = new QObject;
    m_threadObject->moveToThread(&m_thread);
    m_thread.start();
}

ScriptedKkt::~ScriptedKkt()
{
    // An answer may set off the next task, and with it another answer: wait until none is left.
    for (;;) {
        QList<QFuture<void>> answers;
        {
            // The lock is held for the swap only: an answer being waited for may lead to
            // respond(), which needs the same mutex.
            QMutexLocker lock(&m_poolAnswersMutex);
            answers.swap(m_poolAnswers);
        }
        if (answers.isEmpty())
            break;
        for (QFuture<void> &answer : answers)
            answer.waitForFinished();
    }
    // The thread has to end first; after that nothing runs on m_threadObject and it can be deleted
    // from here.
    m_thread.quit();
    m_thread.wait();
    delete m_threadObject;
}

QFuture<QJsonObject> ScriptedKkt::ofdDiagnostics()
{
    return QtFuture::makeReadyFuture(QJsonObject());
}

QFuture<bool> ScriptedKkt::kktConnect()
{
    ++connectCalls;
    // Taken before any pool work starts, so the list is used on the calling thread only. With
    // {false, true} the first call fails and the second and later ones succeed.
    const bool ok = connectResults.isEmpty() ? true : connectResults.takeFirst();
    if (!connectFromPool) {
        if (ok)
            setConnected(true);
        return QtFuture::makeReadyFuture(ok);
    }
    return QtConcurrent::run([this, ok] {
        if (ok)
            setConnected(true);
        return ok;
    });
}

QFuture<bool> ScriptedKkt::kktDisconnect()
{
    ++disconnectCalls;
    setConnected(false);
    return QtFuture::makeReadyFuture(true);
}

// Scan tasks are recognised by address, not by name. Other tasks get a fixed success that names
// them.
QJsonDocument ScriptedKkt::answerFor(const Kkt::ITask &task) const
{
    for (int i = 0; i < m_scanTasks.size(); ++i) {
        if (m_scanTasks.at(i).data() == &task)
            return statusAnswer(i);
    }
    return QJsonDocument(QJsonObject{{"ok", true}, {"task", task.getNameTask()}});
}

int ScriptedKkt::codeFor(const Kkt::ITask &task) const
{
    for (int i = 0; i < m_scanTasks.size(); ++i) {
        if (m_scanTasks.at(i).data() == &task)
            return statusCode(i);
    }
    return 0;
}

void ScriptedKkt::taskExecute(const QSharedPointer<Kkt::ITask> &task)
{
    // An overlapping task is counted, not refused, and still gets its answer.
    if (m_running > 0)
        ++busyWhileExecuting;
    ++m_running;
    if (!kktConnected())
        ++executedWhileDisconnected;
    executed << task;
    // Raised before respond(), because an immediate answer lowers it again inside that call.
    if (useBusyFlag)
        setBusy(true);
    if (task->journaled)
        Q_EMIT taskStartExecute(QStringLiteral("exec-%1").arg(executed.size()), task->getNameTask(),
                                QJsonDocument(QJsonObject{{"type", task->getNameTask()},
                                                          {"password", "secret"},
                                                          {"nested", QJsonObject{{"Password", "1234"}}}}));
    respond(task, plan(*task));
}

void ScriptedKkt::respond(const QSharedPointer<Kkt::ITask> &task, Answer how)
{
    // Both are worked out on the calling thread, so the test's functions never run on the pool or
    // the driver's thread.
    const QJsonDocument answer = answerFor(*task);
    const int code = codeFor(*task);
    // The busy flag is still up while the handlers of both signals run directly.
    auto finish = [this, task](const QJsonDocument &doc, int code, const QString &error) {
        Q_EMIT taskEndExecute(QStringLiteral("exec"), doc, code, error);
        Q_EMIT _taskExecuted(task, doc, code, error);
        if (useBusyFlag)
            setBusy(false);
    };
    switch (how) {
    case Answer::Now:
        // Lowered before the answer goes out: a handler may hand over the next task at once, and
        // that one must not count as overlapping.
        --m_running;
        finish(answer, code, code ? QStringLiteral("ошибка") : QString());
        break;
    case Answer::Pool: {
        // Kept, so the device is not destroyed under an answer still on its way.
        QMutexLocker lock(&m_poolAnswersMutex);
        // Finished answers are dropped here, so the list does not grow with each task.
        m_poolAnswers.removeIf([](const QFuture<void> &f) { return f.isFinished(); });
        m_poolAnswers << QtConcurrent::run([this, finish, answer, code] {
            --m_running;
            // Unlike an immediate answer, this one has no error text even when the code is not 0.
            finish(answer, code, QString());
        });
        break;
    }
    case Answer::OwnThread:
        QMetaObject::invokeMethod(m_threadObject, [this, finish, answer, code] {
            --m_running;
            finish(answer, code, QString());
        });
        break;
    case Answer::Never:
        // m_running and the busy flag stay raised until answerHeld(), so a task handed over
        // meanwhile counts as overlapping.
        held << task;
        break;
    case Answer::NullDocument:
        --m_running;
        finish(QJsonDocument(), 0, QString());
        break;
    case Answer::DropLink:
        --m_running;
        // The link goes down before the answer, so a handler of the answer already finds the
        // register disconnected.
        setConnected(false);
        finish(QJsonDocument(QJsonObject()), -1, QStringLiteral("Связь с ККТ потеряна"));
        break;
    }
}

void ScriptedKkt::answerHeld(int index, const QJsonDocument &answer, int code, const QString &error)
{
    // The entry stays in the list, which keeps other indexes valid. Answer each index once, since
    // every call lowers m_running.
    const QSharedPointer<Kkt::ITask> task = held.at(index);
    --m_running;
    Q_EMIT _taskExecuted(task, answer, code, error);
    if (useBusyFlag)
        setBusy(false);
}

void registerScriptedDriver()
{
    Kkt::DriverEntry entry;
    // An exception from the constructor ("throw_in_constructor") passes through to whoever creates
    // the device.
    entry.create = [](const QJsonObject &settings) -> Kkt::IDevice * { return new ScriptedKkt(settings); };
    entry.deviceType = Kkt::IDevice::Atol;
    Kkt::DeviceRegistry::instance()->registerDriver(ScriptedKkt::TYPE, std::move(entry));
}

#include "moc_scriptedkkt.cpp"
