// Kassatka sales end to end against the plain way of doing the same: 200 receipts of 200 lines,
// one request in flight as the register takes them. Ours: the task builder makes each body, the
// driver posts it through the device HTTP pool and the answer parser reads the fiscal fields.
// Baseline: the same bodies made by plain appends, posted by this thread's own
// QNetworkAccessManager and read with QJsonDocument. Both talk to the same register simulator;
// each figure is the best of a few rounds taken alternately.
#include "kassatkasimulatorprocess.h"
#include "kkt/kassatka/kassatkaanswereparser.h"
#include "kkt/kassatka/kassatkakkt_driver.h"
#include "kkt/kassatka/kassatkataskbuilder.h"
#include "kkt/tasks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Aim is only printed beside the ratio. The exit code depends on failed sales alone.
constexpr int Sales = 200;
constexpr int Lines = 200;
constexpr int Rounds = 3;
constexpr double Aim = 1.5;

// price is in kopecks for one unit; vat is one of the kVats names, which plainBody maps to a tax
// id.
struct Line {
    QString name;
    double quantity;
    int price;
    QString vat;
};

struct Sale {
    std::vector<Line> lines;
    qint64 total = 0;
};

const char *const kVats[] = {"vat20", "vat10", "no"};

// Uses no random numbers, so every run and both sides sell the same receipts.
std::vector<Sale> makeSales()
{
    std::vector<Sale> sales(Sales);
    for (int s = 0; s < Sales; ++s) {
        for (int l = 0; l < Lines; ++l) {
            const double quantity = l % 7 == 0 ? 0.5 : l % 11 == 0 ? 2.333 : 1;
            const int price = 1000 + (s * 37 + l * 113) % 90000;
            sales[s].lines.push_back({QStringLiteral("Позиция %1-%2 «фирменная»").arg(s).arg(l), quantity, price,
                                      QLatin1String(kVats[l % 3])});
            // Rounds each line before summing, with the quantity in thousandths as the body sends
            // it: 2333 × 2243 / 1000 = 5232.919 becomes 5233. The register's total is compared
            // with this sum, so rounding only the sum would make sales count as failed.
            sales[s].total += std::llround(std::llround(quantity * 1000) * double(price) / 1000.0);
        }
    }
    return sales;
}

std::unique_ptr<Kkt::BaseSellTask> toTask(const Sale &sale)
{
    auto task = std::make_unique<Kkt::BaseSellTask>();
    task->taxation = QStringLiteral("osn");
    task->operatorName = QStringLiteral("Иванова");
    task->operatorVatin = QStringLiteral("500100732259");
    for (const Line &line : sale.lines) {
        auto *item = new Kkt::ReceiptItem;
        item->name = line.name;
        item->quantity = line.quantity;
        item->priceAmount = line.price;
        item->totalAmount = int(std::llround(line.quantity * line.price));
        item->vat = line.vat;
        item->measurementCode = 796;
        item->paymentObject = 1;
        task->items.append(item);
    }
    // One payment covers the whole receipt, as the single NonCash entry does in plainBody. The
    // cast fits: 200 lines of at most about 212 301 kopecks stay near 42 million.
    task->payments.append({1, int(sale.total)});
    return task;
}

// The zero defaults matter: an answer without a document number leaves 0, which plain counts as a
// failed sale.
struct Fiscal {
    int documentNumber = 0;
    QString sign;
    double total = 0;
};

// --- ours ---

double ours(const std::vector<std::unique_ptr<Kkt::BaseSellTask>> &tasks, KassatkaKkt_driver &driver,
            const std::vector<Sale> &sales, int &failures)
{
    const Kassatka::TaskBuilder builder;
    KassatkaAnswereParser parser;
    QElapsedTimer timer;
    timer.start();
    for (size_t i = 0; i < tasks.size(); ++i) {
        const Kassatka::TaskBuilder::Request request = builder._sell(*tasks[i], 576);
        // result() blocks until the answer is there, which keeps one request in flight.
        const KassatkaKkt_driver::KassatkaAnswer answer = driver.execTask(request.first, request.second).result();
        const KktSellResult fiscal = parser.sellAnswereParser(QJsonDocument::fromJson(answer.answer.toUtf8()).object());
        // The totals are whole kopecks far below 2^53, so comparing them exactly as doubles is
        // sound. tasks[i] must come from sales[i] for this check to hold.
        if (answer.errorCode != 0 || fiscal.documentNumber <= 0 || fiscal.total != double(sales[i].total))
            ++failures;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

// --- baseline ---

void appendString(QByteArray &out, const QString &text)
{
    out += '"';
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += '\\';
            out += char(c.unicode());
        } else if (c.unicode() < 0x20) {
            out += "\\u00";
            out += QByteArray::number(c.unicode(), 16).rightJustified(2, '0');
        } else {
            out += QString(c).toUtf8();
        }
    }
    out += '"';
}

QByteArray plainBody(const Sale &sale)
{
    static const QHash<QString, int> taxIds{{QStringLiteral("vat20"), 1}, {QStringLiteral("vat10"), 2},
                                            {QStringLiteral("no"), 4}};
    QByteArray out;
    // Room for about 200 bytes a line, 40 256 for a receipt of 200 lines, so that appending seldom
    // has to grow the buffer.
    out.reserve(int(sale.lines.size()) * 200 + 256);
    out += "{\"DocumentType\":0,\"Lines\":[";
    for (size_t i = 0; i < sale.lines.size(); ++i) {
        const Line &line = sale.lines[i];
        if (i)
            out += ',';
        out += "{\"Description\":";
        appendString(out, line.name);
        out += ",\"LineAttribute\":1,\"PayAttribute\":1";
        // The first line carries PreText and the last PostText, as in the builder's body; a
        // receipt of one line would carry both. Leaving either out would fail the comparison in
        // main.
        if (i == sale.lines.size() - 1)
            out += ",\"PostText\":[]";
        if (i == 0)
            out += ",\"PreText\":[]";
        out += ",\"Price\":";
        out += QByteArray::number(line.price);
        out += ",\"Qty\":";
        // Quantities travel as whole thousandths: 0.5 is 500 and 2.333 is 2333.
        out += QByteArray::number(std::llround(line.quantity * 1000));
        out += ",\"TaxId\":";
        out += QByteArray::number(taxIds.value(line.vat));
        out += ",\"Unit\":0}";
    }
    out += "],\"NonCash\":[";
    out += QByteArray::number(sale.total);
    out += "],\"Password\":3,\"Person\":";
    appendString(out, QStringLiteral("Иванова"));
    out += ",\"PersonINN\":\"500100732259\",\"RequestId\":\"";
    // New for each body, so main has to remove it before comparing the two.
    out += QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    out += "\",\"TaxMode\":1,\"FullResponse\":true}";
    return out;
}

Fiscal readAnswer(const QByteArray &data)
{
    const QJsonObject root = QJsonDocument::fromJson(data).object();
    Fiscal fiscal;
    fiscal.documentNumber = root.value(QLatin1String("FiscalDocNumber")).toInt();
    fiscal.sign = root.value(QLatin1String("FiscalSign")).toString();
    fiscal.total = root.value(QLatin1String("GrandTotal")).toDouble();
    return fiscal;
}

double plain(const std::vector<Sale> &sales, quint16 port, int &failures)
{
    // Lives for one call, so a connection it keeps open serves the sales of that round only. It is
    // set up before the timer starts.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/fr/api/v2/Complex").arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    for (const Sale &sale : sales) {
        QNetworkReply *reply = manager.post(request, plainBody(sale));
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The finished signal arrives through this loop, so it cannot fire before exec(), and the
        // next sale is posted only after this one is answered.
        loop.exec();
        const Fiscal fiscal = readAnswer(reply->readAll());
        if (reply->error() != QNetworkReply::NoError || fiscal.documentNumber <= 0 || fiscal.total != double(sale.total))
            ++failures;
        reply->deleteLater();
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    KassatkaSimulatorProcess simulator;
    if (!simulator.isRunning()) {
        std::fprintf(stderr, "bench_kassatka_sale: the register simulator did not start\n");
        return 1;
    }
    simulator.setState({{"shift_open", true}});

    const std::vector<Sale> sales = makeSales();
    // Built once and outside the timing, in the order of sales, which lets ours match them by
    // index.
    std::vector<std::unique_ptr<Kkt::BaseSellTask>> tasks;
    for (const Sale &sale : sales)
        tasks.push_back(toTask(sale));

    // Both sides must send the same receipt, or the comparison means nothing.
    {
        // Compares parsed objects, so the order of keys and the spacing do not matter. Only the
        // first sale is checked, but it has all three quantities and all three VAT names.
        QJsonObject built = Kassatka::TaskBuilder()._sell(*tasks.front(), 576).second;
        QJsonObject appended = QJsonDocument::fromJson(plainBody(sales.front())).object();
        appended.remove(QStringLiteral("RequestId"));
        if (built != appended) {
            std::fprintf(stderr, "bench_kassatka_sale: the plain body differs from the built one\n%s\n%s\n",
                         QJsonDocument(built).toJson(QJsonDocument::Compact).left(600).constData(),
                         QJsonDocument(appended).toJson(QJsonDocument::Compact).left(600).constData());
            return 1;
        }
    }

    KassatkaKkt_driver driver;
    driver.setConnectionParams(simulator.address(), {}, {}, {}, {});
    int failures = 0;
    // Warm both paths (connections, pool threads) before measuring.
    {
        // Five sales a side. Their failures add to the same counter, so a failed warm-up also
        // fails the run.
        const std::vector<Sale> few(sales.begin(), sales.begin() + 5);
        std::vector<std::unique_ptr<Kkt::BaseSellTask>> fewTasks;
        for (const Sale &sale : few)
            fewTasks.push_back(toTask(sale));
        ours(fewTasks, driver, few, failures);
        plain(few, simulator.port(), failures);
    }

    double best = 1e300, bestPlain = 1e300;
    for (int round = 0; round < Rounds; ++round) {
        // Both sides begin each round with the simulator's requests cleared.
        simulator.clearRequests();
        best = std::min(best, ours(tasks, driver, sales, failures));
        simulator.clearRequests();
        bestPlain = std::min(bestPlain, plain(sales, simulator.port(), failures));
    }

    const double ratio = best / bestPlain;
    std::printf("bench_kassatka_sale: %d sales of %d lines to the local register simulator, best of %d rounds\n", Sales,
                Lines, Rounds);
    std::printf("  builder + driver + parser %8.1f ms   plain appends + own QNetworkAccessManager %8.1f ms   "
                "ratio %.2fx (aim <= %.1fx)\n",
                best, bestPlain, ratio, Aim);
    std::printf("  failed sales: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
