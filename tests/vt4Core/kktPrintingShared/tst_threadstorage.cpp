/*
 * Tests a per-thread holder of a QNetworkAccessManager: repeated requests on one thread give the
 * same manager, another thread gets a different one, and a manager is destroyed when its thread
 * ends. The main-thread test also compares this holder with the core's own ThreadStorage, which
 * must return the same pointer. The worker tests run lambdas on real QThreads and bring the
 * results out through plain structs or a guarded pointer, read only after the thread has finished.
 */
#include "kktPrintingShared/threadstorage.h"
#include "shared/threadstorage.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>
#include <QtConcurrent>
#include <QtTest>

using SharedStorage = KktPrintingShared::ThreadStorage;

class TestThreadStorage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mainThreadKeepsOneManager();
    void eachThreadHasItsOwn();
    void workerManagerEndsWithItsThread();
};

void TestThreadStorage::mainThreadKeepsOneManager()
{
    SharedStorage *storage = SharedStorage::instance();
    QVERIFY(storage);
    QNetworkAccessManager *first = storage->qnam();
    QVERIFY(first);
    QCOMPARE(storage->qnam(), first);
    QVERIFY(storage->hasQnam());
    QCOMPARE(first->thread(), QThread::currentThread());
    // The core reaches the same manager through its own storage.
    QCOMPARE(ThreadStorage::instance()->qnam(), first);
}

void TestThreadStorage::eachThreadHasItsOwn()
{
    // Two dedicated threads, each asking twice.
    struct Seen {
        QNetworkAccessManager *first = nullptr;
        QNetworkAccessManager *second = nullptr;
        QThread *owner = nullptr;
        // Starts as true, so the later check passes only if the thread really ran and stored
        // false.
        bool hadBefore = true;
    };
    auto ask = [](Seen *seen) {
        seen->hadBefore = SharedStorage::instance()->hasQnam();
        seen->first = SharedStorage::instance()->qnam();
        seen->second = SharedStorage::instance()->qnam();
        // The owner is read here, while the manager still exists; once the thread has ended, the
        // stored pointers are only compared, not followed.
        seen->owner = seen->first->thread();
    };
    Seen a, b;
    std::unique_ptr<QThread> ta(QThread::create(ask, &a));
    std::unique_ptr<QThread> tb(QThread::create(ask, &b));
    ta->start();
    tb->start();
    // Both stay alive until both have asked, so their managers cannot share an address.
    QVERIFY(QTest::qWaitFor([&] { return ta->isFinished() && tb->isFinished(); }, 10000));
    QVERIFY(!a.hadBefore);
    QCOMPARE(a.first, a.second);
    QCOMPARE(b.first, b.second);
    QCOMPARE(a.owner, ta.get());
    QCOMPARE(b.owner, tb.get());
    QVERIFY(a.first != SharedStorage::instance()->qnam());
}

void TestThreadStorage::workerManagerEndsWithItsThread()
{
    QPointer<QNetworkAccessManager> manager;
    std::unique_ptr<QThread> worker(QThread::create([&manager] { manager = SharedStorage::instance()->qnam(); }));
    worker->start();
    // Waiting for the thread orders its write to manager before the read below. The QPointer is
    // null then only because the manager has been destroyed.
    QVERIFY(worker->wait(10000));
    QVERIFY(manager.isNull());
}

QTEST_GUILESS_MAIN(TestThreadStorage)
#include "tst_threadstorage.moc"
