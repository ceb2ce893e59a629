#pragma once

#include <QMap>
#include <QPromise>

#include <memory>

namespace Printing {

class IPrinterDevice;

// The completion of one document given to several printers: the promise behind the future
// its caller holds, and what each printer has reported.
class PrintTaskInspector
{
public:
    enum ETaskState : int {
        Started = 0,  // the printer was given the document
        Finished = 1, // it reported success
        Failed = 2,   // it reported failure
    };

    explicit PrintTaskInspector(std::shared_ptr<QPromise<bool>> promise = {});

    void printtingStarted(IPrinterDevice *printer);
    // Ignores a printer that was not given the document.
    void printtingFinished(IPrinterDevice *printer, bool ok);
    bool allOk() const;
    bool isEmpty() const { return tasks.isEmpty(); }
    // Every printer has reported.
    bool allReported() const;
    // Once every printer has reported: gives the promise allOk() (unless it was cancelled or
    // finished meanwhile), finishes it and lets it go; true then.
    bool tryFinish();

    std::shared_ptr<QPromise<bool>> promise;
    QMap<IPrinterDevice *, ETaskState> tasks;
};

} // namespace Printing
