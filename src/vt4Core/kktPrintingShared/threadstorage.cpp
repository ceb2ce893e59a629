#include "threadstorage.h"

#include <QCoreApplication>
#include <QGlobalStatic>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>
#include <QThreadStorage>

namespace KktPrintingShared {

namespace {

Q_GLOBAL_STATIC(ThreadStorage, kktPrintingThreadStorage)
// Worker threads: the slot deletes its manager on the thread itself when the thread finishes.
QThreadStorage<QNetworkAccessManager *> kktPrintingStorageQnam;

// The main thread outlives the application object, so its manager is the application's
// child instead of a thread slot, and goes before the application does.
QMutex mainQnamLock;
QPointer<QNetworkAccessManager> mainQnam;

// Before the application object goes: a manager closing a TLS connection needs it.
void endMainQnam()
{
    delete mainQnam.data();
}

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

ThreadStorage::ThreadStorage(QObject *parent)
    : QObject(parent)
{
}

ThreadStorage *ThreadStorage::instance()
{
    return kktPrintingThreadStorage.isDestroyed() ? nullptr : kktPrintingThreadStorage();
}

QNetworkAccessManager *ThreadStorage::qnam()
{
    if (onMainThread()) {
        QMutexLocker lock(&mainQnamLock);
        if (!mainQnam) {
            mainQnam = new QNetworkAccessManager(QCoreApplication::instance());
            qAddPostRoutine(endMainQnam);
        }
        return mainQnam;
    }
    if (!kktPrintingStorageQnam.hasLocalData())
        kktPrintingStorageQnam.setLocalData(new QNetworkAccessManager());
    return kktPrintingStorageQnam.localData();
}

bool ThreadStorage::hasQnam() const
{
    if (onMainThread()) {
        QMutexLocker lock(&mainQnamLock);
        return !mainQnam.isNull();
    }
    return kktPrintingStorageQnam.hasLocalData();
}

} // namespace KktPrintingShared

#include "moc_threadstorage.cpp"
