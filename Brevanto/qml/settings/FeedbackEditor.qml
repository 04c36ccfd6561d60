// The feedback editor: plain text on a rounded field, with "Write here…" while empty; its edits
// go to `edited`, the draft keeps the text.
import QtQuick
import ".."

Rectangle {
    id: editor
    property string text: ""
    property real editorHeight: 190
    property alias focusedNow: area.activeFocus
    signal edited(string text)
    function takeFocus() { area.forceActiveFocus() }
    implicitHeight: editorHeight
    implicitWidth: 480
    radius: 14
    color: shell.theme.fieldFill
    border.width: area.activeFocus ? 1.5 : 1
    border.color: area.activeFocus ? Qt.rgba(shell.theme.accent.r, shell.theme.accent.g, shell.theme.accent.b, 0.55)
                                   : shell.theme.fieldEdge

    Text {
        visible: editor.text === ""
        x: 12
        y: 10
        text: "Write here\u2026"
        font.pixelSize: 13
        color: shell.theme.inkSoft
    }
    Flickable {
        id: scroller
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        contentHeight: area.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        TextEdit {
            // Tab goes on to the next control rather than into the text.
            activeFocusOnTab: true
            Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
            FieldRing {}
            id: area
            objectName: "feedbackText"
            width: scroller.width
            text: editor.text
            wrapMode: TextEdit.Wrap
            font.pixelSize: 13
            color: shell.theme.ink
            selectByMouse: true
            Accessible.name: "Your feedback"
            onTextChanged: if (text !== editor.text) editor.edited(text)
            onCursorRectangleChanged: {
                if (cursorRectangle.y < scroller.contentY) scroller.contentY = cursorRectangle.y
                else if (cursorRectangle.y + cursorRectangle.height > scroller.contentY + scroller.height)
                    scroller.contentY = cursorRectangle.y + cursorRectangle.height - scroller.height
            }
        }
    }
}
