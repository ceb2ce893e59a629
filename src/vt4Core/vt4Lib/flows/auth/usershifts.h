#pragma once

#include "entities/user.h"

class AppEnv;

// The shifts of a user who has just become current: the general shift, read when the
// environment holds none, and the user's newest personal shift under it.
namespace UserShifts {

// Waits on the calling thread for each read (a read failure throws its DBException). The
// environment's general shift is set only when one was read; the personal shift is set to
// the one found or emptied, so a personal shift of the previous user never stays.
// The personal read uses the general shift found here, not the variable read back: written
// from a pool thread the variable changes later, on the environment's thread.
void bringUpToDate(AppEnv *env, const User &user);

} // namespace UserShifts
