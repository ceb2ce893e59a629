#pragma once

// The cloud simulator (simulators/cloud) for the benchmarks that talk to the cloud.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>

#ifndef VT_CLOUD_SIMULATOR_BIN
#error "VT_CLOUD_SIMULATOR_BIN must name the cloud simulator program"
#endif

namespace BenchCloud {

// Starts the simulator in `process` on a free loopback port; returns the "127.0.0.1:<port>" host
// the program takes, or (having said so on stdout) an empty string when it did not start.
inline QString startSimulator(QProcess &process)
{
    process.start(QStringLiteral(VT_CLOUD_SIMULATOR_BIN), {QStringLiteral("--port"), QStringLiteral("0")});
    if (!process.waitForStarted() || !process.waitForReadyRead(20000)) {
        std::printf("the cloud simulator did not start\n");
        return QString();
    }
    return QStringLiteral("127.0.0.1:%1").arg(process.readLine().trimmed().toUShort());
}

} // namespace BenchCloud
