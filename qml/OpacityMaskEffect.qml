import Qt5Compat.GraphicalEffects

// An opacity mask for ShaderEffectLoader, which loads it by its address.
OpacityMask {}
