/*
 * Looks for a newer build in an update repository, downloads and verifies its archives, and hands
 * them to a separate installer program. run() starts a worker that calls checkUpdate(),
 * prepareTempDir() and downloadArchive() in turn; the last needs the package list of the first and
 * the folder of the second. The result is offered through the request signal, and the answer leads
 * to runUpdate() or reject(). Network traffic goes through fetch(), which blocks the worker in a
 * local event loop; throwUnlessTaken() turns a failed download into an exception, which the worker
 * logs.
 */
#include "updateterminalservice.h"

#include "appenv.h"
#include "platform/updaterunner.h"
#include "shared/logger.h"
#include "shared/logtext.h"
#include "shared/privatefiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QXmlStreamReader>

#include <memory>
#include <vector>

#ifndef VT_UPDATE_REPOSITORY
#define VT_UPDATE_REPOSITORY ""
#endif

namespace {

// Thrown on the worker when the service goes away; ends the check without a log line.
struct Cancelled
{
};

// What the reply may hold at once: the link is read only as fast as the file is written.
constexpr qint64 kReadBufferBytes = 256 * 1024;
// Five redirects are followed, so one fetch makes at most six requests; a sixth redirect ends it.
constexpr int kMaxRedirects = 5;
constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where the updater may fetch from: https anywhere, plain http only on this machine. The
// archives are trusted because of the channel.
bool isTrustedAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // QUrl keeps the scheme in lower case, so an address written with HTTPS matches too.
    if (url.scheme() == QLatin1String("https"))
        return true;
    const QString host = url.host();
    return url.scheme() == QLatin1String("http")
        && (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback());
}

// Outside text in a log line: cut, then quoted.
using LogText::quoted;

// Names end up as file names in the archive folder and as entries the installer replaces
// in the program folder: nothing that could name another place.
bool isSafeArchiveName(const QString &name)
{
    // The dot is an allowed character, so two in a row need the separate test: app_1.2.7z passes,
    // a..b.7z and dir/a.7z do not.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._-]+\\.7z$"));
    return pattern.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

// Encodes a slash as %2F, so the text stays a single path segment whatever the index holds.
QString segment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

// How one fetch() ended. The flags say why fetch() itself broke off, and stopWith() sets at most
// one of them; they matter more than `error`, which after an abort only reflects the abort.
struct UpdateTerminalService::Download
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    // Nothing received for the stall time.
    bool stalled = false;
    // Not received in full by the deadline.
    bool deadlinePassed = false;
    bool oversized = false;
    bool writeFailed = false;
    bool cancelled = false;
    bool redirectRefused = false;
    bool tooManyRedirects = false;
    QUrl refusedTarget;
    QByteArray body;
    // The limits it ran under, for the time-out's description.
    int totalMs = 0;
    int stallMs = 0;

    bool timedOut() const { return stalled || deadlinePassed; }
    bool ok() const
    {
        // Only 200 counts: another success status such as 204 or 206 is not a file received in
        // full.
        return !timedOut() && !oversized && !writeFailed && !cancelled && !redirectRefused && !tooManyRedirects
            && error == QNetworkReply::NoError && status == 200;
    }
};

QString UpdateTerminalService::configuredRepository()
{
    return QStringLiteral(VT_UPDATE_REPOSITORY);
}

// Describes the running program to the installer. The first argument is dropped because it is the
// program's own path.
UpdateTerminalService::Installer UpdateTerminalService::defaultInstaller()
{
    Installer installer;
    installer.runner = QCoreApplication::applicationDirPath() + QLatin1Char('/')
        + QLatin1String(Platform::UpdateRunner::ProgramName);
    installer.executable = QCoreApplication::applicationFilePath();
    installer.pid = QCoreApplication::applicationPid();
    installer.arguments = QCoreApplication::arguments().mid(1);
    installer.quit = [] { QCoreApplication::exit(0); };
    return installer;
}

UpdateTerminalService::UpdateTerminalService(AppEnv *env, QObject *parent, QString repository)
    : IService(parent), m_env(env), m_repository(std::move(repository))
{
    // With one thread, a check started while the last one is just ending waits for it, so the
    // package fields, which have no lock, are not used by two checks at once.
    m_pool.setMaxThreadCount(1);
}

UpdateTerminalService::~UpdateTerminalService()
{
    // The flag comes first so that a running fetch breaks off instead of using up its time limits.
    // The wait is needed because the worker uses this object's members.
    m_cancel = true;
    m_pool.waitForDone();
}

QString UpdateTerminalService::workFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/update_temp");
}

QString UpdateTerminalService::archiveFolder() const
{
    return workFolder() + QStringLiteral("/archive");
}

bool UpdateTerminalService::repositoryUsable() const
{
    return isTrustedAddress(QUrl(m_repository, QUrl::StrictMode));
}

// `path` must already be percent-encoded: TolerantMode keeps a %2F as it is, where the default
// mode would encode its percent sign again. Slashes at the end of the base are dropped, so /repo//
// and a/b give /repo/a/b.
QUrl UpdateTerminalService::repositoryUrl(const QString &path) const
{
    QUrl url(m_repository, QUrl::StrictMode);
    QString base = url.path(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + QLatin1Char('/') + path, QUrl::TolerantMode);
    return url;
}

void UpdateTerminalService::run()
{
    if (m_repository.isEmpty()) {
        LOG_INFO(QStringLiteral("[UPDATER] op=run status=skipped msg=\"no update repository\""));
        return;
    }
    if (!repositoryUsable()) {
        LOG_WARNING(QStringLiteral("[UPDATER] op=run status=error msg=\"the update repository must be an https address\""));
        return;
    }
    // Test and claim in one step, so two calls cannot both pass. The worker gives the claim back
    // at its end.
    if (m_checking.exchange(true)) {
        LOG_INFO(QStringLiteral("[UPDATER] op=run status=skipped msg=\"a check is under way\""));
        return;
    }
    const quint64 generation = ++m_generation;
    // Has to come before reject(), which deletes the work folder the outcome is read from.
    logInstallOutcome();
    reject();
    m_cancel = false;

    m_pool.start([this, generation] {
        try {
            // Created inside the worker because a network manager may be used only in the thread
            // it lives in.
            QNetworkAccessManager network;
            if (checkUpdate(network)) {
                prepareTempDir();
                const QList<Verified> archives = downloadArchive(network);
                // checkUpdate() returns true only with at least one package, so an empty list
                // means that a digest did not match.
                if (archives.isEmpty())
                    throw UpdaterException(UpdaterException::ArchiveCorrupted);
                // The answer may come after the service is gone, so the callback holds a guarded
                // pointer and its own copy of the list.
                const QPointer<UpdateTerminalService> self(this);
                Q_EMIT request(tr("Доступно обновление"), tr("Обновление готово к установке. Перезапустить?"),
                               [self, generation, archives](bool yes) {
                                   if (!self)
                                       return;
                                   // If check 1's question is still open when check 2 starts, the
                                   // generation becomes 2 and a late answer to 1 is dropped: the
                                   // archives it refers to were cleared by reject().
                                   if (self->m_generation != generation) {
                                       LOG_INFO(QStringLiteral("[UPDATER] op=answer status=skipped msg=\"a later check has started\""));
                                       return;
                                   }
                                   if (yes)
                                       self->runUpdate(archives);
                                   else
                                       self->reject();
                               });
            }
        } catch (const Cancelled &) {
        } catch (const AppException &e) {
            LOG_WARNING(QStringLiteral("[UPDATER] op=run status=error msg=") + quoted(e.message())
                        + QStringLiteral(" desc=") + quoted(e.description()));
        } catch (const std::exception &e) {
            LOG_WARNING(QStringLiteral("[UPDATER] op=run status=error msg=") + quoted(QString::fromLocal8Bit(e.what()))
                        + QStringLiteral(" desc=\"\""));
        }
        // Cleared once the offer is out, not once it is answered, so a new check can start while
        // the question is open.
        m_checking = false;
    });
}

// Serves both as the answer "no" and as the clean-up before a new check.
void UpdateTerminalService::reject()
{
    QDir(workFolder()).removeRecursively();
}

// Blocks until the answer is complete or something stops it. The body goes to `file`, which must
// be open for writing, or to Download::body when `file` is null. A `totalMs` or `stallMs` of 0
// turns that limit off. Network failures, limits and refusals are reported in the result, while a
// cancelled fetch throws Cancelled.
UpdateTerminalService::Download UpdateTerminalService::fetch(QNetworkAccessManager &network, const QUrl &url,
                                                             qint64 maxBytes, QFile *file, int totalMs, int stallMs)
{
    Download result;
    result.totalMs = totalMs;
    result.stallMs = stallMs;
    QEventLoop loop;
    // Each hop is a request of its own: Qt's own following, even checked hop by hop, ends
    // chains of more than two redirects early with nothing received.
    QUrl hop = url;
    int redirects = 0;
    QNetworkReply *reply = nullptr;
    // Replies of earlier hops are kept until the loop has ended: readHead() moves on from inside a
    // signal of the reply it leaves, which must not be deleted at that point.
    std::vector<std::unique_ptr<QNetworkReply>> replies;
    bool headRead = false;
    bool over = false;
    qint64 received = 0;
    bool stopped = false;
    // The first reason wins. `stopped` is set before abort(), because abort() emits finished() and
    // so runs the handlers again from within.
    const auto stopWith = [&](bool *flag) {
        if (stopped)
            return;
        stopped = true;
        *flag = true;
        if (!reply->isFinished())
            reply->abort();
    };

    QTimer stall;
    stall.setSingleShot(true);
    QTimer total;
    total.setSingleShot(true);
    QTimer cancel;
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] { stopWith(&result.stalled); });
    QObject::connect(&total, &QTimer::timeout, &loop, [&] { stopWith(&result.deadlinePassed); });
    QObject::connect(&cancel, &QTimer::timeout, &loop, [&] {
        if (m_cancel)
            stopWith(&result.cancelled);
    });
    // Empties the reply's limited buffer, which makes room for Qt to receive more. The stall timer
    // restarts only when bytes were really taken.
    const auto take = [&] {
        bool took = false;
        while (!stopped && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(kReadBufferBytes);
            if (chunk.isEmpty())
                break;
            took = true;
            received += chunk.size();
            // Checked before storing: with a limit of 1000 and 900 received, a chunk of 200 ends
            // the fetch and is not written. Exactly 1000 bytes are allowed.
            if (received > maxBytes) {
                stopWith(&result.oversized);
                return;
            }
            if (file) {
                if (file->write(chunk) != chunk.size())
                    stopWith(&result.writeFailed);
            } else {
                result.body += chunk;
            }
        }
        if (took && stallMs > 0 && !stopped)
            stall.start(stallMs);
    };

    // send() and readHead() call each other, so this name has to exist before readHead() is
    // defined.
    std::function<void()> send;
    // A redirect is followed by a new request or refused; its body is never read.
    const auto readHead = [&] {
        // Several signals of a reply lead here, but its head is handled only once; send() resets
        // the mark for the next hop.
        if (headRead)
            return;
        headRead = true;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply->rawHeader("Location");
        if (!isRedirect(status) || location.isEmpty()) {
            // An announced length over the limit ends the fetch before any of the body is stored.
            // Without that header, the count in take() does the job.
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxBytes)
                stopWith(&result.oversized);
            return;
        }
        // A relative target is resolved against the current hop: from /a/b.7z, a Location of c.7z
        // leads to /a/c.7z.
        const QUrl target = hop.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
        // Never from https down to plain http, never plain http away from this machine.
        const bool allowed = isTrustedAddress(target)
            && !(hop.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https"));
        if (!allowed || redirects == kMaxRedirects) {
            result.refusedTarget = target;
            stopWith(allowed ? &result.tooManyRedirects : &result.redirectRefused);
            return;
        }
        ++redirects;
        hop = target;
        // Disconnected first: `reply` still names this hop, so the finished() that abort() emits
        // would otherwise end the whole fetch.
        QObject::disconnect(reply, nullptr, &loop, nullptr);
        if (!reply->isFinished())
            reply->abort();
        send();
    };
    send = [&] {
        QNetworkRequest request(hop);
        // Makes Qt hand the redirect back, so that readHead() can apply its own address rules.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        replies.emplace_back(network.get(request));
        reply = replies.back().get();
        reply->setReadBufferSize(kReadBufferBytes);
        headRead = false;
        // Once readHead() has followed a redirect, `reply` is the next hop's.
        QNetworkReply *own = reply;
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, readHead);
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&, own] {
            readHead();
            if (reply == own)
                take();
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, own] {
            readHead();
            if (reply != own)
                return;
            over = true;
            loop.quit();
        });
        // Started with the request, so the wait for the first bytes counts as a stall too.
        if (stallMs > 0)
            stall.start(stallMs);
    };

    // Started once, outside send(), so the deadline covers all hops together.
    if (totalMs > 0)
        total.start(totalMs);
    // Setting m_cancel does not wake this loop, so the flag is polled every 100 ms.
    cancel.start(100);
    send();
    // A quit() before exec() has no effect: had finished() already come during send(), the loop
    // would wait for a signal that is past.
    if (!over)
        loop.exec();
    // The finished() handler reads no body, so bytes still buffered are collected here. This can
    // still set `oversized` or `writeFailed`.
    if (!stopped)
        take();

    // Copied out before clear() deletes the reply they come from.
    result.error = reply->error();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    replies.clear();
    if (result.cancelled)
        throw Cancelled();
    return result;
}

void UpdateTerminalService::throwIfOffLimits(const Download &download, const QUrl &url)
{
    // The address is shown without user name and password, since descriptions are written to the
    // log.
    if (download.redirectRefused)
        throw TextException(tr("Хранилище обновлений перенаправило запрос на недопустимый адрес"),
                            download.refusedTarget.toDisplayString(QUrl::RemoveUserInfo));
    if (download.tooManyRedirects)
        throw TextException(NetworkException(QNetworkReply::TooManyRedirectsError, 0, QJsonObject()).message(),
                            download.refusedTarget.toDisplayString(QUrl::RemoveUserInfo));
    if (download.oversized)
        throw TextException(tr("Файл обновления больше допустимого размера"), url.fileName());
}

void UpdateTerminalService::throwIfTimedOut(const Download &download, const QUrl &url)
{
    if (!download.timedOut())
        return;
    // Dividing by 1000.0 keeps fractions: a limit of 1500 ms reads as 1.5 s.
    const QString description = download.deadlinePassed
        ? QStringLiteral("%1: not received in full within %2 s").arg(url.fileName()).arg(download.totalMs / 1000.0)
        : QStringLiteral("%1: nothing received for %2 s").arg(url.fileName()).arg(download.stallMs / 1000.0);
    throw TextException(NetworkException(QNetworkReply::TimeoutError, 0, QJsonObject()).message(), description);
}

// Returns only for a complete download. Limits and time-outs are tested first, because the abort
// behind them also leaves a Qt error that would otherwise pick the message. A failed write has no
// branch here; downloadArchive() handles it before calling.
void UpdateTerminalService::throwUnlessTaken(const Download &download, const QUrl &url)
{
    if (download.ok())
        return;
    throwIfOffLimits(download, url);
    throwIfTimedOut(download, url);
    // An answer Qt counts as a success that is no file all the same: a redirect left unfollowed
    // (no Location, 300, 304) or a status such as 204. Its body, if any, is not the file.
    if (download.error == QNetworkReply::NoError && download.status != 0) {
        const QString text = download.status >= 300 && download.status <= 399
            ? tr("Хранилище обновлений перенаправило запрос (HTTP %1)")
            : tr("Хранилище обновлений не выдало файл (HTTP %1)");
        throw TextException(text.arg(download.status), url.fileName());
    }
    // What Qt itself reports as an error ends here, failed connections and HTTP statuses from 400
    // up alike.
    throw UpdaterException(UpdaterException::NoInternetConnection);
}

// True means that the index offers a build above the running one and m_packages is filled. False
// means there is nothing to install; content that is broken or not acceptable throws.
bool UpdateTerminalService::checkUpdate(QNetworkAccessManager &network)
{
    const QUrl indexUrl = repositoryUrl(QStringLiteral("terminal/master/repository/Updates.xml"));
    // The index has only an overall deadline; the last argument switches the stall limit off.
    const Download index = fetch(network, indexUrl, m_limits.maxIndexBytes, nullptr, m_limits.indexTimeoutMs, 0);
    throwUnlessTaken(index, indexUrl);

    QStringList archives;
    QXmlStreamReader reader(index.body);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        if (name == QLatin1String("Name")) {
            m_packageName = reader.readElementText();
        } else if (name == QLatin1String("Version")) {
            m_packageVersion = reader.readElementText();
        } else if (name == QLatin1String("DownloadableArchives")) {
            // A later element replaces the list, just as a later Name or Version replaces the
            // earlier one, so the last of each counts.
            archives.clear();
            // "a.7z, b.7z," gives two names. A piece of blanks only becomes an empty name, which
            // the name check below rejects.
            const QStringList pieces = reader.readElementText().split(QLatin1Char(','), Qt::SkipEmptyParts);
            for (const QString &piece : pieces)
                archives << piece.trimmed();
        }
    }
    // An index that cannot be read is a broken repository, not "no update".
    if (reader.hasError())
        throw TextException(tr("Индекс обновлений повреждён"), QStringLiteral("%1 (line %2, column %3)")
                                                                   .arg(reader.errorString())
                                                                   .arg(reader.lineNumber())
                                                                   .arg(reader.columnNumber()));
    if (m_packageName.isEmpty() || m_packageVersion.isEmpty() || archives.isEmpty())
        return false;
    bool parsed = false;
    // The build is the part between the first and second hyphen: 1.4.2-317 gives 317, and 1.4.2
    // gives an empty text, which means no update.
    const QString buildText = m_packageVersion.section(QLatin1Char('-'), 1, 1);
    const int build = buildText.toInt(&parsed, 10);
    if (!parsed) {
        // toInt() fails both for text and for a number out of range; the pattern tells them apart.
        // 99999999999 throws, beta just means no update.
        static const QRegularExpression number(QStringLiteral("^\\s*\\+?[0-9]+\\s*$"));
        if (number.match(buildText).hasMatch())
            throw TextException(tr("Номер сборки в индексе обновлений слишком велик"), m_packageVersion);
        return false;
    }
    // Without an environment the running build counts as 0, so any build from 1 up is newer.
    const int running = m_env ? m_env->versionCode.get().toInt() : 0;
    if (running >= build)
        return false;

    // segment() leaves dots unencoded, and a path segment of one or two dots stands for the
    // current or the parent folder.
    if (m_packageName == QLatin1String(".") || m_packageName == QLatin1String(".."))
        throw TextException(tr("Недопустимое имя пакета в индексе обновлений"), m_packageName);
    for (qsizetype i = 0; i < archives.size(); ++i) {
        // A name twice would name one file for two archives.
        if (!isSafeArchiveName(archives.at(i)) || archives.indexOf(archives.at(i)) != i)
            throw TextException(tr("Недопустимое имя архива в индексе обновлений"), archives.at(i));
    }

    // Replaced only after all names have passed, so a rejected index does not leave a half-filled
    // list.
    m_packages.clear();
    for (const QString &archive : archives) {
        // With version 1.2-317 and archive app_1.2.7z, the last URL segment is 1.2-317app_1.2.7z
        // with nothing in between, and the base name is app_1, the part before the first dot.
        UpdatePackage package;
        package.fileName = archive;
        package.baseName = archive.section(QLatin1Char('.'), 0, 0);
        // The repository's layout: ".../repository/" + "/<name>/<version><archive>".
        package.url = repositoryUrl(QStringLiteral("package/master/repository//") + segment(m_packageName)
                                    + QLatin1Char('/') + segment(m_packageVersion + archive));
        m_packages << package;
    }
    return true;
}

void UpdateTerminalService::prepareTempDir()
{
    QDir(archiveFolder()).removeRecursively();
    // The work folder is made first because the archive folder lies inside it.
    if (!PrivateFiles::makeFolder(workFolder()) || !PrivateFiles::makeFolder(archiveFolder()))
        throw UpdaterException(UpdaterException::FileWriteFailed);
}

// All or nothing: returns every archive in index order with its digest, or an empty list at the
// first digest that differs. Other failures throw. Archives verified before a failure stay on disk
// until a later clean-up.
QList<UpdateTerminalService::Verified> UpdateTerminalService::downloadArchive(QNetworkAccessManager &network)
{
    QList<Verified> verified;
    for (const UpdatePackage &package : std::as_const(m_packages)) {
        QFile file(archiveFolder() + QLatin1Char('/') + package.fileName);
        if (!file.open(QIODevice::WriteOnly, kOwnerFile))
            throw UpdaterException(UpdaterException::FileWriteFailed);
        Download download;
        // fetch() throws when the service is going away; the partial file is removed before the
        // exception moves on.
        try {
            download = fetch(network, package.url, m_limits.maxArchiveBytes, &file, m_limits.downloadTimeoutMs,
                             m_limits.stallTimeoutMs);
        } catch (...) {
            file.remove();
            throw;
        }
        // Closing flushes what QFile still buffers, so a full disk may show only in file.error(),
        // after each write() had succeeded.
        file.close();
        if (download.writeFailed || file.error() != QFileDevice::NoError) {
            file.remove();
            throw UpdaterException(UpdaterException::FileWriteFailed);
        }
        if (!download.ok()) {
            // Removed before the next call, which throws because ok() is false.
            file.remove();
            throwUnlessTaken(download, package.url);
        }

        // Read back from disk, so the digest covers what was stored and not just what was
        // received.
        if (!file.open(QIODevice::ReadOnly))
            throw UpdaterException(UpdaterException::ArchiveCorrupted);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(&file);
        file.close();
        const QString digest = QString::fromLatin1(hash.result().toHex());

        QUrl checksum = package.url;
        // The path is taken and set in encoded form, so escapes made by segment() survive; the
        // checksum's address is the archive's with .sha1 added.
        checksum.setPath(package.url.path(QUrl::FullyEncoded) + QStringLiteral(".sha1"), QUrl::TolerantMode);
        // An archive that could not be verified does not stay.
        QString published;
        try {
            published = downloadSha1(network, checksum);
        } catch (...) {
            file.remove();
            throw;
        }
        // `published` is empty when the checksum file held no digest, which cannot equal the 40
        // digits computed here.
        if (digest != published) {
            file.remove();
            return {};
        }
        verified << Verified{package.fileName, digest};
    }
    return verified;
}

QString UpdateTerminalService::downloadSha1(QNetworkAccessManager &network, const QUrl &url)
{
    const Download download = fetch(network, url, m_limits.maxChecksumBytes, nullptr, m_limits.downloadTimeoutMs,
                                    m_limits.stallTimeoutMs);
    throwUnlessTaken(download, url);
    // The first word; anything but 40 hex digits matches no archive.
    const QString word = QString::fromUtf8(download.body).trimmed().section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
    static const QRegularExpression digest(QStringLiteral("^[0-9A-Fa-f]{40}$"));
    // Lower case to match toHex(), since downloadArchive() compares the two texts exactly.
    return digest.match(word).hasMatch() ? word.toLower() : QString();
}

void UpdateTerminalService::logInstallOutcome()
{
    // m_installer counts as set only if it has a quit function; otherwise the defaults replace it
    // as a whole.
    const Installer installer = m_installer.quit ? m_installer : defaultInstaller();
    const Platform::UpdateRunner::Outcome outcome
        = Platform::UpdateRunner::readOutcome(workFolder(), QFileInfo(installer.executable).absolutePath());
    if (!outcome.present)
        return;
    if (outcome.fromProgramFolder)
        LOG_INFO(QStringLiteral("[UPDATER] op=install status=ok msg=\"the installer ended before its report; the program folder holds the update\""));
    else if (outcome.installed)
        LOG_INFO(QStringLiteral("[UPDATER] op=install status=ok"));
    else
        LOG_WARNING(QStringLiteral("[UPDATER] op=install status=error msg=") + quoted(outcome.message));
}

void UpdateTerminalService::runUpdate(const QList<Verified> &archives)
{
    const Installer installer = m_installer.quit ? m_installer : defaultInstaller();
    // The order is a contract with the installer: executable, archive folder, pid, then a name and
    // digest per archive, "--", and this program's own arguments. The separator is needed because
    // the number of pairs is not passed; two archives put it at the eighth place.
    QStringList arguments{installer.executable, archiveFolder(), QString::number(installer.pid)};
    for (const Verified &archive : archives)
        arguments << archive.fileName << archive.digest;
    arguments << QStringLiteral("--") << installer.arguments;
    // Detached, so the installer outlives this program. If it does not start, the program keeps
    // running and the archives stay where they are.
    if (!QProcess::startDetached(installer.runner, arguments, QFileInfo(installer.executable).absolutePath())) {
        LOG_WARNING(QStringLiteral("[UPDATER] op=install status=error msg=\"the installer did not start\" runner=")
                    + quoted(installer.runner));
        return;
    }
    LOG_INFO(QStringLiteral("[UPDATER] op=install status=started"));
    // Last, and only after a successful start, because it ends this program.
    installer.quit();
}

#include "moc_updateterminalservice.cpp"
