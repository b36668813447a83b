import QtQuick

// The panel's own title bar: a press anywhere but on the caption buttons moves the window;
// minimize, maximize/restore and close on the right.
Item {
    id: bar

    required property Window window
    property bool nativeMaximizeHovered: false
    property bool nativeMaximizePressed: false
    property bool highContrast: false
    property color systemTextColor: "#212121"
    property color systemButtonFaceColor: "#FFFFFF"
    property color systemHighlightColor: "#0078D4"
    property color systemHighlightTextColor: "#FFFFFF"
    readonly property bool maximized: window && window.visibility === Window.Maximized

    signal closeRequested()

    height: 32
    z: 100

    MouseArea {
        objectName: "titleBarDragArea"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: captionButtons.left
        acceptedButtons: Qt.LeftButton
        onPressed: {
            if (bar.window)
                bar.window.startSystemMove()
        }
        onDoubleClicked: maximizeButton.clicked()
    }

    Row {
        id: captionButtons
        anchors.right: parent.right
        anchors.top: parent.top

        WindowControlButton {
            objectName: "minimizeButton"
            kind: WindowControlButton.Minimize
            windowActive: bar.window && bar.window.active
            highContrast: bar.highContrast
            systemTextColor: bar.systemTextColor
            systemButtonFaceColor: bar.systemButtonFaceColor
            systemHighlightColor: bar.systemHighlightColor
            systemHighlightTextColor: bar.systemHighlightTextColor
            onClicked: bar.window.showMinimized()
        }
        WindowControlButton {
            id: maximizeButton
            objectName: "maximizeButton"
            kind: bar.maximized ? WindowControlButton.Restore : WindowControlButton.Maximize
            windowActive: bar.window && bar.window.active
            nativeHovered: bar.nativeMaximizeHovered
            nativePressed: bar.nativeMaximizePressed
            highContrast: bar.highContrast
            systemTextColor: bar.systemTextColor
            systemButtonFaceColor: bar.systemButtonFaceColor
            systemHighlightColor: bar.systemHighlightColor
            systemHighlightTextColor: bar.systemHighlightTextColor
            onClicked: {
                if (bar.maximized)
                    bar.window.showNormal()
                else
                    bar.window.showMaximized()
            }
        }
        WindowControlButton {
            objectName: "closeButton"
            kind: WindowControlButton.Close
            windowActive: bar.window && bar.window.active
            highContrast: bar.highContrast
            systemTextColor: bar.systemTextColor
            systemButtonFaceColor: bar.systemButtonFaceColor
            systemHighlightColor: bar.systemHighlightColor
            systemHighlightTextColor: bar.systemHighlightTextColor
            onClicked: bar.closeRequested()
        }
    }
}
