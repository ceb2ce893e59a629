#pragma once

#include "kkt/idevice.h"
#include "kkt/mitsu/mitsuidriver.h"
#include "kkt/mitsu/mitsutaskbuilder.h"

#include <QMap>
#include <QQueue>

#include <memory>

namespace Mitsu {

// A Mitsu register: tag commands over a serial line or TCP, sent one at a time.
//
// Settings keys: "interface" ("tcp/ip" selects TCP, anything else the serial line),
// "com_file", "baud_rate", "ip", "ip_port", "time_zone", and "answer_timeout_ms" (how long
// one command may wait for its answer, 30 s by default).
class KktDevice : public Kkt::IDevice
{
    Q_OBJECT
public:
    explicit KktDevice(const QJsonObject &settings, QObject *parent = nullptr);
    ~KktDevice() override;

    QSharedPointer<Kkt::ITask> statusCommand() const override { return shiftInfoTask; }
    QFuture<QJsonObject> ofdDiagnostics() override;
    QFuture<bool> kktConnect() override;
    QFuture<bool> kktDisconnect() override;
    void taskExecute(const QSharedPointer<Kkt::ITask> &task) override;
    QList<QSharedPointer<Kkt::ITask>> statusInfoCommands() const override;

    void setStartItems(const QJsonArray &items);
    IDriver *link() const { return driver; }

    // One task's answers as the answer document's "xml" text; a failed command's text
    // replaced by the register's error text.
    static IDriver::MitsuAnswer parseAnswer(const QList<IDriver::MitsuAnswer> &answers);
    static QString buildXmlDocument(const QQueue<QByteArray> &commands);

public Q_SLOTS:
    void onKktConnectedChanged(bool connected);

private:
    // The answers of a command list sent up to its first failure.
    struct Run {
        QQueue<QByteArray> commands;
        int index = 0;
        QList<IDriver::MitsuAnswer> answers;
        bool failed = false;
        IDriver::MitsuAnswer failure;
    };
    using RunDone = std::function<void(const std::shared_ptr<Run> &)>;

    void executeStandardTask(const QSharedPointer<Kkt::ITask> &task, const TaskBuilder::Build &build);
    void executeCheckKmTask(const QSharedPointer<Kkt::ITask> &task, const TaskBuilder::Build &build);
    void executeAcceptKm(const QSharedPointer<Kkt::ITask> &task);
    void executeCommand(const QQueue<QByteArray> &commands, RunDone done);
    void executeCommand(const QByteArray &command, RunDone done) {
        QQueue<QByteArray> one;
        one.enqueue(command);
        executeCommand(one, std::move(done));
    }
    void sendNext(const std::shared_ptr<Run> &run, const RunDone &done);
    void finishTask(const QSharedPointer<Kkt::ITask> &task, const QString &uuid, const QJsonDocument &answer,
                    int code, const QString &error);
    static QJsonDocument document(const QString &xml);
    static QString answerText(const QString &xml);
    static QString newUuid();

    IDriver *driver = nullptr;
    TaskBuilder taskBuilder;
    QString timeZone = QStringLiteral("1");
    std::shared_ptr<QPromise<bool>> connectPromise;
    QSharedPointer<Kkt::ITask> dateTimeTask;
    QSharedPointer<Kkt::ITask> versionTask;
    QSharedPointer<Kkt::ITask> deviceInfoTask;
    QSharedPointer<Kkt::ITask> fnInfoTask;
    QSharedPointer<Kkt::ITask> registrationInfoTask;
    QSharedPointer<Kkt::ITask> shiftInfoTask;
    QSharedPointer<Kkt::ITask> ofdExchangeStatusTask;
    QSharedPointer<Kkt::ITask> documentStateTask;
    QMap<QString, QString> taxationSystems;
};

void registerDriver();

} // namespace Mitsu
