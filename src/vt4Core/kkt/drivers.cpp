#include "drivers.h"

#include "kkt/mitsu/mitsukktdevice.h"
#include "kkt/mock/mockkkt.h"

namespace Kkt {

void registerDrivers()
{
    Mock::registerDriver();
    Mitsu::registerDriver();
}

} // namespace Kkt
