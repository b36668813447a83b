pragma ComponentBehavior: Bound

import QtQuick
import Pawsel.Client
import QtQuick.Controls
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// The SMS sign-in page: phone entry (stage 0) and the six-digit code (stage 1). Drives the
// account service `Auth`; `Update` gives the beta invitation's picture and `AppController`
// opens outside links.
Item {
    id: page

    property bool toastActive: visible
    property string missingCodeFormUrl: "https://support.quillorin.invalid/sms-code-help"

    property int stage: 0
    readonly property int effectiveStage: stage
    property string rawPhone: ""
    property bool smsRequestPending: false
    property string pendingPhone: ""
    property string verificationPhone: ""
    property string lastSubmittedCode: ""
    property bool betaInviteAcknowledged: false
    property bool loginResetPending: false
    property alias agreementsAccepted: agreement.checked
    property alias ambientGlowPhase: glow.ambientGlowPhase

    readonly property string displayPhone: stage === 1 && verificationPhone.length === 11 ? verificationPhone
                                                                                        : rawPhone
    readonly property string displayCode: codeInput.text
    readonly property int displayCountdown: Auth.smsCooldownSeconds
    readonly property string displayAuthError: Auth.authError === "验证码错误" ? "账号或验证码错误" : Auth.authError
    readonly property string displayToast: displayAuthError.length > 0 ? displayAuthError
                                                                       : Auth.authNotice
    property string toastError: ""
    readonly property alias betaInviteOpen: betaInvite.opened
    readonly property alias toastText: toast.text
    readonly property alias toastShown: toast.shown

    signal requestBack()

    // Digits only, at most 11, grouped 3-4-4 with single blanks.
    function formatPhone(text) {
        const digits = String(text).replace(/\D/g, "").slice(0, 11)
        if (digits.length <= 3)
            return digits
        if (digits.length <= 7)
            return digits.slice(0, 3) + " " + digits.slice(3)
        return digits.slice(0, 3) + " " + digits.slice(3, 7) + " " + digits.slice(7)
    }

    function maskedPhone(number) {
        return number.length === 11 ? number.slice(0, 3) + "****" + number.slice(7) : number
    }

    function phoneEdited() {
        Auth.dismissAuthError()
        rawPhone = phoneInput.text.replace(/\D/g, "").slice(0, 11)
        const formatted = formatPhone(rawPhone)
        if (phoneInput.text !== formatted) {
            phoneInput.text = formatted
            phoneInput.cursorPosition = phoneInput.text.length
        }
    }

    function clearPhone() {
        phoneInput.text = ""
        rawPhone = ""
        Auth.dismissAuthError()
        phoneInput.forceActiveFocus()
    }

    function submitPhone() {
        if (displayPhone.length === 0 || Auth.authBusy)
            return
        if (/^1\d{10}$/.test(rawPhone) && !agreement.checked) {
            showToast("请先阅读并同意用户协议和隐私政策")
            return
        }
        const toastBefore = displayToast
        if (Auth.requestSmsCode(rawPhone)) {
            pendingPhone = rawPhone
            smsRequestPending = true
        } else if (toastActive && displayToast.length > 0 && displayToast === toastBefore) {
            // The same error again would not change the text: show it again.
            showToast(displayToast)
        }
    }

    function enterCodeStage() {
        stage = 1
        codeInput.text = ""
        lastSubmittedCode = ""
        codeInput.forceActiveFocus()
    }

    function returnToPhoneEntry() {
        stage = 0
        smsRequestPending = false
        pendingPhone = ""
        verificationPhone = ""
        lastSubmittedCode = ""
        codeInput.text = ""
        Auth.dismissAuthError()
        phoneInput.forceActiveFocus()
    }

    function codeEdited() {
        const digits = codeInput.text.replace(/\D/g, "").slice(0, 6)
        if (digits !== codeInput.text) {
            codeInput.text = digits
            codeInput.cursorPosition = digits.length
        }
        Auth.dismissAuthError()
        if (digits.length < 6)
            lastSubmittedCode = ""
        if (digits.length === 6 && !Auth.authBusy && digits !== lastSubmittedCode) {
            lastSubmittedCode = digits
            Auth.loginWithSms(displayPhone, digits)
        }
    }

    function resend() {
        codeInput.text = ""
        lastSubmittedCode = ""
        Auth.dismissAuthError()
        codeInput.forceActiveFocus()
        Auth.requestSmsCode(displayPhone)
    }

    function authStateUpdated() {
        if (!Auth.betaInviteRequired)
            betaInviteAcknowledged = false
        else if (!betaInviteAcknowledged && !betaInvite.opened)
            betaInvite.open()

        if (smsRequestPending && !Auth.authBusy) {
            smsRequestPending = false
            if (Auth.smsCooldownSeconds > 0) {
                verificationPhone = pendingPhone
                rawPhone = pendingPhone
                phoneInput.text = formatPhone(rawPhone)
                enterCodeStage()
            }
        }
        if (stage === 1 && Auth.authError.length > 0) {
            if (Auth.authError.indexOf("重新获取") >= 0) {
                returnToPhoneEntry()
            } else {
                codeInput.text = ""
                lastSubmittedCode = ""
                codeInput.forceActiveFocus()
            }
        }
    }

    function showToast(text) {
        toastError = Auth.authError
        toast.show(text)
    }

    function syncToast() {
        if (!toastActive) {
            toast.close()
            return
        }
        if (displayToast.length > 0) {
            showToast(displayToast)
        } else {
            toastError = ""
            toast.close()
        }
    }

    function resetAfterLogin() {
        stage = 0
        rawPhone = ""
        smsRequestPending = false
        pendingPhone = ""
        verificationPhone = ""
        lastSubmittedCode = ""
        betaInviteAcknowledged = false
        phoneInput.text = ""
        codeInput.text = ""
        agreement.checked = false
        loginResetPending = false
    }

    function resetIfHidden() {
        if (loginResetPending && !visible)
            resetAfterLogin()
    }

    onDisplayToastChanged: syncToast()
    onToastActiveChanged: syncToast()
    onVisibleChanged: resetIfHidden()

    Connections {
        target: Auth
        function onAuthStateChanged() { page.authStateUpdated() }
        function onLoginSucceeded() {
            page.loginResetPending = true
            page.resetIfHidden()
        }
    }

    Component.onCompleted: {
        phoneInput.text = formatPhone(rawPhone)
        phoneInput.forceActiveFocus()
        Qt.callLater(syncToast)
    }

    AmbientGlowBackground {
        id: glow
        anchors.fill: parent
    }

    Item {
        id: canvas
        width: 960
        height: 640
        anchors.centerIn: parent
        scale: Math.min(page.width / 960, page.height / 640)
        clip: true

        Rectangle {
            id: backButton
            objectName: "accountBackButton"
            x: 62
            y: 60
            width: 44
            height: 44
            radius: 22
            color: backArea.containsMouse ? "#F5F5F5" : "white"
            visible: page.stage === 1 || (Auth.loginBackVisible)
            Accessible.role: Accessible.Button
            Accessible.name: "返回"
            Image {
                anchors.centerIn: parent
                width: 24
                height: 24
                source: "qrc:/account/back-arrow.svg"
            }
            MouseArea {
                id: backArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: page.stage === 1 ? page.returnToPhoneEntry() : page.requestBack()
            }
        }

        ShaderEffectLoader {
            anchors.fill: card
            effect: "DropShadowEffect.qml"
            effectProperties: ({source: card, color: "#0A000000", radius: 29, samples: 41, horizontalOffset: 2,
                                verticalOffset: 4})
        }

        Rectangle {
            id: card
            objectName: "accountCard"
            x: 267
            y: 124
            width: 426
            height: 392
            radius: 24
            color: "white"

            Text {
                x: 24
                y: 32
                width: 378
                text: page.stage === 0 ? "手机号登录" : "请输入验证码"
                font.pixelSize: 24
                font.weight: Font.DemiBold
                color: "#212121"
            }
            Text {
                objectName: "accountSubtitle"
                x: 24
                y: 72
                width: 378
                text: page.stage === 0 ? "未注册的账号将自动注册"
                                       : "验证码已发送至 +86 %1 的手机号".arg(page.maskedPhone(page.displayPhone))
                font.pixelSize: 14
                color: "#999999"
            }

            Rectangle {
                x: 24
                y: 120
                width: 378
                height: 56
                radius: 12
                color: "#F8F8F8"
                visible: page.stage === 0

                Row {
                    id: prefix
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        text: "+86"
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: "#212121"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Image {
                        width: 20
                        height: 20
                        source: "qrc:/account/country-arrow.svg"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }

                TextInput {
                    id: phoneInput
                    objectName: "phoneInput"
                    x: prefix.x + prefix.width + 12
                    width: parent.width - x - 48
                    anchors.verticalCenter: parent.verticalCenter
                    maximumLength: 13
                    inputMethodHints: Qt.ImhDigitsOnly
                    readOnly: page.smsRequestPending || (Auth.authBusy)
                    font.pixelSize: text.length > 0 ? 24 : 16
                    font.weight: Font.DemiBold
                    color: "#212121"
                    clip: true
                    cursorDelegate: Rectangle {
                        width: 2
                        height: 18
                        color: "#212121"
                        visible: phoneInput.cursorVisible
                    }
                    onTextEdited: page.phoneEdited()
                    Keys.onReturnPressed: page.submitPhone()
                    Keys.onEnterPressed: page.submitPhone()

                    NativeTextContextMenu {
                        editor: phoneInput
                    }

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "请输入手机号"
                        color: "#999999"
                        font.pixelSize: 16
                        visible: phoneInput.text.length === 0
                    }
                }

                Image {
                    objectName: "phoneClear"
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18
                    height: 18
                    source: "qrc:/account/phone-clear.svg"
                    visible: phoneInput.text.length > 0
                    enabled: !page.smsRequestPending && !(Auth.authBusy)
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.clearPhone()
                    }
                }
            }

            LoginAgreementRow {
                id: agreement
                x: 24
                y: 192
                width: 378
                visible: page.stage === 0
                onOpenUrlRequested: url => AppController.openExternalUrl(url)
            }

            Rectangle {
                id: submitButton
                objectName: "submitPhoneButton"
                x: 269
                y: 324
                width: 133
                height: 44
                radius: 34
                visible: page.stage === 0
                enabled: page.stage === 0 && page.displayPhone.length > 0 && !(Auth.authBusy)
                color: enabled ? "#212121" : "#4D212121"
                Accessible.role: Accessible.Button
                Accessible.name: submitLabel.text
                Text {
                    id: submitLabel
                    anchors.centerIn: parent
                    text: Auth.authBusy ? "请稍候…" : "获取验证码"
                    color: "white"
                    font.pixelSize: 16
                    font.weight: Font.Medium
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.submitPhone()
                }
            }

            Item {
                id: codeRow
                x: 24
                y: 120
                width: 6 * 48 + 5 * 18
                height: 48
                visible: page.stage === 1

                Row {
                    spacing: 18
                    Repeater {
                        model: 6
                        delegate: Rectangle {
                            required property int index
                            width: 48
                            height: 48
                            radius: 8
                            color: "#F8F8F8"
                            border.width: codeInput.activeFocus && page.displayCode.length < 6
                                          && index === page.displayCode.length ? 1 : 0
                            border.color: "#212121"
                            Text {
                                anchors.centerIn: parent
                                text: page.displayCode.charAt(parent.index)
                                font.pixelSize: 24
                                font.weight: Font.DemiBold
                                color: "#212121"
                            }
                        }
                    }
                }

                TextInput {
                    id: codeInput
                    objectName: "codeInput"
                    anchors.fill: parent
                    opacity: 0.01
                    color: "transparent"
                    maximumLength: 6
                    inputMethodHints: Qt.ImhDigitsOnly
                    onTextEdited: page.codeEdited()

                    NativeTextContextMenu {
                        editor: codeInput
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: codeInput.forceActiveFocus()
                }
            }

            Item {
                x: 24
                y: 180
                width: 378
                height: 24
                visible: page.stage === 1

                Text {
                    text: "收不到验证码?"
                    font.pixelSize: 14
                    font.underline: helpArea.containsMouse || activeFocus
                    color: "#666666"
                    activeFocusOnTab: true
                    Keys.onReturnPressed: AppController.openExternalUrl(page.missingCodeFormUrl)
                    Keys.onEnterPressed: AppController.openExternalUrl(page.missingCodeFormUrl)
                    MouseArea {
                        id: helpArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: AppController.openExternalUrl(page.missingCodeFormUrl)
                    }
                }

                Text {
                    id: resendLink
                    objectName: "resendLink"
                    anchors.right: parent.right
                    readonly property bool available: page.displayCountdown === 0 && !(Auth.authBusy)
                    text: page.displayCountdown > 0 ? "重新发送 (%1s)".arg(page.displayCountdown) : "重新发送"
                    enabled: available
                    font.pixelSize: 14
                    font.underline: available && (resendArea.containsMouse || activeFocus)
                    color: available ? "#212121" : "#999999"
                    activeFocusOnTab: true
                    Keys.onReturnPressed: if (available) page.resend()
                    MouseArea {
                        id: resendArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: if (resendLink.available) page.resend()
                    }
                }
            }
        }
    }

    PawselToast {
        id: toast
        objectName: "accountAuthToast"
        anchors.fill: parent
        // Under the sign-in card, clear of the fields and the agreement it speaks about.
        position: PawselToast.BottomPosition
        edgeMargin: 40
        onClosed: {
            if (page.toastActive && page.toastError.length > 0 && page.toastError === Auth.authError)
                Auth.dismissAuthError()
        }
    }

    Popup {
        id: betaInvite
        objectName: "betaInvite"
        anchors.centerIn: Overlay.overlay
        width: 311
        padding: 24
        modal: true
        closePolicy: Popup.NoAutoClose
        background: Rectangle {
            radius: 20
            color: "white"
        }
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 160 } }
        exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 160 } }

        contentItem: Column {
            spacing: 12
            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 68
                height: 68
                source: "qrc:/legacy/app_icon.png"
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "当前正在内测中"
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: "#212121"
            }
            Text {
                width: parent.width
                text: "您可加入产品测试群，我们会为您开放测试权限"
                font.pixelSize: 14
                color: "#666666"
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 160
                height: 160
                fillMode: Image.PreserveAspectFit
                source: Update.betaWecomQrUrl
            }
            Rectangle {
                objectName: "betaInviteAcknowledge"
                width: parent.width
                height: 40
                radius: 20
                color: "#212121"
                Text {
                    anchors.centerIn: parent
                    text: "我知道了"
                    color: "white"
                    font.pixelSize: 14
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.acknowledgeBetaInvite()
                }
            }
        }
    }

    function acknowledgeBetaInvite() {
        betaInviteAcknowledged = true
        betaInvite.close()
    }
}
