// The main function of the in-process program tests that start from a pet package of their own:
// the program reads the package folder from its arguments ("--pet-resource-dir"), the test fills
// that folder, and QTest sees only the test's own arguments.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

template <typename Test>
int runWithPackageOverride(int argc, char **argv, QString &packageOverride)
{
    QTemporaryDir overrides;
    packageOverride = QDir(overrides.path()).filePath(QStringLiteral("package"));
    std::vector<char *> programArguments(argv, argv + argc);
    QByteArray package = ("--pet-resource-dir=" + packageOverride).toUtf8();
    programArguments.push_back(package.data());
    int programArgc = int(programArguments.size());
    QApplication app(programArgc, programArguments.data());
    Test test;
    return QTest::qExec(&test, argc, argv);
}
