#pragma once

namespace Kkt {

// Enters every register driver this program carries into the driver registry. Called once
// at start-up, before any register row becomes a device; calling it again changes nothing.
void registerDrivers();

} // namespace Kkt
