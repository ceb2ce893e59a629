/*
 * Keeps a list model of the cash drawers found on registers and printers and opens one on request.
 * A reset, insertion, removal or data change in either device factory makes updateModel() rebuild
 * the whole list; the list starts empty, and the first such signal fills it. A row holds only
 * type, name and uuid, never a device pointer, so open() looks the device up again by uuid before
 * using it. Opening by row answers through a JS callback, opening by uuid only writes to the log.
 */
#include "cashdrawservice.h"

#include "kkt/idevice.h"
#include "kkt/ifactory.h"
#include "kkt/tasks.h"
#include "kktPrintingShared/futurechain.h"
#include "printing/iprinterdevice.h"
#include "services/kkt/kktservice.h"
#include "printing/iprintfactory.h"
#include "services/printing/printservice.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "shared/logtext.h"

#include <QDebug>
#include <QPointer>

namespace {

const QString notFound = QStringLiteral("Устройство не найдено");

// Outside text in a log line: cut, then quoted.
using LogText::quoted;

} // namespace

// --- Model ---

int CashdrawModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has rows only under the invalid root index; a valid parent is a row itself and
    // has no children.
    return parent.isValid() ? 0 : int(m_devices.size());
}

QVariant CashdrawModel::data(const QModelIndex &index, int role) const
{
    // contains() also turns away a row number kept from before the list shrank, so at() below
    // stays in range.
    if (!index.isValid() || !contains(index.row()))
        return {};
    const CashdrawDevice &device = m_devices.at(index.row());
    switch (role) {
    case TypeRole: return device.type;
    case NameRole: return device.name;
    case UuidRole: return device.uuid;
    default: return {};
    }
}

QHash<int, QByteArray> CashdrawModel::roleNames() const
{
    static const QHash<int, QByteArray> names{{TypeRole, "type"}, {NameRole, "name"}, {UuidRole, "uuid"}};
    return names;
}

void CashdrawModel::clear()
{
    beginResetModel();
    m_devices.clear();
    endResetModel();
}

void CashdrawModel::append(const CashdrawDevice &device)
{
    // The size before the append is the new row's index: with two devices stored, the third is
    // announced as row 2, first and last being the same.
    const int row = int(m_devices.size());
    beginInsertRows(QModelIndex(), row, row);
    m_devices.append(device);
    endInsertRows();
}

// --- Service ---

CashdrawService::CashdrawService(Kkt::AbstractService *kkt, Printing::IPrintService *print, QObject *parent)
    : CashdrawService(kkt ? kkt->getKktFactory() : nullptr, print, parent)
{
}

// A null service leaves its factory pointer null. Each later use checks for that, so the missing
// source simply adds no drawers.
CashdrawService::CashdrawService(Kkt::IFactory *kktFactory, Printing::IPrintService *print, QObject *parent)
    : ICashdrawService(parent), m_kktFactory(kktFactory), m_printFactory(print ? print->getPrintFactory() : nullptr)
{
    connectLists();
}

void CashdrawService::connectLists()
{
    if (m_kktFactory) {
        connect(m_kktFactory, &QAbstractItemModel::modelReset, this, &CashdrawService::updateModel);
        connect(m_kktFactory, &QAbstractItemModel::rowsInserted, this, &CashdrawService::updateModel);
        connect(m_kktFactory, &QAbstractItemModel::rowsRemoved, this, &CashdrawService::updateModel);
        connect(m_kktFactory, &QAbstractItemModel::dataChanged, this, &CashdrawService::updateModel);
    }
    if (m_printFactory) {
        connect(m_printFactory, &QAbstractItemModel::modelReset, this, &CashdrawService::updateModel);
        connect(m_printFactory, &QAbstractItemModel::dataChanged, this, &CashdrawService::updateModel);
        connect(m_printFactory, &QAbstractItemModel::rowsInserted, this, &CashdrawService::updateModel);
        connect(m_printFactory, &QAbstractItemModel::rowsRemoved, this, &CashdrawService::updateModel);
    }
}

// Empties the list only. The factory connections stay, so a later factory change fills it again.
void CashdrawService::stop()
{
    m_model.clear();
}

// Rebuilds from scratch instead of patching rows, so a row number is good only until the next
// factory signal.
void CashdrawService::updateModel()
{
    m_model.clear();
    if (m_kktFactory) {
        for (int row = 0; row < m_kktFactory->rowCount(); ++row) {
            const Kkt::IDevice *kkt = m_kktFactory->kkt(row);
            if (kkt && kkt->isHaveCashdraw)
                m_model.append({QStringLiteral("kkt"), kkt->name, kkt->uuid});
        }
    }
    if (m_printFactory) {
        for (int row = 0; row < m_printFactory->rowCount(); ++row) {
            const Printing::IPrinterDevice *printer = m_printFactory->at(row);
            // Only the lowest bit of the mask counts: 3 lists the printer, 2 does not.
            if (printer && (printer->actions() & 0x01))
                m_model.append({QStringLiteral("printer"), printer->name, printer->uuid});
        }
    }
}

void CashdrawService::open(int row, QJSValue cb)
{
    // Without a callable callback the answer is dropped, but the drawer is still opened.
    auto answer = [cb](const QJSValueList &arguments) mutable {
        if (cb.isCallable())
            cb.call(arguments);
    };
    if (!m_model.contains(row)) {
        answer({notFound});
        return;
    }
    // A copy, so a rebuild of the model cannot change the device while it is being opened.
    const CashdrawDevice device = m_model.at(row);
    VT_LOG(0, QStringLiteral("[CASHDRAW] op=open type=%1 uuid=%2").arg(quoted(device.type), quoted(device.uuid)));
    const QString failed = tr("Не удалось открыть денежный ящик");

    if (device.type == QLatin1String("kkt")) {
        Kkt::IDevice *kkt = m_kktFactory ? m_kktFactory->byUuid(device.uuid) : nullptr;
        if (!kkt) {
            answer({notFound});
            return;
        }
        const QFuture<Kkt::IDevice::PromiseAnswer> done =
            kkt->addTask(QSharedPointer<Kkt::ITask>(new Kkt::OpenCashDrawTask()), false);
        continueOn(this, done, [answer, failed](QFuture<Kkt::IDevice::PromiseAnswer> finished) mutable {
            // result() rethrows what the task threw, so the failure answers are built in the
            // handlers below.
            try {
                answer({finished.result().errorCode != 0});
            } catch (const AppException &e) {
                answer({failed, e.message()});
            } catch (...) {
                // Keeps the two-argument form of a failed task, with an empty message because
                // nothing is known about the exception.
                answer({failed, QString()});
            }
        });
        return;
    }
    if (device.type == QLatin1String("printer")) {
        Printing::IPrinterDevice *printer = m_printFactory ? m_printFactory->byUuid(device.uuid) : nullptr;
        if (!printer) {
            answer({notFound});
            return;
        }
        // The pulse runs on the printing pool; the answer is the printer's own.
        continueOn(this, printer->openCashdrawerAsync(), [answer, failed](QFuture<bool> finished) mutable {
            // Stays false when result() throws, so an exception and a plain refusal give the same
            // answer.
            bool opened = false;
            try {
                opened = finished.result();
            } catch (...) {
            }
            // With no argument the script sees undefined, which is falsy like a register's false:
            // for both device types a falsy first argument means the drawer opened.
            if (opened)
                answer({});
            else
                answer({failed});
        });
    }
}

void CashdrawService::open(QString uuid)
{
    VT_LOG(0, QStringLiteral("[CASHDRAW] op=open uuid=") + quoted(uuid));
    // Searches the registers only and bypasses the model, so the register need not be listed
    // there.
    Kkt::IDevice *kkt = m_kktFactory ? m_kktFactory->byUuid(uuid) : nullptr;
    if (!kkt)
        return;
    // With a synchronous launch the continuation may run on whichever thread finishes the task, so
    // it touches nothing but its own argument.
    gated(kkt->addTask(QSharedPointer<Kkt::ITask>(new Kkt::OpenCashDrawTask()), false))
        .then(QtFuture::Launch::Sync, [](const Kkt::IDevice::PromiseAnswer &answer) {
            if (answer.errorCode != 0)
                VT_LOG(3, QStringLiteral("[CASHDRAW] op=open status=error reason=") + quoted(answer.error));
        });
}
