#pragma once
// SIGUSR1 as the power switch of the simulated sensors: each signal asks for one reset of every
// sensor that holds a SID it was told and waits for a reset to take.

namespace radar_sim {

// False with errno set when the handler cannot be installed.
bool installResetSignal();

// True once for each time the signal came (several signals before a look count as one).
bool takeResetRequest();

} // namespace radar_sim
