#pragma once

#include "printing/abstractprintabledocument.h"

class AppEnv;

namespace Printing {

// A card payment's slip as the terminal returned it. The text comes in the slip's line form:
// line breaks as backslash-n and every other backslash doubled.
class AcquiringSlipDocument : public AbstractPrintableDocument
{
public:
    AcquiringSlipDocument(const QString &text, const AppEnv *env);

    // One centred line per slip line, trimmed; lines carrying "~S" or "~Q" are dropped. At once.
    QFuture<void> init() override;

    // The lines of the slip form: split at an unescaped backslash-n, a doubled backslash read
    // back as one.
    static QStringList splitLines(const QString &text);

private:
    QString m_text;
};

// The alcohol register's receipt text, printed as one block.
class EgaisReceiptDocument : public AbstractPrintableDocument
{
public:
    EgaisReceiptDocument(const QString &text, const AppEnv *env);
    QFuture<void> init() override;

private:
    QString m_text;
};

} // namespace Printing
