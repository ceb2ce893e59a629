#include "mockkkt.h"

#include "kkt/atol/atolanswereparser.h"
#include "kkt/deviceregistry.h"
#include "kkt/mock/mockkktatolcommon.h"

#include <QUuid>

namespace Mock {

KktDevice::KktDevice(const QJsonObject &settings, QObject *parent)
    : Kkt::IDevice(settings, Atol, parent)
{
    setConstConnection(true);
    for (const char *request : {"getDeviceInfo", "getDeviceStatus", "getFnInfo", "ofdExchangeStatus",
                                "getRegistrationInfo"}) {
        m_statusTasks << QSharedPointer<Kkt::ITask>(new Kkt::CustomTask(
            QString(), QJsonObject{{QStringLiteral("type"), QString::fromLatin1(request)}}));
    }
}

KktDevice::~KktDevice() = default;

QSharedPointer<Kkt::ITask> KktDevice::statusCommand() const
{
    return m_statusTasks.at(1);
}

QList<QSharedPointer<Kkt::ITask>> KktDevice::statusInfoCommands() const
{
    return m_statusTasks;
}

QFuture<QJsonObject> KktDevice::ofdDiagnostics()
{
    return QtFuture::makeReadyFuture(QJsonObject());
}

QFuture<bool> KktDevice::kktConnect()
{
    setConnected(true);
    return QtFuture::makeReadyFuture(true);
}

QFuture<bool> KktDevice::kktDisconnect()
{
    return QtFuture::makeReadyFuture(true);
}

void KktDevice::taskExecute(const QSharedPointer<Kkt::ITask> &task)
{
    setBusy(true);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString taskName = task->getNameTask();
    // The journal gets what an ATOL register's journal gets: the tasks that ask for it and
    // the marking-code requests; never the status requests or raw tasks of a mass file.
    const bool journaled = task->journaled || task->type == Kkt::ITask::CheckMarkCode
                           || task->type == Kkt::ITask::AcceptMarkCodes;
    QJsonDocument answer;
    int code = 0;
    QString message;
    if (task->type == Kkt::ITask::Sell) {
        const QJsonDocument request(m_builder.fromITask(task, receiptLineLengthPix()));
        if (journaled)
            Q_EMIT taskStartExecute(id, taskName, request);
        const auto structure = MockKktAtolCommon::checkAtolJson(request);
        if (!structure.first) {
            code = -1;
            message = structure.second;
        }
        // The sum check runs in any case; its message is the one reported.
        const auto sums = MockKktAtolCommon::checkAtolSum(request);
        if (!sums.first) {
            code = -1;
            message = sums.second;
        }
        answer = QJsonDocument(code == 0 ? MockKktAtolCommon::answer(request) : QJsonObject());
    } else {
        if (journaled)
            Q_EMIT taskStartExecute(id, taskName, QJsonDocument(QJsonObject{{QStringLiteral("type"), taskName}}));
        answer = QJsonDocument(MockKktAtolCommon::custom());
    }
    if (journaled)
        Q_EMIT taskEndExecute(id, answer, code, message);
    Q_EMIT _taskExecuted(task, answer, code, message);
    setBusy(false);
}

void registerDriver()
{
    Kkt::DriverEntry entry;
    entry.create = [](const QJsonObject &settings) -> Kkt::IDevice * { return new KktDevice(settings); };
    entry.deviceType = Kkt::IDevice::Atol;
    // The mock answers as an ATOL register does, so sales read with the ATOL parser.
    entry.answerParser = [] { return std::make_shared<AtolAnswereParser>(); };
    Kkt::DeviceRegistry::instance()->registerMock(std::move(entry));
}

} // namespace Mock

#include "moc_mockkkt.cpp"
