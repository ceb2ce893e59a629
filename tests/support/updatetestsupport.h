#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Fixtures of the self-update tests: 7-Zip archives made with the real 7za, and a program
// folder holding the stand-in program (tests/support/updateprogram) that records its starts.
namespace UpdateTest {

QString sevenZip();
QString runnerPath();

// Runs "7za a <archive> <entries...>" in `folder`, with any extra switches first. True on success.
bool makeArchive(const QString &archive, const QString &folder, const QStringList &entries,
                 const QStringList &switches = QStringList());
QString sha1Of(const QString &path);
bool writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);
// Every file and link below `folder` with its content (links as "-> target"), for comparing
// a folder before and after; the stand-in program's own "starts.log" and "hold" are left out.
QString snapshot(const QString &folder);

// A temporary program folder: the stand-in program as "vantaro-package" and a "version.txt".
class ProgramFolder
{
public:
    explicit ProgramFolder(const QByteArray &version = "old");

    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.path(); }
    QString executable() const { return m_dir.filePath(QStringLiteral("vantaro-package")); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // While held, a started program keeps running.
    void hold(bool held);
    // One entry per start: the version it found, then its arguments.
    QList<QStringList> starts() const;

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

} // namespace UpdateTest
