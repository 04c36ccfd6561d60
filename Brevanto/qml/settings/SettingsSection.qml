// A titled card of rows with an optional footnote whose longer text opens on request.
import QtQuick
import QtQuick.Layouts
import ".."

ColumnLayout {
    id: s
    property string title: ""
    property string note: ""
    property string more: ""
    property bool open: false
    default property alias content: card.data
    spacing: 0

    Text {
        visible: s.title !== ""
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        Layout.bottomMargin: 7
        text: s.title
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: shell.theme.inkSoft
        Accessible.role: Accessible.Heading
    }
    CardFace {
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight
        ColumnLayout {
            id: card
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0
        }
    }
    ColumnLayout {
        visible: s.note !== ""
        Layout.fillWidth: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
        Layout.topMargin: 7
        spacing: 6
        Text {
            Layout.fillWidth: true
            text: s.note
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            lineHeight: 1.15
            color: shell.theme.inkSoft
        }
        Text {
            Layout.fillWidth: true
            visible: s.more !== "" && s.open
            text: s.more
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            lineHeight: 1.15
            color: shell.theme.inkSoft
        }
        Text {
            visible: s.more !== ""
            text: s.open ? "Show Less" : "Learn More\u2026"
            font.pixelSize: 11
            color: shell.theme.accentInk
            MouseArea {
                anchors.fill: parent
                onClicked: s.open = !s.open
            }
        }
    }
}
