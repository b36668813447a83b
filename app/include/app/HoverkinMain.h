#pragma once

// The process entry of Hoverkin: start-up, the application phase and the recorded exit. Returns
// the process exit code.
int hoverkinMain(int argc, char **argv);
