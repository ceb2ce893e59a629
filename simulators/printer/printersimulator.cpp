/*
 * Takes connections, collects what each one sends and turns it into files. accept enters the
 * socket in m_connections and wires it to readFrom by readyRead, by a timer or, in never-read
 * mode, not at all. readFrom adds bytes to the entry and to the live file. finish does its work
 * once per connection: it takes what is left where the mode reads everything, then saves.
 */
#include "printersimulator.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace {

constexpr int smallReceiveBuffer = 4096;

void setIntOption(qintptr descriptor, int level, int name, int value)
{
    ::setsockopt(int(descriptor), level, name, &value, sizeof(value));
}

} // namespace

PrinterSimulator::PrinterSimulator(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    connect(&m_server, &QTcpServer::newConnection, this, &PrinterSimulator::accept);
}

bool PrinterSimulator::listen(quint16 port)
{
    if (!m_server.listen(QHostAddress::LocalHost, port))
        return false;
    // Accepted sockets inherit the listener's buffer size, and with it their window.
    if (m_options.mode != Mode::Record)
        setIntOption(m_server.socketDescriptor(), SOL_SOCKET, SO_RCVBUF, smallReceiveBuffer);
    return true;
}

void PrinterSimulator::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        Connection connection;
        connection.number = ++m_accepted;
        m_connections.insert(socket, connection);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { finish(socket); });

        switch (m_options.mode) {
        case Mode::Record:
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket, -1); });
            // Bytes that arrived before the connect above may raise no further signal, so they are
            // taken here.
            readFrom(socket, -1);
            break;
        case Mode::CloseAfter:
            socket->setReadBufferSize(smallReceiveBuffer);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket, -1); });
            readFrom(socket, -1);
            break;
        case Mode::NeverRead:
            // Qt stops taking bytes from the kernel once its own buffer is full.
            socket->setReadBufferSize(1);
            break;
        case Mode::Slow: {
            socket->setReadBufferSize(m_options.slowBytes);
            // The socket owns the timer, so the timer cannot outlive the socket its callback uses.
            auto *timer = new QTimer(socket);
            m_connections[socket].timer = timer;
            connect(timer, &QTimer::timeout, this, [this, socket] { readFrom(socket, m_options.slowBytes); });
            timer->start(m_options.slowIntervalMs);
            break;
        }
        }
    }
}

void PrinterSimulator::readFrom(QTcpSocket *socket, qint64 limit)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    QByteArray &bytes = it->bytes;
    // A negative limit means all that is buffered. In close-after mode the amount is then cut to
    // what is still missing: with closeAfter 1000 and 900 bytes held, 300 waiting bytes give a
    // read of 100.
    qint64 wanted = limit < 0 ? socket->bytesAvailable() : qMin(limit, socket->bytesAvailable());
    if (m_options.mode == Mode::CloseAfter)
        wanted = qMin(wanted, m_options.closeAfter - bytes.size());
    if (wanted > 0) {
        const QByteArray chunk = socket->read(wanted);
        bytes += chunk;
        appendLive(*it, chunk);
    }
    if (m_options.mode == Mode::CloseAfter && bytes.size() >= m_options.closeAfter) {
        // A reset, not an orderly close: the sender learns at its next write.
        struct linger hard {1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        // finish must come before abort: abort emits disconnected, which calls finish again, and
        // by then saved is set and that call returns at once. deleteLater leaves the socket valid
        // for the abort.
        finish(socket);
        socket->abort();
    }
}

void PrinterSimulator::finish(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->saved)
        return;
    // Bytes can still sit in the socket's buffer at the disconnect. The other two modes leave them
    // there: close-after must not save more than its limit, and never-read saves an empty file.
    if (m_options.mode == Mode::Record || m_options.mode == Mode::Slow) {
        const QByteArray rest = socket->readAll();
        it->bytes += rest;
        appendLive(*it, rest);
    }
    it->saved = true;
    if (it->timer)
        it->timer->stop();
    save(*it);
    socket->deleteLater();
}

QString PrinterSimulator::outPath(int number, const QString &suffix) const
{
    return QDir(m_options.outDir).filePath(QString::number(number) + suffix);
}

void PrinterSimulator::appendLive(const Connection &connection, const QByteArray &bytes) const
{
    if (m_options.outDir.isEmpty() || bytes.isEmpty())
        return;
    // Opened and closed for each chunk, so that a reader sees the bytes while the connection is
    // still open.
    QFile file(outPath(connection.number, QStringLiteral(".live")));
    if (file.open(QIODevice::Append))
        file.write(bytes);
}

void PrinterSimulator::save(const Connection &connection) const
{
    if (m_options.outDir.isEmpty())
        return;
    const QString name = outPath(connection.number, QStringLiteral(".bin"));
    QFile file(name + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(connection.bytes);
    // Closing flushes the data before the rename, and the old file is removed because
    // QFile::rename does not overwrite. The live file goes last, so its bytes do not vanish before
    // the .bin exists.
    file.close();
    QFile::remove(name);
    file.rename(name);
    QFile::remove(outPath(connection.number, QStringLiteral(".live")));
}

#include "moc_printersimulator.cpp"
