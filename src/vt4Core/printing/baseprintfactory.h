#pragma once

#include "printing/iprintfactory.h"
#include "printing/iprinterdevice.h"
#include "printing/printtaskinspector.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QStringList>

#include <functional>

namespace Kkt {
class IFactory;
}

namespace Printing {

// Builds a printer of one kind from its settings object; registers is the factory's register
// list, handed on untouched (only the register-backed printer uses it).
using PrinterCreator = std::function<IPrinterDevice *(const QJsonObject &settings, Kkt::IFactory *registers)>;

// The printer list over IPrinterDevice objects: builds printers by kind, adds, replaces and
// removes them, sends a document to every printer that takes it and tracks their answers
// with one PrintTaskInspector per document, and opens cash drawers. Storage is a subclass's,
// through the pure operations below.
//
// Threads: the list, its printers and the trackers belong to the thread that made the factory
// (the main thread) and take no locks. printDocument and openCashdrawer may be called from
// any thread: they hop to that thread and hand back a future. Once closed (the program is
// going and its main thread serves no more events) the list prints nothing more.
//
// Ownership: the factory owns the printers of its list. A printer that leaves the list
// (removed, replaced, dropped by a reload, or left when the factory goes) is retired: its
// waiting documents end false and it is deleted once its running document has reported.
class BasePrintFactory : public IPrintFactory
{
    Q_OBJECT
public:
    enum Roles {
        UuidRole = Qt::UserRole + 1, // 257
        NameRole,
        TypeRole,
        JsonDataRole, // the settings object
        ActionsRole,  // {"cashdrawer": bool}
        InfoRole,
    };

    explicit BasePrintFactory(Kkt::IFactory *kktFactory, QObject *parent = nullptr);
    ~BasePrintFactory() override;

    // --- Printer kinds: exact type text to creator ---
    // "pos", "system" and "zpl" are built in; the fiscal library adds "kkt" at start-up.
    static void registerKind(const QString &type, PrinterCreator creator);
    static void unregisterKind(const QString &type);
    static QStringList kinds();

    // --- List model and lookups ---
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    IPrinterDevice *byUuid(const QString &uuid) const override;
    int indexOf(const QString &uuid) const override;
    IPrinterDevice *at(int row) const override;
    bool canPrintDoc(QSharedPointer<Printing::AbstractPrintableDocument> doc) const override;
    bool canOpenCashdraw() const override;
    QList<IPrinterDevice *> getList() const { return devices; }

    // --- Changes (main thread) ---
    // Printers built later that are not shared get this terminal user id.
    void setTerminalUserId(int id) { terminalUserId = id; }
    // A new printer of the description's "type" with a fresh uuid, or null for an unknown
    // type. The keys "uuid", "name" and "type" move into the record; the rest becomes its
    // settings. Not connected, not in the list.
    IPrinterDevice *createDevice(QJsonObject json) const;
    void makeConnections(IPrinterDevice *printer);
    // A new printer (no "uuid") or a replacement of the one with that uuid, which keeps its
    // uuid and created_at. Fails with "Неизвестный тип устройства" or "Устройство не найдено".
    QFuture<IPrinterDevice *> upsert(const QJsonObject &json);
    // Stamps updated_at and deleted_at and stores the deletion; "Устройство не найдено"
    // for an unknown uuid.
    QFuture<void> remove(const QString &uuid);

    // Reloads the whole list from storage.
    virtual QFuture<void> update() = 0;

    // The program's end (main thread): its event loop runs no more, yet pool work may still
    // wait on prints. Every document being printed is answered before the call returns: one
    // a printer has begun to send as that print ends (waited for here, within the printer's
    // own time-outs), any other false, and that one is never sent afterwards (see
    // IPrinterDevice::stopSending). Every print or drawer opening asked for from another
    // thread that has not reached the list yet, or comes later, ends false too. Final.
    void close();

public Q_SLOTS:
    // Sends the document to every printer that takes it. The future ends true when every one
    // of them printed it and false as soon as all have reported and one failed; finished
    // false at once when no printer takes it, or the same document is still being printed.
    QFuture<bool> printDocument(QSharedPointer<Printing::AbstractPrintableDocument> doc);
    // Prints on the one printer of that uuid, whatever kinds it takes. An unknown uuid throws
    // PrintingException (0) on the factory's thread and fails the future from other threads.
    QFuture<bool> printDocument(const QString &uuid, QSharedPointer<Printing::AbstractPrintableDocument> doc);
    // Opens every cash drawer of the list; the future finishes once every drawer answered and
    // fails with "Не удалось открыть денежный ящик" when one did not open. An empty list throws
    // PrintingException (2) on the factory's thread and fails the future from other threads.
    QFuture<void> openCashdrawer();

Q_SIGNALS:
    void error(QString message);

protected:
    // --- Storage, supplied by the subclass; the futures may finish on any thread ---
    // Store a new printer and append it (appendDevice).
    virtual QFuture<IPrinterDevice *> upsertInsert(IPrinterDevice *printer) = 0;
    // Store a changed printer and put it in row in place of the one it replaces (replaceDevice).
    virtual QFuture<IPrinterDevice *> upsertUpdate(IPrinterDevice *printer, int row) = 0;
    // Store a printer whose settings changed by themselves.
    virtual void updateDevice(IPrinterDevice *printer) = 0;
    // Store the deletion (deleted_at is set) and take the printer out (takeDevice).
    virtual QFuture<void> removeDevice(IPrinterDevice *printer) = 0;

    // --- List edits for the subclass, with the model's notifications (main thread) ---
    // The printer must have been through makeConnections.
    void appendDevice(IPrinterDevice *printer);
    // The printer in row is retired once the new one holds the row.
    void replaceDevice(int row, IPrinterDevice *printer);
    void takeDevice(IPrinterDevice *printer);
    // A whole new list (a reload); printers not in it are retired.
    void resetDevices(const QList<IPrinterDevice *> &printers);
    static void retireDevice(IPrinterDevice *printer);

    Kkt::IFactory *kktFactory;
    int terminalUserId = 0;
    QList<IPrinterDevice *> devices;
    // One tracker per document object being printed.
    QMap<AbstractPrintableDocument *, PrintTaskInspector> inspectors;

private Q_SLOTS:
    void onPrintingFinished(QSharedPointer<Printing::AbstractPrintableDocument> doc, bool ok);
    void deviceChanged(bool needSave = false);

private:
    QFuture<bool> printHere(const QSharedPointer<AbstractPrintableDocument> &doc);
    QFuture<bool> printHere(const QString &uuid, const QSharedPointer<AbstractPrintableDocument> &doc);
    QFuture<void> openCashdrawerHere();
    bool onOwnerThread() const;
    // Runs call on the factory's thread, or answers ifGone when it cannot run there.
    template <typename T>
    QFuture<T> onOwner(std::function<QFuture<T>()> call, std::function<QFuture<T>()> ifGone);
    // Every document still being printed ends false now.
    void failTrackers();
    // Records a tracker for doc over printers; null when doc is still tracked.
    std::shared_ptr<QPromise<bool>> track(const QSharedPointer<AbstractPrintableDocument> &doc,
                                          const QList<IPrinterDevice *> &printers);
    QFuture<IPrinterDevice *> settle(QFuture<IPrinterDevice *> stored, IPrinterDevice *printer);

    // Set by close(); taken with the lock by calls hopping in from other threads, so that no
    // call is posted after close() has answered the posted ones.
    QMutex m_closeLock;
    bool m_closed = false;
};

} // namespace Printing
