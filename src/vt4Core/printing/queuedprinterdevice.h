#pragma once

#include "printing/iprinterdevice.h"

#include <QFutureWatcher>
#include <QList>

#include <functional>

namespace Printing {

// A printer with a device of its own: one document at a time is printed on the printing
// pool, the others wait in arrival order. Every document handed to print() ends in exactly
// one printingFinished, from the print task that handled it (or false when the printer is
// retired before the document's turn).
class QueuedPrinterDevice : public IPrinterDevice
{
    Q_OBJECT
public:
    struct PrintAnswer {
        bool ok = false;
        QSharedPointer<AbstractPrintableDocument> doc;
    };

    QueuedPrinterDevice(const QJsonObject &settings, QObject *parent);
    ~QueuedPrinterDevice() override;

    void print(QSharedPointer<AbstractPrintableDocument> doc) final;
    void retire() override;
    int queueLength() const { return int(m_queue.size()); }

protected:
    // The print of one document, run on the printing pool: it may use only what it holds
    // itself (copies of the settings, the document), never the printer.
    virtual std::function<bool()> printJob(const QSharedPointer<AbstractPrintableDocument> &doc) const = 0;

private Q_SLOTS:
    void onDocPrintFinished();

private:
    void start(const QSharedPointer<AbstractPrintableDocument> &doc);

    QList<QSharedPointer<AbstractPrintableDocument>> m_queue;
    QSharedPointer<AbstractPrintableDocument> m_current;
    QFutureWatcher<PrintAnswer> m_watcher;
};

} // namespace Printing
