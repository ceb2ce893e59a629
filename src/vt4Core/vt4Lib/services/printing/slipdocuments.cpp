/*
 * Turns ready-made slip text into centred primitives. A card slip is first decoded by splitLines()
 * and then filtered line by line in init(), while the other document passes its text on unchanged
 * as a single block. Both finish before init() returns, and a second init() would append the lines
 * again.
 */
#include "slipdocuments.h"

#include "appenv.h"

namespace Printing {

AcquiringSlipDocument::AcquiringSlipDocument(const QString &text, const AppEnv *env)
    : AbstractPrintableDocument(DocType::Acquiring, env->currency.get()), m_text(text)
{
}

QStringList AcquiringSlipDocument::splitLines(const QString &text)
{
    // One pass from left to right, so that a doubled backslash is consumed before the letter after
    // it: A\nB\\nC gives the two lines A and B\nC. Any other backslash, or one at the very end,
    // stays as it is; empty text gives one empty line.
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text.at(i + 1);
            if (next == QLatin1Char('n')) {
                lines << line;
                line.clear();
                ++i;
                continue;
            }
            if (next == QLatin1Char('\\')) {
                line += next;
                ++i;
                continue;
            }
        }
        line += c;
    }
    lines << line;
    return lines;
}

QFuture<void> AcquiringSlipDocument::init()
{
    for (const QString &part : splitLines(m_text)) {
        const QString line = part.trimmed();
        if (line.contains(QLatin1String("~S")) || line.contains(QLatin1String("~Q")))
            continue;
        primitives << new Text(line, Qt::AlignCenter);
    }
    return QtFuture::makeReadyFuture();
}

EgaisReceiptDocument::EgaisReceiptDocument(const QString &text, const AppEnv *env)
    : AbstractPrintableDocument(DocType::Egais, env->currency.get()), m_text(text)
{
}

QFuture<void> EgaisReceiptDocument::init()
{
    primitives << new Text(m_text, Qt::AlignCenter);
    return QtFuture::makeReadyFuture();
}

} // namespace Printing
