import QtQuick
import QtTest
import Pawsel.Client

Item {
    id: root
    width: 960
    height: 640

    // Stand-in of the account service: records the calls, answers as told.
    QtObject {
        id: fakeAuth
        property bool authBusy: false
        property int smsCooldownSeconds: 0
        property string authError: ""
        property string authNotice: ""
        property bool betaInviteRequired: false
        property bool loginBackVisible: true
        property bool reconnecting: false
        property bool smsAnswer: true
        property var smsRequests: []
        property var logins: []
        signal authStateChanged()
        signal loginSucceeded()
        function requestSmsCode(phone) {
            smsRequests = smsRequests.concat([phone])
            if (!/^1\d{10}$/.test(phone)) {
                authError = "手机号码有误"
                authStateChanged()
                return false
            }
            if (!smsAnswer) {
                authError = "请求过于频繁，请稍后再试"
                authStateChanged()
                return false
            }
            authBusy = true
            authStateChanged()
            return true
        }
        function loginWithSms(phone, code) {
            logins = logins.concat([phone + ":" + code])
            authBusy = true
            authStateChanged()
            return true
        }
        function dismissAuthError() {
            if (authError.length === 0)
                return
            authError = ""
            authStateChanged()
        }
        function answerSms(cooldown, error) {
            authBusy = false
            smsCooldownSeconds = cooldown
            authError = error || ""
            authStateChanged()
        }
        function answerLogin(error) {
            authBusy = false
            authError = error
            authStateChanged()
        }
    }

    QtObject {
        id: fakeUpdate
        property string betaWecomQrUrl: ""
    }

    Component {
        id: pageComponent
        AccountPage {
            width: 960
            height: 640
            auth: fakeAuth
            update: fakeUpdate
        }
    }

    TestCase {
        name: "AccountPage"
        when: windowShown

        property var page: null

        function init() {
            fakeAuth.authBusy = false
            fakeAuth.smsCooldownSeconds = 0
            fakeAuth.authError = ""
            fakeAuth.betaInviteRequired = false
            fakeAuth.smsAnswer = true
            fakeAuth.smsRequests = []
            fakeAuth.logins = []
            page = createTemporaryObject(pageComponent, root)
            verify(page)
        }

        function typePhone(text) {
            const input = findChild(page, "phoneInput")
            input.text = text
            page.phoneEdited()
            return input
        }

        function typeCode(text) {
            const input = findChild(page, "codeInput")
            input.text = text
            page.codeEdited()
            return input
        }

        function enterCodeStage(number) {
            typePhone(number)
            page.agreementsAccepted = true
            page.submitPhone()
            fakeAuth.answerSms(60)
            compare(page.stage, 1)
        }

        function test_phoneIsGroupedThreeFourFour() {
            const input = typePhone("1a38-0013 800")
            compare(page.rawPhone, "1380013800")
            compare(input.text, "138 0013 800")
            compare(input.cursorPosition, input.text.length)
            typePhone("138 0013 80009")
            compare(page.rawPhone, "13800138000")
            compare(input.text, "138 0013 8000")
            compare(page.formatPhone("1a3 8-0013 8000 9"), "138 0013 8000")
            compare(page.formatPhone("1380"), "138 0")
            compare(page.formatPhone("138"), "138")
        }

        function test_agreementIsRequiredForValidNumbers() {
            typePhone("13800138000")
            page.submitPhone()
            compare(fakeAuth.smsRequests.length, 0)
            compare(page.toastText, "请先阅读并同意用户协议和隐私政策")
            typePhone("1380013800")
            page.submitPhone()
            compare(fakeAuth.smsRequests, ["1380013800"])
            compare(page.toastText, "手机号码有误")
        }

        function test_repeatedRefusalShowsTheToastAgain() {
            typePhone("13800138000")
            page.agreementsAccepted = true
            fakeAuth.smsAnswer = false
            page.submitPhone()
            compare(page.toastText, "请求过于频繁，请稍后再试")
            page.submitPhone()
            verify(page.toastShown)
            compare(page.toastText, "请求过于频繁，请稍后再试")
            compare(fakeAuth.smsRequests.length, 2)
        }

        function test_failedSendKeepsPhoneEntry() {
            typePhone("13800138000")
            page.agreementsAccepted = true
            page.submitPhone()
            verify(page.smsRequestPending)
            fakeAuth.answerSms(0, "发送失败，请稍后再试")
            compare(page.stage, 0)
            verify(!page.smsRequestPending)
        }

        function test_sixCellsSubmitOnce() {
            enterCodeStage("13800138000")
            compare(findChild(page, "accountSubtitle").text, "验证码已发送至 +86 138****8000 的手机号")
            typeCode("12a34")
            compare(fakeAuth.logins.length, 0)
            typeCode("123456")
            compare(fakeAuth.logins, ["13800138000:123456"])
            // The same six digits pasted over themselves send nothing.
            fakeAuth.authBusy = false
            typeCode("123456")
            compare(fakeAuth.logins.length, 1)

            fakeAuth.answerLogin("验证码错误")
            compare(findChild(page, "codeInput").text, "")
            compare(page.toastText, "账号或验证码错误")
            typeCode("123456")
            compare(fakeAuth.logins.length, 2)
        }

        function test_expiredCodeReturnsToPhoneEntry() {
            enterCodeStage("13800138000")
            typeCode("654321")
            fakeAuth.answerLogin("验证码已过期，请重新获取")
            compare(page.stage, 0)
            compare(page.rawPhone, "13800138000")
            compare(findChild(page, "phoneInput").text, "138 0013 8000")
        }

        function test_betaInvitationOncePerRefusal() {
            fakeAuth.betaInviteRequired = true
            fakeAuth.authStateChanged()
            tryCompare(page, "betaInviteOpen", true)
            page.acknowledgeBetaInvite()
            tryCompare(page, "betaInviteOpen", false)
            fakeAuth.smsCooldownSeconds = 5
            fakeAuth.authStateChanged()
            fakeAuth.authError = "当前版本仅对受邀用户开放"
            fakeAuth.authStateChanged()
            wait(200)
            verify(!page.betaInviteOpen)
            // The next request clears the refusal; a new one opens it again.
            fakeAuth.betaInviteRequired = false
            fakeAuth.authStateChanged()
            fakeAuth.betaInviteRequired = true
            fakeAuth.authStateChanged()
            tryCompare(page, "betaInviteOpen", true)
        }

        function test_pageResetsAfterLoginOnceHidden() {
            enterCodeStage("13800138000")
            fakeAuth.loginSucceeded()
            compare(page.stage, 1)
            page.visible = false
            compare(page.stage, 0)
            compare(page.rawPhone, "")
            verify(!page.agreementsAccepted)
        }
    }
}
