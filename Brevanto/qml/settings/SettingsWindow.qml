// The settings window: a glass sidebar with the search, the account card, the tabs and the
// feedback entry; beside it the chosen tab under its coloured header. Everything it shows comes
// from the adapter's `view`; the account, feedback, tray and app-backup tabs host their panes.
import QtQuick
import QtQuick.Layouts
import ".."
import "../tray"
import "../apps"
import Brevanto.Look

FixedWindow {
    id: win
    property QtObject model
    property QtObject accountModel
    property QtObject devicesModel
    property QtObject feedbackModel
    // The views of the Drop Tray and App Backup tabs, while their makers provide them.
    property Component trayView
    // The Drop Tray tab's model; with one, the tray's own settings view shows.
    property QtObject trayModel: null
    property Component appBackupView
    // The App Backup tab's model; with one, the backup's own settings view shows.
    property QtObject appBackupModel: null
    // Pictures show the whole tab, not the window's first screen.
    property bool whole: false
    size: Qt.size(800, whole ? Math.max(620, pane.implicitHeight + 36) : 620)
    readonly property var v: model ? model.view : ({})
    readonly property var header: v.header || ({})

    // Every setting is saved as it is changed, so Escape closes the window as its close button
    // does; a pop-up's menu, the chooser and the confirmation take their Escape first.
    focus: true
    Keys.onEscapePressed: if (win.Window.window) win.Window.window.close()

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: shell.dark ? Qt.rgba(34/255, 28/255, 94/255, 1) : Qt.rgba(230/255, 225/255, 1, 1) }
            GradientStop { position: 0.31; color: shell.dark ? Qt.rgba(23/255, 21/255, 46/255, 1) : Qt.rgba(246/255, 244/255, 253/255, 1) }
            GradientStop { position: 0.63; color: shell.dark ? Qt.rgba(22/255, 21/255, 31/255, 1) : "white" }
        }
    }

    component Highlight: Rectangle {
        property bool current: false
        property bool hovered: false
        anchors.fill: parent
        radius: 10
        color: current ? (shell.dark ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(1, 1, 1, 0.85))
                       : (hovered ? shell.theme.wash : "transparent")
        Rectangle {
            visible: parent.current
            z: -1
            anchors.fill: parent
            anchors.topMargin: 1
            anchors.bottomMargin: -1
            radius: 10
            color: shell.dark ? Qt.rgba(0, 0, 0, 0.3) : Qt.rgba(60/255, 50/255, 140/255, 0.16)
        }
    }

    component Entry: Item {
        id: entry
        property var tab: ({})
        readonly property bool current: win.v.tab === tab.raw
        implicitHeight: 34
        Layout.fillWidth: true
        objectName: "entry:" + (tab.raw || "")
        Accessible.role: Accessible.Button
        Accessible.name: tab.title || ""
        Accessible.checked: current
        Highlight { current: entry.current; hovered: pointer.containsMouse }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 8
            SettingsTile { symbol: entry.tab.symbol || ""; colour: entry.tab.colour || "grey"; size: 22 }
            Text {
                Layout.fillWidth: true
                text: entry.tab.title || ""
                font.pixelSize: 13
                font.weight: entry.current ? Font.DemiBold : Font.Normal
                color: shell.theme.ink
            }
        }
        function click() { win.model.select(entry.tab.raw) }
        MouseArea {
            id: pointer
            anchors.fill: parent
            hoverEnabled: true
            onClicked: entry.click()
        }
        KeyFocus { radius: 10 }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // The sidebar.
        Item {
            Layout.preferredWidth: 214 + 20
            Layout.fillHeight: true
            Rectangle {
                id: sidebar
                anchors.fill: parent
                anchors.margins: 10
                radius: 18
                color: shell.theme.glassFill
                border.width: 1
                border.color: shell.theme.glassEdge
                ColumnLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    anchors.topMargin: 14
                    anchors.bottomMargin: 10
                    spacing: 2
                    Item { implicitHeight: 30 - 14 }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 28
                        radius: 14
                        color: shell.theme.wash
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            spacing: 6
                            SymbolGlyph { symbol: "magnifyingglass"; size: 12; color: shell.theme.inkSoft }
                            Item {
                                Layout.fillWidth: true
                                implicitHeight: 18
                                Text {
                                    visible: search.text === ""
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "Search"
                                    font.pixelSize: 13
                                    color: shell.theme.inkSoft
                                }
                                TextInput {
                                    activeFocusOnTab: true
                                    FieldRing {}
                                    id: search
                                    objectName: "search"
                                    anchors.fill: parent
                                    verticalAlignment: TextInput.AlignVCenter
                                    text: win.v.query || ""
                                    font.pixelSize: 13
                                    color: shell.theme.ink
                                    clip: true
                                    selectByMouse: true
                                    Accessible.name: "Search settings"
                                    onTextEdited: win.model.setQuery(text)
                                    // Escape clears a search first, and closes the window after.
                                    Keys.onEscapePressed: (event) => {
                                        if (text === "") event.accepted = false
                                        else win.model.setQuery("")
                                    }
                                }
                            }
                        }
                    }
                    Item { implicitHeight: 8 }
                    Item {
                        id: card
                        objectName: "accountCard"
                        visible: win.v.accountMatches === true
                        Layout.fillWidth: true
                        implicitHeight: 50
                        readonly property bool current: win.v.tab === "account"
                        Accessible.role: Accessible.Button
                        Accessible.name: win.v.cardName || ""
                        Accessible.checked: current
                        Highlight { current: card.current; hovered: cardPointer.containsMouse }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            spacing: 10
                            Initials {
                                name: win.v.cardInitials || "?"
                                size: 34
                                colours: [Qt.rgba(0.557, 0.482, 1.0, 1), Qt.rgba(0.333, 0.322, 0.933, 1)]
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Text {
                                    Layout.fillWidth: true
                                    text: win.v.cardName || ""
                                    elide: Text.ElideMiddle
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                    color: shell.theme.ink
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: win.v.cardSecond || ""
                                    elide: Text.ElideRight
                                    font.pixelSize: 11
                                    color: shell.theme.inkSoft
                                }
                            }
                        }
                        function click() { win.model.select("account") }
                        MouseArea {
                            id: cardPointer
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: card.click()
                        }
                        KeyFocus { radius: 10 }
                    }
                    Item { visible: card.visible; implicitHeight: 8 }
                    Repeater {
                        model: win.v.middle || []
                        Entry { required property var modelData; tab: modelData }
                    }
                    Text {
                        visible: win.v.noResults === true
                        Layout.leftMargin: 8
                        Layout.topMargin: 6
                        text: "No Results"
                        font.pixelSize: 12
                        color: shell.theme.inkSoft
                    }
                    Item { Layout.fillHeight: true }
                    Entry {
                        visible: win.v.feedbackMatches === true
                        tab: win.v.feedbackEntry || ({})
                    }
                }
            }
        }

        // The chosen tab.
        Flickable {
            id: scroller
            objectName: "scroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: pane.implicitHeight + 36
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // A new tab is a new page: it starts at its header, whatever the last one was
            // scrolled to.
            readonly property string shownTab: win.v.tab || ""
            onShownTabChanged: contentY = 0
            // A page that grew shorter (or a smaller tab) is never left scrolled past its end.
            readonly property real furthest: Math.max(0, contentHeight - height)
            onFurthestChanged: if (contentY > furthest) contentY = furthest
            ColumnLayout {
                id: pane
                objectName: "pane:" + (win.v.tab || "")
                x: 8
                y: 16
                width: scroller.width - 8 - 26
                spacing: 14

                // The header.
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 104
                    radius: 20
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: shell.dark ? Qt.rgba(42/255, 33/255, 112/255, 1) : Qt.rgba(201/255, 196/255, 1, 1) }
                        GradientStop { position: 0.55; color: shell.dark ? Qt.rgba(60/255, 42/255, 128/255, 1) : Qt.rgba(230/255, 214/255, 248/255, 1) }
                        GradientStop { position: 1; color: shell.dark ? Qt.rgba(122/255, 74/255, 154/255, 1) : Qt.rgba(1, 224/255, 218/255, 1) }
                    }
                    RoundedGlow {
                        // The glow, rings of light fading outwards, kept inside the header's
                        // rounded corners; still at its resting place under reduced motion and
                        // in pictures.
                        id: glow
                        objectName: "headerGlow"
                        anchors.fill: parent
                        radius: parent.radius
                        // From its resting place at 0.41, once across in a minute of play.
                        property real phase: ((27 + creep.seconds) % 60) / 60 * 1.8 - 0.4
                        // Whole points: the glow creeps, and each step is a repaint.
                        glow: Qt.rect(Math.round(phase * width - 27), 19 - 59, 294, 118)
                        rings: 16
                        color: shell.dark ? Qt.rgba(200/255, 190/255, 1, 0.16 / 16 * 1.6)
                                          : Qt.rgba(1, 1, 1, 0.8 / 16 * 1.4)
                        // It creeps a while each time the window comes to the front, and the
                        // General tab's symbol turns with it (a turn in 14 s): one clock drives
                        // both, so the window draws one frame a tick while they play, and
                        // nothing once they rest. The glow steps a whole point about 16 times a
                        // second and the symbol under 2 degrees a tick at 15 ticks a second.
                        Ambient { id: creep; ticks: true; ticksPerSecond: 15 }
                    }
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 20
                        anchors.rightMargin: 20
                        spacing: 16
                        SettingsTile {
                            symbol: win.header.symbol || ""
                            colour: win.header.colour || "grey"
                            size: 56
                            turns: win.v.tab === "general"
                            turnedBy: (creep.seconds % 14) / 14 * 360
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            Text {
                                objectName: "headerTitle"
                                // As wide as the header: a tab's longer title never runs
                                // out of the width the first one was laid out with.
                                Layout.fillWidth: true
                                text: win.header.title || ""
                                font.pixelSize: 20
                                font.weight: Font.Bold
                                font.letterSpacing: -0.2
                                color: shell.theme.ink
                                Accessible.role: Accessible.Heading
                            }
                            Text {
                                Layout.maximumWidth: 360
                                Layout.fillWidth: true
                                text: win.header.summary || ""
                                wrapMode: Text.WordWrap
                                font.pixelSize: 12
                                lineHeight: 1.1
                                color: shell.theme.inkBody
                            }
                        }
                    }
                    Rises { delay: 0 }
                }

                // The tab's content.
                ColumnLayout {
                    id: content
                    Layout.fillWidth: true
                    spacing: 14
                    Rises { delay: 0.06 }
                    // The rows are made once for as many sections and rows as the tab has,
                    // and take each new view in place: a change (a switch, a choice) then
                    // keeps the control a person is on, and the keyboard's focus with it.
                    Repeater {
                        model: (win.v.sections || []).length
                        ColumnLayout {
                            id: block
                            required property int index
                            readonly property var modelData: (win.v.sections || [])[index] || ({})
                            Layout.fillWidth: true
                            spacing: 0
                            SettingsSection {
                                id: section
                                visible: !block.modelData.updates
                                Layout.fillWidth: true
                                title: block.modelData.title || ""
                                note: block.modelData.note || ""
                                more: block.modelData.more || ""
                                // Another tab's section in its place starts closed.
                                Connections {
                                    target: scroller
                                    function onShownTabChanged() { section.open = false }
                                }
                                Repeater {
                                    model: (block.modelData.rows || []).length
                                    ColumnLayout {
                                        required property int index
                                        readonly property var modelData: (block.modelData.rows || [])[index] || ({})
                                        Layout.fillWidth: true
                                        spacing: 0
                                        SettingsLine { visible: modelData.line === true; Layout.fillWidth: true }
                                        SettingsRow {
                                            Layout.fillWidth: true
                                            row: parent.modelData
                                            onSwitched: (id, on) => win.model.setSwitch(id, on)
                                            onChose: (id, index) => win.model.choose(id, index)
                                            onPressed: (id) => win.model.press(id)
                                        }
                                    }
                                }
                            }
                            // The software-update section: the General tab's second block.
                            CardFace {
                                visible: block.modelData.updates === true
                                Layout.fillWidth: true
                                implicitHeight: updates.implicitHeight + 28
                                UpdatesSection {
                                    id: updates
                                    x: 14
                                    y: 14
                                    width: parent.width - 28
                                    readonly property var u: win.v.updates || ({})
                                    versionLine: u.versionLine || ""
                                    statusLine: u.statusLine || ""
                                    checkButton: u.checkButton || ""
                                    autoCheckTitle: u.autoCheckTitle || ""
                                    autoDownloadTitle: u.autoDownloadTitle || ""
                                    autoDownloadDetail: u.autoDownloadDetail || ""
                                    checkAutomatically: u.checkAutomatically === true
                                    downloadAutomatically: u.downloadAutomatically === true
                                    autoCheckEnabled: u.autoCheckEnabled !== false
                                    autoDownloadEnabled: u.autoDownloadEnabled === true
                                    selfUpdate: u.selfUpdate !== false
                                    onCheckRequested: win.model.press("checkUpdates")
                                    onCheckAutomaticallyToggled: (on) => win.model.setSwitch("updates.checkAutomatically", on)
                                    onDownloadAutomaticallyToggled: (on) => win.model.setSwitch("updates.downloadAutomatically", on)
                                }
                            }
                        }
                    }
                    // A tab's pane is made when the tab is shown, not with the window.
                    Loader {
                        Layout.fillWidth: true
                        Layout.preferredHeight: item ? item.implicitHeight : 0
                        active: win.v.tab === "account" && win.accountModel !== null
                        sourceComponent: Component {
                            AccountSettingsView { model: win.accountModel; devicesModel: win.devicesModel }
                        }
                    }
                    Loader {
                        Layout.fillWidth: true
                        Layout.preferredHeight: item ? item.implicitHeight : 0
                        active: win.v.tab === "feedback"
                        sourceComponent: Component { FeedbackPane { model: win.feedbackModel } }
                    }
                    // Each tab's own view, as tall as that view. A loader let go keeps the
                    // height its view had: the Drop Tray tab's 480 points pushed the App
                    // Backup tab below the window.
                    Loader {
                        Layout.fillWidth: true
                        Layout.preferredHeight: item ? item.implicitHeight : 0
                        active: win.v.tab === "tray" && win.trayModel !== null
                        sourceComponent: Component { TraySettingsView { settings: win.trayModel } }
                    }
                    Loader {
                        Layout.fillWidth: true
                        Layout.preferredHeight: item ? item.implicitHeight : 0
                        active: win.v.tab === "appBackup" && win.appBackupModel !== null
                        sourceComponent: Component { AppBackupSettingsView { model: win.appBackupModel } }
                    }
                    Loader {
                        Layout.fillWidth: true
                        Layout.preferredHeight: item ? item.implicitHeight : 0
                        active: (win.v.tab === "tray" && win.trayModel === null) || (win.v.tab === "appBackup" && win.appBackupModel === null)
                        sourceComponent: win.v.tab === "tray" ? win.trayView : win.appBackupView
                    }
                }
            }
        }
    }

    // "Remove…" of a trusted person: the confirmation over the window, on a dimmed backdrop
    // that takes every click.
    Loader {
        objectName: "forgetOverlay"
        anchors.fill: parent
        z: 20
        active: win.v.forgetting !== undefined && win.v.forgetting !== null
        sourceComponent: Item {
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.25)
                MouseArea { anchors.fill: parent }
            }
            PaneDialog {
                objectName: "forgetDialog"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 60
                title: win.v.forgetting ? win.v.forgetting.title : ""
                message: win.v.forgetting ? win.v.forgetting.message : ""
                confirmTitle: "Remove"
                destructive: true
                onConfirmed: win.model.confirmForget()
                onCancelled: win.model.cancelForget()
                Component.onCompleted: forceActiveFocus()
            }
        }
    }

    // "Choose…" of the Storage tab: the chooser over the whole window, on a dimmed backdrop
    // that takes every click.
    Loader {
        objectName: "chooserOverlay"
        anchors.fill: parent
        z: 20
        active: win.v.chooser !== undefined && win.v.chooser !== null
        sourceComponent: Item {
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.25)
                MouseArea { anchors.fill: parent }
            }
            KeepChooserSheet {
                objectName: "chooser"
                anchors.centerIn: parent
                model: win.model
                Component.onCompleted: forceActiveFocus()
            }
        }
    }
}
