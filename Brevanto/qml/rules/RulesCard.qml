// The card of the rules' views: the one card look of the app.
import QtQuick
import ".."

CardFace {
}
