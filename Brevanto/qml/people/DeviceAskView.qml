// A new computer asks the account's other computers for the drive's key: the code to type
// there, the ask's progress, and the recovery code as the other way in. The set-up's ask step
// shows it; its buttons call the owner's callbacks through the adapter.
import QtQuick
import QtQuick.Layouts
import ".."

ColumnLayout {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property string step: v.step !== undefined ? v.step : "waiting"
    spacing: 0

    Text {
        Layout.fillWidth: true
        text: root.v.title !== undefined ? root.v.title : ""
        font.pixelSize: 22
        font.bold: true
        font.letterSpacing: -0.4
        color: shell.theme.ink
        Accessible.role: Accessible.Heading
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        Layout.topMargin: 6
        text: root.v.intro !== undefined ? root.v.intro : ""
        font.pixelSize: 12
        lineHeightMode: Text.FixedHeight
        lineHeight: 19
        wrapMode: Text.Wrap
        color: shell.theme.inkSoft
    }

    // The step's box.
    Rectangle {
        id: box
        objectName: "askBox"
        Layout.fillWidth: true
        Layout.topMargin: 16
        implicitHeight: Math.max(96, inner.implicitHeight + 28)
        radius: 12
        color: shell.theme.wash
        property string key: root.v.key !== undefined ? root.v.key : ""
        onKeyChanged: if (!shell.still) stepFade.restart()
        NumberAnimation { id: stepFade; target: inner; property: "opacity"; from: 0.3; to: 1; duration: 350; easing.type: Easing.OutCubic }
        ColumnLayout {
            id: inner
            x: 14
            width: box.width - 28
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            Text {
                objectName: "askCode"
                visible: root.step === "code"
                Layout.alignment: Qt.AlignHCenter
                text: root.v.code !== undefined ? root.v.code : ""
                font.family: "monospace"
                font.pixelSize: 36
                font.weight: Font.DemiBold
                font.letterSpacing: 2
                color: shell.theme.ink
                Accessible.name: root.v.codeLabel !== undefined ? root.v.codeLabel : ""
            }
            SmallSpinner {
                visible: root.step === "waiting" || root.step === "opening"
                Layout.alignment: Qt.AlignHCenter
            }
            SymbolGlyph {
                visible: root.step === "denied" || root.step === "gone"
                Layout.alignment: Qt.AlignHCenter
                symbol: root.step === "denied" ? "hand.raised.fill" : "clock"
                size: 22
                color: root.step === "denied" ? shell.theme.alertRed : shell.theme.inkSoft
            }
            Text {
                visible: root.step !== "code" && root.step !== "failed"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.v.line !== undefined ? root.v.line : ""
                font.pixelSize: 13
                font.weight: Font.Medium
                wrapMode: Text.Wrap
                color: shell.theme.ink
            }
            RowLayout {
                visible: root.step === "failed"
                Layout.fillWidth: true
                spacing: 6
                SymbolGlyph {
                    Layout.alignment: Qt.AlignTop
                    symbol: "exclamationmark.triangle.fill"
                    size: 12
                    color: shell.theme.alertRed
                }
                Text {
                    objectName: "askProblem"
                    Layout.fillWidth: true
                    text: root.v.line !== undefined ? root.v.line : ""
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    color: shell.theme.alertRed
                }
            }
            Text {
                visible: root.step === "code" || root.step === "waiting"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.step === "code" ? (root.v.line !== undefined ? root.v.line : "")
                                           : (root.v.hint !== undefined ? root.v.hint : "")
                font.pixelSize: 11
                wrapMode: Text.Wrap
                color: shell.theme.inkSoft
            }
            SkyButton {
                objectName: "askAgain"
                visible: root.v.button !== undefined
                Layout.alignment: Qt.AlignHCenter
                text: root.v.button !== undefined ? root.v.button : ""
                onClicked: root.model.again()
            }
        }
    }

    Item { Layout.fillHeight: true; Layout.minimumHeight: 12 }
    Text {
        Layout.fillWidth: true
        text: root.v.fine !== undefined ? root.v.fine : ""
        font.pixelSize: 11
        lineHeight: 1.1
        wrapMode: Text.Wrap
        color: shell.theme.inkSoft
    }
    Item {
        Layout.fillWidth: true
        Layout.topMargin: 8
        implicitHeight: 26
        Text {
            objectName: "useRecoveryCode"
            anchors.centerIn: parent
            text: root.v.useCode !== undefined ? root.v.useCode : ""
            font.pixelSize: 12
            color: shell.theme.accentInk
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.model.useCode()
        }
    }
}
