#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QTcpSocket;

namespace Printing {

// One connection of a print task to a network printer, used on the task's own thread only.
// After the first failed write every later send is skipped, so a task can send on and ask
// ok() at the end.
class TcpLink
{
public:
    // printerKind names the printer in the log ("SPosPrinter", "ZplPrinter").
    explicit TcpLink(QString printerKind);
    ~TcpLink();
    TcpLink(const TcpLink &) = delete;
    TcpLink &operator=(const TcpLink &) = delete;

    bool open(const QString &host, quint16 port, int timeoutMs);
    // Writes and waits until the bytes have left, up to timeoutMs; false when they did not
    // or the peer has gone.
    bool send(const QByteArray &bytes, int timeoutMs);
    bool ok() const { return m_ok; }
    // Records a failure of the task itself (logged once); later sends are skipped.
    void markFailed(const QString &why);
    // Closes after what was written; drops unwritten bytes when a send failed.
    void close();

private:
    QString m_kind;
    std::unique_ptr<QTcpSocket> m_socket;
    bool m_ok = false;
};

} // namespace Printing
