/*
 * Shows a download's progress in a Qt dialog that stays up until its owner destroys it.
 */
#include "player/url_copy_progress.h"

#include <QMetaObject>

TUrlCopyProgress::TUrlCopyProgress(QWidget* parent, const QString& url, const QString& title, std::uint64_t serial,
                                   std::function<void(std::uint64_t serial)> cancel)
    : FDialog(std::make_unique<QProgressDialog>(QStringLiteral("Compressing %1").arg(url), QStringLiteral("Cancel"), 0,
                                                100, parent)) {
  FDialog->setWindowTitle(title);
  FDialog->setWindowModality(Qt::WindowModal);
  FDialog->setMinimumDuration(0);
  // With Qt's defaults, reaching 100 would reset and hide the dialog.
  FDialog->setAutoReset(false);
  FDialog->setAutoClose(false);
  // The lambda holds copies and not this, and parent is the receiver, so a call already queued
  // outlives this object.
  QObject::connect(FDialog.get(), &QProgressDialog::canceled, parent,
                   [serial, cancel = std::move(cancel)] { cancel(serial); }, Qt::QueuedConnection);
  FDialog->show();
}

TUrlCopyProgress::~TUrlCopyProgress() = default;

void TUrlCopyProgress::Show(const std::optional<THttpFill>& fill) {
  if (!fill) return;
  // Have 0 means nothing has come yet; the bar turns busy only once bytes arrive.
  if (fill->Want <= 0 && fill->Have > 0) {
    if (FDialog->maximum() != 0) FDialog->setRange(0, 0);  // no length: a busy bar
    return;
  }
  if (fill->Percent() != FDialog->value()) FDialog->setValue(fill->Percent());
}
