import QtQuick
import Pawsel.Client

// Holds an effect that needs shaders drawn on the graphics hardware, such as the blurs of
// Qt5Compat.GraphicalEffects, which build and compile their shaders while they are created.
// Where the views take their software forms (Qt Quick's software renderer, a CPU rasterizer)
// the effect is never shown, so it is not created either. A loader that fills an item makes its
// effect fill that item too.
Loader {
    readonly property bool shaderEffectsDrawn: !(GraphicsInfo.api === GraphicsInfo.Software
                                                 || RenderingEnvironment.softwareRasterizer)

    active: shaderEffectsDrawn
}
