#include "mosquittobroker.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

namespace {

QString brokerProgram()
{
    // Debian puts the broker under sbin, which is not on every PATH.
    QString path = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("mosquitto"),
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    return path;
}

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool writeText(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8()) >= 0;
}

} // namespace

MosquittoBroker::MosquittoBroker()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

void MosquittoBroker::addUser(const QString &user, const QString &password, const QStringList &patterns)
{
    m_users.append({user, password, patterns});
}

void MosquittoBroker::addPointUser(const QString &user, const QString &password, const QString &domain, int pointId)
{
    addUser(user, password, {QStringLiteral("%1/point/%2/#").arg(domain).arg(pointId)});
}

bool MosquittoBroker::writeFiles()
{
    const QString passwords = m_dir.filePath(QStringLiteral("passwords"));
    const QString acl = m_dir.filePath(QStringLiteral("acl"));
    m_config = m_dir.filePath(QStringLiteral("mosquitto.conf"));

    // Plain "user:password" lines, hashed in place: no password on a command line.
    QString plain;
    QString rules;
    for (const User &u : std::as_const(m_users)) {
        plain += u.name + QLatin1Char(':') + u.password + QLatin1Char('\n');
        rules += QStringLiteral("user %1\n").arg(u.name);
        for (const QString &pattern : u.patterns)
            rules += QStringLiteral("topic readwrite %1\n").arg(pattern);
        rules += QLatin1Char('\n');
    }
    if (!writeText(passwords, plain) || !writeText(acl, rules))
        return false;
    QProcess hash;
    hash.setProcessChannelMode(QProcess::ForwardedChannels);
    hash.start(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-U"), passwords});
    if (!hash.waitForFinished(30000) || hash.exitStatus() != QProcess::NormalExit || hash.exitCode() != 0) {
        qWarning("mosquitto_passwd failed");
        return false;
    }

    // The log goes to stderr, which the broker does not buffer: output() is current.
    QString config = QStringLiteral("listener %1 127.0.0.1\n"
                                    "allow_anonymous false\n"
                                    "password_file %2\n"
                                    "acl_file %3\n"
                                    "persistence false\n"
                                    "log_dest stderr\n"
                                    "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n")
                         .arg(m_port)
                         .arg(passwords, acl);
    // Run as root, the broker would switch to its own user, which cannot read these files.
    if (::geteuid() == 0)
        config += QStringLiteral("user root\n");
    return writeText(m_config, config);
}

bool MosquittoBroker::start(int timeoutMs)
{
    if (isRunning())
        return true;
    if (!m_dir.isValid())
        return false;
    if (m_port != 0)
        return launch(timeoutMs); // the same port, so clients find it again
    // A free port may be taken between the probe and the broker's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        if (m_port == 0 || !writeFiles())
            break;
        if (launch(timeoutMs))
            return true;
    }
    m_port = 0;
    return false;
}

bool MosquittoBroker::launch(int timeoutMs)
{
    const QString program = brokerProgram();
    if (program.isEmpty()) {
        qWarning("mosquitto not found");
        return false;
    }
    m_process.start(program, {QStringLiteral("-c"), m_config});
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    // Ready once a connection is accepted; a broker that could not bind exits instead.
    const bool ready = QTest::qWaitFor(
        [this] {
            if (!isRunning())
                return true;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            return probe.waitForConnected(200);
        },
        timeoutMs);
    if (ready && isRunning())
        return true;
    qWarning("mosquitto did not start: %s", qPrintable(output()));
    stop();
    return false;
}

void MosquittoBroker::stop()
{
    if (!isRunning())
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_output += QString::fromLocal8Bit(m_process.readAll());
}

QString MosquittoBroker::output()
{
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return m_output;
}

bool MosquittoBroker::waitForClientGone(const QString &clientId, int timeoutMs)
{
    // "Client <id> disconnected.", "Client <id> closed its connection.", "Socket error on
    // client <id>, disconnecting." and the like.
    const QRegularExpression end(QStringLiteral("[Cc]lient %1[ ,].*(disconnect|closed)")
                                     .arg(QRegularExpression::escape(clientId)));
    return QTest::qWaitFor([&] { return output().contains(end); }, timeoutMs);
}
