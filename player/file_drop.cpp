#include "player/file_drop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "player/http_stream.h"

TFileDrop::TFileDrop(QWidget* target, std::function<void(const QString& path)> onFile)
    : FTarget(target), FOnFile(std::move(onFile)) {
  FTarget->setAcceptDrops(true);
  FTarget->installEventFilter(this);
}

QString TFileDrop::PlayableOf(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile();
    const QString text = url.toString(QUrl::FullyEncoded);
    if (url.isValid() && !url.host().isEmpty() && IsHttpUrl(text.toStdString())) return text;
  }
  return {};
}

bool TFileDrop::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FTarget) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (PlayableOf(drag->mimeData()).isEmpty())
        drag->ignore();
      else
        drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QString path = PlayableOf(drop->mimeData());
      if (path.isEmpty()) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      QMetaObject::invokeMethod(this, [this, path] { FOnFile(path); }, Qt::QueuedConnection);
      return true;
    }
    default:
      return false;
  }
}
