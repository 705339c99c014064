// One call that registers every class of the graph runtime with the class
// and filter registries: the memory allocator, the graph manager and system
// clock, the FFmpeg parser and decoders, and the renderers. Call it once at
// start-up on the main thread, after CoInitialize; registering again only
// replaces the same entries.
//
// The composition root of the program: the only unit that names the graph
// manager, the FFmpeg filters and the renderers together, so that none of
// them needs to know the others.
#pragma once

void RegisterRuntimeClasses();
