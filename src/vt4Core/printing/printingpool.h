#pragma once

class QThreadPool;

namespace Printing {

// The printing library's own threads: printers render documents and talk to their devices
// here, never on the global pool. Flows wait on prints from global-pool threads, so a print
// that needed a global-pool thread could starve behind its own callers.
class PrintingPool
{
public:
    static constexpr int defaultThreads = 4;

    // The pool's size (a setting, 4 by default, at least 1).
    static void setMaxThreads(int threads);
    static QThreadPool *pool();
};

// While one lives, the global pool may run one thread beyond its limit. Qt cuts some image
// work (format conversions, scaling, painting pictures and rules into a QImage) into pieces,
// queues them on the global pool and blocks until they have run. The thread that renders
// lends its place meanwhile, so that a pool whose threads are all taken still has room; the
// pool gives that room to whatever it queued first, so a caller that waits on a print from a
// global-pool thread must give its own place back as well. Ends on the thread that made it.
class GlobalPoolLoan
{
public:
    GlobalPoolLoan();
    ~GlobalPoolLoan();
    GlobalPoolLoan(const GlobalPoolLoan &) = delete;
    GlobalPoolLoan &operator=(const GlobalPoolLoan &) = delete;

private:
    QThreadPool *m_pool = nullptr;
};

} // namespace Printing
