// Where the file dialogs start: the photo pick in the user's Pictures folder, the save dialog in
// the Downloads folder (as the desktop's user folders name them), each afterwards in the folder
// the user last took a file from or saved to in this run; never the process's working folder.
#include <qml/FileDialogSupport.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class FileDialogFoldersTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_pictures;
    QString m_downloads;

    static QUrl folderUrl(const QString &path) { return QUrl::fromLocalFile(QDir::cleanPath(path)); }

private slots:
    void initTestCase()
    {
        // A Chinese desktop's user folders, named in the desktop's own user-dirs file.
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
        QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral(".config")));
        QFile dirs(m_home.filePath(QStringLiteral(".config/user-dirs.dirs")));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_PICTURES_DIR=\"$HOME/图片\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
        dirs.close();
        m_pictures = m_home.filePath(QStringLiteral("图片"));
        m_downloads = m_home.filePath(QStringLiteral("下载"));
        QVERIFY(QDir::setCurrent(QDir::tempPath())); // a working folder the dialogs must not use
    }

    void init()
    {
        QDir(m_pictures).removeRecursively();
        QDir(m_downloads).removeRecursively();
        QVERIFY(QDir().mkpath(m_pictures) && QDir().mkpath(m_downloads));
    }

    void startsInTheUserFolderOfItsKind()
    {
        FileDialogSupport support(nullptr);
        QCOMPARE(support.startFolder(QStringLiteral("photo")), folderUrl(m_pictures));
        QCOMPARE(support.startFolder(QStringLiteral("save")), folderUrl(m_downloads));
        // A Pictures folder that does not exist (never made, or removed) gives the home folder; a
        // missing Downloads folder is still where a save goes (the save dialog makes it).
        QVERIFY(QDir(m_pictures).removeRecursively() && QDir(m_downloads).removeRecursively());
        QCOMPARE(support.startFolder(QStringLiteral("photo")), folderUrl(m_home.path()));
        QCOMPARE(support.startFolder(QStringLiteral("save")), folderUrl(m_downloads));
        QCOMPARE(support.startFolder(QStringLiteral("unknown")), folderUrl(m_home.path()));
    }

    void remembersTheLastFolderOfEachKindForTheRun()
    {
        FileDialogSupport support(nullptr);
        const QString album = m_home.filePath(QStringLiteral("相册/2024 夏天"));
        const QString desk = m_home.filePath(QStringLiteral("桌面"));
        QVERIFY(QDir().mkpath(album) && QDir().mkpath(desk));

        // A picked photo's folder; the save dialog keeps its own.
        support.rememberFolder(QStringLiteral("photo"), QUrl::fromLocalFile(album + QStringLiteral("/猫.jpg")));
        QCOMPARE(support.startFolder(QStringLiteral("photo")), folderUrl(album));
        QCOMPARE(support.startFolder(QStringLiteral("save")), folderUrl(m_downloads));
        // A saved file that does not exist yet names its folder just as well.
        support.rememberFolder(QStringLiteral("save"), QUrl::fromLocalFile(desk + QStringLiteral("/wallpaper_a.png")));
        QCOMPARE(support.startFolder(QStringLiteral("save")), folderUrl(desk));
        // The latest accepted file wins.
        support.rememberFolder(QStringLiteral("photo"), QUrl::fromLocalFile(desk + QStringLiteral("/狗.png")));
        QCOMPARE(support.startFolder(QStringLiteral("photo")), folderUrl(desk));

        // What is not a local file in an existing folder changes nothing.
        support.rememberFolder(QStringLiteral("photo"), QUrl(QStringLiteral("https://example.invalid/a/b.png")));
        support.rememberFolder(QStringLiteral("photo"), QUrl::fromLocalFile(m_home.filePath(QStringLiteral("gone/c.png"))));
        support.rememberFolder(QStringLiteral("photo"), QUrl());
        QCOMPARE(support.startFolder(QStringLiteral("photo")), folderUrl(desk));

        // A remembered folder removed since goes back to the user folder.
        QVERIFY(QDir(desk).removeRecursively());
        QCOMPARE(support.startFolder(QStringLiteral("photo")), folderUrl(m_pictures));
        QCOMPARE(support.startFolder(QStringLiteral("save")), folderUrl(m_downloads));
    }
};

QTEST_GUILESS_MAIN(FileDialogFoldersTest)
#include "tst_file_dialog_folders.moc"
