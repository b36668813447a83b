// The skill page in the program's own panel, in-process with the real controller and root scene
// under Xvfb, signed in with the demo pet, an update offered: at the panel's default size, at its
// minimum and at the two in between, the page's pet, its panel and what the panel shows (title,
// close button, cards; a skill's preview, instruction and train button) lie inside the window and
// below the title bar with its caption buttons, the pet left of the panel; a click through the
// window on the panel's close button closes the page. At the default and the minimum size the
// panel's arrow points at the entry button, the training guide lies on no other control and the
// close button is the panel's own, with the update reminder back once the page has closed.
#include "PanelPageTour.h"

#include <features/SkillController.h>
#include <features/UpdateFacade.h>

#include <QApplication>
#include <QDate>
#include <QSettings>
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

    // The controls of the pet page and the skill page that `box` (in the window) lies on.
    QStringList controlsUnder(const QRectF &box)
    {
        QStringList found;
        for (const char *name : {"petCapsule", "petSwitcherTray", "petShareButton", "updateReminderButton",
                                 "sceneNavigation", "panelFrisbeeDock", "skillEntryButton", "skillPanel",
                                 "skillPanelArrow"}) {
            QQuickItem *item = shown(QLatin1String(name));
            if (item && sceneRect(item).intersects(box))
                found << QLatin1String(name) + u' ' + describe(sceneRect(item));
        }
        return found;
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
        // An earlier update that did not complete, its reminder dismissed today: the reminder's
        // button is offered on the pet page, its bubble closed.
        m_tour.prepareData = [](const QString &root) {
            QSettings state(QDir(root).filePath(QStringLiteral("updates/state.ini")), QSettings::IniFormat);
            state.setValue(QStringLiteral("build"), 300);
            state.setValue(QStringLiteral("installing"), true);
            state.setValue(QStringLiteral("dismissedDate"), QDate::currentDate());
        };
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

    void pointsGuidesAndCloses_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("default") << QSize(960, 640);
        QTest::newRow("minimum") << QSize(768, 512);
    }

    void pointsGuidesAndCloses()
    {
        QFETCH(QSize, size);
        UpdateFacade &update = m_tour.controller().update();
        auto *skillController = qobject_cast<SkillController *>(skills());
        QVERIFY(skillController);
        QVERIFY(update.updateReminderAvailable());
        panel()->resize(size);
        QTRY_COMPARE_WITH_TIMEOUT(panel()->contentItem()->size().toSize(), size, 20000);
        const QRectF window(QPointF(0, 0), QSizeF(size));

        QVERIFY(m_tour.open(QStringLiteral("skills")));
        QQuickItem *body = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((body = shown(QStringLiteral("skillPanel"))) && body->opacity() == 1, 20000);
        const QRectF panelBox = sceneRect(body);

        // The arrow stands on the panel's side that faces the entry button, level with the
        // button's centre, its tip out of the panel towards it.
        QQuickItem *entry = shown(QStringLiteral("skillEntryButton"));
        QQuickItem *arrow = shown(QStringLiteral("skillPanelArrow"));
        QVERIFY(entry && arrow);
        const QPointF target = sceneRect(entry).center();
        const QRectF tip = sceneRect(arrow);
        QVERIFY2(qAbs(tip.center().y() - target.y()) <= 1 && target.x() < tip.left() && tip.left() < panelBox.left(),
                 qPrintable(describe(tip) + QStringLiteral(" for the button's centre (%1, %2), the panel ").arg(target.x()).arg(target.y())
                            + describe(panelBox)));

        // The pet's species beside the list's summary.
        QQuickItem *experience = shown(QStringLiteral("skillExperienceLoader"))->property("item").value<QQuickItem *>();
        const QString species = experience->property("petSpecies").toString().trimmed().toLower();
        QQuickItem *icon = shown(QStringLiteral("skillPanelSpeciesIcon"));
        QVERIFY(icon);
        QVERIFY2(icon->property("source").toUrl().toString().endsWith(species == QLatin1String("dog") ? QLatin1String("wellness-dog.png")
                                                                                                    : QLatin1String("wellness-cat.png")),
                 qPrintable(species + u' ' + icon->property("source").toUrl().toString()));

        // Each skill's round waits for its gesture: the guide shows it and lies on no control.
        for (const QString &skill : {QStringLiteral("belly"), QStringLiteral("hands"), QStringLiteral("away"),
                                     QStringLiteral("sit"), QStringLiteral("stand")}) {
            QVERIFY(skillController->select(skill));
            QVERIFY2(skillController->train(), qPrintable(skill));
            QQuickItem *guide = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((guide = shown(QStringLiteral("skillTrainingGuide"))) != nullptr, 20000);
            const bool scrolls = skill == QLatin1String("sit") || skill == QLatin1String("stand");
            QQuickItem *click = shown(QStringLiteral("skillTrainingGuideClickFeedback"), guide);
            QQuickItem *scroll = shown(QStringLiteral("skillTrainingGuideScrollArrow"), guide);
            QCOMPARE(click != nullptr, !scrolls);
            QCOMPARE(scroll != nullptr, scrolls);
            QCOMPARE(shown(QStringLiteral("skillTrainingGuideTouchpad"), guide) != nullptr, scrolls);
            if (scrolls)
                QCOMPARE(scroll->property("pointDown").toBool(), skill == QLatin1String("sit"));
            else
                QCOMPARE(click->property("leftClick").toBool(), skill == QLatin1String("belly"));
            QVERIFY2(window.contains(sceneRect(guide)), qPrintable(skill + u' ' + describe(sceneRect(guide))));
            QTRY_VERIFY2_WITH_TIMEOUT(controlsUnder(sceneRect(guide)).isEmpty(),
                                      qPrintable(skill + u' ' + describe(sceneRect(guide)) + QStringLiteral(" lies on ")
                                                 + controlsUnder(sceneRect(guide)).join(QStringLiteral(", "))),
                                      5000);
            skillController->back();
        }

        // With a round waiting, the panel's close button takes a click sent through the window
        // and ends the round as closed by it.
        QStringList reasons;
        QObject listener;
        connect(skillController, &SkillController::eventRecorded, &listener,
                [&reasons](const QString &event, const QJsonObject &fields) {
                    if (event == QLatin1String("skill_training_result"))
                        reasons << fields.value(QStringLiteral("end_reason")).toString();
                });
        QVERIFY(skillController->select(QStringLiteral("belly")) && skillController->train());
        const QPoint close = sceneRect(shown(QStringLiteral("skillPanelClose"))).center().toPoint();
        QTest::mouseMove(panel(), close);
        QTest::mouseClick(panel(), Qt::LeftButton, {}, close);
        QTRY_VERIFY_WITH_TIMEOUT(!skills()->property("opened").toBool(), 20000);
        QCOMPARE(reasons, QStringList{QStringLiteral("close")});
        QVERIFY(!update.reminderVisible());

        // The reminder is back once the page has closed, and opens its bubble.
        QQuickItem *reminder = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((reminder = shown(QStringLiteral("updateReminderButton"))) && reminder->opacity() == 1, 20000);
        const QPoint remind = sceneRect(reminder).center().toPoint();
        QTest::mouseMove(panel(), remind);
        QTest::mouseClick(panel(), Qt::LeftButton, {}, remind);
        QTRY_VERIFY_WITH_TIMEOUT(update.reminderVisible(), 20000);
        update.dismissUpdateReminder();
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ProgramSkillPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program_skill_page.moc"
