#pragma once

#include <QDialog>
#include <QString>

#include <functional>

// Lists the earlier abnormal runs that still have a notice record and opens one of them as a
// crash notice (in this process, through the open function).
class WindowsDiagnosticRecordsDialog : public QDialog
{
public:
    using OpenRecord = std::function<int(const QString &runDirectory)>;

    WindowsDiagnosticRecordsDialog(const QString &diagnosticsDirectory, OpenRecord openRecord, QWidget *parent = nullptr);
    ~WindowsDiagnosticRecordsDialog() override;

    // "started · version · exit label" of one run.
    static QString rowText(const QString &runDirectory);
};
