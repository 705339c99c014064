#include "player/speed_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "platform/qt/filter_graph_component.h"
#include "player/playback_speed.h"

TSpeedMenu::TSpeedMenu(QMenu* menu, TFilterGraph* graph, QObject* parent)
    : QObject(parent), FMenu(menu), FGraph(graph), FEntries(new QActionGroup(this)) {
  // Not exclusive: a speed between the entries unchecks them all.
  FEntries->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
  for (const double speed : playback_speed::kMenuSpeeds) {
    const QString text =
        speed == 1.0 ? QStringLiteral("&Normal") : QString::fromStdString(playback_speed::Text(speed));
    QAction* entry = FMenu->addAction(text);
    entry->setCheckable(true);
    entry->setData(speed);
    FEntries->addAction(entry);
    connect(entry, &QAction::triggered, this, [this, speed] { SetSpeed(speed); }, Qt::QueuedConnection);
  }
  Check();
}

void TSpeedMenu::Check() {
  for (QAction* entry : FEntries->actions()) entry->setChecked(entry->data().toDouble() == FSpeed);
}

void TSpeedMenu::Apply() {
  // A graph with nothing to seek (nothing open) takes no rate; the next
  // open gets it.
  if (const TComPtr<IMediaSeeking> seeking = FGraph->Query<IMediaSeeking>()) (void)seeking->SetRate(FSpeed);
}

void TSpeedMenu::SetSpeed(double speed) {
  speed = playback_speed::Clamp(speed);
  if (speed == FSpeed) {
    Check();  // a click on the checked entry unchecks it otherwise
    return;
  }
  FSpeed = speed;
  Apply();
  Check();
  if (FLog) FLog(QStringLiteral("Speed: %1").arg(QString::fromStdString(playback_speed::Text(FSpeed))));
  if (FChanged) FChanged();
}

void TSpeedMenu::Slower() { SetSpeed(playback_speed::Stepped(FSpeed, playback_speed::kSlower)); }
void TSpeedMenu::Faster() { SetSpeed(playback_speed::Stepped(FSpeed, playback_speed::kFaster)); }
void TSpeedMenu::Normal() { SetSpeed(1.0); }
