/*
 * Ties the printer list, the settings form and the barcode renderer into one service. run()
 * installs the renderer and loads the list. print() hands a laid-out document to the factory and
 * turns its yes-or-no answer into a future that either succeeds or fails with a readable text. The
 * settings-screen methods find or store printers through the same factory and report to a script
 * callback. Their asynchronous steps are chained with continueOn() on this object, so nothing
 * there blocks while a write, a layout or a print is under way.
 */
#include "printservice.h"

#include "appenv.h"
#include "kktPrintingShared/futurechain.h"
#include "printing/abstractprintabledocument.h"
#include "printing/barcoderenderer.h"
#include "printing/printingexception.h"
#include "services/env/configs/terminalconfig.h"
#include "services/printing/qzxingbarcoderenderer.h"
#include "services/printing/slipdocuments.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/repeater.h"
#include "services/kkt/kktservice.h"
#include "services/printing/printtestdocument.h"

#include "models/departmentmodel.h"

#include <QDebug>
#include <QPromise>

#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace Printing {

namespace {

QString className(const AbstractPrintableDocument &doc)
{
    // typeid on a reference to a polymorphic class gives the dynamic type, so the log shows the
    // concrete document. A leading '*' is not part of the mangled name and would make demangling
    // fail.
    const char *mangled = typeid(doc).name();
    if (*mangled == '*')
        ++mangled;
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                       std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

// "msg=" and "desc=" with both texts quoted and escaped.
QString errorLine(const char *prefix, const QString &message, const QString &description)
{
    QString line;
    // QDebug writes a QString in quotes and escapes line feeds, so a message of several lines
    // still makes a single log line.
    QDebug(&line).nospace() << prefix << message << " desc=" << description;
    return line;
}

} // namespace

// Both env and kkt may be null. Without env the factory has no sync model and writes the printer
// rows alone.
PrintService::PrintService(AppEnv *env, Kkt::Service *kkt, QObject *parent)
    : IPrintService(parent), m_env(env), m_kkt(kkt),
      m_factory(env ? env->syncModel : nullptr, kkt ? kkt->getKktFactory() : nullptr, this),
      m_settings(env ? &env->departmentModel : nullptr, kkt ? kkt->getKktFactory() : nullptr)
{
}

PrintService::~PrintService() = default;

void PrintService::run()
{
    // A renderer that is already registered is kept.
    if (!BarcodeRendererRegistry::renderer())
        BarcodeRendererRegistry::setShared(std::make_shared<QZXingBarcodeRenderer>());
    // Must come before the load: update() reads the user id as it starts and selects the printers
    // by it.
    if (m_env)
        m_factory.setTerminalUserId(m_env->terminalConfig.get().user_id);
    // A busy database is tried again; any other failure ends the load at once.
    const QFuture<void> loaded = Repeater::repeat<void, DBException>(this, [this] { return m_factory.update(); }, 5, 10);
    // A failed load does not reach resetDevices(), so the list stays as it was; the user gets a
    // notice and the service goes on running.
    continueOn(this, loaded, [this](QFuture<void> loaded) {
        try {
            loaded.waitForFinished();
        } catch (const AppException &e) {
            VT_LOG(3, errorLine("[PRINT] op=run status=error msg=", e.message(), e.description()));
            Q_EMIT push(PushType::Failure, tr("Неудалось прочесть настройки принтеров: %1").arg(e.message()), false);
        }
    });
}

void PrintService::stop()
{
    // Renderings under way keep the renderer until they end.
    BarcodeRendererRegistry::setShared(nullptr);
}

QFuture<void> PrintService::print(QSharedPointer<AbstractPrintableDocument> doc)
{
    if (!doc)
        return QtFuture::makeExceptionalFuture(TextException(tr("Не удалось напечатать документ"), QString()));
    VT_LOG(0, QStringLiteral("[PRINT] doc=") + className(*doc));

    // Shared because both continuations below need the promise, and one of them outlives this
    // call.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> result = promise->future();
    // The continuation takes the future itself, not its value, so that it also runs when printing
    // failed with an exception. Launch::Sync runs it where the printing finishes, without needing
    // an event loop in the caller's thread.
    gated(m_factory.printDocument(doc))
        .then(QtFuture::Launch::Sync,
              [promise](QFuture<bool> printed) {
                  try {
                      if (printed.result()) {
                          VT_LOG(0, QStringLiteral("[PRINT] status=ok"));
                      } else {
                          VT_LOG(2, QStringLiteral("[PRINT] status=error"));
                          // The printing went through without an exception, yet no success was
                          // reported; callers see this as a failure too.
                          promise->setException(TextException(tr("Не удалось напечатать документ"), QString()));
                      }
                  } catch (const AppException &e) {
                      // Printing errors too: callers see one exception type with the same texts.
                      promise->setException(TextException(e.message(), e.description()));
                  } catch (...) {
                      promise->setException(std::current_exception());
                  }
                  // Reached after success and after each kind of failure, since waiters are
                  // released by finish() and not by setException() alone.
                  promise->finish();
              })
        .onCanceled([promise] {
            // A cancelled future skips the continuation above. Without this handler the promise
            // would be dropped unfinished, and callers would see a cancellation instead of a
            // failure with a text.
            promise->setException(TextException(tr("Не удалось напечатать документ"), QString()));
            promise->finish();
        });
    return result;
}

QFuture<void> PrintService::openCashdrawer()
{
    VT_LOG(0, QStringLiteral("[CASHDRAW] op=open via=printer"));
    return m_factory.openCashdrawer();
}

QFuture<void> PrintService::printAcquiringSlip(const QString &escapedText)
{
    // The slip's line form: backslashes doubled, line feeds as backslash-n.
    QString text = escapedText;
    // The order matters: backslashes are doubled before line feeds are replaced, or the backslash
    // of each new \n would be doubled as well. For example a\b, a line feed and c become a\\b\nc.
    text.remove(QLatin1Char('\r'));
    text.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));

    QSharedPointer<AbstractPrintableDocument> slip(new AcquiringSlipDocument(text, m_env));
    // A point where no printer takes slips is not an error: the call succeeds before any layout is
    // done.
    if (!m_factory.canPrintDoc(slip))
        return QtFuture::makeReadyFuture();
    try {
        // print() expects a finished layout, so this waits for it; a layout failure is rethrown
        // here and ends in the catch below.
        slip->init().waitForFinished();
        // How the printing ends is logged by print().
        print(slip);
    } catch (const AppException &e) {
        VT_LOG(3, errorLine("[PRINT] op=printAcquiringSlip status=error msg=", e.message(), e.description()));
        Q_EMIT push(PushType::Failure, tr("Не удалось произвести печать: %1").arg(e.message()), false);
    }
    // The future is finished and successful even after a layout failure, which is reported by the
    // log and the notice instead. A caller can't learn from it whether the slip came out.
    return QtFuture::makeReadyFuture();
}

} // namespace Printing

namespace Printing {

namespace {

// A callback that is not a function, such as undefined, is skipped, so screens may leave it out.
void call(QJSValue cb, const QJSValueList &arguments)
{
    if (cb.isCallable())
        cb.call(arguments);
}

} // namespace

void PrintService::add()
{
    m_settings.reset();
}

void PrintService::edit(QString uuid, QJSValue cb)
{
    IPrinterDevice *printer = m_factory.byUuid(uuid);
    if (!printer) {
        call(cb, {tr("Устройство не найдено")});
        return;
    }
    m_settings.load(printer);
    call(cb, {});
}

void PrintService::save(bool needCheck, QJSValue cb)
{
    // The list is passed along so that the form can be checked against the printers already there.
    if (!m_settings.validate(m_factory.getList()))
        return;
    auto fail = [cb](const AppException &e) { call(cb, {e.message(), e.description()}); };
    QFuture<IPrinterDevice *> stored;
    // upsert() may throw at once or fail later through its future; both ways end in the same
    // callback.
    try {
        stored = m_factory.upsert(m_settings.toJson());
    } catch (const AppException &e) {
        fail(e);
        return;
    }
    // The callback reports the storing, so it is called without arguments even when the test page
    // was not printed; that is told separately by the error signal.
    auto done = [this, cb](bool printed) {
        call(cb, {});
        if (!printed)
            Q_EMIT error(tr("Ошибка"), tr("Не удалось напечатать документ"));
    };
    continueOn(this, stored, [this, needCheck, fail, done](QFuture<IPrinterDevice *> finished) {
        QString uuid;
        try {
            // The uuid is copied instead of keeping the pointer, because a reload may replace the
            // printer object while the test page is being laid out.
            uuid = finished.result()->uuid;
        } catch (const AppException &e) {
            fail(e);
            return;
        }
        if (!needCheck) {
            done(true);
            return;
        }
        // The test page goes to the stored printer alone, by uuid.
        QSharedPointer<AbstractPrintableDocument> page(new PrintTestDocument(m_env));
        // The lambda holds page as well, which keeps the document alive until its layout has
        // finished and it is handed to the printer.
        continueOn(this, page->init(), [this, uuid, page, fail, done](QFuture<void> laid) {
            QFuture<bool> printed;
            try {
                laid.waitForFinished();
                // Stays inside the try, so a failed layout, rethrown one line earlier, means
                // nothing is sent to the printer.
                printed = m_factory.printDocument(uuid, page);
            } catch (const AppException &e) {
                fail(e);
                return;
            }
            continueOn(this, printed, [fail, done](QFuture<bool> result) {
                try {
                    done(result.result());
                } catch (const AppException &e) {
                    fail(e);
                }
            });
        });
    });
}

void PrintService::remove(QString uuid, QJSValue cb)
{
    // The callback waits for the removal to be written, so a screen hears of success once the row
    // is stored.
    continueOn(this, m_factory.remove(uuid), [cb](QFuture<void> finished) {
        try {
            finished.waitForFinished();
            call(cb, {false});
        } catch (const AppException &e) {
            VT_LOG(2, errorLine("[PRINT] op=remove status=error msg=", e.message(), e.description()));
            call(cb, {e.message(), e.description()});
        }
    });
}

void PrintService::runAction(QString uuid, QString type, QJSValue cb)
{
    IPrinterDevice *printer = m_factory.byUuid(uuid);
    if (!printer) {
        call(cb, {tr("Устройство не найдено")});
        return;
    }
    if (IPrinterDevice::actionFromString(type) != IPrinterDevice::CashDrawer)
        return;
    if (printer->type != QLatin1String("pos")) {
        call(cb, {true, tr("Действие не поддерживается")});
        return;
    }
    // The pulse runs on the printing pool, never blocking this thread.
    continueOn(this, printer->openCashdrawerAsync(), [cb](QFuture<bool> finished) {
        // Starts as false, so an exception of whatever type counts as a drawer that did not open
        // and gives the same message as a plain refusal.
        bool opened = false;
        try {
            opened = finished.result();
        } catch (...) {
        }
        if (opened)
            call(cb, {false, tr("Денежный ящик открыт")});
        else
            call(cb, {tr("Ошибка"), tr("Не удалось открыть денежный ящик")});
    });
}

} // namespace Printing
