import QtQuick
import QtTest
import Pawsel.Client
import Pawsel.Application

Item {
    id: root
    width: 960
    height: 640

    Component {
        id: pageComponent
        AccountPage {
            width: 960
            height: 640
        }
    }

    TestCase {
        name: "AccountPage"
        when: windowShown

        property var page: null

        function init() {
            Auth.reset()
            AppController.reset()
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
            Auth.answerSms(60)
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
            compare(Auth.smsRequests.length, 0)
            compare(page.toastText, "请先阅读并同意用户协议和隐私政策")
            typePhone("1380013800")
            page.submitPhone()
            compare(Auth.smsRequests, ["1380013800"])
            compare(page.toastText, "手机号码有误")
        }

        function test_repeatedRefusalShowsTheToastAgain() {
            typePhone("13800138000")
            page.agreementsAccepted = true
            Auth.smsAnswer = false
            page.submitPhone()
            compare(page.toastText, "请求过于频繁，请稍后再试")
            page.submitPhone()
            verify(page.toastShown)
            compare(page.toastText, "请求过于频繁，请稍后再试")
            compare(Auth.smsRequests.length, 2)
        }

        function test_failedSendKeepsPhoneEntry() {
            typePhone("13800138000")
            page.agreementsAccepted = true
            page.submitPhone()
            verify(page.smsRequestPending)
            Auth.answerSms(0, "发送失败，请稍后再试")
            compare(page.stage, 0)
            verify(!page.smsRequestPending)
        }

        function test_sixCellsSubmitOnce() {
            enterCodeStage("13800138000")
            compare(findChild(page, "accountSubtitle").text, "验证码已发送至 +86 138****8000 的手机号")
            typeCode("12a34")
            compare(Auth.logins.length, 0)
            typeCode("123456")
            compare(Auth.logins, ["13800138000:123456"])
            // The same six digits pasted over themselves send nothing.
            Auth.authBusy = false
            typeCode("123456")
            compare(Auth.logins.length, 1)

            Auth.answerLogin("验证码错误")
            compare(findChild(page, "codeInput").text, "")
            compare(page.toastText, "账号或验证码错误")
            typeCode("123456")
            compare(Auth.logins.length, 2)
        }

        function test_errorLeavesWithItsToast() {
            enterCodeStage("13800138000")
            typeCode("111111")
            Auth.answerLogin("验证码错误")
            const toast = findChild(page, "accountAuthToast")
            verify(toast.shown)
            compare(findChild(toast, "pawselToastText").text, "账号或验证码错误")
            // The toast closes by itself after two seconds; the error goes with it.
            tryCompare(Auth, "dismissals", 1, 10000)
            compare(Auth.authError, "")
            verify(!toast.shown)
        }

        function test_expiredCodeReturnsToPhoneEntry() {
            enterCodeStage("13800138000")
            typeCode("654321")
            Auth.answerLogin("验证码已过期，请重新获取")
            compare(page.stage, 0)
            compare(page.rawPhone, "13800138000")
            compare(findChild(page, "phoneInput").text, "138 0013 8000")
        }

        function test_betaInvitationOncePerRefusal() {
            Auth.betaInviteRequired = true
            Auth.authStateChanged()
            tryCompare(page, "betaInviteOpen", true)
            page.acknowledgeBetaInvite()
            tryCompare(page, "betaInviteOpen", false)
            Auth.smsCooldownSeconds = 5
            Auth.authStateChanged()
            Auth.authError = "当前版本仅对受邀用户开放"
            Auth.authStateChanged()
            wait(200)
            verify(!page.betaInviteOpen)
            // The next request clears the refusal; a new one opens it again.
            Auth.betaInviteRequired = false
            Auth.authStateChanged()
            Auth.betaInviteRequired = true
            Auth.authStateChanged()
            tryCompare(page, "betaInviteOpen", true)
        }

        function test_pageResetsAfterLoginOnceHidden() {
            enterCodeStage("13800138000")
            Auth.loginSucceeded()
            compare(page.stage, 1)
            page.visible = false
            compare(page.stage, 0)
            compare(page.rawPhone, "")
            verify(!page.agreementsAccepted)
        }
    }
}
