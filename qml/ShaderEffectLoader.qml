import QtQuick
import Pawsel.Client

// Holds an effect drawn with shaders on the graphics hardware, such as those of
// Qt5Compat.GraphicalEffects, and loads the effect's file by its address only where the effect is
// drawn. A view that names such an effect's type makes the engine load the effects' private module
// as soon as the view is compiled, and with it the run-time shader compiler and its 7 MiB of
// static data, even where the effect is never created. Where the views take their software forms
// (Qt Quick's software renderer, a CPU rasterizer) nothing is loaded. The effect fills the loader.
// As a layer's effect, the layer hands its picture over as `layerSource` (layer.samplerName).
Loader {
    id: loader

    // The effect's file (an address relative to the view that names it) and its properties,
    // set when it is created.
    property url effect
    property var effectProperties: ({})
    property var layerSource: null
    // A CPU rasterizer draws this effect as well (a small one that the views keep there).
    property bool drawnOnCpuRasterizer: false

    readonly property bool shaderEffectsDrawn: !(GraphicsInfo.api === GraphicsInfo.Software
                                                 || (RenderingEnvironment.softwareRasterizer && !drawnOnCpuRasterizer))

    function reload() {
        if (!shaderEffectsDrawn || effect.toString() === "") {
            source = ""
            return
        }
        const properties = Object.assign({}, effectProperties)
        if (layerSource)
            properties.source = layerSource
        setSource(effect, properties)
    }

    onShaderEffectsDrawnChanged: reload()
    onEffectChanged: reload()
    onLayerSourceChanged: if (item && layerSource) item.source = layerSource
    Component.onCompleted: reload()
}
