/*
 * Checks that the pending-sales file is readable and writable by its owner alone after a put and
 * after a remove, both when put creates it and when it already existed with wider permissions.
 */
#include "services/kkt/pendingsales.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The mask drops the file type bits. A failed stat gives -1, which never equals 0600, so a missing
// file fails the check.
int modeOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

} // namespace

// The pending-sales file names receipts, totals and register answers: the program's user's alone.
class TestPendingSalesFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void modeOfEveryWrite_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        QTest::newRow("file left open to others") << true;
    }

    void modeOfEveryWrite()
    {
        QFETCH(bool, existing);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("pending_sales.json"));
        // Starts from an empty JSON array with mode 0644, so the mode must be narrowed on an
        // existing file.
        if (existing) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[]");
            file.close();
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                    | QFileDevice::ReadOther));
        }

        Kkt::PendingSales sales(path);
        Kkt::PendingSale sale;
        sale.receiptUuid = QStringLiteral("r-1");
        sale.rowType = QStringLiteral("sell");
        sale.total = 12300;
        sales.put(sale);
        QCOMPARE(modeOf(path), 0600);
        sales.remove(sale.receiptUuid);
        // Also shows that the file still exists once its last sale is gone.
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(sales.all().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPendingSalesFile)
#include "tst_pendingsalesfile.moc"
