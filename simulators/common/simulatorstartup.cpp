/*
 * Holds the command-line handling for a simulator and announces its port. Options are added first,
 * then the arguments are parsed, and only then can listen() read the port.
 */
#include "simulatorstartup.h"

#include <QCoreApplication>

#include <cstdio>

SimulatorStartup::SimulatorStartup(const QString &name, const QString &description, const QString &portHelp)
    : m_port(QStringLiteral("port"), portHelp, QStringLiteral("port"), QStringLiteral("0"))
    , m_certificate(QStringLiteral("tls-cert"), QString(), QStringLiteral("file"))
    , m_key(QStringLiteral("tls-key"), QStringLiteral("PEM private key of the certificate."), QStringLiteral("file"))
{
    QCoreApplication::setApplicationName(name);
    m_parser.setApplicationDescription(description);
    m_parser.addHelpOption();
    m_parser.addOption(m_port);
}

void SimulatorStartup::addTlsOptions(const QString &certificateHelp)
{
    // Set before adding, because the parser stores a copy of the option.
    m_certificate.setDescription(certificateHelp);
    m_parser.addOptions({m_certificate, m_key});
}

bool SimulatorStartup::listen(const std::function<quint16(quint16)> &listen) const
{
    bool valid = false;
    const uint wanted = m_parser.value(m_port).toUInt(&valid);
    // Port 0, the default, asks for any free one, whereas a result of 0 means failure. Text or
    // 70000 fails without calling listen.
    const quint16 taken = valid && wanted <= 65535 ? listen(quint16(wanted)) : 0;
    if (taken == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%s\n", qPrintable(m_parser.value(m_port)));
        return false;
    }
    std::printf("%u\n", unsigned(taken));
    // Piped output is buffered, so a waiting parent process would not see the port otherwise.
    std::fflush(stdout);
    return true;
}
