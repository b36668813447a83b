// The owner of the shared precompiled header (see Hoverkin.cmake); it compiles nothing else.
