// The six looks of the menu-bar cloud in a row, then the large cloud gauge at 60 %: white on a
// dark strip, padded 24 points.
import QtQuick
import Brevanto.Shell

Rectangle {
    id: root
    color: Qt.rgba(0.12, 0.12, 0.12, 1)
    implicitWidth: row.implicitWidth + 48
    implicitHeight: row.implicitHeight + 48

    Row {
        id: row
        x: 24
        y: 24
        spacing: 18

        Repeater {
            model: [
                { look: "idle", level: 0, phase: 0, life: 0 },
                { look: "uploading", level: 0.1, phase: 0, life: 0 },
                { look: "uploading", level: 0.45, phase: 1.4, life: 0 },
                { look: "uploading", level: 0.8, phase: 3.0, life: 0 },
                { look: "done", level: 0, phase: 0, life: 0.3 },
                { look: "gulp", level: 0, phase: 0, life: 0.12 }
            ]
            MenuIconImage {
                anchors.verticalCenter: parent.verticalCenter
                look: modelData.look
                level: modelData.level
                phase: modelData.phase
                life: modelData.life
                color: "white"
            }
        }

        CloudProgress {
            width: 120
            height: 80
            anchors.verticalCenter: parent.verticalCenter
            part: 0.6
            tint: "white"
            track: Qt.rgba(1, 1, 1, 0.16)
            calm: shell.still
        }
    }
}
