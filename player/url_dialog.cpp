/*
 * Asks for a URL and keeps the recent ones in QSettings. Execute only reads that list; a URL
 * enters it through a separate call to Remember, so entering a text does not store it. A Chooser
 * takes the dialog's place but its answer passes through the same trimming and empty check.
 */
#include "player/url_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QVBoxLayout>

#include "player/player_settings.h"

namespace {

constexpr const char* kRecentKey = "RecentUrls";

}  // namespace

bool TOpenUrlDialog::Execute(QWidget* parent) {
  const QStringList recent = Recent();
  QString entered;
  if (Chooser) {
    entered = Chooser(parent, recent);
  } else {
    // The dialog lives on the stack and is the parent of the widgets made with new below, so they
    // are freed with it.
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Open URL"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(QStringLiteral("&URL (http:// or https://):"), &dialog);
    layout->addWidget(label);
    auto* urls = new QComboBox(&dialog);
    urls->setObjectName(QStringLiteral("urls"));
    urls->setEditable(true);
    urls->setInsertPolicy(QComboBox::NoInsert);  // the list is ours, kept in the settings
    urls->addItems(recent);
    urls->setMinimumContentsLength(40);
    // The width follows the 40 characters set above and not the longest entry, so a long URL does
    // not stretch the dialog.
    urls->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    label->setBuddy(urls);
    layout->addWidget(urls);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Adding items to the empty combo box makes the newest URL current; with its text selected,
    // typing replaces it.
    urls->lineEdit()->selectAll();
    if (dialog.exec() == QDialog::Accepted) entered = urls->currentText();
  }
  entered = entered.trimmed();
  // A cancel and a blank entry both end here, and Url keeps its former value.
  if (entered.isEmpty()) return false;
  Url = entered;
  return true;
}

QStringList TOpenUrlDialog::Recent() {
  const QSettings settings{TPlayerSettings::Name(), TPlayerSettings::Name()};
  return CleanRecent(settings.value(QLatin1String(kRecentKey)).toStringList(), kRecentUrls);
}

void TOpenUrlDialog::Remember(const QString& url) {
  QSettings settings{TPlayerSettings::Name(), TPlayerSettings::Name()};
  settings.setValue(QLatin1String(kRecentKey), WithRecent(Recent(), url, kRecentUrls));
}
