#include "services/env/configs/waiterconfig.h"
#include "shared/heaptuning.h"
#include "shared/networkutils.h"
#include "startup.h"

#include <QtQml/qqmlextensionplugin.h>

// The QML module vt4App is linked in statically.
Q_IMPORT_QML_PLUGIN(vt4AppPlugin)

int main(int argc, char *argv[])
{
    HeapTuning::keepFreedMemory();
    // The waiter link reads the machine's network through the one set of network helpers.
    WaiterConfig::setNetworkFunctions(
        &NetworkUtils::getAllLocalAddresses,
        static_cast<QString (*)(const QStringList &)>(&NetworkUtils::resolveReachableAddress));
    return Startup::run(argc, argv);
}
