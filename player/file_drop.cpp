/*
 * Filters the target widget's drag and drop events and passes what can be played to a callback.
 * PlayablesOf judges both the drag and the drop, so the two agree on the same data. Drag enter,
 * drag move and drop events end here, even when refused; the rest go on to the widget.
 */
#include "player/file_drop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "player/http_stream.h"

TFileDrop::TFileDrop(QWidget* target, std::function<void(const QStringList& paths)> onFiles)
    : FTarget(target), FOnFiles(std::move(onFiles)) {
  FTarget->setAcceptDrops(true);
  FTarget->installEventFilter(this);
}

QStringList TFileDrop::PlayablesOf(const QMimeData* data) {
  QStringList playables;
  if (!data || !data->hasUrls()) return playables;
  for (const QUrl& url : data->urls()) {
    const QString text = url.toString(QUrl::FullyEncoded);
    if (url.isLocalFile() && !url.toLocalFile().isEmpty())
      playables << url.toLocalFile();
    else if (url.isValid() && !url.host().isEmpty() && IsHttpUrl(text.toStdString()))
      playables << text;
  }
  return playables;
}

bool TFileDrop::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FTarget) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (PlayablesOf(drag->mimeData()).isEmpty())
        drag->ignore();
      else
        drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QStringList paths = PlayablesOf(drop->mimeData());
      if (paths.isEmpty()) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      // The call holds its own copy of paths, and with this as its context Qt discards it if the
      // object is destroyed first.
      QMetaObject::invokeMethod(this, [this, paths] { FOnFiles(paths); }, Qt::QueuedConnection);
      return true;
    }
    default:
      return false;
  }
}
