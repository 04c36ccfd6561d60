// What Tab reaches in a control: placed inside the control (its parent), it takes the keyboard's
// focus in the control's turn, draws the app's focus ring around it, scrolls it into view, and
// presses it with Space or Return as a click does (the control's `click()`). A control that
// answers keys of its own (a list, a drop-down) has `keyPressed(key)`, asked first: true when
// it took the key. A click never gives it the focus, so the ring shows only what the keyboard
// reached, as the desktop's do.
import QtQuick

Item {
    id: key
    property Item control: parent
    // The control's corners; the ring runs 3 points outside them.
    property real radius: control && control.radius !== undefined && control.radius >= 0
                          ? control.radius : 6
    // Arrow keys, for a control that chooses among several (segments): -1 back, +1 on.
    signal stepped(int by)

    anchors.fill: parent
    z: 100
    activeFocusOnTab: control !== null && control.enabled && control.visible
    Accessible.ignored: true

    function press() {
        if (control && typeof control.click === "function")
            control.click()
    }
    // One handler for every key: the control's own answer comes first (a key's own handler
    // would run before any general one).
    Keys.onPressed: (event) => {
        event.accepted = true
        if (control !== null && typeof control.keyPressed === "function"
                && control.keyPressed(event.key) === true)
            return
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
            press()
        else if (event.key === Qt.Key_Left)
            stepped(-1)
        else if (event.key === Qt.Key_Right)
            stepped(1)
        else
            event.accepted = false
    }

    onActiveFocusChanged: if (activeFocus) reveal()
    // The nearest page that scrolls brings the control into its shown part.
    function reveal() {
        for (let page = control ? control.parent : null; page; page = page.parent) {
            if (page.contentY === undefined || page.contentItem === undefined
                    || page.contentHeight === undefined)
                continue
            const top = control.mapToItem(page.contentItem, 0, 0).y
            const bottom = top + control.height
            const most = Math.max(0, page.contentHeight - page.height)
            if (top < page.contentY)
                page.contentY = Math.max(0, top - 12)
            else if (bottom > page.contentY + page.height)
                page.contentY = Math.min(most, bottom - page.height + 12)
            return
        }
    }

    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        anchors.margins: -3
        radius: key.radius + 3
        color: "transparent"
        border.width: 2
        border.color: shell.theme.accent
        opacity: 0.85
        visible: key.activeFocus
    }
}
