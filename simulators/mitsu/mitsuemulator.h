#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QSerialPort;
class QTcpServer;
class QTcpSocket;
class QTextCodec;

// One parsed tag element: names upper-cased, attribute names upper-cased, entities decoded.
struct TagNode {
    QString name;
    QHash<QString, QString> attrs;
    QString text;
    QList<TagNode> children;

    QString attr(const QString &key) const { return attrs.value(key.toUpper()); }
    const TagNode *child(const QString &childName) const;
};

// Reads one element leniently (any letter case, blanks after '<', either quote).
// Returns false when the text is not one well-formed element.
bool parseTag(const QString &text, TagNode &node, int *elementCount = nullptr);

// What the register does to one command, and how the answer travels.
struct Fault {
    enum Kind { Error, Delay, Silence, Split, BadCheck, Stray, Drop, Cut, Pad };
    Kind kind = Error;
    int nth = 0;        // the n-th command from when the fault was set; 0: match instead
    QString match;      // a case-insensitive part of the command text
    int value = 0;      // error number, delay in ms, or the padded answer's size in bytes
    int seen = 0;
};

class MitsuEmulator : public QObject
{
    Q_OBJECT
public:
    MitsuEmulator(QObject *parent = nullptr);

    // 0 picks a free port; returns the port or -1.
    int listenTcp(quint16 port);
    bool openSerial(const QString &path);
    int listenControl(quint16 port);

private:
    struct Reply {
        QByteArray body;          // Windows-1251 answer text
        const Fault *fault = nullptr;
        Fault::Kind kind = Fault::Error;
        bool hasFault = false;
        int value = 0;
    };

    // Runs one command against the register state and picks the fault that applies.
    Reply handle(const QByteArray &raw);
    QString execute(const TagNode &node);
    QString error(int number) const { return QStringLiteral("<ERROR No='%1'/>").arg(number); }
    QString receiptResult();

    void onTcpConnection();
    void onTcpData(QTcpSocket *socket);
    void sendTcp(QTcpSocket *socket, const Reply &reply);
    void onSerialData();
    void sendSerial(const Reply &reply);
    static QByteArray frame(const QByteArray &body);
    void onControlConnection();
    QString control(const QString &line);

    QTextCodec *m_codec = nullptr;
    QTcpServer *m_tcp = nullptr;
    QTcpServer *m_controlServer = nullptr;
    QSerialPort *m_serial = nullptr;
    QByteArray m_serialBuffer;
    QHash<QTcpSocket *, QByteArray> m_tcpBuffers;

    QStringList m_log;
    QList<Fault> m_faults;

    // Register state.
    qint64 m_clockOffsetSecs = 0;
    QString m_serialNumber = QStringLiteral("00000000381002");
    QString m_fnNumber = QStringLiteral("9999078902012345");
    int m_shiftState = 0; // 0 closed, 1 open
    int m_shiftNumber = 0;
    int m_receiptInShift = 0;
    int m_fd = 10;
    QString m_openDoc;    // "", "CHECK", "CORR", "TXT"
    bool m_docClosed = false;
    qint64 m_docTotal = 0; // kopecks
    qint64 m_paid = 0;
    qint64 m_cash = 0;
    QString m_lastResult;
    int m_timeZone = 0;
};
