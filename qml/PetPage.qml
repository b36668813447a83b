import QtQuick
import Pawsel.Client
import QtQuick.Controls.Basic
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// The pet home page over the room: the capsule naming the shown pet with its avatar, profile
// pencil and pet switcher, the share button, the skill entry and the speech bubble that tells
// the state of the user's custom pet and offers the next step. Everything with an effect goes
// through the controller; the page keeps only the switcher's queued choice and the pending
// built-in pet.
Flickable {
    id: page

    property bool panelActive: true
    property bool petShareBusy: AppController.petShareBusy
    property real renderScale: 1
    property bool petSwitcherExpanded: false

    // The pet the user chose the built-in pet over while it generated or failed.
    property string pendingDefaultPetId: ""
    // The switcher's choice, committed when the tray has closed; null: none queued.
    property var queuedSelection: null

    readonly property alias policy: presentation
    readonly property alias profileDialog: viewer
    readonly property alias profileEditor: editor
    readonly property alias speech: bubble
    readonly property alias shareButton: share

    readonly property var profile: PetProfiles.currentProfile || ({})
    readonly property var profileList: PetProfiles.profiles || []
    readonly property string profileId: String(profile.id !== undefined ? profile.id : "").trim()
    readonly property string avatarStatus: String(profile.avatarStatus !== undefined ? profile.avatarStatus : "").toLowerCase()
    readonly property bool isGenerating: avatarStatus === "generating" || avatarStatus === "priority"
    readonly property bool isFailed: avatarStatus.indexOf("failed") >= 0
    readonly property bool hasCustomPet: profileId !== "" && avatarStatus === "success"
    readonly property bool hasCompletedCustomPet: hasCustomPet || PetProfiles.hasCompletedProfile
    readonly property bool showCustomPet: presentation.isReady(profile) && profileId !== ""
                                          && (hasCustomPet || isGenerating || isFailed)
    readonly property string selectedPetId: String(AppSettings.selectedPetId || "")
    readonly property bool customSelected: showCustomPet && selectedPetId === profileId
    readonly property var catalogCustomProfile: presentation.firstReady(profileList, profile)
    readonly property bool selectorHasCustomPet: presentation.idOf(catalogCustomProfile) !== ""
                                                 && presentation.isReady(catalogCustomProfile)
    readonly property bool pendingPetUsesDefault: pendingDefaultPetId !== "" && pendingDefaultPetId === profileId
                                                  && (isGenerating || isFailed)
    readonly property bool effectiveCustomSelected: showCustomPet
                                                    && (customSelected || ((isGenerating || isFailed) && !pendingPetUsesDefault))
    readonly property string profileName: String(profile.name !== undefined ? profile.name : "").trim()
    readonly property string displayPetName: effectiveCustomSelected ? (profileName !== "" ? profileName : "自定义宠物") : "zu"
    readonly property bool activePetEditable: effectiveCustomSelected && showCustomPet
    readonly property url scenePetPhotoSource: customSelected ? AppController.currentPetPhotoSource
                                                              : (profile.avatarSource ? profile.avatarSource : "")
    readonly property var pendingGeneration: presentation.firstPendingGeneration(profileList)
    readonly property bool hasPendingGeneration: presentation.idOf(pendingGeneration) !== ""
    readonly property string petSceneState: {
        if (!effectiveCustomSelected && hasPendingGeneration)
            return "generating"
        if (pendingPetUsesDefault)
            return "success"
        if (isGenerating)
            return "generating"
        if (isFailed)
            return "failed"
        if (hasCompletedCustomPet)
            return "success"
        return "empty"
    }
    readonly property var homeSleep: AppController.homeSleep !== undefined ? AppController.homeSleep : null
    readonly property var skills: AppController.skills !== undefined ? AppController.skills : null
    readonly property bool homeSleepActive: homeSleep !== null && homeSleep.active === true
    readonly property bool skillPageOpen: skills !== null && skills.opened === true
    readonly property string speechMessage: {
        if (homeSleepActive)
            return homeSleep.phase === "eating" ? "吃饭中" : "zzz"
        switch (petSceneState) {
        case "generating": {
            const name = effectiveCustomSelected ? displayPetName
                                                 : presentation.pendingGenerationName(profileList, "自定义宠物")
            return name + "的数字分身\n正在生成哦，请稍候～"
        }
        case "failed": return displayPetName + "没有出现，\n可以查看详情了解哦～"
        case "empty": return "zu在桌面，快来\n生成自己的爱宠数字分身～"
        default: return displayPetName + " 去桌面陪你啦～"
        }
    }
    readonly property string speechAction: {
        if (homeSleepActive)
            return ""
        switch (petSceneState) {
        case "generating": return "查看进度"
        case "failed": return "查看详情"
        case "empty": return "去生成"
        default: return ""
        }
    }
    readonly property bool speechShown: visible && panelActive && !skillPageOpen
                                        && (!homeSleepActive || homeSleep.phase === "sleeping" || homeSleep.phase === "eating")
    readonly property bool skillEntryShown: visible && panelActive && skills !== null && selectedPetId !== ""
                                            && Window.window !== null && Window.window.visible
    readonly property bool updateReminderAvailable: typeof Update !== "undefined" && Update !== null
                                                    && Update.updateReminderAvailable === true
    readonly property string switcherKey: profileId + "|" + petSceneState

    signal requestPetGeneration()
    signal requestPetShare()

    // The profile values both dialogs show.
    function birthdayText(milliseconds) {
        const value = Number(milliseconds)
        if (!(value > 0))
            return "未填写"
        const date = new Date(value)
        const pad = n => (n < 10 ? "0" : "") + n
        return date.getFullYear() + "." + pad(date.getMonth() + 1) + "." + pad(date.getDate())
    }

    function orPlaceholder(text) {
        const value = String(text === undefined || text === null ? "" : text).trim()
        return value === "" ? "未填写" : value
    }

    function personalityName(code) {
        return typeof Update !== "undefined" && Update !== null && Update.displayPersonality
               ? Update.displayPersonality(String(code || "")) : String(code || "")
    }

    function personalityNames() {
        const result = []
        const options = typeof Update !== "undefined" && Update !== null ? (Update.personalityOptions || []) : []
        for (let i = 0; i < options.length; ++i) {
            const name = String(options[i] && options[i].name !== undefined ? options[i].name : options[i])
            if (name !== "" && result.indexOf(name) < 0)
                result.push(name)
        }
        const current = String(personalityName(profile.personality)).trim()
        if (current !== "" && result.indexOf(current) < 0)
            result.push(current)
        return result
    }

    function closeProfileDialogs() {
        viewer.close()
        editor.close()
    }

    // The editor's save: an empty name still goes to the controller (which asks for one);
    // unchanged values close the editor without a request.
    function handleEditorSave(name, birthdayTimestamp, gender, personality, ownerCall) {
        if (String(name).trim() === "") {
            AppController.savePetProfile("", 0, "", "", "")
            return
        }
        const current = Number(profile.birthday) > 0 ? Number(profile.birthday) : 0
        const clean = value => { const text = String(value || "").trim(); return text === "未填写" ? "" : text }
        if (name === profileName && Number(birthdayTimestamp) === current
                && clean(gender) === clean(AppController.displayGender(String(profile.gender || "")))
                && clean(personality) === clean(personalityName(profile.personality))
                && clean(ownerCall) === String(profile.ownerCall || "").trim()) {
            editor.close()
            return
        }
        AppController.savePetProfile(name, birthdayTimestamp, gender, personality, ownerCall)
    }

    // Pet switcher: the queued choice is committed once the tray has closed.
    function queueSelection(petId) {
        queuedSelection = petId
        if (tray.visible)
            petSwitcherExpanded = false
        else
            commitQueuedSelection()
    }

    function commitQueuedSelection() {
        if (queuedSelection === null)
            return
        const petId = queuedSelection
        queuedSelection = null
        pendingDefaultPetId = petId === "" ? profileId : ""
        AppController.selectPet(petId)
    }

    function requestCreation() {
        petSwitcherExpanded = false
        if (AppController.petResourceSyncFailed) {
            AppController.retryPetResourceSync()
            return
        }
        if (PetProfiles.hasGeneratingProfile || isGenerating || isFailed) {
            AppController.openCurrentPetGeneration()
            requestPetGeneration()
            return
        }
        if (selectorHasCustomPet) {
            AppController.showPetCreationLimit()
            return
        }
        Generation.reset()
        requestPetGeneration()
    }

    // Generating with the custom pet shown opens the tray (next turn, if still so); failed or
    // empty closes it.
    function reviewSwitcher() {
        const key = switcherKey
        if (petSceneState === "generating" && effectiveCustomSelected) {
            Qt.callLater(() => {
                if (page.switcherKey === key && page.petSceneState === "generating" && page.effectiveCustomSelected)
                    page.petSwitcherExpanded = true
            })
        } else if (petSceneState === "failed" || petSceneState === "empty") {
            petSwitcherExpanded = false
        }
    }

    function reportShareEntryView() {
        if (visible && panelActive && profileId !== "")
            AppController.recordPetShareEntryView(profileId, "pet_home_top_right")
    }

    function updateSkillPageVisibility() {
        if (skills !== null)
            skills.setPageVisible(skillEntryShown)
    }

    interactive: false
    contentWidth: width
    contentHeight: height
    clip: false

    onSwitcherKeyChanged: reviewSwitcher()
    onPanelActiveChanged: {
        if (!panelActive) {
            petSwitcherExpanded = false
            closeProfileDialogs()
        } else {
            reportShareEntryView()
        }
    }
    onVisibleChanged: {
        if (!visible)
            closeProfileDialogs()
    }
    onSkillEntryShownChanged: updateSkillPageVisibility()
    Component.onCompleted: {
        reviewSwitcher()
        reportShareEntryView()
        updateSkillPageVisibility()
    }

    Connections {
        target: AppSettings
        function onSelectedPetIdChanged() {
            page.petSwitcherExpanded = false
            page.closeProfileDialogs()
            page.reviewSwitcher()
        }
    }
    Connections {
        target: PetApi
        function onCurrentPetChanged() { Qt.callLater(page.reviewSwitcher) }
        function onPetUpdated() {
            if (editor.visible) {
                editor.finishEditing()
                editor.close()
            }
            page.reviewSwitcher()
        }
    }

    PetProfilePresentationPolicy { id: presentation }

    // ---- the capsule ----
    Rectangle {
        id: capsule
        objectName: "petCapsule"
        x: 32
        y: 32
        height: 72
        radius: 36
        color: "white"
        width: Math.min(320, Math.max(188, 8 + 56 + 12 + nameText.width + (pencil.visible ? 32 : 0) + 52))

        Item {
            id: avatarFrame
            objectName: "petAvatar"
            x: 8
            y: 8
            width: 56
            height: 56

            readonly property bool photoShown: page.effectiveCustomSelected && page.scenePetPhotoSource.toString() !== ""
                                               && photo.status === Image.Ready

            CircularShadow { anchors.fill: parent }

            PetAvatarImage {
                id: photo
                objectName: "petAvatarPicture"
                anchors.fill: parent
                source: page.effectiveCustomSelected ? page.scenePetPhotoSource : ""
                visible: avatarFrame.photoShown
            }
            // The built-in pet's portrait.
            PetAvatarImage {
                objectName: "petAvatarDefault"
                anchors.fill: parent
                visible: !avatarFrame.photoShown && !page.effectiveCustomSelected
                source: "qrc:/legacy/pet_default_avatar.png"
            }
            // A custom pet without its photo yet: the pet icon.
            Image {
                id: fallback
                objectName: "petAvatarFallback"
                visible: !avatarFrame.photoShown && page.effectiveCustomSelected
                anchors.centerIn: parent
                width: 24
                height: 24
                sourceSize: Qt.size(48, 48)
                source: "qrc:/scene/nav-pet.svg"
            }
            // The pencil-less custom fallback sits on an orange disc.
            Rectangle {
                anchors.fill: parent
                radius: 28
                color: "#F2785C"
                z: -1
                visible: !avatarFrame.photoShown && page.effectiveCustomSelected
            }
        }

        Text {
            id: nameText
            objectName: "petNameText"
            x: avatarFrame.x + avatarFrame.width + 12
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(160, implicitWidth)
            text: page.displayPetName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "#212121"
            font.pixelSize: 16
            font.weight: Font.Bold
        }

        AbstractButton {
            id: pencil
            objectName: "petProfileButton"
            x: nameText.x + nameText.width + 4
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            height: 28
            visible: page.activePetEditable
            hoverEnabled: true
            Accessible.name: "宠物资料"
            background: Rectangle { radius: 14; color: pencil.hovered ? "#F5F5F5" : "transparent" }
            contentItem: Text {
                text: "✎"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: "#666666"
                font.pixelSize: 15
            }
            onClicked: viewer.openForView()
        }

        AbstractButton {
            id: switchButton
            objectName: "petSwitchButton"
            x: parent.width - width - 12
            anchors.verticalCenter: parent.verticalCenter
            width: 36
            height: 36
            enabled: page.queuedSelection === null
            hoverEnabled: true
            Accessible.name: "切换宠物"
            background: Rectangle { radius: 18; color: "#F7F7F7" }
            contentItem: Text {
                text: "›"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: "#212121"
                font.pixelSize: 22
                rotation: page.petSwitcherExpanded ? 90 : 0
                scale: switchButton.pressed ? 0.92 : (switchButton.hovered ? 1.06 : 1)
                Behavior on rotation { NumberAnimation { duration: 180 } }
                Behavior on scale { NumberAnimation { duration: switchButton.pressed ? 70 : 180 } }
            }
            onClicked: page.petSwitcherExpanded = !page.petSwitcherExpanded
        }
    }

    // ---- the switcher tray ----
    Item {
        id: tray
        objectName: "petSwitcherTray"

        readonly property bool builtInShown: page.effectiveCustomSelected
        readonly property bool customShown: page.selectorHasCustomPet && !page.effectiveCustomSelected
        readonly property real restX: capsule.x + capsule.width + 12
        property real revealed: page.petSwitcherExpanded ? 1 : 0

        x: restX - (1 - revealed) * (width + 12) / 4
        y: capsule.y + (capsule.height - height) / 2
        height: 56
        width: choices.width
        opacity: revealed
        visible: revealed > 0

        Behavior on revealed {
            NumberAnimation {
                duration: page.petSwitcherExpanded ? 220 : 160
                easing.type: Easing.OutCubic
            }
        }
        onVisibleChanged: {
            if (!visible)
                page.commitQueuedSelection()
        }

        Row {
            id: choices
            spacing: 12

            Repeater {
                model: [
                    { kind: "builtin", shown: tray.builtInShown, delay: 0 },
                    { kind: "custom", shown: tray.customShown, delay: 0 },
                    { kind: "add", shown: true, delay: tray.builtInShown || tray.customShown ? 90 : 0 }
                ]
                delegate: Item {
                    id: choice
                    required property var modelData
                    objectName: "petChoice_" + modelData.kind
                    width: 56
                    height: 56
                    visible: modelData.shown
                    property real reveal: 0
                    opacity: reveal
                    scale: 0.78 + 0.22 * reveal
                    transform: Translate { x: -14 * (1 - choice.reveal) }

                    SequentialAnimation {
                        running: page.petSwitcherExpanded && choice.visible
                        PropertyAction { target: choice; property: "reveal"; value: 0 }
                        PauseAnimation { duration: choice.modelData.delay }
                        NumberAnimation { target: choice; property: "reveal"; to: 1; duration: 280; easing.type: Easing.OutBack }
                    }

                    CircularShadow { anchors.fill: parent }
                    PetAvatarImage {
                        objectName: "petChoiceAvatar_" + choice.modelData.kind
                        anchors.centerIn: parent
                        visible: choice.modelData.kind !== "add"
                        width: 48
                        height: 48
                        source: choice.modelData.kind === "builtin" ? "qrc:/legacy/pet_default_avatar.png"
                              : (page.catalogCustomProfile.avatarSource ? page.catalogCustomProfile.avatarSource
                                                                         : "qrc:/legacy/pet_profile_empty.png")
                    }
                    Text {
                        anchors.centerIn: parent
                        visible: choice.modelData.kind === "add"
                        text: "+"
                        color: "#F2785C"
                        font.pixelSize: 26
                        font.weight: Font.Bold
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        enabled: page.petSwitcherExpanded
                        onClicked: {
                            if (choice.modelData.kind === "builtin")
                                page.queueSelection("")
                            else if (choice.modelData.kind === "custom")
                                page.queueSelection(presentation.idOf(page.catalogCustomProfile))
                            else
                                page.requestCreation()
                        }
                    }
                }
            }
        }
    }

    // ---- share, update reminder and skill entry ----
    PetShareButton {
        id: share
        objectName: "petShareButton"
        x: page.width - width - (page.updateReminderAvailable ? 90 : 32)
        y: 44
        busy: page.petShareBusy
        visible: page.panelActive && page.profileId !== ""
        onTriggered: page.requestPetShare()
    }

    // At the page's right edge, level with the capsule, over every other control of the page.
    // It gives way while the skill page is open, as the room's navigation does: the skill panel's
    // close button lies where its button is.
    Loader {
        objectName: "updateReminderLoader"
        active: typeof Update !== "undefined" && Update !== null
        enabled: !page.skillPageOpen
        x: page.width - 32 - width
        y: capsule.y + (capsule.height - 48) / 2
        z: 20
        sourceComponent: Component {
            UpdateReminder {
                updater: Update
                panelActive: page.panelActive && !page.skillPageOpen
                presentationReady: page.visible
            }
        }
    }

    Loader {
        id: skillEntry
        objectName: "skillEntryLoader"
        x: 32
        y: page.height - height - 32
        active: page.skills !== null
        visible: page.skillEntryShown
        sourceComponent: Component {
            SkillEntryButton {
                objectName: "skillEntryButton"
                controller: page.skills
                onTriggered: {
                    if (page.skills.opened)
                        page.skills.close("entry_toggle")
                    else
                        AppController.openSkills()
                }
            }
        }
    }

    Loader {
        objectName: "skillExperienceLoader"
        anchors.fill: parent
        active: page.skills !== null
        sourceComponent: Component {
            SkillExperience {
                controller: page.skills
                petName: page.effectiveCustomSelected ? page.profileName : "zu"
                petSpecies: page.effectiveCustomSelected ? String(page.profile.species || "cat") : "cat"
                topControlsBottom: capsule.y + capsule.height
                entryBounds: skillEntry.visible && skillEntry.item !== null
                             ? Qt.rect(skillEntry.x, skillEntry.y, skillEntry.width, skillEntry.height)
                             : Qt.rect(0, 0, 0, 0)
            }
        }
    }

    // ---- the speech bubble ----
    PetSceneSpeech {
        id: bubble
        objectName: "petSceneSpeech"
        followSceneCover: true
        hasAction: page.speechAction !== ""
        sceneRect: hasAction ? Qt.rect(625, 100, 238, 158) : Qt.rect(646, 152, 182, 116)
        message: page.speechMessage
        actionText: page.speechAction
        actionWidth: page.petSceneState === "empty" ? 60 : 72
        shown: page.speechShown
        onActionRequested: page.requestCreation()
    }

    // ---- the profile dialogs ----
    PetProfileDialog {
        id: viewer
        objectName: "petProfileViewer"
        petName: page.orPlaceholder(page.profile.name)
        birthday: page.birthdayText(page.profile.birthday)
        birthdayMilliseconds: Number(page.profile.birthday) > 0 ? Number(page.profile.birthday) : 0
        gender: page.orPlaceholder(AppController.displayGender(String(page.profile.gender || "")))
        personality: page.orPlaceholder(page.personalityName(page.profile.personality))
        ownerCall: page.orPlaceholder(page.profile.ownerCall)
        genderOptions: ["弟弟", "妹妹"]
        personalityOptions: page.personalityNames()
        busy: PetApi.interactiveBusy === true
        editOpensOverlay: true
        onEditRequested: {
            viewer.close()
            editor.openForEdit()
        }
    }
    PetProfileDialog {
        id: editor
        objectName: "petProfileEditor"
        petName: viewer.petName
        birthday: viewer.birthday
        birthdayMilliseconds: viewer.birthdayMilliseconds
        gender: viewer.gender
        personality: viewer.personality
        ownerCall: viewer.ownerCall
        genderOptions: viewer.genderOptions
        personalityOptions: viewer.personalityOptions
        busy: viewer.busy
        overlayDimmed: false
        closeOnUnchangedSave: true
        onSaveRequested: (name, birthdayTimestamp, gender, personality, ownerCall) =>
                         page.handleEditorSave(name, birthdayTimestamp, gender, personality, ownerCall)
    }
}
