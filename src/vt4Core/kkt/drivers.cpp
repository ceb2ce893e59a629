#include "drivers.h"

#include "kkt/atol/atolkkt.h"
#include "kkt/mock/mockkkt.h"

namespace Kkt {

void registerDrivers()
{
    Mock::registerDriver();
    Atol::registerDriver();
}

} // namespace Kkt
