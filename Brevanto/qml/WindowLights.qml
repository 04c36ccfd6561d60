// The window buttons (close, minimise, zoom) and the title bar's grip of a window that draws its
// own title bar: the window manager draws none over it, so its content runs to the top edge as
// designed. It covers its window's root view, above the content; the grip only takes presses
// the content leaves, and moves and resizes through the window system. In a window the manager
// decorates, and in pictures, it draws nothing and takes nothing.
import QtQuick
import QtQuick.Window

Item {
    id: lights
    // Where the centre of the close button goes, from the view's top-left corner.
    property point centre: Qt.point(20, 16)
    // The taller title bar of a window with a toolbar: a deeper grip.
    property bool tall: false
    // Zoom and the edges resize; otherwise zoom is off, as on any window of fixed size.
    property bool resizable: false
    // A window's flags say nothing when they change: they are read as the view joins it.
    property bool drawn: false
    // Pictures show the view alone, as the other desktop's renderer does.
    function look() {
        drawn = !shell.commandRun && Window.window !== null
                && (Window.window.flags & Qt.FramelessWindowHint) !== 0
    }
    Window.onWindowChanged: look()
    Component.onCompleted: look()
    // How many moves and resizes were handed to the window system (a move the system cannot
    // make, as offscreen, still counts: the hand-over is what this view owes).
    property int moves: 0
    property int resizes: 0
    readonly property real spacing: 20
    readonly property real bar: tall ? 52 : 28

    anchors.fill: parent
    visible: drawn
    z: 1000

    function move() {
        moves += 1
        Window.window.startSystemMove()
    }
    function resize(edges) {
        resizes += 1
        Window.window.startSystemResize(edges)
    }
    function zoom() {
        if (!resizable) return
        if (Window.window.visibility === Window.Maximized) Window.window.showNormal()
        else Window.window.showMaximized()
    }

    // The grip: the title bar's band, beneath the view's content, so it only gets the presses
    // that no control took.
    Item {
        objectName: "titleGrip"
        parent: lights.parent
        z: -1
        visible: lights.drawn
        width: parent ? parent.width : 0
        height: lights.bar
        DragHandler {
            target: null
            // Never from a control that took the press (a field's selection, a button).
            grabPermissions: PointerHandler.CanTakeOverFromHandlersOfDifferentType
                             | PointerHandler.ApprovesTakeOverByAnything
            onActiveChanged: if (active) lights.move()
        }
        TapHandler {
            grabPermissions: PointerHandler.ApprovesTakeOverByAnything
            onDoubleTapped: lights.zoom()
        }
    }

    component Light: Rectangle {
        id: light
        property color fill
        property string glyph
        signal pressed()
        readonly property bool lit: Window.window !== null && Window.window.active && enabled
        width: 14
        height: 14
        radius: 7
        color: lit ? fill : (shell && shell.dark ? "#4D4D52" : "#D5D5D8")
        border.width: 0.5
        border.color: Qt.rgba(0, 0, 0, 0.12)
        Text {
            anchors.centerIn: parent
            visible: hover.hovered && light.enabled
            text: light.glyph
            font.pixelSize: 11
            font.bold: true
            color: Qt.rgba(0, 0, 0, 0.55)
        }
        function click() { if (enabled) light.pressed() }
        TapHandler { onTapped: light.click() }
        Accessible.role: Accessible.Button
        Accessible.onPressAction: light.click()
    }

    Row {
        id: buttons
        objectName: "windowButtons"
        x: lights.centre.x - 7
        y: Math.max(0, lights.centre.y - 7)
        spacing: lights.spacing - 14
        HoverHandler { id: hover }
        Light {
            objectName: "closeLight"
            fill: "#FF5F57"
            glyph: "\u00D7"
            Accessible.name: "Close"
            onPressed: Window.window.close()
        }
        Light {
            objectName: "minimiseLight"
            fill: "#FEBC2E"
            glyph: "\u2212"
            Accessible.name: "Minimise"
            onPressed: Window.window.showMinimized()
        }
        Light {
            objectName: "zoomLight"
            enabled: lights.resizable
            fill: "#28C840"
            glyph: "+"
            Accessible.name: "Zoom"
            onPressed: lights.zoom()
        }
    }

    // The edges of a window that resizes: the window system takes over from the first move.
    component Edge: Item {
        property int edges: 0
        property int shape: Qt.ArrowCursor
        visible: lights.resizable && Window.window !== null
                 && Window.window.visibility !== Window.Maximized
        HoverHandler { cursorShape: parent.shape }
        DragHandler {
            target: null
            onActiveChanged: if (active) lights.resize(parent.edges)
        }
    }
    readonly property real edge: 5
    Edge { objectName: "leftEdge"; edges: Qt.LeftEdge; shape: Qt.SizeHorCursor; x: 0; y: lights.edge; width: lights.edge; height: parent.height - 2 * lights.edge }
    Edge { objectName: "rightEdge"; edges: Qt.RightEdge; shape: Qt.SizeHorCursor; x: parent.width - lights.edge; y: lights.edge; width: lights.edge; height: parent.height - 2 * lights.edge }
    Edge { objectName: "topEdge"; edges: Qt.TopEdge; shape: Qt.SizeVerCursor; x: lights.edge; y: 0; width: parent.width - 2 * lights.edge; height: lights.edge }
    Edge { objectName: "bottomEdge"; edges: Qt.BottomEdge; shape: Qt.SizeVerCursor; x: lights.edge; y: parent.height - lights.edge; width: parent.width - 2 * lights.edge; height: lights.edge }
    Edge { edges: Qt.TopEdge | Qt.LeftEdge; shape: Qt.SizeFDiagCursor; x: 0; y: 0; width: lights.edge; height: lights.edge }
    Edge { edges: Qt.TopEdge | Qt.RightEdge; shape: Qt.SizeBDiagCursor; x: parent.width - lights.edge; y: 0; width: lights.edge; height: lights.edge }
    Edge { edges: Qt.BottomEdge | Qt.LeftEdge; shape: Qt.SizeBDiagCursor; x: 0; y: parent.height - lights.edge; width: lights.edge; height: lights.edge }
    Edge { edges: Qt.BottomEdge | Qt.RightEdge; shape: Qt.SizeFDiagCursor; x: parent.width - lights.edge; y: parent.height - lights.edge; width: lights.edge; height: lights.edge }
}
