// The data root's settled form: links on the way resolved, a root not made yet settled through
// its deepest existing folder.
#include <foundation/DataRoot.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class DataRootTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // The real folders: <tmp>/var-home/u/data; <tmp>/home links to <tmp>/var-home and
    // <tmp>/var-home/u/root-link to the data folder.
    QString real() const { return QFileInfo(m_dir.path()).canonicalFilePath() + QStringLiteral("/var-home"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.path() + QStringLiteral("/var-home/u/data")));
        QVERIFY(QFile::link(m_dir.path() + QStringLiteral("/var-home"), m_dir.path() + QStringLiteral("/home")));
        QVERIFY(QFile::link(m_dir.path() + QStringLiteral("/var-home/u/data"),
                            m_dir.path() + QStringLiteral("/var-home/u/root-link")));
    }

    void settledForm_data()
    {
        QTest::addColumn<QString>("given");    // below the temporary folder; relative to it when not starting with "/"
        QTest::addColumn<QString>("expected"); // below <tmp>/var-home
        QTest::newRow("linked parent") << "/home/u/data" << "/u/data";
        QTest::newRow("not made yet, under a linked parent") << "/home/u/new/deeper" << "/u/new/deeper";
        QTest::newRow("the root itself a link") << "/home/u/root-link" << "/u/data";
        QTest::newRow("unclean, with a trailing slash") << "/home/u/./x/../data/" << "/u/data";
        QTest::newRow("relative to the working directory") << "home/u/new" << "/u/new";
    }

    void settledForm()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        const QString settled =
            pawsel::settledDataRoot(given.startsWith(u'/') ? m_dir.path() + given : given);
        QDir::setCurrent(previous);
        QCOMPARE(settled, real() + expected);
        // Settling is done once: the settled form settles to itself.
        QCOMPARE(pawsel::settledDataRoot(settled), settled);
    }

    void emptyStaysEmpty() { QCOMPARE(pawsel::settledDataRoot(QString()), QString()); }
};

QTEST_GUILESS_MAIN(DataRootTest)
#include "tst_data_root.moc"
