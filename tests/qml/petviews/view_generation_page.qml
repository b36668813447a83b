import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Application 1.0

// The generation page: which view each phase shows, the photo slots, the name form, the breed
// titles and the failure panels.
Item {
    id: root
    width: 960
    height: 640

    Component {
        id: pageComponent
        PetGenerationPage { anchors.fill: parent }
    }

    TestCase {
        name: "GenerationPage"
        when: windowShown

        property var page: null

        function findNamed(item, name) {
            if (!item)
                return null
            if (item.objectName === name)
                return item
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const found = findNamed(children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function init() {
            Generation.phase = 0
            Generation.failureKind = 0
            Generation.clearCalls()
            AppController.clearCalls()
            AppController.petGenerationBackVisible = true
            AppController.recognitionAnswer = true
            AppController.confirmAnswer = true
            AppController.petShareBusy = false
            PetApi.interactiveBusy = false
            PetApi.recognition = ({})
            PetProfiles.currentProfile = ({})
            page = createTemporaryObject(pageComponent, root)
            verify(page)
        }

        function test_phaseShowsItsView_data() {
            return [
                { tag: "idle", phase: 0, view: "uploadState" },
                { tag: "recognizing", phase: 1, view: "recognizingState" },
                { tag: "uploading", phase: 2, view: "recognizingState" },
                { tag: "recognized", phase: 3, view: "recognizedState" },
                { tag: "generating", phase: 4, view: "generatingState" },
                { tag: "completed", phase: 5, view: "completedState" },
                { tag: "failed", phase: 6, view: "failedState" }
            ]
        }

        function test_phaseShowsItsView(data) {
            Generation.phase = data.phase
            const names = ["uploadState", "recognizingState", "recognizedState", "generatingState", "completedState", "failedState"]
            for (const name of names)
                compare(findNamed(page, name).visible, name === data.view, name)
            // The back button never shows on the completed view.
            compare(findNamed(page, "backButton").visible, data.phase !== 5)
        }

        function test_recognizingTexts() {
            Generation.phase = 1
            compare(findNamed(page, "recognizingTitle").text, "正在辨认这只小可爱...")
            Generation.phase = 2
            compare(findNamed(page, "recognizingTitle").text, "正在上传辅助参考图...")
        }

        function test_mainPhotoAcceptsPicturesOnly() {
            page.chooseMain(["file:///tmp/a.pdf"])
            compare(String(page.selectedImage), "")
            page.chooseMain(["file:///tmp/b.txt", "file:///tmp/CAT.PNG", "file:///tmp/c.jpg"])
            compare(String(page.selectedImage), "file:///tmp/CAT.PNG")
        }

        function test_referenceSlotFilling_data() {
            return [
                { tag: "three on filled slot 1", start: ["", "file:///k.png", ""], slot: 1,
                  drop: ["file:///a.png", "file:///b.jpg", "file:///c.jpeg"],
                  expected: ["file:///b.jpg", "file:///k.png", "file:///a.png"] },
                { tag: "two on slot 2", start: ["", "", ""], slot: 2, drop: ["file:///a.png", "file:///b.png"],
                  expected: ["file:///b.png", "", "file:///a.png"] },
                { tag: "non-pictures use no slot", start: ["", "", ""], slot: 0,
                  drop: ["file:///x.pdf", "file:///a.png", "file:///y.gif", "file:///b.png"],
                  expected: ["file:///a.png", "file:///b.png", ""] },
                { tag: "all full", start: ["file:///1.png", "file:///2.png", "file:///3.png"], slot: 0,
                  drop: ["file:///a.png"], expected: ["file:///1.png", "file:///2.png", "file:///3.png"] }
            ]
        }

        function test_referenceSlotFilling(data) {
            page.referenceImages = data.start
            page.chooseReferences(data.slot, data.drop)
            compare(page.referenceImages.map(String), data.expected)
        }

        function test_nextStartsRecognitionWithTheSlots() {
            const next = findNamed(page, "nextButton")
            verify(!next.enabled)
            page.chooseMain(["file:///tmp/main.png"])
            page.referenceImages = ["", "file:///tmp/r1.png", ""]
            verify(next.enabled)
            PetApi.interactiveBusy = true
            verify(!next.enabled)
            PetApi.interactiveBusy = false
            page.carouselIndex = 2
            mouseClick(next)
            compare(AppController.count("startPetRecognition"), 1)
            const args = AppController.lastArgs("startPetRecognition")
            compare(String(args[0]), "file:///tmp/main.png")
            compare(args[1].map(String), ["", "file:///tmp/r1.png", ""])
            compare(page.carouselIndex, 0)
        }

        function test_carouselWithOnePhoto() {
            page.chooseMain(["file:///tmp/main.png"])
            Generation.phase = 1
            verify(!findNamed(page, "recognizingState").carouselRunning)
            compare(findNamed(page, "carouselDots").children.length - 1, 1)   // one dot and its repeater
            page.referenceImages = ["file:///tmp/r.png", "", ""]
            verify(findNamed(page, "recognizingState").carouselRunning)
        }

        function test_nameFormLimitsAndSubmits() {
            page.chooseMain(["file:///tmp/main.png"])
            page.referenceImages = ["file:///tmp/r.png", "", ""]
            Generation.phase = 3
            const field = findNamed(page, "nameField")
            const submit = findNamed(page, "submitButton")
            tryCompare(field, "activeFocus", true)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Space)
            verify(!submit.enabled)
            field.text = ""
            for (let i = 0; i < 21; ++i)
                keyClick(Qt.Key_A)
            compare(field.text.length, 20)
            // A refused confirmation leaves the page as it is.
            AppController.confirmAnswer = false
            mouseClick(submit)
            compare(AppController.count("confirmPetGeneration"), 1)
            compare(String(page.selectedImage), "file:///tmp/main.png")
            compare(field.text.length, 20)
            AppController.confirmAnswer = true
            keyClick(Qt.Key_Return)
            compare(AppController.count("confirmPetGeneration"), 2)
            compare(AppController.lastArgs("confirmPetGeneration")[0], "aaaaaaaaaaaaaaaaaaaa")
            compare(String(page.selectedImage), "")
            compare(String(page.submittedImage), "file:///tmp/main.png")
            compare(page.referenceImages.map(String), ["", "", ""])
            compare(field.text, "")
            // Later views still show the submitted photo; the upload view after a reset does not.
            Generation.phase = 4
            compare(String(page.displaySelectedImage), "file:///tmp/main.png")
            Generation.phase = 0
            compare(String(page.displaySelectedImage), "")
        }

        function test_breedTitles_data() {
            return [
                { tag: "cat", breed: "英国短毛猫", title: "识别到一只可爱的猫猫", subtitle: "品种：英国短毛猫" },
                { tag: "dog", breed: "金毛寻回犬", title: "识别到一只可爱的狗狗", subtitle: "品种：金毛寻回犬" },
                { tag: "cat breed without the character", breed: "布偶", title: "识别到一只可爱的狗狗", subtitle: "品种：布偶" },
                { tag: "none", breed: "", title: "识别到一只可爱的小宠物", subtitle: "品种识别完成" }
            ]
        }

        function test_breedTitles(data) {
            PetApi.recognition = ({ detectedBreedName: data.breed })
            Generation.phase = 3
            compare(findNamed(page, "breedTitle").text, data.title)
            compare(findNamed(page, "breedSubtitle").text, data.subtitle)
        }

        function test_failurePanels_data() {
            return [
                { tag: "unsupported", kind: 1, panel: "unsupportedPanel", resets: true },
                { tag: "unrecognized", kind: 2, panel: "unrecognizedPanel", resets: true },
                { tag: "generation", kind: 3, panel: "networkPanel", resets: false }
            ]
        }

        function test_failurePanels(data) {
            page.chooseMain(["file:///tmp/main.png"])
            page.referenceImages = ["file:///tmp/r.png", "", ""]
            Generation.phase = 6
            Generation.failureKind = data.kind
            for (const name of ["unsupportedPanel", "unrecognizedPanel", "networkPanel"])
                compare(findNamed(page, name).visible, name === data.panel, name)
            mouseClick(findNamed(findNamed(page, data.panel), "retryButton"))
            if (data.resets) {
                compare(Generation.count("reset"), 1)
                compare(String(page.selectedImage), "")
                compare(page.referenceImages.map(String), ["file:///tmp/r.png", "", ""])
                compare(AppController.count("retryPetGeneration"), 0)
            } else {
                compare(AppController.count("retryPetGeneration"), 1)
                compare(Generation.count("reset"), 0)
            }
        }

        function test_completedViewReportsShareEntryAndShares() {
            PetProfiles.currentProfile = ({ id: "p1", name: "Mimi" })
            Generation.phase = 5
            compare(AppController.count("recordPetShareEntryView"), 1)
            compare(AppController.lastArgs("recordPetShareEntryView"), ["p1", "generation_success"])
            const share = findNamed(page, "shareButton")
            compare(share.text, "分享给好友")
            const spy = signalSpy.createObject(page, { target: page, signalName: "requestPetShare" })
            mouseClick(share)
            compare(spy.count, 1)
            AppController.petShareBusy = true
            page.petShareBusy = true
            compare(share.text, "生成中")
            verify(!share.enabled)
        }

        function test_backButtonDiscardsTheDraft() {
            page.chooseMain(["file:///tmp/main.png"])
            Generation.phase = 3
            const spy = signalSpy.createObject(page, { target: page, signalName: "requestClose" })
            findNamed(page, "backButton").triggered()
            compare(spy.count, 1)
            compare(Generation.count("reset"), 1)
            compare(String(page.selectedImage), "")
        }

        Component {
            id: signalSpy
            SignalSpy {}
        }
    }
}
