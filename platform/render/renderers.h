// Registration of the two renderers with the class and filter registries,
// so that the graph builder can end a video or an audio branch with them:
// TVideoRenderer (CLSID_VideoRenderer) for RGB32 video and TAudioRenderer
// (CLSID_DSoundRender) for PCM audio, and TSubtitleRenderer
// (CLSID_SubtitleRenderer) for decoded subtitle events. Called once at start-up by
// RegisterRuntimeClasses; registering again replaces the entries.
#pragma once

void RegisterRenderers();
