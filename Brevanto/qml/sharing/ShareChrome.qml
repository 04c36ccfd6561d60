// The sharing sheets' frame in their transparent 520 by 520 window: rounded, outlined,
// shadowed, and grown from 90 % at the top centre as it appears. `page` is the sheet's content
// (the share sheet unless told), given the same model.
import QtQuick
import Brevanto.Look

Item {
    id: chrome
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property bool shown: v.visible === true || shotMode
    property bool shotMode: false
    property string page: "ShareSheetView.qml"
    implicitWidth: 520
    implicitHeight: shotMode ? sheet.height + 70 : 520

    SoftShadow {
        x: sheet.x - 25
        y: sheet.y - 5
        width: sheet.width + 50
        height: sheet.height + 50
        blur: 25
        radius: 16
        color: Qt.rgba(0, 0, 0, 0.35)
        opacity: chrome.shown ? 1 : 0
    }
    Item {
        id: sheet
        x: 40
        y: 20
        width: 440
        height: view.item ? view.item.implicitHeight : 0
        transformOrigin: Item.Top
        scale: chrome.shown ? 1 : 0.9
        opacity: chrome.shown ? 1 : 0
        Behavior on scale { enabled: !shell.still; SpringAnimation { spring: 4; damping: 0.35; epsilon: 0.005 } }
        Behavior on opacity { enabled: !shell.still; NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }

        Rectangle {
            anchors.fill: parent
            radius: 16
            color: shell.theme.boardSheet
            border.width: 0.5
            border.color: Qt.rgba(shell.theme.primary.r, shell.theme.primary.g, shell.theme.primary.b, 0.12)
        }
        Loader {
            id: view
            width: 440
            focus: true
            source: chrome.page
            onLoaded: item.model = Qt.binding(function() { return chrome.model })
        }
    }
}
