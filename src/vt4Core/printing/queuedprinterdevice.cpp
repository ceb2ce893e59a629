/*
 * Prints documents one at a time on a pool thread and turns the end of each task into a
 * printingFinished signal. print() either starts a document or queues it; start() hands the job to
 * the pool, and onDocPrintFinished() answers for it and starts the next. m_current holds the
 * document still owed an answer and is emptied as that answer is given. Once m_stopped is set, the
 * slot stays silent and report() answers instead.
 */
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
    // The destructor does not wait: a running task goes on with its own gate and document, and its
    // end must not reach this object.
    m_watcher.disconnect(this);
}

void QueuedPrinterDevice::print(QSharedPointer<AbstractPrintableDocument> doc)
{
    if (isRetired() || m_stopped) {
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
    m_gate = std::make_shared<SendGate>();
    // Built on the calling thread, because printJob() reads the printer's members and the task may
    // not.
    std::function<bool(SendGate &)> job = printJob(doc);
    m_watcher.setFuture(QtConcurrent::run(PrintingPool::pool(), [job = std::move(job), gate = m_gate, doc] {
        PrintAnswer answer{false, doc};
        try {
            // Rendering may need global-pool threads that every flow is holding.
            const GlobalPoolLoan loan;
            answer.ok = job(*gate);
        } catch (...) {
            answer.ok = false;
        }
        return answer;
    }));
}

void QueuedPrinterDevice::onDocPrintFinished()
{
    // stopSending() or finishSending() answers for the document.
    if (m_stopped)
        return;
    const QFuture<PrintAnswer> future = m_watcher.future();
    const bool ok = future.resultCount() > 0 && future.result().ok;
    // The status is still Printing here, so a slot that calls print() from this signal only adds
    // to the queue, which is looked at below.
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

void QueuedPrinterDevice::stopSending()
{
    if (m_stopped)
        return;
    m_stopped = true;
    const QList<QSharedPointer<AbstractPrintableDocument>> waiting = std::exchange(m_queue, {});
    for (const QSharedPointer<AbstractPrintableDocument> &doc : waiting)
        Q_EMIT printingFinished(doc, false);
    // stop() succeeds only while the gate is open. For a task already sending, m_current stays
    // set, and finishSending() goes by that.
    if (m_current && m_gate->stop())
        report(false);
}

void QueuedPrinterDevice::finishSending()
{
    stopSending();
    if (!m_current)
        return;
    // Bytes are on their way: the device gets the document whole, or the task gives up on its
    // time-outs. Reported false, a whole document would be printed again.
    m_watcher.waitForFinished();
    const QFuture<PrintAnswer> future = m_watcher.future();
    report(future.resultCount() > 0 && future.result().ok);
}

void QueuedPrinterDevice::report(bool ok)
{
    setStatus(Idle);
    m_gate.reset();
    Q_EMIT printingFinished(std::exchange(m_current, {}), ok);
    if (isRetired())
        deleteLater();
}

} // namespace Printing

#include "moc_queuedprinterdevice.cpp"
