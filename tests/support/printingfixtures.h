#pragma once

#include "picturefolder.h"
#include "simulatorprocess.h"

#include "printing/abstractprintabledocument.h"
#include "printing/baseprintfactory.h"
#include "printing/baseprintsettings.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// --- Documents and the printer list ---

// A document holding the primitives it is given (owned); init() has nothing left to do.
class TestDocument : public Printing::AbstractPrintableDocument
{
public:
    explicit TestDocument(Printing::DocType type = Printing::Predcheck, QList<Printing::Primitive *> content = {},
                          const QString &currency = QStringLiteral("Р"));
    QFuture<void> init() override { return QtFuture::makeReadyFuture(); }
    QString asZplDoc(Printing::TapeType tapeType, const QSize &tapeSize) const override;

    // Returned by asZplDoc; what it was asked for is recorded.
    QString zpl;
    mutable QSize askedTapeSize;
};

// The printer list with storage in memory, as the print service's list would keep it.
class TestPrintFactory : public Printing::BasePrintFactory
{
    Q_OBJECT
public:
    using BasePrintFactory::BasePrintFactory;

    QFuture<void> update() override { return QtFuture::makeReadyFuture(); }
    // upsert, waited for; null when it failed.
    Printing::IPrinterDevice *add(const QJsonObject &json);

    bool failStores = false;
    int savedChanges = 0;

protected:
    QFuture<Printing::IPrinterDevice *> upsertInsert(Printing::IPrinterDevice *printer) override;
    QFuture<Printing::IPrinterDevice *> upsertUpdate(Printing::IPrinterDevice *printer, int row) override;
    void updateDevice(Printing::IPrinterDevice *printer) override;
    QFuture<void> removeDevice(Printing::IPrinterDevice *printer) override;
};

// The settings form without departments.
class TestPrintSettings : public Printing::BasePrintSettings
{
    Q_OBJECT
public:
    using BasePrintSettings::BasePrintSettings;
    void loadDepartment() override {}
    void loadDepartment(const Printing::IPrinterDevice *) override {}
};

// --- Devices ---

// The printer simulator (simulators/printer) as a child process on a free 127.0.0.1 port.
class PrinterSimulatorProcess
{
public:
    // arguments: the mode options, for instance {"--mode", "close-after", "--close-after", "100"}.
    explicit PrinterSimulatorProcess(const QStringList &arguments = {});
    PrinterSimulatorProcess(const PrinterSimulatorProcess &) = delete;
    PrinterSimulatorProcess &operator=(const PrinterSimulatorProcess &) = delete;

    bool isRunning() const { return m_simulator.isRunning(); }
    quint16 port() const { return m_simulator.port(); }
    // The bytes of the n-th connection (from 1), once it has ended; waits up to timeoutMs
    // with the event loop running. Empty and a failed wait when it never ended.
    QByteArray connectionBytes(int n, int timeoutMs = 20000) const;
    bool waitForConnections(int count, int timeoutMs = 20000) const;
    int connections() const;
    // How many bytes the n-th connection has brought so far, ended or not.
    qint64 receivedBytes(int n) const;

private:
    QTemporaryDir m_out;
    SimulatorProcess m_simulator;
};

// A port on 127.0.0.1 whose listener never completes a handshake (its accept queue is
// full): a connection there waits out its time-out.
class SilentListener
{
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    quint16 port() const { return m_port; }
    // Lets handshakes through from now on and takes the next connection that arrives: what it
    // sent until it closed, or nullopt when none came and closed within timeoutMs.
    std::optional<QByteArray> admitNext(int timeoutMs);

private:
    int m_listener = -1;
    QList<int> m_fillers;
    quint16 m_port = 0;
};

// A port on 127.0.0.1 that refuses connections (nothing listens there).
quint16 refusedPort();

// A cupsd of the test's own: generated configuration in a temporary folder, its own socket
// named by CUPS_SERVER for as long as the object lives. Queues pass each job through
// unchanged into a file (a file: device).
class PrivateCupsd
{
public:
    PrivateCupsd();
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    bool isRunning() const { return m_running; }
    QString failure() const { return m_failure; }
    bool addQueue(const QString &name);
    // Where the queue's jobs land.
    QString outputPath(const QString &name) const;

private:
    bool admin(const QStringList &arguments);

    QTemporaryDir m_dir;
    QProcess m_cupsd;
    QByteArray m_oldServer;
    bool m_hadServer = false;
    bool m_running = false;
    QString m_failure;
};

// --- Reading what was printed ---

// The GS v 0 raster commands of a byte stream: each one's row count, and all rows stacked
// into one image (black dots black).
struct Rasters {
    QList<int> rows;
    QList<int> widthsInBytes;
    QImage image;
};
Rasters decodeRasters(const QByteArray &stream);

// What zbarimg reads from an image or a file (one line per symbol, without the type).
QStringList zbarDecode(const QImage &image);
QStringList zbarDecodeFile(const QString &path);
// A byte stream decoded from code page 866 by iconv.
QString iconvFromCp866(const QByteArray &bytes);
// Output of a program, or an empty text when it failed.
QString runTool(const QString &program, const QStringList &arguments, int *exitCode = nullptr);

// The build tree's printed/ folder, where printed images are kept to be looked at.
const PictureFolder &printedImages();
// The build tree's screenshots folder, where one picture of each document is kept.
const PictureFolder &documentScreenshots();
