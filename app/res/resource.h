// Resource ids of the desktop application: dialog templates, strings, images,
// controls and commands. The resource scripts under scripts/ name them, and the
// loader reads this file for their values, so each id is written once.
#pragma once

// Dialog templates, strings and images.
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN_DIALOG 102
#define IDS_APP_TITLE 103
#define IDS_SAVE_CHANGES 105
#define IDS_SAVE_UNTITLED 106
#define IDS_SAVED_TO 107
#define IDS_LOAD_FAILED 111
#define IDS_LIB_PATH_TOO_LONG 112
#define IDR_TOOLBAR 130
#define IDD_TAB_IRIS 137
#define IDD_TAB_TREE 138
#define IDD_DISTRI 142
#define IDS_RESTART 110
#define IDS_BUILD_CANCELED 108
#define IDS_IRIS_AUTHEN_OK 113
#define IDS_IRIS_AUTHEN_FAIL 114
#define IDS_THRESHOLD_NOTE 115
#define IDS_IRIS_IDENTIFY_OK 116
#define IDS_IRIS_IDENTIFY_FAIL 117
#define IDS_NO_USABLE 118
#define IDS_LOCATE_FAILED 119
#define IDS_NO_CLOSEST 150
// A save that failed: the message and the reasons of lib_save's codes.
#define IDS_SAVE_FAILED 160
#define IDS_SAVE_ERR_OPEN 161
#define IDS_SAVE_ERR_WRITE 162
#define IDS_SAVE_ERR_FOLDER 163
#define IDS_SAVE_ERR_REPLACE 164
#define IDS_SAVE_ERR_RECORD 165
#define IDS_SAVE_ERR_MEMORY 166
#define IDS_SAVE_ERR_OTHER 167
#define IDS_SAVE_ERR_DANGLING 177
#define IDS_SAVE_ERR_LINK_LOOP 178
// A one-to-one comparison that gave no distance.
#define IDS_AUTHEN_FAILED 168
// The log command found no program that opens the log file.
#define IDS_LOG_NO_OPENER 169
// What a new-from-folder scan left out, and a folder without images.
#define IDS_SCAN_DONE 170
#define IDS_SCAN_SKIP_LONG 171
#define IDS_SCAN_SKIP_NOT_FILE 172
#define IDS_SCAN_SKIP_BAD_NAME 173
#define IDS_SCAN_SKIP_MEMORY 174
#define IDS_SCAN_SKIP_FOLDERS 175
#define IDS_SCAN_NO_IMAGES 176
#define IDD_BUILD 140
#define IDB_LOGO 141
#define IDI_MAIN 143

// Status bar indicators (their strings give the panes' widths).
#define ID_INDICATOR_CLOCK 141
#define ID_INDICATOR_SPACER 142

// System menu.
#define IDM_ABOUTBOX 0x0010

// Controls.
#define IDC_TAB_LIBRARY 1000
#define IDC_TAB_SOURCE 1003
#define IDC_TAB_TARGET 1004
#define IDC_TREE_LIBRARY 1007
#define IDC_PROGRESS 1012
#define IDC_LIST_INFO 1014
#define IDC_LABEL 1017
#define IDC_PERFORMANCE 1020
#define IDC_REBUILD 1024
#define IDC_TRACKBAR 1025
#define IDC_VERSION 1038
#define IDC_LOGO 1039
#define IDC_APP_ICON 1040

// Iris view pages.
#define IDC_EDIT_HIDDEN 1002
#define IDC_CTRL_EYE 1008
#define IDC_CTRL_NORMAL 1009
#define IDC_STATIC_INFO 1011
#define IDC_OPEN_FILE 1041
#define IDC_TARGET_SOURCE 1042
#define IDS_COMPARE_RESULT 120
#define IDS_COMPARE_FAILED 121
#define IDS_IMAGE_PATH_TOO_LONG 125
#define IDS_NOT_AN_IMAGE 126

// Performance dialog.
#define IDC_WAVELEN 1004
#define IDC_DISTRI 1016
#define IDC_RECODE 1020
#define IDC_GROUP_FEATURE 1021
#define IDC_GROUP_CHARTS 1022
#define IDC_REPORT 1028
#define IDC_ROTATION 1030
#define IDC_ROC 1031
#define IDC_THRESHOLD 1034
#define IDC_CODING_LEVEL 1036
#define IDC_THRESHOLD_LABEL 1037

// Toolbar commands.
#define ID_LIB_OPEN 32773
#define ID_LOG_OPEN 32777
#define ID_LIB_PERFORMANCE 32778
#define ID_LIB_BUILD 32779
#define ID_LIB_FROM_FOLDER 32781
#define ID_LIB_SAVE 32782
#define ID_BUTTON32789 32789
#define ID_MATCH_ONE_ONE 32790
#define ID_MATCH_ONE_MANY 32791
#define ID_LIB_NEW 32792
