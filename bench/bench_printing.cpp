// Printing a 100-line document (inline and cascade tables, a QR code) three ways, each against
// a plain baseline on the same data in the same run:
//   asPos(576)  against a loop building the same padded lines (and drawing the same QR code);
//   asImage(512) against QTextDocument painting the same prebuilt HTML;
//   ESC/POS raster encoding of a 512 x 3000 picture against a plain bit-packing loop.
#include "printing/abstractprintabledocument.h"
#include "printing/escpos.h"
#include "zxingrenderer.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Printing;

namespace {

// bestOfBoth() runs each side this many times, so the three comparisons in main() come to 360
// timed runs. Only the fastest run of each side counts.
constexpr int Rounds = 60;
constexpr int InlineRows = 39;
constexpr int CascadeRows = 12; // five printed rows each: 100 rows in all

class BenchDocument : public AbstractPrintableDocument
{
public:
    BenchDocument()
        : AbstractPrintableDocument(Predcheck, QStringLiteral("Р"))
    {
    }
    // fill() puts the primitives in from outside, so nothing has to be loaded and the future is
    // already finished.
    QFuture<void> init() override { return QtFuture::makeReadyFuture(); }
};

struct Row {
    QString left, right;
};

std::vector<Row> inlineRows()
{
    std::vector<Row> rows;
    for (int i = 0; i < InlineRows; ++i)
        rows.push_back({QStringLiteral("Позиция %1 Капучино").arg(i), QStringLiteral("%1.00").arg(100 + i)});
    return rows;
}

void fill(BenchDocument &doc)
{
    doc.primitives << new Text(QStringLiteral("ПРЕДЧЕК № 100"), Qt::AlignCenter, true, true);
    QList<Table::Item> items;
    for (const Row &row : inlineRows())
        items << Table::Item(row.left, row.right);
    doc.primitives << new Table(Table::Inline, items);
    QList<Table::Item> cascade;
    for (int i = 0; i < CascadeRows; ++i) {
        Table::Item item(QStringLiteral("Блюдо %1").arg(i), QStringLiteral("%1.50").arg(200 + i));
        item.children << Table::Item(QStringLiteral("добавка"), QStringLiteral("10.00"))
                      << Table::Item(QStringLiteral("соус"), QString());
        cascade << item;
    }
    doc.primitives << new Table(Table::Cascade, cascade);
    doc.primitives << new QrCode("https://tips.example/pay?check=100", 240, 240, Qt::AlignCenter);
}

// Dividing nanoseconds by 1e6 keeps fractions of a millisecond, which short runs need. Both sides
// go through the same std::function call, so its cost falls on each alike.
double elapsedMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

// The best of Rounds runs of each, the two taking turns so that a busy machine slows both alike.
std::pair<double, double> bestOfBoth(const std::function<void()> &ours, const std::function<void()> &plain)
{
    // The start value lies far above any real run, so the first round replaces it.
    double bestOurs = 1e12, bestPlain = 1e12;
    for (int round = 0; round < Rounds; ++round) {
        bestOurs = std::min(bestOurs, elapsedMs(ours));
        bestPlain = std::min(bestPlain, elapsedMs(plain));
    }
    return {bestOurs, bestPlain};
}

void report(const char *what, double ours, double plain, double aim)
{
    // A ratio of 2.00x means our side took twice as long as the plain one. Missing the aim only
    // adds a mark to the line; the exit code stays 0.
    const double ratio = ours / plain;
    std::printf("  %-34s ours %8.3f ms   plain %8.3f ms   ratio %.2fx (aim %.1fx)%s\n", what, ours, plain, ratio, aim,
                ratio <= aim ? "" : "  ABOVE AIM");
}

} // namespace

int main(int argc, char *argv[])
{
    // Fonts and text layout in Qt need a QGuiApplication, so it has to exist before anything is
    // drawn.
    QGuiApplication app(argc, argv);
    ZXingTestRenderer renderer;
    // The registry is given a pointer to a local object, so the renderer must stay alive for as
    // long as documents may draw codes.
    BarcodeRendererRegistry::setRenderer(&renderer);
    BenchDocument doc;
    fill(doc);
    std::printf("bench_printing: a document of %d printed rows and a QR code, best of %d rounds\n",
                1 + InlineRows + CascadeRows * 5, Rounds);

    // --- asPos(576) ---
    int posCount = 0;
    int plainCount = 0;
    const std::vector<Row> rows = inlineRows();
    // Both lambdas overwrite their count each round, so the values compared below come from the
    // last one.
    const auto [ours, plain] = bestOfBoth([&] { posCount = int(doc.asPos(576).size()); }, [&] {
        QStringList lines;
        lines << QStringLiteral("ПРЕДЧЕК № 100");
        for (const Row &row : rows) {
            // Pads the pair to 48 characters. Row 0 has 18 on the left and 6 on the right
            // ("100.00"), which leaves 24 spaces. A pair that is too long still gets one space
            // between its parts.
            const qsizetype pad = 48 - row.left.size() - row.right.size();
            lines << row.left + QString(std::max<qsizetype>(1, pad), QLatin1Char(' ')) + row.right;
        }
        for (int i = 0; i < CascadeRows; ++i) {
            lines << QStringLiteral("Блюдо %1").arg(i) << QStringLiteral("%1.50").arg(200 + i)
                  << QStringLiteral("  добавка") << QStringLiteral("10.00") << QStringLiteral("  соус");
        }
        // The code is drawn anew in each round and counts as one element: 1 title, 39 inline rows,
        // 60 cascade lines and the code make 101.
        const QImage qr = renderer.renderQrCode("https://tips.example/pay?check=100", 240, 240);
        plainCount = int(lines.size()) + (qr.isNull() ? 0 : 1);
    });
    if (posCount != plainCount)
        std::printf("  (element counts differ: %d and %d)\n", posCount, plainCount);
    report("asPos(576)", ours, plain, 3.0);

    // --- asImage(512) ---
    const QString html = doc.asHtml();
    // The HTML and this picture are made once, outside the timed part, so the plain side's rounds
    // cover only layout and painting.
    const QImage qr = renderer.renderQrCode("https://tips.example/pay?check=100", 240, 240);
    const QString qrSrc = QString::fromLatin1(AbstractPrintableDocument::imageToBase64Png(qr));
    int oursHeight = 0;
    int plainHeight = 0;
    const auto [oursImage, plainImage] = bestOfBoth([&] { oursHeight = doc.asImage(512, QImage::Format_RGB16).height(); }, [&] {
        QTextDocument text;
        text.setDocumentMargin(0);
        text.setTextWidth(512);
        text.addResource(QTextDocument::ImageResource, QUrl(qrSrc), qr);
        text.setHtml(html);
        // The height is known only once the HTML is set and laid out. The sum is cut to whole
        // pixels: a text 900.6 high gives 940.
        QImage image(512, int(40.0 + text.size().height()), QImage::Format_RGB16);
        // A new QImage holds undefined pixels, so the background has to be filled before the text
        // is drawn.
        image.fill(Qt::white);
        QPainter painter(&image);
        text.drawContents(&painter);
        painter.end();
        plainHeight = image.height();
    });
    if (oursHeight != plainHeight)
        std::printf("  (image heights differ: %d and %d)\n", oursHeight, plainHeight);
    report("asImage(512)", oursImage, plainImage, 1.3);

    // --- raster encoding of a 512 x 3000 picture ---
    const QImage page = doc.asImage(512, QImage::Format_RGB16);
    QImage tall(512, 3000, QImage::Format_RGB16);
    {
        // Stacks copies of the page until the 3000 rows are covered; the painter clips the last
        // one. The page must have a height above zero for the loop to advance. The block ends the
        // painter before the pixels are read.
        QPainter painter(&tall);
        for (int y = 0; y < tall.height(); y += page.height())
            painter.drawImage(0, y, page);
    }
    qsizetype oursBytes = 0;
    qsizetype plainBytes = 0;
    const auto [oursRaster, plainRaster] = bestOfBoth([&] {
        // The sum starts again each round; without this it would add up the bytes of all 60
        // rounds.
        oursBytes = 0;
        for (const QByteArray &command : EscPos::imagePage(tall, 512))
            oursBytes += command.size();
    }, [&] {
        const int rowBytes = 512 / 8;
        // 1600 / 64 gives 25 rows a chunk, so 3000 rows make 120 chunks.
        const int chunkRows = 1600 / rowBytes;
        QByteArray out;
        // Reserves 64 * 3000 bytes of pixels and 8 for each of 121 headers, 192968 in all. The 120
        // chunks fill 192960, so the array never has to grow.
        out.reserve(qsizetype(rowBytes) * tall.height() + 8 * (tall.height() / chunkRows + 1));
        for (int top = 0; top < tall.height(); top += chunkRows) {
            const int count = std::min(chunkRows, tall.height() - top);
            // Width in bytes and row count go low byte first: 64 becomes 64, 0 and 25 becomes 25,
            // 0.
            const char head[] = {0x1D, 0x76, 0x30, 0x00, char(rowBytes % 256), char(rowBytes / 256),
                                 char(count % 256), char(count / 256)};
            // The length is given because the header contains zero bytes, at which a plain string
            // append would stop.
            out.append(head, 8);
            for (int y = top; y < top + count; ++y) {
                const auto *line = reinterpret_cast<const quint16 *>(tall.constScanLine(y));
                for (int x = 0; x < 512; x += 8) {
                    // The leftmost of eight pixels takes the highest bit, and a dark pixel sets
                    // its bit. One black pixel followed by seven white ones gives 0x80.
                    uchar bits = 0;
                    for (int b = 0; b < 8; ++b) {
                        const quint16 p = line[x + b];
                        // RGB565: green's six bits stand for the brightness.
                        if (((p >> 5) & 0x3F) < 32)
                            bits |= uchar(0x80 >> b);
                    }
                    out.append(char(bits));
                }
            }
        }
        plainBytes = out.size();
    });
    if (oursBytes != plainBytes)
        std::printf("  (byte counts differ: %lld and %lld)\n", qlonglong(oursBytes), qlonglong(plainBytes));
    report("raster 512x3000", oursRaster, plainRaster, 2.0);

    // Takes the pointer out of the registry before the local renderer is destroyed.
    BarcodeRendererRegistry::setRenderer(nullptr);
    return 0;
}
