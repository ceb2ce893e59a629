#pragma once

// The exports of the RR-Electro JSON driver library stand-in, as the register driver loads
// them. A request is a UTF-8 JSON text ending in a zero byte; request() returns the size of
// the buffer its answer needs (the terminating zero included), and response() fills a
// buffer of that size.

#define RR_SIM_EXPORT __attribute__((visibility("default")))

namespace kkt_driver {
RR_SIM_EXPORT int request(const char *json);
RR_SIM_EXPORT bool response(char *buffer);
} // namespace kkt_driver

// Tests only: a JSON command in, a JSON reply out into reply (size bytes, zero-terminated);
// returns the size the reply needs. Commands:
//   {"cmd":"reset"}   registers, switches and the log back to their start
//   {"cmd":"set", ...} switches:
//     "fault": name   the next exchange misbehaves once: "requestZero" (request returns 0),
//                     "responseFalse", "noTerminator" (no zero byte within the announced
//                     size), "sizeTooSmall", "hugeSize" (announces 64 MiB), "notJson",
//                     "failedNoCode"
//     "failNext": {"code": n, "message": "..."}   the next request answers "failed"
//     "hold": bool    request() waits inside the library until hold is set false again
//     "clockText": s  every register's clock reads s as it stands ("" for the running clock)
//   {"cmd":"log"}     {"requests": [{"thread": "...", "uri": "...", "request": {...}}...],
//                      "overlaps": n, "inside": n, "held": n}
//   {"cmd":"register", "uri": "..."}  that register's state
extern "C" RR_SIM_EXPORT int rr_sim_control(const char *command, char *reply, int size);
