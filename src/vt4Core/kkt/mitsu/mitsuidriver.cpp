/*
 * Runs register commands strictly one at a time, whatever the link. execTask queues a command with
 * its promise, start sends the head of the queue and arms the answer timer, and an answer, a
 * failure or the timeout all end in finishHead, which settles the promise and schedules the next
 * start. m_inFlight guards this path: a second start does nothing and a late answer counts as
 * noise. The static helpers translate commands and answers between UTF-8 or QString and the
 * register's code page, and sort answers into success and error.
 */
#include "mitsuidriver.h"

#include <QDebug>
#include <QRegularExpression>
#include <QTextCodec>

namespace Mitsu {

QString MitsuParserHelper::extractAttribute(const QString &name, const QString &text)
{
    // The name goes into the pattern unescaped, so a caller can pass expression parts such as \b.
    // The value ends at the first quote of either kind.
    const QRegularExpression pattern(name + QStringLiteral("=['\"]([^'\"]*)['\"]"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString MitsuParserHelper::extractTag(const QString &tag, const QString &text)
{
    // The text may not contain '<', so an element with nested tags does not match.
    const QRegularExpression pattern(QLatin1Char('<') + tag + QStringLiteral(">([^<]*)</") + tag + QLatin1Char('>'));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return QString();
    return match.captured(1).replace(QStringLiteral("&quot;"), QStringLiteral("\""));
}

IDriver::IDriver(QObject *parent)
    : QObject(parent)
{
    m_answerTimer.setSingleShot(true);
    connect(&m_answerTimer, &QTimer::timeout, this, &IDriver::onAnswerTimeout);
    m_noiseTimer.setSingleShot(true);
    connect(&m_noiseTimer, &QTimer::timeout, this, &IDriver::reportNoise);
    connect(this, &IDriver::connected, this, &IDriver::onConnected);
    connect(this, &IDriver::disconnected, this, &IDriver::onDisconnected);
    connect(this, &IDriver::timoutConnect, this, &IDriver::connectTimer);
}

IDriver::~IDriver()
{
    // Bytes still waiting for the quiet timer would otherwise go unlogged.
    reportNoise();
    // Nothing waits for a link that is gone.
    const QList<PromiseTask> pending = std::exchange(queue, {});
    for (const PromiseTask &task : pending) {
        task.promise->addResult(MitsuAnswer{QString(), -3, notSentText()});
        task.promise->finish();
    }
}

QString IDriver::notSentText()
{
    return tr("Не удалось отправить");
}

QString IDriver::noAnswerText()
{
    return tr("Нет ответа от ККТ");
}

QString IDriver::brokenAnswerText()
{
    return tr("Неполный ответ ККТ");
}

QTextCodec *IDriver::codec()
{
    return QTextCodec::codecForName("Windows-1251");
}

QByteArray IDriver::encode(const QByteArray &utf8Command)
{
    QTextCodec *cp1251 = codec();
    if (!cp1251)
        return QByteArray();
    QString text = QString::fromUtf8(utf8Command);
    // Has to come before the conversion, after which the sign could no longer be told from other
    // replaced characters.
    text.replace(QChar(0x20BD), QChar(0x0440));
    QByteArray bytes = cp1251->fromUnicode(text);
    bytes.replace('"', '\'');
    return bytes;
}

IDriver::MitsuAnswer IDriver::answerFrom(const QByteArray &bytes)
{
    const QByteArray trimmed = bytes.trimmed();
    QTextCodec *cp1251 = codec();
    QString text = cp1251 ? cp1251->toUnicode(trimmed) : QString::fromLatin1(trimmed);
    // Success is decided by the start of the answer alone; anything else, an empty answer
    // included, is an error.
    if (trimmed.startsWith("<OK"))
        return MitsuAnswer{text, 0, QString()};
    text.replace(QStringLiteral("''"), QStringLiteral("'"));
    // 1 stands for an error without a usable number. No='12' gives 12 as code and device error;
    // No='-5' gives code 1 and device error -5.
    int number = 1;
    if (text.contains(QLatin1String("<ERROR")) && text.contains(QLatin1String("No="))) {
        bool ok = false;
        const int given = MitsuParserHelper::extractAttribute(QStringLiteral("No"), text).toInt(&ok, 10);
        if (ok && given != 0)
            number = given;
    }
    // An error is never a success, whatever its number says, and a number below 0 is not one
    // of the channel's own failure codes (-6 would read as "the register may have done it").
    return MitsuAnswer{text, number > 0 ? number : 1, QStringLiteral("error"), number};
}

QFuture<IDriver::MitsuAnswer> IDriver::execTask(const QByteArray &command)
{
    if (command.isEmpty()) {
        QPromise<MitsuAnswer> done;
        done.start();
        done.addResult(MitsuAnswer{});
        done.finish();
        return done.future();
    }
    auto promise = std::make_shared<QPromise<MitsuAnswer>>();
    promise->start();
    queue.append(PromiseTask{promise, command});
    // Posted, so that the caller holds the future before anything is sent. Several commands queued
    // in one go post several starts; the first one sends and the others find m_inFlight set.
    QTimer::singleShot(0, this, &IDriver::start);
    return promise->future();
}

void IDriver::connectToHost()
{
    disconnectRequested = false;
    if (!codec()) {
        qCritical().noquote() << Q_FUNC_INFO << "the Windows-1251 code page is missing";
        QTimer::singleShot(0, this, [this] {
            kktConnected = false;
            Q_EMIT kktConnectedChanged(false);
        });
        return;
    }
    if (!isConnected())
        connectToKkt();
    else
        QTimer::singleShot(0, this, &IDriver::onConnected);
}

void IDriver::disconnectFromHost()
{
    // Set before the link is told, because a link may emit disconnected() within the call, and
    // onDisconnected ignores the signal without this flag.
    disconnectRequested = true;
    if (isConnected()) {
        disconnectFromKkt();
    } else if (kktConnected) {
        kktConnected = false;
        Q_EMIT kktConnectedChanged(false);
    }
}

void IDriver::start()
{
    if (m_inFlight || queue.isEmpty())
        return;
    // What came before the command is told before it goes.
    reportNoise();
    // The flag and the timer are set before the write, since a link may report a failure from
    // inside it.
    m_inFlight = true;
    m_answerTimer.start(m_answerTimeoutMs);
    // If the link has already called commandFailed, m_inFlight is clear again and nothing is left
    // to fail.
    if (!write(queue.first().command) && m_inFlight)
        commandFailed(-3, notSentText());
}

void IDriver::answerReceived(const QByteArray &bytes)
{
    if (!m_inFlight) {
        dropNoise(bytes);
        return;
    }
    finishHead(answerFrom(bytes));
}

void IDriver::dropNoise(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (m_noiseBytes == 0)
        m_noiseSince.start();
    // The sample keeps the first bytes of the burst, while the count goes on for all of them.
    if (m_noiseSample.size() < logSampleBytes)
        m_noiseSample.append(bytes.left(logSampleBytes - m_noiseSample.size()));
    m_noiseBytes += bytes.size();
    // Each chunk restarts the quiet timer, so under steady noise it would not fire; the elapsed
    // time forces a report then.
    if (m_noiseSince.elapsed() >= noiseReportMs)
        reportNoise();
    else
        m_noiseTimer.start(noiseQuietMs);
}

void IDriver::reportNoise()
{
    m_noiseTimer.stop();
    if (m_noiseBytes == 0)
        return;
    qWarning().noquote() << Q_FUNC_INFO << "dropped" << m_noiseBytes << "bytes outside an answer, starting:"
                         << m_noiseSample.toHex(' ');
    m_noiseBytes = 0;
    m_noiseSample.clear();
}

void IDriver::commandFailed(int code, const QString &text)
{
    if (!m_inFlight)
        return;
    finishHead(MitsuAnswer{QString(), code, text});
}

void IDriver::finishHead(const MitsuAnswer &answer)
{
    m_answerTimer.stop();
    // The flag is cleared and the head taken off before the promise finishes, because a
    // continuation may call execTask at once and must find the channel in order.
    m_inFlight = false;
    if (queue.isEmpty())
        return;
    const PromiseTask head = queue.takeFirst();
    // A future that was cancelled takes no result, but its command still leaves the queue here.
    if (!head.promise->future().isCanceled() && !head.promise->future().isFinished()) {
        head.promise->addResult(answer);
        head.promise->finish();
    }
    // The continuation may have queued the next command already; it goes once this one is done.
    if (!queue.isEmpty())
        QTimer::singleShot(0, this, &IDriver::start);
}

void IDriver::onAnswerTimeout()
{
    if (!m_inFlight)
        return;
    qCritical().noquote() << Q_FUNC_INFO << "no answer within" << m_answerTimeoutMs << "ms";
    // The partial answer goes first, so that it can't be joined to the next command's answer.
    abortCommand();
    commandFailed(-6, noAnswerText());
}

void IDriver::onConnected()
{
    if (!kktConnected) {
        kktConnected = true;
        Q_EMIT kktConnectedChanged(true);
    }
}

void IDriver::onDisconnected()
{
    if (!disconnectRequested)
        return;
    // One request covers one signal.
    disconnectRequested = false;
    if (kktConnected) {
        kktConnected = false;
        Q_EMIT kktConnectedChanged(false);
    }
}

void IDriver::connectTimer()
{
    // The link may have come up before a late timeout arrives.
    if (isConnected())
        return;
    // Told even when the state was false already: a waiting connect attempt in the device ends
    // through this signal.
    kktConnected = false;
    Q_EMIT kktConnectedChanged(false);
}

} // namespace Mitsu
