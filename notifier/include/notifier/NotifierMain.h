#pragma once

// The notifier's entry: chooses one of its five modes by the exact argument list and returns the
// process exit code (0 done, 1 not accepted, 2 a state file not saved, 3 nothing to present
// for "--manual"). The toolkit's application object is created only when a window shows.
int notifierMain(int argc, char **argv);
