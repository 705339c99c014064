// PictureImage: a presented picture (dshow/video_sink.h) as a QImage of its
// own size, RGB32, for a screenshot: one pass of the picture scaler
// converts the decoder's planes without scaling them. The image owns its
// pixels, so it outlives the renderer's sample. PictureViewOf: the
// scaler's view of a presented picture (the video window's source too).
//
// Threads: any thread; it keeps no state (a scaler is made for the call).
#pragma once

#include <QImage>

#include "platform/dshow/video_sink.h"
#include "platform/scaler/picture_scaler.h"

// The picture's planes, strides and colour as the scaler reads them.
TPictureView PictureViewOf(const TVideoFrame& frame);

// A null image when the picture is not valid or cannot be converted.
QImage PictureImage(const TVideoFrame& frame);
