#pragma once

#include <QObject>

class QNetworkAccessManager;

namespace KktPrintingShared {

// One network manager per thread, the main thread included, kept for the thread's life:
// a manager belongs to the thread that made it, and reusing it keeps its connection cache.
// A worker thread's manager goes when the thread finishes; the main thread's goes with the
// application object.
class ThreadStorage : public QObject
{
    Q_OBJECT
public:
    explicit ThreadStorage(QObject *parent = nullptr);

    // The process-wide object; null once it has been destroyed at exit.
    static ThreadStorage *instance();

    // The calling thread's manager, made on first use; the caller does not own it.
    QNetworkAccessManager *qnam();
    bool hasQnam() const;
};

} // namespace KktPrintingShared
