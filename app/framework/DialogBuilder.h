// Turns a dialog template into widgets. Positions and sizes are in dialog
// units, converted as the templates' platform does: with the dialog font's
// average character width and height as base units, one horizontal unit is a
// quarter of the width and one vertical unit an eighth of the height.
#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>

class QComboBox;

#include <functional>
#include <map>

#include "app/framework/Resources.h"

struct DlgBaseUnits {
  int cx;  // average character width, pixels
  int cy;  // character height, pixels
};

// MulDiv: value x num / den, rounded half away from zero.
int dlg_mul_div(int value, int num, int den);
// The font a template asks for; the platform's dialog faces ("MS Shell Dlg"
// and its kin) become the system's general font family.
QFont dlg_font(const DlgTemplate& t);
// Base units of a font: (width of A-Z a-z / 26 + 1) / 2 and the line height.
DlgBaseUnits dlg_base_units(const QFont& font);
// A rectangle in dialog units (x, y, width, height) in pixels; each of the
// four is converted on its own, as dialog creation does.
QRect dlg_map_rect(const QRect& units, DlgBaseUnits base);

// Creates a window class's widget for a control template (nullptr: unknown).
using CtrlFactory = std::function<QWidget*(const CtrlTemplate&)>;
// Makes a window class known to the builder, as registering a class does.
void dlg_register_class(const QString& cls, CtrlFactory factory);

// Reports a control's commands: (control id, notification code).
using CtrlCommand = std::function<void(int id, int code)>;

// Creates the controls of `t` as children of `dlg`, at `origin` plus their
// template rectangles, with the template's font set on `dlg`. A control whose
// id is in `bound` uses that widget instead of a new one. Returns false, with
// the children made so far deleted, when a control's class is unknown.
bool dlg_build(QWidget* dlg, const DlgTemplate& t, const std::map<int, QWidget*>& bound, QPoint origin,
               const CtrlCommand& command);

// The child of `dlg` made for control `id` (nullptr when there is none).
QWidget* dlg_item(const QWidget* dlg, int id);
// The template style a built control carries.
DWORD dlg_style(const QWidget* control);

// Combo boxes: adds an item (in sorted place with CBS_SORT) and returns its
// index; the selected item (of an editable one: the item whose text the edit
// field holds), or CB_ERR; selects an item (-1: none, empty edit field).
int dlg_combo_add_string(QComboBox* combo, const QString& text);
int dlg_combo_cur_sel(const QComboBox* combo);
void dlg_combo_set_cur_sel(QComboBox* combo, int index);
