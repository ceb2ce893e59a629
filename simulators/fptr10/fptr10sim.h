#pragma once

// The exports of the ATOL driver library stand-in, as the register driver loads them.
// Texts cross the boundary as wide strings; a length is in characters and counts the
// terminating zero.

#include <wchar.h>

#define FPTR_SIM_EXPORT extern "C" __attribute__((visibility("default")))

typedef void *fptr_sim_handle;

// The parameter that carries a JSON task in and its answer out.
enum { FPTR_SIM_PARAM_JSON_DATA = 65645 };

FPTR_SIM_EXPORT int libfptr_create(fptr_sim_handle *handle);
FPTR_SIM_EXPORT int libfptr_destroy(fptr_sim_handle *handle);
FPTR_SIM_EXPORT int libfptr_set_settings(fptr_sim_handle handle, const wchar_t *settings);
FPTR_SIM_EXPORT int libfptr_open(fptr_sim_handle handle);
FPTR_SIM_EXPORT int libfptr_close(fptr_sim_handle handle);
FPTR_SIM_EXPORT int libfptr_is_opened(fptr_sim_handle handle);
FPTR_SIM_EXPORT void libfptr_set_param_str(fptr_sim_handle handle, int param, const wchar_t *value);
FPTR_SIM_EXPORT int libfptr_process_json(fptr_sim_handle handle);
FPTR_SIM_EXPORT int libfptr_get_param_str(fptr_sim_handle handle, int param, wchar_t *value, int size);
FPTR_SIM_EXPORT int libfptr_error_code(fptr_sim_handle handle);
FPTR_SIM_EXPORT int libfptr_error_description(fptr_sim_handle handle, wchar_t *value, int size);

// Tests only: a JSON command in, a JSON reply out (same length rule). Commands:
//   {"cmd":"reset"}  every handle's faults and the request log cleared, shifts closed
//   {"cmd":"set", ...} any of the faults below; they apply to every handle
//     "failNext": {"code": n, "description": "...", "count": k}  the next k tasks refused
//     "zeroCodeFailure": k   the next k tasks fail with error code 0
//     "longAnswerChars": n   every answer padded to at least n characters
//     "longDescriptionChars": n  every error description padded to at least n characters
//     "delayMs": n           each task takes this long
//     "neverReady": bool     marking-code status polls never say "ready"
//     "dropAfter": k         the link drops during the (k+1)-th task from now
//     "openFails": bool      opening the link fails
//     "emptyAnswers": bool   successful tasks answer an empty text
//     "hold": bool           opens and tasks wait until it is set false again
//   {"cmd":"log"}    {"requests": [{"handle": n, "task": {...}}...], "open": n, "close": n, "handles": n}
FPTR_SIM_EXPORT int fptr_sim_control(const char *command, char *reply, int size);
