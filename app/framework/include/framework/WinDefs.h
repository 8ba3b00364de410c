// The window-system constants the application's templates, command maps and
// message boxes are written in: style bits, notification codes, dialog results,
// message-box types and the framework's reserved ids. The values are the ones
// the templates' numbers were written against, so resource data stays readable.
#pragma once

#include <cstdint>

#include "platform/window.h"

typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef intptr_t INT_PTR;
typedef uint8_t BYTE;

typedef DWORD COLORREF;  // 0x00BBGGRR
constexpr COLORREF RGB(int r, int g, int b) {
  return COLORREF(r & 0xFF) | COLORREF(g & 0xFF) << 8 | COLORREF(b & 0xFF) << 16;
}
constexpr int GetRValue(COLORREF c) { return int(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return int((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return int((c >> 16) & 0xFF); }

#define TRUE 1
#define FALSE 0

#define MAKEWPARAM(lo, hi) (WPARAM(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)))
#define LOWORD(v) (uint16_t(uint32_t(v) & 0xFFFF))
#define HIWORD(v) (uint16_t((uint32_t(v) >> 16) & 0xFFFF))

// Style bits of windows, dialogs and controls: one table, read by the C++
// code (as typed constants) and by the resource-script loader (by name).
// clang-format off
#define TARVEX_STYLES(X)                                                    \
  /* Window styles. */                                                     \
  X(WS_OVERLAPPED, 0x00000000u) X(WS_POPUP, 0x80000000u)                   \
  X(WS_CHILD, 0x40000000u) X(WS_MINIMIZE, 0x20000000u)                     \
  X(WS_VISIBLE, 0x10000000u) X(WS_DISABLED, 0x08000000u)                   \
  X(WS_CLIPSIBLINGS, 0x04000000u) X(WS_CLIPCHILDREN, 0x02000000u)          \
  X(WS_CAPTION, 0x00C00000u) X(WS_BORDER, 0x00800000u)                     \
  X(WS_DLGFRAME, 0x00400000u) X(WS_VSCROLL, 0x00200000u)                   \
  X(WS_HSCROLL, 0x00100000u) X(WS_SYSMENU, 0x00080000u)                    \
  X(WS_THICKFRAME, 0x00040000u) X(WS_GROUP, 0x00020000u)                   \
  X(WS_TABSTOP, 0x00010000u) X(WS_MINIMIZEBOX, 0x00020000u)                \
  X(WS_MAXIMIZEBOX, 0x00010000u)                                           \
  X(WS_EX_DLGMODALFRAME, 0x00000001u) X(WS_EX_CLIENTEDGE, 0x00000200u)     \
  X(WS_EX_STATICEDGE, 0x00020000u) X(WS_EX_APPWINDOW, 0x00040000u)         \
  /* Dialog styles. */                                                     \
  X(DS_SETFONT, 0x40u) X(DS_MODALFRAME, 0x80u) X(DS_FIXEDSYS, 0x08u)       \
  X(DS_CONTROL, 0x400u) X(DS_CENTER, 0x800u)                               \
  /* Static controls. */                                                   \
  X(SS_LEFT, 0x0u) X(SS_CENTER, 0x1u) X(SS_RIGHT, 0x2u) X(SS_ICON, 0x3u)   \
  X(SS_BITMAP, 0xEu) X(SS_TYPEMASK, 0x1Fu) X(SS_NOPREFIX, 0x80u)           \
  X(SS_NOTIFY, 0x100u) X(SS_CENTERIMAGE, 0x200u)                           \
  X(SS_REALSIZEIMAGE, 0x800u) X(SS_SUNKEN, 0x1000u)                        \
  /* Buttons. */                                                           \
  X(BS_PUSHBUTTON, 0x0u) X(BS_DEFPUSHBUTTON, 0x1u) X(BS_GROUPBOX, 0x7u)    \
  X(BS_TYPEMASK, 0xFu)                                                     \
  /* Edit controls. */                                                     \
  X(ES_LEFT, 0x0u) X(ES_MULTILINE, 0x4u) X(ES_AUTOHSCROLL, 0x80u)          \
  X(ES_READONLY, 0x800u) X(ES_WANTRETURN, 0x1000u) X(ES_NUMBER, 0x2000u)  \
  /* Combo boxes. */                                                       \
  X(CBS_SIMPLE, 0x1u) X(CBS_DROPDOWN, 0x2u) X(CBS_DROPDOWNLIST, 0x3u)      \
  X(CBS_TYPEMASK, 0x3u) X(CBS_AUTOHSCROLL, 0x40u) X(CBS_SORT, 0x100u)      \
  /* Tab controls. TCS_BOTTOM and TCS_RIGHT share their bit: bottom for    \
     horizontal tabs, right for vertical ones. */                          \
  X(TCS_BOTTOM, 0x0002u) X(TCS_RIGHT, 0x0002u) X(TCS_VERTICAL, 0x0080u)    \
  X(TCS_MULTILINE, 0x0200u)                                                \
  /* Tree views. */                                                        \
  X(TVS_HASBUTTONS, 0x1u) X(TVS_HASLINES, 0x2u) X(TVS_LINESATROOT, 0x4u)   \
  X(TVS_SHOWSELALWAYS, 0x20u)                                              \
  /* List boxes, progress bars, trackbars. */                              \
  X(LBS_NOTIFY, 0x0001u) X(LBS_SORT, 0x0002u)                              \
  X(LBS_NOINTEGRALHEIGHT, 0x0100u) X(LBS_DISABLENOSCROLL, 0x1000u)         \
  X(TBS_AUTOTICKS, 0x0001u) X(TBS_BOTH, 0x0008u)                          \
  X(TBS_NOTICKS, 0x0010u)
// clang-format on

#define TARVEX_STYLE_CONSTANT(name, value) inline constexpr DWORD name = value;
TARVEX_STYLES(TARVEX_STYLE_CONSTANT)
#undef TARVEX_STYLE_CONSTANT

// Notification codes of WM_COMMAND.
#define BN_CLICKED 0
#define STN_CLICKED 0
#define STN_DBLCLK 1
#define EN_CHANGE 0x0300
#define CBN_SELCHANGE 1
#define CBN_EDITCHANGE 5
#define CB_ERR (-1)

// Dialog results, control ids and the framework's reserved ids: one table,
// read by the C++ code and, by name, by the resource-script loader.
// clang-format off
#define TARVEX_IDS(X)                                                       \
  X(IDOK, 1) X(IDCANCEL, 2) X(IDABORT, 3) X(IDRETRY, 4) X(IDIGNORE, 5)     \
  X(IDYES, 6) X(IDNO, 7) X(IDC_STATIC, -1)                                 \
  X(ID_SEPARATOR, 0) X(AFX_IDW_TOOLBAR, 0xE800)                            \
  X(AFX_IDW_STATUS_BAR, 0xE801) X(AFX_IDS_IDLEMESSAGE, 0xE001)             \
  X(ID_APP_ABOUT, 0xE140) X(ID_HELP, 0xE146)                              \
  X(AFX_IDP_PARSE_INT, 0xF110) X(AFX_IDP_PARSE_REAL, 0xF111)               \
  X(AFX_IDP_PARSE_INT_RANGE, 0xF112) X(AFX_IDP_PARSE_REAL_RANGE, 0xF113) \
  X(AFX_IDS_WAITING_WORKER, 0xF114)
// clang-format on

#define TARVEX_ID_CONSTANT(name, value) inline constexpr int name = value;
TARVEX_IDS(TARVEX_ID_CONSTANT)
#undef TARVEX_ID_CONSTANT

// Message-box types.
#define MB_OK 0x0u
#define MB_OKCANCEL 0x1u
#define MB_YESNOCANCEL 0x3u
#define MB_YESNO 0x4u
#define MB_TYPEMASK 0xFu
#define MB_ICONERROR 0x10u
#define MB_ICONQUESTION 0x20u
#define MB_ICONWARNING 0x30u
#define MB_ICONEXCLAMATION 0x30u
#define MB_ICONINFORMATION 0x40u
#define MB_ICONMASK 0xF0u

// Status bar pane styles.
#define SBPS_NORMAL 0x0000u
#define SBPS_NOBORDERS 0x0100u
#define SBPS_POPOUT 0x0200u
#define SBPS_DISABLED 0x04000000u
#define SBPS_STRETCH 0x08000000u

// Control bar styles.
#define CBRS_TOOLTIPS 0x0010u
#define CBRS_FLYBY 0x0020u
#define CBRS_BORDER_TOP 0x0200u
#define CBRS_SIZE_DYNAMIC 0x0400u
#define CBRS_BORDER_BOTTOM 0x0800u
#define CBRS_ALIGN_TOP 0x1000u
#define CBRS_ALIGN_BOTTOM 0x4000u
#define CBRS_TOP (CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM)
#define CBRS_BOTTOM (CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP)
