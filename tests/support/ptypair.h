#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Two linked pseudo-terminals made by socat: bytes written to one end come out of the other.
// The ends are symlinks in a private temporary directory; socat is killed on destruction.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // Starts socat and waits until both ends exist.
    bool start(int timeoutMs = 10000);
    // Ends socat at once, as a device that goes away would.
    void kill();

    QString first() const { return m_first; }
    QString second() const { return m_second; }

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    QString m_first;
    QString m_second;
};
