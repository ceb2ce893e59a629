/*
 * The constructor only picks the two link paths; start() hands them to a socat child process,
 * which creates the symlinks there, and the destructor ends that process through kill().
 */
#include "ptypair.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

PtyPair::PtyPair()
{
    // Serial lock files are named after the port's base name: keep the names unique.
    const QString tag = QStringLiteral("vtpty%1-%2").arg(QCoreApplication::applicationPid()).arg(quintptr(this), 0, 16);
    m_first = m_dir.filePath(tag + QStringLiteral("a"));
    m_second = m_dir.filePath(tag + QStringLiteral("b"));
}

PtyPair::~PtyPair()
{
    kill();
}

bool PtyPair::start(int timeoutMs)
{
    if (!m_dir.isValid())
        return false;
    m_socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_socat.start(QStringLiteral("socat"),
                  {QStringLiteral("pty,raw,echo=0,link=") + m_first,
                   QStringLiteral("pty,raw,echo=0,link=") + m_second});
    if (!m_socat.waitForStarted(timeoutMs))
        return false;
    // A started process does not mean the links exist yet, so both paths are polled. The limit
    // applies anew here: start() can take up to twice timeoutMs.
    return QTest::qWaitFor([this] { return QFileInfo::exists(m_first) && QFileInfo::exists(m_second); },
                           timeoutMs);
}

void PtyPair::kill()
{
    if (m_socat.state() == QProcess::NotRunning)
        return;
    m_socat.kill();
    m_socat.waitForFinished(5000);
}
