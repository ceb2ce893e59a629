#pragma once

#include "services/env/configs/terminalconfig.h"

#include <QString>

// The terminal's departments as the SQL binds them: one JSON array of integers, read with
// json_each. An entry that is not an integral number counts as department 0. Empty when the
// terminal has no departments (no department filter).
QString departmentFilterJson(const TermianlConfig &terminal);
