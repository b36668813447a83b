pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified

// The recognised photo with its breed and the name form.
Item {
    id: view

    property var page
    readonly property bool canSubmit: nameField.text.trim() !== "" && !PetApi.interactiveBusy

    function clearName() { nameField.text = "" }
    function submit() {
        if (canSubmit && view.page.submitGeneration(nameField.text))
            nameField.text = ""
    }

    onVisibleChanged: if (visible) nameField.forceActiveFocus()

    Image {
        objectName: "photoFrameShadow"
        x: 137.5 - 20
        y: 106.5 - 20
        width: 320 + 40
        height: 427 + 40
        source: "qrc:/generation/photo-frame-shadow.svg"
    }

    Rectangle {
        x: 137.5
        y: 106.5
        width: 320
        height: 427
        radius: 24
        color: "white"
        GenerationRoundedPhoto {
            anchors.fill: parent
            anchors.margins: 6
            cornerRadius: 18
            source: view.page ? view.page.displaySelectedImage : ""
        }
    }

    Column {
        x: 552
        y: 187
        width: 327
        spacing: 16
        Text {
            objectName: "breedTitle"
            text: view.page ? view.page.breedTitle(view.page.displayBreedName) : ""
            font.pixelSize: 24
            font.weight: Font.DemiBold
            color: "#1A1A1A"
        }
        Text {
            objectName: "breedSubtitle"
            text: view.page ? view.page.breedSubtitle(view.page.displayBreedName) : ""
            font.pixelSize: 14
            color: "#595959"
        }
        TextField {
            id: nameField
            objectName: "nameField"
            width: 327
            height: 56
            placeholderText: "给宝贝起个名字吧～"
            maximumLength: 20
            font.pixelSize: 16
            onAccepted: view.submit()
            NativeTextContextMenu { editor: nameField; anchors.fill: parent }
        }
        GenerationPrimaryButton {
            objectName: "submitButton"
            width: 327
            text: "生成数字宠物"
            enabled: view.canSubmit
            onClicked: view.submit()
        }
    }
}
