#include "drivers.h"

#include "kkt/mock/mockkkt.h"

namespace Kkt {

void registerDrivers()
{
    Mock::registerDriver();
}

} // namespace Kkt
