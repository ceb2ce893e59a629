/*
 * Pulls in the driver headers and runs their registration functions one after another on the
 * calling thread, the mock one first.
 */
#include "drivers.h"

#include "kkt/atol/atolkkt.h"
#include "kkt/kassatka/kassatkakkt.h"
#include "kkt/mitsu/mitsukktdevice.h"
#include "kkt/mock/mockkkt.h"
#include "kkt/rrelectro/rrelectrokktdevice.h"

namespace Kkt {

void registerDrivers()
{
    Mock::registerDriver();
    Atol::registerDriver();
    RRElectro::registerDriver();
    Kassatka::registerDriver();
    Mitsu::registerDriver();
}

} // namespace Kkt
