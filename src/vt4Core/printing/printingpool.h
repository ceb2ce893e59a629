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

} // namespace Printing
