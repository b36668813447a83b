pragma Singleton
import QtQuick

// Stand-in of the account service `Auth`: records the calls and answers as the test says.
QtObject {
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
    property int dismissals: 0
    signal authStateChanged()
    signal loginSucceeded()

    function reset() {
        authBusy = false
        smsCooldownSeconds = 0
        authError = ""
        authNotice = ""
        betaInviteRequired = false
        loginBackVisible = true
        smsAnswer = true
        smsRequests = []
        logins = []
        dismissals = 0
    }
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
        dismissals += 1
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
