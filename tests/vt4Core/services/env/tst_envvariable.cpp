/*
 * Checks when an environment variable accepts a write and announces it through changed(). A test
 * puts a QSignalSpy on the variable, writes to it, then compares the signal count and the value
 * read back, since a dropped write must leave both untouched. The small structs stand for records
 * with different keys, so that the comparison picked for each shape is exercised. The last test
 * writes from a pool thread and needs the main event loop to deliver those writes.
 */
#include "services/env/configs/terminalconfig.h"
#include "services/env/envvariable.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QtConcurrent>
#include <QtTest>

namespace {

// Shapes of the records the environment holds: users by id, synchronised records by uuid.
struct TestUser {
    int id = 0;
    qint64 updated_at = 0;
    // Payload that takes no part in the comparison; it shows whether a write was really stored.
    QString firstname;
};

struct TestOrder {
    int id = 0;
    QString uuid;
    qint64 updated_at = 0;
    QString status;
};

struct TestShift {
    QString uuid;
    qint64 updated_at = 0;
    // Takes part in the comparison beside uuid and updated_at, unlike the payload fields of the
    // other records.
    qint64 closed_at = 0;
};

// True when a V has a set() that takes a QString. It lets a missing set() be checked at compile
// time, where calling it would simply not build.
template <typename V>
concept Settable = requires(V &v) { v.set(QString()); };

} // namespace

class TestEnvVariable : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stringNullAndEmptyAreEqual();
    void scalarsEmitOnlyOnChange();
    void userComparedByIdAndUpdatedAt();
    void orderComparedByUuidAndUpdatedAt();
    void shiftClosedInTheSecondOfItsLastChangeIsAChange();
    void configComparedByJsonImage();
    void lockVariableAnnouncesEveryWriteWhileUnlocked();
    void constVariableIsFixed();
    void writeFromPoolThreadLandsOnOwnerThread();
};

void TestEnvVariable::stringNullAndEmptyAreEqual()
{
    EnvVariable<QString> v;
    QSignalSpy spy(&v, &PrivateEnvVariable::changed);
    // An empty but non-null string equals a null one in Qt, so this write is dropped and get()
    // still returns the null string.
    v.set(QStringLiteral(""));
    QCOMPARE(spy.count(), 0);
    QVERIFY(v.get().isNull());
    v.set(QStringLiteral("a"));
    QCOMPARE(spy.count(), 1);
    v.set(QStringLiteral("a"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(v.get(), QStringLiteral("a"));
}

void TestEnvVariable::scalarsEmitOnlyOnChange()
{
    EnvVariable<bool> flag(true);
    EnvVariable<long long> number(0);
    QSignalSpy flagSpy(&flag, &PrivateEnvVariable::changed);
    QSignalSpy numberSpy(&number, &PrivateEnvVariable::changed);
    // The value is already in place when listeners hear of it.
    long long seen = -1;
    connect(&number, &PrivateEnvVariable::changed, this, [&] { seen = number.get(); });

    flag.set(true);
    number.set(0);
    QCOMPARE(flagSpy.count() + numberSpy.count(), 0);
    flag.set(false);
    // Does not fit in 32 bits, so narrowing on the way through set() or get() would show up in the
    // compares below.
    number.set(5000000000LL);
    QCOMPARE(flagSpy.count(), 1);
    QCOMPARE(numberSpy.count(), 1);
    QCOMPARE(seen, 5000000000LL);
}

void TestEnvVariable::userComparedByIdAndUpdatedAt()
{
    EnvVariable<TestUser> v(TestUser{7, 100, QStringLiteral("Anna")});
    QSignalSpy spy(&v, &PrivateEnvVariable::changed);
    // Same id and same updated_at count as the same record, so the new name is dropped and Anna
    // stays. A changed user is noticed only if its updated_at moves, as 100 to 101 does next.
    v.set(TestUser{7, 100, QStringLiteral("Boris")});
    QCOMPARE(spy.count(), 0);
    QCOMPARE(v.get().firstname, QStringLiteral("Anna"));
    v.set(TestUser{7, 101, QStringLiteral("Boris")});
    QCOMPARE(spy.count(), 1);
    QCOMPARE(v.get().firstname, QStringLiteral("Boris"));
}

void TestEnvVariable::orderComparedByUuidAndUpdatedAt()
{
    EnvVariable<TestOrder> v(TestOrder{1, QStringLiteral("o-1"), 10, QStringLiteral("new")});
    QSignalSpy spy(&v, &PrivateEnvVariable::changed);
    // A different integer id alone does not count: the uuid is the key.
    v.set(TestOrder{2, QStringLiteral("o-1"), 10, QStringLiteral("packaged")});
    QCOMPARE(spy.count(), 0);
    QCOMPARE(v.get().status, QStringLiteral("new"));
    // Either half of the key is enough: first updated_at goes from 10 to 11 under one uuid, then
    // the uuid changes while updated_at stays 11.
    v.set(TestOrder{1, QStringLiteral("o-1"), 11, QStringLiteral("packaged")});
    QCOMPARE(spy.count(), 1);
    v.set(TestOrder{1, QStringLiteral("o-2"), 11, QStringLiteral("packaged")});
    QCOMPARE(spy.count(), 2);
    QCOMPARE(v.get().uuid, QStringLiteral("o-2"));
}

void TestEnvVariable::shiftClosedInTheSecondOfItsLastChangeIsAChange()
{
    EnvVariable<TestShift> v(TestShift{QStringLiteral("g-1"), 10, 0});
    QSignalSpy spy(&v, &PrivateEnvVariable::changed);
    // updated_at stays 10, so uuid and updated_at alone would take this for the same shift and
    // lose the closing; closed_at going from 0 to 10 makes it a change.
    v.set(TestShift{QStringLiteral("g-1"), 10, 10});
    QCOMPARE(spy.count(), 1);
    QCOMPARE(v.get().closed_at, qint64(10));
    v.set(TestShift{QStringLiteral("g-1"), 10, 10});
    QCOMPARE(spy.count(), 1);
}

void TestEnvVariable::configComparedByJsonImage()
{
    const QJsonObject stored{{QStringLiteral("name"), QStringLiteral("Bar")}, {QStringLiteral("is_group_receipt_item"), false}};
    EnvVariable<TermianlConfig> v{TermianlConfig(stored)};
    QSignalSpy spy(&v, &PrivateEnvVariable::changed);

    v.set(TermianlConfig(stored));
    QCOMPARE(spy.count(), 0);

    // rotation_days is not in the image, so it never triggers a store.
    TermianlConfig other(stored);
    other.rotation_days = 30;
    v.set(other);
    QCOMPARE(spy.count(), 0);
    // The stored object has no such key, so 2 is what the config gives by itself; the dropped
    // write did not bring in the 30.
    QCOMPARE(v.get().rotation_days, 2);

    TermianlConfig renamed(stored);
    renamed.terminalName = QStringLiteral("Kitchen");
    v.set(renamed);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(v.get().toJSON(), renamed.toJSON());
}

void TestEnvVariable::lockVariableAnnouncesEveryWriteWhileUnlocked()
{
    LockEnvVariable<QString> v;
    QSignalSpy spy(&v, &PrivateEnvVariable::changed);
    v.set(QStringLiteral("demo"));
    // An equal value is announced again here, where a plain EnvVariable would stay silent.
    v.set(QStringLiteral("demo"));
    QCOMPARE(spy.count(), 2);
    QVERIFY(!v.isLocked());
    v.lock();
    v.set(QStringLiteral("other"));
    v.set(QString());
    QCOMPARE(spy.count(), 2);
    QCOMPARE(v.get(), QStringLiteral("demo"));
    QVERIFY(v.isLocked());
    // Let go of (a sign-out), it takes writes again.
    v.unlock();
    QVERIFY(!v.isLocked());
    v.set(QStringLiteral("other"));
    QCOMPARE(spy.count(), 3);
    QCOMPARE(v.get(), QStringLiteral("other"));
}

void TestEnvVariable::constVariableIsFixed()
{
    ConstEnvVariable<QString> v(QStringLiteral("1.0.0"));
    QCOMPARE(v.get(), QStringLiteral("1.0.0"));
    // The second assertion guards the first: a concept that was false for everything would let the
    // first one pass without proving anything.
    static_assert(!Settable<ConstEnvVariable<QString>>);
    static_assert(Settable<LockEnvVariable<QString>>);
}

void TestEnvVariable::writeFromPoolThreadLandsOnOwnerThread()
{
    EnvVariable<QString> v;
    LockEnvVariable<QString> locked;
    QThread *emittedOn = nullptr;
    // A direct connection runs the lambda in the emitting thread, so currentThread() names the
    // emitter; a queued one would report the receiver's thread whatever happened.
    connect(&v, &PrivateEnvVariable::changed, &v, [&] { emittedOn = QThread::currentThread(); }, Qt::DirectConnection);

    auto f = QtConcurrent::run([&] {
        v.set(QStringLiteral("from pool"));
        // Writes queued from one thread keep their order: the set lands before the lock.
        locked.set(QStringLiteral("domain"));
        locked.lock();
        locked.set(QStringLiteral("too late"));
    });
    // Joined before any check: it writes through the locals. It needs nothing of this thread.
    f.waitForFinished();
    // waitForFinished() runs no event loop, so the queued writes arrive only while QTRY_COMPARE
    // spins it.
    QTRY_COMPARE(v.get(), QStringLiteral("from pool"));
    QCOMPARE(emittedOn, QCoreApplication::instance()->thread());
    QTRY_VERIFY(locked.isLocked());
    // Gives the write queued after the lock its turn; without this the check below could pass just
    // because "too late" had not arrived yet.
    QCoreApplication::processEvents();
    QCOMPARE(locked.get(), QStringLiteral("domain"));
}

QTEST_GUILESS_MAIN(TestEnvVariable)
#include "tst_envvariable.moc"
