#include "mockkkt.h"

#include "kkt/atol/atolanswereparser.h"
#include "kkt/deviceregistry.h"
#include "kkt/mock/mockkktatolcommon.h"

#include "kktPrintingShared/money.h"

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
    QJsonDocument answer;
    if (task->type == Kkt::ITask::Sell) {
        const auto *sale = static_cast<const Kkt::BaseSellTask *>(task.data());
        const double total = KktPrintingShared::Money::toDecimal(int(sale->itemsTotal()));
        Q_EMIT taskStartExecute(id, taskName,
                                QJsonDocument(QJsonObject{{QStringLiteral("type"), taskName},
                                                          {QStringLiteral("total"), total}}));
        answer = QJsonDocument(MockKktAtolCommon::answer(total));
    } else {
        Q_EMIT taskStartExecute(id, taskName, QJsonDocument(QJsonObject{{QStringLiteral("type"), taskName}}));
        answer = QJsonDocument(MockKktAtolCommon::custom());
    }
    Q_EMIT taskEndExecute(id, answer, 0, QString());
    Q_EMIT _taskExecuted(task, answer, 0, QString());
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
