#include "drivers.h"

#include "kkt/kassatka/kassatkakkt.h"
#include "kkt/mock/mockkkt.h"

namespace Kkt {

void registerDrivers()
{
    Mock::registerDriver();
    Kassatka::registerDriver();
}

} // namespace Kkt
