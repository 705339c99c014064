/*
 * Buttons, the Delete key and item activation become signals that carry row numbers, and the list
 * widget itself is changed only by Show, which rebuilds it from the TPlayList it is given. Rows
 * and list indexes are therefore the same numbers as long as the owner calls Show after each edit.
 */
#include "player/play_list_window.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

TPlayListWindow::TPlayListWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Play list"));
  setModal(false);
  Entries = new QListWidget(this);
  Entries->setSelectionMode(QAbstractItemView::SingleSelection);
  Up = new QPushButton(QStringLiteral("&Up"), this);
  Down = new QPushButton(QStringLiteral("&Down"), this);
  RemoveButton = new QPushButton(QStringLiteral("&Remove"), this);
  AddButton = new QPushButton(QStringLiteral("&Add..."), this);
  // In a dialog, push buttons are auto-default, and Enter pressed in the list would also click one
  // of them.
  for (QPushButton* button : {Up, Down, RemoveButton, AddButton}) button->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Up);
  buttons->addWidget(Down);
  buttons->addWidget(RemoveButton);
  buttons->addStretch();
  buttons->addWidget(AddButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Entries);
  layout->addLayout(buttons);
  resize(360, 300);

  connect(Up, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
  connect(Down, &QPushButton::clicked, this, [this] { MoveSelected(1); });
  connect(RemoveButton, &QPushButton::clicked, this, [this] {
    if (const auto row = Selected()) emit RemoveAsked(*row);
  });
  connect(AddButton, &QPushButton::clicked, this, [this] { AddFiles(); });
  connect(Entries, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    emit PlayAsked(static_cast<std::size_t>(Entries->row(item)));
  });
  auto* remove = new QShortcut(QKeySequence::Delete, Entries);
  // Delete works only while the list itself has the focus; it goes through the button's click,
  // which does nothing while the button is disabled.
  remove->setContext(Qt::WidgetShortcut);
  connect(remove, &QShortcut::activated, RemoveButton, &QPushButton::click);
}

void TPlayListWindow::Show(const TPlayList& list, std::optional<std::size_t> selected) {
  // Read before the clear below, which loses the selection.
  if (!selected) selected = Selected();
  Entries->clear();
  const std::optional<std::size_t> current = list.Current();
  for (std::size_t i = 0; i < list.Size(); ++i) {
    const QString& entry = list.Entries()[static_cast<qsizetype>(i)];
    const QUrl url(entry);
    const bool remote = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    auto* item = new QListWidgetItem(remote ? entry : QFileInfo(entry).fileName(), Entries);
    item->setToolTip(entry);
    // Current is empty once the current entry was removed; an empty optional equals no index, so
    // no row is bold.
    if (current == i) {
      QFont bold = item->font();
      bold.setBold(true);
      item->setFont(bold);
    }
  }
  if (selected && *selected < list.Size()) Select(*selected);
  // The buttons depend on there being entries, not on a selection; their handlers check Selected
  // themselves.
  const bool any = list.Size() > 0;
  Up->setEnabled(any);
  Down->setEnabled(any);
  RemoveButton->setEnabled(any);
}

std::optional<std::size_t> TPlayListWindow::Selected() const {
  const int row = Entries->currentRow();
  // The current row and the selection are separate in Qt: a row can be current without being
  // selected, and then it does not count.
  if (row < 0 || !Entries->item(row)->isSelected()) return std::nullopt;
  return static_cast<std::size_t>(row);
}

void TPlayListWindow::Select(std::size_t row) {
  Entries->setCurrentRow(static_cast<int>(row), QItemSelectionModel::ClearAndSelect);
}

void TPlayListWindow::MoveSelected(int by) {
  const auto row = Selected();
  if (!row) return;
  const long long to = static_cast<long long>(*row) + by;
  // Up on row 0 gives -1 and Down on row 2 of 3 gives 3; both are dropped, so MoveAsked carries
  // only rows that exist.
  if (to < 0 || to >= Entries->count()) return;
  emit MoveAsked(*row, static_cast<std::size_t>(to));
}

void TPlayListWindow::AddFiles() {
  const QStringList files = AddChooser ? AddChooser(this) : QFileDialog::getOpenFileNames(this, QStringLiteral("Add"));
  // A cancelled dialog returns an empty list and asks for nothing.
  if (!files.isEmpty()) emit AddAsked(files);
}
