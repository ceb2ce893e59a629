#pragma once

#include "printing/iprinterdevice.h"

#include <QFutureWatcher>
#include <QList>

#include <atomic>
#include <functional>
#include <memory>

namespace Printing {

// A printer with a device of its own: one document at a time is printed on the printing
// pool, the others wait in arrival order. Every document handed to print() ends in exactly
// one printingFinished, from the print task that handled it (or false when the printer is
// retired before the document's turn).
//
// At the program's end a document is sent whole or not at all: its task hands over its first
// byte only through the gate below; stopSending() closes the gate of a task that has not
// passed it, and finishSending() waits for one that has.
class QueuedPrinterDevice : public IPrinterDevice
{
    Q_OBJECT
public:
    struct PrintAnswer {
        bool ok = false;
        QSharedPointer<AbstractPrintableDocument> doc;
    };

    // Shared by one print task and its printer; thread-safe.
    class SendGate
    {
    public:
        // The task, right before its first byte: true when it may send; false when the
        // printer stopped sending first, and the task then sends nothing and ends false.
        bool begin() { return advance(Open, Sending); }
        // The printer: true when the task had not begun; it sends nothing from now on.
        bool stop() { return advance(Open, Stopped); }

    private:
        enum State { Open, Sending, Stopped };
        bool advance(State from, State to) { return m_state.compare_exchange_strong(from, to); }
        std::atomic<State> m_state{Open};
    };

    QueuedPrinterDevice(const QJsonObject &settings, QObject *parent);
    ~QueuedPrinterDevice() override;

    void print(QSharedPointer<AbstractPrintableDocument> doc) final;
    void retire() override;
    // Waiting documents end false, and so does the running one when its task has not begun
    // to send (it then sends nothing, connected or not).
    void stopSending() override;
    // A task that is sending is waited for, and its document ends as the task does: within
    // the printer's own time-outs, since each write gives up on a device that takes no bytes.
    void finishSending() override;
    int queueLength() const { return int(m_queue.size()); }

protected:
    // The print of one document, run on the printing pool: it may use only what it holds
    // itself (copies of the settings, the document) and the gate it is given, never the
    // printer. It passes gate.begin() before it sends anything to the device.
    virtual std::function<bool(SendGate &gate)> printJob(const QSharedPointer<AbstractPrintableDocument> &doc) const = 0;

private Q_SLOTS:
    void onDocPrintFinished();

private:
    void start(const QSharedPointer<AbstractPrintableDocument> &doc);
    // The running document's report at the program's end.
    void report(bool ok);

    QList<QSharedPointer<AbstractPrintableDocument>> m_queue;
    QSharedPointer<AbstractPrintableDocument> m_current;
    std::shared_ptr<SendGate> m_gate; // the running task's
    QFutureWatcher<PrintAnswer> m_watcher;
    bool m_stopped = false;
};

} // namespace Printing
