#include "platform/updaterunner.h"
#include "shared/heaptuning.h"
#include "startup.h"

#include <QtQml/qqmlextensionplugin.h>

// The QML module vt4App is linked in statically.
Q_IMPORT_QML_PLUGIN(vt4AppPlugin)

int main(int argc, char *argv[])
{
    // An update cut short is undone before anything opens the files of the program folder.
    Platform::UpdateRunner::recoverAtStart(argv);
    HeapTuning::keepFreedMemory();
    return Startup::run(argc, argv);
}
