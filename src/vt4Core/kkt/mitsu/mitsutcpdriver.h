#pragma once

#include "kkt/mitsu/mitsuidriver.h"

#include <QTcpSocket>

namespace Mitsu {

// The register over TCP: one connection per command, long commands cut into parts joined
// by 0x17. An answer ends with its outer element or when the register closes.
class TcpDriver : public IDriver
{
    Q_OBJECT
public:
    static constexpr int partBytes = 535;
    static constexpr int maxAnswerBytes = 64 * 1024;

    TcpDriver(const QString &host, int port, QObject *parent = nullptr);
    ~TcpDriver() override;

    bool isConnected() const override;
    bool isNull() const override { return host.isEmpty() && port == 0; }

    // The parts of one encoded command.
    static QList<QByteArray> makeMessage(const QByteArray &body);
    // Whether the bytes hold one whole element (quotes respected).
    static bool isCompleteAnswer(const QByteArray &bytes, bool *cut = nullptr);

protected:
    void connectToKkt() override;
    void disconnectFromKkt() override;
    bool write(const QByteArray &command) override;
    void abortCommand() override;
    int askTimeout() const override { return 2000; }

private Q_SLOTS:
    void errorSocket();

private:
    void startConnect();
    void connectFailed();
    void onSocketConnected();
    void onSocketReadyRead();
    void onSocketDisconnected();
    void writeParts();
    void deliver();

    QTcpSocket *socket;
    QString host;
    int port;
    QTimer m_connectTimer;
    QList<QByteArray> m_pendingParts;
    bool m_awaitingAnswer = false;
    QByteArray m_buffer;
};

} // namespace Mitsu
