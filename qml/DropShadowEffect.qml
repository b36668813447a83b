import Qt5Compat.GraphicalEffects

// A drop shadow for ShaderEffectLoader, which loads it by its address.
DropShadow {}
