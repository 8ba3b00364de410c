// The common controls the templates name besides buttons, statics, edits, tabs
// and trees: list box ("ListBox"), progress bar ("msctls_progress32") and
// trackbar ("msctls_trackbar32"), with the members the windows call on them.
// The builder makes them for unbound template controls; a dialog binds its
// own members to them with DDX_Control.
#pragma once

#include <QListWidget>
#include <QProgressBar>
#include <QSlider>
#include <QString>

#include "WinDefs.h"

// A list box of one-line texts. A line keeps its text whole (GetText gives it
// back as added) and is shown on one row: line breaks inside it are shown as
// blanks, leading and trailing ones not at all.
class CListBox : public QListWidget {
 public:
  explicit CListBox(QWidget* parent = nullptr);

  // LB_ADDSTRING on a list that is not sorted: appends; the new line's index.
  int AddString(const QString& text);
  int GetCount() const { return count(); }
  // The text of line `index` as it was added; empty for no such line.
  QString GetText(int index) const;
  // Removes every line.
  void ResetContent();
  // LB_SETTOPINDEX: scrolls so that line `index` is the top line, or as near
  // to it as the list can scroll. LB_ERR (-1) for no such line.
  int SetTopIndex(int index);
  // The first line in view (0 for an empty list).
  int GetTopIndex() const;
  // The index of the last line whose row is wholly in view (-1 when empty).
  int GetLastVisibleIndex() const;

  // The row a text is shown on.
  static QString RowText(const QString& text);
  // Applies template list-box styles (scroll bars).
  void ApplyStyle(DWORD style);
};

// A progress bar over a range, drawn without a percentage text.
class CProgressCtrl : public QProgressBar {
 public:
  explicit CProgressCtrl(QWidget* parent = nullptr);

  void SetRange32(int lower, int upper);
  void GetRange(int& lower, int& upper) const;
  // Moves the bar; the previous position.
  int SetPos(int pos);
  int GetPos() const { return m_pos; }

 private:
  int m_pos = 0;
  int m_pixel = -1;  // the filled width last shown
};

// A horizontal trackbar.
class CSliderCtrl : public QSlider {
 public:
  explicit CSliderCtrl(QWidget* parent = nullptr);
};
