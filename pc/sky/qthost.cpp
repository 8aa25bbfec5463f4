#include "pc/sky/qthost.h"

#include "pc/sky/guithread.h"
#include "pc/sky/qtext.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace sky {

namespace {
TModalRunner& Runner() {
  static TModalRunner runner;
  return runner;
}

constexpr int kAnswerOk = 0, kAnswerCancel = 1, kAnswerYes = 2, kAnswerNo = 3;

// A save dialog that gives the name the kind's extension before the dialog
// asks whether to replace a file, so the question names the file written.
// The name, however it came (typed and Return, typed and Save, chosen in the
// list, a full path), goes back into the name field as the final one, and
// the dialog's own check reads it from there: the dialog leaves a field
// that has the keyboard focus alone when a file is selected, and its own
// default suffix skips names with a dot ("Mix 2.0") and takes a folder
// typed by its name for a file when the program runs in another folder.
class TSaveDialog : public QFileDialog {
public:
  TSaveDialog(QWidget* parent, const QString& caption, const QString& folder, std::string extension)
      : QFileDialog(parent, caption, folder), extension_(std::move(extension)) {
    // The name the dialog checked and took, and nothing after it.
    connect(this, &QFileDialog::filesSelected, this, [this](const QStringList& files) { taken_ = files.value(0); });
  }

  const QString& Taken() const { return taken_; }

  void accept() override {
    if (acceptMode() == QFileDialog::AcceptSave) {
      const QStringList files = selectedFiles();
      // A folder, typed or chosen in the list, is one to go into.
      if (files.size() == 1 && QFileInfo(files.first()).isDir()) {
        EnterFolder(files.first());
        return;
      }
      if (files.size() == 1 && !extension_.empty()) {
        const QString named = ToQString(platform::WithDefaultExtension(FromQString(files.first()), extension_));
        if (named != files.first()) Name(named);
      }
    }
    QFileDialog::accept();
  }

private:
  // The dialog goes into the folder. A folder typed into the name field
  // leaves no text behind, so that what is typed next is a name in that
  // folder, not more of the folder's name; a name typed before a folder
  // was chosen in the list stays, to be saved there.
  void EnterFolder(const QString& folder) {
    auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* list = findChild<QListView*>(QStringLiteral("listView"));
    // Typing a folder's name selects it in the list as well.
    const bool chosen = list && list->selectionModel() && list->selectionModel()->hasSelection();
    const QString text = field ? field->text() : QString();
    const bool typed = !text.isEmpty() && (!chosen || Typed(text) == QDir::cleanPath(folder));
    QFileDialog::accept();
    if (!typed) return;
    field->clear();
    // The completions of the folder's name would stay open under the empty
    // field, listing the new folder's entries over the type box.
    if (QCompleter* completer = field->completer(); completer && completer->popup()) completer->popup()->hide();
  }

  // What a path typed into the name field names, as the dialog reads it.
  QString Typed(QString text) const {
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/"))) text = QDir::homePath() + text.mid(1);
    return QDir::cleanPath(directory().absoluteFilePath(text));
  }

  // The name field holds the file, as a person would have typed it, and no
  // entry of the list stands for another one.
  void Name(const QString& path) {
    auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* list = findChild<QListView*>(QStringLiteral("listView"));
    if (!field || !list || !list->selectionModel()) {
      selectFile(path);
      return;
    }
    list->selectionModel()->clearSelection();
    const QFileInfo file(path);
    field->setText(file.absolutePath() == directory().absolutePath() ? file.fileName() : path);
  }

  std::string extension_;
  QString taken_;
};

bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// A dialog opens in the nearest folder that is there. Given one that is not
// (a work folder removed, a disk not mounted yet), the dialog would open in
// the folder above and offer the missing folder's name as the file's.
QString NearestFolder(const std::string& folder) {
  QString path = QDir::cleanPath(ToQString(folder));
  while (!path.isEmpty()) {
    if (QFileInfo(path).isDir()) return path;
    const QString up = QFileInfo(path).path();
    if (up == path) break;
    path = up;
  }
  return QString();
}

// The toolkit keeps what its dialogs remember (the file dialog's folders,
// the colour dialog's own colours) in a settings file of its own, which it
// writes as a dialog goes and for which it makes every folder on the way.
// In a home that is not there (a drive not mounted yet) it would make the
// home, and from then on the program, and the user, would take that folder
// for the home: the program's settings would go into it, hidden once the
// drive is mounted. So the toolkit's file goes to its folder only while the
// folder that holds that one is there (the home, for ~/.config); else it
// goes below a file, where no folder can be made, and nothing is written.
// A dialog reads the file as it is made and writes it as it goes: both go
// to one place, so that a dialog that read nothing (the home not there
// when it was made) never writes its empty memory over the user's file.
constexpr char kNowhere[] = "/dev/null";

QString ToolkitSettingsFolder() {
  const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QFileInfo folder(own);
  const bool there = !own.isEmpty() && (folder.isDir() || QFileInfo(folder.absolutePath()).isDir());
  return there ? own : QString::fromLatin1(kNowhere);
}

void PointToolkitSettingsAt(const QString& path) {
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, path);
}

// After a dialog, whose toolkit writes as it goes: away from a home that
// went meanwhile, never back to one that came (the dialog read nothing
// there).
void KeepToolkitSettingsOutOfAHomeNotThere() {
  const QString path = ToolkitSettingsFolder();
  if (path == QLatin1String(kNowhere)) PointToolkitSettingsAt(path);
}

QWidget* OwnerOf(platform::WindowHandle handle) {
  if (handle) return static_cast<QWidget*>(handle);
  return QApplication::activeWindow();
}

int ShowBox(const std::string& text, const std::string& caption, int kind) {
  QMessageBox box(OwnerOf(platform::GetClientWindowHandle()));
  box.setWindowTitle(ToQString(caption));
  box.setText(ToQString(text));
  box.setTextFormat(Qt::PlainText);
  QMessageBox::StandardButton escape = QMessageBox::Ok;
  switch (kind) {
  case 1:
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    escape = QMessageBox::Cancel;
    break;
  case 2:
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    escape = QMessageBox::No;
    break;
  case 3:
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    escape = QMessageBox::Cancel;
    break;
  default:
    box.setStandardButtons(QMessageBox::Ok);
    break;
  }
  box.setDefaultButton(kind == 2 || kind == 3 ? QMessageBox::Yes : QMessageBox::Ok);
  box.setEscapeButton(escape);
  RunModal(box);
  switch (box.standardButton(box.clickedButton())) {
  case QMessageBox::Ok: return kAnswerOk;
  case QMessageBox::Cancel: return kAnswerCancel;
  case QMessageBox::Yes: return kAnswerYes;
  case QMessageBox::No: return kAnswerNo;
  default: return platform::EscapeAnswer(kind); // closed without a button
  }
}
} // namespace

void PointToolkitSettingsWhereTheHomeIs() { PointToolkitSettingsAt(ToolkitSettingsFolder()); }

TModalRunner SetModalRunner(TModalRunner runner) {
  TModalRunner old = std::move(Runner());
  Runner() = std::move(runner);
  return old;
}

int RunModal(QDialog& dialog) {
  QV_ASSERT_GUI_THREAD();
  // A start picture stays on top of every window: a question asked while it
  // stands would wait unseen behind it, and the picture's closing timer waits
  // for the answer. It goes before anything asks the user.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != &dialog && w->isVisible() && w->windowType() == Qt::SplashScreen) w->hide();
  const int code = Runner() ? Runner()(dialog) : dialog.exec();
  // The toolkit writes what the dialog leaves it to remember as the dialog
  // goes, which is after this; where the home stands is known now.
  KeepToolkitSettingsOutOfAHomeNotThere();
  return code;
}

QString QtFileFilter(const platform::FileDialogFilter& filter) {
  QString description = ToQString(filter.description);
  description.remove(QRegularExpression(QStringLiteral("\\([^)]*\\)")));
  description = description.trimmed();
  QStringList masks;
  const QStringList parts = ToQString(filter.pattern).split(QLatin1Char(';'), Qt::SkipEmptyParts);
  for (QString mask : parts) {
    mask = mask.trimmed();
    if (mask == QLatin1String("*.*")) mask = QStringLiteral("*");
    if (!mask.isEmpty() && !masks.contains(mask)) masks << mask;
  }
  QStringList upper;
  for (const QString& mask : masks)
    if (mask.toUpper() != mask && !masks.contains(mask.toUpper())) upper << mask.toUpper();
  masks << upper;
  if (masks.isEmpty()) masks << QStringLiteral("*");
  return description + QStringLiteral(" (") + masks.join(QLatin1Char(' ')) + QLatin1Char(')');
}

int QtGuiHost::MessageBox(const std::string& text, const std::string& caption, int kind) {
  if (!HaveWidgets()) return platform::HeadlessHost().MessageBox(text, caption, kind);
  if (!IsGuiThread()) {
    PostToGui([text, caption, kind] { ShowBox(text, caption, kind); });
    return platform::EscapeAnswer(kind);
  }
  return ShowBox(text, caption, kind);
}

void QtGuiHost::Beep() {
  if (HaveWidgets()) QApplication::beep();
}

bool QtGuiHost::FileDialog(const platform::FileDialogRequest& request, std::string& chosen) {
  if (!HaveWidgets() || !IsGuiThread()) return platform::HeadlessHost().FileDialog(request, chosen);
  PointToolkitSettingsWhereTheHomeIs();
  TSaveDialog dialog(OwnerOf(request.owner), ToQString(request.title), NearestFolder(request.initialFolder),
                     request.save ? request.defaultExtension : std::string());
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  QStringList filters;
  for (const platform::FileDialogFilter& f : request.filters) filters << QtFileFilter(f);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (!request.fileName.empty()) dialog.selectFile(ToQString(request.fileName));
  if (RunModal(dialog) != QDialog::Accepted || dialog.Taken().isEmpty()) return false;
  chosen = FromQString(dialog.Taken());
  return true;
}

void InstallQtGuiHost() {
  static QtGuiHost host;
  platform::SetHost(&host);
}

} // namespace sky
