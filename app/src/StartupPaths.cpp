/*
 * Works out the data folder and the legacy data folder from the command line, starting from
 * defaults and making any given path absolute against the current directory; settle then passes
 * both through settledDataRoot. decodeProcessArguments keeps argv[0], while hasExactArgument skips
 * it and matches whole arguments only.
 */
#include "app/StartupPaths.h"

#include <foundation/DataRoot.h>

#include <QDir>

QString StartupPaths::absoluteCleanPath(const QString &path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

void StartupPaths::settle()
{
    dataRoot = pawsel::settledDataRoot(dataRoot);
    legacyDataRoot = pawsel::settledDataRoot(legacyDataRoot);
}

QString StartupPaths::defaultLegacyDataRoot(const QString &homeDirectory)
{
    return QDir(homeDirectory).filePath(QStringLiteral("AppData/LocalLow/Brackenfold/quillorin"));
}

StartupPaths StartupPaths::fromArguments(const QStringList &arguments, const QString &defaultDataRoot,
                                         const QString &homeDirectory)
{
    StartupPaths paths;
    paths.dataRoot = defaultDataRoot;
    paths.legacyDataRoot = defaultLegacyDataRoot(homeDirectory);
    const QLatin1StringView dataOption(DataRootOption);
    const QLatin1StringView legacyOption(LegacyDataRootOption);
    // Index 0 is the program name and is skipped; a later option of either kind overrides an
    // earlier one.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument.startsWith(dataOption)) {
            paths.dataRoot = absoluteCleanPath(argument.mid(dataOption.size()));
            // The legacy folder follows the data folder, so a data option placed after a legacy
            // option overrides it, while a legacy option placed after a data option keeps its own
            // path.
            paths.legacyDataRoot = paths.dataRoot;
            paths.dataRootGiven = true;
        } else if (argument.startsWith(legacyOption)) {
            paths.legacyDataRoot = absoluteCleanPath(argument.mid(legacyOption.size()));
        }
    }
    return paths;
}

QStringList decodeProcessArguments(int argc, char **argv)
{
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments.append(argv[i] ? QString::fromLocal8Bit(argv[i]) : QString());
    return arguments;
}

bool hasExactArgument(const QStringList &arguments, const QString &option)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == option)
            return true;
    }
    return false;
}
