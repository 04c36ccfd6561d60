// The tray panel: this computer's storage with one large button, or the drive-full card with
// ways to make room; then the upload tray, the originals that wait, the recent files and the
// problem line; and the footer. Without a drive, only the not-set-up view. Everything shown
// comes from the model's `view`; the buttons call the model.
import QtQuick
import QtQuick.Layouts
import Brevanto.Look
import Brevanto.Shell
import "panel"

Rectangle {
    id: root
    property QtObject model
    // The app's one feedback draft, shown in place of the sections while it is written.
    property QtObject feedbackModel: null
    readonly property var v: model ? model.view : ({})
    // The parts that move on their own, each told apart (the model's note says why).
    readonly property var storageFigures: model ? model.storage : ({})
    readonly property var t: model ? model.transfers : ({})
    readonly property var recentRows: model ? model.recent : []
    readonly property bool drawn: v.drawn === true
    readonly property bool hasDrive: v.head !== undefined && v.head !== "notSetUp"
    property bool menuOpen: false
    // A panel that leaves the screen comes back with its menu closed.
    readonly property int shownAs: Window.visibility
    onShownAsChanged: if (shownAs === Window.Hidden) menuOpen = false

    width: 340
    height: implicitHeight
    implicitWidth: 340
    implicitHeight: hasDrive ? column.implicitHeight : notSetUp.implicitHeight + 40
    color: shell.theme.sheet
    Accessible.role: Accessible.Pane
    Accessible.name: "Panel"

    Component.onCompleted: if (model && shell.commandRun) model.appeared(true)

    // --- Not set up
    ColumnLayout {
        id: notSetUp
        visible: !root.hasDrive
        x: 20
        y: 20
        width: root.width - 40
        spacing: 12
        LogoTile { size: 48; Layout.alignment: Qt.AlignHCenter; Layout.bottomMargin: 6 }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: root.v.notSetUpTitle || ""
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: shell.theme.ink
        }
        Text {
            Layout.fillWidth: true
            text: root.v.notSetUpText || ""
            font.pixelSize: 12
            color: shell.theme.inkSoft
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
        PillButton {
            objectName: "setUp"
            Layout.fillWidth: true
            title: "Set Up"
            prominent: true
            wide: true
            onClicked: root.model.bigButton()
        }
        Text {
            objectName: "quit"
            Layout.alignment: Qt.AlignHCenter
            text: "Quit"
            font.pixelSize: 12
            color: shell.theme.inkSoft
            Accessible.role: Accessible.Button
            Accessible.name: text
            TapHandler { onTapped: root.model.menu("quit") }
        }
    }

    // --- The panel proper
    ColumnLayout {
        id: column
        visible: root.hasDrive
        width: root.width
        spacing: 0

        ColumnLayout {
            id: sections
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 12
            Layout.bottomMargin: 8
            spacing: 12

            // The feedback pane: slides in from the right while fading in, and back leaves
            // the draft as it stands.
            Loader {
                id: feedbackPane
                objectName: "feedbackPane"
                active: root.v.head === "feedback" && root.feedbackModel !== null
                visible: active
                Layout.fillWidth: true
                source: active ? "settings/FeedbackPanelView.qml" : ""
                onLoaded: {
                    item.model = Qt.binding(() => root.feedbackModel)
                    if (!shell.still) entering.restart()
                }
                Connections {
                    target: feedbackPane.item
                    function onBack() { root.model.closeFeedback() }
                }
                ParallelAnimation {
                    id: entering
                    NumberAnimation { target: feedbackPane.item; property: "x"; from: 24; to: 0; duration: 320; easing.type: Easing.OutCubic }
                    NumberAnimation { target: feedbackPane.item; property: "opacity"; from: 0; to: 1; duration: 320 }
                }
            }

            // The storage card and its button.
            Item {
                id: storageCard
                objectName: "storageCard"
                visible: root.v.head === "storage"
                Layout.fillWidth: true
                implicitHeight: storage.implicitHeight + 27
                readonly property var s: root.storageFigures || ({})
                PanelSky { anchors.fill: parent; radius: 14; cornerColour: root.color }
                ColumnLayout {
                    id: storage
                    x: 16
                    // The figure's box is its font's whole line (42), 3 above and below the 36
                    // the card is drawn to: the column starts 3 higher and the row below it
                    // 3 closer, so every glyph keeps its place.
                    y: 13
                    width: parent.width - 32
                    spacing: 0
                    Text {
                        objectName: "headline"
                        text: storageCard.s.headline || ""
                        font.pixelSize: 36
                        font.weight: Font.Bold
                        font.letterSpacing: -1.08
                        color: shell.theme.ink
                        verticalAlignment: Text.AlignVCenter
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 3
                        Text { objectName: "volumeLine"; text: storageCard.s.volumeLine || ""; font.pixelSize: 12; color: shell.theme.panelInk; elide: Text.ElideRight; Layout.fillWidth: true }
                        Text { text: storageCard.s.totalText || ""; font.pixelSize: 12; color: shell.theme.panelInk }
                    }
                    Rectangle {
                        id: storageBar
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        height: 8
                        radius: 4
                        color: shell.theme.panelBarTrack
                        clip: true
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: storageCard.s.barLabel || ""
                        readonly property real room: Math.max(width - 4, 0)
                        Row {
                            spacing: 2
                            // The bars grow when the panel opens and spring to a change a person
                            // sees; the disk's free space moving by a step under a point as other
                            // programs write is drawn at once.
                            Rectangle {
                                id: inUsePart
                                height: 8; radius: 4; color: shell.theme.trashTint
                                width: root.drawn ? storageBar.room * (storageCard.s.inUse || 0) : 0
                                Behavior on width {
                                    id: inUseGrowth
                                    enabled: !shell.still && Math.abs(inUseGrowth.targetValue - inUsePart.width) >= 1
                                    SpringAnimation { spring: 2.5; damping: 0.86; epsilon: 0.25 }
                                }
                            }
                            Rectangle {
                                id: freeablePart
                                height: 8; radius: 4; color: shell.theme.accent
                                width: root.drawn ? storageBar.room * (storageCard.s.freeable || 0) : 0
                                Behavior on width {
                                    id: freeableGrowth
                                    enabled: !shell.still && Math.abs(freeableGrowth.targetValue - freeablePart.width) >= 1
                                    SpringAnimation { spring: 2.5; damping: 0.86; epsilon: 0.25 }
                                }
                            }
                        }
                    }
                    Row {
                        Layout.topMargin: 9
                        spacing: 14
                        Accessible.ignored: true
                        Repeater {
                            model: storageCard.s.legend || []
                            LegendDot { colour: shell.theme[modelData.colour]; label: modelData.label }
                        }
                    }
                }
            }
            PillButton {
                objectName: "bigButton"
                visible: root.v.bigButton !== undefined && root.v.bigButton !== ""
                Layout.fillWidth: true
                title: root.v.bigButton || ""
                prominent: true
                wide: true
                onClicked: root.model.bigButton()
            }

            // The drive-full card and the rows that make room.
            Item {
                id: fullCard
                objectName: "fullCard"
                visible: root.v.head === "full"
                Layout.fillWidth: true
                implicitHeight: full.implicitHeight + 30
                clip: true
                readonly property var f: root.v.full || ({})
                PanelSky { anchors.fill: parent; radius: 14; cornerColour: root.color }
                ColumnLayout {
                    id: full
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 12
                    RowLayout {
                        Layout.fillWidth: true
                        ColumnLayout {
                            spacing: 2
                            Text { objectName: "fullFigure"; text: fullCard.f.figure || ""; font.pixelSize: 36; font.weight: Font.Bold; font.letterSpacing: -1.08; color: shell.theme.ink }
                            Text { text: fullCard.f.quotaLine || ""; font.pixelSize: 12; color: shell.theme.panelInk }
                        }
                        Item { Layout.fillWidth: true }
                        Rectangle {
                            Layout.alignment: Qt.AlignBottom
                            implicitWidth: fullWord.implicitWidth + 18
                            height: 20
                            radius: 10
                            color: shell.theme.fullPillFill
                            Text { id: fullWord; anchors.centerIn: parent; text: "Full"; font.pixelSize: 11; font.weight: Font.DemiBold; color: shell.theme.fullPillText }
                        }
                    }
                    Item {
                        id: fullBar
                        Layout.fillWidth: true
                        height: 8
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: fullCard.f.barLabel || ""
                        readonly property real room: Math.max(width - 2, 0)
                        Row {
                            spacing: 2
                            Rectangle {
                                id: filesPart
                                height: 8; radius: 3; color: shell.theme.accent
                                width: fullBar.room * (fullCard.f.files || 0) * (root.drawn ? 1 : 0.55)
                                Behavior on width {
                                    id: filesGrowth
                                    enabled: !shell.still && Math.abs(filesGrowth.targetValue - filesPart.width) >= 1
                                    SpringAnimation { spring: 2.5; damping: 0.86; epsilon: 0.25 }
                                }
                            }
                            Rectangle {
                                height: 8; radius: 3; color: shell.theme.trashTint
                                width: Math.max(fullBar.width - filesPart.width - 2, 0)
                            }
                        }
                    }
                    Row {
                        spacing: 14
                        Accessible.ignored: true
                        LegendDot { colour: shell.theme.accent; label: "Files" }
                        LegendDot { colour: shell.theme.trashTint; label: "Recently Deleted" }
                    }
                }
            }
            ColumnLayout {
                visible: root.v.head === "full"
                Layout.fillWidth: true
                Layout.leftMargin: 6
                Layout.rightMargin: 6
                Layout.topMargin: 4
                spacing: 4
                Text { text: "Or make room"; font.pixelSize: 11; font.weight: Font.DemiBold; color: shell.theme.greyText; Layout.bottomMargin: 4 }
                MakeRoomRow {
                    objectName: "trashRow"
                    visible: root.v.full !== undefined && root.v.full.trashRow === true
                    Layout.fillWidth: true
                    icon: root.v.trashIcon || ""
                    title: "Recently Deleted"
                    detail: root.v.full ? root.v.full.trashDetail : ""
                    button: "Empty\u2026"
                    onAct: root.model.emptyRecentlyDeleted()
                }
                Rectangle {
                    visible: root.v.full !== undefined && root.v.full.divider === true
                    Layout.fillWidth: true
                    Layout.leftMargin: 42
                    height: 1
                    color: shell.theme.hairline
                }
                MakeRoomRow {
                    objectName: "folderRow"
                    visible: root.v.full !== undefined && root.v.full.folderRow === true
                    Layout.fillWidth: true
                    icon: root.v.folderIcon || ""
                    title: root.v.full ? root.v.full.folderName : ""
                    detail: root.v.full ? root.v.full.folderDetail : ""
                    button: "Show"
                    onAct: root.model.revealLargestFolder()
                }
            }

            // The upload tray.
            ColumnLayout {
                objectName: "uploadTray"
                visible: root.t.tray === true
                Layout.fillWidth: true
                Layout.leftMargin: 6
                Layout.rightMargin: 6
                Layout.topMargin: 4
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 7
                    CloudProgress {
                        implicitWidth: 21
                        implicitHeight: 14
                        part: root.t.trayWaiting ? undefined : root.t.trayPart
                        tint: shell.theme.accent
                        track: Qt.rgba(shell.theme.primary.r, shell.theme.primary.g, shell.theme.primary.b, 0.16)
                        calm: shell.still
                    }
                    Text { text: root.t.trayTitle || ""; font.pixelSize: 11; font.weight: Font.DemiBold; color: shell.theme.inkSoft }
                    Item { Layout.fillWidth: true }
                    Text { objectName: "trayCount"; text: root.t.trayCount || ""; visible: text !== ""; font.pixelSize: 11; color: shell.theme.inkSoft }
                }
                Repeater {
                    model: root.t.uploads || []
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        FileTile { icon: modelData.icon; dark: true; size: 32 }
                        ColumnLayout {
                            spacing: 1
                            Layout.fillWidth: true
                            Text { text: modelData.name; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.ink; elide: Text.ElideMiddle; Layout.fillWidth: true }
                            Text { text: modelData.detail; font.pixelSize: 11; color: shell.theme.inkSoft; elide: Text.ElideRight; Layout.fillWidth: true }
                        }
                        ProgressRing { part: modelData.fraction; label: modelData.ringLabel; Layout.leftMargin: 8 }
                    }
                }
            }

            // The originals that wait for a decision.
            ColumnLayout {
                objectName: "originals"
                visible: root.v.originals !== undefined && root.v.originals.length > 0
                Layout.fillWidth: true
                Layout.leftMargin: 6
                Layout.rightMargin: 6
                Layout.topMargin: 4
                spacing: 8
                Text { text: "Uploaded"; font.pixelSize: 11; font.weight: Font.DemiBold; color: shell.theme.inkSoft }
                Repeater {
                    model: root.v.originals || []
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Item {
                            implicitWidth: 32
                            implicitHeight: 20
                            Rectangle {
                                anchors.centerIn: parent
                                width: 20; height: 20; radius: 10
                                color: shell.theme.accent
                                Text { anchors.centerIn: parent; text: "\u2713"; color: "white"; font.pixelSize: 12; font.weight: Font.Bold }
                            }
                        }
                        ColumnLayout {
                            spacing: 1
                            Layout.fillWidth: true
                            Text { text: modelData.label; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.ink; elide: Text.ElideMiddle; Layout.fillWidth: true }
                            Text { text: modelData.detail; font.pixelSize: 11; color: shell.theme.inkSoft; wrapMode: Text.WordWrap; Layout.fillWidth: true }
                        }
                        SmallPill { objectName: "keep-" + index; title: "Keep"; help: root.v.keepHelp; Layout.leftMargin: 6; onClicked: root.model.keepOriginal(modelData.id) }
                        SmallPill { objectName: "remove-" + index; title: "Remove"; prominent: true; help: root.v.removeHelp; onClicked: root.model.removeOriginals(modelData.id) }
                    }
                }
            }

            // Recent files.
            ColumnLayout {
                objectName: "recent"
                visible: root.recentRows.length > 0
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 0
                Text { text: "Recent"; font.pixelSize: 12; font.weight: Font.DemiBold; color: shell.theme.inkSoft; Layout.leftMargin: 6; Layout.bottomMargin: 4 }
                Repeater {
                    model: root.recentRows
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Rectangle { visible: index > 0; Layout.fillWidth: true; Layout.leftMargin: 51; height: 1; color: shell.theme.hairline }
                        RecentRow {
                            objectName: "recent-" + index
                            Layout.fillWidth: true
                            item: modelData
                            onClicked: root.model.revealRecent(modelData.path)
                        }
                    }
                }
            }

            // The problem line.
            ColumnLayout {
                objectName: "problemLine"
                visible: root.v.problem !== undefined && root.v.problem !== ""
                Layout.fillWidth: true
                Layout.leftMargin: 6
                Layout.rightMargin: 6
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    SymbolIcon { symbol: root.v.warningIcon || ""; color: shell.theme.amber; width: 14; height: 14; Layout.alignment: Qt.AlignTop; Layout.topMargin: 1 }
                    Text { objectName: "problem"; text: root.v.problem || ""; font.pixelSize: 11; color: shell.theme.ink; wrapMode: Text.WordWrap; Layout.fillWidth: true }
                }
                SmallPill {
                    visible: root.v.problemButton !== undefined && root.v.problemButton !== ""
                    title: root.v.problemButton || ""
                    enabled: root.v.problemButtonEnabled === true
                    opacity: enabled ? 1 : 0.4
                    onClicked: root.model.problemButton()
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: shell.theme.hairline }

        // The footer.
        RowLayout {
            id: footerRow
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 12
            spacing: 2
            Repeater {
                model: root.v.footer || []
                FooterButton {
                    objectName: "footer-" + modelData.action
                    icon: modelData.icon
                    label: modelData.label
                    on: modelData.on
                    enabled: modelData.enabled
                    onClicked: root.model.footer(modelData.action)
                }
            }
            Item {
                // The hint: the long form where it fits, else the short one, else nothing.
                Layout.fillWidth: true
                implicitHeight: 14
                clip: true
                Text {
                    id: hintLong
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.v.hint === true && implicitWidth <= parent.width
                    text: root.v.hintLong || ""
                    font.pixelSize: 11
                    color: shell.theme.inkSoft
                }
                Text {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.v.hint === true && !hintLong.visible && implicitWidth <= parent.width
                    text: root.v.hintShort || ""
                    font.pixelSize: 11
                    color: shell.theme.inkSoft
                }
            }
            FooterButton {
                id: more
                objectName: "more"
                icon: root.v.moreIcon || ""
                label: "More"
                on: root.menuOpen
                onClicked: {
                    root.menuOpen = !root.menuOpen
                    if (root.menuOpen) menu.forceActiveFocus()
                }
            }
        }
    }

    // While the menu is open a click elsewhere only closes it: nothing under the pointer acts.
    MouseArea {
        objectName: "menuDismiss"
        anchors.fill: parent
        visible: root.menuOpen
        z: 9
        acceptedButtons: Qt.AllButtons
        // Closed on the release: gone at the press, it would hand the release to the row below.
        onReleased: root.menuOpen = false
        onCanceled: root.menuOpen = false
    }

    // The More menu, over the panel's lower right corner. Its items take the press themselves,
    // so a click on one never reaches the row drawn under it.
    Rectangle {
        id: menu
        objectName: "moreMenu"
        visible: root.menuOpen
        z: 10
        Keys.onEscapePressed: root.menuOpen = false
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
        width: 200
        height: menuColumn.implicitHeight + 10
        x: root.width - width - 12
        y: root.height - height - 46
        radius: 8
        color: shell.theme.paper
        border.width: 1
        border.color: shell.theme.hairline
        Column {
            id: menuColumn
            x: 5
            y: 5
            width: parent.width - 10
            Repeater {
                model: root.v.menu || []
                Item {
                    width: menuColumn.width
                    height: modelData.action === "" ? 9 : modelData.note ? 40 : 26
                    Rectangle { visible: modelData.action === ""; anchors.centerIn: parent; width: parent.width - 10; height: 1; color: shell.theme.hairline }
                    Rectangle {
                        visible: modelData.action !== ""
                        objectName: "menu-" + modelData.action
                        anchors.fill: parent
                        radius: 5
                        color: itemHover.hovered && modelData.enabled ? shell.theme.accentWash : "transparent"
                        Accessible.role: Accessible.MenuItem
                        Accessible.name: modelData.title
                        function click() {
                            if (!modelData.enabled) return
                            root.menuOpen = false
                            root.model.menu(modelData.action)
                        }
                        Column {
                            x: 9
                            width: parent.width - 18
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                text: modelData.title
                                font.pixelSize: 13
                                color: shell.theme.ink
                                opacity: modelData.enabled ? 1 : 0.4
                            }
                            Text {
                                objectName: "menuNote-" + modelData.action
                                visible: !!modelData.note
                                width: parent.width
                                text: modelData.note || ""
                                font.pixelSize: 11
                                color: shell.theme.inkSoft
                            }
                        }
                        HoverHandler { id: itemHover }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: parent.click()
                        }
                    }
                }
            }
        }
    }
}
