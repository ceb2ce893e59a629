#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;
class QTimer;

// A network receipt or label printer as seen from the wire: a TCP server on 127.0.0.1 that
// takes raw bytes and writes each connection's bytes, once it ends, to <out>/<n>.bin (n from
// 1 in the order connections were accepted; written whole, then renamed into place). While
// it lasts, <out>/<n>.live grows by what is read, so that a print under way can be seen; it
// is removed once <n>.bin is in place.
//
// Modes:
//   record      reads everything.
//   close-after reads N bytes, then drops the connection with a reset.
//   never-read  accepts and never reads: the sender's writes stall.
//   slow        reads B bytes every T ms.
// In every mode but record the listening socket takes a small receive buffer, so that a
// stalled or dropped peer is noticed by the sender within a few kilobytes.
class PrinterSimulator : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Record, CloseAfter, NeverRead, Slow };

    struct Options {
        Mode mode = Mode::Record;
        qint64 closeAfter = 0;
        int slowBytes = 256;
        int slowIntervalMs = 10;
        QString outDir;
    };

    explicit PrinterSimulator(Options options, QObject *parent = nullptr);

    bool listen(quint16 port);
    quint16 port() const { return m_server.serverPort(); }

private:
    struct Connection {
        int number = 0;
        QByteArray bytes;
        QTimer *timer = nullptr;
        bool saved = false;
    };

    void accept();
    void readFrom(QTcpSocket *socket, qint64 limit);
    void finish(QTcpSocket *socket);
    void save(const Connection &connection) const;
    void appendLive(const Connection &connection, const QByteArray &bytes) const;
    QString outPath(int number, const QString &suffix) const;

    Options m_options;
    QTcpServer m_server;
    int m_accepted = 0;
    QHash<QTcpSocket *, Connection> m_connections;
};
