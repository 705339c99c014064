/*
 * Enters the video, audio and subtitle renderers in the filter registry at MERIT_NORMAL, the first
 * two directly and the third through RegisterSubtitleRenderer, each with its accepted media types
 * and a class factory.
 */
#include "platform/render/renderers.h"

#include "platform/framework/filter_registry.h"
#include "platform/render/audio_renderer.h"
#include "platform/render/subtitle_renderer.h"
#include "platform/render/video_renderer.h"

void RegisterRenderers() {
  RegisterFilter({CLSID_VideoRenderer, L"Video Renderer", MERIT_NORMAL, {{MEDIATYPE_Video, MEDIASUBTYPE_I420}, {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}}},
                 MakeClassFactory<TVideoRenderer>());
  RegisterFilter({CLSID_DSoundRender, L"Audio Renderer", MERIT_NORMAL, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}},
                 MakeClassFactory<TAudioRenderer>());
  RegisterSubtitleRenderer();
}
