// One row of a set-up page: a coloured tile, a title, a note and a control at the right. It
// rises into place when it comes on screen, each row of a page 0.1 s after the one above;
// pictures and reduced motion show it in place at once.
import QtQuick
import QtQuick.Layouts
import ".."

RowLayout {
    id: row
    property string symbol: ""
    property color tile: "#0A84FF"
    property string title: ""
    property string note: ""
    // The row's place in its page, from 0: delays its entrance.
    property int order: 0
    default property alias trailing: trailingHolder.data
    property alias below: belowHolder.data
    property bool shown: shell.still

    Layout.fillWidth: true
    Layout.leftMargin: 14
    Layout.rightMargin: 14
    Layout.topMargin: 9
    Layout.bottomMargin: 9
    spacing: 12
    opacity: shown ? 1 : 0
    transform: Translate {
        y: row.shown ? 0 : 6
        Behavior on y { enabled: !shell.still; NumberAnimation { duration: 450; easing.type: Easing.OutCubic } }
    }
    Behavior on opacity { enabled: !shell.still; NumberAnimation { duration: 450; easing.type: Easing.OutCubic } }

    Timer {
        objectName: "entrance"
        interval: 150 + 100 * row.order
        running: !row.shown
        onTriggered: row.shown = true
    }

    Rectangle {
        Layout.alignment: Qt.AlignTop
        implicitWidth: 30
        implicitHeight: 30
        radius: 8
        color: row.tile
        Accessible.ignored: true
        SymbolGlyph {
            anchors.centerIn: parent
            symbol: row.symbol
            size: 14
            color: "white"
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 2
        Text {
            text: row.title
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: shell.theme.ink
        }
        Text {
            Layout.fillWidth: true
            text: row.note
            wrapMode: Text.Wrap
            font.pixelSize: 11
            lineHeightMode: Text.FixedHeight
            lineHeight: 14.5
            color: shell.theme.inkSoft
        }
        ColumnLayout { id: belowHolder; Layout.fillWidth: true; spacing: 0 }
    }
    Item {
        id: trailingHolder
        // A row without a control gives its width to the note.
        visible: children.length > 0
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 2
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
