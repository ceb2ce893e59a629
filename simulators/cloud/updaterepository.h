#pragma once

#include <QByteArray>
#include <QString>

// The update repository as files of a folder: a request path under Prefix names a file below
// the folder ("terminal/master/repository/Updates.xml", "package/master/repository/<name>/
// <version><archive>" and its ".sha1"). Empty segments are skipped, so the repository's
// "repository//<name>" form finds the same file; "." and ".." segments find nothing.
namespace UpdateRepository {

inline constexpr char Prefix[] = "/updates/";

struct File
{
    bool found = false;
    QByteArray body;
};

File read(const QString &folder, const QString &requestPath);

} // namespace UpdateRepository
