import QtQuick
import vt4App

// Busy indicator: three arcs turning once, twice and three times per period.
Canvas {
    id: root

    property real angle: 0
    property color firstArcColor: Theme.colorBrandDark
    property color secondArcColor: Theme.colorBrand
    property color thirdArcColor: Theme.colorBrandLight

    width: 120
    height: 120

    onAngleChanged: root.requestPaint()
    onFirstArcColorChanged: root.requestPaint()
    onSecondArcColorChanged: root.requestPaint()
    onThirdArcColorChanged: root.requestPaint()

    onPaint: {
        const ctx = root.getContext("2d")
        ctx.reset()
        const w = root.width
        const h = root.height
        const lineWidth = h * 0.04
        const a = root.angle * Math.PI / 180
        const radius = (h - lineWidth) / 2
        ctx.lineWidth = lineWidth
        ctx.lineCap = "square"
        const arcs = [
            { color: root.firstArcColor, r: radius, start: a },
            { color: root.secondArcColor, r: radius - h * 0.09, start: 2 * a },
            { color: root.thirdArcColor, r: radius - h * 0.19, start: 3 * a }
        ]
        for (const arc of arcs) {
            ctx.beginPath()
            ctx.strokeStyle = arc.color
            ctx.arc(w * 0.5, h * 0.5, arc.r, arc.start, arc.start + 4.71, false)
            ctx.stroke()
        }
    }

    NumberAnimation on angle {
        from: 0
        to: 360
        duration: 1500
        loops: Animation.Infinite
        running: root.visible
    }
}
