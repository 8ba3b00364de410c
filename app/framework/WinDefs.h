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

#define TRUE 1
#define FALSE 0

#define MAKEWPARAM(lo, hi) (WPARAM(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)))
#define LOWORD(v) (uint16_t(uint32_t(v) & 0xFFFF))
#define HIWORD(v) (uint16_t((uint32_t(v) >> 16) & 0xFFFF))

// Window styles.
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u

#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_STATICEDGE 0x00020000u
#define WS_EX_APPWINDOW 0x00040000u

// Dialog styles.
#define DS_SETFONT 0x40u
#define DS_MODALFRAME 0x80u
#define DS_FIXEDSYS 0x08u
#define DS_CONTROL 0x400u
#define DS_CENTER 0x800u

// Static controls.
#define SS_LEFT 0x0u
#define SS_CENTER 0x1u
#define SS_RIGHT 0x2u
#define SS_ICON 0x3u
#define SS_BITMAP 0xEu
#define SS_TYPEMASK 0x1Fu
#define SS_NOPREFIX 0x80u
#define SS_NOTIFY 0x100u
#define SS_CENTERIMAGE 0x200u
#define SS_REALSIZEIMAGE 0x800u
#define SS_SUNKEN 0x1000u

// Buttons.
#define BS_PUSHBUTTON 0x0u
#define BS_DEFPUSHBUTTON 0x1u
#define BS_GROUPBOX 0x7u
#define BS_TYPEMASK 0xFu

// Edit controls.
#define ES_LEFT 0x0u
#define ES_MULTILINE 0x4u
#define ES_AUTOHSCROLL 0x80u
#define ES_READONLY 0x800u
#define ES_WANTRETURN 0x1000u
#define ES_NUMBER 0x2000u

// Combo box and progress bar styles.
#define CBS_SIMPLE 0x1u
#define CBS_DROPDOWN 0x2u
#define CBS_DROPDOWNLIST 0x3u
#define CBS_TYPEMASK 0x3u
#define CBS_AUTOHSCROLL 0x40u
#define CBS_SORT 0x100u
#define CB_ERR (-1)
#define PBS_SMOOTH 0x1u

// Tab controls. TCS_BOTTOM and TCS_RIGHT share their bit: bottom for
// horizontal tabs, right for vertical ones.
#define TCS_BOTTOM 0x0002u
#define TCS_RIGHT 0x0002u
#define TCS_VERTICAL 0x0080u
#define TCS_MULTILINE 0x0200u

// Tree views.
#define TVS_HASBUTTONS 0x1u
#define TVS_HASLINES 0x2u
#define TVS_LINESATROOT 0x4u
#define TVS_SHOWSELALWAYS 0x20u

// Notification codes of WM_COMMAND.
#define BN_CLICKED 0
#define EN_CHANGE 0x0300
#define CBN_SELCHANGE 1
#define CBN_EDITCHANGE 5
#define STN_CLICKED 0
#define STN_DBLCLK 1

// Dialog results and control ids.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDC_STATIC (-1)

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

// Framework ids.
#define ID_SEPARATOR 0
#define AFX_IDW_TOOLBAR 0xE800
#define AFX_IDW_STATUS_BAR 0xE801
#define AFX_IDS_IDLEMESSAGE 0xE001
// The framework's data exchange messages.
#define AFX_IDP_PARSE_INT 0xF110
#define AFX_IDP_PARSE_REAL 0xF111
#define AFX_IDP_PARSE_INT_RANGE 0xF112
#define AFX_IDP_PARSE_REAL_RANGE 0xF113
#define ID_APP_ABOUT 0xE140
#define ID_HELP 0xE146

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
