// The suggest sheet on its card: the current step's view (SuggestSheetView) on paper, with a
// thin edge and a shadow. It grows in from the top while `visible` and shrinks back when the
// sheet closes. `opaque` (no compositing manager, whose blending the shadow and corners need)
// makes the card fill its window, square and unshadowed.
import QtQuick
import QtQuick.Layouts
import ".."
import "../search"

Item {
    id: root
    property QtObject model
    property bool fill: false
    property bool opaque: false
    readonly property var v: model ? model.view : ({})
    readonly property bool shown: v.visible === true || !fill
    implicitWidth: opaque ? card.width : card.width + 80
    implicitHeight: opaque ? card.height : card.height + 20 + 50

    Item {
        id: card
        x: root.opaque ? 0 : Math.max(40, (root.width - width) / 2)
        y: root.opaque ? 0 : 20
        width: root.v.wide ? 520 : 440
        height: sheet.implicitHeight + 44
        opacity: root.shown ? 1 : 0
        scale: root.shown ? 1 : 0.9
        transformOrigin: Item.Top
        Behavior on opacity { enabled: !shell.still; NumberAnimation { duration: 150 } }
        Behavior on scale { enabled: !shell.still; NumberAnimation { duration: 300; easing.type: Easing.OutBack } }

        // The shadow, 20 points down.
        Repeater {
            model: root.opaque ? 0 : 8
            Rectangle {
                required property int index
                readonly property real spread: 3 * index - 6
                x: -spread
                y: 20 - spread
                width: card.width + 2 * spread
                height: card.height + 2 * spread - 20
                radius: 20 + spread
                color: Qt.rgba(0, 0, 0, 0.35 / 16)
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: root.opaque ? 0 : 20
            color: shell.theme.paper
            border.width: 0.5
            border.color: Qt.rgba(shell.theme.primary.r, shell.theme.primary.g, shell.theme.primary.b, 0.12)
        }

        SuggestSheetView {
            id: sheet
            x: 22
            y: 22
            width: card.width - 44
            model: root.model
        }
    }
    focus: true
    Keys.onEscapePressed: sheet.cancel()
    Keys.onReturnPressed: sheet.accept()
    Keys.onEnterPressed: sheet.accept()
}
