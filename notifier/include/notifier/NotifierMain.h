#pragma once

#include <QStringList>

// The notifier's entry: chooses one of its five modes by the exact argument list and returns the
// process exit code (0 done, 1 not accepted, 2 a state file not saved, 3 nothing to present
// for "--manual"). The toolkit's application object is created only when a window shows.
int notifierMain(int argc, char **argv);

// The mode arguments as the notifier works with them: the folder a mode names (the diagnostics
// folder for "--records" and "--recover", a run for "--manual" and "--watch") is rebased onto
// the settled form of the data root above it (settledDataRoot); the folders below the data root
// keep their names. That settled data root becomes the rule of the process's writes
// (confineWritesToDataRoot). Other argument lists come back unchanged.
QStringList settledModeArguments(const QStringList &arguments);
