// TFileDrop: files dropped on a window. It makes the window take drops of
// local files (file managers and browsers send them as file URLs) and
// hands the first dropped file to OnFile; a drag that carries no local
// file is refused, so the pointer shows that nothing would happen.
//
// Threads: main thread only. OnFile runs from the event loop after the
// drop has been answered (a queued call), never inside the drag and drop
// exchange: whatever it opens or raises (an error box) cannot hold up the
// program the file came from.
#pragma once

#include <functional>

#include <QObject>
#include <QString>

class QMimeData;
class QWidget;

class TFileDrop final : public QObject {
  Q_OBJECT

 public:
  // target must outlive this object; OnFile gets the dropped file's path.
  TFileDrop(QWidget* target, std::function<void(const QString& path)> onFile);

  // The first local file that data carries; empty when none.
  static QString LocalFileOf(const QMimeData* data);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* const FTarget;
  const std::function<void(const QString& path)> FOnFile;
};
