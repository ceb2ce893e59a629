/*
 * Fills the environment's two shift variables, general first, because the personal shift is looked
 * up under the general shift's uuid.
 */
#include "flows/auth/usershifts.h"

#include "appenv.h"
#include "services/logic/shiftlogic.h"

namespace UserShifts {

void bringUpToDate(AppEnv *env, const User &user)
{
    Shift general = env->generalShift.get();
    if (general.uuid.isEmpty()) {
        const Shift last = ShiftLogic(QString()).lastGeneral().result();
        if (!last.uuid.isEmpty()) {
            env->generalShift.set(last);
            general = last;
        }
    }
    const Shift personal = ShiftLogic(general.uuid).personalByUserId(user.id).result();
    // An empty uuid means nothing was found, so a blank Shift overwrites the old value.
    env->personalShift.set(personal.uuid.isEmpty() ? Shift() : personal);
}

} // namespace UserShifts
