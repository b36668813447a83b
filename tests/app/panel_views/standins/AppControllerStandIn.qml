pragma Singleton
import QtQuick

// The application controller as the panel sees it: writable state and recorded calls.
QtObject {
    id: controller

    property string statusMessage: ""
    property string settingsSaveProblem: ""
    property bool onboardingPending: false
    property bool loginRequired: false
    property bool trayAvailable: false
    property bool petResourcesSyncing: false
    property string buildEditionLabel: "测试版"
    property bool accountDeletionEntryVisible: false
    property bool wellnessTrialAvailable: true
    property string wellnessTrialUnavailableReason: ""
    property QtObject acquisitionSurvey: null
    property QtObject skills: null
    property QtObject homeSleep: null
    property bool openExternalUrlAnswer: true
    property var calls: []

    signal lifecycleChanged()
    signal aboutRequested()
    signal called(string name)

    function record(name, args) {
        calls = calls.concat([{ name: name, args: args }])
        called(name)
    }
    function count(name) {
        return calls.filter(call => call.name === name).length
    }
    function argsOf(name) {
        return calls.filter(call => call.name === name).map(call => call.args)
    }
    function reset() {
        statusMessage = ""
        settingsSaveProblem = ""
        onboardingPending = false
        loginRequired = false
        trayAvailable = false
        petResourcesSyncing = false
        accountDeletionEntryVisible = false
        wellnessTrialAvailable = true
        acquisitionSurvey = null
        skills = null
        homeSleep = null
        calls = []
    }

    function showPanel() { record("showPanel", []) }
    function quit() { record("quit", []) }
    function completeOnboarding(createPet) { record("completeOnboarding", [createPet]) }
    function completeOnboardingToDesktop() { record("completeOnboardingToDesktop", []) }
    function enterWallpaperPage(source) { record("enterWallpaperPage", [source]) }
    function showPetGenerationPage(backVisible) { record("showPetGenerationPage", [backVisible]) }
    function openExternalUrl(url) { record("openExternalUrl", [url]); return openExternalUrlAnswer }
    function refreshPlatformSettings() { record("refreshPlatformSettings", []) }
    function statusMessagePresented() { record("statusMessagePresented", []) }
    function setStartupAtLoginFromUi(enabled) { record("setStartupAtLoginFromUi", [enabled]) }
    function openDiagnosticRecords() { record("openDiagnosticRecords", []) }
    function retryPostLoginPetFetch() { record("retryPostLoginPetFetch", []); return true }
    function requestWellnessTrial() { record("requestWellnessTrial", []); return true }
    function requestHomeSleep(dropped) { record("requestHomeSleep", [dropped]) }
    function requestHomeEating(dropped) { record("requestHomeEating", [dropped]) }
}
