#include "player/player_keys.h"

#include <algorithm>
#include <functional>
#include <initializer_list>

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWheelEvent>

#include "player/play_win.h"
#include "player/speed_menu.h"
#include "player/subtitle_menu.h"

namespace {

// An action of the window that answers keys wherever the window's keys go.
void Bind(TFormPlayWin& form, QAction* action, std::initializer_list<QKeySequence> keys) {
  action->setShortcuts(QList<QKeySequence>(keys));
  action->setShortcutContext(Qt::ApplicationShortcut);
  // A pop-up menu that is not shown does not make its actions' keys work;
  // the window, which always shows, does.
  form.addAction(action);
}

}  // namespace

TPlayerKeys::TPlayerKeys(TFormPlayWin& form) : FForm(form) {
  // The menus' own items: their handlers are already connected.
  Bind(form, form.OpenMenu, {QKeySequence::Open});
  Bind(form, form.OpenUrlMenu, {QKeySequence(Qt::CTRL | Qt::Key_L)});
  Bind(form, form.ExitMenu, {QKeySequence(Qt::CTRL | Qt::Key_Q)});
  Bind(form, form.FullScreen1, {QKeySequence(Qt::Key_F), QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  Bind(form, form.StepForward1, {QKeySequence(Qt::Key_Period)});
  Bind(form, form.StepBack1, {QKeySequence(Qt::Key_Comma)});
  Bind(form, form.Screenshot1, {QKeySequence(Qt::Key_S)});

  // Keys without an item: actions of their own, owned by this object.
  auto key = [&](std::initializer_list<QKeySequence> keys, std::function<void()> work) {
    auto* action = new QAction(this);
    Bind(form, action, keys);
    connect(action, &QAction::triggered, this, std::move(work), Qt::QueuedConnection);
  };
  key({QKeySequence(Qt::Key_Space)}, [this] { PlayPause(); });
  key({QKeySequence(Qt::Key_Left)}, [this] { SeekBy(-SeekStepMs); });
  key({QKeySequence(Qt::Key_Right)}, [this] { SeekBy(SeekStepMs); });
  key({QKeySequence(Qt::Key_Up)}, [this] { VolumeBy(VolumeStep); });
  key({QKeySequence(Qt::Key_Down)}, [this] { VolumeBy(-VolumeStep); });
  key({QKeySequence(Qt::Key_Escape)}, [this] { LeaveFullScreen(); });
  key({QKeySequence(Qt::Key_M)}, [this] { ToggleMute(); });
  key({QKeySequence(Qt::Key_NumberSign)}, [this] { CycleAudio(); });
  key({QKeySequence(Qt::Key_J)}, [this] { FForm.Subtitles().Cycle(); });
  key({QKeySequence(Qt::Key_V)}, [this] { FForm.Subtitles().ToggleVisible(); });
  key({QKeySequence(Qt::Key_BracketLeft)}, [this] { FForm.Speed().Slower(); });
  key({QKeySequence(Qt::Key_BracketRight)}, [this] { FForm.Speed().Faster(); });
  key({QKeySequence(Qt::Key_Backspace)}, [this] { FForm.Speed().Normal(); });

  // The seek bar's own keys (when it has the focus) step as the window's do;
  // Page Up and Down step further.
  form.TrackBar->setSingleStep(static_cast<int>(SeekStepMs));
  form.TrackBar->setPageStep(static_cast<int>(6 * SeekStepMs));
  form.SoundLevel->installEventFilter(this);
}

bool TPlayerKeys::eventFilter(QObject* watched, QEvent* event) {
  if (watched != FForm.SoundLevel) return false;
  if (event->type() == QEvent::ShortcutOverride) {
    // Taken here, Left and Right reach the slider instead of seeking.
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) && key->modifiers() == Qt::NoModifier) {
      event->accept();
      return true;
    }
  } else if (event->type() == QEvent::Wheel) {
    // QSlider would move by the system's scroll lines (3) times the single
    // step per notch, held within a page; one notch is one step here.
    auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint angle = wheel->angleDelta();
    // Up, or to the right, is louder, as QSlider has it.
    int delta = angle.y() != 0 ? angle.y() : -angle.x();
    if (wheel->inverted()) delta = -delta;
    FWheelPending += delta;
    const int notches = FWheelPending / QWheelEvent::DefaultDeltasPerStep;
    FWheelPending -= notches * QWheelEvent::DefaultDeltasPerStep;
    QSlider* level = FForm.SoundLevel;
    if (notches != 0) level->setValue(level->value() + notches * level->singleStep());
    wheel->accept();
    return true;
  }
  return false;
}

void TPlayerKeys::PlayPause() {
  OAFilterState state = State_Stopped;
  if (const TComPtr<IMediaControl> control = FForm.FilterGraph->Query<IMediaControl>()) control->GetState(0, &state);
  if (state == State_Running)
    FForm.btPauseClick(nullptr);
  else
    FForm.btPlayClick(nullptr);
}

void TPlayerKeys::SeekBy(std::int64_t deltaMs) {
  const TComPtr<IMediaSeeking> seeking = FForm.FilterGraph->Query<IMediaSeeking>();
  LONGLONG current = 0, duration = 0;
  if (!seeking || FAILED(seeking->GetCurrentPosition(&current)) || FAILED(seeking->GetDuration(&duration))) return;
  const std::int64_t target = std::clamp<std::int64_t>(current / MILLISECONDS + deltaMs, 0, duration / MILLISECONDS);
  FForm.TrackBar->SeekTo(static_cast<std::uint32_t>(std::min<std::int64_t>(target, UINT32_MAX)));
}

void TPlayerKeys::VolumeBy(int delta) { FForm.SoundLevel->setValue(FForm.SoundLevel->value() + delta); }

void TPlayerKeys::ToggleMute() {
  QSlider* level = FForm.SoundLevel;
  if (FMutedLevel && level->value() == 0) {
    level->setValue(*FMutedLevel);
    FMutedLevel.reset();
  } else {
    FMutedLevel = level->value();
    level->setValue(0);
  }
}

void TPlayerKeys::LeaveFullScreen() {
  if (FForm.VideoWindow->FullScreen()) FForm.btFullScreenClick(nullptr);
}

void TPlayerKeys::CycleAudio() {
  const std::optional<std::size_t> current = FForm.CurrentAudioTrack();
  const auto count = static_cast<std::size_t>(FForm.AudioMenu->actions().size());
  if (!current || count == 0) return;
  FForm.AudioTrackClick((*current + 1) % count);
}
