#pragma once

// The log-line caps live beside the device libraries, which log outside values too.
#include "kktPrintingShared/logtext.h"
