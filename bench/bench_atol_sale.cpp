// 200 sales of 200 lines on the ATOL driver library stand-in: built by TaskBuilder::fromITask,
// sent through AtolKkt_Driver::execTask and read by AtolAnswereParser, against the same JSON
// made by plain appends, handed to the library's C functions on one thread and read with
// QJsonDocument. Same library, same run.
#include "kkt/atol/atolanswereparser.h"
#include "kkt/atol/atolkkt_driver.h"
#include "kkt/atol/atoltaskbuilder.h"
#include "kkt/driverfolder.h"
#include "kkt/receiptitem.h"
#include "kkt/tasks.h"
#include "shared/heaptuning.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QLibrary>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

// Registers the same sale 200 times through two paths and compares wall and CPU time. One path
// goes from TaskBuilder through AtolKkt_Driver to the answer parser, the other from appendedSale
// through PlainLibrary to QJsonDocument. Both draw on the figures made by lines(), and main stops
// unless the two requests are equal as JSON. Each path must have opened a shift before best()
// times it. A last pair of timings covers the making of the requests alone.
constexpr int kSales = 200;
constexpr int kLines = 200;
constexpr int kRuns = 3;
// The one parameter number under which the request is handed over and the answer is fetched.
constexpr int kJsonData = 65645;

const QString kFolder = QStringLiteral(VT_KKT_DRIVER_DIR);
const QJsonObject kSettings{{"Port", 2}, {"IPAddress", "127.0.0.1"}};

// price and amount are whole kopecks. amount is already multiplied by quantity, so the code that
// follows adds amounts and does not multiply again.
struct Line
{
    QString name;
    int price;
    double quantity;
    int amount;
};

std::vector<Line> lines()
{
    std::vector<Line> out;
    for (int i = 0; i < kLines; ++i) {
        const int price = 5000 + i * 37;
        const double quantity = i % 4 == 0 ? 2 : 1;
        out.push_back({QStringLiteral("Блюдо %1").arg(i), price, quantity, int(price * quantity)});
    }
    return out;
}

// The 200 lines come to 2167600 kopecks, far inside the range of int, and are written as 21676.
int total(const std::vector<Line> &lines)
{
    int sum = 0;
    for (const Line &line : lines)
        sum += line.amount;
    return sum;
}

// The values set here have fixed counterparts in the text of appendedSale, for instance vat "no"
// and the tax type "none". A change on one side needs the matching change on the other, or the
// comparison in main ends the program.
QSharedPointer<Kkt::ITask> saleTask(const std::vector<Line> &lines)
{
    auto sale = QSharedPointer<Kkt::BaseSellTask>::create();
    sale->taxation = QStringLiteral("osn");
    sale->operatorName = QStringLiteral("Кассир");
    sale->operatorVatin = QStringLiteral("500100732259");
    for (const Line &line : lines) {
        auto *item = new Kkt::ReceiptItem;
        item->name = line.name;
        item->priceAmount = line.price;
        item->quantity = line.quantity;
        item->totalAmount = line.amount;
        item->measurementCode = 796;
        item->vat = QStringLiteral("no");
        item->paymentObject = 1;
        item->isHoReCa = true;
        sale->items << item;
    }
    // A single payment covers the whole sum, so the payment and the total in the request are
    // equal.
    sale->payments << Kkt::PaymentItem{1, total(lines)};
    return sale;
}

// Kopecks as the decimal the register reads.
void appendMoney(QString &out, int kopecks)
{
    // 5000 becomes 50, 5037 becomes 50.37 and 10005 becomes 100.05, where the padding keeps the 5
    // from reading as 50 kopecks. The amount must not be negative, as the remainder would bring
    // its own minus sign.
    out += QString::number(kopecks / 100);
    if (const int rest = kopecks % 100; rest != 0) {
        out += QLatin1Char('.');
        out += QString::number(rest).rightJustified(2, QLatin1Char('0'));
    }
}

// Escapes quotes and backslashes only. That is enough for the names from lines(), which hold
// letters, a space and digits; a name with control characters would need more.
void appendString(QString &out, const QString &text)
{
    out += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
}

// The request fromITask builds, written out by hand.
QString appendedSale(const std::vector<Line> &lines)
{
    QString out;
    // Room for 400 characters a line, 80000 in all, so the string need not be regrown again and
    // again while it is filled.
    out.reserve(kLines * 400);
    // Converted once and kept, since it is the same for each sale. It goes through fromUtf8
    // because of the Cyrillic name; the QLatin1String pieces below must stay plain ASCII.
    static const QString head = QString::fromUtf8(
        R"({"type":"sell","validateMarkingCodes":false,"taxationType":"osn",)"
        R"("operator":{"name":"Кассир","vatin":"500100732259"},"electronically":false,"items":[)");
    out += head;
    bool first = true;
    for (const Line &line : lines) {
        // The comma goes before each position but the first, as JSON allows none after the last.
        if (!first)
            out += QLatin1Char(',');
        first = false;
        out += QLatin1String(R"({"type":"position","name":)");
        appendString(out, line.name);
        out += QLatin1String(R"(,"price":)");
        appendMoney(out, line.price);
        out += QLatin1String(R"(,"quantity":)");
        out += QString::number(line.quantity);
        out += QLatin1String(R"(,"amount":)");
        appendMoney(out, line.amount);
        out += QLatin1String(R"(,"infoDiscountAmount":0,"piece":false,"tax":{"type":"none"},)"
                             R"("measurementUnit":"piece","paymentMethod":"fullPayment","paymentObject":"1",)"
                             R"("industryInfo":[{"fois":"048","date":"2022.12.29","number":"597",)"
                             R"("industryAttribute":"mode=horeca"}]})");
    }
    out += QLatin1String(R"(],"preItems":[],"postItems":[],"payments":[{"type":"1","sum":)");
    appendMoney(out, total(lines));
    out += QLatin1String(R"(}],"total":)");
    appendMoney(out, total(lines));
    out += QLatin1Char('}');
    return out;
}

// The library's C functions, on the calling thread.
class PlainLibrary
{
public:
    // Leaves m_ok false when a function is not found, the handle cannot be created or the device
    // does not open. The test stops at the first missing function, so create is called only once
    // all eight are resolved.
    PlainLibrary() : m_library(kFolder + QStringLiteral("/libfptr10.so"))
    {
        create = reinterpret_cast<CreateFn>(m_library.resolve("libfptr_create"));
        // Shares the type of create because both take the address of the handle, not the handle
        // itself.
        destroy = reinterpret_cast<CreateFn>(m_library.resolve("libfptr_destroy"));
        setSettings = reinterpret_cast<SetTextFn>(m_library.resolve("libfptr_set_settings"));
        open = reinterpret_cast<HandleFn>(m_library.resolve("libfptr_open"));
        setParam = reinterpret_cast<SetParamFn>(m_library.resolve("libfptr_set_param_str"));
        process = reinterpret_cast<HandleFn>(m_library.resolve("libfptr_process_json"));
        getParam = reinterpret_cast<GetParamFn>(m_library.resolve("libfptr_get_param_str"));
        errorCode = reinterpret_cast<HandleFn>(m_library.resolve("libfptr_error_code"));
        if (!create || !destroy || !setSettings || !open || !setParam || !process || !getParam || !errorCode
            || create(&m_handle) != 0)
            return;
        const std::wstring settings = QString::fromUtf8(QJsonDocument(kSettings).toJson()).toStdWString();
        setSettings(m_handle, settings.c_str());
        m_ok = open(m_handle) == 0;
    }
    ~PlainLibrary()
    {
        // The handle can be non-null only after create was called, and by then destroy is known to
        // be resolved.
        if (m_handle)
            destroy(&m_handle);
    }
    bool ok() const { return m_ok; }

    // The answer text; empty on a failure.
    QString run(const QString &task)
    {
        const std::wstring request = task.toStdWString();
        setParam(m_handle, kJsonData, request.c_str());
        // Either code being non-zero gives an empty string. main takes that as a failed shift, and
        // in the timed loop it parses to document number 0, which is not counted as a sale.
        if (process(m_handle) != 0 || errorCode(m_handle) != 0)
            return {};
        // The call returns the size needed, ending null included. If that is 300 and the buffer
        // holds 256, the buffer grows to 300, a second call fetches the text and 299 characters
        // are kept. The larger buffer stays for later answers.
        int needed = getParam(m_handle, kJsonData, m_buffer.data(), int(m_buffer.size()));
        if (needed > int(m_buffer.size())) {
            m_buffer.resize(size_t(needed));
            needed = getParam(m_handle, kJsonData, m_buffer.data(), int(m_buffer.size()));
        }
        // The lower bound of 0 matters: fromWCharArray takes a length of -1 as an order to search
        // for the ending null.
        return QString::fromWCharArray(m_buffer.data(), std::max(0, needed - 1));
    }

private:
    using Handle = void *;
    using CreateFn = int (*)(Handle *);
    using HandleFn = int (*)(Handle);
    using SetTextFn = int (*)(Handle, const wchar_t *);
    using SetParamFn = void (*)(Handle, int, const wchar_t *);
    using GetParamFn = int (*)(Handle, int, wchar_t *, int);

    QLibrary m_library;
    Handle m_handle = nullptr;
    bool m_ok = false;
    std::vector<wchar_t> m_buffer = std::vector<wchar_t>(256);
    CreateFn create = nullptr;
    CreateFn destroy = nullptr;
    SetTextFn setSettings = nullptr;
    HandleFn open = nullptr;
    SetParamFn setParam = nullptr;
    HandleFn process = nullptr;
    GetParamFn getParam = nullptr;
    HandleFn errorCode = nullptr;
};

// Blocks until the driver has answered and runs no event loop meanwhile, so sales go out strictly
// one after another.
AbstractAtolKktDriver::AtolAnswer exec(AtolKkt_Driver &driver, const QString &task)
{
    QFuture<AbstractAtolKktDriver::AtolAnswer> answer = driver.execTask(task);
    answer.waitForFinished();
    return answer.result();
}

// The process clock adds up all threads, so work done off the calling thread is counted and the
// result can exceed the wall time.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The two minima are kept apart and may come from different runs. They start at 1e300 so that the
// first run replaces them.
struct Timing
{
    double wallMs = 1e300; // best of the runs
    double cpuMs = 1e300;  // CPU time of all threads, best of the runs
};

// `work` answers the number of sales registered; anything else ends the run.
Timing best(const std::function<int()> &work, const char *what)
{
    Timing best;
    for (int r = 0; r < kRuns; ++r) {
        QElapsedTimer t;
        t.start();
        // The CPU clock is read after the timer starts and again before the timer is read, so the
        // wall span encloses the CPU span.
        const double cpu0 = cpuMs();
        const int sold = work();
        best.cpuMs = std::min(best.cpuMs, cpuMs() - cpu0);
        best.wallMs = std::min(best.wallMs, double(t.nsecsElapsed()) / 1e6);
        // A run that misses even one sale ends the program, so a path that fails early cannot show
        // up as a fast one.
        if (sold != kSales) {
            std::fprintf(stderr, "%s registered %d of %d sales\n", what, sold, kSales);
            std::exit(1);
        }
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    HeapTuning::keepFreedMemory(); // as the program does
    QCoreApplication app(argc, argv);
    if (!Kkt::setDriverFolder(kFolder)) {
        std::fprintf(stderr, "no driver folder %s\n", qPrintable(kFolder));
        return 1;
    }
    const std::vector<Line> data = lines();
    const QSharedPointer<Kkt::ITask> sale = saleTask(data);
    const Atol::TaskBuilder builder;
    AtolAnswereParser parser;

    // The hand-written request must be the builder's.
    const QJsonObject built = builder.fromITask(sale, 576);
    // Both sides are compared as parsed objects, so the order of keys and the spelling of numbers
    // do not count: 50.50 equals 50.5.
    const QJsonDocument appended = QJsonDocument::fromJson(appendedSale(data).toUtf8());
    if (appended.object() != built) {
        const QByteArray a = QJsonDocument(built).toJson(QJsonDocument::Compact);
        const QByteArray b = appended.toJson(QJsonDocument::Compact);
        // Finds the first byte that differs. The message then shows 300 bytes starting 200 before
        // it: a difference at 1000 prints 800 to 1099, and one below 200 prints from the start.
        qsizetype at = 0;
        while (at < a.size() && at < b.size() && a.at(at) == b.at(at))
            ++at;
        std::fprintf(stderr, "the appended request differs from the builder's:\n%s\n%s\n",
                     a.mid(std::max<qsizetype>(0, at - 200), 300).constData(),
                     b.mid(std::max<qsizetype>(0, at - 200), 300).constData());
        return 1;
    }

    AtolKkt_Driver driver;
    driver.setSettings(kSettings);
    {
        QEventLoop loop;
        // Connected before atolConnect() so that the state change is not missed. The timer ends
        // the wait after 30 seconds, and driver.connected() below tells whether the connection was
        // made.
        QObject::connect(&driver, &AbstractAtolKktDriver::connectStateChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        driver.atolConnect();
        loop.exec();
    }
    const QString openShift = QStringLiteral(R"({"type":"openShift","operator":{"name":"Кассир"}})");
    // connected() is tested first, so no task is sent to a driver that is not connected.
    if (!driver.connected() || exec(driver, openShift).errorCode != 0) {
        std::fprintf(stderr, "the stand-in did not open a shift\n");
        return 1;
    }
    // The baseline works through a handle of its own and therefore opens a shift itself.
    PlainLibrary plain;
    if (!plain.ok() || plain.run(openShift).isEmpty()) {
        std::fprintf(stderr, "the stand-in did not open a shift for the baseline\n");
        return 1;
    }

    std::printf("%d sales of %d lines, best of %d\n", kSales, kLines, kRuns);
    const Timing ours = best(
        [&] {
            int sold = 0;
            for (int s = 0; s < kSales; ++s) {
                // The request is built anew for each sale, as on the baseline side, so building is
                // part of both figures.
                const QString request =
                    QString::fromUtf8(QJsonDocument(builder.fromITask(sale, 576)).toJson(QJsonDocument::Compact));
                const AbstractAtolKktDriver::AtolAnswer answer = exec(driver, request);
                const KktSellResult result =
                    parser.sellAnswereParser(QJsonDocument::fromJson(answer.answer.toUtf8()).object());
                // A sale counts only if the driver reports no error and the parser found a
                // document number, so the whole path has to work.
                sold += answer.errorCode == 0 && result.documentNumber > 0 ? 1 : 0;
            }
            return sold;
        },
        "fromITask + execTask");
    const Timing base = best(
        [&] {
            int sold = 0;
            for (int s = 0; s < kSales; ++s) {
                const QString answer = plain.run(appendedSale(data));
                const QJsonObject fiscal =
                    QJsonDocument::fromJson(answer.toUtf8()).object().value(QStringLiteral("fiscalParams")).toObject();
                // A missing fiscalParams reads as an empty object and the number as 0, so an
                // answer without it is not counted.
                sold += fiscal.value(QStringLiteral("fiscalDocumentNumber")).toInt() > 0 ? 1 : 0;
            }
            return sold;
        },
        "plain appends + C functions");
    std::printf("%-32s wall %8.2f ms vs plain %8.2f ms: ratio %.2fx | cpu %8.2f ms vs %8.2f ms: ratio %.2fx\n",
                "sale: build, send, parse", ours.wallMs, base.wallMs, ours.wallMs / base.wallMs, ours.cpuMs,
                base.cpuMs, ours.cpuMs / base.cpuMs);
    // Where the difference lies: the requests alone, built and written out either way.
    const Timing requests = best(
        [&] {
            qsizetype bytes = 0;
            for (int s = 0; s < kSales; ++s)
                bytes += QJsonDocument(builder.fromITask(sale, 576)).toJson(QJsonDocument::Compact).size();
            // best() expects the number of sales, so kSales stands for success here. Summing the
            // sizes gives the built requests a use.
            return bytes > 0 ? kSales : 0;
        },
        "fromITask");
    const Timing appendedOnly = best(
        [&] {
            // Characters here, UTF-8 bytes in the timing above. The sums are only tested against
            // zero and are not comparable with each other.
            qsizetype chars = 0;
            for (int s = 0; s < kSales; ++s)
                chars += appendedSale(data).size();
            return chars > 0 ? kSales : 0;
        },
        "appends");
    std::printf("%-32s wall %8.2f ms vs plain %8.2f ms\n", "of which the requests alone", requests.wallMs,
                appendedOnly.wallMs);
    return 0;
}
