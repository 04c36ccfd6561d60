// The search window: the search view on its glass, with its own shadow. While the model is
// not `visible` it is transparent, a little smaller and 10 points higher, so showing and
// hiding the window plays its entrance and exit. In the window it fills it (`fill`); drawn
// alone (a render) it takes its natural size. The glass is frosted opaque, so the page under the
// window never shows through the results; `opaque` (no compositing manager, whose blending the
// shadow and corners need) makes the card fill its window, square and unshadowed.
import QtQuick

Item {
    id: root
    property QtObject model
    property bool fill: false
    property bool opaque: false
    readonly property var v: model ? model.view : ({})
    readonly property bool shown: v.visible === true || !fill
    readonly property bool calm: shell.still

    implicitWidth: opaque ? card.width : 720
    implicitHeight: opaque ? view.implicitHeight : 20 + view.implicitHeight + 72

    Item {
        id: card
        objectName: "searchCard"
        x: root.opaque ? 0 : 40
        y: root.opaque ? 0 : 20
        width: 640
        height: view.implicitHeight
        opacity: root.shown ? 1 : 0
        scale: root.shown ? 1 : 0.94
        transformOrigin: Item.Top
        transform: Translate {
            y: root.shown ? 0 : -10
            Behavior on y { NumberAnimation { duration: root.shown && !root.calm ? 300 : 130; easing.type: root.shown && !root.calm ? Easing.OutBack : Easing.OutCubic } }
        }
        Behavior on opacity { NumberAnimation { duration: root.shown && !root.calm ? 300 : (root.shown ? 150 : 130); easing.type: Easing.OutCubic } }
        Behavior on scale { NumberAnimation { duration: root.shown && !root.calm ? 300 : 130; easing.type: root.shown && !root.calm ? Easing.OutBack : Easing.OutCubic } }

        // The shadow: stacked faint layers 30 points down, widening outwards, so it fades
        // like a blur of 35 points.
        Repeater {
            model: root.opaque ? 0 : 12
            Rectangle {
                required property int index
                readonly property real spread: 3 * index - 6
                x: -spread
                y: 30 - spread
                width: card.width + 2 * spread
                height: card.height + 2 * spread - 30
                radius: 26 + spread
                color: Qt.rgba(shell.theme.searchShadow.r, shell.theme.searchShadow.g,
                               shell.theme.searchShadow.b, shell.theme.searchShadow.a / 14)
            }
        }
        // The glass.
        Rectangle {
            anchors.fill: parent
            radius: root.opaque ? 0 : 26
            color: Qt.rgba(shell.theme.searchFrost.r, shell.theme.searchFrost.g,
                           shell.theme.searchFrost.b, 1)
        }
        Rectangle {
            anchors.fill: parent
            radius: root.opaque ? 0 : 26
            color: shell.theme.searchGlass
            border.width: 1
            border.color: shell.theme.hairline
        }
        SearchView {
            id: view
            width: 640
            model: root.model
            focus: true
        }
    }
}
