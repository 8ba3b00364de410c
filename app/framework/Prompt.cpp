// Message boxes, file dialogs and the desktop's opener on Qt, or the test's
// answerer when one is installed.
#include "Prompt.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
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

}  // namespace

void prompt_set_answerer(PromptAnswerer* answerer) { g_answerer = answerer; }

void prompt_set_app_title(const QString& title) { g_promptTitle = title; }

const QString& prompt_app_title() { return g_promptTitle; }

int prompt_message_box(QWidget* owner, const QString& text, const QString& caption, UINT type) {
  if (g_answerer) return g_answerer->MessageBox(text, caption, type);
  QMessageBox box(icon_of(type), caption, text, QMessageBox::NoButton, owner);
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNOCANCEL: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  switch (box.exec()) {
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

bool prompt_file_dialog(QWidget* owner, bool open, const QString& filter, QString* path, const QString& title) {
  if (g_answerer) return g_answerer->FileDialog(open, filter, path, title);
  const QString qt_filter = prompt_qt_filter(filter);
  const QString chosen = open ? QFileDialog::getOpenFileName(owner, title, QString(), qt_filter)
                              : QFileDialog::getSaveFileName(owner, title, QString(), qt_filter);
  if (chosen.isEmpty()) return false;
  *path = chosen;
  return true;
}

bool prompt_browse_folder(QWidget* owner, const QString& title, QString* path) {
  if (g_answerer) return g_answerer->BrowseFolder(title, path);
  const QString chosen = QFileDialog::getExistingDirectory(owner, title);
  if (chosen.isEmpty()) return false;
  *path = chosen;
  return true;
}

void prompt_shell_open(const QString& target) {
  if (g_answerer) return g_answerer->ShellOpen(target);
  const QUrl url = QFileInfo::exists(target) ? QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath())
                                             : QUrl::fromUserInput(target);
  QDesktopServices::openUrl(url);
}

bool prompt_open_file(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return false;
  if (g_answerer) {
    g_answerer->ShellOpen(info.absoluteFilePath());
    return true;
  }
  return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}
