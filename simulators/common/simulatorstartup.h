#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <functional>

class QCoreApplication;

// The start-up the network simulators share: --help, --port (0 takes a free one) and, where
// asked, --tls-cert/--tls-key; once listening, the port taken is printed as the first line of
// standard output, which is what the test fixtures wait for.
class SimulatorStartup
{
public:
    // Names the application and adds --help and --port; portHelp describes --port.
    SimulatorStartup(const QString &name, const QString &description,
                     const QString &portHelp = QStringLiteral("Port on 127.0.0.1; 0 takes a free one."));

    // Adds --tls-cert (described by certificateHelp) and --tls-key.
    void addTlsOptions(const QString &certificateHelp);
    // The simulator's own options go here before process().
    QCommandLineParser &parser() { return m_parser; }
    // Parses the command line; exits on --help or an unknown option.
    void process(const QCoreApplication &app) { m_parser.process(app); }

    bool tlsWanted() const { return m_parser.isSet(m_certificate); }
    QString tlsCertificate() const { return m_parser.value(m_certificate); }
    QString tlsKey() const { return m_parser.value(m_key); }

    // Calls listen with the port asked for (it returns the port taken, 0 on failure) and
    // prints the port taken. False, with the reason on standard error, when nothing listens.
    bool listen(const std::function<quint16(quint16)> &listen) const;

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_port;
    QCommandLineOption m_certificate;
    QCommandLineOption m_key;
};
