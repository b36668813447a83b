import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Application

Item {
    id: root
    width: 960
    height: 640

    function item(id, status, extra) {
        const result = {
            id: id, wallpaperId: id, templateId: "", themeId: "", wallpaperType: "", builtin: false,
            status: status, source: status === "ready" ? "qrc:/legacy/app_icon.png" : "",
            mobileStatus: "not_generated", mobileSource: ""
        }
        for (const key in extra)
            result[key] = extra[key]
        return result
    }

    Component {
        id: pageComponent
        WallpaperPage {
            width: 960
            height: 640
        }
    }

    TestCase {
        name: "WallpaperPage"
        when: windowShown

        function init() {
            Wallpaper.reset()
            AppSettings.reset()
            PetProfiles.currentProfile = {}
            Session.currentPetId = "pet-1"
        }

        function test_previewPositionsCountOnlyPreviewableCards() {
            Wallpaper.ordinaryItems = [item("a", "ready"), item("b", "ready"), item("c", "generating"),
                                     item("d", "ready"), item("e", "downloading")]
            const page = createTemporaryObject(pageComponent, root)
            compare(page.displayedPreviewIndexFor("ordinary", 0), 0)
            compare(page.displayedPreviewIndexFor("ordinary", 2), -1)
            compare(page.displayedPreviewIndexFor("ordinary", 3), 2)
            compare(page.displayedPreviewIndexFor("ordinary", 4), -1)
            compare(page.displayedPreviewItems.length, 3)
            const list = findChild(page, "wallpaperLibrary")
            compare(list.count, 2)
            waitForRendering(page)
            verify(list.itemAtIndex(0) !== null)
            compare(list.itemAtIndex(1).children.length, 3) // two cards and the repeater

            verify(page.openPreview(2))
            compare(page.previewWallpaperId, "d")
            compare(Wallpaper.selections, ["d@3"])
            page.requestPreviewIndex(1)
            compare(page.previewWallpaperId, "b")
            compare(Wallpaper.selections, ["d@3", "b@2"])
            page.closePreview()
            compare(page.previewIndex, -1)
        }

        function test_themeItemsComeFirstWithACustomPet() {
            Wallpaper.currentThemeItems = [item("t1", "ready"), item("t2", "generating")]
            Wallpaper.currentThemeVisible = true
            Wallpaper.ordinaryItems = [item("a", "ready")]
            const page = createTemporaryObject(pageComponent, root)
            verify(page.weeklyDropVisible)
            // The weekly drop heads the library: two theme cards in one row under the title.
            const list = findChild(page, "wallpaperLibrary")
            tryVerify(() => list.headerItem !== null && list.headerItem.height > 94 + 24)
            compare(page.displayedPreviewIndexFor("theme", 0), 0)
            compare(page.displayedPreviewIndexFor("theme", 1), -1)
            compare(page.displayedPreviewIndexFor("ordinary", 0), 1)

            Session.currentPetId = ""
            verify(!page.weeklyDropVisible)
            compare(page.displayedPreviewIndexFor("ordinary", 0), 0)
        }

        function test_withoutCustomPetAtMostThreeCards() {
            Session.currentPetId = ""
            Wallpaper.ordinaryItems = [item("a", "ready"), item("b", "ready"), item("c", "ready"),
                                     item("d", "ready"), item("e", "ready")]
            const page = createTemporaryObject(pageComponent, root)
            compare(page.libraryCardCount, 3)
            compare(page.displayedPreviewItems.length, 3)
            compare(page.displayedPreviewIndexFor("ordinary", 4), -1)
        }

        function test_saveNamesAreSanitised() {
            const page = createTemporaryObject(pageComponent, root)
            compare(page.suggestedSaveName({ wallpaperId: "abc/def 1", id: "x" }, false), "wallpaper_abc_def_1.png")
            compare(page.suggestedSaveName({ wallpaperId: "abc/def 1" }, true), "wallpaper_abc_def_1_mobile.png")
            compare(page.suggestedSaveName({ wallpaperId: "", id: "builtin_cat_01" }, false),
                    "wallpaper_builtin_cat_01.png")
            const when = new Date(2026, 11, 13, 9, 5, 7)
            compare(page.suggestedSaveName({ wallpaperId: "///", id: "" }, false, when), "悬宠壁纸_20261213_090507.png")
        }

        function test_phoneWallpaperStates() {
            Wallpaper.ordinaryItems = [item("a", "ready"), item("b", "ready", { mobileStatus: "ready",
                                                                              mobileSource: "file:///m.png" })]
            const page = createTemporaryObject(pageComponent, root)
            verify(page.openPreview(0))
            compare(page.previewPresentationState, "desktop")
            page.previewMobileRequestPending = true
            Wallpaper.requestMobileWallpaperById("a")
            Wallpaper.mobileWallpaperReady("a", "file:///phone-a.png")
            compare(page.previewPresentationState, "mobile-generated")
            compare(String(page.previewMobileWallpaperSource), "file:///phone-a.png")
            verify(!page.previewMobileRequestPending)

            page.requestPreviewIndex(1)
            compare(page.previewPresentationState, "mobile-generated")
            // The previewed item leaving the library closes the preview.
            Wallpaper.ordinaryItems = [item("a", "ready")]
            Wallpaper.wallpaperLibraryChanged()
            compare(page.previewIndex, -1)
        }
    }

    Component {
        id: controlsComponent
        AutoWallpaperControls {}
    }

    TestCase {
        name: "AutoWallpaperControls"
        when: windowShown

        function test_unknownFrequencyShowsDaily() {
            const controls = createTemporaryObject(controlsComponent, root, { autoEnabled: true, frequency: "monthly" })
            compare(findChild(controls, "autoWallpaperFrequency").displayText, "每天")
            controls.frequency = "startup"
            compare(findChild(controls, "autoWallpaperFrequency").displayText, "每次启动")
        }

        function test_quickOffAndOnStaysExpanded() {
            const controls = createTemporaryObject(controlsComponent, root, { autoEnabled: true })
            verify(controls.expanded && controls.comboShown)
            controls.autoEnabled = false
            controls.autoEnabled = true
            wait(400)
            verify(controls.expanded)
            verify(controls.comboShown)
            compare(controls.width, 228)
        }
    }
}
