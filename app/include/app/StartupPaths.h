#pragma once

#include <QString>
#include <QStringList>

// The data roots of one run, decoded once from the command line and used by every consumer.
//
// "--data-root=<path>" sets the data root and the legacy data root; "--legacy-data-root=<path>"
// sets the legacy data root only. Arguments apply in command-line order (the last one wins), the
// program path excluded. Every path is cleaned and made absolute against the working directory;
// an empty value therefore names the working directory.
struct StartupPaths
{
    QString dataRoot;
    QString legacyDataRoot;
    bool dataRootGiven = false;

    static constexpr char DataRootOption[] = "--data-root=";
    static constexpr char LegacyDataRootOption[] = "--legacy-data-root=";

    static StartupPaths fromArguments(const QStringList &arguments, const QString &defaultDataRoot,
                                      const QString &homeDirectory);

    // The legacy data root when no option names one: <home>/AppData/LocalLow/Brackenfold/quillorin.
    static QString defaultLegacyDataRoot(const QString &homeDirectory);
    static QString absoluteCleanPath(const QString &path);

    // Replaces both data roots by their settled forms (settledDataRoot): the form the run uses
    // everywhere from then on.
    void settle();
};

// The process arguments converted from the local 8-bit encoding, the program path first.
QStringList decodeProcessArguments(int argc, char **argv);
// True when an argument after the program path equals option exactly.
bool hasExactArgument(const QStringList &arguments, const QString &option);
