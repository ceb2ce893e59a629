#pragma once

#include "kkt/idevice.h"

#include <QFuture>
#include <QJsonDocument>
#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QThread>

#include <atomic>
#include <functional>

// A register driver whose behaviour a test scripts: connect results, how and from where each
// task is answered, whether it uses the busy flag. It records what reached it.
class ScriptedKkt : public Kkt::IDevice
{
    Q_OBJECT
public:
    enum class Answer {
        Now,          // inside taskExecute, on the register's thread
        Pool,         // from a global pool thread
        OwnThread,    // from the driver's own thread
        Never,        // held until the test answers (answerHeld)
        NullDocument, // code 0 without a document, as a cut-short exchange gives
        DropLink,     // the link drops mid-task: disconnected, the task answered with an error
    };

    static inline const QString TYPE = QStringLiteral("scripted");

    explicit ScriptedKkt(const QJsonObject &settings = {}, QObject *parent = nullptr);
    ~ScriptedKkt() override;

    QSharedPointer<Kkt::ITask> statusCommand() const override { return m_scanTasks.first(); }
    QList<QSharedPointer<Kkt::ITask>> statusInfoCommands() const override { return m_scanTasks; }
    QFuture<QJsonObject> ofdDiagnostics() override;
    QFuture<bool> kktConnect() override;
    QFuture<bool> kktDisconnect() override;
    void taskExecute(const QSharedPointer<Kkt::ITask> &task) override;

    // Answers a held task now, from the calling thread.
    void answerHeld(int index, const QJsonDocument &answer = QJsonDocument(QJsonObject{{"ok", true}}),
                    int code = 0, const QString &error = {});

    // --- Script ---
    QList<bool> connectResults;  // one per kktConnect(); true once the list is used up
    bool connectFromPool = false; // the link comes up, and the future finishes, on a pool thread
    bool useBusyFlag = true;
    std::function<Answer(const Kkt::ITask &)> plan = [](const Kkt::ITask &) { return Answer::Now; };
    // The answer of a scan request (by its index), or of anything else (-1).
    std::function<QJsonDocument(int scanIndex)> statusAnswer = [](int) {
        return QJsonDocument(QJsonObject{{"ok", true}});
    };
    std::function<int(int scanIndex)> statusCode = [](int) { return 0; };

    // --- Record of what happened ---
    QList<QSharedPointer<Kkt::ITask>> executed;
    QList<QSharedPointer<Kkt::ITask>> held;
    int connectCalls = 0;
    int disconnectCalls = 0;
    std::atomic<int> busyWhileExecuting{0}; // tasks handed over while another was in flight
    int executedWhileDisconnected = 0;

private:
    void respond(const QSharedPointer<Kkt::ITask> &task, Answer how);
    QJsonDocument answerFor(const Kkt::ITask &task) const;
    int codeFor(const Kkt::ITask &task) const;

    QList<QSharedPointer<Kkt::ITask>> m_scanTasks;
    QThread m_thread;
    QObject *m_threadObject = nullptr;
    std::atomic<int> m_running{0};
    QMutex m_poolAnswersMutex;
    QList<QFuture<void>> m_poolAnswers;
};

// Enters "scripted" into the driver registry.
void registerScriptedDriver();
