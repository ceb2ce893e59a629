#include "shared/heaptuning.h"
#include "startup.h"

#include <QtQml/qqmlextensionplugin.h>

// The QML module vt4App is linked in statically.
Q_IMPORT_QML_PLUGIN(vt4AppPlugin)

int main(int argc, char *argv[])
{
    HeapTuning::keepFreedMemory();
    return Startup::run(argc, argv);
}
