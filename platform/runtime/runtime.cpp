/*
 * Calls one registration function for each part of the runtime, in a fixed order, and reports no
 * result to the caller.
 */
#include "platform/runtime/runtime.h"

#include "platform/ffmpeg/ffmpeg_decoders.h"
#include "platform/ffmpeg/ffmpeg_parser.h"
#include "platform/framework/mem_allocator.h"
#include "platform/graph/filter_graph_manager.h"
#include "platform/render/renderers.h"

void RegisterRuntimeClasses() {
  RegisterMemoryAllocator();
  RegisterFilterGraph();
  RegisterFFmpegParser();
  RegisterFFmpegDecoders();
  RegisterRenderers();
}
