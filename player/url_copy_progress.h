// TUrlCopyProgress: the progress dialog of a URL's compressed copy, which
// the URL open downloads on its own thread (TUrlOpen) while the window goes
// on handling its events. It names the URL, shows the part of the body that
// has come (a busy bar while the length is unknown) and offers Cancel.
//
// Threads: the window's only. Cancel is handed to the window through its
// event loop (a queued call), never from inside the dialog's own signal, so
// the window may destroy this object in answer; the serial it was given
// travels with the call, so a cancel that arrives after another open began
// can be told apart. Owns the dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QProgressDialog>
#include <QString>

#include "player/http_stream.h"

class TUrlCopyProgress {
 public:
  // Shown at once over parent, window-modal, titled title; cancel(serial)
  // runs on the window's thread once Cancel was pressed.
  TUrlCopyProgress(QWidget* parent, const QString& url, const QString& title, std::uint64_t serial,
                   std::function<void(std::uint64_t serial)> cancel);
  TUrlCopyProgress(const TUrlCopyProgress&) = delete;
  TUrlCopyProgress& operator=(const TUrlCopyProgress&) = delete;
  ~TUrlCopyProgress();

  // What has come of the body (Want 0: the length is unknown).
  void Show(const std::optional<THttpFill>& fill);

 private:
  std::unique_ptr<QProgressDialog> FDialog;
};
