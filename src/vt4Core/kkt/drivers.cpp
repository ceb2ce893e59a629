#include "drivers.h"

#include "kkt/mock/mockkkt.h"
#include "kkt/rrelectro/rrelectrokktdevice.h"

namespace Kkt {

void registerDrivers()
{
    Mock::registerDriver();
    RRElectro::registerDriver();
}

} // namespace Kkt
