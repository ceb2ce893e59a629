#pragma once

// What the two sync benchmarks share: terminals run as processes of the tests' headless terminal
// program (asked line by line on its standard input), the timing of changes from one to the
// other, and the baseline's receiving side, a JSON row written with SQLite's C API.

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#ifndef VT_TEST_TERMINAL_BIN
#error "VT_TEST_TERMINAL_BIN must name the headless terminal program"
#endif

namespace BenchTerminal {

struct Terminal
{
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    // Starts a terminal on the data folder `dir` (made if missing) with the further `options`;
    // true once it says it is ready.
    bool start(const QString &dir, const QString &uuid, const QStringList &options)
    {
        QDir().mkpath(dir);
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(QStringLiteral(VT_TEST_TERMINAL_BIN), QStringList{"--data", dir, "--uuid", uuid} + options);
        return process->waitForStarted(10000) && line().startsWith(QLatin1String("ready"));
    }
    // The next answer, past the background sync reports; empty after 20 s of silence.
    QString line()
    {
        for (;;) {
            while (!process->canReadLine()) {
                if (!process->waitForReadyRead(20000))
                    return QString();
            }
            const QString l = QString::fromUtf8(process->readLine()).trimmed();
            if (!l.startsWith(QLatin1String("backsync")))
                return l;
        }
    }
    QString ask(const QString &command)
    {
        process->write((command + QLatin1Char('\n')).toUtf8());
        return line();
    }
    // Asks `command` every 50 ms until the answer is `expected`; false after `timeoutMs`.
    bool waitFor(const QString &command, const QString &expected, int timeoutMs)
    {
        QElapsedTimer wait;
        wait.start();
        while (ask(command) != expected) {
            if (wait.elapsed() > timeoutMs)
                return false;
            QThread::msleep(50);
        }
        return true;
    }
    ~Terminal()
    {
        process->kill();
        process->waitForFinished(5000);
    }
};

// Milliseconds from a new order written on `a` until `b` reads it, for `count` orders one after
// the other (at most 10 s each).
inline QList<double> timeChanges(Terminal &a, Terminal &b, int count)
{
    QList<double> ms;
    for (int i = 0; i < count; ++i) {
        const QString uuid = QStringLiteral("bench-%1").arg(i);
        QElapsedTimer timer;
        timer.start();
        a.ask(QStringLiteral("order %1 new %2").arg(uuid).arg(1000 + i));
        while (b.ask("get " + uuid) == QLatin1String("none") && timer.elapsed() < 10000)
            QThread::msleep(5);
        ms.append(timer.nsecsElapsed() / 1e6);
    }
    return ms;
}

inline double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * values.size())));
}

// The baseline's row number `i` as it travels: compact JSON with the order's uuid and time.
inline QByteArray rawRow(int i)
{
    return QJsonDocument(QJsonObject{{"uuid", QStringLiteral("raw-%1").arg(i)}, {"updated_at", 1000 + i}})
        .toJson(QJsonDocument::Compact);
}

// The baseline's receiving side: an order table in its own SQLite file, one statement a row.
struct RawOrderStore
{
    sqlite3 *db = nullptr;

    explicit RawOrderStore(const QString &path)
    {
        sqlite3_open(path.toUtf8().constData(), &db);
        sqlite3_exec(db, "CREATE TABLE `order` (uuid TEXT PRIMARY KEY, status TEXT, updated_at INTEGER)", nullptr,
                     nullptr, nullptr);
    }
    ~RawOrderStore() { sqlite3_close(db); }
    RawOrderStore(const RawOrderStore &) = delete;
    RawOrderStore &operator=(const RawOrderStore &) = delete;

    // Writes a row made by rawRow().
    void write(const QByteArray &json)
    {
        const QJsonObject row = QJsonDocument::fromJson(json).object();
        const QByteArray uuid = row.value("uuid").toString().toUtf8();
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO `order` VALUES (?, 'new', ?)", -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, uuid.constData(), int(uuid.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, row.value("updated_at").toInteger());
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
    }
};

} // namespace BenchTerminal
