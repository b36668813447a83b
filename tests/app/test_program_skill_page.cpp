// The skill page in the program's own panel, in-process with the real controller and root scene
// under Xvfb, signed in with the demo pet: at the panel's default size, at its minimum and at the
// two in between, the page's pet, its panel and what the panel shows (title, close button, cards;
// a skill's preview, instruction and train button) lie inside the window and below the title bar
// with its caption buttons, the pet left of the panel; a click through the window on the panel's
// close button closes the page.
#include "PanelPageTour.h"

#include <QApplication>
#include <QtQml>

Q_IMPORT_QML_PLUGIN(PawselClientPlugin)

using petfixture::visualDescendants;

namespace {

QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

QString describe(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3 × %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class ProgramSkillPageTest : public QObject
{
    Q_OBJECT

    paneltour::Tour m_tour;

    QQuickWindow *panel() { return m_tour.panel(); }
    QObject *skills() { return m_tour.controller().skills(); }

    // The shown item called `name` under `root` (the whole window when null).
    QQuickItem *shown(const QString &name, QQuickItem *root = nullptr)
    {
        if (!root)
            root = panel()->contentItem();
        for (QQuickItem *item : visualDescendants(root)) {
            if (item->objectName() == name && item->isVisible())
                return item;
        }
        return nullptr;
    }

    // `names` lie inside the window and below the title bar, which holds the caption buttons.
    void verifyPlaced(const QStringList &names, const QRectF &window, qreal titleBottom)
    {
        for (const QString &name : names) {
            QQuickItem *item = shown(name);
            QVERIFY2(item, qPrintable(name));
            const QRectF r = sceneRect(item);
            QVERIFY2(window.contains(r), qPrintable(name + u' ' + describe(r) + QStringLiteral(" outside ") + describe(window)));
            QVERIFY2(r.top() >= titleBottom, qPrintable(name + u' ' + describe(r) + QStringLiteral(" under the title bar")));
        }
    }

private slots:
    void initTestCase()
    {
        if (!QFileInfo::exists(QDir(demoPetDirectory()).filePath(QStringLiteral("videos.json"))))
            QSKIP("the demo pet's package is not built");
        QVERIFY(m_tour.start());
        QVERIFY(m_tour.open(QStringLiteral("pet")));
    }

    void cleanupTestCase() { m_tour.finish(); }

    void fitsTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("default") << QSize();
        QTest::newRow("minimum") << QSize(0, 0);
        QTest::newRow("minimum width") << QSize(0, -1);
        QTest::newRow("minimum height") << QSize(-1, 0);
    }

    // A 0 in `size` stands for the panel's minimum, -1 and an empty size for its default.
    void fitsTheWindow()
    {
        QFETCH(QSize, size);
        const QSize minimum = panel()->minimumSize();
        const QSize standard(960, 640);
        const QSize target(size.width() == 0 ? minimum.width() : standard.width(),
                           size.height() == 0 ? minimum.height() : standard.height());
        QCOMPARE(minimum, QSize(768, 512));
        panel()->resize(target);
        QTRY_COMPARE_WITH_TIMEOUT(panel()->contentItem()->size().toSize(), target, 20000);
        const QRectF window(QPointF(0, 0), QSizeF(target));

        QVERIFY(m_tour.open(QStringLiteral("skills")));
        QQuickItem *page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = shown(QStringLiteral("skillPanel"))) && page->opacity() == 1, 20000);
        QQuickItem *titleBar = shown(QStringLiteral("panelTitleBar"));
        QVERIFY(titleBar);
        const qreal titleBottom = sceneRect(titleBar).bottom();
        QVERIFY(shown(QStringLiteral("closeButton"), titleBar));

        // The list.
        verifyPlaced({QStringLiteral("skillPanel"), QStringLiteral("skillPanelTitle"), QStringLiteral("skillPanelClose"),
                      QStringLiteral("skillPanelList"), QStringLiteral("skillPagePet")},
                     window, titleBottom);
        const QRectF pet = sceneRect(shown(QStringLiteral("skillPagePet")));
        const QRectF body = sceneRect(shown(QStringLiteral("skillPanel")));
        QVERIFY2(pet.right() <= body.left(), qPrintable(describe(pet) + QStringLiteral(" reaches under ") + describe(body)));
        if (target == standard) {
            // A default window shows the page at its own size.
            QCOMPARE(pet.size(), QSizeF(390, 390));
            QCOMPARE(body.size(), QSizeF(420, 560));
        }

        // A skill's detail.
        QVERIFY(m_tour.open(QStringLiteral("skill-belly")));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("skillPanelDetail")), 20000);
        verifyPlaced({QStringLiteral("skillPanelBack"), QStringLiteral("skillPanelInstruction"),
                      QStringLiteral("skillPanelClickFeedback"), QStringLiteral("skillPanelTrain"), QStringLiteral("skillPanelClose")},
                     window, titleBottom);
        const QRectF instruction = sceneRect(shown(QStringLiteral("skillPanelInstruction")));
        const QRectF train = sceneRect(shown(QStringLiteral("skillPanelTrain")));
        QVERIFY2(body.contains(train) && instruction.bottom() <= train.top(), qPrintable(describe(instruction) + u' ' + describe(train)));

        // The close button takes a click sent through the window.
        const QPoint close = sceneRect(shown(QStringLiteral("skillPanelClose"))).center().toPoint();
        QTest::mouseMove(panel(), close);
        QTest::mouseClick(panel(), Qt::LeftButton, {}, close);
        QTRY_VERIFY_WITH_TIMEOUT(!skills()->property("opened").toBool(), 20000);
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ProgramSkillPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program_skill_page.moc"
