/*
 * Supplies what printing tests need on both sides of the code under test: documents and a printer
 * list kept in memory, print targets, and tools to read back the output. The targets are a
 * simulator process that stores each connection in a file, a listener that leaves connections
 * unanswered, a refused port and a private cupsd writing jobs to files. The decoding helpers turn
 * captured bytes or images into rasters, barcode texts and UTF-8 text, mostly by running external
 * programs. Waiting is done with time limits, and a helper that runs out of time reports it
 * through its return value.
 */
#include "printingfixtures.h"

#include "testsupport.h"

#include "kktPrintingShared/appexception.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef VT_PRINTER_SIMULATOR_BIN
#error "VT_PRINTER_SIMULATOR_BIN must name the printer simulator binary"
#endif
#ifndef VT_PRINTED_IMAGE_DIR
#error "VT_PRINTED_IMAGE_DIR must name the folder for printed images"
#endif

// --- Documents and the printer list ---

TestDocument::TestDocument(Printing::DocType type, QList<Printing::Primitive *> content, const QString &currency)
    : AbstractPrintableDocument(type, currency)
{
    primitives = std::move(content);
}

QString TestDocument::asZplDoc(Printing::TapeType, const QSize &tapeSize) const
{
    // Remembers the size asked for, so that a test can check it; the answer is the preset text
    // whatever the size.
    askedTapeSize = tapeSize;
    return zpl;
}

// Blocks until the upsert ends and turns each way of failing, be it a timeout, an exception or a
// missing result, into null.
Printing::IPrinterDevice *TestPrintFactory::add(const QJsonObject &json)
{
    QFuture<Printing::IPrinterDevice *> future = upsert(json);
    if (!waitForFuture(future))
        return nullptr;
    try {
        // The future has finished by now; this call is here because it rethrows a stored
        // exception.
        future.waitForFinished();
    } catch (...) {
        return nullptr;
    }
    return future.resultCount() ? future.result() : nullptr;
}

QFuture<Printing::IPrinterDevice *> TestPrintFactory::upsertInsert(Printing::IPrinterDevice *printer)
{
    // The error travels inside the future, as from a real store, and the list is left unchanged
    // because appendDevice() is not reached.
    if (failStores)
        return QtFuture::makeExceptionalFuture<Printing::IPrinterDevice *>(
            std::make_exception_ptr(KktPrintingShared::TextException(QStringLiteral("disk full"), QString())));
    appendDevice(printer);
    return QtFuture::makeReadyFuture(printer);
}

QFuture<Printing::IPrinterDevice *> TestPrintFactory::upsertUpdate(Printing::IPrinterDevice *printer, int row)
{
    if (failStores)
        return QtFuture::makeExceptionalFuture<Printing::IPrinterDevice *>(
            std::make_exception_ptr(KktPrintingShared::TextException(QStringLiteral("disk full"), QString())));
    replaceDevice(row, printer);
    return QtFuture::makeReadyFuture(printer);
}

void TestPrintFactory::updateDevice(Printing::IPrinterDevice *)
{
    // Nothing is stored; the counter shows how many times a change was to be saved.
    ++savedChanges;
}

QFuture<void> TestPrintFactory::removeDevice(Printing::IPrinterDevice *printer)
{
    takeDevice(printer);
    return QtFuture::makeReadyFuture();
}

// --- Printer simulator ---

PrinterSimulatorProcess::PrinterSimulatorProcess(const QStringList &arguments)
{
    // The simulator picks a free port and writes its files into the temporary folder of this
    // object.
    QStringList all{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--out"), m_out.path()};
    all << arguments;
    m_simulator.start(buildPath(VT_PRINTER_SIMULATOR_BIN), all);
}

int PrinterSimulatorProcess::connections() const
{
    // Counts the "*.bin" files, which stand for ended connections; one still growing as "*.live"
    // is not included.
    return int(QDir(m_out.path()).entryList({QStringLiteral("*.bin")}, QDir::Files).size());
}

bool PrinterSimulatorProcess::waitForConnections(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return connections() >= count; }, timeoutMs);
}

qint64 PrinterSimulatorProcess::receivedBytes(int n) const
{
    // The whole file first: the growing one goes once it is in place.
    const QDir out(m_out.path());
    const QFileInfo ended(out.filePath(QStringLiteral("%1.bin").arg(n)));
    if (ended.exists())
        return ended.size();
    const QFileInfo live(out.filePath(QStringLiteral("%1.live").arg(n)));
    // Zero covers both a connection that sent nothing so far and one that has not come.
    return live.exists() ? live.size() : 0;
}

QByteArray PrinterSimulatorProcess::connectionBytes(int n, int timeoutMs) const
{
    const QString path = QDir(m_out.path()).filePath(QStringLiteral("%1.bin").arg(n));
    // The file is read only after it has its final name. An empty result can mean a timeout as
    // well as a connection without data.
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(path); }, timeoutMs))
        return QByteArray();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// --- Listeners that do not print ---

SilentListener::SilentListener()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // On failure no fillers are made; the destructor still closes the listener if the socket was
    // created.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(m_listener, 0) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    // The system chose the port, and getsockname() wrote it into the address that the fillers
    // connect to below.
    m_port = ntohs(address.sin_port);
    // Fill the accept queue; later handshakes get no answer.
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, so connect() returns at once even when the handshake will get no answer.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        m_fillers << filler;
    }
    // Gives the handshakes time to settle, so that the queue is full before a test connects.
    QTest::qWait(200);
}

SilentListener::~SilentListener()
{
    for (int filler : std::as_const(m_fillers))
        ::close(filler);
    if (m_listener >= 0)
        ::close(m_listener);
}

// Frees the queue and receives from the first connection that is not a filler. Returns its bytes
// once the peer closes, an empty array if it closed without sending, and nullopt if time ran out
// while waiting for it or for its end.
std::optional<QByteArray> SilentListener::admitNext(int timeoutMs)
{
    // The fillers go; the one in the accept queue is told from the newcomer by its port.
    QList<quint16> fillerPorts;
    for (int filler : std::as_const(m_fillers)) {
        // The local port has to be read while the descriptor is open; after close() it can no
        // longer be asked for.
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        if (::getsockname(filler, reinterpret_cast<sockaddr *>(&local), &length) == 0)
            fillerPorts << ntohs(local.sin_port);
        ::close(filler);
    }
    // Emptied so that the destructor does not close the same numbers again, which by then may
    // belong to other files.
    m_fillers.clear();
    const QDeadlineTimer deadline(timeoutMs);
    const auto ready = [&deadline](int descriptor) {
        pollfd wanted{descriptor, POLLIN, 0};
        // Clamped at zero because poll() takes a negative timeout as waiting without limit.
        return ::poll(&wanted, 1, int(qMax<qint64>(0, deadline.remainingTime()))) > 0;
    };
    while (!deadline.hasExpired()) {
        if (!ready(m_listener))
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        const int accepted = ::accept(m_listener, reinterpret_cast<sockaddr *>(&peer), &length);
        if (accepted < 0)
            continue;
        // The peer port of an accepted connection is the local port of the socket that made it, so
        // a match means a filler. Closing it leaves the queue free for the newcomer.
        if (fillerPorts.contains(ntohs(peer.sin_port))) {
            ::close(accepted);
            continue;
        }
        QByteArray bytes;
        while (!deadline.hasExpired()) {
            if (!ready(accepted))
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(accepted, buffer, sizeof(buffer), 0);
            // Zero means the peer has closed and a negative value an error such as a reset; both
            // end the stream, and what was received is returned.
            if (got <= 0) {
                ::close(accepted);
                return bytes;
            }
            bytes.append(buffer, got);
        }
        ::close(accepted);
        return std::nullopt;
    }
    return std::nullopt;
}

// Lets the system choose a free port and gives it up again, so a connection to it is refused as
// long as no other program takes it in between.
quint16 refusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// --- Private cupsd ---

namespace {

// A PostScript printer description whose only filter passes the job through unchanged, so
// that the file device receives exactly what the program sent.
const char passThroughPpd[] = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "CAPTURE.PPD"
*Manufacturer: "Vantaro"
*Product: "(Capture)"
*ModelName: "Capture"
*ShortNickName: "Capture"
*NickName: "Capture"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*TTRasterizer: Type42
*cupsFilter: "application/pdf 0 gziptoany"
*cupsFilter: "application/postscript 0 gziptoany"
*OpenUI *PageSize/Page Size: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "18 18 577 824"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
)ppd";

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Writes the configuration, points CUPS clients of this process at the new socket and waits for
// the daemon to listen. On failure it leaves a text in m_failure and does not set m_running, which
// makes addQueue() return false.
PrivateCupsd::PrivateCupsd()
{
    const QDir root(m_dir.path());
    // cupsd runs its filters as another user when started by root: they must reach the spool.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::ExeOther);
    for (const char *sub : {"spool", "cache", "state", "log", "tmp", "out"})
        root.mkpath(QLatin1String(sub));
    // A socket file in the temporary folder needs no TCP port, so several runs do not collide.
    const QString socket = root.filePath(QStringLiteral("cups.sock"));
    const QByteArray conf = QStringLiteral("Listen %1\n"
                                           "LogLevel warn\n"
                                           "WebInterface No\n"
                                           "Browsing No\n"
                                           "DefaultAuthType None\n"
                                           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                           "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                           "</Policy>\n")
                                .arg(socket)
                                .toUtf8();
    const QByteArray files = QStringLiteral("ServerRoot %1\n"
                                            "StateDir %1/state\n"
                                            "CacheDir %1/cache\n"
                                            "RequestRoot %1/spool\n"
                                            "TempDir %1/tmp\n"
                                            "AccessLog %1/log/access_log\n"
                                            "ErrorLog %1/log/error_log\n"
                                            "PageLog %1/log/page_log\n"
                                            "Printcap %1/printcap\n"
                                            "FileDevice Yes\n")
                                 .arg(m_dir.path())
                                 .toUtf8();
    if (!writeFile(root.filePath(QStringLiteral("cupsd.conf")), conf)
        || !writeFile(root.filePath(QStringLiteral("cups-files.conf")), files)
        || !writeFile(root.filePath(QStringLiteral("capture.ppd")), passThroughPpd)) {
        m_failure = QStringLiteral("cannot write the configuration");
        return;
    }

    // Whether the variable was set is kept apart from its value, since qgetenv() gives an empty
    // array for both an unset and an empty one.
    m_hadServer = qEnvironmentVariableIsSet("CUPS_SERVER");
    m_oldServer = qgetenv("CUPS_SERVER");
    qputenv("CUPS_SERVER", socket.toUtf8());

    m_cupsd.setProcessChannelMode(QProcess::MergedChannels);
    // With -f cupsd stays in the foreground, so the process held here is the daemon itself and can
    // be watched and ended.
    m_cupsd.start(QStringLiteral("cupsd"), {QStringLiteral("-f"), QStringLiteral("-c"),
                                             root.filePath(QStringLiteral("cupsd.conf")), QStringLiteral("-s"),
                                             root.filePath(QStringLiteral("cups-files.conf"))});
    if (!m_cupsd.waitForStarted(10000)) {
        m_failure = QStringLiteral("cupsd did not start: %1").arg(m_cupsd.errorString());
        return;
    }
    // The wait also ends when the daemon exits, so a bad start does not use up the full time; the
    // second check tells the two cases apart.
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(socket) || m_cupsd.state() != QProcess::Running; }, 20000)
        || m_cupsd.state() != QProcess::Running) {
        m_failure = QStringLiteral("cupsd did not listen: %1").arg(QString::fromLocal8Bit(m_cupsd.readAll()));
        return;
    }
    m_running = true;
}

// Asks the daemon to end, kills it after ten seconds, and only then restores the environment. The
// temporary folder goes after this body, when nothing uses it any more.
PrivateCupsd::~PrivateCupsd()
{
    if (m_cupsd.state() != QProcess::NotRunning) {
        m_cupsd.terminate();
        if (!m_cupsd.waitForFinished(10000)) {
            m_cupsd.kill();
            m_cupsd.waitForFinished(10000);
        }
    }
    if (m_hadServer)
        qputenv("CUPS_SERVER", m_oldServer);
    else
        qunsetenv("CUPS_SERVER");
}

bool PrivateCupsd::admin(const QStringList &arguments)
{
    // Starts as a failure; runTool() also gives -1 when the tool does not start, hangs or crashes,
    // so only a normal exit with 0 is success.
    int code = -1;
    runTool(QStringLiteral("lpadmin"),
            QStringList{QStringLiteral("-h"), QDir(m_dir.path()).filePath(QStringLiteral("cups.sock"))} + arguments,
            &code);
    return code == 0;
}

bool PrivateCupsd::addQueue(const QString &name)
{
    return m_running
        && admin({QStringLiteral("-p"), name, QStringLiteral("-v"), QStringLiteral("file://") + outputPath(name),
                  QStringLiteral("-P"), QDir(m_dir.path()).filePath(QStringLiteral("capture.ppd")),
                  QStringLiteral("-E")});
}

// A queue named "labels" writes to out/labels.out in the temporary folder.
QString PrivateCupsd::outputPath(const QString &name) const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("out/%1.out").arg(name));
}

// --- Reading what was printed ---

Rasters decodeRasters(const QByteArray &stream)
{
    // The length is given because the sequence ends in a zero byte, which would otherwise be taken
    // for the end of the string.
    static const QByteArray head("\x1D\x76\x30\x00", 4);
    Rasters result;
    QList<QByteArray> rows;
    int width = 0;
    qsizetype at = 0;
    while ((at = stream.indexOf(head, at)) >= 0 && at + 8 <= stream.size()) {
        const auto byte = [&](qsizetype i) { return int(uchar(stream.at(at + i))); };
        // Both sizes are sent low byte first. Bytes 48, 0 give a width of 48 bytes or 384 dots,
        // and bytes 24, 1 give 24 + 256 = 280 rows, so 48 * 280 = 13440 data bytes follow the 8 of
        // the header.
        const int x = byte(4) + 256 * byte(5);
        const int y = byte(6) + 256 * byte(7);
        const qsizetype size = qsizetype(x) * y;
        // A raster cut off by the end of the stream is left out, while the ones before it are
        // kept.
        if (at + 8 + size > stream.size())
            break;
        result.rows << y;
        result.widthsInBytes << x;
        width = qMax(width, x);
        for (int r = 0; r < y; ++r)
            rows << stream.mid(at + 8 + qsizetype(r) * x, x);
        // Jumping over the data keeps pixel bytes that look like a header from being taken for
        // one.
        at += 8 + size;
    }
    if (rows.isEmpty())
        return result;
    // All rasters are stacked into one image as wide as the widest; rows of narrower ones stay
    // white on the right.
    QImage image(width * 8, int(rows.size()), QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < rows.size(); ++y) {
        uchar *line = image.scanLine(y);
        const QByteArray &row = rows.at(y);
        for (int x = 0; x < row.size() * 8; ++x) {
            // The highest bit is the leftmost dot: x = 10 lies in byte 1 under the mask 0x80 >> 2
            // = 0x20. A set bit is black.
            if (uchar(row.at(x / 8)) & (0x80 >> (x % 8)))
                line[x] = 0;
        }
    }
    result.image = image;
    return result;
}

// Returns the standard output as text. The exit code is -1 if the program did not start, took over
// a minute or crashed, and a caller that does not need it may pass null.
QString runTool(const QString &program, const QStringList &arguments, int *exitCode)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        if (exitCode)
            *exitCode = -1;
        return QString();
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

QStringList zbarDecodeFile(const QString &path)
{
    const QString out = runTool(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    // Each output line counts as one code, so a code whose text holds a line break comes back as
    // several entries.
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList zbarDecode(const QImage &image)
{
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("zbar-XXXXXX.png")));
    if (!file.open() || !image.save(&file, "PNG"))
        return {};
    // Closing puts all data on disk for the other program. The file is removed with this object,
    // so decoding has to finish before the return.
    file.close();
    return zbarDecodeFile(file.fileName());
}

QString iconvFromCp866(const QByteArray &bytes)
{
    QProcess process;
    process.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("CP866"), QStringLiteral("-t"),
                                            QStringLiteral("UTF-8")});
    if (!process.waitForStarted(10000))
        return QString();
    process.write(bytes);
    // iconv reads up to the end of its input and would not exit while the channel is open.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Made on the first call and shared by the whole process, so all pictures of a run go through one
// temporary folder, which is removed at exit.
const PictureFolder &printedImages()
{
    static const PictureFolder folder(buildPath(VT_PRINTED_IMAGE_DIR));
    return folder;
}

const PictureFolder &documentScreenshots()
{
    static const PictureFolder folder(buildPath(VT_SCREENSHOT_DIR));
    return folder;
}

#include "moc_printingfixtures.cpp"
