// The storage card's bar: files in the accent, Recently Deleted in grey, the rest as track.
// The two parts grow from the left when the bar comes on screen; under reduced motion, or in
// a rendered still, they stand at full width at once. The geometry is UsageBarLayout's.
import QtQuick
import Brevanto.Views

Item {
    id: bar
    property real files: 0
    property real trash: 0
    property bool grown: shell.still
    readonly property alias layout: geometry
    // The drawn horizontal scale of the two parts, following the layout's with the growth.
    property real shownScale: geometry.partScale
    Behavior on shownScale {
        enabled: !shell.still
        NumberAnimation { duration: 900; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.3, 0.8, 0.2, 1.0, 1, 1] }
    }

    implicitWidth: 300
    implicitHeight: 8

    UsageBarLayout {
        id: geometry
        width: bar.width
        files: bar.files
        trash: bar.trash
        grown: bar.grown
        still: shell.still
    }
    SequentialAnimation {
        running: !shell.still
        PauseAnimation { duration: 150 }
        PropertyAction { target: bar; property: "grown"; value: true }
    }

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        // Left corners 4, right corners 1: a round rectangle with a square-ish right half over it.
        Item {
            objectName: "filesPart"
            visible: geometry.drawsFiles
            width: geometry.filesWidth
            height: 8
            transform: Scale { xScale: bar.shownScale }
            Rectangle { anchors.fill: parent; radius: 4; color: shell.theme.accent }
            Rectangle { x: parent.width / 2; width: parent.width / 2; height: 8; radius: 1; color: shell.theme.accent }
        }
        Rectangle {
            objectName: "trashPart"
            visible: geometry.drawsTrash
            width: geometry.trashWidth
            height: 8
            radius: 1
            color: shell.theme.trashGrey
            transform: Scale { xScale: bar.shownScale }
        }
        Item {
            objectName: "freePart"
            width: geometry.freeWidth
            height: 8
            Rectangle { anchors.fill: parent; radius: 4; color: shell.theme.barTrack }
            Rectangle {
                visible: geometry.freeLeadingRadius < 4
                width: parent.width / 2
                height: 8
                radius: geometry.freeLeadingRadius
                color: shell.theme.barTrack
            }
        }
    }
}
