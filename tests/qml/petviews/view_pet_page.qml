import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Application 1.0

// The pet home page: the scene state and its speech bubble, the pet switcher with its queued
// choice, the creation request, the share entry, home sleep texts, the profile dialogs and the
// round avatar on the software renderer.
Item {
    id: root
    width: 1024
    height: 640

    Component {
        id: pageComponent
        PetPage { anchors.fill: parent }
    }

    function profile(id, status, extra) {
        const result = { id: id, name: "Mimi", avatarStatus: status, userId: "u1", birthday: 0, gender: "",
                         personality: "", ownerCall: "", avatarSource: "", species: "cat", desktopToyReady: false }
        for (const key in extra || {})
            result[key] = extra[key]
        return result
    }

    TestCase {
        name: "PetPage"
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

        function show(current, profiles, selected) {
            PetProfiles.profiles = profiles
            PetProfiles.currentProfile = current
            AppSettings.selectedPetId = selected
        }

        function init() {
            AppController.clearCalls()
            Generation.clearCalls()
            AppController.petResourceSyncFailed = false
            AppController.petShareBusy = false
            AppController.currentPetPhotoSource = ""
            AppController.homeSleep = null
            PetProfiles.hasCompletedProfile = false
            PetProfiles.hasGeneratingProfile = false
            Update.clearCalls()
            Update.updateReminderAvailable = false
            Update.reminderVisible = false
            Update.packageReady = false
            root.width = 1024
            root.height = 640
            show({}, [], "")
            page = createTemporaryObject(pageComponent, root)
            verify(page)
        }

        function test_sceneState_data() {
            const ready = { presentationReady: true }
            return [
                { tag: "nothing", current: {}, profiles: [], selected: "", completed: false, pendingDefault: "",
                  state: "empty", message: "zu在桌面，快来\n生成自己的爱宠数字分身～", action: "去生成", width: 60 },
                { tag: "generating behind the built-in pet", current: {},
                  profiles: [root.profile("p1", "generating", { presentationReady: false })], selected: "",
                  completed: false, pendingDefault: "",
                  state: "generating", message: "Mimi的数字分身\n正在生成哦，请稍候～", action: "查看进度", width: 72 },
                { tag: "nameless generation", current: {},
                  profiles: [root.profile("p1", "priority_ready", { presentationReady: false, name: "  " })],
                  selected: "", completed: false, pendingDefault: "",
                  state: "generating", message: "自定义宠物的数字分身\n正在生成哦，请稍候～", action: "查看进度", width: 72 },
                { tag: "custom pet generating", current: root.profile("p1", "Priority", ready),
                  profiles: [root.profile("p1", "Priority", ready)], selected: "p1", completed: false, pendingDefault: "",
                  state: "generating", message: "Mimi的数字分身\n正在生成哦，请稍候～", action: "查看进度", width: 72 },
                { tag: "failed custom pet", current: root.profile("p1", "failed"),
                  profiles: [root.profile("p1", "failed")], selected: "p1", completed: false, pendingDefault: "",
                  state: "failed", message: "Mimi没有出现，\n可以查看详情了解哦～", action: "查看详情", width: 72 },
                { tag: "built-in chosen over a failed pet", current: root.profile("p1", "failed"),
                  profiles: [root.profile("p1", "failed")], selected: "", completed: false, pendingDefault: "p1",
                  state: "success", message: "zu 去桌面陪你啦～", action: "", width: 72 },
                { tag: "custom pet shown", current: root.profile("p1", "success", ready),
                  profiles: [root.profile("p1", "success", ready)], selected: "p1", completed: true, pendingDefault: "",
                  state: "success", message: "Mimi 去桌面陪你啦～", action: "", width: 72 },
                { tag: "built-in pet shown", current: root.profile("p1", "success", ready),
                  profiles: [root.profile("p1", "success", ready)], selected: "", completed: true, pendingDefault: "",
                  state: "success", message: "zu 去桌面陪你啦～", action: "", width: 72 }
            ]
        }

        function test_sceneState(data) {
            PetProfiles.hasCompletedProfile = data.completed
            show(data.current, data.profiles, data.selected)
            page.pendingDefaultPetId = data.pendingDefault
            compare(page.petSceneState, data.state)
            const speech = findNamed(page, "petSceneSpeech")
            compare(speech.message, data.message)
            compare(speech.hasAction, data.action !== "")
            compare(speech.actionText, data.action)
            if (data.action !== "")
                compare(speech.actionWidth, data.width)
            compare(findNamed(speech, "speechMessage").maximumLineCount, data.action !== "" ? 2 : 3)
            compare(speech.sceneRect, data.action !== "" ? Qt.rect(625, 100, 238, 158) : Qt.rect(646, 152, 182, 116))
        }

        // The bubble keeps its room point and scales with the room.
        function test_speechFollowsTheRoom() {
            const speech = findNamed(page, "petSceneSpeech")
            compare(speech.scale, 1)
            const topCentre = speech.mapToItem(root, speech.width / 2, 0)
            compare(topCentre.x, 625 + 119)
            compare(topCentre.y, 100 - 20)
            root.width = 2048
            root.height = 1280
            tryCompare(speech, "scale", 2)
            const moved = speech.mapToItem(root, speech.width / 2, 0)
            compare(moved.x, (625 + 119) * 2)
            compare(moved.y, (100 - 20) * 2)
            root.width = 1024
            root.height = 640
        }

        function test_homeSleepTexts_data() {
            return [
                { tag: "eating", phase: "eating", message: "吃饭中", shown: true },
                { tag: "sleeping", phase: "sleeping", message: "zzz", shown: true },
                { tag: "returning", phase: "returning", message: "zzz", shown: false }
            ]
        }

        function test_homeSleepTexts(data) {
            const home = Qt.createQmlObject("import Pawsel.Application 1.0; HomeSleepStandIn {}", root)
            home.active = true
            home.phase = data.phase
            AppController.homeSleep = home
            const speech = findNamed(page, "petSceneSpeech")
            compare(speech.message, data.message)
            verify(!speech.hasAction)
            compare(speech.shown, data.shown)
            AppController.homeSleep = null
            home.destroy()
        }

        function test_bubbleHiddenWhenInactive() {
            page.panelActive = false
            verify(!findNamed(page, "petSceneSpeech").shown)
        }

        // The capsule's name is elided at 160 units; the capsule grows up to 320.
        function test_longNameElides() {
            const longName = root.profile("p1", "success", { presentationReady: true, name: "一二三四五六七八九十一二三四五六七八九十" })
            show(longName, [longName], "p1")
            const name = findNamed(page, "petNameText")
            compare(name.text, "一二三四五六七八九十一二三四五六七八九十")
            verify(name.width <= 160)
            verify(name.truncated)
            const capsule = findNamed(page, "petCapsule")
            verify(capsule.width >= 188 && capsule.width <= 320)
            verify(findNamed(page, "petProfileButton").visible)
        }

        function test_trayChoices_data() {
            const ready = { presentationReady: true }
            return [
                { tag: "no custom pet", current: {}, profiles: [], selected: "", builtin: false, custom: false },
                { tag: "custom pet shown", current: root.profile("p1", "success", ready),
                  profiles: [root.profile("p1", "success", ready)], selected: "p1", builtin: true, custom: false },
                { tag: "built-in shown, custom ready", current: root.profile("p1", "success", ready),
                  profiles: [root.profile("p1", "success", ready)], selected: "", builtin: false, custom: true },
                { tag: "custom still generating", current: {},
                  profiles: [root.profile("p1", "generating", { presentationReady: false })], selected: "",
                  builtin: false, custom: false }
            ]
        }

        function test_trayChoices(data) {
            show(data.current, data.profiles, data.selected)
            mouseClick(findNamed(page, "petSwitchButton"))
            verify(page.petSwitcherExpanded)
            tryCompare(findNamed(page, "petSwitcherTray"), "visible", true)
            compare(findNamed(page, "petChoice_builtin").visible, data.builtin)
            compare(findNamed(page, "petChoice_custom").visible, data.custom)
            verify(findNamed(page, "petChoice_add").visible)
        }

        // Picking the built-in pet: the tray closes first, the switch waits, then the choice is
        // committed and the custom pet remembered as the one the user left.
        function test_queuedSelectionCommitsAfterTheTrayCloses() {
            const failed = root.profile("p1", "failed")
            show(failed, [failed], "p1")
            page.petSwitcherExpanded = true
            const tray = findNamed(page, "petSwitcherTray")
            tryCompare(tray, "revealed", 1)
            const choice = findNamed(page, "petChoice_builtin")
            tryCompare(choice, "reveal", 1)
            mouseClick(choice)
            verify(!page.petSwitcherExpanded)
            verify(!findNamed(page, "petSwitchButton").enabled)
            compare(AppController.count("selectPet"), 0)
            tryCompare(tray, "visible", false)
            compare(AppController.count("selectPet"), 1)
            compare(AppController.lastArgs("selectPet")[0], "")
            compare(page.pendingDefaultPetId, "p1")
            verify(findNamed(page, "petSwitchButton").enabled)
            compare(page.petSceneState, "success")
        }

        function test_creationRequest_data() {
            const ready = { presentationReady: true }
            return [
                { tag: "sync failed", syncFailed: true, generating: false, current: {}, profiles: [], selected: "",
                  calls: ["retryPetResourceSync"], reset: false, requested: false },
                { tag: "a profile generating", syncFailed: false, generating: true, current: {}, profiles: [], selected: "",
                  calls: ["openCurrentPetGeneration"], reset: false, requested: true },
                { tag: "failed pet", syncFailed: false, generating: false, current: root.profile("p1", "failed"),
                  profiles: [root.profile("p1", "failed")], selected: "p1",
                  calls: ["openCurrentPetGeneration"], reset: false, requested: true },
                { tag: "limit", syncFailed: false, generating: false, current: root.profile("p1", "success", ready),
                  profiles: [root.profile("p1", "success", ready)], selected: "p1",
                  calls: ["showPetCreationLimit"], reset: false, requested: false },
                { tag: "new pet", syncFailed: false, generating: false, current: {}, profiles: [], selected: "",
                  calls: [], reset: true, requested: true }
            ]
        }

        function test_creationRequest(data) {
            AppController.petResourceSyncFailed = data.syncFailed
            PetProfiles.hasGeneratingProfile = data.generating
            show(data.current, data.profiles, data.selected)
            const requested = signalSpy.createObject(page, { target: page, signalName: "requestPetGeneration" })
            page.requestCreation()
            const names = ["retryPetResourceSync", "openCurrentPetGeneration", "showPetCreationLimit"]
            for (const name of names)
                compare(AppController.count(name), data.calls.indexOf(name) >= 0 ? 1 : 0, name)
            compare(Generation.count("reset"), data.reset ? 1 : 0)
            compare(requested.count, data.requested ? 1 : 0)
        }

        // The bubble's action is the creation request.
        function test_bubbleActionRequestsCreation() {
            const requested = signalSpy.createObject(page, { target: page, signalName: "requestPetGeneration" })
            mouseClick(findNamed(page, "speechAction"))
            compare(Generation.count("reset"), 1)
            compare(requested.count, 1)
        }

        function test_shareEntry() {
            const button = findNamed(page, "petShareButton")
            verify(!button.visible)
            compare(AppController.count("recordPetShareEntryView"), 0)
            const current = root.profile("p1", "success", { presentationReady: true })
            show(current, [current], "p1")
            verify(button.visible)
            compare(button.x, page.width - 164 - 32)
            Update.updateReminderAvailable = true
            compare(button.x, page.width - 164 - 90)
            const share = signalSpy.createObject(page, { target: page, signalName: "requestPetShare" })
            mouseClick(button)
            compare(share.count, 1)
            page.panelActive = false
            verify(!button.visible)
            page.panelActive = true
            compare(AppController.count("recordPetShareEntryView"), 1)
            compare(AppController.lastArgs("recordPetShareEntryView"), ["p1", "pet_home_top_right"])
        }

        function test_shareEntryReportedAtCreation() {
            const current = root.profile("p1", "success", { presentationReady: true })
            show(current, [current], "p1")
            const other = createTemporaryObject(pageComponent, root)
            verify(other)
            compare(AppController.count("recordPetShareEntryView"), 1)
        }

        // The pencil opens the viewer; its edit button opens the editor; an unchanged save closes
        // it without a request, a changed one asks the controller; the saved answer closes it.
        function test_profileDialogs() {
            const current = root.profile("p1", "success", { presentationReady: true, gender: "female",
                                                            birthday: new Date(2020, 4, 6).getTime() })
            show(current, [current], "p1")
            mouseClick(findNamed(page, "petProfileButton"))
            const viewer = page.profileDialog
            tryCompare(viewer, "opened", true)
            compare(viewer.gender, "妹妹")
            compare(viewer.birthday, "2020.05.06")
            compare(viewer.ownerCall, "未填写")
            viewer.editRequested()
            const editor = page.profileEditor
            tryCompare(editor, "opened", true)
            verify(editor.editing)
            verify(!viewer.visible)
            editor.saveCurrentDraft()
            compare(AppController.count("savePetProfile"), 0)
            tryCompare(editor, "visible", false)

            editor.openForEdit()
            tryCompare(editor, "opened", true)
            editor.nameField.text = "  小咪 "
            editor.saveCurrentDraft()
            compare(AppController.count("savePetProfile"), 1)
            const args = AppController.lastArgs("savePetProfile")
            compare(args[0], "小咪")
            compare(args[1], new Date(2020, 4, 6).getTime())
            compare(args[2], "妹妹")
            compare(args[3], "")
            compare(args[4], "")
            verify(editor.visible)
            PetApi.emitPetUpdated()
            tryCompare(editor, "visible", false)

            editor.openForEdit()
            tryCompare(editor, "opened", true)
            editor.nameField.text = ""
            editor.saveCurrentDraft()
            compare(AppController.lastArgs("savePetProfile"), ["", 0, "", "", ""])
            AppSettings.selectedPetId = ""
            tryCompare(editor, "visible", false)
        }

        function test_pencilOnlyForTheShownCustomPet() {
            const current = root.profile("p1", "success", { presentationReady: true })
            show(current, [current], "")
            verify(!findNamed(page, "petProfileButton").visible)
            compare(findNamed(page, "petNameText").text, "zu")
        }

        function shownTexts(item) {
            const texts = []
            const walk = node => {
                if (!node || !node.visible)
                    return
                if (node.text !== undefined && String(node.text).length > 0)
                    texts.push(node)
                for (let i = 0; i < node.children.length; ++i)
                    walk(node.children[i])
            }
            walk(item)
            return texts
        }

        function inside(item, rect) {
            return rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= item.width + 0.5
                   && rect.y + rect.height <= item.height + 0.5
        }

        // An offered update: the reminder's button at the page's right edge, level with the
        // capsule and over every other control; a click opens its bubble, whole on the page and
        // answering its own buttons, over the speech bubble beneath it. At the panel's default and
        // minimum sizes, for a ready package and for a failed one.
        function test_updateReminderOnThePage_data() {
            return [
                { tag: "default size, package ready", width: 960, height: 640, ready: true,
                  title: "新版本已准备好", main: "立即更新" },
                { tag: "minimum size, failed package", width: 768, height: 512, ready: false,
                  title: "更新未完成", main: "重试更新" }
            ]
        }

        function test_updateReminderOnThePage(data) {
            root.width = data.width
            root.height = data.height
            Update.packageReady = data.ready
            Update.updateReminderAvailable = true
            const button = findNamed(page, "updateReminderButton")
            verify(button)
            tryCompare(button, "opacity", 1)
            const box = button.mapToItem(page, 0, 0, button.width, button.height)
            verify(inside(page, box), JSON.stringify(box))
            compare(box.x + box.width, page.width - 32)
            const capsule = findNamed(page, "petCapsule")
            compare(box.y + box.height / 2, capsule.y + capsule.height / 2)
            // Over the speech bubble it opens onto and the skill page's layer.
            const layer = findNamed(page, "updateReminderLoader")
            verify(layer.z > findNamed(page, "petSceneSpeech").z)
            verify(layer.z > findNamed(page, "skillExperienceLoader").z)
            compare(findNamed(page, "updateReminderDot").opacity, 1)

            mouseClick(button)
            compare(Update.count("showUpdateReminder"), 1)
            const bubble = findNamed(page, "updateReminderBubble")
            tryCompare(bubble, "opacity", 1)
            tryCompare(findNamed(page, "updateReminderDot"), "opacity", 0)
            verify(inside(page, bubble.mapToItem(page, 0, 0, bubble.width, bubble.height)))
            const texts = shownTexts(bubble)
            const words = texts.map(text => String(text.text))
            for (const expected of [data.title, data.main, "下次启动时更新", "以后自动下载并安装更新",
                                    "立即更新将安装并重启应用"])
                verify(words.indexOf(expected) >= 0, expected + " in " + words)
            for (const text of texts)
                verify(inside(page, text.mapToItem(page, 0, 0, text.width, text.height)), text.text)

            // A press on the bubble stays there, even where the speech bubble's action lies beneath.
            const requested = signalSpy.createObject(page, { target: page, signalName: "requestPetGeneration" })
            const action = findNamed(page, "speechAction")
            const under = action.mapToItem(bubble, action.width / 2, action.height / 2)
            if (under.x > 0 && under.y > 0 && under.x < bubble.width && under.y < bubble.height)
                mouseClick(bubble, under.x, under.y)
            mouseClick(bubble, 24, bubble.height - 8)
            compare(requested.count, 0)

            mouseClick(findNamed(page, "installNowButton"))
            compare(Update.count("downloadAndInstall"), 1)
            mouseClick(findNamed(page, "installNextLaunchButton"))
            compare(Update.count("installOnNextLaunch"), data.ready ? 1 : 0)
            mouseClick(findNamed(page, "updateReminderClose"))
            compare(Update.count("dismissUpdateReminder"), 1)
            tryCompare(bubble, "visible", false)
        }

        // The software renderer draws the avatar itself, still round.
        function test_softwareAvatarIsRound() {
            const current = root.profile("p1", "success", { presentationReady: true })
            // A square red picture.
            AppController.currentPetPhotoSource = Qt.resolvedUrl("square_photo.png")
            show(current, [current], "p1")
            const software = findNamed(page, "petAvatarPictureSoftware")
            tryCompare(software, "visible", true)
            verify(!findNamed(page, "petAvatarFallback").visible)
            // Read from the page's picture: the canvas draws into the window only.
            const red = point => {
                const at = software.mapToItem(page, point[0], point[1])
                const c = grabImage(page).pixel(Math.round(at.x), Math.round(at.y))
                return c.r > 0.8 && c.g < 0.3
            }
            tryVerify(() => red([28, 28]), 5000)
            verify(red([28, 2]) && red([2, 28]) && red([53, 28]))
            verify(!red([3, 3]) && !red([52, 52]) && !red([52, 3]))
        }
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
