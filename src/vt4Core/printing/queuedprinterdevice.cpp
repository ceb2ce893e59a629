#include "queuedprinterdevice.h"

#include "printingpool.h"

#include <QtConcurrent/QtConcurrentRun>

namespace Printing {

QueuedPrinterDevice::QueuedPrinterDevice(const QJsonObject &settings, QObject *parent)
    : IPrinterDevice(settings, parent)
{
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &QueuedPrinterDevice::onDocPrintFinished);
}

QueuedPrinterDevice::~QueuedPrinterDevice()
{
    m_watcher.disconnect(this);
}

void QueuedPrinterDevice::print(QSharedPointer<AbstractPrintableDocument> doc)
{
    if (isRetired()) {
        Q_EMIT printingFinished(doc, false);
        return;
    }
    if (getStatus() == Printing) {
        m_queue.append(doc);
        return;
    }
    start(doc);
}

void QueuedPrinterDevice::start(const QSharedPointer<AbstractPrintableDocument> &doc)
{
    setStatus(Printing);
    m_current = doc;
    std::function<bool()> job = printJob(doc);
    m_watcher.setFuture(QtConcurrent::run(PrintingPool::pool(), [job = std::move(job), doc] {
        PrintAnswer answer{false, doc};
        try {
            // Rendering may need global-pool threads that every flow is holding.
            const GlobalPoolLoan loan;
            answer.ok = job();
        } catch (...) {
            answer.ok = false;
        }
        return answer;
    }));
}

void QueuedPrinterDevice::onDocPrintFinished()
{
    const QFuture<PrintAnswer> future = m_watcher.future();
    const bool ok = future.resultCount() > 0 && future.result().ok;
    Q_EMIT printingFinished(std::exchange(m_current, {}), ok);
    if (isRetired()) {
        setStatus(Idle);
        deleteLater();
        return;
    }
    if (m_queue.isEmpty()) {
        setStatus(Idle);
        return;
    }
    start(m_queue.takeFirst());
}

void QueuedPrinterDevice::retire()
{
    if (isRetired())
        return;
    markRetired();
    const QList<QSharedPointer<AbstractPrintableDocument>> waiting = std::exchange(m_queue, {});
    for (const QSharedPointer<AbstractPrintableDocument> &doc : waiting)
        Q_EMIT printingFinished(doc, false);
    if (getStatus() != Printing)
        deleteLater();
}

} // namespace Printing

#include "moc_queuedprinterdevice.cpp"
