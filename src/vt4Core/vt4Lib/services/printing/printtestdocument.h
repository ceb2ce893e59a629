#pragma once

#include "printing/abstractprintabledocument.h"

#include <QCoreApplication>

class AppEnv;

namespace Printing {

// The test page of a printer or a register: which installation printed it (version, channel,
// domain, point, time zone, terminal, currency). Reads the environment only, in init(), on the
// caller's thread; reads nothing from the database.
class PrintTestDocument : public AbstractPrintableDocument
{
    Q_DECLARE_TR_FUNCTIONS(PrintTestDocument)

public:
    // env is not owned and must outlive init().
    explicit PrintTestDocument(const AppEnv *env);
    ~PrintTestDocument() override;

    // Lays the page out; the returned future has already finished. Call once.
    QFuture<void> init() override;

private:
    const AppEnv *m_env;
};

} // namespace Printing
