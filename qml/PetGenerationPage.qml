pragma ComponentBehavior: Bound
import QtQuick
import Pawsel.Client
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// The panel page that turns photos of a cat or dog into a generated pet: one state view per
// phase of the generation workflow. It holds only the user's photo choices; every step with an
// effect goes through the controller, and the phase comes from the `Generation` singleton.
Item {
    id: page

    property bool playbackActive: visible
    property url selectedImage
    property url submittedImage
    property var referenceImages: ["", "", ""]
    property int pendingReferenceSlotIndex: -1
    property int carouselIndex: 0
    property bool petShareBusy: false

    readonly property int idlePhase: 0
    readonly property int recognizingPhase: 1
    readonly property int uploadingPhase: 2
    readonly property int recognizedPhase: 3
    readonly property int generatingPhase: 4
    readonly property int completedPhase: 5
    readonly property int failedPhase: 6
    readonly property int phase: Generation.phase
    readonly property int effectiveFailureKind: Generation.failureKind
    readonly property bool backButtonVisible: AppController.petGenerationBackVisible && phase !== completedPhase
    readonly property url displaySelectedImage: selectedImage.toString() !== "" ? selectedImage
                                                : (phase === idlePhase ? "" : submittedImage)
    readonly property bool hasSelectedImage: displaySelectedImage.toString() !== ""
    readonly property bool softwareFailurePhotoFallback: GraphicsInfo.api === GraphicsInfo.Software || RenderingEnvironment.softwareRasterizer
    readonly property url displayGeneratedImage: AppController.generatedPetPhotoSource
    readonly property string displayBreedName: PetApi.recognition.detectedBreedName
    readonly property var carouselSources: {
        const sources = []
        if (displaySelectedImage.toString() !== "")
            sources.push(displaySelectedImage)
        for (let i = 0; i < referenceImages.length; ++i) {
            if (String(referenceImages[i]) !== "")
                sources.push(referenceImages[i])
        }
        return sources
    }
    // Which state view shows.
    readonly property string stateView: {
        switch (phase) {
        case recognizingPhase:
        case uploadingPhase: return "recognizing"
        case recognizedPhase: return "recognized"
        case generatingPhase: return "generating"
        case completedPhase: return "completed"
        case failedPhase: return "failed"
        default: return "upload"
        }
    }

    signal requestClose()
    signal requestWallpaper()
    signal requestPetShare()

    // A candidate is a picture when its name ends in .jpg, .jpeg or .png, in any case.
    function isImage(candidate) {
        const text = String(candidate).toLowerCase()
        return text.endsWith(".jpg") || text.endsWith(".jpeg") || text.endsWith(".png")
    }

    function chooseMain(candidates) {
        for (let i = 0; i < candidates.length; ++i) {
            if (isImage(candidates[i])) {
                selectedImage = candidates[i]
                submittedImage = ""
                return
            }
        }
    }

    // Visits the slots s, s + 1, s + 2 (cyclically) and fills each empty one with the next picture.
    function chooseReferences(slot, candidates) {
        const slots = referenceImages.slice()
        while (slots.length < 3)
            slots.push("")
        let next = 0
        for (let visited = 0; visited < 3; ++visited) {
            const index = (slot + visited) % 3
            if (String(slots[index]) !== "")
                continue
            while (next < candidates.length && !isImage(candidates[next]))
                ++next
            if (next >= candidates.length)
                break
            slots[index] = candidates[next++]
        }
        referenceImages = slots
    }

    function removeReference(slot) {
        const slots = referenceImages.slice()
        slots[slot] = ""
        referenceImages = slots
    }

    function startRecognition() {
        if (!hasSelectedImage || PetApi.interactiveBusy)
            return false
        carouselIndex = 0
        return AppController.startPetRecognition(selectedImage, referenceImages)
    }

    function breedTitle(breed) {
        if (!breed)
            return "识别到一只可爱的小宠物"
        return "识别到一只可爱的" + (breed.indexOf("猫") >= 0 ? "猫猫" : "狗狗")
    }

    function breedSubtitle(breed) {
        return breed ? "品种：" + breed : "品种识别完成"
    }

    function submitGeneration(name) {
        if (!AppController.confirmPetGeneration(name))
            return false
        submittedImage = selectedImage
        selectedImage = ""
        referenceImages = ["", "", ""]
        carouselIndex = 0
        return true
    }

    function discardRecognizedDraft() {
        if (phase !== recognizedPhase)
            return
        selectedImage = ""
        submittedImage = ""
        referenceImages = ["", "", ""]
        pendingReferenceSlotIndex = -1
        carouselIndex = 0
        recognizedView.clearName()
        Generation.reset()
    }

    function retryFromFailure() {
        if (effectiveFailureKind === 1 || effectiveFailureKind === 2) {
            selectedImage = ""
            Generation.reset()
            carouselIndex = 0
        } else {
            AppController.retryPetGeneration()
        }
    }

    function reportShareEntryView() {
        if (visible && phase === completedPhase && PetProfiles.currentProfile.id)
            AppController.recordPetShareEntryView(PetProfiles.currentProfile.id, "generation_success")
    }

    onVisibleChanged: reportShareEntryView()
    onPhaseChanged: reportShareEntryView()

    Rectangle { anchors.fill: parent; color: "white" }
    AmbientGlowBackground {
        anchors.fill: parent
        visible: page.phase === page.recognizingPhase || page.phase === page.uploadingPhase
    }

    // The 960 by 640 design canvas, centred and scaled uniformly.
    Item {
        id: canvas
        width: 960
        height: 640
        anchors.centerIn: parent
        scale: Math.min(page.width / 960, page.height / 640)

        GenerationUploadState {
            objectName: "uploadState"
            anchors.fill: parent
            visible: page.stateView === "upload"
            page: page
        }
        GenerationRecognizingState {
            objectName: "recognizingState"
            anchors.fill: parent
            visible: page.stateView === "recognizing"
            page: page
        }
        GenerationRecognizedState {
            id: recognizedView
            objectName: "recognizedState"
            anchors.fill: parent
            visible: page.stateView === "recognized"
            page: page
        }
        GenerationGeneratingState {
            objectName: "generatingState"
            anchors.fill: parent
            visible: page.stateView === "generating"
            page: page
        }
        GenerationCompletedState {
            objectName: "completedState"
            anchors.fill: parent
            visible: page.stateView === "completed"
            page: page
        }
        GenerationFailedState {
            objectName: "failedState"
            anchors.fill: parent
            visible: page.stateView === "failed"
            page: page
        }
        GenerationBackButton {
            objectName: "backButton"
            x: 62
            y: 60
            visible: page.backButtonVisible
            onTriggered: {
                page.discardRecognizedDraft()
                page.requestClose()
            }
        }
    }
}
