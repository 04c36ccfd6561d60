// The sharing sheets' frame in their transparent window, sized by the sheet: rounded, outlined,
// shadowed, and grown from 90 % at the top centre as it appears. `page` is the sheet's content
// (the share sheet unless told), given the same model. `opaque` (no compositing manager, whose
// blending the shadow and corners need) makes the sheet fill its window, square and unshadowed.
import QtQuick
import Brevanto.Look

Item {
    id: chrome
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property bool shown: v.visible === true || shotMode
    property bool shotMode: false
    property string page: "ShareSheetView.qml"
    property bool opaque: false
    // Room for the shadow around the sheet: 40 at the sides, 20 above, 50 below.
    implicitWidth: opaque ? sheet.width : sheet.width + 80
    implicitHeight: opaque ? sheet.height : sheet.height + 70

    SoftShadow {
        visible: !chrome.opaque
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
        x: chrome.opaque ? 0 : 40
        y: chrome.opaque ? 0 : 20
        width: 440
        height: view.item ? view.item.implicitHeight : 0
        transformOrigin: Item.Top
        scale: chrome.shown ? 1 : 0.9
        opacity: chrome.shown ? 1 : 0
        Behavior on scale { enabled: !shell.still; SpringAnimation { spring: 4; damping: 0.35; epsilon: 0.005 } }
        Behavior on opacity { enabled: !shell.still; NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }

        Rectangle {
            anchors.fill: parent
            radius: chrome.opaque ? 0 : 16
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
