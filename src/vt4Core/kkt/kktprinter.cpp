#include "kktprinter.h"

#include "kkt/ifactory.h"
#include "kkt/tasks.h"

#include "kktPrintingShared/futurechain.h"

#include "printing/baseprintfactory.h"

#include <QDebug>

namespace Printing {

namespace {

const QString kImage = QStringLiteral("image");
const QString kText = QStringLiteral("text");

} // namespace

KktPrinter::KktPrinter(const QJsonObject &settings, Kkt::IFactory *registers, QObject *parent)
    : IPrinterDevice(settings, parent)
    , m_registers(registers)
    , m_registerUuid(settings.value(QStringLiteral("kkt_uuid")).toString())
    , m_printForm(settings.value(QStringLiteral("type_print")).toString())
{
}

KktPrinter::~KktPrinter() = default;

Kkt::IDevice *KktPrinter::findRegister() const
{
    return m_registers ? m_registers->byUuid(m_registerUuid) : nullptr;
}

int KktPrinter::actions() const
{
    const Kkt::IDevice *device = findRegister();
    return device && device->isHaveCashdraw ? CashDrawer : 0;
}

bool KktPrinter::isShared() const
{
    const Kkt::IDevice *device = findRegister();
    return device && device->isShared();
}

void KktPrinter::print(QSharedPointer<AbstractPrintableDocument> doc)
{
    if (isRetired() || !doc || !findRegister()) {
        Q_EMIT printingFinished(doc, false);
        return;
    }
    if (m_printForm == kImage || doc->type == Egais) {
        printAs(doc, 0);
    } else if (m_printForm == kText) {
        printAs(doc, 1);
    } else {
        qWarning().noquote() << QStringLiteral("KktPrinter: unknown print form \"%1\"; nothing printed").arg(m_printForm);
        Q_EMIT printingFinished(doc, false);
    }
}

void KktPrinter::printAs(const QSharedPointer<AbstractPrintableDocument> &doc, int asJson)
{
    Kkt::IDevice *device = findRegister();
    if (!device) {
        Q_EMIT printingFinished(doc, false);
        return;
    }
    auto task = QSharedPointer<Kkt::ITask>(new Kkt::PrintTask(doc, device->receiptLineLengthPix(), asJson));
    ++m_pending;
    // The device base finishes every task future exactly once (a retired register answers
    // -3), so each print gets its one report from here.
    watchFinished(device->addTask(task, false), this, [this, doc](QFuture<Kkt::IDevice::PromiseAnswer> answer) {
        --m_pending;
        const bool answered = !answer.isCanceled() && answer.resultCount() > 0;
        const bool ok = answered && answer.result().errorCode == 0;
        if (answered && !ok)
            qWarning().noquote() << QStringLiteral("KktPrinter: the register refused the print: %1 %2")
                                        .arg(QString::number(answer.result().errorCode), answer.result().error);
        Q_EMIT printingFinished(doc, ok);
        if (isRetired() && m_pending == 0)
            deleteLater();
    });
}

QFuture<Kkt::IDevice::PromiseAnswer> KktPrinter::queueDrawer()
{
    Kkt::IDevice *device = findRegister();
    if (!device)
        return QFuture<Kkt::IDevice::PromiseAnswer>();
    return device->addTask(QSharedPointer<Kkt::ITask>(new Kkt::OpenCashDrawTask), false);
}

bool KktPrinter::openCashdrawer()
{
    if (!findRegister())
        return false;
    gated(queueDrawer()).then([](const Kkt::IDevice::PromiseAnswer &answer) {
        if (answer.errorCode != 0)
            qWarning() << "KktPrinter: error connected cashdrawer";
    });
    return true;
}

QFuture<bool> KktPrinter::openCashdrawerAsync()
{
    if (!findRegister())
        return QtFuture::makeReadyFuture(false);
    return gated(queueDrawer()).then([](const Kkt::IDevice::PromiseAnswer &answer) {
        if (answer.errorCode != 0)
            qWarning() << "KktPrinter: error connected cashdrawer";
        return answer.errorCode == 0;
    });
}

void KktPrinter::retire()
{
    if (isRetired())
        return;
    markRetired();
    if (m_pending == 0)
        deleteLater();
}

void registerKktPrinter()
{
    BasePrintFactory::registerKind(QStringLiteral("kkt"), [](const QJsonObject &settings, Kkt::IFactory *registers) {
        return new KktPrinter(settings, registers);
    });
}

} // namespace Printing

#include "moc_kktprinter.cpp"
