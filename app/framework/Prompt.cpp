// Message boxes, file dialogs and the desktop's opener on Qt, or the test's
// answerer when one is installed.
#include "Prompt.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUrl>

namespace {

PromptAnswerer* g_answerer = nullptr;
QString g_promptTitle;

QMessageBox::Icon icon_of(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// While a prompt is up: the arrow over a wait cursor that the asking work
// holds (the work's cursor comes back with the prompt's end).
class PromptCursor {
 public:
  PromptCursor() : m_over(QApplication::overrideCursor() != nullptr) {
    if (m_over) QApplication::setOverrideCursor(Qt::ArrowCursor);
  }
  ~PromptCursor() {
    if (m_over) QApplication::restoreOverrideCursor();
  }
  PromptCursor(const PromptCursor&) = delete;
  PromptCursor& operator=(const PromptCursor&) = delete;

 private:
  bool m_over;
};

// Runs of this many characters without a blank or a break get an opportunity.
const int k_breakRun = 24;

bool is_break(QChar c) { return c.isSpace() || c == QChar(0x200B); }

// Types and icons of a file dialog's entries from what a directory listing
// gives: the name, and whether the entry is a folder, a regular file or
// something else. Qt's own provider opens a file whose name does not tell its
// type to look at its content, on the GUI thread.
class NameIcons : public QFileIconProvider {
 public:
  using QFileIconProvider::icon;
  QIcon icon(const QFileInfo& info) const override {
    if (info.isRoot()) return icon(Drive);
    if (info.isDir()) return icon(Folder);
    if (info.isFile()) {
      const QMimeType mime = by_name(info);
      QIcon themed = QIcon::fromTheme(mime.iconName());
      if (themed.isNull()) themed = QIcon::fromTheme(mime.genericIconName());
      if (!themed.isNull()) return themed;
    }
    return icon(File);
  }
  // A regular file's type from its name; Qt's words for the rest (folder,
  // link, and "Unknown" for pipes and devices), which it takes from the
  // listing alone.
  QString type(const QFileInfo& info) const override {
    if (!info.isFile()) return QFileIconProvider::type(info);
    const QMimeType mime = by_name(info);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
  }

 private:
  QMimeType by_name(const QFileInfo& info) const {
    return m_types.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
  }
  QMimeDatabase m_types;
};

// The provider belongs to its dialog, and goes after the dialog's model
// (which was made first).
class NameIconsOwner : public QObject {
 public:
  explicit NameIconsOwner(QObject* dialog) : QObject(dialog) {}
  NameIcons icons;
};

// Qt's own dialog (a desktop's dialog would bring its own way of telling
// types), with types and icons from names.
void take_types_from_names(QFileDialog* dialog) {
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setIconProvider(&(new NameIconsOwner(dialog))->icons);
}

}  // namespace

void prompt_set_answerer(PromptAnswerer* answerer) { g_answerer = answerer; }

void prompt_set_app_title(const QString& title) { g_promptTitle = title; }

const QString& prompt_app_title() { return g_promptTitle; }

QString prompt_breakable_text(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / k_breakRun);
  int run = 0;
  for (QChar c : text) {
    out += c;
    if (is_break(c)) {
      run = 0;
      continue;
    }
    // After a separator of a path's names, or within a name that is long.
    if (++run >= k_breakRun || c == u'/' || c == u'\\') {
      out += QChar(0x200B);
      run = 0;
    }
  }
  // None where the text has no long run: the text stays as it was.
  for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
    if (word.size() > k_breakRun) return out;
  return text;
}

std::unique_ptr<QMessageBox> prompt_make_message_box(QWidget* owner, const QString& text, const QString& caption,
                                                     UINT type) {
  auto box =
      std::make_unique<QMessageBox>(icon_of(type), caption, prompt_breakable_text(text), QMessageBox::NoButton, owner);
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNOCANCEL: box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    case MB_YESNO: box->setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box->setStandardButtons(QMessageBox::Ok); break;
  }
  return box;
}

int prompt_message_box(QWidget* owner, const QString& text, const QString& caption, UINT type) {
  PromptCursor arrow;
  if (g_answerer) return g_answerer->MessageBox(text, caption, type);
  const std::unique_ptr<QMessageBox> box = prompt_make_message_box(owner, text, caption, type);
  switch (box->exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Cancel: return IDCANCEL;
    default: return (type & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
  }
}

QString prompt_qt_filter(const QString& filter) {
  const QStringList parts = filter.split(u'|', Qt::SkipEmptyParts);
  QStringList out;
  for (int i = 0; i + 1 < int(parts.size()); i += 2) {
    QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
    // "*.*" means every file, with or without a dot in its name.
    for (QString& p : patterns)
      if (p == QLatin1String("*.*")) p = QStringLiteral("*");
    out << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
  }
  return out.join(QStringLiteral(";;"));
}

std::unique_ptr<QFileDialog> prompt_make_file_dialog(QWidget* owner, bool open, const QString& filter,
                                                     const QString& title) {
  auto dialog = std::make_unique<QFileDialog>(owner, title, QString(), prompt_qt_filter(filter));
  // A filter's name already gives its patterns, as the template writes it.
  dialog->setOption(QFileDialog::HideNameFilterDetails);
  dialog->setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog->setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  take_types_from_names(dialog.get());
  return dialog;
}

std::unique_ptr<QFileDialog> prompt_make_folder_dialog(QWidget* owner, const QString& title) {
  auto dialog = std::make_unique<QFileDialog>(owner, title);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  take_types_from_names(dialog.get());
  return dialog;
}

bool prompt_file_dialog(QWidget* owner, bool open, const QString& filter, QString* path, const QString& title) {
  PromptCursor arrow;
  if (g_answerer) return g_answerer->FileDialog(open, filter, path, title);
  const std::unique_ptr<QFileDialog> dialog = prompt_make_file_dialog(owner, open, filter, title);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return false;
  *path = dialog->selectedFiles().first();
  return true;
}

bool prompt_browse_folder(QWidget* owner, const QString& title, QString* path) {
  PromptCursor arrow;
  if (g_answerer) return g_answerer->BrowseFolder(title, path);
  const std::unique_ptr<QFileDialog> dialog = prompt_make_folder_dialog(owner, title);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return false;
  *path = dialog->selectedFiles().first();
  return true;
}

void prompt_shell_open(const QString& target) {
  if (g_answerer) {
    g_answerer->ShellOpen(target);
    return;
  }
  const QUrl url = QFileInfo::exists(target) ? QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath())
                                             : QUrl::fromUserInput(target);
  QDesktopServices::openUrl(url);
}

PromptOpen prompt_open_file(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return PROMPT_NO_FILE;
  const bool opened = g_answerer ? g_answerer->ShellOpen(info.absoluteFilePath())
                                 : QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
  return opened ? PROMPT_OPENED : PROMPT_NO_OPENER;
}
