// One row of the Shared section, of any kind: its badge, two lines, the expiry or the code,
// its buttons and its menu. Every control hands the row's id and the action's title to the
// section's adapter; "Copied" is the row's own short-lived state.
import QtQuick
import QtQuick.Layouts
import Brevanto.Look
import ".." as App

Item {
    id: row
    property var r: ({})
    property QtObject section
    property bool copied: false
    property string problem: ""
    property bool busy: false
    property bool over: false
    readonly property bool codeRow: r.kind === "ask" || r.kind === "locked"
    implicitHeight: 54 + (problem !== "" ? problemText.implicitHeight + 10 : 0)
                        + (r.hasProgress ? 13 : 0)

    function act(title) { section.act(r.kind, r.id, title) }
    function copyNow(title) {
        act(title)
        copied = true
        var reset = Qt.createQmlObject('import QtQuick; Timer { interval: 1600; running: true }', row)
        reset.triggered.connect(function() { row.copied = false; reset.destroy() })
    }
    function submit() {
        if (busy || !section.codeValid(field.text)) return
        busy = true
        section.enter(r.kind, r.id, field.text)
    }
    Connections {
        target: row.section
        function onEntered(id, problem) {
            if (id !== row.r.id) return
            row.busy = false
            row.problem = problem
        }
    }

    Rectangle {
        anchors.fill: parent
        color: row.over ? Qt.rgba(shell.theme.accent.r, shell.theme.accent.g, shell.theme.accent.b, 0.14) : "transparent"
    }
    Rectangle {
        visible: row.r.separator === true
        x: 56
        width: parent.width - 56
        height: 0.5
        color: shell.theme.boardHairline
    }
    DropArea {
        anchors.fill: parent
        enabled: row.r.acceptsDrops === true
        keys: ["text/uri-list"]
        onEntered: row.over = true
        onExited: row.over = false
        onDropped: function(drop) {
            row.over = false
            var urls = []
            for (var i = 0; i < drop.urls.length; ++i) urls.push(drop.urls[i].toString())
            row.section.send(row.r.id, urls)
            drop.accept()
        }
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: if ((row.r.menu || []).length > 0) row.section.menu(row.r.kind, row.r.id, row.r.menu)
    }
    RowLayout {
        x: 14
        width: parent.width - 28
        height: 54
        spacing: 12

        Item {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            App.Initials {
                visible: row.r.badge === "initials"
                anchors.fill: parent
                name: row.r.badgeName || ""
                size: 30
            }
            Rectangle {
                visible: row.r.badge !== "initials"
                anchors.fill: parent
                radius: 8
                color: row.r.badge === "linkExpired" ? shell.theme.boardQuietFill : shell.theme.boardAccentWash
                SymbolIcon {
                    anchors.centerIn: parent
                    width: 15
                    height: 15
                    symbol: row.r.badge === "folder" ? "folder"
                          : row.r.badge === "document" ? "text-x-generic" : "insert-link"
                    color: row.r.badge === "linkExpired" ? shell.theme.boardInkSoft : shell.theme.boardAccentInk
                }
            }
        }
        ColumnLayout {
            id: texts
            spacing: 0
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            Text {
                id: title
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                rightPadding: row.r.hasPassword ? 17 : 0
                text: row.r.title || ""
                elide: Text.ElideMiddle
                font.pixelSize: 13
                font.weight: Font.Medium
                color: shell.theme.boardInk
                // The lock follows the name.
                SymbolIcon {
                    visible: row.r.hasPassword === true
                    x: Math.min(title.implicitWidth, title.width) - 11
                    anchors.verticalCenter: parent.verticalCenter
                    width: 11
                    height: 11
                    symbol: "changes-prevent"
                    color: shell.theme.boardInkSoft
                    App.HoverTip { text: "Has a password" }
                    Accessible.name: "Has a password"
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.preferredWidth: 100
                text: row.r.subtitle || ""
                elide: row.r.kind === "asked" ? Text.ElideRight : Text.ElideMiddle
                font.pixelSize: 11
                color: row.r.subtitleCaution ? shell.theme.boardCaution : shell.theme.boardInkSoft
            }
        }
        Text {
            visible: (row.r.expiry || "") !== ""
            text: row.r.expiry || ""
            font.pixelSize: 12
            color: row.r.expiryUrgent ? shell.theme.boardCaution : shell.theme.boardInkSoft
        }
        Text {
            visible: (row.r.code || "") !== ""
            text: row.r.code || ""
            font.pixelSize: 12
            font.family: "monospace"
            color: shell.theme.boardInkSoft
        }
        FieldBox {
            visible: row.codeRow
            Layout.preferredWidth: 132
            Layout.preferredHeight: 30
            TextInput {
                activeFocusOnTab: true
                App.FieldRing {}
                id: field
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                verticalAlignment: TextInput.AlignVCenter
                font.pixelSize: 13
                font.family: "monospace"
                color: shell.theme.boardInk
                clip: true
                Accessible.name: row.r.codeLabel || ""
                onAccepted: row.submit()
                Text {
                    visible: field.text.length === 0
                    anchors.verticalCenter: parent.verticalCenter
                    text: "XXXX-XXXX-XXXX"
                    font: field.font
                    color: shell.theme.boardInkSoft
                }
            }
        }
        BoardButton {
            visible: (row.r.copy || "") !== ""
            kind: "quiet"
            buttonHeight: 26
            text: row.copied ? "Copied" : (row.r.copy || "")
            enabled: row.r.copyEnabled !== false
            onClicked: row.copyNow(row.r.copy)
        }
        BoardButton {
            visible: (row.r.main || "") !== ""
            kind: row.r.mainBlue ? "blue" : "quiet"
            buttonHeight: 26
            text: row.codeRow && row.busy ? "Opening\u2026" : (row.r.main || "")
            enabled: !row.codeRow || (!row.busy && row.section.codeValid(field.text))
            onClicked: {
                if (row.codeRow) row.submit()
                else if (row.r.main === "Send Files\u2026" || row.r.main === "Send More\u2026") row.section.act(row.r.kind, row.r.id, "choose")
                else row.act(row.r.main)
            }
        }
        Text {
            visible: (row.r.end || "") !== ""
            text: row.r.end || ""
            font.pixelSize: 12
            color: shell.theme.boardAlert
            App.HoverTip { text: row.r.endHelp || ""; visible: (row.r.endHelp || "") !== "" }
            MouseArea { anchors.fill: parent; onClicked: row.act(row.r.end) }
            Accessible.role: Accessible.Button
            Accessible.name: text
        }
    }
    Item {
        visible: row.r.hasProgress === true
        x: 14 + 42
        y: 54
        width: parent.width - 28 - 42
        height: 3
        Accessible.role: Accessible.ProgressBar
        Accessible.name: "Sending"
        Accessible.description: Math.floor((row.r.progress || 0) * 100) + " percent"
        Rectangle { anchors.fill: parent; radius: 1.5; color: shell.theme.boardQuietFill }
        Rectangle {
            height: 3
            radius: 1.5
            width: Math.max(4, parent.width * (row.r.progress || 0))
            color: row.r.progressDone ? shell.theme.boardSuccess : shell.theme.accent
            Behavior on width { enabled: !shell.still; NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }
        }
    }
    Text {
        id: problemText
        visible: row.problem !== ""
        x: 14 + 42
        y: 54
        width: parent.width - 28 - 42
        text: row.problem
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: shell.theme.boardInk
    }
}
