// The application's modal questions to the user: message boxes, file dialogs,
// the folder browser, and opening a document or web address with the desktop.
// Everything goes through here, so a test can install an answerer in place of
// the real dialogs. While a prompt is up the cursor is the normal arrow, also
// when the work that asks holds a wait cursor. The file dialogs and the folder
// browser tell a file's type (and icon) from its name and the kind of entry
// only: no file's content is read for them, so no file in any folder (a device,
// a pipe, a file of /proc whose reading waits) can hold them up.
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QString>

#include <memory>

#include "WinDefs.h"

class QWidget;

class PromptAnswerer {
 public:
  virtual ~PromptAnswerer() = default;
  // Returns IDOK, IDCANCEL, IDYES or IDNO.
  virtual int MessageBox(const QString& text, const QString& caption, UINT type) = 0;
  // False for cancel; otherwise *path is the chosen file.
  // `title` is the dialog's caption (empty: the default one).
  virtual bool FileDialog(bool open, const QString& filter, QString* path, const QString& title) = 0;
  virtual bool BrowseFolder(const QString& title, QString* path) = 0;
  // True when the target was handed to a program (or the browser).
  virtual bool ShellOpen(const QString& target) = 0;
};

// Installs (or, with nullptr, removes) the answerer.
void prompt_set_answerer(PromptAnswerer* answerer);

// A message box of `type` (MB_OK, MB_YESNOCANCEL, ... with an MB_ICON...).
int prompt_message_box(QWidget* owner, const QString& text, const QString& caption, UINT type);
// The box that prompt_message_box runs when no answerer is set.
std::unique_ptr<QMessageBox> prompt_make_message_box(QWidget* owner, const QString& text, const QString& caption,
                                                     UINT type);
// A file dialog; `filter` is written "Name|patterns|Name|patterns|", the
// patterns separated by ';'.
bool prompt_file_dialog(QWidget* owner, bool open, const QString& filter, QString* path,
                        const QString& title = QString());
bool prompt_browse_folder(QWidget* owner, const QString& title, QString* path);
// Opens a file with its associated program, or a web address in the browser.
void prompt_shell_open(const QString& target);
// Opens an existing local file with its associated program; a path is never
// taken for a web address or a command.
enum PromptOpen { PROMPT_OPENED, PROMPT_NO_FILE, PROMPT_NO_OPENER };
PromptOpen prompt_open_file(const QString& path);

// The caption of the framework's own messages (data exchange): the
// application's title, which the application sets at start-up.
void prompt_set_app_title(const QString& title);
const QString& prompt_app_title();

// A filter of the "Name|patterns|" form as Qt's file dialogs take it.
QString prompt_qt_filter(const QString& filter);
// The file dialog that prompt_file_dialog runs when no answerer is set: an
// open or save dialog with `filter`, each filter shown by its name as
// written (without Qt's list of its patterns after it).
std::unique_ptr<QFileDialog> prompt_make_file_dialog(QWidget* owner, bool open, const QString& filter,
                                                     const QString& title);
// The folder browser that prompt_browse_folder runs when no answerer is set:
// folders only, starting in the current directory.
std::unique_ptr<QFileDialog> prompt_make_folder_dialog(QWidget* owner, const QString& title);
// The text of a message box with a break opportunity (an invisible zero-width
// space) inside every long run without blanks, such as a path, so that the
// box wraps it instead of cutting it off.
QString prompt_breakable_text(const QString& text);
